// Opening, loading and saving a ".LogFormats" file, against the floor SQLite itself sets:
// reading every Data blob of _LogFormats, and writing the same blobs back with
// INSERT OR REPLACE in one transaction. The synthetic file holds 100 (and 1000) log formats,
// each with 10 frames, 5 core diameters, 20 data markers, 10 lookup tables of 50 values
// (codes of 4 and descriptors of 20 characters) and 15 templates of 20 columns (a third
// list columns linked to a table, a third automatic, a third manual).
//
// After the runs a summary gives the ratios: load / raw read (goal at most 10 with 100 log
// formats, at most 6 with 1000), save / raw write (goal at most 2), and the 1000-log-format
// times over the 100-log-format ones (goal at most 12). The repetitions of the benchmarks run
// interleaved in random order unless the command line says otherwise, so that a load and the
// raw read it is compared with meet the same state of the heap, the caches and the machine. It also
// shows what the page check every open runs (PRAGMA quick_check) costs on its own, as a share of
// opening and loading; opening runs it aside while it reads.
#include "bench_summary.h"
#include "core/ek_exception.h"
#include "logformat/tk_lf_project.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrames = 10;
constexpr int kCoreDiams = 5;
constexpr int kDataMarkers = 20;
constexpr int kTables = 10;
constexpr int kTableValues = 50;
constexpr int kTemplates = 15;
constexpr int kColumns = 20;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "lf_file_bench: %s\n", what.c_str());
    std::exit(2);
}

void fillLogFormat(TkLogFormat* f, int index)
{
    for (int i = 0; i < kFrames; ++i)
        f->FrameDimContainer()->AddFrame(QStringLiteral("Frame %1").arg(i), 1.0 + 0.1 * i, 0.3,
                                         0.05);
    for (int i = 0; i < kCoreDiams; ++i)
        f->CoreDiamContainer()->AddCoreDiam(QStringLiteral("Core %1").arg(i), 0.04 + 0.01 * i);
    // Markers of every data type, so that templates meet every set of automatic types.
    std::vector<TkDataMarker*> markers;
    for (int i = 0; i < kDataMarkers; ++i) {
        TkDataMarker* marker = f->DataMarkerContainer()->AddDataMarker(
            QStringLiteral("Marker %1").arg(i), static_cast<TkDataMarker::TkDataType>(1 + i % 8));
        marker->setColor(static_cast<quint32>(0x10101 * i));
        markers.push_back(marker);
    }
    std::vector<TkLookupTable*> tables;
    for (int t = 0; t < kTables; ++t) {
        TkLookupTable* table =
            f->LookupTableContainer()->AddTable(QStringLiteral("Table %1 of %2").arg(t).arg(index));
        for (int v = 0; v < kTableValues; ++v)
            table->AddTableValue(QStringLiteral("C%1").arg(v, 3, 10, QLatin1Char('0')),
                                 QStringLiteral("Descriptor %1/%2")
                                     .arg(v)
                                     .arg(t)
                                     .leftJustified(20, QLatin1Char('.'), true));
        tables.push_back(table);
    }
    for (int t = 0; t < kTemplates; ++t) {
        TkTemplate* aTemplate = f->TemplateContainer()->AddTemplate(
            QStringLiteral("Template %1").arg(t), markers[static_cast<std::size_t>(t)]);
        // Automatic types the template allows, skipping manual entry.
        const std::vector<TkTemplateColumn::TkAutomaticType> automatic =
            TkTemplateColumn::AllowedAutomaticTypes(aTemplate->DataType());
        TkTemplateColumn* last = nullptr;
        for (int c = 0; c < kColumns; ++c) {
            const QString name = QStringLiteral("Column %1").arg(c);
            if (c % 3 == 0) {
                last = aTemplate->AddColumn(TkTemplateColumn::atManual, name, last);
                last->setLookupTable(tables[static_cast<std::size_t>((t + c) % kTables)]);
            } else if (c % 3 == 1) {
                const auto type =
                    automatic[1 + static_cast<std::size_t>(c / 3) % (automatic.size() - 1)];
                last = aTemplate->AddColumn(type, name, last);
            } else {
                last = aTemplate->AddColumn(TkTemplateColumn::atManual, name, last);
                last->setDefaultValue(QStringLiteral("default"));
                last->setIsNumeric(c % 2 == 0);
            }
        }
    }
}

void makeFile(const QString& fileName, int logFormats)
{
    TkLFProjectContainer maker;
    maker.MakeNewProject(fileName);
    TkLogFormatContainer* container = maker.Project()->LogFormatContainer();
    for (int i = 0; i < logFormats; ++i)
        fillLogFormat(container->AddLogFormat(QStringLiteral("Log format %1").arg(i)), i);
    maker.SaveProject();
}

void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        fail("cannot copy " + from.toStdString());
}

struct Row {
    QByteArray id;
    QByteArray data;
};

sqlite3* openRaw(const QString& fileName)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK)
        fail("cannot open " + fileName.toStdString());
    return db;
}

std::vector<Row> readRows(const QString& fileName)
{
    sqlite3* db = openRaw(fileName);
    std::vector<Row> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT LogFormatID, Data FROM _LogFormats", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back({QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                                   sqlite3_column_bytes(stmt, 0)),
                        QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                                   sqlite3_column_bytes(stmt, 1))});
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The synthetic files, made once per size: one to load, one to save into, one to write
// raw blobs into, and the rows for the raw write.
struct Files {
    QString load;
    QString save;
    QString rawWrite;
    std::vector<Row> rows;
};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    return dir;
}

const Files& files(int logFormats)
{
    static std::map<int, Files> made;
    auto found = made.find(logFormats);
    if (found != made.end())
        return found->second;
    Files f;
    const QString stem = folder().filePath(QStringLiteral("Bench%1").arg(logFormats));
    f.load = stem + QStringLiteral("Load.LogFormats");
    f.save = stem + QStringLiteral("Save.LogFormats");
    f.rawWrite = stem + QStringLiteral("Raw.LogFormats");
    makeFile(f.load, logFormats);
    copyFile(f.load, f.save);
    copyFile(f.load, f.rawWrite);
    f.rows = readRows(f.load);
    if (static_cast<int>(f.rows.size()) != logFormats)
        fail("the synthetic file does not hold every log format");
    return made.emplace(logFormats, std::move(f)).first->second;
}

void checkLoaded(const TkLFProjectContainer& container, int logFormats)
{
    const TkLogFormatContainer* loaded = container.Project()->LogFormatContainer();
    if (loaded->Count() != logFormats)
        fail("wrong number of log formats loaded");
    const TkLogFormat* last = loaded->LogFormat(logFormats - 1);
    if (last->TemplateContainer()->Count() != kTemplates ||
        last->LookupTableContainer()->Count() != kTables ||
        last->DataMarkerContainer()->Count() != kDataMarkers ||
        last->TemplateContainer()->Template(kTemplates - 1)->ColumnCount() != kColumns)
        fail("the loaded log formats are not what was saved");
}

void BM_OpenAndLoad(benchmark::State& state)
{
    const int logFormats = static_cast<int>(state.range(0));
    const Files& f = files(logFormats);
    for (auto _ : state) {
        auto container = std::make_unique<TkLFProjectContainer>();
        container->OpenProject(f.load);
        state.PauseTiming();
        checkLoaded(*container, logFormats);
        container.reset(); // closing is not part of opening
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * logFormats);
}

void BM_Save(benchmark::State& state)
{
    const int logFormats = static_cast<int>(state.range(0));
    const Files& f = files(logFormats);
    TkLFProjectContainer container;
    container.OpenProject(f.save);
    for (auto _ : state)
        container.SaveProject();
    state.SetItemsProcessed(state.iterations() * logFormats);
}

// Opens the file, steps SELECT Data FROM _LogFormats copying every blob, and closes it.
void BM_RawRead(benchmark::State& state)
{
    const int logFormats = static_cast<int>(state.range(0));
    const Files& f = files(logFormats);
    for (auto _ : state) {
        sqlite3* db = openRaw(f.load);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT Data FROM _LogFormats", -1, &stmt, nullptr);
        std::vector<QByteArray> blobs;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            blobs.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                               sqlite3_column_bytes(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (static_cast<int>(blobs.size()) != logFormats)
            fail("raw read missed rows");
        benchmark::DoNotOptimize(blobs.data());
    }
    state.SetItemsProcessed(state.iterations() * logFormats);
}

// The page check that opening runs before it reads anything: open, PRAGMA quick_check, close.
void BM_QuickCheck(benchmark::State& state)
{
    const int logFormats = static_cast<int>(state.range(0));
    const Files& f = files(logFormats);
    for (auto _ : state) {
        sqlite3* db = openRaw(f.load);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &stmt, nullptr);
        if (sqlite3_step(stmt) != SQLITE_ROW ||
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) != "ok")
            fail("the synthetic file fails its check");
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * logFormats);
}

// INSERT OR REPLACE of the same blobs in one transaction, into an open file.
void BM_RawWrite(benchmark::State& state)
{
    const int logFormats = static_cast<int>(state.range(0));
    const Files& f = files(logFormats);
    sqlite3* db = openRaw(f.rawWrite);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT OR REPLACE INTO _LogFormats (LogFormatID, Data, Version, "
                           "deleted) VALUES (?1, ?2, 2, NULL)",
                           -1, &stmt, nullptr);
        for (const Row& row : f.rows) {
            sqlite3_bind_blob(stmt, 1, row.id.constData(), static_cast<int>(row.id.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_blob(stmt, 2, row.data.constData(), static_cast<int>(row.data.size()),
                              SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                fail("raw write failed");
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("raw commit failed");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * logFormats);
}

// Five repetitions each (the machine may be busy with other work); the summary compares
// their medians.
#define LF_FILE_BENCHMARK(name)                                                                    \
    BENCHMARK(name)                                                                                \
        ->Arg(100)                                                                                 \
        ->Arg(1000)                                                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime()                                                                            \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)
LF_FILE_BENCHMARK(BM_RawRead);
LF_FILE_BENCHMARK(BM_QuickCheck);
LF_FILE_BENCHMARK(BM_OpenAndLoad);
LF_FILE_BENCHMARK(BM_RawWrite);
LF_FILE_BENCHMARK(BM_Save);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    // --threaded: a thread is started and ended before the runs. The program always has
    // threads of its own, and once a process has had a second thread glibc's heap locks its
    // arena on every allocation the thread's cache does not serve; a process that never had
    // one allocates without locks. Opening starts one anyway for its page check.
    const auto threaded = std::find_if(
        args.begin(), args.end(), [](const char* a) { return std::string(a) == "--threaded"; });
    if (threaded != args.end()) {
        args.erase(threaded);
        std::thread([] {}).join();
    }
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!args.empty() && std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
        }))
        args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    TkBenchSummary reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        fail(kDescribeException(e).toStdString());
    }
    std::printf("\nSummary of ratios\n");
    for (const int size : {100, 1000}) {
        const std::string arg = "/" + std::to_string(size);
        if (reporter.real("BM_RawRead" + arg) <= 0 && reporter.real("BM_QuickCheck" + arg) <= 0 &&
            reporter.real("BM_OpenAndLoad" + arg) <= 0 && reporter.real("BM_RawWrite" + arg) <= 0 &&
            reporter.real("BM_Save" + arg) <= 0)
            continue; // not made in this run
        qint64 bytes = 0;
        for (const Row& row : files(size).rows)
            bytes += row.data.size();
        std::printf("records of %d log formats: %.1f MB\n", size, static_cast<double>(bytes) / 1e6);
    }
    for (const char* n : {"100", "1000"}) {
        const std::string size = n;
        kPrintRatio(reporter, "load / raw read, " + size, "BM_OpenAndLoad/" + size,
                    "BM_RawRead/" + size, size == "100" ? 10 : 6);
        kPrintRatio(reporter, "save / raw write, " + size, "BM_Save/" + size, "BM_RawWrite/" + size,
                    2);
    }
    for (const char* n : {"100", "1000"}) {
        const double check = reporter.real(std::string("BM_QuickCheck/") + n);
        const double open = reporter.real(std::string("BM_OpenAndLoad/") + n);
        if (check > 0 && open > 0)
            std::printf("%-32s %7.1f %%  (%.2f ms of %.2f ms)\n",
                        (std::string("page check (run aside) / open, ") + n).c_str(),
                        100.0 * check / open, check, open);
    }
    kPrintRatio(reporter, "load 1000 / load 100", "BM_OpenAndLoad/1000", "BM_OpenAndLoad/100", 12);
    kPrintRatio(reporter, "save 1000 / save 100", "BM_Save/1000", "BM_Save/100", 12);
    kPrintRatio(reporter, "raw read 1000 / raw read 100", "BM_RawRead/1000", "BM_RawRead/100", 12);
    kPrintRatio(reporter, "raw write 1000 / raw write 100", "BM_RawWrite/1000", "BM_RawWrite/100",
                12);
    benchmark::Shutdown();
    return 0;
}
