#pragma once
// Piecewise vector polynomials: pieces of k-row coefficient matrices (ascending powers in
// the local variable t = x - X_Start), kept in ascending order of their starts. Piece k
// governs [start of k, start of k + 1); the last piece governs up to the domain's end. A
// gap between pieces is covered by the piece before it, and where pieces overlap the
// later-starting one governs, for values, derivatives and integrals alike.
#include "maths/matrix.h"
#include "maths/rk_vector.h"

#include <vector>

// One piece. Its polynomial, derivative and integral matrices always agree: each is
// derived from a private copy of the matrix it was given.
class RkPolynomialPiece {
public:
    RkPolynomialPiece() = default;

    const RkMatrix& PolyMatrix() const { return fPolyMatrix; }
    const RkMatrix& DerivMatrix() const { return fDerivMatrix; }
    const RkMatrix& IntegMatrix() const { return fIntegralMatrix; }
    // Stores a copy of aMatrix and derives the derivative and integral from it.
    void setPolyMatrix(const RkMatrix& aMatrix);

    RkMatrix ValueAtX(double aX) const;
    RkMatrix DerivativeAtX(double aX) const;
    // I(aX - X_Start) - I(aX_0 - X_Start), I the integral polynomial.
    RkMatrix IntegralAtXFromX_0(double aX, double aX_0) const;

    double X_Start = 0.0;
    double X_End = 0.0;
    // The integral of the whole piecewise polynomial from its first start to X_Start.
    RkMatrix IntegralToX_Start;

private:
    friend class TkPieceWisePolynomial;
    // Component aRow of the polynomial of aCoefficients (aColCount columns) at local t.
    static double horner(const std::vector<double>& aCoefficients, int aColCount, int aRow,
                         double aT);

    RkMatrix fPolyMatrix;
    RkMatrix fDerivMatrix;
    RkMatrix fIntegralMatrix;
    // The same coefficients row by row, for evaluation without allocation.
    std::vector<double> fPoly;
    std::vector<double> fDeriv;
    std::vector<double> fIntegral;
    int fRows = 0;
    int fPolyCols = 0;
    int fDerivCols = 0;
    int fIntegralCols = 0;
};

class TkPieceWisePolynomial {
public:
    TkPieceWisePolynomial() = default;

    const std::vector<RkPolynomialPiece>& Pieces() const { return fPieces; }
    double X_Min() const { return fX_Min; }
    double X_Max() const { return fX_Max; }
    int NumRows() const { return fNumRows; }

    // Inserts after every piece with an equal or smaller start; its end is cut to the start
    // of the piece that follows it. A row count other than the pieces' raises
    // "Piecewise Polynomial row count error". The cumulative integrals are not updated.
    void AddPiece(double aX_Start, double aX_End, const RkMatrix& aPolyMatrix);
    void ClearPieces();
    // At least one piece and aX inside [X_Min, X_Max] (NaN is outside).
    bool CanCalculate(double aX) const;

    // k x 1 columns. No pieces: "Cannot evaluate polynomial with no pieces"; aX outside the
    // domain: "X is outside domain".
    RkMatrix ValueAtX(double aX) const;
    RkMatrix DerivativeAtX(double aX) const;
    // The integral from aX_0 to aX; aX_0 > aX raises "Cannot integrate backwards!". Needs
    // current cumulative integrals.
    RkMatrix IntegralAtXFromX_0(double aX, double aX_0) const;

    // The same for three-row polynomials, as vectors and without allocating; another row
    // count raises "Cannot convert matrix to vector, size error.".
    RkVector VectorAtX(double aX) const;
    RkVector DerivativeVectorAtX(double aX) const;
    RkVector IntegralVectorAtXFromX_0(double aX, double aX_0) const;

    void CalculateCumulativeIntegrals();
    // aDerivative := the piecewise derivative over the same breakpoints, integrals current.
    void MakeDerivative(TkPieceWisePolynomial& aDerivative) const;
    // aIntegral := the piecewise integrals over the same breakpoints, integrals current.
    void MakeIntegral(TkPieceWisePolynomial& aIntegral) const;

private:
    // The last piece whose start is <= aX, -1 before every piece.
    int findIdxOfPieceLessThanX(double aX) const;
    void checkRange(double aX) const;
    void requireThreeRows() const;
    // Where piece aIdx stops governing: the next piece's start, or its own end for the last.
    double governedEnd(int aIdx) const;
    // Component aRow of the integral over piece aIdx from local aT0 to local aT1.
    double pieceIntegral(int aIdx, int aRow, double aT0, double aT1) const;
    // The integral from aX_0 (in piece aIdx0) to aX (in piece aIdx), fNumRows values.
    void integrate(double aX, double aX_0, int aIdx, int aIdx0,
                   const std::vector<double>& aCumulative, double* aOut) const;
    // Checks the arguments and finds both pieces; the cumulative integrals to use (the
    // stored ones, or aScratch filled afresh when pieces changed since they were made).
    const std::vector<double>& prepareIntegral(double aX, double aX_0, int& aIdx, int& aIdx0,
                                               std::vector<double>& aScratch) const;
    void fillCumulative(std::vector<double>& aCumulative) const;

    std::vector<RkPolynomialPiece> fPieces;
    // The pieces' starts, in the same order, for the lookup.
    std::vector<double> fStarts;
    // Row-major cumulative integrals (fNumRows per piece), for evaluation without allocation.
    std::vector<double> fCumulative;
    bool fCumulativeCurrent = true;
    double fX_Min = 0.0;
    double fX_Max = 0.0;
    int fNumRows = 0;
};
