// Path surveys: evaluation and integration of a long cubic survey against a flat Horner
// evaluation of the same coefficients with the same binary search; separations of every pair
// of many holes (time per pair); the depth at an elevation.
//
// Goals: an evaluation and an integral from the top at most 3 times their flat Horner peers;
// the separations of 300 holes at most 1.5 times the time per pair of 100. A summary of these
// ratios ends the run (medians with --benchmark_repetitions).
#include "bench_summary.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_map_grid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Number of precomputed sample depths; overDepths walks them in turn and wraps back to the first
// after 4096 iterations, so every benchmark sees the same depths in the same order.
constexpr int kSamples = 4096;

// A gently curving hole: stations every 10 m.
void fillStations(TkPathSurvey* aSurvey, int aStations, double aPhase)
{
    aSurvey->ClearPathElements();
    for (int i = 0; i < aStations; ++i) {
        auto element = std::make_unique<TkPathElement>();
        // Stations are 10 m apart, so the 1000 stations of LongSurvey reach 9990 m and the 200 of
        // each hole in BM_MakePathSeps reach 1990 m.
        element->Depth = 10.0 * i;
        element->Vector =
            Vect(0.2 * std::sin(0.01 * i + aPhase), 0.2 * std::cos(0.013 * i + aPhase), -1.0);
        aSurvey->AddPathElement(element);
    }
    aSurvey->setInterpolantType(2);
}

std::vector<double> sampleDepths(double aMaxDepth)
{
    // The fixed seed gives the survey benchmarks and their flat Horner peers identical depths, so
    // their ratios compare like with like.
    std::mt19937 random(42);
    std::uniform_real_distribution<double> depth(0.0, aMaxDepth);
    std::vector<double> result(kSamples);
    for (double& d : result)
        d = depth(random);
    return result;
}

struct LongSurvey {
    TkMapGridContainer grids;
    // The survey container is built from the address of grids, which works only because grids is
    // declared first and members are constructed in declaration order.
    TkPathSurveyContainer surveys{&grids};
    TkPathSurvey* survey = nullptr;
    std::vector<double> depths;

    LongSurvey()
    {
        survey = surveys.AddPathSurvey();
        fillStations(survey, 1000, 0.0);
        // Depths are drawn after the stations are filled, so they lie in [0, MaxDepth) of this
        // survey.
        depths = sampleDepths(survey->MaxDepth());
    }
};

// The same pieces as plain arrays: starts, 3 x 4 coefficients, 3 x 5 integral coefficients
// and the cumulative integrals.
struct FlatSpline {
    std::vector<double> starts;
    std::vector<double> poly;
    std::vector<double> integral;
    std::vector<double> cumulative;

    explicit FlatSpline(const TkPieceWisePolynomial& aPolynomial)
    {
        // Piece i fills poly[i*12 + r*4 + c], integral[i*15 + r*5 + c] and cumulative[i*3 + r] for
        // row r, which are the strides that value and integralTo index with.
        for (const RkPolynomialPiece& piece : aPolynomial.Pieces()) {
            starts.push_back(piece.X_Start);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 4; ++c)
                    poly.push_back(piece.PolyMatrix().getElement(r, c));
                for (int c = 0; c < 5; ++c)
                    integral.push_back(piece.IntegMatrix().getElement(r, c));
                cumulative.push_back(piece.IntegralToX_Start.getElement(r, 0));
            }
        }
    }

    // Binary search for the last piece whose start is at or below aX; with starts {0, 10, 20} and
    // aX = 15, low moves to 2, high falls to 1, and 1 is returned.
    int find(double aX) const
    {
        int low = 0;
        int high = static_cast<int>(starts.size()) - 1;
        while (high >= low) {
            const int mid = (low + high) / 2;
            if (starts[static_cast<std::size_t>(mid)] > aX)
                high = mid - 1;
            else
                low = mid + 1;
        }
        return low - 1;
    }

    RkVector value(double aX) const
    {
        const auto i = static_cast<std::size_t>(find(aX));
        // t is the offset into the piece, and each row is evaluated by Horner's rule with the
        // coefficients in ascending powers, c0 + t(c1 + t(c2 + t c3)).
        const double t = aX - starts[i];
        const double* c = poly.data() + i * 12;
        return Vect(((c[3] * t + c[2]) * t + c[1]) * t + c[0],
                    ((c[7] * t + c[6]) * t + c[5]) * t + c[4],
                    ((c[11] * t + c[10]) * t + c[9]) * t + c[8]);
    }

    // From the first start to aX.
    RkVector integralTo(double aX) const
    {
        const auto i = static_cast<std::size_t>(find(aX));
        const double t = aX - starts[i];
        double out[3];
        for (std::size_t r = 0; r < 3; ++r) {
            const double* c = integral.data() + i * 15 + r * 5;
            // The integral to the piece start is added to the quartic integral over the piece,
            // again by Horner's rule.
            out[r] =
                cumulative[i * 3 + r] + ((((c[4] * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0]);
        }
        return Vect(out[0], out[1], out[2]);
    }
};

// Runs aEvaluate over the survey's sample depths in turn, one per iteration.
template <typename F>
void overDepths(benchmark::State& aState, const LongSurvey& aSurvey, const F& aEvaluate)
{
    std::size_t k = 0;
    for (auto _ : aState) {
        // DoNotOptimize keeps the result live so the evaluation cannot be dropped from the loop.
        benchmark::DoNotOptimize(aEvaluate(aSurvey.depths[k]));
        k = (k + 1) % kSamples;
    }
}

void BM_SurveyValueAtX(benchmark::State& state)
{
    LongSurvey s;
    // The interpolant is looked up once outside the timed loop, so each iteration times only
    // ValueAtX.
    const TkInterpolant& interpolant = s.survey->Interpolant();
    overDepths(state, s, [&](double aDepth) { return interpolant.ValueAtX(aDepth); });
}
BENCHMARK(BM_SurveyValueAtX);

void BM_FlatHornerValueAtX(benchmark::State& state)
{
    LongSurvey s;
    // Built from the survey's own polynomial, so both sides evaluate the same coefficients at the
    // same depths.
    const FlatSpline flat(s.survey->Interpolant().Polynomial());
    overDepths(state, s, [&](double aDepth) { return flat.value(aDepth); });
}
BENCHMARK(BM_FlatHornerValueAtX);

void BM_SurveyIntegralAtXFromX_0(benchmark::State& state)
{
    LongSurvey s;
    const TkPieceWisePolynomial& polynomial = s.survey->Interpolant().Polynomial();
    overDepths(state, s,
               [&](double aDepth) { return polynomial.IntegralVectorAtXFromX_0(aDepth, 0.0); });
}
BENCHMARK(BM_SurveyIntegralAtXFromX_0);

// The matrix form, for comparison: it allocates its result.
void BM_SurveyIntegralAtXFromX_0Matrix(benchmark::State& state)
{
    LongSurvey s;
    const TkPieceWisePolynomial& polynomial = s.survey->Interpolant().Polynomial();
    overDepths(state, s, [&](double aDepth) { return polynomial.IntegralAtXFromX_0(aDepth, 0.0); });
}
BENCHMARK(BM_SurveyIntegralAtXFromX_0Matrix);

void BM_FlatHornerIntegral(benchmark::State& state)
{
    LongSurvey s;
    const FlatSpline flat(s.survey->Interpolant().Polynomial());
    overDepths(state, s, [&](double aDepth) { return flat.integralTo(aDepth); });
}
BENCHMARK(BM_FlatHornerIntegral);

void BM_DepthFromElevation(benchmark::State& state)
{
    LongSurvey s;
    // Z at the deepest station; the elevations are midpoints of 4096 equal steps from 0 to it, the
    // first being bottom * 0.5 / 4096.
    const double bottom = s.survey->RefGridPositionAtDepth(s.survey->MaxDepth()).Z;
    std::vector<double> elevations(kSamples);
    for (int i = 0; i < kSamples; ++i)
        elevations[static_cast<std::size_t>(i)] = bottom * (i + 0.5) / kSamples;
    std::size_t k = 0;
    for (auto _ : state) {
        double depth = 0;
        // Only the returned value is kept; the depth written through the reference is discarded.
        benchmark::DoNotOptimize(s.survey->DepthFromElevation(elevations[k], depth));
        k = (k + 1) % kSamples;
    }
}
BENCHMARK(BM_DepthFromElevation);

void BM_MakePathSeps(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    TkMapGridContainer grids;
    TkPathSurveyContainer surveys(&grids);
    for (int i = 0; i < count; ++i) {
        TkPathSurvey* survey = surveys.AddPathSurvey();
        // A different phase per hole bends each one differently, and collars step 37 m in x, so no
        // two holes share a collar.
        fillStations(survey, 200, 0.1 * i);
        survey->setStdGridCollarPosition(Vect(37.0 * i, 11.0 * (i % 17), 0));
    }
    // Distinct pairs of holes: 4950 for 100 holes and 44850 for 300.
    const double pairs = count * (count - 1) / 2.0;
    for (auto _ : state)
        surveys.makePathSeps();
    // An iteration-invariant rate inverted gives seconds per pair, the time of one call divided by
    // the number of pairs.
    state.counters["per_pair"] = benchmark::Counter(
        pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MakePathSeps)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    TkBenchSummary reporter;
    // Exit status 1 when kRunBenchmarks returns false, before any ratio is printed.
    if (!kRunBenchmarks(argc, argv, reporter, "Summary of ratios (real time)"))
        return 1;
    kPrintRatio(reporter, "ValueAtX / flat Horner", "BM_SurveyValueAtX", "BM_FlatHornerValueAtX", 3);
    kPrintRatio(reporter, "integral from the top / flat Horner", "BM_SurveyIntegralAtXFromX_0",
                "BM_FlatHornerIntegral", 3);
    kPrintRatio(reporter, "the same as a matrix / flat Horner",
                "BM_SurveyIntegralAtXFromX_0Matrix", "BM_FlatHornerIntegral", 0);
    const double perPair100 = reporter.counter("BM_MakePathSeps/100", "per_pair");
    const double perPair300 = reporter.counter("BM_MakePathSeps/300", "per_pair");
    // The goal is printed only when both counters were found; 1.5 allows the cost per pair to grow
    // by half when the holes triple.
    if (perPair100 > 0 && perPair300 > 0)
        kPrintGoal("separations per pair, 300 / 100 holes", perPair300 / perPair100, "", 1.5);
    return 0;
}
