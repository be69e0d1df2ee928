/*
 * Point items hold an image position that is kept on their segment's centre line and clamped
 * between its start and end. They register with their image's point item manager whenever the
 * image changes, and answer the depth and reference-grid template columns. They persist through
 * versioned streams and a PointItems row. TkPointItemLog creates, places, merges and snaps items,
 * and after loading re-links each one to its marker, segment and image by identity before clamping
 * its position.
 */
#include "drevant/items/tk_point_item.h"

#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_segment_access.h"
#include "logformat/tk_template_row.h"

#include <algorithm>
#include <cmath>

namespace {

// One table description serves both the item's own row saves and the log's rowTable.
const TkItemTable kPointItems{"PointItems", "PointItemID"};

} // namespace

TkPointItem::TkPointItem(TkCore* aCore) : TkSegmentItem(aCore)
{
    // The callback clears aValue first, so a null column or an unanswered type gives an empty
    // text. The generic answers of getAutomaticValue come first, and the point-specific ones only
    // when it declines.
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        aValue.clear();
        if (!aCol || getAutomaticValue(aCol->AutomaticType(), aValue))
            return;
        getPointValue(aCol->AutomaticType(), aCol, aValue);
    };
}

TkPointItem::~TkPointItem()
{
    // Leaving the image's manager on destruction keeps it from holding a pointer to a freed item.
    if (Image())
        Image()->PointItemManager()->unregElement(this);
}

TkSegment* TkPointItem::segment() const
{
    return kseg::asSegment(Segment());
}

void TkPointItem::doBeforeSetImage()
{
    TkSegmentItem::doBeforeSetImage();
    // The item leaves its old image's manager here and joins the new image's in doAfterSetImage,
    // so it moves with the image.
    if (Image())
        Image()->PointItemManager()->unregElement(this);
}

void TkPointItem::doAfterSetImage()
{
    TkSegmentItem::doAfterSetImage();
    if (Image())
        Image()->PointItemManager()->regElement(this);
}

void TkPointItem::place(TkDataMarker* aDataMarker, TkSegment* aSegment, const RkFPoint& aPosition)
{
    // The marker position and the segment are set before calculatePosition, which needs the
    // segment to project onto. BlockTransmit groups the steps into one change.
    BlockTransmit([&]() {
        fPosition = aPosition;
        setMarkerPosition(aPosition);
        setDataMarker(aDataMarker);
        setSegment(kseg::asInterval(aSegment));
        calculatePosition();
        registerModification();
    });
}

void TkPointItem::setPosition(const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        fPosition = aPosition;
        calculatePosition();
        registerModification();
    });
}

void TkPointItem::calculatePosition()
{
    const TkSegment* seg = segment();
    // Without a segment the position is left exactly as given.
    if (!seg)
        return;
    BlockTransmit([&]() {
        const RkFPoint start = kseg::startPoint(seg);
        const RkFPoint end = kseg::endPoint(seg);
        Rk2DLine line;
        line.MakeFromInitialAndFinalPoint(start, end);
        // A position on the line already (as far as numbers of the segment's size tell) stays
        // as it is: projected again it may move by its last bits, or on a line far out of the
        // photograph by far more, and each load of a file would then change it.
        const RkFPoint projected = line.OrthogonalProjectionOf(fPosition);
        // The tolerance grows with the largest coordinate, never below 1. With points near 2000
        // px, a point within 2e-9 of its projection counts as on the line and keeps its stored
        // value.
        const double size = std::max({std::fabs(start.X), std::fabs(start.Y), std::fabs(end.X),
                                      std::fabs(end.Y), std::fabs(fPosition.X),
                                      std::fabs(fPosition.Y), 1.0});
        if (std::hypot(projected.X - fPosition.X, projected.Y - fPosition.Y) > size * 1e-12)
            fPosition = projected;
        // d and e are distances along the line from start. Example: segment (0,0)-(10,0), position
        // (12,3) projects to (12,0), d = 12 > e = 10, so it is clamped to (10,0); a d below 0
        // snaps to start.
        const double d = line.ProjectedDistanceFromInitial(fPosition);
        const double e = line.ProjectedDistanceFromInitial(end);
        if (d < 0)
            fPosition = start;
        else if (d > e)
            fPosition = end;
    });
}

double TkPointItem::intervalOffsetM() const
{
    const TkSegment* seg = segment();
    // The segment's image as well as the item's own: either may have gone, or give no metres.
    if (!seg || !kseg::measurable(this))
        return 0.0;
    try {
        const TkGeometry* geometry = Image()->Geometry();
        // The observer's line of sight through the image point is cut with the segment's cylinder.
        // The first hit is projected onto the axis, and its signed distance from the axis start
        // along the axis direction is the offset.
        const RkVector v = geometry->ImagePointToRWVectorM(fPosition);
        RkLine sight;
        sight.MakeFromInitialAndFinalPoint(geometry->ObserverPositionM(), v);
        const RkCylinder cyl = kseg::cylinder(seg);
        RkVector a;
        RkVector b;
        cyl.IntersectionWithLine(sight, a, b);
        const RkVector p = cyl.getAxis().OrthogonalProjectionOf(a);
        const double offset = (p - kseg::axisStart(seg)).DotProd(cyl.getAxis().Direction());
        // An image that cannot give metres counts the item at the segment's start.
        return std::isfinite(offset) ? offset : 0.0;
    } catch (const EkException&) {
        // Geometry that throws EkException counts the item at the segment's start, like a
        // non-finite result.
        return 0.0;
    }
}

bool TkPointItem::GetInSituPosition(bool aUseStdDepth, RkVector& aPosition) const
{
    return kseg::inSituPosition(fProject, this, aUseStdDepth, aPosition);
}

bool TkPointItem::getPointValue(TkTemplateColumn::TkAutomaticType aType,
                                const TkTemplateColumn* aCol, QString& aValue) const
{
    // "-/-" stands in the cell when the depth cannot be measured.
    static const QString kNone = QStringLiteral("-/-");
    switch (aType) {
    case TkTemplateColumn::atStdDepth:
        aValue = kseg::measurable(this) ? aCol->FormatNumber(StdDepthM()) : kNone;
        return true;
    case TkTemplateColumn::atStackedDepth:
        aValue = kseg::measurable(this) ? aCol->FormatNumber(StackedDepthM()) : kNone;
        return true;
    case TkTemplateColumn::atRefGridXPositionStd:
    case TkTemplateColumn::atRefGridYPositionStd:
    case TkTemplateColumn::atRefGridZPositionStd:
    case TkTemplateColumn::atRefGridXPositionStacked:
    case TkTemplateColumn::atRefGridYPositionStacked:
    case TkTemplateColumn::atRefGridZPositionStacked: {
        // refGridValue picks the X, Y or Z component, standard or stacked, from the column's own
        // type.
        aValue = kseg::refGridValue(fProject, this, aCol);
        return true;
    }
    default:
        return false;
    }
}

void TkPointItem::doReceive(TkRadio* aSender)
{
    TkSegmentItem::doReceive(aSender);
    // Only broadcasts from the item's own segment re-project it, so moving or resizing the segment
    // drags the item along its new line.
    if (aSender && aSender == Segment())
        calculatePosition();
}

void TkPointItem::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // Version 1 streams carry no base-class version, so the base is read as version 1; from
    // version 2 on, the base version comes first. doSaveToStream always writes that version 2
    // layout.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkSegmentItem::CURRENT_VERSION) : 1;
    TkSegmentItem::doLoadFromStream(stream, base);
    fPosition = kReadFPoint(stream);
    // Right after loading the segment may not be linked yet, in which case this does nothing;
    // hookup projects again once it is.
    calculatePosition();
}

void TkPointItem::doSaveToStream(ByteWriter& stream) const
{
    writeVersionToStream(stream, TkSegmentItem::CURRENT_VERSION);
    TkSegmentItem::doSaveToStream(stream);
    kWriteFPoint(stream, fPosition);
}

void TkPointItem::doLoadFromDB(TkDatabase* aDB)
{
    TkSegmentItem::doLoadFromDB(aDB);
    kLoadItemRow(aDB, kPointItems, this);
}

void TkPointItem::doSaveToDB(TkDatabase* aDB)
{
    TkSegmentItem::doSaveToDB(aDB);
    // Base data goes first, then the PointItems row. Without a project the ProjectID is an empty
    // GUID.
    kSaveItemRow(aDB, kPointItems, this, fProject ? fProject->ProjectIDGUID() : TkGUID(),
                 Image());
}

void TkPointItem::doDeleteFromDB(TkDatabase* aDB)
{
    TkSegmentItem::doDeleteFromDB(aDB);
    kDeleteItemRow(aDB, kPointItems, this);
}

// ---- TkPointItemLog -------------------------------------------------------------------------

TkPointItemLog::TkPointItemLog(TkDVProjectContext* aProject) : TkItemLog<TkPointItem>(aProject) {}

std::unique_ptr<TkPointItem> TkPointItemLog::makeItem()
{
    // The item gets no core when the log has no project.
    auto item = std::make_unique<TkPointItem>(fProject ? fProject->Core() : nullptr);
    item->setProject(fProject);
    return item;
}

const TkItemTable& TkPointItemLog::rowTable() const
{
    return kPointItems;
}

TkPointItem* TkPointItemLog::PlacePointItem(TkDataMarker* aDataMarker, TkImage* aImage,
                                            const RkFPoint& aPosition)
{
    return placeOnImage(aDataMarker, aImage, aPosition);
}

TkPointItem* TkPointItemLog::PlacePointItem(TkDataMarker* aDataMarker, TkSegment* aSegment,
                                            const RkFPoint& aPosition)
{
    return placeOnSegment(aDataMarker, aSegment, aPosition);
}

void TkPointItemLog::AddPointItems(TkDVProjectContext* aMergeProject)
{
    if (aMergeProject)
        mergeFrom(aMergeProject->PointItemLog());
}

void TkPointItemLog::SnapToSegmentLine()
{
    // One change, one broadcast: a listener that frees the item finds it done.
    snapItems([](TkPointItem* aItem, TkSegment* aClosest) {
        aItem->BlockTransmit([&]() {
            aItem->setSegment(kseg::asInterval(aClosest));
            // setPosition projects the marker position onto the closest segment's line and clamps
            // it there. It runs inside the outer BlockTransmit, so snapping makes one broadcast
            // per item.
            aItem->setPosition(aItem->MarkerPosition());
        });
    });
}

void TkPointItemLog::hookup(TkPointItem* aPointItem)
{
    // A marker that cannot be found leaves the item's current marker in place. Image and segment
    // are set even when the lookup gives null. The position is clamped last because that needs the
    // segment.
    TkDataMarker* marker = kFindItemDataMarker(fProject, aPointItem->DataMarkerIDGUID(),
                                               aPointItem->TemplateIDGUID());
    TkSegment* segment = kseg::findSegmentByGUID(fProject, aPointItem->SegmentIDGUID());
    TkImage* image = fProject ? fProject->FindImage(aPointItem->ImageIDGUID()) : nullptr;
    if (marker)
        aPointItem->setDataMarker(marker);
    aPointItem->setImage(image);
    aPointItem->setSegment(kseg::asInterval(segment));
    aPointItem->calculatePosition();
}
