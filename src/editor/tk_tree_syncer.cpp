/*
 * Couples a TkTree on a tree view with a stacked panel of element editors. The tree's
 * select-change callback runs onNodeSelectChange, which describes the node with DescribeNode, asks
 * the installed factory for a widget and shows it (or the empty page), then fires
 * OnSelectionChange. The query methods first re-read the tree's selection into the cached
 * fSelectedNode and fSelectedObject, so those are only current right after such a call. Teardown
 * runs in a fixed order: the callbacks are cleared, the factory gets a last call with nullptr, the
 * editors are deleted, then the tree goes.
 */
#include "editor/tk_tree_syncer.h"

#include "editor/controls/tk_tree.h"
#include "editor/controls/tk_tree_node.h"
#include "editor/editor_icons.h"
#include "logformat/tk_log_format.h"

#include <QLabel>
#include <QVBoxLayout>

TkTreeSyncer::TkTreeSyncer(QTreeView* aVST, QStackedWidget* aPanel) : fVST(aVST), fPanel(aPanel)
{
    // The callback captures this, so the destructor clears it before anything else is torn down.
    fTree = std::make_unique<TkTree>(aVST);
    fTree->OnNodeSelectChange = [this](TkTree* aSender, TkTreeNode* aNode, bool aSelected) {
        onNodeSelectChange(aSender, aNode, aSelected);
    };
    // Exactly one node can be selected.
    aVST->setSelectionMode(QAbstractItemView::SingleSelection);
    fTree->SetImages(kLogFormatTreeImages());
    // With no panel there is no empty page, and showEditor only calls the factory.
    if (fPanel) {
        fEmptyPage = new QWidget;
        fEmptyPage->setObjectName(QStringLiteral("pnlNoEditor"));
        // A quiet hint where no editor is shown.
        auto* hint = new QLabel(QStringLiteral("Select a category of a log format to edit it."));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        hint->setEnabled(false);
        auto* layout = new QVBoxLayout(fEmptyPage);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(hint);
        // The panel takes ownership of the empty page.
        fPanel->addWidget(fEmptyPage);
        fPanel->setCurrentWidget(fEmptyPage);
    }
}

TkTreeSyncer::~TkTreeSyncer()
{
    // Cleared first, so no event raised during teardown reaches this half-destroyed object or an
    // outside listener.
    fTree->OnNodeSelectChange = nullptr;
    OnSelectionChange = nullptr;
    // The editors let go of their objects, then go, before the tree.
    if (fFactory) {
        // A copy is called, so the callable stays alive even if the call itself replaces fFactory.
        const TkElementEditorFactory factory = fFactory;
        try {
            // The destructor must not throw, so any exception from this unbinding call is logged
            // and swallowed.
            factory(fPanel, nullptr);
        } catch (...) {
            qCritical("The element editors failed to let go of their objects");
        }
    }
    // An editor already destroyed elsewhere reads back as nullptr through its QPointer, and
    // deleting nullptr does nothing.
    for (const QPointer<QWidget>& editor : fEditors)
        delete editor.data();
    fEditors.clear();
    // Reset explicitly, so the tree goes before the factory and the other members are destroyed.
    fTree.reset();
}

void TkTreeSyncer::setElementEditorFactory(TkElementEditorFactory aFactory)
{
    if (fFactory) {
        // fFactory is cleared before the old factory is told to unbind, so a showEditor reached
        // during that call cannot call it again.
        const TkElementEditorFactory old = fFactory;
        fFactory = nullptr;
        old(fPanel, nullptr);
    }
    fFactory = std::move(aFactory);
    // The selection is re-read from the tree, so the new factory is asked at once for the node
    // already selected, or gets nullptr if none is or it cannot be described.
    setSelectedAndSelectedNode();
    TkLogFormatTreeSelection selection;
    showEditor(DescribeNode(fSelectedNode, selection) ? &selection : nullptr);
}

void TkTreeSyncer::onNodeSelectChange(TkTree*, TkTreeNode* aNode, bool aSelected)
{
    TkLogFormatTreeSelection selection;
    // A deselection, or a selected node that DescribeNode rejects, passes nullptr and leads to the
    // empty page.
    showEditor(aSelected && DescribeNode(aNode, selection) ? &selection : nullptr);
    if (OnSelectionChange) {
        // Copied so the handler survives even if it reassigns OnSelectionChange.
        const std::function<void()> handler = OnSelectionChange;
        handler();
    }
}

void TkTreeSyncer::showEditor(const TkLogFormatTreeSelection* aSelection)
{
    QWidget* editor = nullptr;
    if (fFactory) {
        const TkElementEditorFactory factory = fFactory;
        // The factory is called even without a panel, so it can still bind and unbind.
        editor = factory(fPanel, aSelection);
    }
    if (!fPanel)
        return;
    // A widget not yet in the panel is added and remembered once; a widget returned again is only
    // made current.
    if (editor && fPanel->indexOf(editor) < 0) {
        fPanel->addWidget(editor);
        fEditors.append(editor);
    }
    fPanel->setCurrentWidget(editor ? editor : fEmptyPage.data());
}

void TkTreeSyncer::setSelectedAndSelectedNode()
{
    // The tree is set to single selection, so only the first entry matters.
    const QList<TkTreeNode*>& selected = fTree->SelectedNodes();
    if (selected.isEmpty()) {
        fSelectedNode = nullptr;
        fSelectedObject = nullptr;
        return;
    }
    fSelectedNode = selected.first();
    // A node without data leaves fSelectedObject null, and every type check below then answers
    // false.
    fSelectedObject = fSelectedNode->Data();
}

bool TkTreeSyncer::LogFormatNodeIsSelected()
{
    setSelectedAndSelectedNode();
    // dynamic_cast of nullptr yields nullptr, so no selection gives false.
    return dynamic_cast<TkLogFormat*>(fSelectedObject) != nullptr;
}

bool TkTreeSyncer::SelectedNodeIsFCDTL()
{
    setSelectedAndSelectedNode();
    TkRadio* object = fSelectedObject;
    return dynamic_cast<TkDataMarker*>(object) || dynamic_cast<TkLookupTable*>(object) ||
           dynamic_cast<TkTemplate*>(object) || dynamic_cast<TkFrameDim*>(object) ||
           dynamic_cast<TkCoreDiam*>(object) || dynamic_cast<TkMapGrid*>(object);
}

bool TkTreeSyncer::CanMoveSelectedNodeUp()
{
    setSelectedAndSelectedNode();
    // An index above 0 means a sibling comes before the node; index 0, or a parentless node, gives
    // false.
    return fSelectedNode && fSelectedNode->Parent() && fSelectedNode->GetParentIndex() > 0;
}

bool TkTreeSyncer::CanMoveSelectedNodeDown()
{
    setSelectedAndSelectedNode();
    // For the third of three children, index 2 is not below 3 - 1 = 2, so it cannot move down.
    return fSelectedNode && fSelectedNode->Parent() &&
           fSelectedNode->GetParentIndex() < fSelectedNode->Parent()->GetChildCount() - 1;
}

bool TkTreeSyncer::DescribeNode(TkTreeNode* aNode, TkLogFormatTreeSelection& aSelection)
{
    // Every false return leaves aSelection untouched.
    if (!aNode || !aNode->Data())
        return false;
    TkRadio* object = aNode->Data();
    // Filled in a local and copied out only once every check has passed.
    TkLogFormatTreeSelection described;
    described.node = aNode;
    described.object = object;
    // The first matching cast decides the kind; an object matching none of them gives false, so no
    // editor is shown for it.
    if (dynamic_cast<TkLogFormat*>(object))
        described.kind = TkElementKind::LogFormat;
    else if (dynamic_cast<TkFrameDimContainer*>(object))
        described.kind = TkElementKind::FrameDims;
    else if (dynamic_cast<TkCoreDiamContainer*>(object))
        described.kind = TkElementKind::CoreDiams;
    else if (dynamic_cast<TkDataMarkerContainer*>(object))
        described.kind = TkElementKind::DataMarkers;
    else if (dynamic_cast<TkTemplateContainer*>(object))
        described.kind = TkElementKind::Templates;
    else if (dynamic_cast<TkTemplate*>(object))
        described.kind = TkElementKind::Template;
    else if (dynamic_cast<TkLookupTableContainer*>(object))
        described.kind = TkElementKind::LookupTables;
    else if (dynamic_cast<TkMapGridContainer*>(object))
        described.kind = TkElementKind::MapGrids;
    else
        return false;
    // The log format is the object of the node's top-level ancestor.
    TkTreeNode* top = aNode;
    // Climbs until the node's parent is itself parentless; for a Template under Templates under a
    // log format node, this stops at the log format node.
    while (top->Parent() && top->Parent()->Parent())
        top = top->Parent();
    described.logFormat = dynamic_cast<TkLogFormat*>(top->Data());
    // A node whose top ancestor holds no log format is not described.
    if (!described.logFormat)
        return false;
    aSelection = described;
    return true;
}
