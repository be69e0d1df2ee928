// Opening and loading a logging project file, and saving it, against the sqlite3 C API.
//
// The project is built through the model once per size. S: 300 images, 3,000 segments, 300
// core blocks, 300 spacers, 15,000 structures, 3,000 point items, 1,000 end points, 300
// discrete intervals, 1,000 free items and 2 surveys; M: ten times as many of each item (and
// images), the same 2 surveys.
//
// BM_Load/<size>: a new project opens the file and loads it; its counters give the process's
// peak resident memory while the project is loaded. BM_RawLoad/<size>: the floor, the sqlite3
// C API reading the same rows the cheapest way, in one read transaction: the project's row,
// its log format's row and one scan of each item table (and Images, PathSurveys) as stored,
// copying every row's key and record. Goals: at most 6 times the floor at both sizes, M at
// most 12 times S. BM_PageCheck/<size>: the page check (PRAGMA quick_check) that every open
// runs, alone, shown as a share of the load; BM_Open/<size>: the whole open without the load
// (the page check, the comparison of every table with its key's index, the schema step), as
// a share of the load.
// BM_Save/<size>: saving the loaded project into its own file (with another active photograph
// each time, as a save with nothing changed writes nothing); BM_RawSave/<size>: one prepared
// statement per table writing the same rows and blobs in one transaction: INSERT OR REPLACE,
// except for the tables that others refer to (Projects, Images), whose rows are updated in place
// by an upsert as the project does (replacing them makes SQLite scan every item table for each
// row, which is what a save must not do). Goal: at most 2 times the floor at both sizes.
//
// QUILLON_BENCH_FILES=<folder> keeps the built projects there for later runs.
#include "bench_summary.h"
#include "dv_project_fixture.h"

#include "core/ek_exception.h"
#include "core/guid.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/drillcore/tk_spacer.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_structure.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "dv_project_bench: %s\n", what.c_str());
    std::exit(2);
}

class BenchModel : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("bench"); }
};

BenchModel gModel;

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Builds the project of aSize (1: S, 10: M) in memory and writes it with one save. With
// QUILLON_BENCH_FILES naming a folder, the projects are kept there and later runs load the
// ones built before (two builds compared in turn need not build M each time).
QString buildProject(int aSize)
{
    const QString keptIn = qEnvironmentVariable("QUILLON_BENCH_FILES");
    const QString name = QStringLiteral("size%1").arg(aSize);
    if (keptIn.isEmpty())
        return kBuildBenchProject(&gModel, tempDir().filePath(name), aSize, "dv_project_bench");
    const QString folder = QDir(keptIn).filePath(name);
    const QString built = folder + QStringLiteral("/built");
    if (QFile::exists(built))
        return folder + QStringLiteral("/Hole.Lumavex");
    QDir(folder).removeRecursively();
    const QString file = kBuildBenchProject(&gModel, folder, aSize, "dv_project_bench");
    QFile mark(built);
    if (!mark.open(QIODevice::WriteOnly))
        fail("cannot mark the kept project as built");
    return file;
}

const QString& projectFile(int aSize)
{
    static std::map<int, QString> files;
    auto found = files.find(aSize);
    if (found == files.end())
        found = files.emplace(aSize, buildProject(aSize)).first;
    return found->second;
}

// A line of /proc/self/status ("VmHWM", "VmRSS") in MiB; 0 when it cannot be read.
double statusMiB(const char* aField)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(aField) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Sets the process's peak resident memory back to what it holds now; false when the kernel
// does not let it.
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Counters: peak_MiB, the process's peak resident memory while a project was open and loaded
// (the most over the iterations), and base_MiB, what it held before.
void BM_Load(benchmark::State& state)
{
    const QString file = projectFile(static_cast<int>(state.range(0)));
    double peak = 0;
    double base = 0;
    bool measured = true;
    for (auto _ : state) {
        state.PauseTiming();
        measured = measured && resetPeakMemory();
        base = std::max(base, statusMiB("VmRSS"));
        state.ResumeTiming();
        auto p = std::make_unique<TkDVProject>(&gModel);
        p->setFileName(file);
        p->OpenFile(file);
        p->Load();
        benchmark::DoNotOptimize(p->StructureLog()->Count());
        state.PauseTiming();
        peak = std::max(peak, statusMiB("VmHWM"));
        p.reset();
        state.ResumeTiming();
    }
    if (measured) {
        state.counters["peak_MiB"] = peak;
        state.counters["base_MiB"] = base;
    }
}

// The tables a load reads, with their key columns, in the order the load reads them.
struct RawTable {
    const char* name;
    const char* key;
};

const RawTable kRawTables[] = {
    {"Images", "ImageID"},         {"FreeItems", "FreeItemID"},
    {"Segments", "SegmentID"},     {"CoreBlocks", "CoreBlockID"},
    {"Spacers", "SpacerID"},       {"Structures", "StructureID"},
    {"PointItems", "PointItemID"}, {"ContIntervals", "ContIntervalID"},
    {"DiscIntervals", "DiscIntervalID"}, {"PathSurveys", "PathSurveyID"},
};

sqlite3_stmt* prepare(sqlite3* aDB, const char* aSQL)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(aDB, aSQL, -1, &stmt, nullptr) != SQLITE_OK)
        fail(std::string("prepare: ") + sqlite3_errmsg(aDB));
    return stmt;
}

// The floor: the same rows read the cheapest way SQLite offers, in one read transaction: the
// project's row and its log format's, then one scan of each table as stored, copying every
// row's key and record.
void BM_RawLoad(benchmark::State& state)
{
    const QByteArray file = QFile::encodeName(projectFile(static_cast<int>(state.range(0))));
    std::size_t bytes = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open(file.constData(), &db) != SQLITE_OK)
            fail("open");
        sqlite3_exec(db, "PRAGMA foreign_keys = ON; BEGIN;", nullptr, nullptr, nullptr);
        std::string project;
        std::string logFormat;
        std::string key;
        std::vector<char> blob;
        {
            sqlite3_stmt* row = prepare(db, "SELECT ProjectID, Data, LogFormatID, Version FROM "
                                            "Projects ORDER BY rowid LIMIT 1");
            if (sqlite3_step(row) != SQLITE_ROW)
                fail("no project row");
            project.assign(static_cast<const char*>(sqlite3_column_blob(row, 0)), 16);
            logFormat.assign(static_cast<const char*>(sqlite3_column_blob(row, 2)), 16);
            sqlite3_finalize(row);
        }
        sqlite3_stmt* lf = prepare(db, "SELECT Data FROM _LogFormats WHERE LogFormatID = ?1");
        sqlite3_bind_blob(lf, 1, logFormat.data(), 16, SQLITE_STATIC);
        if (sqlite3_step(lf) != SQLITE_ROW)
            fail("no log-format row");
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(lf, 0));
        sqlite3_finalize(lf);
        for (const RawTable& table : kRawTables) {
            const std::string sql = std::string("SELECT ") + table.key + ", Data FROM " +
                                    table.name + " WHERE ProjectID = ?1 AND deleted IS NULL";
            sqlite3_stmt* scan = prepare(db, sql.c_str());
            sqlite3_bind_blob(scan, 1, project.data(), 16, SQLITE_STATIC);
            while (sqlite3_step(scan) == SQLITE_ROW) {
                key.assign(static_cast<const char*>(sqlite3_column_blob(scan, 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(scan, 0)));
                const int n = sqlite3_column_bytes(scan, 1);
                const char* data = static_cast<const char*>(sqlite3_column_blob(scan, 1));
                blob.assign(data, data + n);
                bytes += key.size() + blob.size();
                ++rows;
            }
            sqlite3_finalize(scan);
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

// The page check every open of a project runs (PRAGMA quick_check) on its own: part of what a
// load costs beyond the floor.
void BM_PageCheck(benchmark::State& state)
{
    const QByteArray file = QFile::encodeName(projectFile(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open(file.constData(), &db) != SQLITE_OK)
            fail("open");
        sqlite3_stmt* check = prepare(db, "PRAGMA quick_check;");
        if (sqlite3_step(check) != SQLITE_ROW ||
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) != "ok")
            fail("the page check failed");
        sqlite3_finalize(check);
        sqlite3_close(db);
    }
}

// Opening the file as every load does, without loading: the page check, the check that every
// table agrees with its key's index, and the schema step.
void BM_Open(benchmark::State& state)
{
    const QString file = projectFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TkDVDatabase db;
        db.Open(file);
        db.Close();
    }
}

// The loaded project, saved again and again into its own file.
void BM_Save(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const QString file =
        QFileInfo(projectFile(size)).absolutePath() + QStringLiteral("/Save.Lumavex");
    QFile::remove(file);
    QFile::copy(projectFile(size), file);
    TkDVProject p(&gModel);
    p.setFileName(file);
    p.OpenFile(file);
    p.Load();
    // A save with nothing changed writes nothing: each one has another active photograph to
    // write, and writes every row.
    int active = 0;
    for (auto _ : state) {
        p.ImageContainer()->setActiveImageIdx(++active % 2);
        p.Save();
    }
    p.CloseFile();
}

struct RawRow {
    std::string table;
    std::string key;
    std::string data;
    int version;
    bool hasRowOrder;
    int rowOrder;
    std::string project;
    std::string image;
};

void BM_RawSave(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const QString source = projectFile(size);
    const QString copy =
        QFileInfo(source).absolutePath() + QStringLiteral("/Raw.Lumavex");
    QFile::remove(copy);
    QFile::copy(source, copy);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(copy).constData(), &db) != SQLITE_OK)
        fail("open");
    sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    struct Table {
        const char* name;
        const char* key;
        bool image;
    };
    const Table tables[] = {{"_LogFormats", "LogFormatID", false},
                            {"Projects", "ProjectID", false},
                            {"Images", "ImageID", false},
                            {"FreeItems", "FreeItemID", true},
                            {"Segments", "SegmentID", true},
                            {"CoreBlocks", "CoreBlockID", true},
                            {"Spacers", "SpacerID", true},
                            {"Structures", "StructureID", true},
                            {"PointItems", "PointItemID", true},
                            {"ContIntervals", "ContIntervalID", true},
                            {"DiscIntervals", "DiscIntervalID", true},
                            {"PathSurveys", "PathSurveyID", false}};
    std::vector<std::pair<sqlite3_stmt*, std::vector<RawRow>>> work;
    for (const Table& t : tables) {
        const std::string other = std::string(t.name) == "_LogFormats" ? "NULL"
                                  : std::string(t.name) == "Projects"  ? "LogFormatID"
                                                                       : "ProjectID";
        const std::string select = std::string("SELECT ") + t.key + ", Data, Version, RowOrder, " +
                                   other + (t.image ? ", ImageID" : ", NULL") + " FROM " + t.name;
        sqlite3_stmt* read = prepare(db, select.c_str());
        std::vector<RawRow> rows;
        auto blobOf = [&](int aCol) {
            const char* data = static_cast<const char*>(sqlite3_column_blob(read, aCol));
            return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(read, aCol)))
                        : std::string();
        };
        while (sqlite3_step(read) == SQLITE_ROW)
            rows.push_back({t.name, blobOf(0), blobOf(1), sqlite3_column_int(read, 2),
                            sqlite3_column_type(read, 3) != SQLITE_NULL,
                            sqlite3_column_int(read, 3), blobOf(4), blobOf(5)});
        sqlite3_finalize(read);
        const std::string otherColumn = std::string(t.name) == "Projects" ? "LogFormatID" : "ProjectID";
        const bool referenced =
            std::string(t.name) == "Projects" || std::string(t.name) == "Images";
        std::string insert = std::string(referenced ? "INSERT INTO " : "INSERT OR REPLACE INTO ") +
                             t.name + " (" + t.key + ", Data, Version, RowOrder";
        if (std::string(t.name) != "_LogFormats")
            insert += ", " + otherColumn;
        if (t.image)
            insert += ", ImageID";
        insert += ", deleted) VALUES (?1, ?2, ?3, ?4";
        if (std::string(t.name) != "_LogFormats")
            insert += ", ?5";
        if (t.image)
            insert += ", ?6";
        insert += ", NULL)";
        if (referenced)
            insert += std::string(" ON CONFLICT(") + t.key +
                      ") DO UPDATE SET Data = excluded.Data, Version = excluded.Version, "
                      "RowOrder = excluded.RowOrder, " +
                      otherColumn + " = excluded." + otherColumn + ", deleted = NULL";
        work.emplace_back(prepare(db, insert.c_str()), std::move(rows));
    }
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        for (auto& [insert, rows] : work) {
            for (const RawRow& row : rows) {
                sqlite3_bind_blob(insert, 1, row.key.data(), static_cast<int>(row.key.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 2, row.data.data(), static_cast<int>(row.data.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 3, row.version);
                if (row.hasRowOrder)
                    sqlite3_bind_int(insert, 4, row.rowOrder);
                else
                    sqlite3_bind_null(insert, 4);
                if (row.table != "_LogFormats")
                    sqlite3_bind_blob(insert, 5, row.project.data(),
                                      static_cast<int>(row.project.size()), SQLITE_TRANSIENT);
                if (!row.image.empty())
                    sqlite3_bind_blob(insert, 6, row.image.data(),
                                      static_cast<int>(row.image.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(insert, 6);
                if (sqlite3_step(insert) != SQLITE_DONE)
                    fail(std::string("insert: ") + sqlite3_errmsg(db));
                sqlite3_reset(insert);
            }
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    for (auto& entry : work)
        sqlite3_finalize(entry.first);
    sqlite3_close(db);
}

void configure(benchmark::internal::Benchmark* aBenchmark)
{
    aBenchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(
        false);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    configure(benchmark::RegisterBenchmark("BM_Load", BM_Load)->Arg(1)->Arg(10));
    configure(benchmark::RegisterBenchmark("BM_RawLoad", BM_RawLoad)->Arg(1)->Arg(10));
    configure(benchmark::RegisterBenchmark("BM_PageCheck", BM_PageCheck)->Arg(1)->Arg(10));
    configure(benchmark::RegisterBenchmark("BM_Open", BM_Open)->Arg(1)->Arg(10));
    configure(benchmark::RegisterBenchmark("BM_Save", BM_Save)->Arg(1)->Arg(10));
    configure(benchmark::RegisterBenchmark("BM_RawSave", BM_RawSave)->Arg(1)->Arg(10));
    TkBenchSummary reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        fail(kDescribeException(e).toStdString());
    }
    std::printf("\nSummary of ratios (medians of real time)\n");
    kPrintRatio(reporter, "load S / one-pass scan", "BM_Load/1", "BM_RawLoad/1", 6);
    kPrintRatio(reporter, "load M / one-pass scan", "BM_Load/10", "BM_RawLoad/10", 6);
    kPrintRatio(reporter, "load M / load S", "BM_Load/10", "BM_Load/1", 12);
    kPrintRatio(reporter, "one-pass scan M / S", "BM_RawLoad/10", "BM_RawLoad/1", 0);
    kPrintRatio(reporter, "page check S / load S", "BM_PageCheck/1", "BM_Load/1", 0);
    kPrintRatio(reporter, "page check M / load M", "BM_PageCheck/10", "BM_Load/10", 0);
    kPrintRatio(reporter, "open's checks S / load S", "BM_Open/1", "BM_Load/1", 0);
    kPrintRatio(reporter, "open's checks M / load M", "BM_Open/10", "BM_Load/10", 0);
    kPrintRatio(reporter, "save S / raw write floor", "BM_Save/1", "BM_RawSave/1", 2);
    kPrintRatio(reporter, "save M / raw write floor", "BM_Save/10", "BM_RawSave/10", 2);
    for (const char* load : {"BM_Load/1", "BM_Load/10"})
        if (reporter.counter(load, "peak_MiB") > 0)
            std::printf("%-40s %7.0f MiB (before the load %.0f MiB)\n",
                        (std::string("peak memory, ") + load).c_str(),
                        reporter.counter(load, "peak_MiB"), reporter.counter(load, "base_MiB"));
    return 0;
}
