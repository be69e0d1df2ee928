// Lengths typed and shown in millimetres, stored in metres, in the user's number
// format; stored colours (0x00BBGGRR) and the colours shown.
#include "editor/unit_conversions.h"

#include "element_editor_test_support.h"

#include <gtest/gtest.h>

#include <vector>

// Each case parses a typed millimetre string to metres, then shows those metres at the case's
// decimal count. "95.5" becomes 0.0955 m and shows as "96" at 0 decimals, and "-2.5" shows as
// "-3", so halves round away from zero here.
TEST(UnitConversions, MillimetresInMetresOut)
{
    struct Case {
        const char* typed;
        double metres;
        int decimals;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"1500", 1.5, 0, "1500"},    {"300", 0.3, 0, "300"},   {"95.5", 0.0955, 0, "96"},
        {"63.5", 0.0635, 1, "63.5"}, {"96", 0.096, 1, "96.0"}, {"-2.5", -0.0025, 0, "-3"},
        {"0", 0.0, 1, "0.0"},        {"1e3", 1.0, 0, "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Starting at -1.0 means a parse that reports success without writing the output fails the
        // next check, even for the "0" case.
        double metres = -1.0;
        ASSERT_TRUE(kTryParseMillimetres(QString::fromLatin1(c.typed), metres));
        EXPECT_DOUBLE_EQ(metres, c.metres);
        EXPECT_EQ(kMetresAsMillimetres(metres, c.decimals), QString::fromLatin1(c.shown));
    }
    // In the default locale a comma is no separator, and non-finite values and trailing units are
    // refused. Each refusal must return false and leave the output at 7.0.
    for (const char* bad : {"", "abc", "1,500", "95,5", "inf", "nan", "12 mm"}) {
        SCOPED_TRACE(bad);
        double metres = 7.0;
        EXPECT_FALSE(kTryParseMillimetres(QString::fromLatin1(bad), metres));
        EXPECT_EQ(metres, 7.0);
    }
}

TEST(UnitConversions, TheUsersDecimalSeparator)
{
    // Under a German locale the comma is the decimal separator both when parsing and when showing,
    // and a dot is refused.
    edtest::LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    double metres = 0.0;
    EXPECT_TRUE(kTryParseMillimetres(QStringLiteral("95,5"), metres));
    EXPECT_DOUBLE_EQ(metres, 0.0955);
    EXPECT_FALSE(kTryParseMillimetres(QStringLiteral("95.5"), metres));
    EXPECT_EQ(kMetresAsMillimetres(0.0635, 1), QStringLiteral("63,5"));
}

TEST(UnitConversions, ColoursRoundTrip)
{
    // Stored colours hold red in the lowest byte and blue in the third, so 0x000000FF reads as
    // pure red.
    EXPECT_EQ(kColorFromTk(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(kColorFromTk(0x0000FF00), QColor(0, 255, 0));
    EXPECT_EQ(kColorFromTk(0x00FF0000), QColor(0, 0, 255));
    EXPECT_EQ(kColorFromTk(0xFF123456), QColor(0x56, 0x34, 0x12)) << "the top byte is ignored";
    EXPECT_EQ(kColorToTk(QColor(0x12, 0x34, 0x56)), 0x00563412u);
    // Any stored value with a zero top byte comes back unchanged, because writing always leaves
    // the top byte zero.
    for (quint32 stored : {0x00000000u, 0x00FFFFFFu, 0x00A0B0C0u, 0x000080FFu})
        EXPECT_EQ(kColorToTk(kColorFromTk(stored)), stored);
    // Only the red, green and blue values count, so an HSV colour stores the same as its RGB
    // equivalent.
    EXPECT_EQ(kColorToTk(QColor::fromHsv(120, 255, 255)), 0x0000FF00u) << "a colour given as HSV";
}
