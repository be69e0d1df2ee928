/*
 * Discrete intervals, each owning a start and an end point item on the core, with the log that
 * creates, merges, orders and snaps them. An interval relays every change of its two points and,
 * after recalculating its stats, every change of the core. It keeps itself registered with the
 * DiscIntervalManager of each image its points lie on, re-syncing whenever a point changes image,
 * is placed, is exchanged or is hooked up. Loading reads both points and then resolves their
 * stored GUIDs against the project. The log places intervals already ordered, selected and saved,
 * and puts out-of-order intervals right after merges, fixes and snaps.
 */
#include "drevant/items/tk_discrete_interval.h"

#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_segment_access.h"
#include "logformat/tk_template_row.h"

#include <algorithm>

namespace {

// Shared row table: the log's rowTable returns it, and each interval loads, saves and deletes its
// row through it.
const TkItemTable kDiscIntervals{"DiscIntervals", "DiscIntervalID"};

} // namespace

// fOwner is the back pointer that OrderIdentity and doAfterSetImage use; the interval's destructor
// nulls it before destroying the points.
TkDiscreteInterval::TkDIPointItem::TkDIPointItem(TkCore* aCore, TkDiscreteInterval* aOwner)
    : TkPointItem(aCore), fOwner(aOwner)
{
}

// Both points of an owned interval report the interval's IDGUID and differ only by part, 0 for the
// start and 1 for the end, so ordering keeps the pair together with the start first. An ownerless
// point falls back to its own identity.
TkGUID TkDiscreteInterval::TkDIPointItem::OrderIdentity(int& aPart) const
{
    if (!fOwner)
        return TkPointItem::OrderIdentity(aPart);
    aPart = this == fOwner->EndPoint() ? 1 : 0;
    return fOwner->IDGUID();
}

// Any image change of a point re-syncs the owner, so an image manager holds the interval exactly
// while at least one point lies on that image.
void TkDiscreteInterval::TkDIPointItem::doAfterSetImage()
{
    if (fOwner)
        fOwner->syncImageRegistration();
}

// A null project gives a null core, so the interval then neither listens to a core nor
// recalculates on core changes.
TkDiscreteInterval::TkDiscreteInterval(TkDVProjectContext* aProject)
    : fProject(aProject), fCore(aProject ? aProject->Core() : nullptr)
{
    fStartPoint = std::make_unique<TkDIPointItem>(fCore, this);
    fEndPoint = std::make_unique<TkDIPointItem>(fCore, this);
    fStartPoint->setProject(aProject);
    fEndPoint->setProject(aProject);
    // Stats are measured on the end point with the start point as their start item, so they cover
    // the span between the two.
    fIntervalStats = std::make_unique<TkItemStats>(fEndPoint.get());
    fIntervalStats->setStartItem(fStartPoint.get());
    ListenTo(fStartPoint.get());
    ListenTo(fEndPoint.get());
    if (fCore)
        ListenTo(fCore);
    // The start point's template row asks the interval for automatic values; the lambda holds
    // this, and the row's owner, the start point, is destroyed in this class's destructor.
    fStartPoint->TemplateRow()->OnGetAutomaticValue =
        [this](TkTemplateRow*, const TkTemplateColumn* aCol, QString& aValue) {
            onGetAutomaticValue(aCol, aValue);
        };
}

TkDiscreteInterval::~TkDiscreteInterval()
{
    // Stopping listening and leaving every image manager come before the points are destroyed, so
    // no manager or radio keeps a pointer to this interval.
    StopListeningToAll();
    unregisterAll();
    // The points go before the interval's own members; they must not call back.
    fStartPoint->fOwner = nullptr;
    fEndPoint->fOwner = nullptr;
    // The stats refer to both points, so they are reset before the points.
    fIntervalStats.reset();
    fEndPoint.reset();
    fStartPoint.reset();
}

void TkDiscreteInterval::unregisterAll()
{
    for (TkImage* image : fRegisteredImages)
        image->DiscIntervalManager()->unregElement(this);
    fRegisteredImages.clear();
}

// The current images of both points are compared with those already registered. Images still in
// use are kept, the rest are unregistered, and any new current image is registered once. Example:
// registered {A, B}, start on A, end on C: B is unregistered, C is registered, and the result is
// {A, C}. When both points lie on A, A is registered once.
void TkDiscreteInterval::syncImageRegistration()
{
    TkImage* const current[2] = {fStartPoint ? fStartPoint->Image() : nullptr,
                                 fEndPoint ? fEndPoint->Image() : nullptr};
    std::vector<TkImage*> kept;
    for (TkImage* image : fRegisteredImages) {
        if (image == current[0] || image == current[1])
            kept.push_back(image);
        else
            image->DiscIntervalManager()->unregElement(this);
    }
    for (TkImage* image : current) {
        if (image && std::find(kept.begin(), kept.end(), image) == kept.end()) {
            image->DiscIntervalManager()->regElement(this);
            kept.push_back(image);
        }
    }
    fRegisteredImages.swap(kept);
}

// The interval counts as modified at the later of its two points' modification times.
double TkDiscreteInterval::ModificationDateTime() const
{
    return std::max(fStartPoint->ModificationDateTime(), fEndPoint->ModificationDateTime());
}

// The author of the later change is returned; a tie goes to the start point.
QString TkDiscreteInterval::ModifiedBy() const
{
    return fEndPoint->ModificationDateTime() > fStartPoint->ModificationDateTime()
               ? fEndPoint->ModifiedBy()
               : fStartPoint->ModifiedBy();
}

void TkDiscreteInterval::setDataMarker(TkDataMarker* aDataMarker)
{
    BlockTransmit([&]() {
        fStartPoint->setDataMarker(aDataMarker);
        fEndPoint->setDataMarker(aDataMarker);
    });
}

void TkDiscreteInterval::changeDataMarkerIDGUID(const TkGUID& aNewIDGUID)
{
    fStartPoint->changeDataMarkerIDGUID(aNewIDGUID);
    fEndPoint->changeDataMarkerIDGUID(aNewIDGUID);
}

// A call with the current value returns before the block, so it sends nothing.
void TkDiscreteInterval::setSelected(bool aSelected)
{
    if (aSelected == fSelected)
        return;
    BlockTransmit([&]() { fSelected = aSelected; });
}

// Both points get the same segment and position, so the interval starts with zero length; each
// point's creation is registered before it is placed.
void TkDiscreteInterval::place(TkDataMarker* aDataMarker, TkSegment* aSegment,
                               const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        fStartPoint->registerCreation();
        fEndPoint->registerCreation();
        fStartPoint->place(aDataMarker, aSegment, aPosition);
        fEndPoint->place(aDataMarker, aSegment, aPosition);
        syncImageRegistration();
    });
}

// Each point goes onto its own segment when one is given, otherwise onto its image as a marker;
// image registration is synced only after both are placed.
void TkDiscreteInterval::place(TkDataMarker* aDataMarker, TkSegment* aStartSeg,
                               TkImage* aStartImg, const RkFPoint& aStartPt, TkSegment* aEndSeg,
                               TkImage* aEndImage, const RkFPoint& aEndPt)
{
    BlockTransmit([&]() {
        fStartPoint->registerCreation();
        fEndPoint->registerCreation();
        if (aStartSeg)
            fStartPoint->place(aDataMarker, aStartSeg, aStartPt);
        else
            fStartPoint->placeMarker(aDataMarker, aStartImg, aStartPt);
        if (aEndSeg)
            fEndPoint->place(aDataMarker, aEndSeg, aEndPt);
        else
            fEndPoint->placeMarker(aDataMarker, aEndImage, aEndPt);
        syncImageRegistration();
    });
}

void TkDiscreteInterval::placeMarker(TkDataMarker* aDataMarker, TkImage* aImage,
                                     const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        fStartPoint->registerCreation();
        fEndPoint->registerCreation();
        fStartPoint->placeMarker(aDataMarker, aImage, aPosition);
        fEndPoint->placeMarker(aDataMarker, aImage, aPosition);
        syncImageRegistration();
    });
}

// The points are never called out of order while either lacks a segment. On one segment their
// offsets decide, for example start at 0.4 m and end at 0.1 m gives true. Across segments the
// segments' own order decides, and equal offsets are in order.
bool TkDiscreteInterval::PointsOutOfOrder() const
{
    const TkCoreInterval* startSeg = fStartPoint->Segment();
    const TkCoreInterval* endSeg = fEndPoint->Segment();
    if (!startSeg || !endSeg)
        return false;
    if (startSeg == endSeg)
        return fEndPoint->intervalOffsetM() < fStartPoint->intervalOffsetM();
    return startSeg->CompareTo(endSeg) > 0;
}

// If the points are out of order, this exchanges their segments, marker positions and positions,
// all inside one BlockTransmit. It returns false without checking when either point lacks a
// segment. The return value tells whether an exchange took place.
bool TkDiscreteInterval::FixStartAndEndPointPositions()
{
    TkCoreInterval* startSeg = fStartPoint->Segment();
    TkCoreInterval* endSeg = fEndPoint->Segment();
    if (!startSeg || !endSeg)
        return false;
    bool exchanged = false;
    BlockTransmit([&]() {
        if (PointsOutOfOrder()) {
            exchanged = true;
            const RkFPoint startPos = fStartPoint->Position();
            const RkFPoint startMarker = fStartPoint->MarkerPosition();
            const RkFPoint endPos = fEndPoint->Position();
            const RkFPoint endMarker = fEndPoint->MarkerPosition();
            fStartPoint->setSegment(endSeg);
            fEndPoint->setSegment(startSeg);
            fStartPoint->setMarkerPosition(endMarker);
            fEndPoint->setMarkerPosition(startMarker);
            fStartPoint->setPosition(endPos);
            fEndPoint->setPosition(startPos);
            syncImageRegistration();
        }
    });
    return exchanged;
}

// The point's stored GUIDs are resolved in the project. The marker is set only when found, so an
// unresolved marker keeps the current one, while the image and the segment are set even when the
// lookup gives null.
void TkDiscreteInterval::hookupPoint(TkDIPointItem* aPoint)
{
    TkDataMarker* marker =
        kFindItemDataMarker(fProject, aPoint->DataMarkerIDGUID(), aPoint->TemplateIDGUID());
    TkSegment* segment = kseg::findSegmentByGUID(fProject, aPoint->SegmentIDGUID());
    TkImage* image = fProject ? fProject->FindImage(aPoint->ImageIDGUID()) : nullptr;
    if (marker)
        aPoint->setDataMarker(marker);
    aPoint->setImage(image);
    aPoint->setSegment(kseg::asInterval(segment));
}

void TkDiscreteInterval::hookup()
{
    hookupPoint(fStartPoint.get());
    hookupPoint(fEndPoint.get());
    syncImageRegistration();
}

// The base handling runs first. A change from either point is relayed as is, and a core change
// first recalculates the stats, then relays. Changes from any other sender stop after the base.
void TkDiscreteInterval::doReceive(TkRadio* aSender)
{
    TkDBPersistent::doReceive(aSender);
    if (!aSender)
        return;
    if (aSender == fStartPoint.get() || aSender == fEndPoint.get()) {
        Transmit();
    } else if (aSender == fCore) {
        fIntervalStats->CalculateStats();
        Transmit();
    }
}

// Clearing fCore when the core disconnects means doReceive no longer matches it.
void TkDiscreteInterval::doDisconnect(TkRadio* aRadio)
{
    if (aRadio && aRadio == fCore)
        fCore = nullptr;
    TkDBPersistent::doDisconnect(aRadio);
}

// The value starts empty, and the start point answers first for any column it handles itself.
// Otherwise depth and length columns are computed from the two points, and the remaining types
// come from the stats; a type the stats do not know leaves the value empty. Example: atStdLength
// with end at 12.5 and start at 10.0 gives 2.5 formatted by the column.
void TkDiscreteInterval::onGetAutomaticValue(const TkTemplateColumn* aCol, QString& aValue) const
{
    aValue.clear();
    if (!aCol)
        return;
    const auto type = aCol->AutomaticType();
    if (fStartPoint->getAutomaticValue(type, aValue))
        return;
    const bool hasStart = kseg::measurable(fStartPoint.get());
    const bool hasEnd = kseg::measurable(fEndPoint.get());
    const TkItemStats& s = *fIntervalStats;
    bool needsStart = true;
    bool needsEnd = true;
    double value = 0.0;
    switch (type) {
    case TkTemplateColumn::atStdDepthFrom:
        value = fStartPoint->StdDepthM();
        needsEnd = false;
        break;
    case TkTemplateColumn::atStdDepthTo:
        value = fEndPoint->StdDepthM();
        needsStart = false;
        break;
    case TkTemplateColumn::atStackedDepthFrom:
        value = fStartPoint->StackedDepthM();
        needsEnd = false;
        break;
    case TkTemplateColumn::atStackedDepthTo:
        value = fEndPoint->StackedDepthM();
        needsStart = false;
        break;
    case TkTemplateColumn::atStdLength:
        value = fEndPoint->StdDepthM() - fStartPoint->StdDepthM();
        break;
    case TkTemplateColumn::atStackedLength:
        value = fEndPoint->StackedDepthM() - fStartPoint->StackedDepthM();
        break;
    default:
        if (!kItemStatsValue(type, s, value)) {
            aValue.clear();
            return;
        }
    }
    // "-/-" appears only when a point the value depends on is not measurable; a "From" column
    // needs only the start point and a "To" column only the end point.
    const bool available = (!needsStart || hasStart) && (!needsEnd || hasEnd);
    aValue = available ? aCol->FormatNumber(value) : QStringLiteral("-/-");
}

// The reading order, start then end, must match doSaveToStream. The hookup afterwards turns the
// GUIDs just read into the project's markers, segments and images.
void TkDiscreteInterval::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fStartPoint->LoadFromStream(stream);
    fEndPoint->LoadFromStream(stream);
    hookup();
}

void TkDiscreteInterval::doSaveToStream(ByteWriter& stream) const
{
    fStartPoint->SaveToStream(stream);
    fEndPoint->SaveToStream(stream);
}

void TkDiscreteInterval::doLoadFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doLoadFromDB(aDB);
    kLoadItemRow(aDB, kDiscIntervals, this);
}

void TkDiscreteInterval::doSaveToDB(TkDatabase* aDB)
{
    TkDBPersistent::doSaveToDB(aDB);
    // Without a project the row is saved under a default-constructed TkGUID.
    kSaveItemRow(aDB, kDiscIntervals, this, fProject ? fProject->ProjectIDGUID() : TkGUID(),
                 Image());
}

void TkDiscreteInterval::doDeleteFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doDeleteFromDB(aDB);
    kDeleteItemRow(aDB, kDiscIntervals, this);
}

// ---- TkDiscreteIntervalLog ------------------------------------------------------------------

TkDiscreteIntervalLog::TkDiscreteIntervalLog(TkDVProjectContext* aProject)
    : TkItemLog<TkDiscreteInterval>(aProject)
{
}

std::unique_ptr<TkDiscreteInterval> TkDiscreteIntervalLog::makeItem()
{
    return std::make_unique<TkDiscreteInterval>(fProject);
}

const TkItemTable& TkDiscreteIntervalLog::rowTable() const
{
    return kDiscIntervals;
}

// An interval counts as on an image or segment when either of its points is; the set variant
// applies the same test to each segment in aSegments.
bool TkDiscreteIntervalLog::itemOnImage(const TkDiscreteInterval* aItem,
                                        const TkImage* aImage) const
{
    return aItem->StartPoint()->Image() == aImage || aItem->EndPoint()->Image() == aImage;
}

bool TkDiscreteIntervalLog::itemOnSegment(const TkDiscreteInterval* aItem,
                                          const TkCoreInterval* aSegment) const
{
    return aItem->StartPoint()->Segment() == aSegment || aItem->EndPoint()->Segment() == aSegment;
}

bool TkDiscreteIntervalLog::itemOnSegments(
    const TkDiscreteInterval* aItem, const std::unordered_set<const TkCoreInterval*>& aSegments) const
{
    return aSegments.count(aItem->StartPoint()->Segment()) > 0 ||
           aSegments.count(aItem->EndPoint()->Segment()) > 0;
}

// Each placing variant orders the points, selects the interval and saves it before returning it.
TkDiscreteInterval* TkDiscreteIntervalLog::PlaceInterval(TkDataMarker* aDataMarker,
                                                         TkSegment* aStartSegment,
                                                         TkImage* aStartImage,
                                                         const RkFPoint& aStartPt,
                                                         TkSegment* aEndSegment,
                                                         TkImage* aEndImage,
                                                         const RkFPoint& aEndPt)
{
    return placeItem([&](TkDiscreteInterval* aItem) {
        aItem->place(aDataMarker, aStartSegment, aStartImage, aStartPt, aEndSegment, aEndImage,
                     aEndPt);
        aItem->FixStartAndEndPointPositions();
        aItem->setSelected(true);
        aItem->SaveToDB(database());
    });
}

TkDiscreteInterval* TkDiscreteIntervalLog::PlaceInterval(TkDataMarker* aDataMarker,
                                                         TkImage* aImage,
                                                         const RkFPoint& aPosition)
{
    return placeItem([&](TkDiscreteInterval* aItem) {
        aItem->placeMarker(aDataMarker, aImage, aPosition);
        aItem->FixStartAndEndPointPositions();
        aItem->setSelected(true);
        aItem->SaveToDB(database());
    });
}

// Both points start at the same offset on one segment, so the order check finds them in order and
// nothing is exchanged.
TkDiscreteInterval* TkDiscreteIntervalLog::PlaceInterval(TkDataMarker* aDataMarker,
                                                         TkSegment* aSegment,
                                                         const RkFPoint& aPosition)
{
    return placeItem([&](TkDiscreteInterval* aItem) {
        aItem->place(aDataMarker, aSegment, aPosition);
        aItem->FixStartAndEndPointPositions();
        aItem->setSelected(true);
        aItem->SaveToDB(database());
    });
}

// Nothing happens without a source log or when merging a log into itself; the merge and the
// reordering share one savepoint.
void TkDiscreteIntervalLog::AddDiscreteIntervals(TkDVProjectContext* aMergeProject)
{
    const TkDiscreteIntervalLog* source =
        aMergeProject ? aMergeProject->DiscIntervalLog() : nullptr;
    if (!source || source == this)
        return;
    kRunInSavepoint(database(), [&]() {
        mergeFrom(source);
        // The merged intervals, and this project's own where the merge moved the segments
        // under them, with their points in order. Should the change fail, those exchanged take
        // back their records before the merge puts back the rest.
        std::vector<TkDiscreteInterval*> outOfOrder;
        for (const auto& item : fItems)
            if (item->PointsOutOfOrder())
                outOfOrder.push_back(item.get());
        if (outOfOrder.empty())
            return;
        // On rollback the exchanged intervals get their records back and are hooked up again, so
        // their points re-resolve to the restored GUIDs.
        kUndoOnRollback(database(), kRecordsToRestore(outOfOrder, [](TkDiscreteInterval* aItem) {
                            aItem->hookup();
                        }));
        kForEachLive(outOfOrder, [&](TkDiscreteInterval* aItem) {
            aItem->FixStartAndEndPointPositions();
            aItem->SaveToDB(database());
        });
    });
}

// Stats are recalculated for every interval, with no check of whether anything changed.
void TkDiscreteIntervalLog::CalculateIntervalStats()
{
    for (const auto& item : fItems)
        item->CalculateStats();
}

void TkDiscreteIntervalLog::FixDiscreteIntervalPositions()
{
    // Each exchange broadcasts: an interval that a listener freed meanwhile is passed over.
    // Most calls find every interval in order, and pay one look at each.
    std::vector<TkDiscreteInterval*> outOfOrder;
    for (const auto& item : fItems)
        if (item->PointsOutOfOrder())
            outOfOrder.push_back(item.get());
    kForEachLive(std::move(outOfOrder),
                 [](TkDiscreteInterval* aItem) { aItem->FixStartAndEndPointPositions(); });
}

// A point is snapped only when its interval lies on the active image, the point has no segment,
// the interval has a data marker and a closest segment is found. The point then takes that
// segment, and its position becomes its marker position.
void TkDiscreteIntervalLog::SnapToSegmentLine()
{
    TkImageContainer* images = fProject ? fProject->ImageContainer() : nullptr;
    TkImage* active = images ? images->ActiveImage() : nullptr;
    // Each snap broadcasts: an interval that a listener freed meanwhile (its points with it)
    // is left alone from then on.
    kForEachLive(Items(), [&](TkDiscreteInterval* aItem) {
        // One freed-radio tracker serves each interval, checked before each point and again before
        // the points are reordered.
        const TkFreedRadios freed;
        for (TkPointItem* point : {static_cast<TkPointItem*>(aItem->StartPoint()),
                                   static_cast<TkPointItem*>(aItem->EndPoint())}) {
            if (freed.wasFreed(aItem))
                return;
            TkSegment* closest = nullptr;
            if (aItem->Image() && aItem->Image() == active && !point->Segment() &&
                aItem->DataMarker() && kseg::findClosestSegment(fProject, point, closest)) {
                point->BlockTransmit([&]() {
                    point->setSegment(kseg::asInterval(closest));
                    point->setPosition(point->MarkerPosition());
                });
            }
        }
        if (!freed.wasFreed(aItem))
            aItem->FixStartAndEndPointPositions();
    });
}
