#pragma once
// The undistortion worker: one thread that rectifies one photograph at a time. It never touches
// the model: each job carries copies of the file names, frame markers and frame size, and the
// worker decodes the raw photograph, rectifies it and encodes the result as a JPEG into a
// temporary file that the user-interface thread later renames over the undistorted file.
//
// Every job carries a ticket. Abort(ticket) only raises that job's abort flag: the worker stops
// at its next halt test and still reports the job's end, so its owner always learns when the
// worker is idle again and never frees what the worker uses before then. An abort raised before
// the worker has even picked the job up is not lost, and an abort of an older ticket never stops
// a newer job.
//
// Progress and the end of each job are reported through the functions given to the
// constructor, called on the worker thread; the owner passes them on to its own thread.
#include "drevant/undistortion/tk_photo_rectifier.h"
#include "drevant/undistortion/tk_undistortion_images.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct TkUndistortionJob {
    quint64 Ticket = 0;
    QString RawFileName;
    // The temporary file the JPEG is written to (it exists; it is rewritten by name).
    QString OutputFileName;
    TkFPointArray8 RawFrame{};
    RkVector FrameDimensionsM;
    int JpegQuality = 90;
};

struct TkUndistortionOutcome {
    enum Status {
        Done,   // the JPEG is written and synced; Frames hold the result
        Failed, // nothing usable was written
        Halted, // aborted or the thread is stopping
    };
    quint64 Ticket = 0;
    Status Result = Failed;
    TkUndistortionFrames Frames;
    QString Error; // why it failed, for the log
};

class TkUndistortionThread {
public:
    // aReset true for a reset of the job's progress, false for one step.
    using ProgressReport = std::function<void(quint64 aTicket, bool aReset)>;
    using EndReport = std::function<void(const TkUndistortionOutcome& aOutcome)>;

    // Starts the thread, which waits for its first job.
    TkUndistortionThread(std::shared_ptr<const TkPhotoRectifier> aRectifier,
                         ProgressReport aProgress, EndReport aEnd);
    // Stops the thread: raises the stop flag, wakes it and waits for it to end (a job in hand
    // is halted at its next test and reports its end).
    ~TkUndistortionThread();
    TkUndistortionThread(const TkUndistortionThread&) = delete;
    TkUndistortionThread& operator=(const TkUndistortionThread&) = delete;

    // Hands the worker its next job and wakes it. Working() is true from before the wake until
    // the worker has finished the job and is about to report its end. False (nothing done) while
    // the worker still has a job.
    bool Start(TkUndistortionJob aJob);
    // Raises the abort flag of the job with aTicket; nothing else.
    void Abort(quint64 aTicket);
    bool Working() const { return fWorking.load(); }
    // True when the job with aTicket is to stop: it was aborted or the thread is stopping.
    bool threadShouldHalt(quint64 aTicket) const;

    // The JPEG encoder's quality for the rectified photographs.
    static constexpr int kDefaultJpegQuality = 90;

private:
    void Execute(std::stop_token aStop);
    TkUndistortionOutcome PerformUndistortion(const TkUndistortionJob& aJob);

    const std::shared_ptr<const TkPhotoRectifier> fRectifier;
    const ProgressReport fProgress;
    const EndReport fEnd;
    std::mutex fLock;
    std::condition_variable_any fWake;
    std::optional<TkUndistortionJob> fPending; // under fLock
    std::atomic<bool> fWorking{false};
    std::atomic<quint64> fAbortedTicket{0};
    std::atomic<bool> fStopping{false};
    // Last: started once everything above exists.
    std::jthread fThread;
};
