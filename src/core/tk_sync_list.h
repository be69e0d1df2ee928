#pragma once
// Keeps a list of copies (list items, cards, tree nodes) in step with a list of
// model objects. TkSyncList matches copies to originals by position and refills
// every copy on each Sync; TkSimpleSyncList (tk_simple_sync_list.h) matches them
// by identity and keeps each copy for as long as its original stays in the list.
//
// The original list is read through a function that returns the model list as
// it stands (TkOrigList); kOrigListOf makes one over a container's vector of raw
// or owning pointers. Sync reads it once and works on that snapshot. The owner
// sets it to nullptr before the model list goes away.
//
// Copies are owned when the constructor's AOwnsObjects is true. An owned copy is
// freed with deleteLater() when it is a QObject, so a widget whose own event
// handler led to the Sync that removes it is freed only after the handler has
// returned; other copies are deleted at once. SetCopyDeleter replaces this. An
// owned QObject copy that something else destroyed meanwhile is neither freed
// again nor handed to OnBeforeDeleteCopy.
//
// Sync, Clear and SetOrigList(nullptr) called from one of the list's own events
// while a Sync is busy are not run inside it: the busy Sync runs once more when
// its pass ends, and then fires OnAfterSync.
#include "core/tk_dictionary.h"

#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// The model list as it stands, in model order.
template <typename TOrig> using TkOrigList = std::function<std::vector<TOrig*>()>;

namespace tksync {

template <typename P> auto* rawPointer(const P& p)
{
    if constexpr (std::is_pointer_v<P>)
        return p;
    else
        return p.get();
}

// Marks a sync list busy while its steps run.
class BusyGuard {
public:
    explicit BusyGuard(bool& flag) : fFlag(flag) { fFlag = true; }
    ~BusyGuard() { fFlag = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& fFlag;
};

// Runs the passes of a sync list. A Sync or Clear asked for from inside a pass (by
// one of the list's events) is not run there: the running pass is followed by one more.
class Passes {
public:
    // aHasList: whether the list has originals; aClear: removes every copy; aPass: one
    // pass over the originals; aAfter: what follows the last pass.
    template <typename HasList, typename ClearFn, typename Pass, typename After>
    void sync(HasList aHasList, ClearFn aClear, Pass aPass, After aAfter)
    {
        if (fBusy) {
            fAgain = true;
            return;
        }
        do {
            fAgain = false;
            const bool clearFirst = fClearAgain || !aHasList();
            fClearAgain = false;
            BusyGuard busy(fBusy);
            if (clearFirst)
                aClear();
            if (aHasList())
                aPass();
        } while (fAgain || fClearAgain);
        aAfter();
    }

    // aClear removes every copy; aSync is the list's Sync, run when one was asked for
    // meanwhile.
    template <typename ClearFn, typename SyncFn> void clear(ClearFn aClear, SyncFn aSync)
    {
        if (fBusy) {
            fClearAgain = true;
            return;
        }
        fAgain = false;
        {
            BusyGuard busy(fBusy);
            aClear();
        }
        fClearAgain = false;
        if (fAgain)
            aSync();
    }

    // From here on every request is ignored (the list is being destroyed).
    void close() { fBusy = true; }

private:
    bool fBusy = false;
    bool fAgain = false;
    bool fClearAgain = false;
};

template <typename TCopy> void disposeCopy(TCopy* aCopy)
{
    if constexpr (std::is_base_of_v<QObject, TCopy>)
        aCopy->deleteLater();
    else
        delete aCopy;
}

} // namespace tksync

// The original list read from a container of raw or owning pointers (a
// std::vector, QList or the like) that lives as long as the sync list uses it.
template <typename TOrig, typename Container>
TkOrigList<TOrig> kOrigListOf(const Container* aContainer)
{
    if (!aContainer)
        return nullptr;
    return [aContainer] {
        std::vector<TOrig*> result;
        result.reserve(static_cast<std::size_t>(std::size(*aContainer)));
        for (const auto& item : *aContainer)
            result.push_back(tksync::rawPointer(item));
        return result;
    };
}

// The copies of a sync list, in order; owns them when asked to.
template <typename TCopy> class TkCopyList {
public:
    using TkCopyDeleter = std::function<void(TCopy*)>;

    explicit TkCopyList(bool AOwnsObjects) : fOwnsObjects(AOwnsObjects) {}
    ~TkCopyList()
    {
        while (!fCopies.empty())
            Delete(Count() - 1);
    }
    TkCopyList(const TkCopyList&) = delete;
    TkCopyList& operator=(const TkCopyList&) = delete;

    bool OwnsObjects() const { return fOwnsObjects; }
    int Count() const { return static_cast<int>(fCopies.size()); }
    TCopy* operator[](int index) const { return fCopies.at(static_cast<std::size_t>(index)); }
    const std::vector<TCopy*>& Items() const { return fCopies; }
    auto begin() const { return fCopies.begin(); }
    auto end() const { return fCopies.end(); }
    int IndexOf(const TCopy* aCopy) const
    {
        for (int i = Count() - 1; i >= 0; --i)
            if (fCopies[static_cast<std::size_t>(i)] == aCopy)
                return i;
        return -1;
    }

    // False for an owned QObject copy that was destroyed by something else.
    bool IsAlive(int index) const
    {
        if constexpr (std::is_base_of_v<QObject, TCopy>) {
            const std::size_t i = static_cast<std::size_t>(index);
            return fCopies.at(i) == nullptr || !fGuards.at(i).isNull();
        }
        return true;
    }

    void Add(TCopy* aCopy)
    {
        QPointer<QObject> guard;
        if constexpr (std::is_base_of_v<QObject, TCopy>)
            guard = aCopy;
        fGuards.reserve(fGuards.size() + 1);
        fCopies.push_back(aCopy);
        fGuards.push_back(std::move(guard));
    }

    // Takes the copy out of the list, freeing it when the list owns its copies.
    void Delete(int index)
    {
        const std::size_t i = static_cast<std::size_t>(index);
        TCopy* copy = fCopies.at(i);
        const bool alive = IsAlive(index);
        fCopies.erase(fCopies.begin() + index);
        fGuards.erase(fGuards.begin() + index);
        if (fOwnsObjects && copy && alive) {
            if (fDeleter)
                fDeleter(copy);
            else
                tksync::disposeCopy(copy);
        }
    }

    // Reorders the copies: the copy at order[k] moves to position k.
    void Permute(const std::vector<std::size_t>& order)
    {
        std::vector<TCopy*> copies;
        std::vector<QPointer<QObject>> guards;
        copies.reserve(order.size());
        guards.reserve(order.size());
        for (std::size_t from : order) {
            copies.push_back(fCopies[from]);
            guards.push_back(std::move(fGuards[from]));
        }
        fCopies = std::move(copies);
        fGuards = std::move(guards);
    }

    void SetDeleter(TkCopyDeleter aDeleter) { fDeleter = std::move(aDeleter); }

private:
    bool fOwnsObjects;
    std::vector<TCopy*> fCopies;
    std::vector<QPointer<QObject>> fGuards; // set for QObject copies only
    TkCopyDeleter fDeleter;
};

template <typename TOrig, typename TCopy> class TkSyncList {
public:
    using TkNotifyEvent = std::function<void(TkSyncList*)>;
    // Makes one empty copy; aCopy starts as nullptr.
    using TkMakeAnonCopyEvent = std::function<void(TkSyncList*, TCopy*& aCopy)>;
    // Fills a copy from its original.
    using TkAssignToCopyEvent = std::function<void(TkSyncList*, TOrig* aOriginal, TCopy* aCopy)>;
    // Called just before a copy leaves the copy list.
    using TkDeleteCopyEvent = std::function<void(TkSyncList*, TCopy* aCopy)>;
    using TkCopyDeleter = typename TkCopyList<TCopy>::TkCopyDeleter;

    explicit TkSyncList(bool AOwnsObjects) : fCopyList(AOwnsObjects) {}
    // Frees the copies it owns; OnBeforeDeleteCopy is not called.
    virtual ~TkSyncList() = default;
    TkSyncList(const TkSyncList&) = delete;
    TkSyncList& operator=(const TkSyncList&) = delete;

    // Stores the original list; nullptr also empties the copies and fires OnAfterSync.
    // Any other list is only stored: the owner calls Sync.
    void SetOrigList(TkOrigList<TOrig> aValue)
    {
        fOrigList = std::move(aValue);
        if (!fOrigList)
            Sync();
    }
    void SetOrigList(std::nullptr_t) { SetOrigList(TkOrigList<TOrig>()); }
    const TkOrigList<TOrig>& OrigList() const { return fOrigList; }
    bool HasOrigList() const { return static_cast<bool>(fOrigList); }

    const TkCopyList<TCopy>& CopyList() const { return fCopyList; }
    // How owned copies are freed (default: deleteLater() for QObjects, delete otherwise).
    void SetCopyDeleter(TkCopyDeleter aDeleter) { fCopyList.SetDeleter(std::move(aDeleter)); }

    void Sync()
    {
        fPasses.sync([this] { return static_cast<bool>(fOrigList); }, [this] { clearCopies(); },
                     [this] {
                         takeSnapshot();
                         addCopiesToMatchOrigListCount();
                         assignOriginalsToCopies();
                         removeCopiesOfDeletedOrigListObjects();
                     },
                     [this] { doAfterSync(); });
    }

    // OnBeforeDeleteCopy and removal for each copy, from the last to the first.
    void Clear()
    {
        fPasses.clear([this] { clearCopies(); }, [this] { Sync(); });
    }

    // The copy at the position that aOriginal had in the original list at the last
    // Sync; false (aCopy untouched) when it was not there or has no copy.
    bool TryGetCopy(const TOrig* aOriginal, TCopy*& aCopy) const
    {
        const auto it = fOrigIndex.find(kObjectId(aOriginal));
        if (it == fOrigIndex.end() || it->second >= fCopyList.Count())
            return false;
        aCopy = fCopyList[it->second];
        return true;
    }

    TkNotifyEvent OnAfterSync;
    TkMakeAnonCopyEvent OnMakeAnonCopy;
    TkAssignToCopyEvent OnAssignToCopy;
    TkDeleteCopyEvent OnBeforeDeleteCopy;

protected:
    // One empty copy (nullptr without an OnMakeAnonCopy handler).
    virtual TCopy* MakeCopy()
    {
        TCopy* copy = nullptr;
        if (OnMakeAnonCopy)
            OnMakeAnonCopy(this, copy);
        return copy;
    }
    virtual void DoAssignToCopy(TOrig* aOriginal, TCopy* aCopy)
    {
        if (OnAssignToCopy)
            OnAssignToCopy(this, aOriginal, aCopy);
    }

    void addCopiesToMatchOrigListCount()
    {
        while (fCopyList.Count() < origCount())
            fCopyList.Add(MakeCopy());
    }
    void assignOriginalsToCopies()
    {
        const int count = std::min(origCount(), fCopyList.Count());
        for (int i = 0; i < count; ++i)
            DoAssignToCopy(fOriginals[static_cast<std::size_t>(i)], fCopyList[i]);
    }
    void removeCopiesOfDeletedOrigListObjects()
    {
        for (int i = fCopyList.Count() - 1; i >= origCount(); --i)
            deleteCopy(i);
    }
    void doAfterSync()
    {
        if (OnAfterSync)
            OnAfterSync(this);
    }

private:
    int origCount() const { return static_cast<int>(fOriginals.size()); }

    void takeSnapshot()
    {
        fOriginals = fOrigList();
        fOrigIndex.clear();
        fOrigIndex.reserve(fOriginals.size());
        for (std::size_t i = 0; i < fOriginals.size(); ++i)
            fOrigIndex.emplace(kObjectId(fOriginals[i]), static_cast<int>(i));
    }

    void clearCopies()
    {
        fOriginals.clear();
        fOrigIndex.clear();
        for (int i = fCopyList.Count() - 1; i >= 0; --i)
            deleteCopy(i);
    }

    void deleteCopy(int index)
    {
        if (OnBeforeDeleteCopy && fCopyList.IsAlive(index))
            OnBeforeDeleteCopy(this, fCopyList[index]);
        fCopyList.Delete(index);
    }

    TkOrigList<TOrig> fOrigList;
    TkCopyList<TCopy> fCopyList;
    std::vector<TOrig*> fOriginals; // the original list at the last Sync
    std::unordered_map<TkObjectId, int, TkObjectIdHash> fOrigIndex;
    tksync::Passes fPasses;
};
