// Map grids: records, the standard and reference grids, and the transforms.
#include "core/ek_exception.h"
#include "logformat/tk_map_grid.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using testsupport::hex;

namespace {

// Quarter and half turns below are written in terms of this constant.
constexpr double kPi = std::numbers::pi;

// Envelope parts in the Windows GUID layout.
const char* const kGridClass = "F33EE5B8 DA25 7A43 84F764862531E2DF";
// Identity bytes of the container class and of the standard grid. kGridId must match the identity
// set with changeIDGUID in the record tests.
const char* const kContainerClass = "7271B069 A03A E94D AB7D0F157B8AA252";
const char* const kStandardId = "02F155FD 8360 4B42 A6CEE536178236BD";
const char* const kGridId = "44332211 6655 8877 99AABBCCDDEEFF00";
// Version field placed after the class identity in each envelope.
const char* const kVersion1 = "01000000";
// "N1", origin (1000, 2000, 0), angle pi/2.
const char* const kGridBody = "02000000 4E003100"
                              "000000000040 8F40 000000000040 9F40 0000000000000000"
                              "182D4454FB21F93F";
// "Standard Grid", origin and angle zero.
const char* const kStandardBody = "0D000000 530074006100 6E0064006100 720064002000 47007200"
                                  "690064 00 000000000000000000000000000000000000000000000000"
                                  "0000000000000000";

// A grid record is class, version, identity and body laid end to end.
QByteArray gridRecord(const char* id, const char* body)
{
    return hex(kGridClass) + hex(kVersion1) + hex(id) + hex(body);
}

// Compares component by component. The default tolerance absorbs rounding from the trigonometry;
// pass 0 where the value must be exact.
void expectNear(const RkVector& actual, const RkVector& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// The listener is made just before the action runs, so the result counts only the broadcasts sent
// during it.
int broadcasts(TkRadio& radio, const std::function<void()>& action)
{
    int count = 0;
    TkRadio listener;
    listener.OnReceive = [&](TkRadio*) { ++count; };
    listener.ListenTo(&radio);
    action();
    return count;
}

TEST(MapGridContainer, StartsWithTheStandardGridAsReference)
{
    TkMapGridContainer grids;
    // A new container already holds one grid, the standard grid, which is also the reference.
    ASSERT_EQ(grids.Count(), 1);
    TkMapGrid* standard = grids.StandardGrid();
    EXPECT_EQ(standard, grids.MapGrid(0));
    EXPECT_EQ(standard, grids.ReferenceGrid());
    EXPECT_EQ(standard->Name(), QStringLiteral("Standard Grid"));
    EXPECT_EQ(standard->IDGUID(), kGuid("{FD55F102-6083-424B-A6CE-E536178236BD}"));
    EXPECT_TRUE(standard->IsStandard());
    expectNear(standard->East(), xHat, 0);
    expectNear(standard->North(), yHat, 0);
    // The standard grid cannot be moved, turned or removed.
    standard->setOrigin(Vect(1, 2, 3));
    standard->setConvergenceAngleRad(1.0);
    expectNear(standard->Origin(), vZero, 0);
    EXPECT_EQ(standard->ConvergenceAngleRad(), 0.0);
    // Removing the standard grid is refused with -1.
    EXPECT_EQ(grids.RemoveMapGrid(standard), -1);
    EXPECT_EQ(grids.Count(), 1);
}

TEST(MapGrid, AnglesAreKeptInOneTurnAndTheAxesFollow)
{
    TkMapGridContainer grids;
    TkMapGrid* a = grids.AddMapGrid(QStringLiteral("A"), vZero, 7.0);
    // 7 rad is past one turn, so one turn is taken off: 7 − 2π ≈ 0.7168.
    EXPECT_NEAR(a->ConvergenceAngleRad(), 0.7168146928204138, 1e-15);
    TkMapGrid* b = grids.AddMapGrid(QStringLiteral("B"), vZero, -kPi / 2);
    // A negative angle is brought into range by adding a turn: −π/2 + 2π = 3π/2. North then points
    // along standard −x and east along +y.
    EXPECT_NEAR(b->ConvergenceAngleRad(), 3 * kPi / 2, 1e-15);
    expectNear(b->North(), Vect(-1, 0, 0));
    expectNear(b->East(), Vect(0, 1, 0));
}

TEST(MapGrid, SettersRefuseNonFiniteValuesAndKeepTheOldOnes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TkMapGridContainer grids;
    TkMapGrid* g = grids.AddMapGrid(QStringLiteral("G"), Vect(1, 2, 3), 0.5);
    // Each non-finite input throws EkException and leaves the grid as it was. The failed
    // AddMapGrid adds nothing, so only the standard grid and G remain.
    EXPECT_THROW(g->setConvergenceAngleRad(nan), EkException);
    EXPECT_THROW(g->setConvergenceAngleRad(inf), EkException);
    EXPECT_THROW(g->setOrigin(Vect(inf, 0, 0)), EkException);
    EXPECT_THROW(grids.AddMapGrid(QStringLiteral("H"), Vect(0, nan, 0), 0), EkException);
    EXPECT_EQ(g->ConvergenceAngleRad(), 0.5);
    expectNear(g->Origin(), Vect(1, 2, 3), 0);
    EXPECT_EQ(grids.Count(), 2);
}

TEST(MapGrid, TransformsRoundTripThroughStandardAndReference)
{
    TkMapGridContainer grids;
    TkMapGrid* g = grids.AddMapGrid(QStringLiteral("G"), Vect(1000, 2000, 0), kPi / 2);
    // A quarter turn makes grid east standard south, so grid (1, 0, 0) is the origin moved one
    // unit down: (1000, 1999, 0).
    expectNear(g->GridToStandard(Vect(1, 0, 0)), Vect(1000, 1999, 0));
    expectNear(g->StandardToGrid(Vect(1000, 1999, 0)), Vect(1, 0, 0));
    // Grid north points along standard east for a quarter turn.
    expectNear(g->GridToStandardDir(yHat), xHat);

    // R has an arbitrary origin and angle, so the round trips through the reference grid are not
    // trivial.
    TkMapGrid* r = grids.AddMapGrid(QStringLiteral("R"), Vect(-350.5, 80.25, 12), 5.1);
    grids.setReferenceGrid(r);
    const RkVector samples[] = {Vect(0, 0, 0), Vect(12.5, -7.25, 3), Vect(-1e4, 2e4, -250)};
    for (const RkVector& p : samples) {
        expectNear(g->StandardToGrid(g->GridToStandard(p)), p);
        expectNear(g->StandardToGridDir(g->GridToStandardDir(p)), p);
        expectNear(g->ReferenceToGrid(g->GridToReference(p)), p);
        expectNear(g->ReferenceToGridDir(g->GridToReferenceDir(p)), p);
        // The reference grid's own GridToReference is the identity.
        expectNear(r->GridToReference(p), p);
    }
}

// Worked by hand. G: origin (1000, 2000, 0), a quarter turn, so its east is standard south
// (0, -1, 0) and its north standard east (1, 0, 0). R: origin (100, 200, 5), a half turn, so
// its east is standard west (-1, 0, 0) and its north standard south (0, -1, 0).
// G (10, 20, 3) is standard (1020, 1990, 3); from R's origin that is (920, 1790, -2), which
// along R's axes reads (-920, -1790, -2). G's north is standard east, which is R's west.
TEST(MapGrid, GridToReferenceWorkedByHand)
{
    TkMapGridContainer grids;
    TkMapGrid* g = grids.AddMapGrid(QStringLiteral("G"), Vect(1000, 2000, 0), kPi / 2);
    TkMapGrid* r = grids.AddMapGrid(QStringLiteral("R"), Vect(100, 200, 5), kPi);
    grids.setReferenceGrid(r);
    expectNear(g->GridToReference(Vect(10, 20, 3)), Vect(-920, -1790, -2));
    expectNear(g->ReferenceToGrid(Vect(-920, -1790, -2)), Vect(10, 20, 3));
    expectNear(g->GridToReferenceDir(yHat), Vect(-1, 0, 0));
    expectNear(g->ReferenceToGridDir(Vect(-1, 0, 0)), yHat);
    // G's east is standard south, and R's north is standard south, so it reads (0, 1, 0) along R's
    // axes.
    expectNear(g->GridToReferenceDir(xHat), Vect(0, 1, 0));
}

TEST(MapGridContainer, RemovingTheReferenceGridFallsBackToTheStandardGrid)
{
    TkMapGridContainer grids;
    TkMapGrid* g = grids.AddMapGrid(QStringLiteral("G"), vZero, 0);
    grids.setReferenceGrid(g);
    int standardHeard = 0;
    TkRadio standardView;
    standardView.OnReceive = [&](TkRadio*) { ++standardHeard; };
    standardView.ListenTo(grids.StandardGrid());
    // RemoveMapGrid returns G's index, 1. The container broadcasts once, and the reference falls
    // back to the standard grid.
    EXPECT_EQ(broadcasts(grids, [&] { EXPECT_EQ(grids.RemoveMapGrid(g), 1); }), 1);
    EXPECT_EQ(grids.ReferenceGrid(), grids.StandardGrid());
    // The standard grid's own listeners are told once when it becomes the reference again.
    EXPECT_EQ(standardHeard, 1);
    TkMapGrid stranger(&grids);
    // A grid made for this container but never added is not in its list, so removal gives -1.
    EXPECT_EQ(grids.RemoveMapGrid(&stranger), -1);
}

TEST(MapGridContainer, MovesKeepTheStandardGridFirst)
{
    TkMapGridContainer grids;
    TkMapGrid* a = grids.AddMapGrid(QStringLiteral("A"), vZero, 0);
    TkMapGrid* b = grids.AddMapGrid(QStringLiteral("B"), vZero, 0);
    // Moving a up would put it before the standard grid, so nothing moves, but one broadcast is
    // still sent. The same holds for moving the standard grid down.
    EXPECT_EQ(broadcasts(grids, [&] { grids.MoveMapGridUp(a); }), 1);
    EXPECT_EQ(broadcasts(grids, [&] { grids.MoveMapGridDown(grids.StandardGrid()); }), 1);
    EXPECT_EQ(grids.MapGrids(), (std::vector<TkMapGrid*>{grids.StandardGrid(), a, b}));
    grids.MoveMapGridDown(a);
    EXPECT_EQ(grids.MapGrids(), (std::vector<TkMapGrid*>{grids.StandardGrid(), b, a}));
    // Past the end, or a grid of another container: nothing happens.
    EXPECT_EQ(broadcasts(grids, [&] { grids.MoveMapGridDown(a); }), 0);
    TkMapGrid stranger(&grids);
    grids.MoveMapGridUp(&stranger);
    EXPECT_EQ(grids.MapGrids(), (std::vector<TkMapGrid*>{grids.StandardGrid(), b, a}));
}

TEST(MapGridContainer, CloneByGuidAddsEachGridOnce)
{
    TkMapGridContainer source;
    TkMapGrid* g = source.AddMapGrid(QStringLiteral("G"), Vect(5, 6, 7), 1.25);
    TkMapGridContainer target;
    // The standard grid has the same identity in every container, so only G is added, with one
    // broadcast. Cloning G again adds nothing.
    EXPECT_EQ(broadcasts(target, [&] { target.CloneByGUID(source.MapGrids()); }), 1);
    target.CloneByGUID(g);
    ASSERT_EQ(target.Count(), 2);
    const TkMapGrid* copy = target.MapGrid(1);
    EXPECT_EQ(copy->IDGUID(), g->IDGUID());
    EXPECT_EQ(copy->Name(), QStringLiteral("G"));
    EXPECT_EQ(copy->ConvergenceAngleRad(), 1.25);
    // The copy keeps the source's identity, name and angle, but belongs to the target container.
    EXPECT_EQ(copy->MapGridContainer(), &target);
}

TEST(MapGridRecords, GridBodyIsNameOriginAngle)
{
    TkMapGridContainer grids;
    TkMapGrid* g = grids.AddMapGrid(QStringLiteral("N1"), Vect(1000, 2000, 0), kPi / 2);
    g->changeIDGUID(kGuid("{11223344-5566-7788-99AA-BBCCDDEEFF00}"));
    // The saved bytes must equal the hand-built record exactly.
    EXPECT_EQ(g->SaveToBytes(), gridRecord(kGridId, kGridBody));

    // Made for the container but not added, so the load fills a detached grid.
    TkMapGrid back(&grids);
    back.LoadFromBytes(gridRecord(kGridId, kGridBody));
    EXPECT_EQ(back.Name(), QStringLiteral("N1"));
    // The loaded quarter turn puts grid north along standard east.
    expectNear(back.North(), Vect(1, 0, 0));
}

TEST(MapGridRecords, ContainerRecordRoundTripsAndResolvesTheReference)
{
    // The container record is its envelope, a grid count of 2, each grid record, and then the
    // reference grid's identity. Here the reference is the second grid.
    const QByteArray record = hex(kContainerClass) + hex(kVersion1) + hex(kGridId) +
                              hex("02000000") + gridRecord(kStandardId, kStandardBody) +
                              gridRecord(kGridId, kGridBody) + hex(kGridId);
    TkMapGridContainer grids;
    grids.LoadFromBytes(record);
    ASSERT_EQ(grids.Count(), 2);
    EXPECT_EQ(grids.StandardGrid()->IDGUID(), TkMapGridContainer::StandardGridGUID());
    EXPECT_EQ(grids.ReferenceGrid(), grids.MapGrid(1));
    // Saving writes back the same bytes.
    EXPECT_EQ(grids.SaveToBytes(), record);
}

TEST(MapGridRecords, LoadingRepairsWhatOldRecordsMayHold)
{
    // The first grid is always the standard grid, whatever it says.
    const char* const turnedFirst = "02000000 4E003100"
                                    "000000000040 8F40 0000000000000000 0000000000000000"
                                    "182D4454FB21F93F";
    const char* const unknown = "FFFFFFFF FFFF FFFF FFFFFFFFFFFFFFFF";
    TkMapGridContainer grids;
    // The one grid record carries kGridId rather than the standard identity. The trailing
    // reference identity names no loaded grid.
    grids.LoadFromBytes(hex(kContainerClass) + hex(kVersion1) + hex(kGridId) + hex("01000000") +
                        gridRecord(kGridId, turnedFirst) + hex(unknown));
    ASSERT_EQ(grids.Count(), 1);
    TkMapGrid* first = grids.StandardGrid();
    EXPECT_TRUE(first->IsStandard());
    // The first grid becomes the standard grid, keeping its stored name but with its origin and
    // angle reset to zero. The unmatched reference falls back to it.
    EXPECT_EQ(first->Name(), QStringLiteral("N1"));
    expectNear(first->Origin(), vZero, 0);
    EXPECT_EQ(first->ConvergenceAngleRad(), 0.0);
    EXPECT_EQ(grids.ReferenceGrid(), first);

    // A record without grids gets the standard grid back.
    grids.LoadFromBytes(hex(kContainerClass) + hex(kVersion1) + hex(kGridId) + hex("00000000") +
                        hex(kGridId));
    // A zero count still leaves one grid, the standard grid with its fixed identity, and it is the
    // reference.
    ASSERT_EQ(grids.Count(), 1);
    EXPECT_EQ(grids.StandardGrid()->IDGUID(), TkMapGridContainer::StandardGridGUID());
    EXPECT_EQ(grids.ReferenceGrid(), grids.StandardGrid());

    // A stored angle that is not finite is kept as it is.
    TkMapGrid odd(&grids);
    // Loaded directly into a grid, not through the container's repair. The non-finite angle stays,
    // whereas the setters throw on it.
    odd.LoadFromBytes(gridRecord(kGridId,
                                 "00000000 000000000000000000000000000000000000000000000000"
                                 "000000000000F87F"));
    EXPECT_TRUE(std::isnan(odd.ConvergenceAngleRad()));
}

TEST(MapGridRecords, ATruncatedContainerLeavesTheGridsAsTheyWere)
{
    TkMapGridContainer grids;
    TkMapGrid* g = grids.AddMapGrid(QStringLiteral("G"), vZero, 0);
    grids.setReferenceGrid(g);
    // The record claims two grids but holds only one grid record, so the load throws EkPersistent.
    const QByteArray cut = hex(kContainerClass) + hex(kVersion1) + hex(kGridId) + hex("02000000") +
                           gridRecord(kStandardId, kStandardBody);
    EXPECT_THROW(grids.LoadFromBytes(cut), EkPersistent);
    // After the failed load the container still has its old grids, and its reference is still G.
    EXPECT_EQ(grids.Count(), 2);
    EXPECT_EQ(grids.ReferenceGrid(), g);
}

TEST(DeclinationConverter, TurnsAzimuthsByTheDeclination)
{
    TkDeclinationConverter converter;
    converter.setDeclinationDeg(10);
    EXPECT_NEAR(converter.getDeclinationDeg(), 10, 1e-12);
    converter.setDeclinationDeg(90);
    // A 90° declination turns (0, 1, 0) to (−1, 0, 0), and the reverse call brings it back.
    expectNear(converter.DeclinedAzimuthToTN(yHat), Vect(-1, 0, 0));
    expectNear(converter.TNToDeclinedAzimuth(Vect(-1, 0, 0)), yHat);
    const QByteArray record = converter.SaveToBytes();
    // The record length is checked, so any change to the converter's record layout fails here.
    ASSERT_EQ(record.size(), 36 + 8);
    TkDeclinationConverter back;
    back.LoadFromBytes(record);
    // The reloaded converter must give exactly the same radians, not just close to them.
    EXPECT_EQ(back.DeclinationRad(), converter.DeclinationRad());
}

} // namespace
