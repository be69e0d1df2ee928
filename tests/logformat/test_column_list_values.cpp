// The list values of a column linked to a table: taken over when the table transmits, made
// into value objects when first used, in the table's order.
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_template.h"
#include "logformat/tk_template_column.h"

#include "lf_test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

QStringList listed(const TkTemplateColumn& column)
{
    QStringList result;
    for (const TkTemplateColumnValue* value : column.ListValues())
        result << value->Code() + QLatin1Char('=') + value->Descriptor();
    return result;
}

} // namespace

// What the column lists is what the table held when it last transmitted, however late the
// list is first looked at.
TEST(ColumnListValues, TheColumnListsWhatTheTableHeldWhenItLastTransmitted)
{
    TkLookupTable table;
    table.AddTableValue(QStringLiteral("A"), QStringLiteral("Alpha"));
    table.AddTableValue(QStringLiteral("B"), QStringLiteral("Beta"));
    TkTemplateColumn column;
    column.setLookupTable(&table);

    table.TableValue(0)->setCode(QStringLiteral("Z")); // the value transmits, not the table
    table.BlockTransmission();
    table.AddTableValue(QStringLiteral("C"), QStringLiteral("Gamma")); // held back
    EXPECT_EQ(column.ListValueCount(), 2);
    EXPECT_EQ(column.IndexOfCode(QStringLiteral("A")), 0);
    EXPECT_EQ(column.IndexOfCode(QStringLiteral("Z")), -1);
    EXPECT_EQ(listed(column), (QStringList{"A=Alpha", "B=Beta"}));
    table.UnblockTransmission();
    table.Transmit();
    EXPECT_EQ(listed(column), (QStringList{"Z=Alpha", "B=Beta", "C=Gamma"}));
    EXPECT_TRUE(column.PassesBasicValidityCheck(QStringLiteral("C")));
    EXPECT_FALSE(column.PassesBasicValidityCheck(QStringLiteral("A")));
}

// Values made on first use come before anything merged in afterwards, and merging by code
// sees them.
TEST(ColumnListValues, MergedValuesFollowTheTakenOverOnes)
{
    TkLookupTable table;
    table.AddTableValue(QStringLiteral("A"), QStringLiteral("Alpha"));
    table.AddTableValue(QStringLiteral("B"), QStringLiteral("Beta"));
    TkTemplateColumn linked;
    linked.setLookupTable(&table);

    TkLookupTable other;
    other.AddTableValue(QStringLiteral("B"), QStringLiteral("Other"));
    other.AddTableValue(QStringLiteral("C"), QStringLiteral("Gamma"));

    TkTemplate aTemplate(nullptr);
    TkTemplateColumn* target =
        aTemplate.AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr);
    target->setLookupTable(&table);
    TkTemplate original(nullptr);
    TkTemplateColumn* merged =
        original.AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr);
    merged->changeIDGUID(target->IDGUID());
    merged->setLookupTable(&other);
    aTemplate.Include(&original);
    EXPECT_EQ(listed(*target), (QStringList{"A=Alpha", "B=Other", "C=Gamma"}));
    EXPECT_EQ(listed(linked), (QStringList{"A=Alpha", "B=Beta"}));
}
