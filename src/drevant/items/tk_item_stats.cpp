#include "drevant/items/tk_item_stats.h"

#if __has_include("drevant/drillcore/tk_interval_stats.h")
#define QUILLON_HAVE_INTERVAL_STATS 1
#include "drevant/drillcore/tk_interval_stats.h"
#else
// Without the core's statistics every value stays 0.
class TkIntervalStats {};
#endif

TkItemStats::TkItemStats(TkCoreItem* aEndItem)
    : fEndItem(aEndItem), fStats(std::make_unique<TkIntervalStats>())
{
#ifdef QUILLON_HAVE_INTERVAL_STATS
    fStats->setEndItem(fEndItem);
#endif
}

TkItemStats::~TkItemStats() = default;

void TkItemStats::setStartItem(TkCoreItem* aStartItem)
{
    fStartItem = aStartItem;
#ifdef QUILLON_HAVE_INTERVAL_STATS
    fStats->setStartItem(aStartItem);
#endif
}

void TkItemStats::CalculateStats()
{
#ifdef QUILLON_HAVE_INTERVAL_STATS
    fStats->CalculateStats();
#endif
}

#ifdef QUILLON_HAVE_INTERVAL_STATS
#define TK_STAT(name)                                                                              \
    double TkItemStats::name() const { return fStats->name(); }
#else
#define TK_STAT(name)                                                                              \
    double TkItemStats::name() const { return 0.0; }
#endif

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
