/*
 * Gathers access to segments, the project's segment log and its path surveys into free functions
 * in kseg, which the segment items call instead of reaching those types directly. Most are
 * one-line forwards to TkSegment. The ones with logic are the kind-based downcast, the
 * measurability test, the in-situ position from the active path survey, reference-grid formatting
 * and depth mapping. Project-level functions accept a null project and answer false or null;
 * per-segment accessors dereference their argument without a check.
 */
#include "drevant/items/tk_segment_access.h"

#include "drevant/base/tk_dv_project_context.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/images/tk_core_item.h"
#include "drevant/images/tk_image.h"

#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_template_column.h"

namespace kseg {

// Only segments are of the segment kind (TkSegment::IntervalKind is final): the kind answers
// what a dynamic_cast would, without comparing type names on the way.
TkSegment* asSegment(TkCoreInterval* aInterval)
{
    return aInterval && aInterval->IntervalKind() == TkCoreInterval::TkIntervalKind::ikSegment
               ? static_cast<TkSegment*>(aInterval)
               : nullptr;
}

const TkSegment* asSegment(const TkCoreInterval* aInterval)
{
    return aInterval && aInterval->IntervalKind() == TkCoreInterval::TkIntervalKind::ikSegment
               ? static_cast<const TkSegment*>(aInterval)
               : nullptr;
}

// Upcasting a segment to its interval base needs no check; a null segment stays null.
TkCoreInterval* asInterval(TkSegment* aSegment)
{
    return aSegment;
}

RkFPoint startPoint(const TkSegment* aSegment)
{
    // Precondition for this and the accessors below: aSegment must be non-null, as none of them
    // test it.
    return aSegment->StartPoint();
}

RkFPoint endPoint(const TkSegment* aSegment)
{
    return aSegment->EndPoint();
}

void edges(const TkSegment* aSegment, RkFPoint& aTopStart, RkFPoint& aTopEnd,
           RkFPoint& aBottomStart, RkFPoint& aBottomEnd)
{
    aTopStart = aSegment->TopEdgeStart();
    aTopEnd = aSegment->TopEdgeEnd();
    aBottomStart = aSegment->BottomEdgeStart();
    aBottomEnd = aSegment->BottomEdgeEnd();
}

RkVector cylinderVector(const TkSegment* aSegment, const RkFPoint& aPoint)
{
    return aSegment->ImagePointToCylinderRWVector(aPoint);
}

RkVector startCylinderVector(const TkSegment* aSegment)
{
    return aSegment->StartCylinderRWVector();
}

RkVector endCylinderVector(const TkSegment* aSegment)
{
    return aSegment->EndCylinderRWVector();
}

RkCylinder cylinder(const TkSegment* aSegment)
{
    return aSegment->Cylinder();
}

RkVector axisStart(const TkSegment* aSegment)
{
    return aSegment->getAxisRWStartVector();
}

RkVector direction(const TkSegment* aSegment)
{
    return aSegment->getDirection();
}

RkVector orientationLineDirection(const TkSegment* aSegment)
{
    return aSegment->getOrientationLineDirection();
}

bool holdsAngles(const TkSegment* aSegment)
{
    return aSegment->ShouldHoldAngles();
}

bool measurable(const TkSegmentItem* aItem)
{
    // All four must hold: a segment of the segment kind, one that can measure, an image, and an
    // image scale that is usable. If any is missing, callers show "-/-" or an offset of 0.
    const TkSegment* segment = asSegment(aItem->Segment());
    return segment && segment->CanMeasure() && aItem->Image() &&
           aItem->Image()->Geometry()->ScaleUsable();
}

bool solid(const TkSegment* aSegment)
{
    return aSegment->Solidity() == TkSegment::segSolid;
}

TkCoreOrientation orientation(const TkSegment* aSegment)
{
    return aSegment->CoreOrientation();
}

TkSegment* findSegmentByGUID(TkDVProjectContext* aProject, const QUuid& aGUID)
{
    return aProject ? aProject->FindSegment(aGUID) : nullptr;
}

bool canSnapToSegment(TkDVProjectContext* aProject, TkSegmentItem* aItem)
{
    return aProject && aProject->SegmentLog() && aProject->SegmentLog()->CanSnapToSegment(aItem);
}

bool findClosestSegment(TkDVProjectContext* aProject, TkSegmentItem* aItem,
                        TkSegment*& aSegment)
{
    aSegment = nullptr;
    return aProject && aProject->SegmentLog() &&
           aProject->SegmentLog()->FindClosestSegment(aItem, aSegment);
}

bool inSituPosition(TkDVProjectContext* aProject, const TkSegmentItem* aItem, bool aUseStdDepth,
                    RkVector& aPosition)
{
    // aPosition is zeroed first, so every false return leaves vZero. The depth is the standard or
    // the stacked one according to aUseStdDepth.
    aPosition = vZero;
    TkPathSurveyContainer* surveys = aProject ? aProject->PathSurveyContainer() : nullptr;
    const TkPathSurvey* survey = surveys ? surveys->ActivePathSurvey() : nullptr;
    if (!survey || !measurable(aItem))
        return false;
    RkVector position;
    const double depth = aUseStdDepth ? aItem->StdDepthM() : aItem->StackedDepthM();
    if (!survey->TryRefPositionAtDepth(depth, position))
        return false;
    aPosition = position;
    return true;
}

QString refGridValue(TkDVProjectContext* aProject, const TkSegmentItem* aItem,
                     const TkTemplateColumn* aCol)
{
    RkVector std;
    RkVector stacked;
    // Both positions must resolve; if either fails, the cell shows "-/-".
    if (!(inSituPosition(aProject, aItem, true, std) &&
          inSituPosition(aProject, aItem, false, stacked)))
        return QStringLiteral("-/-");
    const double values[6] = {std.X, std.Y, std.Z, stacked.X, stacked.Y, stacked.Z};
    // The index requires the six reference-grid types to be consecutive in X, Y, Z standard then
    // X, Y, Z stacked order: atRefGridYPositionStacked gives index 4, which is stacked.Y.
    return aCol->FormatNumber(values[aCol->AutomaticType() -
                                     TkTemplateColumn::atRefGridXPositionStd]);
}

bool sortSegments(TkDVProjectContext* aProject)
{
    if (!aProject || !aProject->SegmentLog())
        return false;
    // The log is always sorted by core index; the result then tells whether there were any
    // segments at all.
    aProject->SegmentLog()->SortSegmentsByCoreIdx();
    return !aProject->SegmentLog()->Segments().empty();
}

bool mapDepth(TkDVProjectContext* aProject, bool aUseStdDepth, double aDepth,
              TkSegment*& aSegment, RkFPoint& aPlacePoint)
{
    // The outputs are reset first, so a false return leaves a null segment and pZero. Only the
    // segment and the place point reach the caller.
    aSegment = nullptr;
    aPlacePoint = pZero;
    if (!aProject || !aProject->SegmentLog())
        return false;
    TkImage* image = nullptr;
    TkSegmentLog* log = aProject->SegmentLog();
    return aUseStdDepth
               ? log->TryMapStdDepthToSegmentOrImage(aDepth, aSegment, image, aPlacePoint)
               : log->TryMapStackedDepthToSegmentOrImage(aDepth, aSegment, image, aPlacePoint);
}

void fullCalculation(TkCore* aCore)
{
    // A null core is ignored.
    if (aCore)
        aCore->DoFullCalculation();
}

} // namespace kseg
