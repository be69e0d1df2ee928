#pragma once
// The object tree: TkTreeNode objects shown in a QTreeView through TkTreeModel,
// an item model whose index internal pointer is the node. Captions, images,
// text colours and font styles, order, selection, clicks and pop-up menus are all
// answered from the node objects.
//
// The tree sets the view up (model, font size 10, rows 25 pixels high, full-row
// extended selection, light sky-blue selection colour) and listens to it. The view
// is not owned and may be freed first. The radio base serves as the nesting block
// counter of BlockTransmission: nested blocks make one update bracket of the view.
#include "core/tk_radio.h"
#include "editor/controls/tk_tree_node.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QTreeView>

#include <functional>
#include <memory>

class TkTreeModel;

// Where a drag stands over the tree view.
enum class TkDropMode { Nowhere, Above, OnNode, Below };

class TkTree : public TkRadio {
public:
    // The tree, the node and true when the node entered the selection, false when it left.
    using TkNodeSelectChangeEvent = std::function<void(TkTree*, TkTreeNode*, bool)>;

    // A tree needs a view: this constructor always raises EkTree.
    TkTree();
    // Raises EkTree "Error Creating TkTree" without a view.
    explicit TkTree(QTreeView* AVST);
    ~TkTree() override;

    // A new last child of AParent, or of the root node when AParent is nullptr.
    TkTreeNode* AddNode(TkTreeNode* AParent);

    // Nested: the first block holds the view's updates, the last unblock releases them.
    void BlockTransmission();
    void UnblockTransmission();

    // The node under the current drag, or nullptr; DropMode says where on it.
    // Follows the drags that reach the view: the user of the tree makes the view
    // accept its drags (acceptDrops and a drag-enter handler that accepts them).
    TkTreeNode* getDropTarget() const;
    TkDropMode DropMode() const { return fDropMode; }

    QTreeView* VST() const { return FVST; }
    TkTreeModel* Model() const { return fModel.get(); }
    TkTreeNode* RootNode() const { return fRootNode.get(); }
    // Selected nodes in the order they were selected.
    const QList<TkTreeNode*>& SelectedNodes() const { return FSelectedNodes; }
    // The node of the last pop-up menu request; nullptr when it hit no node.
    TkTreeNode* PopupMenuNode() const { return fPopupMenuNode; }

    // The images that nodes name by ImageIndex.
    void SetImages(const QList<QIcon>& images);
    const QList<QIcon>& Images() const { return fImages; }
    // The tree view's own pop-up menu (not owned): for nodes without one and empty space.
    void SetPopupMenu(QMenu* menu) { fViewPopupMenu = menu; }
    QMenu* PopupMenu() const { return fViewPopupMenu; }

    // The menu for a request at a point of the view's viewport: records
    // PopupMenuNode and runs the node's doBeforeMenuPopup. The view shows it.
    QMenu* GetPopupMenu(const QPoint& viewportPos);

    // The node shown at a point of the view's viewport, or nullptr.
    TkTreeNode* NodeAt(const QPoint& viewportPos) const;
    QModelIndex IndexOf(const TkTreeNode* node) const;
    static TkTreeNode* NodeOf(const QModelIndex& index);

    TkNodeSelectChangeEvent OnNodeSelectChange;

private:
    friend class TkTreeNode;
    friend class TkTreeModel;

    void setupView();
    void OnVSTAddToSelection(TkTreeNode* node);
    void OnVSTRemoveFromSelection(TkTreeNode* node);
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void trackDrag(const QPoint& viewportPos);
    void clearDrag();

    QPointer<QTreeView> FVST;
    std::unique_ptr<TkTreeModel> fModel;
    std::unique_ptr<TkTreeNode> fRootNode;
    QList<TkTreeNode*> FSelectedNodes;
    TkTreeNode* fPopupMenuNode = nullptr;
    std::weak_ptr<const void> fPopupMenuNodeLife;
    QPointer<QMenu> fViewPopupMenu;
    QList<QIcon> fImages;
    TkTreeNode* fDropTarget = nullptr;
    std::weak_ptr<const void> fDropTargetLife;
    TkDropMode fDropMode = TkDropMode::Nowhere;
    bool fUpdatesWereEnabled = true;
    bool fDestroying = false; // no selection reports while the whole tree goes
};

// The item model over a TkTree: one column; the internal pointer of an index is
// its node. Rows change only through the node objects.
class TkTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TkTreeModel(TkTree* tree);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    TkTree* Tree() const { return fTree; }

    // The default height of a row in pixels.
    static constexpr int kDefaultNodeHeight = 25;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TkTreeNode;
    friend class TkTree;

    TkTreeNode* nodeFor(const QModelIndex& index) const;
    void nodeChanged(TkTreeNode* node);
    void beginReorder(TkTreeNode* parent);
    void endReorder(TkTreeNode* parent);

    TkTree* fTree;
};
