#pragma once
// The pattern every log of logged items follows: an owning list of items, placing with a new
// identity, removal that marks the item's row and frees it, merging by identity, switching and
// re-keying data markers, re-linking after load, and the record body of a count and whole
// item records. Bulk changes of several rows run in one savepoint of the project's database:
// one commit, and a failure leaves the file as it was and memory with it.
#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "core/tk_db_persistent.h"
#include "drevant/base/tk_bulk_changes.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/items/tk_segment_access.h"
#include "logformat/tk_owning_list.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TkCoreInterval;
class TkDataMarker;
class TkImage;
class TkSegment;

// The data marker of an item after load: the marker with aMarkerGUID in the project's log
// format, else the marker of the template with aTemplateGUID; nullptr when neither exists.
TkDataMarker* kFindItemDataMarker(TkDVProjectContext* aProject, const TkGUID& aMarkerGUID,
                                  const TkGUID& aTemplateGUID);

template <typename T> class TkItemLog : public TkDBPersistent {
public:
    explicit TkItemLog(TkDVProjectContext* aProject) : fProject(aProject) {}
    ~TkItemLog() override { clearItems(); }

    TkDVProjectContext* Project() const { return fProject; }
    int Count() const { return static_cast<int>(fItems.size()); }
    // Raises "List index out of bounds (<index>)" outside the list.
    T* Item(int aIdx) const
    {
        kCheckListIndex(aIdx, Count());
        return fItems[static_cast<std::size_t>(aIdx)].get();
    }
    std::vector<T*> Items() const
    {
        std::vector<T*> result;
        result.reserve(fItems.size());
        for (const auto& item : fItems)
            result.push_back(item.get());
        return result;
    }
    int IndexOf(const T* aItem) const
    {
        for (std::size_t i = 0; i < fItems.size(); ++i)
            if (fItems[i].get() == aItem)
                return static_cast<int>(i);
        return -1;
    }

    // Removes the items that lie on aImage, last to first.
    void RemoveItemsFromImage(TkImage* aImage)
    {
        removeWhere([this, aImage](const T* aItem) { return itemOnImage(aItem, aImage); });
    }
    // Removes the items that lie on aSegment, last to first.
    void RemoveItemsFromSegment(const TkCoreInterval* aSegment)
    {
        removeWhere(
            [this, aSegment](const T* aItem) { return itemOnSegment(aItem, aSegment); });
    }
    // Removes the items that lie on any of aSegments, last to first, in one removal: one pass
    // over the log, one transmission.
    void RemoveItemsFromSegments(const std::vector<const TkCoreInterval*>& aSegments)
    {
        if (aSegments.size() == 1) {
            RemoveItemsFromSegment(aSegments.front());
            return;
        }
        const std::unordered_set<const TkCoreInterval*> segments(aSegments.begin(),
                                                                 aSegments.end());
        removeWhere(
            [this, &segments](const T* aItem) { return itemOnSegments(aItem, segments); });
    }
    // Moves the items of one marker to another; nothing is saved. Each item broadcasts its
    // change: one that a listener freed meanwhile is passed over.
    void SwitchDataMarker(TkDataMarker* aFromDataMarker, TkDataMarker* aToDataMarker)
    {
        kForEachLive(Items(), [&](T* aItem) {
            if (aItem->DataMarker() == aFromDataMarker)
                aItem->setDataMarker(aToDataMarker);
        });
    }
    // Gives the items of a marker another stored marker identity and saves them, in one
    // savepoint; when it fails they keep their identities.
    void changeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID)
    {
        kRekeyDataMarker(database(), fItems, aDataMarker, aNewIDGUID,
                         [this](T* aItem, const TkGUID& aIDGUID) { rekeyItem(aItem, aIDGUID); });
    }

    // Re-links one item to its image, segment and data marker by identity.
    virtual void hookup(T* aItem) = 0;
    // The records of every item as they are now, and a step that puts each back and links it
    // again; for a change that may alter any of them.
    std::function<void()> recordsToRestore()
    {
        return kRecordsToRestore(Items(), [this](T* aItem) { hookup(aItem); });
    }

protected:
    virtual std::unique_ptr<T> makeItem() = 0;
    // The table of this log's rows.
    virtual const TkItemTable& rowTable() const = 0;
    // Whether an item lies on an image (segment); kinds with two points override.
    virtual bool itemOnImage(const T* aItem, const TkImage* aImage) const
    {
        return aItem->Image() == aImage;
    }
    virtual bool itemOnSegment(const T* aItem, const TkCoreInterval* aSegment) const
    {
        return aItem->Segment() == aSegment;
    }
    // Whether an item lies on one of aSegments; as itemOnSegment for each.
    virtual bool itemOnSegments(const T* aItem,
                                const std::unordered_set<const TkCoreInterval*>& aSegments) const
    {
        return aSegments.count(aItem->Segment()) > 0;
    }
    virtual void rekeyItem(T* aItem, const TkGUID& aNewIDGUID)
    {
        aItem->changeDataMarkerIDGUID(aNewIDGUID);
    }
    // Called after removed items were freed.
    virtual void afterRemoval() {}

    TkDatabase* database() const { return fProject ? fProject->Database() : nullptr; }
    TkGUID projectID() const { return fProject ? fProject->ProjectIDGUID() : TkGUID(); }

    T* addItem()
    {
        fItems.push_back(makeItem());
        return fItems.back().get();
    }

    // Adds an item, runs aPlace on it under the log's block in one savepoint and transmits
    // once; when placing or saving fails, or a change the placing belongs to, the item is gone
    // again (the error raised).
    template <typename F> T* placeItem(F&& aPlace)
    {
        T* item = nullptr;
        {
            TransmitBlock block(*this);
            kRunInSavepoint(database(), [&]() {
                item = addItem();
                kUndoOnRollback(database(), [this, item]() { freeItems({item}); });
                item->MakeNewIDGUID();
                aPlace(item);
            });
        }
        Transmit();
        return item;
    }

    // A new item on aImage without a segment, selected; saved at once.
    T* placeOnImage(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
    {
        return placeItem([&](T* aItem) {
            aItem->registerCreation();
            aItem->placeMarker(aDataMarker, aImage, aPosition);
            aItem->SaveToDB(database());
            aItem->setSelected(true);
        });
    }
    // A new item on aSegment, not selected; saved at once.
    T* placeOnSegment(TkDataMarker* aDataMarker, TkSegment* aSegment, const RkFPoint& aPosition)
    {
        return placeItem([&](T* aItem) {
            aItem->registerCreation();
            aItem->place(aDataMarker, aSegment, aPosition);
            aItem->SaveToDB(database());
        });
    }

    // Takes the items at the given indexes out of the list in one pass, then frees them last
    // to first.
    void removeAt(const std::vector<int>& aIndexes)
    {
        kTakeOutAndFree(fItems, aIndexes);
        afterRemoval();
    }

    // Marks the rows of the items at aIndexes removed in one savepoint; the items are freed
    // (freeItems, which transmits once) once the outermost change of the database has
    // committed, at once when this is it, and stay when it fails. No block of the log is held
    // over the commit: the free tells the log's listeners itself, each of them whatever another
    // raises.
    void removeIndexes(const std::vector<int>& aIndexes)
    {
        std::vector<T*> marked;
        marked.reserve(aIndexes.size());
        for (int index : aIndexes)
            marked.push_back(fItems[static_cast<std::size_t>(index)].get());
        kRemoveAfterCommit(
            database(), std::move(marked), [this](T* aItem) { aItem->DeleteFromDB(database()); },
            [this](const std::vector<T*>& aItems) { freeItems(aItems); });
    }

    // Frees the items of this log named in aItems (their rows marked already) under one block
    // with one transmission.
    void freeItems(const std::vector<T*>& aItems)
    {
        BlockTransmit([&]() { removeAt(kIndexesOfItems(fItems, aItems)); });
    }

    // Its former index, or -1 (nothing done) when the item is not in this log.
    int removeItem(T* aItem)
    {
        const int index = aItem ? IndexOf(aItem) : -1;
        if (index >= 0)
            removeIndexes({index});
        return index;
    }

    // Each item of this log named in the list once; others are ignored.
    void removeItems(const std::vector<T*>& aItems)
    {
        removeIndexes(kIndexesOfItems(fItems, aItems));
    }

    // Runs aSnap(item, segment) for every item that may snap and has a closest segment. Items
    // that a listener of a snap freed are passed over.
    template <typename F> void snapItems(F&& aSnap)
    {
        kForEachLive(Items(), [&](T* aItem) {
            TkSegment* closest = nullptr;
            if (kseg::canSnapToSegment(fProject, aItem) &&
                kseg::findClosestSegment(fProject, aItem, closest))
                aSnap(aItem, closest);
        });
    }

    template <typename P> void removeWhere(P&& aPredicate)
    {
        std::vector<int> indexes;
        for (int i = Count() - 1; i >= 0; --i)
            if (aPredicate(fItems[static_cast<std::size_t>(i)].get()))
                indexes.push_back(i);
        if (!indexes.empty())
            removeIndexes(indexes);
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

    // Copies every item of aSource into the item of this log with the same identity, or a
    // new one, links and saves it: one savepoint, one transmission. When it fails the new
    // items are gone again and the others as they were.
    void mergeFrom(const TkItemLog<T>* aSource)
    {
        if (!aSource || aSource == this)
            return;
        BlockTransmit([&]() {
            const auto link = [this](T* aItem) { hookup(aItem); };
            kMergeByIdentity(
                database(), fItems, aSource->Items(), [this]() { return addItem(); }, link, link,
                [this](const std::vector<T*>& aAdded) {
                    if (!aAdded.empty())
                        freeItems(aAdded);
                });
        });
    }

    void clearItems()
    {
        std::vector<std::unique_ptr<T>> old;
        old.swap(fItems);
        while (!old.empty())
            old.pop_back();
    }

    void doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/) override
    {
        clearItems();
        const qint32 count = stream.readCount(36);
        for (qint32 i = 0; i < count; ++i) {
            T* item = addItem();
            try {
                item->LoadFromStream(stream);
                hookup(item);
            } catch (...) {
                removeAt({Count() - 1});
                throw;
            }
        }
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
        clearItems();
        TkItemRowReader rows(aDB, rowTable(), projectID());
        while (rows.Next()) {
            T* item = addItem();
            try {
                item->changeIDGUID(rows.Key());
                item->LoadFromDB(aDB);
                hookup(item);
            } catch (...) {
                removeAt({Count() - 1});
                throw;
            }
        }
    }
    void doSaveToDB(TkDatabase* aDB) override
    {
        TkDBPersistent::doSaveToDB(aDB);
        for (const auto& item : fItems)
            item->SaveToDB(aDB);
    }

    TkDVProjectContext* fProject;
    std::vector<std::unique_ptr<T>> fItems;
};
