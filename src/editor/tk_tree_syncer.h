#pragma once
// The log-format tree's selection and the element editors beside it. The tree
// syncer owns the object tree (TkTree) on the editor's tree view, keeps exactly one
// node selectable, answers what is selected, and shows the editor of the selected
// node in the right panel.
//
// The editors themselves are supplied through an element editor factory
// (setElementEditorFactory): the syncer describes the selected node (its kind, its
// log format and its model object) and asks the factory for the widget to show;
// without a factory, or when the factory has no editor for the node, the panel
// shows its empty page.
#include "editor/tk_element_kind.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTreeView>

#include <functional>
#include <memory>

class TkLogFormat;
class TkRadio;
class TkTree;
class TkTreeNode;

// The selected node as the element editors see it.
struct TkLogFormatTreeSelection {
    TkElementKind kind = TkElementKind::LogFormat; // what the node shows
    TkLogFormat* logFormat = nullptr;              // the log format the node belongs to
    TkRadio* object = nullptr;                     // the model object the node shows
    TkTreeNode* node = nullptr;
};

// Asked whenever the selection changes. aSelection is the node that became
// selected, or nullptr when none is (a node left the selection, the tree was
// emptied, or the editor is going away: unbind then). Returns the widget to show in
// aPanel, or nullptr for the empty page. A widget returned is added to the panel
// the first time, and the panel owns it from then on: return the same widget for
// the same kind of node each time (rebinding it), not a new one. The widgets are
// freed with the tree syncer, after a last call with nullptr.
using TkElementEditorFactory =
    std::function<QWidget*(QStackedWidget* aPanel, const TkLogFormatTreeSelection* aSelection)>;

class TkTreeSyncer {
public:
    // Makes the tree on aVST (single selection) and shows the empty page of aPanel.
    TkTreeSyncer(QTreeView* aVST, QStackedWidget* aPanel);
    ~TkTreeSyncer();
    TkTreeSyncer(const TkTreeSyncer&) = delete;
    TkTreeSyncer& operator=(const TkTreeSyncer&) = delete;

    TkTree* Tree() const { return fTree.get(); }
    QTreeView* VST() const { return fVST; }
    QStackedWidget* Panel() const { return fPanel; }
    // The page the panel shows when no editor is shown.
    QWidget* EmptyPage() const { return fEmptyPage; }

    // Installs the factory and shows its editor for the node selected now (the
    // previous factory is first told that nothing is selected).
    void setElementEditorFactory(TkElementEditorFactory aFactory);
    const TkElementEditorFactory& ElementEditorFactory() const { return fFactory; }

    // The tree's selection event: shows the editor of a node that became selected,
    // the empty page when a node left the selection.
    void onNodeSelectChange(TkTree* aSender, TkTreeNode* aNode, bool aSelected);

    // Refreshes SelectedNode and SelectedObject from the tree's selection.
    void setSelectedAndSelectedNode();
    TkTreeNode* SelectedNode() const { return fSelectedNode; }
    TkRadio* SelectedObject() const { return fSelectedObject; }

    // These refresh the selection first.
    // The selected object is a log format.
    bool LogFormatNodeIsSelected();
    // The selected object is a frame, core diameter, data marker, template, lookup
    // table or map grid.
    bool SelectedNodeIsFCDTL();
    // A node is selected, has a parent and is not its first (last) child.
    bool CanMoveSelectedNodeUp();
    bool CanMoveSelectedNodeDown();

    // Describes a node of the log-format tree; false for a node that names no
    // model object (or nullptr).
    static bool DescribeNode(TkTreeNode* aNode, TkLogFormatTreeSelection& aSelection);

    // Fired after every selection change, once the editor is shown.
    std::function<void()> OnSelectionChange;

private:
    void showEditor(const TkLogFormatTreeSelection* aSelection);

    QPointer<QTreeView> fVST;
    std::unique_ptr<TkTree> fTree;
    QPointer<QStackedWidget> fPanel;
    QPointer<QWidget> fEmptyPage;
    TkRadio* fSelectedObject = nullptr;
    TkTreeNode* fSelectedNode = nullptr;
    TkElementEditorFactory fFactory;
    QList<QPointer<QWidget>> fEditors; // the widgets factories gave the panel
};
