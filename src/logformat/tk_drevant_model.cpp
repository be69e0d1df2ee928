#include "logformat/tk_drevant_model.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/lock_file.h"
#include "logformat/tk_lf_project.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

// Gives aFrom the name aTo, never replacing a file of that name. Where the file system
// cannot refuse a replacement by itself, the caller's lock and its check that aTo does
// not exist stand in for it.
void renameWithoutReplacing(const QString& aFrom, const QString& aTo)
{
    const QByteArray from = QFile::encodeName(aFrom);
    const QByteArray to = QFile::encodeName(aTo);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        if (::access(to.constData(), F_OK) != 0 && errno == ENOENT &&
            ::rename(from.constData(), to.constData()) == 0)
            return;
        error = errno;
    }
    throw EkPersistent(QStringLiteral("Cannot create file \"%1\".").arg(aTo),
                       QStringLiteral("%1: %2").arg(aFrom, errnoText(error)));
}

// Makes a rename in aFolder durable. A failure here loses nothing that is not already on
// disk, so it is not reported.
void syncFolder(const QString& aFolder)
{
    const int handle = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY);
    if (handle < 0)
        return;
    (void)::fsync(handle);
    ::close(handle);
}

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

    const QString temporary = TemporaryFileName(target);
    try {
        fLFProjectContainer->MakeNewProject(temporary);
        fLFProjectContainer->Project()->LogFormatContainer()->Include(fModel->LogFormatContainer());
        fLFProjectContainer->SaveProject();
        fLFProjectContainer->CloseProject();
        renameWithoutReplacing(temporary, target);
    } catch (...) {
        try {
            fLFProjectContainer->CloseProject();
        } catch (...) {
            // The project is gone whatever a listener raised; the first error is the one
            // to report.
        }
        removeQuietly(temporary + QStringLiteral("-journal"));
        removeQuietly(temporary);
        throw;
    }
    syncFolder(QFileInfo(target).path());
}

QString kDrevantAppDataDir()
{
    return TkDrevantModel::appDataDir();
}

QString kDrevantModelFileName()
{
    return TkDrevantModel::getFileName();
}
