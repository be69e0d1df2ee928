#pragma once
// The geometric primitives of the core model: the 3-D line RkLine (core axes, orientation lines,
// rays from the observer), the plane RkPlane (structures picked on the core surface), the
// infinite cylinder RkCylinder (the core surface of a segment) and the 2-D line Rk2DLine (lines
// in image coordinates). None of them raises on degenerate input: a zero direction or pole stays
// the zero vector, and parallel or missing cases are reported through the Boolean results.
#include "maths/rk_fpoint.h"
#include "maths/rk_vector.h"

class RkPlane;

class RkLine {
public:
    const RkVector& InitialPoint() const { return fInitialPoint; }
    void setInitialPoint(const RkVector& aPoint) { fInitialPoint = aPoint; }
    const RkVector& Direction() const { return fDirection; }
    // Stores the unit vector of aDirection (vZero for a zero direction).
    void setDirection(const RkVector& aDirection);

    // Both overwrite Self and return a copy of it.
    RkLine MakeFromPointAndDirection(const RkVector& APoint, const RkVector& ADirection);
    RkLine MakeFromInitialAndFinalPoint(const RkVector& AInitialPoint, const RkVector& AFinalPoint);

    // P0 + s * u.
    RkVector PointAtPosition(double AScalarValue) const;
    // The foot of the perpendicular from AVector onto the line.
    RkVector OrthogonalProjectionOf(const RkVector& AVector) const;
    // AVector minus its foot on the line.
    RkVector PerpendicularOf(const RkVector& AVector) const;
    // Signed distance of aPoint's foot from P0 along the line.
    double ProjectedDistanceFromInitial(const RkVector& aPoint) const;
    // aVector turned about the line by aThetaRad, right-handed about the direction.
    RkVector RotationOf(const RkVector& aVector, double aThetaRad) const;
    // APlane.IntersectionWithLine(*this, AIntersectionVector).
    bool IntersectionWithPlane(const RkPlane& APlane, RkVector& AIntersectionVector) const;

private:
    RkVector fInitialPoint;
    RkVector fDirection;
};

class RkPlane {
public:
    const RkVector& PlanePoint() const { return fPlanePoint; }
    void setPlanePoint(const RkVector& aPoint) { fPlanePoint = aPoint; }
    const RkVector& Pole() const { return fPole; }
    // Stores the unit vector of aPole (vZero for a zero pole).
    void setPole(const RkVector& aPole);

    // The plane through three points: the centroid as plane point, the pole along
    // (AR - AP) x (AQ - AP) (vZero for collinear points). Overwrites Self, returns a copy.
    RkPlane MakeFromPoints(const RkVector& AP, const RkVector& AQ, const RkVector& AR);

    // The offset of AVector from the plane along the pole.
    RkVector PerpendicularOfPoint(const RkVector& AVector) const;
    RkVector OrthogonalProjectionOfPoint(const RkVector& AVector) const;
    // Where the line meets the plane. A line parallel to the plane gives its own initial point
    // and is true only when it lies in the plane.
    bool IntersectionWithLine(const RkLine& ALine, RkVector& AIntersectionVector) const;

private:
    RkVector fPlanePoint;
    RkVector fPole;
};

class RkCylinder {
public:
    // The cylinder's own axis (its direction is kept unit by RkLine).
    RkLine& getAxis() { return fAxis; }
    const RkLine& getAxis() const { return fAxis; }
    double Radius() const { return fRadius; }
    void setRadius(double aRadius) { fRadius = aRadius; }

    // The two crossings of the line with the surface, the nearer one along the line's direction
    // in A. A line parallel to the axis gives vZero twice and false; a line that misses gives
    // false with A and B still computed from the magnitude of the discriminant.
    bool IntersectionWithLine(const RkLine& ALine, RkVector& AIntersectionVectorA,
                              RkVector& AIntersectionVectorB) const;
    // The two points where lines from the view position touch the cylinder, in the cross-section
    // through the view position; false for a view position on or inside the cylinder.
    bool TangentsFromViewPosition(const RkVector& AViewPosition, RkVector& ATangentVectorA,
                                  RkVector& ATangentVectorB) const;

private:
    RkLine fAxis;
    double fRadius = 0.0;
};

class Rk2DLine {
public:
    const RkFPoint& InitialPoint() const { return fInitialPoint; }
    void setInitialPoint(const RkFPoint& aPoint) { fInitialPoint = aPoint; }
    const RkFPoint& Direction() const { return fDirection; }
    void setDirection(const RkFPoint& aDirection);

    Rk2DLine MakeFromPointAndDirection(const RkFPoint& aPoint, const RkFPoint& aDirection);
    Rk2DLine MakeFromInitialAndFinalPoint(const RkFPoint& aInitialPoint,
                                          const RkFPoint& aFinalPoint);

    RkFPoint PointAtPosition(double aScalarValue) const;
    RkFPoint OrthogonalProjectionOf(const RkFPoint& aPoint) const;
    RkFPoint PerpendicularOf(const RkFPoint& aPoint) const;
    double ProjectedDistanceFromInitial(const RkFPoint& aPoint) const;
    // The crossing with aLine. Parallel lines give Self's initial point and are true only when
    // they coincide.
    bool IntersectionWithLine(const Rk2DLine& aLine, RkFPoint& aIntersectionPoint) const;

private:
    RkFPoint fInitialPoint;
    RkFPoint fDirection;
};
