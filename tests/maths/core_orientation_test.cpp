// Core orientation conversions: borehole direction, dip and azimuth, alpha and beta in the three
// conventions, the observer frame and the in-situ frame.
#include "maths/core_orientation.h"
#include "maths_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using mathstest::near;
using mathstest::raises;

namespace {

// These are the sine values of 60 and 45 degrees. A unit direction plunging 60 degrees has a
// horizontal part of 0.5 and a vertical part of kHalfRoot3.
const double kHalfRoot3 = std::sqrt(3.0) / 2;
const double kHalfRoot2 = std::sqrt(2.0) / 2;

// The expected vectors fit X = cos(plunge) sin(trend), Y = cos(plunge) cos(trend) and Z =
// sin(plunge), with trend measured from +Y towards +X. Plunge -45 and trend 225 split the
// horizontal length kHalfRoot2 into (-0.5, -0.5) and give Z = -kHalfRoot2. Plunge 90 gives +Z
// whatever the trend.
TEST(CoreOrientation, PlungeTrendToBoreholeDirection)
{
    const struct {
        double plunge, trend;
        RkVector expected;
    } cases[] = {
        {0, 90, xHat},
        {0, 0, yHat},
        {90, 37, zHat},
        {-60, 0, Vect(0, 0.5, -kHalfRoot3)},
        {-45, 225, Vect(-0.5, -0.5, -kHalfRoot2)},
    };
    for (const auto& c : cases) {
        RkVector direction;
        PlungeTrendToBoreholeDirection(c.plunge, c.trend, direction);
        // The streamed plunge and trend name the failing case.
        EXPECT_TRUE(near(direction, c.expected, 1e-12)) << c.plunge << "/" << c.trend;
    }
}

// The expected values fit the following rule. A pole with negative Z is reversed, dip is its angle
// from the vertical, and azimuth is the bearing of its horizontal part from +Y towards +X. So (1,
// 1, -√2) becomes (-1, -1, √2): 45 degrees from vertical, bearing 225. (-3, 0, 4) makes acos(4/5)
// with the vertical and bears 270. The zero pole is expected to give dip 90 and azimuth 0.
TEST(CoreOrientation, InSituPlanePoleToDipAzimuth)
{
    const struct {
        RkVector pole;
        double dip, azimuth;
    } cases[] = {
        {Vect(0, 0, -1), 0, 0},
        {xHat, 90, 90},
        {Vect(0, -1, 0), 90, 180},
        {vZero, 90, 0},
        {Vect(0, 1, 1), 45, 0},
        {Vect(1, 1, -std::sqrt(2.0)), 45, 225},
        {Vect(-3, 0, 4), std::acos(0.8) * 180 / std::numbers::pi, 270},
    };
    for (const auto& c : cases) {
        // Starting at -1, which is outside both ranges, shows whether the call wrote each output.
        double dip = -1, azimuth = -1;
        InSituPlanePoleToDipAzimuth(c.pole, dip, azimuth);
        EXPECT_NEAR(dip, c.dip, 1e-9) << ::testing::PrintToString(c.pole);
        EXPECT_NEAR(azimuth, c.azimuth, 1e-9) << ::testing::PrintToString(c.pole);
    }
}

// The expected values fit this rule. Alpha is 90 minus the angle between the pole line and X. Beta
// is the bearing of the pole's Y-Z part from -Z towards +Y, after a pole with positive X is
// reversed. So (1, 1, 0) becomes (-1, -1, 0), whose Y-Z part points along -Y, giving 270. A pole
// along X and the zero pole have no Y-Z part and are expected to give beta 180.
TEST(CoreOrientation, AxisPlanePoleToAlphaBetaLV)
{
    const struct {
        RkVector pole;
        double alpha, beta;
    } cases[] = {
        {Vect(-1, 0, 0), 90, 180},
        {xHat, 90, 180},
        {yHat, 0, 90},
        {zHat, 0, 180},
        {Vect(0, -1, 0), 0, 270},
        {Vect(0, 0, -1), 0, 0},
        {vZero, 0, 180},
        {Vect(-1, 0, 1), 45, 180},
        {Vect(1, 1, 0), 45, 270},
    };
    for (const auto& c : cases) {
        double alpha = -1, beta = -1;
        AxisPlanePoleToAlphaBetaLV(c.pole, alpha, beta);
        EXPECT_NEAR(alpha, c.alpha, 1e-9) << ::testing::PrintToString(c.pole);
        EXPECT_NEAR(beta, c.beta, 1e-9) << ::testing::PrintToString(c.pole);
    }
}

// The expected values fit top beta = 360 - beta and bottom beta = beta + 180, both modulo 360.
// Alpha 120 folds to 180 - 120 = 60, and both betas shift by a further 180, so 320 becomes 140 and
// 220 becomes 40.
TEST(CoreOrientation, StickConventions)
{
    const struct {
        double alpha, beta;
        double topAlpha, topBeta;
        double bottomAlpha, bottomBeta;
    } cases[] = {
        {30, 40, 30, 320, 30, 220}, {120, 40, 60, 140, 60, 40}, {30, 0, 30, 0, 30, 180},
        {30, 200, 30, 160, 30, 20}, {90, 10, 90, 350, 90, 190},
    };
    for (const auto& c : cases) {
        double alpha = -1, beta = -1;
        AlphaBetaLVtoTStick(c.alpha, c.beta, alpha, beta);
        EXPECT_DOUBLE_EQ(alpha, c.topAlpha);
        EXPECT_DOUBLE_EQ(beta, c.topBeta);
        AlphaBetaLVtoBStick(c.alpha, c.beta, alpha, beta);
        EXPECT_DOUBLE_EQ(alpha, c.bottomAlpha);
        EXPECT_DOUBLE_EQ(beta, c.bottomBeta);
    }
}

TEST(CoreOrientation, ObserverFrame)
{
    // Segment along Y, orientation line along X: e2 = X x Y = Z.
    const RkVector segment = yHat * 2;
    const RkVector orientationLine = xHat * 3;
    // Each expected observer pole is the axis pole with its components rotated, (x, y, z) to (z,
    // x, y), so (1, 2, 3) gives (3, 1, 2). The lengths 2 and 3 of the two directions do not show
    // in the results.
    const struct {
        RkVector axisPole, observerPole;
    } cases[] = {
        {xHat, yHat},
        {yHat, zHat},
        {zHat, xHat},
        {Vect(1, 2, 3), Vect(3, 1, 2)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(near(AxisPlanePoleToObserverPlanePole(segment, orientationLine, c.axisPole),
                         c.observerPole));
        // The reverse conversion is checked on the same pairs.
        EXPECT_TRUE(near(ObserverPlanePoleToAxisPlanePole(segment, orientationLine, c.observerPole),
                         c.axisPole));
    }
    // With perpendicular directions the two conversions undo each other.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // The fixed seed makes these fifty draws repeatable.
    for (int i = 0; i < 50; ++i) {
        const RkVector s = Vect(value(random), value(random), value(random));
        // Crossing s with another vector makes o perpendicular to s, which is the condition the
        // round trip is expected to hold under.
        const RkVector o = s.CrossProd(Vect(value(random), value(random), value(random)));
        const RkVector pole = Vect(value(random), value(random), value(random));
        const RkVector back =
            ObserverPlanePoleToAxisPlanePole(s, o, AxisPlanePoleToObserverPlanePole(s, o, pole));
        EXPECT_TRUE(near(back, pole, 1e-9));
    }
}

TEST(CoreOrientation, AxisPlanePoleToInSituPlanePole)
{
    const RkVector vertical = Vect(0, 0, -1);
    const RkVector inclined = Vect(0, 0.5, -kHalfRoot3); // plunge -60, trend 0
    const auto bottom = TkCoreOrientation::coBottomside;
    const auto top = TkCoreOrientation::coTopside;
    // With bottomside orientation and a vertical hole, axis X maps to the unit borehole direction,
    // Y to +X and Z to -Y. Topside reverses the images of Y and Z. For the inclined hole the Z
    // image (0, -kHalfRoot3, -0.5) has zero dot product with the borehole (0, 0.5, -kHalfRoot3).
    // Scaling the borehole by 4 changes nothing.
    const struct {
        TkCoreOrientation orientation;
        RkVector borehole, axisPole, expected;
    } cases[] = {
        {bottom, vertical, xHat, vertical},
        {bottom, vertical, yHat, xHat},
        {bottom, vertical, zHat, Vect(0, -1, 0)},
        {top, vertical, yHat, -xHat},
        {top, vertical, zHat, yHat},
        {bottom, inclined * 4, xHat, inclined},
        {bottom, inclined, yHat, xHat},
        {bottom, inclined, zHat, Vect(0, -kHalfRoot3, -0.5)},
        {top, inclined, yHat, -xHat},
        {top, inclined, zHat, Vect(0, kHalfRoot3, 0.5)},
        {bottom, Vect(1e-14, 0, -1), yHat, xHat}, // vertical within rounding
    };
    for (const auto& c : cases) {
        const RkVector inSitu =
            AxisPlanePoleToInSituPlanePole(c.orientation, c.axisPole, c.borehole);
        EXPECT_TRUE(near(inSitu, c.expected, 1e-12)) << ::testing::PrintToString(c.axisPole);
    }
    // Both the named unoriented value and 7, an integer cast to the enum outside its named values,
    // must raise the same message.
    for (auto unoriented : {TkCoreOrientation::coUnoriented, static_cast<TkCoreOrientation>(7)})
        EXPECT_TRUE(
            raises([&] { (void)AxisPlanePoleToInSituPlanePole(unoriented, xHat, vertical); },
                   "Cannot calculate axis coordinate system for unoriented core"));
}

// Whatever the pole, the reported angles are finite and inside their ranges.
TEST(CoreOrientation, AnglesStayInRange)
{
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> zeroed(0, 7);
    for (int i = 0; i < 2000; ++i) {
        RkVector pole = Vect(value(random), value(random), value(random));
        const int mask = zeroed(random); // also poles along axes and planes of the frame
        // Bit k of the mask zeroes component k. Mask 7 gives the zero pole, one bit gives a pole
        // in a coordinate plane, and two bits give a pole along an axis.
        for (int k = 0; k < 3; ++k)
            if (mask & (1 << k))
                pole.setElement(k, 0.0);
        double dip, azimuth, alpha, beta;
        InSituPlanePoleToDipAzimuth(pole, dip, azimuth);
        AxisPlanePoleToAlphaBetaLV(pole, alpha, beta);
        EXPECT_TRUE(dip >= 0 && dip <= 90) << dip;
        // Azimuth and beta must stay strictly below 360, so a full turn has to come out as 0.
        EXPECT_TRUE(azimuth >= 0 && azimuth < 360) << azimuth;
        EXPECT_TRUE(alpha >= 0 && alpha <= 90) << alpha;
        EXPECT_TRUE(beta >= 0 && beta < 360) << beta;
    }
}

} // namespace
