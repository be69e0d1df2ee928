#pragma once
// Conversions between the frames in which a planar structure on drill core is described: the
// core-axis frame (pole relative to the core axis and its orientation line), the observer frame
// (the pole as seen in the photograph), the in-situ frame (X east, Y north, Z up) and the angles
// reported to people: alpha/beta of the system's own convention, top-stick and bottom-stick
// alpha/beta, dip and dip azimuth. Angles are degrees at these edges.
#include "maths/rk_vector.h"

#include <cstdint>

// The side of the core on which the orientation line was marked, or none.
enum class TkCoreOrientation : std::uint8_t { coBottomside = 0, coTopside = 1, coUnoriented = 2 };

// (cos p sin t, cos p cos t, sin p): trend clockwise from north, plunge positive upwards.
void PlungeTrendToBoreholeDirection(double aPlungeDeg, double aTrendDeg,
                                    RkVector& aBoreholeDirection);
// Dip from the upward pole (0 horizontal plane .. 90 vertical), azimuth clockwise from north in
// [0, 360). A zero pole gives dip 90 and azimuth 0.
void InSituPlanePoleToDipAzimuth(const RkVector& aInSituPlanePole, double& aDip, double& aAzimuth);
// Alpha in [0, 90], beta in [0, 360). A zero pole gives alpha 0 and beta 180.
void AxisPlanePoleToAlphaBetaLV(const RkVector& aAxisPlanePole, double& aLVAlpha, double& aLVBeta);
void AlphaBetaLVtoTStick(double aLVAlpha, double aLVBeta, double& aTStickAlpha,
                         double& aTStickBeta);
void AlphaBetaLVtoBStick(double aLVAlpha, double aLVBeta, double& aBStickAlpha,
                         double& aBStickBeta);
// Frame e1 = segment direction, e3 = orientation-line direction, e2 = e3 x e1 (all unit). The two
// are inverse to each other when the two directions are perpendicular.
RkVector AxisPlanePoleToObserverPlanePole(const RkVector& aSegmentDirection,
                                          const RkVector& aSegmentOrientationLineDirection,
                                          const RkVector& aAxisPlanePole);
RkVector ObserverPlanePoleToAxisPlanePole(const RkVector& aSegmentDirection,
                                          const RkVector& aSegmentOrientationLineDirection,
                                          const RkVector& aObserverPlanePole);
// Frame e1 = borehole direction, e2 across it (its sign set by the marked side; xHat or -xHat for
// a vertical hole), e3 = e1 x e2. Raises "Cannot calculate axis coordinate system for unoriented
// core" for an unoriented core.
RkVector AxisPlanePoleToInSituPlanePole(TkCoreOrientation aCoreOrientation,
                                        const RkVector& aAxisPlanePole,
                                        const RkVector& aBoreholeDirection);
