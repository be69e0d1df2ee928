// Structures and point items: records of every version, Terzaghi weights, automatic values
// without a segment, and their logs' rows, bulk removal, merging and re-keying.
#include "drevant/items/tk_structure.h"

#include "core/ek_exception.h"
#include "logformat/lf_test_support.h"
#include "logformat/tk_template_row.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

#include <cmath>

using dvtest::CommitCounter;
using dvtest::ItemsProject;
using lftest::Bytes;
using testsupport::TempFolder;

namespace {

// The item, image, marker, segment and row identifiers are fixed, so a record loaded and saved
// again can be compared byte for byte with the one built here.
const char* const kStructureClass = "{22E3F428-502B-4C9E-AB19-27091F3D1DC1}";
const char* const kPointItemClass = "{D1C5A612-A498-4F77-AC6E-6792ED2A6A01}";
const char* const kItemId = "{11111111-2222-3333-4444-555555555555}";
const char* const kImageId = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char* const kMarkerId = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char* const kSegmentId = "{CCCCCCCC-0000-0000-0000-000000000003}";
const char* const kRowId = "{DDDDDDDD-0000-0000-0000-000000000004}";
// A typed null for the image argument of the place methods; an item placed with it joins no
// image's manager (b below is absent from the structure manager).
TkImage* const kNoImage = nullptr;

// The segment-item part (version 2) of an item on kSegmentId at (7.5, 8.25).
Bytes& segmentItemBody(Bytes& b, bool aWithSegment = true)
{
    // Two nested version words, then two stamp-and-name pairs, image and marker identifiers, an
    // embedded template row and an int32; "bob" is what ModifiedBy returns when an older record
    // keeps its own stamp.
    b.u32(2) // core item version
        .u32(3) // image element version
        .f64(45000.5)
        .str(QStringLiteral("ann"))
        .f64(45001.25)
        .str(QStringLiteral("bob"))
        .guid(kImageId)
        .guid(kMarkerId)
        .envelope(lftest::kTemplateRowClass, 1, kRowId)
        .i32(0);
    // The loose-structure case below relies on this branch: with the zeroed segment field, a
    // version 2 record keeps its stored marker position and names instead of being recomputed.
    if (aWithSegment)
        b.guid(kSegmentId);
    else
        b.zeroGuid();
    // Marker position (7.5, 8.25), read back by MarkerPosition() in the current-version test.
    return b.f64(7.5).f64(8.25);
}

// Plane points are written as x,y pairs (3,6), (10,20), (5,1), so getPlanePoint(1).X is 10 and
// getPlanePoint(2).Y is 1; then depth 12.5 and pole (0.25, -0.5, 0.75).
QByteArray structureRecord(quint32 aVersion, bool aWithSegment = true)
{
    Bytes b;
    // The word after the envelope is a further version; the tooNew record below shows that 3 there
    // is refused with EkPersistent.
    b.envelope(kStructureClass, aVersion, kItemId).u32(2);
    segmentItemBody(b, aWithSegment);
    return b.f64(3).f64(6).f64(10).f64(20).f64(5).f64(1) // plane points
        .f64(12.5)                                       // depth
        .f64(0.25)
        .f64(-0.5)
        .f64(0.75); // pole
}

} // namespace

TEST(Structure, RecordsOfEveryVersion)
{
    TkStructure current(nullptr);
    current.LoadFromBytes(structureRecord(3));
    EXPECT_EQ(current.getPlanePoint(1).X, 10.0);
    EXPECT_EQ(current.getPlanePoint(2).Y, 1.0);
    EXPECT_EQ(current.Depth(), 12.5);
    EXPECT_EQ(current.AxisPlanePole().Y, -0.5);
    EXPECT_EQ(current.MarkerPosition().X, 7.5);
    EXPECT_EQ(current.SegmentIDGUID(), kGuid(kSegmentId));
    // Byte-for-byte round trip: saving writes every field in the order and version it was read.
    EXPECT_EQ(current.SaveToBytes().toHex(), structureRecord(3).toHex());
    // Only three plane points exist, so index 3 throws rather than reading past them.
    EXPECT_THROW(current.getPlanePoint(3), EkException);

    // An older record on a segment takes the centroid of its plane points as its marker
    // position, and a fresh modification stamp; one without a segment keeps its own.
    TempFolder folder;
    ItemsProject project(folder.path(), false);
    TkStructure older(&project);
    older.LoadFromBytes(structureRecord(2));
    // Centroid of the plane points: (3+10+5)/3 = 6 and (6+20+1)/3 = 9; DOUBLE_EQ absorbs the
    // rounding of the written-out third.
    EXPECT_DOUBLE_EQ(older.MarkerPosition().X, (3.0 + 10 + 5) * 0.3333333333333333);
    EXPECT_DOUBLE_EQ(older.MarkerPosition().Y, (6.0 + 20 + 1) * 0.3333333333333333);
    // The stamp is redone from the project, so the record's "bob" is replaced by the project's
    // user name.
    EXPECT_EQ(older.ModifiedBy(), QStringLiteral("geologist"));
    TkStructure loose(&project);
    loose.LoadFromBytes(structureRecord(2, false));
    EXPECT_EQ(loose.MarkerPosition().X, 7.5);
    EXPECT_EQ(loose.ModifiedBy(), QStringLiteral("bob"));

    Bytes tooNew;
    tooNew.envelope(kStructureClass, 3, kItemId).u32(3);
    TkStructure refused(nullptr);
    EXPECT_THROW(refused.LoadFromBytes(tooNew), EkPersistent);
}

// Version 2 appends the position (40, 41) after the shared segment-item part, and saving
// reproduces the input exactly.
TEST(PointItem, RecordsOfBothVersions)
{
    Bytes b;
    b.envelope(kPointItemClass, 2, kItemId).u32(2);
    segmentItemBody(b).f64(40).f64(41);
    TkPointItem item(nullptr);
    item.LoadFromBytes(b);
    EXPECT_EQ(item.Position().X, 40.0);
    EXPECT_EQ(item.Position().Y, 41.0);
    EXPECT_EQ(item.SaveToBytes().toHex(), QByteArray(b).toHex());

    // Version 1 nests no version words and has no marker position.
    TempFolder folder;
    ItemsProject project(folder.path(), false);
    // Without version words there are no stamps either, so the creator name comes from the project
    // (checked below).
    const QByteArray v1 = Bytes()
                              .envelope(kPointItemClass, 1, kItemId)
                              .guid(kImageId)
                              .guid(kMarkerId)
                              .envelope(lftest::kTemplateRowClass, 1, kRowId)
                              .i32(0)
                              .guid(kSegmentId)
                              .f64(4)
                              .f64(5);
    TkPointItem old(project.Core());
    old.LoadFromBytes(v1);
    EXPECT_EQ(old.TemplateIDGUID(), kGuid(kMarkerId));
    EXPECT_EQ(old.Position().Y, 5.0);
    EXPECT_EQ(old.CreatedBy(), QStringLiteral("geologist"));
}

TEST(Structure, TerzaghiWeights)
{
    // The cap returned for poles along the axis, roughly 11.4737 as checked after the table; the
    // float cast keeps the expected value within the 1e-12 tolerance.
    const double maxWeight = 1.0 / std::sin(static_cast<double>(0.08726646f));
    struct Case {
        RkVector pole;
        double weight;
    } const cases[] = {
        {Vect(0, 0, 1), maxWeight},     // plane parallel to the axis
        {Vect(1, 0, 0), 1.0},           // across the axis
        {Vect(-1, 0, 0), 1.0},
        {Vect(-0.5, std::sqrt(0.75), 0), 2.0}, // alpha 30 degrees
        {Vect(0.5, 0, std::sqrt(0.75)), 2.0},
        {Vect(-4, 0, 0), 1.0},          // not a unit pole
        {vZero, maxWeight},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(kTerzaghiWeight(c.pole), c.weight, 1e-12) << c.pole.X << "," << c.pole.Z;
    EXPECT_NEAR(maxWeight, 11.4737, 1e-4);

    TkStructure structure(nullptr);
    double weight = 0.0;
    // With no segment the call reports failure but still writes the capped weight, so callers
    // can't treat the output as untouched.
    EXPECT_FALSE(structure.GetTerzaghiWeight(weight)); // no segment, weight still written
    EXPECT_NEAR(weight, maxWeight, 1e-12);
}

TEST(Structure, WithoutSegmentShowsNoAngles)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkStructure* s =
        project.StructureLog()->PlaceStructure(project.marker(3), kNoImage, FPoint(4, 5));
    EXPECT_TRUE(s->Selected());
    // A structure without a segment reports -1 as its interval offset, while a point item placed
    // the same way reports 0 (see the point item log test).
    EXPECT_EQ(s->intervalOffsetM(), -1.0);
    EXPECT_EQ(s->getPlanePoint(0).X, 0.0);
    TkTemplateColumn col;
    for (auto type : {TkTemplateColumn::atStdDepth, TkTemplateColumn::atAlphaLV,
                      TkTemplateColumn::atBetaB, TkTemplateColumn::atStdDip,
                      TkTemplateColumn::atRefGridZPositionStacked}) {
        col.setAutomaticType(type);
        QString value;
        s->TemplateRow()->OnGetAutomaticValue(s->TemplateRow(), &col, value);
        // Every angle and depth column falls back to "-/-" when there is no segment to compute
        // from.
        EXPECT_EQ(value, QStringLiteral("-/-")) << int(type);
    }
    col.setAutomaticType(TkTemplateColumn::atLength);
    QString value;
    s->TemplateRow()->OnGetAutomaticValue(s->TemplateRow(), &col, value);
    // Length is not a structure column, so the row reports the type as invalid instead of a value.
    EXPECT_EQ(value, QStringLiteral("Invalid Col Type"));
    bool valid = true;
    col.setAutomaticType(TkTemplateColumn::atAlphaT);
    // valid starts true and must come back false, then true again for atStdDip, so OnValidate sets
    // the flag both ways.
    s->TemplateRow()->OnValidate(s->TemplateRow(), &col, valid);
    EXPECT_FALSE(valid);
    col.setAutomaticType(TkTemplateColumn::atStdDip);
    s->TemplateRow()->OnValidate(s->TemplateRow(), &col, valid);
    EXPECT_TRUE(valid);
}

TEST(StructureLog, RowsRemovalAndReload)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    const QString photo = folder.file(QStringLiteral("camera/t.jpg"));
    dvtest::writePhoto(photo);
    TkImage* image = project.ImageContainer()->AddImage(photo);
    TkDataMarker* marker = project.marker(3);
    TkStructureLog& log = *project.StructureLog();
    TkStructure* a = log.PlaceStructure(marker, image, FPoint(1, 1));
    TkStructure* b = log.PlaceStructure(marker, kNoImage, FPoint(2, 2));
    TkStructure* c = log.PlaceStructure(marker, image, FPoint(3, 3));
    EXPECT_EQ(image->StructureManager()->Elements(), (std::vector<TkStructure*>{a, c}));
    const TkGUID keep = b->IDGUID();

    {
        CommitCounter counter(project.db());
        // The structures on the image (a and c) go in one commit, not one per row.
        log.RemoveItemsFromImage(image);
        EXPECT_EQ(counter.commits, 1); // one savepoint for every row
    }
    EXPECT_EQ(log.Structures(), std::vector<TkStructure*>{b});
    EXPECT_EQ(image->StructureManager()->Count(), 0);
    // Rows are kept and marked deleted rather than erased, in placement order a, b, c.
    const auto rows =
        dvtest::rows(project.db(), QStringLiteral("Structures"), QStringLiteral("StructureID"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].deleted);
    EXPECT_FALSE(rows[1].deleted);
    EXPECT_TRUE(rows[2].deleted);
    // A null structure is not found and gives -1.
    EXPECT_EQ(log.RemoveStructure(nullptr), -1);

    // A fresh log built from the database sees only b, with its marker resolved back to the same
    // object.
    TkStructureLog reloaded(&project);
    reloaded.LoadFromDB(project.Database());
    ASSERT_EQ(reloaded.Count(), 1);
    EXPECT_EQ(reloaded.Item(0)->IDGUID(), keep);
    EXPECT_EQ(reloaded.Item(0)->DataMarker(), marker);
    EXPECT_EQ(reloaded.Item(0)->MarkerPosition().X, 2.0);
}

TEST(StructureLog, MergeByIdentityAndRekeyInOneSavepoint)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    ItemsProject other(folder.path() + QStringLiteral("/other"), false);
    TkDataMarker* marker = project.marker(3);
    TkStructure* mine = project.StructureLog()->PlaceStructure(marker, kNoImage, FPoint(1, 1));
    TkStructure* same = other.StructureLog()->PlaceStructure(nullptr, kNoImage, FPoint(9, 9));
    // Sharing mine's identifier makes the merge update mine instead of adding a copy.
    same->changeIDGUID(mine->IDGUID());
    other.StructureLog()->PlaceStructure(nullptr, kNoImage, FPoint(8, 8));

    {
        CommitCounter counter(project.db());
        project.StructureLog()->AddStructures(&other);
        EXPECT_EQ(counter.commits, 1);
    }
    ASSERT_EQ(project.StructureLog()->Count(), 2);
    // mine keeps its place and pointer but takes the incoming position (9, 9); only the structure
    // with the new identity is appended.
    EXPECT_EQ(project.StructureLog()->Item(0), mine);
    EXPECT_EQ(mine->MarkerPosition().X, 9.0);
    // Merging the same log twice adds nothing, since every incoming identity is now present.
    project.StructureLog()->AddStructures(&other); // again: nothing new
    EXPECT_EQ(project.StructureLog()->Count(), 2);

    TkPointItem* p = project.PointItemLog()->PlacePointItem(marker, kNoImage, FPoint(1, 2));
    const TkGUID newKey = kNewGuid();
    for (TkStructure* s : project.StructureLog()->Structures())
        s->setDataMarker(marker);
    {
        CommitCounter counter(project.db());
        // Re-keying rewrites the stored marker identifier of every structure in one commit while
        // each keeps its marker pointer; point items are left with the old identifier.
        project.StructureLog()->changeDataMarkerIDGUID(marker, newKey);
        EXPECT_EQ(counter.commits, 1);
    }
    for (TkStructure* s : project.StructureLog()->Structures()) {
        EXPECT_EQ(s->DataMarkerIDGUID(), newKey);
        EXPECT_EQ(s->DataMarker(), marker);
    }
    EXPECT_EQ(p->DataMarkerIDGUID(), marker->IDGUID());
    // The reloaded log proves the new key reached the database, not only the objects.
    TkStructureLog reloaded(&project);
    reloaded.LoadFromDB(project.Database());
    for (TkStructure* s : reloaded.Structures())
        EXPECT_EQ(s->DataMarkerIDGUID(), newKey);
}

TEST(PointItemLog, StreamRoundTripAndRemoveList)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkPointItemLog& log = *project.PointItemLog();
    TkDataMarker* marker = project.marker(2);
    TkPointItem* a = log.PlacePointItem(marker, kNoImage, FPoint(1, 2));
    TkPointItem* b = log.PlacePointItem(marker, kNoImage, FPoint(3, 4));
    EXPECT_TRUE(a->Selected());
    EXPECT_EQ(a->intervalOffsetM(), 0.0);

    TkPointItemLog copy(&project);
    copy.LoadFromBytes(log.SaveToBytes());
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Item(1)->IDGUID(), b->IDGUID());
    EXPECT_EQ(copy.Item(1)->DataMarker(), marker);
    TkPointItemLog again(&project);
    again.LoadFromBytes(copy.SaveToBytes());
    // A second round trip gives identical bytes, so the stream is stable across save and load.
    EXPECT_EQ(again.SaveToBytes().toHex(), copy.SaveToBytes().toHex());
    EXPECT_EQ(again.Item(0)->MarkerPosition().Y, 2.0);

    // Duplicates and an item from another log are accepted; the list still removes a and b once
    // each and marks every row deleted.
    log.RemovePointItems({b, b, copy.Item(0), a});
    EXPECT_EQ(log.Count(), 0);
    for (const auto& row :
         dvtest::rows(project.db(), QStringLiteral("PointItems"), QStringLiteral("PointItemID")))
        EXPECT_TRUE(row.deleted);
}
