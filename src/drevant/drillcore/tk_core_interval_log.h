#pragma once
// The part every log of core intervals (core blocks, spacers, segments) shares: the owning
// list in core order, lookup by index and identity, placing a new interval, removal of a list
// or of an image's intervals in one savepoint, merging by identity, switching and re-keying
// data markers, re-linking after load, and the record body of a count and whole interval
// records (rows saved in list order). A bulk change that fails leaves memory as the file.
//
// The concrete log makes its intervals (setting itself as their log), checks ownership in
// IndexOf, and says which rows go with a removed interval and what comes undone when it is
// freed. A removal of many intervals, and the rollback of a merge of many, costs one pass over
// the list, not one per interval.
#include "core/tk_database.h"
#include "core/tk_db_persistent.h"
#include "drevant/base/tk_bulk_changes.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/images/tk_image_frames.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TkCoreInterval;
class TkDataMarker;
class TkImage;

// Links a loaded or merged interval to its image and to its data marker (or, for a marker
// the log format no longer has, its legacy template's).
void kHookupCoreInterval(TkDVProjectContext* aProject, TkCoreInterval* aInterval);

template <typename T> class TkCoreIntervalLog : public TkDBPersistent {
public:
    explicit TkCoreIntervalLog(TkDVProjectContext* aProject) : fProject(aProject) {}

    TkDVProjectContext* Project() const { return fProject; }
    TkCore* Core() const { return fProject ? fProject->Core() : nullptr; }
    int Count() const { return static_cast<int>(fItems.size()); }

    void hookup(T* aItem) { kHookupCoreInterval(fProject, aItem); }
    // The records of every interval as they are now, and a step that puts each back, links it
    // again and puts the list back in its present order, whatever one of these raises; for a
    // change that may alter any of them.
    std::function<void()> recordsToRestore()
    {
        auto order = std::make_shared<const std::vector<T*>>(items());
        return [this, order,
                restore = kRecordsToRestore(*order, [this](T* aItem) { relinkInPlace(aItem); })]() {
            kRunEachStep(restore, [this, &order]() { restoreList(*order, {}); });
        };
    }
    void changeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aIDGUID)
    {
        kRekeyDataMarker(database(), fItems, aDataMarker, aIDGUID,
                         [](T* aItem, const TkGUID& aID) { aItem->changeDataMarkerIDGUID(aID); });
    }
    // Intervals that a listener of an earlier change freed are passed over.
    void SwitchDataMarker(TkDataMarker* aFromDataMarker, TkDataMarker* aToDataMarker)
    {
        kForEachLive(items(), [&](T* aItem) {
            if (aItem->DataMarker() == aFromDataMarker)
                aItem->setDataMarker(aToDataMarker);
        });
    }
    // Removes the intervals on aImage, last to first, in one removal.
    void RemoveItemsFromImage(TkImage* aImage)
    {
        std::vector<T*> onImage;
        for (std::size_t i = fItems.size(); i-- > 0;)
            if (fItems[i]->Image() == aImage)
                onImage.push_back(fItems[i].get());
        removeListed(std::move(onImage));
    }

protected:
    // A new interval of this log on the core, appended; no identity is made.
    virtual T* newItem() = 0;
    // The table of this log's rows.
    virtual const TkItemTable& rowTable() const = 0;
    // Runs after the whole list was loaded from a stream or the database.
    virtual void afterLoad() {}
    // Links an interval whose record was copied in or put back, as a load does.
    virtual void relink(T* aItem) { hookup(aItem); }
    // The same, leaving the interval where it stands in the list: the list is put back as a
    // whole afterwards (restoreList).
    virtual void relinkInPlace(T* aItem) { relink(aItem); }
    // Marks removed, within the removal of aItems (their own rows marked), the rows that go
    // with them.
    virtual void markRowsGoingWith(const std::vector<T*>& /*aItems*/) {}
    // Runs just before removed intervals are freed, with all of them still listed.
    virtual void beforeFree(const std::vector<T*>& /*aItems*/) {}
    // Runs when the list was put back (restoreList), before the intervals it dropped are freed.
    virtual void afterRestore() {}

    TkDatabase* database() const { return fProject ? fProject->Database() : nullptr; }

    T* item(int aIdx) const
    {
        kCheckListIndex(aIdx, Count());
        return fItems[static_cast<std::size_t>(aIdx)].get();
    }
    std::vector<T*> items() const
    {
        std::vector<T*> result;
        result.reserve(fItems.size());
        for (const auto& item : fItems)
            result.push_back(item.get());
        return result;
    }
    int indexInList(const T* aItem) const
    {
        for (std::size_t i = 0; i < fItems.size(); ++i)
            if (fItems[i].get() == aItem)
                return static_cast<int>(i);
        return -1;
    }
    T* adopt(std::unique_ptr<T> aItem)
    {
        fItems.push_back(std::move(aItem));
        return fItems.back().get();
    }
    void removeAt(int aIdx)
    {
        std::unique_ptr<T> removed = std::move(fItems[static_cast<std::size_t>(aIdx)]);
        fItems.erase(fItems.begin() + aIdx);
        removed.reset();
    }
    void clearItems()
    {
        while (!fItems.empty())
            fItems.pop_back();
    }

    // A new interval with a new identity, placed and saved under one block in one savepoint;
    // when that fails, or a change the placing belongs to, it is gone again (the error raised).
    T* placeNew(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
    {
        T* item = nullptr;
        BlockTransmit([&]() {
            kRunInSavepoint(database(), [&]() {
                item = newItem();
                kUndoOnRollback(database(), [this, item]() { freeItems({item}); });
                item->MakeNewIDGUID();
                item->place(aDataMarker, aImage, aPosition);
                item->SaveToDB(database());
            });
        });
        return item;
    }

    // Marks the rows of aListed (intervals of this log, each once) removed in this order, then
    // the rows that go with them (markRowsGoingWith), in one savepoint under one block. The
    // intervals are freed together (freeItems, which transmits once) once the outermost change
    // of the database has committed, at once when this is it, and stay when any of them fails.
    // The block ends with the marking: the free tells the log's listeners itself, each of them
    // whatever another raises.
    void removeListed(std::vector<T*> aListed)
    {
        if (aListed.empty()) {
            Transmit();
            return;
        }
        kRunInSavepoint(database(), [&]() {
            const TransmitBlock block(*this);
            for (T* item : aListed)
                item->DeleteFromDB(database());
            markRowsGoingWith(aListed);
            kFreeAfterCommit(database(),
                             [this, items = std::move(aListed)]() { freeItems(items); });
        });
    }
    // Removes aItem, whose former index aIndex the concrete log found (-1: not its own; then
    // nothing is done), as removeListed does.
    int removeAfterCommit(T* aItem, int aIndex)
    {
        if (aIndex < 0)
            return -1;
        removeListed({aItem});
        return aIndex;
    }
    // Frees the intervals of this log named in aItems, each once, under one block: beforeFree
    // with all of them still listed, then out of the list in one pass and freed in the order
    // named. They are found by address only: one already freed is passed over.
    void freeItems(const std::vector<T*>& aItems)
    {
        BlockTransmit([&]() {
            std::vector<T*> going;
            for (int index : kIndexesOfItems(fItems, aItems))
                going.push_back(fItems[static_cast<std::size_t>(index)].get());
            if (going.empty())
                return;
            beforeFree(going);
            // Listeners of beforeFree's changes may have freed some meanwhile.
            kTakeOutAndFreeInOrder(fItems, kIndexesOfItems(fItems, going));
        });
    }

    // Each interval of this log named in the list once, in one removal; others are ignored.
    void removeEach(const std::vector<T*>& aItems)
    {
        std::vector<T*> listed;
        for (int index : kIndexesOfItems(fItems, aItems))
            listed.push_back(fItems[static_cast<std::size_t>(index)].get());
        removeListed(std::move(listed));
    }

    // Puts the list back in the order aOrder holds (intervals no longer listed are passed
    // over; listed ones that aOrder lacks follow in their present order) without those of
    // aDrop, links the list again (afterRestore), then frees those of aDrop in their order.
    // One pass over the list, under one block.
    void restoreList(const std::vector<T*>& aOrder, const std::vector<T*>& aDrop)
    {
        BlockTransmit([&]() {
            std::unordered_map<const T*, std::size_t> at;
            at.reserve(fItems.size());
            for (std::size_t i = 0; i < fItems.size(); ++i)
                at.emplace(fItems[i].get(), i);
            const auto takeOut = [&](const T* aItem) {
                const auto found = at.find(aItem);
                return found == at.end() ? std::unique_ptr<T>()
                                         : std::move(fItems[found->second]);
            };
            std::vector<std::unique_ptr<T>> dropped;
            dropped.reserve(aDrop.size());
            for (const T* item : aDrop)
                if (auto owned = takeOut(item))
                    dropped.push_back(std::move(owned));
            std::vector<std::unique_ptr<T>> list;
            list.reserve(fItems.size());
            for (const T* item : aOrder)
                if (auto owned = takeOut(item))
                    list.push_back(std::move(owned));
            for (auto& item : fItems)
                if (item)
                    list.push_back(std::move(item));
            fItems.swap(list);
            afterRestore();
            for (auto& item : dropped)
                item.reset();
        });
    }

    bool findByGUID(const TkGUID& aGUID, T*& aItem) const
    {
        for (const auto& item : fItems) {
            if (item->IDGUID() == aGUID) {
                aItem = item.get();
                return true;
            }
        }
        aItem = nullptr;
        return false;
    }

    // Copies every interval of aSource into the one of this log with the same identity, or a
    // new one, links it (relink) and saves it: one savepoint, one block. When it fails the
    // intervals it overwrote take their records back, the new ones are gone again and the list
    // is in its former order, linked again once, whatever one of these raises.
    void mergeFrom(const TkCoreIntervalLog<T>* aSource)
    {
        BlockTransmit([&]() {
            auto before = std::make_shared<const std::vector<T*>>(items());
            kMergeByIdentity(
                database(), fItems, aSource->items(), [this]() { return newItem(); },
                [this](T* aItem) { relink(aItem); }, [this](T* aItem) { relinkInPlace(aItem); },
                [this, before](const std::vector<T*>& aAdded) { restoreList(*before, aAdded); });
        });
    }

    void doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/) override
    {
        fItems.clear();
        const qint32 count = stream.readCount(36);
        for (qint32 i = 0; i < count; ++i) {
            T* item = newItem();
            try {
                item->LoadFromStream(stream);
                hookup(item);
            } catch (...) {
                removeAt(Count() - 1);
                throw;
            }
        }
        afterLoad();
    }
    void doSaveToStream(ByteWriter& stream) const override
    {
        stream.writeI32(Count());
        for (const auto& item : fItems)
            item->SaveToStream(stream);
    }
    void doLoadFromDB(TkDatabase* aDB) override
    {
        TkDBPersistent::doLoadFromDB(aDB);
        fItems.clear();
        TkItemRowReader rows(aDB, rowTable(), fProject ? fProject->ProjectIDGUID() : TkGUID());
        while (rows.Next()) {
            T* item = newItem();
            try {
                item->changeIDGUID(rows.Key());
                item->LoadFromDB(aDB);
                hookup(item);
            } catch (...) {
                removeAt(Count() - 1);
                throw;
            }
        }
        afterLoad();
    }
    // Each row saved with its index in the list as its row order.
    void doSaveToDB(TkDatabase* aDB) override
    {
        TkDBPersistent::doSaveToDB(aDB);
        for (std::size_t i = 0; i < fItems.size(); ++i) {
            T* item = fItems[i].get();
            item->fSavingRowOrder = static_cast<int>(i);
            try {
                item->SaveToDB(aDB);
            } catch (...) {
                item->fSavingRowOrder = -1;
                throw;
            }
            item->fSavingRowOrder = -1;
        }
    }

    TkDVProjectContext* fProject;
    std::vector<std::unique_ptr<T>> fItems;
};
