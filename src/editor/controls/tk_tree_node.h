#pragma once
// One node of an object tree (TkTree). The node objects hold everything the tree
// view shows (caption, image, colour, font style, pop-up menu) and answer its
// events; the tree's item model shows them in a QTreeView. A node frees its
// children; the model object it shows (Data) and the Owner are not owned.
//
// Nodes are created through TkTree::AddNode or AddChild and freed with delete,
// which frees the subtree and removes its rows from the view. Free the nodes you
// keep before the tree.
#include <QColor>
#include <QFlags>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TkRadio;
class TkTree;
class TkTreeNode;

// Font style of a node's caption.
enum class TkFontStyle : quint8 { Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8 };
Q_DECLARE_FLAGS(TkFontStyles, TkFontStyle)
Q_DECLARE_OPERATORS_FOR_FLAGS(TkFontStyles)

using TkTreeRecurseProc = std::function<void(TkTreeNode*)>;

class TkTreeNode {
public:
    using NotifyEvent = std::function<void(TkTreeNode* Sender)>;
    // Negative when A comes before B, 0 when equal, positive when after.
    using Comparer = std::function<int(TkTreeNode* A, TkTreeNode* B)>;

    // A node belongs to a tree: this constructor always raises EkTreeNode.
    TkTreeNode();
    // A child of AParent (appended last), or the root when AParent is nullptr.
    // Raises EkTreeNode "Error creating TkTreeNode" without a tree.
    TkTreeNode(TkTreeNode* AParent, TkTree* ATree);
    virtual ~TkTreeNode();
    TkTreeNode(const TkTreeNode&) = delete;
    TkTreeNode& operator=(const TkTreeNode&) = delete;

    // A new last child in the same tree; this node stays expanded or collapsed.
    TkTreeNode* AddChild();

    void Click();
    void DblClick();

    // Raises EkTreeNode for an index out of range.
    TkTreeNode* GetChild(int index) const;
    int GetChildCount() const { return static_cast<int>(FChildren.size()); }
    int IndexOfChild(const TkTreeNode* child) const; // -1 when absent
    // -1 for the root, 0 for its children, and so on.
    int GetLevel() const;
    // Index among the parent's children; -1 for the root.
    int GetParentIndex() const;

    // Repaints the node's row.
    void Invalidate();

    // Post-order walk of the subtree: each child's subtree, then AProc on this
    // node. The walk goes over the children as they were when it reached each
    // node: nodes freed on the way are skipped, nodes added are not visited.
    void Recurse(const TkTreeRecurseProc& AProc);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value);
    // Expansion as last set through the node.
    bool Expanded() const { return FExpanded; }
    void SetExpanded(bool value);
    // Selection as last reported by the view.
    bool Selected() const { return FSelected; }
    void SetSelected(bool value);

    QColor TextColor() const { return fTextColor; }
    void SetTextColor(const QColor& value);
    TkFontStyles TextStyle() const { return fTextStyle; }
    void SetTextStyle(TkFontStyles value);

    // The menu for this node (not owned); nullptr means the tree view's own menu.
    QMenu* PopupMenu() const { return fPopupMenu; }
    void SetPopupMenu(QMenu* menu) { fPopupMenu = menu; }

    // Orders the children with the comparer (stable: equal nodes keep their
    // order); the view follows. A comparer that throws leaves the order as it was.
    void Sort(const Comparer& comparer);
    // Orders the children by object identity, as a plain list of references does.
    void Sort();
    // Brings the view in line after a sort and repaints.
    void DoAfterSort();

    TkTreeNode* Parent() const { return FParent; }
    TkTree* Tree() const { return FTree; }
    // The model object the node shows (not owned).
    TkRadio* Data() const { return fData; }
    void SetData(TkRadio* data) { fData = data; }
    // A further reference a user may attach (not owned).
    void* Owner() const { return FOwner; }
    void SetOwner(void* owner) { FOwner = owner; }

    NotifyEvent OnSelectChange;
    NotifyEvent OnClick;
    NotifyEvent OnDblClick;
    NotifyEvent OnBeforeMenuPopup;

    // Expires when the node is freed; lets walks skip freed nodes.
    std::weak_ptr<const void> LifeToken() const { return fLife; }
    // True while the node's row is in the tree's model (the root always).
    bool IsShown() const;

protected:
    virtual void DoClick();
    virtual void DoDblClick();
    // Fires OnBeforeMenuPopup when the node has its own menu.
    virtual void doBeforeMenuPopup();

private:
    friend class TkTree;
    friend class TkTreeModel;

    void RegChild(TkTreeNode* child);
    void UnRegChild(TkTreeNode* child);
    void renumberFrom(int index);
    void reorderChildren(std::vector<TkTreeNode*> order);
    void deselectSubtree();

    std::vector<TkTreeNode*> FChildren;
    TkTreeNode* FParent = nullptr;
    TkTree* FTree = nullptr;
    QString FCaption = QStringLiteral("Tree Node");
    int FImageIndex = -1;
    int fRow = -1;          // index in the parent's children, kept current
    bool fDetached = false; // removed from the model while being freed
    void* FOwner = nullptr;
    TkRadio* fData = nullptr;
    bool FExpanded = false;
    bool FSelected = false;
    QColor fTextColor = QColor(Qt::black);
    TkFontStyles fTextStyle;
    QPointer<QMenu> fPopupMenu;
    std::shared_ptr<const void> fLife;
};
