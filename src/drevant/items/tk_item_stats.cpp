/*
 * Owns a TkIntervalStats through unique_ptr, passes it the interval's end item (fixed at
 * construction) and start item (settable later), and forwards each statistic getter to it. The
 * getters only forward and never call CalculateStats themselves. kItemStatsValue maps template
 * column types onto these figures, negating the core-loss ones.
 */
#include "drevant/items/tk_item_stats.h"

#include "drevant/drillcore/tk_interval_stats.h"

TkItemStats::TkItemStats(TkCoreItem* aEndItem)
    : fEndItem(aEndItem), fStats(std::make_unique<TkIntervalStats>())
{
    // Only the end item is known at construction, so the start item stays null in both objects
    // until setStartItem.
    fStats->setEndItem(fEndItem);
}

TkItemStats::~TkItemStats() = default;

void TkItemStats::setStartItem(TkCoreItem* aStartItem)
{
    // The start item is kept here as well, so StartItem can answer without asking TkIntervalStats.
    fStartItem = aStartItem;
    fStats->setStartItem(aStartItem);
}

void TkItemStats::CalculateStats()
{
    fStats->CalculateStats();
}

// Each expansion defines one const getter returning the TkIntervalStats value of the same name;
// for example, TK_STAT(FracCount) gives TkItemStats::FracCount.
#define TK_STAT(name)                                                                              \
    double TkItemStats::name() const { return fStats->name(); }

TK_STAT(StdStartDepthM)
TK_STAT(StdEndDepthM)
TK_STAT(StackedStartDepthM)
TK_STAT(StackedEndDepthM)
TK_STAT(TotalCoreRecoveredM)
TK_STAT(SolidCoreRecoveredM)
TK_STAT(AssignedCoreLossM)
TK_STAT(RockQualityDesignationM)
TK_STAT(RockQualityDesignationM_Mechanical)
TK_STAT(StdAdvanceM)
TK_STAT(StdTotalCoreLossM)
TK_STAT(StackedAdvanceM)
TK_STAT(StackedTotalCoreLossM)
TK_STAT(FracCount)
TK_STAT(FracCount_Mech)

bool kItemStatsValue(TkTemplateColumn::TkAutomaticType aType, const TkItemStats& aStats,
                     double& aValue)
{
    const TkItemStats& s = aStats;
    switch (aType) {
    case TkTemplateColumn::atSolidCoreRecovered: aValue = s.SolidCoreRecoveredM(); return true;
    case TkTemplateColumn::atTotalCoreRecovered: aValue = s.TotalCoreRecoveredM(); return true;
    // Core-loss figures are reported as negative numbers, as are the standard and stacked total
    // losses below.
    case TkTemplateColumn::atAssignedCoreLoss: aValue = -s.AssignedCoreLossM(); return true;
    case TkTemplateColumn::atRockQualityDesignationM:
        aValue = s.RockQualityDesignationM();
        return true;
    case TkTemplateColumn::atRockQualityDesignationM_Mechanical:
        aValue = s.RockQualityDesignationM_Mechanical();
        return true;
    case TkTemplateColumn::atStdTotalCoreLoss: aValue = -s.StdTotalCoreLossM(); return true;
    case TkTemplateColumn::atStackedTotalCoreLoss:
        aValue = -s.StackedTotalCoreLossM();
        return true;
    case TkTemplateColumn::atMatrixRubbleLength:
        // Rubble is the recovered length that is not solid: 3.0 m total and 2.4 m solid give 0.6.
        aValue = s.TotalCoreRecoveredM() - s.SolidCoreRecoveredM();
        return true;
    case TkTemplateColumn::atUnassignedCoreLossMStd:
        // The unassigned loss is the total loss minus the assigned loss, negated: 0.5 total and
        // 0.2 assigned give -0.3.
        aValue = -(s.StdTotalCoreLossM() - s.AssignedCoreLossM());
        return true;
    case TkTemplateColumn::atUnassignedCoreLossMStacked:
        aValue = -(s.StackedTotalCoreLossM() - s.AssignedCoreLossM());
        return true;
    case TkTemplateColumn::atFracCount: aValue = s.FracCount(); return true;
    case TkTemplateColumn::atFracCount_Mech: aValue = s.FracCount_Mech(); return true;
    // For any other type aValue is left untouched and the caller falls back to its own handling.
    default: return false;
    }
}
