#pragma once
// Free items: annotations placed anywhere on a core-tray image, outside the core model (no
// core interval, no segment, no depth), and the project's owning list of them with their rows
// in the FreeItems table.
#include "drevant/images/tk_image_element.h"

#include <functional>
#include <memory>
#include <vector>

class TkDVProjectContext;
class TkFreeItemLog;

class TkFreeItem : public TkImageElement {
    TK_RECORD_INFO("{EB3D7383-8C61-4399-9E15-F21A8437CA4F}", 2, "TkFreeItem")

public:
    static constexpr quint32 CURRENT_VERSION = 2;

    explicit TkFreeItem(TkCore* aCore);
    ~TkFreeItem() override;

    TkFreeItemLog* FreeItemLog() const { return fFreeItemLog; }
    const RkFPoint& Position() const { return fPosition; }
    void setPosition(const RkFPoint& aPosition);
    // Stamps, image and marker of a new item; one notification (from the marker).
    void place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition);

    RkFPoint ImagePosition() const override { return fPosition; }

protected:
    void doBeforeSetImage() override;
    void doAfterSetImage() override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    friend class TkFreeItemLog;
    // The item's index in its log, or the position the log passes while saving it whole.
    int getRowOrder() const;

    TkFreeItemLog* fFreeItemLog = nullptr;
    RkFPoint fPosition;
    int fSavingRowOrder = -1;
};

class TkFreeItemLog : public TkDBPersistent {
    TK_RECORD_INFO("{C83A25ED-0606-40F8-9A21-936393860592}", 1, "TkFreeItemLog")

public:
    explicit TkFreeItemLog(TkDVProjectContext* aProject);
    ~TkFreeItemLog() override;

    TkDVProjectContext* Project() const { return fProject; }
    int Count() const { return static_cast<int>(fFreeItems.size()); }
    // Raises "List index out of bounds (<index>)" outside the list.
    TkFreeItem* FreeItem(int aIdx) const;
    std::vector<TkFreeItem*> FreeItems() const;
    int IndexOf(const TkFreeItem* aFreeItem) const;

    // A new item on the active image, saved at once. When the save fails the item is gone
    // again and the error raised.
    TkFreeItem* PlaceFreeItem(TkDataMarker* aDataMarker, const RkFPoint& aPosition);
    // Marks the item's row removed and frees it; its former index, or -1 (nothing done) when
    // it is not in this log.
    int RemoveFreeItem(TkFreeItem* aFreeItem);
    // Removes each item of this log named in the list once; others are ignored.
    void RemoveFreeItems(const std::vector<TkFreeItem*>& aFreeItems);
    // Removes the items on aImage.
    void RemoveItemsFromImage(TkImage* aImage);
    bool FindFreeItemByGUID(const TkGUID& aGUID, TkFreeItem*& aFreeItem) const;
    // Moves the items of one marker to another; nothing is saved.
    void SwitchDataMarker(TkDataMarker* aFromDataMarker, TkDataMarker* aToDataMarker);
    // Re-keys the items of a marker and saves each, in one savepoint; when it fails they keep
    // their identities.
    void changeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID);
    // Merges the free items of another project by identity, in one savepoint; when it fails
    // the new items are gone again and the others as they were.
    void AddFreeItems(TkDVProjectContext* aMergeProject);
    // Links the item to its data marker (or its legacy template's) and its image.
    void hookup(TkFreeItem* aFreeItem);
    // The records of every item as they are now, and a step that puts each back and links it
    // again; for a change that may alter any of them.
    std::function<void()> recordsToRestore();

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;

private:
    TkFreeItem* addFreeItem();
    void clearFreeItems();
    void removeAt(const std::vector<int>& aIndexes);
    // Marks the rows of aItems removed in one savepoint; the items are freed once the
    // outermost change of the database has committed, and stay when it fails.
    void removeItems(const std::vector<TkFreeItem*>& aItems);
    // Frees the items of this log named in aItems under one block.
    void freeItems(const std::vector<TkFreeItem*>& aItems);
    TkDatabase* database() const;

    TkDVProjectContext* fProject;
    std::vector<std::unique_ptr<TkFreeItem>> fFreeItems;
};
