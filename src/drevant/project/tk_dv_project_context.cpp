/*
 * Implements the project context's look-ups by identity, plus bulk saving and restoring of segment
 * items. Each item is first mapped to the object whose database row holds it, and rows are
 * deduplicated, so each row is saved or restored once however many of its items are passed.
 * PutInOrderAsALoadDoes turns backward segments round and then fixes interval positions.
 * SegmentItemsToRestore builds its steps now and returns a closure that re-links the restored
 * records by kind.
 */
#include "drevant/base/tk_dv_project_context.h"

#include "drevant/base/tk_bulk_changes.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_structure.h"

#include <memory>
#include <unordered_set>
#include <utility>

TkImage* TkDVProjectContext::FindImage(const TkGUID& aGUID) const
{
    // Stays nullptr when the context has no image container.
    TkImage* image = nullptr;
    if (ImageContainer())
        ImageContainer()->FindImageByGUID(aGUID, image);
    return image;
}

TkSegment* TkDVProjectContext::FindSegment(const TkGUID& aGUID) const
{
    TkSegment* segment = nullptr;
    if (SegmentLog())
        SegmentLog()->FindSegmentByGUID(aGUID, segment);
    return segment;
}

namespace {

// The objects whose rows hold segment items, each once, by kind.
struct RkItemRows {
    std::vector<TkStructure*> structures;
    std::vector<TkPointItem*> pointItems;
    std::vector<TkContinuousIntervalEndPoint*> endPoints;
    std::vector<TkDiscreteInterval*> intervals;
    // Items of kinds no log of a project holds.
    std::vector<TkSegmentItem*> others;
};

// The object whose row holds aItem: the item, or a discrete interval's point's interval.
TkDBPersistent* rowOf(TkSegmentItem* aItem)
{
    // A discrete interval's point has no row of its own, so saving or restoring it means its
    // owning interval's row.
    if (auto* point = dynamic_cast<TkDiscreteInterval::TkDIPointItem*>(aItem))
        return point->Owner();
    return aItem;
}

RkItemRows itemRows(const std::vector<TkSegmentItem*>& aItems)
{
    RkItemRows rows;
    std::unordered_set<const TkDBPersistent*> seen;
    for (TkSegmentItem* item : aItems) {
        TkDBPersistent* row = rowOf(item);
        // A row already seen is skipped: passing both end points of one interval yields that
        // interval once.
        if (!row || !seen.insert(row).second)
            continue;
        // The interval test is made on the row, so its points file under intervals; every other
        // kind is tested on the item, which is then its own row.
        if (auto* interval = dynamic_cast<TkDiscreteInterval*>(row))
            rows.intervals.push_back(interval);
        else if (auto* endPoint = dynamic_cast<TkContinuousIntervalEndPoint*>(item))
            rows.endPoints.push_back(endPoint);
        else if (auto* structure = dynamic_cast<TkStructure*>(item))
            rows.structures.push_back(structure);
        else if (auto* pointItem = dynamic_cast<TkPointItem*>(item))
            rows.pointItems.push_back(pointItem);
        else
            rows.others.push_back(item);
    }
    return rows;
}

} // namespace

void TkDVProjectContext::SaveSegmentItems(const std::vector<TkSegmentItem*>& aItems) const
{
    std::unordered_set<const TkDBPersistent*> saved;
    for (TkSegmentItem* item : aItems) {
        TkDBPersistent* row = rowOf(item);
        // Each row is written once, even when several of its items are passed.
        if (!row || !saved.insert(row).second)
            continue;
        // The interval's end-point positions are put right before its row is written, so the row
        // stores them in order.
        if (auto* interval = dynamic_cast<TkDiscreteInterval*>(row))
            interval->FixStartAndEndPointPositions();
        row->SaveToDB(Database());
    }
}

void TkDVProjectContext::SaveIntervalsPutInOrder(const std::vector<TkSegmentItem*>& aItems) const
{
    // Only intervals for which FixStartAndEndPointPositions reports true are written; the rest
    // keep their rows as they are.
    for (TkDiscreteInterval* interval : itemRows(aItems).intervals)
        if (interval->FixStartAndEndPointPositions())
            interval->SaveToDB(Database());
}

void TkDVProjectContext::PutInOrderAsALoadDoes() const
{
    // Each turn broadcasts: a segment that a listener freed meanwhile is passed over. Most
    // calculations find nothing to do, and pay one look at each segment.
    if (TkSegmentLog* segments = SegmentLog()) {
        // The backward segments are collected before any is turned round, because each turn
        // broadcasts and listeners may change or free segments mid-loop.
        std::vector<TkSegment*> backwards;
        for (int i = 0; i < segments->Count(); ++i)
            if (segments->Segment(i)->RunsBackwards())
                backwards.push_back(segments->Segment(i));
        kForEachLive(std::move(backwards),
                     [](TkSegment* aSegment) { aSegment->TurnRoundIfBackwards(); });
    }
    // Run after the segments are turned round, so interval positions are fixed against segments
    // that already run the right way.
    if (TkDiscreteIntervalLog* intervals = DiscIntervalLog())
        intervals->FixDiscreteIntervalPositions();
}

std::function<void()>
TkDVProjectContext::SegmentItemsToRestore(const std::vector<TkSegmentItem*>& aItems) const
{
    const RkItemRows rows = itemRows(aItems);
    // An item of a kind the project keeps no log of is linked to its segment again.
    const auto bySegment = [this](TkSegmentItem* aItem) {
        // With no segment of that identity, the item's segment becomes nullptr.
        aItem->setSegment(FindSegment(aItem->SegmentIDGUID()));
    };
    // Linked by its log where the project keeps one.
    const auto byLog = [bySegment](auto* aLog) {
        return [aLog, bySegment](auto* aItem) {
            // Without a log of that kind, the item falls back to being linked to its segment.
            if (aLog)
                aLog->hookup(aItem);
            else
                bySegment(aItem);
        };
    };
    // Steps run in this order: structures, point items, end points, intervals, then others.
    const std::function<void()> steps[] = {
        kRecordsToRestore(rows.structures, byLog(StructureLog())),
        kRecordsToRestore(rows.pointItems, byLog(PointItemLog())),
        kRecordsToRestore(rows.endPoints, byLog(ContIntervalLog())),
        kRecordsToRestore(rows.intervals,
                          [](TkDiscreteInterval* aInterval) { aInterval->hookup(); }),
        kRecordsToRestore(rows.others, bySegment),
    };
    // The steps are moved into a vector owned by the closure, so they outlive this call; kRunEach
    // then runs each step in turn.
    return [steps = std::vector<std::function<void()>>(std::begin(steps), std::end(steps))]() {
        kRunEach(steps, [](const std::function<void()>& aStep) { aStep(); });
    };
}
