// A logging project's images and free items in its database, and the core's registers.
//
// - Loading the rows of 500 images (one pass over the table in load order) against the
//   sqlite3 C API reading the same rows the cheapest way on the same file (one scan of the
//   table as stored, copying every row's key and record); goal at most 3 times.
// - Saving them (each row in its savepoint inside the container's) against writing the very
//   same rows in one transaction on a copy of the file with the statement the images run (an
//   insert that updates an existing row in place); goal at most 2 times.
//   After the runs both files must hold the same rows.
//   Both comparisons run their two sides alternately in each iteration (which side goes first
//   alternates too), so that both meet the same load of a shared machine; both sides keep
//   their statements prepared across iterations, as the connection of our classes does.
// - Registering and freeing 1,000 and 10,000 free items on 10 images, each on one of four data
//   markers (core, image and manager registers and the marker links), freed last to first (as
//   a log frees them) or first to last (every register and marker loses its first entry each
//   time); beside them the allocator alone, with blocks of the same size in the same orders.
//   Loading 1,000 and 10,000 free items from their rows. Goal: ten times the elements in at
//   most 12 times the time. Each size runs on its own, its repetitions interleaved with the
//   others' in a random order.
#include "bench_summary.h"
#include "core/ek_exception.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/project/tk_dv_database.h"
#include "logformat/tk_log_format.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "dv_images_bench: %s\n", what.c_str());
    std::exit(2);
}

void writeBytes(const QString& aFileName, const QByteArray& aBytes)
{
    QFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(aBytes) != aBytes.size())
        fail("cannot write a photo file");
}

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    return dir;
}

const TkGUID& projectID()
{
    static const TkGUID id = kNewGuid();
    return id;
}

// Four data markers of free items with fixed identities; every project takes copies.
const std::vector<TkDataMarker*>& markerTemplates()
{
    static TkLogFormat* logFormat = [] { // lives to the end of the process
        auto* lf = new TkLogFormat;
        for (int i = 0; i < 4; ++i)
            lf->DataMarkerContainer()->AddDataMarker(QStringLiteral("Note %1").arg(i), 1);
        return lf;
    }();
    static const std::vector<TkDataMarker*> markers =
        logFormat->DataMarkerContainer()->DataMarkers();
    return markers;
}

// A project over one database file: log format with the four markers, core, images and free
// items.
class BenchProject : public TkDVProjectContext {
public:
    explicit BenchProject(const QString& aFileName)
    {
        fLogFormat.MakeNewIDGUID();
        fLogFormat.DataMarkerContainer()->CloneDataMarkersByGuid(markerTemplates());
        fCore = std::make_unique<TkCore>(this);
        fImages = std::make_unique<TkImageContainer>(this, fLogFormat.FrameDimContainer());
        fImages->setProjectPath(folder().path());
        fFreeItems = std::make_unique<TkFreeItemLog>(this);
        fDB.Open(aFileName);
        fDB.Execute(QStringLiteral("INSERT OR IGNORE INTO _LogFormats (LogFormatID) VALUES "
                                   "(x'00'); INSERT OR IGNORE INTO Projects (ProjectID, "
                                   "LogFormatID) VALUES (x'%1', x'00');")
                        .arg(QString::fromLatin1(kGuidToBytes(projectID()).toHex())));
    }
    ~BenchProject() override
    {
        fFreeItems.reset();
        fImages.reset();
        fCore.reset();
    }

    TkDataMarker* marker(int aIndex) const
    {
        return fLogFormat.DataMarkerContainer()->DataMarker(aIndex % 4);
    }

    TkDatabase* Database() const override { return const_cast<TkDVDatabase*>(&fDB); }
    TkGUID ProjectIDGUID() const override { return projectID(); }
    TkLogFormat* LogFormat() const override { return const_cast<TkLogFormat*>(&fLogFormat); }
    TkCore* Core() const override { return fCore.get(); }
    TkImageContainer* ImageContainer() const override { return fImages.get(); }
    TkFreeItemLog* FreeItemLog() const override { return fFreeItems.get(); }
    QString CurrentUserName() const override { return QStringLiteral("bench"); }
    void RemoveItemsFromImage(TkImage* aImage) override
    {
        fFreeItems->RemoveItemsFromImage(aImage);
    }

private:
    TkDVDatabase fDB;
    TkLogFormat fLogFormat;
    std::unique_ptr<TkCore> fCore;
    std::unique_ptr<TkImageContainer> fImages;
    std::unique_ptr<TkFreeItemLog> fFreeItems;
};

// An image as the undistorter leaves it: frames placed, scale set, three channels.
void fillImage(TkImage* aImage, int aIndex)
{
    aImage->setName(QStringLiteral("Tray %1.jpg").arg(aIndex, 4, 10, QLatin1Char('0')));
    aImage->RFrame()->Place(FPoint(100, 100));
    aImage->RFrame()->setPoints(4, FPoint(3900, 1500));
    aImage->EFrame()->Place({FPoint(0, 0), FPoint(4000, 1600)});
    aImage->UFrame()->Place(
        {FPoint(50, 50), FPoint(3950, 50), FPoint(3950, 1550), FPoint(50, 1550)});
    aImage->Geometry()->setPixPerMetre(3000.0);
    aImage->Geometry()->setCoreDiamM(0.063);
    aImage->CoreTrayDividers()->setChannelCount(3);
}

struct Row {
    QByteArray id;
    QByteArray data;
};

// The files of one size: the project file our classes load and save, and a copy for the
// raw writes.
struct Files {
    QString project;
    QString raw;
};

const Files& imageFiles(int aImages)
{
    static std::map<int, Files> made;
    if (auto found = made.find(aImages); found != made.end())
        return found->second;
    Files f;
    f.project = folder().filePath(QStringLiteral("Images%1.Lumavex").arg(aImages));
    f.raw = folder().filePath(QStringLiteral("Images%1Raw.Lumavex").arg(aImages));
    {
        BenchProject project(f.project);
        TkImageContainer& images = *project.ImageContainer();
        // Each photo file already in the Raw folder: added without a copy, as a load makes them.
        QDir().mkpath(folder().filePath(QStringLiteral("Raw")));
        for (int i = 0; i < aImages; ++i) {
            const QString photo = folder().filePath(QStringLiteral("Raw/x%1.jpg").arg(i));
            writeBytes(photo, "photograph");
            TkImage* image = images.AddImage(photo);
            fillImage(image, i);
        }
        images.SaveToDB(project.Database());
    }
    QFile::remove(f.raw);
    if (!QFile::copy(f.project, f.raw))
        fail("cannot copy the project file");
    return made.emplace(aImages, std::move(f)).first->second;
}

const QString& freeItemFile(int aItems)
{
    static std::map<int, QString> made;
    if (auto found = made.find(aItems); found != made.end())
        return found->second;
    const QString file = folder().filePath(QStringLiteral("Free%1.Lumavex").arg(aItems));
    {
        BenchProject project(file);
        QDir().mkpath(folder().filePath(QStringLiteral("Raw")));
        for (int i = 0; i < 10; ++i) {
            const QString photo = folder().filePath(QStringLiteral("Raw/t%1.jpg").arg(i));
            writeBytes(photo, "photograph");
            project.ImageContainer()->AddImage(photo);
        }
        TkDatabase* db = project.Database();
        db->BeginNested(); // one commit for the whole file
        for (int i = 0; i < aItems; ++i) {
            project.ImageContainer()->setActiveImageIdx(i % 10);
            project.FreeItemLog()->PlaceFreeItem(project.marker(i), FPoint(i % 4000, i % 1500));
        }
        db->CommitNested();
    }
    return made.emplace(aItems, file).first->second;
}

// A plain connection of the sqlite3 C API with its statements, finalized before it closes.
class RawDB {
public:
    explicit RawDB(const QString& aFileName)
    {
        if (sqlite3_open_v2(QFile::encodeName(aFileName).constData(), &fDB, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            fail("cannot open " + aFileName.toStdString());
    }
    ~RawDB()
    {
        for (sqlite3_stmt* stmt : fStatements)
            sqlite3_finalize(stmt);
        sqlite3_close(fDB);
    }
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    sqlite3_stmt* prepare(const char* aSQL)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(fDB, aSQL, -1, &stmt, nullptr) != SQLITE_OK)
            fail(std::string("cannot prepare ") + aSQL);
        fStatements.push_back(stmt);
        return stmt;
    }
    void exec(const char* aSQL)
    {
        if (sqlite3_exec(fDB, aSQL, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(std::string("failed: ") + aSQL);
    }

private:
    sqlite3* fDB = nullptr;
    std::vector<sqlite3_stmt*> fStatements;
};

// Wall-clock and thread CPU seconds of one piece of work.
struct Times {
    double real = 0.0;
    double cpu = 0.0;
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename F> Times timed(F& aWork)
{
    const auto realStart = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    aWork();
    const double cpu = threadCpuSeconds() - cpuStart;
    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - realStart;
    return {real.count(), cpu};
}

// Runs aTop and aBottom once each per iteration, alternating which goes first. The
// iteration's time is both together; the counters give each side's mean wall-clock time per
// iteration and the ratios top / bottom of the wall-clock and CPU times.
template <typename Top, typename Bottom>
void runAlternately(benchmark::State& state, Top aTop, Bottom aBottom)
{
    Times top, bottom;
    bool topFirst = true;
    for (auto _ : state) {
        Times t, b;
        if (topFirst) {
            t = timed(aTop);
            b = timed(aBottom);
        } else {
            b = timed(aBottom);
            t = timed(aTop);
        }
        topFirst = !topFirst;
        state.SetIterationTime(t.real + b.real);
        top.real += t.real;
        top.cpu += t.cpu;
        bottom.real += b.real;
        bottom.cpu += b.cpu;
    }
    using benchmark::Counter;
    state.counters["top_ms"] = Counter(top.real * 1e3, Counter::kAvgIterations);
    state.counters["bottom_ms"] = Counter(bottom.real * 1e3, Counter::kAvgIterations);
    state.counters["ratio"] = bottom.real > 0 ? top.real / bottom.real : 0.0;
    state.counters["cpu_ratio"] = bottom.cpu > 0 ? top.cpu / bottom.cpu : 0.0;
}

// The rows of the Images table, every column, in key order.
std::vector<std::vector<QByteArray>> imageTable(const QString& aFileName)
{
    RawDB db(aFileName);
    sqlite3_stmt* select = db.prepare("SELECT ImageID, Data, Version, RowOrder, ProjectID, "
                                      "deleted FROM Images ORDER BY ImageID");
    std::vector<std::vector<QByteArray>> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
        std::vector<QByteArray> row;
        for (int col = 0; col < 6; ++col) {
            const int type = sqlite3_column_type(select, col);
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, col));
            row.push_back(QByteArray::number(type) + ':' +
                          QByteArray(bytes, sqlite3_column_bytes(select, col)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Top: our classes load 500 images. Bottom: one scan of the table as stored, copying every
// row's key and record.
void BM_ImagesLoadAgainstRawRead(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const Files& files = imageFiles(count);
    BenchProject project(files.project);
    RawDB raw(files.project);
    sqlite3_stmt* scan = raw.prepare(
        "SELECT ImageID, Data FROM Images WHERE ProjectID = ?1 AND deleted IS NULL");
    const QByteArray projectKey = kGuidToBytes(projectID());
    std::vector<QByteArray> ids;
    std::vector<QByteArray> blobs;
    runAlternately(
        state,
        [&]() {
            project.ImageContainer()->LoadFromDB(project.Database());
            if (project.ImageContainer()->Count() != count)
                fail("images missed");
        },
        [&]() {
            ids.clear();
            blobs.clear();
            sqlite3_bind_blob(scan, 1, projectKey.constData(), 16, SQLITE_STATIC);
            while (sqlite3_step(scan) == SQLITE_ROW) {
                ids.emplace_back(static_cast<const char*>(sqlite3_column_blob(scan, 0)),
                                 sqlite3_column_bytes(scan, 0));
                blobs.emplace_back(static_cast<const char*>(sqlite3_column_blob(scan, 1)),
                                   sqlite3_column_bytes(scan, 1));
            }
            sqlite3_reset(scan);
            if (static_cast<int>(blobs.size()) != count)
                fail("raw read missed rows");
            benchmark::DoNotOptimize(blobs.data());
        });
    state.SetItemsProcessed(state.iterations() * count);
}

// Top: our classes save 500 images (each row in its savepoint inside the container's).
// Bottom: the same blobs in one transaction, on a copy of the file, with the images' own
// statement: their rows exist, so each is updated in place (replacing it instead, a delete and
// an insert, costs more than the images' save itself).
void BM_ImagesSaveAgainstRawWrite(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const Files& files = imageFiles(count);
    {
        BenchProject project(files.project);
        project.ImageContainer()->LoadFromDB(project.Database());
        // The same work on both sides: the raw side writes the very rows the images write
        // (loading gave their nested records identities, so these differ from the file's).
        std::vector<Row> rows;
        for (TkImage* image : project.ImageContainer()->Images())
            rows.push_back({kGuidToBytes(image->IDGUID()), image->SaveToBytes()});
        if (static_cast<int>(rows.size()) != count)
            fail("images missed");
        RawDB raw(files.raw);
        sqlite3_stmt* insert = raw.prepare(
            "INSERT INTO Images (ImageID, Data, Version, RowOrder, ProjectID, deleted) VALUES "
            "(?1, ?2, 3, ?3, ?4, NULL) ON CONFLICT(ImageID) DO UPDATE SET Data = excluded.Data, "
            "Version = excluded.Version, RowOrder = excluded.RowOrder, ProjectID = "
            "excluded.ProjectID, deleted = excluded.deleted");
        const QByteArray projectKey = kGuidToBytes(projectID());
        runAlternately(
            state, [&]() { project.ImageContainer()->SaveToDB(project.Database()); },
            [&]() {
                raw.exec("BEGIN");
                int order = 0;
                for (const Row& row : rows) {
                    sqlite3_bind_blob(insert, 1, row.id.constData(), 16, SQLITE_TRANSIENT);
                    sqlite3_bind_blob(insert, 2, row.data.constData(),
                                      static_cast<int>(row.data.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_int(insert, 3, order++);
                    sqlite3_bind_blob(insert, 4, projectKey.constData(), 16, SQLITE_TRANSIENT);
                    if (sqlite3_step(insert) != SQLITE_DONE)
                        fail("raw write failed");
                    sqlite3_reset(insert);
                }
                raw.exec("COMMIT");
            });
    }
    if (imageTable(files.project) != imageTable(files.raw))
        fail("the two sides left different rows");
    state.SetItemsProcessed(state.iterations() * count);
}

// Free items made on 10 images and 4 data markers, then freed either last to first, as a
// log frees its items, or in the order they were made, so that every register (core, image
// element manager, free-item manager) and every marker loses its first entry each time.
class RegisterAndFree {
public:
    RegisterAndFree(int aCount, bool aFirstToLast)
        : fCount(aCount), fFirstToLast(aFirstToLast), fCore(nullptr)
    {
        for (int i = 0; i < 10; ++i)
            fImages.push_back(std::make_unique<TkImage>(folder().path()));
        fLogFormat.DataMarkerContainer()->CloneDataMarkersByGuid(markerTemplates());
        fItems.reserve(static_cast<std::size_t>(aCount));
    }

    void operator()()
    {
        TkDataMarkerContainer* markers = fLogFormat.DataMarkerContainer();
        for (int i = 0; i < fCount; ++i) {
            fItems.push_back(std::make_unique<TkFreeItem>(&fCore));
            fItems.back()->setImage(fImages[static_cast<std::size_t>(i % 10)].get());
            fItems.back()->setDataMarker(markers->DataMarker(i % 4));
        }
        if (fFirstToLast) {
            for (auto& item : fItems)
                item.reset();
        } else {
            for (auto it = fItems.rbegin(); it != fItems.rend(); ++it)
                it->reset();
        }
        fItems.clear();
        if (fCore.ImageElementCount() != 0)
            fail("elements left registered");
    }

private:
    int fCount;
    bool fFirstToLast;
    TkLogFormat fLogFormat;
    TkCore fCore;
    std::vector<std::unique_ptr<TkImage>> fImages;
    std::vector<std::unique_ptr<TkFreeItem>> fItems;
};

// Arguments: the count of elements; 0 for freeing last to first, 1 for first to last.
void BM_RegisterAndFree(benchmark::State& state)
{
    RegisterAndFree work(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        work();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The allocator's own share of the above: a block the size of a free item and a one-entry
// list beside it (as a marker link makes) allocated, touched and freed in the same orders.
class AllocatorFloor {
public:
    AllocatorFloor(int aCount, bool aFirstToLast) : fCount(aCount), fFirstToLast(aFirstToLast)
    {
        fBlocks.reserve(static_cast<std::size_t>(aCount));
    }

    void operator()()
    {
        for (int i = 0; i < fCount; ++i) {
            fBlocks.push_back(std::make_unique<Block>());
            fBlocks.back()->bytes[0] = static_cast<char>(i);
            fBlocks.back()->links.push_back(fBlocks.back().get());
        }
        if (fFirstToLast) {
            for (auto& block : fBlocks)
                block.reset();
        } else {
            for (auto it = fBlocks.rbegin(); it != fBlocks.rend(); ++it)
                it->reset();
        }
        fBlocks.clear();
    }

private:
    struct Block {
        char bytes[sizeof(TkFreeItem) - sizeof(std::vector<void*>)] = {};
        std::vector<void*> links;
    };
    int fCount;
    bool fFirstToLast;
    std::vector<std::unique_ptr<Block>> fBlocks;
};

void BM_AllocatorFloor(benchmark::State& state)
{
    AllocatorFloor work(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        work();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FreeItemsLoad(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BenchProject project(freeItemFile(count));
    project.ImageContainer()->LoadFromDB(project.Database());
    for (auto _ : state) {
        project.FreeItemLog()->LoadFromDB(project.Database());
        if (project.FreeItemLog()->Count() != count ||
            !project.FreeItemLog()->FreeItem(count - 1)->DataMarker())
            fail("free items missed");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The comparisons with a raw peer time both sides themselves (manual time).
#define DV_PAIR_BENCHMARK(name)                                                                    \
    BENCHMARK(name)                                                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseManualTime()                                                                          \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)
// Each size runs on its own, so that the allocator and the caches settle for that size; their
// repetitions are interleaved (see main).
#define DV_SIZE_BENCHMARK(name)                                                                    \
    BENCHMARK(name)                                                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime()                                                                            \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)
DV_PAIR_BENCHMARK(BM_ImagesLoadAgainstRawRead)->Arg(500);
DV_PAIR_BENCHMARK(BM_ImagesSaveAgainstRawWrite)->Arg(500);
DV_SIZE_BENCHMARK(BM_RegisterAndFree)->ArgsProduct({{1000, 10000}, {0, 1}});
DV_SIZE_BENCHMARK(BM_AllocatorFloor)->ArgsProduct({{1000, 10000}, {0, 1}});
DV_SIZE_BENCHMARK(BM_FreeItemsLoad)->Arg(1000)->Arg(10000);

// A comparison with its raw peer: the median counters the pair's benchmark keeps.
void printPair(const TkBenchSummary& aSummary, const char* aWhat, const std::string& aName,
               double aGoal)
{
    if (!aSummary.find(aName))
        return;
    const auto value = [&](const char* aCounter) { return aSummary.counter(aName, aCounter); };
    std::printf("%-38s %8.3f / %8.3f ms  %6.2f  (goal at most %g: %s; CPU time %.2f)\n", aWhat,
                value("top_ms"), value("bottom_ms"), value("ratio"), aGoal,
                value("ratio") <= aGoal ? "met" : "MISSED", value("cpu_ratio"));
}

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of all benchmarks run in a random interleaved order unless the command
    // line says otherwise, so that both sizes of a comparison meet the same load.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (char* arg : args)
        given = given || std::string(arg).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!given)
        args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    TkBenchSummary reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        fail(kDescribeException(e).toStdString());
    }
    std::printf("\nSummary of medians (wall clock, larger / smaller)\n");
    printPair(reporter, "images load / raw read, 500", "BM_ImagesLoadAgainstRawRead/500", 3);
    printPair(reporter, "images save / raw write, 500", "BM_ImagesSaveAgainstRawWrite/500", 2);
    kPrintRatio(reporter, "register and free, last first, 10k/1k", "BM_RegisterAndFree/10000/0",
                "BM_RegisterAndFree/1000/0", 12);
    kPrintRatio(reporter, "register and free, first first, 10k/1k", "BM_RegisterAndFree/10000/1",
                "BM_RegisterAndFree/1000/1", 12);
    kPrintRatio(reporter, "allocator alone, last first, 10k/1k", "BM_AllocatorFloor/10000/0",
                "BM_AllocatorFloor/1000/0", 0);
    kPrintRatio(reporter, "allocator alone, first first, 10k/1k", "BM_AllocatorFloor/10000/1",
                "BM_AllocatorFloor/1000/1", 0);
    kPrintRatio(reporter, "free items load, 10k/1k", "BM_FreeItemsLoad/10000",
                "BM_FreeItemsLoad/1000", 12);
    benchmark::Shutdown();
    return 0;
}
