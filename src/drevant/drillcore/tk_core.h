#pragma once
// The project's core: the registry of its core intervals, core items and image elements.
// Every element registers itself when it is made and unregisters when it goes; the core
// never frees one. Membership is kept in hash sets beside the lists, so registering and
// freeing many elements costs linear time.
//
// The depth-assignment block counter suspends the recalculations while bulk changes run;
// TkDepthAssignmentBlock holds it for a scope.
//
// The full calculation puts the intervals in core order, gives them their standard and
// stacked depths, marks the segments that count towards the RQD, orders and numbers the items
// and elements and has the interval statistics recomputed; then the core transmits once.
// Every sort goes through kSafeSort with its keys computed once. The orders do not depend on
// the order the core happens to hold things in, which differs between a session and a load of
// its file: things at one place are ordered by identity, and the things of a photograph whose
// tray dividers are not placed (compared in rows that overlap, which no sort can order
// consistently) are sorted from one order of their own.
//
// During one full calculation the core holds every segment's length, measured once on its
// cylinder, keyed by interval index: the depth, RQD and statistics passes read it from there.
// It holds as well where the sight lines through the segment's start and end points meet the
// cylinder, which the segment's axis, direction and orientation line are built from: every
// structure and point item on the segment recomputes itself from them in the calculation.
// Any change of a segment's geometry or image and any change of the interval list drops it.
#include "core/tk_radio.h"
#include "drevant/base/tk_slotted_registry.h"
#include "maths/rk_vector.h"

#include <QString>

#include <memory>
#include <unordered_set>
#include <vector>

class TkCoreInterval;
class TkCoreItem;
class TkDataMarkerContainer;
class TkDVProjectContext;
class TkImageElement;

class TkCore : public TkRadio {
public:
    // Takes the data-marker container of the project's log format as it is now.
    explicit TkCore(TkDVProjectContext* aProject);
    ~TkCore() override;

    TkDVProjectContext* Project() const { return fProject; }
    TkDataMarkerContainer* DataMarkerContainer() const { return fDataMarkerContainer; }

    // Appends the interval unless it is registered, numbers it with the count, then moves it
    // to its place in core order (InsertCoreInterval).
    void registerCoreInterval(TkCoreInterval* aCoreInterval);
    // While the core is filled from empty (a project's load), every new interval is made
    // without an image and every interval before it is numbered with its place, so its place
    // in core order is the end: it is appended without searching the list (which, done for
    // each of tens of thousands of intervals, visits objects all over memory). Any other change
    // of the interval list ends it. TkAppendingIntervals holds it for a scope.
    void BeginAppendingIntervals();
    void EndAppendingIntervals() { fAppendingIntervals = false; }
    void unregisterCoreInterval(TkCoreInterval* aCoreInterval);
    void registerCoreItem(TkCoreItem* aCoreItem);
    void unregisterCoreItem(TkCoreItem* aCoreItem);
    void registerImageElement(TkImageElement* aElement);
    void unregisterImageElement(TkImageElement* aElement);

    // Moves one interval to its place in core order by binary search, before the intervals
    // that compare equal to it, and renumbers the intervals from there to the end.
    void InsertCoreInterval(TkCoreInterval* aCoreInterval);
    // The interval's index in the interval list, -1 when it is not registered.
    int IndexOfInterval(const TkCoreInterval* aCoreInterval) const;

    // The whole recalculation; nothing while depth assignment is blocked.
    void DoFullCalculation();
    // The single steps. SortIntervals and CalculateIntervalStats run also while blocked.
    void SortIntervals();
    void AssignDepths();
    void CalculateRQDs();
    void SortItems();
    void SortAndNumberImageElements();
    void CalculateIntervalStats();
    // The interval's DepthLengthM, from the lengths held during a full calculation when they
    // are valid.
    double IntervalLengthM(const TkCoreInterval* aCoreInterval) const;
    // What the statistics read of a segment or spacer, as a full calculation holds it.
    struct RkHeldInterval {
        bool segment = false;
        bool spacer = false;
        bool solid = false;
        bool naturalBreak = false;
        bool mechanicalBreak = false;
        bool rqdContributor = false;
        bool rqdMechContributor = false;
        double lengthM = 0.0;
        // Segments: whether the two vectors below were measured.
        bool ends = false;
        RkVector startVector;
        RkVector endVector;
    };
    // The held facts of aCoreInterval at aIndex of the interval list, nullptr when none are
    // held for it.
    const RkHeldInterval* HeldInterval(std::size_t aIndex,
                                       const TkCoreInterval* aCoreInterval) const;
    // Forgets the held lengths and facts; intervals call it whenever their length, solidity,
    // break or RQD flags may have changed. Debug and sanitizer builds compare what is held
    // with a fresh computation whenever it is read and at the end of a full calculation, so
    // a change that forgets to call it ends them.
    void dropIntervalLengths() { fLengthsValid = false; }
    // While the facts of a full calculation are held, a number that no other time of holding
    // them shares; else 0. What an item derives from its segment's geometry during the
    // calculation stays valid as long as this answers the same.
    quint64 HeldFactsSerial() const { return fLengthsValid ? fHeldSerial : 0; }
    // 0 without intervals; else the first interval's stacked (standard) start depth.
    double StartDepthM(bool aIsStacked) const;
    // 0 without intervals; else the last interval's stacked (standard) end depth.
    double EndDepthM(bool aIsStacked) const;

    const std::vector<TkCoreInterval*>& Intervals() const { return intervals(); }
    std::vector<TkCoreItem*> CoreItems() const { return fCoreItems.items(); }
    // Calls aVisit(item) for each core item in the order of CoreItems(), without copying the
    // list. aVisit must not create or free core items. Each item's data marker is asked from
    // memory a few places ahead of its visit (see TkImageElement::prefetch).
    template <typename F> void forEachCoreItem(F&& aVisit) const
    {
        TkCoreItem* ahead[kVisitAhead];
        std::size_t seen = 0;
        fCoreItems.forEach([&](TkCoreItem* item) {
            prefetchCoreItem(item);
            TkCoreItem*& slot = ahead[seen++ % kVisitAhead];
            if (seen > kVisitAhead)
                aVisit(slot);
            slot = item;
        });
        for (std::size_t i = seen > kVisitAhead ? seen - kVisitAhead : 0; i < seen; ++i)
            aVisit(ahead[i % kVisitAhead]);
    }
    std::vector<TkImageElement*> ImageElements() const { return fImageElements.items(); }
    bool hasCoreInterval(const TkCoreInterval* aCoreInterval) const
    {
        return fIntervalSet.count(aCoreInterval) != 0;
    }
    bool hasCoreItem(const TkCoreItem* aCoreItem) const;
    bool hasImageElement(const TkImageElement* aElement) const;
    int CoreItemCount() const { return fCoreItems.Count(); }
    int ImageElementCount() const { return fImageElements.Count(); }

    void BlockDepthAssignment();
    // Never below zero: an unbalanced unblock is reported with qCritical and ignored.
    void UnblockDepthAssignment();
    int DepthAssignmentBlockCount() const { return fDepthAssignmentBlockCount; }
    bool DepthAssignmentBlocked() const { return fDepthAssignmentBlockCount > 0; }

    // The project's current user, else the system's log-on name.
    QString CurrentUserName() const;

    // An interval's place in core order as the sorts read it.
    struct RkIntervalKey;
    // A core item's place in core order as the sorts read it.
    struct RkItemKey;
    // The places in aIntervals in core order (TkCoreInterval::CompareTo), each interval's
    // image and position read once; stable.
    static std::vector<std::size_t> CoreOrder(const std::vector<TkCoreInterval*>& aIntervals);

private:
    static constexpr std::size_t kVisitAhead = 8;
    static void prefetchCoreItem(const TkCoreItem* aCoreItem);

    class HeldLengths;
    // What the depth and RQD passes read of each interval, gathered in one pass in core order.
    struct RkIntervalFacts;
    // What they compute for each interval.
    struct RkResults;
    // The working lists of a full calculation, kept from one to the next.
    struct Scratch;
    class ScratchLease;
    // The interval list, with the holes that unregistering left closed first.
    std::vector<TkCoreInterval*>& intervals() const
    {
        if (fIntervalHoles > 0)
            closeIntervalHoles();
        return fIntervals;
    }
    // Drops the holes and numbers every interval with its index.
    void closeIntervalHoles() const;
    // Sorts the interval list without renumbering it; aKeys receives the keys it read, in the
    // new order.
    void sortIntervals(std::vector<RkIntervalKey>& aKeys);
    // aKeys receives the keys it read, in the new order.
    void sortItems(std::vector<RkItemKey>& aKeys);
    // With aKeys (aItemKeys), the keys of the interval list (core items) as it stands,
    // intervals (core items) take their keys from there. aScratch lends its lists.
    void sortAndNumberImageElements(const std::vector<RkIntervalKey>* aKeys,
                                    const std::vector<RkItemKey>* aItemKeys, Scratch& aScratch);
    // Fills aFacts; with aNumber, numbers every interval with its index on the way.
    void gatherFacts(bool aNumber, std::vector<RkIntervalFacts>& aFacts);
    static void computeDepths(const std::vector<RkIntervalFacts>& aFacts, RkResults& aResults);
    static void computeRQDFlags(const std::vector<RkIntervalFacts>& aFacts, RkResults& aResults);
    // Debug and sanitizer builds: ends the process when aHeld, held for aCoreInterval, differs
    // from what the interval answers now (checkHeldInterval), or when any held fact differs
    // from a fresh gathering and RQD pass (checkHeldFacts).
    void checkHeldInterval(const RkHeldInterval& aHeld, const TkCoreInterval* aCoreInterval) const;
    void checkHeldFacts();
    void writeResults(const std::vector<RkIntervalFacts>& aFacts, const RkResults& aResults,
                      bool aDepths, bool aRQDFlags);

    TkDVProjectContext* fProject;
    TkDataMarkerContainer* fDataMarkerContainer = nullptr;
    // Unregistering leaves a hole (nullptr) in place, so freeing many intervals costs linear
    // time; the holes are closed before the list is next read.
    mutable std::vector<TkCoreInterval*> fIntervals;
    mutable std::size_t fIntervalHoles = 0;
    bool fAppendingIntervals = false;
    std::unordered_set<const TkCoreInterval*> fIntervalSet;
    TkSlottedRegistry<TkCoreItem> fCoreItems;
    TkSlottedRegistry<TkImageElement> fImageElements;
    int fDepthAssignmentBlockCount = 0;
    // Each interval's facts by index while fLengthsValid.
    std::vector<RkHeldInterval> fHeld;
    bool fLengthsValid = false;
    quint64 fHeldSerial = 0;
    // Lists of the size of the project, kept between calculations: made afresh each time, at
    // several megabytes each, they came as fresh pages from the system, whose clearing cost
    // more than the work done on them. A calculation started from inside another one (by a
    // listener of its broadcast) works on lists of its own.
    std::unique_ptr<Scratch> fScratch;
};

// Lets intervals registered during its lifetime be appended while the core is filled from empty.
class TkAppendingIntervals {
public:
    explicit TkAppendingIntervals(TkCore& aCore) : fCore(aCore) { fCore.BeginAppendingIntervals(); }
    ~TkAppendingIntervals() { fCore.EndAppendingIntervals(); }
    TkAppendingIntervals(const TkAppendingIntervals&) = delete;
    TkAppendingIntervals& operator=(const TkAppendingIntervals&) = delete;

private:
    TkCore& fCore;
};

// Blocks the core's depth assignment for the lifetime of the guard, also when the work in
// between fails.
class TkDepthAssignmentBlock {
public:
    explicit TkDepthAssignmentBlock(TkCore& aCore) : fCore(aCore) { fCore.BlockDepthAssignment(); }
    ~TkDepthAssignmentBlock() { fCore.UnblockDepthAssignment(); }
    TkDepthAssignmentBlock(const TkDepthAssignmentBlock&) = delete;
    TkDepthAssignmentBlock& operator=(const TkDepthAssignmentBlock&) = delete;

private:
    TkCore& fCore;
};
