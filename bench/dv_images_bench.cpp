// A logging project's images and free items in its database, and the core's registers.
//
// - Loading the rows of 500 images (the key query, then one keyed read per row) and saving
//   them (each in its savepoint inside the container's), against the sqlite3 C API doing the
//   same work on the same file: the key query and one keyed read per row copying every blob,
//   and INSERT OR REPLACE of the same blobs in one transaction. Goals: load at most 3 times,
//   save at most 2 times the floor.
// - Registering and freeing 1,000 and 10,000 free items on 10 images (core, image and manager
//   registers), and loading 1,000 and 10,000 free items from their rows. Goal: ten times the
//   elements in at most 12 times the time.
#include "core/ek_exception.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_free_item.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_project_context.h"
#include "logformat/tk_log_format.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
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

// A project over one database file: log format, core, images and free items.
class BenchProject : public TkDVProjectContext {
public:
    explicit BenchProject(const QString& aFileName)
    {
        fLogFormat.MakeNewIDGUID();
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
// raw writes; the image rows for those.
struct Files {
    QString project;
    QString raw;
    std::vector<Row> rows;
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
        // Without a photo file the images are made directly, as a load makes them.
        for (int i = 0; i < aImages; ++i) {
            TkImage* image = images.AddImage(QStringLiteral("/nonexistent/x%1.jpg").arg(i));
            fillImage(image, i);
        }
        images.SaveToDB(project.Database());
        for (TkImage* image : images.Images())
            f.rows.push_back({kGuidToBytes(image->IDGUID()), image->SaveToBytes()});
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
        for (int i = 0; i < 10; ++i)
            project.ImageContainer()->AddImage(QStringLiteral("/nonexistent/t%1.jpg").arg(i));
        TkDatabase* db = project.Database();
        db->BeginNested(); // one commit for the whole file
        for (int i = 0; i < aItems; ++i) {
            project.ImageContainer()->setActiveImageIdx(i % 10);
            project.FreeItemLog()->PlaceFreeItem(nullptr, FPoint(i % 4000, i % 1500));
        }
        db->CommitNested();
    }
    return made.emplace(aItems, file).first->second;
}

sqlite3* openRaw(const QString& aFileName)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(aFileName).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK)
        fail("cannot open " + aFileName.toStdString());
    return db;
}

void BM_ImagesLoad(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BenchProject project(imageFiles(count).project);
    for (auto _ : state) {
        project.ImageContainer()->LoadFromDB(project.Database());
        if (project.ImageContainer()->Count() != count)
            fail("images missed");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_RawImagesRead(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    sqlite3* db = openRaw(imageFiles(count).project);
    const QByteArray project = kGuidToBytes(projectID());
    for (auto _ : state) {
        sqlite3_stmt* keys = nullptr;
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT ImageID FROM Images WHERE ProjectID = @ProjectID  AND "
                           "deleted IS NULL ORDER BY RowOrder",
                           -1, &keys, nullptr);
        sqlite3_prepare_v2(db, "SELECT Data FROM Images WHERE ImageID = @ImageID;", -1, &read,
                           nullptr);
        sqlite3_bind_blob(keys, 1, project.constData(), 16, SQLITE_TRANSIENT);
        std::vector<QByteArray> ids;
        while (sqlite3_step(keys) == SQLITE_ROW)
            ids.emplace_back(static_cast<const char*>(sqlite3_column_blob(keys, 0)),
                             sqlite3_column_bytes(keys, 0));
        std::vector<QByteArray> blobs;
        for (const QByteArray& id : ids) {
            sqlite3_bind_blob(read, 1, id.constData(), 16, SQLITE_TRANSIENT);
            if (sqlite3_step(read) == SQLITE_ROW)
                blobs.emplace_back(static_cast<const char*>(sqlite3_column_blob(read, 0)),
                                   sqlite3_column_bytes(read, 0));
            sqlite3_reset(read);
        }
        sqlite3_finalize(keys);
        sqlite3_finalize(read);
        if (static_cast<int>(blobs.size()) != count)
            fail("raw read missed rows");
        benchmark::DoNotOptimize(blobs.data());
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ImagesSave(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BenchProject project(imageFiles(count).project);
    project.ImageContainer()->LoadFromDB(project.Database());
    for (auto _ : state)
        project.ImageContainer()->SaveToDB(project.Database());
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_RawImagesWrite(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const Files& f = imageFiles(count);
    sqlite3* db = openRaw(f.raw);
    const QByteArray project = kGuidToBytes(projectID());
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT OR REPLACE INTO Images (ImageID, Data, Version, RowOrder, "
                           "ProjectID, deleted) VALUES (?1, ?2, 3, ?3, ?4, NULL)",
                           -1, &stmt, nullptr);
        int order = 0;
        for (const Row& row : f.rows) {
            sqlite3_bind_blob(stmt, 1, row.id.constData(), 16, SQLITE_TRANSIENT);
            sqlite3_bind_blob(stmt, 2, row.data.constData(), static_cast<int>(row.data.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 3, order++);
            sqlite3_bind_blob(stmt, 4, project.constData(), 16, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                fail("raw write failed");
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("raw commit failed");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * count);
}

// Free items made on 10 images and freed in the order they were made: every register
// (core, image element manager, free-item manager) loses its first entry each time.
void BM_RegisterAndFree(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    TkCore core(nullptr);
    std::vector<std::unique_ptr<TkImage>> images;
    for (int i = 0; i < 10; ++i)
        images.push_back(std::make_unique<TkImage>(folder().path()));
    std::vector<std::unique_ptr<TkFreeItem>> items;
    items.reserve(static_cast<std::size_t>(count));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_unique<TkFreeItem>(&core));
            items.back()->setImage(images[static_cast<std::size_t>(i % 10)].get());
        }
        for (auto& item : items)
            item.reset();
        items.clear();
        if (core.ImageElementCount() != 0)
            fail("elements left registered");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_FreeItemsLoad(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BenchProject project(freeItemFile(count));
    project.ImageContainer()->LoadFromDB(project.Database());
    for (auto _ : state) {
        project.FreeItemLog()->LoadFromDB(project.Database());
        if (project.FreeItemLog()->Count() != count)
            fail("free items missed");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

#define DV_BENCHMARK(name)                                                                         \
    BENCHMARK(name)                                                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime()                                                                            \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)
DV_BENCHMARK(BM_RawImagesRead)->Arg(500);
DV_BENCHMARK(BM_ImagesLoad)->Arg(500);
DV_BENCHMARK(BM_RawImagesWrite)->Arg(500);
DV_BENCHMARK(BM_ImagesSave)->Arg(500);
DV_BENCHMARK(BM_RegisterAndFree)->Arg(1000)->Arg(10000);
DV_BENCHMARK(BM_FreeItemsLoad)->Arg(1000)->Arg(10000);

// Shows every run and keeps the median real and CPU time of each for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[key] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            else if (run.run_type == Run::RT_Iteration && !medians.count(key))
                medians[key] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
    }

    void printRatio(const char* aWhat, const std::string& aTop, const std::string& aBottom,
                    double aGoal) const
    {
        const auto top = medians.find(aTop);
        const auto bottom = medians.find(aBottom);
        if (top == medians.end() || bottom == medians.end() || bottom->second.first <= 0 ||
            bottom->second.second <= 0)
            return;
        const double ratio = top->second.first / bottom->second.first;
        std::printf("%-34s %7.2f  (goal at most %g: %s; CPU time %.2f)\n", aWhat, ratio, aGoal,
                    ratio <= aGoal ? "met" : "MISSED", top->second.second / bottom->second.second);
    }

private:
    std::map<std::string, std::pair<double, double>> medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        fail(kDescribeException(e).toStdString());
    }
    std::printf("\nSummary of ratios\n");
    reporter.printRatio("images load / raw read, 500", "BM_ImagesLoad/500", "BM_RawImagesRead/500",
                        3);
    reporter.printRatio("images save / raw write, 500", "BM_ImagesSave/500",
                        "BM_RawImagesWrite/500", 2);
    reporter.printRatio("register and free 10000 / 1000", "BM_RegisterAndFree/10000",
                        "BM_RegisterAndFree/1000", 12);
    reporter.printRatio("free items load 10000 / 1000", "BM_FreeItemsLoad/10000",
                        "BM_FreeItemsLoad/1000", 12);
    benchmark::Shutdown();
    return 0;
}
