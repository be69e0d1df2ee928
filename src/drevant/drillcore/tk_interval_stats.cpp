/*
 * Sums core statistics between two core items by walking the core's interval list. intervalRange
 * turns the items into an index range of whole intervals. CalculateStats resets every result and
 * takes the depths from the items. It then adds the partial segment holding the start item, each
 * whole interval, and the partial segment holding the end item. Core loss is derived last, as
 * advance minus recovered length. Per-interval facts come from the core's held copy when there is
 * one, otherwise from the interval itself.
 */
#include "drevant/drillcore/tk_interval_stats.h"

#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/images/tk_core_item.h"

#include <cmath>

namespace {

using Kind = TkCoreInterval::TkIntervalKind;

// NaN or infinity becomes 0, so one bad offset cannot spoil every sum.
double finiteOr0(double aValue)
{
    return std::isfinite(aValue) ? aValue : 0.0;
}

// The item's distance into its interval in metres, or 0 when not finite.
double offsetOf(const TkCoreItem* aItem)
{
    return finiteOr0(aItem->intervalOffsetM());
}

// Returns false for nullptr, so callers may pass a missing start interval.
bool isSegment(const TkCoreInterval* aInterval)
{
    return aInterval && aInterval->IntervalKind() == Kind::ikSegment;
}

} // namespace

bool TkIntervalStats::CanCalculateStats() const
{
    // Without an end item, or with one outside any interval, there is nothing to measure to.
    return fEndItem && fEndItem->CoreInterval();
}

TkCore* TkIntervalStats::intervalRange(int& aFirst, int& aLast) const
{
    // Reset first, so the nullptr path leaves both indices at 0.
    aFirst = aLast = 0;
    TkCore* core = CanCalculateStats() ? fEndItem->Core() : nullptr;
    if (!core)
        return nullptr;
    TkCoreInterval* startInterval = fStartItem ? fStartItem->CoreInterval() : nullptr;
    // The start item's interval is only partly inside, so whole intervals begin after it; with no
    // start item they begin at 0. Example: start in interval 2 and end in interval 5 give [3, 5),
    // which is intervals 3 and 4.
    aFirst = startInterval ? core->IndexOfInterval(startInterval) + 1 : 0;
    aLast = core->IndexOfInterval(fEndItem->CoreInterval());
    return core;
}

std::vector<TkCoreInterval*> TkIntervalStats::Intervals() const
{
    int first = 0;
    int last = 0;
    TkCore* core = intervalRange(first, last);
    // Empty when both items share interval k (first = k+1, last = k) or when the end lies before
    // the start.
    if (!core || last <= first)
        return {};
    const std::vector<TkCoreInterval*>& intervals = core->Intervals();
    return {intervals.begin() + first, intervals.begin() + last};
}

void TkIntervalStats::addSegmentPiece(const TkCoreInterval* aSegment, double aLengthM,
                                      bool aCountBreak)
{
    // Only called for intervals already known to be segments, which makes this downcast valid.
    const auto* segment = static_cast<const TkSegment*>(aSegment);
    addPiece(aLengthM, segment->Solidity() == TkSegment::segSolid,
             segment->CoreBreak() == TkSegment::cbNatural,
             segment->CoreBreak() == TkSegment::cbMechanical, segment->RQDMContributor(),
             segment->RQDM_MechContributor(), aCountBreak);
}

void TkIntervalStats::addPiece(double aLengthM, bool aSolid, bool aNaturalBreak,
                               bool aMechanicalBreak, bool aRQDContributor,
                               bool aRQDMechContributor, bool aCountBreak)
{
    // Every piece counts as recovered core, but only solid pieces add to the solid sum and the
    // fracture counts.
    fTotalCoreRecoveredM += aLengthM;
    if (aSolid) {
        fSolidCoreRecoveredM += aLengthM;
        if (aCountBreak) {
            if (aNaturalBreak)
                fFracCount += 1.0;
            else if (aMechanicalBreak)
                fFracCount_Mech += 1.0;
        }
    }
    // The RQD sums are independent of solidity and aCountBreak.
    if (aRQDContributor)
        fRockQualityDesignationM += aLengthM;
    if (aRQDMechContributor)
        fRockQualityDesignationM_Mechanical += aLengthM;
}

void TkIntervalStats::CalculateStats()
{
    // Every result is reset so that an early return leaves zeros rather than the previous
    // calculation.
    fStdStartDepthM = fStdEndDepthM = fStackedStartDepthM = fStackedEndDepthM = 0.0;
    fTotalCoreRecoveredM = fSolidCoreRecoveredM = fAssignedCoreLossM = 0.0;
    fRockQualityDesignationM = fRockQualityDesignationM_Mechanical = 0.0;
    fStdAdvanceM = fStdTotalCoreLossM = fStackedAdvanceM = fStackedTotalCoreLossM = 0.0;
    fFracCount = fFracCount_Mech = 0.0;
    int first = 0;
    int last = 0;
    TkCore* core = intervalRange(first, last);
    if (!core)
        return;

    TkCoreInterval* startInterval = fStartItem ? fStartItem->CoreInterval() : nullptr;
    TkCoreInterval* endInterval = fEndItem->CoreInterval();
    const std::vector<TkCoreInterval*>& intervals = core->Intervals();
    if (fStartItem) {
        fStdStartDepthM = fStartItem->StdDepthM();
        fStackedStartDepthM = fStartItem->StackedDepthM();
    } else {
        fStdStartDepthM = 0.0;
        // Without a start item the standard depth starts at 0, but the stacked depth starts at the
        // core's own start depth.
        fStackedStartDepthM = core->StartDepthM(true);
    }
    fStdEndDepthM = fEndItem->StdDepthM();
    fStackedEndDepthM = fEndItem->StackedDepthM();
    fStdAdvanceM = fStdEndDepthM - fStdStartDepthM;
    fStackedAdvanceM = fStackedEndDepthM - fStackedStartDepthM;

    // When both items lie in one interval, only the stretch between their offsets counts, and the
    // end piece below is skipped.
    const bool sameInterval = startInterval && startInterval == endInterval;
    if (isSegment(startInterval)) {
        // Example: in a 1.2 m segment with the start offset at 0.5, an end in a later interval
        // gives 0.7 m. An end in the same segment at offset 0.9 gives 0.4 m.
        const double r = sameInterval
                             ? offsetOf(fEndItem) - offsetOf(fStartItem)
                             : core->IntervalLengthM(startInterval) - offsetOf(fStartItem);
        // The start piece never adds to the fracture counts.
        addSegmentPiece(startInterval, r, false);
    }
    for (int i = first; i < last; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const TkCoreInterval* interval = intervals[k];
        // What the core holds during a full calculation spares reading every interval.
        if (const TkCore::RkHeldInterval* held = core->HeldInterval(k, interval)) {
            // Held spacers go to assigned core loss, as ikSpacer does below, and never count as
            // recovered core.
            if (held->spacer) {
                fAssignedCoreLossM += held->lengthM;
            } else {
                addPiece(held->lengthM, held->solid, held->naturalBreak, held->mechanicalBreak,
                         held->rqdContributor, held->rqdMechContributor, true);
            }
            continue;
        }
        switch (interval->IntervalKind()) {
        case Kind::ikSegment:
            addSegmentPiece(interval, core->IntervalLengthM(interval), true);
            break;
        case Kind::ikSpacer:
            fAssignedCoreLossM += core->IntervalLengthM(interval);
            break;
        // Core blocks and other kinds add nothing.
        case Kind::ikCoreBlock:
        case Kind::ikOther:
            break;
        }
    }
    // The offset is the length of the end segment lying before the end item.
    if (!sameInterval && isSegment(endInterval))
        addSegmentPiece(endInterval, offsetOf(fEndItem), true);

    // Loss can be negative when more core is recovered than advanced. Example: an advance of 3.0
    // with 2.6 recovered gives 0.4.
    fStdTotalCoreLossM = fStdAdvanceM - fTotalCoreRecoveredM;
    fStackedTotalCoreLossM = fStackedAdvanceM - fTotalCoreRecoveredM;
}
