// The log format as the owner of its element containers: its record, merging, identity
// changes and duplicate removal across its containers.
#include "logformat/tk_log_format.h"

#include "lf_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using lftest::Bytes;
using lftest::Listener;

namespace {

// Fixed identities for the hand-built record, so the tests can compare loaded identities and
// rebuild the same bytes.
const char* const kFormat = "{70000000-0000-0000-0000-000000000001}";
const char* const kFrames = "{70000000-0000-0000-0000-000000000002}";
const char* const kCores = "{70000000-0000-0000-0000-000000000003}";
const char* const kMarkers = "{70000000-0000-0000-0000-000000000004}";
const char* const kTables = "{70000000-0000-0000-0000-000000000005}";
const char* const kTemplates = "{70000000-0000-0000-0000-000000000006}";
// Identities of the elements inside the containers, distinct from those of the containers
// themselves.
const char* const kFrame = "{71000000-0000-0000-0000-000000000001}";
const char* const kMarker = "{72000000-0000-0000-0000-000000000001}";
const char* const kTable = "{73000000-0000-0000-0000-000000000001}";
const char* const kTemplate = "{74000000-0000-0000-0000-000000000001}";
const char* const kColumn = "{75000000-0000-0000-0000-000000000001}";

// The body of a log format "Field" up to its template container: one frame, no core
// diameters, one point marker, one table and one template with a list column.
Bytes formatBody(quint32 markerVersion)
{
    Bytes bytes;
    // Each container is an envelope of class, version and identity, then a 32-bit count, then its
    // elements. A marker holds its name and then its data type, 2 for a point.
    bytes.str(QStringLiteral("Field"))
        .envelope(lftest::kFrameDimContainerClass, 1, kFrames)
        .i32(1)
        .envelope(lftest::kFrameDimClass, 1, kFrame)
        .str(QStringLiteral("Tray"))
        .f64(1.0)
        .f64(0.5)
        .f64(0.05)
        .envelope(lftest::kCoreDiamContainerClass, 1, kCores)
        .i32(0)
        .envelope(lftest::kDataMarkerContainerClass, 1, kMarkers)
        .i32(1)
        .envelope(lftest::kDataMarkerClass, markerVersion, kMarker)
        .str(QStringLiteral("Rock"))
        .u8(2);
    // From version 2 a marker also stores a 32-bit colour and a byte. A version 1 marker lacks
    // them, so the first test expects colour 0.
    if (markerVersion >= 2)
        bytes.u32(0x00008000).u8(1);
    // The table value's envelope has no identity. The test that checks the saved record gives it
    // back an all-zero identity so that the saved bytes match this body again.
    bytes.envelope(lftest::kLookupTableContainerClass, 1, kTables)
        .i32(1)
        .envelope(lftest::kLookupTableClass, 1, kTable)
        .str(QStringLiteral("Lith"))
        .i32(1)
        .envelope(lftest::kTableValueClass, 1, nullptr)
        .str(QStringLiteral("GR"))
        .str(QStringLiteral("Granite"))
        .envelope(lftest::kTemplateContainerClass, 1, kTemplates)
        .i32(1)
        .envelope(lftest::kTemplateClass, 8, kTemplate)
        .str(QStringLiteral("Points"))
        .u32(0x00008000)
        .u8(1)
        .guid(kMarker)
        .i32(1)
        .envelope(lftest::kColumnClass, 8, kColumn)
        .str(QStringLiteral("Rock"))
        .str(QString())
        .u8(0)
        .u8(1)
        .u8(1)
        .u8(0)
        .i32(0)
        .guid(kTable)
        .guid(kColumn);
    return bytes;
}

} // namespace

TEST(LogFormat, VersionOneRecordLoadsAndLinks)
{
    const QByteArray record =
        Bytes().envelope(lftest::kLogFormatClass, 1, kFormat).raw(formatBody(1)).raw("more");
    TkLogFormat logFormat;
    ByteReader reader(record);
    // The load reads from a reader shared with the caller, so it must consume exactly its own
    // record.
    logFormat.LoadFromStream(reader);
    EXPECT_EQ(reader.remaining(), 4); // a version 1 record ends with the templates

    EXPECT_EQ(logFormat.IDGUID(), kGuid(kFormat));
    EXPECT_EQ(logFormat.Name(), QStringLiteral("Field"));
    ASSERT_EQ(logFormat.FrameDimContainer()->Count(), 1);
    EXPECT_EQ(logFormat.FrameDimContainer()->Frame(0)->WidthM(), 0.5);
    EXPECT_EQ(logFormat.CoreDiamContainer()->Count(), 0);
    ASSERT_EQ(logFormat.DataMarkerContainer()->Count(), 1);
    TkDataMarker* rock = logFormat.DataMarkerContainer()->DataMarker(0);
    ASSERT_EQ(logFormat.TemplateContainer()->Count(), 1);
    TkTemplate* points = logFormat.TemplateContainer()->Template(0);
    // The template's marker link is resolved by identity once all containers have been read.
    EXPECT_EQ(points->DataMarker(), rock);
    EXPECT_EQ(points->Color(), 0u); // the version 1 marker's colour
    TkTemplateColumn* column = points->Column(0);
    // The column's table is resolved by identity, and its list values are the values of that
    // table.
    EXPECT_EQ(column->LookupTable(), logFormat.LookupTableContainer()->Table(0));
    ASSERT_EQ(column->ListValueCount(), 1);
    EXPECT_EQ(column->ListValue(0)->Descriptor(), QStringLiteral("Granite"));
    EXPECT_EQ(points->SymbolColumn(), column);
    EXPECT_EQ(logFormat.LookupTableContainer()->Count(), 1);
    // No map grids in version 1: the standard grid alone.
    ASSERT_EQ(logFormat.MapGridContainer()->Count(), 1);
    EXPECT_EQ(logFormat.MapGridContainer()->ReferenceGrid(),
              logFormat.MapGridContainer()->StandardGrid());

    // Also over a log format that had grids of its own.
    TkLogFormat used;
    // Loading replaces any grids the log format already had, and resets the reference grid to the
    // standard one.
    used.MapGridContainer()->AddMapGrid(QStringLiteral("Mine"), vZero, 1.0);
    used.MapGridContainer()->setReferenceGrid(used.MapGridContainer()->MapGrid(1));
    used.LoadFromBytes(Bytes().envelope(lftest::kLogFormatClass, 1, kFormat).raw(formatBody(1)));
    ASSERT_EQ(used.MapGridContainer()->Count(), 1);
    EXPECT_EQ(used.MapGridContainer()->ReferenceGrid(), used.MapGridContainer()->StandardGrid());
}

TEST(LogFormat, MapGridsFollowTheTemplatesInTheRecord)
{
    TkLogFormat logFormat;
    logFormat.MapGridContainer()->AddMapGrid(QStringLiteral("Pit"), Vect(10, 20, 0), 0.25);
    const QByteArray record = logFormat.SaveToBytes();
    // The record ends with the map-grid container's bytes, after the templates.
    EXPECT_TRUE(record.endsWith(logFormat.MapGridContainer()->SaveToBytes()));
    TkLogFormat back;
    back.LoadFromBytes(record);
    // Two grids: the standard grid, then Pit.
    ASSERT_EQ(back.MapGridContainer()->Count(), 2);
    EXPECT_EQ(back.MapGridContainer()->MapGrid(1)->Name(), QStringLiteral("Pit"));
    EXPECT_EQ(back.MapGridContainer()->MapGrid(1)->ConvergenceAngleRad(), 0.25);
}

// The current record begins with the name and the five element containers in this order;
// the map-grid container follows them.
TEST(LogFormat, CurrentRecordHoldsTheContainersInOrder)
{
    TkLogFormat logFormat;
    // Loads a version 1 log-format envelope. Saving writes a version 2 envelope with the same
    // body. startsWith is used because the map-grid container follows the body.
    logFormat.LoadFromBytes(
        Bytes().envelope(lftest::kLogFormatClass, 1, kFormat).raw(formatBody(2)));
    // The table value was read with a new identity; give it back the all-zero one it had.
    logFormat.LookupTableContainer()->Table(0)->TableValue(0)->changeIDGUID(TkGUID());
    const QByteArray expected =
        Bytes().envelope(lftest::kLogFormatClass, 2, kFormat).raw(formatBody(2));
    EXPECT_TRUE(logFormat.SaveToBytes().startsWith(expected));
}

TEST(LogFormat, NewLogFormatHasEmptyContainersOwnedByIt)
{
    TkLogFormat logFormat;
    // Listener counts the log format's change notifications.
    Listener listener(&logFormat);
    logFormat.setName(QStringLiteral("Mine"));
    EXPECT_EQ(listener.count, 1);
    logFormat.setIDGUID(kGuid(kFormat));
    // Setting the identity sends no notification, unlike setting the name.
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(logFormat.IDGUID(), kGuid(kFormat));
    EXPECT_EQ(logFormat.FrameDimContainer()->LogFormat(), &logFormat);
    EXPECT_EQ(logFormat.CoreDiamContainer()->LogFormat(), &logFormat);
    EXPECT_EQ(logFormat.DataMarkerContainer()->LogFormat(), &logFormat);
    EXPECT_EQ(logFormat.LookupTableContainer()->LogFormat(), &logFormat);
    EXPECT_EQ(logFormat.TemplateContainer()->LogFormat(), &logFormat);
    // The template container resolves its columns' tables through the log format's own
    // lookup-table container.
    EXPECT_EQ(logFormat.TemplateContainer()->LookupTableContainer(),
              logFormat.LookupTableContainer());
    EXPECT_EQ(logFormat.TemplateContainer()->Count(), 0);
}

TEST(LogFormat, IncludeAddsWhatIsMissingAndMergesTemplates)
{
    TkLogFormat target;
    target.LoadFromBytes(Bytes().envelope(lftest::kLogFormatClass, 1, kFormat).raw(formatBody(2)));
    target.setName(QStringLiteral("Target"));

    // A copy with every identity: including it changes nothing at all.
    TkLogFormat copy;
    // The copy keeps every identity of the target, as the next check shows for the log format's
    // own identity.
    target.CopyTo(&copy, false);
    EXPECT_EQ(copy.IDGUID(), target.IDGUID());
    const QByteArray before = target.SaveToBytes();
    target.Include(&copy);
    // Including an identical copy adds nothing and changes nothing, down to the saved bytes.
    EXPECT_EQ(target.SaveToBytes(), before);

    // One extra frame and one extra template are added; a template of equal identity is
    // merged column by column.
    copy.setName(QStringLiteral("Copy"));
    // The new frame gets its own identity, so Include adds it to the target.
    copy.FrameDimContainer()->AddFrame(QStringLiteral("Extra"), 2, 1, 0.1);
    TkDataMarker* rock = copy.DataMarkerContainer()->DataMarker(0);
    // The template uses the copy's marker, which has the same identity as the target's marker. In
    // the target it therefore links to the target's marker, as the last check shows.
    copy.TemplateContainer()->AddTemplate(QStringLiteral("Extra"), rock);
    // Template 0 has the same identity as the target's template, so the new column is merged into
    // it.
    copy.TemplateContainer()->Template(0)->AddColumn(TkTemplateColumn::atManual,
                                                     QStringLiteral("Comment"), nullptr);
    Listener listener(&target);
    target.Include(&copy);
    // The whole Include sends one notification. The target's name is kept, and markers with
    // identities already known are not added.
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(target.Name(), QStringLiteral("Target"));
    EXPECT_EQ(target.FrameDimContainer()->Count(), 2);
    EXPECT_EQ(target.DataMarkerContainer()->Count(), 1);
    ASSERT_EQ(target.TemplateContainer()->Count(), 2);
    TkTemplate* points = target.TemplateContainer()->Template(0);
    ASSERT_EQ(points->ColumnCount(), 2);
    EXPECT_EQ(points->Column(1)->Name(), QStringLiteral("Comment"));
    // The merged template's existing column still links to the target's own table.
    EXPECT_EQ(points->Column(0)->LookupTable(), target.LookupTableContainer()->Table(0));
    EXPECT_EQ(target.TemplateContainer()->Template(1)->Name(), QStringLiteral("Extra"));
    EXPECT_EQ(target.TemplateContainer()->Template(1)->DataMarker(),
              target.DataMarkerContainer()->DataMarker(0));
}

// A template copied onto a target marker of another data type follows that marker at once:
// its type becomes the marker's and the columns that type does not allow are dropped.
TEST(LogFormat, IncludeFitsACopiedTemplateToTheTargetsMarker)
{
    TkLogFormat source;
    TkDataMarker* joints = source.DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 3);
    TkTemplate* structures =
        source.TemplateContainer()->AddTemplate(QStringLiteral("Structures"), joints);
    structures->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Kind"), nullptr);
    TkTemplateColumn* depth =
        structures->AddColumn(TkTemplateColumn::atStdDepth, QStringLiteral("Depth"), nullptr);
    structures->AddColumn(TkTemplateColumn::atAlphaLV, QStringLiteral("Alpha"), depth);

    TkLogFormat target;
    TkDataMarker* points = target.DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 2);
    // The target marker has the source marker's identity but the point type rather than the
    // structure type. Include therefore treats them as one marker, and the copied template must
    // fit the point type.
    points->changeIDGUID(joints->IDGUID());
    target.Include(&source);

    ASSERT_EQ(target.TemplateContainer()->Count(), 1);
    const TkTemplate* copy = target.TemplateContainer()->Template(0);
    EXPECT_EQ(copy->DataMarker(), points);
    EXPECT_EQ(copy->DataType(), TkTemplate::dtPoint);
    QStringList columns;
    for (const TkTemplateColumn* column : copy->Columns())
        columns << column->Name();
    // Alpha is the column that the point type does not allow, so it is dropped; Depth and Kind
    // remain.
    EXPECT_EQ(columns, (QStringList{"Depth", "Kind"}));
}

TEST(LogFormat, IdentityChangesKeepTheLinksThroughASaveAndReload)
{
    TkLogFormat logFormat;
    logFormat.LoadFromBytes(
        Bytes().envelope(lftest::kLogFormatClass, 1, kFormat).raw(formatBody(2)));
    TkDataMarker* rock = logFormat.DataMarkerContainer()->DataMarker(0);
    TkLookupTable* lith = logFormat.LookupTableContainer()->Table(0);
    const TkGUID newMarker = kNewGuid();
    const TkGUID newTable = kNewGuid();
    Listener listener(&logFormat);
    // Changing an identity through the log format also rewrites the links held by templates and
    // columns, and sends no change notification.
    logFormat.ChangeDataMarkerIDGUID(rock, newMarker);
    logFormat.ChangeLookupTableIDGUID(lith, newTable);
    EXPECT_EQ(listener.count, 0);
    TkTemplate* points = logFormat.TemplateContainer()->Template(0);
    EXPECT_EQ(rock->IDGUID(), newMarker);
    EXPECT_EQ(points->DataMarkerGUID(), newMarker);
    EXPECT_EQ(points->Column(0)->LookupTableGUID(), newTable);

    TkLogFormat reloaded;
    // After a save and reload, the links still resolve, now through the new identities.
    reloaded.LoadFromBytes(logFormat.SaveToBytes());
    EXPECT_EQ(reloaded.DataMarkerContainer()->Count(), 1);
    EXPECT_EQ(reloaded.LookupTableContainer()->Count(), 1);
    TkTemplate* again = reloaded.TemplateContainer()->Template(0);
    EXPECT_EQ(again->DataMarker(), reloaded.DataMarkerContainer()->DataMarker(0));
    EXPECT_EQ(again->Column(0)->LookupTable(), reloaded.LookupTableContainer()->Table(0));
}

TEST(LogFormat, RemoveDuplicatesCollapsesMarkersThenTables)
{
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    TkDataMarker* first = markers->AddDataMarker(QStringLiteral("Rock"), 2);
    TkDataMarker* second = markers->AddDataMarker(QStringLiteral("Rock"), 2);
    TkTemplate* a = logFormat.TemplateContainer()->AddTemplate(QStringLiteral("A"), first);
    TkTemplate* b = logFormat.TemplateContainer()->AddTemplate(QStringLiteral("B"), second);
    TkLookupTable* t1 = logFormat.LookupTableContainer()->AddTable(QStringLiteral("Lith"));
    TkLookupTable* t2 = logFormat.LookupTableContainer()->AddTable(QStringLiteral("Lith"));
    t1->AddTableValue(QStringLiteral("1"), QString());
    t2->AddTableValue(QStringLiteral("2"), QString());
    TkTemplateColumn* column = b->AddColumn(TkTemplateColumn::atManual, "C", nullptr);
    column->setLookupTable(t2);

    std::vector<std::pair<TkDataMarker*, TkDataMarker*>> switched;
    // The callback receives each duplicate marker with the one kept in its place. The earlier
    // marker in the list is kept, and templates that used the duplicate are moved over to it.
    logFormat.RemoveDuplicates([&](TkDataMarker* duplicate, TkDataMarker* kept) {
        switched.emplace_back(duplicate, kept);
    });
    EXPECT_EQ(switched, (std::vector<std::pair<TkDataMarker*, TkDataMarker*>>{{second, first}}));
    EXPECT_EQ(markers->DataMarkers(), (std::vector<TkDataMarker*>{first}));
    EXPECT_EQ(a->DataMarker(), first);
    EXPECT_EQ(b->DataMarker(), first);
    // Tables with the same name collapse onto the first one. The column that used the second table
    // now uses the first, and its list holds the values of both tables: one from each.
    EXPECT_EQ(logFormat.LookupTableContainer()->Tables(), (std::vector<TkLookupTable*>{t1}));
    EXPECT_EQ(column->LookupTable(), t1);
    EXPECT_EQ(column->ListValueCount(), 2);
}
