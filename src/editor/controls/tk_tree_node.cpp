/*
 * Implements the nodes of the object tree. Each node keeps its parent, its children in display
 * order and its own row number, and it tells the tree's model about each row insertion, removal
 * and reorder so the view stays in step. A node counts as shown only while its chain of parents
 * reaches the tree's root without passing a detached node, and only shown nodes send model
 * signals. Selection runs both ways: SetSelected drives the view's selection model, whose change
 * comes back through the tree to finish the node's flag and handlers. Life tokens let loops and
 * callers notice when a callback has freed a node.
 */
#include "editor/controls/tk_tree_node.h"

#include "core/ek_exception.h"
#include "editor/controls/tk_tree.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <functional>

namespace {

const QString kErrorCreatingNode = QStringLiteral("Error creating TkTreeNode");

// Unblocks the tree also when the work in between throws.
class TreeBlock {
public:
    explicit TreeBlock(TkTree* tree) : fTree(tree) { fTree->BlockTransmission(); }
    ~TreeBlock() { fTree->UnblockTransmission(); }
    TreeBlock(const TreeBlock&) = delete;
    TreeBlock& operator=(const TreeBlock&) = delete;

private:
    TkTree* fTree;
};

} // namespace

TkTreeNode::TkTreeNode()
{
    throw EkTreeNode(kErrorCreatingNode);
}

TkTreeNode::TkTreeNode(TkTreeNode* AParent, TkTree* ATree)
{
    // A node must belong to a tree, and its parent must belong to the same tree.
    if (!ATree || (AParent && AParent->FTree != ATree))
        throw EkTreeNode(kErrorCreatingNode);
    FParent = AParent;
    FTree = ATree;
    // Weak copies of fLife expire when the node is destroyed; callers use them to find out whether
    // a node was freed.
    fLife = std::make_shared<char>(0);
    // A node without a parent is the root: it has no row and sends no model signal.
    if (!AParent)
        return;
    // Reserve the place first, so that nothing below can throw once the model
    // has been told about the new row.
    AParent->FChildren.reserve(AParent->FChildren.size() + 1);
    TreeBlock block(ATree);
    TkTreeModel* model = ATree->Model();
    // A parent in a detached subtree has no index, so the row is added without telling the model.
    const bool shown = AParent->IsShown();
    // The new child is always the last row: under a parent with three children it gets row 3.
    const int row = AParent->GetChildCount();
    if (shown)
        model->beginInsertRows(ATree->IndexOf(AParent), row, row);
    AParent->RegChild(this);
    if (shown)
        model->endInsertRows();
}

TkTreeNode::~TkTreeNode()
{
    TkTree* tree = FTree;
    // Leave the selection while the rows are still in the view: the subtree's
    // rows go with this one. When the whole tree goes, nobody is told.
    if (tree->fDestroying)
        FSelected = false;
    else if (IsShown())
        deselectSubtree();
    else
        SetSelected(false);
    // The tree's list and pointers drop this node, so SelectedNodes, PopupMenuNode and the drop
    // target are left without a pointer to it.
    tree->FSelectedNodes.removeAll(this);
    if (tree->fPopupMenuNode == this)
        tree->fPopupMenuNode = nullptr;
    if (tree->fDropTarget == this)
        tree->clearDrag();

    if (FParent) {
        const bool shown = IsShown();
        TkTreeModel* model = tree->Model();
        if (shown)
            model->beginRemoveRows(tree->IndexOf(FParent), fRow, fRow);
        FParent->UnRegChild(this);
        // fDetached is set before endRemoveRows, so while the view reacts, this node and its whole
        // subtree count as not shown and get no index.
        fDetached = true;
        if (shown)
            model->endRemoveRows();
    } else {
        fDetached = true;
    }
    // The children are no longer in the model; each unregisters itself.
    while (!FChildren.empty())
        delete FChildren.back();
}

TkTreeNode* TkTreeNode::AddChild()
{
    QTreeView* view = FTree->VST();
    const QModelIndex index = FTree->IndexOf(this);
    // The view's expansion of this node is read before the insert and restored afterwards if it
    // has changed.
    const bool expanded = view && index.isValid() && view->isExpanded(index);
    auto* child = new TkTreeNode(this, FTree);
    if (view && index.isValid() && view->isExpanded(index) != expanded)
        view->setExpanded(index, expanded);
    return child;
}

void TkTreeNode::Click()
{
    DoClick();
}

void TkTreeNode::DblClick()
{
    DoDblClick();
}

void TkTreeNode::DoClick()
{
    // The handler is copied before the call, so replacing or clearing OnClick inside it does not
    // destroy the function that is running.
    if (OnClick) {
        const NotifyEvent handler = OnClick;
        handler(this);
    }
}

void TkTreeNode::DoDblClick()
{
    if (OnDblClick) {
        const NotifyEvent handler = OnDblClick;
        handler(this);
    }
}

void TkTreeNode::doBeforeMenuPopup()
{
    // The handler runs only when the node has its own pop-up menu.
    if (fPopupMenu && OnBeforeMenuPopup) {
        const NotifyEvent handler = OnBeforeMenuPopup;
        handler(this);
    }
}

TkTreeNode* TkTreeNode::GetChild(int index) const
{
    // An index out of range raises EkTreeNode with that index in the message, for example
    // GetChild(5) on a node with three children.
    if (index < 0 || index >= GetChildCount())
        throw EkTreeNode(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FChildren[static_cast<std::size_t>(index)];
}

int TkTreeNode::IndexOfChild(const TkTreeNode* child) const
{
    const auto it = std::find(FChildren.begin(), FChildren.end(), child);
    return it == FChildren.end() ? -1 : static_cast<int>(it - FChildren.begin());
}

int TkTreeNode::GetLevel() const
{
    // The root is level -1, so top-level nodes are level 0 and their children level 1.
    return FParent ? FParent->GetLevel() + 1 : -1;
}

int TkTreeNode::GetParentIndex() const
{
    return FParent ? fRow : -1;
}

bool TkTreeNode::IsShown() const
{
    // Walks up to the top ancestor: the node is shown only if no node on the way is detached and
    // the top is this tree's own root.
    for (const TkTreeNode* node = this;; node = node->FParent) {
        if (node->fDetached)
            return false;
        if (!node->FParent)
            return node == FTree->RootNode();
    }
}

void TkTreeNode::Invalidate()
{
    FTree->Model()->nodeChanged(this);
}

void TkTreeNode::Recurse(const TkTreeRecurseProc& AProc)
{
    // Children are visited first and this node last. The child list and life tokens are taken
    // beforehand, so AProc may free children or this node without the loop touching freed memory.
    const std::weak_ptr<const void> self = fLife;
    std::vector<std::pair<TkTreeNode*, std::weak_ptr<const void>>> children;
    children.reserve(FChildren.size());
    for (TkTreeNode* child : FChildren)
        children.emplace_back(child, child->fLife);
    for (const auto& [child, life] : children) {
        if (!life.expired())
            child->Recurse(AProc);
    }
    if (self.expired())
        return;
    AProc(this);
}

void TkTreeNode::SetCaption(const QString& value)
{
    FCaption = value;
    Invalidate();
}

void TkTreeNode::SetImageIndex(int value)
{
    FImageIndex = value;
    Invalidate();
}

void TkTreeNode::SetTextColor(const QColor& value)
{
    fTextColor = value;
    Invalidate();
}

void TkTreeNode::SetTextStyle(TkFontStyles value)
{
    fTextStyle = value;
    Invalidate();
}

void TkTreeNode::SetExpanded(bool value)
{
    FExpanded = value;
    QTreeView* view = FTree->VST();
    const QModelIndex index = FTree->IndexOf(this);
    if (view && index.isValid())
        view->setExpanded(index, value);
    Invalidate();
}

void TkTreeNode::SetSelected(bool value)
{
    QTreeView* view = FTree->VST();
    const QModelIndex index = FTree->IndexOf(this);
    QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    // The view is changed only when the row has an index, the view's selection model works on this
    // tree's model, and the view's selection differs from value.
    if (index.isValid() && selection && selection->model() == FTree->Model() &&
        selection->isSelected(index) != value) {
        const std::weak_ptr<const void> self = fLife;
        // The view reports the change to the tree, which calls this again with
        // the same value and so completes the change below.
        if (value) {
            const auto mode = view->selectionMode();
            const bool several = mode == QAbstractItemView::ExtendedSelection ||
                                 mode == QAbstractItemView::MultiSelection;
            // In extended or multi selection the row is added to the selection; in other modes it
            // replaces the selection.
            selection->select(index, (several ? QItemSelectionModel::Select
                                              : QItemSelectionModel::ClearAndSelect) |
                                         QItemSelectionModel::Rows);
            if (self.expired())
                return;
            // The index is looked up again because handlers that ran during select may have moved
            // the node's row.
            selection->setCurrentIndex(FTree->IndexOf(this), QItemSelectionModel::NoUpdate);
        } else {
            selection->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        }
        if (self.expired())
            return;
        Invalidate();
    }
    // The flag change and OnSelectChange happen once: when the view's round trip has already set
    // FSelected, the outer call stops here.
    if (value == FSelected)
        return;
    FSelected = value;
    if (OnSelectChange) {
        const NotifyEvent handler = OnSelectChange;
        handler(this);
    }
}

void TkTreeNode::Sort(const Comparer& comparer)
{
    std::vector<TkTreeNode*> order = FChildren;
    // The sort is stable, so children the comparer treats as equal keep their order; a negative
    // result puts a before b.
    std::stable_sort(order.begin(), order.end(),
                     [&comparer](TkTreeNode* a, TkTreeNode* b) { return comparer(a, b) < 0; });
    reorderChildren(std::move(order));
    DoAfterSort();
}

void TkTreeNode::Sort()
{
    std::vector<TkTreeNode*> order = FChildren;
    std::stable_sort(order.begin(), order.end(), std::less<TkTreeNode*>());
    reorderChildren(std::move(order));
    DoAfterSort();
}

void TkTreeNode::DoAfterSort()
{
    {
        // The model already answers in the order of the children; the block
        // keeps the view from painting in between.
        TreeBlock block(FTree);
    }
    Invalidate();
}

void TkTreeNode::RegChild(TkTreeNode* child)
{
    if (IndexOfChild(child) >= 0)
        return;
    FChildren.push_back(child);
    // A child that is already registered is ignored; a new child's row is its position at the end.
    child->fRow = GetChildCount() - 1;
}

void TkTreeNode::UnRegChild(TkTreeNode* child)
{
    const int index = IndexOfChild(child);
    if (index < 0)
        return;
    FChildren.erase(FChildren.begin() + index);
    child->fRow = -1;
    // Later siblings move up one row: removing row 1 of A, B, C leaves C at row 1.
    renumberFrom(index);
}

void TkTreeNode::renumberFrom(int index)
{
    for (int i = index; i < GetChildCount(); ++i)
        FChildren[static_cast<std::size_t>(i)]->fRow = i;
}

void TkTreeNode::reorderChildren(std::vector<TkTreeNode*> order)
{
    // If the order is unchanged, no layout signals are sent.
    if (order == FChildren)
        return;
    const bool shown = IsShown();
    TkTreeModel* model = FTree->Model();
    if (shown)
        model->beginReorder(this);
    FChildren = std::move(order);
    // Every child is renumbered from 0 before endReorder reads the new rows.
    renumberFrom(0);
    if (shown)
        model->endReorder(this);
}

void TkTreeNode::deselectSubtree()
{
    QTreeView* view = FTree->VST();
    QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    Recurse([selection](TkTreeNode* node) {
        const QModelIndex index = node->FTree->IndexOf(node);
        // A node is deselected if its flag is set or the view shows it selected, so flag and view
        // agree afterwards; children are handled before their parents.
        if (node->FSelected || (selection && index.isValid() && selection->isSelected(index)))
            node->SetSelected(false);
    });
}
