/*
 * Implements a core segment marked on a photograph by a start, a mid and an end image point. Each
 * point change rebuilds a cylinder: its axis runs through the mid point's real-world position
 * along the start-to-end direction, with half the core diameter as radius. Then the two silhouette
 * edges seen from the observer are rebuilt. Lengths and depths come from projecting ray hits on
 * that cylinder onto its axis. Edits run inside BlockTransmit, point edits also inside
 * holdAnglesPerform, and most call factsMayHaveChanged. Stream and database routines persist the
 * points, orientation, solidity and break.
 */
#include "drevant/drillcore/tk_segment.h"

#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_frames.h"
#include "logformat/tk_template_row.h"

#include <cmath>
#include <utility>

const TkItemTable& TkSegment::RowTable()
{
    // A function-local static, built on first use and shared by the row load, save and delete of
    // every segment.
    static const TkItemTable table{"Segments", "SegmentID"};
    return table;
}

TkSegment::TkSegment(TkCore* aCore) : TkCoreInterval(aCore)
{
    // The template row's automatic column values come from automaticValue of this segment, which
    // the lambda captures as this.
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        aValue = automaticValue(aCol);
    };
}

TkSegment::~TkSegment()
{
    // Unregisters from the image's segment manager so that it keeps no pointer to a destroyed
    // segment.
    if (Image())
        Image()->SegmentManager()->unregElement(this);
}

const TkGeometry& TkSegment::geometry() const
{
    // Every measurement goes through here, so a segment without an image raises EkException;
    // recalculateIfScaled catches it.
    if (!Image())
        throw EkException(QStringLiteral("Image not assigned"));
    return *Image()->Geometry();
}

TkDatabase* TkSegment::database() const
{
    const TkDVProjectContext* project = fSegmentLog ? fSegmentLog->Project() : nullptr;
    return project ? project->Database() : nullptr;
}

int TkSegment::getRowOrder() const
{
    // A row order fixed for a save takes precedence over the position in the segment log, and it
    // is -1 without a log.
    if (fSavingRowOrder >= 0)
        return fSavingRowOrder;
    return fSegmentLog ? fSegmentLog->IndexOf(this) : -1;
}

void TkSegment::setCoreOrientation(TkCoreOrientation aValue)
{
    // Unlike solidity and break, which addSegmentPiece reads, orientation does not call
    // factsMayHaveChanged.
    BlockTransmit([&]() {
        fCoreOrientation = aValue;
        registerModification();
    });
}

void TkSegment::setSolidity(TkSolidity aValue)
{
    // Marked before the value changes, since the interval statistics read solidity.
    factsMayHaveChanged();
    BlockTransmit([&]() {
        fSolidity = aValue;
        registerModification();
    });
}

void TkSegment::setCoreBreak(TkCoreBreak aValue)
{
    factsMayHaveChanged();
    BlockTransmit([&]() {
        fCoreBreak = aValue;
        registerModification();
    });
}

void TkSegment::setRQDMContributor(bool aValue)
{
    // Facts are marked only on a real change. These two setters neither register a modification
    // nor block transmission.
    if (fRQDMContributor != aValue)
        factsMayHaveChanged();
    fRQDMContributor = aValue;
}

void TkSegment::setRQDM_MechContributor(bool aValue)
{
    if (fRQDM_MechContributor != aValue)
        factsMayHaveChanged();
    fRQDM_MechContributor = aValue;
}

void TkSegment::place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        setImage(aImage);
        setDataMarker(aDataMarker);
        // All three points start at one position, which gives a zero-length segment.
        fStartPoint = fEndPoint = fMidPoint = aPosition;
        calculateCylinder();
        if (Core())
            Core()->InsertCoreInterval(this);
        registerCreation();
        registerModification();
    });
}

void TkSegment::setStartPoint(const RkFPoint& aValue)
{
    holdAnglesPerform([&]() {
        BlockTransmit([&]() {
            fStartPoint = aValue;
            // Moving an end re-centres the mid point, and setMidPoint rebuilds the cylinder and
            // registers the change.
            setMidPoint((fStartPoint + fEndPoint) * 0.5);
        });
    });
}

void TkSegment::setEndPoint(const RkFPoint& aValue)
{
    holdAnglesPerform([&]() {
        BlockTransmit([&]() {
            fEndPoint = aValue;
            setMidPoint((fStartPoint + fEndPoint) * 0.5);
        });
    });
}

void TkSegment::storeMidPoint(const RkFPoint& aValue)
{
    // The mid point is kept on the perpendicular bisector of start and end. Example: with start
    // (0,0) and end (10,0) the bisector is x = 5, so (3,4) is stored as (5,4).
    const RkFPoint m = (fStartPoint + fEndPoint) * 0.5;
    const RkFPoint n = (fStartPoint - fEndPoint).Orthogonal();
    Rk2DLine bisector;
    bisector.MakeFromPointAndDirection(m, n);
    fMidPoint = bisector.OrthogonalProjectionOf(aValue);
}

void TkSegment::setMidPoint(const RkFPoint& aValue)
{
    holdAnglesPerform([&]() {
        BlockTransmit([&]() {
            storeMidPoint(aValue);
            calculateCylinder();
            registerModification();
        });
    });
}

void TkSegment::calculateCylinder()
{
    factsMayHaveChanged();
    const TkGeometry& g = geometry();
    // The axis passes through the mid point mapped to the axis plane and runs from start to end.
    fCylinder.getAxis().setInitialPoint(g.ImagePointToCylinderAxisPlaneM(fMidPoint));
    fCylinder.getAxis().setDirection(Vect(fEndPoint - fStartPoint));
    fCylinder.setRadius(g.CoreDiamM() / 2.0);
    // The edges depend on the new cylinder, so they are computed last.
    calculateEdges();
}

void TkSegment::calculateEdges()
{
    const TkGeometry& g = geometry();
    BlockTransmit([&]() {
        RkVector a;
        RkVector b;
        // Each tangent from the observer is mapped to an image line along the segment, and the
        // start and end are projected onto it, so each edge spans the same stretch as the segment.
        fCylinder.TangentsFromViewPosition(g.ObserverPositionM(), a, b);
        const RkFPoint along = fEndPoint - fStartPoint;
        const auto edge = [&](const RkVector& aTangent, RkFPoint& aStart, RkFPoint& aEnd) {
            Rk2DLine line;
            line.MakeFromPointAndDirection(g.RWVectorMToImagePoint(aTangent), along);
            aStart = line.OrthogonalProjectionOf(fStartPoint);
            aEnd = line.OrthogonalProjectionOf(fEndPoint);
        };
        edge(a, fTopEdgeStart, fTopEdgeEnd);
        edge(b, fBottomEdgeStart, fBottomEdgeEnd);
    });
}

RkVector TkSegment::ImagePointToCylinderRWVector(const RkFPoint& aPoint) const
{
    const TkGeometry& g = geometry();
    const RkVector w = g.ImagePointToRWVectorM(aPoint);
    RkLine ray;
    ray.MakeFromInitialAndFinalPoint(g.ObserverPositionM(), w);
    RkVector a;
    RkVector b;
    // Of the two intersections with the observer's ray, only a is used.
    fCylinder.IntersectionWithLine(ray, a, b);
    return a;
}

namespace {

// The core's held facts of aSegment while a full calculation holds its end vectors.
const TkCore::RkHeldInterval* heldEnds(const TkSegment* aSegment)
{
    // Held end vectors are used only when the core holds an entry for this segment's index.
    const int index = aSegment->CoreIdx();
    if (!aSegment->Core() || index < 0)
        return nullptr;
    const TkCore::RkHeldInterval* held =
        aSegment->Core()->HeldInterval(static_cast<std::size_t>(index), aSegment);
    // A held entry without ends falls back to measuring from the image.
    return held && held->ends ? held : nullptr;
}

} // namespace

RkVector TkSegment::StartCylinderRWVector() const
{
    if (const TkCore::RkHeldInterval* held = heldEnds(this))
        return held->startVector;
    return ImagePointToCylinderRWVector(fStartPoint);
}

RkVector TkSegment::EndCylinderRWVector() const
{
    if (const TkCore::RkHeldInterval* held = heldEnds(this))
        return held->endVector;
    return ImagePointToCylinderRWVector(fEndPoint);
}

RkVector TkSegment::getAxisRWStartVector() const
{
    // Projecting the surface hit onto the axis gives the point's position along the core.
    return fCylinder.getAxis().OrthogonalProjectionOf(StartCylinderRWVector());
}

RkVector TkSegment::getAxisRWEndVector() const
{
    return fCylinder.getAxis().OrthogonalProjectionOf(EndCylinderRWVector());
}

bool TkSegment::CanMeasure() const
{
    return Image() && Image()->Geometry()->ScaleUsable();
}

double TkSegment::getLengthM() const
{
    // The length is the axis distance between the projected ends. Example: projections 0.2 m and
    // 1.0 m along the axis give 0.8 m.
    return (getAxisRWEndVector() - getAxisRWStartVector()).Norm();
}

RkVector TkSegment::getDirection() const
{
    return (getAxisRWEndVector() - getAxisRWStartVector()).UnitVector();
}

RkVector TkSegment::getOrientationLineDirection() const
{
    return fCylinder.getAxis().PerpendicularOf(StartCylinderRWVector()).UnitVector();
}

double TkSegment::ImagePointToStdDepth(const RkFPoint& aPoint) const
{
    // The signed distance along the axis from the start projection, added to the interval's start
    // depth.
    return (ImagePointToCylinderRWVector(aPoint) - getAxisRWStartVector())
               .DotProd(fCylinder.getAxis().Direction()) +
           StdDepthInterval().fStartDepthM;
}

double TkSegment::ImagePointToStackedDepth(const RkFPoint& aPoint) const
{
    return (ImagePointToCylinderRWVector(aPoint) - getAxisRWStartVector())
               .DotProd(fCylinder.getAxis().Direction()) +
           StackedDepthInterval().fStartDepthM;
}

double TkSegment::depthLengthAndEnds(RkEndVectors& aEnds) const
{
    // Without an image this returns 0 and never calls geometry.
    if (!Image())
        return 0.0;
    try {
        // As getLengthM, from vectors measured here rather than held ones.
        const RkVector start = ImagePointToCylinderRWVector(fStartPoint);
        const RkVector end = ImagePointToCylinderRWVector(fEndPoint);
        const RkLine& axis = fCylinder.getAxis();
        const double length =
            (axis.OrthogonalProjectionOf(end) - axis.OrthogonalProjectionOf(start)).Norm();
        // aEnds is set only on success; on the paths that return 0 it stays as the caller passed
        // it.
        aEnds = {true, start, end};
        return std::isfinite(length) ? length : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

void TkSegment::FixDirection()
{
    // Only a segment whose start lies to the right of its end is turned; equal or NaN X values
    // return.
    if (!(fStartPoint.X > fEndPoint.X))
        return;
    // Called only for its throw, before any savepoint is opened.
    geometry(); // raises without an image
    BlockTransmit([&]() {
        // The swap, recalculation and save run in one savepoint.
        kRunInSavepoint(database(), [&]() {
            // Should the change fail, the ends go back as they were.
            kUndoOnRollback(database(), [this]() {
                std::swap(fStartPoint, fEndPoint);
                // Errors during the undo's recalculation are swallowed so that the rollback
                // completes.
                try {
                    calculateCylinder();
                } catch (...) {
                }
            });
            std::swap(fStartPoint, fEndPoint);
            // The ends turn round on a photograph without a usable scale too.
            recalculateIfScaled();
            SaveToDB(database());
        });
    });
}

bool TkSegment::TurnRoundIfBackwards()
{
    // Unlike FixDirection, this turns round without a savepoint or a database save, and it returns
    // whether it turned.
    if (!RunsBackwards())
        return false;
    BlockTransmit([&]() {
        std::swap(fStartPoint, fEndPoint);
        recalculateIfScaled();
    });
    return true;
}

QString TkSegment::automaticValue(const TkTemplateColumn* aCol) const
{
    QString value;
    // A null column returns empty, and columns the base call answers return its value.
    if (!aCol || getAutomaticValue(aCol->AutomaticType(), value))
        return value;
    value.clear();
    switch (aCol->AutomaticType()) {
    case TkTemplateColumn::atStdDepthFrom:
        return aCol->FormatNumber(StdDepthInterval().fStartDepthM);
    case TkTemplateColumn::atStdDepthTo:
        return aCol->FormatNumber(StdDepthInterval().fEndDepthM);
    case TkTemplateColumn::atStackedDepthFrom:
        return aCol->FormatNumber(StackedDepthInterval().fStartDepthM);
    case TkTemplateColumn::atStackedDepthTo:
        return aCol->FormatNumber(StackedDepthInterval().fEndDepthM);
    case TkTemplateColumn::atLength:
        // A segment that cannot be measured shows no value instead of raising in a view.
        return CanMeasure() ? aCol->FormatNumber(DepthLengthM()) : QStringLiteral("-/-");
    case TkTemplateColumn::atCoreOrientation:
        switch (fCoreOrientation) {
        case TkCoreOrientation::coBottomside:
            return QStringLiteral("Bottomside");
        case TkCoreOrientation::coTopside:
            return QStringLiteral("Topside");
        // Any other value, including a raw byte read from a stream, shows as Unoriented.
        default:
            return QStringLiteral("Unoriented");
        }
    case TkTemplateColumn::atMatrixRubble:
        // Every solidity other than segSolid shows as Matrix/Rubble.
        return fSolidity == segSolid ? QStringLiteral("Solid") : QStringLiteral("Matrix/Rubble");
    case TkTemplateColumn::atCoreBreak:
        switch (fCoreBreak) {
        case cbMechanical:
            return QStringLiteral("Mechanical");
        case cbNatural:
            return QStringLiteral("Natural");
        default:
            return QStringLiteral("None");
        }
    default:
        return QString();
    }
}

void TkSegment::doReceive(TkRadio* aSender)
{
    factsMayHaveChanged();
    TkCoreInterval::doReceive(aSender);
    // Only a message from this image's geometry triggers recalculation, with angles held.
    if (Image() && aSender == Image()->Geometry())
        holdAnglesPerform([&]() { recalculateIfScaled(); });
}

void TkSegment::doBeforeSetImage()
{
    factsMayHaveChanged();
    TkCoreInterval::doBeforeSetImage();
    // The segment leaves the old image here; doAfterSetImage joins the new one.
    if (Image())
        Image()->SegmentManager()->unregElement(this);
    if (fGeometryListened) {
        // The geometry pointer is kept so that the old one can still be stopped after Image()
        // changes.
        StopListeningTo(fGeometryListened);
        fGeometryListened = nullptr;
    }
}

void TkSegment::doAfterSetImage()
{
    factsMayHaveChanged();
    TkCoreInterval::doAfterSetImage();
    if (!Image())
        return;
    Image()->SegmentManager()->regElement(this);
    fGeometryListened = Image()->Geometry();
    ListenTo(fGeometryListened);
    // Recalculated against the new geometry; an unusable scale leaves the segment empty instead of
    // raising.
    recalculateIfScaled();
}

void TkSegment::recalculateIfScaled()
{
    // An image whose scale is unusable must not stop loading or a change of its geometry;
    // the segment then counts as 0 m until the scale is set, and has no cylinder and no edges,
    // as a load of its record leaves it (not those of a scale its photograph had before).
    try {
        calculateCylinder();
    } catch (const EkException&) {
        fCylinder = RkCylinder();
        fTopEdgeStart = fTopEdgeEnd = fBottomEdgeStart = fBottomEdgeEnd = RkFPoint();
    }
}

void TkSegment::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // Version 1 records carry no base version; from version 2 on, the base's own version precedes
    // its data.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkCoreInterval::CURRENT_VERSION) : 1;
    TkCoreInterval::doLoadFromStream(stream, base);
    factsMayHaveChanged();
    fStartPoint = kReadFPoint(stream);
    fMidPoint = kReadFPoint(stream);
    fEndPoint = kReadFPoint(stream);
    // Older records keep the orientation and solidity held before the load, and records before
    // version 4 get a mechanical break.
    if (aVersion >= 3) {
        fCoreOrientation = static_cast<TkCoreOrientation>(stream.readU8());
        fSolidity = static_cast<TkSolidity>(stream.readU8());
    }
    fCoreBreak = aVersion >= 4 ? static_cast<TkCoreBreak>(stream.readU8()) : cbMechanical;
}

void TkSegment::doSaveToStream(ByteWriter& stream) const
{
    // Always writes the full layout: base version, base data, three points, then orientation,
    // solidity and break as one byte each.
    writeVersionToStream(stream, TkCoreInterval::CURRENT_VERSION);
    TkCoreInterval::doSaveToStream(stream);
    kWriteFPoint(stream, fStartPoint);
    kWriteFPoint(stream, fMidPoint);
    kWriteFPoint(stream, fEndPoint);
    stream.writeU8(static_cast<quint8>(fCoreOrientation));
    stream.writeU8(fSolidity);
    stream.writeU8(fCoreBreak);
}

void TkSegment::doLoadFromDB(TkDatabase* aDB)
{
    TkCoreInterval::doLoadFromDB(aDB);
    factsMayHaveChanged();
    kLoadItemRow(aDB, RowTable(), this);
}

void TkSegment::doSaveToDB(TkDatabase* aDB)
{
    TkCoreInterval::doSaveToDB(aDB);
    const TkDVProjectContext* project = fSegmentLog ? fSegmentLog->Project() : nullptr;
    // Without a project the row is saved with no project ID.
    const TkGUID projectID = project ? project->ProjectIDGUID() : TkGUID();
    kSaveItemRow(aDB, RowTable(), this, project ? &projectID : nullptr, Image(), getRowOrder());
}

void TkSegment::doDeleteFromDB(TkDatabase* aDB)
{
    TkCoreInterval::doDeleteFromDB(aDB);
    kDeleteItemRow(aDB, RowTable(), this);
}
