#pragma once
// The working area of the program: every log format of the open file as a tree on
// the left (each with its frames, cores, data markers, templates, lookup tables and
// map grids), a small tool bar that adds, deletes, moves, renames, copies, merges
// and exports log formats, and on the right the editor of whatever is selected
// (supplied through setElementEditorFactory; see tk_tree_syncer.h).
//
// Elements dragged from the element editors can be dropped on a log-format node,
// which copies them into that log format by identity (see tk_element_drag.h).
#include "editor/editor_icons.h"
#include "editor/tk_tree_syncer.h"

#include <QWidget>

#include <memory>

class QAction;
class QDragMoveEvent;
class QDropEvent;
class QSplitter;
class QToolBar;
class TkLogFormat;
class TkLogFormatContainer;
class TkLogFormatTreeView;
class TkLPContainerTreeSyncer;

class Tfrm_LogFormatEdit : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_LogFormatEdit(QWidget* parent = nullptr);
    ~Tfrm_LogFormatEdit() override;

    // The container to edit (not owned), or nullptr. A container that goes away is
    // let go of by itself.
    void setLogFormatContainer(TkLogFormatContainer* aLogFormatContainer);
    TkLogFormatContainer* LogFormatContainer() const;

    // The editors of the right panel; see TkElementEditorFactory.
    void setElementEditorFactory(TkElementEditorFactory aFactory);

    TkTreeSyncer* TreeSyncer() const { return fTreeSyncer.get(); }
    TkLPContainerTreeSyncer* LPContainerSyncer() const { return fLPContainerSyncer.get(); }
    // The log format of the selected log-format node, or nullptr.
    TkLogFormat* SelectedLogFormat();

    // The action handlers.
    void actnAddLogFormatExecute();
    void actnDeleteExecute();
    void actnMoveUpExecute();
    void actnMoveDownExecute();
    void actnRenameExecute();
    void actnCopyExecute();
    void actnMergeLogFormatExecute();
    void actnExportLogFormatExecute();
    // Recomputes the enabled state of every action.
    void updateActions();

    // Drag and drop onto the tree. A drop is taken only on a log-format node (not
    // above or below it) and only with our element data; the element is resolved
    // by its serial and copied into that log format unless one of its identity is
    // there already. Anything else is ignored.
    void VirtualStringTree1DragOver(QDragMoveEvent* event);
    void VirtualStringTree1DragDrop(QDropEvent* event);
    // The log format under the current drag, when the drag stands on its node.
    TkLogFormat* dropTargetLogFormat() const;

    // The form's widgets and actions.
    QWidget* Panel1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    TkLogFormatTreeView* VirtualStringTree1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QStackedWidget* pnlEditLPItems = nullptr;

    QAction* actnAddLogFormat = nullptr;
    QAction* actnDelete = nullptr;
    QAction* actnMoveUp = nullptr;
    QAction* actnMoveDown = nullptr;
    QAction* actnRename = nullptr;
    QAction* actnCopy = nullptr;
    QAction* actnMergeLogFormat = nullptr;
    QAction* actnExportLogFormat = nullptr;

private:
    QAction* makeAction(const QString& aCaption, const QString& aHint, TkEditorIcon aIcon,
                        void (Tfrm_LogFormatEdit::*aExecute)());

    std::unique_ptr<TkTreeSyncer> fTreeSyncer;
    std::unique_ptr<TkLPContainerTreeSyncer> fLPContainerSyncer;
};
