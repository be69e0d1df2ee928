#pragma once
// What the logged items need of segments, the segment log and the interval statistics, in
// one place. Items hold their segment as a core interval; these helpers answer for it only
// when it is a segment, so an item on any other interval behaves as one without a segment.
#include "core/guid.h"
#include "maths/core_orientation.h"
#include "maths/lines_planes.h"
#include "maths/rk_fpoint.h"
#include "maths/rk_vector.h"

#include <QString>

class TkCore;
class TkCoreInterval;
class TkDVProjectContext;
class TkSegment;
class TkSegmentItem;
class TkTemplateColumn;

namespace kseg {

TkSegment* asSegment(TkCoreInterval* aInterval);
const TkSegment* asSegment(const TkCoreInterval* aInterval);
TkCoreInterval* asInterval(TkSegment* aSegment);

RkFPoint startPoint(const TkSegment* aSegment);
RkFPoint endPoint(const TkSegment* aSegment);
void edges(const TkSegment* aSegment, RkFPoint& aTopStart, RkFPoint& aTopEnd,
           RkFPoint& aBottomStart, RkFPoint& aBottomEnd);
RkVector cylinderVector(const TkSegment* aSegment, const RkFPoint& aPoint);
// cylinderVector of the segment's start (end) point.
RkVector startCylinderVector(const TkSegment* aSegment);
RkVector endCylinderVector(const TkSegment* aSegment);
RkCylinder cylinder(const TkSegment* aSegment);
RkVector axisStart(const TkSegment* aSegment);
RkVector direction(const TkSegment* aSegment);
RkVector orientationLineDirection(const TkSegment* aSegment);
bool holdsAngles(const TkSegment* aSegment);
// The item lies on a segment that can be measured (TkSegment::CanMeasure) and its own image
// converts pixels to metres too: its place along the core, its depths, angles and positions
// can be computed. An item that cannot be measured shows none of them and raises nothing.
bool measurable(const TkSegmentItem* aItem);
bool solid(const TkSegment* aSegment);
TkCoreOrientation orientation(const TkSegment* aSegment);

// The segment log of the project.
TkSegment* findSegmentByGUID(TkDVProjectContext* aProject, const QUuid& aGUID);
bool canSnapToSegment(TkDVProjectContext* aProject, TkSegmentItem* aItem);
bool findClosestSegment(TkDVProjectContext* aProject, TkSegmentItem* aItem,
                        TkSegment*& aSegment);
// The in-situ position of an item with a segment at its standard or stacked depth on the
// project's active path survey; zero and false without either.
bool inSituPosition(TkDVProjectContext* aProject, const TkSegmentItem* aItem, bool aUseStdDepth,
                    RkVector& aPosition);
// The text of a reference-grid position column (X, Y, Z at standard or stacked depth) of an
// item: "-/-" where either in-situ position is unknown.
QString refGridValue(TkDVProjectContext* aProject, const TkSegmentItem* aItem,
                     const TkTemplateColumn* aCol);
// Sorts the project's segments by core index (the depth map needs them so).
bool sortSegments(TkDVProjectContext* aProject);
bool mapDepth(TkDVProjectContext* aProject, bool aUseStdDepth, double aDepth,
              TkSegment*& aSegment, RkFPoint& aPlacePoint);

// The core's full calculation (depths, RQD, order, numbers, statistics), where the core has
// one.
void fullCalculation(TkCore* aCore);

} // namespace kseg
