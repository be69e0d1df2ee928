// Removing many segments of a logging project, and a core-block merge that fails.
//
// - RemoveSegments of every segment of a project of 8,000 and of 16,000 segments on one
//   photograph, each segment with one point item, the project's file open (each row is marked
//   removed, one commit). Goal: 16,000 in at most 2.5 times the time of 8,000. The same in
//   memory (no file open: the model's work alone), with the same goal.
// - RemoveImage of that photograph (its segments and their items with it): the same goals.
// - A core-block merge of 2 x N blocks into a project of N of them (the first N of the same
//   identities), whose last row cannot be written, for N = 2,000 and 4,000. Timed: its
//   rollback alone, from the failing write (the trigger that fails it notes the time) to the
//   error reaching the caller, memory put back as the file is. Goal: 4,000 in at most 2.5
//   times the time of 2,000, and at 4,000 the rollback in at most half the time the merge took
//   up to the failing write.
// A summary of these ratios ends the run (medians with --benchmark_repetitions).
#include "bench_summary.h"
#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "dv_removal_bench: %s\n", what.c_str());
    std::exit(2);
}

using Clock = std::chrono::steady_clock;

// When the trigger that fails the merge's last write ran.
Clock::time_point gFailedAt;

void noteFailure(sqlite3_context* aContext, int, sqlite3_value**)
{
    gFailedAt = Clock::now();
    sqlite3_result_null(aContext);
}

class BenchModel : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("bench"); }
};

BenchModel gModel;

// A project "Hole" in aFolder with one photograph of a usable scale; its file not yet open.
std::unique_ptr<TkDVProject> newProject(const QString& aFolder, TkImage*& aImage)
{
    auto p = std::make_unique<TkDVProject>(&gModel);
    p->setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
    p->MakeNewIDGUID();
    p->LogFormat()->MakeNewIDGUID();
    const QString source = aFolder + QStringLiteral("/in/tray.jpg");
    QDir().mkpath(aFolder + QStringLiteral("/in"));
    QImage photo(8, 6, QImage::Format_RGB32);
    photo.fill(0xFF336699);
    photo.save(source, "JPEG");
    aImage = p->ImageContainer()->AddImage(source);
    if (!aImage)
        fail("no image");
    TkFrameDim* frame =
        p->LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
    aImage->setFrameDim(frame);
    aImage->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    aImage->Geometry()->setPixPerMetre(1000.0);
    aImage->Geometry()->setCoreDiamM(0.06);
    return p;
}

// aCount segments in a row on one photograph, each 15 pixels long with a point item at its
// middle; with aFile, saved in one commit, the file staying open.
struct SegmentsFixture {
    QTemporaryDir dir;
    std::unique_ptr<TkDVProject> project;
    TkImage* image = nullptr;

    SegmentsFixture(int aCount, bool aFile)
    {
        if (!dir.isValid())
            fail("no temporary folder");
        project = newProject(dir.path(), image);
        TkDataMarkerContainer* markers = project->LogFormat()->DataMarkerContainer();
        TkDataMarker* segments = markers->AddDataMarker(QStringLiteral("Segments"), 7);
        TkDataMarker* points = markers->AddDataMarker(QStringLiteral("Samples"), 2);
        {
            TkDepthAssignmentBlock block(*project->Core());
            for (int k = 0; k < aCount; ++k) {
                const double x = 10.0 + 20.0 * k;
                TkSegment* segment =
                    project->SegmentLog()->PlaceSegment(segments, image, FPoint(x, 200));
                segment->setEndPoint(FPoint(x + 15.0, 200));
                project->PointItemLog()->PlacePointItem(points, segment, FPoint(x + 7.0, 200));
            }
        }
        project->Core()->DoFullCalculation();
        if (aFile) {
            project->OpenFile(project->FileName());
            project->Save();
        }
    }
};

void BM_RemoveSegments(benchmark::State& aState)
{
    const int count = static_cast<int>(aState.range(0));
    int left = -1;
    for (auto _ : aState) {
        aState.PauseTiming();
        auto fixture = std::make_unique<SegmentsFixture>(count, aState.range(1) != 0);
        TkSegmentLog* log = fixture->project->SegmentLog();
        const std::vector<TkSegment*> all = log->Segments();
        aState.ResumeTiming();
        log->RemoveSegments(all);
        aState.PauseTiming();
        left = log->Count() + fixture->project->PointItemLog()->Count();
        fixture.reset();
        aState.ResumeTiming();
    }
    if (left != 0)
        fail("segments or items left after RemoveSegments");
    aState.counters["segments"] = count;
}
// Arguments: the number of segments; 1 with the file open, 0 in memory.
BENCHMARK(BM_RemoveSegments)
    ->ArgsProduct({{8000, 16000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RemoveImage(benchmark::State& aState)
{
    const int count = static_cast<int>(aState.range(0));
    int left = -1;
    for (auto _ : aState) {
        aState.PauseTiming();
        auto fixture = std::make_unique<SegmentsFixture>(count, aState.range(1) != 0);
        aState.ResumeTiming();
        fixture->project->ImageContainer()->RemoveImage(fixture->image, false);
        aState.PauseTiming();
        left = fixture->project->SegmentLog()->Count() +
               fixture->project->PointItemLog()->Count() +
               fixture->project->ImageContainer()->Count();
        fixture.reset();
        aState.ResumeTiming();
    }
    if (left != 0)
        fail("objects left after RemoveImage");
    aState.counters["segments"] = count;
}
BENCHMARK(BM_RemoveImage)
    ->ArgsProduct({{8000, 16000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A target project of aCount core blocks on one photograph, its file open, and a source that
// holds the same blocks (the same identities, other depths) followed by aCount blocks of its
// own. The row of the source's last block cannot be written in the target.
struct MergeFixture {
    QTemporaryDir dir;
    std::unique_ptr<TkDVProject> target;
    std::unique_ptr<TkDVProject> source;

    explicit MergeFixture(int aCount)
    {
        if (!dir.isValid())
            fail("no temporary folder");
        TkImage* image = nullptr;
        target = newProject(dir.path() + QStringLiteral("/target"), image);
        TkDataMarker* blocks = target->LogFormat()->DataMarkerContainer()->AddDataMarker(
            QStringLiteral("Blocks"), 6);
        const auto place = [&](TkDVProject& aProject, TkImage* aOn, int aFrom, int aTo,
                               double aDepthFrom) {
            TkDepthAssignmentBlock block(*aProject.Core());
            for (int k = aFrom; k < aTo; ++k)
                aProject.CoreBlockLog()
                    ->PlaceCoreBlock(blocks, aOn, FPoint(10.0 + 20.0 * k, 200), true)
                    ->setCoreBlockDepthM(aDepthFrom + k);
            aProject.Core()->DoFullCalculation();
        };
        place(*target, image, 0, aCount, 1.0);
        target->OpenFile(target->FileName());
        target->Save();

        // The source: the target's file, loaded, with the blocks deeper and as many again.
        const QString sourceFolder = dir.path() + QStringLiteral("/source");
        QDir().mkpath(sourceFolder);
        if (!QFile::copy(target->FileName(), sourceFolder + QStringLiteral("/Hole.Lumavex")))
            fail("no copy of the target");
        source = std::make_unique<TkDVProject>(&gModel);
        source->setFileName(sourceFolder + QStringLiteral("/Hole.Lumavex"));
        source->OpenFile(source->FileName());
        source->Load();
        source->CloseFile();
        TkDataMarker* sourceBlocks = source->LogFormat()->DataMarkerContainer()->DataMarker(0);
        {
            TkDepthAssignmentBlock block(*source->Core());
            for (TkCoreBlock* b : source->CoreBlockLog()->CoreBlocks())
                b->setCoreBlockDepthM(b->CoreBlockDepthM() + 0.5);
            for (int k = aCount; k < 2 * aCount; ++k)
                source->CoreBlockLog()
                    ->PlaceCoreBlock(sourceBlocks, source->ImageContainer()->Image(0),
                                     FPoint(10.0 + 20.0 * k, 200), true)
                    ->setCoreBlockDepthM(1.0 + k);
        }
        source->Core()->DoFullCalculation();
        const TkCoreBlockLog* log = source->CoreBlockLog();
        const QByteArray last = kGuidToBytes(log->CoreBlock(log->Count() - 1)->IDGUID());
        sqlite3_create_function(target->DVDatabase()->SQLiteDB().handle(), "bench_failing", 0,
                                SQLITE_UTF8, nullptr, &noteFailure, nullptr, nullptr);
        target->Database()->Execute(
            QStringLiteral("CREATE TEMP TRIGGER BenchFails BEFORE INSERT ON CoreBlocks "
                           "WHEN NEW.CoreBlockID = x'%1' BEGIN SELECT bench_failing(); "
                           "SELECT RAISE(ABORT, 'bench'); END;")
                .arg(QString::fromLatin1(last.toHex())));
    }
};

// The failing merge, again and again on one target (each rollback leaves it as it was),
// timed from the failing write to the error reaching the caller.
void BM_CoreBlockMergeRollback(benchmark::State& aState)
{
    const int count = static_cast<int>(aState.range(0));
    MergeFixture fixture(count);
    double merge = 0.0;
    double rollback = 0.0;
    for (auto _ : aState) {
        const Clock::time_point start = Clock::now();
        try {
            fixture.target->CoreBlockLog()->AddCoreBlocks(fixture.source.get());
            fail("the merge did not fail");
        } catch (const EkException&) {
        }
        const Clock::time_point end = Clock::now();
        const std::chrono::duration<double> mergePart = gFailedAt - start;
        const std::chrono::duration<double> rollbackPart = end - gFailedAt;
        merge += mergePart.count();
        rollback += rollbackPart.count();
        aState.SetIterationTime(rollbackPart.count());
    }
    if (fixture.target->CoreBlockLog()->Count() != count)
        fail("the failed merge left blocks behind");
    aState.counters["blocks"] = 2 * count;
    // Milliseconds per iteration.
    aState.counters["merge_ms"] =
        benchmark::Counter(merge * 1000.0, benchmark::Counter::kAvgIterations);
    aState.counters["rollback_ms"] =
        benchmark::Counter(rollback * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CoreBlockMergeRollback)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    TkBenchSummary reporter;
    if (!kRunBenchmarks(argc, argv, reporter, "Summary of ratios (real time)"))
        return 1;
    kPrintRatio(reporter, "RemoveSegments 16,000 / 8,000", "BM_RemoveSegments/16000/1",
                "BM_RemoveSegments/8000/1", 2.5);
    kPrintRatio(reporter, "RemoveImage 16,000 / 8,000", "BM_RemoveImage/16000/1",
                "BM_RemoveImage/8000/1", 2.5);
    kPrintRatio(reporter, "the same in memory: RemoveSegments", "BM_RemoveSegments/16000/0",
                "BM_RemoveSegments/8000/0", 2.5);
    kPrintRatio(reporter, "the same in memory: RemoveImage", "BM_RemoveImage/16000/0",
                "BM_RemoveImage/8000/0", 2.5);
    kPrintRatio(reporter, "block merge rollback 4,000 / 2,000",
                "BM_CoreBlockMergeRollback/4000", "BM_CoreBlockMergeRollback/2000", 2.5);
    const std::string merge4000 = "BM_CoreBlockMergeRollback/4000";
    if (reporter.find(merge4000) && reporter.counter(merge4000, "merge_ms") > 0)
        kPrintGoal("rollback / merge, 4,000",
                   reporter.counter(merge4000, "rollback_ms") /
                       reporter.counter(merge4000, "merge_ms"),
                   "", 0.5);
    return 0;
}
