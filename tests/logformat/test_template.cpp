// Templates and the template container: creation, columns, marker link, every record
// version with its linking on load, merging and copying by identity.
#include "logformat/tk_template.h"

#include "core/ek_exception.h"
#include "lf_test_support.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_lookup_table.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <vector>

using lftest::Bytes;
using lftest::Listener;
using AT = TkTemplateColumn::TkAutomaticType;

namespace {

// Fixed identities let the tests build records byte for byte and check links by identity; the
// markers, tables, templates, columns and container each have their own series.
const char* const kMarker = "{40000000-0000-0000-0000-0000000000AA}";
const char* const kTable = "{50000000-0000-0000-0000-0000000000BB}";
const char* const kT1 = "{10000000-0000-0000-0000-000000000001}";
const char* const kT2 = "{10000000-0000-0000-0000-000000000002}";
const char* const kT4 = "{10000000-0000-0000-0000-000000000004}";
const char* const kT5 = "{10000000-0000-0000-0000-000000000005}";
const char* const kT8 = "{10000000-0000-0000-0000-000000000008}";
const char* const kC1 = "{20000000-0000-0000-0000-000000000001}";
const char* const kC2 = "{20000000-0000-0000-0000-000000000002}";
const char* const kC3 = "{20000000-0000-0000-0000-000000000003}";
const char* const kContainer = "{30000000-0000-0000-0000-000000000000}";

// A column record of the current version.
QByteArray columnRecord(const char* id, const char* name, int automaticType, int decimals,
                        const char* tableId = nullptr, bool isList = false)
{
    // The column is written as record version 8. The fifth field is 1 whenever a table identity is
    // given, even if isList is false. The automatic type byte and the decimal count follow, and
    // the record ends with the table identity or a zero identity when there is no table.
    Bytes bytes;
    bytes.envelope(lftest::kColumnClass, 8, id)
        .str(QString::fromLatin1(name))
        .str(QString())
        .u8(0)
        .u8(0)
        .u8(isList || tableId)
        .u8(automaticType)
        .i32(decimals);
    return tableId ? bytes.guid(tableId) : bytes.zeroGuid();
}

// Builds a container record: a version 1 envelope with kContainer's identity, a 32-bit count, then
// each template record copied in order with nothing between them.
QByteArray containerRecord(const std::vector<QByteArray>& templates)
{
    Bytes bytes;
    bytes.envelope(lftest::kTemplateContainerClass, 1, kContainer)
        .i32(static_cast<qint32>(templates.size()));
    for (const QByteArray& record : templates)
        bytes.raw(record);
    return bytes;
}

// Gives the column names in the template's current order, so a test can check order and pruning in
// one comparison.
std::vector<QString> columnNames(const TkTemplate* aTemplate)
{
    std::vector<QString> names;
    for (const TkTemplateColumn* column : aTemplate->Columns())
        names.push_back(column->Name());
    return names;
}

// A log format with a structure marker and a table of two codes, both of known identity.
struct Format {
    // The log format owns the marker, the table and the template container; the two pointers only
    // borrow from it.
    TkLogFormat logFormat;
    TkDataMarker* marker = nullptr;
    TkLookupTable* table = nullptr;

    Format()
    {
        // Marker type 3 gives a structure template: a template made on this marker reports
        // dtStructure.
        marker = logFormat.DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 3);
        // Fixed identities let records written by hand name this marker and this table.
        marker->changeIDGUID(kGuid(kMarker));
        marker->setColor(0x00112233);
        table = logFormat.LookupTableContainer()->AddTable(QStringLiteral("Shared"));
        table->changeIDGUID(kGuid(kTable));
        // Two values, so a column linked to this table reports a ListValueCount of 2.
        table->AddTableValue(QStringLiteral("X"), QStringLiteral("ex"));
        table->AddTableValue(QStringLiteral("Y"), QStringLiteral("why"));
    }
    TkTemplateContainer* templates() { return logFormat.TemplateContainer(); }
    TkDataMarkerContainer* markers() { return logFormat.DataMarkerContainer(); }
    TkLookupTableContainer* tables() { return logFormat.LookupTableContainer(); }
};

} // namespace

TEST(Template, NewTemplate)
{
    // A template built on its own, with no log format around it, shows the defaults.
    TkTemplate aTemplate(nullptr);
    // The colour keeps red in the low byte: 0x0000FFFF is red 0xFF plus green 0xFF, which paints
    // as qRgb(255, 255, 0), yellow.
    EXPECT_EQ(aTemplate.Color(), 0x0000FFFFu);
    EXPECT_EQ(aTemplate.Bitmap().size(), QSize(16, 16));
    EXPECT_EQ(aTemplate.Bitmap().pixel(0, 0), qRgb(255, 255, 0));
    EXPECT_EQ(aTemplate.Bitmap().pixel(15, 15), qRgb(255, 255, 0));
    EXPECT_TRUE(aTemplate.Visible());
    EXPECT_EQ(aTemplate.ColumnCount(), 0);
    EXPECT_EQ(aTemplate.DataType(), TkTemplate::dtFree);
    EXPECT_EQ(aTemplate.SymbolColumn(), nullptr);

    // Each pair is a marker type and the template type it maps to: 2 gives point, 4 gives
    // continuous interval, 8 gives spacer, and 0, 1 and 9 all give free.
    const std::pair<int, TkTemplate::TkDataType> types[] = {
        {0, TkTemplate::dtFree},   {1, TkTemplate::dtFree},
        {2, TkTemplate::dtPoint},  {4, TkTemplate::dtContinuousInterval},
        {8, TkTemplate::dtSpacer}, {9, TkTemplate::dtFree}};
    for (const auto& [marker, expected] : types)
        EXPECT_EQ(TkTemplate::dmTypeToTemplateDataType(static_cast<quint8>(marker)), expected);
}

// The icon is painted when asked for: it shows the colour of the moment after every
// change, and a loaded template's shows the stored colour.
TEST(Template, IconFollowsEveryColourChange)
{
    TkTemplate aTemplate(nullptr);
    EXPECT_EQ(aTemplate.Bitmap().pixel(0, 0), qRgb(255, 255, 0));
    // With red in the low byte, 0x000000FF paints pure red and 0x00FF0000 paints pure blue.
    aTemplate.setColor(0x000000FF);
    EXPECT_EQ(aTemplate.Bitmap().pixel(0, 0), qRgb(255, 0, 0));
    aTemplate.setColor(0x00FF0000);
    EXPECT_EQ(aTemplate.Bitmap().pixel(15, 15), qRgb(0, 0, 255));

    TkTemplate loaded(nullptr);
    EXPECT_EQ(loaded.Bitmap().pixel(0, 0), qRgb(255, 255, 0));
    // A template loaded from saved bytes paints its icon from the loaded colour, not from the
    // default yellow it had before.
    loaded.LoadFromBytes(aTemplate.SaveToBytes());
    EXPECT_EQ(loaded.Bitmap().size(), QSize(16, 16));
    EXPECT_EQ(loaded.Bitmap().pixel(7, 7), qRgb(0, 0, 255));
}

TEST(Template, AddTemplateTakesTheMarkersTypeAndColour)
{
    Format f;
    // Marker type 4 is the continuous interval type, and its colour 0x000000FF should carry over
    // to the template.
    TkDataMarker* interval = f.markers()->AddDataMarker(QStringLiteral("Lith"), 4);
    interval->setColor(0x000000FF);
    Listener listener(f.templates());
    // Exactly one notification reaches the listener for the add. The new template gets a fresh
    // identity, the marker's type and colour, and the automatic column types that type allows.
    TkTemplate* lith = f.templates()->AddTemplate(QStringLiteral("Lithology"), interval);
    EXPECT_EQ(listener.count, 1);
    EXPECT_FALSE(lith->IDGUID().isNull());
    EXPECT_EQ(lith->Name(), QStringLiteral("Lithology"));
    EXPECT_EQ(lith->DataType(), TkTemplate::dtContinuousInterval);
    EXPECT_EQ(lith->Color(), 0x000000FFu);
    EXPECT_EQ(lith->Bitmap().pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(lith->DataMarker(), interval);
    EXPECT_EQ(lith->DataMarkerGUID(), interval->IDGUID());
    EXPECT_EQ(lith->ColumnCount(), 0);
    EXPECT_EQ(lith->AutomaticColumnTypes(),
              TkTemplateColumn::AllowedAutomaticTypes(TkTemplate::dtContinuousInterval));

    // Adding with a null marker throws with this message, and the failed call leaves the count at
    // 1.
    try {
        f.templates()->AddTemplate(QStringLiteral("none"), nullptr);
        FAIL() << "a template without a marker was added";
    } catch (const EkException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Template data marker not assigned"));
    }
    EXPECT_EQ(f.templates()->Count(), 1);
}

TEST(Template, MarkerLinkAndDataTypeRules)
{
    Format f;
    // Format's marker has type 3, so this template is a structure template.
    TkTemplate* joints = f.templates()->AddTemplate(QStringLiteral("J"), f.marker);
    TkTemplateColumn* column =
        joints->AddColumn(TkTemplateColumn::atManual, QStringLiteral("C"), nullptr);

    // The marker's colour reaches the icon and every column.
    f.marker->setColor(0x00FF0000);
    // Setting the marker colour to 0x00FF0000 paints the icon blue and reaches the existing column
    // with no call on the template.
    EXPECT_EQ(joints->Color(), 0x00FF0000u);
    EXPECT_EQ(joints->Bitmap().pixel(8, 8), qRgb(0, 0, 255));
    EXPECT_EQ(column->TemplateColor(), 0x00FF0000u);

    // A null marker is refused with an exception, and the earlier link stays.
    EXPECT_THROW(joints->setDataMarker(nullptr), EkException);
    EXPECT_EQ(joints->DataMarker(), f.marker);
    try {
        // 8 is not a valid template data type: the setter throws and the type stays dtStructure.
        joints->setDataType(static_cast<TkTemplate::TkDataType>(8));
        FAIL() << "data type 8 accepted";
    } catch (const EkException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid data type"));
    }
    EXPECT_EQ(joints->DataType(), TkTemplate::dtStructure);

    // Changing the marker changes the type but neither adds nor removes columns.
    TkDataMarker* free = f.markers()->AddDataMarker(QStringLiteral("Free"), 1);
    // An Alpha column is added after C before the switch, so the count shows that no column is
    // added or removed when the marker changes.
    joints->AddColumn(TkTemplateColumn::atAlphaLV, QStringLiteral("Alpha"), column);
    // Linking to the type 1 marker makes the template free. The two columns are kept even though
    // the type changed.
    joints->setDataMarker(free);
    EXPECT_EQ(joints->DataType(), TkTemplate::dtFree);
    EXPECT_EQ(joints->ColumnCount(), 2);
    // Once unlinked, the old marker's colour changes no longer reach the template, which keeps the
    // new marker's colour.
    f.marker->setColor(0x00000001); // no longer listened to
    EXPECT_EQ(joints->Color(), free->Color());

    // A marker freed while linked leaves no dangling link.
    {
        // The second log format and its type 2 marker are destroyed at the closing brace while the
        // template is still linked to that marker.
        TkLogFormat other;
        TkDataMarker* temporary = other.DataMarkerContainer()->AddDataMarker("T", 2);
        joints->setDataMarker(temporary);
    }
    // After the destruction the pointer is cleared but the stored marker identity is kept, so a
    // later load can link by identity again.
    EXPECT_EQ(joints->DataMarker(), nullptr);
    EXPECT_FALSE(joints->DataMarkerGUID().isNull());
}

TEST(Template, ColumnsAreAddedMovedAndRemoved)
{
    TkTemplate aTemplate(nullptr);
    // A standard depth column starts with 2 decimals, counts as numeric, gets a fresh identity and
    // shows the template's colour.
    TkTemplateColumn* depth =
        aTemplate.AddColumn(TkTemplateColumn::atStdDepth, QStringLiteral("Depth"), nullptr);
    EXPECT_EQ(depth->DecimalPlaces(), 2);
    EXPECT_TRUE(depth->IsNumeric());
    EXPECT_FALSE(depth->IDGUID().isNull());
    EXPECT_EQ(depth->TemplateColor(), aTemplate.Color());
    // A column given as the one to insert after goes right after it; a null column or one of
    // another template puts the new column first.
    TkTemplateColumn* last =
        aTemplate.AddColumn(TkTemplateColumn::atManual, QStringLiteral("Last"), depth);
    TkTemplateColumn* first =
        aTemplate.AddColumn(TkTemplateColumn::atManual, QStringLiteral("First"), nullptr);
    TkTemplate other(nullptr);
    TkTemplateColumn* foreign =
        other.AddColumn(TkTemplateColumn::atManual, QStringLiteral("F"), nullptr);
    TkTemplateColumn* alsoFirst =
        aTemplate.AddColumn(TkTemplateColumn::atManual, QStringLiteral("Also"), foreign);
    // Traced: Depth; Depth, Last; First, Depth, Last; and Also goes first because the foreign
    // column is not in this template.
    EXPECT_EQ(aTemplate.Columns(), (std::vector<TkTemplateColumn*>{alsoFirst, first, depth, last}));

    // Moving the first column left, the last column right, or a column of another template leaves
    // the order as it was.
    aTemplate.MoveColumnLeft(alsoFirst);
    aTemplate.MoveColumnRight(last);
    aTemplate.MoveColumnRight(foreign);
    EXPECT_EQ(aTemplate.Columns(), (std::vector<TkTemplateColumn*>{alsoFirst, first, depth, last}));
    // Moving right swaps with the next column, so the order becomes First, Also, Depth, Last.
    aTemplate.MoveColumnRight(alsoFirst);
    EXPECT_EQ(aTemplate.Column(1), alsoFirst);

    // Only a column of this template can become the symbol column; a foreign one leaves it null.
    aTemplate.setSymbolColumn(foreign); // not its own: refused
    EXPECT_EQ(aTemplate.SymbolColumn(), nullptr);
    aTemplate.setSymbolColumn(last);
    // Removing a foreign column returns -1 and leaves both templates unchanged, and the symbol
    // column stays.
    EXPECT_EQ(aTemplate.RemoveColumn(foreign), -1);
    EXPECT_EQ(other.ColumnCount(), 1);
    EXPECT_EQ(aTemplate.SymbolColumn(), last);
    // The return value is the removed column's index, 3 here. Removing the symbol column clears
    // the symbol link.
    EXPECT_EQ(aTemplate.RemoveColumn(last), 3);
    EXPECT_EQ(aTemplate.SymbolColumn(), nullptr);

    TkTemplateColumn* found = nullptr;
    // Depth is found by its identity and the found column is passed back through the reference.
    EXPECT_TRUE(aTemplate.findColWithMatchingGUID(depth->IDGUID(), found));
    EXPECT_EQ(found, depth);
}

TEST(Template, MakeAutomaticColumnsPrunesWhatTheDataTypeDoesNotAllow)
{
    TkTemplate aTemplate(nullptr);
    aTemplate.setDataType(TkTemplate::dtStructure);
    // Each column goes first, so the order becomes 0, 7, 19, 3, 24, 1.
    for (int type : {1, 24, 3, 19, 7, 0}) // each inserted first
        aTemplate.AddColumn(static_cast<AT>(type), QString::number(type), nullptr);
    // Changing the data type alone removes nothing; only MakeAutomaticColumns prunes.
    aTemplate.setDataType(TkTemplate::dtPoint);
    aTemplate.MakeAutomaticColumns(); // point: 0, 19 and 1 stay
    // Of 0, 7, 19, 3, 24, 1 a point template keeps 0, 19 and 1, in their old relative order.
    EXPECT_EQ(columnNames(&aTemplate), (std::vector<QString>{"0", "19", "1"}));
    // The allowed list only grows: structure types stay allowed after a change to free.
    aTemplate.setDataType(TkTemplate::dtStructure);
    aTemplate.MakeAutomaticColumns();
    // Column 7 is added while the template is structure, giving four columns.
    aTemplate.AddColumn(TkTemplateColumn::atAlphaLV, QStringLiteral("7"), nullptr);
    aTemplate.setDataType(TkTemplate::dtFree);
    aTemplate.MakeAutomaticColumns();
    // After the change to free all four columns stay, which shows that the allowed list only
    // grows.
    EXPECT_EQ(aTemplate.ColumnCount(), 4);
}

TEST(Template, CurrentRecordByteForByte)
{
    Format f;
    // The template takes the marker's colour 0x00112233, and that value is what the record below
    // expects.
    TkTemplate* joints = f.templates()->AddTemplate(QStringLiteral("Tp"), f.marker);
    joints->changeIDGUID(kGuid(kT8));
    TkTemplateColumn* column =
        joints->AddColumn(TkTemplateColumn::atManual, QStringLiteral("C"), nullptr);
    column->changeIDGUID(kGuid(kC1));
    // Linking the table writes its identity into the column record and sets the fifth column field
    // to 1.
    column->setLookupTable(f.table);
    joints->setSymbolColumn(column);

    // Template record version 8: name, colour, a data type byte, the marker identity, a column
    // count, each column record, then the symbol column's identity.
    const QByteArray record = Bytes()
                                  .envelope(lftest::kTemplateClass, 8, kT8)
                                  .str(QStringLiteral("Tp"))
                                  .u32(0x00112233)
                                  .u8(2) // structure
                                  .guid(kMarker)
                                  .i32(1)
                                  .raw(columnRecord(kC1, "C", 0, 0, kTable))
                                  .guid(kC1);
    EXPECT_EQ(joints->SaveToBytes(), record);

    f.templates()->changeIDGUID(kGuid(kContainer));
    // With its identity fixed, the container saves as a version 1 envelope around the single
    // template record.
    EXPECT_EQ(f.templates()->SaveToBytes(), containerRecord({record}));

    TkTemplateContainer* templates = f.templates();
    // Loading a container with a zero count leaves no templates, and saving then gives the empty
    // record again.
    templates->LoadFromBytes(containerRecord({}));
    EXPECT_EQ(templates->Count(), 0);
    EXPECT_EQ(templates->SaveToBytes(), containerRecord({}));
}

// Every older template layout, from hand-built bytes, loaded in one container record: each
// template is linked to its tables and to a marker, made from it when none matches.
TEST(Template, EveryOlderRecordVersionLoadsAndLinks)
{
    // Version 1 has no data type byte, marker identity or symbol identity: name, colour, count and
    // columns only. Its first column is a version 1 list column whose values follow as a count and
    // then code and descriptor pairs.
    const QByteArray v1 = Bytes()
                              .envelope(lftest::kTemplateClass, 1, kT1)
                              .str(QStringLiteral("One"))
                              .u32(0x000000FF)
                              .i32(2)
                              // an old list column with its values as pairs
                              .envelope(lftest::kColumnClass, 1, kC1)
                              .str(QStringLiteral("Lith"))
                              .str(QString())
                              .u8(0)
                              .u8(0)
                              .u8(1)
                              .i32(1)
                              .str(QStringLiteral("A"))
                              .str(QStringLiteral("alpha"))
                              // a depth column, which a free template does not allow
                              .raw(columnRecord(kC2, "Depth", 1, 2));
    // Version 2 adds a byte before the column count that the loader skips.
    const QByteArray v2 = Bytes()
                              .envelope(lftest::kTemplateClass, 2, kT2)
                              .str(QStringLiteral("Two"))
                              .u32(0x0000FF00)
                              .u8(7) // an old symbol
                              .i32(1)
                              .raw(columnRecord(kC1, "Code", 0, 0, kTable));
    // Version 4 ends with a symbol column identity after the columns, and still has no data type
    // byte.
    const QByteArray v4 = Bytes()
                              .envelope(lftest::kTemplateClass, 4, kT4)
                              .str(QStringLiteral("Four"))
                              .u32(0x00FF0000)
                              .i32(2)
                              .raw(columnRecord(kC1, "Created", 19, 0))
                              .raw(columnRecord(kC2, "Note", 0, 0))
                              .guid(kC1); // names an automatic column
    // Version 5 adds the data type byte (1 is point) before the column count, and its depth column
    // has 3 decimals.
    const QByteArray v5 = Bytes()
                              .envelope(lftest::kTemplateClass, 5, kT5)
                              .str(QStringLiteral("Five"))
                              .u32(0x00000001)
                              .u8(1) // point
                              .i32(1)
                              .raw(columnRecord(kC1, "Depth", 1, 3))
                              .zeroGuid();
    // Version 8 is the current layout with the marker identity. Its Orphan column names a table
    // identity that no table has.
    const QByteArray v8 = Bytes()
                              .envelope(lftest::kTemplateClass, 8, kT8)
                              .str(QStringLiteral("Eight"))
                              .u32(0x00000002)
                              .u8(2)
                              .guid(kMarker)
                              .i32(2)
                              .raw(columnRecord(kC1, "Note", 0, 0))
                              .raw(columnRecord(kC3, "Orphan", 0, 0, kT1)) // no such table
                              .guid(kC1);
    // A second record with kT8's identity and no columns: only the first template of an identity
    // is kept.
    const QByteArray duplicate = Bytes()
                                     .envelope(lftest::kTemplateClass, 8, kT8)
                                     .str(QStringLiteral("Dup"))
                                     .u32(0)
                                     .u8(2)
                                     .guid(kMarker)
                                     .i32(0)
                                     .zeroGuid();

    Format f;
    // Two markers share kMarker: the last one is linked.
    TkDataMarker* later = f.markers()->AddDataMarker(QStringLiteral("Later"), 3);
    later->changeIDGUID(kGuid(kMarker));
    // Six records go in; the duplicate is dropped, so five templates stay in record order.
    f.templates()->LoadFromBytes(containerRecord({v1, v2, v4, v5, v8, duplicate}));
    ASSERT_EQ(f.templates()->Count(), 5);
    TkTemplate* one = f.templates()->Template(0);
    TkTemplate* two = f.templates()->Template(1);
    TkTemplate* four = f.templates()->Template(2);
    TkTemplate* five = f.templates()->Template(3);
    TkTemplate* eight = f.templates()->Template(4);
    EXPECT_EQ(eight->Name(), QStringLiteral("Eight")); // the first of the repeated identity

    // v1: free, so the depth column goes; the list column gets a table of its own.
    EXPECT_EQ(one->DataType(), TkTemplate::dtFree);
    ASSERT_EQ(columnNames(one), (std::vector<QString>{"Lith"}));
    // The old list column becomes a table of its own, named after the column, with a new identity
    // and its one stored pair.
    TkLookupTable* made = one->Column(0)->LookupTable();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Name(), QStringLiteral("Lith"));
    EXPECT_NE(made->IDGUID(), kGuid(kTable));
    EXPECT_EQ(made->ValueCount(), 1);
    EXPECT_EQ(made->TableValue(0)->Descriptor(), QStringLiteral("alpha"));
    // Three tables: Shared, the one made for Lith, and the one made for the Orphan column.
    EXPECT_EQ(f.tables()->Count(), 3); // Shared, Lith and the orphan's
    // No marker matches v1, so a marker is made from the template: its name, type 1 (free), its
    // colour and visible.
    EXPECT_EQ(one->DataMarker()->Name(), QStringLiteral("One"));
    EXPECT_EQ(one->DataMarker()->DataType(), 1);
    EXPECT_EQ(one->DataMarker()->Color(), 0x000000FFu);
    EXPECT_TRUE(one->DataMarker()->Visible());

    // v2: the old symbol byte is skipped; the column finds the table by identity.
    EXPECT_EQ(two->Column(0)->LookupTable(), f.table);
    // Linked by identity to the Shared table, the column reports that table's 2 values.
    EXPECT_EQ(two->Column(0)->ListValueCount(), 2);
    EXPECT_EQ(two->Color(), 0x0000FF00u);

    // v4: a symbol column naming an automatic column is dropped.
    EXPECT_EQ(columnNames(four), (std::vector<QString>{"Created", "Note"}));
    // The symbol identity names the automatic Created column, so the symbol link is dropped while
    // the column is kept.
    EXPECT_EQ(four->SymbolColumn(), nullptr);
    EXPECT_EQ(four->Column(1)->LookupTable(), nullptr);
    EXPECT_FALSE(four->Column(1)->IsList());

    // v5: the stored data type keeps the depth column; a point marker is made.
    EXPECT_EQ(five->DataType(), TkTemplate::dtPoint);
    ASSERT_EQ(five->ColumnCount(), 1);
    EXPECT_EQ(five->Column(0)->DecimalPlaces(), 3);
    // A point template gets a made marker of type 2, the marker type that maps to point.
    EXPECT_EQ(five->DataMarker()->DataType(), 2);

    // v8: linked to the last marker of its identity; the symbol column is found.
    EXPECT_EQ(eight->DataMarker(), later);
    EXPECT_EQ(eight->SymbolColumn(), eight->Column(0));
    // A table identity with no match makes a new table named after the column.
    EXPECT_EQ(eight->Column(1)->LookupTable()->Name(), QStringLiteral("Orphan"));
    EXPECT_EQ(eight->Color(), later->Color()); // the marker's colour wins

    // Markers: Joints, Later, then one made for each template without a match.
    std::vector<QString> markerNames;
    for (TkDataMarker* marker : f.markers()->DataMarkers())
        markerNames.push_back(marker->Name());
    // Markers are made in template order, only for templates with no matching marker, so Eight
    // adds none.
    EXPECT_EQ(markerNames, (std::vector<QString>{"Joints", "Later", "One", "Two", "Four", "Five"}));
}

// A template stored with another data type than its marker's takes the marker's type on
// loading and keeps only the automatic columns of that type at once: the save writes the
// marker's type, and a column kept until the next load would then silently vanish.
TEST(Template, LoadingOntoAMarkerOfAnotherTypePrunesAtOnce)
{
    const char* const kPoint = "{40000000-0000-0000-0000-0000000000CC}";
    // The record stores structure (2) but names kPoint, a type 2 marker added below. Alpha has
    // automatic type 7, Depth type 1 and Note type 0.
    const QByteArray record = Bytes()
                                  .envelope(lftest::kTemplateClass, 8, kT8)
                                  .str(QStringLiteral("Joints"))
                                  .u32(0)
                                  .u8(2) // structure
                                  .guid(kPoint)
                                  .i32(3)
                                  .raw(columnRecord(kC1, "Alpha", 7, 1))
                                  .raw(columnRecord(kC2, "Depth", 1, 2))
                                  .raw(columnRecord(kC3, "Note", 0, 0))
                                  .zeroGuid();
    Format f;
    f.markers()->AddDataMarker(QStringLiteral("Point"), 2)->changeIDGUID(kGuid(kPoint));
    // The template takes point from the marker and drops Alpha right away. Depth and Note stay
    // because point allows types 1 and 0.
    f.templates()->LoadFromBytes(containerRecord({record}));
    ASSERT_EQ(f.templates()->Count(), 1);
    const TkTemplate* loaded = f.templates()->Template(0);
    EXPECT_EQ(loaded->DataType(), TkTemplate::dtPoint);
    EXPECT_EQ(columnNames(loaded), (std::vector<QString>{"Depth", "Note"}));

    TkLogFormat reloaded;
    // A save and a load of the whole log format give the same template bytes, so no column is lost
    // on a later load.
    reloaded.LoadFromBytes(f.logFormat.SaveToBytes());
    EXPECT_EQ(reloaded.TemplateContainer()->Template(0)->SaveToBytes(), loaded->SaveToBytes());
}

TEST(Template, IncludeMergesColumnByColumn)
{
    Format f;
    // The target is on Format's structure marker and has Alpha first, then Note with 1 decimal.
    TkTemplate* target = f.templates()->AddTemplate(QStringLiteral("Target"), f.marker);
    TkTemplateColumn* alpha =
        target->AddColumn(TkTemplateColumn::atAlphaLV, QStringLiteral("Alpha"), nullptr);
    TkTemplateColumn* note =
        target->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Note"), alpha);
    note->setDecimalPlaces(1);

    // The original: same identity, a point marker of its own.
    TkLogFormat other;
    TkDataMarker* point = other.DataMarkerContainer()->AddDataMarker(QStringLiteral("P"), 2);
    // The source template shares the target's identity but lives in another log format on a type 2
    // marker.
    TkTemplate* original = other.TemplateContainer()->AddTemplate(QStringLiteral("Orig"), point);
    original->changeIDGUID(target->IDGUID());
    original->setColor(0x00ABCDEF);
    TkTemplateColumn* noteAgain =
        original->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Renamed"), nullptr);
    // Giving this column Note's identity makes the merge treat it as the same column, even though
    // its name and decimals differ.
    noteAgain->changeIDGUID(note->IDGUID());
    noteAgain->setDefaultValue(QStringLiteral("dflt"));
    noteAgain->setIsNotNull(true);
    noteAgain->setDecimalPlaces(6);
    TkTemplateColumn* anotherAlpha =
        original->AddColumn(TkTemplateColumn::atAlphaLV, QStringLiteral("Alpha 2"), noteAgain);
    TkTemplateColumn* lith =
        original->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Lith"), anotherAlpha);
    // This table in the other log format has Shared's identity but one value of its own.
    TkLookupTable* sameTable = other.LookupTableContainer()->addTable(kGuid(kTable));
    sameTable->AddTableValue(QStringLiteral("Z"), QStringLiteral("zed"));
    lith->setLookupTable(sameTable);
    lith->setDecimalPlaces(3);
    TkTemplateColumn* depth =
        original->AddColumn(TkTemplateColumn::atStdDepth, QStringLiteral("Depth"), lith);
    depth->setDecimalPlaces(4);
    original->setSymbolColumn(lith);

    Listener listener(target);
    // The merge sends exactly one notification. The target takes the name and colour but keeps its
    // marker link, and so its structure type.
    target->Include(original);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(target->Name(), QStringLiteral("Orig"));
    EXPECT_EQ(target->Color(), 0x00ABCDEFu);
    EXPECT_EQ(target->DataMarker(), f.marker);              // link unchanged
    EXPECT_EQ(target->DataType(), TkTemplate::dtStructure); // its own marker's type
    // Alpha 2 does not appear. Lith and Depth are new and are placed in their source order after
    // Note.
    ASSERT_EQ(columnNames(target), (std::vector<QString>{"Alpha", "Note", "Lith", "Depth"}));

    // A column of the same identity takes the values but keeps its name and decimals.
    EXPECT_EQ(note->DefaultValue(), QStringLiteral("dflt"));
    EXPECT_TRUE(note->IsNotNull());
    EXPECT_EQ(note->DecimalPlaces(), 1);
    // A new column keeps its identity, decimals and (here present) table.
    TkTemplateColumn* newLith = target->Column(2);
    // The added column keeps the source identity and 3 decimals. Its table is found by identity in
    // the target, so it lists the target table's 2 values, not the source's 1.
    EXPECT_EQ(newLith->IDGUID(), lith->IDGUID());
    EXPECT_EQ(newLith->DecimalPlaces(), 3);
    EXPECT_EQ(newLith->LookupTable(), f.table);
    EXPECT_EQ(newLith->ListValueCount(), 2); // the target table's values
    EXPECT_EQ(target->Column(3)->DecimalPlaces(), 4);
    // The added Depth keeps its 4 decimals and shows the new template colour 0x00ABCDEF.
    EXPECT_EQ(target->Column(3)->TemplateColor(), 0x00ABCDEFu);
    // The symbol link is carried over to the target's own copy of Lith.
    EXPECT_EQ(target->SymbolColumn(), newLith);

    // Merging again adds nothing.
    target->Include(original);
    // Every source column now has a match by identity, so the second merge adds no column.
    EXPECT_EQ(target->ColumnCount(), 4);
}

TEST(Template, CloneTemplateByGUIDCopiesMarkerTablesAndTemplateOnce)
{
    // The source is a log format whose Code column is linked to Shared and has 2 decimals.
    Format source;
    TkTemplate* joints = source.templates()->AddTemplate(QStringLiteral("Joints"), source.marker);
    TkTemplateColumn* code =
        joints->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Code"), nullptr);
    code->setLookupTable(source.table);
    code->setDecimalPlaces(2);

    TkLogFormat target;
    TkTemplateContainer* templates = target.TemplateContainer();
    Listener listener(templates);
    // Into an empty log format the clone copies the marker and the table with their identities,
    // then the template, and relinks the column to the copied table.
    templates->CloneTemplateByGUID(joints);
    EXPECT_EQ(listener.count, 1);
    ASSERT_EQ(templates->Count(), 1);
    TkTemplate* copy = templates->Template(0);
    EXPECT_EQ(copy->IDGUID(), joints->IDGUID());
    EXPECT_EQ(copy->DataMarker()->IDGUID(), kGuid(kMarker));
    EXPECT_EQ(target.DataMarkerContainer()->Count(), 1);
    ASSERT_EQ(target.LookupTableContainer()->Count(), 1);
    TkLookupTable* table = target.LookupTableContainer()->Table(0);
    EXPECT_EQ(table->IDGUID(), kGuid(kTable));
    EXPECT_EQ(copy->Column(0)->LookupTable(), table);
    EXPECT_EQ(copy->Column(0)->DecimalPlaces(), 2);
    EXPECT_EQ(copy->Column(0)->ListValueCount(), 2);

    // A second clone of the same identity adds no template, marker or table, and the column keeps
    // its link.
    templates->CloneTemplateByGUID(joints); // present: only the reload pass runs
    EXPECT_EQ(templates->Count(), 1);
    EXPECT_EQ(target.DataMarkerContainer()->Count(), 1);
    EXPECT_EQ(target.LookupTableContainer()->Count(), 1);
    EXPECT_EQ(templates->Template(0)->Column(0)->LookupTable(), table);
}

// The merge of a template whose copy in the other log format belongs to a point marker:
// the merged template keeps its own structure marker, every column its type allows, their
// decimals and their table links, through the merge and a save and reload.
TEST(Template, MergeThenSaveAndReloadKeepsEveryAllowedColumn)
{
    Format f;
    TkTemplate* joints = f.templates()->AddTemplate(QStringLiteral("Joints"), f.marker);
    joints->AddColumn(TkTemplateColumn::atAlphaLV, QStringLiteral("Alpha"), nullptr);

    TkLogFormat other;
    // Loading the saved bytes gives a copy in which every identity matches the original.
    other.LoadFromBytes(f.logFormat.SaveToBytes()); // a copy with every identity
    TkTemplate* theirs = other.TemplateContainer()->Template(0);
    TkDataMarker* point = other.DataMarkerContainer()->AddDataMarker(QStringLiteral("P"), 2);
    // Their copy moves to a new point marker and gains Code, on the shared table with 3 decimals,
    // and Depth with 4 decimals.
    theirs->setDataMarker(point);
    TkTemplateColumn* code =
        theirs->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Code"), theirs->Column(0));
    code->setLookupTable(other.LookupTableContainer()->Table(0)); // the shared table
    code->setDecimalPlaces(3);
    theirs->AddColumn(TkTemplateColumn::atStdDepth, QStringLiteral("Depth"), code)
        ->setDecimalPlaces(4);
    // Extra has no counterpart in f, so the merge must copy it and its point marker.
    TkTemplate* extra = other.TemplateContainer()->AddTemplate(QStringLiteral("Extra"), point);

    f.logFormat.Include(&other);
    TkLogFormat reloaded;
    // Checking the reloaded format shows that the merge result also survives a save and a load.
    reloaded.LoadFromBytes(f.logFormat.SaveToBytes());

    ASSERT_EQ(reloaded.TemplateContainer()->Count(), 2);
    TkTemplate* merged = reloaded.TemplateContainer()->Template(0);
    // The merged template keeps its own structure marker, and the columns a structure template
    // allows, in order.
    EXPECT_EQ(merged->DataMarker()->IDGUID(), kGuid(kMarker));
    EXPECT_EQ(merged->DataType(), TkTemplate::dtStructure);
    ASSERT_EQ(columnNames(merged), (std::vector<QString>{"Alpha", "Code", "Depth"}));
    // Code's table is linked by identity both in the stored identity and in the live pointer, with
    // the shared table's 2 values.
    EXPECT_EQ(merged->Column(1)->LookupTableGUID(), kGuid(kTable));
    EXPECT_EQ(merged->Column(1)->LookupTable()->IDGUID(), kGuid(kTable));
    EXPECT_EQ(merged->Column(1)->ListValueCount(), 2);
    EXPECT_EQ(merged->Column(1)->DecimalPlaces(), 3);
    EXPECT_EQ(merged->Column(2)->DecimalPlaces(), 4);
    // The table is found by identity, so no new table is made during the merge or the reload.
    EXPECT_EQ(reloaded.LookupTableContainer()->Count(), 1); // no table made on the way

    TkTemplate* copied = reloaded.TemplateContainer()->Template(1);
    // The copied template and its marker keep their identities from the other log format.
    EXPECT_EQ(copied->IDGUID(), extra->IDGUID());
    EXPECT_EQ(copied->DataMarker()->IDGUID(), point->IDGUID());
}

TEST(Template, ContainerFindMoveAndRemove)
{
    Format f;
    TkTemplate* a = f.templates()->AddTemplate(QStringLiteral("a"), f.marker);
    TkTemplate* b = f.templates()->AddTemplate(QStringLiteral("b"), f.marker);
    // Two templates with one identity: the search returns the first, a.
    b->changeIDGUID(a->IDGUID());
    TkTemplate* found = nullptr;
    EXPECT_TRUE(f.templates()->FindTemplateByGUID(a->IDGUID(), found));
    EXPECT_EQ(found, a);

    // Moving the first template up or the last template down leaves the order unchanged.
    f.templates()->MoveTemplateUp(a);
    f.templates()->MoveTemplateDown(b);
    EXPECT_EQ(f.templates()->Templates(), (std::vector<TkTemplate*>{a, b}));
    f.templates()->MoveTemplateDown(a);
    EXPECT_EQ(f.templates()->Templates(), (std::vector<TkTemplate*>{b, a}));

    TkTemplate loose(nullptr);
    // A template not in the container gives -1; b at index 0 gives 0 and is removed.
    EXPECT_EQ(f.templates()->RemoveTemplate(&loose), -1);
    EXPECT_EQ(f.templates()->RemoveTemplate(b), 0);

    // A template made elsewhere is handed over and owned.
    std::unique_ptr<TkTemplate> made = f.templates()->MakeTemplate();
    // The container takes ownership, appends the template at the end and returns the same pointer,
    // which stays valid after the move.
    TkTemplate* raw = made.get();
    EXPECT_EQ(f.templates()->AddTemplate(std::move(made)), raw);
    EXPECT_EQ(f.templates()->Templates(), (std::vector<TkTemplate*>{a, raw}));
}
