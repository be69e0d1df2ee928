// What a load does to put a logging project in order (segments turned to run left to right, a
// discrete interval's points in core order, the core's intervals and items in one order) a
// change does too: after the change, and the core's calculation, memory shows what the
// reopened file shows (depths, numbers, order, statistics) and holds the records it holds. And
// the load's own calculation sees the points of its intervals in their final order. A
// photograph's scale and observer too: after a change of its frame or scale, a merge, or one of
// those that fails, its segments and their items measure what they measure in the reopened file.
#include "core/ek_exception.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

using namespace dvtest;
using testsupport::TempFolder;

namespace {

// The lines where what the reopened file gives and what memory gives differ.
QString differences(const QStringList& aFile, const QStringList& aMemory)
{
    QStringList lines;
    for (qsizetype i = 0; i < std::max(aFile.size(), aMemory.size()); ++i) {
        const QString file = aFile.value(i, QStringLiteral("(none)"));
        const QString memory = aMemory.value(i, QStringLiteral("(none)"));
        if (file != memory)
            lines << QStringLiteral("file:   %1\nmemory: %2").arg(file, memory);
    }
    return lines.join(QLatin1Char('\n'));
}

// aProject, saved, shows and holds what a fresh load of its file shows and holds.
testing::AssertionResult asReopened(TkDVProject& aProject)
{
    aProject.Save();
    Model model;
    const auto reopened = open(model, aProject.FileName());
    const QString diff =
        differences(shown(*reopened) + held(*reopened), shown(aProject) + held(aProject));
    if (diff.isEmpty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << diff.toStdString();
}

struct Change {
    std::string name;
    std::function<void(TkDVProject&)> change;
};

// On photograph a of the project built() makes: segments 0 (100 to 400) and 1 (500 to 800)
// at y 200, a block at (50, 200) and a spacer at (450, 200).
std::vector<Change> changes()
{
    std::vector<Change> all;
    // Its start on the second segment, its end on the first.
    all.push_back({"IntervalPlacedBottomUp", [](TkDVProject& p) {
                       TkImage* a = p.ImageContainer()->Image(0);
                       p.DiscIntervalLog()->PlaceInterval(
                           markersOf(p)[5], p.SegmentLog()->Segment(1), a, FPoint(700, 200),
                           p.SegmentLog()->Segment(0), a, FPoint(300, 200));
                   }});
    // A photograph without tray dividers holds its core in rows one core diameter apart: a
    // segment at the right of the first row and one at the left of the second follow each
    // other, so joined the first runs back to the left. A block just below the first row lies
    // after it as traced, before it turned round; an interval runs from the first segment to
    // the second.
    all.push_back({"JoinThatRunsBackwards", [](TkDVProject& p) {
                       const Markers m = markersOf(p);
                       TkImage* c = addPhotograph(p, p.FilePath(), QStringLiteral("c.jpg"),
                                                  p.ImageContainer()->Image(0)->FrameDim());
                       TkSegment* first = p.SegmentLog()->PlaceSegment(m[7], c, FPoint(600, 100));
                       first->setEndPoint(FPoint(900, 100));
                       TkSegment* second = p.SegmentLog()->PlaceSegment(m[7], c, FPoint(50, 200));
                       second->setEndPoint(FPoint(400, 200));
                       p.CoreBlockLog()
                           ->PlaceCoreBlock(m[6], c, FPoint(500, 130), true)
                           ->setCoreBlockDepthM(20.0);
                       p.DiscIntervalLog()->PlaceInterval(m[5], first, c, FPoint(700, 100), second,
                                                          c, FPoint(300, 200));
                       p.Core()->DoFullCalculation();
                       first->setSelected(true);
                       second->setSelected(true);
                       const TkGUID joined = second->IDGUID();
                       p.SegmentLog()->SegmentsJoin();
                       TkSegment* gone = nullptr;
                       ASSERT_FALSE(p.SegmentLog()->FindSegmentByGUID(joined, gone));
                   }});
    // A segment running steeply down to the first one's line follows it: joined, the point
    // item and the interval on it come onto the first segment's line, as the reopened file
    // has them.
    all.push_back({"JoinOfASegmentOffTheLine", [](TkDVProject& p) {
                       TkImage* a = p.ImageContainer()->Image(0);
                       TkSegment* first = p.SegmentLog()->Segment(0);
                       TkSegment* steep =
                           p.SegmentLog()->PlaceSegment(markersOf(p)[7], a, FPoint(280, 300));
                       steep->setEndPoint(FPoint(300, 200));
                       p.DiscIntervalLog()->PlaceInterval(
                           markersOf(p)[5], steep, a, FPoint(282, 290), steep, a, FPoint(290, 250));
                       p.PointItemLog()->PlacePointItem(markersOf(p)[2], steep, FPoint(285, 270));
                       p.Core()->DoFullCalculation();
                       p.ImageContainer()->GoToImage(a);
                       first->setSelected(true);
                       steep->setSelected(true);
                       p.SegmentLog()->SegmentsJoin();
                       ASSERT_EQ(p.SegmentLog()->Count(), 4);
                   }});
    // Two point items of one marker, the second placed before the first and then moved to the
    // same place.
    all.push_back({"ItemsMovedToOnePlace", [](TkDVProject& p) {
                       TkSegment* s = p.SegmentLog()->Segment(0);
                       TkDataMarker* marker = markersOf(p)[2];
                       p.PointItemLog()->PlacePointItem(marker, s, FPoint(250, 200));
                       TkPointItem* moved =
                           p.PointItemLog()->PlacePointItem(marker, s, FPoint(150, 200));
                       p.Core()->DoFullCalculation();
                       moved->setPosition(FPoint(250, 200));
                       moved->SaveToDB(p.Database());
                   }});
    // Photograph a has no tray dividers: its core lies in rows one core diameter (60 pixels)
    // high, which overlap. Below its segments three places, each in a row with the next:
    // (576, 300) comes before (102, 400), which comes before (340, 350), which comes before
    // (576, 300). A spacer, a free item and a point item off every segment on each, placed one
    // place after the other: whatever order the core and the logs hold them in, the session
    // and the reopened file put them in one order.
    all.push_back({"ElementsInOverlappingRows", [](TkDVProject& p) {
                       TkImage* a = p.ImageContainer()->Image(0);
                       p.ImageContainer()->GoToImage(a);
                       const Markers m = markersOf(p);
                       const std::pair<RkFPoint, double> places[] = {{FPoint(340, 350), 0.01},
                                                                     {FPoint(102, 400), 0.02},
                                                                     {FPoint(576, 300), 0.03}};
                       for (const auto& [position, length] : places) {
                           p.SpacerLog()->PlaceSpacer(m[8], a, position)->setLengthM(length);
                           p.FreeItemLog()->PlaceFreeItem(m[1], position);
                           p.PointItemLog()->PlacePointItem(m[2], a, position);
                           p.Core()->DoFullCalculation();
                       }
                   }});
    // Photograph a has no tray dividers. A segment running steeply down right of the second
    // one starts in its row, and so follows it; an interval runs from the second segment to
    // the top of the steep one. Cut near its top, the steep segment's middle lies a row higher:
    // it comes before the second, and the interval's points are exchanged, as the reopened file
    // has them.
    all.push_back({"CutThatMovesTheSegmentInCoreOrder", [](TkDVProject& p) {
                       TkImage* a = p.ImageContainer()->Image(0);
                       TkSegment* second = p.SegmentLog()->Segment(1);
                       TkSegment* steep =
                           p.SegmentLog()->PlaceSegment(markersOf(p)[7], a, FPoint(850, 120));
                       steep->setEndPoint(FPoint(950, 280));
                       p.DiscIntervalLog()->PlaceInterval(markersOf(p)[5], second, a,
                                                          FPoint(700, 200), steep, a,
                                                          FPoint(855, 128));
                       p.Core()->DoFullCalculation();
                       ASSERT_LT(second->CoreIdx(), steep->CoreIdx());
                       ASSERT_NE(p.SegmentLog()->CutSegment(steep, FPoint(860, 136)), nullptr);
                       ASSERT_LT(steep->CoreIdx(), second->CoreIdx());
                   }});
    // An interval from the first segment to the second; the first is then moved by its ends to
    // the right of the second, so that it follows it.
    all.push_back({"SegmentMovedPastAnother", [](TkDVProject& p) {
                       TkImage* a = p.ImageContainer()->Image(0);
                       TkSegment* first = p.SegmentLog()->Segment(0);
                       p.DiscIntervalLog()->PlaceInterval(
                           markersOf(p)[5], first, a, FPoint(300, 200),
                           p.SegmentLog()->Segment(1), a, FPoint(700, 200));
                       p.Core()->DoFullCalculation();
                       first->setEndPoint(FPoint(990, 200));
                       first->setStartPoint(FPoint(850, 200));
                   }});
    // A segment whose start is moved beyond its end runs backwards until it is turned round.
    all.push_back({"SegmentStartMovedBeyondItsEnd", [](TkDVProject& p) {
                       TkSegment* first = p.SegmentLog()->Segment(0);
                       p.PointItemLog()->PlacePointItem(markersOf(p)[2], first, FPoint(250, 200));
                       p.Core()->DoFullCalculation();
                       first->setStartPoint(FPoint(480, 200));
                   }});
    // An interval from photograph a to a second photograph c; the photographs are then put in
    // the other order.
    all.push_back({"PhotographsPutInTheOtherOrder", [](TkDVProject& p) {
                       const Markers m = markersOf(p);
                       TkImage* a = p.ImageContainer()->Image(0);
                       TkImage* c = addPhotograph(p, p.FilePath(), QStringLiteral("c.jpg"),
                                                  a->FrameDim());
                       TkSegment* onC = p.SegmentLog()->PlaceSegment(m[7], c, FPoint(100, 200));
                       onC->setEndPoint(FPoint(400, 200));
                       p.DiscIntervalLog()->PlaceInterval(m[5], p.SegmentLog()->Segment(0), a,
                                                          FPoint(300, 200), onC, c,
                                                          FPoint(200, 200));
                       p.Core()->DoFullCalculation();
                       std::vector<TkImage*> order;
                       for (int i = p.ImageContainer()->Count() - 1; i >= 0; --i)
                           order.push_back(p.ImageContainer()->Image(i));
                       p.ImageContainer()->SortImagesUsingList(order);
                   }});
    // A block placed where the first segment starts.
    all.push_back({"BlockAtASegmentsStart", [](TkDVProject& p) {
                       p.CoreBlockLog()
                           ->PlaceCoreBlock(markersOf(p)[6], p.ImageContainer()->Image(0),
                                            FPoint(100, 200), true)
                           ->setCoreBlockDepthM(13.0);
                   }});
    return all;
}

void PrintTo(const Change& aChange, std::ostream* aOut)
{
    *aOut << aChange.name;
}

class OrderAsReopened : public testing::TestWithParam<Change> {};

} // namespace

TEST_P(OrderAsReopened, TheCoreShowsAfterTheChangeWhatTheReopenedFileShows)
{
    TempFolder folder;
    Model model;
    auto project = built(model, folder.path());
    TkDVProject& p = *project;
    GetParam().change(p);
    // Placing leaves ordering and numbering to the next calculation.
    p.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(p));
}

INSTANTIATE_TEST_SUITE_P(EveryChange, OrderAsReopened, testing::ValuesIn(changes()),
                         [](const testing::TestParamInfo<Change>& aInfo) {
                             return aInfo.param.name;
                         });

// A file holds an interval whose start lies below its end in core order (as an older program
// may have left it). The load puts its points in order before it calculates: the items stand in
// core order, numbered in it, and a calculation moves nothing.
TEST(OrderAsReopened, TheLoadCalculatesWithTheIntervalsPointsInOrder)
{
    TempFolder folder;
    Model model;
    QString fileName;
    {
        auto project = built(model, folder.path());
        TkDVProject& p = *project;
        TkImage* a = p.ImageContainer()->Image(0);
        TkSegment* first = p.SegmentLog()->Segment(0);
        TkSegment* second = p.SegmentLog()->Segment(1);
        TkDiscreteInterval* d = p.DiscIntervalLog()->PlaceInterval(
            markersOf(p)[5], first, a, FPoint(300, 200), second, a, FPoint(700, 200));
        // Turned the other way round, as the older program stored it.
        TkDiscreteInterval::TkDIPointItem* start = d->StartPoint();
        TkDiscreteInterval::TkDIPointItem* end = d->EndPoint();
        start->setSegment(second);
        start->setMarkerPosition(FPoint(700, 200));
        start->setPosition(FPoint(700, 200));
        end->setSegment(first);
        end->setMarkerPosition(FPoint(300, 200));
        end->setPosition(FPoint(300, 200));
        p.Save();
        fileName = p.FileName();
    }
    auto project = open(model, fileName);
    TkDVProject& p = *project;
    TkDiscreteInterval* d = p.DiscIntervalLog()->DiscreteIntervals().back();
    ASSERT_LT(d->StartPoint()->StdDepthM(), d->EndPoint()->StdDepthM());
    const QStringList loaded = shown(p);
    p.Core()->DoFullCalculation();
    EXPECT_EQ(differences(loaded, shown(p)), QString());
}

// The other project holds, in memory, an interval turned the other way round and a segment
// traced right to left: merged, the interval has its points in order and the segment runs left
// to right, as the reopened file shows them.
TEST(OrderAsReopened, AMergeBringsTheOtherProjectsObjectsInOrder)
{
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    TkDVProject& source = *pair.source;
    TkImage* a = source.ImageContainer()->Image(0);
    TkSegment* first = source.SegmentLog()->Segment(0);
    TkSegment* second = source.SegmentLog()->Segment(1);
    TkDiscreteInterval* d = source.DiscIntervalLog()->PlaceInterval(
        markersOf(source)[5], first, a, FPoint(300, 200), second, a, FPoint(700, 200));
    d->StartPoint()->setSegment(second);
    d->StartPoint()->setPosition(FPoint(700, 200));
    d->EndPoint()->setSegment(first);
    d->EndPoint()->setPosition(FPoint(300, 200));
    ASSERT_TRUE(d->PointsOutOfOrder());
    // The first segment of photograph b.
    TkSegment* backwards = source.SegmentLog()->Segment(2);
    backwards->setStartPoint(FPoint(backwards->EndPoint().X + 150, 200));

    TkDVProject& target = *pair.target;
    target.MergeDataFrom(&source);
    TkDiscreteInterval* merged = nullptr;
    ASSERT_TRUE(target.DiscIntervalLog()->FindDiscreteIntervalByGUID(d->IDGUID(), merged));
    EXPECT_FALSE(merged->PointsOutOfOrder());
    TkSegment* turned = nullptr;
    ASSERT_TRUE(target.SegmentLog()->FindSegmentByGUID(backwards->IDGUID(), turned));
    EXPECT_LT(turned->StartPoint().X, turned->EndPoint().X);
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));
}

// The project has an interval of its own from its first segment to its second; the other
// project has the first segment moved beyond the second. Merged, the interval's start lies
// below its end: its points are exchanged, as the reopened file shows them.
TEST(OrderAsReopened, AMergeThatMovesSegmentsPutsTheIntervalsOnThemInOrder)
{
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    TkDVProject& target = *pair.target;
    TkImage* a = target.ImageContainer()->Image(0);
    TkDiscreteInterval* d = target.DiscIntervalLog()->PlaceInterval(
        markersOf(target)[5], target.SegmentLog()->Segment(0), a, FPoint(300, 200),
        target.SegmentLog()->Segment(1), a, FPoint(700, 200));
    TkSegment* moved = pair.source->SegmentLog()->Segment(0);
    moved->setStartPoint(FPoint(850, 200));
    moved->setEndPoint(FPoint(950, 200));

    target.MergeDataFrom(pair.source.get());
    EXPECT_FALSE(d->PointsOutOfOrder());
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));
}

// The other project gave the markers of point items and of interval end points new
// identities, which the project lacks: merged, those items have no marker, and so no number and
// no start point, as in the reopened file.
TEST(OrderAsReopened, ItemsAMergeLeavesWithoutAMarkerHaveNoNumberAndNoStartPoint)
{
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    for (std::size_t type : {2, 4})
        pair.source->changeDataMarkerIDGUID(markersOf(*pair.source)[type], kNewGuid());
    TkDVProject& target = *pair.target;
    target.MergeDataFrom(pair.source.get());
    target.Core()->DoFullCalculation();
    for (const TkPointItem* item : target.PointItemLog()->Items())
        EXPECT_EQ(item->ItemNumber(), 0);
    for (const TkContinuousIntervalEndPoint* item : target.ContIntervalLog()->EndPoints())
        EXPECT_EQ(item->StartPoint(), nullptr);
    EXPECT_TRUE(asReopened(target));
}

// The other project has a collar of its own: the survey it adds takes the project's collar, as
// the reopened file gives every survey.
TEST(OrderAsReopened, AMergedSurveyTakesTheProjectsCollar)
{
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    TkDVProject& source = *pair.source;
    source.SetCollarCoordinates(RkVector{70.0, 80.0, 150.0}, source.CollarMapGrid());
    TkDVProject& target = *pair.target;
    target.MergeDataFrom(&source);
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));
}

namespace {

// Where the point items, interval end points and discrete intervals' points of a project stand:
// each by identity, with its segment and position.
QStringList pointPlaces(const TkDVProject& p)
{
    QStringList places;
    const auto place = [&places](const QString& aName, const TkPointItem* aItem) {
        places << QStringLiteral("%1 on %2 at %3").arg(aName, id(aItem->Segment()),
                                                       figure(aItem->Position().X) + ',' +
                                                           figure(aItem->Position().Y));
    };
    for (const TkPointItem* c : p.PointItemLog()->Items())
        place(id(c), c);
    for (const TkContinuousIntervalEndPoint* c : p.ContIntervalLog()->EndPoints())
        place(id(c), c);
    for (const TkDiscreteInterval* c : p.DiscIntervalLog()->DiscreteIntervals()) {
        place(id(c) + QStringLiteral(" start"), c->StartPoint());
        place(id(c) + QStringLiteral(" end"), c->EndPoint());
    }
    places.sort();
    return places;
}

} // namespace

// The other project moved items of photograph a to its other segment, each beyond the segment
// it lies on in the project (the point item from the second to the first, as mergePair has it,
// the end point from the first to the second, the interval from the second to the first).
// Merged, each stands where the other project has it, not cut short to the end of the segment
// it lay on, and the session orders them as the reopened file does.
TEST(OrderAsReopened, AMergedItemOnAnotherSegmentStandsWhereTheOtherProjectHasIt)
{
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    TkDVProject& source = *pair.source;
    TkSegment* first = source.SegmentLog()->Segment(0);
    TkSegment* second = source.SegmentLog()->Segment(1);
    for (TkContinuousIntervalEndPoint* end : source.ContIntervalLog()->EndPoints())
        if (end->Segment() == first) {
            end->setSegment(second);
            end->setPosition(FPoint(700, 200));
        }
    for (TkDiscreteInterval* d : source.DiscIntervalLog()->DiscreteIntervals())
        if (d->StartPoint()->Segment() == second) {
            d->StartPoint()->setSegment(first);
            d->StartPoint()->setPosition(FPoint(250, 200));
            d->EndPoint()->setSegment(first);
            d->EndPoint()->setPosition(FPoint(300, 200));
        }
    source.Core()->DoFullCalculation();

    TkDVProject& target = *pair.target;
    target.MergeDataFrom(&source);
    EXPECT_EQ(pointPlaces(target), pointPlaces(source));
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));
}

// A photograph c taken in without a scale, and a copy of the project then made; in the project
// c is given a scale and a segment is traced on it. Merging the copy takes the scale away again:
// the segment has no cylinder and no edges, as in the reopened file.
TEST(OrderAsReopened, AMergeThatTakesAPhotographsScaleAwayLeavesItsSegmentsWithoutEdges)
{
    TempFolder folder;
    Model model;
    const QString targetFolder = folder.file(QStringLiteral("target"));
    const QString sourceFolder = folder.file(QStringLiteral("source"));
    {
        auto p = built(model, targetFolder);
        writePhoto(targetFolder + QStringLiteral("/in/c.jpg"));
        ASSERT_NE(p->ImageContainer()->AddImage(targetFolder + QStringLiteral("/in/c.jpg")),
                  nullptr);
        p->Save();
    }
    testsupport::copyFolder(targetFolder, sourceFolder);
    auto project = open(model, targetFolder + QStringLiteral("/Hole.Lumavex"));
    TkDVProject& target = *project;
    TkImage* c = target.ImageContainer()->Image(2);
    c->setFrameDim(target.ImageContainer()->Image(0)->FrameDim());
    c->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    c->Geometry()->setPixPerMetre(1000.0);
    c->Geometry()->setCoreDiamM(0.06);
    TkSegment* s = target.SegmentLog()->PlaceSegment(markersOf(target)[7], c, FPoint(100, 200));
    s->setEndPoint(FPoint(400, 200));
    ASSERT_NE(s->TopEdgeStart().Y, 0.0);

    auto source = open(model, sourceFolder + QStringLiteral("/Hole.Lumavex"));
    target.MergeDataFrom(source.get());
    ASSERT_FALSE(c->Geometry()->ScaleUsable());
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));
}

namespace {

// The project built() makes in aFolder/target with a photograph c.jpg taken in, in the tray
// frame of the others (1000 x 500 pixels for 1 x 0.5 m) with a 0.06 m core but no entered
// scale, so that a load works out no observer for it; saved, and the folder copied to
// aFolder/copy. Both loaded.
struct UnscaledPhotograph {
    std::unique_ptr<TkDVProject> target;
    std::unique_ptr<TkDVProject> copy;

    UnscaledPhotograph(Model& aModel, const QString& aFolder)
    {
        const QString targetFolder = aFolder + QStringLiteral("/target");
        const QString copyFolder = aFolder + QStringLiteral("/copy");
        {
            auto p = built(aModel, targetFolder);
            writePhoto(targetFolder + QStringLiteral("/in/c.jpg"));
            TkImage* c = p->ImageContainer()->AddImage(targetFolder + QStringLiteral("/in/c.jpg"));
            const RkFPoint corners[] = {FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500),
                                        FPoint(0, 500)};
            for (int i = 0; i < 4; ++i)
                c->UFrame()->setPoints(i, corners[i]);
            c->setFrameDim(p->ImageContainer()->Image(0)->FrameDim());
            c->Geometry()->setCoreDiamM(0.06);
            p->Save();
        }
        testsupport::copyFolder(targetFolder, copyFolder);
        target = open(aModel, targetFolder + QStringLiteral("/Hole.Lumavex"));
        copy = open(aModel, copyFolder + QStringLiteral("/Hole.Lumavex"));
    }
};

TkImage* photographC(const TkDVProject& p)
{
    return p.ImageContainer()->Image(2);
}

// A segment from (100, 200) to (400, 200) on photograph c, with a structure and a point item on
// it.
void logOnC(TkDVProject& p)
{
    const Markers m = markersOf(p);
    TkSegment* s = p.SegmentLog()->PlaceSegment(m[7], photographC(p), FPoint(100, 200));
    s->setEndPoint(FPoint(400, 200));
    p.StructureLog()->PlaceStructure(m[3], s, FPoint(200, 200));
    p.PointItemLog()->PlacePointItem(m[2], s, FPoint(300, 200));
    p.Core()->DoFullCalculation();
}

// Photograph c of aProject undistorted: its frame found 1200 pixels long on a photograph of
// 1300 x 650, so 1200 px/m.
void undistortC(TkDVProject& aProject)
{
    photographC(aProject)->applyUndistortion(
        {FPoint(0, 0), FPoint(1300, 650)},
        {FPoint(50, 25), FPoint(1250, 25), FPoint(1250, 625), FPoint(50, 625)}, 1200.0);
}

struct ScaleChange {
    std::string name;
    std::function<void(TkDVProject& aTarget, TkDVProject& aCopy)> change;
};

void PrintTo(const ScaleChange& aChange, std::ostream* aOut)
{
    *aOut << aChange.name;
}

class ScaleAsReopened : public testing::TestWithParam<ScaleChange> {};

} // namespace

// A merge of the copy that takes photograph c's record in, its scale entered or not: c's
// segments and the items on them measure what the reopened file gives them (c's observer is
// worked out again from where a load starts it, and where it cannot be, stays there).
TEST_P(ScaleAsReopened, TheSegmentsOfThePhotographMeasureWhatTheReopenedFileGives)
{
    TempFolder folder;
    Model model;
    UnscaledPhotograph projects(model, folder.path());
    TkDVProject& target = *projects.target;
    GetParam().change(target, *projects.copy);
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));
}

INSTANTIATE_TEST_SUITE_P(
    OfAPhotographWithoutAnEnteredScale, ScaleAsReopened,
    testing::Values(
        ScaleChange{"ScaleEnteredThenAMergeOfACopyWithoutIt",
                    [](TkDVProject& p, TkDVProject& copy) {
                        photographC(p)->Geometry()->setPixPerMetre(1000.0);
                        logOnC(p);
                        p.MergeDataFrom(&copy);
                    }},
        ScaleChange{"AMergeOfACopyThatUndistortedIt",
                    [](TkDVProject& p, TkDVProject& copy) {
                        undistortC(copy);
                        logOnC(p);
                        p.MergeDataFrom(&copy);
                    }}),
    [](const testing::TestParamInfo<ScaleChange>& aInfo) { return aInfo.param.name; });

namespace {

struct FailedScaleChange {
    std::string name;
    // Runs the change to fail on aTarget (aCopy undistorted c).
    std::function<void(TkDVProject& aTarget, TkDVProject& aCopy)> change;
};

void PrintTo(const FailedScaleChange& aChange, std::ostream* aOut)
{
    *aOut << aChange.name;
}

class FailedScaleChangeAsReopened : public testing::TestWithParam<FailedScaleChange> {};

void failInEnclosingChange(TkDVProject& p, const std::function<void()>& aChange)
{
    kRunInSavepoint(p.Database(), [&]() {
        aChange();
        throw EkException(QStringLiteral("The enclosing change failed."));
    });
}

} // namespace

// A merge of the copy that undistorted photograph c, or an undistortion of c, that fails puts
// c's frames and scale back as the file holds them: its segments and items measure what the
// reopened file gives them, and so does a segment placed on it afterwards.
TEST_P(FailedScaleChangeAsReopened, LeavesThePhotographAsTheReopenedFileGivesIt)
{
    TempFolder folder;
    Model model;
    UnscaledPhotograph projects(model, folder.path());
    TkDVProject& target = *projects.target;
    undistortC(*projects.copy);
    logOnC(target);
    target.Save();
    const QStringList before = held(target);
    EXPECT_THROW(GetParam().change(target, *projects.copy), EkException);
    EXPECT_EQ(differences(before, held(target)), QString());
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));

    TkSegment* later =
        target.SegmentLog()->PlaceSegment(markersOf(target)[7], photographC(target),
                                          FPoint(500, 300));
    later->setEndPoint(FPoint(700, 300));
    target.Core()->DoFullCalculation();
    EXPECT_TRUE(asReopened(target));
}

INSTANTIATE_TEST_SUITE_P(
    OfAPhotographWithoutAnEnteredScale, FailedScaleChangeAsReopened,
    testing::Values(
        FailedScaleChange{"MergeFailingAtItsWrite",
                          [](TkDVProject& p, TkDVProject& copy) {
                              FailingWrites failing(*p.Database(), QStringLiteral("Structures"),
                                                    QStringLiteral("INSERT"));
                              p.MergeDataFrom(&copy);
                          }},
        FailedScaleChange{"MergeInAFailingChange",
                          [](TkDVProject& p, TkDVProject& copy) {
                              failInEnclosingChange(p, [&]() { p.MergeDataFrom(&copy); });
                          }},
        FailedScaleChange{"UndistortionWhoseImageSaveFails",
                          [](TkDVProject& p, TkDVProject&) {
                              FailingWrites failing(*p.Database(), QStringLiteral("Images"),
                                                    QStringLiteral("INSERT"));
                              undistortC(p);
                          }},
        FailedScaleChange{"UndistortionInAFailingChange",
                          [](TkDVProject& p, TkDVProject&) {
                              failInEnclosingChange(p, [&]() { undistortC(p); });
                          }}),
    [](const testing::TestParamInfo<FailedScaleChange>& aInfo) { return aInfo.param.name; });
