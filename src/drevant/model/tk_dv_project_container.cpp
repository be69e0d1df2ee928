#include "drevant/model/tk_dv_project_container.h"

#include "core/ek_exception.h"
#include "core/file_names.h"
#include "core/files_misc.h"
#include "core/temporary_files.h"
#include "core/tk_safe_file.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/model/tk_model.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"
#include "logformat/tk_map_grid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <exception>
#include <unordered_set>
#include <vector>

namespace {

// SQLite names a file's rollback journal after its path. When a file is replaced, a journal
// left beside the old one by a crash belongs to the old content: replayed into the new file
// it would corrupt it, so it goes with the file it belonged to.
void removeJournalOf(const QString& aFileName)
{
    QFile::remove(aFileName + QStringLiteral("-journal"));
}

// Whether two names lead to the same file (both existing) or are the same path.
bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo infoA(a);
    const QFileInfo infoB(b);
    if (infoA.exists() && infoB.exists())
        return infoA.canonicalFilePath() == infoB.canonicalFilePath();
    return infoA.absoluteFilePath() == infoB.absoluteFilePath();
}

// Builds a project database under a temporary name beside aTarget: aWrite fills the open
// database; the file is then closed and renamed over aTarget, and the project is opened again
// under its final name. On failure aTarget is as it was and the temporary is gone.
template <typename F> void writeBeside(TkDVProject& aProject, const QString& aTarget, F&& aWrite)
{
    TkSafeFile file(aTarget, TkSafeFile::ReplaceTarget);
    const QString temporary = file.temporaryName();
    file.file().close();
    try {
        aProject.OpenFile(temporary);
        aWrite();
        aProject.CloseFile();
        file.commit();
    } catch (...) {
        aProject.CloseFile();
        removeJournalOf(temporary);
        throw;
    }
    removeJournalOf(aTarget);
    aProject.OpenFile(aTarget);
}

// " Also: <the first ten of aMore>, and <n> more." for a refusal that names its first case
// itself; "" when there is no more.
QString alsoNamed(const QString& aLead, const QStringList& aMore)
{
    if (aMore.isEmpty())
        return QString();
    constexpr qsizetype kNamed = 10;
    QStringList named;
    for (qsizetype i = 0; i < aMore.size() && i < kNamed; ++i)
        named << aMore[i];
    QString text = QStringLiteral(" %1: %2").arg(aLead, named.join(QStringLiteral(", ")));
    if (aMore.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(aMore.size() - kNamed);
    return text + QLatin1Char('.');
}

// Refuses, before anything is written, a Save As to aTarget whose folder holds an entry where
// one of aProject's photographs would go that is not that photograph (another project's
// photograph of the same name, an older one of this project's, a link, a folder): the copy would
// replace it, or the project would show it as its own.
void refusePhotographsInTheWay(const TkDVProject& aProject, const QString& aTarget)
{
    const QString folder = QFileInfo(aTarget).path();
    std::vector<TkImage::InTheWay> inTheWay;
    for (TkImage* image : aProject.ImageContainer()->Images())
        for (TkImage::InTheWay& entry : image->photographsInTheWay(folder))
            inTheWay.push_back(std::move(entry));
    if (inTheWay.empty())
        return;
    QStringList more;
    for (std::size_t i = 1; i < inTheWay.size(); ++i)
        more << QStringLiteral("\"%1\" (%2)").arg(inTheWay[i].entry, inTheWay[i].what);
    throw EkFile(QStringLiteral("Cannot save the project as \"%1\": \"%2\" is there already and "
                                "is not the project's photograph.")
                     .arg(aTarget, inTheWay.front().entry),
                 QStringLiteral("It is %1, and an entry that is not the project's photograph is "
                                "never replaced; nothing was written.")
                         .arg(inTheWay.front().what) +
                     alsoNamed(QStringLiteral("Also in the way"), more));
}

// Refuses, before anything is written, a Save As of aProject to aTarget when a photograph of
// it is no longer the one its rows were made on (see TkImage::photographsReplaced): another
// program replaced, removed or added it since, and the copy would hold the project's rows with
// that program's photograph.
void refusePhotographsReplaced(const TkDVProject& aProject, const QString& aTarget)
{
    QStringList replaced;
    for (TkImage* image : aProject.ImageContainer()->Images())
        replaced << image->photographsReplaced();
    if (replaced.isEmpty())
        return;
    QStringList more;
    for (qsizetype i = 1; i < replaced.size(); ++i)
        more << QStringLiteral("\"%1\"").arg(replaced[i]);
    throw EkFile(QStringLiteral("Cannot save the project as \"%1\": the photograph \"%2\" was "
                                "replaced by another program after the project was opened here.")
                     .arg(aTarget, replaced.front()),
                 QStringLiteral("The project's rows here were made on the photograph that was "
                                "there before; nothing was written. To go on with the "
                                "photographs as they are now, open the project again.") +
                     alsoNamed(QStringLiteral("Also replaced"), more));
}

} // namespace

TkDVProjectContainer::TkDVProjectContainer(TkModel* aModel) : fModel(aModel) {}

TkDVProjectContainer::~TkDVProjectContainer()
{
    TransmitBlock block(*this);
    discardProject();
}

void TkDVProjectContainer::discardProject() noexcept
{
    std::unique_ptr<TkDVProject> project = std::move(fProject); // the field is empty from here
    project.reset();
}

void TkDVProjectContainer::CloseProject()
{
    {
        TransmitBlock block(*this);
        // A project whose saves are refused (the file holds another program's change, or memory
        // what a change that could not be put back left) is closed without saving, as the
        // refusal said it would be.
        if (fProject && !fProject->SaveRefused())
            fProject->SaveIfChanged();
        if (fModel && fModel->TabController())
            fModel->TabController()->SwitchToTab(fModel->TabController()->SummaryTab);
        discardProject();
    }
    Transmit();
}

void TkDVProjectContainer::OpenProject(const QString& aFileName)
{
    CloseProject();
    QStringList missing;
    {
        TransmitBlock block(*this);
        fProject = std::make_unique<TkDVProject>(fModel);
        try {
            fProject->setFileName(aFileName);
            // What writers of the file and its photographs that were killed left goes first.
            kRemoveStaleTemporaries(fProject->FileName());
            kRemoveStalePhotoTemporaries(QFileInfo(fProject->FileName()).absolutePath());
            missing = fProject->OpenAndLoad(fProject->FileName());
            tieToLibrary();
        } catch (...) {
            discardProject();
            throw;
        }
    }
    Transmit();
    if (!missing.isEmpty()) {
        QStringList named;
        for (const QString& photograph : missing)
            named << QStringLiteral("\"%1\"").arg(photograph);
        throw EkMissingPhotographs(
            QStringLiteral("Photographs that a merge brought into \"%1\" are missing: %2.")
                .arg(QDir::toNativeSeparators(fProject->FileName()),
                     named.join(QStringLiteral(", "))),
            QStringLiteral("The merge's rows are in the file, but its photographs were not in "
                           "the folder when the project was opened (a copy of the folder "
                           "without them?). The project shows the photographs that are in "
                           "their places."));
    }
}

void TkDVProjectContainer::tieToLibrary()
{
    if (!fModel)
        return;
    TkLogFormatContainer* library = fModel->getLogFormatContainer();
    TkLogFormat* own = fProject->LogFormat();
    TkLogFormat* libraryLogFormat = nullptr;
    if (!library->FindByGUID(own->IDGUID(), libraryLogFormat)) {
        library->CopyLogFormat(own);
        return;
    }
    libraryLogFormat->Include(own);
    // A project that holds the library's log format already (the usual case after a change
    // or a save) is left as it was loaded. One that takes it in memory counts as loaded so: it
    // is written with the next change, and a look (an open and a close) still writes nothing.
    if (libraryLogFormat->SaveToBytes() != own->SaveToBytes()) {
        fProject->CopyLogFormat(libraryLogFormat);
        fProject->CountAsLoaded();
    }
}

void TkDVProjectContainer::MakeNewProject(const QString& aFileName, TkLogFormat* aLogFormat)
{
    CloseProject();
    {
        TransmitBlock block(*this);
        auto project = std::make_unique<TkDVProject>(fModel);
        project->MakeNewIDGUID();
        project->setFileName(aFileName);
        project->setArchiveName(project->Name());
        writeBeside(*project, project->FileName(), [&]() {
            project->CopyLogFormat(aLogFormat);
            project->Save();
        });
        fProject = std::move(project);
    }
    Transmit();
}

void TkDVProjectContainer::SaveProject()
{
    {
        TransmitBlock block(*this);
        try {
            if (fProject)
                fProject->Save();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A refused save leaves the project open as it is: closing would drop what memory
            // holds, which Save As can still keep after another program's change, and the user
            // goes on as the refusal says.
            if (fProject && !fProject->SaveRefused()) {
                try {
                    CloseProject();
                } catch (...) {
                    // The project stays open; the first error is the one to report.
                }
            }
            std::rethrow_exception(error);
        }
    }
    Transmit();
}

void TkDVProjectContainer::SaveProjectAs(const QString& aFileName)
{
    if (!fProject)
        return;
    TkDVProject& project = *fProject;
    const QString oldFileName = project.FileName();
    const QFileInfo info(aFileName);
    const FileParts parts =
        splitFileName(info.fileName(), QLatin1String(TkDVProject::kFileExtension));
    const QString target = info.path() + QLatin1Char('/') + parts.name + parts.extension;
    if (sameFile(target, oldFileName)) {
        SaveProject();
        return;
    }
    QStringList failedCopies;
    {
        TransmitBlock block(*this);
        // The copy is of a settled state: what the file records as staged takes its place first,
        // or the Save As is refused; and only photographs that are what the rows were made on
        // are copied.
        project.SettleBeforeCopy(QStringLiteral("Cannot save the project as \"%1\".").arg(target));
        refusePhotographsReplaced(project, target);
        refusePhotographsInTheWay(project, target);
        // The new file is written beside its target, the photographs are copied into the new
        // folder (never over an entry that is not the same photograph), and only then does the
        // file take its name: a Save As that fails, or is killed, at any step leaves the project
        // on its old file, every project of the new folder with its own photographs, and at most
        // copies there (whose temporaries the next open of a project there sweeps).
        try {
            kForceDirectories(info.path());
            TkSafeFile file(target, TkSafeFile::ReplaceTarget);
            const QString temporary = file.temporaryName();
            file.file().close();
            try {
                project.OpenFile(temporary);
                project.Save();
                project.CloseFile();
            } catch (...) {
                project.CloseFile();
                removeJournalOf(temporary);
                throw;
            }
            // Taking the new folder copies every photograph along, once; the ones that failed
            // are reported once the project is open on its new file.
            project.setFileName(target, &failedCopies);
            file.commit();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            try {
                // Back to the old file and folder, whose photographs never moved.
                project.setFileName(oldFileName, nullptr, false);
                project.OpenFile(oldFileName);
            } catch (...) {
                // The old file is as it was last saved; the first error is the one to report.
            }
            std::rethrow_exception(error);
        }
        removeJournalOf(target);
        project.OpenFile(project.FileName());
    }
    Transmit();
    if (!failedCopies.isEmpty()) {
        QStringList lines;
        for (const QString& name : failedCopies)
            lines << QStringLiteral("Cannot copy file \"%1\".").arg(name);
        throw EkFile(lines.join(QLatin1Char('\n')));
    }
}

void TkDVProjectContainer::ChangeProjectLogFormat(TkLogFormat* aLogFormat)
{
    if (!fProject || !aLogFormat || fProject->LogFormat()->IDGUID() == aLogFormat->IDGUID())
        return;
    // The chosen log format takes in the frames and map grids the project uses.
    std::vector<TkFrameDim*> frames;
    std::unordered_set<const TkFrameDim*> seenFrames;
    for (TkImage* image : fProject->ImageContainer()->Images())
        if (image->FrameDim() && seenFrames.insert(image->FrameDim()).second)
            frames.push_back(image->FrameDim());
    aLogFormat->FrameDimContainer()->CloneFrameDimsByGUID(frames);
    std::vector<TkMapGrid*> grids;
    std::unordered_set<const TkMapGrid*> seenGrids;
    for (TkPathSurvey* survey : fProject->PathSurveyContainer()->PathSurveys())
        if (survey->MapGrid() && seenGrids.insert(survey->MapGrid()).second)
            grids.push_back(survey->MapGrid());
    aLogFormat->MapGridContainer()->CloneByGUID(grids);

    TkDVProject changed(fModel);
    changed.Clone(fProject.get());
    changed.setFileName(fProject->FileName());
    // The project is saved (a refusal stops the change here, with the project open as it was)
    // and hands its file over to the copy that is written over it, so that a change another
    // program makes meanwhile is seen by the copy's save.
    fProject->Save();
    fProject->HandOverFile(changed);
    CloseProject();
    changed.CopyLogFormat(aLogFormat);
    // One savepoint: the file holds the old project or the changed one, never a mixture.
    changed.OpenFile(changed.FileName());
    try {
        changed.Save();
    } catch (...) {
        changed.CloseFile();
        throw;
    }
    changed.CloseFile();
    OpenProject(changed.FileName());
}
