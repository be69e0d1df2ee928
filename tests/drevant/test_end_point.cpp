// Continuous-interval end points: records, the chain of start points and its one-step
// relays, automatic values without a segment, and the placement walk along a depth range.
#include "drevant/items/tk_continuous_interval.h"

#include "core/ek_exception.h"
#include "logformat/lf_test_support.h"
#include "logformat/tk_template_row.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

#include <cmath>

using dvtest::ItemsProject;
using lftest::Bytes;
using lftest::Listener;
using testsupport::TempFolder;

namespace {

const char* const kEndPointClass = "{06EC746C-10FD-4875-A474-D2676D6357E3}";
const char* const kItemId = "{11111111-2222-3333-4444-555555555555}";
const char* const kMarkerId = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char* const kRowId = "{DDDDDDDD-0000-0000-0000-000000000004}";

QByteArray endPointRecord(quint32 aVersion, quint32 aPointItemVersion = 2)
{
    Bytes b;
    b.envelope(kEndPointClass, aVersion, kItemId);
    if (aVersion >= 2)
        b.u32(aPointItemVersion);
    return b.u32(2)
        .u32(2)
        .u32(3)
        .f64(45000.5)
        .str(QStringLiteral("ann"))
        .f64(45001.25)
        .str(QStringLiteral("bob"))
        .zeroGuid()
        .guid(kMarkerId)
        .envelope(lftest::kTemplateRowClass, 1, kRowId)
        .i32(0)
        .zeroGuid()
        .f64(7.5)
        .f64(8.25)
        .f64(40)
        .f64(41);
}

// n end points of one marker, placed on no image, chained by their log.
std::vector<TkContinuousIntervalEndPoint*> chain(ItemsProject& aProject, TkDataMarker* aMarker,
                                                 int aCount)
{
    TkContIntervalEndPointLog& log = *aProject.ContIntervalLog();
    std::vector<TkContinuousIntervalEndPoint*> points;
    for (int i = 0; i < aCount; ++i)
        points.push_back(log.PlaceEndPoint(aMarker, static_cast<TkImage*>(nullptr),
                                           FPoint(i, 0)));
    return points;
}

} // namespace

TEST(EndPoint, RecordsOfBothVersions)
{
    TkContinuousIntervalEndPoint point(nullptr);
    point.LoadFromBytes(endPointRecord(2));
    EXPECT_EQ(point.Position().X, 40.0);
    EXPECT_EQ(point.MarkerPosition().Y, 8.25);
    EXPECT_EQ(point.SaveToBytes().toHex(), endPointRecord(2).toHex());

    // Version 1 has no point-item version word and reads the point item as version 1.
    TempFolder folder;
    ItemsProject project(folder.path(), false);
    const QByteArray v1 = Bytes()
                              .envelope(kEndPointClass, 1, kItemId)
                              .zeroGuid()
                              .guid(kMarkerId)
                              .envelope(lftest::kTemplateRowClass, 1, kRowId)
                              .i32(0)
                              .zeroGuid()
                              .f64(4)
                              .f64(5);
    TkContinuousIntervalEndPoint old(project.Core());
    old.LoadFromBytes(v1);
    EXPECT_EQ(old.Position().X, 4.0);
    EXPECT_EQ(old.TemplateIDGUID(), kGuid(kMarkerId));

    TkContinuousIntervalEndPoint refused(nullptr);
    try {
        refused.LoadFromBytes(endPointRecord(2, 3));
        FAIL() << "a newer point-item part loaded";
    } catch (const EkPersistent& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Error loading class TkContinuousIntervalEndPoint, Version is "
                                 "later than this program can read."));
    }
}

TEST(EndPoint, StartPointsFollowTheMarkersInCoreOrder)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkDataMarker* ci = project.marker(4, QStringLiteral("ci"));
    TkDataMarker* other = project.marker(4, QStringLiteral("other"));
    TkDataMarker* point = project.marker(2);
    auto a = chain(project, ci, 3);
    auto o = chain(project, other, 2);
    EXPECT_EQ(a[0]->StartPoint(), nullptr);
    EXPECT_EQ(a[1]->StartPoint(), a[0]);
    EXPECT_EQ(a[2]->StartPoint(), a[1]);
    EXPECT_EQ(o[0]->StartPoint(), nullptr);
    EXPECT_EQ(o[1]->StartPoint(), o[0]);

    // Removing the middle one starts the next at its predecessor.
    TkContIntervalEndPointLog& log = *project.ContIntervalLog();
    EXPECT_EQ(log.RemoveEndPoint(a[1]), 1);
    EXPECT_EQ(a[2]->StartPoint(), a[0]);

    // A point item on a continuous-interval marker is no end point: the chain passes over it.
    TkPointItem* stray = project.PointItemLog()->PlacePointItem(point, static_cast<TkImage*>(nullptr),
                                                               FPoint(1.5, 0));
    stray->setDataMarker(ci);
    log.AssignStartPoints();
    EXPECT_EQ(a[2]->StartPoint(), a[0]);

    // A marker of another type takes no part: its end points keep their last start point.
    o[1]->setDataMarker(point);
    log.AssignStartPoints();
    EXPECT_EQ(o[1]->StartPoint(), o[0]);

    log.RemoveAllItems(ci);
    EXPECT_EQ(log.Count(), 2);
    EXPECT_EQ(log.EndPoints(), (std::vector<TkContinuousIntervalEndPoint*>{o[0], o[1]}));
}

TEST(EndPoint, RelaysOneStepAndLongChainsStayFlat)
{
    TempFolder folder;
    ItemsProject project(folder.path(), false);
    TkDataMarker* ci = project.marker(4);
    constexpr int kCount = 100000;
    // Loaded as one log record (no assignment per point), then chained by one assignment.
    const QByteArray record = endPointRecord(2);
    Bytes logRecord;
    logRecord.envelope("{D671DF24-4D46-428F-A0DF-7BBA924FCFE3}", 1, kItemId).i32(kCount);
    for (int i = 0; i < kCount; ++i)
        logRecord.raw(record);
    TkContIntervalEndPointLog& log = *project.ContIntervalLog();
    log.LoadFromBytes(logRecord);
    for (TkContinuousIntervalEndPoint* p : log.EndPoints())
        p->setDataMarker(ci);
    log.AssignStartPoints();
    const std::vector<TkContinuousIntervalEndPoint*> points = log.EndPoints();
    ASSERT_EQ(points.size(), std::size_t(kCount));
    ASSERT_EQ(points.back()->StartPoint(), points[points.size() - 2]);

    Listener second(points[1]);
    Listener third(points[2]);
    Listener last(points.back());
    points[0]->setMarkerPosition(FPoint(-1, 0));
    EXPECT_EQ(second.count, 1); // relayed once
    EXPECT_EQ(third.count, 0);  // not passed on again
    EXPECT_EQ(last.count, 0);

    // Freeing the head clears its successor's link; freeing the whole chain recurses nowhere.
    log.RemoveEndPoint(points[0]);
    EXPECT_EQ(points[1]->StartPoint(), nullptr);
}

TEST(EndPoint, AutomaticValuesWithoutSegment)
{
    TempFolder folder;
    ItemsProject project(folder.path(), false);
    auto points = chain(project, project.marker(4), 1);
    TkTemplateRow* row = points[0]->TemplateRow();
    TkTemplateColumn col;
    struct Case {
        TkTemplateColumn::TkAutomaticType type;
        const char* value;
    } const cases[] = {
        {TkTemplateColumn::atStdDepthFrom, "-/-"},   {TkTemplateColumn::atStackedLength, "-/-"},
        {TkTemplateColumn::atAssignedCoreLoss, "-/-"}, {TkTemplateColumn::atFracCount_Mech, "-/-"},
        {TkTemplateColumn::atStdDepth, ""},          {TkTemplateColumn::atCoreBreak, ""},
        {TkTemplateColumn::atCreatedByUser, "geologist"},
    };
    for (const Case& c : cases) {
        col.setAutomaticType(c.type);
        QString value = QStringLiteral("x");
        row->OnGetAutomaticValue(row, &col, value);
        EXPECT_EQ(value, QString::fromLatin1(c.value)) << int(c.type);
    }
}

TEST(EndPoint, PlacementWalks)
{
    struct Case {
        double start, end, spacing;
        std::vector<double> depths;
    } const cases[] = {
        {10.0, 12.0, 0.5, {10.0, 10.5, 11.0, 11.5, 12.0}},
        {12.0, 10.0, 0.5, {12.0, 11.5, 11.0, 10.5, 10.0}},
        {12.0, 10.0, -0.5, {12.0, 11.5, 11.0, 10.5, 10.0}},
        {0.0, 0.3, 0.1, {0.0, 0.1, 0.2, 0.3}}, // 3 x 0.1 lies above 0.3: 0.3 is placed
        {5.0, 5.0, 0.5, {5.0}},
        {5.0, 6.0, 0.0, {5.0}}, // a zero step places once
        {0.0, 1.0, 0.4, {0.0, 0.4, 0.8}},
        // 0.49 - 7 x 0.07 is -5.6e-17, above no segment's start: the end is placed as asked.
        {0.49, 0.0, 0.07, {0.49, 0.42, 0.35, 0.28, 0.21, 0.14, 0.07, 0.0}},
    };
    for (const Case& c : cases) {
        const std::vector<double> depths = kPlacementDepths(c.start, c.end, c.spacing);
        ASSERT_EQ(depths.size(), c.depths.size()) << c.start << ".." << c.end;
        for (std::size_t i = 0; i < depths.size(); ++i)
            EXPECT_DOUBLE_EQ(depths[i], c.depths[i]) << c.start << ".." << c.end << " #" << i;
    }
    // A walk that reaches its end places the end itself, whatever the steps' rounding: every
    // walk of 1 to 200 steps of a few spacings, down to 0 and up from 0, to a depth as typed
    // (the double nearest the decimal, not the product of the steps).
    for (double spacing : {0.07, 0.1, 0.03, 0.3}) {
        for (int steps = 1; steps <= 200; ++steps) {
            const double far = std::round(steps * spacing * 100.0) / 100.0;
            const std::vector<double> down = kPlacementDepths(far, 0.0, spacing);
            ASSERT_EQ(down.size(), std::size_t(steps) + 1) << spacing << " x " << steps;
            EXPECT_EQ(down.back(), 0.0) << spacing << " x " << steps;
            const std::vector<double> up = kPlacementDepths(0.0, far, spacing);
            ASSERT_EQ(up.size(), std::size_t(steps) + 1) << spacing << " x " << steps;
            EXPECT_EQ(up.back(), far) << spacing << " x " << steps;
        }
    }
    // No drift over long walks: the last of 10,001 depths is the end itself.
    const std::vector<double> long_ = kPlacementDepths(0.0, 1000.0, 0.1);
    ASSERT_EQ(long_.size(), 10001u);
    EXPECT_DOUBLE_EQ(long_.back(), 1000.0);
    EXPECT_EQ(kPlacementDepths(0.0, 9999.9, 0.1).size(), 100000u);
    try {
        kPlacementDepths(0.0, 10000.0, 0.1);
        FAIL() << "100,001 positions accepted";
    } catch (const EkException& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Too many positions to place (more than 100,000)."));
    }
}

TEST(EndPoint, TooManyPlacementsPlaceNothing)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkContIntervalEndPointLog& log = *project.ContIntervalLog();
    EXPECT_THROW(log.PlaceDataMarkerByBHDepth(project.marker(4), true, 0.0, 1e6, 1.0),
                 EkException);
    EXPECT_EQ(log.Count(), 0);
}
