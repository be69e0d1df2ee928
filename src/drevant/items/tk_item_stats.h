#pragma once
// The statistics an interval item owns between its start item and its end item (depths,
// advances, recovery, core loss, RQD, fracture counts), held behind one small class so that
// the items depend on the core's statistics in one place.
#include "logformat/tk_template_column.h"

#include <memory>

class TkCoreItem;
class TkIntervalStats;

class TkItemStats {
public:
    explicit TkItemStats(TkCoreItem* aEndItem);
    ~TkItemStats();
    TkItemStats(const TkItemStats&) = delete;
    TkItemStats& operator=(const TkItemStats&) = delete;

    TkCoreItem* StartItem() const { return fStartItem; }
    void setStartItem(TkCoreItem* aStartItem);
    void CalculateStats();

    double StdStartDepthM() const;
    double StdEndDepthM() const;
    double StackedStartDepthM() const;
    double StackedEndDepthM() const;
    double TotalCoreRecoveredM() const;
    double SolidCoreRecoveredM() const;
    double AssignedCoreLossM() const;
    double RockQualityDesignationM() const;
    double RockQualityDesignationM_Mechanical() const;
    double StdAdvanceM() const;
    double StdTotalCoreLossM() const;
    double StackedAdvanceM() const;
    double StackedTotalCoreLossM() const;
    double FracCount() const;
    double FracCount_Mech() const;

private:
    TkCoreItem* fStartItem = nullptr;
    TkCoreItem* fEndItem;
    std::unique_ptr<TkIntervalStats> fStats;
};

// The value of a recovery, core-loss, RQD or fracture-count column from aStats; false for
// other column types.
bool kItemStatsValue(TkTemplateColumn::TkAutomaticType aType, const TkItemStats& aStats,
                     double& aValue);
