// Changing the log format of a logging project against opening, loading and saving the same
// project, in the same run, on the S and M projects of the file benchmark (dv_project_fixture.h).
//
// The project's log format is in the model's library as "Alpha", with a template on each of its
// markers; "Beta" is Alpha with another identity and other marker identities but the same
// templates, so that every item is re-keyed. BM_ChangeLogFormat/<size> changes the open project
// to Beta and back, one change per iteration, and counts the commits of every connection.
// BM_OpenLoadSave/<size>: a new project opens the file, loads it and saves it. Goals: a change
// at most 3 times open+load+save, with at most 6 commits.
#include "bench_summary.h"
#include "dv_project_fixture.h"

#include "core/ek_exception.h"
#include "core/guid.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/model/tk_model.h"
#include "logformat/tk_log_format_container.h"
#include "logformat/tk_template.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <utility>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "dv_change_log_format_bench: %s\n", what.c_str());
    std::exit(2);
}

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Commits of every SQLite connection opened once counting started.
long gCommits = 0;

int countCommits(sqlite3* aDB, char**, const void*)
{
    sqlite3_commit_hook(
        aDB,
        [](void*) {
            ++gCommits;
            return 0;
        },
        nullptr);
    return SQLITE_OK;
}

// The model, loaded on a central file of its own in the temporary folder.
TkModel& model()
{
    static std::unique_ptr<TkModel> instance = [] {
        const QByteArray root = tempDir().path().toLocal8Bit();
        qputenv("HOME", root);
        qputenv("XDG_DATA_HOME", root + "/data");
        qputenv("XDG_DOCUMENTS_DIR", root + "/documents");
        auto m = std::make_unique<TkModel>();
        m->Load();
        return m;
    }();
    return *instance;
}

struct Fixture {
    QString file;
    TkLogFormat* alpha = nullptr;
    TkLogFormat* beta = nullptr;
};

// The project of aSize open in the model's container, tied to Alpha, with Beta beside it.
Fixture setUp(int aSize)
{
    TkModel& m = model();
    Fixture f;
    f.file = kBuildBenchProject(&m, tempDir().filePath(QStringLiteral("size%1").arg(aSize)), aSize,
                                "dv_change_log_format_bench");
    TkDVProjectContainer* container = m.ProjectContainer();
    container->OpenProject(f.file); // the library takes in a copy of the log format
    TkLogFormatContainer* library = m.getLogFormatContainer();
    if (!library->FindByGUID(container->Project()->LogFormat()->IDGUID(), f.alpha))
        fail("the project's log format is not in the library");
    f.alpha->setName(QStringLiteral("Alpha %1").arg(aSize));
    for (TkDataMarker* marker : f.alpha->DataMarkerContainer()->DataMarkers())
        f.alpha->TemplateContainer()->AddTemplate(marker->Name(), marker);
    container->OpenProject(f.file); // the project takes the templates
    f.beta = library->CopyLogFormat(f.alpha);
    f.beta->changeIDGUID(kNewGuid());
    f.beta->setName(QStringLiteral("Beta %1").arg(aSize));
    for (TkDataMarker* marker : f.beta->DataMarkerContainer()->DataMarkers())
        f.beta->ChangeDataMarkerIDGUID(marker, kNewGuid());
    return f;
}

Fixture& fixture(int aSize)
{
    static std::map<int, Fixture> fixtures;
    auto found = fixtures.find(aSize);
    if (found == fixtures.end())
        found = fixtures.emplace(aSize, setUp(aSize)).first;
    TkDVProjectContainer* container = model().ProjectContainer();
    if (!container->Project() || container->Project()->FileName() != found->second.file)
        container->OpenProject(found->second.file);
    return found->second;
}

void BM_ChangeLogFormat(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    TkDVProjectContainer* container = model().ProjectContainer();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&countCommits));
    // Opened again, so that the open project's own connection is counted too.
    container->OpenProject(f.file);
    gCommits = 0;
    long changes = 0;
    for (auto _ : state) {
        const bool toBeta = container->Project()->LogFormat()->IDGUID() != f.beta->IDGUID();
        container->ChangeProjectLogFormat(toBeta ? f.beta : f.alpha);
        benchmark::DoNotOptimize(container->Project());
        ++changes;
    }
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&countCommits));
    state.counters["commits"] = changes ? static_cast<double>(gCommits) / changes : 0.0;
}

void BM_OpenLoadSave(benchmark::State& state)
{
    const QString file = fixture(static_cast<int>(state.range(0))).file;
    model().ProjectContainer()->CloseProject();
    for (auto _ : state) {
        auto p = std::make_unique<TkDVProject>(&model());
        p->setFileName(file);
        p->OpenFile(file);
        p->Load();
        p->Save();
        benchmark::DoNotOptimize(p->StructureLog()->Count());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}

void configure(benchmark::internal::Benchmark* aBenchmark)
{
    aBenchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2)
        ->Repetitions(3)
        ->ReportAggregatesOnly(false);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    configure(
        benchmark::RegisterBenchmark("BM_ChangeLogFormat", BM_ChangeLogFormat)->Arg(1)->Arg(10));
    configure(benchmark::RegisterBenchmark("BM_OpenLoadSave", BM_OpenLoadSave)->Arg(1)->Arg(10));
    TkBenchSummary reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        fail(kDescribeException(e).toStdString());
    }
    std::printf("\nSummary of ratios (medians of real time)\n");
    kPrintRatio(reporter, "change S / open+load+save S", "BM_ChangeLogFormat/1",
                "BM_OpenLoadSave/1", 3);
    kPrintRatio(reporter, "change M / open+load+save M", "BM_ChangeLogFormat/10",
                "BM_OpenLoadSave/10", 3);
    const std::pair<const char*, const char*> commitRuns[] = {
        {"BM_ChangeLogFormat/1", "commits per change S"},
        {"BM_ChangeLogFormat/10", "commits per change M"}};
    for (const auto& [name, what] : commitRuns) {
        if (!reporter.find(name))
            continue;
        const double commits = reporter.counter(name, "commits");
        std::printf("%-40s %7.1f  (goal at most 6: %s)\n", what, commits,
                    commits <= 6 ? "met" : "MISSED");
    }
    return 0;
}
