#pragma once
// Core blocks: the marked blocks drillers put into the tray at the end of every run, with the
// hole depth written on them. A block is a core interval of no length that resets the
// standard depth and caps the stacked depth; the project's core-block log keeps the blocks in
// core order, chained to their neighbours, and every block owns the statistics of the run
// between the previous block and itself.
//
// A block relays its previous block's own changes one step only: it never passes on a change
// that block merely relayed, so no change runs down a chain, however long.
#include "core/tk_db_persistent.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/drillcore/tk_core_interval_log.h"
#include "drevant/drillcore/tk_interval_stats.h"
#include "drevant/images/tk_core_item.h"

#include <memory>
#include <vector>

class TkCoreBlock;
class TkCoreBlockLog;
class TkDVProjectContext;

// The depth point of a block as a core item: in the block, at offset 0, at its position.
class TkCoreBlockItem : public TkCoreItem {
    TK_RECORD_INFO("{B84E12B6-FA55-4B40-8AC0-E79826B44D4F}", 1, "TkCoreBlockItem")

public:
    TkCoreBlockItem(TkCore* aCore, TkCoreBlock* aCoreBlock);
    TkCoreBlock* CoreBlock() const { return fCoreBlock; }
    double intervalOffsetM() const override { return 0.0; }
    RkFPoint ImagePosition() const override;

private:
    TkCoreBlock* fCoreBlock;
};

class TkCoreBlock : public TkCoreInterval {
    TK_RECORD_INFO("{579F2A61-051F-403B-9213-4139FC9B4D9A}", 2, "TkCoreBlock")

public:
    static constexpr quint32 CURRENT_VERSION = 2;

    explicit TkCoreBlock(TkCore* aCore);
    ~TkCoreBlock() override;

    TkCoreBlockLog* CoreBlockLog() const { return fCoreBlockLog; }
    TkIntervalKind IntervalKind() const override { return TkIntervalKind::ikCoreBlock; }

    double CoreBlockDepthM() const { return fCoreBlockDepthM; }
    // Raises EkException "Core block depth must be a finite number." for NaN or infinity
    // (nothing changed).
    void setCoreBlockDepthM(double aValue);
    const RkFPoint& Position() const { return fPosition; }
    void setPosition(const RkFPoint& aValue);
    TkCoreBlock* PrevCoreBlock() const { return fPrevCoreBlock; }
    TkCoreBlock* NextCoreBlock() const { return fNextCoreBlock; }
    // Stores the neighbour; one transmission.
    void setNextCoreBlock(TkCoreBlock* aCoreBlock);
    // Listens to the new previous block, starts the statistics at its item and recalculates
    // them; one transmission. Nothing when it is the previous block already.
    void setPrevCoreBlock(TkCoreBlock* aCoreBlock);
    double getPrevCoreBlockDepthM() const;
    double PrevCoreBlockDepthM() const { return getPrevCoreBlockDepthM(); }
    TkIntervalStats* IntervalStats() const { return fIntervalStats.get(); }
    TkCoreBlockItem* CoreBlockItem() const { return fCoreBlockItem.get(); }

    // Image, marker, position, place in core order, stamps; one transmission.
    void place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition);
    void CalculateStats();
    RkFPoint ImagePosition() const override { return fPosition; }
    // The automatic column value of the block's row; empty for types it does not answer.
    QString automaticValue(const TkTemplateColumn* aCol) const;

protected:
    void doReceive(TkRadio* aSender) override;
    void doDisconnect(TkRadio* aRadio) override;
    void doBeforeSetImage() override;
    void doAfterSetImage() override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    friend class TkCoreBlockLog;
    template <typename> friend class TkCoreIntervalLog;
    int getRowOrder() const;

    TkCoreBlockLog* fCoreBlockLog = nullptr;
    double fCoreBlockDepthM = 0.0;
    RkFPoint fPosition;
    TkCoreBlock* fPrevCoreBlock = nullptr;
    TkCoreBlock* fNextCoreBlock = nullptr;
    std::unique_ptr<TkCoreBlockItem> fCoreBlockItem;
    std::unique_ptr<TkIntervalStats> fIntervalStats;
    // True while the block passes on its previous block's change.
    bool fRelaying = false;
    int fSavingRowOrder = -1;
};

class TkCoreBlockLog : public TkCoreIntervalLog<TkCoreBlock> {
    TK_RECORD_INFO("{7B76BE40-4831-4E2A-8F6E-E054C610621D}", 1, "TkCoreBlockLog")

public:
    explicit TkCoreBlockLog(TkDVProjectContext* aProject);
    ~TkCoreBlockLog() override;

    // Raises "List index out of bounds (<index>)" outside the list.
    TkCoreBlock* CoreBlock(int aIdx) const { return item(aIdx); }
    std::vector<TkCoreBlock*> CoreBlocks() const { return items(); }
    int IndexOf(const TkCoreBlock* aCoreBlock) const;

    // A new block on the core, appended; no identity is made.
    TkCoreBlock* addCoreBlock();
    // A new block, or with aPlaceNew false the first block without an image (a depth entered
    // first), placed, chained and saved. When the save fails the block is as it was (a new
    // one gone again).
    TkCoreBlock* PlaceCoreBlock(TkDataMarker* aDataMarker, TkImage* aImage,
                                const RkFPoint& aPosition, bool aPlaceNew);
    // The depth of the block at aCoreBlockIdx, or of a new block outside the list; saved. A
    // depth that is not a finite number raises as setCoreBlockDepthM does, before anything
    // changes; when the save fails the block keeps its depth (a new one is gone again).
    TkCoreBlock* AddDepth(int aCoreBlockIdx, double aCoreBlockDepthM);
    // Marks the row, unchains and frees the block; its former index, or -1 (nothing
    // changed) for nullptr or a block of another log.
    int RemoveCoreBlock(TkCoreBlock* aCoreBlock);
    void RemoveCoreBlocks(const std::vector<TkCoreBlock*>& aCoreBlocks)
    {
        removeEach(aCoreBlocks);
    }
    // Takes the block off its image; it stays in the log with its depth (not saved).
    void RemoveCoreBlockFromImage(TkCoreBlock* aCoreBlock);
    // Removes every block, in one savepoint.
    void Clear();
    bool FindCoreBlockByGUID(const TkGUID& aGUID, TkCoreBlock*& aCoreBlock) const
    {
        return findByGUID(aGUID, aCoreBlock);
    }
    void AddCoreBlocks(TkDVProjectContext* aMergeProject);

    // Links the block's neighbours to each other (through their setters).
    void unchainCoreBlock(TkCoreBlock* aCoreBlock);
    // The same for blocks going together: the neighbours of each run of them are linked once.
    void unchainCoreBlocks(const std::vector<TkCoreBlock*>& aCoreBlocks);
    // Links each block to its neighbours in the list, through the setters of the links that
    // differ.
    void linkInListOrder();
    // Moves the block to its place in core order and links it there.
    void insertIntoChain(TkCoreBlock* aCoreBlock);
    // Sorts the blocks in core order and rebuilds the whole chain.
    void sortAndLinkCoreBlocks();

protected:
    TkCoreBlock* newItem() override { return addCoreBlock(); }
    void beforeFree(const std::vector<TkCoreBlock*>& aCoreBlocks) override;
    const TkItemTable& rowTable() const override;
    // The loaded blocks are put in core order and chained.
    void afterLoad() override { sortAndLinkCoreBlocks(); }
    // Linked, then chained in core order.
    void relink(TkCoreBlock* aCoreBlock) override;
    // Linked; the chain follows the list once it is whole again (afterRestore).
    void relinkInPlace(TkCoreBlock* aCoreBlock) override { hookup(aCoreBlock); }
    void afterRestore() override { linkInListOrder(); }
};
