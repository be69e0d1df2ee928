#include "drevant/drillcore/tk_core.h"

#include "core/files_misc.h"
#include "core/tk_safe_sort.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/images/tk_core_item.h"
#include "drevant/images/tk_image.h"
#include "drevant/project/tk_dv_project_context.h"
#include "logformat/tk_log_format.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

TkCore::TkCore(TkDVProjectContext* aProject) : fProject(aProject)
{
    if (fProject && fProject->LogFormat())
        fDataMarkerContainer = fProject->LogFormat()->DataMarkerContainer();
}

TkCore::~TkCore() = default;

void TkCore::registerCoreInterval(TkCoreInterval* aCoreInterval)
{
    if (!aCoreInterval || !fIntervalSet.insert(aCoreInterval).second)
        return;
    fIntervals.push_back(aCoreInterval);
    aCoreInterval->setCoreIdx(static_cast<int>(fIntervals.size()) - 1);
    InsertCoreInterval(aCoreInterval);
}

void TkCore::unregisterCoreInterval(TkCoreInterval* aCoreInterval)
{
    const int index = IndexOfInterval(aCoreInterval);
    fIntervalSet.erase(aCoreInterval);
    if (index >= 0)
        fIntervals.erase(fIntervals.begin() + index);
}

int TkCore::IndexOfInterval(const TkCoreInterval* aCoreInterval) const
{
    if (!aCoreInterval || !hasCoreInterval(aCoreInterval))
        return -1;
    // The core index is the place after every insertion and sort; a removal may leave it
    // stale, so it is only a hint.
    const int hint = aCoreInterval->CoreIdx();
    if (hint >= 0 && hint < static_cast<int>(fIntervals.size()) &&
        fIntervals[static_cast<std::size_t>(hint)] == aCoreInterval)
        return hint;
    const auto it = std::find(fIntervals.begin(), fIntervals.end(), aCoreInterval);
    return it == fIntervals.end() ? -1 : static_cast<int>(it - fIntervals.begin());
}

void TkCore::InsertCoreInterval(TkCoreInterval* aCoreInterval)
{
    const int old = IndexOfInterval(aCoreInterval);
    if (old < 0)
        return;
    fIntervals.erase(fIntervals.begin() + old);
    int low = 0;
    int high = static_cast<int>(fIntervals.size()) - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (fIntervals[static_cast<std::size_t>(mid)]->CompareTo(aCoreInterval) < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    fIntervals.insert(fIntervals.begin() + low, aCoreInterval);
    // Everything between the old and the new place moved by one.
    for (std::size_t i = static_cast<std::size_t>(std::min(old, low)); i < fIntervals.size();
         ++i)
        fIntervals[i]->setCoreIdx(static_cast<int>(i));
}

void TkCore::DoFullCalculation()
{
    if (DepthAssignmentBlocked())
        return;
    SortIntervals();
    AssignDepths();
    CalculateRQDs();
    SortItems();
    SortAndNumberImageElements();
    CalculateIntervalStats();
    Transmit();
}

void TkCore::SortIntervals()
{
    // The order of TkCoreInterval::CompareTo with each interval's image, tray and position
    // read once: intervals without an image keep their current order after the others.
    struct Key {
        TkCoreInterval* interval;
        const TkImage* image;
        int imageIdx;
        RkFPoint position;
    };
    std::vector<Key> keys;
    keys.reserve(fIntervals.size());
    for (std::size_t i = 0; i < fIntervals.size(); ++i) {
        TkCoreInterval* interval = fIntervals[i];
        const TkImage* image = interval->Image();
        keys.push_back({interval, image, image ? image->ContainerIdx() : static_cast<int>(i),
                        image ? interval->ImagePosition() : RkFPoint()});
    }
    kSafeSort(keys, [](const Key& a, const Key& b) {
        if (a.image && b.image) {
            if (a.imageIdx != b.imageIdx)
                return a.imageIdx < b.imageIdx;
            return a.image->CoreTrayDividers()->ComparePoints(a.position, b.position) < 0;
        }
        if (!a.image && !b.image)
            return a.imageIdx < b.imageIdx;
        return a.image != nullptr;
    });
    for (std::size_t i = 0; i < keys.size(); ++i) {
        fIntervals[i] = keys[i].interval;
        fIntervals[i]->setCoreIdx(static_cast<int>(i));
    }
}

void TkCore::AssignDepths()
{
    if (DepthAssignmentBlocked() || fIntervals.empty())
        return;
    using Kind = TkCoreInterval::TkIntervalKind;
    const std::size_t n = fIntervals.size();
    std::vector<double> lengths(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        lengths[i] = fIntervals[i]->DepthLengthM();

    double x = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        TkCoreInterval* interval = fIntervals[i];
        switch (interval->IntervalKind()) {
        case Kind::ikSegment:
        case Kind::ikSpacer:
            interval->StdDepthInterval().setStartDepthM(x);
            x += lengths[i];
            interval->StdDepthInterval().setEndDepthM(x);
            break;
        case Kind::ikCoreBlock: {
            const double depth = static_cast<TkCoreBlock*>(interval)->CoreBlockDepthM();
            if (std::isfinite(depth))
                x = depth;
            interval->StdDepthInterval().setStartDepthM(x);
            interval->StdDepthInterval().setEndDepthM(x);
            break;
        }
        case Kind::ikOther:
            break;
        }
    }

    double a = fIntervals.back()->StdDepthInterval().fEndDepthM;
    bool chain = true;
    for (std::size_t i = n; i-- > 0;) {
        TkCoreInterval* interval = fIntervals[i];
        switch (interval->IntervalKind()) {
        case Kind::ikSegment:
        case Kind::ikSpacer:
            if (!chain) {
                chain = true;
                a = interval->StdDepthInterval().fEndDepthM;
            }
            interval->StackedDepthInterval().setEndDepthM(a);
            a -= lengths[i];
            interval->StackedDepthInterval().setStartDepthM(a);
            break;
        case Kind::ikCoreBlock: {
            chain = interval->Image() != nullptr;
            const double depth = static_cast<TkCoreBlock*>(interval)->CoreBlockDepthM();
            if (depth < a)
                a = depth;
            interval->StackedDepthInterval().setStartDepthM(a);
            interval->StackedDepthInterval().setEndDepthM(a);
            break;
        }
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

template <typename SetFlag, typename Closes>
void runRQDPass(const std::vector<TkCoreInterval*>& aIntervals, SetFlag aSetFlag,
                Closes aClosesGroup)
{
    using Kind = TkCoreInterval::TkIntervalKind;
    std::vector<TkSegment*> group;
    double sum = 0.0;
    const auto close = [&]() {
        if (sum > kRQDLimitM)
            for (TkSegment* segment : group)
                aSetFlag(segment, true);
        sum = 0.0;
        group.clear();
    };
    for (TkCoreInterval* interval : aIntervals) {
        switch (interval->IntervalKind()) {
        case Kind::ikSegment: {
            auto* segment = static_cast<TkSegment*>(interval);
            aSetFlag(segment, false);
            if (aClosesGroup(segment->CoreBreak()))
                close();
            if (segment->Solidity() == TkSegment::segSolid) {
                sum += segment->DepthLengthM();
                group.push_back(segment);
            }
            break;
        }
        case Kind::ikSpacer:
            close();
            break;
        case Kind::ikCoreBlock:
        case Kind::ikOther:
            break;
        }
    }
    close();
}

} // namespace

void TkCore::CalculateRQDs()
{
    if (DepthAssignmentBlocked())
        return;
    runRQDPass(
        fIntervals, [](TkSegment* s, bool v) { s->setRQDMContributor(v); },
        [](TkSegment::TkCoreBreak b) { return b == TkSegment::cbNatural; });
    runRQDPass(
        fIntervals, [](TkSegment* s, bool v) { s->setRQDM_MechContributor(v); },
        [](TkSegment::TkCoreBreak b) { return b != TkSegment::cbNone; });
}

namespace {

// The order of TkCoreItem::CompareTo with the offsets computed once per item.
struct ItemKey {
    TkImageElement* element;
    int coreIdx; // -1 outside every interval
    double offsetM;
};

ItemKey coreItemKey(TkImageElement* aElement, TkCoreItem* aItem)
{
    if (!aItem || !aItem->CoreInterval())
        return {aElement, -1, 0.0};
    return {aElement, aItem->CoreInterval()->CoreIdx(), aItem->intervalOffsetM()};
}

bool itemKeyLess(const ItemKey& a, const ItemKey& b)
{
    if (a.coreIdx >= 0 && b.coreIdx >= 0) {
        if (a.coreIdx != b.coreIdx)
            return a.coreIdx < b.coreIdx;
        return kLessNaNLast(a.offsetM, b.offsetM);
    }
    if (a.coreIdx >= 0 || b.coreIdx >= 0)
        return a.coreIdx >= 0;
    return a.element->CompareToElement(b.element) < 0;
}

void sortCoreItemKeys(std::vector<ItemKey>& aKeys)
{
    kSafeSort(aKeys, itemKeyLess);
}

} // namespace

void TkCore::SortItems()
{
    if (DepthAssignmentBlocked())
        return;
    std::vector<ItemKey> keys;
    keys.reserve(static_cast<std::size_t>(fCoreItems.Count()));
    fCoreItems.forEach([&](TkCoreItem* item) { keys.push_back(coreItemKey(item, item)); });
    sortCoreItemKeys(keys);
    fCoreItems.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto* item = static_cast<TkCoreItem*>(keys[i].element);
        fCoreItems.add(item);
        item->setCoreItemIdx(static_cast<int>(i));
    }
}

void TkCore::SortAndNumberImageElements()
{
    if (DepthAssignmentBlocked() || !fDataMarkerContainer)
        return;
    // One pass groups the elements by marker, in registration order.
    std::unordered_map<const TkDataMarker*, std::vector<TkImageElement*>> byMarker;
    fImageElements.forEach([&](TkImageElement* element) {
        if (element->DataMarker())
            byMarker[element->DataMarker()].push_back(element);
    });
    for (TkDataMarker* marker : fDataMarkerContainer->DataMarkers()) {
        const auto found = byMarker.find(marker);
        if (found == byMarker.end())
            continue;
        std::vector<TkImageElement*>& elements = found->second;
        const TkDataMarker::TkDataType type = marker->DataType();
        if (type == 1) {
            kSafeSort(elements, [](const TkImageElement* a, const TkImageElement* b) {
                return a->CompareToElement(b) < 0;
            });
        } else if (type >= 2 && type <= 5) {
            std::vector<ItemKey> keys;
            keys.reserve(elements.size());
            for (TkImageElement* element : elements)
                keys.push_back(coreItemKey(element, dynamic_cast<TkCoreItem*>(element)));
            sortCoreItemKeys(keys);
            for (std::size_t i = 0; i < keys.size(); ++i)
                elements[i] = keys[i].element;
        } else if (type >= 6 && type <= 8) {
            std::vector<std::pair<TkCoreInterval*, TkImageElement*>> intervals;
            intervals.reserve(elements.size());
            for (TkImageElement* element : elements)
                intervals.emplace_back(dynamic_cast<TkCoreInterval*>(element), element);
            kSafeSort(intervals, [](const auto& a, const auto& b) {
                if (a.first && b.first)
                    return a.first->CompareTo(b.first) < 0;
                return a.first != nullptr && b.first == nullptr;
            });
            for (std::size_t i = 0; i < intervals.size(); ++i)
                elements[i] = intervals[i].second;
        }
        for (std::size_t i = 0; i < elements.size(); ++i)
            elements[i]->setItemNumber(static_cast<int>(i) + 1);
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
    if (fIntervals.empty())
        return 0.0;
    const TkCoreInterval* first = fIntervals.front();
    return aIsStacked ? first->StackedDepthInterval().fStartDepthM
                      : first->StdDepthInterval().fStartDepthM;
}

double TkCore::EndDepthM(bool aIsStacked) const
{
    if (fIntervals.empty())
        return 0.0;
    const TkCoreInterval* last = fIntervals.back();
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
