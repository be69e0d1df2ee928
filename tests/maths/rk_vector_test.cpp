// RkVector and RkFPoint: arithmetic, unit vectors, near-equality, element access, text form,
// rounding to integer points and the single-precision stream form.
#include "maths/fixed_arrays.h" // compiled here; the arrays have no behaviour
#include "maths/rk_fpoint.h"
#include "maths/rk_vector.h"
#include "maths_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <climits>
#include <cmath>
#include <limits>

using mathstest::near;
using mathstest::raises;
using mathstest::ScopedLocale;

namespace {

// a·b = -4 + 1 + 6 = 3, and |(2,3,6)| = √(4+9+36) = 7.
TEST(RkVector, Arithmetic)
{
    const RkVector a = Vect(1, 2, 3);
    const RkVector b = Vect(-4, 0.5, 2);
    EXPECT_TRUE(near(a.Add(b), Vect(-3, 2.5, 5)));
    EXPECT_TRUE(near(a.Sub(b), Vect(5, 1.5, 1)));
    EXPECT_TRUE(near(a.Scale(-2), Vect(-2, -4, -6)));
    EXPECT_TRUE(near(a.ElementMultiply(b), Vect(-4, 1, 6)));
    EXPECT_DOUBLE_EQ(a.DotProd(b), 3.0);
    EXPECT_DOUBLE_EQ(Vect(2, 3, 6).Norm(), 7.0);
    // Right-handed and perpendicular to both factors.
    EXPECT_TRUE(near(xHat.CrossProd(yHat), zHat));
    EXPECT_TRUE(near(yHat.CrossProd(xHat), -zHat));
    // a×b is (2.5, -14, 8.5). Its dot product with a is 2.5 - 28 + 25.5 = 0. The 1e-12 tolerance
    // absorbs rounding.
    const RkVector c = a.CrossProd(b);
    EXPECT_NEAR(c.DotProd(a), 0.0, 1e-12);
    EXPECT_NEAR(c.DotProd(b), 0.0, 1e-12);
    // Building from an FPoint sets z to 0, and ToFloatPoint drops z.
    EXPECT_TRUE(near(Vect(FPoint(1.5, -2)), Vect(1.5, -2, 0)));
    EXPECT_EQ(Vect(1, 2, 3).ToFloatPoint(), QPointF(1, 2));
}

TEST(RkVector, UnitVectorOfTinyVectorIsZero)
{
    // The norm 5 gives (0, 0.6, 0.8).
    EXPECT_TRUE(near(Vect(0, 3, 4).UnitVector(), Vect(0, 0.6, 0.8)));
    // A norm of 1e-13 yields the zero vector rather than a direction, and the zero vector itself
    // yields zero without dividing by its norm.
    EXPECT_TRUE(near(Vect(1e-13, 0, 0).UnitVector(), vZero));
    EXPECT_TRUE(near(vZero.UnitVector(), vZero));
    EXPECT_TRUE(near(FPoint(3, -4).UnitFPoint(), FPoint(0.6, -0.8)));
    EXPECT_TRUE(near(FPoint(0, 1e-13).UnitFPoint(), pZero));
}

// With epsilon 0, the default tolerance applies. Near zero, 1e-12 counts as equal and 2e-12 does
// not. At 1e6, a difference of 5e-7 still counts as equal, so large values are compared
// relatively. An explicit 0.1 accepts differences of 0.05 and refuses 0.2.
TEST(RkVector, EqualUsesTheDefaultToleranceForZero)
{
    const struct {
        RkVector a;
        RkVector b;
        double epsilon;
        bool equal;
    } cases[] = {
        {Vect(1, 2, 3), Vect(1 + 1e-13, 2, 3), 0, true},
        {Vect(1, 2, 3), Vect(1 + 1e-11, 2, 3), 0, false},
        {Vect(1e-12, -1e-12, 0), vZero, 0, true},
        {Vect(2e-12, 0, 0), vZero, 0, false},
        {Vect(1e6, 0, 0), Vect(1e6 + 5e-7, 0, 0), 0, true}, // relative for large values
        {Vect(1, 2, 3), Vect(1.05, 2, 2.95), 0.1, true},
        {Vect(1, 2, 3), Vect(1, 2.2, 3), 0.1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.Equal(c.b, c.epsilon), c.equal) << ::testing::PrintToString(c.b);
    // FPoint uses the same default: 1e-12 off zero in y is equal, 1e-11 is not.
    EXPECT_TRUE(FPoint(1, 0).Equal(FPoint(1 + 1e-13, 1e-12)));
    EXPECT_FALSE(FPoint(1, 0).Equal(FPoint(1, 1e-11)));
}

TEST(RkVector, ElementAccessChecksTheIndex)
{
    RkVector v = Vect(1, 2, 3);
    for (int i = 0; i < 3; ++i) {
        v.setElement(i, 10 + i);
        EXPECT_EQ(v.getElement(i), 10 + i);
    }
    EXPECT_TRUE(near(v, Vect(10, 11, 12)));
    // Both one past the end and a negative index raise.
    for (int bad : {3, -1}) {
        EXPECT_TRUE(raises([&] { (void)v.getElement(bad); }, "Error accessing vector element"));
        EXPECT_TRUE(raises([&] { v.setElement(bad, 99); }, "Error accessing vector element"));
    }
    // The failed setElement calls left every element as it was.
    EXPECT_TRUE(near(v, Vect(10, 11, 12)));
}

// Places of 0 or more give fixed decimals in "( a, b, c )". Places of -1 give the general form in
// "(a,b,c)". Under German, the decimal comma makes the compact form read as more numbers than
// there are. At 0 places, -0.0001 loses its sign.
TEST(RkVector, ToString)
{
    const struct {
        RkVector v;
        int places;
        const char* point;
        const char* comma;
    } cases[] = {
        {Vect(1, 2.5, -3), 2, "( 1.00, 2.50, -3.00 )", "( 1,00, 2,50, -3,00 )"},
        {Vect(1, 2.5, -3), -1, "(1,2.5,-3)", "(1,2,5,-3)"},
        {Vect(0.125, -0.0001, 1e-7), 0, "( 0, 0, 0 )", "( 0, 0, 0 )"},
        {Vect(0.125, -0.0001, 1e-7), -1, "(0.125,-0.0001,1E-7)", "(0,125,-0,0001,1E-7)"},
    };
    // Each row runs in C and then in German. The inner braces end the C locale before the German
    // one is taken.
    for (const auto& c : cases) {
        {
            const ScopedLocale locale(QLocale::c());
            EXPECT_EQ(c.v.ToString(c.places).toStdString(), c.point);
        }
        const ScopedLocale locale{QLocale(QLocale::German)};
        EXPECT_EQ(c.v.ToString(c.places).toStdString(), c.comma);
    }
}

TEST(RkFPoint, ArithmeticAndOrthogonal)
{
    const RkFPoint a = FPoint(3, -1);
    EXPECT_TRUE(near(a.Add(FPoint(1, 1)), FPoint(4, 0)));
    EXPECT_TRUE(near(a.Sub(FPoint(1, 1)), FPoint(2, -2)));
    EXPECT_TRUE(near(a.Scale(2), FPoint(6, -2)));
    EXPECT_TRUE(near(a.ElementMultiply(FPoint(2, 3)), FPoint(6, -3)));
    EXPECT_DOUBLE_EQ(a.DotProd(FPoint(2, 3)), 3.0);
    EXPECT_DOUBLE_EQ(FPoint(3, 4).Norm(), 5.0);
    EXPECT_TRUE(near(pxHat.Orthogonal(), pyHat));
    // A quarter turn applied twice negates the point: (3,-1) becomes (-3,1).
    EXPECT_TRUE(near(a.Orthogonal().Orthogonal(), FPoint(-3, 1)));
    EXPECT_DOUBLE_EQ(a.Orthogonal().DotProd(a), 0.0);
    EXPECT_TRUE(near(FPoint(QPointF(1.25, -7)), FPoint(1.25, -7)));
    EXPECT_EQ(FPoint(1.25, -7).ToFloatPoint(), QPointF(1.25, -7));
}

// Halves go to the even integer: 2.5 becomes 2, 3.5 becomes 4, and -1.5 becomes -2. Values beyond
// the int range clamp to INT_MAX or INT_MIN, and NaN gives 0. 2147483646.5 rounds to the even
// 2147483646, one below INT_MAX.
TEST(RkFPoint, ToPointRoundsHalvesToEven)
{
    const struct {
        RkFPoint p;
        QPoint expected;
    } cases[] = {
        {FPoint(2.5, 3.5), QPoint(2, 4)},
        {FPoint(-0.5, 0.5), QPoint(0, 0)},
        {FPoint(-2.5, -1.5), QPoint(-2, -2)},
        {FPoint(1.49, -1.51), QPoint(1, -2)},
        {FPoint(1e300, -1e300), QPoint(INT_MAX, INT_MIN)},
        {FPoint(std::numeric_limits<double>::quiet_NaN(), 2147483646.5), QPoint(0, 2147483646)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.p.ToPoint(), c.expected) << ::testing::PrintToString(c.p);
}

TEST(RkFPoint, SingleFloatStreamForm)
{
    QBuffer buffer;
    // ReadWrite lets the same buffer be written and then read again after seek(0).
    buffer.open(QIODevice::ReadWrite);
    FPoint(1.0, -2.0).SaveToStreamAsFloatPoint(buffer);
    FPoint(0.1, 1e300).SaveToStreamAsFloatPoint(buffer);
    EXPECT_EQ(buffer.data().left(8), testsupport::hex("0000803F 000000C0"));
    // Each point takes 8 bytes, two 4-byte floats, so two points make 16.
    ASSERT_EQ(buffer.size(), 16);

    buffer.seek(0);
    RkFPoint p;
    p.LoadFloatPointFromStream(buffer);
    // A tolerance of 0 demands exact values; 1 and -2 are exact as floats.
    EXPECT_TRUE(near(p, FPoint(1, -2), 0));
    p.LoadFloatPointFromStream(buffer);
    // X reads back as the float nearest 0.1 widened to double, not 0.1 itself. 1e300, beyond float
    // range, comes back as infinity.
    EXPECT_EQ(p.X, static_cast<double>(0.1f));
    EXPECT_EQ(p.Y, std::numeric_limits<double>::infinity());

    // Too few bytes left: the error is raised and the point kept.
    QBuffer shortBuffer;
    // Six bytes: one full float and half of the next, two short of a point.
    shortBuffer.setData(testsupport::hex("0000803F 0000"));
    shortBuffer.open(QIODevice::ReadOnly);
    RkFPoint kept = FPoint(5, 6);
    EXPECT_TRUE(raises([&] { kept.LoadFloatPointFromStream(shortBuffer); }, "Stream read error"));
    EXPECT_TRUE(near(kept, FPoint(5, 6), 0));
}

} // namespace
