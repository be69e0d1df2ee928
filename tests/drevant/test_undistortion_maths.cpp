// The routines of the rectification map: the pixel-size fit, the per-side perspective maps, the
// line crossing, the radial model, the scaling to and from the photograph and the pixel lookup,
// with their degenerate cases.
#include "drevant/undistortion/undistortion_maths.h"
#include "maths/maths_error.h"
#include "test_undistortion_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using undistorttest::frame;
using undistorttest::rectangle;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

::testing::AssertionResult near(const RkVector& aActual, const RkVector& aExpected,
                                double aTolerance = 1e-12)
{
    if (aActual.Equal(aExpected, aTolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << aActual.X << ", " << aActual.Y << ", " << aActual.Z << "), expected ("
           << aExpected.X << ", " << aExpected.Y << ", " << aExpected.Z << ")";
}

TkVectorArray8 vectors(const TkFPointArray8& aPoints)
{
    TkVectorArray8 result;
    for (std::size_t i = 0; i < 8; ++i)
        result[i] = Vect(aPoints[i]);
    return result;
}

TEST(UndistortionMaths, FMAParamsKeepsThePixelDensity)
{
    // The rectangle of the worked example: 1000 x 200 pixels for a frame of 1.0 x 0.2 m.
    EXPECT_TRUE(near(FMAParams(rectangle(10, 20, 1010, 220), Vect(1.0, 0.2, 0), 1.0),
                     Vect(1000, 200, 0.001), 1e-9));
    // A sheared frame: the parallelogram on the top and left sides (100 x 50 pixels) counts,
    // not the quadrilateral; the output keeps the frame's proportions.
    const TkFPointArray8 sheared = frame(
        {FPoint(0, 0), FPoint(100, 0), FPoint(180, 70), FPoint(30, 50)}, {0.5, 0.5, 0.5, 0.5});
    const RkVector up = FMAParams(sheared, Vect(2.0, 0.5, 0), 1.0);
    EXPECT_NEAR(up.X * up.Y, 5000.0, 1e-9);
    EXPECT_NEAR(up.X / up.Y, 4.0, 1e-12);
    EXPECT_NEAR(up.X * up.Z, 2.0, 1e-12);
    // Kappa divides the pixel size.
    EXPECT_NEAR(FMAParams(sheared, Vect(2.0, 0.5, 0), 2.0).Z, 0.5 * up.Z, 1e-15);
}

TEST(UndistortionMaths, FMAParamsRaisesOnDegenerateInput)
{
    const TkFPointArray8 good = rectangle(10, 20, 1010, 220);
    const struct {
        const char* name;
        TkFPointArray8 frame;
        RkVector frDim;
    } cases[] = {
        {"coincident top corners", rectangle(10, 20, 10, 220), Vect(1, 0.2, 0)},
        {"collinear top and left sides",
         frame({FPoint(0, 0), FPoint(100, 0), FPoint(300, 50), FPoint(-50, 0)},
               {0.5, 0.5, 0.5, 0.5}),
         Vect(1, 0.2, 0)},
        {"zero frame length", good, Vect(0, 0.2, 0)},
        {"negative frame width", good, Vect(1, -0.2, 0)},
        {"both frame sizes negative", good, Vect(-1, -0.2, 0)},
        {"frame width not a number", good, Vect(1, kNaN, 0)},
        {"infinite frame length", good, Vect(kInf, 0.2, 0)},
        {"frame too small to hold a pixel", good, Vect(1e-300, 1e-300, 0)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(FMAParams(c.frame, c.frDim, 1.0), EkMaths) << c.name;
}

TEST(UndistortionMaths, PDAParamsGiveEachSidesMidpointRatio)
{
    EXPECT_EQ(PDAParams(vectors(rectangle(0, 0, 4, 2))), (TkDoubleArray4{1, 1, 1, 1}));
    // Midpoints seen at a third, two thirds, a quarter and a half of their sides; a midpoint off
    // its side counts by its distance from the side's first corner.
    TkFPointArray8 markers = frame({FPoint(0, 0), FPoint(6, 0), FPoint(6, 12), FPoint(0, 12)},
                                   {1.0 / 3, 2.0 / 3, 0.25, 0.5});
    markers[7] = FPoint(8, 6); // distance 10 from the bottom-left corner, of 12
    const TkDoubleArray4 z = PDAParams(vectors(markers));
    EXPECT_NEAR(z[0], 0.5, 1e-12);
    EXPECT_NEAR(z[1], 2.0, 1e-12);
    EXPECT_NEAR(z[2], 1.0 / 3, 1e-12);
    EXPECT_NEAR(z[3], 5.0, 1e-12);
}

TEST(UndistortionMaths, PDAParamsRaisesWhenAMidpointIsNotWithinItsSide)
{
    const TkFPointArray4 corners = {FPoint(0, 0), FPoint(10, 0), FPoint(10, 5), FPoint(0, 5)};
    const struct {
        const char* name;
        TkFPointArray8 markers;
    } cases[] = {
        {"midpoint on the first corner", frame(corners, {0.0, 0.5, 0.5, 0.5})},
        {"midpoint on the last corner", frame(corners, {0.5, 1.0, 0.5, 0.5})},
        {"midpoint beyond the side", frame(corners, {0.5, 0.5, 1.5, 0.5})},
        {"side without length",
         frame({corners[0], corners[1], corners[2], corners[2]}, {0.5, 0.5, 0.5, 0.5})},
        {"marker not a number",
         [&] {
             TkFPointArray8 m = frame(corners, {0.5, 0.5, 0.5, 0.5});
             m[5].X = kNaN;
             return m;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_THROW(PDAParams(vectors(c.markers)), EkMaths) << c.name;
}

TEST(UndistortionMaths, PDAMapsTheFrameOntoTheMarkers)
{
    const RkVector frDim = Vect(2.0, 1.0, 0);
    // Halfway midpoints: every side map is the identity (s = t), so a parallelogram maps
    // affinely.
    const TkVectorArray8 parallelogram = vectors(
        frame({FPoint(1, 1), FPoint(5, 2), FPoint(6, 5), FPoint(2, 4)}, {0.5, 0.5, 0.5, 0.5}));
    const TkDoubleArray4 ones = PDAParams(parallelogram);
    for (const RkVector& p : {Vect(0, 0, 0), Vect(2, 1, 0), Vect(0.5, 0.25, 0), Vect(-0.2, 1.1, 0)})
        EXPECT_TRUE(near(PDA(frDim, parallelogram, ones, p),
                         Vect(1, 1, 0) + Vect(4, 1, 0) * (p.X / 2) + Vect(1, 3, 0) * p.Y))
            << p.X << ", " << p.Y;

    // In perspective the corners and the seen midpoints are where the frame's corners and side
    // midpoints map.
    const TkVectorArray8 markers = vectors(
        frame({FPoint(0, 0), FPoint(10, 1), FPoint(9, 6), FPoint(1, 5)}, {0.4, 0.55, 0.6, 0.45}));
    const TkDoubleArray4 z = PDAParams(markers);
    const RkVector framePoints[8] = {Vect(0, 0, 0), Vect(1, 0, 0), Vect(2, 0, 0), Vect(2, 0.5, 0),
                                     Vect(2, 1, 0), Vect(1, 1, 0), Vect(0, 1, 0), Vect(0, 0.5, 0)};
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_TRUE(near(PDA(frDim, markers, z, framePoints[k]), markers[k], 1e-12)) << k;
}

TEST(UndistortionMaths, LineIntersect)
{
    // The line through (0, 0) and (4, 4) crosses the one through (0, 4) and (4, 0) at (2, 2).
    EXPECT_TRUE(near(LineIntersect({Vect(0, 0, 0), Vect(0, 4, 0), Vect(4, 4, 0), Vect(4, 0, 0)}),
                     Vect(2, 2, 0)));
    // Beyond both segments.
    EXPECT_TRUE(near(LineIntersect({Vect(0, 0, 0), Vect(10, 0, 0), Vect(1, 1, 0), Vect(10, 1, 0)}),
                     Vect(10, 10, 0)));
    // Parallel, coincident and pointless lines have no single crossing.
    const TkVectorArray4 none[] = {
        {Vect(0, 0, 0), Vect(0, 1, 0), Vect(4, 0, 0), Vect(4, 1, 0)},
        {Vect(0, 0, 0), Vect(1, 0, 0), Vect(4, 0, 0), Vect(6, 0, 0)},
        {Vect(0, 0, 0), Vect(0, 1, 0), Vect(0, 0, 0), Vect(3, 3, 0)},
    };
    for (const auto& q : none) {
        const RkVector x = LineIntersect(q);
        EXPECT_TRUE(std::isnan(x.X) && std::isnan(x.Y) && std::isnan(x.Z));
    }
}

TEST(UndistortionMaths, RDA)
{
    EXPECT_TRUE(near(RDA(xHat, Vect(0.3, -0.4, 0)), Vect(0.3, -0.4, 0), 1e-15));
    EXPECT_TRUE(near(RDA(Vect(1, 0.5, 0), Vect(3, 4, 0)), Vect(40.5, 54, 0), 1e-12));
    EXPECT_TRUE(near(RDA(Vect(0.5, 0, 0.25), Vect(0, 2, 0)), Vect(0, 9, 0), 1e-12));
    EXPECT_TRUE(near(RDA(Vect(1, 0.5, 0.25), vZero), vZero, 0.0));
}

TEST(UndistortionMaths, ScalingToAndFromThePhotograph)
{
    const RkVector origin = Vect(300, 200, 0);
    const double radius = std::sqrt(300.0 * 300 + 200.0 * 200);
    const TkFPointArray8 markers = rectangle(0, 0, 600, 400);
    const TkVectorArray8 scaled = ScaleMarkersFromImg(markers, radius, origin);
    EXPECT_TRUE(near(scaled[0], Vect(-300 / radius, -200 / radius, 0)));
    EXPECT_TRUE(near(scaled[3], Vect(300 / radius, 0, 0)));
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_TRUE(near(ScaleToImg(radius, origin, scaled[k]), Vect(markers[k]), 1e-12)) << k;
}

TEST(UndistortionMaths, InPixelRange)
{
    const QSize size(640, 480);
    const struct {
        RkVector p;
        bool inside;
    } cases[] = {
        {Vect(0, 0, 0), true},
        {Vect(639, 479, 0), true},
        {Vect(639.0000001, 5, 0), false},
        {Vect(5, 479.0000001, 0), false},
        {Vect(-1e-9, 5, 0), false},
        {Vect(5, -1e-9, 0), false},
        {Vect(kNaN, 5, 0), false},
        {Vect(5, kNaN, 0), false},
        {Vect(kInf, 5, 0), false},
        {Vect(5, -kInf, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InPixelRange(size, c.p), c.inside) << c.p.X << ", " << c.p.Y;
}

TEST(UndistortionMaths, PixelMapAndColourOfTheWorkedRectangle)
{
    // Markers at pixel centres: output pixel (i, j) maps to raw (i + 0.5, j + 60.5).
    const QImage raw = undistorttest::pattern(1150, 290);
    const TkFPointArray8 markers = rectangle(100.5, 80.5, 1100.5, 280.5);
    const RkVector frDim = Vect(1.0, 0.2, 0);
    const RkVector origin = Vect(575, 145, 0);
    const double radius = std::sqrt(575.0 * 575 + 145.0 * 145);
    const TkVectorArray8 points = ScaleMarkersFromImg(markers, radius, origin);
    const RkVector up = FMAParams(markers, frDim, 1.0);
    const TkDoubleArray4 z = PDAParams(points);
    for (int i = 0; i < 1200; i += 17) {
        for (int j = 0; j < 240; j += 7) {
            EXPECT_TRUE(near(PixelMap(up, frDim, xHat, origin, points, z, radius, 0.1, i, j),
                             Vect(i + 0.5, j + 60.5, 0), 1e-9));
            const QRgb expected = i <= 1148 && j <= 228 ? raw.pixel(i, j + 60) : qRgb(0, 0, 0);
            EXPECT_EQ(
                PixelColor(raw, raw.size(), up, frDim, xHat, origin, points, z, radius, 0.1, i, j),
                expected);
        }
    }
}

TEST(UndistortionMaths, PixelColorIsBlackWhereTheMapHasNoPoint)
{
    // All markers on one line: the lines of every pixel are parallel and its position NaN.
    const QImage raw = undistorttest::pattern(8, 8);
    TkVectorArray8 points;
    for (std::size_t k = 0; k < 8; ++k)
        points[k] = Vect(0.1 * static_cast<double>(k), 0, 0);
    const RkVector up = Vect(5, 5, 0.1);
    const RkVector p =
        PixelMap(up, Vect(0.5, 0.5, 0), xHat, Vect(4, 4, 0), points, {1, 1, 1, 1}, 4.0, 0.1, 3, 3);
    EXPECT_TRUE(std::isnan(p.X));
    EXPECT_EQ(PixelColor(raw, raw.size(), up, Vect(0.5, 0.5, 0), xHat, Vect(4, 4, 0), points,
                         {1, 1, 1, 1}, 4.0, 0.1, 3, 3),
              qRgb(0, 0, 0));
}

} // namespace
