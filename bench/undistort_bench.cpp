// Rectifying a 6000 x 4000 photograph of a tray seen slightly from the side (output about
// 16 megapixels), against OpenCV's warpPerspective with nearest-neighbour sampling on one thread
// and a copy of its output into a picture, where OpenCV is installed. The plain map (one
// PixelColor per pixel) runs once for comparison.
//
// After the runs a summary gives the ratio rectification / (warpPerspective + copy), goal at most
// 1.5.
#include "bench_summary.h"
#include "drevant/undistortion/undistort.h"
#include "drevant/undistortion/undistortion_maths.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#ifdef QUILLON_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "undistort_bench: %s\n", what);
    std::exit(2);
}

// The photograph: every pixel differs from its neighbours.
const QImage& photograph()
{
    static const QImage image = [] {
        QImage result(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < result.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < result.width(); ++x)
                line[x] = qRgb(x & 255, y & 255, (x * 7 + y * 13) & 255);
        }
        return result;
    }();
    return image;
}

// A tray of 1.0 x 0.47 m seen slightly from one side, its midpoints off centre.
TkFPointArray8 trayMarkers()
{
    const RkFPoint corners[4] = {FPoint(560, 820), FPoint(5440, 760), FPoint(5480, 3180),
                                 FPoint(520, 3120)};
    const double fractions[4] = {0.49, 0.505, 0.51, 0.495};
    TkFPointArray8 markers;
    for (std::size_t side = 0; side < 4; ++side) {
        markers[2 * side] = corners[side];
        markers[2 * side + 1] =
            corners[side] + (corners[(side + 1) % 4] - corners[side]) * fractions[side];
    }
    return markers;
}

const RkVector kTrayM = Vect(1.0, 0.47, 0);

struct Output {
    QImage image;
    TkFPointArray4 uFrame;
    TkFPointArray2 eFrame;
    double pixPerMetre = 0;
};

void BM_Undistort(benchmark::State& state)
{
    const QImage& raw = photograph();
    const TkFPointArray8 markers = trayMarkers();
    std::atomic<bool> halt{false};
    int steps = 0;
    Output out;
    for (auto _ : state) {
        steps = 0;
        if (!Undistort(
                raw, out.image, markers, kTrayM, out.uFrame, out.eFrame, out.pixPerMetre,
                [&] { return halt.load(std::memory_order_relaxed); },
                [&](TkUndistortionProgress aWhat) {
                    steps += aWhat == TkUndistortionProgress::Step;
                }))
            fail("the tray could not be rectified");
        benchmark::DoNotOptimize(out.image.constBits());
    }
    state.counters["megapixels"] = out.image.width() * double(out.image.height()) / 1e6;
    state.counters["steps"] = steps;
}

// Every output pixel through PixelColor, as the map reads plainly.
void BM_PlainMap(benchmark::State& state)
{
    const QImage& raw = photograph();
    const TkFPointArray8 markers = trayMarkers();
    const RkVector origin = Vect(raw.width() / 2.0, raw.height() / 2.0, 0);
    const double radius = std::sqrt(origin.X * origin.X + origin.Y * origin.Y);
    const TkVectorArray8 points = ScaleMarkersFromImg(markers, radius, origin);
    const RkVector up = FMAParams(markers, kTrayM, kUndistortionKappa);
    const TkDoubleArray4 z = PDAParams(points);
    QImage out(static_cast<int>(up.X * kUndistortionSizeFactor),
               static_cast<int>(up.Y * kUndistortionSizeFactor), QImage::Format_RGB32);
    for (auto _ : state) {
        for (int i = 0; i < out.width(); ++i) {
            for (int j = 0; j < out.height(); ++j)
                out.setPixel(i, j,
                             PixelColor(raw, raw.size(), up, kTrayM, xHat, origin, points, z,
                                        radius, kUndistortionOverlap, i, j));
        }
        benchmark::DoNotOptimize(out.constBits());
    }
}

#ifdef QUILLON_HAVE_OPENCV
// The same output through OpenCV's homography of the four corners, nearest neighbour, one
// thread, and copied into a picture as the rectification delivers it.
void BM_WarpPerspective(benchmark::State& state)
{
    cv::setNumThreads(1);
    const QImage& raw = photograph();
    const TkFPointArray8 markers = trayMarkers();
    // The output's size and frame, from one rectification.
    Output sized;
    if (!Undistort(raw, sized.image, markers, kTrayM, sized.uFrame, sized.eFrame, sized.pixPerMetre,
                   {}, {}))
        fail("the tray could not be rectified");
    std::vector<cv::Point2f> from;
    std::vector<cv::Point2f> to;
    for (std::size_t k = 0; k < 4; ++k) {
        from.emplace_back(static_cast<float>(sized.uFrame[k].X),
                          static_cast<float>(sized.uFrame[k].Y));
        to.emplace_back(static_cast<float>(markers[2 * k].X), static_cast<float>(markers[2 * k].Y));
    }
    const cv::Mat toRaw = cv::getPerspectiveTransform(from, to);
    const cv::Mat source(raw.height(), raw.width(), CV_8UC4, const_cast<uchar*>(raw.constBits()),
                         static_cast<std::size_t>(raw.bytesPerLine()));
    cv::Mat target(sized.image.height(), sized.image.width(), CV_8UC4);
    QImage out(sized.image.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        cv::warpPerspective(source, target, toRaw, target.size(),
                            cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                            cv::Scalar(0, 0, 0, 255));
        for (int y = 0; y < out.height(); ++y)
            std::memcpy(out.scanLine(y), target.ptr(y), static_cast<std::size_t>(out.width()) * 4);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["megapixels"] = out.width() * double(out.height()) / 1e6;
}
#endif

// Five repetitions each (the machine may be busy with other work); the summary compares
// their medians.
BENCHMARK(BM_Undistort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
#ifdef QUILLON_HAVE_OPENCV
BENCHMARK(BM_WarpPerspective)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
#endif
BENCHMARK(BM_PlainMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TkBenchSummary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.real("BM_Undistort");
    const double peer = reporter.real("BM_WarpPerspective");
    const double plain = reporter.real("BM_PlainMap");
    std::printf("\nSummary\n");
    if (ours > 0 && peer > 0)
        std::printf("rectification / (warpPerspective + copy): %.2f (goal at most 1.5)\n",
                    ours / peer);
    if (ours > 0 && plain > 0)
        std::printf("plain map / rectification: %.1f\n", plain / ours);
    return 0;
}
