// A point item's position kept on its segment's line is a fixed point: placed again where it
// is (as every load of its record does), it stays there to the last bit, so that a project
// saved and reloaded holds what it held.
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

#include <cstring>

using dvtest::ItemsProject;
using testsupport::TempFolder;

TEST(PointItemPosition, AProjectedPositionStaysWhereItIs)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkSegment* segment =
        project.SegmentLog()->PlaceSegment(project.marker(7), image, FPoint(100.3, 200.7));
    segment->setEndPoint(FPoint(1900.1, 213.9)); // a slanted line
    TkDataMarker* samples = project.marker(2);
    int moved = 0;
    for (int i = 0; i < 100; ++i) {
        TkPointItem* item = project.PointItemLog()->PlacePointItem(
            samples, segment, FPoint(101.0 + i * 17.3, 190.0 + i * 0.41));
        const RkFPoint placed = item->Position();
        item->setPosition(placed);
        if (std::memcmp(&placed, &item->Position(), sizeof placed) != 0)
            ++moved;
    }
    EXPECT_EQ(moved, 0);

    // A line that reaches far out of the photograph (as a damaged file may hold): projecting
    // onto it is far less exact, and a point already on it still stays.
    TkSegment* far = project.SegmentLog()->PlaceSegment(project.marker(7), image,
                                                        FPoint(2.5261477411988741e79, 171.6));
    far->setEndPoint(FPoint(450, 200));
    TkPointItem* item = project.PointItemLog()->PlacePointItem(samples, far, FPoint(150, 200));
    const RkFPoint placed = item->Position();
    for (int i = 0; i < 3; ++i) {
        item->setPosition(item->Position());
        EXPECT_EQ(std::memcmp(&placed, &item->Position(), sizeof placed), 0) << i;
    }
}
