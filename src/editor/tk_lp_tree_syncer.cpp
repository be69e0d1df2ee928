/*
 * Mirrors the log-format model in a TkTree. TkLPContainerTreeSyncer keeps one TkLPTreeSyncer per
 * log format of its container through a TkSimpleSyncList, and each TkLPTreeSyncer owns one
 * top-level node with six category binders beneath it. Both are radios listening to their model
 * object: a broadcast from the container resyncs the branches, a broadcast from a log format
 * re-captions its node, and a disconnect drops the pointer. After each sync the top-level nodes
 * are reordered to match the container's list, and then OnAfterSync fires.
 */
#include "editor/tk_lp_tree_syncer.h"

#include "editor/controls/tk_tree.h"
#include "editor/controls/tk_tree_node.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <vector>

// --- TkLPTreeSyncer -------------------------------------------------------------------

TkLPTreeSyncer::TkLPTreeSyncer(TkTree* aTree) : fTree(aTree)
{
    // The node is added at the top level first, because each category binder adds its own child
    // node under it.
    fTreeNode = fTree->AddNode(nullptr);
    fTreeNode->SetImageIndex(kImageLogFormat);
    fFrameDimSyncer = std::make_unique<TkTreeFrameSyncer>(fTreeNode);
    fCoreDiamSyncer = std::make_unique<TkTreeCoreDiamSyncer>(fTreeNode);
    fDataMarkerSyncer = std::make_unique<TkTreeDataMarkerSyncer>(fTreeNode);
    fTemplateSyncer = std::make_unique<TkTreeTemplateSyncer>(fTreeNode);
    fLookupTableSyncer = std::make_unique<TkTreeLookupTableSyncer>(fTreeNode);
    fMapGridSyncer = std::make_unique<TkTreeMapGridSyncer>(fTreeNode);
    setNodeCaption();
}

TkLPTreeSyncer::~TkLPTreeSyncer()
{
    // Listening stops before any part is destroyed. The binders, whose destructors delete their
    // own child nodes, are reset in reverse order of creation, and only then is the log-format
    // node deleted.
    StopListeningToAll();
    fMapGridSyncer.reset();
    fLookupTableSyncer.reset();
    fTemplateSyncer.reset();
    fDataMarkerSyncer.reset();
    fCoreDiamSyncer.reset();
    fFrameDimSyncer.reset();
    delete fTreeNode;
}

void TkLPTreeSyncer::setLogFormat(TkLogFormat* aLogFormat)
{
    BlockTransmit([&] {
        StopListeningTo(fLogFormat);
        fLogFormat = aLogFormat;
        // Passing nullptr detaches the branch: the node names nothing, every binder is unbound,
        // and the caption becomes the placeholder.
        ListenTo(fLogFormat);
        fTreeNode->SetData(fLogFormat);
        fFrameDimSyncer->setFrameDimContainer(fLogFormat ? fLogFormat->FrameDimContainer()
                                                         : nullptr);
        fCoreDiamSyncer->setCoreDiamContainer(fLogFormat ? fLogFormat->CoreDiamContainer()
                                                         : nullptr);
        fDataMarkerSyncer->setDMContainer(fLogFormat ? fLogFormat->DataMarkerContainer() : nullptr);
        fTemplateSyncer->setTemplateContainer(fLogFormat ? fLogFormat->TemplateContainer()
                                                         : nullptr);
        fLookupTableSyncer->setLTContainer(fLogFormat ? fLogFormat->LookupTableContainer()
                                                      : nullptr);
        fMapGridSyncer->setMapGridContainer(fLogFormat ? fLogFormat->MapGridContainer() : nullptr);
        setNodeCaption();
    });
}

void TkLPTreeSyncer::setNodeCaption()
{
    fTreeNode->SetCaption(fLogFormat ? fLogFormat->Name()
                                     : QStringLiteral("No log format assigned"));
}

void TkLPTreeSyncer::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    // Only a broadcast of this branch's own log format re-captions, so a changed Name() shows.
    if (sender && sender == fLogFormat)
        setNodeCaption();
}

void TkLPTreeSyncer::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fLogFormat) {
        // The freed log format is forgotten and the node cleared; the category binders are not
        // touched here, since each forgets its container through its own doDisconnect.
        fLogFormat = nullptr;
        fTreeNode->SetData(nullptr);
        setNodeCaption();
    }
}

// --- TkLPContainerTreeSyncer ----------------------------------------------------------

TkLPContainerTreeSyncer::TkLPContainerTreeSyncer(TkTree* aTree) : fTree(aTree)
{
    // The sync list matches branches to log formats by identity: OnMakeCopy builds a branch for
    // each new log format, and OnAfterSync reorders the nodes.
    fSyncList = std::make_unique<TkSimpleSyncList<TkLogFormat, TkLPTreeSyncer>>(true);
    fSyncList->OnMakeCopy = [this](auto*, TkLogFormat* aOriginal, TkLPTreeSyncer*& aCopy) {
        onSyncMakeCopy(aOriginal, aCopy);
    };
    fSyncList->OnAfterSync = [this](auto*) { onAfterSync(); };
}

TkLPContainerTreeSyncer::~TkLPContainerTreeSyncer()
{
    StopListeningToAll();
    // Both callbacks are cleared before the sync list is destroyed, so destroying its branches
    // cannot call back into onAfterSync or the owner's handler.
    OnAfterSync = nullptr;
    fSyncList->OnAfterSync = nullptr;
    fSyncList.reset();
}

void TkLPContainerTreeSyncer::setLPContainer(TkLogFormatContainer* aLPContainer)
{
    StopListeningTo(fLPContainer);
    fLPContainer = aLPContainer;
    ListenTo(fLPContainer);
    if (fLPContainer) {
        TkLogFormatContainer* container = fLPContainer;
        // The container is captured rather than its list, so each Sync reads the container's
        // current LogFormats(); the branches are built at once.
        fSyncList->SetOrigList([container] { return container->LogFormats(); });
        fSyncList->Sync();
    } else {
        fSyncList->SetOrigList(nullptr);
    }
}

TkLPTreeSyncer* TkLPContainerTreeSyncer::BranchOf(const TkLogFormat* aLogFormat) const
{
    TkLPTreeSyncer* branch = nullptr;
    // A null or unknown log format gives nullptr.
    if (aLogFormat && fSyncList->TryGetCopy(aLogFormat, branch))
        return branch;
    return nullptr;
}

int TkLPContainerTreeSyncer::BranchCount() const
{
    return fSyncList->CopyList().Count();
}

void TkLPContainerTreeSyncer::onSyncMakeCopy(TkLogFormat* aOriginal, TkLPTreeSyncer*& aCopy)
{
    auto branch = std::make_unique<TkLPTreeSyncer>(fTree);
    branch->setLogFormat(aOriginal);
    // Ownership passes to the sync list through aCopy; until this line, unique_ptr frees the
    // branch if setLogFormat throws.
    aCopy = branch.release();
}

void TkLPContainerTreeSyncer::onAfterSync()
{
    std::vector<TkTreeNode*> order;
    order.reserve(static_cast<std::size_t>(fSyncList->CopyList().Count()));
    for (TkLPTreeSyncer* branch : fSyncList->CopyList()) {
        if (branch)
            order.push_back(branch->TreeNode());
    }
    // Example: a container holding [A, B, C] whose nodes sit in the order A, C, B gets C and B
    // swapped. Null branches are skipped.
    kSortChildrenLike(fTree->RootNode(), order);
    if (OnAfterSync) {
        // The handler is copied before the call, so the call still completes if the handler
        // reassigns or clears OnAfterSync.
        const std::function<void()> handler = OnAfterSync;
        handler();
    }
}

void TkLPContainerTreeSyncer::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    // Every broadcast of the container resyncs; branches of log formats still present keep their
    // nodes.
    if (sender && sender == fLPContainer)
        fSyncList->Sync();
}

void TkLPContainerTreeSyncer::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fLPContainer) {
        // The container is going away: its branches go with it.
        fLPContainer = nullptr;
        fSyncList->SetOrigList(nullptr);
    }
}
