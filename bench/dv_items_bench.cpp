// Placing data markers along a depth range: end points from 0 to 1,000 m every 0.1 m (10,001
// end points on one segment), against the sqlite3 C API inserting the same rows (the same
// blob size) with one prepared INSERT OR REPLACE in one transaction. Goal: at most 3 times the
// floor, with at most 3 commits (counted with the commit hook, reported as "commits"). A
// summary of both ends the run (medians with --benchmark_repetitions).
#include "bench_summary.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/project/tk_dv_database.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"

#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

// Prints the reason to standard error and ends the process with status 2, so a run whose work went
// wrong stops instead of reporting a time.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "dv_items_bench: %s\n", what.c_str());
    std::exit(2);
}

// Commit hook for sqlite3: aCount points at an int that counts each commit on the connection, and
// returning 0 lets every commit go ahead.
int countCommit(void* aCount)
{
    ++*static_cast<int*>(aCount);
    return 0;
}

// Project context over a database file named Bench.Lumavex in the given folder, with a new project
// identity each time; it has core, images, segments and interval end points, but no free-item log.
class BenchProject : public TkDVProjectContext {
public:
    // The constructor adds a log format row keyed x'00' and a project row for fProjectID; INSERT
    // OR IGNORE leaves rows that already exist as they are.
    explicit BenchProject(const QString& aFolder) : fProjectID(kNewGuid())
    {
        fLogFormat.MakeNewIDGUID();
        fCore = std::make_unique<TkCore>(this);
        fImages = std::make_unique<TkImageContainer>(this, fLogFormat.FrameDimContainer());
        fImages->setProjectPath(aFolder);
        fSegments = std::make_unique<TkSegmentLog>(this);
        fEndPoints = std::make_unique<TkContIntervalEndPointLog>(this);
        fDB.Open(aFolder + QStringLiteral("/Bench.Lumavex"));
        fDB.Execute(QStringLiteral("INSERT OR IGNORE INTO _LogFormats (LogFormatID) VALUES "
                                   "(x'00'); INSERT OR IGNORE INTO Projects (ProjectID, "
                                   "LogFormatID) VALUES (x'%1', x'00');")
                        .arg(QString::fromLatin1(kGuidToBytes(fProjectID).toHex())));
    }
    // Owned objects are reset in the reverse of their creation, and the database is closed only
    // after all of them are gone.
    ~BenchProject() override
    {
        fEndPoints.reset();
        fSegments.reset();
        fImages.reset();
        fCore.reset();
        fDB.Close();
    }

    TkDatabase* Database() const override { return const_cast<TkDVDatabase*>(&fDB); }
    TkGUID ProjectIDGUID() const override { return fProjectID; }
    TkLogFormat* LogFormat() const override { return const_cast<TkLogFormat*>(&fLogFormat); }
    TkCore* Core() const override { return fCore.get(); }
    TkImageContainer* ImageContainer() const override { return fImages.get(); }
    TkFreeItemLog* FreeItemLog() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("bench"); }
    void RemoveItemsFromImage(TkImage*) override {}
    TkContIntervalEndPointLog* ContIntervalLog() const override { return fEndPoints.get(); }
    TkSegmentLog* SegmentLog() const override { return fSegments.get(); }

    // Gives the concrete database type, through which the benchmarks reach the raw sqlite3 handle.
    TkDVDatabase& db() { return fDB; }

private:
    TkGUID fProjectID;
    TkDVDatabase fDB;
    TkLogFormat fLogFormat;
    std::unique_ptr<TkCore> fCore;
    std::unique_ptr<TkImageContainer> fImages;
    std::unique_ptr<TkSegmentLog> fSegments;
    std::unique_ptr<TkContIntervalEndPointLog> fEndPoints;
};

// One project with one segment over more than 1,000 m of core: a photograph at 3 pixels
// per metre.
struct Fixture {
    // Declared before project, so the project and its open database file are destroyed before the
    // temporary folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<BenchProject> project;
    TkDataMarker* marker = nullptr;

    // The segment runs from x = 10 to x = 3400 pixels; at 3 pixels per metre that is 3390 / 3 =
    // 1130 m of core, enough for end points up to 1,000 m.
    Fixture()
    {
        if (!dir.isValid())
            fail("no temporary folder");
        project = std::make_unique<BenchProject>(dir.path());
        marker = project->LogFormat()->DataMarkerContainer()->AddDataMarker(
            QStringLiteral("Lithology"), 4);
        const QString photo = dir.path() + QStringLiteral("/camera/tray.jpg");
        QDir().mkpath(dir.path() + QStringLiteral("/camera"));
        QImage image(400, 160, QImage::Format_RGB32);
        image.fill(0xFF808080);
        image.save(photo, "JPEG");
        TkImage* tray = project->ImageContainer()->AddImage(photo);
        // AddImage gives null when the photo cannot be added; nothing below could run without the
        // image.
        if (!tray)
            fail("no image");
        TkFrameDim* frame = project->LogFormat()->FrameDimContainer()->AddFrame(
            QStringLiteral("tray"), 1.0, 0.5, 0.1);
        tray->setFrameDim(frame);
        tray->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
        tray->Geometry()->setPixPerMetre(3.0);
        tray->Geometry()->setCoreDiamM(0.063);
        TkDataMarker* segments = project->LogFormat()->DataMarkerContainer()->AddDataMarker(
            QStringLiteral("Segments"), 7);
        TkSegment* segment =
            project->SegmentLog()->PlaceSegment(segments, tray, FPoint(10, 80));
        segment->setEndPoint(FPoint(3400, 80));
        // The core's calculation runs here, inside the fixture, so it is never part of a timed
        // section.
        project->Core()->DoFullCalculation();
    }
};

// Each iteration builds a new fixture while timing is paused, so only the placing is timed and
// every placing starts from an empty log; 0 to 1,000 m in steps of 0.1 m gives 10,001 end points.
void BM_PlaceByDepth(benchmark::State& state)
{
    int commits = 0;
    int placed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>();
        sqlite3* handle = fixture->project->db().SQLiteDB().handle();
        int count = 0;
        // The hook is set after the fixture is built, so only the commits made by the placing are
        // counted.
        sqlite3_commit_hook(handle, &countCommit, &count);
        state.ResumeTiming();
        fixture->project->ContIntervalLog()->PlaceDataMarkerByBHDepth(fixture->marker, true, 0.0,
                                                                      1000.0, 0.1);
        state.PauseTiming();
        // The hook is removed before the iteration ends, because it points at count, which goes
        // out of scope with the loop body.
        sqlite3_commit_hook(handle, nullptr, nullptr);
        // Both counters keep the values of the last iteration only.
        commits = count;
        placed = fixture->project->ContIntervalLog()->Count();
        fixture.reset();
        state.ResumeTiming();
    }
    state.counters["commits"] = commits;
    state.counters["placed"] = placed;
}
BENCHMARK(BM_PlaceByDepth)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same number of rows with blobs of an end point's record size, one prepared
// statement, one transaction.
void BM_RawInsert(benchmark::State& state)
{
    // The blob size comes from a real end point's saved record, measured once outside the loop, so
    // raw rows carry as many bytes as placed ones.
    int blobSize = 0;
    {
        TkContinuousIntervalEndPoint sample(nullptr);
        sample.MakeNewIDGUID();
        sample.registerCreation();
        blobSize = static_cast<int>(sample.SaveToBytes().size());
    }
    const QByteArray blob(blobSize, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>();
        sqlite3* handle = fixture->project->db().SQLiteDB().handle();
        const QByteArray projectID = kGuidToBytes(fixture->project->ProjectIDGUID());
        state.ResumeTiming();
        // BEGIN and COMMIT wrap every row, so the floor makes exactly one commit per iteration.
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Preparing and finalizing the statement sits inside the timed section, as the placing
        // side also pays for its own statements.
        sqlite3_prepare_v2(handle,
                           "INSERT OR REPLACE INTO ContIntervals (ContIntervalID, Data, Version, "
                           "RowOrder, ProjectID, ImageID, deleted) VALUES (?, ?, 2, NULL, ?, "
                           "NULL, NULL)",
                           -1, &insert, nullptr);
        // The bound runs from 0 to 10,000 inclusive: 10,001 rows, as many as the placing makes.
        for (int i = 0; i <= 10000; ++i) {
            // A new identity for each row means INSERT OR REPLACE never finds an existing row and
            // only inserts.
            const QByteArray id = kGuidToBytes(kNewGuid());
            // SQLITE_TRANSIENT makes sqlite3 copy the bytes, since id is destroyed at the end of
            // each pass of the loop.
            sqlite3_bind_blob(insert, 1, id.constData(), 16, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 2, blob.constData(), blobSize, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 3, projectID.constData(), 16, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                fail("raw insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    TkBenchSummary reporter;
    // kRunBenchmarks returning false ends the program with status 1 and prints no ratios.
    if (!kRunBenchmarks(argc, argv, reporter, "Summary of ratios (real time)"))
        return 1;
    kPrintRatio(reporter, "placing 10,001 end points / raw insert", "BM_PlaceByDepth",
                "BM_RawInsert", 3);
    // Checked first, so the commit goal is printed only when the placing benchmark actually ran
    // and left its counter.
    if (reporter.find("BM_PlaceByDepth"))
        kPrintGoal("commits per placing", reporter.counter("BM_PlaceByDepth", "commits"), "", 3);
    return 0;
}
