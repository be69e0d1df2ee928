/*
 * Holds a curve of several rows, three for vectors, made of polynomial pieces sorted by start.
 * Each piece is a matrix of coefficients in t = x − start, and fStarts mirrors the starts for
 * binary search. A piece governs from its start up to the next piece's start. Each piece
 * precomputes its derivative and integral matrices and flattens all three for Horner evaluation.
 * Integrals between pieces use per-piece cumulative integrals. AddPiece makes these stale and
 * CalculateCumulativeIntegrals renews them; until then, any integral spanning pieces rebuilds them
 * into scratch on every call.
 */
#include "drevant/surveys/tk_piecewise_polynomial.h"

#include "core/ek_exception.h"
#include "maths/maths_error.h"

#include <algorithm>

namespace {

// Row-major order puts element (r, c) at r·cols + c, the layout horner reads.
std::vector<double> flatten(const RkMatrix& aMatrix)
{
    std::vector<double> result;
    result.reserve(static_cast<std::size_t>(aMatrix.RowCount()) *
                   static_cast<std::size_t>(aMatrix.ColCount()));
    for (int r = 0; r < aMatrix.RowCount(); ++r)
        for (int c = 0; c < aMatrix.ColCount(); ++c)
            result.push_back(aMatrix.getElement(r, c));
    return result;
}

RkMatrix column(const double* aValues, int aRows)
{
    RkMatrix result(aRows, 1);
    for (int r = 0; r < aRows; ++r)
        result.setElement(r, 0, aValues[r]);
    return result;
}

} // namespace

// ---- RkPolynomialPiece ---------------------------------------------------------------------

void RkPolynomialPiece::setPolyMatrix(const RkMatrix& aMatrix)
{
    // Matrix copies share their elements: the piece keeps storage of its own.
    fPolyMatrix = aMatrix.Copy();
    fDerivMatrix = DerivativeMatrix(fPolyMatrix);
    fIntegralMatrix = IntegralMatrix(fPolyMatrix);
    fPoly = flatten(fPolyMatrix);
    fDeriv = flatten(fDerivMatrix);
    fIntegral = flatten(fIntegralMatrix);
    fRows = fPolyMatrix.RowCount();
    fPolyCols = fPolyMatrix.ColCount();
    fDerivCols = fDerivMatrix.ColCount();
    fIntegralCols = fIntegralMatrix.ColCount();
}

// Row aRow holds ascending powers, so a row of 1, 2, 3 at t = 2 gives ((3·2)+2)·2+1 = 17 = 1 + 2·2
// + 3·4. No columns give 0.
double RkPolynomialPiece::horner(const std::vector<double>& aCoefficients, int aColCount, int aRow,
                                 double aT)
{
    const double* c =
        aCoefficients.data() + static_cast<std::size_t>(aRow) * static_cast<std::size_t>(aColCount);
    double value = 0.0;
    for (int j = aColCount - 1; j >= 0; --j)
        value = value * aT + c[j];
    return value;
}

RkMatrix RkPolynomialPiece::ValueAtX(double aX) const
{
    // This uses the matrix form and no range check: any x is evaluated in this piece's local
    // coordinate.
    return EvaluatePoly(fPolyMatrix, aX - X_Start);
}

RkMatrix RkPolynomialPiece::DerivativeAtX(double aX) const
{
    return EvaluatePoly(fDerivMatrix, aX - X_Start);
}

RkMatrix RkPolynomialPiece::IntegralAtXFromX_0(double aX, double aX_0) const
{
    return EvaluatePoly(fIntegralMatrix, aX - X_Start)
        .Sub(EvaluatePoly(fIntegralMatrix, aX_0 - X_Start));
}

// ---- TkPieceWisePolynomial -----------------------------------------------------------------

int TkPieceWisePolynomial::findIdxOfPieceLessThanX(double aX) const
{
    // The search returns the last piece whose start is at most aX. With starts 0, 10, 20: x = 15 →
    // 1, x = 10 → 1, x = −1 → −1.
    int low = 0;
    int high = static_cast<int>(fStarts.size()) - 1;
    while (high >= low) {
        const int mid = (low + high) / 2;
        if (fStarts[static_cast<std::size_t>(mid)] > aX)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return low - 1;
}

void TkPieceWisePolynomial::AddPiece(double aX_Start, double aX_End, const RkMatrix& aPolyMatrix)
{
    // The first piece fixes the row count; later pieces must match it.
    if (!fPieces.empty() && aPolyMatrix.RowCount() != fNumRows)
        throw EkException(QStringLiteral("Piecewise Polynomial row count error"));
    RkPolynomialPiece piece;
    piece.setPolyMatrix(aPolyMatrix);
    piece.X_Start = aX_Start;
    piece.X_End = aX_End;
    // Any added piece makes the cumulative table stale.
    fCumulativeCurrent = false;
    if (fPieces.empty()) {
        fPieces.push_back(std::move(piece));
        fStarts.push_back(aX_Start);
        fX_Min = aX_Start;
        fX_Max = aX_End;
        fNumRows = aPolyMatrix.RowCount();
        return;
    }
    // An equal start goes after the existing piece.
    const auto at = static_cast<std::size_t>(findIdxOfPieceLessThanX(aX_Start) + 1);
    // An inserted piece ends where the next one starts. Adding [5, 25] to [0, 10] and [20, 30]
    // stores [5, 20] between them.
    if (at < fPieces.size())
        piece.X_End = fPieces[at].X_Start;
    const double end = piece.X_End;
    fPieces.insert(fPieces.begin() + static_cast<std::ptrdiff_t>(at), std::move(piece));
    fStarts.insert(fStarts.begin() + static_cast<std::ptrdiff_t>(at), aX_Start);
    fX_Min = std::min(fX_Min, aX_Start);
    fX_Max = std::max(fX_Max, end);
}

void TkPieceWisePolynomial::ClearPieces()
{
    fPieces.clear();
    fStarts.clear();
    fCumulative.clear();
    // An empty curve has nothing to integrate, so its empty table counts as current.
    fCumulativeCurrent = true;
    fNumRows = 0;
    fX_Min = 0.0;
    fX_Max = 0.0;
}

bool TkPieceWisePolynomial::CanCalculate(double aX) const
{
    // The bounds are inclusive, and NaN fails both comparisons.
    return !fPieces.empty() && aX >= fX_Min && aX <= fX_Max;
}

void TkPieceWisePolynomial::checkRange(double aX) const
{
    if (fPieces.empty())
        throw EkException(QStringLiteral("Cannot evaluate polynomial with no pieces"));
    // Written so that NaN fails it.
    if (!(aX >= fX_Min && aX <= fX_Max))
        throw EkException(QStringLiteral("X is outside domain"));
}

void TkPieceWisePolynomial::requireThreeRows() const
{
    // The vector forms need exactly three rows.
    if (fNumRows != 3)
        throw EkMaths("Cannot convert matrix to vector, size error.");
}

// A piece reaches the next piece's start, or its own end when it is the last one.
double TkPieceWisePolynomial::governedEnd(int aIdx) const
{
    const auto next = static_cast<std::size_t>(aIdx) + 1;
    return next < fPieces.size() ? fStarts[next] : fPieces[static_cast<std::size_t>(aIdx)].X_End;
}

double TkPieceWisePolynomial::pieceIntegral(int aIdx, int aRow, double aT0, double aT1) const
{
    const RkPolynomialPiece& p = fPieces[static_cast<std::size_t>(aIdx)];
    return RkPolynomialPiece::horner(p.fIntegral, p.fIntegralCols, aRow, aT1) -
           RkPolynomialPiece::horner(p.fIntegral, p.fIntegralCols, aRow, aT0);
}

RkMatrix TkPieceWisePolynomial::ValueAtX(double aX) const
{
    checkRange(aX);
    // checkRange keeps aX at or above the first start, so the index is never −1.
    const RkPolynomialPiece& p = fPieces[static_cast<std::size_t>(findIdxOfPieceLessThanX(aX))];
    std::vector<double> values(static_cast<std::size_t>(fNumRows));
    for (int r = 0; r < fNumRows; ++r)
        values[static_cast<std::size_t>(r)] =
            RkPolynomialPiece::horner(p.fPoly, p.fPolyCols, r, aX - p.X_Start);
    return column(values.data(), fNumRows);
}

RkMatrix TkPieceWisePolynomial::DerivativeAtX(double aX) const
{
    checkRange(aX);
    const RkPolynomialPiece& p = fPieces[static_cast<std::size_t>(findIdxOfPieceLessThanX(aX))];
    std::vector<double> values(static_cast<std::size_t>(fNumRows));
    for (int r = 0; r < fNumRows; ++r)
        values[static_cast<std::size_t>(r)] =
            RkPolynomialPiece::horner(p.fDeriv, p.fDerivCols, r, aX - p.X_Start);
    return column(values.data(), fNumRows);
}

RkVector TkPieceWisePolynomial::VectorAtX(double aX) const
{
    checkRange(aX);
    requireThreeRows();
    const RkPolynomialPiece& p = fPieces[static_cast<std::size_t>(findIdxOfPieceLessThanX(aX))];
    const double t = aX - p.X_Start;
    return Vect(RkPolynomialPiece::horner(p.fPoly, p.fPolyCols, 0, t),
                RkPolynomialPiece::horner(p.fPoly, p.fPolyCols, 1, t),
                RkPolynomialPiece::horner(p.fPoly, p.fPolyCols, 2, t));
}

RkVector TkPieceWisePolynomial::DerivativeVectorAtX(double aX) const
{
    checkRange(aX);
    requireThreeRows();
    const RkPolynomialPiece& p = fPieces[static_cast<std::size_t>(findIdxOfPieceLessThanX(aX))];
    const double t = aX - p.X_Start;
    return Vect(RkPolynomialPiece::horner(p.fDeriv, p.fDerivCols, 0, t),
                RkPolynomialPiece::horner(p.fDeriv, p.fDerivCols, 1, t),
                RkPolynomialPiece::horner(p.fDeriv, p.fDerivCols, 2, t));
}

// Entry (i, r) is the integral of row r from the first start to piece i's start. Constants 1 from
// 0 and 2 from 10 give 0 and 10.
void TkPieceWisePolynomial::fillCumulative(std::vector<double>& aCumulative) const
{
    const auto rows = static_cast<std::size_t>(fNumRows);
    aCumulative.assign(fPieces.size() * rows, 0.0);
    std::vector<double> running(rows, 0.0);
    for (std::size_t i = 0; i < fPieces.size(); ++i) {
        const int idx = static_cast<int>(i);
        // The length follows governedEnd, matching how lookups assign x to pieces.
        const double length = governedEnd(idx) - fStarts[i];
        for (std::size_t r = 0; r < rows; ++r) {
            aCumulative[i * rows + r] = running[r];
            running[r] += pieceIntegral(idx, static_cast<int>(r), 0.0, length);
        }
    }
}

void TkPieceWisePolynomial::CalculateCumulativeIntegrals()
{
    // The table is also copied into each piece's IntegralToX_Start as a column.
    fillCumulative(fCumulative);
    fCumulativeCurrent = true;
    const auto rows = static_cast<std::size_t>(fNumRows);
    for (std::size_t i = 0; i < fPieces.size(); ++i)
        fPieces[i].IntegralToX_Start = column(fCumulative.data() + i * rows, fNumRows);
}

const std::vector<double>&
TkPieceWisePolynomial::prepareIntegral(double aX, double aX_0, int& aIdx, int& aIdx0,
                                       std::vector<double>& aScratch) const
{
    if (aX_0 > aX)
        throw EkException(QStringLiteral("Cannot integrate backwards!"));
    // Both ends must lie in the domain.
    checkRange(aX);
    checkRange(aX_0);
    aIdx = findIdxOfPieceLessThanX(aX);
    // Integrals from the top are the common case: no second search for them.
    aIdx0 = (fStarts.size() == 1 || aX_0 < fStarts[1]) ? 0 : findIdxOfPieceLessThanX(aX_0);
    // With both ends in one piece, the table is never read, so staleness does not matter there.
    if (fCumulativeCurrent || aIdx == aIdx0)
        return fCumulative;
    fillCumulative(aScratch);
    return aScratch;
}

void TkPieceWisePolynomial::integrate(double aX, double aX_0, int aIdx, int aIdx0,
                                      const std::vector<double>& aCumulative, double* aOut) const
{
    const RkPolynomialPiece& piece = fPieces[static_cast<std::size_t>(aIdx)];
    const RkPolynomialPiece& piece0 = fPieces[static_cast<std::size_t>(aIdx0)];
    const double t = aX - piece.X_Start;
    const double t0 = aX_0 - piece0.X_Start;
    const auto rows = static_cast<std::size_t>(fNumRows);
    for (std::size_t r = 0; r < rows; ++r) {
        const int row = static_cast<int>(r);
        // Integral polynomials are 0 at their piece's start, and the cumulative integrals
        // count each piece up to the next one's start, as the lookup does: the integral from
        // the top to x is the cumulative integral of x's piece plus its own part.
        double value = RkPolynomialPiece::horner(piece.fIntegral, piece.fIntegralCols, row, t) -
                       RkPolynomialPiece::horner(piece0.fIntegral, piece0.fIntegralCols, row, t0);
        if (aIdx != aIdx0)
            value += aCumulative[static_cast<std::size_t>(aIdx) * rows + r] -
                     aCumulative[static_cast<std::size_t>(aIdx0) * rows + r];
        aOut[r] = value;
    }
}

RkMatrix TkPieceWisePolynomial::IntegralAtXFromX_0(double aX, double aX_0) const
{
    int idx = 0;
    int idx0 = 0;
    std::vector<double> scratch;
    const std::vector<double>& cumulative = prepareIntegral(aX, aX_0, idx, idx0, scratch);
    std::vector<double> values(static_cast<std::size_t>(fNumRows));
    integrate(aX, aX_0, idx, idx0, cumulative, values.data());
    return column(values.data(), fNumRows);
}

RkVector TkPieceWisePolynomial::IntegralVectorAtXFromX_0(double aX, double aX_0) const
{
    int idx = 0;
    int idx0 = 0;
    std::vector<double> scratch;
    const std::vector<double>& cumulative = prepareIntegral(aX, aX_0, idx, idx0, scratch);
    // The range is checked before the row count, so an out-of-domain x reports the domain error.
    requireThreeRows();
    double values[3];
    integrate(aX, aX_0, idx, idx0, cumulative, values);
    return Vect(values[0], values[1], values[2]);
}

void TkPieceWisePolynomial::MakeDerivative(TkPieceWisePolynomial& aDerivative) const
{
    // The target is cleared and its table renewed at the end, so it is ready for integrals
    // straight away.
    aDerivative.ClearPieces();
    for (const RkPolynomialPiece& p : fPieces)
        aDerivative.AddPiece(p.X_Start, p.X_End, p.DerivMatrix());
    aDerivative.CalculateCumulativeIntegrals();
}

// Each integral piece is 0 at its piece's start, so its table counts the integral from the top.
void TkPieceWisePolynomial::MakeIntegral(TkPieceWisePolynomial& aIntegral) const
{
    aIntegral.ClearPieces();
    for (const RkPolynomialPiece& p : fPieces)
        aIntegral.AddPiece(p.X_Start, p.X_End, p.IntegMatrix());
    aIntegral.CalculateCumulativeIntegrals();
}
