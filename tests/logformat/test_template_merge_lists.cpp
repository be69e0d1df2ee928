// Merging a template into one of the same identity never loses a list column's values: a
// column's values are stored in its lookup table alone, so the merged column keeps the table
// it has, or brings the one its values come from, through a save and a reload.
#include "logformat/tk_data_marker.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_template.h"
#include "logformat/tk_template_column.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The values a column shows, as "code=descriptor".
std::vector<QString> values(const TkTemplateColumn* aColumn)
{
    std::vector<QString> result;
    for (const TkTemplateColumnValue* value : aColumn->ListValues())
        result.push_back(value->Code() + QLatin1Char('=') + value->Descriptor());
    return result;
}

} // namespace

TEST(TemplateMerge, AListColumnKeepsOrBringsTheTableOfItsValues)
{
    struct Case {
        const char* name;
        bool targetHasTable;   // the target's column is a list of a table of its own
        bool wholeLogFormat;   // merged by the log format (its tables come first)
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {"a plain column, the log format merged", false, true, {"GR=Granite", "BA=Basalt"}},
        {"a plain column, the templates merged", false, false, {"GR=Granite", "BA=Basalt"}},
        {"a list of its own, the log format merged", true, true, {"QZ=Quartz"}},
        {"a list of its own, the templates merged", true, false, {"QZ=Quartz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkLogFormat target;
        TkDataMarker* marker =
            target.DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 3);
        TkTemplate* joints = target.TemplateContainer()->AddTemplate(QStringLiteral("Joints"), marker);
        TkTemplateColumn* rock =
            joints->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr);
        if (c.targetHasTable) {
            TkLookupTable* own = target.LookupTableContainer()->AddTable(QStringLiteral("Own"));
            own->AddTableValue(QStringLiteral("QZ"), QStringLiteral("Quartz"));
            rock->setLookupTable(own);
        }

        // The other log format: the same template and column, a list of a table only it has.
        TkLogFormat other;
        other.LoadFromBytes(target.SaveToBytes());
        TkLookupTable* theirs = other.LookupTableContainer()->AddTable(QStringLiteral("Lithology"));
        theirs->AddTableValue(QStringLiteral("GR"), QStringLiteral("Granite"));
        theirs->AddTableValue(QStringLiteral("BA"), QStringLiteral("Basalt"));
        other.TemplateContainer()->Template(0)->Column(0)->setLookupTable(theirs);

        if (c.wholeLogFormat)
            target.Include(&other);
        else
            target.TemplateContainer()->CloneTemplatesByGUID(other.TemplateContainer()->Templates());
        EXPECT_EQ(values(target.TemplateContainer()->Template(0)->Column(0)), c.expected);

        TkLogFormat reloaded;
        reloaded.LoadFromBytes(target.SaveToBytes());
        const TkTemplateColumn* merged = reloaded.TemplateContainer()->Template(0)->Column(0);
        ASSERT_NE(merged->LookupTable(), nullptr);
        EXPECT_TRUE(merged->IsList());
        EXPECT_EQ(values(merged), c.expected);
    }
}
