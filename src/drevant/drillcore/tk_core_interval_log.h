#pragma once
// The part every log of core intervals (core blocks, spacers, segments) shares: the owning
// list in core order, lookup by index and identity, placing a new interval, removal of a list
// or of an image's intervals in one savepoint, merging by identity, switching and re-keying
// data markers, re-linking after load, and the record body of a count and whole interval
// records (rows saved in list order). A bulk change that fails leaves memory as the file.
//
// The concrete log makes its intervals (setting itself as their log), checks ownership in
// IndexOf and removes one interval its own way.
#include "core/tk_database.h"
#include "core/tk_db_persistent.h"
#include "drevant/base/tk_bulk_changes.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/images/tk_image_frames.h"

#include <functional>
#include <memory>
#include <unordered_set>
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
    // The records of every interval as they are now, and a step that puts each back and
    // links it again; for a change that may alter any of them.
    std::function<void()> recordsToRestore()
    {
        return kRecordsToRestore(items(), [this](T* aItem) { relink(aItem); });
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
    void RemoveItemsFromImage(TkImage* aImage)
    {
        std::vector<T*> onImage;
        for (std::size_t i = fItems.size(); i-- > 0;)
            if (fItems[i]->Image() == aImage)
                onImage.push_back(fItems[i].get());
        BlockTransmit([&]() {
            kRunInSavepoint(database(), [&]() {
                for (T* item : onImage)
                    removeOne(item);
            });
        });
    }

protected:
    // A new interval of this log on the core, appended; no identity is made.
    virtual T* newItem() = 0;
    // Marks the row and frees the interval the concrete log's way.
    virtual int removeOne(T* aItem) = 0;
    // The table of this log's rows.
    virtual const TkItemTable& rowTable() const = 0;
    // Runs after the whole list was loaded from a stream or the database.
    virtual void afterLoad() {}
    // Links an interval whose record was copied in or put back, as a load does.
    virtual void relink(T* aItem) { hookup(aItem); }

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

    // Removes aItem (its former index aIndex, found by the concrete log) under one block: marks
    // its row, then through aAlsoMark the rows that go with it, in one savepoint. The interval
    // is freed (beforeFree first) once the outermost change of the database has committed, at
    // once when this is it, and stays when any of them fails; an interval named twice within
    // one change is freed once.
    template <typename F> int removeAfterCommit(T* aItem, int aIndex, F&& aAlsoMark)
    {
        if (aIndex < 0)
            return -1;
        BlockTransmit([&]() {
            kRemoveAfterCommit(
                database(), std::vector<T*>{aItem},
                [&](T* aMarked) {
                    aMarked->DeleteFromDB(database());
                    aAlsoMark();
                },
                [this](const std::vector<T*>& aItems) { freeItems(aItems); });
        });
        return aIndex;
    }
    // Frees the intervals of this log named in aItems under one block (beforeFree first), by
    // address only: one already freed is passed over.
    void freeItems(const std::vector<T*>& aItems)
    {
        BlockTransmit([&]() {
            for (T* item : aItems) {
                const int at = indexInList(item);
                if (at < 0)
                    continue;
                beforeFree(item);
                removeAt(at);
            }
        });
    }
    // Runs just before a removed interval is freed.
    virtual void beforeFree(T*) {}

    // Each interval named in the list once, in one savepoint under one block.
    void removeEach(const std::vector<T*>& aItems)
    {
        BlockTransmit([&]() {
            kRunInSavepoint(database(), [&]() {
                std::unordered_set<const T*> seen;
                for (T* item : aItems)
                    if (seen.insert(item).second)
                        removeOne(item);
            });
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
    // new one, links it (relink) and saves it: one savepoint, one block. When it fails the new
    // intervals are gone again and the others as they were.
    void mergeFrom(const TkCoreIntervalLog<T>* aSource)
    {
        BlockTransmit([&]() {
            kMergeByIdentity(
                database(), fItems, aSource->items(), [this]() { return newItem(); },
                [this](T* aItem) { relink(aItem); },
                [this](const std::vector<T*>& aAdded) { freeItems(aAdded); });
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
