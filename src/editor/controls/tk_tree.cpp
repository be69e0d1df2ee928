/*
 * Connects a QTreeView to a tree of TkTreeNode objects. TkTree sets the view up with TkTreeModel
 * as its model and passes the view's selection, click, double-click and context-menu signals on to
 * the nodes. TkTreeModel answers row, parent and data queries straight from the node objects,
 * whose pointers each index carries. Selection changes reach the nodes through onSelectionChanged,
 * which turns them into SetSelected calls and OnNodeSelectChange reports. The model also watches
 * the viewport's drag events to keep the drop target and drop mode current, and it must outlive
 * the nodes, because a node's destructor tells it that its row is leaving.
 */
#include "editor/controls/tk_tree.h"

#include "core/ek_exception.h"
#include "editor/controls/exception_guard.h"

#include <QDragMoveEvent>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QStyledItemDelegate>

#include <utility>
#include <vector>

namespace {

const QString kErrorCreatingTree = QStringLiteral("Error Creating TkTree");
const QColor kSelectionColor(0xA6, 0xCA, 0xF0); // light sky blue

// Rows at least the default node height; a node's own text colour also when selected.
class TkTreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Only raises the height: a hint of 18 pixels becomes 25, while a hint of 30 stays 30.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), TkTreeModel::kDefaultNodeHeight));
        return size;
    }

protected:
    // Copies the node's foreground colour into HighlightedText, so a selected row keeps its own
    // text colour instead of the black that setupView puts in the palette.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        if (foreground.canConvert<QBrush>()) {
            const QColor color = foreground.value<QBrush>().color();
            option->palette.setColor(QPalette::HighlightedText, color);
        }
    }
};

// Where a point stands on a row, by the same rule the view uses for its drop indicator.
TkDropMode dropModeAt(const QPoint& pos, const QRect& rect)
{
    // The edge band is the row height divided by 5.5, held between 2 and 12 pixels. A 25-pixel row
    // gives 4.5, rounded to 5, so its top 5 pixels mean Above and its bottom 5 mean Below. An
    // 80-pixel row gives 14.5, rounded to 15 and held at 12.
    const int margin = qBound(2, qRound(qreal(rect.height()) / 5.5), 12);
    if (pos.y() - rect.top() < margin)
        return TkDropMode::Above;
    if (rect.bottom() - pos.y() < margin)
        return TkDropMode::Below;
    // Past the two bands, only a point strictly inside the row gives OnNode; a point on its left
    // or right border gives Nowhere.
    if (rect.contains(pos, true))
        return TkDropMode::OnNode;
    return TkDropMode::Nowhere;
}

} // namespace

// --- TkTree ---------------------------------------------------------------------

TkTree::TkTree()
{
    throw EkTree(kErrorCreatingTree);
}

TkTree::TkTree(QTreeView* AVST)
{
    // A null view stops construction before any member is set, so every constructed tree has a
    // view.
    if (!AVST)
        throw EkTree(kErrorCreatingTree);
    FVST = AVST;
    // The model is made before the root node, because nodes reach it through the tree; the root
    // has no parent and so sends no row insertion.
    fModel = std::make_unique<TkTreeModel>(this);
    fRootNode.reset(new TkTreeNode(nullptr, this));
    setupView();
}

TkTree::~TkTree()
{
    // The user is going away with the tree: no more selection reports.
    fDestroying = true;
    OnNodeSelectChange = nullptr;
    // The children go while the root is still the tree's root, so their rows
    // leave the view in order; then the root itself.
    while (fRootNode->GetChildCount() > 0)
        delete fRootNode->FChildren.back();
    // Resetting the root runs its destructor, which has no parent to leave and no children left to
    // free.
    fRootNode.reset();
    // FVST is a QPointer, so a view that was freed before the tree is skipped here.
    if (FVST) {
        FVST->viewport()->removeEventFilter(fModel.get());
        // The view is detached only while it still shows this model; the selection model that the
        // view created for this model is then freed after setModel(nullptr) has let go of it.
        if (FVST->model() == fModel.get()) {
            QItemSelectionModel* selection = FVST->selectionModel();
            FVST->setModel(nullptr);
            delete selection;
        }
    }
    // The model goes last because every node destructor above called its beginRemoveRows and
    // endRemoveRows.
    fModel.reset();
}

void TkTree::setupView()
{
    QTreeView* view = FVST;
    // setModel comes first because the view creates a new selection model for this model, and that
    // selection model is the one connected below.
    view->setModel(fModel.get());
    QFont font = view->font();
    font.setPointSize(10);
    view->setFont(font);
    view->setItemDelegate(new TkTreeDelegate(view));
    view->setHeaderHidden(true);
    // With uniform row heights the view takes one row's height, which the delegate keeps at 25
    // pixels or more, for every row.
    view->setUniformRowHeights(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QPalette palette = view->palette();
    // Both the Active and Inactive groups get the colours, so the selection looks the same when
    // the view loses focus; the Disabled group is left as it was.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, kSelectionColor);
        palette.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    view->setPalette(palette);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Drag events arrive at the viewport, not at the view itself, so the filter is installed
    // there; it only watches and passes every event on.
    view->viewport()->installEventFilter(fModel.get());

    // Each connection uses the model as its context object, so Qt drops the connections when the
    // destructor frees the model.
    TkTreeModel* context = fModel.get();
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, context,
                     [this](const QItemSelection& selected, const QItemSelection& deselected) {
                         kRunGuarded([&] { onSelectionChanged(selected, deselected); });
                     });
    // A click on empty space gives an invalid index, for which NodeOf returns nullptr and nothing
    // runs.
    QObject::connect(view, &QAbstractItemView::clicked, context, [](const QModelIndex& index) {
        kRunGuarded([&] {
            if (TkTreeNode* node = NodeOf(index))
                node->Click();
        });
    });
    QObject::connect(view, &QAbstractItemView::doubleClicked, context,
                     [](const QModelIndex& index) {
                         kRunGuarded([&] {
                             if (TkTreeNode* node = NodeOf(index))
                                 node->DblClick();
                         });
                     });
    QObject::connect(view, &QWidget::customContextMenuRequested, context,
                     [this](const QPoint& pos) {
                         kRunGuarded([&] {
                             // The menu can be nullptr when neither the node nor the view has one;
                             // the position is in viewport coordinates and is mapped through the
                             // viewport to place the menu.
                             QMenu* menu = GetPopupMenu(pos);
                             if (menu && FVST)
                                 menu->popup(FVST->viewport()->mapToGlobal(pos));
                         });
                     });
}

TkTreeNode* TkTree::AddNode(TkTreeNode* AParent)
{
    return AParent ? AParent->AddChild() : fRootNode->AddChild();
}

void TkTree::BlockTransmission()
{
    // The count is read before the base call, so only the first of several nested blocks saves the
    // view's update state and turns updates off. For Block, Block, Unblock, Unblock the count goes
    // 0, 1, 2, 1, 0: updates go off at the first call and come back at the last.
    if (transmitBlockCount() == 0 && FVST) {
        fUpdatesWereEnabled = FVST->updatesEnabled();
        FVST->setUpdatesEnabled(false);
    }
    TkRadio::BlockTransmission();
}

void TkTree::UnblockTransmission()
{
    TkRadio::UnblockTransmission();
    // Here the base call comes first, so the count reaches zero on the outermost unblock; updates
    // come back only if they were on before the first block.
    if (transmitBlockCount() == 0 && FVST && fUpdatesWereEnabled && !FVST->updatesEnabled())
        FVST->setUpdatesEnabled(true);
}

TkTreeNode* TkTree::getDropTarget() const
{
    return fDropTarget;
}

void TkTree::SetImages(const QList<QIcon>& images)
{
    fImages = images;
    // Decorations are fetched from the model when the view paints, so repainting the viewport is
    // enough for the new images to show.
    if (FVST)
        FVST->viewport()->update();
}

QMenu* TkTree::GetPopupMenu(const QPoint& viewportPos)
{
    // The node is recorded even when it is nullptr, so PopupMenuNode tells whether the last
    // request hit a node. A node's own menu wins; otherwise the view menu is used, which may be
    // nullptr.
    TkTreeNode* node = NodeAt(viewportPos);
    fPopupMenuNode = node;
    QMenu* menu = node && node->PopupMenu() ? node->PopupMenu() : fViewPopupMenu.data();
    if (fPopupMenuNode)
        fPopupMenuNode->doBeforeMenuPopup();
    return menu;
}

TkTreeNode* TkTree::NodeAt(const QPoint& viewportPos) const
{
    // Points are mapped only while the view still shows this model, because indexes of another
    // model carry pointers that are not nodes.
    if (!FVST || FVST->model() != fModel.get())
        return nullptr;
    return NodeOf(FVST->indexAt(viewportPos));
}

QModelIndex TkTree::IndexOf(const TkTreeNode* node) const
{
    // There is no index for a node of another tree, for the root (the view's invisible top) or for
    // a node in a detached subtree; otherwise the row is the node's cached fRow.
    if (!node || node->FTree != this || !node->FParent || !node->IsShown())
        return {};
    return fModel->createIndex(node->fRow, 0, const_cast<TkTreeNode*>(node));
}

TkTreeNode* TkTree::NodeOf(const QModelIndex& index)
{
    // The model check keeps internal pointers of other models from being cast to nodes.
    if (!index.isValid() || !qobject_cast<const TkTreeModel*>(index.model()))
        return nullptr;
    return static_cast<TkTreeNode*>(index.internalPointer());
}

void TkTree::OnVSTAddToSelection(TkTreeNode* node)
{
    // The life token is taken first because SetSelected runs the node's OnSelectChange handler,
    // which may free the node; in that case nothing more is done with it.
    const std::weak_ptr<const void> life = node->LifeToken();
    node->SetSelected(true);
    if (life.expired())
        return;
    // A node already in the list is not added again, so the list keeps the order of first
    // selection.
    if (!FSelectedNodes.contains(node))
        FSelectedNodes.append(node);
    if (OnNodeSelectChange) {
        // The handler is copied before the call, so it stays alive even if it replaces or clears
        // OnNodeSelectChange while it runs.
        const TkNodeSelectChangeEvent handler = OnNodeSelectChange;
        handler(this, node, true);
    }
}

void TkTree::OnVSTRemoveFromSelection(TkTreeNode* node)
{
    const std::weak_ptr<const void> life = node->LifeToken();
    // The node is removed from the list before SetSelected, so handlers run by SetSelected already
    // see it gone from SelectedNodes.
    FSelectedNodes.removeAll(node);
    node->SetSelected(false);
    if (life.expired())
        return;
    if (OnNodeSelectChange) {
        const TkNodeSelectChangeEvent handler = OnNodeSelectChange;
        handler(this, node, false);
    }
}

void TkTree::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (fDestroying)
        return;
    // Take the nodes first: a handler may free nodes named further on.
    using Entry = std::pair<TkTreeNode*, std::weak_ptr<const void>>;
    auto collect = [](const QItemSelection& selection) {
        std::vector<Entry> nodes;
        for (const QModelIndex& index : selection.indexes()) {
            // This guard keeps a row selection from naming the same node once per column.
            if (index.column() != 0)
                continue;
            if (TkTreeNode* node = NodeOf(index))
                nodes.emplace_back(node, node->LifeToken());
        }
        return nodes;
    };
    // Deselected nodes are handled before selected ones, so when the selection moves from node A
    // to node B, A's report comes before B's.
    const std::vector<Entry> left = collect(deselected);
    const std::vector<Entry> entered = collect(selected);
    for (const auto& [node, life] : left) {
        if (!life.expired())
            OnVSTRemoveFromSelection(node);
    }
    for (const auto& [node, life] : entered) {
        if (!life.expired())
            OnVSTAddToSelection(node);
    }
}

void TkTree::trackDrag(const QPoint& viewportPos)
{
    // The target is reset first, so a point over empty space, or over a view that shows another
    // model, leaves no target and Nowhere.
    fDropTarget = nullptr;
    fDropMode = TkDropMode::Nowhere;
    if (!FVST || FVST->model() != fModel.get())
        return;
    const QModelIndex index = FVST->indexAt(viewportPos);
    fDropTarget = NodeOf(index);
    if (fDropTarget)
        fDropMode = dropModeAt(viewportPos, FVST->visualRect(index));
}

void TkTree::clearDrag()
{
    fDropTarget = nullptr;
    fDropMode = TkDropMode::Nowhere;
}

// --- TkTreeModel ----------------------------------------------------------------

TkTreeModel::TkTreeModel(TkTree* tree) : fTree(tree) {}

TkTreeNode* TkTreeModel::nodeFor(const QModelIndex& index) const
{
    // The invalid index stands for the root node, which is the parent of the top-level rows.
    if (!index.isValid())
        return fTree->RootNode();
    return static_cast<TkTreeNode*>(index.internalPointer());
}

QModelIndex TkTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // A parent index from another model, or any column other than 0, gets no index.
    if (column != 0 || row < 0 || (parent.isValid() && parent.model() != this))
        return {};
    TkTreeNode* node = nodeFor(parent);
    if (!node || row >= node->GetChildCount())
        return {};
    // The index carries the child node itself as its internal pointer, which data, parent and
    // NodeOf read back.
    return createIndex(row, column, node->FChildren[static_cast<std::size_t>(row)]);
}

QModelIndex TkTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    const TkTreeNode* node = nodeFor(child);
    TkTreeNode* parent = node ? node->FParent : nullptr;
    // A top-level node's parent is the root, which has no parent itself, so the top-level node
    // gets the invalid index. A node under top-level X at row 0 gets the index (0, 0, X).
    if (!parent || !parent->FParent)
        return {};
    return createIndex(parent->fRow, 0, parent);
}

int TkTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const TkTreeNode* node = nodeFor(parent);
    return node ? node->GetChildCount() : 0;
}

int TkTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TkTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const TkTreeNode* node = static_cast<const TkTreeNode*>(index.internalPointer());
    if (!node) {
        if (role == Qt::DisplayRole)
            return QStringLiteral("Error retrieving node caption");
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return node->Caption();
    case Qt::DecorationRole: {
        const QList<QIcon>& images = fTree->Images();
        const int image = node->ImageIndex();
        if (image >= 0 && image < images.size())
            return images[image];
        return {};
    }
    case Qt::ForegroundRole:
        // A brush is returned for every node, so the delegate copies the node's colour into
        // HighlightedText on each row.
        return QBrush(node->TextColor());
    case Qt::FontRole: {
        const TkFontStyles style = node->TextStyle();
        if (!style)
            return {};
        // Styles start from the view's font (10 point after setupView) and set each of the four
        // flags on or off.
        QFont font = fTree->VST() ? fTree->VST()->font() : QFont();
        font.setBold(style.testFlag(TkFontStyle::Bold));
        font.setItalic(style.testFlag(TkFontStyle::Italic));
        font.setUnderline(style.testFlag(TkFontStyle::Underline));
        font.setStrikeOut(style.testFlag(TkFontStyle::StrikeOut));
        return font;
    }
    default:
        return {};
    }
}

Qt::ItemFlags TkTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

void TkTreeModel::nodeChanged(TkTreeNode* node)
{
    // A node that is not shown has no index and gets no dataChanged, but the viewport is still
    // repainted.
    const QModelIndex index = fTree->IndexOf(node);
    if (index.isValid())
        Q_EMIT dataChanged(index, index);
    if (QTreeView* view = fTree->VST())
        view->viewport()->update();
}

void TkTreeModel::beginReorder(TkTreeNode* parent)
{
    QList<QPersistentModelIndex> parents;
    const QModelIndex index = fTree->IndexOf(parent);
    if (index.isValid())
        parents << QPersistentModelIndex(index);
    // The hint names the parent whose children move, but only when that parent has an index; for
    // the root's children the list is empty.
    Q_EMIT layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
}

void TkTreeModel::endReorder(TkTreeNode* parent)
{
    // Indexes the views keep (selection, expansion, current row) follow their nodes.
    const QModelIndexList kept = persistentIndexList();
    // This must run between layoutAboutToBeChanged and layoutChanged: each persistent index of a
    // moved child is pointed at its new row. If children A, B, C at rows 0, 1, 2 are sorted to C,
    // A, B, then A's index moves from row 0 to 1, B's from 1 to 2 and C's from 2 to 0.
    for (const QModelIndex& index : kept) {
        TkTreeNode* node = static_cast<TkTreeNode*>(index.internalPointer());
        if (node && node->FParent == parent && index.row() != node->fRow)
            changePersistentIndex(index, createIndex(node->fRow, index.column(), node));
    }
    QList<QPersistentModelIndex> parents;
    const QModelIndex index = fTree->IndexOf(parent);
    if (index.isValid())
        parents << QPersistentModelIndex(index);
    Q_EMIT layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

bool TkTreeModel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        fTree->trackDrag(static_cast<QDropEvent*>(event)->position().toPoint());
        break;
    case QEvent::Drop:
        // The target stands while the drop is handled and is cleared afterwards.
        fTree->trackDrag(static_cast<QDropEvent*>(event)->position().toPoint());
        // Because the call is queued, the clear runs on a later pass of the event loop, after the
        // view has handled this drop.
        QMetaObject::invokeMethod(
            this, [this] { fTree->clearDrag(); }, Qt::QueuedConnection);
        break;
    case QEvent::DragLeave:
        fTree->clearDrag();
        break;
    default:
        break;
    }
    // The base filter lets the event through, so the view still does its own drag-and-drop
    // handling.
    return QAbstractItemModel::eventFilter(watched, event);
}
