/*
 * Provides the shared helpers for the maths tests. PrintTo overloads let gtest print RkVector,
 * RkFPoint and RkMatrix values. Inside mathstest, the near overloads and raises return
 * AssertionResult so that a failure shows the values involved. rows builds a matrix from literal
 * rows, and ScopedLocale swaps the default QLocale for one scope. Each near overload leaves the
 * tolerance rule to the type's own Equal and only formats the message when Equal fails.
 */
#pragma once
// Helpers of the maths tests: readable comparisons of vectors and matrices, the raised-message
// check and a scoped default locale.
#include "maths/maths_error.h"
#include "maths/matrix.h"
#include "maths/rk_fpoint.h"
#include "maths/rk_vector.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <ostream>
#include <string>

// gtest uses these overloads when it prints values, including through PrintToString in the failure
// messages of the tests.
inline void PrintTo(const RkVector& v, std::ostream* os)
{
    *os << "(" << v.X << ", " << v.Y << ", " << v.Z << ")";
}

inline void PrintTo(const RkFPoint& p, std::ostream* os)
{
    *os << "(" << p.X << ", " << p.Y << ")";
}

// A matrix prints as its size followed by its elements at six decimals.
inline void PrintTo(const RkMatrix& m, std::ostream* os)
{
    *os << m.RowCount() << "x" << m.ColCount() << " " << m.ToString(6).toStdString();
}

namespace mathstest {

// Sets the default locale for the lifetime of the object and restores the previous one.
class ScopedLocale {
public:
    // fSaved is initialised from the current default before the body replaces it, so the
    // destructor restores the locale that was in force before.
    explicit ScopedLocale(const QLocale& aLocale) : fSaved(QLocale())
    {
        QLocale::setDefault(aLocale);
    }
    ~ScopedLocale() { QLocale::setDefault(fSaved); }
    // Copying is deleted so that only one object restores the saved locale.
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale fSaved;
};

// Whether values count as near is decided by RkVector::Equal. This helper only adds both vectors
// to the failure message.
inline ::testing::AssertionResult near(const RkVector& actual, const RkVector& expected,
                                       double tolerance = 1e-12)
{
    if (actual.Equal(expected, tolerance))
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "got (" << actual.X << ", " << actual.Y << ", " << actual.Z << "), expected ("
            << expected.X << ", " << expected.Y << ", " << expected.Z << ")";
    return failure;
}

inline ::testing::AssertionResult near(const RkFPoint& actual, const RkFPoint& expected,
                                       double tolerance = 1e-12)
{
    if (actual.Equal(expected, tolerance))
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "got (" << actual.X << ", " << actual.Y << "), expected (" << expected.X << ", "
            << expected.Y << ")";
    return failure;
}

inline ::testing::AssertionResult near(const RkMatrix& actual, const RkMatrix& expected,
                                       double tolerance = 1e-12)
{
    if (actual.Equal(expected, tolerance))
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    // Fifteen decimals make differences near the 1e-12 tolerance visible.
    failure << "got\n"
            << actual.ToString(15).toStdString() << "\nexpected\n"
            << expected.ToString(15).toStdString();
    return failure;
}

// Whether calling f raises EkMaths with exactly this message.
template <class F>::testing::AssertionResult raises(F&& f, const std::string& message)
{
    try {
        f();
    } catch (const EkMaths& e) {
        // what() is compared as a std::string, so the whole message must match.
        if (e.what() == message)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "raised \"" << e.what() << "\"";
    } catch (const std::exception& e) {
        // Any other std::exception fails the check. An exception of another type leaves this
        // helper uncaught.
        return ::testing::AssertionFailure() << "raised another exception: " << e.what();
    }
    // This is reached only when f returns normally.
    return ::testing::AssertionFailure() << "raised nothing";
}

// A matrix from rows: rows({{1, 2}, {3, 4}}).
inline RkMatrix rows(std::initializer_list<std::initializer_list<double>> values)
{
    const int rowCount = static_cast<int>(values.size());
    // The column count comes from the first row, so every row is expected to have that length. An
    // empty list gives a 0 x 0 matrix.
    const int colCount = rowCount == 0 ? 0 : static_cast<int>(values.begin()->size());
    RkMatrix m(rowCount, colCount);
    int i = 0;
    for (const auto& row : values) {
        int j = 0;
        for (double v : row)
            m.setElement(i, j++, v);
        ++i;
    }
    return m;
}

} // namespace mathstest
