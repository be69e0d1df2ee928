// RkMatrix: shared storage, arithmetic and its size errors, joins and sub-matrices, row
// reduction, inverse, LU and Jacobi decompositions (checked by their defining identities) and
// the polynomial helpers.
#include "maths/matrix.h"
#include "maths_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using mathstest::near;
using mathstest::raises;
using mathstest::rows;
using mathstest::ScopedLocale;

namespace {

// Fills the matrix row by row with values in [-5, 5) from the caller's generator, so one seeded
// generator yields a fixed series of different matrices.
RkMatrix randomMatrix(std::mt19937_64& random, int rowCount, int colCount)
{
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    RkMatrix m(rowCount, colCount);
    for (int i = 0; i < rowCount; ++i)
        for (int j = 0; j < colCount; ++j)
            m.setElement(i, j, value(random));
    return m;
}

TEST(RkMatrix, CopiesShareStorageUntilCopyOrSetSize)
{
    RkMatrix a = rows({{1, 2}, {3, 4}});
    // Plain copy shares storage with a, while Copy makes storage of its own.
    RkMatrix shared = a;
    const RkMatrix independent = a.Copy();
    // AddRow(0, 1, 10) adds ten times row 1 to row 0, giving (1, 2) + 10 * (3, 4) = (31, 42). The
    // change shows through a because the storage is shared.
    shared.AddRow(0, 1, 10);
    EXPECT_TRUE(near(a, rows({{31, 42}, {3, 4}})));
    EXPECT_TRUE(near(independent, rows({{1, 2}, {3, 4}})));
    // The in-place operations return the receiver on the same storage.
    RkMatrix returned = a.ScaleRow(1, 2);
    returned.setElement(0, 0, -1);
    EXPECT_EQ(a.getElement(0, 0), -1);
    // ScaleRow(1, 2) doubled row 1 from (3, 4) to (6, 8).
    EXPECT_EQ(a.getElement(1, 1), 8);

    // SetSize detaches the receiver: the copies keep the old storage and size.
    RkMatrix grown = a;
    // Growing keeps the old elements in the top-left and fills the new ones with zeros.
    grown.SetSize(3, 3);
    EXPECT_TRUE(near(grown, rows({{-1, 42, 0}, {6, 8, 0}, {0, 0, 0}})));
    grown.setElement(0, 0, 100);
    EXPECT_EQ(a.getElement(0, 0), -1);
    EXPECT_EQ(a.RowCount(), 2);
    EXPECT_EQ(shared.ColCount(), 2);
    // Shrinking keeps the top-left block, here the first row (100, 42).
    grown.SetSize(1, 2);
    EXPECT_TRUE(near(grown, rows({{100, 42}})));

    // New results never share with their operands.
    RkMatrix sum = a.Add(ZeroMatrix(2, 2));
    sum.setElement(0, 0, 7);
    EXPECT_EQ(a.getElement(0, 0), -1);
}

TEST(RkMatrix, ElementWiseArithmeticAndProducts)
{
    const RkMatrix a = rows({{1, 2, 3}, {4, 5, 6}});
    const RkMatrix b = rows({{6, 5, 4}, {3, 2, 1}});
    EXPECT_TRUE(near(a.Add(b), rows({{7, 7, 7}, {7, 7, 7}})));
    EXPECT_TRUE(near(a.Sub(b), rows({{-5, -3, -1}, {1, 3, 5}})));
    EXPECT_TRUE(near(a.DotMultiply(b), rows({{6, 10, 12}, {12, 10, 6}})));
    EXPECT_TRUE(near(a.Scale(0.5), rows({{0.5, 1, 1.5}, {2, 2.5, 3}})));
    EXPECT_TRUE(near(a.Transpose(), rows({{1, 4}, {2, 5}, {3, 6}})));
    // A 2 x 3 times a 3 x 2 matrix gives (1, 2, 3)·(6, 5, 4) = 28, (1, 2, 3)·(3, 2, 1) = 10, (4,
    // 5, 6)·(6, 5, 4) = 73 and (4, 5, 6)·(3, 2, 1) = 28.
    EXPECT_TRUE(near(a.Multiply(b.Transpose()), rows({{28, 10}, {73, 28}})));
    // SumOverCols adds along each row into a column, 1 + 2 + 3 = 6 and 4 + 5 + 6 = 15. SumOverRows
    // adds down each column into a row.
    EXPECT_TRUE(near(a.SumOverCols(), rows({{6}, {15}})));
    EXPECT_TRUE(near(a.SumOverRows(), rows({{5, 7, 9}})));
    EXPECT_DOUBLE_EQ(a.Sum(), 21.0);
    EXPECT_TRUE(a.SizeEqual(b));
    EXPECT_FALSE(a.IsSquare());
    // Equal is false for a 2 x 3 against its 3 x 2 transpose. With no tolerance given it still
    // accepts a difference of 1e-13.
    EXPECT_FALSE(a.Equal(a.Transpose()));
    EXPECT_TRUE(a.Equal(a.Add(rows({{1e-13, 0, 0}, {0, 0, 0}}))));
}

TEST(RkMatrix, SizeErrors)
{
    const RkMatrix m23 = ZeroMatrix(2, 3);
    const RkMatrix m32 = ZeroMatrix(3, 2);
    // std::function lets lambdas of different types share one table. Each call must raise EkMaths
    // with exactly the listed text. SubMatrix bounds are inclusive, so SubMatrix(0, 2, 0, 0) asks
    // for a third row that m23 lacks. RkMatrix(m23) gives the in-place calls a non-const receiver.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { (void)m23.Add(m32); }, "Cannot add matrices of differing dimensions."},
        {[&] { (void)m23.Sub(m32); }, "Cannot subtract matrices of differing dimensions."},
        {[&] { (void)m23.DotMultiply(m32); },
         "Cannot dot multiply matrices of differing dimensions."},
        {[&] { (void)m23.Multiply(m23); }, "Matrix dimension error."},
        {[&] { (void)m23.Append(m32); }, "Cannot append matrix, size error."},
        {[&] { (void)Matrix(m23, m32); }, "Cannot append matrix, size error."},
        {[&] {
             (void)Matrix({m23, m23, m32});
         },
         "Cannot append matrix, size error."},
        {[&] { (void)Vect(m32); }, "Cannot convert matrix to vector, size error."},
        {[&] { (void)m23.getElement(2, 0); }, "Error accessing matrix element"},
        {[&] { (void)m23.getElement(0, -1); }, "Error accessing matrix element"},
        {[&] { RkMatrix(m23).SwapRow(0, 2); }, "Error accessing matrix element"},
        {[&] { RkMatrix(m23).SwapCol(3, 0); }, "Error accessing matrix element"},
        {[&] { RkMatrix(m23).SetSubMatrix(1, 0, m23); }, "Cannot set sub-matrix, size error."},
        {[&] { RkMatrix(m23).SetSubMatrix(0, -1, ZeroMatrix(1, 1)); },
         "Cannot set sub-matrix, size error."},
        {[&] { (void)m23.SubMatrix(0, 2, 0, 0); }, "Cannot extract sub-matrix, size error."},
        {[&] { (void)ZeroMatrix(-1, 2); }, "Matrix dimension error."},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(raises(c.call, c.message)) << c.message;
}

TEST(RkMatrix, JoinsAndBlocks)
{
    const RkMatrix a = rows({{1, 2}, {3, 4}});
    const RkMatrix b = rows({{5}, {6}});
    // Append puts b's columns to the right of a's.
    EXPECT_TRUE(near(a.Append(b), rows({{1, 2, 5}, {3, 4, 6}})));
    EXPECT_TRUE(near(Matrix(a, b), a.Append(b)));
    EXPECT_TRUE(near(Matrix({b, a, b}), rows({{5, 1, 2, 5}, {6, 3, 4, 6}})));
    // Joining an empty span gives a matrix with no rows.
    EXPECT_EQ(Matrix(std::span<const RkMatrix>()).RowCount(), 0);

    const RkMatrix big = rows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // The arguments are first row, last row, first column and last column, all inclusive, so this
    // takes rows 1 to 2 and columns 0 to 1.
    EXPECT_TRUE(near(big.SubMatrix(1, 2, 0, 1), rows({{4, 5}, {7, 8}})));
    // A last row before the first gives an empty result rather than an error.
    EXPECT_EQ(big.SubMatrix(1, 0, 0, 2).RowCount(), 0);

    RkMatrix target = ZeroMatrix(3, 3);
    // The top-left of a lands at row 1, column 1.
    target.SetSubMatrix(1, 1, a);
    EXPECT_TRUE(near(target, rows({{0, 0, 0}, {0, 1, 2}, {0, 3, 4}})));

    // Copy keeps big intact, because ReflectAcrossDiagonal changes its receiver.
    RkMatrix reflected = big.Copy();
    // The upper triangle overwrites the lower one. Element (1, 0) takes 2 from (0, 1), (2, 0)
    // takes 3, and (2, 1) takes 6.
    reflected.ReflectAcrossDiagonal();
    EXPECT_TRUE(near(reflected, rows({{1, 2, 3}, {2, 5, 6}, {3, 6, 9}})));

    EXPECT_TRUE(near(Vect(Matrix(Vect(1, -2, 3))), Vect(1, -2, 3)));
    EXPECT_TRUE(near(IdentityMatrix(2), rows({{1, 0}, {0, 1}})));
}

TEST(RkMatrix, ToString)
{
    const RkMatrix m = rows({{1, 2}, {3, 4}});
    {
        const ScopedLocale locale(QLocale::c());
        // The argument is the number of decimals. The text opens with "[ ", follows every element
        // with two spaces, separates rows with "\r\n" and closes with "]".
        EXPECT_EQ(m.ToString(1).toStdString(), "[ 1.0  2.0  \r\n3.0  4.0  ]");
        // -0.125 at two decimals is expected as -0.13.
        EXPECT_EQ(rows({{-0.125}}).ToString(2).toStdString(), "[ -0.13  ]");
        EXPECT_EQ(RkMatrix().ToString(1).toStdString(), "[ ]");
    }
    // The inner block has ended the C locale, and the German default now makes the separator a
    // comma, so ToString follows the default QLocale.
    const ScopedLocale locale{QLocale(QLocale::German)};
    EXPECT_EQ(m.ToString(1).toStdString(), "[ 1,0  2,0  \r\n3,0  4,0  ]");
}

TEST(RkMatrix, ReducedRowEchelonForm)
{
    // The first case needs a row exchange for its zero pivot. The solved system checks out: x = 5,
    // y = 3, z = -2 give 5 + 3 - 2 = 6, 6 - 10 = -4 and 10 + 15 + 2 = 27.
    const struct {
        RkMatrix input;
        RkMatrix expected;
    } cases[] = {
        {rows({{0, 1}, {1, 0}}), rows({{1, 0}, {0, 1}})},
        {rows({{1, 2}, {2, 4}}), rows({{1, 2}, {0, 0}})},
        // A solved system: x + y + z = 6, 2y + 5z = -4, 2x + 5y - z = 27.
        {rows({{1, 1, 1, 6}, {0, 2, 5, -4}, {2, 5, -1, 27}}),
         rows({{1, 0, 0, 5}, {0, 1, 0, 3}, {0, 0, 1, -2}})},
        // A column without a pivot keeps later pivots on the diagonal.
        {rows({{0, 0, 1}, {0, 0, 2}}), rows({{0, 0, 1}, {0, 0, 2}})},
    };
    for (const auto& c : cases) {
        // Copy gives separate storage, so any change to c.input would show against before.
        const RkMatrix before = c.input.Copy();
        EXPECT_TRUE(near(c.input.ReducedRowEchelonForm(), c.expected));
        EXPECT_TRUE(near(c.input, before)); // Self unchanged
    }
}

TEST(RkMatrix, TryInverse)
{
    RkMatrix inverse = rows({{9}});
    // A non-square matrix fails without touching the output.
    EXPECT_FALSE(ZeroMatrix(2, 3).TryInverse(inverse));
    EXPECT_TRUE(near(inverse, rows({{9}}))); // left unchanged
    EXPECT_FALSE(rows({{1, 2}, {2, 4}}).TryInverse(inverse));
    // A singular matrix still resizes the output to 2 x 2.
    EXPECT_EQ(inverse.RowCount(), 2); // filled even when singular

    ASSERT_TRUE(rows({{4, 7}, {2, 6}}).TryInverse(inverse));
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is (6, -7; -2, 4) / 10.
    EXPECT_TRUE(near(inverse, rows({{0.6, -0.7}, {-0.2, 0.4}})));

    std::mt19937_64 random(7);
    for (int n : {1, 3, 6}) {
        const RkMatrix a = randomMatrix(random, n, n).Add(IdentityMatrix(n).Scale(10));
        ASSERT_TRUE(a.TryInverse(inverse)) << n;
        EXPECT_TRUE(near(a.Multiply(inverse), IdentityMatrix(n), 1e-12));
        EXPECT_TRUE(near(inverse.Multiply(a), IdentityMatrix(n), 1e-12));
    }
}

// P * A = L * U with L unit lower triangular, U upper triangular and P a permutation.
::testing::AssertionResult isLUOf(const RkMatrix& a, const RkMatrix& l, const RkMatrix& u,
                                  const RkMatrix& p)
{
    // L's diagonal must be exactly 1. The entries above L's diagonal and below U's diagonal must
    // be exactly 0.
    const int n = a.RowCount();
    for (int i = 0; i < n; ++i) {
        if (l.getElement(i, i) != 1.0)
            return ::testing::AssertionFailure() << "L diagonal at " << i;
        for (int j = i + 1; j < n; ++j)
            if (l.getElement(i, j) != 0.0 || u.getElement(j, i) != 0.0)
                return ::testing::AssertionFailure() << "not triangular at " << i << "," << j;
    }
    // A 0/1 matrix with P^T P = I is a permutation.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (p.getElement(i, j) != 0.0 && p.getElement(i, j) != 1.0)
                return ::testing::AssertionFailure() << "P is not a permutation";
    if (!near(p.Transpose().Multiply(p), IdentityMatrix(n), 0))
        return ::testing::AssertionFailure() << "P is not a permutation";
    // Only this product comparison allows rounding.
    return near(p.Multiply(a), l.Multiply(u), 1e-12);
}

TEST(RkMatrix, LUDecompositionSatisfiesPAEqualsLU)
{
    std::mt19937_64 random(11);
    // The 1e-3 case has a small leading element. The permuted diagonal case has a zero at the
    // second pivot and needs an exchange of rows 1 and 2.
    const RkMatrix cases[] = {
        rows({{4, 3}, {6, 3}}),
        rows({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}), // needs a row exchange at the first pivot
        rows({{1e-3, 1}, {1, 1}}),
        rows({{2, 0, 0}, {0, 0, 3}, {0, 4, 0}}),
        randomMatrix(random, 5, 5),
    };
    for (const RkMatrix& a : cases) {
        RkMatrix l, u, p;
        EXPECT_TRUE(a.TryLUDecomposition(l, u, p));
        EXPECT_TRUE(isLUOf(a, l, u, p)) << ::testing::PrintToString(a);
    }
    // Pivots compare magnitudes relative to their row's largest element: rows 1 and 2 tie at the
    // first pivot and the earlier one wins, where plain partial pivoting would take row 2.
    RkMatrix l, u, p;
    // Row 1 has candidate 1 and largest element 1, a ratio of 1. Row 2 has candidate 2 and largest
    // element 2, also a ratio of 1. Keeping row 1 gives a P that swaps rows 0 and 1.
    rows({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}).TryLUDecomposition(l, u, p);
    EXPECT_TRUE(near(p, rows({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}})));
}

TEST(RkMatrix, LUDecompositionErrors)
{
    RkMatrix l, u, p;
    EXPECT_TRUE(raises([&] { ZeroMatrix(2, 3).TryLUDecomposition(l, u, p); },
                       "Cannot decompose non-square"));
    // A matrix with a zero row and one whose rows are multiples of each other are expected to
    // raise different messages.
    EXPECT_TRUE(raises(
        [&] {
            rows({{1, 2}, {0, 0}}).TryLUDecomposition(l, u, p);
        },
        "Tried LU decomposition of singular matrix"));
    EXPECT_TRUE(raises(
        [&] {
            rows({{1, 2}, {2, 4}}).TryLUDecomposition(l, u, p);
        },
        "Singular matrix cannot be LU decomposed."));
}

// A * V = V * D, V orthonormal, eigenvalues descending.
::testing::AssertionResult isEigenOf(const RkMatrix& a, const RkMatrix& values,
                                     const RkMatrix& vectors)
{
    // Eigenvalues arrive as a single row, and D puts them on the diagonal.
    const int n = a.RowCount();
    RkMatrix d = ZeroMatrix(n, n);
    for (int i = 0; i < n; ++i) {
        d.setElement(i, i, values.getElement(0, i));
        // Each value must not exceed the one before it, and equal values are allowed.
        if (i > 0 && values.getElement(0, i) > values.getElement(0, i - 1))
            return ::testing::AssertionFailure() << "not descending at " << i;
    }
    if (!near(vectors.Transpose().Multiply(vectors), IdentityMatrix(n), 1e-12))
        return ::testing::AssertionFailure() << "eigenvectors not orthonormal";
    return near(a.Multiply(vectors), vectors.Multiply(d), 1e-10);
}

TEST(RkMatrix, JacobiSatisfiesAVEqualsVD)
{
    std::mt19937_64 random(3);
    RkMatrix symmetric = randomMatrix(random, 6, 6);
    // Adding the transpose makes the random matrix symmetric.
    symmetric = symmetric.Add(symmetric.Transpose());
    const RkMatrix cases[] = {
        rows({{2, 1}, {1, 2}}),
        rows({{4, 1, 2}, {1, 3, 0}, {2, 0, 5}}),
        rows({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}), // repeated eigenvalue 0
        symmetric,
    };
    for (const RkMatrix& a : cases) {
        const RkMatrix before = a.Copy();
        RkMatrix values, vectors;
        a.JacobiSymmetric(values, vectors);
        EXPECT_TRUE(isEigenOf(a, values, vectors)) << ::testing::PrintToString(a);
        // The decomposition must leave its input unchanged.
        EXPECT_TRUE(near(a, before));
    }
    RkMatrix values, vectors;
    rows({{2, 1}, {1, 2}}).JacobiSymmetric(values, vectors);
    // [[2, 1], [1, 2]] has eigenvalues 3 and 1, reported in descending order.
    EXPECT_TRUE(near(values, rows({{3, 1}})));
}

TEST(RkMatrix, JacobiOfDiagonalMatrixOnlySortsAndErrors)
{
    // Equal values: the later index wins the scan, so the columns move as below.
    RkMatrix values, vectors;
    // The values are (2, 5, 2). The 5 at index 1 comes first, so column 0 is (0, 1, 0). Of the
    // tied 2s, index 2 wins, so column 1 is (0, 0, 1) and column 2 is (1, 0, 0). Read by rows,
    // that is the expected matrix.
    rows({{2, 0, 0}, {0, 5, 0}, {0, 0, 2}}).JacobiSymmetric(values, vectors);
    // Tolerance 0 requires the sorted values and unit vectors exactly.
    EXPECT_TRUE(near(values, rows({{5, 2, 2}}), 0));
    EXPECT_TRUE(near(vectors, rows({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}), 0));

    EXPECT_TRUE(raises([&] { ZeroMatrix(2, 3).JacobiSymmetric(values, vectors); },
                       "Cannot decompose non-square"));
    // Off-diagonal elements that never vanish (here NaN) end after 50 sweeps.
    EXPECT_TRUE(raises(
        [&] {
            rows({{1, NAN}, {NAN, 1}}).JacobiSymmetric(values, vectors);
        },
        "Too many Jacobi iterations."));
}

TEST(RkMatrix, Polynomials)
{
    // PowerVector(x, n) is the column (1, x, ..., x^n), so n = 0 gives a single 1 whatever x is.
    EXPECT_TRUE(near(PowerVector(7, 0), rows({{1}})));
    EXPECT_TRUE(near(PowerVector(2, 3), rows({{1}, {2}, {4}, {8}})));
    // Rows 1 + 2x + 3x^2 and -x^2.
    const RkMatrix poly = rows({{1, 2, 3}, {0, 0, -1}});
    // Coefficients run by ascending power along each row: 1 + 2 * 2 + 3 * 4 = 17, and -(2 * 2) =
    // -4.
    EXPECT_TRUE(near(EvaluatePoly(poly, 2), rows({{17}, {-4}})));
    // Each coefficient is multiplied by its power and moved down one place: 1 + 2x + 3x^2 gives 2
    // + 6x, and -x^2 gives -2x.
    EXPECT_TRUE(near(DerivativeMatrix(poly), rows({{2, 6}, {0, -2}})));
    // A constant has a derivative with no columns, but the row count is kept.
    EXPECT_EQ(DerivativeMatrix(rows({{5}, {6}})).ColCount(), 0);
    EXPECT_EQ(DerivativeMatrix(rows({{5}, {6}})).RowCount(), 2);
    // Integration puts a zero constant first and divides each coefficient by its new power, so 3 +
    // 4x becomes 0 + 3x + 2x^2.
    EXPECT_TRUE(near(IntegralMatrix(rows({{3, 4}})), rows({{0, 3, 2}})));
    EXPECT_TRUE(near(DerivativeMatrix(IntegralMatrix(poly)), poly));
    // Evaluating a polynomial with no coefficients gives 0.
    EXPECT_TRUE(near(EvaluatePoly(DerivativeMatrix(rows({{5}})), 3), rows({{0}})));
}

} // namespace
