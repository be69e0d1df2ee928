// Piecewise polynomials and the interpolants built on them.
#include "core/ek_exception.h"
#include "drevant/surveys/tk_interpolant.h"
#include "drevant/surveys/tk_piecewise_polynomial.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using TkType = TkPolynomialInterpolant::TkInterpolantType;

// The quiet NaN fails every comparison, so the tests use it to check that it lies in no domain and
// is rejected by each call that takes an x.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs the call and returns the message of any EkException it throws, or "(none)" when it returns
// normally, so a test can compare error texts with EXPECT_EQ. Exceptions of any other type are not
// caught and fail the test.
QString errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EkException& e) {
        return e.message();
    }
    return QStringLiteral("(none)");
}

// Compares X, Y and Z separately within an absolute tolerance. The default 1e-12 suits results
// that are exact in principle; checks that go through integrals of splines pass 1e-9.
void expectVector(const RkVector& actual, const RkVector& expected, double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// A constant 1 x 1 piece.
RkMatrix constant(double aValue)
{
    RkMatrix m(1, 1);
    m.setElement(0, 0, aValue);
    return m;
}

// Reads row 0, column 0, the single value of a result from a one-row polynomial.
double at(const RkMatrix& aColumn)
{
    return aColumn.getElement(0, 0);
}

// The list is declared before the interpolant because members are built in declaration order, so
// the interpolant's pointer already refers to a constructed list.
struct Stations {
    TkPathElementList list;
    TkPolynomialInterpolant interpolant{&list};

    // Appends the stations in the order given, then sets the construction type and calls
    // Calculate. Each test therefore sees the list after Calculate has prepared it, including any
    // station it added at depth 0.
    Stations(std::initializer_list<std::pair<double, RkVector>> aStations, TkType aType)
    {
        for (const auto& [depth, vector] : aStations) {
            auto element = std::make_unique<TkPathElement>();
            element->Depth = depth;
            element->Vector = vector;
            list.append(std::move(element));
        }
        interpolant.setInterpolantType(aType);
        interpolant.Calculate();
    }
};

TEST(PolynomialInterpolant, LinearStationsGiveValuesSlopesAndIntegrals)
{
    // Worked numbers: Y rises from 0 to 1 over 100, giving 0.5 at 50 and a slope of 1 / 100 =
    // 0.01. Its integral to 100 is the mean 0.5 times 100, which is 50, while a constant Z of -1
    // integrates to -100.
    Stations s({{0, Vect(0, 0, -1)}, {100, Vect(0, 1, -1)}}, TkType::itLinear);
    expectVector(s.interpolant.ValueAtX(50), Vect(0, 0.5, -1));
    expectVector(s.interpolant.DerivativeAtX(50), Vect(0, 0.01, 0));
    expectVector(s.interpolant.IntegralAtX(100), Vect(0, 50, -100));
    // Two stations make the same single linear piece whichever the construction.
    for (TkType type : {TkType::itQuadratic, TkType::itCubic}) {
        Stations other({{0, Vect(0, 0, -1)}, {100, Vect(0, 1, -1)}}, type);
        expectVector(other.interpolant.ValueAtX(50), Vect(0, 0.5, -1));
        expectVector(other.interpolant.IntegralAtX(100), Vect(0, 50, -100));
    }
}

TEST(PolynomialInterpolant, StationPreparationAndTooFewStations)
{
    // A single station below the top gets a station at depth 0 with its vector.
    Stations one({{30, Vect(1, 2, 3)}}, TkType::itCubic);
    // The added top station copies the vector at depth 30, so the single piece on [0, 30] is
    // constant and has that value at every depth, 17 included.
    ASSERT_EQ(one.list.Count(), 2);
    EXPECT_EQ(one.list.at(0)->Depth, 0.0);
    expectVector(one.list.at(0)->Vector, Vect(1, 2, 3));
    ASSERT_EQ(one.interpolant.Polynomial().Pieces().size(), 1u);
    EXPECT_EQ(one.interpolant.Polynomial().X_Max(), 30.0);
    expectVector(one.interpolant.ValueAtX(17), Vect(1, 2, 3));

    // No stations: the station (0, vZero) and no piece. A single station at the top makes
    // no piece for any construction, the quadratic one included.
    for (TkType type : {TkType::itLinear, TkType::itQuadratic, TkType::itCubic}) {
        SCOPED_TRACE(static_cast<int>(type));
        Stations none({}, type);
        ASSERT_EQ(none.list.Count(), 1);
        EXPECT_EQ(none.list.at(0)->Depth, 0.0);
        EXPECT_TRUE(none.interpolant.Polynomial().Pieces().empty());
        // Calculate leaves no piece here, so every evaluation ends in this error.
        EXPECT_EQ(errorOf([&] { none.interpolant.ValueAtX(0); }),
                  "Cannot evaluate polynomial with no pieces");
        Stations top({{0, Vect(0, 0, -1)}}, type);
        EXPECT_EQ(top.list.Count(), 1);
        EXPECT_TRUE(top.interpolant.Polynomial().Pieces().empty());
    }
}

TEST(PolynomialInterpolant, DomainErrors)
{
    Stations s({{0, Vect(0, 0, -1)}, {100, Vect(0, 1, -1)}}, TkType::itCubic);
    const TkPieceWisePolynomial& p = s.interpolant.Polynomial();
    // The domain is [0, 100]. A negative target of the integral gives its own message, while
    // values beyond the end give the domain error.
    EXPECT_EQ(errorOf([&] { s.interpolant.ValueAtX(100.5); }), "X is outside domain");
    EXPECT_EQ(errorOf([&] { s.interpolant.DerivativeAtX(-0.1); }), "X is outside domain");
    EXPECT_EQ(errorOf([&] { s.interpolant.IntegralAtX(-1); }), "Cannot integrate backwards!");
    EXPECT_EQ(errorOf([&] { s.interpolant.IntegralAtX(101); }), "X is outside domain");
    // NaN lies in no domain.
    EXPECT_FALSE(p.CanCalculate(kNaN));
    EXPECT_EQ(errorOf([&] { s.interpolant.ValueAtX(kNaN); }), "X is outside domain");
    EXPECT_EQ(errorOf([&] { s.interpolant.IntegralAtX(kNaN); }), "X is outside domain");
    EXPECT_EQ(errorOf([&] { p.IntegralAtXFromX_0(50, kNaN); }), "X is outside domain");
    EXPECT_TRUE(p.CanCalculate(0));
    EXPECT_TRUE(p.CanCalculate(100));
    // The upper bound is inclusive and has no tolerance, so even 1e-6 past the end is refused.
    EXPECT_FALSE(p.CanCalculate(100.000001));
}

TEST(PolynomialInterpolant, NaturalCubicSpline)
{
    // Collinear, evenly spaced vectors: a straight line, c and d zero.
    Stations line(
        {{0, Vect(0, 0, 0)}, {10, Vect(1, 2, 3)}, {20, Vect(2, 4, 6)}, {30, Vect(3, 6, 9)}},
        TkType::itCubic);
    for (const RkPolynomialPiece& piece : line.interpolant.Polynomial().Pieces()) {
        // Columns 2 and 3 hold the quadratic and cubic coefficients, and these vanish when the
        // stations are collinear and evenly spaced.
        ASSERT_EQ(piece.PolyMatrix().ColCount(), 4);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(piece.PolyMatrix().getElement(r, 2), 0.0, 1e-15);
            EXPECT_NEAR(piece.PolyMatrix().getElement(r, 3), 0.0, 1e-15);
        }
    }
    // 25 lies halfway between the stations at 20 and 30, so the value is the midpoint of their
    // vectors.
    expectVector(line.interpolant.ValueAtX(25), Vect(2.5, 5, 7.5));

    // y = 0, 1, 0 at x = 0, 1, 2: the natural spline -x^3/2 + 3x/2 on [0, 1], symmetric.
    Stations arch({{0, vZero}, {1, Vect(0, 1, 0)}, {2, vZero}}, TkType::itCubic);
    // Worked numbers for -x^3/2 + 3x/2: at 0.5 it is -0.0625 + 0.75 = 0.6875. Its slope -3x^2/2 +
    // 3/2 is 1.5 at 0 and 0 at 1. Its integral over [0, 1] is -1/8 + 3/4 = 0.625, doubled by
    // symmetry to 1.25.
    expectVector(arch.interpolant.ValueAtX(0.5), Vect(0, 0.6875, 0));
    expectVector(arch.interpolant.ValueAtX(1.5), Vect(0, 0.6875, 0));
    expectVector(arch.interpolant.DerivativeAtX(1), vZero);
    expectVector(arch.interpolant.DerivativeAtX(0), Vect(0, 1.5, 0));
    expectVector(arch.interpolant.IntegralAtX(2), Vect(0, 1.25, 0));
}

TEST(PolynomialInterpolant, QuadraticKeepsTheSlopeContinuous)
{
    // Worked numbers with t = x - 1 on the second piece: 1 + t - 2t^2 is 1 at t = 0.5 and 0 at t =
    // 1. Its slope at t = 0 is 1, which matches the first piece's slope.
    Stations s({{0, vZero}, {1, Vect(1, 0, 0)}, {2, vZero}}, TkType::itQuadratic);
    // The first piece is linear; the second starts with its end slope.
    expectVector(s.interpolant.ValueAtX(0.5), Vect(0.5, 0, 0));
    // 0.999999 is still on the first piece and 1 is the start of the second, so together they
    // check the slope from both sides of the join.
    expectVector(s.interpolant.DerivativeAtX(0.999999), Vect(1, 0, 0));
    expectVector(s.interpolant.DerivativeAtX(1), Vect(1, 0, 0));
    // 1 + t - 2t^2 on the second piece.
    expectVector(s.interpolant.ValueAtX(1.5), Vect(1, 0, 0));
    expectVector(s.interpolant.ValueAtX(2), vZero);
}

TEST(PieceWisePolynomial, AddPieceOrdersCutsAndChecksRows)
{
    TkPieceWisePolynomial p;
    // The piece [0, 15] is added later but sorts first. Its end is cut to 10, where the piece
    // starting after it begins, and the domain still spans 0 to 20.
    p.AddPiece(10, 20, constant(2));
    p.AddPiece(0, 15, constant(1));
    ASSERT_EQ(p.Pieces().size(), 2u);
    EXPECT_EQ(p.Pieces()[0].X_Start, 0.0);
    EXPECT_EQ(p.Pieces()[0].X_End, 10.0);
    EXPECT_EQ(p.Pieces()[1].X_Start, 10.0);
    EXPECT_EQ(p.X_Min(), 0.0);
    EXPECT_EQ(p.X_Max(), 20.0);
    // Every piece must have as many rows as those already held, here one, so a two-row matrix is
    // refused.
    EXPECT_EQ(errorOf([&] { p.AddPiece(20, 30, RkMatrix(2, 1)); }),
              "Piecewise Polynomial row count error");

    // After clearing, the row count and X_Max fall back to 0, and evaluation reports that there
    // are no pieces.
    p.ClearPieces();
    EXPECT_EQ(p.NumRows(), 0);
    EXPECT_EQ(p.X_Max(), 0.0);
    EXPECT_EQ(errorOf([&] { p.ValueAtX(0); }), "Cannot evaluate polynomial with no pieces");
}

TEST(PieceWisePolynomial, APieceKeepsItsOwnCopyOfItsMatrix)
{
    // Coefficients 1 and 2 give 1 + 2t with t measured from the piece start 0. At 1 that is a
    // value of 3 and a slope of 2, which is why the later change to 100 must not show.
    RkMatrix m(1, 2);
    m.setElement(0, 0, 1);
    m.setElement(0, 1, 2);
    TkPieceWisePolynomial p;
    p.AddPiece(0, 10, m);
    m.setElement(0, 1, 100); // would show through a shared matrix
    EXPECT_EQ(at(p.ValueAtX(1)), 3.0);
    EXPECT_EQ(at(p.DerivativeAtX(1)), 2.0);
    EXPECT_EQ(p.Pieces()[0].PolyMatrix().getElement(0, 1), 2.0);
}

// Each piece governs from its start to the next piece's start, in values and integrals.
TEST(PieceWisePolynomial, IntegralsAgreeWithValuesOverOverlapsAndGaps)
{
    // Two constant pieces, 1 and 2, are checked by the value at a probe and by the integral from
    // 'from' to 'to'. Worked numbers for "gap": the first piece governs 0 to 10, giving 10, and
    // the second governs 10 to 15 at 2, giving another 10.
    struct Case {
        const char* name;
        double start0, end0, start1, end1;
        double probe, valueAtProbe;
        double from, to, integral;
    };
    const Case cases[] = {
        // [0, 10] = 1, then [5, 15] = 2: from 5 on the second piece governs.
        {"overlap", 0, 10, 5, 15, 7, 2, 0, 15, 5 * 1 + 10 * 2},
        {"overlap, inside", 0, 10, 5, 15, 7, 2, 2, 12, 3 * 1 + 7 * 2},
        // [0, 5] = 1, [10, 15] = 2: the gap belongs to the first piece.
        {"gap", 0, 5, 10, 15, 7, 1, 0, 15, 10 * 1 + 5 * 2},
        {"gap, inside", 0, 5, 10, 15, 7, 1, 7, 12, 3 * 1 + 2 * 2},
        {"adjacent", 0, 10, 10, 15, 12, 2, 3, 14, 7 * 1 + 4 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkPieceWisePolynomial p;
        p.AddPiece(c.start0, c.end0, constant(1));
        p.AddPiece(c.start1, c.end1, constant(2));
        // Fills each piece's IntegralToX_Start, and the last check compares it with a direct
        // integral between the two starts.
        p.CalculateCumulativeIntegrals();
        EXPECT_EQ(at(p.ValueAtX(c.probe)), c.valueAtProbe);
        EXPECT_DOUBLE_EQ(at(p.IntegralAtXFromX_0(c.to, c.from)), c.integral);
        // The stored cumulative integral of the second piece agrees too.
        EXPECT_DOUBLE_EQ(at(p.Pieces()[1].IntegralToX_Start),
                         at(p.IntegralAtXFromX_0(c.start1, c.start0)));
    }
}

TEST(PieceWisePolynomial, IntegralsStayRightWhenPiecesWereAddedSinceTheLastCumulation)
{
    TkPieceWisePolynomial p;
    p.AddPiece(0, 10, constant(1));
    p.CalculateCumulativeIntegrals();
    p.AddPiece(10, 20, constant(3));
    // The expected 40 is 10 * 1 + 10 * 3, even though the second piece was added after the only
    // cumulation.
    EXPECT_DOUBLE_EQ(at(p.IntegralAtXFromX_0(20, 0)), 40.0);
}

TEST(PieceWisePolynomial, DerivativeAndIntegralPolynomials)
{
    // Three stations make two pieces, [0, 10] and [10, 30], and the probes cover both pieces and
    // their ends.
    Stations s({{0, vZero}, {10, Vect(10, 0, 0)}, {30, Vect(10, 20, 0)}}, TkType::itCubic);
    const TkPieceWisePolynomial& p = s.interpolant.Polynomial();
    TkPieceWisePolynomial derivative;
    TkPieceWisePolynomial integral;
    p.MakeDerivative(derivative);
    p.MakeIntegral(integral);
    ASSERT_EQ(derivative.Pieces().size(), p.Pieces().size());
    for (double x : {0.0, 3.0, 10.0, 17.5, 30.0}) {
        SCOPED_TRACE(x);
        expectVector(derivative.VectorAtX(x), s.interpolant.DerivativeAtX(x));
        // The derivative integrates back to the change of value.
        expectVector(derivative.IntegralVectorAtXFromX_0(x, 0),
                     s.interpolant.ValueAtX(x) - s.interpolant.ValueAtX(0), 1e-9);
        // Each integral piece starts at 0 at its own start.
        expectVector(integral.VectorAtX(x),
                     s.interpolant.Polynomial().IntegralVectorAtXFromX_0(
                         x, p.Pieces()[x < 10 ? 0 : 1].X_Start),
                     1e-9);
    }
    // The matrix forms give the same numbers.
    expectVector(Vect(p.IntegralAtXFromX_0(25, 5)), p.IntegralVectorAtXFromX_0(25, 5));
    // Vect turns the one-column matrix result into a vector, so it can be compared with the vector
    // form.
    expectVector(Vect(p.ValueAtX(25)), s.interpolant.ValueAtX(25));
}

} // namespace
