// Random changes of a logging project, from fixed seeds: photographs taken in with and without
// an entered scale or a frame, their frames, scales and calibration changed, their tray
// dividers moved, their order changed and undistortions applied to them, segments, core blocks,
// spacers, every kind of logged item, surveys and the collar, cuts and joins, every bulk
// removal, re-keyed data markers, placing along depths, and merges of a copy of the project
// that moved on by changes of its own (its markers re-keyed too, its photographs' frames and
// scales changed). A change that writes rows is made now and then to fail at one of its
// writes, at its commit, or inside an enclosing change that fails afterwards: memory must then
// hold what it held. After every step the core is calculated, as the program does after a
// change (placing and editing items leave that to their caller); the project is saved (now and
// then after a save that failed), and a fresh load of its file must hold and show what memory
// holds and shows: every object with its record and links (held()), and the order, depths,
// numbers, statistics and links the calculation gives (shown()). After every change, failed or
// not, and every save, the connection is out of every transaction.
//
// A few seeds run by default (chosen so that, between them, every kind of change runs, with
// undistortions that fail, and merges of a re-keyed copy happen, of one whose photographs'
// frames or scales differ too). QUILLON_MODEL_SEEDS runs others: a count n runs the
// seeds 1 to n; seeds and ranges separated by commas run those ("7," or "3,10..20").
// QUILLON_MODEL_STEPS sets the number of steps of each seed. A failure names the seed, the
// step, the project and the change, so that it can be run again (the identities the run makes
// follow the seed, so a replay makes the same ones); after a disagreement the project is opened
// again from its file and the seed goes on.
#include "core/ek_exception.h"
#include "core/guid.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace dvtest;
using testsupport::TempFolder;

namespace {

constexpr int kDefaultSteps = 70;
constexpr quint64 kDefaultSeeds[] = {1, 80, 83, 137};

// Choices made from one seed, the same on every platform: only the engine's own output is used
// (the standard distributions differ between libraries).
class Random {
public:
    explicit Random(quint64 aSeed) : fEngine(aSeed) {}
    // 0 <= result < aCount; 0 for a count below 2.
    int below(int aCount)
    {
        return aCount < 2 ? 0 : static_cast<int>(fEngine() % static_cast<quint64>(aCount));
    }
    bool percent(int aPercent) { return below(100) < aPercent; }
    template <typename T> T pick(const std::vector<T>& aItems)
    {
        return aItems.empty() ? T() : aItems[static_cast<std::size_t>(below(size(aItems)))];
    }
    // A few of aItems (one to three on average, at least one), each once, in their order; none
    // when there are none.
    template <typename T> std::vector<T> some(const std::vector<T>& aItems)
    {
        std::vector<T> chosen;
        const int wanted = 1 + below(3);
        for (std::size_t i = 0; i < aItems.size(); ++i)
            if (below(size(aItems)) < wanted)
                chosen.push_back(aItems[i]);
        if (chosen.empty() && !aItems.empty())
            chosen.push_back(pick(aItems));
        return chosen;
    }

private:
    template <typename T> static int size(const std::vector<T>& aItems)
    {
        return static_cast<int>(aItems.size());
    }
    std::mt19937_64 fEngine;
};

// A position on a photograph (its tray is 1000 x 500 pixels): on a 20-pixel grid in one of four
// rows, so that items often lie at one depth.
RkFPoint anywhere(Random& r)
{
    return FPoint(20.0 + 20.0 * r.below(48), 100.0 + 100.0 * r.below(4));
}

// A point of a segment's traced line, a tenth of its length apart, and now and then a little
// off it.
RkFPoint along(Random& r, const TkSegment* aSegment)
{
    const RkFPoint p = aSegment->StartPoint() +
                       (aSegment->EndPoint() - aSegment->StartPoint()) * (r.below(11) / 10.0);
    return r.percent(20) ? p + FPoint(0.0, 10.0 * (r.below(3) - 1)) : p;
}

// Whether segments can be traced on the photograph.
bool measurable(const TkImage* aImage)
{
    return aImage && aImage->Geometry()->ScaleUsable() && aImage->Geometry()->CoreDiamM() > 0.0;
}

// What one change works on.
struct Step {
    TkDVProject& p;
    Random& r;
    // The folder of the photographs to take in.
    QString in;
    Markers m;

    TkImage* image() { return r.pick(p.ImageContainer()->Images()); }
    // A photograph on which segments can be traced.
    TkImage* measurableImage()
    {
        std::vector<TkImage*> images;
        for (TkImage* i : p.ImageContainer()->Images())
            if (measurable(i))
                images.push_back(i);
        return r.pick(images);
    }
    // A segment on a photograph that has a scale (a merge may take a photograph's scale away).
    TkSegment* segment()
    {
        std::vector<TkSegment*> segments;
        for (TkSegment* g : p.SegmentLog()->Segments())
            if (measurable(g->Image()))
                segments.push_back(g);
        return r.pick(segments);
    }
    std::vector<TkSegment*> segmentsOn(const TkImage* aImage) const
    {
        std::vector<TkSegment*> on;
        for (TkSegment* s : p.SegmentLog()->Segments())
            if (s->Image() == aImage)
                on.push_back(s);
        return on;
    }
    // A core-block depth, now and then one that another block has.
    double depth() { return 10.0 + 0.5 * r.below(40); }
    // Selects aSegments only (selection is not stored), on aImage made the active image.
    void select(TkImage* aImage, const std::vector<TkSegment*>& aSegments)
    {
        p.ImageContainer()->GoToImage(aImage);
        for (TkSegment* s : p.SegmentLog()->Segments())
            s->setSelected(false);
        for (TkSegment* s : aSegments)
            s->setSelected(true);
    }
};

// A change made ready: what it does (nothing to do: empty).
using Change = std::function<void()>;

// The frame of the project's log format named aName, added (aLengthM x aWidthM x 0.1 m) when it
// has none.
TkFrameDim* frameNamed(TkDVProject& p, const QString& aName, double aLengthM, double aWidthM)
{
    TkFrameDimContainer* frames = p.LogFormat()->FrameDimContainer();
    for (TkFrameDim* frame : frames->Frames())
        if (frame->Name() == aName)
            return frame;
    return frames->AddFrame(aName, aLengthM, aWidthM, 0.1);
}

// The tray frame of the project's photographs: 1 m long over the 1000 pixels of their trays.
TkFrameDim* trayFrame(TkDVProject& p)
{
    return frameNamed(p, QStringLiteral("tray"), 1.0, 0.5);
}

// The scale a photograph is entered with, as the undistorter enters one: the one its frame gives
// it (a load derives it from the frame again), or without a frame 1000 pixels per metre; none
// (0) where its frame gives none, or its length and width different ones.
double scaleToEnter(const TkImage* aImage)
{
    const TkGeometry* g = aImage->Geometry();
    if (!aImage->FrameDim())
        return 1000.0;
    return g->ScaleUsable() && g->XPixPerMetre() == g->YPixPerMetre() ? g->XPixPerMetre() : 0.0;
}

// A photograph with aScale entered, the fixed observer position and a 0.06 m core, as the
// photographs of the project are.
void enterScale(TkImage* aImage, double aScale)
{
    aImage->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    aImage->Geometry()->setPixPerMetre(aScale);
    aImage->Geometry()->setCoreDiamM(0.06);
}

// How a photograph is taken in.
enum class Scale { entered, fromFrame, none };

// A photograph p<k>.jpg taken in: with its scale entered (and now and then its tray divided into
// four channels, one for each row of positions), in the tray frame with a 0.06 m core but no
// entered scale (its scale is the frame's, and no observer is worked out for it), or without a
// frame or a scale.
Change takeInPhotograph(Step& s, Scale aScale)
{
    const int k = s.r.below(12);
    const QString name = QStringLiteral("p%1.jpg").arg(k);
    if (s.p.ImageContainer()->hasImageNamed(name))
        return {};
    const QString source = s.in + QLatin1Char('/') + name;
    if (!QFileInfo::exists(source))
        writePhoto(source, 8, 6, 0xFF000000u | static_cast<QRgb>(0x102030 * (k + 1)));
    const bool channels = aScale != Scale::none && s.r.percent(50);
    return [&s, source, aScale, channels]() {
        TkImage* image = s.p.ImageContainer()->AddImage(source);
        if (!image)
            return;
        const RkFPoint corners[] = {FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500),
                                    FPoint(0, 500)};
        for (int i = 0; i < 4; ++i)
            image->UFrame()->setPoints(i, corners[i]);
        if (aScale != Scale::none)
            image->setFrameDim(trayFrame(s.p));
        if (aScale == Scale::entered)
            enterScale(image, 1000.0);
        else if (aScale == Scale::fromFrame)
            image->Geometry()->setCoreDiamM(0.06);
        if (channels)
            image->CoreTrayDividers()->setChannelCount(4);
    };
}

// The changes, each a small function that makes one ready from what the project holds.
struct ChangeKind {
    const char* name;
    int weight;
    // Writes rows in one savepoint of its own (only then can its writes be made to fail).
    bool writes;
    Change (*make)(Step&);
};

const std::vector<ChangeKind>& changeKinds()
{
    static const std::vector<ChangeKind> kinds = {
        // Photographs.
        {"TakeInPhotograph", 3, true, [](Step& s) { return takeInPhotograph(s, Scale::entered); }},
        {"TakeInPhotographInAFrame", 1, true,
         [](Step& s) { return takeInPhotograph(s, Scale::fromFrame); }},
        {"TakeInPhotographWithoutScale", 1, true,
         [](Step& s) { return takeInPhotograph(s, Scale::none); }},
        {"EnterScale", 1, false,
         [](Step& s) -> Change {
             std::vector<TkImage*> unentered;
             for (TkImage* i : s.p.ImageContainer()->Images())
                 if (!i->Geometry()->PixPerMetreSet())
                     unentered.push_back(i);
             TkImage* image = s.r.pick(unentered);
             if (!image)
                 return {};
             // Now and then one without a frame keeps none.
             return [&s, image, frame = s.r.percent(75)]() {
                 if (frame && !image->FrameDim())
                     image->setFrameDim(trayFrame(s.p));
                 if (const double scale = scaleToEnter(image); scale > 0.0)
                     enterScale(image, scale);
             };
         }},
        // Another frame, the tray's or a longer one: the photograph's scale is the frame's.
        {"ChangeFrame", 1, false,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image)
                 return {};
             return [&s, image, longer = s.r.percent(50)]() {
                 image->setFrameDim(longer ? frameNamed(s.p, QStringLiteral("long tray"), 1.5, 0.5)
                                           : trayFrame(s.p));
             };
         }},
        {"ChangeCalibration", 1, false,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image)
                 return {};
             return [image, calculated = s.r.percent(60)]() {
                 image->Geometry()->setCalibrationMode(
                     calculated ? TkGeometry::cmCalculateObserverPosition
                                : TkGeometry::cmUseFixedObserverPosition);
             };
         }},
        // What the undistorter applies once it has rectified a photograph in a frame: the frame
        // found at a whole number of pixels per metre, so that the scale a load derives from the
        // frame is the one applied.
        {"Undistort", 2, true,
         [](Step& s) -> Change {
             std::vector<TkImage*> framed;
             for (TkImage* i : s.p.ImageContainer()->Images())
                 if (i->FrameDim() && i->FrameDim()->LengthM() > 0.0 &&
                     i->FrameDim()->WidthM() > 0.0)
                     framed.push_back(i);
             TkImage* image = s.r.pick(framed);
             if (!image)
                 return {};
             const double scale = 800.0 + 200.0 * s.r.below(3);
             const double left = 20.0 * s.r.below(3);
             const double top = 20.0 * s.r.below(3);
             const double right = left + scale * image->FrameDim()->LengthM();
             const double bottom = top + scale * image->FrameDim()->WidthM();
             const TkFPointArray2 extent{FPoint(0, 0), FPoint(right + left, bottom + top)};
             const TkFPointArray4 frame{FPoint(left, top), FPoint(right, top),
                                        FPoint(right, bottom), FPoint(left, bottom)};
             return [image, extent, frame, scale]() {
                 image->applyUndistortion(extent, frame, scale);
             };
         }},
        // Tray dividers moved on a photograph that may have items on it: its channels counted
        // anew, or one divider moved along the tray.
        {"MoveDividers", 2, false,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image)
                 return {};
             TkCoreTrayDividers* dividers = image->CoreTrayDividers();
             if (dividers->Placed() && dividers->getDividerCount() > 0 && s.r.percent(60)) {
                 const int index = s.r.below(dividers->getDividerCount());
                 const RkFPoint to = FPoint(500.0, 50.0 + 25.0 * s.r.below(18));
                 return [dividers, index, to]() { dividers->setDividerPoint(index, to); };
             }
             return [dividers, count = 1 + s.r.below(5)]() { dividers->setChannelCount(count); };
         }},
        {"ReorderPhotographs", 1, false,
         [](Step& s) -> Change {
             std::vector<TkImage*> order = s.p.ImageContainer()->Images();
             if (order.size() < 2)
                 return {};
             // Each photograph moved to a random place, one after the other.
             for (std::size_t i = order.size() - 1; i > 0; --i)
                 std::swap(order[i],
                           order[static_cast<std::size_t>(s.r.below(static_cast<int>(i) + 1))]);
             return [&s, order]() { s.p.ImageContainer()->SortImagesUsingList(order); };
         }},
        {"RemovePhotograph", 1, true,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image || s.p.ImageContainer()->Count() < 2)
                 return {};
             return [&s, image]() { s.p.ImageContainer()->RemoveImage(image, true); };
         }},
        {"GoToPhotograph", 1, false,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image)
                 return {};
             return [&s, image]() { s.p.ImageContainer()->GoToImage(image); };
         }},
        // Segments.
        {"PlaceSegment", 6, true,
         [](Step& s) -> Change {
             TkImage* image = s.measurableImage();
             if (!image)
                 return {};
             const RkFPoint start =
                 FPoint(20.0 + 20.0 * s.r.below(40), 100.0 + 100.0 * s.r.below(4));
             const RkFPoint end =
                 FPoint(std::min(990.0, start.X + 40.0 + 20.0 * s.r.below(20)),
                        start.Y + (s.r.percent(30) ? 10.0 * (s.r.below(5) - 2) : 0.0));
             return [&s, image, start, end]() {
                 s.p.SegmentLog()->PlaceSegment(s.m[7], image, start)->setEndPoint(end);
             };
         }},
        {"MoveSegmentEnd", 3, false,
         [](Step& s) -> Change {
             TkSegment* g = s.segment();
             if (!g)
                 return {};
             const RkFPoint start = g->StartPoint();
             const RkFPoint end = g->EndPoint();
             switch (s.r.below(3)) {
             case 0: {
                 const RkFPoint to =
                     FPoint(std::min(990.0, start.X + 20.0 + 20.0 * s.r.below(20)), end.Y);
                 return [g, to]() { g->setEndPoint(to); };
             }
             case 1: {
                 const RkFPoint to =
                     FPoint(std::max(0.0, end.X - 20.0 - 20.0 * s.r.below(20)), start.Y);
                 return [g, to]() { g->setStartPoint(to); };
             }
             default: {
                 const RkFPoint to = (start + end) * 0.5 + FPoint(0.0, 5.0 * (s.r.below(5) - 2));
                 return [g, to]() { g->setMidPoint(to); };
             }
             }
         }},
        {"CutSegment", 3, true,
         [](Step& s) -> Change {
             TkSegment* g = s.segment();
             if (!g)
                 return {};
             const RkFPoint at = along(s.r, g);
             return [&s, g, at]() { s.p.SegmentLog()->CutSegment(g, at); };
         }},
        {"JoinSegments", 3, true,
         [](Step& s) -> Change {
             TkImage* image = s.measurableImage();
             std::vector<TkSegment*> on = s.segmentsOn(image);
             if (on.size() < 2)
                 return {};
             std::stable_sort(on.begin(), on.end(), [](const TkSegment* a, const TkSegment* b) {
                 return a->CoreIdx() < b->CoreIdx();
             });
             // A run of consecutive ones, and now and then another.
             const int first = s.r.below(static_cast<int>(on.size()) - 1);
             const int count = std::min(2 + s.r.below(2), static_cast<int>(on.size()) - first);
             std::vector<TkSegment*> chosen(on.begin() + first, on.begin() + first + count);
             if (s.r.percent(20))
                 chosen.push_back(s.r.pick(on));
             s.select(image, chosen);
             return [&s]() { s.p.SegmentLog()->SegmentsJoin(); };
         }},
        {"SetSegmentAttributes", 2, false,
         [](Step& s) -> Change {
             TkImage* image = s.measurableImage();
             const std::vector<TkSegment*> on = s.segmentsOn(image);
             if (on.empty())
                 return {};
             s.select(image, s.r.some(on));
             const int value = s.r.below(3);
             switch (s.r.below(3)) {
             case 0:
                 return [&s, value]() {
                     s.p.SegmentLog()->SegmentsSetSolidity(
                         static_cast<TkSegment::TkSolidity>(value % 2));
                 };
             case 1:
                 return [&s, value]() {
                     s.p.SegmentLog()->SegmentsSetCoreBreak(
                         static_cast<TkSegment::TkCoreBreak>(value));
                 };
             default: {
                 const bool all = s.r.percent(50);
                 return [&s, value, all]() {
                     s.p.SegmentLog()->SegmentsSetCoreOrientation(
                         static_cast<TkCoreOrientation>(value), all);
                 };
             }
             }
         }},
        {"RemoveSegments", 2, true,
         [](Step& s) -> Change {
             const std::vector<TkSegment*> going = s.r.some(s.p.SegmentLog()->Segments());
             if (going.empty())
                 return {};
             if (going.size() == 1)
                 return [&s, g = going.front()]() { s.p.SegmentLog()->RemoveSegment(g); };
             return [&s, going]() { s.p.SegmentLog()->RemoveSegments(going); };
         }},
        // Core blocks.
        {"PlaceCoreBlock", 3, true,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image)
                 return {};
             const RkFPoint at = anywhere(s.r);
             const bool placeNew = s.r.percent(70);
             const double depth = s.depth();
             const bool setDepth = s.r.percent(80);
             return [&s, image, at, placeNew, depth, setDepth]() {
                 TkCoreBlock* b = s.p.CoreBlockLog()->PlaceCoreBlock(s.m[6], image, at, placeNew);
                 if (setDepth)
                     b->setCoreBlockDepthM(depth);
             };
         }},
        {"AddDepth", 2, true,
         [](Step& s) -> Change {
             const int index = s.r.below(s.p.CoreBlockLog()->Count() + 1) - 1;
             const double depth = s.depth();
             return [&s, index, depth]() { s.p.CoreBlockLog()->AddDepth(index, depth); };
         }},
        {"SetCoreBlockDepth", 2, false,
         [](Step& s) -> Change {
             TkCoreBlock* b = s.r.pick(s.p.CoreBlockLog()->CoreBlocks());
             if (!b)
                 return {};
             return [b, depth = s.depth()]() { b->setCoreBlockDepthM(depth); };
         }},
        {"TakeCoreBlockOffPhotograph", 1, false,
         [](Step& s) -> Change {
             TkCoreBlock* b = s.r.pick(s.p.CoreBlockLog()->CoreBlocks());
             if (!b || !b->Image())
                 return {};
             return [&s, b]() { s.p.CoreBlockLog()->RemoveCoreBlockFromImage(b); };
         }},
        {"RemoveCoreBlocks", 2, true,
         [](Step& s) -> Change {
             const std::vector<TkCoreBlock*> going = s.r.some(s.p.CoreBlockLog()->CoreBlocks());
             if (going.empty())
                 return {};
             return [&s, going]() { s.p.CoreBlockLog()->RemoveCoreBlocks(going); };
         }},
        {"ClearCoreBlocks", 1, true,
         [](Step& s) -> Change {
             if (s.p.CoreBlockLog()->Count() == 0)
                 return {};
             return [&s]() { s.p.CoreBlockLog()->Clear(); };
         }},
        // Spacers.
        {"PlaceSpacer", 2, true,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image)
                 return {};
             const RkFPoint at = anywhere(s.r);
             const double length = 0.02 * s.r.below(10);
             return [&s, image, at, length]() {
                 s.p.SpacerLog()->PlaceSpacer(s.m[8], image, at)->setLengthM(length);
             };
         }},
        {"SetSpacerLength", 1, false,
         [](Step& s) -> Change {
             TkSpacer* spacer = s.r.pick(s.p.SpacerLog()->Spacers());
             if (!spacer)
                 return {};
             return [spacer, length = 0.02 * s.r.below(10)]() { spacer->setLengthM(length); };
         }},
        {"RemoveSpacers", 1, true,
         [](Step& s) -> Change {
             const std::vector<TkSpacer*> going = s.r.some(s.p.SpacerLog()->Spacers());
             if (going.empty())
                 return {};
             return [&s, going]() { s.p.SpacerLog()->RemoveSpacers(going); };
         }},
        // Structures and point items.
        {"PlaceStructure", 3, true,
         [](Step& s) -> Change {
             TkSegment* g = s.segment();
             if (g && s.r.percent(85))
                 return [&s, g, at = along(s.r, g)]() {
                     s.p.StructureLog()->PlaceStructure(s.m[3], g, at);
                 };
             TkImage* image = s.image();
             if (!image)
                 return {};
             return [&s, image, at = anywhere(s.r)]() {
                 s.p.StructureLog()->PlaceStructure(s.m[3], image, at);
             };
         }},
        {"DropStructureOnSegment", 1, false,
         [](Step& s) -> Change {
             TkStructure* c = s.r.pick(s.p.StructureLog()->Structures());
             TkSegment* g = s.segment();
             if (!c || !g)
                 return {};
             return [c, g, at = along(s.r, g)]() { c->DropOnSegment(g, at); };
         }},
        {"RemoveStructures", 1, true,
         [](Step& s) -> Change {
             const std::vector<TkStructure*> going = s.r.some(s.p.StructureLog()->Structures());
             if (going.empty())
                 return {};
             return [&s, going]() { s.p.StructureLog()->RemoveStructures(going); };
         }},
        {"PlacePointItem", 3, true,
         [](Step& s) -> Change {
             TkSegment* g = s.segment();
             if (g && s.r.percent(85))
                 return [&s, g, at = along(s.r, g)]() {
                     s.p.PointItemLog()->PlacePointItem(s.m[2], g, at);
                 };
             TkImage* image = s.image();
             if (!image)
                 return {};
             return [&s, image, at = anywhere(s.r)]() {
                 s.p.PointItemLog()->PlacePointItem(s.m[2], image, at);
             };
         }},
        {"MovePointItem", 1, false,
         [](Step& s) -> Change {
             TkPointItem* c = s.r.pick(s.p.PointItemLog()->Items());
             if (!c)
                 return {};
             const auto* g = dynamic_cast<const TkSegment*>(c->Segment());
             const RkFPoint at = g ? along(s.r, g) : anywhere(s.r);
             return [c, at]() { c->setPosition(at); };
         }},
        {"RemovePointItems", 1, true,
         [](Step& s) -> Change {
             const std::vector<TkPointItem*> going = s.r.some(s.p.PointItemLog()->Items());
             if (going.empty())
                 return {};
             return [&s, going]() { s.p.PointItemLog()->RemovePointItems(going); };
         }},
        // Continuous intervals.
        {"PlaceEndPoint", 3, true,
         [](Step& s) -> Change {
             TkSegment* g = s.segment();
             if (g && s.r.percent(85))
                 return [&s, g, at = along(s.r, g)]() {
                     s.p.ContIntervalLog()->PlaceEndPoint(s.m[4], g, at);
                 };
             TkImage* image = s.image();
             if (!image)
                 return {};
             return [&s, image, at = anywhere(s.r)]() {
                 s.p.ContIntervalLog()->PlaceEndPoint(s.m[4], image, at);
             };
         }},
        {"PlaceEndPointsAlongDepths", 1, true,
         [](Step& s) -> Change {
             if (s.p.SegmentLog()->Count() == 0)
                 return {};
             // The placement puts the list of segments in core order first, in memory only.
             s.p.SegmentLog()->SortSegmentsByCoreIdx();
             const bool standard = s.r.percent(70);
             const TkCore& core = *s.p.Core();
             const double top = core.StartDepthM(!standard);
             const double bottom = core.EndDepthM(!standard);
             const double from = top + (bottom - top) * (s.r.below(10) / 10.0);
             const double to = from + 0.1 * (1 + s.r.below(6)) * (s.r.percent(20) ? -1.0 : 1.0);
             const double spacing = 0.1 * (1 + s.r.below(3));
             return [&s, standard, from, to, spacing]() {
                 s.p.ContIntervalLog()->PlaceDataMarkerByBHDepth(s.m[4], standard, from, to,
                                                                 spacing);
             };
         }},
        {"RemoveEndPoints", 1, true,
         [](Step& s) -> Change {
             const std::vector<TkContinuousIntervalEndPoint*> going =
                 s.r.some(s.p.ContIntervalLog()->EndPoints());
             if (going.empty())
                 return {};
             return [&s, going]() { s.p.ContIntervalLog()->RemoveEndPoints(going); };
         }},
        {"RemoveEndPointsOfMarker", 1, true,
         [](Step& s) -> Change {
             if (s.p.ContIntervalLog()->Count() == 0)
                 return {};
             return [&s]() { s.p.ContIntervalLog()->RemoveAllItems(s.m[4]); };
         }},
        // Discrete intervals: on one segment, on a photograph, or between two segments in
        // either order.
        {"PlaceInterval", 3, true,
         [](Step& s) -> Change {
             TkSegment* g = s.segment();
             TkSegment* h = s.segment();
             if (g && h && s.r.percent(60))
                 return [&s, g, h, from = along(s.r, g), to = along(s.r, h)]() {
                     s.p.DiscIntervalLog()->PlaceInterval(s.m[5], g, g->Image(), from, h,
                                                          h->Image(), to);
                 };
             if (g && s.r.percent(70))
                 return [&s, g, at = along(s.r, g)]() {
                     s.p.DiscIntervalLog()->PlaceInterval(s.m[5], g, at);
                 };
             TkImage* image = s.image();
             if (!image)
                 return {};
             return [&s, image, at = anywhere(s.r)]() {
                 s.p.DiscIntervalLog()->PlaceInterval(s.m[5], image, at);
             };
         }},
        {"RemoveIntervals", 1, true,
         [](Step& s) -> Change {
             const std::vector<TkDiscreteInterval*> going =
                 s.r.some(s.p.DiscIntervalLog()->DiscreteIntervals());
             if (going.empty())
                 return {};
             return [&s, going]() { s.p.DiscIntervalLog()->RemoveIntervals(going); };
         }},
        // Free items (on the active photograph).
        {"PlaceFreeItem", 2, true,
         [](Step& s) -> Change {
             return [&s, at = anywhere(s.r)]() { s.p.FreeItemLog()->PlaceFreeItem(s.m[1], at); };
         }},
        {"MoveFreeItem", 1, false,
         [](Step& s) -> Change {
             TkFreeItem* f = s.r.pick(s.p.FreeItemLog()->FreeItems());
             if (!f)
                 return {};
             return [f, at = anywhere(s.r)]() { f->setPosition(at); };
         }},
        {"RemoveFreeItems", 1, true,
         [](Step& s) -> Change {
             const std::vector<TkFreeItem*> going = s.r.some(s.p.FreeItemLog()->FreeItems());
             if (going.empty())
                 return {};
             return [&s, going]() { s.p.FreeItemLog()->RemoveFreeItems(going); };
         }},
        // Surveys and the collar. A survey made in a project takes the project's collar.
        {"AddSurvey", 1, false,
         [](Step& s) -> Change {
             const QString name = QStringLiteral("Survey %1").arg(s.r.below(100));
             const double plunge = -45.0 - s.r.below(45);
             const double trend = 10.0 * s.r.below(36);
             return [&s, name, plunge, trend]() {
                 s.p.PathSurveyContainer()->MakeNewPathSurvey(name, plunge, trend);
                 s.p.UpdatePathSurveyCollarCoordinates();
             };
         }},
        {"RemoveSurvey", 1, false,
         [](Step& s) -> Change {
             TkPathSurvey* v = s.r.pick(s.p.PathSurveyContainer()->PathSurveys());
             if (!v)
                 return {};
             return [&s, v]() { s.p.PathSurveyContainer()->RemovePathSurvey(v); };
         }},
        {"SetCollar", 1, false,
         [](Step& s) -> Change {
             const TkMapGridContainer* grids = s.p.LogFormat()->MapGridContainer();
             TkMapGrid* grid =
                 s.r.percent(80) ? grids->MapGrid(s.r.below(grids->Count())) : nullptr;
             const RkVector at{10.0 * s.r.below(10), 10.0 * s.r.below(10), 100.0 + s.r.below(200)};
             return [&s, at, grid]() { s.p.SetCollarCoordinates(at, grid); };
         }},
        // Markers, snapping.
        {"RekeyMarker", 2, true,
         [](Step& s) -> Change {
             TkDataMarker* marker = s.m[static_cast<std::size_t>(1 + s.r.below(8))];
             if (!marker)
                 return {};
             return [&s, marker]() { s.p.changeDataMarkerIDGUID(marker, kNewGuid()); };
         }},
        {"SnapToSegmentLines", 1, false,
         [](Step& s) -> Change {
             TkImage* image = s.image();
             if (!image)
                 return {};
             s.p.ImageContainer()->GoToImage(image);
             return [&s]() { s.p.SnapToSegmentLine(); };
         }},
    };
    return kinds;
}

// How a change that writes rows is made to fail.
struct Failure {
    enum Kind { none, atWrite, atCommit, enclosing } kind = none;
    int write = 0;

    std::string describe() const
    {
        switch (kind) {
        case atWrite:
            return ", failing at its write " + std::to_string(write);
        case atCommit:
            return ", failing at its commit";
        case enclosing:
            return ", inside an enclosing change that fails";
        default:
            return std::string();
        }
    }
};

// The lines of aMemory and aFile that differ, for a report.
std::string difference(const QStringList& aMemory, const QStringList& aFile)
{
    QStringList out;
    const auto only = [&out](const QStringList& a, const QStringList& b, const char* aWhere) {
        QStringList rest = b;
        int shown = 0;
        for (const QString& line : a) {
            if (rest.removeOne(line))
                continue;
            if (++shown <= 12)
                out << QStringLiteral("  %1: %2").arg(QLatin1String(aWhere), line);
        }
        if (shown > 12)
            out << QStringLiteral("  %1: %2 more").arg(QLatin1String(aWhere)).arg(shown - 12);
    };
    only(aMemory, aFile, "memory only");
    only(aFile, aMemory, "file only");
    if (out.isEmpty()) {
        for (int i = 0; i < aMemory.size(); ++i) {
            if (aMemory[i] != aFile[i]) {
                out << QStringLiteral("  the same lines in another order; at %1:").arg(i)
                    << QStringLiteral("  memory: %1").arg(aMemory[i])
                    << QStringLiteral("  file:   %1").arg(aFile[i]);
                break;
            }
        }
    }
    return out.join(QLatin1Char('\n')).toStdString();
}

QStringList everything(const TkDVProject& p)
{
    return held(p) + shown(p);
}

// A project open on its file with the model it belongs to.
struct Opened {
    Model model;
    std::unique_ptr<TkDVProject> project;
    QString fileName;

    explicit Opened(const QString& aFileName) : fileName(aFileName) { load(); }
    // Memory is dropped and the file loaded again.
    void reopen()
    {
        project.reset();
        load();
    }
    void load()
    {
        project = open(model, fileName);
        // No kill is tested here: the writes need not wait for the disk.
        project->DVDatabase()->Execute(QStringLiteral("PRAGMA synchronous = OFF;"));
    }
};

// A copy of aProject's file (taken through its own connection, page by page) and photograph
// folders in aFolder, opened.
std::unique_ptr<Opened> copyOf(TkDVProject& aProject, const QString& aFolder)
{
    for (const QString& sub : {QStringLiteral("Raw"), QStringLiteral("Undistorted")}) {
        const QDir from(aProject.FilePath() + QLatin1Char('/') + sub);
        QDir().mkpath(aFolder + QLatin1Char('/') + sub);
        for (const QString& name : from.entryList(QDir::Files))
            QFile::copy(from.filePath(name),
                        aFolder + QLatin1Char('/') + sub + QLatin1Char('/') + name);
    }
    const QString fileName = aFolder + QStringLiteral("/Hole.Lumavex");
    sqlite3* to = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(fileName).constData(), &to), SQLITE_OK);
    sqlite3_backup* backup =
        sqlite3_backup_init(to, "main", aProject.DVDatabase()->SQLiteDB().handle(), "main");
    EXPECT_NE(backup, nullptr);
    if (backup) {
        EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
        sqlite3_backup_finish(backup);
    }
    sqlite3_close(to);
    return std::make_unique<Opened>(fileName);
}

// The folder of the project built() makes, made once for every seed (its identities the same
// on every run).
QString baseProject()
{
    static const TempFolder folder;
    static const QString path = [&]() {
        kSeedNewGuidsForTests(0);
        Model model;
        built(model, folder.path());
        return folder.path();
    }();
    return path;
}

// One seed's run: the project built() makes, changed step by step, now and then with a copy of
// it that moves on by changes of its own and is merged into it.
class Session {
public:
    Session(quint64 aSeed, const QString& aFolder) : fSeed(aSeed), fRandom(aSeed), fFolder(aFolder)
    {
        testsupport::copyFolder(baseProject(), aFolder + QStringLiteral("/project"));
        // The identities made from here on follow the seed: where they decide an order (items
        // at one place), a replay of the seed decides as its first run did.
        kSeedNewGuidsForTests(aSeed);
        fProject = std::make_unique<Opened>(aFolder + QStringLiteral("/project/Hole.Lumavex"));
    }

    void step(int aStep)
    {
        fStep = aStep;
        if (!fCopy && fRandom.percent(6)) {
            fCopy = copyOf(*fProject->project, fFolder + QStringLiteral("/copy%1").arg(++fCopies));
            fLog << QStringLiteral("%1 TakeCopy").arg(aStep);
            // Half the copies have a data marker re-keyed, as a change of log format does.
            if (fRandom.percent(50)) {
                TkDVProject& copy = *fCopy->project;
                TkDataMarker* marker =
                    markersOf(copy)[static_cast<std::size_t>(1 + fRandom.below(8))];
                change(*fCopy, "RekeyMarker", true,
                       [&copy, marker]() { copy.changeDataMarkerIDGUID(marker, kNewGuid()); });
            }
            return;
        }
        if (fCopy && fRandom.percent(8)) {
            change(*fProject, "MergeCopy", true,
                   [this]() { fProject->project->MergeDataFrom(fCopy->project.get()); });
            if (fRandom.percent(50))
                fCopy.reset();
            return;
        }
        Opened& target = fCopy && fRandom.percent(30) ? *fCopy : *fProject;
        Step s{*target.project, fRandom, fFolder + QStringLiteral("/in"),
               markersOf(*target.project)};
        int total = 0;
        for (const ChangeKind& kind : changeKinds())
            total += kind.weight;
        for (int attempt = 0; attempt < 20; ++attempt) {
            int at = fRandom.below(total);
            const ChangeKind* kind = &changeKinds().front();
            for (const ChangeKind& k : changeKinds()) {
                if (at < k.weight) {
                    kind = &k;
                    break;
                }
                at -= k.weight;
            }
            if (Change c = kind->make(s)) {
                change(target, kind->name, kind->writes, c);
                return;
            }
        }
    }

private:
    std::string where(const Opened& aTarget, const std::string& aWhat) const
    {
        QStringList recent = fLog.mid(std::max(0, static_cast<int>(fLog.size()) - 8));
        return "seed " + std::to_string(fSeed) + ", step " + std::to_string(fStep) + ", " +
               (&aTarget == fCopy.get() ? "the copy" : "the project") + ": " + aWhat +
               "\n  (steps before: " + recent.join(QStringLiteral("; ")).toStdString() + ")";
    }

    // Makes the change, with a failure now and then when it writes rows; calculates the core;
    // saves; compares memory with a fresh load of the file.
    void change(Opened& aTarget, const char* aName, bool aWrites, const Change& aChange)
    {
        TkDVProject& p = *aTarget.project;
        Failure failure;
        if (aWrites && fRandom.percent(30)) {
            const int kind = fRandom.below(4);
            failure.kind = kind < 2    ? Failure::atWrite
                           : kind == 2 ? Failure::atCommit
                                       : Failure::enclosing;
            // Most changes write a few rows; merges, joins and removals of many write more.
            failure.write = 1 + fRandom.below(kind == 0 ? 3 : 12);
        }
        const std::string what = aName + failure.describe();
        fLog << QStringLiteral("%1 %2").arg(fStep).arg(QString::fromStdString(what));

        const QStringList heldBefore = failure.kind != Failure::none ? held(p) : QStringList();
        const QStringList shownBefore = failure.kind != Failure::none ? shown(p) : QStringList();
        bool failed = false;
        try {
            switch (failure.kind) {
            case Failure::none:
                aChange();
                break;
            case Failure::atWrite: {
                WriteFaults faults(*p.DVDatabase(), failure.write);
                aChange();
                break;
            }
            case Failure::atCommit: {
                WriteFaults faults(*p.DVDatabase(), 0, WriteFaults::Commits::fail);
                aChange();
                break;
            }
            case Failure::enclosing:
                kRunInSavepoint(p.Database(), [&]() {
                    aChange();
                    throw EkException(QStringLiteral("The enclosing change failed."));
                });
                break;
            }
        } catch (const std::exception& e) {
            failed = true;
            if (failure.kind == Failure::none)
                ADD_FAILURE() << where(aTarget, what) << "\n  raised: " << e.what();
        }
        checkOutOfTransactions(aTarget, what, "the change");
        if (failed && failure.kind != Failure::none) {
            const QStringList after = held(p);
            if (after != heldBefore)
                ADD_FAILURE() << where(aTarget, what) << "\n  memory after the failure is not "
                              << "what it held:\n"
                              << difference(after, heldBefore);
        }
        p.Core()->DoFullCalculation();
        if (failed && failure.kind != Failure::none) {
            const QStringList after = shown(p);
            if (after != shownBefore)
                ADD_FAILURE() << where(aTarget, what) << "\n  what memory shows after the "
                              << "failure is not what it showed:\n"
                              << difference(after, shownBefore);
        }
        save(aTarget, what);
        compareWithFile(aTarget, what);
    }

    // Saves, now and then after a save that fails at one of its writes (memory stays).
    void save(Opened& aTarget, const std::string& aWhat)
    {
        TkDVProject& p = *aTarget.project;
        try {
            if (fRandom.percent(5)) {
                const QStringList before = held(p);
                const int write = 1 + fRandom.below(30);
                try {
                    WriteFaults faults(*p.DVDatabase(), write);
                    p.Save();
                } catch (const EkException&) {
                }
                if (held(p) != before)
                    ADD_FAILURE() << where(aTarget, aWhat) << "\n  a save failing at its write "
                                  << write << " changed memory";
            }
            p.Save();
        } catch (const std::exception& e) {
            ADD_FAILURE() << where(aTarget, aWhat) << "\n  the save raised: " << e.what();
        }
        checkOutOfTransactions(aTarget, aWhat, "the save");
    }

    void checkOutOfTransactions(Opened& aTarget, const std::string& aWhat, const char* aAfter)
    {
        if (!aTarget.project->Database()->SQLiteDB().InAutocommit())
            ADD_FAILURE() << where(aTarget, aWhat)
                          << "\n  the connection is inside a transaction after " << aAfter;
    }

    void compareWithFile(Opened& aTarget, const std::string& aWhat)
    {
        const QStringList memory = everything(*aTarget.project);
        QStringList file;
        try {
            Model model;
            file = everything(*open(model, aTarget.fileName));
        } catch (const std::exception& e) {
            ADD_FAILURE() << where(aTarget, aWhat) << "\n  the file does not load: " << e.what();
        }
        if (memory == file)
            return;
        ADD_FAILURE() << where(aTarget, aWhat)
                      << "\n  memory and a fresh load of the file differ:\n"
                      << difference(memory, file);
        // Goes on from what the file holds.
        aTarget.reopen();
    }

    quint64 fSeed;
    Random fRandom;
    QString fFolder;
    std::unique_ptr<Opened> fProject;
    std::unique_ptr<Opened> fCopy;
    int fCopies = 0;
    int fStep = 0;
    QStringList fLog;
};

int stepsPerSeed()
{
    const QByteArray steps = qgetenv("QUILLON_MODEL_STEPS");
    bool ok = false;
    const int n = steps.toInt(&ok);
    return ok && n > 0 ? n : kDefaultSteps;
}

// The seeds of QUILLON_MODEL_SEEDS (see above), or the fixed ones.
std::vector<quint64> seeds()
{
    const QString text = QString::fromLocal8Bit(qgetenv("QUILLON_MODEL_SEEDS")).trimmed();
    if (text.isEmpty())
        return {std::begin(kDefaultSeeds), std::end(kDefaultSeeds)};
    std::vector<quint64> result;
    bool ok = false;
    const quint64 count = text.toULongLong(&ok);
    if (ok) {
        for (quint64 seed = 1; seed <= count; ++seed)
            result.push_back(seed);
        return result;
    }
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(QStringLiteral(".."));
        const quint64 first = range.front().toULongLong();
        const quint64 last = range.back().toULongLong();
        for (quint64 seed = first; seed <= last; ++seed)
            result.push_back(seed);
    }
    return result;
}

class RandomModelChanges : public testing::TestWithParam<quint64> {};

} // namespace

TEST_P(RandomModelChanges, LeaveMemoryAsAFreshLoadOfTheFile)
{
    TempFolder folder;
    Session session(GetParam(), folder.path());
    const int steps = stepsPerSeed();
    for (int step = 1; step <= steps; ++step)
        session.step(step);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomModelChanges, testing::ValuesIn(seeds()),
                         [](const testing::TestParamInfo<quint64>& aInfo) {
                             return "seed" + std::to_string(aInfo.param);
                         });
