// Cutting a segment and joining segments move the items logged on them, of every kind, and
// save what they moved in the rows that hold it: after a save and a reload every table holds
// what memory held, no item more and none less, each with its data marker, segment and
// position. A discrete interval's points are rows of the interval, never point items. A
// structure that goes to the new segment measures its pole there, as a load measures it.
#include "dv_test_logged_project.h"
#include "logformat/tk_template_row.h"

#include <gtest/gtest.h>

using namespace dvtest;
using testsupport::TempFolder;

namespace {

// The number of rows of aTable that are not marked removed.
int liveRows(TkDatabase& aDB, const char* aTable)
{
    TkScopedStatement count(
        aDB.SQLiteDB(),
        QStringLiteral("SELECT count(*) FROM %1 WHERE deleted IS NULL").arg(QLatin1String(aTable)));
    count->StepRow();
    return count->ColumnInt(0);
}

} // namespace

TEST(CutAndJoinRows, EveryTableHoldsWhatMemoryHeldAfterACutAndAJoin)
{
    TempFolder folder;
    Model model;
    QString fileName;
    {
        auto project = built(model, folder.path());
        TkDVProject& p = *project;
        const Markers m = markersOf(p);
        // The first segment of photograph a runs from (100, 200) to (400, 200) and carries a
        // structure at 200 and an end point at 300. Beyond the cut at 250 it gets one item of
        // every kind, and a discrete interval that ends on the second segment (500 to 800).
        TkImage* a = p.ImageContainer()->Image(0);
        TkSegment* s = p.SegmentLog()->Segment(0);
        TkSegment* other = p.SegmentLog()->Segment(1);
        ASSERT_EQ(s->Image(), a);
        ASSERT_EQ(other->Image(), a);
        p.StructureLog()->PlaceStructure(m[3], s, FPoint(350, 200));
        p.PointItemLog()->PlacePointItem(m[2], s, FPoint(330, 200));
        p.ContIntervalLog()->PlaceEndPoint(m[4], s, FPoint(370, 200));
        p.DiscIntervalLog()->PlaceInterval(m[5], s, FPoint(360, 200));
        p.DiscIntervalLog()->PlaceInterval(m[5], s, a, FPoint(390, 200), other, a,
                                           FPoint(650, 200));
        p.Save();
        fileName = p.FileName();
    }
    // Loaded and saved once, so that records compare byte for byte with a fresh load.
    auto project = open(model, fileName);
    TkDVProject& p = *project;
    TkSegment* s = p.SegmentLog()->Segment(0);
    p.ImageContainer()->GoToImage(s->Image());
    p.Save();
    ASSERT_EQ(freshLoad(p.FileName()), held(p));
    const int pointRows = liveRows(*p.DVDatabase(), "PointItems");
    ASSERT_EQ(pointRows, p.PointItemLog()->Count());

    TkSegment* cut = p.SegmentLog()->CutSegment(s, FPoint(250, 200));
    ASSERT_NE(cut, nullptr);
    // Every item beyond the cut went with it: a structure, a point item, two end points, both
    // points of the one interval and the start point of the other.
    int moved = 0;
    for (TkCoreItem* item : p.Core()->CoreItems())
        moved += item->CoreInterval() == cut;
    EXPECT_EQ(moved, 7);
    EXPECT_EQ(liveRows(*p.DVDatabase(), "PointItems"), pointRows);
    // A load gives the row of logged values stored without an identity a new one, each time:
    // the new segment's gets one here, as a load and a save would give it.
    cut->TemplateRow()->MakeNewIDGUID();
    p.Save();
    EXPECT_EQ(freshLoad(p.FileName()), held(p));

    // Joined again: the items come back to the first segment, where the first structure
    // stayed.
    s->setSelected(true);
    cut->setSelected(true);
    const TkGUID cutID = cut->IDGUID();
    const int segments = p.SegmentLog()->Count();
    p.SegmentLog()->SegmentsJoin();
    ASSERT_EQ(p.SegmentLog()->Count(), segments - 1);
    TkSegment* gone = nullptr;
    EXPECT_FALSE(p.SegmentLog()->FindSegmentByGUID(cutID, gone));
    moved = 0;
    for (TkCoreItem* item : p.Core()->CoreItems())
        moved += item->CoreInterval() == s;
    EXPECT_EQ(moved, 8);
    EXPECT_EQ(liveRows(*p.DVDatabase(), "PointItems"), pointRows);
    p.Save();
    EXPECT_EQ(freshLoad(p.FileName()), held(p));
}

TEST(CutAndJoinRows, AStructureCutOntoTheNewSegmentHoldsThePoleALoadMeasuresThere)
{
    TempFolder folder;
    Model model;
    auto project = built(model, folder.path());
    TkDVProject& p = *project;
    // The first segment of photograph a runs from (100, 200) to (400, 200) with its middle
    // drawn 10 pixels off that line, and carries a structure at 200. The pole is measured
    // against the orientation line through the segment's start: from the cut at 130 it comes
    // out a little different (from the eighth decimal on) from the one measured from 100.
    TkSegment* s = p.SegmentLog()->Segment(0);
    TkStructure* structure = nullptr;
    for (TkStructure* candidate : p.StructureLog()->Structures())
        if (candidate->Segment() == s)
            structure = candidate;
    ASSERT_NE(structure, nullptr);
    // Segments whose data marker the log format no longer holds (as a merge of a copy that
    // knew the marker under an older identity leaves them) are numbered by no calculation, so
    // the one after the cut tells the structure nothing (a numbered segment would broadcast
    // its number): the structure holds the pole the cut left it.
    ASSERT_GE(p.LogFormat()->DataMarkerContainer()->RemoveDataMarker(s->DataMarker()), 0);
    s->setMidPoint(FPoint(250, 190));
    p.Core()->DoFullCalculation();
    p.Save();
    ASSERT_EQ(freshLoad(p.FileName()), held(p));

    TkSegment* cut = p.SegmentLog()->CutSegment(s, FPoint(130, 200));
    ASSERT_NE(cut, nullptr);
    ASSERT_EQ(structure->Segment(), cut);
    p.Save();
    EXPECT_EQ(freshLoad(p.FileName()), held(p));
}
