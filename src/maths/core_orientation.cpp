/*
 * Converts plane poles and borehole directions between the core-axis, observer and in-situ frames,
 * and turns poles into the angles people read. Each frame change builds a basis of unit vectors.
 * It then either combines frame coordinates into a vector or takes dot products to go back. The
 * angle functions first turn the pole into one half-space, so that a plane gets a single set of
 * angles.
 */
#include "maths/core_orientation.h"

#include "maths/maths_error.h"
#include "maths/maths_misc.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounding can push a unit component a hair beyond 1; arcsin and arccos must not see that.
double clampUnit(double v)
{
    return std::clamp(v, -1.0, 1.0);
}

// Gives the vector whose coordinates in the basis e1, e2, e3 are the X, Y and Z of aWeights.
RkVector combine(const RkVector& aWeights, const RkVector& e1, const RkVector& e2,
                 const RkVector& e3)
{
    return e1 * aWeights.X + e2 * aWeights.Y + e3 * aWeights.Z;
}

} // namespace

void PlungeTrendToBoreholeDirection(double aPlungeDeg, double aTrendDeg,
                                    RkVector& aBoreholeDirection)
{
    const double p = kDegToRad(aPlungeDeg);
    const double t = kDegToRad(aTrendDeg);
    aBoreholeDirection = {std::cos(p) * std::sin(t), std::cos(p) * std::cos(t), std::sin(p)};
}

void InSituPlanePoleToDipAzimuth(const RkVector& aInSituPlanePole, double& aDip, double& aAzimuth)
{
    RkVector n = aInSituPlanePole.UnitVector();
    // A pole and its negative describe the same plane, and turning the pole upward keeps dip in
    // 0..90. For example, pole (0, 0, -1) becomes (0, 0, 1), which gives dip 0.
    if (aInSituPlanePole.Z < 0.0)
        n = -n;
    aDip = kRadToDeg(std::acos(clampUnit(n.Z)));
    aAzimuth = kFloatMod(kRadToDeg(kFancyArcTan(n.X, n.Y)), 360.0);
}

void AxisPlanePoleToAlphaBetaLV(const RkVector& aAxisPlanePole, double& aLVAlpha, double& aLVBeta)
{
    RkVector n = aAxisPlanePole.UnitVector();
    // X is the component along the core axis, so after this turn -n.X lies in [0, 1]. A pole along
    // the axis gives alpha 90 and one across it gives alpha 0.
    if (aAxisPlanePole.X > 0.0)
        n = -n;
    aLVAlpha = kRadToDeg(std::asin(clampUnit(-n.X)));
    aLVBeta = kFloatMod(180.0 - kRadToDeg(kFancyArcTan(n.Y, n.Z)), 360.0);
}

void AlphaBetaLVtoTStick(double aLVAlpha, double aLVBeta, double& aTStickAlpha, double& aTStickBeta)
{
    // AxisPlanePoleToAlphaBetaLV never returns alpha above 90, so this branch only serves alphas
    // from elsewhere. Example: alpha 30 and beta 40 give top-stick 30, 320 and bottom-stick 30,
    // 220.
    if (aLVAlpha > 90.0) {
        aTStickAlpha = 180.0 - aLVAlpha;
        aTStickBeta = kFloatMod(180.0 - aLVBeta, 360.0);
    } else {
        aTStickAlpha = aLVAlpha;
        aTStickBeta = kFloatMod(360.0 - aLVBeta, 360.0);
    }
}

void AlphaBetaLVtoBStick(double aLVAlpha, double aLVBeta, double& aBStickAlpha, double& aBStickBeta)
{
    if (aLVAlpha > 90.0) {
        aBStickAlpha = 180.0 - aLVAlpha;
        aBStickBeta = aLVBeta;
    } else {
        aBStickAlpha = aLVAlpha;
        aBStickBeta = kFloatMod(aLVBeta + 180.0, 360.0);
    }
}

RkVector AxisPlanePoleToObserverPlanePole(const RkVector& aSegmentDirection,
                                          const RkVector& aSegmentOrientationLineDirection,
                                          const RkVector& aAxisPlanePole)
{
    const RkVector e1 = aSegmentDirection.UnitVector();
    const RkVector e3 = aSegmentOrientationLineDirection.UnitVector();
    const RkVector e2 = e3.CrossProd(e1).UnitVector();
    return combine(aAxisPlanePole, e1, e2, e3);
}

RkVector ObserverPlanePoleToAxisPlanePole(const RkVector& aSegmentDirection,
                                          const RkVector& aSegmentOrientationLineDirection,
                                          const RkVector& aObserverPlanePole)
{
    const RkVector e1 = aSegmentDirection.UnitVector();
    const RkVector e3 = aSegmentOrientationLineDirection.UnitVector();
    const RkVector e2 = e3.CrossProd(e1).UnitVector();
    // e3 is not made perpendicular to e1 here, so the projections form an orthonormal basis only
    // when the inputs are perpendicular.
    return {aObserverPlanePole.DotProd(e1), aObserverPlanePole.DotProd(e2),
            aObserverPlanePole.DotProd(e3)};
}

RkVector AxisPlanePoleToInSituPlanePole(TkCoreOrientation aCoreOrientation,
                                        const RkVector& aAxisPlanePole,
                                        const RkVector& aBoreholeDirection)
{
    const RkVector e1 = aBoreholeDirection.UnitVector();
    RkVector e2;
    switch (aCoreOrientation) {
    case TkCoreOrientation::coBottomside:
        // e1 x zHat is horizontal and vanishes for a vertical hole. Example: a hole pointing north
        // (0, 1, 0) gives e2 = (1, 0, 0) and e3 = (0, 0, -1); the topside case flips both e2 and
        // e3.
        e2 = e1.CrossProd(zHat).UnitVector();
        if (e2.Equal(vZero, 0.01))
            e2 = xHat;
        break;
    case TkCoreOrientation::coTopside:
        e2 = zHat.CrossProd(e1).UnitVector();
        if (e2.Equal(vZero, 0.01))
            e2 = -xHat;
        break;
    default:
        throw EkMaths("Cannot calculate axis coordinate system for unoriented core");
    }
    const RkVector e3 = e1.CrossProd(e2).UnitVector();
    return combine(aAxisPlanePole, e1, e2, e3);
}
