// Walks over lists made in advance whose visits broadcast: a listener that frees elements
// meanwhile (here one that empties the photograph) leaves the walk to pass over what it freed.
// The faults these guard against read freed memory: the address sanitizer build shows them.
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "dv_test_elements.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

#include <functional>

using dvtest::ChangeOnReceive;
using dvtest::ItemsProject;
using testsupport::TempFolder;

namespace {

// One scaled photograph with three segments in a row, a free item, a structure, a point item,
// an end point and a discrete interval on them, and two structures on the photograph that may
// snap to a segment.
struct Photograph {
    TempFolder folder;
    ItemsProject project{folder.path()};
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkDataMarker* segments = project.marker(7);
    TkDataMarker* notes = project.marker(1);
    TkDataMarker* joints = project.marker(3);
    TkDataMarker* samples = project.marker(2);
    TkDataMarker* lithology = project.marker(4);
    TkDataMarker* alteration = project.marker(5);
    TkDataMarker* otherSegments = project.marker(7, QStringLiteral("other"));
    std::vector<TkSegment*> traced;
    std::vector<TkStructure*> loose;
    std::vector<TkDiscreteInterval*> intervals;
    ChangeOnReceive emptier;

    Photograph()
    {
        project.ImageContainer()->setActiveImageIdx(0);
        for (double x : {100.0, 600.0, 1100.0}) {
            TkSegment* s = project.SegmentLog()->PlaceSegment(segments, image, FPoint(x, 200));
            s->setEndPoint(FPoint(x + 400, 200));
            traced.push_back(s);
        }
        project.FreeItemLog()->PlaceFreeItem(notes, FPoint(50, 50));
        project.StructureLog()->PlaceStructure(joints, traced[0], FPoint(300, 200));
        project.PointItemLog()->PlacePointItem(samples, traced[1], FPoint(700, 200));
        project.ContIntervalLog()->PlaceEndPoint(lithology, traced[2], FPoint(1200, 200));
        // Placed bottom up, they are put in order at once.
        for (double x : {450.0, 950.0}) {
            TkDiscreteInterval* i = project.DiscIntervalLog()->PlaceInterval(
                alteration, traced[2], image, FPoint(x + 800, 200), traced[0], image,
                FPoint(x - 300, 200));
            intervals.push_back(i);
        }
        for (double x : {520.0, 1020.0})
            loose.push_back(project.StructureLog()->PlaceStructure(joints, image, FPoint(x, 200)));
        project.Core()->DoFullCalculation();
        emptier.change = [this]() { empty(); };
    }
    // Removes everything logged on the photograph.
    void empty()
    {
        project.StructureLog()->RemoveItemsFromImage(image);
        project.PointItemLog()->RemoveItemsFromImage(image);
        project.ContIntervalLog()->RemoveItemsFromImage(image);
        project.DiscIntervalLog()->RemoveItemsFromImage(image);
        project.RemoveItemsFromImage(image);
    }
};

} // namespace

TEST(RemovalDuringBroadcast, WalksPassOverWhatAListenerFreed)
{
    struct Case {
        const char* name;
        // The element whose broadcast empties the photograph.
        std::function<TkRadio*(Photograph&)> heard;
        std::function<void(Photograph&)> walk;
        // What the case does first, unheard.
        std::function<void(Photograph&)> prepare = [](Photograph&) {};
    } const cases[] = {
        {"numbering of the full calculation",
         [](Photograph& p) { return p.traced[0]; },
         [](Photograph& p) { p.project.Core()->DoFullCalculation(); }},
        {"switching the segments' marker",
         [](Photograph& p) { return p.traced[0]; },
         [](Photograph& p) { p.project.SegmentLog()->SwitchDataMarker(p.segments, p.otherSegments); }},
        {"switching the intervals' marker",
         [](Photograph& p) { return p.intervals[0]; },
         [](Photograph& p) {
             p.project.DiscIntervalLog()->SwitchDataMarker(p.alteration, p.lithology);
         }},
        {"fixing the intervals' points",
         [](Photograph& p) { return p.intervals[0]; },
         [](Photograph& p) { p.project.DiscIntervalLog()->FixDiscreteIntervalPositions(); },
         // The first segment moved beyond the third leaves the intervals' points out of core
         // order: fixing exchanges them, and the interval broadcasts.
         [](Photograph& p) {
             p.traced[0]->setEndPoint(FPoint(2000, 200));
             p.traced[0]->setStartPoint(FPoint(1600, 200));
             ASSERT_TRUE(p.intervals[0]->PointsOutOfOrder());
         }},
        {"snapping structures",
         [](Photograph& p) { return p.loose[0]; },
         [](Photograph& p) { p.project.StructureLog()->SnapToSegmentLine(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Photograph p;
        c.prepare(p);
        p.emptier.ListenTo(c.heard(p));
        c.walk(p);
        EXPECT_FALSE(p.emptier.change); // it ran
        EXPECT_EQ(p.image->IEManager()->Count(), 0);
        EXPECT_EQ(p.project.SegmentLog()->Count(), 0);
        EXPECT_EQ(p.project.StructureLog()->Count(), 0);
        EXPECT_EQ(p.project.DiscIntervalLog()->Count(), 0);
        EXPECT_EQ(p.project.Core()->ImageElementCount(), 0);
        p.project.Core()->DoFullCalculation();
    }
}

// An end point that a listener frees while it follows its segment reads nothing of itself
// afterwards.
TEST(RemovalDuringBroadcast, AnEndPointFreedInItsOwnNotification)
{
    Photograph p;
    TkContinuousIntervalEndPoint* end = p.project.ContIntervalLog()->EndPoints().front();
    ChangeOnReceive remover;
    remover.change = [&]() { p.project.ContIntervalLog()->RemoveEndPoint(end); };
    remover.ListenTo(end);
    p.traced[2]->setEndPoint(FPoint(1400, 200));
    EXPECT_FALSE(remover.change);
    EXPECT_EQ(p.project.ContIntervalLog()->Count(), 0);
}
