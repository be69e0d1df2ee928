/*
 * Builds the model's parts and keeps the undistorter on the open project. The undistorter never
 * holds images: it asks UndistortionImages, which looks each one up through the project container
 * every time. The model listens to that container, and on each transmission it compares the open
 * project's serial with the one it follows. When the serial differs it resets the undistorter and
 * points it at the new project's image container. The destructor frees the undistorter before the
 * image view and the project container it reads through.
 */
#include "drevant/model/tk_model.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/model/tk_program_settings.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/undistortion/tk_photo_rectifier.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_lf_project.h"

#include <QFileInfo>

// Set by a constructor only while null and cleared by a destructor only when it still names that
// model.
TkModel* kblModel = nullptr;

// The images of the container's open project, as the undistorter sees them: looked up by
// identity every time, so an image of a closed project is simply not found.
class TkModel::UndistortionImages : public TkUndistortionImages {
public:
    // Only a reference is kept, so the container must outlive this object; TkModel frees it after
    // this object.
    explicit UndistortionImages(const TkDVProjectContainer& aContainer) : fContainer(aContainer) {}

    bool containsImage(const TkGUID& aImage) const override { return find(aImage) != nullptr; }
    QString imageName(const TkGUID& aImage) const override
    {
        const TkImage* image = find(aImage);
        return image ? image->Name() : QString();
    }
    // Returns false when the image is unknown or cannot be undistorted, when either file name is
    // empty, or when the raw file is not a regular file. The file names are already stored in
    // aSource when that last check fails.
    bool undistortionSource(const TkGUID& aImage, TkUndistortionSource& aSource) const override
    {
        const TkImage* image = find(aImage);
        if (!image || !image->CanUndistort())
            return false;
        image->checkPhotoFolders();
        aSource.RawFileName = image->getRawImageFileName();
        aSource.UndistortedFileName = image->getUndistortedImageFileName();
        if (aSource.RawFileName.isEmpty() || aSource.UndistortedFileName.isEmpty() ||
            !QFileInfo(aSource.RawFileName).isFile())
            return false;
        // Frame points and dimensions are read only once both files have passed the checks above.
        aSource.RawFrame = image->RFrame()->PointsArray();
        aSource.FrameDimensionsM = image->FrameDim()->AsVectorM();
        return true;
    }
    QString undistortedFileName(const TkGUID& aImage) const override
    {
        const TkImage* image = find(aImage);
        return image ? image->getUndistortedImageFileName() : QString();
    }
    void applyUndistortion(const TkGUID& aImage, const TkUndistortionFrames& aFrames) override
    {
        TkImage* image = find(aImage);
        // An image that is no longer found, for example because its project was closed meanwhile,
        // is skipped without an error.
        if (!image)
            return;
        // The undistorted photograph is this program's now.
        image->noteUndistortedPhotograph();
        image->applyUndistortion(aFrames.EFrame, aFrames.UFrame, aFrames.PixPerMetre);
    }
    void saveProject() override
    {
        // The project itself, not through the container: a save by the undistorter is no
        // change of the open project for the container's listeners.
        if (TkDVProject* project = fContainer.Project())
            project->Save();
    }

private:
    // With no project or a null GUID it returns nullptr without searching; image starts as
    // nullptr, so a search that sets nothing also returns nullptr.
    TkImage* find(const TkGUID& aImage) const
    {
        TkDVProject* project = fContainer.Project();
        TkImage* image = nullptr;
        if (project && !aImage.isNull())
            project->ImageContainer()->FindImageByGUID(aImage, image);
        return image;
    }

    const TkDVProjectContainer& fContainer;
};

void TkModel::TkTabController::SwitchToTab(QObject* aTab)
{
    if (aTab && OnActivatePage)
        OnActivatePage(aTab);
}

void TkModel::TkTabController::SetActiveDataMarker(TkDataMarker* aDataMarker)
{
    if (OnSetActiveDataMarker)
        OnSetActiveDataMarker(aDataMarker);
}

// The order matters: UndistortionImages references the project container, and the undistorter
// references UndistortionImages. An empty MakeRectifier passes an empty rectifier pointer.
TkModel::TkModel(TkModelUIHooks aHooks) : fHooks(std::move(aHooks))
{
    fSettings = std::make_unique<TkProgramSettings>();
    fLFProjectContainer = std::make_unique<TkLFProjectContainer>();
    fProjectContainer = std::make_unique<TkDVProjectContainer>(this);
    fUndistortionImages = std::make_unique<UndistortionImages>(*fProjectContainer);
    fUndistorter = std::make_unique<TkFlatUndistorter>(
        *fUndistortionImages, fHooks.UndistortionProgressView,
        fHooks.MakeRectifier ? fHooks.MakeRectifier() : std::unique_ptr<TkPhotoRectifier>());
    fUndistorter->OnError = fHooks.UndistortionError;
    fTabController = std::make_unique<TkTabController>();
    fCurrentUserName = kGetCurrentWindowsUser();
    // Each open, create, save, save-as and close of the container reaches doReceive.
    ListenTo(fProjectContainer.get());
    if (!kblModel)
        kblModel = this;
}

TkModel::~TkModel()
{
    // A second model leaves the first one's registration alone.
    if (kblModel == this)
        kblModel = nullptr;
    // Listening stops first, so no transmission reaches doReceive while members are being freed
    // below.
    StopListeningToAll();
    fTabController.reset();
    // The undistorter goes first: its worker is stopped and joined before the project whose
    // images it works on is freed.
    fUndistorter.reset();
    // Freed after the undistorter that uses it and before the container it references.
    fUndistortionImages.reset();
    fProjectContainer.reset();
    fLFProjectContainer.reset();
    fSettings.reset();
}

void TkModel::Load()
{
    fSettings->Load();
    fLFProjectContainer->OpenDrevantFile();
}

void TkModel::Save()
{
    fSettings->Save();
    fLFProjectContainer->SaveProject();
}

TkLogFormatContainer* TkModel::LogFormatLibrary() const
{
    // Null when there is no library container or it has no open project; getLogFormatContainer
    // turns that null into an exception.
    const TkLFProject* library = fLFProjectContainer ? fLFProjectContainer->Project() : nullptr;
    return library ? library->LogFormatContainer() : nullptr;
}

TkLogFormatContainer* TkModel::getLogFormatContainer() const
{
    TkLogFormatContainer* library = LogFormatLibrary();
    if (!library)
        throw EkException(QStringLiteral("Log format library not open."));
    return library;
}

void TkModel::setCurrentUserName(const QString& aValue)
{
    BlockTransmit([&]() { fCurrentUserName = aValue; });
}

void TkModel::doReceive(TkRadio* aSender)
{
    // Transmissions from any other sender are ignored.
    if (aSender == fProjectContainer.get())
        followOpenProject();
}

void TkModel::followOpenProject()
{
    // The undistorter is null only once the destructor has reset it.
    if (!fUndistorter)
        return;
    TkDVProject* project = fProjectContainer->Project();
    // By serial, never by address: a new project may be made where the old one was.
    const quint64 serial = project ? project->serial() : 0;
    if (serial == fFollowedProject)
        return;
    fFollowedProject = serial;
    // The undistorter is reset before it listens to the new project's images; with no project it
    // listens to nothing new.
    fUndistorter->ProjectChanged();
    if (project)
        fUndistorter->ListenTo(project->ImageContainer());
}
