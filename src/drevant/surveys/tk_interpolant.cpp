/*
 * Builds the piecewise polynomial behind a path survey. The base Calculate ensures a station sits
 * at depth 0. The polynomial interpolant then adds one piece per pair of neighbouring stations:
 * straight lines, quadratics with a continuous slope, or a natural cubic spline. Last it
 * precomputes the cumulative integrals. Value, derivative and integral queries only read that
 * polynomial, so they show the stations as of the last Calculate. Each piece divides by its
 * interval length and relies on the stations being sorted by depth with no near-equal pair.
 */
#include "drevant/surveys/tk_interpolant.h"

#include "maths/matrix.h"
#include "maths/near_equal.h"

#include <memory>
#include <vector>

TkInterpolant::TkInterpolant(TkPathElementList* aPathElements) : fPathElements(aPathElements) {}

void TkInterpolant::Calculate()
{
    // An empty list becomes the single station (0, vZero), and with one station every polynomial
    // calculation below adds no piece.
    if (fPathElements->isEmpty()) {
        fPathElements->append(std::make_unique<TkPathElement>());
        return;
    }
    // The station at depth 0 is added only where it keeps the rule every station list holds
    // (no two depths near-equal, as AddPathElement and a survey's load check): a first
    // station within 1e-12 m of the top already counts as the top.
    const TkPathElement* first = fPathElements->first();
    if (first->Depth > 0.0 && !kNearZero(first->Depth)) {
        auto top = std::make_unique<TkPathElement>();
        top->Vector = first->Vector;
        fPathElements->insert(0, std::move(top));
    }
}

TkPolynomialInterpolant::TkPolynomialInterpolant(TkPathElementList* aPathElements)
    : TkInterpolant(aPathElements)
{
}

void TkPolynomialInterpolant::Calculate()
{
    // The preparation must come first, as it may insert the depth-0 station the first piece starts
    // from; old pieces are dropped so a recalculation does not add to them.
    TkInterpolant::Calculate();
    fPolynomial.ClearPieces();
    switch (fInterpolantType) {
    case TkInterpolantType::itLinear:
        calculateLinear();
        break;
    case TkInterpolantType::itQuadratic:
        calculateQuadratic();
        break;
    case TkInterpolantType::itCubic:
        calculateCubic();
        break;
    }
    // IntegralAtX reads these cumulative integrals, so they are built only after the last
    // AddPiece.
    fPolynomial.CalculateCumulativeIntegrals();
}

namespace {

double depthAt(const TkPathElementList& aList, int aIdx)
{
    return aList.at(aIdx)->Depth;
}

RkVector vectorAt(const TkPathElementList& aList, int aIdx)
{
    return aList.at(aIdx)->Vector;
}

} // namespace

void TkPolynomialInterpolant::calculateLinear()
{
    const TkPathElementList& s = *fPathElements;
    for (int i = 0; i + 1 < s.Count(); ++i) {
        const double x0 = depthAt(s, i);
        const double x1 = depthAt(s, i + 1);
        const RkVector v0 = vectorAt(s, i);
        // The rows are value and slope, so value + slope × (x1 − x0) lands on the next station:
        // for one component, from (0 m, 2) to (10 m, 5) the slope is 0.3 per metre.
        const RkVector slope = (vectorAt(s, i + 1) - v0) * (1.0 / (x1 - x0));
        fPolynomial.AddPiece(x0, x1, Matrix({Matrix(v0), Matrix(slope)}));
    }
}

void TkPolynomialInterpolant::calculateQuadratic()
{
    const TkPathElementList& s = *fPathElements;
    // One station has no interval: no piece, and no second station to read.
    if (s.Count() < 2)
        return;
    RkVector b = (vectorAt(s, 1) - vectorAt(s, 0)) * (1.0 / (depthAt(s, 1) - depthAt(s, 0)));
    for (int i = 0; i + 1 < s.Count(); ++i) {
        const double x0 = depthAt(s, i);
        const double x1 = depthAt(s, i + 1);
        const double delta = x1 - x0;
        const RkVector v0 = vectorAt(s, i);
        // The starting b is the first interval's slope, which makes the first c zero. For one
        // component with stations 0→0, 10→10, 20→40: b = 1, first c = 0, second c = (30 − 10)/100
        // = 0.2.
        const RkVector c = ((vectorAt(s, i + 1) - v0) - b * delta) * (1.0 / (delta * delta));
        fPolynomial.AddPiece(x0, x1, Matrix({Matrix(v0), Matrix(b), Matrix(c)}));
        // The end slope b + 2c·delta becomes the next piece's start, keeping the first derivative
        // continuous; in the example b becomes 1 + 0.2 × 2 × 10 = 5.
        b = b + c * (2.0 * delta);
    }
}

void TkPolynomialInterpolant::calculateCubic()
{
    const TkPathElementList& s = *fPathElements;
    const int n = s.Count() - 1;
    if (n < 1)
        return;
    const auto size = static_cast<std::size_t>(n + 1);
    std::vector<double> x(size);
    std::vector<RkVector> v(size);
    for (int i = 0; i <= n; ++i) {
        x[static_cast<std::size_t>(i)] = depthAt(s, i);
        v[static_cast<std::size_t>(i)] = vectorAt(s, i);
    }
    std::vector<double> h(size, 0.0);
    for (std::size_t i = 0; i + 1 < size; ++i)
        h[i] = x[i + 1] - x[i];
    std::vector<RkVector> alpha(size, vZero);
    for (std::size_t i = 1; i + 1 < size; ++i)
        alpha[i] = (v[i + 1] - v[i]) * (3.0 / h[i]) - (v[i] - v[i - 1]) * (3.0 / h[i - 1]);
    // l[0] = 1 with mu[0] = 0 and z[0] = 0 gives c[0] = 0, and c[n] left at vZero gives no
    // curvature at the bottom: the natural end conditions.
    std::vector<double> l(size, 1.0);
    std::vector<double> mu(size, 0.0);
    std::vector<RkVector> z(size, vZero);
    for (std::size_t i = 1; i + 1 < size; ++i) {
        l[i] = 2.0 * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l[i];
        z[i] = (alpha[i] - z[i - 1] * h[i - 1]) * (1.0 / l[i]);
    }
    std::vector<RkVector> c(size, vZero);
    std::vector<RkVector> b(size, vZero);
    std::vector<RkVector> d(size, vZero);
    // Back substitution from the bottom. With only two stations the loops above are skipped, c and
    // d stay zero and the one piece is the straight line between them.
    for (int jj = n - 1; jj >= 0; --jj) {
        const auto j = static_cast<std::size_t>(jj);
        c[j] = z[j] - c[j + 1] * mu[j];
        b[j] = (v[j + 1] - v[j]) * (1.0 / h[j]) - (c[j + 1] + c[j] * 2.0) * (h[j] / 3.0);
        d[j] = (c[j + 1] - c[j]) * (1.0 / (3.0 * h[j]));
    }
    for (std::size_t j = 0; j + 1 < size; ++j)
        fPolynomial.AddPiece(x[j], x[j + 1],
                             Matrix({Matrix(v[j]), Matrix(b[j]), Matrix(c[j]), Matrix(d[j])}));
}

RkVector TkPolynomialInterpolant::ValueAtX(double aX) const
{
    return fPolynomial.VectorAtX(aX);
}

RkVector TkPolynomialInterpolant::DerivativeAtX(double aX) const
{
    return fPolynomial.DerivativeVectorAtX(aX);
}

RkVector TkPolynomialInterpolant::IntegralAtX(double aX) const
{
    return fPolynomial.IntegralVectorAtXFromX_0(aX, 0.0);
}
