// Rectifying whole photographs: the worked rectangle, agreement with the plain map in
// perspective, progress, halting, and the refusal of degenerate frames and oversized outputs.
#include "drevant/undistortion/undistort.h"
#include "test_undistortion_support.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

using undistorttest::filled;
using undistorttest::frame;
using undistorttest::kSentinel;
using undistorttest::pattern;
using undistorttest::rectangle;
using undistorttest::UndistortRun;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
template <std::size_t N>
bool same(const std::array<RkFPoint, N>& a, const std::array<RkFPoint, N>& b)
{
    for (std::size_t k = 0; k < N; ++k) {
        if (a[k].X != b[k].X || a[k].Y != b[k].Y)
            return false;
    }
    return true;
}

TEST(Undistort, TheWorkedRectangle)
{
    // 1000 x 200 pixels for a frame of 1.0 x 0.2 m: output pixel (i, j) shows raw pixel
    // (i, j + 60), black where that lies outside the photograph. Markers on whole pixels, as
    // dragging a frame out places them, map to whole raw positions, which the plain map samples
    // alike.
    const QImage raw = pattern(1150, 290);
    const RkVector frDim = Vect(1.0, 0.2, 0);
    for (const double corner : {0.5, 0.0}) {
        SCOPED_TRACE(corner == 0.0 ? "on whole pixels" : "on pixel centres");
        const TkFPointArray8 markers =
            rectangle(100 + corner, 80 + corner, 1100 + corner, 280 + corner);
        UndistortRun run;
        ASSERT_TRUE(run.undistort(raw, markers, frDim));
        const QImage& out = run.image;
        EXPECT_TRUE(out.width() == 1200 || out.width() == 1199) << out.width();
        EXPECT_TRUE(out.height() == 240 || out.height() == 239) << out.height();
        EXPECT_EQ(out.format(), QImage::Format_RGB32);
        const QImage plain = undistorttest::reference(raw, markers, frDim).image;
        ASSERT_EQ(plain.size(), out.size());
        const int lastColumn = corner == 0.0 ? 1149 : 1148;
        const int lastRow = corner == 0.0 ? 229 : 228;
        int wrong = 0;
        int wrongPlain = 0;
        for (int j = 0; j < out.height(); ++j) {
            for (int i = 0; i < out.width(); ++i) {
                const QRgb expected =
                    i <= lastColumn && j <= lastRow ? raw.pixel(i, j + 60) : qRgb(0, 0, 0);
                wrong += out.pixel(i, j) != expected;
                wrongPlain += plain.pixel(i, j) != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(wrongPlain, 0);
        const TkFPointArray4 uFrame = {FPoint(100, 20), FPoint(1100, 20), FPoint(1100, 220),
                                       FPoint(100, 220)};
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_TRUE(run.uFrame[k].Equal(uFrame[k], 1e-9)) << k;
        EXPECT_TRUE(run.eFrame[0].Equal(uFrame[0], 1e-9));
        EXPECT_TRUE(run.eFrame[1].Equal(uFrame[2], 1e-9));
        EXPECT_NEAR(run.pixPerMetre, 1000.0, 1e-9);
    }
}

TEST(Undistort, MatchesThePlainMapPixelForPixel)
{
    const struct {
        const char* name;
        QImage raw;
        TkFPointArray8 frame;
        RkVector frDim;
    } cases[] = {
        {"tilted tray", pattern(640, 480),
         frame({FPoint(80.3, 60.7), FPoint(590.2, 40.1), FPoint(560.9, 430.4), FPoint(50.6, 400.2)},
               {0.47, 0.53, 0.55, 0.45}),
         Vect(1.0, 0.75, 0)},
        // Strong perspective with the frame reaching beyond the photograph; a midpoint off its
        // side.
        {"steep view", pattern(500, 300),
         [] {
             TkFPointArray8 m =
                 frame({FPoint(150, 20), FPoint(350, 25), FPoint(520, 310), FPoint(-30, 290)},
                       {0.5, 0.3, 0.5, 0.7});
             m[1].Y += 3;
             return m;
         }(),
         Vect(0.6, 0.4, 0)},
        // Pixels exactly on raw pixel edges, where the two maps may round to either side.
        {"pixel edges", pattern(300, 200), rectangle(20, 10, 270, 160), Vect(0.25, 0.15, 0)},
        {"grey photograph", pattern(320, 240, QImage::Format_Grayscale8),
         frame({FPoint(30, 20), FPoint(290, 35), FPoint(300, 220), FPoint(20, 200)},
               {0.52, 0.5, 0.46, 0.5}),
         Vect(0.5, 0.35, 0)},
        {"photograph with alpha", pattern(320, 240, QImage::Format_ARGB32),
         rectangle(40.25, 30.75, 280.5, 210.25), Vect(0.5, 0.35, 0)},
    };
    for (const auto& c : cases) {
        UndistortRun run;
        ASSERT_TRUE(run.undistort(c.raw, c.frame, c.frDim)) << c.name;
        EXPECT_TRUE(undistorttest::matchesReference(
            run.image, undistorttest::reference(c.raw, c.frame, c.frDim), c.raw))
            << c.name;
    }
}

TEST(Undistort, ProgressStepsEveryThirdColumnOfA250PixelWidePicture)
{
    // 208.5 x 50 pixels for a frame of 0.2085 x 0.05 m: 250 x 60 output pixels, a step every
    // Trunc(250 / 100) + 1 = 3 columns.
    const QImage raw = pattern(240, 80);
    const TkFPointArray8 markers = rectangle(10.5, 10.5, 219, 60.5);
    const RkVector frDim = Vect(0.2085, 0.05, 0);
    UndistortRun run;
    ASSERT_TRUE(run.undistort(raw, markers, frDim));
    ASSERT_EQ(run.image.width(), 250);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), TkUndistortionProgress::Reset);
    EXPECT_EQ(run.steps(), 84);
    EXPECT_EQ(run.progress.size(), 85u);

    // A halt asked after the third step (at column 6) leaves columns 6 on unwritten, in an
    // output of the right size that is reused, and still sets the frames and the scale.
    UndistortRun halted;
    halted.image = filled(250, run.image.height(), kSentinel);
    const uchar* bits = halted.image.constBits();
    ASSERT_TRUE(halted.undistort(raw, markers, frDim,
                                 [](const UndistortRun& r) { return r.steps() == 3; }));
    EXPECT_EQ(halted.image.constBits(), bits);
    EXPECT_EQ(halted.steps(), 3);
    for (int j = 0; j < halted.image.height(); ++j) {
        for (int i = 0; i < 250; ++i) {
            if (i < 6)
                ASSERT_EQ(halted.image.pixel(i, j), run.image.pixel(i, j)) << i << ", " << j;
            else
                ASSERT_EQ(halted.image.pixel(i, j), kSentinel) << i << ", " << j;
        }
    }
    EXPECT_TRUE(same(halted.uFrame, run.uFrame));
    EXPECT_TRUE(same(halted.eFrame, run.eFrame));
    EXPECT_EQ(halted.pixPerMetre, run.pixPerMetre);
}

TEST(Undistort, HaltBeforeThePixelLoop)
{
    const QImage raw = pattern(240, 80);
    const TkFPointArray8 markers = rectangle(10.5, 10.5, 219, 60.5);
    const RkVector frDim = Vect(0.2085, 0.05, 0);

    // Before the fit: nothing is written.
    UndistortRun first;
    EXPECT_TRUE(first.undistort(raw, markers, frDim, [](const UndistortRun&) { return true; }));
    EXPECT_EQ(first.haltAsked, 1);
    EXPECT_TRUE(first.image.isNull());
    EXPECT_TRUE(first.framesUntouched());
    EXPECT_TRUE(first.progress.empty());

    // After the fit: the picture stays as it was, the frames and the scale are set.
    UndistortRun second;
    second.image = filled(3, 3, kSentinel);
    EXPECT_TRUE(second.undistort(raw, markers, frDim,
                                 [](const UndistortRun& r) { return r.haltAsked == 2; }));
    EXPECT_EQ(second.image, filled(3, 3, kSentinel));
    EXPECT_TRUE(second.progress.empty());
    EXPECT_NEAR(second.uFrame[0].X, 20.85, 1e-9);
    EXPECT_NEAR(second.uFrame[2].Y, 55.0, 1e-9);
    EXPECT_TRUE(same(second.eFrame, TkFPointArray2{second.uFrame[0], second.uFrame[2]}));
    EXPECT_NEAR(second.pixPerMetre, 1000.0, 1e-9);
}

TEST(Undistort, RefusesDegenerateFramesAndOversizedOutputs)
{
    const QImage raw = pattern(64, 48);
    const QImage wide = pattern(54614, 2); // under the widest frames
    const TkFPointArray4 corners = {FPoint(8, 6), FPoint(56, 7), FPoint(55, 40), FPoint(9, 41)};
    const TkFPointArray8 good = frame(corners, {0.5, 0.5, 0.5, 0.5});
    const RkVector frDim = Vect(0.5, 0.35, 0);
    const auto withMarker = [&](std::size_t aIndex, RkFPoint aPoint) {
        TkFPointArray8 m = good;
        m[aIndex] = aPoint;
        return m;
    };
    const struct {
        const char* name;
        QImage raw;
        TkFPointArray8 frame;
        RkVector frDim;
    } cases[] = {
        {"empty photograph", QImage(), good, frDim},
        {"coincident top corners", raw, withMarker(2, corners[0]), frDim},
        {"coincident diagonal corners", raw, withMarker(4, corners[0]), frDim},
        {"all corners on one line", raw,
         frame({FPoint(0, 0), FPoint(10, 0), FPoint(20, 0), FPoint(30, 0)}, {0.5, 0.5, 0.5, 0.5}),
         frDim},
        {"marker not a number", raw, withMarker(3, FPoint(kNaN, 20)), frDim},
        {"infinite corner", raw, withMarker(6, FPoint(9, kInf)), frDim},
        {"zero frame length", raw, good, Vect(0, 0.35, 0)},
        {"negative frame width", raw, good, Vect(0.5, -0.35, 0)},
        {"frame width not a number", raw, good, Vect(0.5, kNaN, 0)},
        {"infinite frame length", raw, good, Vect(kInf, 0.35, 0)},
        {"midpoint on its side's first corner", raw, withMarker(1, corners[0]), frDim},
        {"midpoint on its side's last corner", raw, withMarker(5, corners[3]), frDim},
        {"midpoint beyond its side", raw, withMarker(7, FPoint(8, -20)), frDim},
        // Output sizes: 1.2 times the frame's pixels, refused beyond 65,535 a side or
        // 400 megapixels, and when less than one pixel.
        {"output 65,536 pixels wide", wide, rectangle(0, 0, 54613.4, 1), Vect(54.6134, 0.001, 0)},
        {"output of 432 megapixels", raw, rectangle(0, 0, 20000, 15000), Vect(20, 15, 0)},
        {"output without a pixel", raw, rectangle(1, 1, 1.5, 1.5), Vect(0.0005, 0.0005, 0)},
    };
    for (const auto& c : cases) {
        UndistortRun run;
        run.image = filled(2, 2, kSentinel);
        EXPECT_FALSE(run.undistort(c.raw, c.frame, c.frDim)) << c.name;
        EXPECT_EQ(run.image, filled(2, 2, kSentinel)) << c.name;
        EXPECT_TRUE(run.framesUntouched()) << c.name;
        EXPECT_TRUE(run.progress.empty()) << c.name;
    }

    // The widest output accepted: 65,535 pixels.
    UndistortRun widest;
    ASSERT_TRUE(widest.undistort(wide, rectangle(0, 0, 54612.9, 1), Vect(54.6129, 0.001, 0)));
    EXPECT_EQ(widest.image.width(), 65535);
}

TEST(Undistort, CallbacksThatRaiseFailTheRun)
{
    const QImage raw = pattern(64, 48);
    QImage out;
    TkFPointArray4 uFrame{};
    TkFPointArray2 eFrame{};
    double pixPerMetre = 0;
    EXPECT_FALSE(Undistort(
        raw, out, rectangle(8, 6, 56, 40), Vect(0.5, 0.35, 0), uFrame, eFrame, pixPerMetre,
        [] { return false; },
        [](TkUndistortionProgress aWhat) {
            if (aWhat == TkUndistortionProgress::Step)
                throw std::runtime_error("progress window gone");
        }));
    // Without callbacks the run completes.
    EXPECT_TRUE(Undistort(raw, out, rectangle(8, 6, 56, 40), Vect(0.5, 0.35, 0), uFrame, eFrame,
                          pixPerMetre, {}, {}));
    EXPECT_EQ(out.width(), 57);
}

} // namespace
