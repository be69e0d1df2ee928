/*
 * Keeps the category nodes under a log-format node in step with that log format's containers.
 * TkTreeCategorySyncer owns one child node and listens to one container: it re-captions the node
 * as the word plus the item count on each broadcast and unbinds when the container disconnects.
 * Five subclasses only add the typed setter and the count. TkTreeTemplateSyncer also keeps one
 * child node per template through a TkSimpleSyncList, listens to each template for renames, and
 * clears a node's data when its template disconnects. kSortChildrenLike reorders children to a
 * sync list's order and is also used for the log-format branches.
 */
#include "editor/tk_tree_category_syncer.h"

#include "editor/controls/tk_tree.h"
#include "editor/controls/tk_tree_node.h"
#include "logformat/tk_log_format.h"

#include <unordered_map>
#include <vector>

// The positions are looked up in a map, and a parent whose children are in order
// already is left alone, so an append costs one pass over the children.
void kSortChildrenLike(TkTreeNode* aParent, const std::vector<TkTreeNode*>& aOrder)
{
    // Each node in aOrder is mapped to its index; emplace does not overwrite, so a duplicate keeps
    // its first index.
    std::unordered_map<const TkTreeNode*, int> position;
    position.reserve(aOrder.size());
    for (std::size_t i = 0; i < aOrder.size(); ++i)
        position.emplace(aOrder[i], static_cast<int>(i));
    // Children without a place (none are expected) keep their order at the end.
    const int last = static_cast<int>(aOrder.size());
    const auto placeOf = [&position, last](const TkTreeNode* node) {
        const auto it = position.find(node);
        // A child missing from aOrder gets aOrder.size() as its place, after every listed node.
        return it == position.end() ? last : it->second;
    };
    bool sorted = true;
    // The check stops at the first pair out of order. Example: places 0, 1, 3, 2 fail at the last
    // pair and the sort runs, while 0, 1, 2 returns without touching the parent.
    for (int i = 1; i < aParent->GetChildCount() && sorted; ++i)
        sorted = placeOf(aParent->GetChild(i - 1)) <= placeOf(aParent->GetChild(i));
    if (sorted)
        return;
    aParent->Sort([&placeOf](TkTreeNode* a, TkTreeNode* b) {
        const int difference = placeOf(a) - placeOf(b);
        // The result is the sign of the place difference, -1, 0 or 1. Example: places 5 and 2 give
        // a difference of 3, so the result is 1.
        return (difference > 0) - (difference < 0);
    });
}

// --- TkTreeCategorySyncer -----------------------------------------------------------

TkTreeCategorySyncer::TkTreeCategorySyncer(TkTreeNode* aParentNode, const QString& aCaptionWord,
                                           int aImageIndex)
    : fParentNode(aParentNode), fCaptionWord(aCaptionWord)
{
    // The node is added at construction and is collapsed with the bare word until a container is
    // bound.
    fTreeNode = fParentNode->AddChild();
    fTreeNode->SetCaption(fCaptionWord);
    fTreeNode->SetExpanded(false);
    fTreeNode->SetImageIndex(aImageIndex);
}

TkTreeCategorySyncer::~TkTreeCategorySyncer()
{
    // Listening stops before the node is deleted. Because the binder deletes its own node, the
    // owner must destroy binders before the parent node.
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
        // doContainerBound runs before setCaption, so the template binder has resynced its
        // children before the count is shown. A null container leaves the node with the bare word
        // and no data.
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
    // Example: the word "Lookup Tables" with 0 items gives "Lookup Tables (0)". itemCount is
    // reached only after the null check above.
    fTreeNode->SetCaption(fCaptionWord + QStringLiteral(" (") + QString::number(itemCount()) +
                          QStringLiteral(")"));
}

void TkTreeCategorySyncer::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    // Only broadcasts of the bound container re-caption, and the count is read afresh each time.
    if (sender && sender == fContainer)
        setCaption();
}

void TkTreeCategorySyncer::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fContainer) {
        // The container is forgotten before doContainerBound, so the template binder sees none and
        // detaches its list; the caption falls back to the bare word.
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
    // Container() holds what setFrameDimContainer bound, so the cast returns it to its own type;
    // the other four binders follow the same pattern.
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
    // A child node is made for each new template, listening stops before a node is deleted, and
    // after each sync the nodes are reordered and re-captioned.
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
    // OnAfterSync is cleared so that resetting the list cannot sort or re-caption through an
    // object being destroyed. The reset happens before the base destructor deletes the category
    // node.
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
        // The container is captured, so each Sync reads its current Templates().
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
    // A template without a node yet is ignored.
    if (TkTreeNode* node = NodeOf(aTemplate))
        node->SetCaption(aTemplate->Name());
}

void TkTreeTemplateSyncer::onSyncMakeCopy(TkTemplate* aOriginal, TkTreeNode*& aCopy)
{
    // The node is added under the Templates node and names its template, and the binder listens to
    // the template, so renames reach doReceive and its freeing reaches doDisconnect.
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
    // The nodes are put in container order and the count caption refreshed; every node whose
    // template is still named is re-captioned, while nodes whose template was freed keep their
    // last caption.
    kSortChildrenLike(TreeNode(), fSyncList->CopyList().Items());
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
    // A container broadcast skips the category doReceive and resyncs instead; the count caption is
    // refreshed by onAfterSync.
    if (sender == Container()) {
        TkRadio::doReceive(sender);
        fSyncList->Sync();
        return;
    }
    // Any other sender re-captions only its own template's node.
    if (auto* aTemplate = dynamic_cast<TkTemplate*>(sender))
        setNodeCaption(aTemplate);
}

void TkTreeTemplateSyncer::doDisconnect(TkRadio* aRadio)
{
    // A disconnect from anything but the container comes from a template; the container's own
    // disconnect takes the base path, which unbinds and detaches the list.
    if (aRadio && aRadio != Container() && fSyncList) {
        // A template going away: its node stays until the container's next
        // broadcast, naming nothing meanwhile.
        for (TkTreeNode* node : fSyncList->CopyList()) {
            // Clearing the data makes onAfterSync and onBeforeDeleteCopy skip the node.
            if (node && node->Data() == aRadio)
                node->SetData(nullptr);
        }
        TkRadio::doDisconnect(aRadio);
        return;
    }
    TkTreeCategorySyncer::doDisconnect(aRadio);
}
