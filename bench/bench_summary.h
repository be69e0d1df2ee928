#pragma once
// The console output of Google Benchmark, plus what the summaries at the end of a benchmark
// program need: each benchmark's real and CPU time per iteration (the median where it was
// repeated, else its one run) and its counters, and a line for a ratio against its goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

class TkBenchSummary : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0;
        double cpu = 0;
        benchmark::UserCounters counters;
    };

    // Colours only on a terminal.
    TkBenchSummary() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& aRuns) override
    {
        ConsoleReporter::ReportRuns(aRuns);
        for (const Run& run : aRuns) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration)
                continue;
            const std::string key =
                run.run_name.function_name +
                (run.run_name.args.empty() ? std::string() : "/" + run.run_name.args);
            // A median replaces the single runs it was taken of.
            if (median || fTimes.find(key) == fTimes.end() || !fFromMedian[key]) {
                fTimes[key] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), run.counters};
                fFromMedian[key] = median;
            }
        }
    }

    // The times of "BM_Name" or "BM_Name/args"; nullptr when it did not run.
    const Times* find(const std::string& aName) const
    {
        const auto found = fTimes.find(aName);
        return found == fTimes.end() ? nullptr : &found->second;
    }
    double real(const std::string& aName) const
    {
        const Times* times = find(aName);
        return times ? times->real : 0.0;
    }
    double cpu(const std::string& aName) const
    {
        const Times* times = find(aName);
        return times ? times->cpu : 0.0;
    }
    // A counter of a benchmark, 0 when absent.
    double counter(const std::string& aName, const char* aCounter) const
    {
        const Times* times = find(aName);
        if (!times)
            return 0.0;
        const auto found = times->counters.find(aCounter);
        return found == times->counters.end() ? 0.0 : found->second.value;
    }

private:
    std::map<std::string, Times> fTimes;
    std::map<std::string, bool> fFromMedian;
};

// One line: the ratio of the real times of aTop and aBottom against aGoal (0: no goal), and
// beside it the ratio of their CPU times. Nothing when either did not run.
inline void kPrintRatio(const TkBenchSummary& aSummary, const std::string& aWhat,
                        const std::string& aTop, const std::string& aBottom, double aGoal)
{
    const double top = aSummary.real(aTop);
    const double bottom = aSummary.real(aBottom);
    if (top <= 0 || bottom <= 0)
        return;
    const double ratio = top / bottom;
    const double bottomCpu = aSummary.cpu(aBottom);
    std::printf("%-40s %7.2f", aWhat.c_str(), ratio);
    if (aGoal > 0)
        std::printf("  (goal at most %g: %s;", aGoal, ratio <= aGoal ? "met" : "MISSED");
    else
        std::printf("  (no goal;");
    if (bottomCpu > 0)
        std::printf(" CPU time %.2f)\n", aSummary.cpu(aTop) / bottomCpu);
    else
        std::printf(" CPU time not measured)\n");
}

// One line: a figure (in aUnit, which may be empty) against aGoal, which it may at most reach.
inline void kPrintGoal(const char* aWhat, double aValue, const char* aUnit, double aGoal)
{
    std::printf("%-40s %7.2f%s  (goal at most %g%s: %s)\n", aWhat, aValue, aUnit, aGoal, aUnit,
                aValue <= aGoal ? "met" : "MISSED");
}

// Runs the benchmarks the command line selects, reporting through aReporter, then prints
// aTitle over the summary its caller prints. False, having run nothing, when the command line
// holds an argument that Google Benchmark does not know.
inline bool kRunBenchmarks(int& argc, char** argv, TkBenchSummary& aReporter, const char* aTitle)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&aReporter);
    benchmark::Shutdown();
    std::printf("\n%s\n", aTitle);
    return true;
}
