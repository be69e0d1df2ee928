#pragma once
// Discrete intervals: a stretch of core between two point items of their own, start and end,
// which may lie on different segments and images; and the project's owning list of them with
// their rows in DiscIntervals. The interval, not its points, is registered with the images
// its points lie on, and it leaves every image it registered with as its points move or when
// it goes.
#include "drevant/items/tk_item_stats.h"
#include "drevant/items/tk_point_item.h"

#include <unordered_set>
#include <vector>

class TkDiscreteInterval : public TkDBPersistent {
    TK_RECORD_INFO("{4266A5C8-3CCF-4F9D-8C12-2B76DDB13B24}", 1, "TkDiscreteInterval")

public:
    // A point of a discrete interval: never registered with its image's managers itself; it
    // tells its interval when it changes images.
    class TkDIPointItem : public TkPointItem {
    public:
        TkDIPointItem(TkCore* aCore, TkDiscreteInterval* aOwner);
        TkDiscreteInterval* Owner() const { return fOwner; }
        // The interval's identity (a point's own is not kept: a load gives it a new one), the
        // start point part 0, the end point 1.
        TkGUID OrderIdentity(int& aPart) const override;

    protected:
        void doBeforeSetImage() override {}
        void doAfterSetImage() override;

    private:
        friend class TkDiscreteInterval;
        TkDiscreteInterval* fOwner;
    };

    explicit TkDiscreteInterval(TkDVProjectContext* aProject);
    ~TkDiscreteInterval() override;

    TkDVProjectContext* Project() const { return fProject; }
    TkDIPointItem* StartPoint() const { return fStartPoint.get(); }
    TkDIPointItem* EndPoint() const { return fEndPoint.get(); }
    // Both points off their segments, as a load finds them before they are linked.
    void takeOffSegments()
    {
        fStartPoint->takeOffSegments();
        fEndPoint->takeOffSegments();
    }
    const TkItemStats& IntervalStats() const { return *fIntervalStats; }
    void CalculateStats() { fIntervalStats->CalculateStats(); }

    // The item properties of the start point.
    TkDataMarker* DataMarker() const { return fStartPoint->DataMarker(); }
    const TkGUID& DataMarkerIDGUID() const { return fStartPoint->DataMarkerIDGUID(); }
    TkImage* Image() const { return fStartPoint->Image(); }
    TkCoreInterval* Segment() const { return fStartPoint->Segment(); }
    TkTemplateRow* TemplateRow() const { return fStartPoint->TemplateRow(); }
    const QString& CreatedBy() const { return fStartPoint->CreatedBy(); }
    double CreationDateTime() const { return fStartPoint->CreationDateTime(); }
    // The later of the points' modification times, and who made it (the start point's on a
    // tie).
    double ModificationDateTime() const;
    QString ModifiedBy() const;
    void setDataMarker(TkDataMarker* aDataMarker);
    void changeDataMarkerIDGUID(const TkGUID& aNewIDGUID);
    bool Selected() const { return fSelected; }

    // The interval's place in its images' managers of discrete intervals (TkSlottedRegistry);
    // an interval on two images is found in the second through the registry's own index.
    struct RegistrySlots {
        int kind = -1;
    };
    RegistrySlots& registrySlots() const { return fRegistrySlots; }
    void setSelected(bool aSelected);

    void place(TkDataMarker* aDataMarker, TkSegment* aSegment, const RkFPoint& aPosition);
    void place(TkDataMarker* aDataMarker, TkSegment* aStartSeg, TkImage* aStartImg,
               const RkFPoint& aStartPt, TkSegment* aEndSeg, TkImage* aEndImage,
               const RkFPoint& aEndPt);
    void placeMarker(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition);
    // Both points lie on segments, the start below the end in core order: on one segment
    // further from its start, else on a segment that comes after the end's. Decided from the
    // segments themselves, not from the core indexes of the last calculation, so that it holds
    // also before the core is put in order (in a load, after a change of segments).
    bool PointsOutOfOrder() const;
    // Exchanges the points when the start lies below the end (PointsOutOfOrder); true when it
    // did. Transmits in either case.
    bool FixStartAndEndPointPositions();
    // Links both points after load.
    void hookup();

    // The images the interval is registered with.
    const std::vector<TkImage*>& RegisteredImages() const { return fRegisteredImages; }

protected:
    void doReceive(TkRadio* aSender) override;
    void doDisconnect(TkRadio* aRadio) override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    friend class TkDIPointItem;
    // Leaves the images no point lies on any more and registers with those they lie on.
    void syncImageRegistration();
    void unregisterAll();
    void onGetAutomaticValue(const TkTemplateColumn* aCol, QString& aValue) const;
    void hookupPoint(TkDIPointItem* aPoint);

    TkDVProjectContext* fProject;
    TkCore* fCore;
    std::unique_ptr<TkDIPointItem> fStartPoint;
    std::unique_ptr<TkDIPointItem> fEndPoint;
    std::unique_ptr<TkItemStats> fIntervalStats;
    bool fSelected = false;
    std::vector<TkImage*> fRegisteredImages;
    mutable RegistrySlots fRegistrySlots;
};

class TkDiscreteIntervalLog : public TkItemLog<TkDiscreteInterval> {
    TK_RECORD_INFO("{429457FA-4F05-461B-AEAD-F8B36A664C31}", 1, "TkDiscreteIntervalLog")

public:
    explicit TkDiscreteIntervalLog(TkDVProjectContext* aProject);

    std::vector<TkDiscreteInterval*> DiscreteIntervals() const { return Items(); }
    TkDiscreteInterval* PlaceInterval(TkDataMarker* aDataMarker, TkSegment* aStartSegment,
                                      TkImage* aStartImage, const RkFPoint& aStartPt,
                                      TkSegment* aEndSegment, TkImage* aEndImage,
                                      const RkFPoint& aEndPt);
    TkDiscreteInterval* PlaceInterval(TkDataMarker* aDataMarker, TkImage* aImage,
                                      const RkFPoint& aPosition);
    TkDiscreteInterval* PlaceInterval(TkDataMarker* aDataMarker, TkSegment* aSegment,
                                      const RkFPoint& aPosition);
    int RemoveInterval(TkDiscreteInterval* aInterval) { return removeItem(aInterval); }
    void RemoveIntervals(const std::vector<TkDiscreteInterval*>& aIntervals)
    {
        removeItems(aIntervals);
    }
    bool FindDiscreteIntervalByGUID(const TkGUID& aGUID, TkDiscreteInterval*& aInterval) const
    {
        return findByGUID(aGUID, aInterval);
    }
    // Merges the intervals of another project by identity; then every interval whose points
    // are out of order (a merged one, or one of this project's on segments the merge moved)
    // has them exchanged and is saved again.
    void AddDiscreteIntervals(TkDVProjectContext* aMergeProject);
    void CalculateIntervalStats();
    // Puts the points of every interval in order, in memory only; a load runs it before the
    // core's calculation.
    void FixDiscreteIntervalPositions();
    void SnapToSegmentLine();
    void hookup(TkDiscreteInterval* aInterval) override { aInterval->hookup(); }

protected:
    std::unique_ptr<TkDiscreteInterval> makeItem() override;
    const TkItemTable& rowTable() const override;
    bool itemOnImage(const TkDiscreteInterval* aItem, const TkImage* aImage) const override;
    bool itemOnSegment(const TkDiscreteInterval* aItem,
                       const TkCoreInterval* aSegment) const override;
    bool itemOnSegments(const TkDiscreteInterval* aItem,
                        const std::unordered_set<const TkCoreInterval*>& aSegments) const override;
};
