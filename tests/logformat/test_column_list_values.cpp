// The list values of a column linked to a table: taken over when the table transmits, made
// into value objects when first used, in the table's order.
#include "logformat/tk_lf_project.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_template.h"
#include "logformat/tk_template_column.h"

#include "lf_test_support.h"
#include "support/test_support.h"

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

// A table read from a record keeps its values unread until they are asked for: its
// columns, linked before, still list them as loaded once the table has changed and not yet
// transmitted, whichever of them reads the values first.
TEST(ColumnListValues, ALoadedTablesColumnsListItsValuesAsLoadedUntilItTransmits)
{
    const QByteArray record = lftest::Bytes()
                                  .envelope(lftest::kLookupTableClass, 1, nullptr)
                                  .str(QStringLiteral("LT"))
                                  .i32(2)
                                  .envelope(lftest::kTableValueClass, 1, nullptr)
                                  .str(QStringLiteral("A\t"))
                                  .str(QStringLiteral("Alpha"))
                                  .envelope(lftest::kTableValueClass, 1, nullptr)
                                  .str(QStringLiteral("B"))
                                  .str(QStringLiteral("Beta"));
    const QStringList loaded{"A=Alpha", "B=Beta"};
    for (const bool tableReadsFirst : {false, true}) {
        SCOPED_TRACE(tableReadsFirst ? "the table reads first" : "a column reads first");
        TkLookupTable table;
        table.LoadFromBytes(record);
        TkTemplateColumn first;
        TkTemplateColumn second;
        first.setLookupTable(&table);
        second.setLookupTable(&table);
        EXPECT_EQ(first.ListValueCount(), 2);
        if (tableReadsFirst)
            EXPECT_EQ(table.TableValue(1)->Code(), QStringLiteral("B"));
        else
            EXPECT_EQ(first.IndexOfCode(QStringLiteral("B")), 1);
        EXPECT_EQ(first.SharedListValues(), second.SharedListValues());

        table.BlockTransmission();
        table.AddTableValue(QStringLiteral("C"), QStringLiteral("Gamma"));
        EXPECT_EQ(table.ValueCount(), 3);
        EXPECT_EQ(second.ListValueCount(), 2);
        EXPECT_EQ(listed(first), loaded);
        EXPECT_EQ(listed(second), loaded);
        table.UnblockTransmission();
        table.Transmit();
        EXPECT_EQ(listed(second), (QStringList{"A=Alpha", "B=Beta", "C=Gamma"}));
    }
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
    // The merged list differs from the table's: it is the column's own.
    EXPECT_EQ(target->SharedListValues(), nullptr);
}

// The list columns of a file that draw on one table hold the table's values once between
// them, not a copy each; a change of the table gives them all one new list.
TEST(ColumnListValues, ListColumnsOfAFileShareTheirTablesValues)
{
    testsupport::TempFolder folder;
    const QString fileName = folder.file(QStringLiteral("Shared.LogFormats"));
    const int columns = 30;
    const int values = 100;
    {
        TkLFProjectContainer maker;
        maker.MakeNewProject(fileName);
        TkLogFormat* f =
            maker.Project()->LogFormatContainer()->AddLogFormat(QStringLiteral("Many"));
        TkLookupTable* rock = f->LookupTableContainer()->AddTable(QStringLiteral("Rock"));
        for (int i = 0; i < values; ++i)
            rock->AddTableValue(QString::number(i), QStringLiteral("value"));
        TkTemplate* t = f->TemplateContainer()->AddTemplate(
            QStringLiteral("Lithology"),
            f->DataMarkerContainer()->AddDataMarker(QStringLiteral("Lith"), 4));
        for (int c = 0; c < columns; ++c)
            t->AddColumn(TkTemplateColumn::atManual, QString::number(c), nullptr)
                ->setLookupTable(rock);
        maker.SaveProject();
    }

    TkLFProjectContainer container;
    container.OpenProject(fileName);
    const TkLogFormat* f = container.Project()->LogFormatContainer()->LogFormat(0);
    TkLookupTable* table = f->LookupTableContainer()->Table(0);
    const std::vector<TkTemplateColumn*> listColumns = f->TemplateContainer()->Template(0)->Columns();
    ASSERT_EQ(static_cast<int>(listColumns.size()), columns);
    const auto loaded = table->ValuesSnapshot();
    ASSERT_EQ(static_cast<int>(loaded->size()), values);
    for (const TkTemplateColumn* column : listColumns) {
        EXPECT_EQ(column->SharedListValues(), loaded);
        EXPECT_EQ(column->ListValueCount(), values);
        EXPECT_EQ(column->IndexOfCode(QStringLiteral("99")), 99);
    }

    table->AddTableValue(QStringLiteral("new"), QString());
    const auto changed = table->ValuesSnapshot();
    EXPECT_NE(changed, loaded);
    EXPECT_EQ(loaded.use_count(), 1); // nobody else holds the old list
    for (const TkTemplateColumn* column : listColumns)
        EXPECT_EQ(column->SharedListValues(), changed);

    // A column whose value objects are asked for makes a list of its own; the rest share on.
    listColumns[0]->ListValue(0)->setCode(QStringLiteral("own"));
    EXPECT_EQ(listColumns[0]->SharedListValues(), nullptr);
    EXPECT_EQ(listColumns[0]->IndexOfCode(QStringLiteral("own")), 0);
    EXPECT_EQ(listColumns[1]->IndexOfCode(QStringLiteral("own")), -1);
    EXPECT_EQ(listColumns[1]->SharedListValues(), changed);
}
