#pragma once
// Statistics of the core between a start item and an end item: standard and stacked depths
// and advances, recovered core (total and solid), assigned core loss, the two RQD sums, core
// loss and fracture counts. Core blocks and interval items own one each and decide when it is
// recalculated. A segment without a usable length counts 0, as does a non-finite item offset.
// During a full calculation the core holds the lengths and whatever else the statistics read
// of each interval (TkCore::HeldInterval, TkCore::IntervalLengthM).
#include <vector>

class TkCore;
class TkCoreInterval;
class TkCoreItem;

class TkIntervalStats {
public:
    TkIntervalStats() = default;
    TkIntervalStats(const TkIntervalStats&) = delete;
    TkIntervalStats& operator=(const TkIntervalStats&) = delete;

    TkCoreItem* StartItem() const { return fStartItem; }
    // nullptr: from the top of the hole.
    void setStartItem(TkCoreItem* aStartItem) { fStartItem = aStartItem; }
    TkCoreItem* EndItem() const { return fEndItem; }
    void setEndItem(TkCoreItem* aEndItem) { fEndItem = aEndItem; }

    // The end item is assigned and lies in a core interval.
    bool CanCalculateStats() const;
    // Every result 0, then recomputed when CanCalculateStats.
    void CalculateStats();

    double StdStartDepthM() const { return fStdStartDepthM; }
    double StdEndDepthM() const { return fStdEndDepthM; }
    double StackedStartDepthM() const { return fStackedStartDepthM; }
    double StackedEndDepthM() const { return fStackedEndDepthM; }
    double TotalCoreRecoveredM() const { return fTotalCoreRecoveredM; }
    double SolidCoreRecoveredM() const { return fSolidCoreRecoveredM; }
    double AssignedCoreLossM() const { return fAssignedCoreLossM; }
    double RockQualityDesignationM() const { return fRockQualityDesignationM; }
    double RockQualityDesignationM_Mechanical() const
    {
        return fRockQualityDesignationM_Mechanical;
    }
    double StdAdvanceM() const { return fStdAdvanceM; }
    double StdTotalCoreLossM() const { return fStdTotalCoreLossM; }
    double StackedAdvanceM() const { return fStackedAdvanceM; }
    double StackedTotalCoreLossM() const { return fStackedTotalCoreLossM; }
    double FracCount() const { return fFracCount; }
    double FracCount_Mech() const { return fFracCount_Mech; }
    // The intervals lying wholly between the start and the end item, read from the core's
    // list when asked (so never one freed since the last calculation).
    std::vector<TkCoreInterval*> Intervals() const;

private:
    // The core and the index range [aFirst, aLast) of the intervals between the items;
    // nullptr when the statistics cannot be calculated.
    TkCore* intervalRange(int& aFirst, int& aLast) const;
    void addSegmentPiece(const TkCoreInterval* aSegment, double aLengthM, bool aCountBreak);
    void addPiece(double aLengthM, bool aSolid, bool aNaturalBreak, bool aMechanicalBreak,
                  bool aRQDContributor, bool aRQDMechContributor, bool aCountBreak);

    TkCoreItem* fStartItem = nullptr;
    TkCoreItem* fEndItem = nullptr;
    double fStdStartDepthM = 0.0;
    double fStdEndDepthM = 0.0;
    double fStackedStartDepthM = 0.0;
    double fStackedEndDepthM = 0.0;
    double fTotalCoreRecoveredM = 0.0;
    double fSolidCoreRecoveredM = 0.0;
    double fAssignedCoreLossM = 0.0;
    double fRockQualityDesignationM = 0.0;
    double fRockQualityDesignationM_Mechanical = 0.0;
    double fStdAdvanceM = 0.0;
    double fStdTotalCoreLossM = 0.0;
    double fStackedAdvanceM = 0.0;
    double fStackedTotalCoreLossM = 0.0;
    double fFracCount = 0.0;
    double fFracCount_Mech = 0.0;
};
