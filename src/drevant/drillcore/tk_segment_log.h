#pragma once
// The project's owning list of segments with their rows in the Segments table: placing,
// removing (with everything logged on a segment), merging, and the editing operations of the
// logging screen (cut, join, the bulk attribute setters), snapping items to the nearest
// segment and mapping depths back to segments and image points.
//
// Every bulk change runs inside one savepoint of the project's database, and every change
// that moves depths ends with one full calculation of the core.
#include "drevant/drillcore/tk_core_interval_log.h"
#include "drevant/drillcore/tk_segment.h"

#include <functional>
#include <memory>
#include <vector>

class TkDVProjectContext;
class TkSegmentItem;

class TkSegmentLog : public TkCoreIntervalLog<TkSegment> {
    TK_RECORD_INFO("{4F2A346F-281E-4160-BF81-F99992C3465B}", 1, "TkSegmentLog")

public:
    explicit TkSegmentLog(TkDVProjectContext* aProject);
    ~TkSegmentLog() override;

    // Raises "List index out of bounds (<index>)" outside the list.
    TkSegment* Segment(int aIdx) const { return item(aIdx); }
    std::vector<TkSegment*> Segments() const { return items(); }
    int IndexOf(const TkSegment* aSegment) const;

    // A new segment on the core, appended; no identity is made.
    TkSegment* addSegment();
    // A new segment with a new identity, placed and saved; when that fails it is gone again.
    TkSegment* PlaceSegment(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
    {
        return placeNew(aDataMarker, aImage, aPosition);
    }
    // Marks the segment's row and the rows of the items logged on it removed, in one
    // savepoint, and frees them once the outermost change of the database has committed
    // (when a step fails, nothing is freed); its former index, or -1 (nothing changed) for
    // nullptr or a segment of another log.
    int RemoveSegment(TkSegment* aSegment);
    // Each named segment once, in one savepoint; others are ignored. Every row is marked
    // (the segments' in the order named, then their items') before anything is freed.
    void RemoveSegments(const std::vector<TkSegment*>& aSegments) { removeEach(aSegments); }
    bool FindSegmentByGUID(const TkGUID& aGUID, TkSegment*& aSegment) const
    {
        return findByGUID(aGUID, aSegment);
    }
    // Merges the segments of another project by identity, each turned round where its end
    // lies behind its start (as a load turns it).
    void AddSegments(TkDVProjectContext* aMergeProject);

    // Sorts the list ascending by CoreIdx.
    void SortSegmentsByCoreIdx();
    // The segments passing aCondition, ascending by CoreIdx.
    void selectSegments(std::vector<TkSegment*>& aSegments,
                        const std::function<bool(const TkSegment*)>& aCondition) const;
    // FixDirection and a new cylinder for every segment (segments without an image keep
    // their points, those on a photograph without a usable scale get no cylinder and raise
    // nothing); the saves in one savepoint: when one fails, no segment stays swapped.
    void FixSegmentLineDirections();

    // Splits aSegment at the projection of aPosition onto it; the new segment takes the part
    // beyond the cut and the items there, each saved in the row that holds it. nullptr and
    // nothing changed when the cut lies beyond an end or within one pixel of it. One
    // savepoint: when a step fails, or a change the cut belongs to, the new segment goes and
    // the segment and every item on it are as their records were, linked again.
    TkSegment* CutSegment(TkSegment* aSegment, const RkFPoint& aPosition);
    // Joins runs of selected, consecutive segments of one channel on the active image: each
    // run's first segment takes the run's end point and the items of the others, which are
    // removed. A joined segment whose end lies behind its start is turned round, as a load
    // turns it, with the items on it saved again. One savepoint: when a step fails, or a
    // change the join belongs to, the file is as it was, and so is memory (the segments and
    // every item on them as their records were, linked again as a load links them; no segment
    // is freed before the outermost change has committed).
    void SegmentsJoin();
    // A segment that is unoriented keeps that unless aApplyToAll.
    void SegmentsSetCoreOrientation(TkCoreOrientation aCoreOrientation, bool aApplyToAll);
    void SegmentsSetSolidity(TkSegment::TkSolidity aSolidity);
    void SegmentsSetCoreBreak(TkSegment::TkCoreBreak aCoreBreak);

    bool CanSnapToSegment(const TkSegmentItem* aSegmentItem) const;
    // The segment of the item's image and channel nearest along the core to its marker;
    // true when it lies within one core diameter of it.
    bool FindClosestSegment(const TkSegmentItem* aSegmentItem, TkSegment*& aCloseSegment) const;
    // The segment and image point of a depth; needs the list in CoreIdx order.
    bool TryMapStdDepthToSegmentOrImage(double aStdDepth, TkSegment*& aSegment, TkImage*& aImage,
                                        RkFPoint& aPlacePoint) const;
    bool TryMapStackedDepthToSegmentOrImage(double aStackedDepth, TkSegment*& aSegment,
                                            TkImage*& aImage, RkFPoint& aPlacePoint) const;

protected:
    TkSegment* newItem() override { return addSegment(); }
    // The rows of the items logged on the segments.
    void markRowsGoingWith(const std::vector<TkSegment*>& aSegments) override;
    const TkItemTable& rowTable() const override;
    void relink(TkSegment* aSegment) override;

private:
    // The records of aSegments as they are now, and a step that puts each back, links it
    // again as a load does and gives it back its core index.
    std::function<void()> segmentsToRestore(const std::vector<TkSegment*>& aSegments);

    bool tryMapDepth(double aDepth, bool aStacked, TkSegment*& aSegment, TkImage*& aImage,
                     RkFPoint& aPlacePoint) const;
    std::vector<TkSegment*> selectedOnActiveImage() const;
    void fullCalculation();
};
