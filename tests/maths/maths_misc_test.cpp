// The near-equality rule and the small numeric helpers: floored remainder, full-circle
// arctangent, interval test and rectangle normalisation.
#include "maths/maths_misc.h"
#include "maths/near_equal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// NaN and infinity feed the invalid-input cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MathsNearEqual, ZeroToleranceIsRelativeWithAFloor)
{
    // With epsilon 0, the tolerance is 1e-12 of the smaller magnitude but never less than 1e-12.
    // Near 1e9 it is 1e-3, so a difference of 1e-4 passes and 1e-2 fails. Against 0 it stays
    // 1e-12. With epsilon 0.5, a difference of 0.4 passes and 0.6 fails. NaN never equals NaN.
    const struct {
        double a, b, epsilon;
        bool equal;
    } cases[] = {
        {1.0, 1.0 + 1e-13, 0, true}, {1.0, 1.0 + 1e-11, 0, false},
        {1e-12, 0, 0, true},         {-1e-12, 0, 0, true},
        {1.1e-12, 0, 0, false},      {1e9, 1e9 + 1e-4, 0, true}, // 1e-12 of the smaller magnitude
        {1e9, 1e9 + 1e-2, 0, false}, {1.0, 1.4, 0.5, true},
        {1.0, 1.6, 0.5, false},      {kNaN, kNaN, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kNearEqual(c.a, c.b, c.epsilon), c.equal) << c.a << " ~ " << c.b;
    // The long double form accepts a difference equal to its epsilon and rejects one twice as
    // large.
    EXPECT_TRUE(kNearEqualExt(1e-20L, 0.0L, 1e-20L));
    EXPECT_FALSE(kNearEqualExt(2e-20L, 0.0L, 1e-20L));
}

TEST(kFloatMod, FlooredRemainderOnDoubles)
{
    // The remainder takes the sign of b, so -30 mod 360 is 330 and 30 mod -360 is -330. 5e9 leaves
    // 320, so -5e9 gives 360 - 320 = 40.
    const struct {
        double a, b, expected;
    } cases[] = {
        {-30, 360, 330},
        {720, 360, 0},
        {370, 360, 10},
        {-720, 360, 0},
        {30, -360, -330},
        {1e20, 360, 280}, // far beyond a 32-bit quotient
        {-5e9, 360, 40},  // 5e9 = 13888888 * 360 + 320
        {2.5 * std::numbers::pi, 2 * std::numbers::pi, 0.5 * std::numbers::pi},
    };
    for (const auto& c : cases) {
        const double r = kFloatMod(c.a, c.b);
        EXPECT_NEAR(r, c.expected, 1e-12) << c.a << " mod " << c.b;
        // Exact multiples such as 720 and -720 must give +0, not -0.
        EXPECT_FALSE(std::signbit(r) && r == 0.0) << "negative zero for " << c.a;
    }
    // A tiny negative value would round to b itself; the result stays below b.
    EXPECT_EQ(kFloatMod(-1e-20, 360), 0.0);
    EXPECT_LT(kFloatMod(-1e-13, 360), 360.0);
    // A NaN or infinite dividend and a zero, infinite or NaN divisor all give NaN.
    for (const auto& bad : {std::pair{kNaN, 360.0}, std::pair{kInf, 360.0}, std::pair{-kInf, 1.0},
                            std::pair{10.0, kInf}, std::pair{10.0, 0.0}, std::pair{1.0, kNaN}})
        EXPECT_TRUE(std::isnan(kFloatMod(bad.first, bad.second))) << bad.first << " " << bad.second;
}

TEST(kFancyArcTan, FullCircle)
{
    const double pi = std::numbers::pi;
    // Results lie in [0, 2π). A negative sine with zero cosine gives 3π/2 rather than -π/2, and
    // (0, 0) gives 0.
    const struct {
        double s, c, expected;
    } cases[] =
        {
            {1, 0, pi / 2},     {-1, 0, 3 * pi / 2}, {0, -1, pi},          {0, 0, 0},
            {0, 1, 0},          {1, 1, pi / 4},      {-1, -1, 5 * pi / 4}, {2, -2, 3 * pi / 4},
            {5, 1e-13, pi / 2}, // a near-zero cosine counts as zero
        };
    for (const auto& c : cases)
        EXPECT_NEAR(kFancyArcTan(c.s, c.c), c.expected, 1e-12) << c.s << ", " << c.c;
    // A tiny negative sine lands just under 2π. At -1e-300 the difference 2π - 1e-300 rounds to 2π
    // in doubles, yet the result must still stay inside [0, 2π).
    const double justBelow = kFancyArcTan(-1e-13, 1);
    EXPECT_LT(justBelow, kTwoPi);
    EXPECT_GT(justBelow, kTwoPi - 1e-12);
    EXPECT_LT(kFancyArcTan(-1e-300, 1), kTwoPi);
    EXPECT_GE(kFancyArcTan(-1e-300, 1), 0.0);
}

TEST(kBetweenBounds, BothBoundsIncludedInEitherOrder)
{
    // Bounds may come in either order and both are included. A NaN value is never between them.
    const struct {
        double a, b, v;
        bool between;
    } cases[] = {
        {5, 1, 3, true},
        {1, 5, 5, true},
        {5, 1, 1, true},
        {1, 5, 5.0000001, false},
        {1, 5, 0.9999999, false},
        {0.1, 1.8, 0.2, true},  // |v-a| + |v-b| exceeds |a-b| by rounding
                                // here
        {-7.3, 6.9, 3.5, true}, // and here
        {2, 2, 2, true},
        {1, 5, kNaN, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kBetweenBounds(c.a, c.b, c.v), c.between) << c.a << " " << c.b << " " << c.v;
}

TEST(kNormalRect, OrdersTheOriginalCorners)
{
    // Each pair holds two opposite corners in any order. Left and top must be the smaller
    // coordinates and right and bottom the larger, compared exactly with EXPECT_EQ.
    const struct {
        QPointF first, second;
        QRectF expected;
    } cases[] = {
        {{10, 5}, {2, 8}, QRectF(QPointF(2, 5), QPointF(10, 8))},
        {{10, 8}, {2, 5}, QRectF(QPointF(2, 5), QPointF(10, 8))},
        {{2, 5}, {10, 8}, QRectF(QPointF(2, 5), QPointF(10, 8))},
        {{-1.5, 3}, {-4, -3}, QRectF(QPointF(-4, -3), QPointF(-1.5, 3))},
    };
    for (const auto& c : cases) {
        const QRectF r = kNormalRect(QRectF(c.first, c.second));
        EXPECT_EQ(r.left(), c.expected.left());
        EXPECT_EQ(r.top(), c.expected.top());
        EXPECT_EQ(r.right(), c.expected.right());
        EXPECT_EQ(r.bottom(), c.expected.bottom());
    }
}

TEST(MathsAngles, DegreesAndRadians)
{
    EXPECT_DOUBLE_EQ(kDegToRad(180), std::numbers::pi);
    EXPECT_DOUBLE_EQ(kRadToDeg(std::numbers::pi / 2), 90.0);
    // The round trip through radians must come back within a few units in the last place.
    EXPECT_DOUBLE_EQ(kRadToDeg(kDegToRad(37.5)), 37.5);
}

} // namespace
