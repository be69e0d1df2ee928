// A paste of many rows copied from a spreadsheet into a lookup table: the parse and
// the table alone, and the whole paste action of a card that shows the table while
// a template column lists its values. Goal: 10,000 rows into the shown card in under a
// second; the summary at the end says whether it was met.
#include "bench_summary.h"
#include "editor/lookup_paste.h"
#include "editor/tfrm_lookup_table_edit.h"
#include "logformat/tk_log_format.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

namespace {

QString rows(int aCount)
{
    QString text;
    text.reserve(aCount * 32);
    for (int i = 0; i < aCount; ++i)
        text += QStringLiteral("C%1\tDescriptor of row %1\tmore\r\n").arg(i);
    return text;
}

void BM_PasteIntoTable(benchmark::State& state)
{
    const QString text = rows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<TkLookupTable>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(kPasteLookupRows(table.get(), text));
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PasteIntoTable)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PasteIntoShownCard(benchmark::State& state)
{
    QGuiApplication::clipboard()->setText(rows(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        auto logFormat = std::make_unique<TkLogFormat>();
        TkLookupTable* table = logFormat->LookupTableContainer()->AddTable(QStringLiteral("Rock"));
        TkTemplate* aTemplate = logFormat->TemplateContainer()->AddTemplate(
            QStringLiteral("Log"), logFormat->DataMarkerContainer()->AddDataMarker("M", 3));
        aTemplate->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr)
            ->setLookupTable(table);
        auto card = std::make_unique<Tfrm_LookupTableEdit>();
        card->setLookupTable(table);
        card->show();
        QApplication::processEvents();
        state.ResumeTiming();

        card->actnPasteValues->trigger();

        state.PauseTiming();
        if (table->ValueCount() != state.range(0))
            state.SkipWithError("not every row was pasted");
        card.reset();
        logFormat.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PasteIntoShownCard)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TkBenchSummary reporter;
    if (!kRunBenchmarks(argc, argv, reporter, "Summary"))
        return 1;
    const double table = reporter.real("BM_PasteIntoTable/10000");
    const double card = reporter.real("BM_PasteIntoShownCard/10000");
    if (table > 0)
        std::printf("%-40s %7.2f ms  (no goal)\n", "10,000 rows into the table alone", table);
    if (card > 0)
        kPrintGoal("10,000 rows into the shown card", card, " ms", 1000);
    return 0;
}
