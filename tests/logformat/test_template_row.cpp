// Template rows: stored and automatic values, validity, copying and the record.
#include "logformat/tk_template_row.h"

#include "lf_test_support.h"
#include "logformat/tk_template_column.h"
#include "support/test_support.h"

#include <QLocale>

#include <gtest/gtest.h>

using lftest::Bytes;
using lftest::Listener;

namespace {

// Rows store their values keyed by column identity, so each column in these tests gets a fixed
// GUID.
const char* const kRow = "{60000000-0000-0000-0000-000000000000}";
const char* const kColA = "{20000000-0000-0000-0000-00000000000A}";
const char* const kColB = "{20000000-0000-0000-0000-00000000000B}";
const char* const kColC = "{20000000-0000-0000-0000-00000000000C}";

// Builds a column with no automatic type set, so its value comes from the row or from its default.
std::unique_ptr<TkTemplateColumn> manualColumn(const char* id, const QString& defaultValue = {})
{
    auto column = std::make_unique<TkTemplateColumn>();
    column->changeIDGUID(kGuid(id));
    column->setDefaultValue(defaultValue);
    return column;
}

} // namespace

TEST(TemplateRow, WithoutAnOwnerAutomaticColumnsShowAPlaceholderAndAreValid)
{
    TkTemplateRow row;
    TkTemplateColumn depth;
    depth.setAutomaticType(TkTemplateColumn::atStdDepth);
    // With no OnGetAutomaticValue handler, an automatic column reads as "-/-". With no OnValidate
    // handler, it counts as valid.
    EXPECT_EQ(row.ValueAtCol(&depth), QStringLiteral("-/-"));
    EXPECT_TRUE(row.ValidAtCol(&depth));
    EXPECT_EQ(row.Count(), 0); // nothing stored

    // With an owner, its text (starting empty) and its judgement alone.
    row.OnGetAutomaticValue = [](TkTemplateRow*, const TkTemplateColumn* column, QString& value) {
        // The owner receives an empty string to fill, not the stored text or a placeholder.
        EXPECT_TRUE(value.isEmpty());
        // With 1 decimal in the C locale, 12.345 formats as "12.3".
        value = column->FormatNumber(12.345);
    };
    // For an automatic column, the owner's verdict alone decides validity, so false here makes the
    // column invalid.
    row.OnValidate = [](TkTemplateRow*, const TkTemplateColumn*, bool& valid) { valid = false; };
    depth.setDecimalPlaces(1);
    lftest::LocaleScope c(QLocale::c());
    EXPECT_EQ(row.ValueAtCol(&depth), QStringLiteral("12.3"));
    EXPECT_FALSE(row.ValidAtCol(&depth));
}

TEST(TemplateRow, AManualColumnKeepsTheDefaultItFirstShowed)
{
    TkTemplateRow row;
    row.changeIDGUID(kGuid(kRow));
    auto column = manualColumn(kColA, QStringLiteral("X"));
    Listener listener(&row);
    // The first read stores the default "X" under the column's identity, so the row now holds one
    // value.
    EXPECT_EQ(row.ValueAtCol(column.get()), QStringLiteral("X"));
    EXPECT_EQ(listener.count, 0); // stored without notification
    column->setDefaultValue(QStringLiteral("Y"));
    // The stored "X" wins over the column's new default "Y".
    EXPECT_EQ(row.ValueAtCol(column.get()), QStringLiteral("X"));
    EXPECT_EQ(row.SaveToBytes(), QByteArray(Bytes()
                                                .envelope(lftest::kTemplateRowClass, 1, kRow)
                                                .i32(1)
                                                .guid(kColA)
                                                .str(QStringLiteral("X"))));
}

// setValueAtCol stores text unchanged. Loading a record removes tabs from the values.
TEST(TemplateRow, StoredTextsAreKeptAsGivenAndCleanedOnReading)
{
    TkTemplateRow row;
    auto column = manualColumn(kColA);
    int fired = 0;
    row.OnSetValueAtCol = [&](TkTemplateRow* sender) {
        EXPECT_EQ(sender, &row);
        ++fired;
    };
    Listener listener(&row);
    // One call fires OnSetValueAtCol once, with the row as sender, and also sends one listener
    // notification.
    row.setValueAtCol(column.get(), QStringLiteral("a\tb"));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(row.ValueAtCol(column.get()), QStringLiteral("a\tb"));

    TkTemplateRow loaded;
    Listener loadListener(&loaded);
    loaded.LoadFromBytes(row.SaveToBytes());
    EXPECT_EQ(loadListener.count, 1);
    // The tab saved in "a\tb" is dropped while loading, giving "ab".
    EXPECT_EQ(loaded.ValueAtCol(column.get()), QStringLiteral("ab"));
}

TEST(TemplateRow, ValidityCombinesTheOwnerAndTheColumnCheck)
{
    TkTemplateRow row;
    auto required = manualColumn(kColA);
    required->setIsNotNull(true);
    // An empty default on a not-null column fails the column check.
    EXPECT_FALSE(row.ValidAtCol(required.get()));

    auto numeric = manualColumn(kColB, QStringLiteral("5"));
    numeric->setIsNumeric(true);
    numeric->setIsNotNull(true);
    EXPECT_TRUE(row.ValidAtCol(numeric.get()));
    // Validating a column read its value, which stored the default "5" in the row.
    EXPECT_EQ(row.Values().at(kGuid(kColB)), QStringLiteral("5")); // the default is now held

    int asked = 0;
    row.OnValidate = [&](TkTemplateRow*, const TkTemplateColumn*, bool& valid) {
        ++asked;
        valid = false;
    };
    // The column check passes, and the owner is then asked once. Its false makes the result false.
    EXPECT_FALSE(row.ValidAtCol(numeric.get())); // the value passes; the owner says no
    EXPECT_EQ(asked, 1);
}

TEST(TemplateRow, CopyFromTakesExactlyTheOtherValues)
{
    auto a = manualColumn(kColA);
    auto b = manualColumn(kColB);
    auto c = manualColumn(kColC);
    TkTemplateRow source;
    source.setValueAtCol(a.get(), QStringLiteral("1"));
    source.setValueAtCol(b.get(), QStringLiteral("2"));
    source.OnSetValueAtCol = [](TkTemplateRow*) {};
    TkTemplateRow target;
    for (const auto* column : {a.get(), b.get(), c.get()})
        target.setValueAtCol(column, QStringLiteral("old"));
    Listener listener(&target);
    // Target held three values and source two. After the copy, target holds only a and b, and c's
    // "old" is gone.
    target.CopyFrom(&source);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(target.Values(), source.Values());
    // Only values are copied. The source's OnSetValueAtCol handler does not reach the target.
    EXPECT_FALSE(target.OnSetValueAtCol);
}

TEST(TemplateRow, RecordBytes)
{
    TkTemplateRow empty;
    empty.changeIDGUID(kGuid(kRow));
    // An empty row is written as the envelope followed by a zero count.
    EXPECT_EQ(empty.SaveToBytes(),
              QByteArray(Bytes().envelope(lftest::kTemplateRowClass, 1, kRow).i32(0)));

    // Equal content gives equal bytes, whatever order the values came in.
    auto a = manualColumn(kColA);
    auto b = manualColumn(kColB);
    TkTemplateRow first;
    TkTemplateRow second;
    first.changeIDGUID(kGuid(kRow));
    second.changeIDGUID(kGuid(kRow));
    first.setValueAtCol(a.get(), QStringLiteral("1"));
    first.setValueAtCol(b.get(), QStringLiteral("2"));
    second.setValueAtCol(b.get(), QStringLiteral("2"));
    second.setValueAtCol(a.get(), QStringLiteral("1"));
    // The same values set in opposite orders give identical bytes, so saving does not follow
    // insertion order.
    EXPECT_EQ(first.SaveToBytes(), second.SaveToBytes());

    // A record holding one column twice loads; the last value wins.
    const QByteArray repeated = Bytes()
                                    .envelope(lftest::kTemplateRowClass, 1, kRow)
                                    .i32(3)
                                    .guid(kColA)
                                    .str(QStringLiteral("first"))
                                    .guid(kColB)
                                    .str(QStringLiteral("b"))
                                    .guid(kColA)
                                    .str(QStringLiteral("last"));
    TkTemplateRow loaded;
    loaded.LoadFromBytes(repeated);
    // The record declares three entries but names only two columns. The second value for kColA
    // replaces the first, leaving a count of 2.
    EXPECT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.ValueAtCol(a.get()), QStringLiteral("last"));
    EXPECT_EQ(loaded.ValueAtCol(b.get()), QStringLiteral("b"));
}
