#pragma once
// The undistorter: a queue of images of the open project that are rectified one after another
// on a worker thread (TkUndistortionThread), while the user goes on working. It owns the
// worker, starting it when the first image is queued. For each image it creates a temporary file
// beside the image's undistorted file and hands the worker copies of what it needs; the
// worker's result reaches this object on the user-interface thread through a queued call on a
// context object it owns. There the temporary is renamed over the undistorted file, the image's
// frames and scale are placed and saved, the project is saved, and the next image starts.
//
// The queue holds identities, looked up in the open project when an image is taken and when its
// result arrives: an image that is gone by then is skipped and its result discarded. An image
// that cannot be undistorted is not queued, or counts as failed when its turn comes (reported
// through OnError, as is the result of an image renamed while it was worked on). A cancel
// (or a project switch or close) clears the queue and only raises the worker's abort flag; the
// worker's temporary file is freed when the worker reports that it has stopped.
//
// A progress window (TkUndistortionProgressView) is made through the factory given to the
// constructor when a run starts and released when the queue runs empty or the run is cancelled.
//
// The undistorter transmits after every change of its queue or of its current image. Any radio
// it listens to (the owner makes it listen to the project's image container) makes it look its
// queue up again: removed images leave the queue, and the run of a removed image is aborted.
//
// User-interface thread only.
#include "core/guid.h"
#include "core/tk_radio.h"
#include "drevant/undistortion/tk_photo_rectifier.h"
#include "drevant/undistortion/tk_undistortion_images.h"
#include "drevant/undistortion/tk_undistortion_progress_view.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QObject;
class TkSafeFile;
class TkUndistortionThread;
struct TkUndistortionOutcome;

class TkFlatUndistorter : public TkRadio {
public:
    // Makes, connects, shows and raises the progress window for aUndistorter.
    using ProgressViewFactory =
        std::function<TkUndistortionProgressView*(TkFlatUndistorter& aUndistorter)>;
    // Told of what went wrong with an image (it counts as failed, the queue goes on).
    using ErrorReport = std::function<void(const QString& aMessage)>;

    // aImages must outlive the undistorter. Without a factory no window is shown; without a
    // rectifier the program's own is used.
    explicit TkFlatUndistorter(TkUndistortionImages& aImages,
                               ProgressViewFactory aProgressViewFactory = {},
                               std::unique_ptr<TkPhotoRectifier> aRectifier = {});
    // Stops the worker, wakes it and waits for it before anything it uses is freed; releases
    // the progress window.
    ~TkFlatUndistorter() override;

    // Queues an image of the open project that can be undistorted, unless it is queued or being
    // undistorted already, and starts the next image when the worker is idle. Raises when the
    // image's photograph folders lead outside its project.
    void AddImageToQueue(const TkGUID& aImage);
    // Takes a queued image out of the queue; the image being undistorted is not affected.
    void RemoveImageFromQueue(const TkGUID& aImage);
    // Clears the queue, aborts the image being undistorted and releases the progress window.
    void CancelUndistortion();
    // The open project was switched or closed: everything is cancelled.
    void ProjectChanged() { CancelUndistortion(); }
    // Looks the queue and the current image up again (images may have been removed).
    void ImagesChanged();

    // The image being undistorted, or a null identity.
    TkGUID ImageCurrentlyBeingUndistorted() const;
    // True while the worker has an image in hand (also one whose run was cancelled and has not
    // yet stopped); no image is started meanwhile.
    bool ThreadWorking() const;
    // The queued images, in order (the image being undistorted is not among them).
    const std::vector<TkGUID>& Queue() const { return fQueue; }
    // The image's name for the user, "" when it is gone.
    QString ImageName(const TkGUID& aImage) const { return fImages.imageName(aImage); }
    // The progress window, while a run shows one.
    TkUndistortionProgressView* ProgressView() const { return fProgressView; }

    ErrorReport OnError;

protected:
    void doReceive(TkRadio* aSender) override;

private:
    struct Run;

    void tryToProcessNextImage(bool aSaveWhenIdle);
    void startImage(const TkGUID& aImage);
    void notifyUndistortionStarted();
    void releaseProgressView();
    void abortRun();
    void onProgress(quint64 aTicket, bool aReset);
    void onRunEnded(const TkUndistortionOutcome& aOutcome);
    bool completeImage(const TkGUID& aImage, TkSafeFile& aOutput,
                       const TkUndistortionOutcome& aOutcome);
    void reportError(const QString& aMessage) const;

    TkUndistortionImages& fImages;
    const ProgressViewFactory fProgressViewFactory;
    std::shared_ptr<const TkPhotoRectifier> fRectifier;
    std::vector<TkGUID> fQueue;
    // The run the worker has in hand, from its start until the worker reports its end.
    std::unique_ptr<Run> fRun;
    quint64 fLastTicket = 0;
    TkUndistortionProgressView* fProgressView = nullptr;
    // Receives the worker's reports on this thread; destroyed after the worker has ended, which
    // discards reports still on their way.
    std::unique_ptr<QObject> fContext;
    // Declared last: stopped and joined first.
    std::unique_ptr<TkUndistortionThread> fThread;
};
