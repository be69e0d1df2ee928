// Items on traced segments: point items kept on the centre line, structures drawn across the
// core, end points placed along a depth range, and discrete intervals between two segments.
#include "core/ek_exception.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "dv_test_elements.h"
#include "logformat/tk_template_row.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

using dvtest::CommitCounter;
using dvtest::ItemsProject;
using testsupport::TempFolder;

namespace {

// One scaled image (1000 pixels per metre, a 0.06 m core) with two traced segments of the
// same row: (100, 200)-(900, 200) and (1000, 200)-(1500, 200).
struct Fixture {
    TempFolder folder;
    ItemsProject project{folder.path()};
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkDataMarker* segments = project.marker(7);
    TkSegment* first = trace(FPoint(100, 200), FPoint(900, 200));
    TkSegment* second = trace(FPoint(1000, 200), FPoint(1500, 200));

    Fixture()
    {
        project.ImageContainer()->setActiveImageIdx(0);
        project.Core()->DoFullCalculation();
    }
    TkSegment* trace(RkFPoint aStart, RkFPoint aEnd)
    {
        TkSegment* s = project.SegmentLog()->PlaceSegment(segments, image, aStart);
        s->setEndPoint(aEnd);
        return s;
    }
};

} // namespace

TEST(PointItemOnSegment, KeptOnTheCentreLineBetweenTheEnds)
{
    Fixture f;
    TkPointItemLog& log = *f.project.PointItemLog();
    TkDataMarker* marker = f.project.marker(2);
    struct Case {
        RkFPoint placed;
        RkFPoint kept;
    } const cases[] = {
        {FPoint(400, 230), FPoint(400, 200)}, // onto the line
        {FPoint(950, 190), FPoint(900, 200)}, // beyond the end: the end point
        {FPoint(20, 200), FPoint(100, 200)},  // before the start: the start point
    };
    for (const Case& c : cases) {
        TkPointItem* item = log.PlacePointItem(marker, f.first, c.placed);
        EXPECT_NEAR(item->Position().X, c.kept.X, 1e-9);
        EXPECT_NEAR(item->Position().Y, c.kept.Y, 1e-9);
        EXPECT_EQ(item->Image(), f.image);
        EXPECT_FALSE(item->Selected());
    }
    // Depths grow along the segment.
    const auto items = log.PointItems();
    f.project.Core()->DoFullCalculation();
    EXPECT_GT(items[1]->StdDepthM(), items[0]->StdDepthM());
    EXPECT_NEAR(items[2]->StdDepthM(), 0.0, 1e-9);
    EXPECT_EQ(f.image->PointItemManager()->Count(), 3);

    // Removing the segment removes what lies on it.
    f.project.SegmentLog()->RemoveSegment(f.first);
    EXPECT_EQ(log.Count(), 0);
}

TEST(StructureOnSegment, DrawnAcrossTheCoreAndKeptWithItsImage)
{
    Fixture f;
    TkStructure* s =
        f.project.StructureLog()->PlaceStructure(f.project.marker(3), f.first, FPoint(500, 200));
    EXPECT_EQ(s->getPlanePoint(0).X, 500.0);
    // The two other points lie straight across the core, on its edges.
    EXPECT_NEAR(s->getPlanePoint(1).X, 500.0, 1e-6);
    EXPECT_NEAR(s->getPlanePoint(2).X, 500.0, 1e-6);
    EXPECT_NE(s->getPlanePoint(1).Y, s->getPlanePoint(2).Y);
    // The weight is 1 / sin(alpha): alpha is the angle between the plane and the core axis.
    double alpha = 0.0;
    double beta = 0.0;
    ASSERT_TRUE(s->GetAlphaBetaLV(alpha, beta));
    EXPECT_GT(alpha, 45.0);
    double weight = 0.0;
    EXPECT_TRUE(s->GetTerzaghiWeight(weight));
    EXPECT_NEAR(weight, 1.0 / std::sin(alpha * M_PI / 180.0), 1e-9);
    const double alphaBefore = alpha;
    const double offset = s->intervalOffsetM();
    EXPECT_NEAR(offset, 0.4, 0.02);

    // Moving a point re-computes the angles; removing the image leaves no geometry call on a
    // freed image.
    s->setPlanePoint(1, s->getPlanePoint(1) + FPoint(20, 0));
    ASSERT_TRUE(s->GetAlphaBetaLV(alpha, beta));
    EXPECT_NE(alpha, alphaBefore);
    f.project.ImageContainer()->RemoveImage(f.image, false);
}

TEST(EndPointOnSegment, PlacedAlongADepthRangeInOneSavepoint)
{
    Fixture f;
    TkDataMarker* ci = f.project.marker(4);
    TkContIntervalEndPointLog& log = *f.project.ContIntervalLog();
    // A placement that fails part way leaves neither rows nor end points.
    const int coreItems = f.project.Core()->CoreItemCount();
    dvtest::FailingWrites failing(f.project.db(), QStringLiteral("ContIntervals"),
                                  QStringLiteral("INSERT"), 8);
    EXPECT_THROW(log.PlaceDataMarkerByBHDepth(ci, true, 0.0, 1.3, 0.1), EkException);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(f.project.Core()->CoreItemCount(), coreItems);
    EXPECT_TRUE(dvtest::rows(f.project.db(), QStringLiteral("ContIntervals"),
                             QStringLiteral("ContIntervalID"))
                    .empty());
    failing.lift();
    {
        CommitCounter counter(f.project.db());
        log.PlaceDataMarkerByBHDepth(ci, true, 0.0, 1.3, 0.1);
        EXPECT_EQ(counter.commits, 1);
    }
    // 0.0 .. 0.8 on the first segment, 0.8 .. 1.3 on the second; none in between.
    const auto points = log.EndPoints();
    ASSERT_EQ(points.size(), 14u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i]->StdDepthM(), 0.1 * double(i), 1e-6) << i;
        EXPECT_EQ(points[i]->StartPoint(), i ? points[i - 1] : nullptr) << i;
        // One reading of the clock stamps the whole placement.
        EXPECT_EQ(points[i]->CreationDateTime(), points[0]->CreationDateTime()) << i;
    }
    EXPECT_EQ(points[13]->Segment(), f.second);
    TkTemplateColumn col;
    col.setAutomaticType(TkTemplateColumn::atStdLength);
    QString value;
    points[5]->TemplateRow()->OnGetAutomaticValue(points[5]->TemplateRow(), &col, value);
    EXPECT_EQ(value, col.FormatNumber(points[5]->IntervalStats().StdAdvanceM()));
    EXPECT_NEAR(points[5]->IntervalStats().StdAdvanceM(), 0.1, 1e-6);
    EXPECT_EQ(dvtest::rows(f.project.db(), QStringLiteral("ContIntervals"),
                           QStringLiteral("ContIntervalID"))
                  .size(),
              14u);
}

// Downwards to the top of the hole: the last end point lies at 0 m, on the first segment.
TEST(EndPointOnSegment, PlacedDownToTheTopOfTheHole)
{
    Fixture f;
    TkContIntervalEndPointLog& log = *f.project.ContIntervalLog();
    log.PlaceDataMarkerByBHDepth(f.project.marker(4), true, 0.49, 0.0, 0.07);
    ASSERT_EQ(log.Count(), 8);
    f.project.Core()->DoFullCalculation();
    // In the order placed: 0.49 m first, 0 m last.
    const auto points = log.EndPoints();
    EXPECT_NEAR(points.front()->StdDepthM(), 0.49, 1e-6);
    EXPECT_NEAR(points.back()->StdDepthM(), 0.0, 1e-6);
    EXPECT_EQ(points.back()->Segment(), f.first);
}

// Placed from its lower end to its upper one, an interval has its points exchanged at once.
TEST(DiscreteOnSegments, EndsOnTwoSegmentsAndExchangedWhenReversed)
{
    Fixture f;
    TkDataMarker* marker = f.project.marker(5);
    TkDiscreteInterval* d = f.project.DiscIntervalLog()->PlaceInterval(
        marker, f.second, f.image, FPoint(1200, 200), f.first, f.image, FPoint(300, 200));
    f.project.Core()->DoFullCalculation();
    EXPECT_FALSE(d->FixStartAndEndPointPositions());
    EXPECT_EQ(d->StartPoint()->Segment(), f.first);
    EXPECT_EQ(d->EndPoint()->Segment(), f.second);
    EXPECT_NEAR(d->StartPoint()->StdDepthM(), 0.2, 0.01); // in perspective
    EXPECT_NEAR(d->EndPoint()->StdDepthM(), 1.0, 0.01);
    EXPECT_EQ(f.image->DiscIntervalManager()->Count(), 1);

    // Only the end on a segment: end depths shown, start depths and lengths "-/-".
    TkDiscreteInterval* half = f.project.DiscIntervalLog()->PlaceInterval(
        marker, nullptr, f.image, FPoint(50, 50), f.first, f.image, FPoint(500, 200));
    TkTemplateRow* row = half->TemplateRow();
    TkTemplateColumn col;
    QString value;
    col.setAutomaticType(TkTemplateColumn::atStdDepthTo);
    row->OnGetAutomaticValue(row, &col, value);
    EXPECT_EQ(value, col.FormatNumber(half->EndPoint()->StdDepthM()));
    for (auto type : {TkTemplateColumn::atStdDepthFrom, TkTemplateColumn::atStdLength,
                      TkTemplateColumn::atFracCount}) {
        col.setAutomaticType(type);
        row->OnGetAutomaticValue(row, &col, value);
        EXPECT_EQ(value, QStringLiteral("-/-")) << int(type);
    }
}

TEST(PointItemLog, RowsOfTheSameRowOrderLoadInTheOrderTheyWereWritten)
{
    Fixture f;
    TkPointItemLog& log = *f.project.PointItemLog();
    TkDataMarker* marker = f.project.marker(2);
    std::vector<TkGUID> written;
    for (int i = 0; i < 3; ++i)
        written.push_back(
            log.PlacePointItem(marker, f.image, FPoint(200 + 100 * i, 200))->IDGUID());
    TkScopedStatement(f.project.db().SQLiteDB(),
                      QStringLiteral("UPDATE PointItems SET RowOrder = 0"))
        ->StepDone();
    TkPointItemLog reloaded(&f.project);
    reloaded.LoadFromDB(f.project.Database());
    ASSERT_EQ(reloaded.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reloaded.Item(i)->IDGUID(), written[static_cast<std::size_t>(i)]);
}

// Rows come back ordered by RowOrder (NULLs, then numbers, then texts) and then by the order
// they were written, whether or not they were stored in that order.
TEST(PointItemLog, RowsLoadOrderedByTheirRowOrderThenAsWritten)
{
    const QString first = QStringLiteral("(SELECT min(rowid) FROM PointItems)");
    const struct {
        QString rowOrder; // of the rows written first, second and third
        std::vector<int> loaded;
    } cases[] = {
        {QStringLiteral("NULL"), {0, 1, 2}},
        {QStringLiteral("rowid"), {0, 1, 2}},
        {QStringLiteral("-rowid"), {2, 1, 0}},
        {QStringLiteral("-0.5 * rowid"), {2, 1, 0}},
        {QStringLiteral("CASE WHEN rowid = %1 THEN 1 END").arg(first), {1, 2, 0}},
        {QStringLiteral("CASE WHEN rowid = %1 THEN NULL ELSE 7 END").arg(first), {0, 1, 2}},
        {QStringLiteral("CASE WHEN rowid = %1 THEN 'a' ELSE 9 END").arg(first), {1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowOrder.toStdString());
        Fixture f;
        TkPointItemLog& log = *f.project.PointItemLog();
        std::vector<TkGUID> written;
        for (int i = 0; i < 3; ++i)
            written.push_back(
                log.PlacePointItem(f.project.marker(2), f.image, FPoint(200 + 100 * i, 200))
                    ->IDGUID());
        f.project.db().Execute(
            QStringLiteral("UPDATE PointItems SET RowOrder = %1;").arg(c.rowOrder));
        TkPointItemLog reloaded(&f.project);
        reloaded.LoadFromDB(f.project.Database());
        ASSERT_EQ(reloaded.Count(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(reloaded.Item(i)->IDGUID(), written[static_cast<std::size_t>(c.loaded[i])])
                << i;
    }
}

// A row saved again while the rows are read (it goes to the end under a new rowid) is not
// read a second time, and a row added meanwhile is not read, stored in load order or not.
TEST(PointItemLog, RowsWrittenDuringTheReadAreNotReadAgain)
{
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        Fixture f;
        TkPointItemLog& log = *f.project.PointItemLog();
        for (int i = 0; i < 2; ++i)
            log.PlacePointItem(f.project.marker(2), f.image, FPoint(200 + 100 * i, 200));
        if (!stored)
            f.project.db().Execute(QStringLiteral("UPDATE PointItems SET RowOrder = -rowid;"));
        const std::vector<TkGUID> expected =
            stored ? std::vector<TkGUID>{log.Item(0)->IDGUID(), log.Item(1)->IDGUID()}
                   : std::vector<TkGUID>{log.Item(1)->IDGUID(), log.Item(0)->IDGUID()};
        const TkItemTable table{"PointItems", "PointItemID"};
        TkItemRowReader rows(f.project.Database(), table, f.project.ProjectIDGUID());
        std::vector<TkGUID> read;
        while (rows.Next()) {
            read.push_back(rows.Key());
            if (read.size() == 1) {
                TkPointItem* current = log.Item(stored ? 0 : 1);
                ASSERT_EQ(current->IDGUID(), rows.Key());
                current->SaveToDB(f.project.Database());
                log.PlacePointItem(f.project.marker(2), f.image, FPoint(500, 200));
            }
        }
        EXPECT_EQ(read, expected);
    }
}

// The full calculation measures each segment's ends and each structure's plane once, and its
// structures recompute from what it measured; a segment or structure changed while the
// calculation numbers the elements is measured anew, never read from what was held.
TEST(StructureOnSegment, ACalculationRecomputesWhatChangedWhileItNumbers)
{
    struct Case {
        const char* what;
        std::function<void(TkSegment*, TkStructure*)> change;
    } const cases[] = {
        // One broadcast after the move, which its structure hears as a plain change.
        {"the segment's end moved",
         [](TkSegment* s, TkStructure*) {
             s->BlockTransmit([&]() { s->setEndPoint(FPoint(1600, 260)); });
         }},
        {"a plane point moved",
         [](TkSegment*, TkStructure* p) { p->setPlanePoint(1, FPoint(1740, 180)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        TkSegment* segment = f.trace(FPoint(1600, 200), FPoint(1900, 230));
        dvtest::ChangeOnReceive listener; // hears the segment's numbering before its structure does
        listener.ListenTo(segment);
        TkStructure* structure = f.project.StructureLog()->PlaceStructure(
            f.project.marker(3), segment, FPoint(1750, 215));
        f.project.Core()->DoFullCalculation();
        const RkVector before = structure->AxisPlanePole();

        listener.change = [&]() { c.change(segment, structure); };
        f.project.Core()->DoFullCalculation();
        const RkVector during = structure->AxisPlanePole();
        // Outside any calculation, and with the plane points set anew: measured afresh.
        structure->setPlanePoint(0, structure->getPlanePoint(0));
        const RkVector fresh = structure->AxisPlanePole();
        EXPECT_GT((fresh - before).Norm(), 1e-6);
        EXPECT_EQ(during.X, fresh.X);
        EXPECT_EQ(during.Y, fresh.Y);
        EXPECT_EQ(during.Z, fresh.Z);
    }
}
