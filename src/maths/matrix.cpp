/*
 * Implements RkMatrix as row-major doubles behind a shared_ptr, so plain copies alias one buffer
 * while Add, Multiply, Transpose and the other value-returning methods build their results in
 * fresh storage. The in-place row operations (AddRow, ScaleRow, SwapRow) are the building blocks
 * that ReducedRowEchelonForm applies to a private Copy, and TryInverse reduces [Self | I] and
 * splits the result. TryLUDecomposition and JacobiSymmetric assign working matrices to their
 * output parameters early and then keep writing to the shared storage, so the outputs fill in as
 * they go. The free functions join blocks side by side and treat rows as polynomial coefficients.
 */
#include "maths/matrix.h"

#include "maths/maths_error.h"
#include "maths/near_equal.h"
#include "maths/number_text.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Multiplies in size_t, so large counts cannot overflow int before allocation; a zero count is
// allowed and gives an empty buffer.
std::shared_ptr<std::vector<double>> makeStorage(int aRowCount, int aColCount)
{
    if (aRowCount < 0 || aColCount < 0)
        throw EkMaths("Matrix dimension error.");
    return std::make_shared<std::vector<double>>(
        static_cast<std::size_t>(aRowCount) * static_cast<std::size_t>(aColCount), 0.0);
}

[[noreturn]] void elementError()
{
    throw EkMaths("Error accessing matrix element");
}

} // namespace

// The counts keep their default 0, matching the empty buffer.
RkMatrix::RkMatrix() : fElements(makeStorage(0, 0)) {}

RkMatrix::RkMatrix(int aRowCount, int aColCount)
    : fRowCount(aRowCount), fColCount(aColCount), fElements(makeStorage(aRowCount, aColCount))
{
}

void RkMatrix::checkRow(int aRowIdx) const
{
    if (aRowIdx < 0 || aRowIdx >= fRowCount)
        elementError();
}

void RkMatrix::checkCol(int aColIdx) const
{
    if (aColIdx < 0 || aColIdx >= fColCount)
        elementError();
}

double RkMatrix::getElement(int aRowIdx, int aColIdx) const
{
    checkRow(aRowIdx);
    checkCol(aColIdx);
    return at(aRowIdx, aColIdx);
}

void RkMatrix::setElement(int aRowIdx, int aColIdx, double aValue)
{
    checkRow(aRowIdx);
    checkCol(aColIdx);
    at(aRowIdx, aColIdx) = aValue;
}

RkMatrix RkMatrix::AddRow(int aRowA, int aRowB, double aRowBScale)
{
    checkRow(aRowA);
    checkRow(aRowB);
    for (int j = 0; j < fColCount; ++j)
        at(aRowA, j) += aRowBScale * at(aRowB, j);
    return *this;
}

RkMatrix RkMatrix::ScaleRow(int aRowIdx, double aFactor)
{
    checkRow(aRowIdx);
    for (int j = 0; j < fColCount; ++j)
        at(aRowIdx, j) *= aFactor;
    return *this;
}

RkMatrix RkMatrix::SwapRow(int aRowA, int aRowB)
{
    checkRow(aRowA);
    checkRow(aRowB);
    if (aRowA != aRowB)
        for (int j = 0; j < fColCount; ++j)
            std::swap(at(aRowA, j), at(aRowB, j));
    return *this;
}

RkMatrix RkMatrix::SwapCol(int aColA, int aColB)
{
    checkCol(aColA);
    checkCol(aColB);
    if (aColA != aColB)
        for (int i = 0; i < fRowCount; ++i)
            std::swap(at(i, aColA), at(i, aColB));
    return *this;
}

void RkMatrix::SetSubMatrix(int aRowTop, int aColLeft, const RkMatrix& aMatrix)
{
    if (aRowTop < 0 || aColLeft < 0 || aRowTop > fRowCount - aMatrix.fRowCount ||
        aColLeft > fColCount - aMatrix.fColCount)
        throw EkMaths("Cannot set sub-matrix, size error.");
    for (int i = 0; i < aMatrix.fRowCount; ++i)
        for (int j = 0; j < aMatrix.fColCount; ++j)
            at(aRowTop + i, aColLeft + j) = aMatrix.at(i, j);
}

void RkMatrix::ReflectAcrossDiagonal()
{
    // Only the leading min(rows, cols) square block is touched; the lower triangle is overwritten
    // from the upper one, e.g. [[1,2],[3,4]] becomes [[1,2],[2,4]].
    const int n = std::min(fRowCount, fColCount);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            at(j, i) = at(i, j);
}

void RkMatrix::SetSize(int aRowCount, int aColCount)
{
    auto storage = makeStorage(aRowCount, aColCount);
    const int rows = std::min(fRowCount, aRowCount);
    const int cols = std::min(fColCount, aColCount);
    // The source is read through at(), which still uses the old fColCount, while the destination
    // index uses aColCount, so the counts may only change after the copy.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            (*storage)[static_cast<std::size_t>(i) * static_cast<std::size_t>(aColCount) +
                       static_cast<std::size_t>(j)] = at(i, j);
    // Only this object's pointer is replaced; other copies keep the old buffer and their own
    // counts.
    fElements = std::move(storage);
    fRowCount = aRowCount;
    fColCount = aColCount;
}

RkMatrix RkMatrix::Add(const RkMatrix& aMatrix) const
{
    if (!SizeEqual(aMatrix))
        throw EkMaths("Cannot add matrices of differing dimensions.");
    RkMatrix result(fRowCount, fColCount);
    // Same size means the same row-major layout, so a single flat index pairs matching elements.
    for (std::size_t k = 0; k < fElements->size(); ++k)
        (*result.fElements)[k] = (*fElements)[k] + (*aMatrix.fElements)[k];
    return result;
}

RkMatrix RkMatrix::Sub(const RkMatrix& aMatrix) const
{
    if (!SizeEqual(aMatrix))
        throw EkMaths("Cannot subtract matrices of differing dimensions.");
    RkMatrix result(fRowCount, fColCount);
    for (std::size_t k = 0; k < fElements->size(); ++k)
        (*result.fElements)[k] = (*fElements)[k] - (*aMatrix.fElements)[k];
    return result;
}

RkMatrix RkMatrix::DotMultiply(const RkMatrix& aMatrix) const
{
    if (!SizeEqual(aMatrix))
        throw EkMaths("Cannot dot multiply matrices of differing dimensions.");
    RkMatrix result(fRowCount, fColCount);
    for (std::size_t k = 0; k < fElements->size(); ++k)
        (*result.fElements)[k] = (*fElements)[k] * (*aMatrix.fElements)[k];
    return result;
}

RkMatrix RkMatrix::Multiply(const RkMatrix& aMatrix) const
{
    if (fColCount != aMatrix.fRowCount)
        throw EkMaths("Matrix dimension error.");
    RkMatrix result(fRowCount, aMatrix.fColCount);
    for (int i = 0; i < fRowCount; ++i)
        for (int j = 0; j < aMatrix.fColCount; ++j) {
            double sum = 0.0;
            // Each result element is the dot product of row i and column j; an inner size of 0
            // leaves the result all zeros.
            for (int k = 0; k < fColCount; ++k)
                sum += at(i, k) * aMatrix.at(k, j);
            result.at(i, j) = sum;
        }
    return result;
}

RkMatrix RkMatrix::Scale(double aFactor) const
{
    RkMatrix result(fRowCount, fColCount);
    for (std::size_t k = 0; k < fElements->size(); ++k)
        (*result.fElements)[k] = (*fElements)[k] * aFactor;
    return result;
}

RkMatrix RkMatrix::Transpose() const
{
    RkMatrix result(fColCount, fRowCount);
    for (int i = 0; i < fRowCount; ++i)
        for (int j = 0; j < fColCount; ++j)
            result.at(j, i) = at(i, j);
    return result;
}

RkMatrix RkMatrix::Copy() const
{
    // A fresh vector copy, unlike the shared buffer a plain assignment would give.
    RkMatrix result;
    result.fRowCount = fRowCount;
    result.fColCount = fColCount;
    result.fElements = std::make_shared<std::vector<double>>(*fElements);
    return result;
}

RkMatrix RkMatrix::SubMatrix(int aRowTop, int aRowBottom, int aColLeft, int aColRight) const
{
    // bottom = top - 1 is accepted, so SubMatrix(0, -1, 0, -1) gives a 0 x 0 result, which
    // TryInverse relies on when n is 0.
    if (aRowTop < 0 || aColLeft < 0 || aRowBottom >= fRowCount || aColRight >= fColCount ||
        aRowBottom < aRowTop - 1 || aColRight < aColLeft - 1)
        throw EkMaths("Cannot extract sub-matrix, size error.");
    RkMatrix result(aRowBottom - aRowTop + 1, aColRight - aColLeft + 1);
    for (int i = 0; i < result.fRowCount; ++i)
        for (int j = 0; j < result.fColCount; ++j)
            result.at(i, j) = at(aRowTop + i, aColLeft + j);
    return result;
}

RkMatrix RkMatrix::Append(const RkMatrix& aMatrix) const
{
    return Matrix(*this, aMatrix);
}

RkMatrix RkMatrix::SumOverCols() const
{
    RkMatrix result(fRowCount, 1);
    for (int i = 0; i < fRowCount; ++i) {
        double sum = 0.0;
        for (int j = 0; j < fColCount; ++j)
            sum += at(i, j);
        result.at(i, 0) = sum;
    }
    return result;
}

RkMatrix RkMatrix::SumOverRows() const
{
    RkMatrix result(1, fColCount);
    for (int j = 0; j < fColCount; ++j) {
        double sum = 0.0;
        for (int i = 0; i < fRowCount; ++i)
            sum += at(i, j);
        result.at(0, j) = sum;
    }
    return result;
}

RkMatrix RkMatrix::ReducedRowEchelonForm() const
{
    // Works on a private copy, so the in-place row operations below leave Self untouched.
    RkMatrix r = Copy();
    const int pivots = std::min(fRowCount, fColCount);
    for (int k = 0; k < pivots; ++k) {
        int pivot = -1;
        double best = 0.0;
        for (int i = k; i < fRowCount; ++i) {
            const double magnitude = std::fabs(r.at(i, k));
            // The first candidate must not be near zero; after that only a strictly larger
            // magnitude replaces it, so among equal magnitudes the upper row wins.
            if (pivot < 0 ? !kNearZero(magnitude) : magnitude > best) {
                pivot = i;
                best = magnitude;
            }
        }
        if (pivot < 0)
            continue;
        r.SwapRow(k, pivot);
        r.ScaleRow(k, 1.0 / r.at(k, k));
        for (int i = 0; i < fRowCount; ++i)
            if (i != k)
                r.AddRow(i, k, -r.at(i, k));
    }
    return r;
}

bool RkMatrix::Equal(const RkMatrix& aMatrix, double aEps) const
{
    if (!SizeEqual(aMatrix))
        return false;
    for (std::size_t k = 0; k < fElements->size(); ++k)
        if (!kNearEqual((*fElements)[k], (*aMatrix.fElements)[k], aEps))
            return false;
    return true;
}

double RkMatrix::Sum() const
{
    double sum = 0.0;
    for (double v : *fElements)
        sum += v;
    return sum;
}

QString RkMatrix::ToString(int aDecPlaces) const
{
    QString text = QStringLiteral("[ ");
    for (int i = 0; i < fRowCount; ++i) {
        if (i > 0)
            text += QStringLiteral("\r\n");
        for (int j = 0; j < fColCount; ++j)
            text += NumberText::fixed(at(i, j), aDecPlaces) + QStringLiteral("  ");
    }
    return text + QLatin1Char(']');
}

bool RkMatrix::TryInverse(RkMatrix& aInverse) const
{
    if (!IsSquare())
        return false;
    const int n = fRowCount;
    // Example: [[2]] gives [2 | 1], which reduces to [1 | 0.5], so the inverse is 0.5 and the left
    // half equals the identity.
    const RkMatrix reduced = Append(IdentityMatrix(n)).ReducedRowEchelonForm();
    const bool invertible = reduced.SubMatrix(0, n - 1, 0, n - 1).Equal(IdentityMatrix(n));
    // Assigned even when singular, so callers must check the result before using aInverse.
    aInverse = reduced.SubMatrix(0, n - 1, n, 2 * n - 1);
    return invertible;
}

bool RkMatrix::TryLUDecomposition(RkMatrix& aL, RkMatrix& aU, RkMatrix& aP) const
{
    if (!IsSquare())
        throw EkMaths("Cannot decompose non-square");
    const int n = fRowCount;
    RkMatrix u = Copy();
    // aU shares u's storage, so every later write to u, including the zeroing of the lower
    // triangle, ends up in aU.
    aU = u;
    aL = IdentityMatrix(n);
    aP = IdentityMatrix(n);
    RkMatrix scaling(n, 1);

    for (int i = 0; i < n; ++i) {
        double largest = 0.0;
        for (int j = 0; j < n; ++j)
            largest = std::max(largest, std::fabs(u.at(i, j)));
        if (kNearZero(largest))
            throw EkMaths("Tried LU decomposition of singular matrix");
        // Each row's weight is the reciprocal of its largest magnitude, so pivots are chosen by
        // size relative to their own row.
        scaling.at(i, 0) = 1.0 / largest;
    }

    for (int k = 0; k < n; ++k) {
        int pivot = k;
        double best = 0.0;
        for (int i = k; i < n; ++i) {
            const double weight = std::fabs(u.at(i, k)) * scaling.at(i, 0);
            // Strictly greater, so pivot stays k when no weight is positive; the near-zero test
            // below then raises.
            if (weight > best) {
                best = weight;
                pivot = i;
            }
        }
        if (pivot != k) {
            u.SwapRow(k, pivot);
            // The scales and aP move with the rows, and because whole rows of u are swapped, the
            // multipliers already stored below the diagonal move with them too.
            scaling.SwapRow(k, pivot);
            aP.SwapRow(k, pivot);
        }
        if (kNearZero(u.at(k, k)))
            throw EkMaths("Singular matrix cannot be LU decomposed.");
        for (int i = k + 1; i < n; ++i) {
            // The multiplier is stored in place of the eliminated entry and becomes aL's element
            // in the split below.
            u.at(i, k) /= u.at(k, k);
            for (int j = k + 1; j < n; ++j)
                u.at(i, j) -= u.at(k, j) * u.at(i, k);
        }
    }

    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            aL.at(i, j) = u.at(i, j);
            u.at(i, j) = 0.0;
        }
    return true;
}

void RkMatrix::JacobiSymmetric(RkMatrix& aEigVals, RkMatrix& aEigVecs) const
{
    if (!IsSquare())
        throw EkMaths("Cannot decompose non-square");
    const int n = fRowCount;
    RkMatrix a = Copy();
    RkMatrix v = IdentityMatrix(n);
    RkMatrix d(1, n);
    // The outputs share storage with v and d, so the rotations and the final sort write directly
    // into them.
    aEigVecs = v;
    aEigVals = d;
    std::vector<double> b(static_cast<std::size_t>(n));
    std::vector<double> z(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        d.at(0, i) = a.at(i, i);
        b[static_cast<std::size_t>(i)] = a.at(i, i);
    }

    // Applies the plane rotation to the pair (i, j) and (k, l); tau = s / (1 + c) lets it use s
    // alone, which limits rounding.
    auto rotate = [](RkMatrix& m, double s, double tau, int i, int j, int k, int l) {
        const double g = m.at(i, j);
        const double h = m.at(k, l);
        m.at(i, j) = g - s * (h + g * tau);
        m.at(k, l) = h + s * (g - h * tau);
    };

    // Each sweep visits every pair above the diagonal; the elements below the diagonal are never
    // read or written.
    bool converged = false;
    for (int sweep = 0; sweep < 50 && !converged; ++sweep) {
        double sm = 0.0;
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q)
                sm += std::fabs(a.at(p, q));
        // Converged when the sum of the magnitudes above the diagonal is within 1e-20 of zero.
        if (kNearEqualExt(sm, 0.0L, 1e-20L)) {
            converged = true;
            break;
        }
        // During sweeps 0 to 3, only elements larger than 0.2 * sm / n^2 are rotated; after that
        // every non-zero element qualifies.
        const double tresh = sweep <= 3 ? 0.2 * sm / (static_cast<double>(n) * n) : 0.0;
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double w = 100.0 * std::fabs(a.at(p, q));
                double& dp = d.at(0, p);
                double& dq = d.at(0, q);
                // From sweep 5 on, an element that is negligible next to both diagonal entries is
                // simply set to zero instead of rotated.
                if (sweep > 4 && w <= EPS * std::fabs(dp) && w <= EPS * std::fabs(dq)) {
                    a.at(p, q) = 0.0;
                } else if (std::fabs(a.at(p, q)) > tresh) {
                    double h = dq - dp;
                    double t = 0.0;
                    // When h dominates, t = a_pq / h approximates the tangent of the rotation
                    // angle; otherwise t is the smaller root of t^2 + 2 theta t - 1 = 0, the
                    // numerically stable choice.
                    if (std::fabs(h) * EPS > w) {
                        t = a.at(p, q) / h;
                    } else {
                        const double theta = 0.5 * h / a.at(p, q);
                        t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                        if (theta < 0.0)
                            t = -t;
                    }
                    const double c = 1.0 / std::sqrt(t * t + 1.0);
                    const double s = t * c;
                    const double tau = s / (1.0 + c);
                    h = t * a.at(p, q);
                    z[static_cast<std::size_t>(p)] -= h;
                    z[static_cast<std::size_t>(q)] += h;
                    dp -= h;
                    dq += h;
                    a.at(p, q) = 0.0;
                    // The three ranges keep the indices in the upper triangle: columns before p,
                    // between p and q, and after q.
                    for (int j = 0; j < p; ++j)
                        rotate(a, s, tau, j, p, j, q);
                    for (int j = p + 1; j < q; ++j)
                        rotate(a, s, tau, p, j, j, q);
                    for (int j = q + 1; j < n; ++j)
                        rotate(a, s, tau, p, j, q, j);
                    for (int j = 0; j < n; ++j)
                        rotate(v, s, tau, j, p, j, q);
                }
            }
        // z collects each sweep's diagonal changes, which are added to b and copied into d;
        // restarting from b each sweep limits the rounding that builds up in d.
        for (int i = 0; i < n; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            b[ui] += z[ui];
            d.at(0, i) = b[ui];
            z[ui] = 0.0;
        }
    }
    if (!converged)
        throw EkMaths("Too many Jacobi iterations.");

    for (int i = 0; i < n; ++i) {
        int k = i;
        double best = d.at(0, i);
        for (int j = i; j < n; ++j)
            if (d.at(0, j) >= best) {
                best = d.at(0, j);
                k = j;
            }
        if (k != i) {
            std::swap(d.at(0, i), d.at(0, k));
            v.SwapCol(k, i);
        }
    }
}

RkMatrix ZeroMatrix(int aRowCount, int aColCount)
{
    return RkMatrix(aRowCount, aColCount);
}

RkMatrix IdentityMatrix(int aSize)
{
    RkMatrix result(aSize, aSize);
    for (int i = 0; i < aSize; ++i)
        result.setElement(i, i, 1.0);
    return result;
}

RkMatrix Matrix(const RkVector& aVector)
{
    RkMatrix result(3, 1);
    result.setElement(0, 0, aVector.X);
    result.setElement(1, 0, aVector.Y);
    result.setElement(2, 0, aVector.Z);
    return result;
}

RkMatrix Matrix(const RkMatrix& aAMatrix, const RkMatrix& aBMatrix)
{
    // Delegates to the span overload, which checks the row counts.
    const RkMatrix parts[] = {aAMatrix, aBMatrix};
    return Matrix(std::span<const RkMatrix>(parts));
}

RkMatrix Matrix(std::span<const RkMatrix> aMatrices)
{
    // An empty list gives 0 x 0 before front() is read.
    if (aMatrices.empty())
        return RkMatrix();
    const int rows = aMatrices.front().RowCount();
    int cols = 0;
    for (const RkMatrix& part : aMatrices) {
        if (part.RowCount() != rows)
            throw EkMaths("Cannot append matrix, size error.");
        cols += part.ColCount();
    }
    RkMatrix result(rows, cols);
    int left = 0;
    for (const RkMatrix& part : aMatrices) {
        // The blocks are placed left to right, each starting where the previous one ended.
        result.SetSubMatrix(0, left, part);
        left += part.ColCount();
    }
    return result;
}

RkMatrix Matrix(std::initializer_list<RkMatrix> aMatrices)
{
    return Matrix(std::span<const RkMatrix>(aMatrices.begin(), aMatrices.size()));
}

RkVector Vect(const RkMatrix& aMatrix)
{
    if (aMatrix.RowCount() != 3 || aMatrix.ColCount() != 1)
        throw EkMaths("Cannot convert matrix to vector, size error.");
    return {aMatrix.getElement(0, 0), aMatrix.getElement(1, 0), aMatrix.getElement(2, 0)};
}

RkMatrix PowerVector(double aX, int aMaxPower)
{
    // aMaxPower + 1 would overflow at INT_MAX; -1 gives a 0 x 1 column, and anything lower raises
    // through the constructor.
    if (aMaxPower == std::numeric_limits<int>::max())
        throw EkMaths("Matrix dimension error.");
    RkMatrix result(aMaxPower + 1, 1);
    double power = 1.0;
    for (int i = 0; i <= aMaxPower; ++i) {
        result.setElement(i, 0, power);
        power *= aX;
    }
    return result;
}

RkMatrix EvaluatePoly(const RkMatrix& aPolyMatrix, double aX)
{
    // A rows x (d + 1) coefficient matrix times the (d + 1) x 1 power column; e.g. row [1, 2, 3]
    // at x = 2 gives 1 + 4 + 12 = 17.
    return aPolyMatrix.Multiply(PowerVector(aX, aPolyMatrix.ColCount() - 1));
}

RkMatrix DerivativeMatrix(const RkMatrix& aPolyMatrix)
{
    // max keeps a 0-column input at 0 columns instead of -1; e.g. row [1, 2, 3] becomes [2, 6].
    RkMatrix result(aPolyMatrix.RowCount(), std::max(aPolyMatrix.ColCount() - 1, 0));
    for (int r = 0; r < result.RowCount(); ++r)
        for (int j = 0; j < result.ColCount(); ++j)
            result.setElement(r, j, aPolyMatrix.getElement(r, j + 1) * (j + 1));
    return result;
}

RkMatrix IntegralMatrix(const RkMatrix& aPolyMatrix)
{
    // The constant term stays 0; e.g. [2, 6] becomes [0, 2, 3].
    RkMatrix result(aPolyMatrix.RowCount(), aPolyMatrix.ColCount() + 1);
    for (int r = 0; r < aPolyMatrix.RowCount(); ++r)
        for (int j = 0; j < aPolyMatrix.ColCount(); ++j)
            result.setElement(r, j + 1, aPolyMatrix.getElement(r, j) / (j + 1));
    return result;
}
