// Lines, planes, cylinders and 2-D lines: projections, rotation, intersections and tangents,
// including the parallel, missing and degenerate cases.
#include "maths/lines_planes.h"
#include "maths_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using mathstest::near;

namespace {

// Returns a line through point along direction, because MakeFromPointAndDirection fills its
// receiver and the case tables need values.
RkLine line(const RkVector& point, const RkVector& direction)
{
    RkLine l;
    l.MakeFromPointAndDirection(point, direction);
    return l;
}

TEST(RkLine, ProjectionsAlongAndAcross)
{
    // Through (1, 1, 0) along (3, 4, 0); the point lies 5 along, 2 across in the plane and 3
    // above it.
    RkLine l;
    // MakeFromInitialAndFinalPoint fills l and also returns a copy. The direction (3, 4, 0)
    // between the two points comes out divided by its length 5.
    const RkLine copy = l.MakeFromInitialAndFinalPoint(Vect(1, 1, 0), Vect(4, 5, 0));
    EXPECT_TRUE(near(copy.Direction(), l.Direction()));
    EXPECT_TRUE(near(l.Direction(), Vect(0.6, 0.8, 0)));
    const RkVector point =
        Vect(1, 1, 0) + Vect(0.6, 0.8, 0) * 5 + Vect(-0.8, 0.6, 0) * 2 + zHat * 3;
    // Positions are lengths along the unit direction: (1, 1, 0) + 5 * (0.6, 0.8, 0) = (4, 5, 0).
    EXPECT_TRUE(near(l.PointAtPosition(5), Vect(4, 5, 0)));
    EXPECT_TRUE(near(l.OrthogonalProjectionOf(point), Vect(4, 5, 0)));
    // The perpendicular is the point minus its projection, 2 * (-0.8, 0.6, 0) + (0, 0, 3).
    EXPECT_TRUE(near(l.PerpendicularOf(point), Vect(-1.6, 1.2, 3)));
    EXPECT_NEAR(l.ProjectedDistanceFromInitial(point), 5.0, 1e-12);
    // A point behind the initial point gets a negative distance. (0.4, 0.2) - (1, 1) = (-0.6,
    // -0.8), whose dot product with (0.6, 0.8) is -1, and Z adds nothing.
    EXPECT_NEAR(l.ProjectedDistanceFromInitial(Vect(0.4, 0.2, 7)), -1.0, 1e-12);

    // A zero direction is expected to be stored as given.
    l.setDirection(vZero);
    EXPECT_TRUE(near(l.Direction(), vZero));
}

TEST(RkLine, RotationOf)
{
    // Angles are in radians and turn right-handed about the axis direction, so reversing the
    // direction reverses the turn. About the X-parallel axis through (1, 1, 0), the offset (0, 0,
    // 1) of (3, 1, 1) turns to (0, -1, 0), giving (3, 0, 0).
    const struct {
        RkLine axis;
        RkVector point;
        double angle;
        RkVector expected;
    } cases[] = {
        {line(vZero, zHat), xHat, std::numbers::pi / 2, yHat},
        {line(vZero, zHat), Vect(1, 0, 5), std::numbers::pi, Vect(-1, 0, 5)},
        {line(vZero, -zHat), xHat, std::numbers::pi / 2, -yHat},
        {line(Vect(1, 1, 0), xHat * 2), Vect(3, 1, 1), std::numbers::pi / 2, Vect(3, 0, 0)},
        {line(vZero, zHat), Vect(0, 0, 4), 1.0, Vect(0, 0, 4)}, // on the axis
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(near(c.axis.RotationOf(c.point, c.angle), c.expected))
            << ::testing::PrintToString(c.point);
    }
    // Turning keeps the distance from the axis and the position along it.
    const RkLine axis = line(Vect(1, 2, 3), Vect(1, -1, 2));
    const RkVector p = Vect(-2, 5, 0.5);
    const RkVector turned = axis.RotationOf(p, 0.7);
    EXPECT_NEAR(axis.PerpendicularOf(turned).Norm(), axis.PerpendicularOf(p).Norm(), 1e-12);
    EXPECT_NEAR(axis.ProjectedDistanceFromInitial(turned), axis.ProjectedDistanceFromInitial(p),
                1e-12);
}

TEST(RkPlane, MakeFromPoints)
{
    // The pole points opposite (q - p) x (r - p). X x Y = Z gives (0, 0, -1), and swapping q and r
    // flips it. Collinear or coincident points are expected to give a zero pole. The plane point
    // is the centroid in every case.
    const struct {
        RkVector p, q, r;
        RkVector pole;
    } cases[] = {
        {vZero, xHat, yHat, Vect(0, 0, -1)},
        {vZero, yHat, xHat, Vect(0, 0, 1)},
        {vZero, xHat, xHat * 2, vZero}, // collinear
        {xHat, xHat, xHat, vZero},      // coincident
    };
    for (const auto& c : cases) {
        RkPlane plane;
        const RkPlane copy = plane.MakeFromPoints(c.p, c.q, c.r);
        EXPECT_TRUE(near(plane.Pole(), c.pole)) << ::testing::PrintToString(c.q);
        EXPECT_TRUE(near(plane.PlanePoint(), (c.p + c.q + c.r) * (1.0 / 3.0)));
        EXPECT_TRUE(near(copy.Pole(), plane.Pole()));
    }
}

TEST(RkPlane, PointOffsets)
{
    RkPlane plane;
    plane.setPlanePoint(Vect(0, 0, 2));
    plane.setPole(Vect(0, 0, 5));
    // setPole stores (0, 0, 5) divided by its length.
    EXPECT_TRUE(near(plane.Pole(), zHat));
    // The perpendicular is the point's offset from the plane along the pole, 7 - 2 = 5 in Z.
    EXPECT_TRUE(near(plane.PerpendicularOfPoint(Vect(3, 4, 7)), Vect(0, 0, 5)));
    EXPECT_TRUE(near(plane.OrthogonalProjectionOfPoint(Vect(3, 4, -1)), Vect(3, 4, 2)));
}

TEST(RkPlane, IntersectionWithLine)
{
    RkPlane ground; // z = 0
    ground.setPlanePoint(vZero);
    ground.setPole(zHat);
    // The plane and the line must give the same answer for each case. A line parallel to the plane
    // reports false and a line lying in it reports true, and both leave the line's initial point
    // as the output. The slanted line from (0, 0, 2) falls one unit per unit of X, so it meets z =
    // 0 at X = 2.
    const struct {
        RkLine l;
        bool meets;
        RkVector at;
    } cases[] = {
        {line(Vect(3, 4, 1), xHat), false, Vect(3, 4, 1)}, // parallel above
        {line(Vect(3, 4, 0), yHat), true, Vect(3, 4, 0)},  // lies in the plane
        {line(Vect(0, 0, 2), Vect(1, 0, -1)), true, Vect(2, 0, 0)},
        {line(Vect(1, 1, -3), zHat), true, Vect(1, 1, 0)},
    };
    for (const auto& c : cases) {
        // The 9s show that the output is written on a miss as well.
        RkVector atPlane = Vect(9, 9, 9);
        RkVector atLine = Vect(9, 9, 9);
        EXPECT_EQ(ground.IntersectionWithLine(c.l, atPlane), c.meets);
        EXPECT_EQ(c.l.IntersectionWithPlane(ground, atLine), c.meets);
        EXPECT_TRUE(near(atPlane, c.at));
        EXPECT_TRUE(near(atLine, c.at));
    }
}

TEST(RkCylinder, IntersectionWithLine)
{
    RkCylinder unit;
    unit.getAxis().MakeFromPointAndDirection(vZero, zHat * 3);
    unit.setRadius(1);
    EXPECT_TRUE(near(unit.getAxis().Direction(), zHat)); // the cylinder's own axis was changed
    // The first output is the crossing met first along the line's direction, so the reversed line
    // from (5, 0, 7) lists X = 1 before X = -1. The slanted line has Z = X + 4 and crosses the
    // unit circle at X = -1 and 1, giving Z = 3 and 5. A tangent line gives its touching point
    // twice. The miss at Y = 2 puts the points at X = ±√|1 - 4|. A line parallel to the axis is
    // expected to give vZero twice.
    const struct {
        RkLine l;
        bool meets;
        RkVector a, b;
    } cases[] = {
        {line(Vect(-5, 0, 0), xHat), true, Vect(-1, 0, 0), Vect(1, 0, 0)},
        {line(Vect(5, 0, 7), -xHat), true, Vect(1, 0, 7), Vect(-1, 0, 7)},
        {line(Vect(-5, 0, -1), Vect(1, 0, 1)), true, Vect(-1, 0, 3), Vect(1, 0, 5)},
        {line(Vect(-5, 1, 0), xHat), true, Vect(0, 1, 0), Vect(0, 1, 0)}, // touching
        // Misses: false, the points still come from the magnitude of the discriminant.
        {line(Vect(-5, 2, 0), xHat), false, Vect(-std::sqrt(3.0), 2, 0),
         Vect(std::sqrt(3.0), 2, 0)},
        {line(Vect(2, 0, 0), zHat), false, vZero, vZero}, // parallel to the axis
    };
    for (const auto& c : cases) {
        RkVector a, b;
        EXPECT_EQ(unit.IntersectionWithLine(c.l, a, b), c.meets)
            << ::testing::PrintToString(c.l.InitialPoint());
        EXPECT_TRUE(near(a, c.a, 1e-9));
        EXPECT_TRUE(near(b, c.b, 1e-9));
    }
}

TEST(RkCylinder, TangentsFromViewPosition)
{
    RkCylinder unit;
    unit.getAxis().MakeFromPointAndDirection(Vect(0, 0, -10), zHat);
    unit.setRadius(1);
    const double h = std::sqrt(3.0) / 2;
    // The view is 2 from the axis, so each tangent point makes an angle with cosine radius /
    // distance = 1/2 to the direction of the view. It lies 0.5 towards the view and h across, at
    // the view's own height. The order of a and b is part of the check.
    const struct {
        RkVector view;
        bool valid;
        RkVector a, b;
    } cases[] = {
        {Vect(2, 0, 0), true, Vect(0.5, h, 0), Vect(0.5, -h, 0)},
        {Vect(0, -2, 4), true, Vect(h, -0.5, 4), Vect(-h, -0.5, 4)},
    };
    for (const auto& c : cases) {
        RkVector a, b;
        EXPECT_EQ(unit.TangentsFromViewPosition(c.view, a, b), c.valid);
        EXPECT_TRUE(near(a, c.a, 1e-12));
        EXPECT_TRUE(near(b, c.b, 1e-12));
        // A tangent point is on the surface and its sight line is perpendicular to the radius.
        const RkVector radius = unit.getAxis().PerpendicularOf(a);
        EXPECT_NEAR(radius.Norm(), 1.0, 1e-12);
        EXPECT_NEAR(radius.DotProd(a - c.view), 0.0, 1e-12);
    }
    RkVector a, b;
    // A view inside the cylinder, on its surface at (1, 0, 3) or on its axis reports false.
    for (const RkVector& inside : {Vect(0.5, 0, 0), Vect(1, 0, 3), Vect(0, 0, 1)})
        EXPECT_FALSE(unit.TangentsFromViewPosition(inside, a, b))
            << ::testing::PrintToString(inside);
}

TEST(Rk2DLine, ProjectionsAndIntersection)
{
    Rk2DLine l;
    l.MakeFromInitialAndFinalPoint(FPoint(1, 1), FPoint(4, 5));
    EXPECT_TRUE(near(l.Direction(), FPoint(0.6, 0.8)));
    EXPECT_TRUE(near(l.PointAtPosition(5), FPoint(4, 5)));
    // p lies 2 units off the line at (4, 5), across the direction (0.6, 0.8).
    const RkFPoint p = FPoint(4, 5) + FPoint(-0.8, 0.6) * 2;
    EXPECT_TRUE(near(l.OrthogonalProjectionOf(p), FPoint(4, 5)));
    EXPECT_TRUE(near(l.PerpendicularOf(p), FPoint(-1.6, 1.2)));
    EXPECT_NEAR(l.ProjectedDistanceFromInitial(p), 5.0, 1e-12);

    // The lambda returns the value of MakeFromPointAndDirection, so that call hands back the
    // filled line.
    auto make = [](RkFPoint point, RkFPoint direction) {
        Rk2DLine result;
        return result.MakeFromPointAndDirection(point, direction);
    };
    // The line through (1, 1) along (0.6, 0.8) reaches Y = 3 after 2.5 units, at X = 1 + 1.5 =
    // 2.5. A parallel line apart returns false and the same line traced backwards returns true.
    // Both are expected to set the output to l's initial point (1, 1).
    const struct {
        Rk2DLine other;
        bool meets;
        RkFPoint at;
    } cases[] = {
        {make(FPoint(4, 0), pyHat), true, FPoint(4, 5)},
        {make(FPoint(0, 3), pxHat), true, FPoint(2.5, 3)},
        {make(FPoint(0, 0), FPoint(3, 4)), false, FPoint(1, 1)},  // parallel, apart
        {make(FPoint(7, 9), FPoint(-6, -8)), true, FPoint(1, 1)}, // the same line
    };
    for (const auto& c : cases) {
        // The 99s show that the output is written in every case.
        RkFPoint at = FPoint(99, 99);
        EXPECT_EQ(l.IntersectionWithLine(c.other, at), c.meets);
        EXPECT_TRUE(near(at, c.at)) << ::testing::PrintToString(at);
    }
}

} // namespace
