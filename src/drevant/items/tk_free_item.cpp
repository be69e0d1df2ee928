/*
 * Implements free items, annotations held only by a position on an image, and the log that owns
 * them and keeps their rows in the FreeItems table. An item registers with its image's free-item
 * manager whenever its image changes, and leaves it when destroyed. The log creates every item
 * through addFreeItem, which sets the back pointer that saving uses for row order and project
 * identity. Placing, removal, re-keying and merging each run in one database savepoint, and
 * removal frees items only after the outermost commit. Loading clears the list, then adds, reads
 * and hooks up one item at a time, dropping the last one if it throws.
 */
#include "drevant/items/tk_free_item.h"

#include "core/tk_database.h"
#include "drevant/base/tk_bulk_changes.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/items/tk_item_log.h"
#include "logformat/tk_template_row.h"

#include <algorithm>

namespace {

// The one table description shared by load, save and delete, so all three address the same table
// and key column.
const TkItemTable kFreeItems{"FreeItems", "FreeItemID", true};

} // namespace

TkFreeItem::TkFreeItem(TkCore* aCore) : TkImageElement(aCore)
{
    // The template row asks the item for automatic column values; the value is cleared first, so a
    // null column yields an empty string.
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        aValue.clear();
        if (aCol)
            getAutomaticValue(aCol->AutomaticType(), aValue);
    };
}

TkFreeItem::~TkFreeItem()
{
    // Leaving the manager here keeps the image from holding a pointer to a freed item; an item
    // that never had an image has nothing to leave.
    if (Image())
        Image()->FreeItemManager()->unregElement(this);
}

void TkFreeItem::doBeforeSetImage()
{
    TkImageElement::doBeforeSetImage();
    // Unregisters from the old image before the switch; doAfterSetImage then registers with the
    // new one, so the item moves between managers instead of staying in both.
    if (Image())
        Image()->FreeItemManager()->unregElement(this);
}

void TkFreeItem::doAfterSetImage()
{
    TkImageElement::doAfterSetImage();
    if (Image())
        Image()->FreeItemManager()->regElement(this);
}

void TkFreeItem::setPosition(const RkFPoint& aPosition)
{
    // The position and the modification stamp are set together inside one BlockTransmit call.
    BlockTransmit([&]() {
        fPosition = aPosition;
        registerModification();
    });
}

void TkFreeItem::place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
{
    // Position and stamps come first, so the item is complete when setImage registers it and when
    // the marker is set last.
    fPosition = aPosition;
    registerCreation();
    registerModification();
    setImage(aImage);
    setDataMarker(aDataMarker);
}

int TkFreeItem::getRowOrder() const
{
    // While the log saves its whole list it passes each index here, for example 3 for the fourth
    // item; otherwise the live index, or -1 for an item outside any log.
    if (fSavingRowOrder >= 0)
        return fSavingRowOrder;
    return fFreeItemLog ? fFreeItemLog->IndexOf(this) : -1;
}

void TkFreeItem::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // Version 1 records carry no base version and are read as base version 1; version 2 and later
    // start with the TkImageElement version, as doSaveToStream writes it.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkImageElement::CURRENT_VERSION) : 1;
    TkImageElement::doLoadFromStream(stream, base);
    fPosition = kReadFPoint(stream);
}

void TkFreeItem::doSaveToStream(ByteWriter& stream) const
{
    writeVersionToStream(stream, TkImageElement::CURRENT_VERSION);
    TkImageElement::doSaveToStream(stream);
    kWriteFPoint(stream, fPosition);
}

void TkFreeItem::doLoadFromDB(TkDatabase* aDB)
{
    TkImageElement::doLoadFromDB(aDB);
    kLoadItemRow(aDB, kFreeItems, this);
}

void TkFreeItem::doSaveToDB(TkDatabase* aDB)
{
    TkImageElement::doSaveToDB(aDB);
    // An item that belongs to no log is saved with a null project identity and row order -1.
    const TkDVProjectContext* project = fFreeItemLog ? fFreeItemLog->Project() : nullptr;
    const TkGUID projectID = project ? project->ProjectIDGUID() : TkGUID();
    kSaveItemRow(aDB, kFreeItems, this, project ? &projectID : nullptr, Image(), getRowOrder());
}

void TkFreeItem::doDeleteFromDB(TkDatabase* aDB)
{
    TkImageElement::doDeleteFromDB(aDB);
    kDeleteItemRow(aDB, kFreeItems, this);
}

// ---- TkFreeItemLog --------------------------------------------------------------------------

TkFreeItemLog::TkFreeItemLog(TkDVProjectContext* aProject) : fProject(aProject) {}

TkFreeItemLog::~TkFreeItemLog()
{
    clearFreeItems();
}

void TkFreeItemLog::clearFreeItems()
{
    // Out of the list first, then freed last to first (the reverse of their making, which
    // is also the cheap order for the allocator).
    std::vector<std::unique_ptr<TkFreeItem>> old;
    old.swap(fFreeItems);
    while (!old.empty())
        old.pop_back();
}

TkDatabase* TkFreeItemLog::database() const
{
    return fProject ? fProject->Database() : nullptr;
}

TkFreeItem* TkFreeItemLog::FreeItem(int aIdx) const
{
    // Raises before the vector is indexed when aIdx lies outside 0 to Count() - 1.
    kCheckListIndex(aIdx, Count());
    return fFreeItems[static_cast<std::size_t>(aIdx)].get();
}

std::vector<TkFreeItem*> TkFreeItemLog::FreeItems() const
{
    std::vector<TkFreeItem*> result;
    result.reserve(fFreeItems.size());
    for (const auto& item : fFreeItems)
        result.push_back(item.get());
    return result;
}

int TkFreeItemLog::IndexOf(const TkFreeItem* aFreeItem) const
{
    if (!aFreeItem)
        return -1;
    for (std::size_t i = 0; i < fFreeItems.size(); ++i)
        if (fFreeItems[i].get() == aFreeItem)
            return static_cast<int>(i);
    return -1;
}

TkFreeItem* TkFreeItemLog::addFreeItem()
{
    // Without a project the item is built with a null core.
    auto item = std::make_unique<TkFreeItem>(fProject ? fProject->Core() : nullptr);
    // The back pointer is what later gives the item its row order and project identity when saved.
    item->fFreeItemLog = this;
    TkFreeItem* raw = item.get();
    fFreeItems.push_back(std::move(item));
    return raw;
}

void TkFreeItemLog::removeAt(const std::vector<int>& aIndexes)
{
    kTakeOutAndFree(fFreeItems, aIndexes);
}

TkFreeItem* TkFreeItemLog::PlaceFreeItem(TkDataMarker* aDataMarker, const RkFPoint& aPosition)
{
    TkFreeItem* item = nullptr;
    {
        // The block keeps the inner steps from transmitting; the one Transmit after it is reached
        // only when the savepoint succeeded, since an exception skips it.
        TransmitBlock block(*this);
        kRunInSavepoint(database(), [&]() {
            // Should the placing fail, or a change it belongs to, the new item goes again.
            item = addFreeItem();
            // The undo is registered right after the add, before any step that can fail, so a
            // rollback always frees the new item.
            kUndoOnRollback(database(), [this, item]() { freeItems({item}); });
            item->MakeNewIDGUID();
            TkImageContainer* images = fProject ? fProject->ImageContainer() : nullptr;
            // With no image container or no active image the item is placed with a null image and
            // joins no manager.
            item->place(aDataMarker, images ? images->ActiveImage() : nullptr, aPosition);
            item->SaveToDB(database());
        });
    }
    Transmit();
    return item;
}

int TkFreeItemLog::RemoveFreeItem(TkFreeItem* aFreeItem)
{
    // The index is taken before removal; the item itself may live on until the commit frees it.
    const int index = IndexOf(aFreeItem);
    if (index < 0)
        return -1;
    removeItems({aFreeItem});
    return index;
}

void TkFreeItemLog::RemoveFreeItems(const std::vector<TkFreeItem*>& aFreeItems)
{
    // Resolved against the list before anything is marked: an item named twice, or one of
    // another log, is never touched again.
    std::vector<TkFreeItem*> named;
    for (int index : kIndexesOfItems(fFreeItems, aFreeItems))
        named.push_back(fFreeItems[static_cast<std::size_t>(index)].get());
    removeItems(named);
}

void TkFreeItemLog::RemoveItemsFromImage(TkImage* aImage)
{
    std::vector<TkFreeItem*> onImage;
    // Collected from the end of the list towards the start; removeItems resolves them to indexes
    // again.
    for (int i = Count() - 1; i >= 0; --i)
        if (fFreeItems[static_cast<std::size_t>(i)]->Image() == aImage)
            onImage.push_back(fFreeItems[static_cast<std::size_t>(i)].get());
    removeItems(onImage);
}

void TkFreeItemLog::removeItems(const std::vector<TkFreeItem*>& aItems)
{
    // No block of the log over the commit: the free transmits, to every listener.
    kRemoveAfterCommit(
        database(), aItems, [this](TkFreeItem* aItem) { aItem->DeleteFromDB(database()); },
        [this](const std::vector<TkFreeItem*>& aFreed) { freeItems(aFreed); });
}

void TkFreeItemLog::freeItems(const std::vector<TkFreeItem*>& aItems)
{
    // Indexes are resolved at free time, so items no longer in the list are skipped.
    BlockTransmit([&]() { removeAt(kIndexesOfItems(fFreeItems, aItems)); });
}

bool TkFreeItemLog::FindFreeItemByGUID(const TkGUID& aGUID, TkFreeItem*& aFreeItem) const
{
    // A linear search by identity; on a miss the out parameter is set to nullptr, so callers never
    // keep a stale pointer.
    for (const auto& item : fFreeItems) {
        if (item->IDGUID() == aGUID) {
            aFreeItem = item.get();
            return true;
        }
    }
    aFreeItem = nullptr;
    return false;
}

void TkFreeItemLog::SwitchDataMarker(TkDataMarker* aFromDataMarker, TkDataMarker* aToDataMarker)
{
    // Walks a copied list with kForEachLive because setDataMarker notifies listeners, which may
    // free items meanwhile.
    kForEachLive(FreeItems(), [&](TkFreeItem* aItem) {
        if (aItem->DataMarker() == aFromDataMarker)
            aItem->setDataMarker(aToDataMarker);
    });
}

void TkFreeItemLog::changeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID)
{
    kRekeyDataMarker(database(), fFreeItems, aDataMarker, aNewIDGUID,
                     [](TkFreeItem* aItem, const TkGUID& aID) { aItem->changeDataMarkerIDGUID(aID); });
}

void TkFreeItemLog::AddFreeItems(TkDVProjectContext* aMergeProject)
{
    // Merging a project into itself, or from one without a free-item log, does nothing.
    if (!aMergeProject || !aMergeProject->FreeItemLog() || aMergeProject->FreeItemLog() == this)
        return;
    BlockTransmit([&]() {
        const auto link = [this](TkFreeItem* aItem) { hookup(aItem); };
        // Existing and new items alike are relinked with hookup; on failure only the added ones
        // are freed again.
        kMergeByIdentity(
            database(), fFreeItems, aMergeProject->FreeItemLog()->FreeItems(),
            [this]() { return addFreeItem(); }, link, link,
            [this](const std::vector<TkFreeItem*>& aAdded) {
                if (!aAdded.empty())
                    freeItems(aAdded);
            });
    });
}

std::function<void()> TkFreeItemLog::recordsToRestore()
{
    return kRecordsToRestore(FreeItems(), [this](TkFreeItem* aItem) { hookup(aItem); });
}

void TkFreeItemLog::hookup(TkFreeItem* aFreeItem)
{
    // The image is set even when not found, detaching an item whose image is gone, while a missing
    // marker leaves the current one in place.
    TkDataMarker* marker =
        kFindItemDataMarker(fProject, aFreeItem->DataMarkerIDGUID(), aFreeItem->TemplateIDGUID());
    TkImage* image = fProject ? fProject->FindImage(aFreeItem->ImageIDGUID()) : nullptr;
    aFreeItem->setImage(image);
    if (marker)
        aFreeItem->setDataMarker(marker);
}

void TkFreeItemLog::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    clearFreeItems();
    const qint32 count = stream.readCount(36);
    for (qint32 i = 0; i < count; ++i) {
        TkFreeItem* item = addFreeItem();
        // Each item is added before it is read, so a failing read removes just that last item and
        // rethrows; earlier items stay loaded.
        try {
            item->LoadFromStream(stream);
            hookup(item);
        } catch (...) {
            removeAt({Count() - 1});
            throw;
        }
    }
}

void TkFreeItemLog::doSaveToStream(ByteWriter& stream) const
{
    // A 32-bit count followed by each whole record, the layout doLoadFromStream reads back.
    stream.writeI32(Count());
    for (const auto& item : fFreeItems)
        item->SaveToStream(stream);
}

void TkFreeItemLog::doLoadFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doLoadFromDB(aDB);
    clearFreeItems();
    // Only rows under this project's identity are read; without a project an empty identity is
    // used.
    TkItemRowReader rows(aDB, kFreeItems, fProject ? fProject->ProjectIDGUID() : TkGUID());
    while (rows.Next()) {
        TkFreeItem* item = addFreeItem();
        try {
            // The row key becomes the item's identity before LoadFromDB, which reads the row by
            // it.
            item->changeIDGUID(rows.Key());
            item->LoadFromDB(aDB);
            hookup(item);
        } catch (...) {
            removeAt({Count() - 1});
            throw;
        }
    }
}

void TkFreeItemLog::doSaveToDB(TkDatabase* aDB)
{
    TkDBPersistent::doSaveToDB(aDB);
    for (std::size_t i = 0; i < fFreeItems.size(); ++i) {
        TkFreeItem* item = fFreeItems[i].get();
        // Set per item so getRowOrder returns its list position without searching, and reset to -1
        // after each save, also when it throws, so later single saves use IndexOf again.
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
