// Numbers as text: the general and fixed formats, rounding of ties on the exact binary value,
// the locale's decimal separator and the strict parser.
#include "maths/number_text.h"
#include "maths_test_support.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

using mathstest::ScopedLocale;

namespace {

// Shared by the format tables and used as the parser's starting value, so a passing parse check
// proves that tryParse wrote the output.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The general form keeps 15 significant digits and drops trailing zeros. It switches to "E"
// notation from exponent 15 upward and below 1E-5, and writes negative zero as plain "0". For
// example, 999999999999999.9 rounded to 15 digits becomes 1000000000000000, which needs a
// sixteenth digit, so it is written as 1E15.
TEST(NumberText, GeneralFormat)
{
    // Pins the C locale, so the expected texts use "." whatever the machine's own locale is.
    const ScopedLocale locale(QLocale::c());
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e15, "1E15"},
        {999999999999999.9, "1E15"}, // rounding to 15 digits carries into a new digit
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-1.23e-7, "-1.23E-7"},
        {1.5e20, "1.5E20"},
        {4.9406564584124654e-324, "4.94065645841247E-324"},
        {kNaN, "NAN"},
        {kInf, "INF"},
        {-kInf, "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::general(c.value).toStdString(), c.text) << "value " << c.value;
}

// Ties are rounded away from zero on the exact decimal expansion of the double: 0.125 is exact
// and rounds up, 1.005 is stored as 1.00499999999999989... and rounds down.
TEST(NumberText, FixedFormat)
{
    const ScopedLocale locale(QLocale::c());
    // The tie rows fix the rule: 2.5 gives 3 and -2.5 gives -3, so halves move away from zero, not
    // to even. -0.001 at two decimals gives an unsigned 0.00. At 25 decimals, 0.1 shows the clamp:
    // 0.100000000000000006 has exactly 18 digits after the point.
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.5, 0, "1"},
        {1.5, 0, "2"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.125, 2, "0.13"},
        {1.005, 2, "1.00"},
        {9.995, 2, "9.99"},
        {99.5, 0, "100"},
        {-0.001, 2, "0.00"},
        {-0.0, 1, "0.0"},
        {1.0, 3, "1.000"},
        {-1234.5678, 2, "-1234.57"},
        {1e20, 1, "100000000000000000000.0"},
        {0.1, 25, "0.100000000000000006"}, // decimals clamped to 18
        {2.5, -1, "3"},                    // and to 0
        {kNaN, 2, "NAN"},
        {-kInf, 2, "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::fixed(c.value, c.decimals).toStdString(), c.text)
            << "value " << c.value << " with " << c.decimals << " decimals";
}

TEST(NumberText, FollowsTheLocaleSeparatorWithPlainSignAndNoGroups)
{
    {
        const ScopedLocale locale{QLocale(QLocale::German)};
        EXPECT_EQ(NumberText::decimalSeparator(), QStringLiteral(","));
        EXPECT_EQ(NumberText::general(-2.5), QStringLiteral("-2,5"));
        EXPECT_EQ(NumberText::general(1.5e-7), QStringLiteral("1,5E-7"));
        // -1234567.125 is exact in binary, so this is a true tie that rounds away from zero to
        // ,13. No group separator appears, although German groups thousands.
        EXPECT_EQ(NumberText::fixed(-1234567.125, 2), QStringLiteral("-1234567,13"));
        double v = 0;
        EXPECT_TRUE(NumberText::tryParse(QStringLiteral("-1,5"), v));
        EXPECT_EQ(v, -1.5);
        // Under German, the C separator is refused, and so is the locale's own thousands grouping.
        EXPECT_FALSE(NumberText::tryParse(QStringLiteral("1.5"), v));
        EXPECT_FALSE(NumberText::tryParse(QStringLiteral("1.000,5"), v));
    }
    {
        // A locale whose own minus sign is not "-".
        const ScopedLocale locale{QLocale(QLocale::Swedish)};
        // -1.25 is an exact tie and becomes -1,3, written with the ASCII minus rather than the
        // locale's sign.
        EXPECT_EQ(NumberText::fixed(-1.25, 1), QStringLiteral("-1,3"));
        EXPECT_EQ(NumberText::general(-1e-9), QStringLiteral("-1E-9"));
    }
    // After both inner scopes end, the C locale is selected again and "." comes back.
    const ScopedLocale locale(QLocale::c());
    EXPECT_EQ(NumberText::general(0.5), QStringLiteral("0.5"));
}

// Accepted texts show that surrounding blanks and tabs, a leading "+", a missing integer or
// fraction part, leading zeros and subnormal values all parse. Refused texts show that words like
// inf and nan, incomplete exponents, hex, grouping, trailing characters and magnitudes outside the
// double range (1e400, and 1e-400, which would underflow) are rejected.
TEST(NumberText, ParsesStrictly)
{
    const ScopedLocale locale(QLocale::c());
    const struct {
        const char* text;
        double value;
    } accepted[] = {
        {"1.5", 1.5},    {" -2.5\t", -2.5}, {"+3", 3.0},        {"1e3", 1000.0},
        {"1E-3", 0.001}, {".5", 0.5},       {"5.", 5.0},        {"0012", 12.0},
        {"-0", 0.0},     {"2.5e+2", 250.0}, {"1e-310", 1e-310},
    };
    for (const auto& c : accepted) {
        double v = kNaN;
        EXPECT_TRUE(NumberText::tryParse(QString::fromLatin1(c.text), v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    const char* refused[] = {"",     "   ", "abc",   "1,000",  "1 000", "inf",  "nan",
                             "-inf", "1e",  "e5",    "--1",    "1.2.3", "0x10", ".",
                             "-",    "1e+", "1e400", "1e-400", "1.5x"};
    for (const char* text : refused) {
        // Starting v at 7.0 checks that a refused text leaves the output untouched.
        double v = 7.0;
        EXPECT_FALSE(NumberText::tryParse(QString::fromLatin1(text), v)) << text;
        EXPECT_EQ(v, 7.0) << text;
    }

    // parse trims blanks like tryParse but returns the value. On failure it throws
    // std::invalid_argument with the text quoted in the message.
    EXPECT_EQ(NumberText::parse(QStringLiteral("  42 ")), 42.0);
    try {
        NumberText::parse(QStringLiteral("abc"));
        // This line is reached only when parse returned instead of throwing.
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
}

// What general() writes, parse() reads back to 15 significant digits, in both separators.
TEST(NumberText, GeneralTextReadsBack)
{
    // A fixed seed makes the 500 values the same on every run.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (const QLocale& l : {QLocale::c(), QLocale(QLocale::German)}) {
        const ScopedLocale locale(l);
        for (int i = 0; i < 500; ++i) {
            // Magnitudes run from about 1e-30 up to below 1e31, with either sign.
            const double v = mantissa(random) * std::pow(10.0, exponent(random));
            const double back = NumberText::parse(NumberText::general(v));
            // With 15 significant digits, the rounding error is at most half a unit in the 15th
            // digit. For a leading digit of 1 that is 5e-15 relative, which is inside the 1e-14
            // bound.
            EXPECT_LE(std::fabs(back - v), std::fabs(v) * 1e-14)
                << NumberText::general(v).toStdString();
        }
    }
}

// Rounding to 15 digits must not carry a value out of the double range: the largest doubles
// are cut instead, and their text parses back.
TEST(NumberText, TheLargestDoublesReadBack)
{
    const double max = std::numeric_limits<double>::max();
    // max is 1.7976931348623157E308. Rounding it at the 15th digit would give
    // 1.79769313486232E308, which lies above max. The expected texts therefore keep ...231,
    // cutting rather than rounding.
    const double belowMax = std::nextafter(max, 0.0); // 1.7976931348623155E308
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {max, "1.79769313486231E308"},
        {-max, "-1.79769313486231E308"},
        {belowMax, "1.79769313486231E308"},
        {1.7976931348623e308, "1.7976931348623E308"},
        {9.999999999999999e307, "1E308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NumberText::general(c.value), QString::fromLatin1(c.text));
        double back = 0.0;
        // ASSERT ends the test at the first row whose text does not parse, before an unset back is
        // compared.
        ASSERT_TRUE(NumberText::tryParse(NumberText::general(c.value), back));
        EXPECT_LE(std::fabs(back - c.value), std::fabs(c.value) * 1e-14);
    }
}

} // namespace
