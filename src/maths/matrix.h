#pragma once
// RkMatrix: a dense matrix of doubles, rows and columns counted from 0. Copies share their
// element storage: a write through one copy (setElement and the in-place row and column
// operations) is seen by all of them; Copy gives independent storage, SetSize detaches the
// receiver, and every operation that returns a new matrix builds it in fresh storage.
//
// A matrix also holds a vector-valued polynomial: row r holds the coefficients c0, c1, ... of
// component r in ascending powers (see PowerVector, EvaluatePoly, DerivativeMatrix,
// IntegralMatrix).
//
// Element access and every operation that takes indices check them and raise EkMaths.
#include "maths/rk_vector.h"

#include <QString>

#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

class RkMatrix {
public:
    // 0 x 0.
    RkMatrix();
    // aRowCount x aColCount zeros; a negative count raises "Matrix dimension error.".
    RkMatrix(int aRowCount, int aColCount);

    int RowCount() const { return fRowCount; }
    int ColCount() const { return fColCount; }

    // Outside the matrix: "Error accessing matrix element".
    double getElement(int aRowIdx, int aColIdx) const;
    void setElement(int aRowIdx, int aColIdx, double aValue);

    // In place, on the shared storage; each returns the receiver (sharing that storage).
    // row aRowA := row aRowA + aRowBScale * row aRowB.
    RkMatrix AddRow(int aRowA, int aRowB, double aRowBScale);
    RkMatrix ScaleRow(int aRowIdx, double aFactor);
    RkMatrix SwapRow(int aRowA, int aRowB);
    RkMatrix SwapCol(int aColA, int aColB);
    // Copies aMatrix in with its (0, 0) at (aRowTop, aColLeft); a block that does not fit raises
    // "Cannot set sub-matrix, size error.".
    void SetSubMatrix(int aRowTop, int aColLeft, const RkMatrix& aMatrix);
    // a[j][i] := a[i][j] for j > i, over the leading square block.
    void ReflectAcrossDiagonal();
    // Gives the receiver fresh storage of the new size, keeping the elements inside both sizes
    // and zeroing new ones; other copies keep the old storage and size.
    void SetSize(int aRowCount, int aColCount);

    // New matrices; Self unchanged.
    RkMatrix Add(const RkMatrix& aMatrix) const;
    RkMatrix Sub(const RkMatrix& aMatrix) const;
    RkMatrix DotMultiply(const RkMatrix& aMatrix) const;
    // Self * aMatrix; "Matrix dimension error." when Self's column count differs from
    // aMatrix's row count.
    RkMatrix Multiply(const RkMatrix& aMatrix) const;
    RkMatrix Scale(double aFactor) const;
    RkMatrix Transpose() const;
    RkMatrix Copy() const;
    // Rows aRowTop..aRowBottom and columns aColLeft..aColRight, bounds inclusive (an empty range
    // is bottom = top - 1); outside the matrix: "Cannot extract sub-matrix, size error.".
    RkMatrix SubMatrix(int aRowTop, int aRowBottom, int aColLeft, int aColRight) const;
    // Self and aMatrix side by side; "Cannot append matrix, size error." when the row counts
    // differ.
    RkMatrix Append(const RkMatrix& aMatrix) const;
    // rows x 1 of row sums.
    RkMatrix SumOverCols() const;
    // 1 x columns of column sums.
    RkMatrix SumOverRows() const;
    // Gauss-Jordan along the diagonal: pivot k always at (k, k), the largest magnitude below it
    // (ties keep the upper row); a column without a non-zero candidate is left as it is.
    RkMatrix ReducedRowEchelonForm() const;

    bool IsSquare() const { return fRowCount == fColCount; }
    bool SizeEqual(const RkMatrix& aMatrix) const
    {
        return fRowCount == aMatrix.fRowCount && fColCount == aMatrix.fColCount;
    }
    // Same size and all elements near-equal with tolerance aEps (0: the default tolerance).
    bool Equal(const RkMatrix& aMatrix, double aEps = 0.0) const;
    double Sum() const;
    // "[ " then every element in fixed notation with aDecPlaces decimals followed by two blanks,
    // CR LF between rows, then "]".
    QString ToString(int aDecPlaces) const;

    // False (aInverse unchanged) when not square. Otherwise aInverse receives the right half of
    // the reduced [Self | I], and the result says whether its left half is the identity.
    bool TryInverse(RkMatrix& aInverse) const;
    // Doolittle LU with scaled partial pivoting: aP * Self = aL * aU, aL unit lower triangular,
    // aU upper triangular, aP a row permutation. Raises "Cannot decompose non-square",
    // "Tried LU decomposition of singular matrix" (a zero row) or "Singular matrix cannot be LU
    // decomposed."; returns true otherwise.
    bool TryLUDecomposition(RkMatrix& aL, RkMatrix& aU, RkMatrix& aP) const;
    // Cyclic Jacobi for a symmetric matrix (only the part above the diagonal is read):
    // aEigVals a 1 x n row in descending order, eigenvector k in column k of aEigVecs.
    // Raises "Cannot decompose non-square" and "Too many Jacobi iterations." (after 50 sweeps).
    void JacobiSymmetric(RkMatrix& aEigVals, RkMatrix& aEigVecs) const;

private:
    // Unchecked access for the loops inside the class.
    std::size_t offset(int aRowIdx, int aColIdx) const
    {
        return static_cast<std::size_t>(aRowIdx) * static_cast<std::size_t>(fColCount) +
               static_cast<std::size_t>(aColIdx);
    }
    double& at(int aRowIdx, int aColIdx) { return (*fElements)[offset(aRowIdx, aColIdx)]; }
    double at(int aRowIdx, int aColIdx) const { return (*fElements)[offset(aRowIdx, aColIdx)]; }
    void checkRow(int aRowIdx) const;
    void checkCol(int aColIdx) const;

    int fRowCount = 0;
    int fColCount = 0;
    std::shared_ptr<std::vector<double>> fElements;
};

// Pivot threshold of the Jacobi rotations.
inline constexpr double EPS = 1e-20;

RkMatrix ZeroMatrix(int aRowCount, int aColCount);
RkMatrix IdentityMatrix(int aSize);
// 3 x 1 column (X, Y, Z).
RkMatrix Matrix(const RkVector& aVector);
// Side by side; row counts that differ raise "Cannot append matrix, size error.".
RkMatrix Matrix(const RkMatrix& aAMatrix, const RkMatrix& aBMatrix);
// Any number side by side, in order (none: 0 x 0); row counts as above.
RkMatrix Matrix(std::span<const RkMatrix> aMatrices);
RkMatrix Matrix(std::initializer_list<RkMatrix> aMatrices);
// (row 0, row 1, row 2) of a 3 x 1 matrix; any other size raises "Cannot convert matrix to
// vector, size error.".
RkVector Vect(const RkMatrix& aMatrix);

// (aMaxPower + 1) x 1 column (1, x, x^2, ..., x^aMaxPower), each entry x times the one above.
RkMatrix PowerVector(double aX, int aMaxPower);
// Column of each row polynomial's value at aX.
RkMatrix EvaluatePoly(const RkMatrix& aPolyMatrix, double aX);
// One column fewer (none left for a constant): d[r][j] = c[r][j+1] * (j + 1).
RkMatrix DerivativeMatrix(const RkMatrix& aPolyMatrix);
// One column more: i[r][0] = 0, i[r][j+1] = c[r][j] / (j + 1).
RkMatrix IntegralMatrix(const RkMatrix& aPolyMatrix);
