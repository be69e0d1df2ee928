// Duplicate removal over large containers of repeated names: data markers (with templates on
// the markers that go) and lookup tables (with a list column on one that goes). It works from
// maps keyed by name and type or by name, so ten times the elements should take roughly ten
// times as long, far from the hundred times a comparison of every pair would; the summary
// gives the ratio of the larger size over the smaller.
#include "bench_summary.h"
#include "logformat/tk_log_format.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "lf_duplicates_bench: %s\n", what);
    std::exit(2);
}

// state.range(0) markers of 500 names, a twelfth as many templates on the last of them.
void BM_RemoveDuplicateMarkers(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int kinds = 500;
    const int templates = count / 12;
    for (auto _ : state) {
        state.PauseTiming();
        auto logFormat = std::make_unique<TkLogFormat>();
        TkDataMarkerContainer* markers = logFormat->DataMarkerContainer();
        std::vector<TkDataMarker*> made;
        made.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            made.push_back(markers->AddDataMarker(QStringLiteral("M%1").arg(i % kinds), 2));
        for (int i = 0; i < templates; ++i)
            logFormat->TemplateContainer()->AddTemplate(
                QStringLiteral("T"), made[static_cast<std::size_t>(count - 1 - i)]);
        state.ResumeTiming();
        markers->RemoveDuplicates([](TkDataMarker*, TkDataMarker*) {});
        state.PauseTiming();
        if (markers->Count() != kinds)
            fail("markers were not collapsed");
        logFormat.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// state.range(0) tables of 200 names, one value each, a list column on the last table.
void BM_RemoveDuplicateTables(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int names = 200;
    for (auto _ : state) {
        state.PauseTiming();
        auto logFormat = std::make_unique<TkLogFormat>();
        TkLookupTableContainer* tables = logFormat->LookupTableContainer();
        for (int i = 0; i < count; ++i)
            tables->AddTable(QStringLiteral("T%1").arg(i % names))
                ->AddTableValue(QString::number(i / names), QString());
        TkDataMarker* marker =
            logFormat->DataMarkerContainer()->AddDataMarker(QStringLiteral("Rock"), 1);
        logFormat->TemplateContainer()
            ->AddTemplate(QStringLiteral("T"), marker)
            ->AddColumn(TkTemplateColumn::atManual, QStringLiteral("C"), nullptr)
            ->setLookupTable(tables->Table(count - 1));
        state.ResumeTiming();
        tables->RemoveDuplicates();
        state.PauseTiming();
        if (tables->Count() != names)
            fail("tables were not collapsed");
        logFormat.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_RemoveDuplicateMarkers)
    ->Arg(6000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RemoveDuplicateTables)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TkBenchSummary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary of ratios\n");
    kPrintRatio(reporter, "markers 60000 / markers 6000", "BM_RemoveDuplicateMarkers/60000",
                "BM_RemoveDuplicateMarkers/6000", 0);
    kPrintRatio(reporter, "tables 20000 / tables 2000", "BM_RemoveDuplicateTables/20000",
                "BM_RemoveDuplicateTables/2000", 0);
    benchmark::Shutdown();
    return 0;
}
