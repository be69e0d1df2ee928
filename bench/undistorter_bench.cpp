// The time the user-interface thread spends on each image the undistorter works through: taking
// the image (its temporary beside the undistorted file), about a hundred progress reports, and
// the result (the synced temporary renamed over the undistorted file, the frames handed to the
// image). The project save after each image is not counted (the images here save nothing).
//
// The worker's rectifier stands in for the maths and returns the same 4000 x 4000 picture (16
// megapixels, what a 6000 x 4000 photograph of a tray gives) with a hundred progress steps; the
// worker encodes it as a JPEG and syncs it, as it does for real. The time reported is the time
// the user-interface thread spent handling the undistorter's events per image (manual time);
// the goal is at most 50 ms, which the summary at the end checks.
#include "bench_summary.h"
#include "drevant/undistortion/tk_flat_undistorter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <map>

namespace {

// Adds up the time the main thread spends delivering events while counting.
class TimingApplication : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject* aReceiver, QEvent* aEvent) override
    {
        QElapsedTimer timer;
        timer.start();
        const bool result = QGuiApplication::notify(aReceiver, aEvent);
        fNanoseconds += timer.nsecsElapsed();
        return result;
    }
    qint64 takeNanoseconds() { return std::exchange(fNanoseconds, 0); }

private:
    qint64 fNanoseconds = 0;
};

class BenchImages : public TkUndistortionImages {
public:
    explicit BenchImages(const QString& aFolder) : fFolder(aFolder)
    {
        QDir().mkpath(aFolder + "/Raw");
        QImage raw(64, 48, QImage::Format_RGB32);
        raw.fill(Qt::darkGreen);
        raw.save(aFolder + "/Raw/raw.jpg", "JPEG");
    }
    TkGUID add()
    {
        const TkGUID id = QUuid::createUuid();
        fNames[id] = id.toString(QUuid::WithoutBraces) + ".jpg";
        return id;
    }
    bool containsImage(const TkGUID& aImage) const override { return fNames.count(aImage) > 0; }
    QString imageName(const TkGUID& aImage) const override { return fNames.at(aImage); }
    bool undistortionSource(const TkGUID& aImage, TkUndistortionSource& aSource) const override
    {
        aSource.RawFileName = fFolder + "/Raw/raw.jpg";
        aSource.UndistortedFileName = undistortedFileName(aImage);
        aSource.FrameDimensionsM = RkVector{1.0, 0.2, 0.0};
        return true;
    }
    QString undistortedFileName(const TkGUID& aImage) const override
    {
        return fFolder + "/Undistorted/" + fNames.at(aImage);
    }
    void applyUndistortion(const TkGUID&, const TkUndistortionFrames& aFrames) override
    {
        benchmark::DoNotOptimize(aFrames.PixPerMetre);
    }
    void saveProject() override {}

private:
    QString fFolder;
    std::map<TkGUID, QString> fNames;
};

class BenchRectifier : public TkPhotoRectifier {
public:
    BenchRectifier() : fPicture(4000, 4000, QImage::Format_RGB32)
    {
        // Something with detail, so the JPEG is of a realistic size.
        QPainter painter(&fPicture);
        QLinearGradient gradient(0, 0, 4000, 4000);
        gradient.setColorAt(0, Qt::darkYellow);
        gradient.setColorAt(1, Qt::darkBlue);
        painter.fillRect(fPicture.rect(), gradient);
        for (int i = 0; i < 4000; i += 7)
            painter.drawLine(i, 0, 4000 - i, 4000);
    }
    bool rectify(const QImage&, const TkFPointArray8&, const RkVector&, TkRectifiedPhoto& aResult,
                 const Halt&, const Progress& aProgress) const override
    {
        aProgress(true);
        for (int i = 0; i < 100; ++i)
            aProgress(false);
        aResult.Image = fPicture;
        aResult.PixPerMetre = 1000.0;
        return true;
    }

private:
    QImage fPicture;
};

TimingApplication* gApp = nullptr;

void BM_UserInterfaceTimePerImage(benchmark::State& state)
{
    QTemporaryDir folder;
    BenchImages images(folder.path());
    TkFlatUndistorter undistorter(images, {}, std::make_unique<BenchRectifier>());
    for (auto _ : state) {
        const TkGUID image = images.add();
        gApp->takeNanoseconds();
        QElapsedTimer timer;
        timer.start();
        undistorter.AddImageToQueue(image);
        qint64 handling = timer.nsecsElapsed();
        while (undistorter.ThreadWorking()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::usleep(200);
        }
        handling += gApp->takeNanoseconds();
        state.SetIterationTime(double(handling) * 1e-9);
    }
}
BENCHMARK(BM_UserInterfaceTimePerImage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    gApp = &app;
    TkBenchSummary reporter;
    if (!kRunBenchmarks(argc, argv, reporter, "Summary"))
        return 1;
    const double perImage = reporter.real("BM_UserInterfaceTimePerImage");
    if (perImage > 0)
        kPrintGoal("user-interface thread per image", perImage, " ms", 50);
    return 0;
}
