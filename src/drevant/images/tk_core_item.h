#pragma once
// Core items: image elements that lie inside a core interval and so have a depth, and
// segment items, core items attached to a segment with a marker position on the image.
//
// Here images and the core (drillcore/) include each other, and only here: an element of a
// photograph registers with the core that numbers it, and the core's intervals lie on
// photographs. Every other include among the folders of the model runs downward: base/ (the
// plumbing), then surveys/, images/ and drillcore/, items/, project/, model/.
#include "drevant/images/tk_image_element.h"

class TkCoreInterval;

class TkCoreItem : public TkImageElement {
public:
    static constexpr quint32 CURRENT_VERSION = 2;

    // Registers with aCore as an image element and as a core item.
    explicit TkCoreItem(TkCore* aCore);
    ~TkCoreItem() override;
    TkCoreItem* asCoreItem() final { return this; }

    TkCoreInterval* CoreInterval() const { return fCoreInterval; }
    // No notification.
    void setCoreInterval(TkCoreInterval* aCoreInterval) { fCoreInterval = aCoreInterval; }
    int CoreItemIdx() const { return fCoreItemIdx; }
    void setCoreItemIdx(int aCoreItemIdx) { fCoreItemIdx = aCoreItemIdx; }

    // Distance in metres of the item from the start of its core interval along the core.
    virtual double intervalOffsetM() const = 0;
    // The depth in the interval's standard (stacked) depth interval; -1 outside every
    // interval.
    double StdDepthM() const;
    double StackedDepthM() const;

    // Order of core items, negative when this one comes first: by interval, then by offset
    // in it; items in an interval before those without one, which compare as elements.
    virtual int CompareTo(const TkCoreItem* aCoreItem) const;
    // What orders items at one place in the core, the same in every session and every load:
    // the identity of the stored object the item is, or is part of, and which part (0 for an
    // item stored on its own).
    virtual TkGUID OrderIdentity(int& aPart) const
    {
        aPart = 0;
        return IDGUID();
    }

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkCoreInterval* fCoreInterval = nullptr;
    int fCoreItemIdx = -1;
};

// A core item attached to a segment. The item listens to its segment; when the segment goes,
// the item forgets it (and the interval it gave) but keeps its identity, so a later hook-up
// by identity finds the segment again.
class TkSegmentItem : public TkCoreItem {
public:
    static constexpr quint32 CURRENT_VERSION = 2;

    using TkCoreItem::TkCoreItem;
    ~TkSegmentItem() override;

    TkCoreInterval* Segment() const { return fSegment; }
    // Listens to aSegment instead of the old one; aSegment also becomes the item's core
    // interval and gives it its image. With nullptr the identity and the image stay.
    void setSegment(TkCoreInterval* aSegment);
    // Off its segment, as a load finds the item before it is linked (a record put back is read
    // so, kRestoreFromRecord).
    void takeOffSegments() { setSegment(nullptr); }
    const TkGUID& SegmentIDGUID() const { return fSegmentIDGUID; }
    const RkFPoint& MarkerPosition() const { return fMarkerPosition; }
    void setMarkerPosition(const RkFPoint& aPosition);
    // Places the item on an image without a segment.
    void placeMarker(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition);

    RkFPoint ImagePosition() const override { return fMarkerPosition; }

protected:
    virtual void doSetSegment() {}
    void doDisconnect(TkRadio* aRadio) override;

    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkCoreInterval* fSegment = nullptr;
    TkGUID fSegmentIDGUID;
    RkFPoint fMarkerPosition;
};
