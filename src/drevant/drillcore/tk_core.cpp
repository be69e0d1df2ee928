#include "drevant/drillcore/tk_core.h"

#include "core/files_misc.h"
#include "core/tk_invariants.h"
#include "core/tk_safe_sort.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/images/tk_core_item.h"
#include "drevant/images/tk_image.h"
#include "logformat/tk_log_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

void TkCore::registerCoreInterval(TkCoreInterval* aCoreInterval)
{
    std::vector<TkCoreInterval*>& list = intervals();
    if (!aCoreInterval || !fIntervalSet.insert(aCoreInterval).second)
        return;
    dropIntervalLengths();
    list.push_back(aCoreInterval);
    aCoreInterval->setCoreIdx(static_cast<int>(list.size()) - 1);
    // Without an image it compares after every interval with one, and after every interval
    // without one numbered with its place: the search would end where it stands.
    if (fAppendingIntervals && !aCoreInterval->Image())
        return;
    fAppendingIntervals = false;
    InsertCoreInterval(aCoreInterval);
}

void TkCore::BeginAppendingIntervals()
{
    fAppendingIntervals = fIntervals.empty() && fIntervalHoles == 0;
}

void TkCore::unregisterCoreInterval(TkCoreInterval* aCoreInterval)
{
    fAppendingIntervals = false;
    dropIntervalLengths();
    if (!aCoreInterval || fIntervalSet.erase(aCoreInterval) == 0)
        return;
    if (fIntervalSet.empty()) {
        fIntervals.clear();
        fIntervalHoles = 0;
        return;
    }
    // The core index is the place unless a sort left it stale; holes move nothing, so it
    // stays the place while many intervals go one after another.
    const int hint = aCoreInterval->CoreIdx();
    auto place = fIntervals.end();
    if (hint >= 0 && hint < static_cast<int>(fIntervals.size()) &&
        fIntervals[static_cast<std::size_t>(hint)] == aCoreInterval)
        place = fIntervals.begin() + hint;
    else
        place = std::find(fIntervals.begin(), fIntervals.end(), aCoreInterval);
    if (place == fIntervals.end())
        return;
    *place = nullptr;
    ++fIntervalHoles;
}

void TkCore::closeIntervalHoles() const
{
    std::size_t kept = 0;
    for (TkCoreInterval* interval : fIntervals) {
        if (!interval)
            continue;
        interval->setCoreIdx(static_cast<int>(kept));
        fIntervals[kept++] = interval;
    }
    fIntervals.resize(kept);
    fIntervalHoles = 0;
}

int TkCore::IndexOfInterval(const TkCoreInterval* aCoreInterval) const
{
    std::vector<TkCoreInterval*>& list = intervals();
    if (!aCoreInterval)
        return -1;
    // The core index is the place after every insertion, renumbering sort and closing of
    // holes; a sort that does not renumber may leave it stale, so it is only a hint. The list
    // holds registered intervals only: a hint that finds the interval needs no look-up in the
    // membership set.
    const int hint = aCoreInterval->CoreIdx();
    if (hint >= 0 && hint < static_cast<int>(list.size()) &&
        list[static_cast<std::size_t>(hint)] == aCoreInterval)
        return hint;
    if (!hasCoreInterval(aCoreInterval))
        return -1;
    const auto it = std::find(list.begin(), list.end(), aCoreInterval);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TkCore::registerCoreItem(TkCoreItem* aCoreItem)
{
    if (aCoreItem)
        fCoreItems.add(aCoreItem, &aCoreItem->registrySlots().coreItem);
}

void TkCore::unregisterCoreItem(TkCoreItem* aCoreItem)
{
    if (aCoreItem)
        fCoreItems.remove(aCoreItem, &aCoreItem->registrySlots().coreItem);
}

void TkCore::registerImageElement(TkImageElement* aElement)
{
    if (aElement)
        fImageElements.add(aElement, &aElement->registrySlots().core);
}

void TkCore::unregisterImageElement(TkImageElement* aElement)
{
    if (aElement)
        fImageElements.remove(aElement, &aElement->registrySlots().core);
}

void TkCore::prefetchCoreItem(const TkCoreItem* aCoreItem)
{
    aCoreItem->prefetch(TkImageElement::pfMarker);
}

bool TkCore::hasCoreItem(const TkCoreItem* aCoreItem) const
{
    return aCoreItem && fCoreItems.contains(aCoreItem, &aCoreItem->registrySlots().coreItem);
}

bool TkCore::hasImageElement(const TkImageElement* aElement) const
{
    return aElement && fImageElements.contains(aElement, &aElement->registrySlots().core);
}

void TkCore::InsertCoreInterval(TkCoreInterval* aCoreInterval)
{
    fAppendingIntervals = false;
    std::vector<TkCoreInterval*>& list = intervals();
    const int old = IndexOfInterval(aCoreInterval);
    if (old < 0)
        return;
    dropIntervalLengths();
    list.erase(list.begin() + old);
    int low = 0;
    int high = static_cast<int>(list.size()) - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (list[static_cast<std::size_t>(mid)]->CompareTo(aCoreInterval) < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    list.insert(list.begin() + low, aCoreInterval);
    // Everything between the old and the new place moved by one.
    for (std::size_t i = static_cast<std::size_t>(std::min(old, low)); i < list.size(); ++i)
        list[i]->setCoreIdx(static_cast<int>(i));
}

// Holds every segment's length for the rest of one full calculation, and forgets it on
// leaving, also when a step fails.
class TkCore::HeldLengths {
public:
    HeldLengths(TkCore& aCore, const std::vector<RkIntervalFacts>& aFacts,
                const RkResults& aResults);
    ~HeldLengths()
    {
        fCore.fLengthsValid = false;
        fCore.fHeld.clear();
    }
    HeldLengths(const HeldLengths&) = delete;
    HeldLengths& operator=(const HeldLengths&) = delete;

private:
    TkCore& fCore;
};

struct TkCore::RkIntervalFacts {
    TkCoreInterval::TkIntervalKind kind = TkCoreInterval::TkIntervalKind::ikOther;
    double lengthM = 0.0;
    // Core blocks: the block's depth and whether it lies on an image.
    double blockDepthM = 0.0;
    bool hasImage = false;
    // Segments.
    TkSegment::TkSolidity solidity = TkSegment::segSolid;
    TkSegment::TkCoreBreak coreBreak = TkSegment::cbMechanical;
    TkSegment::RkEndVectors ends;
    // Other intervals keep their standard depths.
    double stdStartDepthM = 0.0;
    double stdEndDepthM = 0.0;
};

struct TkCore::RkResults {
    std::vector<TkCoreInterval::RkInterval> standard;
    std::vector<TkCoreInterval::RkInterval> stacked;
    // Whether each segment counts towards the RQD and the mechanical RQD.
    std::vector<char> natural;
    std::vector<char> mechanical;
};

TkCore::HeldLengths::HeldLengths(TkCore& aCore, const std::vector<RkIntervalFacts>& aFacts,
                                 const RkResults& aResults)
    : fCore(aCore)
{
    using Kind = TkCoreInterval::TkIntervalKind;
    const std::size_t n = aFacts.size();
    fCore.fHeld.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        const RkIntervalFacts& fact = aFacts[i];
        RkHeldInterval& held = fCore.fHeld[i];
        held.segment = fact.kind == Kind::ikSegment;
        held.spacer = fact.kind == Kind::ikSpacer;
        held.lengthM = fact.lengthM;
        if (held.segment) {
            held.solid = fact.solidity == TkSegment::segSolid;
            held.naturalBreak = fact.coreBreak == TkSegment::cbNatural;
            held.mechanicalBreak = fact.coreBreak == TkSegment::cbMechanical;
            held.rqdContributor = aResults.natural[i] != 0;
            held.rqdMechContributor = aResults.mechanical[i] != 0;
            held.ends = fact.ends.measured;
            held.startVector = fact.ends.start;
            held.endVector = fact.ends.end;
        }
    }
    fCore.fLengthsValid = n == fCore.intervals().size();
    ++fCore.fHeldSerial;
}

const TkCore::RkHeldInterval* TkCore::HeldInterval(std::size_t aIndex,
                                                   const TkCoreInterval* aCoreInterval) const
{
    std::vector<TkCoreInterval*>& list = intervals();
    if (!fLengthsValid || !aCoreInterval || aIndex >= fHeld.size() || aIndex >= list.size() ||
        list[aIndex] != aCoreInterval)
        return nullptr;
    const RkHeldInterval& held = fHeld[aIndex];
    if (!held.segment && !held.spacer)
        return nullptr;
    if constexpr (kCheckInvariants)
        checkHeldInterval(held, aCoreInterval);
    return &held;
}

namespace {

void expectInvariant(bool aHolds, const char* aWhat)
{
    if (!aHolds)
        kInvariantBroken(aWhat);
}

} // namespace

void TkCore::checkHeldInterval(const RkHeldInterval& aHeld,
                               const TkCoreInterval* aCoreInterval) const
{
    using Kind = TkCoreInterval::TkIntervalKind;
    const Kind kind = aCoreInterval->IntervalKind();
    expectInvariant(aHeld.segment == (kind == Kind::ikSegment) &&
                        aHeld.spacer == (kind == Kind::ikSpacer),
                    "core: a held interval is of another kind now");
    if (aHeld.spacer)
        expectInvariant(kSameNumber(aHeld.lengthM, aCoreInterval->DepthLengthM()),
                        "core: a held spacer length differs from the spacer's");
    if (!aHeld.segment)
        return;
    const auto* segment = static_cast<const TkSegment*>(aCoreInterval);
    TkSegment::RkEndVectors ends;
    const double length = segment->DepthLengthAndEnds(ends);
    expectInvariant(kSameNumber(length, aHeld.lengthM) && ends.measured == aHeld.ends &&
                        (!ends.measured || (kSameXYZ(ends.start, aHeld.startVector) &&
                                            kSameXYZ(ends.end, aHeld.endVector))),
                    "core: a held segment length or end vector differs from a fresh measure");
    expectInvariant(aHeld.solid == (segment->Solidity() == TkSegment::segSolid) &&
                        aHeld.naturalBreak == (segment->CoreBreak() == TkSegment::cbNatural) &&
                        aHeld.mechanicalBreak ==
                            (segment->CoreBreak() == TkSegment::cbMechanical),
                    "core: a held segment's solidity or break differs from the segment's");
    expectInvariant(aHeld.rqdContributor == segment->RQDMContributor() &&
                        aHeld.rqdMechContributor == segment->RQDM_MechContributor(),
                    "core: a held segment's RQD flags differ from the segment's");
}

void TkCore::checkHeldFacts()
{
    if (!fLengthsValid)
        return;
    std::vector<RkIntervalFacts> facts;
    gatherFacts(false, facts);
    RkResults results;
    computeRQDFlags(facts, results);
    const std::vector<TkCoreInterval*>& list = intervals();
    expectInvariant(facts.size() == fHeld.size(), "core: facts are held for another interval list");
    for (std::size_t i = 0; i < fHeld.size(); ++i) {
        const RkHeldInterval& held = fHeld[i];
        if (!held.segment && !held.spacer)
            continue;
        checkHeldInterval(held, list[i]);
        if (held.segment)
            expectInvariant(held.rqdContributor == (results.natural[i] != 0) &&
                                held.rqdMechContributor == (results.mechanical[i] != 0),
                            "core: held RQD flags differ from a fresh RQD pass");
    }
}

double TkCore::IntervalLengthM(const TkCoreInterval* aCoreInterval) const
{
    if (!aCoreInterval)
        return 0.0;
    const int index = aCoreInterval->CoreIdx();
    if (index >= 0)
        if (const RkHeldInterval* held =
                HeldInterval(static_cast<std::size_t>(index), aCoreInterval))
            return held->lengthM;
    return aCoreInterval->DepthLengthM();
}

// The order of TkCoreInterval::CompareTo with each interval's image, tray and position read
// once: intervals without an image keep the order given by aOrder after the others. Intervals
// at one place are ordered by identity, read where they meet.
struct TkCore::RkIntervalKey {
    TkCoreInterval* interval;
    const TkImage* image;
    int order; // the image's place in the container, or aOrder without an image
    RkFPoint position;
};

namespace {

using IntervalKey = TkCore::RkIntervalKey;

IntervalKey intervalKey(TkCoreInterval* aInterval, int aOrder)
{
    const TkImage* image = aInterval->Image();
    return {aInterval, image, image ? image->ContainerIdx() : aOrder,
            image ? aInterval->ImagePosition() : RkFPoint()};
}

// Intervals at one place, by identity.
bool intervalIdentityLess(const IntervalKey& a, const IntervalKey& b)
{
    return a.interval->IDGUID() < b.interval->IDGUID();
}

bool intervalKeyLess(const IntervalKey& a, const IntervalKey& b)
{
    if (a.image && b.image) {
        if (a.order != b.order)
            return a.order < b.order;
        const int place = a.image->CoreTrayDividers()->ComparePoints(a.position, b.position);
        if (place != 0)
            return place < 0;
        // At one place: by identity, read only here.
        return intervalIdentityLess(a, b);
    }
    if (!a.image && !b.image)
        return a.order < b.order;
    return a.image != nullptr;
}

// A photograph whose tray dividers are not placed compares points by rows one core diameter
// high, and such rows overlap: the comparison is not transitive, and what a sort makes of the
// elements of one such photograph depends on the order it found them in, which differs
// between a session and a load. aSorted, sorted with aLess, holds each photograph's elements
// together (photographs compare by their place in the container); each run of three or more
// on such a photograph (aImageOf; nullptr for an element to leave where it is) is sorted again
// from one order of its own: by place (aPlaceOf, read once each), top to bottom, then left to
// right, NaN last, then by identity (aIdentityLess).
template <typename T, typename ImageOf, typename PlaceOf, typename IdentityLess, typename Less>
void sortOverlappingRowsAgain(std::vector<T>& aSorted, ImageOf aImageOf, PlaceOf aPlaceOf,
                              IdentityLess aIdentityLess, Less aLess)
{
    std::vector<std::pair<RkFPoint, T>> placed;
    std::vector<T> run;
    for (std::size_t i = 0; i < aSorted.size();) {
        const TkImage* image = aImageOf(aSorted[i]);
        std::size_t end = i + 1;
        while (end < aSorted.size() && aImageOf(aSorted[end]) == image)
            ++end;
        if (image && end - i > 2 && !image->CoreTrayDividers()->Placed()) {
            placed.clear();
            for (std::size_t k = i; k < end; ++k)
                placed.emplace_back(aPlaceOf(aSorted[k]), aSorted[k]);
            kSafeSort(placed, [&](const auto& a, const auto& b) {
                if (kLessNaNLast(a.first.Y, b.first.Y))
                    return true;
                if (kLessNaNLast(b.first.Y, a.first.Y))
                    return false;
                if (kLessNaNLast(a.first.X, b.first.X))
                    return true;
                if (kLessNaNLast(b.first.X, a.first.X))
                    return false;
                return aIdentityLess(a.second, b.second);
            });
            run.clear();
            for (auto& entry : placed)
                run.push_back(std::move(entry.second));
            kSafeSort(run, aLess);
            std::move(run.begin(), run.end(), aSorted.begin() + static_cast<std::ptrdiff_t>(i));
        }
        i = end;
    }
}

// sortOverlappingRowsAgain for interval keys.
void sortIntervalRowsAgain(std::vector<IntervalKey>& aSorted)
{
    sortOverlappingRowsAgain(
        aSorted, [](const IntervalKey& aKey) { return aKey.image; },
        [](const IntervalKey& aKey) { return aKey.position; },
        intervalIdentityLess, intervalKeyLess);
}

} // namespace

std::vector<std::size_t> TkCore::CoreOrder(const std::vector<TkCoreInterval*>& aIntervals)
{
    // CompareTo orders intervals without an image by their core index.
    std::vector<std::pair<IntervalKey, std::size_t>> keyed;
    keyed.reserve(aIntervals.size());
    for (std::size_t i = 0; i < aIntervals.size(); ++i)
        keyed.emplace_back(intervalKey(aIntervals[i], aIntervals[i]->CoreIdx()), i);
    kSafeSort(keyed, [](const auto& a, const auto& b) { return intervalKeyLess(a.first, b.first); });
    sortOverlappingRowsAgain(
        keyed, [](const auto& aEntry) { return aEntry.first.image; },
        [](const auto& aEntry) { return aEntry.first.position; },
        [](const auto& a, const auto& b) { return intervalIdentityLess(a.first, b.first); },
        [](const auto& a, const auto& b) { return intervalKeyLess(a.first, b.first); });
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const auto& entry : keyed)
        order.push_back(entry.second);
    return order;
}

void TkCore::SortIntervals()
{
    std::vector<TkCoreInterval*>& list = intervals();
    std::vector<IntervalKey> keys;
    sortIntervals(keys);
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i]->setCoreIdx(static_cast<int>(i));
}

void TkCore::sortIntervals(std::vector<RkIntervalKey>& aKeys)
{
    fAppendingIntervals = false;
    std::vector<TkCoreInterval*>& list = intervals();
    dropIntervalLengths();
    aKeys.clear();
    aKeys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        aKeys.push_back(intervalKey(list[i], static_cast<int>(i)));
    kSafeSort(aKeys, intervalKeyLess);
    sortIntervalRowsAgain(aKeys);
    for (std::size_t i = 0; i < aKeys.size(); ++i)
        list[i] = aKeys[i].interval;
}

void TkCore::gatherFacts(bool aNumber, std::vector<RkIntervalFacts>& aFacts)
{
    std::vector<TkCoreInterval*>& list = intervals();
    using Kind = TkCoreInterval::TkIntervalKind;
    std::vector<RkIntervalFacts>& facts = aFacts;
    facts.assign(list.size(), {});
    for (std::size_t i = 0; i < list.size(); ++i) {
        TkCoreInterval* interval = list[i];
        if (aNumber)
            interval->setCoreIdx(static_cast<int>(i));
        RkIntervalFacts& fact = facts[i];
        fact.kind = interval->IntervalKind();
        switch (fact.kind) {
        case Kind::ikSegment: {
            const auto* segment = static_cast<const TkSegment*>(interval);
            fact.lengthM = segment->DepthLengthAndEnds(fact.ends);
            fact.solidity = segment->Solidity();
            fact.coreBreak = segment->CoreBreak();
            break;
        }
        case Kind::ikSpacer:
            fact.lengthM = interval->DepthLengthM();
            break;
        case Kind::ikCoreBlock:
            fact.blockDepthM = static_cast<const TkCoreBlock*>(interval)->CoreBlockDepthM();
            fact.hasImage = interval->Image() != nullptr;
            break;
        case Kind::ikOther:
            fact.stdStartDepthM = interval->StdDepthInterval().fStartDepthM;
            fact.stdEndDepthM = interval->StdDepthInterval().fEndDepthM;
            break;
        }
    }
}

void TkCore::AssignDepths()
{
    if (DepthAssignmentBlocked() || intervals().empty())
        return;
    std::vector<RkIntervalFacts> facts;
    gatherFacts(false, facts);
    RkResults results;
    computeDepths(facts, results);
    writeResults(facts, results, true, false);
}

void TkCore::CalculateRQDs()
{
    if (DepthAssignmentBlocked())
        return;
    std::vector<RkIntervalFacts> facts;
    gatherFacts(false, facts);
    RkResults results;
    computeRQDFlags(facts, results);
    writeResults(facts, results, false, true);
}

void TkCore::computeDepths(const std::vector<RkIntervalFacts>& aFacts, RkResults& aResults)
{
    using Kind = TkCoreInterval::TkIntervalKind;
    const std::size_t n = aFacts.size();
    aResults.standard.assign(n, {});
    aResults.stacked.assign(n, {});
    if (n == 0)
        return;
    // Standard depths run down from 0, each core block resetting them to its depth.
    std::vector<TkCoreInterval::RkInterval>& standard = aResults.standard;
    double x = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const RkIntervalFacts& fact = aFacts[i];
        switch (fact.kind) {
        case Kind::ikSegment:
        case Kind::ikSpacer:
            standard[i].fStartDepthM = x;
            x += fact.lengthM;
            standard[i].fEndDepthM = x;
            break;
        case Kind::ikCoreBlock:
            if (std::isfinite(fact.blockDepthM))
                x = fact.blockDepthM;
            standard[i].fStartDepthM = x;
            standard[i].fEndDepthM = x;
            break;
        case Kind::ikOther:
            standard[i].fStartDepthM = fact.stdStartDepthM;
            standard[i].fEndDepthM = fact.stdEndDepthM;
            break;
        }
    }

    // Stacked depths run up from the end, each core block on an image capping them.
    std::vector<TkCoreInterval::RkInterval>& stacked = aResults.stacked;
    double a = standard.back().fEndDepthM;
    bool chain = true;
    for (std::size_t i = n; i-- > 0;) {
        const RkIntervalFacts& fact = aFacts[i];
        switch (fact.kind) {
        case Kind::ikSegment:
        case Kind::ikSpacer:
            if (!chain) {
                chain = true;
                a = standard[i].fEndDepthM;
            }
            stacked[i].fEndDepthM = a;
            a -= fact.lengthM;
            stacked[i].fStartDepthM = a;
            break;
        case Kind::ikCoreBlock:
            chain = fact.hasImage;
            if (fact.blockDepthM < a)
                a = fact.blockDepthM;
            stacked[i].fStartDepthM = a;
            stacked[i].fEndDepthM = a;
            break;
        case Kind::ikOther:
            break;
        }
    }
}

namespace {

// A group of solid segments counts towards the RQD when its length exceeds 0.1 m. The limit
// is one tenth held with more precision than a double, which lies just below the double
// nearest 0.1: a sum equal to that double still counts, any smaller one does not.
const double kRQDLimitM = std::nextafter(0.1, 0.0);

// One RQD reckoning: the solid segments since the last closing break or spacer.
class RQDGroups {
public:
    explicit RQDGroups(std::vector<char>& aFlags) : fFlags(aFlags) {}
    void add(std::size_t aIndex, double aLengthM)
    {
        fSum += aLengthM;
        fGroup.push_back(aIndex);
    }
    void close()
    {
        if (fSum > kRQDLimitM)
            for (std::size_t index : fGroup)
                fFlags[index] = 1;
        fSum = 0.0;
        fGroup.clear();
    }

private:
    std::vector<char>& fFlags;
    std::vector<std::size_t> fGroup;
    double fSum = 0.0;
};

} // namespace

void TkCore::computeRQDFlags(const std::vector<RkIntervalFacts>& aFacts, RkResults& aResults)
{
    using Kind = TkCoreInterval::TkIntervalKind;
    const std::size_t n = aFacts.size();
    // Natural breaks close the groups of the RQD; any break closes those of the mechanical
    // RQD. A spacer closes both.
    aResults.natural.assign(n, 0);
    aResults.mechanical.assign(n, 0);
    RQDGroups naturalGroups(aResults.natural);
    RQDGroups mechanicalGroups(aResults.mechanical);
    for (std::size_t i = 0; i < n; ++i) {
        const RkIntervalFacts& fact = aFacts[i];
        switch (fact.kind) {
        case Kind::ikSegment:
            if (fact.coreBreak == TkSegment::cbNatural)
                naturalGroups.close();
            if (fact.coreBreak != TkSegment::cbNone)
                mechanicalGroups.close();
            if (fact.solidity == TkSegment::segSolid) {
                naturalGroups.add(i, fact.lengthM);
                mechanicalGroups.add(i, fact.lengthM);
            }
            break;
        case Kind::ikSpacer:
            naturalGroups.close();
            mechanicalGroups.close();
            break;
        case Kind::ikCoreBlock:
        case Kind::ikOther:
            break;
        }
    }
    naturalGroups.close();
    mechanicalGroups.close();
}

void TkCore::writeResults(const std::vector<RkIntervalFacts>& aFacts, const RkResults& aResults,
                          bool aDepths, bool aRQDFlags)
{
    std::vector<TkCoreInterval*>& list = intervals();
    using Kind = TkCoreInterval::TkIntervalKind;
    const std::size_t n = std::min(aFacts.size(), list.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Kind kind = aFacts[i].kind;
        if (kind == Kind::ikOther)
            continue;
        TkCoreInterval* interval = list[i];
        if (aDepths) {
            interval->StdDepthInterval() = aResults.standard[i];
            interval->StackedDepthInterval() = aResults.stacked[i];
        }
        if (aRQDFlags && kind == Kind::ikSegment) {
            auto* segment = static_cast<TkSegment*>(interval);
            segment->setRQDMContributor(aResults.natural[i] != 0);
            segment->setRQDM_MechContributor(aResults.mechanical[i] != 0);
        }
    }
}

// The order of TkCoreItem::CompareTo with the offsets computed once per item; items at one
// place ordered by identity (TkCoreItem::OrderIdentity), so that the order and the numbers
// never depend on the order the core happens to list its items in, which differs between a
// session and a load.
struct TkCore::RkItemKey {
    TkImageElement* element;
    int coreIdx; // -1 outside every interval
    double offsetM;
};

namespace {

using ItemKey = TkCore::RkItemKey;

// The passes over every element read each element a few places ahead of its turn
// (TkImageElement::prefetch): at hundreds of thousands of elements they no longer stay in the
// processor's caches between passes, and each element would otherwise wait for memory alone.
constexpr std::size_t kPrefetchAhead = 8;
// What an item's key reads beyond the element: its interval and index, its segment, and a
// structure's plane points and held plane.
constexpr int kItemKeyLines = 4;

ItemKey coreItemKey(TkImageElement* aElement, TkCoreItem* aItem)
{
    if (!aItem || !aItem->CoreInterval())
        return {aElement, -1, 0.0};
    return {aElement, aItem->CoreInterval()->CoreIdx(), aItem->intervalOffsetM()};
}

// Elements at one place in the core: by the identity of what is stored (a discrete
// interval's for its points, start first), which a session and every load of its file share.
// Read only where elements meet, which few do.
bool identityLess(TkImageElement* a, TkImageElement* b)
{
    int partA = 0;
    int partB = 0;
    const TkCoreItem* itemA = a->asCoreItem();
    const TkCoreItem* itemB = b->asCoreItem();
    const TkGUID idA = itemA ? itemA->OrderIdentity(partA) : a->IDGUID();
    const TkGUID idB = itemB ? itemB->OrderIdentity(partB) : b->IDGUID();
    if (idA != idB)
        return idA < idB;
    return partA < partB;
}

// Elements compared as elements (TkImageElement::CompareToElement), then by identity.
bool elementLess(TkImageElement* a, TkImageElement* b)
{
    const int place = a->CompareToElement(b);
    return place != 0 ? place < 0 : identityLess(a, b);
}

bool itemKeyLess(const ItemKey& a, const ItemKey& b)
{
    if (a.coreIdx >= 0 && b.coreIdx >= 0) {
        if (a.coreIdx != b.coreIdx)
            return a.coreIdx < b.coreIdx;
        if (kLessNaNLast(a.offsetM, b.offsetM))
            return true;
        if (kLessNaNLast(b.offsetM, a.offsetM))
            return false;
        return identityLess(a.element, b.element);
    }
    if (a.coreIdx >= 0 || b.coreIdx >= 0)
        return a.coreIdx >= 0;
    return elementLess(a.element, b.element);
}

void sortCoreItemKeys(std::vector<ItemKey>& aKeys)
{
    kSafeSort(aKeys, itemKeyLess);
    // Items in intervals compare by interval and offset; those outside every interval as
    // elements, in rows where the photograph's dividers are not placed.
    sortOverlappingRowsAgain(
        aKeys,
        [](const ItemKey& aKey) -> const TkImage* {
            return aKey.coreIdx < 0 ? aKey.element->Image() : nullptr;
        },
        [](const ItemKey& aKey) { return aKey.element->ImagePosition(); },
        [](const ItemKey& a, const ItemKey& b) { return identityLess(a.element, b.element); },
        itemKeyLess);
}

// Sorts elements as elements (elementLess), each photograph's in overlapping rows from one
// order of their own.
void sortElements(std::vector<TkImageElement*>& aElements)
{
    kSafeSort(aElements, elementLess);
    sortOverlappingRowsAgain(
        aElements, [](const TkImageElement* aElement) { return aElement->Image(); },
        [](const TkImageElement* aElement) { return aElement->ImagePosition(); }, identityLess,
        elementLess);
}

// Numbers aElements 1, 2, ... in their order; each transmits its number. An element that a
// listener freed meanwhile (aFreed) is left out, and so is its number.
void numberElements(const std::vector<TkImageElement*>& aElements, const TkFreedRadios& aFreed)
{
    int number = 0;
    for (std::size_t i = 0; i < aElements.size(); ++i) {
        if (i + kPrefetchAhead < aElements.size() &&
            !aFreed.wasFreed(aElements[i + kPrefetchAhead]))
            aElements[i + kPrefetchAhead]->prefetch(TkImageElement::pfType |
                                                    TkImageElement::pfListeners |
                                                    TkImageElement::pfMarker);
        if (!aFreed.wasFreed(aElements[i]))
            aElements[i]->setItemNumber(++number);
    }
}

// Drops from aElements those a listener freed meanwhile.
void dropFreed(std::vector<TkImageElement*>& aElements, const TkFreedRadios& aFreed)
{
    if (aFreed.anyFreed())
        aElements.erase(std::remove_if(aElements.begin(), aElements.end(),
                                       [&](const TkImageElement* aElement) {
                                           return aFreed.wasFreed(aElement);
                                       }),
                        aElements.end());
}

// Puts aElements (the core items of one data marker, in registration order) in the order of
// the item sort whose keys aItemKeys are, when the item sort placed every one of them inside
// an interval; false, leaving them as they are, otherwise. The item sort's keys compare
// consistently between items inside intervals, so the order of the whole sort, restricted to
// the group, is the group's own sorted order, except among keys that compare equal (items at
// one place of one identity, as an old file may repeat one): there the group keeps the order of
// registration, where the item sort kept the order it found. Sorting the group again would
// cost a merge sort per calculation, as loggers place items out of core order; this costs one
// walk over the places of the item sort.
class ItemSortOrder {
public:
    bool apply(std::vector<TkImageElement*>& aElements, const std::vector<ItemKey>& aItemKeys);

private:
    // By place in the item sort: 1 + the element's place in its group, 0 for none. All 0
    // between uses.
    std::vector<std::uint32_t> fMarks;
    // The places in the item sort of a group's elements.
    std::vector<std::uint32_t> fPlaces;
    // A run of elements whose keys compare equal, with their places in the group.
    std::vector<std::pair<std::uint32_t, TkImageElement*>> fEquals;
};

bool ItemSortOrder::apply(std::vector<TkImageElement*>& aElements,
                          const std::vector<ItemKey>& aItemKeys)
{
    const std::size_t n = aItemKeys.size();
    std::vector<std::uint32_t>& marks = fMarks;
    std::vector<std::uint32_t>& places = fPlaces;
    if (marks.size() != n)
        marks.assign(n, 0);
    places.clear();
    std::size_t low = n;
    std::size_t high = 0;
    bool placed = true;
    for (std::size_t i = 0; i < aElements.size(); ++i) {
        if (i + kPrefetchAhead < aElements.size())
            aElements[i + kPrefetchAhead]->prefetch(TkImageElement::pfType, 1);
        TkImageElement* element = aElements[i];
        const TkCoreItem* item = element->asCoreItem();
        const int index = item ? item->CoreItemIdx() : -1;
        const auto place = static_cast<std::size_t>(index);
        if (index < 0 || place >= n || aItemKeys[place].element != element ||
            aItemKeys[place].coreIdx < 0 || marks[place] != 0) {
            placed = false;
            break;
        }
        places.push_back(static_cast<std::uint32_t>(place));
        marks[place] = static_cast<std::uint32_t>(places.size());
        low = std::min(low, place);
        high = std::max(high, place);
    }
    if (!placed) {
        for (std::uint32_t place : places)
            marks[place] = 0;
        return false;
    }
    // Places in ascending order: a walk over the span the group covers, each of its places told
    // by its mark, or, for a group thinly spread over the item sort (a marker with a few items
    // among many), a sort of its places.
    if (high - low < 16 * places.size()) {
        places.clear();
        for (std::size_t place = low; place <= high && place < n; ++place) {
            if (marks[place] == 0)
                continue;
            places.push_back(static_cast<std::uint32_t>(place));
        }
    } else {
        std::sort(places.begin(), places.end());
    }
    std::vector<std::pair<std::uint32_t, TkImageElement*>>& equals = fEquals;
    std::size_t out = 0;
    for (std::size_t i = 0; i < places.size();) {
        // The run of keys equal to the one at i, in registration order.
        std::size_t end = i + 1;
        while (end < places.size() && !itemKeyLess(aItemKeys[places[end - 1]],
                                                    aItemKeys[places[end]]))
            ++end;
        if (end - i == 1) {
            aElements[out++] = aItemKeys[places[i]].element;
        } else {
            equals.clear();
            for (std::size_t k = i; k < end; ++k)
                equals.emplace_back(marks[places[k]], aItemKeys[places[k]].element);
            kSafeSort(equals, [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& entry : equals)
                aElements[out++] = entry.second;
        }
        i = end;
    }
    for (std::uint32_t place : places)
        marks[place] = 0;
    return true;
}

} // namespace

struct TkCore::Scratch {
    // The elements of one data marker, in registration order until they are sorted.
    struct Group {
        TkDataMarker::TkDataType type = 0;
        std::vector<TkImageElement*> elements;
    };
    std::vector<RkIntervalKey> intervalKeys;
    std::vector<RkIntervalFacts> facts;
    RkResults results;
    std::vector<RkItemKey> itemKeys;
    // Every element, in registration order.
    std::vector<TkImageElement*> elements;
    std::vector<Group> groups;
    std::vector<RkItemKey> groupItemKeys;
    std::vector<std::pair<RkIntervalKey, TkImageElement*>> groupIntervalKeys;
    ItemSortOrder itemSortOrder;
};

// Lends the core's kept lists for one calculation and takes them back after it, also when
// it fails. A calculation that starts while they are lent gets lists of its own.
class TkCore::ScratchLease {
public:
    explicit ScratchLease(TkCore& aCore)
        : fCore(aCore),
          fScratch(aCore.fScratch ? std::move(aCore.fScratch) : std::make_unique<Scratch>())
    {
    }
    ~ScratchLease() { fCore.fScratch = std::move(fScratch); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& scratch() const { return *fScratch; }

private:
    TkCore& fCore;
    std::unique_ptr<Scratch> fScratch;
};

void TkCore::DoFullCalculation()
{
    if (DepthAssignmentBlocked())
        return;
    // Segments whose ends were moved, and the intervals on them, first stand as a load of the
    // saved file will have them.
    if (fProject)
        fProject->PutInOrderAsALoadDoes();
    // The intervals are read once and written once for the depths and RQD flags. The keys of
    // the interval and item sorts serve again for numbering the elements per marker: the
    // numbering moves no interval and no item (the items that follow their segment's
    // broadcast keep their offsets).
    const ScratchLease lease(*this);
    Scratch& scratch = lease.scratch();
    sortIntervals(scratch.intervalKeys);
    gatherFacts(true, scratch.facts);
    computeDepths(scratch.facts, scratch.results);
    computeRQDFlags(scratch.facts, scratch.results);
    writeResults(scratch.facts, scratch.results, true, true);
    const HeldLengths held(*this, scratch.facts, scratch.results);
    sortItems(scratch.itemKeys);
    sortAndNumberImageElements(&scratch.intervalKeys, &scratch.itemKeys, scratch);
    CalculateIntervalStats();
    if constexpr (kCheckInvariants)
        checkHeldFacts();
    Transmit();
    if constexpr (kCheckInvariants)
        checkHeldFacts();
}

TkCore::TkCore(TkDVProjectContext* aProject) : fProject(aProject)
{
    if (fProject && fProject->LogFormat())
        fDataMarkerContainer = fProject->LogFormat()->DataMarkerContainer();
}

TkCore::~TkCore() = default;

void TkCore::SortItems()
{
    std::vector<ItemKey> keys;
    sortItems(keys);
}

void TkCore::sortItems(std::vector<RkItemKey>& aKeys)
{
    aKeys.clear();
    if (DepthAssignmentBlocked())
        return;
    // Each item's index is read with its key (both lie in the item's memory). When the sort
    // leaves the order as it was (the usual case) and every index is right already, neither
    // the registry nor any item is written: two passes over every item are spared.
    std::vector<ItemKey>& keys = aKeys;
    keys.reserve(static_cast<std::size_t>(fCoreItems.Count()));
    // The items are listed first and read after, kPrefetchAhead places ahead of their loads.
    bool numbered = true;
    fCoreItems.forEach([&](TkCoreItem* item) { keys.push_back({item, -1, 0.0}); });
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + kPrefetchAhead < keys.size())
            keys[i + kPrefetchAhead].element->prefetch(TkImageElement::pfType, kItemKeyLines);
        auto* item = static_cast<TkCoreItem*>(keys[i].element);
        numbered = numbered && item->CoreItemIdx() == static_cast<int>(i);
        keys[i] = coreItemKey(item, item);
    }
    sortCoreItemKeys(keys);
    bool unmoved = true;
    std::size_t place = 0;
    fCoreItems.forEach([&](TkCoreItem* item) {
        unmoved = unmoved && keys[place].element == item;
        ++place;
    });
    if (!unmoved) {
        fCoreItems.clear();
        for (const ItemKey& key : keys) {
            auto* item = static_cast<TkCoreItem*>(key.element);
            fCoreItems.add(item, &item->registrySlots().coreItem);
        }
    }
    if (!unmoved || !numbered)
        for (std::size_t i = 0; i < keys.size(); ++i)
            static_cast<TkCoreItem*>(keys[i].element)->setCoreItemIdx(static_cast<int>(i));
}

void TkCore::SortAndNumberImageElements()
{
    const ScratchLease lease(*this);
    sortAndNumberImageElements(nullptr, nullptr, lease.scratch());
}

void TkCore::sortAndNumberImageElements(const std::vector<RkIntervalKey>* aKeys,
                                        const std::vector<RkItemKey>* aItemKeys,
                                        Scratch& aScratch)
{
    if (DepthAssignmentBlocked() || !fDataMarkerContainer)
        return;
    // Numbering broadcasts: a listener may free elements of groups not yet numbered (or of
    // the group being numbered), which are left out from then on.
    const TkFreedRadios freed;
    // The elements of each marker of the log format, in registration order. Each group's keys
    // are read just before it is sorted: numbering the groups before may have moved elements.
    using Group = Scratch::Group;
    const std::vector<TkDataMarker*> markers = fDataMarkerContainer->DataMarkers();
    std::vector<Group>& groups = aScratch.groups;
    // The groups' lists keep their room from the last calculation.
    for (Group& group : groups)
        group.elements.clear();
    std::size_t groupCount = 0;
    std::unordered_map<const TkDataMarker*, std::size_t> groupOf;
    for (const TkDataMarker* marker : markers)
        if (groupOf.emplace(marker, groupCount).second) {
            if (groupCount == groups.size())
                groups.emplace_back();
            groups[groupCount++].type = marker->DataType();
        }
    groups.resize(groupCount);
    const TkDataMarker* lastMarker = nullptr;
    Group* lastGroup = nullptr;
    std::vector<TkImageElement*>& all = aScratch.elements;
    all.clear();
    fImageElements.forEach([&](TkImageElement* element) { all.push_back(element); });
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + kPrefetchAhead < all.size())
            all[i + kPrefetchAhead]->prefetch(TkImageElement::pfMarker);
        TkImageElement* element = all[i];
        const TkDataMarker* marker = element->DataMarker();
        if (!marker)
            continue;
        if (marker != lastMarker) {
            const auto found = groupOf.find(marker);
            lastMarker = marker;
            lastGroup = found == groupOf.end() ? nullptr : &groups[found->second];
        }
        if (!lastGroup)
            continue;
        lastGroup->elements.push_back(element);
    }
    for (Group& group : groups) {
        std::vector<TkImageElement*>& elements = group.elements;
        dropFreed(elements, freed);
        if (elements.empty())
            continue;
        // Once anything was freed, the sorts' keys may name what is gone (an image): each
        // group's keys are read afresh from then on.
        if (freed.anyFreed()) {
            aKeys = nullptr;
            aItemKeys = nullptr;
        }
        const TkDataMarker::TkDataType type = group.type;
        if (type == 1) {
            sortElements(elements);
        } else if (type >= 2 && type <= 5) {
            if (aItemKeys && aScratch.itemSortOrder.apply(elements, *aItemKeys)) {
                numberElements(elements, freed);
                continue;
            }
            std::vector<ItemKey>& keys = aScratch.groupItemKeys;
            keys.clear();
            keys.reserve(elements.size());
            for (TkImageElement* element : elements) {
                TkCoreItem* item = element->asCoreItem();
                // The key the item sort read, while the item stands where that sort put it.
                const int index = item ? item->CoreItemIdx() : -1;
                const auto place = static_cast<std::size_t>(index);
                if (aItemKeys && index >= 0 && place < aItemKeys->size() &&
                    (*aItemKeys)[place].element == element)
                    keys.push_back((*aItemKeys)[place]);
                else
                    keys.push_back(coreItemKey(element, item));
            }
            sortCoreItemKeys(keys);
            for (std::size_t i = 0; i < keys.size(); ++i)
                elements[i] = keys[i].element;
        } else if (type >= 6 && type <= 8) {
            // In core order (TkCoreInterval::CompareTo), elements that are no interval last.
            std::vector<std::pair<IntervalKey, TkImageElement*>>& keyed =
                aScratch.groupIntervalKeys;
            keyed.clear();
            keyed.reserve(elements.size());
            for (TkImageElement* element : elements) {
                TkCoreInterval* interval = element->asCoreInterval();
                if (!interval) {
                    keyed.emplace_back(IntervalKey{nullptr, nullptr, 0, RkFPoint()}, element);
                    continue;
                }
                // The key the interval sort read, while the interval stands where that sort
                // put it: numbering moves no interval.
                const int index = interval->CoreIdx();
                const auto place = static_cast<std::size_t>(index);
                if (aKeys && index >= 0 && place < aKeys->size() &&
                    (*aKeys)[place].interval == interval) {
                    IntervalKey key = (*aKeys)[place];
                    if (!key.image)
                        key.order = index;
                    keyed.emplace_back(key, element);
                } else {
                    keyed.emplace_back(intervalKey(interval, index), element);
                }
            }
            const auto keyedLess = [](const auto& a, const auto& b) {
                if (a.first.interval && b.first.interval)
                    return intervalKeyLess(a.first, b.first);
                if (!a.first.interval && !b.first.interval)
                    return identityLess(a.second, b.second);
                return a.first.interval != nullptr;
            };
            kSafeSort(keyed, keyedLess);
            sortOverlappingRowsAgain(
                keyed, [](const auto& aEntry) { return aEntry.first.image; },
                [](const auto& aEntry) { return aEntry.first.position; },
                [](const auto& a, const auto& b) { return intervalIdentityLess(a.first, b.first); },
                keyedLess);
            for (std::size_t i = 0; i < keyed.size(); ++i)
                elements[i] = keyed[i].second;
        }
        numberElements(elements, freed);
    }
}

void TkCore::CalculateIntervalStats()
{
    if (!fProject)
        return;
    if (TkCoreBlockLog* blocks = fProject->CoreBlockLog())
        blocks->sortAndLinkCoreBlocks();
}

double TkCore::StartDepthM(bool aIsStacked) const
{
    std::vector<TkCoreInterval*>& list = intervals();
    if (list.empty())
        return 0.0;
    const TkCoreInterval* first = list.front();
    return aIsStacked ? first->StackedDepthInterval().fStartDepthM
                      : first->StdDepthInterval().fStartDepthM;
}

double TkCore::EndDepthM(bool aIsStacked) const
{
    std::vector<TkCoreInterval*>& list = intervals();
    if (list.empty())
        return 0.0;
    const TkCoreInterval* last = list.back();
    return aIsStacked ? last->StackedDepthInterval().fEndDepthM
                      : last->StdDepthInterval().fEndDepthM;
}

void TkCore::BlockDepthAssignment()
{
    ++fDepthAssignmentBlockCount;
}

void TkCore::UnblockDepthAssignment()
{
    if (fDepthAssignmentBlockCount <= 0) {
        qCritical("Unbalanced depth-assignment unblock: block counter is already zero");
        return;
    }
    --fDepthAssignmentBlockCount;
}

QString TkCore::CurrentUserName() const
{
    if (fProject) {
        const QString name = fProject->CurrentUserName();
        if (!name.isEmpty())
            return name;
    }
    return kGetCurrentWindowsUser();
}
