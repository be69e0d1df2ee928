#pragma once
// Continuous intervals: a chain of end points of one data marker, each closing the interval
// that starts at the previous end point of the marker in core order, and the project's owning
// list of them with their rows in ContIntervals.
//
// An end point relays its start point's own changes one step only: a change that the start
// point itself relayed goes no further, so no change recurses down a chain.
#include "drevant/items/tk_item_stats.h"
#include "drevant/items/tk_point_item.h"

class TkPathSurvey;

class TkContinuousIntervalEndPoint : public TkPointItem {
    TK_RECORD_INFO("{06EC746C-10FD-4875-A474-D2676D6357E3}", 2, "TkContinuousIntervalEndPoint")

public:
    static constexpr quint32 CURRENT_VERSION = 2;
    // Set on a transmission that only passes on the start point's change.
    static constexpr quint32 CG_RELAYED = 0x40000000;

    explicit TkContinuousIntervalEndPoint(TkCore* aCore);
    ~TkContinuousIntervalEndPoint() override;

    TkContinuousIntervalEndPoint* StartPoint() const { return fStartPoint; }
    void setStartPoint(TkContinuousIntervalEndPoint* aStartPoint);
    const TkItemStats& IntervalStats() const { return *fIntervalStats; }
    void CalculateStats() { fIntervalStats->CalculateStats(); }

protected:
    void doReceive(TkRadio* aSender) override;
    void doDisconnect(TkRadio* aRadio) override;
    void doSetSegment() override;
    void doBeforeSetImage() override;
    void doAfterSetImage() override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    void onGetAutomaticValue(const TkTemplateColumn* aCol, QString& aValue) const;

    TkContinuousIntervalEndPoint* fStartPoint = nullptr;
    std::unique_ptr<TkItemStats> fIntervalStats;
    bool fListensToCore = false;
};

// The depths of a placement walk from aStartDepth towards aEndDepth every |aSpacing|:
// n = round(|end - start| / |spacing|) (floor where the spacing does not divide the range,
// so no depth lies beyond the end) and start + i * step for i = 0..n, so the end is reached
// without drift; one depth for a zero (or non-finite) spacing. Raises EkException
// "Too many positions to place (more than 100,000)." beyond 100,000 depths, and gives none
// for non-finite bounds.
std::vector<double> kPlacementDepths(double aStartDepth, double aEndDepth, double aSpacing);

class TkContIntervalEndPointLog : public TkItemLog<TkContinuousIntervalEndPoint> {
    TK_RECORD_INFO("{D671DF24-4D46-428F-A0DF-7BBA924FCFE3}", 1, "TkContIntervalEndPointLog")

public:
    static constexpr int kMaxPlacements = 100000;

    explicit TkContIntervalEndPointLog(TkDVProjectContext* aProject);
    ~TkContIntervalEndPointLog() override;

    std::vector<TkContinuousIntervalEndPoint*> EndPoints() const { return Items(); }
    // On the image without a segment, selected; saved at once.
    TkContinuousIntervalEndPoint* PlaceEndPoint(TkDataMarker* aDataMarker, TkImage* aImage,
                                                const RkFPoint& aPosition);
    // On the segment, not selected; saved at once.
    TkContinuousIntervalEndPoint* PlaceEndPoint(TkDataMarker* aDataMarker, TkSegment* aSegment,
                                                const RkFPoint& aPosition);
    int RemoveEndPoint(TkContinuousIntervalEndPoint* aEndPoint) { return removeItem(aEndPoint); }
    void RemoveEndPoints(const std::vector<TkContinuousIntervalEndPoint*>& aEndPoints)
    {
        removeItems(aEndPoints);
    }
    void RemoveAllItems(TkDataMarker* aDataMarker);
    bool FindEndPointByGUID(const TkGUID& aGUID, TkContinuousIntervalEndPoint*& aEndPoint) const
    {
        return findByGUID(aGUID, aEndPoint);
    }
    // Each end point of a continuous-interval marker starts at the one before it of the same
    // marker in core order; the first at none. One pass over the core's items.
    void AssignStartPoints();
    void AddEndPoints(TkDVProjectContext* aMergeProject);
    void SnapToSegmentLine();
    void hookup(TkContinuousIntervalEndPoint* aEndPoint) override;

    // Places end points of aDataMarker at the depths of a walk from aStartDepth to aEndDepth
    // (kPlacementDepths), each where the segment log maps the depth onto a segment; depths
    // in gaps are skipped. One depth-assignment block, one savepoint, one assignment of start
    // points and one full calculation; a failure places nothing. The walk over true vertical
    // depth converts each value through aPathSurvey first.
    void PlaceDataMarkerByBHDepth(TkDataMarker* aDataMarker, bool aUseStdDepth,
                                  double aStartDepth, double aEndDepth, double aSpacing);
    void PlaceDataMarkerByTVDDepth(TkDataMarker* aDataMarker, bool aUseStdDepth,
                                   double aStartDepth, double aEndDepth, double aSpacing,
                                   const TkPathSurvey* aPathSurvey);

protected:
    void doReceive(TkRadio* aSender) override;
    std::unique_ptr<TkContinuousIntervalEndPoint> makeItem() override;
    const TkItemTable& rowTable() const override;
    void afterRemoval() override;

private:
    void placeAtDepths(TkDataMarker* aDataMarker, bool aUseStdDepth,
                       const std::vector<double>& aDepths);

    bool fAssigning = false;
};
