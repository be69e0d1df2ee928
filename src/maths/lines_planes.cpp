/*
 * Provides 3-D lines, planes and cylinders, and 2-D lines. Lines and planes hold a point and a
 * direction or pole that setDirection and setPole normalize, and every projection and intersection
 * formula relies on that unit length. The Make methods overwrite the object and return a copy of
 * it. Intersections write their points in every case, and the returned bool says whether those
 * points are real.
 */
#include "maths/lines_planes.h"

#include "maths/near_equal.h"

#include <cmath>

// ---- RkLine

void RkLine::setDirection(const RkVector& aDirection)
{
    fDirection = aDirection.UnitVector();
}

RkLine RkLine::MakeFromPointAndDirection(const RkVector& APoint, const RkVector& ADirection)
{
    fInitialPoint = APoint;
    setDirection(ADirection);
    return *this;
}

RkLine RkLine::MakeFromInitialAndFinalPoint(const RkVector& AInitialPoint,
                                            const RkVector& AFinalPoint)
{
    fInitialPoint = AInitialPoint;
    setDirection(AFinalPoint - AInitialPoint);
    return *this;
}

RkVector RkLine::PointAtPosition(double AScalarValue) const
{
    return fInitialPoint + fDirection * AScalarValue;
}

RkVector RkLine::OrthogonalProjectionOf(const RkVector& AVector) const
{
    // Example: a line from the origin along x and the point (3, 4, 0) give projection (3, 0, 0),
    // perpendicular (0, 4, 0) and a signed projected distance of 3.
    return fInitialPoint + fDirection * (AVector - fInitialPoint).DotProd(fDirection);
}

RkVector RkLine::PerpendicularOf(const RkVector& AVector) const
{
    return AVector - OrthogonalProjectionOf(AVector);
}

double RkLine::ProjectedDistanceFromInitial(const RkVector& aPoint) const
{
    return (OrthogonalProjectionOf(aPoint) - fInitialPoint).DotProd(fDirection);
}

RkVector RkLine::RotationOf(const RkVector& aVector, double aThetaRad) const
{
    // Rotates by the right-hand rule around fDirection, with e1 pointing from the foot to the
    // point. Example: a line along z through the origin, point (1, 0, 5) and 90 degrees give (0,
    // 1, 5).
    const RkVector foot = OrthogonalProjectionOf(aVector);
    const RkVector offset = PerpendicularOf(aVector);
    const RkVector e1 = offset.UnitVector();
    const RkVector e2 = fDirection.CrossProd(e1);
    const double r = offset.Norm();
    return foot + e1 * (r * std::cos(aThetaRad)) + e2 * (r * std::sin(aThetaRad));
}

bool RkLine::IntersectionWithPlane(const RkPlane& APlane, RkVector& AIntersectionVector) const
{
    return APlane.IntersectionWithLine(*this, AIntersectionVector);
}

// ---- RkPlane

void RkPlane::setPole(const RkVector& aPole)
{
    fPole = aPole.UnitVector();
}

RkPlane RkPlane::MakeFromPoints(const RkVector& AP, const RkVector& AQ, const RkVector& AR)
{
    // The pole points to the side from which AP, AQ, AR run clockwise; for example (0,0,0),
    // (1,0,0), (0,1,0) give pole (0, 0, -1). Collinear points give a zero sum.
    fPlanePoint = (AP + AQ + AR) * (1.0 / 3.0);
    // The three cross products are equal in exact arithmetic; their sum evens out rounding.
    const RkVector pole =
        (AP - AQ).CrossProd(AR - AQ) + (AQ - AR).CrossProd(AP - AR) + (AR - AP).CrossProd(AQ - AP);
    setPole(pole);
    return *this;
}

RkVector RkPlane::PerpendicularOfPoint(const RkVector& AVector) const
{
    return fPole * (AVector - fPlanePoint).DotProd(fPole);
}

RkVector RkPlane::OrthogonalProjectionOfPoint(const RkVector& AVector) const
{
    return AVector - PerpendicularOfPoint(AVector);
}

bool RkPlane::IntersectionWithLine(const RkLine& ALine, RkVector& AIntersectionVector) const
{
    // Solves for lambda = k / s. Example: plane z = 2 with pole (0, 0, 1) and a line from the
    // origin along z give point (0, 0, 2). A parallel line yields its initial point and counts as
    // hitting only when it lies in the plane.
    const double s = ALine.Direction().DotProd(fPole);
    const bool parallel = kNearZero(s);
    const double k = (fPlanePoint - ALine.InitialPoint()).DotProd(fPole);
    const double lambda = parallel ? 0.0 : k / s;
    AIntersectionVector = ALine.PointAtPosition(lambda);
    return !parallel || kNearZero(k);
}

// ---- RkCylinder

bool RkCylinder::IntersectionWithLine(const RkLine& ALine, RkVector& AIntersectionVectorA,
                                      RkVector& AIntersectionVectorB) const
{
    const RkVector& a = fAxis.Direction();
    const RkVector& d = ALine.Direction();
    const RkVector w = ALine.InitialPoint() - fAxis.InitialPoint();
    // b and e are the offset and direction with their axial parts removed, and |b + t e| = fRadius
    // is solved as a quadratic in t. A line parallel to the axis leaves ee near zero and is
    // reported as missing.
    const RkVector b = w - a * w.DotProd(a);
    const RkVector e = d - a * d.DotProd(a);
    const double ee = e.DotProd(e);
    if (kNearZero(ee)) {
        AIntersectionVectorA = vZero;
        AIntersectionVectorB = vZero;
        return false;
    }
    const double eb = e.DotProd(b);
    const double discriminant = eb * eb - (b.DotProd(b) - fRadius * fRadius) * ee;
    // fabs keeps sqrt finite on a miss, which returns false. Example: axis z, radius 1 and a line
    // from (-5, 0, 0) along x give t = 4 and 6, so A is (-1, 0, 0).
    const double q = std::sqrt(std::fabs(discriminant));
    AIntersectionVectorA = ALine.PointAtPosition((-eb - q) / ee);
    AIntersectionVectorB = ALine.PointAtPosition((q - eb) / ee);
    return discriminant >= 0.0;
}

bool RkCylinder::TangentsFromViewPosition(const RkVector& AViewPosition, RkVector& ATangentVectorA,
                                          RkVector& ATangentVectorB) const
{
    const RkVector& a = fAxis.Direction();
    // Works in the plane through the view point across the axis. k is near zero because f is
    // across the axis, t2 is the squared tangent length, beta is the distance to the chord of
    // tangent points and delta is half that chord. Example: axis z, radius 1 and view (2, 0, 0)
    // give beta 1.5 and points (0.5, ±0.866, 0).
    const RkVector f = fAxis.PerpendicularOf(AViewPosition);
    const double t2 = f.DotProd(f) - fRadius * fRadius;
    const double k = -f.DotProd(a);
    const RkVector p = AViewPosition + a * k;
    const double m = t2 - k * k;
    const RkVector c = fAxis.OrthogonalProjectionOf(AViewPosition) - p;
    const RkVector cHat = c.UnitVector();
    const bool valid = !cHat.Equal(vZero, 0.0);
    const double cn = c.Norm();
    const RkVector dHat = cHat.CrossProd(a);
    const double beta = cn == 0.0 ? 0.0 : (cn * cn + m - fRadius * fRadius) / (2.0 * cn);
    const double delta2 = m - beta * beta;
    // A view point inside the cylinder makes delta2 negative, so delta is 0 and false is returned.
    const double delta = delta2 >= 0.0 ? std::sqrt(delta2) : 0.0;
    ATangentVectorA = p + cHat * beta + dHat * delta;
    ATangentVectorB = p + cHat * beta - dHat * delta;
    return delta > 0.0 && valid;
}

// ---- Rk2DLine

void Rk2DLine::setDirection(const RkFPoint& aDirection)
{
    fDirection = aDirection.UnitFPoint();
}

Rk2DLine Rk2DLine::MakeFromPointAndDirection(const RkFPoint& aPoint, const RkFPoint& aDirection)
{
    fInitialPoint = aPoint;
    setDirection(aDirection);
    return *this;
}

Rk2DLine Rk2DLine::MakeFromInitialAndFinalPoint(const RkFPoint& aInitialPoint,
                                                const RkFPoint& aFinalPoint)
{
    fInitialPoint = aInitialPoint;
    setDirection(aFinalPoint - aInitialPoint);
    return *this;
}

RkFPoint Rk2DLine::PointAtPosition(double aScalarValue) const
{
    return fInitialPoint + fDirection * aScalarValue;
}

RkFPoint Rk2DLine::OrthogonalProjectionOf(const RkFPoint& aPoint) const
{
    return fInitialPoint + fDirection * (aPoint - fInitialPoint).DotProd(fDirection);
}

RkFPoint Rk2DLine::PerpendicularOf(const RkFPoint& aPoint) const
{
    return aPoint - OrthogonalProjectionOf(aPoint);
}

double Rk2DLine::ProjectedDistanceFromInitial(const RkFPoint& aPoint) const
{
    return (OrthogonalProjectionOf(aPoint) - fInitialPoint).DotProd(fDirection);
}

bool Rk2DLine::IntersectionWithLine(const Rk2DLine& aLine, RkFPoint& aIntersectionPoint) const
{
    // Either sign of n gives the same ratio offset / s. Example: a line from (0, 0) along x and
    // one from (2, 5) along y meet at (2, 0). Parallel lines count as meeting only when they
    // coincide.
    const RkFPoint n = aLine.fDirection.Orthogonal().UnitFPoint();
    const double s = fDirection.DotProd(n);
    const double offset = (aLine.fInitialPoint - fInitialPoint).DotProd(n);
    if (kNearZero(s)) {
        aIntersectionPoint = fInitialPoint;
        return kNearZero(offset);
    }
    aIntersectionPoint = PointAtPosition(offset / s);
    return true;
}
