/*
 * Gives image elements that lie in a core interval a depth and an order along the core, and ties
 * segment items to a segment they listen to. A core item registers with its core on construction.
 * On destruction it drops its interval and unregisters. Its depths come from the interval's
 * standard or stacked depth interval, at the offset the subclass reports. A segment item takes its
 * interval, identity and image from the segment it is set to. When that segment disconnects, the
 * item clears both pointers but keeps the stored identity. Each type writes its base class's
 * version ahead of the base data.
 */
#include "drevant/images/tk_core_item.h"

#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_interval.h"

TkCoreItem::TkCoreItem(TkCore* aCore) : TkImageElement(aCore)
{
    // Without a core there is no registration; the destructor checks Core() before unregistering
    // in the same way.
    if (aCore)
        aCore->registerCoreItem(this);
}

TkCoreItem::~TkCoreItem()
{
    setCoreInterval(nullptr);
    if (Core())
        Core()->unregisterCoreItem(this);
}

double TkCoreItem::StdDepthM() const
{
    // An item in no interval gets -1. Otherwise the interval maps the subclass's offset to a
    // depth.
    return fCoreInterval ? fCoreInterval->StdDepthInterval().DepthOf(intervalOffsetM()) : -1.0;
}

double TkCoreItem::StackedDepthM() const
{
    return fCoreInterval ? fCoreInterval->StackedDepthInterval().DepthOf(intervalOffsetM()) : -1.0;
}

int TkCoreItem::CompareTo(const TkCoreItem* aCoreItem) const
{
    const TkCoreInterval* a = fCoreInterval;
    const TkCoreInterval* b = aCoreItem->fCoreInterval;
    if (a && b) {
        // The core index decides first. For example, an item in core 1 at offset 0.8 comes before
        // one in core 2 at offset 0.1, giving -1.
        if (a->CoreIdx() != b->CoreIdx())
            return a->CoreIdx() < b->CoreIdx() ? -1 : 1;
        const double offsetA = intervalOffsetM();
        const double offsetB = aCoreItem->intervalOffsetM();
        if (offsetA < offsetB)
            return -1;
        // Equal offsets give 0. A NaN offset also gives 0 against every offset, since both
        // comparisons are false.
        return offsetA > offsetB ? 1 : 0;
    }
    if (a)
        return -1;
    if (b)
        return 1;
    // Only when neither item has an interval does the element order decide.
    return CompareToElement(aCoreItem);
}

void TkCoreItem::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // Version 1 records hold no base version, so the base is read as version 1.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkImageElement::CURRENT_VERSION) : 1;
    TkImageElement::doLoadFromStream(stream, base);
}

void TkCoreItem::doSaveToStream(ByteWriter& stream) const
{
    writeVersionToStream(stream, TkImageElement::CURRENT_VERSION);
    TkImageElement::doSaveToStream(stream);
}

// ---- TkSegmentItem --------------------------------------------------------------------------

TkSegmentItem::~TkSegmentItem()
{
    // While this is still a segment item, so that its own disconnect runs.
    StopListeningToAll();
}

void TkSegmentItem::setSegment(TkCoreInterval* aSegment)
{
    BlockTransmit([&]() {
        // Stopping on the old segment first means a later disconnect from it cannot clear the new
        // one.
        if (fSegment)
            StopListeningTo(fSegment);
        fSegment = aSegment;
        setCoreInterval(aSegment);
        if (aSegment) {
            ListenTo(aSegment);
            // The identity is only overwritten by a real segment, so setting nullptr keeps it for
            // a later hook-up by identity.
            fSegmentIDGUID = aSegment->IDGUID();
            setImage(aSegment->Image());
        }
        // The subclass hook runs inside the same block, after the segment, interval and image are
        // set.
        doSetSegment();
    });
}

void TkSegmentItem::doDisconnect(TkRadio* aRadio)
{
    // Only a disconnect from the current segment clears it. The interval is cleared only while it
    // is still that segment.
    if (fSegment && aRadio == fSegment) {
        if (CoreInterval() == fSegment)
            setCoreInterval(nullptr);
        fSegment = nullptr;
    }
    TkCoreItem::doDisconnect(aRadio);
}

void TkSegmentItem::setMarkerPosition(const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        fMarkerPosition = aPosition;
        registerModification();
    });
}

void TkSegmentItem::placeMarker(TkDataMarker* aDataMarker, TkImage* aImage,
                                const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        // Leaving the segment stops listening and clears the interval, while the stored segment
        // identity stays.
        setSegment(nullptr);
        setDataMarker(aDataMarker);
        setImage(aImage);
        fMarkerPosition = aPosition;
        registerModification();
    });
}

void TkSegmentItem::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkCoreItem::CURRENT_VERSION) : 1;
    TkCoreItem::doLoadFromStream(stream, base);
    fSegmentIDGUID = stream.readGuid();
    // Marker positions exist only from version 2 on; older records keep the default point.
    if (aVersion >= 2) {
        fMarkerPosition.X = stream.readDouble();
        fMarkerPosition.Y = stream.readDouble();
    }
}

void TkSegmentItem::doSaveToStream(ByteWriter& stream) const
{
    writeVersionToStream(stream, TkCoreItem::CURRENT_VERSION);
    TkCoreItem::doSaveToStream(stream);
    stream.writeGuid(fSegmentIDGUID);
    stream.writeDouble(fMarkerPosition.X);
    stream.writeDouble(fMarkerPosition.Y);
}
