// Path surveys and their container: stations, methods, geometry in the survey's own grid and
// in the reference grid, elevations, separations, and how a survey follows its map grid.
#include "core/ek_exception.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_map_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns the EkException message, or "(none)" when the call returns normally, so a test can tell
// "no error" from an error with an empty message. Exceptions of other types are not caught.
QString errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EkException& e) {
        return e.message();
    }
    return QStringLiteral("(none)");
}

// A tolerance of 0 requires exact equality of each component.
void expectVector(const RkVector& actual, const RkVector& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// Returns what AddPathElement returns: the index where the station lands, or -1 when it is
// refused.
int add(TkPathSurvey* aSurvey, double aDepth, const RkVector& aVector = Vect(0, 0, -1))
{
    auto element = std::make_unique<TkPathElement>();
    element->Depth = aDepth;
    element->Vector = aVector;
    return aSurvey->AddPathElement(element);
}

std::vector<double> depths(const TkPathSurvey* aSurvey)
{
    std::vector<double> result;
    for (const auto& element : aSurvey->PathElements())
        result.push_back(element->Depth);
    return result;
}

// Counts broadcasts and keeps the flags of the last one.
struct Listener {
    TkRadio radio;
    int count = 0;
    quint32 flags = 0;
    // Each test builds its Listener after its setup, so count and flags reflect only the calls
    // made after that point.
    explicit Listener(TkRadio* aSender)
    {
        radio.OnReceive = [this](TkRadio* sender) {
            ++count;
            flags = sender->ChangeFlags();
        };
        radio.ListenTo(aSender);
    }
};

struct Project {
    TkMapGridContainer grids;
    TkPathSurveyContainer surveys{&grids};

    // A straight hole along aDirection from the collar, stations every 100 m to aDepth.
    TkPathSurvey* straight(const RkVector& aCollar, double aDepth,
                           const RkVector& aDirection = Vect(0, 0, -1), int aMethod = 0)
    {
        // Stations at 0, 100, ... up to aDepth inclusive: aDepth 200 gives 0, 100 and 200, and
        // aDepth 0 gives a single station at 0.
        TkPathSurvey* s = surveys.AddPathSurvey();
        // Removes the station at depth 0 that every new survey starts with, so it is not
        // duplicated.
        s->ClearPathElements();
        for (double d = 0; d <= aDepth; d += 100)
            add(s, d, aDirection);
        s->setInterpolantType(aMethod);
        s->setStdGridCollarPosition(aCollar);
        return s;
    }
};

TEST(PathSurvey, ANewSurvey)
{
    Project p;
    TkMapGrid* reference = p.grids.AddMapGrid(QStringLiteral("R"), Vect(1000, 2000, 50), 0.3);
    p.grids.setReferenceGrid(reference);
    TkPathSurvey* s = p.surveys.AddPathSurvey();
    // A new survey holds one station at depth 0 with a zero vector, and uses method 2.
    ASSERT_EQ(s->PathElements().Count(), 1);
    EXPECT_EQ(s->PathElements().at(0)->Depth, 0.0);
    expectVector(s->PathElements().at(0)->Vector, vZero, 0);
    EXPECT_EQ(s->InterpolantType(), 2);
    EXPECT_EQ(TkPathSurvey::InterpTypeToStr(s->InterpolantType()), "Cubic");
    EXPECT_EQ(s->MapGrid(), p.grids.StandardGrid());
    EXPECT_EQ(s->MapGridGUID(), TkMapGridContainer::StandardGridGUID());
    // The collar defaults to the reference grid's origin, so in the reference grid it sits at
    // zero.
    expectVector(s->StdGridCollarPosition(), Vect(1000, 2000, 50));
    expectVector(s->getRefGridCollarPosition(), vZero);
    EXPECT_EQ(s->MaxDepth(), 0.0);
}

TEST(PathSurvey, MethodNames)
{
    const std::pair<int, const char*> names[] = {{0, "Linear"},  {1, "Tangential"},
                                                 {2, "Cubic"},   {3, "Balanced tangential"},
                                                 {4, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [number, name] : names)
        EXPECT_EQ(TkPathSurvey::InterpTypeToStr(number), QString::fromLatin1(name)) << number;
}

TEST(PathSurvey, AddPathElementKeepsDepthsSortedAndApart)
{
    Project p;
    TkPathSurvey* s = p.surveys.AddPathSurvey();
    s->ClearPathElements();
    // Each result is the landing index: 10 goes at 0, 30 at 1, 20 between them at 1, and 0 in
    // front at 0.
    EXPECT_EQ(add(s, 10), 0);
    EXPECT_EQ(add(s, 30), 1);
    EXPECT_EQ(add(s, 20), 1);
    EXPECT_EQ(add(s, 0), 0);
    EXPECT_EQ(s->MaxDepth(), 30.0);

    // Refused: a negative depth, depths within 1e-13 of 10 or exactly equal to 30, and non-finite
    // depths.
    const double refused[] = {-0.5, 10 + 1e-13, 10 - 1e-13, 30, kNaN, kInf, -kInf};
    for (double depth : refused) {
        SCOPED_TRACE(depth);
        auto element = std::make_unique<TkPathElement>();
        element->Depth = depth;
        EXPECT_EQ(s->AddPathElement(element), -1);
        EXPECT_NE(element, nullptr); // still the caller's
    }
    EXPECT_EQ(depths(s), (std::vector<double>{0, 10, 20, 30}));
    EXPECT_EQ(s->MaxDepth(), 30.0);

    Listener listener(s);
    add(s, 20); // refused, yet a change of the stations is reported
    EXPECT_EQ(listener.count, 1);
    // The flag is exactly CG_PATH_ELEMENTS, with no other bit set.
    EXPECT_EQ(listener.flags, TkPathSurvey::CG_PATH_ELEMENTS);
}

TEST(PathSurvey, RemovingStationsLowersTheMaximumDepth)
{
    Project p;
    TkPathSurvey* s = p.straight(vZero, 300);
    // The return value is the removed station's index. Removing depth 100 leaves 300 as the
    // deepest station, so MaxDepth is unchanged.
    EXPECT_EQ(s->RemovePathElement(s->PathElements().at(1)), 1); // 100: no change
    EXPECT_EQ(s->MaxDepth(), 300.0);
    EXPECT_EQ(s->RemovePathElement(s->PathElements().last()), 2);
    EXPECT_EQ(s->MaxDepth(), 200.0);
    // A null station is not in the list and gives -1.
    EXPECT_EQ(s->RemovePathElement(nullptr), -1);
    // Interpolants are recalculated after the removals, because DepthFromElevation gives no answer
    // for stations changed since the last calculation.
    s->CalculateInterpolants();
    // Evaluations up to the maximum depth stay inside the domain.
    double depth = -1;
    // With the collar at zero and the hole going straight down, elevation -200 is at depth 200,
    // the new deepest station.
    EXPECT_TRUE(s->DepthFromElevation(-200, depth));
    EXPECT_NEAR(depth, 200, 0.01);
    s->ClearPathElements();
    EXPECT_EQ(s->MaxDepth(), 0.0);
    EXPECT_TRUE(s->PathElements().isEmpty());
}

TEST(PathSurvey, SettingTheMethod)
{
    Project p;
    TkPathSurvey* s = p.straight(vZero, 0);
    // The middle station is tilted, so the methods give different paths between stations.
    s->ClearPathElements();
    add(s, 0, Vect(0, 0, -1));
    add(s, 100, Vect(0, 1, -1));
    add(s, 200, Vect(0, 0, -1));
    Listener listener(s);
    s->setInterpolantType(1);
    EXPECT_EQ(listener.count, 1);
    EXPECT_TRUE(listener.flags & TkPathSurvey::CG_INTERPOLANT);
    // "Tangential" is computed with straight segments.
    expectVector(s->Interpolant().ValueAtX(150), Vect(0, 0.5, -1));
    // The tangential pieces have two coefficient columns, and cubic gives four.
    EXPECT_EQ(s->Interpolant().Polynomial().Pieces()[0].PolyMatrix().ColCount(), 2);

    // A method outside 0 to 3 is refused and changes nothing.
    for (int bad : {5, -1, 4}) {
        // Every refused method leaves both the survey's method and its interpolant's type as they
        // were.
        EXPECT_EQ(errorOf([&] { s->setInterpolantType(bad); }), "Error setting interpolant.");
        EXPECT_EQ(s->InterpolantType(), 1);
        EXPECT_EQ(s->Interpolant().InterpolantType(),
                  TkPolynomialInterpolant::TkInterpolantType::itLinear);
    }
    // The refused calls sent no broadcast; the count is still that of the one accepted call.
    EXPECT_EQ(listener.count, 1);
    s->setInterpolantType(2);
    EXPECT_EQ(s->Interpolant().Polynomial().Pieces()[0].PolyMatrix().ColCount(), 4);
}

TEST(PathSurvey, PositionsAndDirectionsInTheSurveyGridAndTheReferenceGrid)
{
    Project p;
    // Grid north points along standard east.
    TkMapGrid* g = p.grids.AddMapGrid(QStringLiteral("G"), Vect(500, 600, 0), std::numbers::pi / 2);
    // Stations point along (0, 1, 0) in the survey's own grid once setMapGrid(g) is called.
    TkPathSurvey* s = p.straight(Vect(5, 6, 7), 200, Vect(0, 1, 0));
    s->setMapGrid(g);
    // Raw results stay in the survey grid. Turning grid north to standard east maps (0, 1, 0) to
    // (1, 0, 0) in the reference grid.
    expectVector(s->RawGridDirectionAtDepth(50), Vect(0, 1, 0));
    expectVector(s->RefGridDirectionAtDepth(50), Vect(1, 0, 0));
    // The raw position is the distance along the hole plus the collar converted into g.
    expectVector(s->RawGridPositionAtDepth(100),
                 Vect(0, 100, 0) + g->StandardToGrid(Vect(5, 6, 7)));
    // The collar (5, 6, 7) plus 100 m along standard east gives (105, 6, 7).
    expectVector(s->RefGridPositionAtDepth(100), Vect(105, 6, 7));
    RkVector v;
    EXPECT_TRUE(s->TryRefPositionAtDepth(200, v));
    expectVector(v, Vect(205, 6, 7));
    EXPECT_TRUE(s->TryRefDirectionAtDepth(0, v));
    expectVector(v, Vect(1, 0, 0));
    // Past the deepest station.
    EXPECT_EQ(errorOf([&] { s->RefGridPositionAtDepth(200.5); }), "X is outside domain");
    for (const auto& call : std::vector<std::function<bool(RkVector&)>>{
             [&](RkVector& r) { return s->TryRawPositionAtDepth(200.5, r); },
             [&](RkVector& r) { return s->TryRawDirectionAtDepth(-1, r); },
             [&](RkVector& r) { return s->TryRefPositionAtDepth(kNaN, r); },
             [&](RkVector& r) { return s->TryRefDirectionAtDepth(201, r); }}) {
        // A non-zero sentinel shows that each failing Try call writes zero to its output.
        v = Vect(9, 9, 9);
        EXPECT_FALSE(call(v));
        expectVector(v, vZero, 0);
    }

    // A survey of positions: directions come from the derivative, and the reference
    // position starts at the collar whatever the first station says.
    TkPathSurvey* xyz = p.surveys.AddPathSurvey();
    xyz->ClearPathElements();
    add(xyz, 0, Vect(40, 40, 40));
    add(xyz, 10, Vect(40, 40, 30));
    xyz->setInterpolantType(0);
    // With 3D coordinates, station vectors are positions, not directions.
    xyz->setUse3DCoordinates(true);
    xyz->setStdGridCollarPosition(Vect(1, 2, 3));
    // Between (40, 40, 40) and (40, 40, 30) over 10 m, the derivative is (0, 0, -10) / 10 = (0, 0,
    // -1).
    expectVector(xyz->RawGridDirectionAtDepth(5), Vect(0, 0, -1));
    expectVector(xyz->RawGridPositionAtDepth(5), Vect(40, 40, 35));
    // The collar plus the offset from the first station: (1, 2, 3) + (0, 0, -5) = (1, 2, -2).
    expectVector(xyz->RefGridPositionAtDepth(5), Vect(1, 2, -2));
}

TEST(PathSurvey, DirectionsOfAHoleWithoutDirectionAreRefused)
{
    Project p;
    // Every station has a zero vector. Directions are refused, but positions can still be
    // evaluated.
    TkPathSurvey* s = p.straight(vZero, 100, vZero);
    RkVector v = Vect(1, 1, 1);
    EXPECT_FALSE(s->TryRawDirectionAtDepth(50, v));
    expectVector(v, vZero, 0);
    v = Vect(1, 1, 1);
    EXPECT_FALSE(s->TryRefDirectionAtDepth(50, v));
    expectVector(v, vZero, 0);
    EXPECT_TRUE(s->TryRawPositionAtDepth(50, v));
}

TEST(PathSurvey, CollarSetters)
{
    Project p;
    TkMapGrid* reference = p.grids.AddMapGrid(QStringLiteral("R"), Vect(100, 0, 0), 0);
    p.grids.setReferenceGrid(reference);
    TkPathSurvey* s = p.surveys.AddPathSurvey();
    Listener listener(s);
    // The reference origin is (100, 0, 0) with no rotation, so the reference collar (1, 2, 3)
    // becomes (101, 2, 3) in the standard grid.
    s->setRefGridCollarPosition(Vect(1, 2, 3));
    expectVector(s->StdGridCollarPosition(), Vect(101, 2, 3));
    expectVector(s->getRefGridCollarPosition(), Vect(1, 2, 3));
    EXPECT_EQ(listener.flags, TkPathSurvey::CG_COLLAR_POSITION);
    // Non-finite collars throw, and the collar keeps its earlier value.
    EXPECT_THROW(s->setStdGridCollarPosition(Vect(kNaN, 0, 0)), EkException);
    EXPECT_THROW(s->setRefGridCollarPosition(Vect(0, kInf, 0)), EkException);
    expectVector(s->StdGridCollarPosition(), Vect(101, 2, 3));
}

TEST(PathSurvey, DepthFromElevation)
{
    Project p;
    // The collar is at elevation 100 and the hole runs 200 m straight down, so elevations from 100
    // to -100 can be found.
    TkPathSurvey* vertical = p.straight(Vect(0, 0, 100), 200);
    double depth = -1;
    EXPECT_TRUE(vertical->DepthFromElevation(50, depth));
    EXPECT_NEAR(vertical->RefGridPositionAtDepth(depth).Z, 50, 0.01);
    EXPECT_TRUE(vertical->DepthFromElevation(100, depth)); // the collar itself
    EXPECT_EQ(depth, 0.0);
    // Elevation 500 is above the collar: the result is false and depth is set to 0.
    EXPECT_FALSE(vertical->DepthFromElevation(500, depth));
    EXPECT_EQ(depth, 0.0);
    EXPECT_FALSE(vertical->DepthFromElevation(kNaN, depth));

    // Surveys that cannot be evaluated over the whole range have no answer, and raise
    // nothing: one station, stations added since the last calculation.
    TkPathSurvey* lone = p.surveys.AddPathSurvey();
    // straight() calculates this survey, and the station at 350 is added afterwards, so its
    // interpolants are stale.
    TkPathSurvey* stale = p.straight(Vect(0, 0, 100), 200);
    add(stale, 350);
    for (TkPathSurvey* survey : {lone, stale}) {
        depth = -1;
        EXPECT_EQ(errorOf([&] { EXPECT_FALSE(survey->DepthFromElevation(50, depth)); }),
                  "(none)");
        // A failure sets depth to 0 without throwing.
        EXPECT_EQ(depth, 0.0);
    }

    // So deep that floating point cannot halve the range to 0.01 m: the search still ends.
    TkPathSurvey* deep = p.surveys.AddPathSurvey();
    deep->ClearPathElements();
    add(deep, 0);
    // A single segment 1e20 long, on which halving the range cannot reach a 0.01 m width.
    add(deep, 1e20);
    deep->setInterpolantType(0);
    // Elevation 1e6 is above the collar at 0, so there is no answer; the point is that the search
    // returns.
    EXPECT_FALSE(deep->DepthFromElevation(1e6, depth));
    EXPECT_EQ(depth, 0.0);
}

TEST(PathSurvey, SeparationOfParallelHoles)
{
    Project p;
    TkPathSurvey* a = p.straight(Vect(0, 0, 0), 200);
    TkPathSurvey* b = p.straight(Vect(10, 0, 0), 200);
    // Collars 10 m apart. The expected values fit distance × 1000 / compared length: 10 × 1000 /
    // 200 = 50, and the 20 m and 30 m pairs in the container tests give 100 and 150.
    EXPECT_NEAR(a->SeparationAt1000m(b), 50.0, 1e-9);
    // Holes of different lengths are compared at the shorter one.
    TkPathSurvey* c = p.straight(Vect(0, 10, 0), 500, Vect(0, 0, -1));
    // Compared over a's 200 m, so 10 m again gives 50.
    EXPECT_NEAR(a->SeparationAt1000m(c), 50.0, 1e-9);
    // A survey of one station cannot be compared.
    TkPathSurvey* lone = p.surveys.AddPathSurvey();
    double sep = -1;
    // The Try form returns false and sets 0; the throwing form passes on the polynomial's own
    // error.
    EXPECT_FALSE(a->TrySeparationAt1000m(lone, sep));
    EXPECT_EQ(sep, 0.0);
    EXPECT_EQ(errorOf([&] { a->SeparationAt1000m(lone); }),
              "Cannot evaluate polynomial with no pieces");
}

TEST(PathSurvey, SettersTransmitOnceWithTheirFlag)
{
    Project p;
    TkMapGrid* g = p.grids.AddMapGrid(QStringLiteral("G"), vZero, 0);
    TkPathSurvey* s = p.surveys.AddPathSurvey();
    const std::pair<std::function<void()>, quint32> setters[] = {
        {[&] { s->setName(QStringLiteral("A")); }, TkPathSurvey::CG_NAME},
        {[&] { s->setName(QStringLiteral("A")); }, TkPathSurvey::CG_NAME},
        {[&] { s->setColor(255); }, TkPathSurvey::CG_COLOR},
        {[&] { s->setVisible(true); }, TkPathSurvey::CG_VISIBLE},
        {[&] { s->setMapGrid(g); }, TkPathSurvey::CG_MAPGRID},
        {[&] { s->ClearPathElements(); }, TkPathSurvey::CG_PATH_ELEMENTS},
    };
    // A new Listener for each setter, so each call must broadcast exactly once, including the
    // repeated setName with the same name.
    for (const auto& [set, flag] : setters) {
        Listener listener(s);
        set();
        EXPECT_EQ(listener.count, 1);
        EXPECT_EQ(listener.flags, flag);
    }
    // setMapGrid also stores the grid's identity.
    EXPECT_EQ(s->MapGridGUID(), g->IDGUID());
}

// ---- the survey and its map grid -----------------------------------------------------------

TEST(PathSurveyMapGrid, ARemovedGridFallsBackToTheStandardGrid)
{
    Project p;
    TkMapGrid* g = p.grids.AddMapGrid(QStringLiteral("G"), Vect(10, 0, 0), 1.0);
    TkPathSurvey* s = p.straight(vZero, 100);
    s->setMapGrid(g);
    Listener listener(s);
    // Removing g moves the survey to the standard grid and broadcasts CG_MAPGRID.
    p.grids.RemoveMapGrid(g);
    EXPECT_EQ(s->MapGrid(), p.grids.StandardGrid());
    EXPECT_EQ(s->MapGridGUID(), TkMapGridContainer::StandardGridGUID());
    EXPECT_TRUE(listener.flags & TkPathSurvey::CG_MAPGRID);
    // In the standard grid with the collar at zero, the station at 100 going straight down lies at
    // (0, 0, -100).
    expectVector(s->RefGridPositionAtDepth(100), Vect(0, 0, -100));
}

TEST(PathSurveyMapGrid, AReloadedGridIsFoundAgainByIdentity)
{
    Project p;
    TkMapGrid* g = p.grids.AddMapGrid(QStringLiteral("G"), Vect(10, 0, 0), std::numbers::pi / 2);
    const TkGUID id = g->IDGUID();
    TkPathSurvey* s = p.straight(vZero, 100, Vect(0, 1, 0));
    s->setMapGrid(g);
    // Loading the map grids replaces every grid object.
    p.grids.LoadFromBytes(p.grids.SaveToBytes());
    TkMapGrid* reloaded = p.grids.FindByGUID(id);
    ASSERT_NE(reloaded, nullptr);
    // The survey follows its grid to the new object through the unchanged identity.
    EXPECT_EQ(s->MapGrid(), reloaded);
    EXPECT_EQ(s->MapGridGUID(), id);
    // Grid north along standard east turns (0, 1, 0) × 100 into (100, 0, 0); the collar is zero in
    // the standard grid.
    expectVector(s->RefGridPositionAtDepth(100), Vect(100, 0, 0));
}

TEST(PathSurveyMapGrid, SurveysOutliveTheirMapGrids)
{
    auto grids = std::make_unique<TkMapGridContainer>();
    TkPathSurveyContainer surveys(grids.get());
    TkPathSurvey* s = surveys.AddPathSurvey();
    s->ClearPathElements();
    add(s, 0);
    add(s, 100);
    s->setInterpolantType(0);
    s->setMapGrid(grids->AddMapGrid(QStringLiteral("G"), vZero, 0));
    // The grids are destroyed while the surveys live on, and both the survey's grid and the
    // container's grid pointer become null.
    grids.reset();
    EXPECT_EQ(s->MapGrid(), nullptr);
    EXPECT_EQ(surveys.MapGridContainer(), nullptr);
    // A reference-grid position needs the grid, so it throws EkInvalidPointer.
    EXPECT_THROW(s->RefGridPositionAtDepth(50), EkInvalidPointer);
    // The survey's own interpolant still works: integrating (0, 0, -1) up to depth 50 gives (0, 0,
    // -50).
    expectVector(s->Interpolant().IntegralAtX(50), Vect(0, 0, -50));
}

// ---- the container -------------------------------------------------------------------------

TEST(PathSurveyContainer, MakeNewPathSurveyAndUniqueNames)
{
    Project p;
    // Name, then -60 and 90, which the expected vector below bears out as dip and azimuth in
    // degrees.
    TkPathSurvey* s = p.surveys.MakeNewPathSurvey(QStringLiteral("Hole"), -60, 90);
    EXPECT_FALSE(s->IDGUID().isNull());
    EXPECT_EQ(s->Name(), "Hole");
    ASSERT_EQ(s->PathElements().Count(), 1);
    // The horizontal part cos 60° = 0.5 points along X for azimuth 90°, and the vertical part is
    // -sin 60° = -√3/2.
    expectVector(s->PathElements().at(0)->Vector, Vect(0.5, 0, -std::sqrt(3.0) / 2));
    EXPECT_EQ(s->MaxDepth(), 0.0);
    // A NaN dip throws, and no survey is added.
    EXPECT_THROW(p.surveys.MakeNewPathSurvey(QStringLiteral("X"), kNaN, 0), EkException);
    EXPECT_EQ(p.surveys.Count(), 1);

    p.surveys.MakeNewPathSurvey(QStringLiteral("Hole (1)"), -90, 0);
    // "Hole" and "Hole (1)" exist, so the next free suffix is (2). Names are compared
    // case-sensitively, and a name that already has a suffix gets another one.
    EXPECT_EQ(p.surveys.GetUniqueName(QStringLiteral("Hole")), "Hole (2)");
    EXPECT_EQ(p.surveys.GetUniqueName(QStringLiteral("hole")), "hole");
    EXPECT_EQ(p.surveys.GetUniqueName(QStringLiteral("Hole (1)")), "Hole (1) (1)");
}

TEST(PathSurveyContainer, OrderActiveSurveyAndRemoval)
{
    Project p;
    TkPathSurvey* a = p.straight(vZero, 200);
    TkPathSurvey* b = p.straight(Vect(10, 0, 0), 200);
    TkPathSurvey* c = p.straight(Vect(30, 0, 0), 200);

    // Moving the first survey up or the last one down does nothing.
    p.surveys.MoveUp(a); // no neighbour: nothing
    p.surveys.MoveDown(c);
    EXPECT_EQ(p.surveys.PathSurveys(), (std::vector<TkPathSurvey*>{a, b, c}));
    // c moves up past b, giving a, c, b; then a moves down past c, giving c, a, b.
    p.surveys.MoveUp(c);
    p.surveys.MoveDown(a);
    EXPECT_EQ(p.surveys.PathSurveys(), (std::vector<TkPathSurvey*>{c, a, b}));

    p.surveys.setActivePathSurveyIdx(2);
    EXPECT_EQ(p.surveys.ActivePathSurvey(), b);
    // Out-of-range indices, -1 included, are ignored here, so b stays active.
    p.surveys.setActivePathSurveyIdx(3);
    p.surveys.setActivePathSurveyIdx(-1);
    EXPECT_EQ(p.surveys.ActivePathSurvey(), b);

    p.surveys.makePathSeps();
    ASSERT_EQ(p.surveys.PathSeps().size(), 3u);
    // Returns b's former index. Removing the active survey clears the active survey and drops
    // every separation that involves b.
    EXPECT_EQ(p.surveys.RemovePathSurvey(b), 2);
    EXPECT_EQ(p.surveys.ActivePathSurvey(), nullptr);
    EXPECT_EQ(p.surveys.ActivePathSurveyIdx(), -1);
    // Only the pair without the removed survey is left.
    ASSERT_EQ(p.surveys.PathSeps().size(), 1u);
    // The remaining pair is c at 30 and a at 0: 30 × 1000 / 200 = 150.
    EXPECT_NEAR(p.surveys.MaxPathSep(), 150, 1e-9);
    // A survey that is no longer in the list gives -1.
    EXPECT_EQ(p.surveys.RemovePathSurvey(b), -1);
}

TEST(PathSurveyContainer, SeparationsOfEveryPairAscending)
{
    Project p;
    TkPathSurvey* a = p.straight(vZero, 200);
    TkPathSurvey* b = p.straight(Vect(30, 0, 0), 200);
    // One station cannot be evaluated, so this survey is left out of every pair.
    TkPathSurvey* lone = p.surveys.AddPathSurvey(); // one station: skipped
    TkPathSurvey* c = p.straight(Vect(10, 0, 0), 200);
    p.surveys.makePathSeps();
    const auto& seps = p.surveys.PathSeps();
    ASSERT_EQ(seps.size(), 3u);
    EXPECT_EQ(seps[0].PathSurveyA, a);
    EXPECT_EQ(seps[0].PathSurveyB, c);
    EXPECT_NEAR(seps[0].ThousandMSep, 50, 1e-9);
    EXPECT_EQ(seps[1].PathSurveyA, b);
    EXPECT_EQ(seps[1].PathSurveyB, c);
    EXPECT_NEAR(seps[1].ThousandMSep, 100, 1e-9);
    // Sorted ascending, so the last pair, a and b 30 m apart, holds the maximum.
    EXPECT_EQ(seps[2].PathSurveyA, a);
    EXPECT_EQ(seps[2].PathSurveyB, b);
    EXPECT_NEAR(p.surveys.MaxPathSep(), 150, 1e-9);
    (void)lone;

    // A stale list is replaced: one survey has no pairs, so the list is emptied and max becomes 0.
    std::vector<RkPathSep> none{{a, b, 1}};
    double max = -1;
    TkPathSurveyContainer::MakePathSeps({a}, none, max);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(max, 0.0);
}

TEST(PathSurveyContainer, SeparationsOfManySurveysKeepTheOrderOfThePairsAmongEquals)
{
    // Many equal separations, and surveys that cannot be evaluated here and there.
    Project p;
    for (int k = 0; k < 40; ++k) {
        // k of 3, 10, 17, 24, 31 and 38 give single-station surveys that cannot be evaluated.
        if (k % 7 == 3)
            p.surveys.AddPathSurvey();
        else
            p.straight(Vect(10.0 * (k % 5), 0, 0), 200);
    }
    const std::vector<TkPathSurvey*> surveys = p.surveys.PathSurveys();
    std::vector<RkPathSep> expected;
    for (std::size_t i = 0; i < surveys.size(); ++i) {
        for (std::size_t j = i + 1; j < surveys.size(); ++j) {
            double separation = 0;
            if (surveys[i]->TrySeparationAt1000m(surveys[j], separation))
                expected.push_back({surveys[i], surveys[j], separation});
        }
    }
    // A stable sort keeps pairs with equal separations in their i < j order, and the container
    // must produce exactly that order.
    std::stable_sort(expected.begin(), expected.end(), [](const RkPathSep& a, const RkPathSep& b) {
        return a.ThousandMSep < b.ThousandMSep;
    });
    p.surveys.makePathSeps();
    const auto& seps = p.surveys.PathSeps();
    ASSERT_EQ(seps.size(), expected.size());
    for (std::size_t k = 0; k < seps.size(); ++k) {
        ASSERT_EQ(seps[k].PathSurveyA, expected[k].PathSurveyA) << k;
        ASSERT_EQ(seps[k].PathSurveyB, expected[k].PathSurveyB) << k;
        ASSERT_EQ(seps[k].ThousandMSep, expected[k].ThousandMSep) << k;
    }
    // The largest collar distance is 40 m: 40 × 1000 / 200 = 200.
    EXPECT_NEAR(p.surveys.MaxPathSep(), 200, 1e-9);
}

TEST(PathSurveyContainer, AddPathSurveysCopiesSurveysAndGridsByIdentity)
{
    Project source;
    TkMapGrid* g = source.grids.AddMapGrid(QStringLiteral("G"), Vect(100, 0, 0), 0.5);
    TkPathSurvey* s = source.straight(Vect(1, 2, 3), 200);
    // Explicit identities. The second merge expects surveys already in the target to be skipped.
    s->MakeNewIDGUID();
    s->setName(QStringLiteral("S"));
    s->setMapGrid(g);
    TkPathSurvey* t = source.straight(vZero, 100);
    t->MakeNewIDGUID();

    Project target;
    // The listener watches the container, and the whole merge must broadcast once.
    Listener listener(&target.surveys);
    target.surveys.AddPathSurveys(&source.surveys);
    EXPECT_EQ(listener.count, 1);
    ASSERT_EQ(target.surveys.Count(), 2);
    TkPathSurvey* copy = target.surveys.PathSurvey(0);
    EXPECT_EQ(copy->IDGUID(), s->IDGUID());
    EXPECT_EQ(copy->Name(), "S");
    // The copy uses the target's own copy of the grid, at once.
    TkMapGrid* copiedGrid = target.grids.FindByGUID(g->IDGUID());
    ASSERT_NE(copiedGrid, nullptr);
    EXPECT_EQ(copy->MapGrid(), copiedGrid);
    EXPECT_EQ(copiedGrid->ConvergenceAngleRad(), 0.5);
    expectVector(copy->RefGridPositionAtDepth(150), s->RefGridPositionAtDepth(150));
    // t uses the standard grid, so its copy uses the target's standard grid; no grid is cloned for
    // it.
    EXPECT_EQ(target.surveys.PathSurvey(1)->MapGrid(), target.grids.StandardGrid());

    // Merging again adds nothing.
    target.surveys.AddPathSurveys(&source.surveys);
    EXPECT_EQ(target.surveys.Count(), 2);
    // Two grids: the target's standard grid and its single copy of g.
    EXPECT_EQ(target.grids.Count(), 2);
}

TEST(MapGridContainer, CloneByGUIDReturnsTheGridWithThatIdentity)
{
    TkMapGridContainer source;
    TkMapGrid* g = source.AddMapGrid(QStringLiteral("G"), Vect(1, 2, 3), 0.25);
    TkMapGridContainer target;
    TkMapGrid* copy = target.CloneByGUID(g);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->IDGUID(), g->IDGUID());
    EXPECT_EQ(copy->MapGridContainer(), &target);
    // Cloning the same identity again returns the existing copy.
    EXPECT_EQ(target.CloneByGUID(g), copy);
    // The standard grid maps to the target's own standard grid, so only g adds a grid.
    EXPECT_EQ(target.CloneByGUID(source.StandardGrid()), target.StandardGrid());
    EXPECT_EQ(target.Count(), 2);
}

} // namespace
