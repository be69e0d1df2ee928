#include "logformat/tk_drevant_model.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/lock_file.h"
#include "core/tk_safe_file.h"
#include "logformat/tk_lf_project.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#include <unistd.h>

namespace {

void removeQuietly(const QString& aFileName)
{
    (void)::unlink(QFile::encodeName(aFileName).constData());
}

} // namespace

// ---- TkDrevantModel ----------------------------------------------------------------------

const TkGUID TkDrevantModel::DEFAULT_LP_GUID = kGuid("{67B7D66C-752C-43E8-B66E-F752FF202121}");

TkDrevantModel::TkDrevantModel() : fLogFormatContainer(std::make_unique<TkLogFormatContainer>()) {}

TkDrevantModel::~TkDrevantModel() = default;

QString TkDrevantModel::appDataDir()
{
    QString roaming;
    kGetAppDataRoaming(roaming);
    return roaming + QStringLiteral("/Lumavex Drevant 3");
}

QString TkDrevantModel::getFileName()
{
    return appDataDir() + QStringLiteral("/Drevant.Model");
}

void TkDrevantModel::Load()
{
    const QString fileName = getFileName();
    if (QFileInfo::exists(fileName))
        LoadFromFile(fileName);
}

// The two oldest versions add one log format to the container and fill it from loose
// containers; their templates make the markers they need. A failure takes that log format
// out again, so the container is as it was.
void TkDrevantModel::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    if (aVersion >= 3) {
        fLogFormatContainer->LoadFromStream(stream);
        return;
    }
    TkLogFormat* logFormat = fLogFormatContainer->AddLogFormat(QStringLiteral("Default"));
    try {
        logFormat->setIDGUID(DEFAULT_LP_GUID);
        if (aVersion == 2)
            logFormat->LookupTableContainer()->LoadFromStream(stream);
        logFormat->TemplateContainer()->LoadFromStream(stream);
        logFormat->FrameDimContainer()->LoadFromStream(stream);
        logFormat->CoreDiamContainer()->LoadFromStream(stream);
    } catch (...) {
        fLogFormatContainer->RemoveLogFormat(logFormat);
        throw;
    }
}

void TkDrevantModel::doSaveToStream(ByteWriter& stream) const
{
    fLogFormatContainer->SaveToStream(stream);
}

// ---- TkLFDrevantConverter ----------------------------------------------------------------

TkLFDrevantConverter::TkLFDrevantConverter(std::unique_ptr<TkLFProjectContainer> aProjectContainer)
    : fModel(std::make_unique<TkDrevantModel>()),
      fLFProjectContainer(aProjectContainer ? std::move(aProjectContainer)
                                            : std::make_unique<TkLFProjectContainer>())
{
}

TkLFDrevantConverter::~TkLFDrevantConverter()
{
    fLFProjectContainer.reset();
    fModel.reset();
}

QString TkLFDrevantConverter::TemporaryFileName(const QString& aCentralFileName)
{
    const QString extension = TkLFProject::FileExtension();
    QString stem = aCentralFileName;
    if (stem.endsWith(extension, Qt::CaseInsensitive))
        stem.chop(extension.size());
    return stem + QStringLiteral(".Converting") + extension;
}

void TkLFDrevantConverter::Convert()
{
    const QString modelFile = TkDrevantModel::getFileName();
    const TkLFProject names;
    const QString target = names.FileNameFor(modelFile);
    if (QFileInfo::exists(target))
        return;

    // Whoever opens the central file takes this lock first: holding it, nobody can have
    // the file open while it comes into being, and no second conversion runs meanwhile.
    TkLockFile centralLock;
    centralLock.Acquire(names.LockFileNameFor(target));
    if (QFileInfo::exists(target))
        return; // converted by someone else meanwhile

    fModel->Load();

    // Built under a name of its own and given the central file's name only when complete;
    // the lock keeps every other writer away, so what a killed conversion left under that
    // name is simply replaced.
    const QString temporary = TemporaryFileName(target);
    std::optional<TkSafeFile> file;
    const auto failed = [&](const EkFile& e) {
        return EkPersistent(QStringLiteral("Cannot create file \"%1\".").arg(target),
                            e.message() + QLatin1Char(' ') + e.cause());
    };
    try {
        file.emplace(target, TkSafeFile::KeepTarget, temporary);
    } catch (const EkFile& e) {
        throw failed(e);
    }
    file->file().close(); // SQLite writes it by name
    try {
        fLFProjectContainer->MakeNewProject(temporary);
        fLFProjectContainer->Project()->LogFormatContainer()->Include(fModel->LogFormatContainer());
        fLFProjectContainer->SaveProject();
        fLFProjectContainer->CloseProject();
        file->commit();
    } catch (...) {
        try {
            fLFProjectContainer->CloseProject();
        } catch (...) {
            // The project is gone whatever a listener raised; the first error is the one
            // to report.
        }
        removeQuietly(temporary + QStringLiteral("-journal"));
        file.reset(); // removes the temporary
        try {
            throw;
        } catch (const EkFile& e) {
            throw failed(e);
        }
    }
}

QString kDrevantAppDataDir()
{
    return TkDrevantModel::appDataDir();
}

QString kDrevantModelFileName()
{
    return TkDrevantModel::getFileName();
}
