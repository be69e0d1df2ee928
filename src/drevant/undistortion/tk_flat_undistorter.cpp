#include "drevant/undistortion/tk_flat_undistorter.h"

#include "core/ek_exception.h"
#include "core/tk_safe_file.h"
#include "drevant/undistortion/tk_undistortion_thread.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

bool usableFrames(const TkUndistortionFrames& aFrames)
{
    const auto finite = [](const auto& aPoints) {
        return std::all_of(aPoints.begin(), aPoints.end(), [](const RkFPoint& p) {
            return std::isfinite(p.X) && std::isfinite(p.Y);
        });
    };
    return finite(aFrames.UFrame) && finite(aFrames.EFrame) &&
           std::isfinite(aFrames.PixPerMetre) && aFrames.PixPerMetre > 0.0;
}

} // namespace

struct TkFlatUndistorter::Run {
    quint64 Ticket = 0;
    // Null once the run was cancelled or its image removed: its end is then only waited for.
    TkGUID Image;
    // The temporary beside the undistorted file that the worker writes; removed unless
    // committed, and only once the worker has reported the run's end.
    std::unique_ptr<TkSafeFile> Output;
};

TkFlatUndistorter::TkFlatUndistorter(TkUndistortionImages& aImages,
                                     ProgressViewFactory aProgressViewFactory,
                                     std::unique_ptr<TkPhotoRectifier> aRectifier)
    : fImages(aImages), fProgressViewFactory(std::move(aProgressViewFactory)),
      fRectifier(aRectifier ? std::move(aRectifier) : kMakeDefaultPhotoRectifier()),
      fContext(std::make_unique<QObject>())
{
}

TkFlatUndistorter::~TkFlatUndistorter()
{
    // The worker first: halted, woken and joined, so nothing it uses goes before it does.
    fThread.reset();
    fRun.reset();
    fContext.reset();
    releaseProgressView();
    StopListeningToAll();
}

void TkFlatUndistorter::AddImageToQueue(const TkGUID& aImage)
{
    if (aImage.isNull() || !fImages.containsImage(aImage))
        return;
    TkUndistortionSource source;
    if (!fImages.undistortionSource(aImage, source))
        return;
    BlockTransmit([&] {
        if (std::find(fQueue.begin(), fQueue.end(), aImage) == fQueue.end() &&
            aImage != ImageCurrentlyBeingUndistorted())
            fQueue.push_back(aImage);
        tryToProcessNextImage(false);
    });
}

void TkFlatUndistorter::RemoveImageFromQueue(const TkGUID& aImage)
{
    BlockTransmit(
        [&] { fQueue.erase(std::remove(fQueue.begin(), fQueue.end(), aImage), fQueue.end()); });
}

void TkFlatUndistorter::CancelUndistortion()
{
    BlockTransmit([&] {
        abortRun();
        fQueue.clear();
        releaseProgressView();
    });
}

void TkFlatUndistorter::ImagesChanged()
{
    const auto gone = [this](const TkGUID& aImage) { return !fImages.containsImage(aImage); };
    const bool runGone = fRun && !fRun->Image.isNull() && gone(fRun->Image);
    if (!runGone && std::none_of(fQueue.begin(), fQueue.end(), gone))
        return; // nothing to tell: the image container changes often
    BlockTransmit([&] {
        fQueue.erase(std::remove_if(fQueue.begin(), fQueue.end(), gone), fQueue.end());
        if (runGone) {
            abortRun();
            if (fProgressView)
                fProgressView->UpdateCurrentImage();
        }
    });
}

TkGUID TkFlatUndistorter::ImageCurrentlyBeingUndistorted() const
{
    return fRun ? fRun->Image : TkGUID();
}

bool TkFlatUndistorter::ThreadWorking() const
{
    return fRun != nullptr;
}

void TkFlatUndistorter::doReceive(TkRadio* aSender)
{
    TkRadio::doReceive(aSender);
    ImagesChanged();
}

void TkFlatUndistorter::abortRun()
{
    if (!fRun || fRun->Image.isNull())
        return;
    fThread->Abort(fRun->Ticket);
    fRun->Image = TkGUID();
}

void TkFlatUndistorter::tryToProcessNextImage(bool aSaveWhenIdle)
{
    if (fRun)
        return; // the worker's report of its end moves the queue on
    while (!fQueue.empty() && !fRun) {
        const TkGUID image = fQueue.front();
        fQueue.erase(fQueue.begin());
        startImage(image);
    }
    if (fRun)
        return;
    // The queue ran empty.
    if (aSaveWhenIdle) {
        try {
            fImages.saveProject();
        } catch (const std::exception& e) {
            reportError(kDescribeException(e));
        }
    }
    releaseProgressView();
}

void TkFlatUndistorter::startImage(const TkGUID& aImage)
{
    if (!fImages.containsImage(aImage))
        return; // removed since it was queued
    auto run = std::make_unique<Run>();
    TkUndistortionSource source;
    try {
        // Its raw photograph may have gone, or its frame been unset, since it was queued.
        if (!fImages.undistortionSource(aImage, source))
            throw EkException(QStringLiteral("Image \"%1\" cannot be undistorted: its raw "
                                             "photograph is missing or its frame is not set.")
                                  .arg(fImages.imageName(aImage)));
        const QString folder = QFileInfo(source.UndistortedFileName).absolutePath();
        if (!QDir().mkpath(folder))
            throw EkFile(QStringLiteral("Cannot create folder \"%1\".").arg(folder));
        // A link that bears the undistorted file's name is replaced, never written through.
        run->Output =
            std::make_unique<TkSafeFile>(source.UndistortedFileName, TkSafeFile::ReplaceEntry);
        run->Output->file().close(); // the worker rewrites it by name
    } catch (const std::exception& e) {
        reportError(kDescribeException(e));
        if (fProgressView)
            fProgressView->NotifyUndistortionFailure();
        return;
    }
    run->Ticket = ++fLastTicket;
    run->Image = aImage;

    TkUndistortionJob job;
    job.Ticket = run->Ticket;
    job.RawFileName = source.RawFileName;
    job.OutputFileName = run->Output->temporaryName();
    job.RawFrame = source.RawFrame;
    job.FrameDimensionsM = source.FrameDimensionsM;
    job.JpegQuality = TkUndistortionThread::kDefaultJpegQuality;

    if (!fThread) {
        QObject* context = fContext.get();
        fThread = std::make_unique<TkUndistortionThread>(
            fRectifier,
            [this, context](quint64 aTicket, bool aReset) {
                QMetaObject::invokeMethod(
                    context, [this, aTicket, aReset] { onProgress(aTicket, aReset); },
                    Qt::QueuedConnection);
            },
            [this, context](const TkUndistortionOutcome& aOutcome) {
                QMetaObject::invokeMethod(
                    context, [this, aOutcome] { onRunEnded(aOutcome); }, Qt::QueuedConnection);
            });
    }
    fRun = std::move(run);
    if (!fThread->Start(std::move(job))) {
        // Cannot happen while fRun gates every start; counted as failed if it does.
        fRun.reset();
        if (fProgressView)
            fProgressView->NotifyUndistortionFailure();
        return;
    }
    notifyUndistortionStarted();
    if (fProgressView)
        fProgressView->UpdateCurrentImage();
}

void TkFlatUndistorter::notifyUndistortionStarted()
{
    if (!fProgressView && fProgressViewFactory)
        fProgressView = fProgressViewFactory(*this);
}

void TkFlatUndistorter::releaseProgressView()
{
    if (TkUndistortionProgressView* view = std::exchange(fProgressView, nullptr))
        view->Release();
}

void TkFlatUndistorter::onProgress(quint64 aTicket, bool aReset)
{
    if (!fRun || fRun->Ticket != aTicket || fRun->Image.isNull() || !fProgressView)
        return;
    if (aReset)
        fProgressView->ResetProgress();
    else
        fProgressView->IncrementProgress();
}

void TkFlatUndistorter::onRunEnded(const TkUndistortionOutcome& aOutcome)
{
    if (!fRun || fRun->Ticket != aOutcome.Ticket)
        return; // not the run in hand: stale
    const std::unique_ptr<Run> run = std::move(fRun);
    const bool cancelled = run->Image.isNull();
    BlockTransmit([&] {
        bool done = false;
        if (!cancelled) {
            if (aOutcome.Result == TkUndistortionOutcome::Done)
                done = completeImage(run->Image, *run->Output, aOutcome);
            else if (aOutcome.Result == TkUndistortionOutcome::Failed)
                reportError(aOutcome.Error);
            if (!done && fProgressView)
                fProgressView->NotifyUndistortionFailure();
        }
        run->Output.reset(); // an uncommitted temporary goes
        if (fProgressView)
            fProgressView->UpdateCurrentImage();
        tryToProcessNextImage(!cancelled);
    });
}

bool TkFlatUndistorter::completeImage(const TkGUID& aImage, TkSafeFile& aOutput,
                                      const TkUndistortionOutcome& aOutcome)
{
    // The image may have gone (or been renamed) while the worker ran: its result is discarded.
    if (!fImages.containsImage(aImage))
        return false;
    if (fImages.undistortedFileName(aImage) != aOutput.target()) {
        reportError(QStringLiteral("The undistorted photograph of image \"%1\" was discarded: "
                                   "the image was renamed while it was being undistorted.")
                        .arg(fImages.imageName(aImage)));
        return false;
    }
    // A frame or scale the image cannot take would leave the new photograph beside the old
    // frames: it is refused before the photograph replaces anything.
    if (!usableFrames(aOutcome.Frames)) {
        reportError(QStringLiteral("The undistorted photograph of image \"%1\" was discarded: "
                                   "its rectification gave no usable frame or scale.")
                        .arg(fImages.imageName(aImage)));
        return false;
    }
    try {
        aOutput.commit();
        fImages.applyUndistortion(aImage, aOutcome.Frames);
        fImages.saveProject();
        return true;
    } catch (const std::exception& e) {
        reportError(kDescribeException(e));
        return false;
    }
}

void TkFlatUndistorter::reportError(const QString& aMessage) const
{
    if (OnError)
        OnError(aMessage);
    else
        qWarning("Undistortion: %s", qUtf8Printable(aMessage));
}
