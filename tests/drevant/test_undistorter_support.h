#pragma once
// Stand-ins for the undistorter's collaborators: the images of an open project, a rectifier
// whose behaviour a test scripts, and a progress view that records what it was told.
#include "core/guid.h"
#include "core/tk_radio.h"
#include "drevant/undistortion/tk_photo_rectifier.h"
#include "drevant/undistortion/tk_undistortion_images.h"
#include "drevant/undistortion/tk_undistortion_progress_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace undistortertest {

// Runs the event loop until aDone holds or five seconds have passed; returns aDone().
inline bool waitFor(const std::function<bool()>& aDone, int aMilliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!aDone()) {
        if (timer.elapsed() > aMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Lets queued calls that are already posted run.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A tiny photograph of one colour, written as a JPEG.
inline void writeJpeg(const QString& aFileName, QSize aSize = QSize(16, 12),
                      QColor aColor = Qt::darkGreen)
{
    QImage image(aSize, QImage::Format_RGB32);
    image.fill(aColor);
    QDir().mkpath(QFileInfo(aFileName).absolutePath());
    if (!image.save(aFileName, "JPEG", 95))
        throw std::runtime_error("cannot write test JPEG");
}

// The images of one open project in a folder with Raw and Undistorted subfolders.
class FakeImages : public TkUndistortionImages {
public:
    struct Image {
        QString Name;
        bool HasFrameSize = true;
        TkUndistortionFrames Applied; // what applyUndistortion set
        int AppliedCount = 0;
    };

    explicit FakeImages(const QString& aFolder) : fFolder(aFolder) {}

    // Adds an image with a raw photograph.
    TkGUID add(const QString& aName, bool aWithPhotograph = true)
    {
        const TkGUID id = QUuid::createUuid();
        Image image;
        image.Name = aName;
        fImages[id] = image;
        if (aWithPhotograph)
            writeJpeg(rawFileName(aName));
        return id;
    }
    void remove(const TkGUID& aImage) { fImages.erase(aImage); }
    Image& image(const TkGUID& aImage) { return fImages.at(aImage); }
    QString rawFileName(const QString& aName) const { return fFolder + "/Raw/" + aName; }
    QString undistortedFile(const QString& aName) const
    {
        return fFolder + "/Undistorted/" + aName;
    }

    bool containsImage(const TkGUID& aImage) const override { return fImages.count(aImage) > 0; }
    QString imageName(const TkGUID& aImage) const override
    {
        const auto it = fImages.find(aImage);
        return it == fImages.end() ? QString() : it->second.Name;
    }
    bool undistortionSource(const TkGUID& aImage, TkUndistortionSource& aSource) const override
    {
        const auto it = fImages.find(aImage);
        if (it == fImages.end() || !it->second.HasFrameSize ||
            !QFileInfo::exists(rawFileName(it->second.Name)))
            return false;
        aSource.RawFileName = rawFileName(it->second.Name);
        aSource.UndistortedFileName = undistortedFile(it->second.Name);
        for (int i = 0; i < 8; ++i)
            aSource.RawFrame[static_cast<std::size_t>(i)] = RkFPoint{double(i), double(i) / 2};
        aSource.FrameDimensionsM = RkVector{1.0, 0.2, 0.0};
        return true;
    }
    QString undistortedFileName(const TkGUID& aImage) const override
    {
        const auto it = fImages.find(aImage);
        return it == fImages.end() ? QString() : undistortedFile(it->second.Name);
    }
    void applyUndistortion(const TkGUID& aImage, const TkUndistortionFrames& aFrames) override
    {
        if (ThrowOnApply)
            throw std::runtime_error("database is locked");
        Image& image = fImages.at(aImage);
        image.Applied = aFrames;
        ++image.AppliedCount;
        Log.push_back("apply " + image.Name.toStdString());
    }
    void saveProject() override
    {
        ++SaveCount;
        Log.push_back("save");
    }

    bool ThrowOnApply = false;
    int SaveCount = 0;
    std::vector<std::string> Log;

private:
    QString fFolder;
    std::map<TkGUID, Image> fImages;
};

// What a scripted rectifier saw and how it behaves; shared with the test, which may outlive
// the rectifier or be outlived by it.
struct RectifierScript {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Gate = false; // hold each rectification until Released (or halted)
    bool Released = false;
    bool IgnoreHalt = false; // the gate waits for Released only
    bool Fail = false;       // return false
    int FailOnCall = -1;     // return false on that call (0 the first)
    int ThrowOnCall = -1;    // raise on that call
    QSize OutputSize{40, 30};
    QColor OutputColor = Qt::red;
    int Steps = 3;
    std::atomic<int> Started{0};
    std::atomic<int> Finished{0};
    std::atomic<int> SawHalt{0};
    std::atomic<bool> Inside{false};

    void release()
    {
        std::lock_guard lock(Lock);
        Released = true;
        Changed.notify_all();
    }
};

class ScriptedRectifier : public TkPhotoRectifier {
public:
    explicit ScriptedRectifier(std::shared_ptr<RectifierScript> aScript)
        : fScript(std::move(aScript))
    {
    }

    bool rectify(const QImage& aRaw, const TkFPointArray8&, const RkVector&,
                 TkRectifiedPhoto& aResult, const Halt& aHalt,
                 const Progress& aProgress) const override
    {
        RectifierScript& s = *fScript;
        s.Inside = true;
        const int call = s.Started++;
        struct Leave {
            RectifierScript& s;
            ~Leave()
            {
                s.Inside = false;
                ++s.Finished;
            }
        } leave{s};
        if (aRaw.isNull())
            return false;
        aProgress(true);
        if (s.Gate) {
            std::unique_lock lock(s.Lock);
            while (!s.Released) {
                if (!s.IgnoreHalt && aHalt()) {
                    ++s.SawHalt;
                    return true; // halted: the frames stay as they were
                }
                s.Changed.wait_for(lock, std::chrono::milliseconds(1));
            }
        }
        if (call == s.ThrowOnCall)
            throw std::runtime_error("out of memory");
        if (s.Fail || call == s.FailOnCall)
            return false;
        for (int i = 0; i < s.Steps; ++i)
            aProgress(false);
        aResult.Image = QImage(s.OutputSize, QImage::Format_RGB32);
        aResult.Image.fill(s.OutputColor);
        aResult.UFrame = {RkFPoint{1, 2}, RkFPoint{3, 2}, RkFPoint{3, 4}, RkFPoint{1, 4}};
        aResult.EFrame = {RkFPoint{1, 2}, RkFPoint{3, 4}};
        aResult.PixPerMetre = 1000.0;
        return true;
    }

private:
    std::shared_ptr<RectifierScript> fScript;
};

// What a progress view was told, in order; outlives the view.
struct ViewLog {
    std::vector<std::string> Calls;
    int Created = 0;
    int Released = 0;
    int Progress = 0;
    int count(const std::string& aCall) const
    {
        return static_cast<int>(std::count(Calls.begin(), Calls.end(), aCall));
    }
};

class RecordingView : public TkUndistortionProgressView {
public:
    explicit RecordingView(ViewLog& aLog) : fLog(aLog) { ++fLog.Created; }
    void UpdateCurrentImage() override
    {
        fLog.Calls.push_back("current");
        fLog.Progress = 0;
    }
    void IncrementProgress() override
    {
        fLog.Calls.push_back("step");
        ++fLog.Progress;
    }
    void ResetProgress() override
    {
        fLog.Calls.push_back("reset");
        fLog.Progress = 0;
    }
    void NotifyUndistortionFailure() override
    {
        fLog.Calls.push_back("failed");
        fLog.Progress = 0;
    }
    void Release() override
    {
        ++fLog.Released;
        delete this;
    }

private:
    ViewLog& fLog;
};

} // namespace undistortertest
