// The observer base with one radio that has many listeners, as a data marker with
// every template of a large file pointed at it, or the logging project's core.
//
// BM_ConnectTransmitFree: N listeners start listening to one radio, it transmits
// once, and every listener is freed (the oldest first), then the radio. Goal: 10
// times the listeners cost at most 12 times the time.
// BM_AllocateFree: the same radios made and freed without connecting them: the floor
// under the above (the heap and the caches, not the links, grow faster than the count).
// BM_Transmit: one broadcast to N listeners whose receive handler is empty, beside
// BM_EmptyFunctionCalls, N calls of an empty std::function: goal at most about 5
// times that floor.
// A summary of these ratios ends the run (medians with --benchmark_repetitions).
#include "bench_summary.h"
#include "core/tk_radio.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

void BM_ConnectTransmitFree(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::size_t heard = 0;
    for (auto _ : state) {
        auto radio = std::make_unique<TkRadio>();
        std::vector<std::unique_ptr<TkRadio>> listeners;
        listeners.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            listeners.push_back(std::make_unique<TkRadio>());
            listeners.back()->OnReceive = [&heard](TkRadio*) { ++heard; };
            listeners.back()->ListenTo(radio.get());
        }
        radio->Transmit();
        listeners.clear();
        radio.reset();
    }
    benchmark::DoNotOptimize(heard);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ConnectTransmitFree)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_AllocateFree(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::size_t heard = 0;
    for (auto _ : state) {
        auto radio = std::make_unique<TkRadio>();
        std::vector<std::unique_ptr<TkRadio>> listeners;
        listeners.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            listeners.push_back(std::make_unique<TkRadio>());
            listeners.back()->OnReceive = [&heard](TkRadio*) { ++heard; };
        }
        benchmark::DoNotOptimize(listeners.data());
        listeners.clear();
        radio.reset();
    }
    benchmark::DoNotOptimize(heard);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_AllocateFree)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_Transmit(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    TkRadio radio;
    std::vector<std::unique_ptr<TkRadio>> listeners;
    for (std::size_t i = 0; i < count; ++i) {
        listeners.push_back(std::make_unique<TkRadio>());
        listeners.back()->OnReceive = [](TkRadio*) {};
        listeners.back()->ListenTo(&radio);
    }
    for (auto _ : state)
        radio.Transmit();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_Transmit)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_EmptyFunctionCalls(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::function<void(TkRadio*)> empty = [](TkRadio*) {};
    benchmark::DoNotOptimize(empty);
    TkRadio* sender = nullptr;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(sender);
            empty(sender);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_EmptyFunctionCalls)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    TkBenchSummary reporter;
    if (!kRunBenchmarks(argc, argv, reporter, "Summary of ratios (real time)"))
        return 1;
    kPrintRatio(reporter, "connect, transmit, free 50k / 5k", "BM_ConnectTransmitFree/50000",
                "BM_ConnectTransmitFree/5000", 12);
    kPrintRatio(reporter, "allocate and free alone 50k / 5k", "BM_AllocateFree/50000",
                "BM_AllocateFree/5000", 0);
    kPrintRatio(reporter, "transmit to 50k / 50k empty calls", "BM_Transmit/50000",
                "BM_EmptyFunctionCalls/50000", 5);
    return 0;
}
