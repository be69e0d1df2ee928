#include "editor/tk_tree_category_syncer.h"

#include "editor/controls/tk_tree.h"
#include "editor/controls/tk_tree_node.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <unordered_map>
#include <vector>

namespace {

// Puts the children of aParent into the order of aOrder (the nodes as the sync
// list holds them, in model order). The positions are looked up in a map, and a
// parent whose children are in order already is left alone, so an append costs
// one pass over the children.
void sortChildrenLike(TkTreeNode* aParent, const std::vector<TkTreeNode*>& aOrder)
{
    std::unordered_map<const TkTreeNode*, int> position;
    position.reserve(aOrder.size());
    for (std::size_t i = 0; i < aOrder.size(); ++i)
        position.emplace(aOrder[i], static_cast<int>(i));
    // Children without a place (none are expected) keep their order at the end.
    const int last = static_cast<int>(aOrder.size());
    const auto placeOf = [&position, last](const TkTreeNode* node) {
        const auto it = position.find(node);
        return it == position.end() ? last : it->second;
    };
    bool sorted = true;
    for (int i = 1; i < aParent->GetChildCount() && sorted; ++i)
        sorted = placeOf(aParent->GetChild(i - 1)) <= placeOf(aParent->GetChild(i));
    if (sorted)
        return;
    aParent->Sort([&placeOf](TkTreeNode* a, TkTreeNode* b) {
        const int difference = placeOf(a) - placeOf(b);
        return (difference > 0) - (difference < 0);
    });
}

} // namespace

// --- TkTreeCategorySyncer -----------------------------------------------------------

TkTreeCategorySyncer::TkTreeCategorySyncer(TkTreeNode* aParentNode, const QString& aCaptionWord,
                                           int aImageIndex)
    : fParentNode(aParentNode), fCaptionWord(aCaptionWord)
{
    fTreeNode = fParentNode->AddChild();
    fTreeNode->SetCaption(fCaptionWord);
    fTreeNode->SetExpanded(false);
    fTreeNode->SetImageIndex(aImageIndex);
}

TkTreeCategorySyncer::~TkTreeCategorySyncer()
{
    StopListeningToAll();
    delete fTreeNode;
}

void TkTreeCategorySyncer::bindContainer(TkRadio* aContainer)
{
    BlockTransmit([&] {
        StopListeningTo(fContainer);
        fContainer = aContainer;
        ListenTo(fContainer);
        fTreeNode->SetData(fContainer);
        doContainerBound();
        setCaption();
    });
}

void TkTreeCategorySyncer::setCaption()
{
    if (!fContainer) {
        fTreeNode->SetCaption(fCaptionWord);
        return;
    }
    fTreeNode->SetCaption(fCaptionWord + QStringLiteral(" (") + QString::number(itemCount()) +
                          QStringLiteral(")"));
}

void TkTreeCategorySyncer::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    if (sender && sender == fContainer)
        setCaption();
}

void TkTreeCategorySyncer::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fContainer) {
        fContainer = nullptr;
        fTreeNode->SetData(nullptr);
        doContainerBound();
        setCaption();
    }
}

// --- the five plain category binders ----------------------------------------------------

TkTreeFrameSyncer::TkTreeFrameSyncer(TkTreeNode* aParentNode)
    : TkTreeCategorySyncer(aParentNode, QStringLiteral("Frames"), kImageFrames)
{
}

void TkTreeFrameSyncer::setFrameDimContainer(TkFrameDimContainer* aValue)
{
    bindContainer(aValue);
}

TkFrameDimContainer* TkTreeFrameSyncer::FrameDimContainer() const
{
    return static_cast<TkFrameDimContainer*>(Container());
}

int TkTreeFrameSyncer::itemCount() const
{
    return FrameDimContainer()->Count();
}

TkTreeCoreDiamSyncer::TkTreeCoreDiamSyncer(TkTreeNode* aParentNode)
    : TkTreeCategorySyncer(aParentNode, QStringLiteral("Cores"), kImageCores)
{
}

void TkTreeCoreDiamSyncer::setCoreDiamContainer(TkCoreDiamContainer* aValue)
{
    bindContainer(aValue);
}

TkCoreDiamContainer* TkTreeCoreDiamSyncer::CoreDiamContainer() const
{
    return static_cast<TkCoreDiamContainer*>(Container());
}

int TkTreeCoreDiamSyncer::itemCount() const
{
    return CoreDiamContainer()->Count();
}

TkTreeDataMarkerSyncer::TkTreeDataMarkerSyncer(TkTreeNode* aParentNode)
    : TkTreeCategorySyncer(aParentNode, QStringLiteral("Data Markers"), kImageDataMarkers)
{
}

void TkTreeDataMarkerSyncer::setDMContainer(TkDataMarkerContainer* aValue)
{
    bindContainer(aValue);
}

TkDataMarkerContainer* TkTreeDataMarkerSyncer::DMContainer() const
{
    return static_cast<TkDataMarkerContainer*>(Container());
}

int TkTreeDataMarkerSyncer::itemCount() const
{
    return DMContainer()->Count();
}

TkTreeLookupTableSyncer::TkTreeLookupTableSyncer(TkTreeNode* aParentNode)
    : TkTreeCategorySyncer(aParentNode, QStringLiteral("Lookup Tables"), kImageLookupTables)
{
}

void TkTreeLookupTableSyncer::setLTContainer(TkLookupTableContainer* aValue)
{
    bindContainer(aValue);
}

TkLookupTableContainer* TkTreeLookupTableSyncer::LTContainer() const
{
    return static_cast<TkLookupTableContainer*>(Container());
}

int TkTreeLookupTableSyncer::itemCount() const
{
    return LTContainer()->Count();
}

TkTreeMapGridSyncer::TkTreeMapGridSyncer(TkTreeNode* aParentNode)
    : TkTreeCategorySyncer(aParentNode, QStringLiteral("Map Grids"), kImageMapGrids)
{
}

void TkTreeMapGridSyncer::setMapGridContainer(TkMapGridContainer* aValue)
{
    bindContainer(aValue);
}

TkMapGridContainer* TkTreeMapGridSyncer::MapGridContainer() const
{
    return static_cast<TkMapGridContainer*>(Container());
}

int TkTreeMapGridSyncer::itemCount() const
{
    return MapGridContainer()->Count();
}

// --- TkTreeTemplateSyncer -------------------------------------------------------------

TkTreeTemplateSyncer::TkTreeTemplateSyncer(TkTreeNode* aParentNode)
    : TkTreeCategorySyncer(aParentNode, QStringLiteral("Templates"), kImageTemplates)
{
    fSyncList = std::make_unique<TkSimpleSyncList<TkTemplate, TkTreeNode>>(true);
    fSyncList->OnMakeCopy = [this](auto*, TkTemplate* aOriginal, TkTreeNode*& aCopy) {
        onSyncMakeCopy(aOriginal, aCopy);
    };
    fSyncList->OnBeforeDeleteCopy = [this](auto*, TkTreeNode* aCopy) { onBeforeDeleteCopy(aCopy); };
    fSyncList->OnAfterSync = [this](auto*) { onAfterSync(); };
}

TkTreeTemplateSyncer::~TkTreeTemplateSyncer()
{
    // The template nodes go before the category node that holds them.
    StopListeningToAll();
    fSyncList->OnAfterSync = nullptr;
    fSyncList.reset();
}

void TkTreeTemplateSyncer::setTemplateContainer(TkTemplateContainer* aValue)
{
    bindContainer(aValue);
}

TkTemplateContainer* TkTreeTemplateSyncer::TemplateContainer() const
{
    return static_cast<TkTemplateContainer*>(Container());
}

int TkTreeTemplateSyncer::itemCount() const
{
    return TemplateContainer()->Count();
}

void TkTreeTemplateSyncer::doContainerBound()
{
    if (!fSyncList)
        return;
    TkTemplateContainer* container = TemplateContainer();
    if (container) {
        fSyncList->SetOrigList([container] { return container->Templates(); });
        fSyncList->Sync();
    } else {
        fSyncList->SetOrigList(nullptr);
    }
}

TkTreeNode* TkTreeTemplateSyncer::NodeOf(const TkTemplate* aTemplate) const
{
    TkTreeNode* node = nullptr;
    if (aTemplate && fSyncList && fSyncList->TryGetCopy(aTemplate, node))
        return node;
    return nullptr;
}

void TkTreeTemplateSyncer::setNodeCaption(TkTemplate* aTemplate)
{
    if (TkTreeNode* node = NodeOf(aTemplate))
        node->SetCaption(aTemplate->Name());
}

void TkTreeTemplateSyncer::onSyncMakeCopy(TkTemplate* aOriginal, TkTreeNode*& aCopy)
{
    aCopy = TreeNode()->AddChild();
    aCopy->SetData(aOriginal);
    aCopy->SetImageIndex(kImageTemplate);
    aCopy->SetCaption(aOriginal->Name());
    ListenTo(aOriginal);
}

void TkTreeTemplateSyncer::onBeforeDeleteCopy(TkTreeNode* aCopy)
{
    // A template that is still alive is no longer followed; a freed one has left
    // already and its node names nothing.
    if (aCopy && aCopy->Data())
        StopListeningTo(aCopy->Data());
}

void TkTreeTemplateSyncer::onAfterSync()
{
    sortChildrenLike(TreeNode(), fSyncList->CopyList().Items());
    setCaption();
    for (TkTreeNode* node : fSyncList->CopyList()) {
        if (!node)
            continue;
        if (auto* aTemplate = static_cast<TkTemplate*>(node->Data()))
            node->SetCaption(aTemplate->Name());
    }
}

void TkTreeTemplateSyncer::doReceive(TkRadio* sender)
{
    if (!sender)
        return;
    if (sender == Container()) {
        TkRadio::doReceive(sender);
        fSyncList->Sync();
        return;
    }
    if (auto* aTemplate = dynamic_cast<TkTemplate*>(sender))
        setNodeCaption(aTemplate);
}

void TkTreeTemplateSyncer::doDisconnect(TkRadio* aRadio)
{
    if (aRadio && aRadio != Container() && fSyncList) {
        // A template going away: its node stays until the container's next
        // broadcast, naming nothing meanwhile.
        for (TkTreeNode* node : fSyncList->CopyList()) {
            if (node && node->Data() == aRadio)
                node->SetData(nullptr);
        }
        TkRadio::doDisconnect(aRadio);
        return;
    }
    TkTreeCategorySyncer::doDisconnect(aRadio);
}

// --- TkLPTreeSyncer -------------------------------------------------------------------

TkLPTreeSyncer::TkLPTreeSyncer(TkTree* aTree) : fTree(aTree)
{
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
    if (sender && sender == fLogFormat)
        setNodeCaption();
}

void TkLPTreeSyncer::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fLogFormat) {
        fLogFormat = nullptr;
        fTreeNode->SetData(nullptr);
        setNodeCaption();
    }
}

// --- TkLPContainerTreeSyncer ----------------------------------------------------------

TkLPContainerTreeSyncer::TkLPContainerTreeSyncer(TkTree* aTree) : fTree(aTree)
{
    fSyncList = std::make_unique<TkSimpleSyncList<TkLogFormat, TkLPTreeSyncer>>(true);
    fSyncList->OnMakeCopy = [this](auto*, TkLogFormat* aOriginal, TkLPTreeSyncer*& aCopy) {
        onSyncMakeCopy(aOriginal, aCopy);
    };
    fSyncList->OnAfterSync = [this](auto*) { onAfterSync(); };
}

TkLPContainerTreeSyncer::~TkLPContainerTreeSyncer()
{
    StopListeningToAll();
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
        fSyncList->SetOrigList([container] { return container->LogFormats(); });
        fSyncList->Sync();
    } else {
        fSyncList->SetOrigList(nullptr);
    }
}

TkLPTreeSyncer* TkLPContainerTreeSyncer::BranchOf(const TkLogFormat* aLogFormat) const
{
    TkLPTreeSyncer* branch = nullptr;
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
    sortChildrenLike(fTree->RootNode(), order);
    if (OnAfterSync) {
        const std::function<void()> handler = OnAfterSync;
        handler();
    }
}

void TkLPContainerTreeSyncer::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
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
