/*
 * Keeps the log's core blocks: core intervals that carry a block depth and a position on their
 * image. Each block owns a core block item at its position, which ends its own interval statistics
 * and starts those of the next block. The log owns the blocks in a list kept in core order, and
 * the prev/next chain mirrors that list. Every database change runs in a savepoint whose rollback
 * undoes the in-memory change too. A block recomputes its statistics when the core broadcasts, and
 * passes on a change of its previous block by one step only.
 */
#include "drevant/drillcore/tk_core_block.h"

#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template_row.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// Blocks are loaded, saved and deleted under this table and key column; rowTable returns it as
// well.
const TkItemTable kCoreBlocks{"CoreBlocks", "CoreBlockID"};

} // namespace

TkCoreBlockItem::TkCoreBlockItem(TkCore* aCore, TkCoreBlock* aCoreBlock)
    : TkCoreItem(aCore), fCoreBlock(aCoreBlock)
{
    setCoreInterval(aCoreBlock);
}

// Read from the block on each call, so moving the block moves its item without touching the item.
RkFPoint TkCoreBlockItem::ImagePosition() const
{
    return fCoreBlock->Position();
}

// ---- TkCoreBlock ----------------------------------------------------------------------------

TkCoreBlock::TkCoreBlock(TkCore* aCore)
    : TkCoreInterval(aCore),
      fCoreBlockItem(std::make_unique<TkCoreBlockItem>(aCore, this)),
      fIntervalStats(std::make_unique<TkIntervalStats>())
{
    // The start item stays empty until a previous block is set (setPrevCoreBlock).
    fIntervalStats->setEndItem(fCoreBlockItem.get());
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        aValue = automaticValue(aCol);
    };
    // The core's broadcast after a full calculation makes the block recompute its statistics
    // (doReceive).
    ListenTo(aCore);
}

TkCoreBlock::~TkCoreBlock()
{
    // Neighbours forget the block before it goes; its own disconnects run while it is
    // still a core block.
    if (fPrevCoreBlock && fPrevCoreBlock->fNextCoreBlock == this)
        fPrevCoreBlock->fNextCoreBlock = nullptr;
    // The next block's statistics started at this block's item, which goes with the block, so that
    // start is cleared as well.
    if (fNextCoreBlock && fNextCoreBlock->fPrevCoreBlock == this) {
        fNextCoreBlock->fPrevCoreBlock = nullptr;
        fNextCoreBlock->fIntervalStats->setStartItem(nullptr);
    }
    StopListeningToAll();
    // Leaves the image's core block manager, which doAfterSetImage joined.
    if (Image())
        Image()->CoreBlockManager()->unregElement(this);
}

int TkCoreBlock::getRowOrder() const
{
    // While saving, fSavingRowOrder (zero or more) overrides the place in the log; otherwise a
    // block in no log answers -1.
    if (fSavingRowOrder >= 0)
        return fSavingRowOrder;
    return fCoreBlockLog ? fCoreBlockLog->IndexOf(this) : -1;
}

// Refuses a depth that is not a finite number before anything changes.
static void checkCoreBlockDepth(double aDepthM)
{
    // Rejects NaN and both infinities; the setters call it before any change, so nothing is half
    // changed.
    if (!std::isfinite(aDepthM))
        throw EkException(QStringLiteral("Core block depth must be a finite number."));
}

void TkCoreBlock::setCoreBlockDepthM(double aValue)
{
    checkCoreBlockDepth(aValue);
    BlockTransmit([&]() {
        fCoreBlockDepthM = aValue;
        registerModification();
    });
}

void TkCoreBlock::setPosition(const RkFPoint& aValue)
{
    BlockTransmit([&]() {
        fPosition = aValue;
        registerModification();
    });
}

// Unlike setPrevCoreBlock, this neither listens to the new block nor skips an unchanged value; it
// always transmits.
void TkCoreBlock::setNextCoreBlock(TkCoreBlock* aCoreBlock)
{
    fNextCoreBlock = aCoreBlock;
    Transmit();
}

void TkCoreBlock::setPrevCoreBlock(TkCoreBlock* aCoreBlock)
{
    // An unchanged link costs no re-listening, recalculation or broadcast.
    if (aCoreBlock == fPrevCoreBlock)
        return;
    if (fPrevCoreBlock)
        StopListeningTo(fPrevCoreBlock);
    fPrevCoreBlock = aCoreBlock;
    if (aCoreBlock)
        ListenTo(aCoreBlock);
    // The previous block's item becomes the start of this block's statistics, so recalculating
    // follows at once.
    fIntervalStats->setStartItem(aCoreBlock ? aCoreBlock->fCoreBlockItem.get() : nullptr);
    fIntervalStats->CalculateStats();
    Transmit();
}

double TkCoreBlock::getPrevCoreBlockDepthM() const
{
    // 0 for the first block, which has no previous one.
    return fPrevCoreBlock ? fPrevCoreBlock->fCoreBlockDepthM : 0.0;
}

void TkCoreBlock::place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
{
    // The core sorts by image and position, so both are set before InsertCoreInterval moves the
    // interval to its place; a block without a core only changes its own fields.
    BlockTransmit([&]() {
        setImage(aImage);
        setDataMarker(aDataMarker);
        fPosition = aPosition;
        if (Core())
            Core()->InsertCoreInterval(this);
        registerCreation();
        registerModification();
    });
}

void TkCoreBlock::CalculateStats()
{
    fIntervalStats->CalculateStats();
}

void TkCoreBlock::doReceive(TkRadio* aSender)
{
    TkCoreInterval::doReceive(aSender);
    if (!aSender)
        return;
    if (aSender == fPrevCoreBlock) {
        // Only the previous block's own change is passed on, and only one step.
        if (fPrevCoreBlock->fRelaying)
            return;
        fRelaying = true;
        try {
            Transmit();
        } catch (...) {
            fRelaying = false;
            throw;
        }
        fRelaying = false;
    } else if (aSender == Core()) {
        // A core broadcast follows a full calculation, so statistics are recomputed before this
        // block transmits.
        CalculateStats();
        Transmit();
    }
}

void TkCoreBlock::doDisconnect(TkRadio* aRadio)
{
    // A previous block that disconnects takes its item with it, so the statistics lose their start
    // as well.
    if (aRadio && aRadio == fPrevCoreBlock) {
        fPrevCoreBlock = nullptr;
        fIntervalStats->setStartItem(nullptr);
    }
    if (aRadio && aRadio == fNextCoreBlock)
        fNextCoreBlock = nullptr;
    TkCoreInterval::doDisconnect(aRadio);
}

void TkCoreBlock::doBeforeSetImage()
{
    TkCoreInterval::doBeforeSetImage();
    // Leaves the old image's manager before the image changes; doAfterSetImage joins the new one.
    if (Image())
        Image()->CoreBlockManager()->unregElement(this);
}

void TkCoreBlock::doAfterSetImage()
{
    TkCoreInterval::doAfterSetImage();
    // The block item follows the block onto the new image.
    fCoreBlockItem->setImage(Image());
    if (Image())
        Image()->CoreBlockManager()->regElement(this);
}

QString TkCoreBlock::automaticValue(const TkTemplateColumn* aCol) const
{
    QString value;
    // The base interval answers the shared automatic types first; a null column gives an empty
    // value.
    if (!aCol || getAutomaticValue(aCol->AutomaticType(), value))
        return value;
    const TkIntervalStats& s = *fIntervalStats;
    switch (aCol->AutomaticType()) {
    case TkTemplateColumn::atStdDepthFrom:
        return aCol->FormatNumber(s.StdStartDepthM());
    case TkTemplateColumn::atStdDepthTo:
        return aCol->FormatNumber(s.StdEndDepthM());
    case TkTemplateColumn::atStackedDepthFrom:
        return aCol->FormatNumber(s.StackedStartDepthM());
    case TkTemplateColumn::atStackedDepthTo:
        return aCol->FormatNumber(s.StackedEndDepthM());
    case TkTemplateColumn::atStdLength:
    case TkTemplateColumn::atAdvance:
        return aCol->FormatNumber(s.StdAdvanceM());
    case TkTemplateColumn::atStackedLength:
        return aCol->FormatNumber(s.StackedAdvanceM());
    case TkTemplateColumn::atCoreBlockDepth:
        return aCol->FormatNumber(fCoreBlockDepthM);
    case TkTemplateColumn::atSolidCoreRecovered:
        return aCol->FormatNumber(s.SolidCoreRecoveredM());
    case TkTemplateColumn::atTotalCoreRecovered:
        return aCol->FormatNumber(s.TotalCoreRecoveredM());
    case TkTemplateColumn::atAssignedCoreLoss:
        // Losses are shown negated: an assigned loss of 0.3 m shows as -0.3.
        return aCol->FormatNumber(-s.AssignedCoreLossM());
    case TkTemplateColumn::atRockQualityDesignationM:
        return aCol->FormatNumber(s.RockQualityDesignationM());
    case TkTemplateColumn::atRockQualityDesignationM_Mechanical:
        return aCol->FormatNumber(s.RockQualityDesignationM_Mechanical());
    case TkTemplateColumn::atStdTotalCoreLoss:
        return aCol->FormatNumber(-s.StdTotalCoreLossM());
    case TkTemplateColumn::atStackedTotalCoreLoss:
        return aCol->FormatNumber(-s.StackedTotalCoreLossM());
    case TkTemplateColumn::atMatrixRubbleLength:
        // Matrix and rubble are recovered core that is not solid: 1.2 m total with 1.0 m solid
        // gives 0.2.
        return aCol->FormatNumber(s.TotalCoreRecoveredM() - s.SolidCoreRecoveredM());
    case TkTemplateColumn::atUnassignedCoreLossMStd:
        // The loss no interval was assigned: a standard total loss of 0.5 m with 0.2 m assigned
        // shows as -0.3.
        return aCol->FormatNumber(-(s.StdTotalCoreLossM() - s.AssignedCoreLossM()));
    case TkTemplateColumn::atUnassignedCoreLossMStacked:
        return aCol->FormatNumber(-(s.StackedTotalCoreLossM() - s.AssignedCoreLossM()));
    case TkTemplateColumn::atFracCount:
        return aCol->FormatNumber(s.FracCount());
    case TkTemplateColumn::atFracCount_Mech:
        return aCol->FormatNumber(s.FracCount_Mech());
    default:
        return QString();
    }
}

void TkCoreBlock::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // From version 2 on, the base interval's own version is in the stream; older streams have none
    // and are read as base version 1.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkCoreInterval::CURRENT_VERSION) : 1;
    TkCoreInterval::doLoadFromStream(stream, base);
    // Read in the order doSaveToStream writes: base fields, depth, then position.
    fCoreBlockDepthM = stream.readDouble();
    fPosition = kReadFPoint(stream);
}

void TkCoreBlock::doSaveToStream(ByteWriter& stream) const
{
    // Always writes the base version, which doLoadFromStream reads back for block versions from 2
    // on.
    writeVersionToStream(stream, TkCoreInterval::CURRENT_VERSION);
    TkCoreInterval::doSaveToStream(stream);
    stream.writeDouble(fCoreBlockDepthM);
    kWriteFPoint(stream, fPosition);
}

void TkCoreBlock::doLoadFromDB(TkDatabase* aDB)
{
    TkCoreInterval::doLoadFromDB(aDB);
    kLoadItemRow(aDB, kCoreBlocks, this);
}

void TkCoreBlock::doSaveToDB(TkDatabase* aDB)
{
    TkCoreInterval::doSaveToDB(aDB);
    const TkDVProjectContext* project = fCoreBlockLog ? fCoreBlockLog->Project() : nullptr;
    const TkGUID projectID = project ? project->ProjectIDGUID() : TkGUID();
    // A block outside a log or project is saved without a project ID; the row order comes from
    // getRowOrder.
    kSaveItemRow(aDB, kCoreBlocks, this, project ? &projectID : nullptr, Image(), getRowOrder());
}

void TkCoreBlock::doDeleteFromDB(TkDatabase* aDB)
{
    TkCoreInterval::doDeleteFromDB(aDB);
    kDeleteItemRow(aDB, kCoreBlocks, this);
}

// ---- TkCoreBlockLog -------------------------------------------------------------------------

TkCoreBlockLog::TkCoreBlockLog(TkDVProjectContext* aProject) : TkCoreIntervalLog(aProject) {}

TkCoreBlockLog::~TkCoreBlockLog()
{
    clearItems();
}

const TkItemTable& TkCoreBlockLog::rowTable() const
{
    return kCoreBlocks;
}

int TkCoreBlockLog::IndexOf(const TkCoreBlock* aCoreBlock) const
{
    // Null, or a block of another log, answers -1.
    if (!aCoreBlock || aCoreBlock->fCoreBlockLog != this)
        return -1;
    return indexInList(aCoreBlock);
}

TkCoreBlock* TkCoreBlockLog::addCoreBlock()
{
    auto block = std::make_unique<TkCoreBlock>(Core());
    // The log is set before adopt, so the block knows its row order from the start.
    block->fCoreBlockLog = this;
    return adopt(std::move(block));
}

TkCoreBlock* TkCoreBlockLog::PlaceCoreBlock(TkDataMarker* aDataMarker, TkImage* aImage,
                                            const RkFPoint& aPosition, bool aPlaceNew)
{
    TkCoreBlock* block = nullptr;
    BlockTransmit([&]() {
        // Unless aPlaceNew, the first listed block without an image is reused, such as one
        // AddDepth made with only a depth.
        if (!aPlaceNew)
            for (const auto& candidate : fItems)
                if (!candidate->Image()) {
                    block = candidate.get();
                    break;
                }
        kRunInSavepoint(database(), [&]() {
            // Should the change fail, a new block goes again, and a block that had only its
            // depth is put back as its record was, unplaced.
            if (!block) {
                block = addCoreBlock();
                block->MakeNewIDGUID();
                kUndoOnRollback(database(), [this, block]() { freeItems({block}); });
            } else {
                // The saved bytes hold the unplaced record; after they are restored the block goes
                // back into the chain and its place in core order.
                kUndoOnRollback(database(), [this, block, record = block->SaveToBytes()]() {
                    unchainCoreBlock(block);
                    kRestoreFromRecord(block, record, [this](TkCoreBlock* aBlock) {
                        relink(aBlock);
                        if (TkCore* core = Core())
                            core->InsertCoreInterval(aBlock);
                    });
                });
            }
            // Placing happens first, so insertIntoChain sorts with the new image and position.
            block->place(aDataMarker, aImage, aPosition);
            insertIntoChain(block);
            block->SaveToDB(database());
        });
    });
    return block;
}

TkCoreBlock* TkCoreBlockLog::AddDepth(int aCoreBlockIdx, double aCoreBlockDepthM)
{
    checkCoreBlockDepth(aCoreBlockDepthM);
    TkCoreBlock* block = nullptr;
    BlockTransmit([&]() {
        kRunInSavepoint(database(), [&]() {
            // Should the change fail, the block takes its depth back, or a new one goes again.
            if (aCoreBlockIdx >= 0 && aCoreBlockIdx < Count()) {
                block = fItems[static_cast<std::size_t>(aCoreBlockIdx)].get();
                kUndoOnRollback(database(), [block, depth = block->fCoreBlockDepthM]() {
                    block->fCoreBlockDepthM = depth;
                });
            } else {
                block = addCoreBlock();
                block->MakeNewIDGUID();
                kUndoOnRollback(database(), [this, block]() { freeItems({block}); });
            }
            // The depth is set directly, without moving the block in the chain or transmitting.
            block->fCoreBlockDepthM = aCoreBlockDepthM;
            block->SaveToDB(database());
        });
    });
    return block;
}

int TkCoreBlockLog::RemoveCoreBlock(TkCoreBlock* aCoreBlock)
{
    // The row first: when marking it fails, the block stays chained and listed.
    return removeAfterCommit(aCoreBlock, IndexOf(aCoreBlock));
}

void TkCoreBlockLog::beforeFree(const std::vector<TkCoreBlock*>& aCoreBlocks)
{
    // Blocks leave the chain before they are freed, so their neighbours are linked to each other.
    unchainCoreBlocks(aCoreBlocks);
}

void TkCoreBlockLog::RemoveCoreBlockFromImage(TkCoreBlock* aCoreBlock)
{
    // A block of another log or none is ignored.
    if (IndexOf(aCoreBlock) < 0)
        return;
    BlockTransmit([&]() {
        // The block stays in the log: it leaves the chain, loses its image and goes back where
        // CompareTo places a block without image.
        unchainCoreBlock(aCoreBlock);
        aCoreBlock->setImage(nullptr);
        insertIntoChain(aCoreBlock);
    });
}

void TkCoreBlockLog::Clear()
{
    std::vector<TkCoreBlock*> blocks = items();
    // Blocks are removed from the last in the list to the first.
    std::reverse(blocks.begin(), blocks.end());
    removeEach(blocks);
}

void TkCoreBlockLog::AddCoreBlocks(TkDVProjectContext* aMergeProject)
{
    // Nothing is merged from a null project, a project without a block log, or this log itself.
    if (!aMergeProject || !aMergeProject->CoreBlockLog() ||
        aMergeProject->CoreBlockLog() == this)
        return;
    mergeFrom(aMergeProject->CoreBlockLog());
}

void TkCoreBlockLog::relink(TkCoreBlock* aCoreBlock)
{
    // Used after a rollback restores a block: it is hooked up again, then put into the chain in
    // order.
    hookup(aCoreBlock);
    insertIntoChain(aCoreBlock);
}

void TkCoreBlockLog::unchainCoreBlock(TkCoreBlock* aCoreBlock)
{
    if (!aCoreBlock)
        return;
    // Only the neighbours are relinked; the block keeps its own links. The next block is relinked
    // first, so its statistics start at the previous block's item.
    TkCoreBlock* prev = aCoreBlock->fPrevCoreBlock;
    TkCoreBlock* next = aCoreBlock->fNextCoreBlock;
    if (next)
        next->setPrevCoreBlock(prev);
    if (prev)
        prev->setNextCoreBlock(next);
}

void TkCoreBlockLog::unchainCoreBlocks(const std::vector<TkCoreBlock*>& aCoreBlocks)
{
    if (aCoreBlocks.size() == 1) {
        unchainCoreBlock(aCoreBlocks.front());
        return;
    }
    // Each run of neighbouring blocks that go, from its first: the blocks on either side of
    // the run are linked to each other, as unchaining its blocks one by one would link them,
    // and every block of the run is visited once.
    const std::unordered_set<const TkCoreBlock*> going(aCoreBlocks.begin(), aCoreBlocks.end());
    std::vector<std::pair<TkCoreBlock*, TkCoreBlock*>> links;
    for (TkCoreBlock* block : aCoreBlocks) {
        if (!block || (block->fPrevCoreBlock && going.count(block->fPrevCoreBlock)))
            continue;
        TkCoreBlock* next = block->fNextCoreBlock;
        // The walk stops after as many steps as there are blocks going, so a closed chain cannot
        // loop for ever; if it ends still on a going block, the run has no next.
        for (std::size_t steps = 0; next && going.count(next) && steps < going.size(); ++steps)
            next = next->fNextCoreBlock;
        if (next && going.count(next))
            next = nullptr;
        links.emplace_back(block->fPrevCoreBlock, next);
    }
    for (const auto& [prev, next] : links) {
        if (next)
            next->setPrevCoreBlock(prev);
        if (prev)
            prev->setNextCoreBlock(next);
    }
}

void TkCoreBlockLog::linkInListOrder()
{
    BlockTransmit([&]() {
        for (std::size_t i = 0; i < fItems.size(); ++i)
            fItems[i]->setPrevCoreBlock(i > 0 ? fItems[i - 1].get() : nullptr);
        for (std::size_t i = fItems.size(); i-- > 0;) {
            // Skips an index the list no longer reaches.
            if (i >= fItems.size())
                continue;
            TkCoreBlock* next = i + 1 < fItems.size() ? fItems[i + 1].get() : nullptr;
            if (fItems[i]->fNextCoreBlock != next)
                fItems[i]->setNextCoreBlock(next);
        }
    });
}

void TkCoreBlockLog::insertIntoChain(TkCoreBlock* aCoreBlock)
{
    const int old = IndexOf(aCoreBlock);
    if (old < 0)
        return;
    // The block is taken out first, so the search compares it only with the others.
    std::unique_ptr<TkCoreBlock> owned = std::move(fItems[static_cast<std::size_t>(old)]);
    fItems.erase(fItems.begin() + old);
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        // Finds the first block that sorts after it, so it goes after any equal ones: in [1, 2, 2,
        // 3] a block equal to 2 gives low 3, between the second 2 and the 3.
        if (aCoreBlock->CompareTo(fItems[static_cast<std::size_t>(mid)].get()) < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    TkCoreBlock* next = low < Count() ? fItems[static_cast<std::size_t>(low)].get() : nullptr;
    TkCoreBlock* prev = low > 0 ? fItems[static_cast<std::size_t>(low - 1)].get() : nullptr;
    fItems.insert(fItems.begin() + low, std::move(owned));
    // Only the new neighbours are relinked here; a block's old neighbours are relinked by
    // unchaining it first.
    if (prev)
        prev->setNextCoreBlock(aCoreBlock);
    aCoreBlock->setPrevCoreBlock(prev);
    if (next)
        next->setPrevCoreBlock(aCoreBlock);
    aCoreBlock->setNextCoreBlock(next);
}

void TkCoreBlockLog::sortAndLinkCoreBlocks()
{
    BlockTransmit([&]() {
        std::vector<TkCoreInterval*> blocks;
        blocks.reserve(fItems.size());
        for (const auto& block : fItems)
            blocks.push_back(block.get());
        std::vector<std::unique_ptr<TkCoreBlock>> sorted;
        sorted.reserve(fItems.size());
        // CoreOrder is stable and reads each block's image and position once; ownership moves into
        // the new list in that order.
        for (std::size_t place : TkCore::CoreOrder(blocks))
            sorted.push_back(std::move(fItems[place]));
        fItems.swap(sorted);
        TkCoreBlock* previous = nullptr;
        // Previous links forward, then next links backward, so each block ends linked to its list
        // neighbours.
        for (const auto& block : fItems) {
            block->setPrevCoreBlock(previous);
            previous = block.get();
        }
        TkCoreBlock* next = nullptr;
        for (std::size_t i = fItems.size(); i-- > 0;) {
            fItems[i]->setNextCoreBlock(next);
            next = fItems[i].get();
        }
    });
}
