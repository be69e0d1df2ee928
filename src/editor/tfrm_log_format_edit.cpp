/*
 * Builds the log-format editing form: a tool bar above a tree on the left and a stacked editor
 * panel on the right, joined by a splitter. Two syncers drive the tree side: the tree syncer binds
 * selection and the right panel to the tree, and the container syncer, built on that same tree, is
 * handed the container. Both call updateActions back, so the tool bar's enabled state follows
 * every selection and every sync. Each action runs its handler under kRunGuarded and then
 * recomputes the actions. Drags over the tree are admitted only through dropTargetLogFormat.
 */
#include "editor/tfrm_log_format_edit.h"

#include "editor/tk_element_editor_panel.h"

#include <QPointer>

#include "editor/controls/exception_guard.h"
#include "editor/controls/prompts.h"
#include "editor/controls/tk_tree.h"
#include "editor/controls/tk_tree_node.h"
#include "editor/log_format_export.h"
#include "editor/tfrm_log_format_merge.h"
#include "editor/tfrm_map_grid_list_display.h"
#include "editor/tk_element_drag.h"
#include "editor/tk_log_format_tree_view.h"
#include "editor/tk_lp_tree_syncer.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <QAction>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Starting width of the tree pane; the splitter fits this and the 600 of the editor pane to its
// real width, so only their proportion matters at first.
const int kTreePanelWidth = 329;

} // namespace

Tfrm_LogFormatEdit::Tfrm_LogFormatEdit(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_LogFormatEdit"));

    Panel1 = new QWidget;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    ToolBar1 = new QToolBar(Panel1);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(20, 20));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setMovable(false);
    VirtualStringTree1 = new TkLogFormatTreeView(Panel1);
    VirtualStringTree1->setObjectName(QStringLiteral("VirtualStringTree1"));
    VirtualStringTree1->setIconSize(QSize(18, 18));

    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(ToolBar1);
    left->addWidget(VirtualStringTree1, 1);

    pnlEditLPItems = new QStackedWidget;
    pnlEditLPItems->setObjectName(QStringLiteral("pnlEditLPItems"));
    pnlEditLPItems->setFrameShape(QFrame::StyledPanel);

    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(pnlEditLPItems);
    // On resize only the editor pane grows. The tree pane can neither be collapsed nor squeezed
    // below 200 pixels.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setCollapsible(0, false);
    Splitter1->setSizes({kTreePanelWidth, 600});
    Panel1->setMinimumWidth(200);

    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->addWidget(Splitter1);

    actnAddLogFormat =
        makeAction(QStringLiteral("Add Log Format"), QStringLiteral("Add Log Format"),
                   TkEditorIcon::Add, &Tfrm_LogFormatEdit::actnAddLogFormatExecute);
    actnDelete = makeAction(QStringLiteral("Delete"), QStringLiteral("Delete"),
                            TkEditorIcon::Delete, &Tfrm_LogFormatEdit::actnDeleteExecute);
    actnMoveUp = makeAction(QStringLiteral("Move Up"), QStringLiteral("Move Up"),
                            TkEditorIcon::MoveUp, &Tfrm_LogFormatEdit::actnMoveUpExecute);
    actnMoveDown = makeAction(QStringLiteral("Move Down"), QStringLiteral("Move Down"),
                              TkEditorIcon::MoveDown, &Tfrm_LogFormatEdit::actnMoveDownExecute);
    actnRename = makeAction(QStringLiteral("Rename"), QStringLiteral("Rename"),
                            TkEditorIcon::Rename, &Tfrm_LogFormatEdit::actnRenameExecute);
    actnCopy = makeAction(QStringLiteral("Copy"), QStringLiteral("Copy"), TkEditorIcon::Copy,
                          &Tfrm_LogFormatEdit::actnCopyExecute);
    actnMergeLogFormat =
        makeAction(QStringLiteral("Merge"), QStringLiteral("Merge log formats"),
                   TkEditorIcon::Merge, &Tfrm_LogFormatEdit::actnMergeLogFormatExecute);
    actnExportLogFormat = makeAction(
        QStringLiteral("Export log format to Excel"), QStringLiteral("Export log format to Excel"),
        TkEditorIcon::ExportWorkbook, &Tfrm_LogFormatEdit::actnExportLogFormatExecute);

    ToolBar1->addAction(actnAddLogFormat);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnDelete);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnMoveUp);
    ToolBar1->addAction(actnMoveDown);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnRename);
    ToolBar1->addAction(actnCopy);
    ToolBar1->addAction(actnMergeLogFormat);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnExportLogFormat);

    // The tree syncer must exist first, because the container syncer is built on the tree it owns.
    fTreeSyncer = std::make_unique<TkTreeSyncer>(VirtualStringTree1, pnlEditLPItems);
    fTreeSyncer->OnSelectionChange = [this] { updateActions(); };
    fLPContainerSyncer = std::make_unique<TkLPContainerTreeSyncer>(fTreeSyncer->Tree());
    fLPContainerSyncer->OnAfterSync = [this] { updateActions(); };

    // The element editors beside the tree: one panel, shown for every node that has an
    // editor, bound anew at each selection.
    QPointer<TkElementEditorPanel> panel = new TkElementEditorPanel(this);
    // Hidden until the factory returns it for a selection that has a visible editor.
    panel->hide();
    // Held by a QPointer so the setter below does nothing once the grid display has been
    // destroyed.
    QPointer<Tfrm_MapGridListDisplay> mapGrids = new Tfrm_MapGridListDisplay;
    panel->SetMapGridEditor(mapGrids, [mapGrids](TkLogFormat* aLogFormat) {
        if (mapGrids)
            mapGrids->setLogFormat(aLogFormat);
    });
    setElementEditorFactory(
        [panel](QStackedWidget*, const TkLogFormatTreeSelection* aSelection) -> QWidget* {
            // The panel is a child of this form; once it has been destroyed, the factory only ever
            // returns nullptr.
            if (!panel)
                return nullptr;
            if (!aSelection) {
                panel->HideEditors();
                return nullptr;
            }
            auto* aTemplate = aSelection->kind == TkElementKind::Template
                                  ? dynamic_cast<TkTemplate*>(aSelection->object)
                                  : nullptr;
            panel->ShowEditorFor(aSelection->logFormat, aSelection->kind, aTemplate);
            return panel->VisibleEditor() ? panel.data() : nullptr;
        });

    VirtualStringTree1->OnDragOver = [this](QDragMoveEvent* event) {
        VirtualStringTree1DragOver(event);
    };
    VirtualStringTree1->OnDragDrop = [this](QDropEvent* event) {
        VirtualStringTree1DragDrop(event);
    };
    // Sets the initial state before any container is given: Add and Merge are off, and so is every
    // action that needs a selected log format.
    updateActions();
}

Tfrm_LogFormatEdit::~Tfrm_LogFormatEdit()
{
    // The tree's drag callbacks capture this. They are cleared before the syncers go, and the
    // syncers are reset in the reverse of their creation order.
    VirtualStringTree1->OnDragOver = nullptr;
    VirtualStringTree1->OnDragDrop = nullptr;
    fLPContainerSyncer.reset();
    fTreeSyncer.reset();
}

QAction* Tfrm_LogFormatEdit::makeAction(const QString& aCaption, const QString& aHint,
                                        TkEditorIcon aIcon, void (Tfrm_LogFormatEdit::*aExecute)())
{
    auto* action = new QAction(kEditorIcon(aIcon), aCaption, this);
    action->setToolTip(aHint);
    action->setStatusTip(aHint);
    // The member pointer is captured by value. kRunGuarded hands any exception from the handler to
    // its sink, so updateActions still runs after a failed handler.
    connect(action, &QAction::triggered, this, [this, aExecute] {
        kRunGuarded([&] { (this->*aExecute)(); });
        updateActions();
    });
    return action;
}

void Tfrm_LogFormatEdit::setLogFormatContainer(TkLogFormatContainer* aLogFormatContainer)
{
    fLPContainerSyncer->setLPContainer(aLogFormatContainer);
    updateActions();
}

TkLogFormatContainer* Tfrm_LogFormatEdit::LogFormatContainer() const
{
    // Null only after the destructor has reset the syncer.
    return fLPContainerSyncer ? fLPContainerSyncer->LPContainer() : nullptr;
}

void Tfrm_LogFormatEdit::setElementEditorFactory(TkElementEditorFactory aFactory)
{
    fTreeSyncer->setElementEditorFactory(std::move(aFactory));
}

TkLogFormat* Tfrm_LogFormatEdit::SelectedLogFormat()
{
    if (!fTreeSyncer->LogFormatNodeIsSelected())
        return nullptr;
    return dynamic_cast<TkLogFormat*>(fTreeSyncer->SelectedObject());
}

void Tfrm_LogFormatEdit::updateActions()
{
    // Same guard: the syncer callbacks may call this while the form is being torn down.
    if (!fTreeSyncer)
        return;
    const bool hasContainer = LogFormatContainer() != nullptr;
    const bool logFormat = fTreeSyncer->LogFormatNodeIsSelected();
    actnAddLogFormat->setEnabled(hasContainer);
    actnDelete->setEnabled(logFormat);
    actnMoveUp->setEnabled(logFormat && fTreeSyncer->CanMoveSelectedNodeUp());
    actnMoveDown->setEnabled(logFormat && fTreeSyncer->CanMoveSelectedNodeDown());
    // Rename is also offered on the nodes SelectedNodeIsFCDTL accepts; actnRenameExecute reaches
    // them through its renameAs chain.
    actnRename->setEnabled(logFormat || fTreeSyncer->SelectedNodeIsFCDTL());
    actnCopy->setEnabled(logFormat);
    actnMergeLogFormat->setEnabled(hasContainer);
    actnExportLogFormat->setEnabled(logFormat);
}

void Tfrm_LogFormatEdit::actnAddLogFormatExecute()
{
    TkLogFormatContainer* container = LogFormatContainer();
    if (!container)
        return;
    QString name;
    if (!Prompts::instance().askText(QStringLiteral("Create log format"),
                                     QStringLiteral("Log format name:"),
                                     QStringLiteral("New Log Format"), name, this))
        return;
    container->AddLogFormat(name);
}

void Tfrm_LogFormatEdit::actnDeleteExecute()
{
    TkLogFormatContainer* container = LogFormatContainer();
    TkLogFormat* logFormat = SelectedLogFormat();
    if (!container || !logFormat)
        return;
    // Declining leaves the container untouched.
    if (!Prompts::instance().askYesNo(QStringLiteral("Confirm"),
                                      QStringLiteral("Delete selected log format?"),
                                      Prompts::Icon::Confirmation, this))
        return;
    container->RemoveLogFormat(logFormat);
}

void Tfrm_LogFormatEdit::actnMoveUpExecute()
{
    TkLogFormatContainer* container = LogFormatContainer();
    // Only null is checked here; whether a move is possible at the ends is left to the container,
    // and the action is already disabled through CanMoveSelectedNodeUp/Down.
    if (TkLogFormat* logFormat = SelectedLogFormat(); container && logFormat)
        container->MoveLogFormatUp(logFormat);
}

void Tfrm_LogFormatEdit::actnMoveDownExecute()
{
    TkLogFormatContainer* container = LogFormatContainer();
    if (TkLogFormat* logFormat = SelectedLogFormat(); container && logFormat)
        container->MoveLogFormatDown(logFormat);
}

namespace {

// Asks for the new name of an element of class T and gives it; false when the
// object is no T.
template <typename T> bool renameAs(TkRadio* aObject, const QString& aCaption, QWidget* aParent)
{
    // A failed cast returns false so the caller tries the next type. A cancelled prompt still
    // returns true, which ends the chain.
    T* object = dynamic_cast<T*>(aObject);
    if (!object)
        return false;
    QString name;
    if (Prompts::instance().askText(aCaption, QStringLiteral("New name:"), object->Name(), name,
                                    aParent))
        object->setName(name);
    return true;
}

} // namespace

void Tfrm_LogFormatEdit::actnRenameExecute()
{
    // Called first, so that SelectedObject is read for the node selected now.
    fTreeSyncer->setSelectedAndSelectedNode();
    TkRadio* object = fTreeSyncer->SelectedObject();
    if (!object)
        return;
    // The || chain short-circuits: the first type whose cast succeeds asks once and stops. An
    // object of none of these types is left as it is, with no message.
    renameAs<TkFrameDim>(object, QStringLiteral("Rename Frame"), this) ||
        renameAs<TkCoreDiam>(object, QStringLiteral("Rename Core"), this) ||
        renameAs<TkDataMarker>(object, QStringLiteral("Rename Data Marker"), this) ||
        renameAs<TkTemplate>(object, QStringLiteral("Rename Template"), this) ||
        renameAs<TkLookupTable>(object, QStringLiteral("Rename Lookup Table"), this) ||
        renameAs<TkLogFormat>(object, QStringLiteral("Rename log format"), this) ||
        renameAs<TkMapGrid>(object, QStringLiteral("Rename map grid"), this);
}

void Tfrm_LogFormatEdit::actnCopyExecute()
{
    TkLogFormatContainer* container = LogFormatContainer();
    TkLogFormat* source = SelectedLogFormat();
    if (!container || !source)
        return;
    // The name is taken before anything else. The copy is created under the source's name, Clone
    // fills it from the source, and MakeNewIDGUID gives it an identity of its own. setName comes
    // last so that nothing Clone copies can undo the suffix; for example, "Main" yields "Main -
    // Copy".
    const QString name = source->Name();
    TkLogFormat* copy = container->AddLogFormat(name);
    copy->Clone(source);
    copy->MakeNewIDGUID();
    copy->setName(name + QStringLiteral(" - Copy"));
}

void Tfrm_LogFormatEdit::actnMergeLogFormatExecute()
{
    TkLogFormatContainer* container = LogFormatContainer();
    if (!container)
        return;
    // Modal and on the stack, so the dialog is freed when the handler returns.
    Tfrm_LogFormatMerge dialog(this);
    dialog.setLogFormatContainer(container);
    dialog.exec();
}

void Tfrm_LogFormatEdit::actnExportLogFormatExecute()
{
    TkLogFormat* logFormat = SelectedLogFormat();
    if (!logFormat)
        return;
    Prompts& prompts = Prompts::instance();
    Prompts::FileRequest request;
    request.mode = Prompts::FileRequest::Mode::Save;
    request.caption = QStringLiteral("Export log format");
    // The order matters: index 0 is exported as a workbook and any other index as XML.
    request.types = {{QStringLiteral("Excel Files *.xlsx"), QStringLiteral("*.xlsx")},
                     {QStringLiteral("XML Files *.xml"), QStringLiteral("*.xml")}};
    request.selectedType = 0;
    request.fileName = kLogFormatExportProposedName(logFormat->Name());
    // The ending is settled below; the question about replacing a file is asked
    // about the name really written.
    request.confirmOverwrite = false;
    request.parent = this;
    QString fileName;
    // Example: the user picks "out" with the Excel type, and kLogFormatExportFileName settles the
    // ending. If that file exists and the user answers No, the dialog opens again proposing the
    // settled name and the same type. Cancelling the file dialog returns without exporting.
    while (true) {
        QString chosen;
        int type = 0;
        if (!prompts.chooseFile(request, chosen, &type))
            return;
        fileName = kLogFormatExportFileName(chosen, type == 0 ? TkLogFormatFileType::Workbook
                                                              : TkLogFormatFileType::XML);
        const QFileInfo info(fileName);
        if (!info.exists() ||
            prompts.askYesNo(QStringLiteral("Confirm Save As"),
                             info.fileName() +
                                 QStringLiteral(" already exists.\nDo you want to replace it?"),
                             Prompts::Icon::Warning, this))
            break;
        request.fileName = fileName;
        request.selectedType = type;
    }
    // An export error propagates to kRunGuarded through makeAction.
    kExportLogFormatToFile(*logFormat, fileName);
}

TkLogFormat* Tfrm_LogFormatEdit::dropTargetLogFormat() const
{
    // Only a drop onto a node (not above or below it) whose parent is the root counts. A top-level
    // node whose data is no TkLogFormat still gives nullptr.
    TkTree* tree = fTreeSyncer->Tree();
    TkTreeNode* target = tree->getDropTarget();
    if (tree->DropMode() != TkDropMode::OnNode || !target || target->Parent() != tree->RootNode())
        return nullptr;
    return dynamic_cast<TkLogFormat*>(target->Data());
}

void Tfrm_LogFormatEdit::VirtualStringTree1DragOver(QDragMoveEvent* event)
{
    if (dropTargetLogFormat() && kCanDropElement(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Tfrm_LogFormatEdit::VirtualStringTree1DragDrop(QDropEvent* event)
{
    // Refused by default; the event is accepted only after kDropElementOnLogFormat reports that
    // the element went in.
    event->ignore();
    TkLogFormat* target = dropTargetLogFormat();
    if (target && kDropElementOnLogFormat(event->mimeData(), target))
        event->acceptProposedAction();
}
