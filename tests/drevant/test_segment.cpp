// Segments and the segment log: records of every version, the traced geometry, cutting,
// joining, the bulk setters, removal, snapping and mapping depths back to segments.
#include "drevant/drillcore/tk_segment_log.h"

#include "core/ek_exception.h"
#include "dv_test_elements.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"
#include "logformat/tk_template_column.h"

#include <gtest/gtest.h>

using dvtest::TestProject;
using lftest::Bytes;
using testsupport::TempFolder;

namespace {

// Fixed identifiers for the record: kSegmentClass names the class in the envelope, and the other
// four are keys that the loaded segment is checked against.
const char* const kSegmentClass = "{9EFB2687-E801-479B-B1F3-C298B130710F}";
const char* const kSegmentId = "{11111111-2222-3333-4444-555555555555}";
const char* const kImageId = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char* const kMarkerId = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char* const kRowId = "{DDDDDDDD-0000-0000-0000-000000000004}";

// A segment record of the given version from (100, 50) over mid (500, 80) to (900, 60).
QByteArray segmentRecord(quint32 aVersion, int aOrientation = 1, int aSolidity = 1,
                         int aBreak = 2)
{
    // Fields are written in the order a record holds them, each later version adding fields to the
    // one before.
    Bytes b;
    b.envelope(kSegmentClass, aVersion, kSegmentId);
    // From version 2 on, two integers and two number-and-name pairs come before the image key, so
    // every later field of a version 1 record sits earlier in the bytes.
    if (aVersion >= 2)
        b.u32(2).u32(3).f64(45000.5).str(QStringLiteral("ann")).f64(45001.25).str(
            QStringLiteral("bob"));
    b.guid(kImageId).guid(kMarkerId);
    // The template row is a record of its own inside this one, with its own envelope and one
    // integer.
    b.envelope(lftest::kTemplateRowClass, 1, kRowId).i32(0);
    // Start, mid and end as X and Y pairs: (100, 50), (500, 80), (900, 60).
    b.f64(100).f64(50).f64(500).f64(80).f64(900).f64(60);
    // Version 3 adds orientation and solidity bytes and version 4 adds the break byte. The
    // defaults 1, 1 and 2 load as Topside, MatrixRubble and None, which RecordsOfEveryVersion
    // tells apart from the values older records get.
    if (aVersion >= 3)
        b.u8(aOrientation).u8(aSolidity);
    if (aVersion >= 4)
        b.u8(aBreak);
    return b;
}

// One scaled image, a segment marker and helpers to trace segments.
struct SegmentFixture {
    TempFolder folder;
    // Members start in declaration order: the folder must exist before the project uses its path,
    // and the project before the image and marker are added to it.
    TestProject project{folder.path()};
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkSegmentLog& log = *project.SegmentLog();
    TkCore& core = *project.Core();
    TkDataMarker* marker =
        project.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("seg"), 7);

    SegmentFixture() { project.ImageContainer()->setActiveImageIdx(0); }

    // Traces a segment as a user would, by placing its start and dragging its end. A nonzero
    // aMidOffset bends it: (100, 200) to (900, 200) with 30 gives the mid point (500, 230). Zero
    // leaves the mid point as placing made it.
    TkSegment* trace(RkFPoint aStart, RkFPoint aEnd, double aMidOffset = 0.0)
    {
        TkSegment* s = log.PlaceSegment(marker, image, aStart);
        s->setEndPoint(aEnd);
        if (aMidOffset != 0.0)
            s->setMidPoint((aStart + aEnd) * 0.5 + FPoint(0.0, aMidOffset));
        return s;
    }
};

// A concrete segment item, so that tests can hang items on segments and watch cuts and joins carry
// them along.
class OffsetItem : public TkSegmentItem {
    TK_RECORD_INFO("{00000000-0000-0000-0000-0000000000F1}", 2, "OffsetItem")

public:
    using TkSegmentItem::TkSegmentItem;
    double intervalOffsetM() const override
    {
        // An item on anything but a TkSegment gives offset 0.
        auto* s = dynamic_cast<TkSegment*>(Segment());
        if (!s)
            return 0.0;
        // This is the item's depth along the segment measured from the segment's own start depth.
        return s->ImagePointToStdDepth(MarkerPosition()) - s->StdDepthInterval().fStartDepthM;
    }
};

// The record a segment's row holds.
QByteArray storedRecord(TkDatabase& aDB, const TkSegment* aSegment)
{
    TkScopedStatement select(aDB.SQLiteDB(),
                             QStringLiteral("SELECT Data FROM Segments WHERE SegmentID = @id"));
    aDB.BindGUID(*select, QStringLiteral("@id"), aSegment->IDGUID());
    // An empty array stands for no row with that key.
    return select->StepRow() ? select->ColumnByteArray(0) : QByteArray();
}

void expectPoint(const RkFPoint& aActual, double aX, double aY)
{
    EXPECT_NEAR(aActual.X, aX, 1e-9);
    EXPECT_NEAR(aActual.Y, aY, 1e-9);
}

} // namespace

// Each version is loaded and checked against the fields it holds. Versions 1 and 2 have no
// orientation, solidity or break bytes and get Bottomside, Solid and Mechanical.
TEST(Segment, RecordsOfEveryVersion)
{
    struct Case {
        quint32 version;
        TkCoreOrientation orientation;
        TkSegment::TkSolidity solidity;
        TkSegment::TkCoreBreak brk;
    };
    for (const Case& c : {Case{1, TkCoreOrientation::coBottomside, TkSegment::segSolid,
                               TkSegment::cbMechanical},
                          Case{2, TkCoreOrientation::coBottomside, TkSegment::segSolid,
                               TkSegment::cbMechanical},
                          Case{3, TkCoreOrientation::coTopside, TkSegment::segMatrixRubble,
                               TkSegment::cbMechanical},
                          Case{4, TkCoreOrientation::coTopside, TkSegment::segMatrixRubble,
                               TkSegment::cbNone}}) {
        SCOPED_TRACE(c.version);
        TkSegment segment(nullptr);
        segment.LoadFromBytes(segmentRecord(c.version));
        expectPoint(segment.StartPoint(), 100, 50);
        expectPoint(segment.MidPoint(), 500, 80);
        expectPoint(segment.EndPoint(), 900, 60);
        // ImagePosition takes its X from the start point and its Y from the mid point.
        expectPoint(segment.ImagePosition(), 100, 80);
        EXPECT_EQ(segment.CoreOrientation(), c.orientation);
        EXPECT_EQ(segment.Solidity(), c.solidity);
        EXPECT_EQ(segment.CoreBreak(), c.brk);
        EXPECT_EQ(segment.ImageIDGUID(), kGuid(kImageId));
        if (c.version == 1) {
            EXPECT_EQ(segment.TemplateIDGUID(), kGuid(kMarkerId));
        }
    }
    TkSegment current(nullptr);
    current.LoadFromBytes(segmentRecord(4));
    // Saving the current version gives back exactly the bytes that were loaded.
    EXPECT_EQ(current.SaveToBytes().toHex(), segmentRecord(4).toHex());
}

TEST(Segment, NewSegmentDefaultsAndAutomaticValues)
{
    SegmentFixture f;
    TkSegment* s = f.trace(FPoint(100, 200), FPoint(900, 200));
    TkTemplateColumn col;
    const auto value = [&](TkTemplateColumn::TkAutomaticType aType) {
        col.setAutomaticType(aType);
        return s->automaticValue(&col);
    };
    // A freshly traced segment reports Mechanical, Solid and Bottomside. An automatic type that a
    // segment does not fill gives an empty string.
    EXPECT_EQ(value(TkTemplateColumn::atCoreBreak), QStringLiteral("Mechanical"));
    EXPECT_EQ(value(TkTemplateColumn::atMatrixRubble), QStringLiteral("Solid"));
    EXPECT_EQ(value(TkTemplateColumn::atCoreOrientation), QStringLiteral("Bottomside"));
    EXPECT_EQ(value(TkTemplateColumn::atAlphaLV), QString());
    // A segment that was never placed also gives an empty string, even with the column reused.
    TkSegment loose(&f.core);
    EXPECT_EQ(loose.automaticValue(&col), QString());
}

TEST(Segment, MidPointKeepsOnlyItsOffsetAndEndsResetIt)
{
    SegmentFixture f;
    TkSegment* s = f.trace(FPoint(100, 200), FPoint(900, 200));
    // Only the mid point's offset from the chord is kept, and it is moved to the chord's centre:
    // (300, 240) on the chord from (100, 200) to (900, 200) becomes (500, 240).
    s->setMidPoint(FPoint(300, 240));
    expectPoint(s->MidPoint(), 500, 240);
    // Moving an end resets the offset: the new chord from (200, 200) to (900, 200) puts the mid
    // point at its centre, (550, 200).
    s->setStartPoint(FPoint(200, 200));
    expectPoint(s->MidPoint(), 550, 200);
    EXPECT_FALSE(s->ShouldHoldAngles());
    int held = 0;
    // Angles are held only while the callback runs; outside it ShouldHoldAngles is false.
    s->holdAnglesPerform([&]() { held = s->ShouldHoldAngles() ? 1 : 0; });
    EXPECT_EQ(held, 1);
}

TEST(Segment, FixDirectionSwapsRightToLeftAndSaves)
{
    SegmentFixture f;
    TkSegment* reversed = f.trace(FPoint(900, 200), FPoint(100, 200));
    TkSegment* upright = f.trace(FPoint(500, 300), FPoint(500, 600));
    const double length = reversed->getLengthM();
    // Only the segment traced right to left is swapped. The vertical one has equal X at both ends
    // and keeps its start. The length stays the same.
    f.log.FixSegmentLineDirections();
    expectPoint(reversed->StartPoint(), 100, 200);
    expectPoint(upright->StartPoint(), 500, 300);
    EXPECT_NEAR(reversed->getLengthM(), length, 1e-12);
    // A second log loaded from the database shows that the swap was also written.
    TkSegmentLog reloaded(&f.project);
    reloaded.LoadFromDB(f.project.Database());
    TkSegment* stored = nullptr;
    ASSERT_TRUE(reloaded.FindSegmentByGUID(reversed->IDGUID(), stored));
    expectPoint(stored->StartPoint(), 100, 200);
}

TEST(Segment, DepthsAlongTheTracedLine)
{
    SegmentFixture f;
    TkSegment* s = f.trace(FPoint(100, 200), FPoint(900, 200));
    f.core.DoFullCalculation();
    const double length = s->getLengthM();
    EXPECT_GT(length, 0.5);
    // Depth runs from 0 at the start point to the segment's length at its end point, and the depth
    // interval ends at that length.
    EXPECT_NEAR(s->ImagePointToStdDepth(s->StartPoint()), 0.0, 1e-12);
    EXPECT_NEAR(s->ImagePointToStdDepth(s->EndPoint()), length, 1e-9);
    EXPECT_NEAR(s->StdDepthInterval().fEndDepthM, length, 1e-12);
}

TEST(SegmentLog, CutAtTheWorkedPoint)
{
    SegmentFixture f;
    TkSegment* s = f.trace(FPoint(100, 200), FPoint(900, 200), 30.0);
    expectPoint(s->MidPoint(), 500, 230);
    OffsetItem nearItem(&f.core), farItem(&f.core);
    nearItem.setMarkerPosition(FPoint(300, 200));
    nearItem.setSegment(s);
    farItem.setMarkerPosition(FPoint(700, 200));
    farItem.setSegment(s);
    f.core.DoFullCalculation();
    const double whole = s->StdDepthInterval().AdvanceM();

    // The cut point (400, 260) is taken onto the chord at X 400. Both halves keep the bend of 30:
    // their mid points are (250, 230) and (650, 230), the centres of 100–400 and 400–900.
    TkSegment* n = f.log.CutSegment(s, FPoint(400, 260));
    ASSERT_NE(n, nullptr);
    expectPoint(n->StartPoint(), 400, 200);
    expectPoint(n->EndPoint(), 900, 200);
    expectPoint(n->MidPoint(), 650, 230);
    expectPoint(s->EndPoint(), 400, 200);
    expectPoint(s->MidPoint(), 250, 230);
    // The item at X 700 now lies beyond the cut and moves to the new segment; the one at X 300
    // stays.
    EXPECT_EQ(farItem.Segment(), n);
    EXPECT_EQ(nearItem.Segment(), s);
    EXPECT_NE(n->IDGUID(), s->IDGUID());
    // The full calculation ran: the new segment follows the old one in depth.
    EXPECT_EQ(n->CoreIdx(), s->CoreIdx() + 1);
    EXPECT_NEAR(n->StdDepthInterval().fStartDepthM, s->StdDepthInterval().fEndDepthM, 1e-12);
    // The two halves together still span the advance the whole segment had.
    EXPECT_NEAR(s->StdDepthInterval().AdvanceM() + n->StdDepthInterval().AdvanceM(), whole,
                1e-9);
}

TEST(SegmentLog, CutsBeyondOrNearAnEndAreRefused)
{
    SegmentFixture f;
    TkSegment* s = f.trace(FPoint(100, 200), FPoint(900, 200));
    OffsetItem item(&f.core);
    item.setMarkerPosition(FPoint(700, 200));
    item.setSegment(s);
    const QByteArray before = s->SaveToBytes();
    // Two points lie beyond the ends and two lie half a pixel inside them. Each refusal leaves the
    // count, the item link and the saved bytes unchanged.
    for (const RkFPoint p : {FPoint(50, 200), FPoint(950, 210), FPoint(100.5, 200),
                             FPoint(899.5, 190)}) {
        EXPECT_EQ(f.log.CutSegment(s, p), nullptr) << p.X;
        EXPECT_EQ(f.log.Count(), 1);
        EXPECT_EQ(item.Segment(), s);
        EXPECT_EQ(s->SaveToBytes(), before);
    }
    TkSegment loose(&f.core);
    // A segment the log does not hold cannot be cut.
    EXPECT_EQ(f.log.CutSegment(&loose, FPoint(1, 1)), nullptr);
}

TEST(SegmentLog, JoinsRunsOfSelectedConsecutiveSegments)
{
    SegmentFixture f;
    TkSegment* a = f.trace(FPoint(100, 200), FPoint(300, 200));
    TkSegment* b = f.trace(FPoint(300, 200), FPoint(500, 200));
    TkSegment* c = f.trace(FPoint(500, 200), FPoint(700, 200));
    for (TkSegment* s : {a, b, c})
        s->setSelected(true);
    OffsetItem onC(&f.core);
    onC.setMarkerPosition(FPoint(600, 200));
    onC.setSegment(c);
    // All three are selected and each starts where the one before ends, so a absorbs b and c: it
    // now ends at 700, c's item moves to a, and two rows are cleared.
    f.log.SegmentsJoin();
    ASSERT_EQ(f.log.Count(), 1);
    expectPoint(a->EndPoint(), 700, 200);
    EXPECT_EQ(onC.Segment(), a);
    EXPECT_EQ(f.project.segmentsCleared.size(), 2u);

    // First and third selected with an unselected one between: nothing joins.
    SegmentFixture g;
    TkSegment* x = g.trace(FPoint(100, 200), FPoint(300, 200));
    g.trace(FPoint(300, 200), FPoint(500, 200));
    TkSegment* z = g.trace(FPoint(500, 200), FPoint(700, 200));
    x->setSelected(true);
    z->setSelected(true);
    g.log.SegmentsJoin();
    EXPECT_EQ(g.log.Count(), 3);
    expectPoint(x->EndPoint(), 300, 200);
}

// A cut or join that fails leaves the file as it was, and memory agrees with it again: the
// same segments, points, core indexes, stamps and item links.
TEST(SegmentLog, FailedCutAndJoinLeaveMemoryAsTheFile)
{
    SegmentFixture f;
    // The bend on a makes a mid point that a rebuilt segment would lose, so the comparison catches
    // it.
    TkSegment* a = f.trace(FPoint(100, 200), FPoint(300, 200), 10.0);
    TkSegment* b = f.trace(FPoint(300, 200), FPoint(500, 200));
    TkSegment* c = f.trace(FPoint(500, 200), FPoint(700, 200));
    OffsetItem onB(&f.core), onC(&f.core);
    onB.setMarkerPosition(FPoint(450, 200));
    onB.setSegment(b);
    onC.setMarkerPosition(FPoint(600, 200));
    onC.setSegment(c);
    f.core.DoFullCalculation();
    // Each segment is saved, and its stored row must match memory before the failures start.
    for (TkSegment* s : {a, b, c}) {
        s->setSelected(true);
        s->SaveToDB(&f.project.db());
        ASSERT_EQ(storedRecord(f.project.db(), s), s->SaveToBytes());
    }
    const std::vector<int> indexes{a->CoreIdx(), b->CoreIdx(), c->CoreIdx()};
    // Any stamp the failed change left in memory would name this user.
    f.project.fUser = QStringLiteral("someone else");
    // Compares count, order, saved bytes, core indexes and item links with what was stored, and
    // checks that no row is marked deleted.
    const auto expectAsTheFile = [&](const char* aWhat) {
        SCOPED_TRACE(aWhat);
        ASSERT_EQ(f.log.Count(), 3);
        EXPECT_EQ(f.log.Segment(0), a);
        EXPECT_EQ(f.log.Segment(1), b);
        EXPECT_EQ(f.log.Segment(2), c);
        for (TkSegment* s : {a, b, c})
            EXPECT_EQ(s->SaveToBytes(), storedRecord(f.project.db(), s));
        EXPECT_EQ((std::vector<int>{a->CoreIdx(), b->CoreIdx(), c->CoreIdx()}), indexes);
        EXPECT_EQ(onB.Segment(), b);
        EXPECT_EQ(onC.Segment(), c);
        for (const auto& row : dvtest::rows(f.project.db(), QStringLiteral("Segments"),
                                            QStringLiteral("SegmentID")))
            EXPECT_FALSE(row.deleted);
    };

    // The join fails after it has moved the items and saved the kept segment.
    f.project.onRemoveItemsFromSegment = [&](TkSegment* aSegment) {
        // The failure comes on c, after b has been dealt with, so the join must undo work already
        // done.
        if (aSegment == c)
            throw EkException(QStringLiteral("item log failed"));
    };
    EXPECT_THROW(f.log.SegmentsJoin(), EkException);
    expectAsTheFile("join");

    // The cut fails saving the shortened segment, after the new one and the moved item.
    f.project.onRemoveItemsFromSegment = nullptr;
    // Only inserts whose key is already in the table fail. The new segment's first insert goes
    // through, and the rewrite of c is what throws.
    dvtest::FailingWrites failing(
        f.project.db(), QStringLiteral("Segments"), QStringLiteral("INSERT"),
        QStringLiteral("EXISTS (SELECT 1 FROM Segments WHERE SegmentID = NEW.SegmentID)"));
    EXPECT_THROW(f.log.CutSegment(c, FPoint(650, 200)), EkException);
    expectAsTheFile("cut");

    // Memory and file agree: the same join now succeeds.
    failing.lift();
    // With nothing left over from the failures, the join moves both items to a.
    f.log.SegmentsJoin();
    ASSERT_EQ(f.log.Count(), 1);
    expectPoint(a->EndPoint(), 700, 200);
    EXPECT_EQ(onB.Segment(), a);
    EXPECT_EQ(onC.Segment(), a);
}

TEST(SegmentLog, BulkSettersRecalculate)
{
    SegmentFixture f;
    TkSegment* a = f.trace(FPoint(100, 200), FPoint(300, 200));
    TkSegment* b = f.trace(FPoint(300, 200), FPoint(500, 200));
    a->setSelected(true);
    b->setSelected(true);
    b->setCoreOrientation(TkCoreOrientation::coUnoriented);
    // With false, b keeps coUnoriented while a changes; with true, b is overwritten as well.
    f.log.SegmentsSetCoreOrientation(TkCoreOrientation::coTopside, false);
    EXPECT_EQ(a->CoreOrientation(), TkCoreOrientation::coTopside);
    EXPECT_EQ(b->CoreOrientation(), TkCoreOrientation::coUnoriented);
    f.log.SegmentsSetCoreOrientation(TkCoreOrientation::coTopside, true);
    EXPECT_EQ(b->CoreOrientation(), TkCoreOrientation::coTopside);

    f.core.DoFullCalculation();
    EXPECT_TRUE(a->RQDMContributor());
    // Setting rubble takes a out of the RQD contribution at once, without another full
    // calculation.
    f.log.SegmentsSetSolidity(TkSegment::segMatrixRubble);
    EXPECT_FALSE(a->RQDMContributor()); // the RQD flags follow at once
    f.log.SegmentsSetSolidity(TkSegment::segSolid);
    f.log.SegmentsSetCoreBreak(TkSegment::cbNatural);
    EXPECT_EQ(b->CoreBreak(), TkSegment::cbNatural);
    // The count of depth assignment blocks is checked to be zero after the setters.
    EXPECT_EQ(f.core.DepthAssignmentBlockCount(), 0);
}

TEST(SegmentLog, RemovalMarksTheRowAndRefusesStrangers)
{
    SegmentFixture f;
    TkSegment* a = f.trace(FPoint(100, 200), FPoint(300, 200));
    TkSegment* b = f.trace(FPoint(400, 200), FPoint(600, 200));
    // A null segment and one the log does not hold both give -1 and clear nothing.
    EXPECT_EQ(f.log.RemoveSegment(nullptr), -1);
    TkSegment stranger(&f.core);
    stranger.MakeNewIDGUID();
    EXPECT_EQ(f.log.RemoveSegment(&stranger), -1);
    EXPECT_TRUE(f.project.segmentsCleared.empty());
    const TkGUID key = a->IDGUID();
    // Removing a returns 0, its index. Its row stays in the table marked deleted, and b moves up
    // to index 0.
    EXPECT_EQ(f.log.RemoveSegment(a), 0);
    EXPECT_EQ(f.project.segmentsCleared.size(), 1u);
    const auto rows = dvtest::rows(f.project.db(), QStringLiteral("Segments"),
                                   QStringLiteral("SegmentID"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, key);
    EXPECT_TRUE(rows[0].deleted);
    EXPECT_FALSE(rows[1].deleted);
    EXPECT_EQ(f.log.Segment(0), b);

    // Removing the items of an image runs in one savepoint: a failure leaves every row.
    f.trace(FPoint(700, 200), FPoint(800, 200));
    // The hook throws on b while the image's items are removed. Afterwards only a's earlier
    // removal is marked, and the rows of b and of the new segment are not.
    f.project.onRemoveItemsFromSegment = [&](TkSegment* aSegment) {
        if (aSegment == b)
            throw EkException(QStringLiteral("item log failed"));
    };
    EXPECT_THROW(f.log.RemoveItemsFromImage(f.image), EkException);
    for (const auto& row : dvtest::rows(f.project.db(), QStringLiteral("Segments"),
                                        QStringLiteral("SegmentID")))
        EXPECT_EQ(row.deleted, row.key == key);
}

TEST(SegmentLog, SnappingFindsTheNearestAlongTheCore)
{
    SegmentFixture f;
    TkSegment* s = f.trace(FPoint(100, 200), FPoint(500, 200));
    // A zero-length segment in the same channel must not capture every snap.
    f.trace(FPoint(2000, 200), FPoint(2000, 200));
    struct Case {
        double x;
        bool within;
    };
    // 0.06 m at 1000 pixels per metre: 60 pixels.
    for (const Case& c : {Case{510, true}, Case{570, false}, Case{300, true}, Case{50, true}}) {
        OffsetItem item(&f.core);
        item.placeMarker(f.marker, f.image, FPoint(c.x, 230));
        EXPECT_TRUE(f.log.CanSnapToSegment(&item));
        TkSegment* found = nullptr;
        EXPECT_EQ(f.log.FindClosestSegment(&item, found), c.within) << c.x;
        // The nearest segment is reported even when it is out of reach.
        EXPECT_EQ(found, s) << c.x;
    }
}

TEST(SegmentLog, DepthsMapToSegmentsGapsAndOutOfOrderStarts)
{
    SegmentFixture f;
    TkSegment* a = f.trace(FPoint(100, 200), FPoint(300, 200));
    TkSegment* b = f.trace(FPoint(400, 200), FPoint(600, 200));
    f.core.DoFullCalculation();
    // Sorting by core index puts a first, as its start is shallowest.
    f.log.SortSegmentsByCoreIdx();
    const double la = a->StdDepthInterval().fEndDepthM;
    TkSegment* g = nullptr;
    TkImage* m = nullptr;
    RkFPoint q;
    // Half of a's end depth lands in the middle of a, which runs from X 100 to 300, at (200, 200).
    ASSERT_TRUE(f.log.TryMapStdDepthToSegmentOrImage(la / 2, g, m, q));
    EXPECT_EQ(g, a);
    expectPoint(q, 200, 200);
    // A negative depth maps nowhere and gives no image.
    EXPECT_FALSE(f.log.TryMapStdDepthToSegmentOrImage(-1.0, g, m, q));
    EXPECT_EQ(m, nullptr);
    // Beyond the last end: a gap, reported with the image.
    ASSERT_TRUE(f.log.TryMapStdDepthToSegmentOrImage(10.0, g, m, q));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(m, f.image);

    // A core block written shallower makes the starts descend: the scan still finds a.
    a->StdDepthInterval().setStartDepthM(1.0);
    a->StdDepthInterval().setEndDepthM(1.0 + la);
    b->StdDepthInterval().setStartDepthM(0.0);
    b->StdDepthInterval().setEndDepthM(0.05);
    ASSERT_TRUE(f.log.TryMapStdDepthToSegmentOrImage(1.0 + la * 0.75, g, m, q));
    EXPECT_EQ(g, a);
}
