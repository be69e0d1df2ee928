#pragma once
// Keeps one copy per original, matched by identity: a copy is made only for a new
// original, kept (with whatever state it holds, such as an open editor form) for
// as long as its original stays in the list, and moved into the model order.
// Originals that are radios are matched by address and serial, so an original
// freed and another made at the same address never share a copy.
//
// The original list, copy ownership, deleteLater() of QObject copies and the
// handling of calls from the list's own events are as in TkSyncList
// (tk_sync_list.h). When OnBeforeDeleteCopy runs because an original left the
// list, that original may already be freed: the handler must not touch it.
#include "core/tk_dictionary.h"
#include "core/tk_sync_list.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename TOrig, typename TCopy> class TkSimpleSyncList {
public:
    using TkNotifyEvent = std::function<void(TkSimpleSyncList*)>;
    // Makes the copy of one original; aCopy starts as nullptr.
    using TkMakeCopyEvent = std::function<void(TkSimpleSyncList*, TOrig* aOriginal, TCopy*& aCopy)>;
    // Called just before a copy leaves the copy list.
    using TkDeleteCopyEvent = std::function<void(TkSimpleSyncList*, TCopy* aCopy)>;
    using TkCopyDeleter = typename TkCopyList<TCopy>::TkCopyDeleter;

    explicit TkSimpleSyncList(bool AOwnsObjects) : fCopyList(AOwnsObjects) {}

    // Removes every copy, last to first, with OnBeforeDeleteCopy for each. A handler
    // that throws here is reported and the removal goes on.
    virtual ~TkSimpleSyncList()
    {
        fPasses.close();
        for (int i = fCopyList.Count() - 1; i >= 0; --i) {
            try {
                removeCopyAt(i);
            } catch (const std::exception& e) {
                qCritical("Removing a copy failed: %s", e.what());
                removeCopyAt(i, false);
            } catch (...) {
                qCritical("Removing a copy failed");
                removeCopyAt(i, false);
            }
        }
    }
    TkSimpleSyncList(const TkSimpleSyncList&) = delete;
    TkSimpleSyncList& operator=(const TkSimpleSyncList&) = delete;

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
    const TkDictionary<TOrig, TCopy>& OrigCopyDic() const { return fOrigCopyDic; }
    const TkDictionary<TCopy, TOrig>& CopyOrigDic() const { return fCopyOrigDic; }
    // How owned copies are freed (default: deleteLater() for QObjects, delete otherwise).
    void SetCopyDeleter(TkCopyDeleter aDeleter) { fCopyList.SetDeleter(std::move(aDeleter)); }

    void Sync()
    {
        fPasses.sync([this] { return static_cast<bool>(fOrigList); }, [this] { clearCopies(); },
                     [this] {
                         takeSnapshot();
                         addMissingOriginalsToCopyList();
                         orderCopyListbyOrigList();
                         removeCopiesOfDeletedOrigListObjects();
                     },
                     [this] { doAfterSync(); });
    }

    // removeCopy for each copy, from the last to the first.
    void Clear()
    {
        fPasses.clear([this] { clearCopies(); }, [this] { Sync(); });
    }

    // The copy of a live original; false (aCopy untouched) when it has none.
    bool TryGetCopy(const TOrig* aOriginal, TCopy*& aCopy) const
    {
        TCopy* copy = nullptr;
        if (!fOrigCopyDic.TryGetValue(aOriginal, copy))
            return false;
        aCopy = copy;
        return true;
    }

    TkNotifyEvent OnAfterSync;
    TkMakeCopyEvent OnMakeCopy;
    TkDeleteCopyEvent OnBeforeDeleteCopy;

protected:
    // The copy of aOriginal (nullptr without an OnMakeCopy handler).
    virtual TCopy* MakeCopy(TOrig* aOriginal)
    {
        TCopy* copy = nullptr;
        if (OnMakeCopy)
            OnMakeCopy(this, aOriginal, copy);
        return copy;
    }

    // Appends the copy and enters the pair in both dictionaries.
    void addCopy(TOrig* aOriginal, TCopy* aCopy)
    {
        const Slot slot{kObjectId(aOriginal), kObjectId(aCopy)};
        fOrigCopyDic.AddById(slot.origId, aCopy);
        if (aCopy) {
            try {
                fCopyOrigDic.AddById(slot.copyId, aOriginal);
            } catch (...) {
                fOrigCopyDic.RemoveById(slot.origId);
                throw;
            }
        }
        fSlots.reserve(fSlots.size() + 1);
        fCopyList.Add(aCopy);
        fSlots.push_back(slot);
    }

    // OnBeforeDeleteCopy, then takes the copy out of both dictionaries and the
    // copy list (which frees it when the list owns its copies).
    void removeCopy(TCopy* aCopy)
    {
        const int index = fCopyList.IndexOf(aCopy);
        if (index >= 0)
            removeCopyAt(index);
    }

    void addMissingOriginalsToCopyList()
    {
        for (std::size_t i = 0; i < fOriginals.size(); ++i) {
            if (!fOrigCopyDic.ContainsId(fOrigIds[i]))
                addCopy(fOriginals[i], MakeCopy(fOriginals[i]));
        }
    }

    // Stable order by the position of each copy's original in the original list;
    // copies whose original has left the list sink to the end in their order.
    void orderCopyListbyOrigList()
    {
        const std::vector<std::size_t> keys = copyKeys();
        std::vector<std::size_t> order(keys.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        fCopyList.Permute(order);
        std::vector<Slot> slots;
        slots.reserve(order.size());
        for (std::size_t from : order)
            slots.push_back(fSlots[from]);
        fSlots = std::move(slots);
    }

    // Removes, last first, the copies whose originals have left the list; after
    // orderCopyListbyOrigList they are the last ones.
    void removeCopiesOfDeletedOrigListObjects()
    {
        for (int i = fCopyList.Count() - 1; i >= 0; --i) {
            if (fOrigIndex.contains(fSlots[static_cast<std::size_t>(i)].origId))
                break;
            removeCopyAt(i);
        }
    }

    void doAfterSync()
    {
        if (OnAfterSync)
            OnAfterSync(this);
    }

private:
    // The identities of one copy and of its original, noted while both were alive.
    struct Slot {
        TkObjectId origId;
        TkObjectId copyId;
    };

    void takeSnapshot()
    {
        fOriginals = fOrigList();
        fOrigIds.clear();
        fOrigIds.reserve(fOriginals.size());
        fOrigIndex.clear();
        fOrigIndex.reserve(fOriginals.size());
        for (std::size_t i = 0; i < fOriginals.size(); ++i) {
            fOrigIds.push_back(kObjectId(fOriginals[i]));
            fOrigIndex.emplace(fOrigIds.back(), i); // the first place counts
        }
    }

    std::vector<std::size_t> copyKeys() const
    {
        std::vector<std::size_t> keys;
        keys.reserve(fSlots.size());
        for (const Slot& slot : fSlots) {
            const auto it = fOrigIndex.find(slot.origId);
            keys.push_back(it == fOrigIndex.end() ? fOriginals.size() : it->second);
        }
        return keys;
    }

    void clearCopies()
    {
        fOriginals.clear();
        fOrigIds.clear();
        fOrigIndex.clear();
        for (int i = fCopyList.Count() - 1; i >= 0; --i)
            removeCopyAt(i);
    }

    void removeCopyAt(int index, bool notify = true)
    {
        TCopy* copy = fCopyList[index];
        if (notify && OnBeforeDeleteCopy && fCopyList.IsAlive(index))
            OnBeforeDeleteCopy(this, copy);
        const Slot slot = fSlots.at(static_cast<std::size_t>(index));
        if (copy)
            fCopyOrigDic.RemoveById(slot.copyId);
        fOrigCopyDic.RemoveById(slot.origId);
        fSlots.erase(fSlots.begin() + index);
        fCopyList.Delete(index);
    }

    TkOrigList<TOrig> fOrigList;
    TkCopyList<TCopy> fCopyList;
    TkDictionary<TOrig, TCopy> fOrigCopyDic;
    TkDictionary<TCopy, TOrig> fCopyOrigDic;
    std::vector<Slot> fSlots;       // one per copy, in copy-list order
    std::vector<TOrig*> fOriginals; // the original list at the last Sync
    std::vector<TkObjectId> fOrigIds;
    std::unordered_map<TkObjectId, std::size_t, TkObjectIdHash> fOrigIndex;
    tksync::Passes fPasses;
};
