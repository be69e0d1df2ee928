// The core's full calculation and its broadcast.
//
// - DoFullCalculation on fixture S (300 images, each with 10 segments, a core block and a
//   spacer, 50 structures, 10 point items, 3 or 4 interval end points and a discrete interval:
//   3,000 segments, 300 blocks, 300 spacers, 15,000 structures, 3,000 point items, 1,000 end
//   points, 300 discrete intervals) and M = 10 x S. Goal: M in at most 14 times the time of S
//   (the sorts grow slightly faster than linear).
// - Freeing a project of fixture S and of M (36,000 intervals), without the items of the other
//   logs: every interval unregisters from the core. Goal: M in at most 20 times the time of S
//   (unregistering by erasing from the interval list made it about 50 times).
// - One Transmit of a radio to 50,000 listeners against 50,000 calls of an empty
//   std::function in the same run. Goal: at most 5 times.
// A summary of these ratios ends the run (medians with --benchmark_repetitions).
#include "bench_summary.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/drillcore/tk_spacer.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_structure.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A project without a database: every save does nothing.
class BenchProject : public TkDVProjectContext {
public:
    BenchProject()
    {
        fLogFormat.MakeNewIDGUID();
        fCore = std::make_unique<TkCore>(this);
        fImages = std::make_unique<TkImageContainer>(this, fLogFormat.FrameDimContainer());
        fImages->setProjectPath(folder());
        fFreeItems = std::make_unique<TkFreeItemLog>(this);
        fSegments = std::make_unique<TkSegmentLog>(this);
        fCoreBlocks = std::make_unique<TkCoreBlockLog>(this);
        fSpacers = std::make_unique<TkSpacerLog>(this);
        fStructures = std::make_unique<TkStructureLog>(this);
        fPointItems = std::make_unique<TkPointItemLog>(this);
        fEndPoints = std::make_unique<TkContIntervalEndPointLog>(this);
        fIntervals = std::make_unique<TkDiscreteIntervalLog>(this);
    }
    ~BenchProject() override
    {
        fIntervals.reset();
        fEndPoints.reset();
        fPointItems.reset();
        fStructures.reset();
        fSpacers.reset();
        fCoreBlocks.reset();
        fSegments.reset();
        fFreeItems.reset();
        fImages.reset();
        fCore.reset();
    }

    TkDatabase* Database() const override { return nullptr; }
    TkGUID ProjectIDGUID() const override { return TkGUID(); }
    TkLogFormat* LogFormat() const override { return const_cast<TkLogFormat*>(&fLogFormat); }
    TkCore* Core() const override { return fCore.get(); }
    TkImageContainer* ImageContainer() const override { return fImages.get(); }
    TkFreeItemLog* FreeItemLog() const override { return fFreeItems.get(); }
    TkSegmentLog* SegmentLog() const override { return fSegments.get(); }
    TkCoreBlockLog* CoreBlockLog() const override { return fCoreBlocks.get(); }
    TkSpacerLog* SpacerLog() const override { return fSpacers.get(); }
    TkStructureLog* StructureLog() const override { return fStructures.get(); }
    TkPointItemLog* PointItemLog() const override { return fPointItems.get(); }
    TkContIntervalEndPointLog* ContIntervalLog() const override { return fEndPoints.get(); }
    TkDiscreteIntervalLog* DiscIntervalLog() const override { return fIntervals.get(); }
    QString CurrentUserName() const override { return QStringLiteral("bench"); }
    void RemoveItemsFromImage(TkImage*) override {}

    // The photos of every project, in the Raw folder of one folder that outlives them: adding
    // one copies nothing, and freeing a project deletes no file.
    static QString folder()
    {
        static QTemporaryDir dir;
        return dir.path();
    }

private:
    TkLogFormat fLogFormat;
    std::unique_ptr<TkCore> fCore;
    std::unique_ptr<TkImageContainer> fImages;
    std::unique_ptr<TkFreeItemLog> fFreeItems;
    std::unique_ptr<TkSegmentLog> fSegments;
    std::unique_ptr<TkCoreBlockLog> fCoreBlocks;
    std::unique_ptr<TkSpacerLog> fSpacers;
    std::unique_ptr<TkStructureLog> fStructures;
    std::unique_ptr<TkPointItemLog> fPointItems;
    std::unique_ptr<TkContIntervalEndPointLog> fEndPoints;
    std::unique_ptr<TkDiscreteIntervalLog> fIntervals;
};

struct ItemMarkers {
    TkDataMarker* structures;
    TkDataMarker* points;
    TkDataMarker* endPoints;
    TkDataMarker* intervals;
};

// A point on segment aSegment of an image, aOffset pixels from its start.
RkFPoint along(int aSegment, double aOffset)
{
    return FPoint(20.0 + aSegment * 80.0 + aOffset, 200.0);
}

// The interval end points on the ten segments of image aIndex: 4 on every third image and 3
// on the others (1,000 per 300 images). Placing one links the chain over every core item, so
// they are placed before the other items.
void addEndPoints(BenchProject& aProject, const ItemMarkers& aMarkers, int aIndex,
                  const std::vector<TkSegment*>& aSegments)
{
    const int endPoints = aIndex % 3 == 0 ? 4 : 3;
    for (int k = 0; k < endPoints; ++k)
        aProject.ContIntervalLog()->PlaceEndPoint(aMarkers.endPoints, aSegments[k * 3],
                                                  along(k * 3, 20.0));
}

// The other items on the ten segments of an image: 50 structures, 10 point items and one
// discrete interval.
void addOtherItems(BenchProject& aProject, const ItemMarkers& aMarkers,
                   const std::vector<TkSegment*>& aSegments)
{
    for (int k = 0; k < 50; ++k)
        aProject.StructureLog()->PlaceStructure(aMarkers.structures, aSegments[k % 10],
                                                along(k % 10, 10.0 + (k / 10) * 10.0));
    for (int k = 0; k < 10; ++k)
        aProject.PointItemLog()->PlacePointItem(aMarkers.points, aSegments[k], along(k, 35.0));
    aProject.DiscIntervalLog()->PlaceInterval(aMarkers.intervals, aSegments[5], along(5, 50.0));
}

// With aItems, the items of the other logs too.
std::unique_ptr<BenchProject> buildProject(int aImageCount, bool aItems)
{
    auto project = std::make_unique<BenchProject>();
    TkLogFormat* logFormat = project->LogFormat();
    TkFrameDim* frame = logFormat->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0,
                                                                 0.5, 0.1);
    TkDataMarkerContainer* markers = logFormat->DataMarkerContainer();
    TkDataMarker* segmentMarker = markers->AddDataMarker(QStringLiteral("segment"), 7);
    TkDataMarker* blockMarker = markers->AddDataMarker(QStringLiteral("block"), 6);
    TkDataMarker* spacerMarker = markers->AddDataMarker(QStringLiteral("spacer"), 8);
    const ItemMarkers itemMarkers{markers->AddDataMarker(QStringLiteral("joints"), 3),
                                  markers->AddDataMarker(QStringLiteral("samples"), 1),
                                  markers->AddDataMarker(QStringLiteral("lithology"), 4),
                                  markers->AddDataMarker(QStringLiteral("alteration"), 5)};
    // Placing runs no calculation; one runs when everything is placed.
    auto calculations = std::make_unique<TkDepthAssignmentBlock>(*project->Core());
    double depth = 0.0;
    std::vector<std::vector<TkSegment*>> segmentsOfImages;
    for (int i = 0; i < aImageCount; ++i) {
        const QString photo = BenchProject::folder() + QStringLiteral("/Raw/tray%1.jpg").arg(i);
        if (!QFile::exists(photo)) {
            QDir().mkpath(BenchProject::folder() + QStringLiteral("/Raw"));
            QFile file(photo);
            if (!file.open(QIODevice::WriteOnly) || file.write("photograph") != 10)
                std::abort();
        }
        TkImage* image = project->ImageContainer()->AddImage(photo);
        image->setFrameDim(frame);
        image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
        image->Geometry()->setPixPerMetre(1000.0);
        image->Geometry()->setCoreDiamM(0.06);
        std::vector<TkSegment*> segments;
        for (int s = 0; s < 10; ++s) {
            const double x = 20.0 + s * 80.0;
            TkSegment* segment =
                project->SegmentLog()->PlaceSegment(segmentMarker, image, FPoint(x, 200.0));
            segment->setEndPoint(FPoint(x + 70.0, 200.0));
            segments.push_back(segment);
        }
        TkSpacer* spacer =
            project->SpacerLog()->PlaceSpacer(spacerMarker, image, FPoint(410.0, 200.0));
        spacer->setLengthM(0.05);
        depth += 1.0;
        TkCoreBlock* block = project->CoreBlockLog()->PlaceCoreBlock(
            blockMarker, image, FPoint(850.0, 200.0), true);
        block->setCoreBlockDepthM(depth);
        if (aItems) {
            addEndPoints(*project, itemMarkers, i, segments);
            segmentsOfImages.push_back(segments);
        }
    }
    for (const std::vector<TkSegment*>& segments : segmentsOfImages)
        addOtherItems(*project, itemMarkers, segments);
    calculations.reset();
    project->Core()->DoFullCalculation();
    return project;
}

void BM_DoFullCalculation(benchmark::State& aState)
{
    const int images = static_cast<int>(aState.range(0));
    auto project = buildProject(images, true);
    for (auto _ : aState)
        project->Core()->DoFullCalculation();
    aState.counters["intervals"] =
        static_cast<double>(project->Core()->Intervals().size());
    aState.counters["elements"] = static_cast<double>(project->Core()->ImageElementCount());
}
BENCHMARK(BM_DoFullCalculation)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

// The same on the intervals alone: segments, spacers and core blocks, no items.
void BM_DoFullCalculationIntervals(benchmark::State& aState)
{
    const int images = static_cast<int>(aState.range(0));
    auto project = buildProject(images, false);
    for (auto _ : aState)
        project->Core()->DoFullCalculation();
    aState.counters["intervals"] =
        static_cast<double>(project->Core()->Intervals().size());
}
BENCHMARK(BM_DoFullCalculationIntervals)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_FreeProject(benchmark::State& aState)
{
    const int images = static_cast<int>(aState.range(0));
    std::size_t intervals = 0;
    for (auto _ : aState) {
        aState.PauseTiming();
        auto project = buildProject(images, false);
        intervals = project->Core()->Intervals().size();
        aState.ResumeTiming();
        project.reset();
    }
    aState.counters["intervals"] = static_cast<double>(intervals);
}
BENCHMARK(BM_FreeProject)->Arg(300)->Arg(3000)->Iterations(3)->Unit(benchmark::kMillisecond);

class Receiver : public TkRadio {
public:
    int count = 0;

protected:
    void doReceive(TkRadio*) override { ++count; }
};

void BM_TransmitToListeners(benchmark::State& aState)
{
    const int count = static_cast<int>(aState.range(0));
    TkRadio radio;
    std::vector<std::unique_ptr<Receiver>> receivers;
    receivers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        receivers.push_back(std::make_unique<Receiver>());
        receivers.back()->ListenTo(&radio);
    }
    for (auto _ : aState)
        radio.Transmit();
    benchmark::DoNotOptimize(receivers.front()->count);
}
BENCHMARK(BM_TransmitToListeners)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_EmptyFunctionCalls(benchmark::State& aState)
{
    const int count = static_cast<int>(aState.range(0));
    std::vector<std::function<void()>> calls(static_cast<std::size_t>(count), []() {});
    for (auto _ : aState)
        for (const auto& call : calls)
            call();
}
BENCHMARK(BM_EmptyFunctionCalls)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    TkBenchSummary reporter;
    if (!kRunBenchmarks(argc, argv, reporter, "Summary of ratios (real time)"))
        return 1;
    kPrintRatio(reporter, "full calculation M / S", "BM_DoFullCalculation/3000",
                "BM_DoFullCalculation/300", 14);
    kPrintRatio(reporter, "the same, intervals alone", "BM_DoFullCalculationIntervals/3000",
                "BM_DoFullCalculationIntervals/300", 0);
    kPrintRatio(reporter, "freeing the intervals M / S", "BM_FreeProject/3000",
                "BM_FreeProject/300", 20);
    kPrintRatio(reporter, "transmit to 50k / 50k empty calls", "BM_TransmitToListeners/50000",
                "BM_EmptyFunctionCalls/50000", 5);
    return 0;
}
