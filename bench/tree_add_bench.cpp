// Adding one log format to a file shown in the log-format tree editor: the container
// transmits, the tree gets one branch (the log-format node and its six categories)
// and the log-format nodes are put in the container's order; the view lays itself out
// and paints. The file holds 100 (and 1000) log formats, each with a frame, a data
// marker and a template; some branches are expanded and a node is selected, as they
// are while someone works.
//
// Only the add (and, in the second pair of runs, the events it leads to: the view's
// layout and painting) is timed; removing the added log format again between the
// runs is not. After the runs a summary gives the time for 1000 log formats over the
// time for 100 (goal: under 12, no worse than linear).
#include "editor/controls/tk_tree.h"
#include "editor/controls/tk_tree_node.h"
#include "editor/tfrm_log_format_edit.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

void fillLogFormat(TkLogFormat* aLogFormat)
{
    aLogFormat->FrameDimContainer()->AddFrame(QStringLiteral("Tray"), 1.0, 0.3, 0.05);
    TkDataMarker* marker = aLogFormat->DataMarkerContainer()->AddDataMarker(
        QStringLiteral("Joint"), static_cast<TkDataMarker::TkDataType>(3));
    aLogFormat->TemplateContainer()->AddTemplate(QStringLiteral("Joints"), marker);
}

void BM_AddLogFormatToTree(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool withEvents = state.range(1) != 0;
    TkLogFormatContainer container;
    for (int i = 0; i < count; ++i)
        fillLogFormat(container.AddLogFormat(QStringLiteral("Log format %1").arg(i)));
    Tfrm_LogFormatEdit editor;
    editor.resize(1000, 700);
    editor.setLogFormatContainer(&container);
    editor.show();
    TkTreeNode* root = editor.TreeSyncer()->Tree()->RootNode();
    for (int i = 0; i < count; i += 10)
        root->GetChild(i)->SetExpanded(true);
    root->GetChild(count / 2)->GetChild(3)->SetExpanded(true);
    root->GetChild(count / 2)->GetChild(0)->SetSelected(true);
    QCoreApplication::processEvents();

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TkLogFormat* added = container.AddLogFormat(QStringLiteral("Added"));
        if (withEvents)
            QCoreApplication::processEvents();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());

        if (root->GetChildCount() != count + 1)
            state.SkipWithError("the tree did not get the new branch");
        container.RemoveLogFormat(added);
        QCoreApplication::processEvents();
    }
    editor.hide();
}
BENCHMARK(BM_AddLogFormatToTree)
    ->ArgNames({"logformats", "painted"})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

// Prints the usual table, then the ratio of the two sizes.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                fTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const char* painted : {"0", "1"}) {
            const auto name = [painted](const char* count) {
                return std::string("BM_AddLogFormatToTree/logformats:") + count +
                       "/painted:" + painted + "/min_time:1.000/manual_time";
            };
            const auto small = fTimes.find(name("100"));
            const auto large = fTimes.find(name("1000"));
            if (small == fTimes.end() || large == fTimes.end() || small->second <= 0) {
                std::printf("No ratio: a run is missing.\n");
                continue;
            }
            std::printf("Adding one log format%s: %.1f us with 100 log formats, %.1f us with "
                        "1000; ratio %.2f (goal: under 12)\n",
                        painted[0] == '1' ? " and painting" : "", small->second, large->second,
                        large->second / small->second);
        }
    }

private:
    std::map<std::string, double> fTimes;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
