/*
 * Implements planar structures measured from three image points on a segment's core cylinder,
 * together with their owning log. Every edit (place, DropOnSegment, SetOffsetPole, setPlanePoint)
 * first writes the three plane points, then forgets the held plane by zeroing fHeldPlaneSerial,
 * then re-measures the axis-frame pole through calculateAxisPlanePole. The angle, in-situ, offset
 * and column readers all derive from that stored pole or from the plane, and most of them answer
 * only when geometrySegment finds a measurable segment. planeOnCylinder keeps one plane per
 * segment and core held-facts serial, so repeated reads during a full calculation share it. The
 * log creates, places, merges and snaps structures, and re-links them by GUID after loading; their
 * rows go to the Structures table.
 */
#include "drevant/items/tk_structure.h"

#include "core/tk_invariants.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_segment_access.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_template_row.h"
#include "maths/core_orientation.h"

#include <cmath>

namespace {

// Table name and key column shared by every row load, save and delete below and by
// TkStructureLog::rowTable.
const TkItemTable kStructures{"Structures", "StructureID"};
// Shown in a column whose value cannot be computed, e.g. no measurable segment, an unoriented core
// or no survey.
const QString kNone = QStringLiteral("-/-");

// Each image point is lifted onto the segment's cylinder with kseg::cylinderVector, and the plane
// is made through the three resulting 3D vectors.
RkPlane planeThrough(const TkSegment* aSegment, const std::array<RkFPoint, 3>& aPoints)
{
    const RkVector v0 = kseg::cylinderVector(aSegment, aPoints[0]);
    const RkVector v1 = kseg::cylinderVector(aSegment, aPoints[1]);
    const RkVector v2 = kseg::cylinderVector(aSegment, aPoints[2]);
    RkPlane plane;
    plane.MakeFromPoints(v0, v1, v2);
    return plane;
}

// Runs from the cylinder vector of the segment's start point to that of its end point;
// SetOffsetPole measures its offset along this line, and intervalOffsetM cuts this line with the
// plane.
RkLine refLine(const TkSegment* aSegment)
{
    RkLine ref;
    ref.MakeFromInitialAndFinalPoint(kseg::startCylinderVector(aSegment),
                                     kseg::endCylinderVector(aSegment));
    return ref;
}

} // namespace

// |u.X| of the unit pole is taken as the sine, and the weight is its inverse, clamped at the
// five-degree sine. Example: pole (0.5, 0, 0.866) gives s = 0.5 and weight 2; pole (0.01, 0,
// 0.99995) gives s = 0.01, below sin 5° ≈ 0.0872, so the weight is about 11.47.
double kTerzaghiWeight(const RkVector& aAxisPlanePole)
{
    // Five degrees in radians, held in single precision.
    static constexpr float kMinAngle = 0.08726646f;
    RkVector u = aAxisPlanePole.UnitVector();
    if (u.X > 0)
        u = -u;
    const double s = std::fabs(u.X);
    const double minSine = std::sin(static_cast<double>(kMinAngle));
    return minSine > s ? 1.0 / minSine : 1.0 / s;
}

// The base item gets the project's core, or null without a project; both template-row callbacks
// call this structure's own handlers.
TkStructure::TkStructure(TkDVProjectContext* aProject)
    : TkSegmentItem(aProject ? aProject->Core() : nullptr), fProject(aProject)
{
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        onGetAutomaticValue(aCol, aValue);
    };
    TemplateRow()->OnValidate = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                       bool& aValid) { aValid = onValidate(aCol); };
}

// Removes this structure from its image's structure manager, so the manager keeps no pointer to a
// destroyed structure.
TkStructure::~TkStructure()
{
    if (Image())
        Image()->StructureManager()->unregElement(this);
}

// The base hook runs first; the structure then leaves the old image's manager before the image
// changes, and doAfterSetImage registers it with the new one.
void TkStructure::doBeforeSetImage()
{
    TkSegmentItem::doBeforeSetImage();
    if (Image())
        Image()->StructureManager()->unregElement(this);
}

void TkStructure::doAfterSetImage()
{
    TkSegmentItem::doAfterSetImage();
    if (Image())
        Image()->StructureManager()->regElement(this);
}

// Null stands for "no depth, angles or pole" throughout this file, even when the item does lie on
// a segment.
const TkSegment* TkStructure::geometrySegment() const
{
    return kseg::measurable(this) ? kseg::asSegment(Segment()) : nullptr;
}

// The plane is reused only when the serial is non-zero, equals the stored one, and the segment is
// the same. Without a core, or with serial 0, the plane is recomputed on every call, because a
// stored serial of 0 never matches.
RkPlane TkStructure::planeOnCylinder(const TkSegment* aSegment) const
{
    const TkCore* core = Core();
    const quint64 serial = core ? core->HeldFactsSerial() : 0;
    if (serial != 0 && serial == fHeldPlaneSerial && aSegment == fHeldPlaneSegment) {
        // In invariant-checking builds, a held plane that no longer matches its points stops the
        // program instead of being returned stale.
        if constexpr (kCheckInvariants) {
            // Debug and sanitizer builds: a change that forgets the held plane ends them.
            const RkPlane fresh = planeThrough(aSegment, fPlanePoints);
            if (!kSameXYZ(fresh.Pole(), fHeldPlane.Pole()) ||
                !kSameXYZ(fresh.PlanePoint(), fHeldPlane.PlanePoint()))
                kInvariantBroken("structure: a held plane differs from the plane through its points");
        }
        return fHeldPlane;
    }
    // The plane is stored with its segment and serial, so the next read under the same facts
    // returns it.
    const RkPlane plane = planeThrough(aSegment, fPlanePoints);
    fHeldPlane = plane;
    fHeldPlaneSegment = aSegment;
    fHeldPlaneSerial = serial;
    return plane;
}

RkFPoint TkStructure::getPlanePoint(int aIdx) const
{
    // Throws for any index outside 0..2, before the array is touched.
    kCheckListIndex(aIdx, 3);
    return fPlanePoints[static_cast<std::size_t>(aIdx)];
}

void TkStructure::setPlanePoint(int aIdx, const RkFPoint& aPoint)
{
    kCheckListIndex(aIdx, 3);
    BlockTransmit([&]() {
        fPlanePoints[static_cast<std::size_t>(aIdx)] = aPoint;
        // Without this reset, planeOnCylinder could return the plane of the old points, because
        // neither the serial nor the segment has changed.
        fHeldPlaneSerial = 0;
        calculateAxisPlanePole();
        registerModification();
    });
}

// Without a measurable segment the old pole is kept unchanged, not cleared.
void TkStructure::calculateAxisPlanePole()
{
    const TkSegment* seg = geometrySegment();
    if (!seg)
        return;
    BlockTransmit([&]() {
        const RkPlane plane = planeOnCylinder(seg);
        // The observer-frame pole is turned into the core-axis frame using the segment's axis
        // direction and orientation line.
        fAxisPlanePole = ObserverPlanePoleToAxisPlanePole(
            kseg::direction(seg), kseg::orientationLineDirection(seg), plane.Pole());
    });
}

// Draws a plane straight across the core. Point 0 is aPosition, and points 1 and 2 are where the
// line through aPosition, orthogonal to the top edge, meets the top and bottom edges. Example: top
// edge from (0,0) to (100,0), bottom edge at y = 200, aPosition (30,40) gives points (30,40),
// (30,0) and (30,200).
void TkStructure::place(TkDataMarker* aDataMarker, TkSegment* aSegment, const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        setSegment(kseg::asInterval(aSegment));
        setDataMarker(aDataMarker);
        RkFPoint topStart;
        RkFPoint topEnd;
        RkFPoint bottomStart;
        RkFPoint bottomEnd;
        kseg::edges(aSegment, topStart, topEnd, bottomStart, bottomEnd);
        Rk2DLine top;
        top.MakeFromInitialAndFinalPoint(topStart, topEnd);
        Rk2DLine bottom;
        bottom.MakeFromInitialAndFinalPoint(bottomStart, bottomEnd);
        Rk2DLine cross;
        cross.MakeFromPointAndDirection(aPosition, top.Direction().Orthogonal());
        setMarkerPosition(aPosition);
        // The serial is cleared before the points change, so calculateAxisPlanePole below measures
        // the new plane.
        fHeldPlaneSerial = 0;
        fPlanePoints[0] = aPosition;
        top.IntersectionWithLine(cross, fPlanePoints[1]);
        bottom.IntersectionWithLine(cross, fPlanePoints[2]);
        calculateAxisPlanePole();
        registerModification();
    });
}

// Redraws a straight plane at the current marker position on the current segment; does nothing
// when the item is not on a segment.
void TkStructure::Reset()
{
    BlockTransmit([&]() {
        if (TkSegment* seg = kseg::asSegment(Segment()))
            place(DataMarker(), seg, MarkerPosition());
    });
}

// place moves the marker to aPosition, so the saved marker is put back afterwards and only the
// plane moves.
void TkStructure::DropOnSegment(TkSegment* aSegment, const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        const RkFPoint marker = MarkerPosition();
        place(DataMarker(), aSegment, aPosition);
        setMarkerPosition(marker);
        registerModification();
    });
}

// A plane with the given pole, converted to the observer frame, passes through the reference line
// at aOffsetM. Its three points are where it meets the reference line and the two axis-parallel
// lines through the cylinder's tangent points seen from the observer; these are projected back
// into the image. The pole is then re-measured from those points.
void TkStructure::SetOffsetPole(double aOffsetM, const RkVector& aAxisPlanePole)
{
    const TkSegment* seg = geometrySegment();
    if (!seg)
        return;
    BlockTransmit([&]() {
        const RkLine ref = refLine(seg);
        RkPlane plane;
        plane.setPole(AxisPlanePoleToObserverPlanePole(
            kseg::direction(seg), kseg::orientationLineDirection(seg), aAxisPlanePole));
        plane.setPlanePoint(ref.PointAtPosition(aOffsetM));
        RkVector c[3];
        ref.IntersectionWithPlane(plane, c[0]);
        // The geometry comes from the segment's image, not from the structure's own image.
        const TkGeometry* geometry = Segment()->Image()->Geometry();
        const RkCylinder cyl = kseg::cylinder(seg);
        RkVector tA;
        RkVector tB;
        cyl.TangentsFromViewPosition(geometry->ObserverPositionM(), tA, tB);
        RkLine line;
        line.MakeFromPointAndDirection(tA, kseg::direction(seg));
        line.IntersectionWithPlane(plane, c[1]);
        line.MakeFromPointAndDirection(tB, kseg::direction(seg));
        line.IntersectionWithPlane(plane, c[2]);
        // The points are about to be replaced, so the held plane must not be reused.
        fHeldPlaneSerial = 0;
        for (std::size_t i = 0; i < 3; ++i)
            fPlanePoints[i] = geometry->RWVectorMToImagePoint(c[i]);
        calculateAxisPlanePole();
    });
}

void TkStructure::doSetSegment()
{
    TkSegmentItem::doSetSegment();
    // Put on a segment (placed, moved there by a cut or a join, linked by a load), the
    // structure measures its pole on that segment from its plane points, never keeping one
    // measured on another.
    calculateAxisPlanePole();
}

// Only signals from the structure's own segment matter. A segment that holds angles keeps the
// offset and pole and has its points redrawn; on any other segment the points stay and the pole is
// re-measured.
void TkStructure::doReceive(TkRadio* aSender)
{
    TkSegmentItem::doReceive(aSender);
    if (!aSender || aSender != Segment())
        return;
    const TkSegment* seg = kseg::asSegment(Segment());
    if (seg && kseg::holdsAngles(seg))
        SetOffsetPole(intervalOffsetM(), fAxisPlanePole);
    else
        calculateAxisPlanePole();
}

// Returns -1 without a segment, and 0 when the segment is not measurable, the offset is not
// finite, or the geometry throws EkException. Otherwise it is the signed distance along the
// cylinder axis from axisStart to where the reference line meets the plane; for example, a
// crossing 0.25 m along the axis gives 0.25.
double TkStructure::intervalOffsetM() const
{
    const TkSegment* seg = kseg::asSegment(Segment());
    if (!seg)
        return -1.0;
    if (!geometrySegment())
        return 0.0;
    try {
        const RkPlane plane = planeOnCylinder(seg);
        const RkLine ref = refLine(seg);
        RkVector x;
        ref.IntersectionWithPlane(plane, x);
        const RkCylinder cyl = kseg::cylinder(seg);
        const double offset = (x - kseg::axisStart(seg)).DotProd(cyl.getAxis().Direction());
        return std::isfinite(offset) ? offset : 0.0;
    } catch (const EkException&) {
        return 0.0;
    }
}

bool TkStructure::GetAlphaBetaLV(double& aAlphaLV, double& aBetaLV) const
{
    if (!geometrySegment()) {
        aAlphaLV = 0.0;
        aBetaLV = 0.0;
        return false;
    }
    AxisPlanePoleToAlphaBetaLV(fAxisPlanePole, aAlphaLV, aBetaLV);
    return true;
}

// Needs an active path survey, a measurable, solid and oriented segment, and a reference direction
// at the chosen depth; otherwise it returns false with a zero pole.
bool TkStructure::GetInSituPlanePole(bool aUseStdDepth, RkVector& aPole) const
{
    aPole = vZero;
    TkPathSurveyContainer* surveys = fProject ? fProject->PathSurveyContainer() : nullptr;
    const TkPathSurvey* survey = surveys ? surveys->ActivePathSurvey() : nullptr;
    const TkSegment* seg = geometrySegment();
    if (!survey || !seg || !kseg::solid(seg) ||
        kseg::orientation(seg) == TkCoreOrientation::coUnoriented)
        return false;
    RkVector direction;
    if (!survey->TryRefDirectionAtDepth(aUseStdDepth ? StdDepthM() : StackedDepthM(), direction))
        return false;
    aPole = AxisPlanePoleToInSituPlanePole(kseg::orientation(seg), fAxisPlanePole, direction);
    return true;
}

bool TkStructure::GetInSituPosition(bool aUseStdDepth, RkVector& aPosition) const
{
    return kseg::inSituPosition(fProject, this, aUseStdDepth, aPosition);
}

bool TkStructure::GetTerzaghiWeight(double& aTerzaghiWeight) const
{
    // The weight is written from the stored pole even without a segment; the return value tells
    // whether that pole was measured.
    aTerzaghiWeight = kTerzaghiWeight(fAxisPlanePole);
    return geometrySegment() != nullptr;
}

// The value is cleared first; types the base item handles are answered by getAutomaticValue before
// this switch.
void TkStructure::onGetAutomaticValue(const TkTemplateColumn* aCol, QString& aValue) const
{
    aValue.clear();
    if (!aCol)
        return;
    const auto type = aCol->AutomaticType();
    if (getAutomaticValue(type, aValue))
        return;
    // Without a segment that can be measured the structure has no depth and no angles.
    const TkSegment* seg = geometrySegment();
    const bool hasSegment = seg != nullptr;
    switch (type) {
    case TkTemplateColumn::atStdDepth:
        aValue = hasSegment ? aCol->FormatNumber(StdDepthM()) : kNone;
        return;
    case TkTemplateColumn::atStackedDepth:
        aValue = hasSegment ? aCol->FormatNumber(StackedDepthM()) : kNone;
        return;
    case TkTemplateColumn::atAlphaLV:
    case TkTemplateColumn::atBetaLV:
    case TkTemplateColumn::atAlphaT:
    case TkTemplateColumn::atBetaT:
    case TkTemplateColumn::atAlphaB:
    case TkTemplateColumn::atBetaB: {
        // Beta angles need an oriented core, while alpha angles need only a measurable segment.
        const bool isBeta = type == TkTemplateColumn::atBetaLV ||
                            type == TkTemplateColumn::atBetaT || type == TkTemplateColumn::atBetaB;
        if (!hasSegment ||
            (isBeta && kseg::orientation(seg) == TkCoreOrientation::coUnoriented)) {
            aValue = kNone;
            return;
        }
        double alpha = 0.0;
        double beta = 0.0;
        GetAlphaBetaLV(alpha, beta);
        double a = alpha;
        double b = beta;
        // T-stick and B-stick values are converted from the LV pair; LV columns use that pair
        // directly.
        if (type == TkTemplateColumn::atAlphaT || type == TkTemplateColumn::atBetaT)
            AlphaBetaLVtoTStick(alpha, beta, a, b);
        else if (type == TkTemplateColumn::atAlphaB || type == TkTemplateColumn::atBetaB)
            AlphaBetaLVtoBStick(alpha, beta, a, b);
        aValue = aCol->FormatNumber(isBeta ? b : a);
        return;
    }
    case TkTemplateColumn::atStdDip:
    case TkTemplateColumn::atStdDipDirection:
    case TkTemplateColumn::atStackedDip:
    case TkTemplateColumn::atStackedDipDirection: {
        RkVector std;
        RkVector stacked;
        // Both in-situ poles must exist even though only one is shown, so if either is unknown
        // every dip column shows "-/-".
        if (!(GetInSituPlanePole(true, std) && GetInSituPlanePole(false, stacked))) {
            aValue = kNone;
            return;
        }
        double dip = 0.0;
        double azimuth = 0.0;
        const bool atStd = type == TkTemplateColumn::atStdDip ||
                           type == TkTemplateColumn::atStdDipDirection;
        InSituPlanePoleToDipAzimuth(atStd ? std : stacked, dip, azimuth);
        const bool wantsDip =
            type == TkTemplateColumn::atStdDip || type == TkTemplateColumn::atStackedDip;
        aValue = aCol->FormatNumber(wantsDip ? dip : azimuth);
        return;
    }
    case TkTemplateColumn::atRefGridXPositionStd:
    case TkTemplateColumn::atRefGridYPositionStd:
    case TkTemplateColumn::atRefGridZPositionStd:
    case TkTemplateColumn::atRefGridXPositionStacked:
    case TkTemplateColumn::atRefGridYPositionStacked:
    case TkTemplateColumn::atRefGridZPositionStacked: {
        aValue = kseg::refGridValue(fProject, this, aCol);
        return;
    }
    default:
        return; // stays "Invalid Col Type"
    }
}

// Only types from atAlphaLV to atBetaB in enum order are checked, and they are valid only on a
// solid segment. A null column and every other type are always valid.
bool TkStructure::onValidate(const TkTemplateColumn* aCol) const
{
    if (!aCol)
        return true;
    const auto type = aCol->AutomaticType();
    if (type < TkTemplateColumn::atAlphaLV || type > TkTemplateColumn::atBetaB)
        return true;
    const TkSegment* seg = kseg::asSegment(Segment());
    return seg && kseg::solid(seg);
}

void TkStructure::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // From version 2 the base part carries its own version; older streams read the base part as
    // version 1.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkSegmentItem::CURRENT_VERSION) : 1;
    TkSegmentItem::doLoadFromStream(stream, base);
    // The points are replaced below, so any held plane must not be reused.
    fHeldPlaneSerial = 0;
    for (RkFPoint& point : fPlanePoints)
        point = kReadFPoint(stream);
    fDepth = stream.readDouble();
    fAxisPlanePole.X = stream.readDouble();
    fAxisPlanePole.Y = stream.readDouble();
    fAxisPlanePole.Z = stream.readDouble();
    // Before version 3, a structure with a segment GUID gets its marker at the centroid of its
    // points; for example, (0,0), (30,0) and (0,30) give (10,10).
    if (aVersion < 3 && !SegmentIDGUID().isNull())
        setMarkerPosition((fPlanePoints[0] + fPlanePoints[1] + fPlanePoints[2]) *
                          0.3333333333333333);
}

void TkStructure::doSaveToStream(ByteWriter& stream) const
{
    // The field order must match doLoadFromStream: base version, base item, the three points,
    // depth, then the pole's X, Y and Z.
    writeVersionToStream(stream, TkSegmentItem::CURRENT_VERSION);
    TkSegmentItem::doSaveToStream(stream);
    for (const RkFPoint& point : fPlanePoints)
        kWriteFPoint(stream, point);
    stream.writeDouble(fDepth);
    stream.writeDouble(fAxisPlanePole.X);
    stream.writeDouble(fAxisPlanePole.Y);
    stream.writeDouble(fAxisPlanePole.Z);
}

void TkStructure::doLoadFromDB(TkDatabase* aDB)
{
    TkSegmentItem::doLoadFromDB(aDB);
    kLoadItemRow(aDB, kStructures, this);
}

void TkStructure::doSaveToDB(TkDatabase* aDB)
{
    TkSegmentItem::doSaveToDB(aDB);
    // Without a project the row is saved with an empty project GUID.
    kSaveItemRow(aDB, kStructures, this, fProject ? fProject->ProjectIDGUID() : TkGUID(),
                 Image());
}

void TkStructure::doDeleteFromDB(TkDatabase* aDB)
{
    TkSegmentItem::doDeleteFromDB(aDB);
    kDeleteItemRow(aDB, kStructures, this);
}

// ---- TkStructureLog -------------------------------------------------------------------------

TkStructureLog::TkStructureLog(TkDVProjectContext* aProject) : TkItemLog<TkStructure>(aProject) {}

std::unique_ptr<TkStructure> TkStructureLog::makeItem()
{
    // Each new item is bound to the log's project.
    return std::make_unique<TkStructure>(fProject);
}

const TkItemTable& TkStructureLog::rowTable() const
{
    return kStructures;
}

TkStructure* TkStructureLog::PlaceStructure(TkDataMarker* aDataMarker, TkImage* aImage,
                                            const RkFPoint& aPosition)
{
    return placeOnImage(aDataMarker, aImage, aPosition);
}

TkStructure* TkStructureLog::PlaceStructure(TkDataMarker* aDataMarker, TkSegment* aSegment,
                                            const RkFPoint& aPosition)
{
    return placeOnSegment(aDataMarker, aSegment, aPosition);
}

void TkStructureLog::AddStructures(TkDVProjectContext* aMergeProject)
{
    // A null merge project is ignored.
    if (aMergeProject)
        mergeFrom(aMergeProject->StructureLog());
}

void TkStructureLog::SnapToSegmentLine()
{
    // Each item is redrawn across its closest segment at its image position, and DropOnSegment
    // keeps its marker where it was.
    snapItems([](TkStructure* aItem, TkSegment* aClosest) {
        aItem->DropOnSegment(aClosest, aItem->ImagePosition());
    });
}

// After a load, this re-links the segment, image and data marker from their stored GUIDs. The data
// marker is set only when one is found; otherwise the current one stays.
void TkStructureLog::hookup(TkStructure* aStructure)
{
    aStructure->setSegment(
        kseg::asInterval(kseg::findSegmentByGUID(fProject, aStructure->SegmentIDGUID())));
    TkImage* image = fProject ? fProject->FindImage(aStructure->ImageIDGUID()) : nullptr;
    aStructure->setImage(image);
    if (TkDataMarker* marker = kFindItemDataMarker(fProject, aStructure->DataMarkerIDGUID(),
                                                   aStructure->TemplateIDGUID()))
        aStructure->setDataMarker(marker);
}
