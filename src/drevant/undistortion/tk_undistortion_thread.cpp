/*
 * Runs undistortion jobs on one std::jthread. Start puts a job into the single pending slot under
 * fLock and wakes the worker. Execute takes the job out and calls PerformUndistortion, which
 * decodes, rectifies and writes the JPEG, then clears fWorking and passes the outcome to fEnd.
 * Abort and the destructor only set atomics, which PerformUndistortion polls through
 * threadShouldHalt between its stages and inside the rectifier. A job is therefore stopped by the
 * worker itself and ends through the same report path as a finished one.
 */
#include "drevant/undistortion/tk_undistortion_thread.h"

#include "core/ek_exception.h"
#include "drevant/base/tk_photograph_reader.h"

#include <QFile>
#include <QImageWriter>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes aImage as a JPEG to aFileName (which it replaces) and syncs it to the disk, so that
// the rename on the user-interface thread has little left to wait for.
bool writeJpeg(const QImage& aImage, const QString& aFileName, int aQuality, QString& aError)
{
    if (aImage.isNull()) {
        aError = QStringLiteral("The rectified photograph is empty.");
        return false;
    }
    {
        QImageWriter writer(aFileName, "jpeg");
        writer.setQuality(aQuality);
        if (!writer.write(aImage)) {
            aError = writer.errorString();
            return false;
        }
    }
    // The file is reopened read-only only to fsync it; a failed open and a failed sync both count
    // as a write failure, with the file name as the error.
    const int fd = ::open(QFile::encodeName(aFileName).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        aError = QStringLiteral("Cannot write file \"%1\".").arg(aFileName);
    return synced;
}

} // namespace

TkUndistortionThread::TkUndistortionThread(std::shared_ptr<const TkPhotoRectifier> aRectifier,
                                           ProgressReport aProgress, EndReport aEnd)
    : fRectifier(std::move(aRectifier)), fProgress(std::move(aProgress)), fEnd(std::move(aEnd)),
      fThread([this](std::stop_token aStop) { Execute(std::move(aStop)); })
{
}

TkUndistortionThread::~TkUndistortionThread()
{
    {
        // fStopping halts a job in hand at its next test; request_stop and the notify end the
        // worker's wait.
        std::lock_guard lock(fLock);
        fStopping = true;
    }
    fThread.request_stop();
    fWake.notify_all();
    // Joined in the body, so the worker has ended before any member it reads is destroyed.
    if (fThread.joinable())
        fThread.join();
}

bool TkUndistortionThread::Start(TkUndistortionJob aJob)
{
    {
        std::lock_guard lock(fLock);
        // One job at a time: refused while a job waits in fPending, or while the worker is between
        // taking a job and clearing fWorking.
        if (fWorking.load() || fPending)
            return false;
        // Working before the worker can wake: whoever asks next sees it busy.
        fWorking = true;
        fPending = std::move(aJob);
    }
    fWake.notify_one();
    return true;
}

void TkUndistortionThread::Abort(quint64 aTicket)
{
    // A single ticket is kept and a later Abort replaces it, so Abort(5) followed by Abort(7)
    // halts only job 7.
    fAbortedTicket = aTicket;
}

bool TkUndistortionThread::threadShouldHalt(quint64 aTicket) const
{
    return fStopping.load() || fAbortedTicket.load() == aTicket;
}

void TkUndistortionThread::Execute(std::stop_token aStop)
{
    for (;;) {
        TkUndistortionJob job;
        {
            std::unique_lock lock(fLock);
            // The stop_token overload gives false only when a stop is requested and no job is
            // pending; a pending job is still taken while stopping and halts at its first test.
            if (!fWake.wait(lock, aStop, [this] { return fPending.has_value(); }))
                return; // stopping with nothing in hand
            job = std::move(*fPending);
            fPending.reset();
        }
        TkUndistortionOutcome outcome = PerformUndistortion(job);
        // Cleared before fEnd is called, so an owner reacting to the end can Start the next job at
        // once.
        fWorking = false;
        if (fEnd)
            fEnd(outcome);
    }
}

TkUndistortionOutcome TkUndistortionThread::PerformUndistortion(const TkUndistortionJob& aJob)
{
    TkUndistortionOutcome outcome;
    outcome.Ticket = aJob.Ticket;
    const quint64 ticket = aJob.Ticket;
    // The same halt is passed into the rectifier, so an abort is seen between stages and during
    // the pixel work.
    const auto halt = [this, ticket] { return threadShouldHalt(ticket); };
    const auto halted = [&outcome] {
        outcome.Result = TkUndistortionOutcome::Halted;
        return outcome;
    };
    const auto failed = [&outcome](const QString& aError) {
        outcome.Result = TkUndistortionOutcome::Failed;
        outcome.Error = aError;
        return outcome;
    };
    try {
        if (halt())
            return halted();
        TkRectifiedPhoto result;
        {
            QImage raw;
            QString error;
            if (!kDecodePhotograph(aJob.RawFileName, raw, error))
                return failed(error);
            if (halt())
                return halted();
            if (!fRectifier)
                return failed(QStringLiteral("No rectifier."));
            // Tags each progress call with the job's ticket; does nothing when no ProgressReport
            // was given.
            const TkPhotoRectifier::Progress progress = [this, ticket](bool aReset) {
                if (fProgress)
                    fProgress(ticket, aReset);
            };
            const bool ok = fRectifier->rectify(raw, aJob.RawFrame, aJob.FrameDimensionsM, result,
                                                halt, progress);
            // Tested before ok, so a rectifier stopped by halt is reported as Halted rather than
            // Failed.
            if (halt())
                return halted();
            if (!ok)
                return failed(QStringLiteral("The frame markers or the frame size of \"%1\" do "
                                             "not allow a rectification.")
                                  .arg(aJob.RawFileName));
        } // the raw photograph is freed here
        QString error;
        if (!writeJpeg(result.Image, aJob.OutputFileName, aJob.JpegQuality, error))
            return failed(error);
        // Frames are filled only on Done; Failed and Halted outcomes keep default frames.
        outcome.Frames.UFrame = result.UFrame;
        outcome.Frames.EFrame = result.EFrame;
        outcome.Frames.PixPerMetre = result.PixPerMetre;
        outcome.Result = TkUndistortionOutcome::Done;
        return outcome;
    } catch (const std::exception& e) {
        return failed(kDescribeException(e));
    } catch (...) {
        return failed(QStringLiteral("Unknown error."));
    }
}
