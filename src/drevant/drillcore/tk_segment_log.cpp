#include "drevant/drillcore/tk_segment_log.h"

#include "core/tk_database.h"
#include "core/tk_safe_sort.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_core_item.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "logformat/tk_log_format.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

TkSegmentLog::TkSegmentLog(TkDVProjectContext* aProject) : TkCoreIntervalLog(aProject) {}

TkSegmentLog::~TkSegmentLog()
{
    clearItems();
}

const TkItemTable& TkSegmentLog::rowTable() const
{
    return TkSegment::RowTable();
}

int TkSegmentLog::IndexOf(const TkSegment* aSegment) const
{
    if (!aSegment || aSegment->fSegmentLog != this)
        return -1;
    return indexInList(aSegment);
}

TkSegment* TkSegmentLog::addSegment()
{
    auto segment = std::make_unique<TkSegment>(Core());
    segment->fSegmentLog = this;
    return adopt(std::move(segment));
}

void TkSegmentLog::fullCalculation()
{
    if (TkCore* core = Core())
        core->DoFullCalculation();
}

int TkSegmentLog::RemoveSegment(TkSegment* aSegment)
{
    // The segment's row, then its items' rows; the items and then the segment are freed once
    // the outermost change has committed.
    return removeAfterCommit(aSegment, IndexOf(aSegment));
}

void TkSegmentLog::markRowsGoingWith(const std::vector<TkSegment*>& aSegments)
{
    // The items of every segment removed together, in one pass over each item log.
    if (fProject)
        fProject->RemoveItemsFromSegments(aSegments);
}

void TkSegmentLog::AddSegments(TkDVProjectContext* aMergeProject)
{
    if (!aMergeProject || !aMergeProject->SegmentLog() || aMergeProject->SegmentLog() == this)
        return;
    const TkSegmentLog* source = aMergeProject->SegmentLog();
    std::unordered_set<TkGUID, TkGUIDHash> merged;
    for (const TkSegment* segment : source->Segments())
        merged.insert(segment->IDGUID());
    kRunInSavepoint(database(), [&]() {
        mergeFrom(source);
        // A merged segment whose end lies behind its start is turned round, as a load turns
        // it. Each turn broadcasts: a segment a listener freed meanwhile is passed over.
        std::vector<TkSegment*> backwards;
        for (const auto& segment : fItems)
            if (segment->Image() && segment->StartPoint().X > segment->EndPoint().X &&
                merged.count(segment->IDGUID()) != 0)
                backwards.push_back(segment.get());
        kForEachLive(backwards, [](TkSegment* aSegment) { aSegment->FixDirection(); });
    });
}

void TkSegmentLog::relink(TkSegment* aSegment)
{
    hookup(aSegment);
    // A segment whose points changed on the image it had keeps that image: its cylinder is
    // worked out again here (none on a photograph without a usable scale).
    if (aSegment->Image())
        aSegment->recalculateIfScaled();
}

void TkSegmentLog::SortSegmentsByCoreIdx()
{
    kSafeSortByKey(fItems, [](const std::unique_ptr<TkSegment>& aSegment) {
        return static_cast<double>(aSegment->CoreIdx());
    });
}

void TkSegmentLog::selectSegments(std::vector<TkSegment*>& aSegments,
                                  const std::function<bool(const TkSegment*)>& aCondition) const
{
    aSegments.clear();
    for (const auto& segment : fItems)
        if (!aCondition || aCondition(segment.get()))
            aSegments.push_back(segment.get());
    kSafeSortByKey(aSegments,
                   [](const TkSegment* aSegment) { return static_cast<double>(aSegment->CoreIdx()); });
}

std::vector<TkSegment*> TkSegmentLog::selectedOnActiveImage() const
{
    TkImageContainer* images = fProject ? fProject->ImageContainer() : nullptr;
    TkImage* active = images ? images->ActiveImage() : nullptr;
    std::vector<TkSegment*> result;
    selectSegments(result, [active](const TkSegment* aSegment) {
        return aSegment->Image() == active && aSegment->Selected();
    });
    return result;
}

void TkSegmentLog::FixSegmentLineDirections()
{
    kRunInSavepoint(database(), [&]() {
        for (const auto& segment : fItems) {
            if (!segment->Image())
                continue;
            segment->FixDirection();
            // A photograph without a usable scale must not stop the project from opening:
            // its segments then measure nothing.
            segment->recalculateIfScaled();
        }
    });
}

std::function<void()> TkSegmentLog::segmentsToRestore(const std::vector<TkSegment*>& aSegments)
{
    std::vector<std::pair<TkSegment*, int>> indexes;
    indexes.reserve(aSegments.size());
    for (TkSegment* segment : aSegments)
        indexes.emplace_back(segment, segment->CoreIdx());
    std::function<void()> restore =
        kRecordsToRestore(aSegments, [this](TkSegment* aSegment) { relink(aSegment); });
    return [restore, indexes]() {
        restore();
        for (const auto& [segment, index] : indexes)
            segment->setCoreIdx(index);
    };
}

TkSegment* TkSegmentLog::CutSegment(TkSegment* aSegment, const RkFPoint& aPosition)
{
    if (IndexOf(aSegment) < 0)
        return nullptr;
    TkSegment* s = aSegment;
    const RkFPoint start = s->StartPoint();
    const RkFPoint end = s->EndPoint();
    const RkFPoint mid = s->MidPoint();
    const RkFPoint u = (end - start).UnitFPoint();
    const RkFPoint o = u.Orthogonal();
    Rk2DLine line;
    line.MakeFromPointAndDirection(start, u);
    const RkFPoint cut = line.OrthogonalProjectionOf(aPosition);
    // The cut must leave at least a pixel on either side.
    const double along = (cut - start).DotProd(u);
    const double chord = (end - start).Norm();
    if (!(along >= 1.0 && along <= chord - 1.0))
        return nullptr;

    RkLine axis;
    axis.MakeFromInitialAndFinalPoint(s->ImagePointToCylinderRWVector(start),
                                      s->ImagePointToCylinderRWVector(end));
    const double threshold = axis.ProjectedDistanceFromInitial(s->ImagePointToCylinderRWVector(cut));
    const double offsetAcross = (mid - line.OrthogonalProjectionOf(mid)).DotProd(o);

    // The items on the segment, and those beyond the cut, with their offsets on the uncut
    // segment.
    std::vector<TkSegmentItem*> onSegment;
    std::vector<TkSegmentItem*> moving;
    if (TkCore* core = Core()) {
        for (TkCoreItem* item : core->CoreItems()) {
            if (item->CoreInterval() != s)
                continue;
            auto* segmentItem = dynamic_cast<TkSegmentItem*>(item);
            if (!segmentItem)
                continue;
            onSegment.push_back(segmentItem);
            const double offset = item->intervalOffsetM();
            if (std::isfinite(offset) && offset > threshold)
                moving.push_back(segmentItem);
        }
    }

    TkSegment* created = nullptr;
    {
        TransmitBlock block(*this);
        TkDepthAssignmentBlock depths(*Core());
        kRunInSavepoint(database(), [&]() {
            // Should the change fail, or any change it belongs to, memory goes back with the
            // file, newest first: the new segment goes, then the cut segment and every item
            // that lay on it take back their records and are linked again as a load links
            // them.
            if (fProject)
                kUndoOnRollback(database(), fProject->SegmentItemsToRestore(onSegment));
            kUndoOnRollback(database(), segmentsToRestore({s}));
            created = addSegment();
            kUndoOnRollback(database(), [this, created]() { freeItems({created}); });
            created->MakeNewIDGUID();
            created->setImage(s->Image());
            created->setDataMarker(s->DataMarker());
            created->setStartPoint(cut);
            created->setEndPoint(end);
            created->setMidPoint((created->EndPoint() + created->StartPoint()) * 0.5 +
                                 o * offsetAcross);
            created->setCoreOrientation(s->CoreOrientation());
            created->setSolidity(s->Solidity());
            created->setCoreBreak(s->CoreBreak());
            created->registerCreation();
            created->registerModification();
            created->SaveToDB(database());
            for (TkSegmentItem* item : moving)
                item->setSegment(created);
            if (fProject)
                fProject->SaveSegmentItems(moving);
            s->BlockTransmit([&]() {
                s->setEndPoint(cut);
                s->setMidPoint((s->EndPoint() + s->StartPoint()) * 0.5 + o * offsetAcross);
                s->SaveToDB(database());
            });
            // Cut short, the segment may stand elsewhere in core order: an interval from it to
            // another segment then has its points in order again, as a load puts them.
            if (fProject)
                fProject->SaveIntervalsPutInOrder(onSegment);
        });
    }
    Core()->InsertCoreInterval(created);
    fullCalculation();
    Transmit();
    return created;
}

void TkSegmentLog::SegmentsJoin()
{
    fullCalculation();
    const std::vector<TkSegment*> selected = selectedOnActiveImage();
    if (selected.empty())
        return;
    {
        TransmitBlock block(*this);
        TkDepthAssignmentBlock depths(*Core());
        // The items of each selected segment, in core order, from one walk over the core's
        // items: a segment joins another only as the one given up, so its items are still
        // these when its turn comes.
        std::unordered_map<const TkCoreInterval*, std::vector<TkSegmentItem*>> itemsOf;
        for (const TkSegment* segment : selected)
            itemsOf.emplace(segment, std::vector<TkSegmentItem*>());
        std::vector<TkSegmentItem*> onSelected;
        Core()->forEachCoreItem([&](TkCoreItem* item) {
            auto* segmentItem = dynamic_cast<TkSegmentItem*>(item);
            if (!segmentItem)
                return;
            const auto found = itemsOf.find(segmentItem->Segment());
            if (found == itemsOf.end())
                return;
            found->second.push_back(segmentItem);
            onSelected.push_back(segmentItem);
        });
        kRunInSavepoint(database(), [&]() {
            // Should the change fail, or any change it belongs to, memory goes back with the
            // file: the selected segments (their core indexes too) and every item on them take
            // back their records and are linked again as a load links them. The joined
            // segments stay in the list until the outermost change has committed.
            if (fProject)
                kUndoOnRollback(database(), fProject->SegmentItemsToRestore(onSelected));
            kUndoOnRollback(database(), segmentsToRestore(selected));
            std::vector<TkSegment*> joined;
            // The segments that took others, in order.
            std::vector<TkSegment*> kept;
            TkSegment* keep = selected.front();
            for (std::size_t i = 1; i < selected.size(); ++i) {
                TkSegment* x = selected[i];
                if (x->getChannel() != keep->getChannel() || x->CoreIdx() - keep->CoreIdx() > 1) {
                    keep = x;
                    continue;
                }
                keep->setEndPoint(x->EndPoint());
                std::vector<TkSegmentItem*>& moving = itemsOf[x];
                for (TkSegmentItem* segmentItem : moving)
                    segmentItem->setSegment(keep);
                std::vector<TkSegmentItem*>& onKeep = itemsOf[keep];
                onKeep.insert(onKeep.end(), moving.begin(), moving.end());
                moving.clear();
                keep->setCoreIdx(x->CoreIdx());
                keep->SaveToDB(database());
                if (kept.empty() || kept.back() != keep)
                    kept.push_back(keep);
                joined.push_back(x);
            }
            // Once every run is joined: a joined segment whose end lies behind its start is
            // turned round, as a load turns it; the items on it, those it took among them,
            // follow the line it now has (its broadcast), as a load places them; then they are
            // saved in the rows that hold them, a discrete interval with its points in order.
            for (TkSegment* segment : kept) {
                if (segment->StartPoint().X > segment->EndPoint().X)
                    segment->FixDirection();
                segment->Transmit();
                if (fProject)
                    fProject->SaveSegmentItems(itemsOf[segment]);
            }
            // Freed with their items once the outermost change has committed.
            removeEach(joined);
        });
    }
    fullCalculation();
    Transmit();
}

void TkSegmentLog::SegmentsSetCoreOrientation(TkCoreOrientation aCoreOrientation,
                                              bool aApplyToAll)
{
    {
        TkDepthAssignmentBlock depths(*Core());
        for (TkSegment* segment : selectedOnActiveImage()) {
            if (segment->CoreOrientation() == TkCoreOrientation::coUnoriented && !aApplyToAll)
                continue;
            segment->setCoreOrientation(aCoreOrientation);
        }
    }
    fullCalculation();
}

void TkSegmentLog::SegmentsSetSolidity(TkSegment::TkSolidity aSolidity)
{
    {
        TkDepthAssignmentBlock depths(*Core());
        for (TkSegment* segment : selectedOnActiveImage())
            segment->setSolidity(aSolidity);
    }
    fullCalculation();
}

void TkSegmentLog::SegmentsSetCoreBreak(TkSegment::TkCoreBreak aCoreBreak)
{
    {
        TkDepthAssignmentBlock depths(*Core());
        for (TkSegment* segment : selectedOnActiveImage())
            segment->setCoreBreak(aCoreBreak);
    }
    fullCalculation();
}

bool TkSegmentLog::CanSnapToSegment(const TkSegmentItem* aSegmentItem) const
{
    if (!aSegmentItem || !aSegmentItem->Image() || !aSegmentItem->DataMarker() ||
        aSegmentItem->Segment())
        return false;
    TkImageContainer* images = fProject ? fProject->ImageContainer() : nullptr;
    return images && aSegmentItem->Image() == images->ActiveImage();
}

bool TkSegmentLog::FindClosestSegment(const TkSegmentItem* aSegmentItem,
                                      TkSegment*& aCloseSegment) const
{
    aCloseSegment = nullptr;
    if (!aSegmentItem || !aSegmentItem->Image())
        return false;
    const TkImage* image = aSegmentItem->Image();
    const int channel = aSegmentItem->getChannel();
    const RkFPoint marker = aSegmentItem->MarkerPosition();
    double best = 0.0;
    for (const auto& segment : fItems) {
        if (segment->Image() != image || segment->getChannel() != channel)
            continue;
        const RkFPoint s = segment->StartPoint();
        const RkFPoint e = segment->EndPoint();
        const double l = (e - s).Norm();
        double score = 0.0;
        if (l < 1e-12) {
            // A traced point has no extent along the core: the whole distance counts.
            score = (marker - s).Norm();
        } else {
            Rk2DLine line;
            line.MakeFromInitialAndFinalPoint(s, e);
            const double t = line.ProjectedDistanceFromInitial(marker);
            score = t > l ? t - l : (t >= 0.0 ? 0.0 : -t);
        }
        if (!aCloseSegment || score < best) {
            aCloseSegment = segment.get();
            best = score;
        }
    }
    if (!aCloseSegment)
        return false;
    const TkGeometry* g = image->Geometry();
    return g->CoreDiamM() * g->XPixPerMetre() > best;
}

bool TkSegmentLog::TryMapStdDepthToSegmentOrImage(double aStdDepth, TkSegment*& aSegment,
                                                  TkImage*& aImage, RkFPoint& aPlacePoint) const
{
    return tryMapDepth(aStdDepth, false, aSegment, aImage, aPlacePoint);
}

bool TkSegmentLog::TryMapStackedDepthToSegmentOrImage(double aStackedDepth,
                                                      TkSegment*& aSegment, TkImage*& aImage,
                                                      RkFPoint& aPlacePoint) const
{
    return tryMapDepth(aStackedDepth, true, aSegment, aImage, aPlacePoint);
}

bool TkSegmentLog::tryMapDepth(double aDepth, bool aStacked, TkSegment*& aSegment,
                               TkImage*& aImage, RkFPoint& aPlacePoint) const
{
    const auto interval = [aStacked](const TkSegment* aSeg) -> const TkCoreInterval::RkInterval& {
        return aStacked ? aSeg->StackedDepthInterval() : aSeg->StdDepthInterval();
    };
    const auto startOf = [&](std::size_t i) { return interval(fItems[i].get()).fStartDepthM; };
    aSegment = nullptr;
    bool ascending = true;
    for (std::size_t i = 1; i < fItems.size() && ascending; ++i)
        ascending = !(startOf(i) < startOf(i - 1));
    if (ascending) {
        int low = 0;
        int high = Count() - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            if (startOf(static_cast<std::size_t>(mid)) > aDepth) {
                high = mid - 1;
            } else {
                aSegment = fItems[static_cast<std::size_t>(mid)].get();
                low = mid + 1;
            }
        }
    } else {
        // Start depths out of order (a core block resetting the depth upwards): the first
        // segment in core order that covers the depth, else the last that starts above it.
        for (const auto& segment : fItems) {
            const TkCoreInterval::RkInterval& r = interval(segment.get());
            if (r.fStartDepthM <= aDepth && aDepth <= r.fEndDepthM) {
                aSegment = segment.get();
                break;
            }
            if (r.fStartDepthM <= aDepth)
                aSegment = segment.get();
        }
    }
    if (!aSegment) {
        aImage = nullptr;
        aPlacePoint = pZero;
        return false;
    }
    aImage = aSegment->Image();
    const double length = aSegment->DepthLengthM();
    const double f =
        std::fabs(length) <= 1e-12 ? 0.0 : (aDepth - interval(aSegment).fStartDepthM) / length;
    Rk2DLine line;
    line.MakeFromInitialAndFinalPoint(aSegment->StartPoint(), aSegment->EndPoint());
    aPlacePoint = line.PointAtPosition((aSegment->EndPoint() - aSegment->StartPoint()).Norm() * f);
    if (f > 1.0)
        aSegment = nullptr;
    return true;
}
