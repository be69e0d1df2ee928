/*
 * A panel that lists the frames of one container. TkFrameDimListView fits the generic element-list
 * binder to frame containers by supplying how to read the frames, fill a row, and remove or move
 * one frame. Tfrm_FrameListDisplay builds the toolbar and the four-column list and hands each
 * action to the binder. After each sync the binder reports, and on each selection change,
 * updateActions lets the binder enable or disable the four actions. Add opens Tfrm_FrameAdd
 * modally on the same container, and drags take their data from the binder's selection.
 */
#include "editor/tfrm_frame_list_display.h"

#include "editor/dialog_exec.h"
#include "editor/editor_actions.h"
#include "editor/tfrm_frame_add.h"
#include "editor/tk_element_list_view.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_frame_dim.h"

#include <QAction>
#include <QHeaderView>
#include <QToolBar>
#include <QVBoxLayout>

// --- TkFrameDimListView ------------------------------------------------------------------

template class TkElementListBinder<TkFrameDim, TkFrameDimContainer>;

TkFrameDimListView::TkFrameDimListView(TkElementListView* aListView)
    : TkElementListBinder(
          aListView,
          QStringList{QStringLiteral("Null"), QStringLiteral("Null"), QStringLiteral("Null"),
                      QStringLiteral("Null")},
          {.Elements = [](TkFrameDimContainer* aContainer) { return aContainer->Frames(); },
           .FillRow =
               [](TkFrameDim* aFrame, QTreeWidgetItem* aItem) {
                   // Lengths are held in metres and shown as millimetres without decimals, so a
                   // length of 1.5 m shows as 1500.
                   aItem->setText(0, aFrame->Name());
                   aItem->setText(1, kMetresAsMillimetres(aFrame->LengthM(), 0));
                   aItem->setText(2, kMetresAsMillimetres(aFrame->WidthM(), 0));
                   aItem->setText(3, kMetresAsMillimetres(aFrame->BlockHeightM(), 0));
                   // Columns 1 to 3 hold numbers and are right-aligned so their digits line up;
                   // the name column keeps the default alignment.
                   for (int column = 1; column <= 3; ++column)
                       aItem->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
               },
           .Remove = [](TkFrameDimContainer* aContainer,
                        TkFrameDim* aFrame) { aContainer->RemoveFrame(aFrame); },
           .MoveUp = [](TkFrameDimContainer* aContainer,
                        TkFrameDim* aFrame) { aContainer->MoveFrameUp(aFrame); },
           .MoveDown = [](TkFrameDimContainer* aContainer,
                          TkFrameDim* aFrame) { aContainer->MoveFrameDown(aFrame); }})
{
}

TkFrameDimListView::~TkFrameDimListView() = default;

void TkFrameDimListView::setFrameDimContainer(TkFrameDimContainer* aContainer)
{
    // Only hands the container to the binder; the panel's own setFrameDimContainer refreshes the
    // actions afterwards.
    setContainer(aContainer);
}

TkFrameDim* TkFrameDimListView::SelectedFrameDim() const
{
    return Selected();
}

// --- Tfrm_FrameListDisplay ---------------------------------------------------------------

Tfrm_FrameListDisplay::Tfrm_FrameListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_FrameListDisplay"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = kMakeToolBar(this, 63, 52, true);
    actnFrameAdd = kMakeAction(this, QStringLiteral("Add"), QStringLiteral("Add"),
                               TkEditorIcon::Add, [this] { actnFrameAddExecute(); });
    actnFrameDelete = kMakeAction(this, QStringLiteral("Delete"), QStringLiteral("Delete"),
                                  TkEditorIcon::Delete, [this] { actnFrameDeleteExecute(); });
    actnFrameMoveUp = kMakeAction(this, QStringLiteral("Move Up"), QStringLiteral("Move Up"),
                                  TkEditorIcon::MoveUp, [this] { actnFrameMoveUpExecute(); });
    actnFrameMoveDown = kMakeAction(this, QStringLiteral("Move Down"), QStringLiteral("Move Down"),
                                    TkEditorIcon::MoveDown, [this] { actnFrameMoveDownExecute(); });
    ToolBar1->addAction(actnFrameAdd);
    ToolBar1->addAction(actnFrameDelete);
    ToolBar1->addAction(actnFrameMoveUp);
    ToolBar1->addAction(actnFrameMoveDown);
    layout->addWidget(ToolBar1);

    ListView1 = new TkElementListView(this);
    ListView1->setColumnCount(4);
    ListView1->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Length (mm)"),
                                QStringLiteral("Width (mm)"), QStringLiteral("Block Height (mm)")});
    // The number columns keep their widths whatever they hold; the name takes the rest.
    ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The name column is column 0, so column c takes its width from kNumberColumnWidths[c - 1].
    for (int column = 1; column <= 3; ++column)
        ListView1->setNumberColumn(column, kNumberColumnWidths[column - 1]);
    layout->addWidget(ListView1, 1);

    // The binder must exist before the callbacks below, which dereference it.
    fFrameDimListView = std::make_unique<TkFrameDimListView>(ListView1);
    // OnSync is how the binder reports a refresh, so the enabled actions follow changes made to
    // the container from anywhere.
    fFrameDimListView->OnSync = [this] { updateActions(); };
    // The dragged item is ignored; the drag data always comes from the binder's current selection.
    ListView1->OnDragData = [this](QTreeWidgetItem*) {
        return fFrameDimListView->SelectedDragData();
    };
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { updateActions(); });
    // Sets the starting state of the actions while no container is set.
    updateActions();
}

Tfrm_FrameListDisplay::~Tfrm_FrameListDisplay()
{
    // Frees the binder while ListView1, a child widget deleted later by the QWidget base
    // destructor, is still alive.
    fFrameDimListView.reset();
}

void Tfrm_FrameListDisplay::setFrameDimContainer(TkFrameDimContainer* aContainer)
{
    fFrameDimListView->setFrameDimContainer(aContainer);
    updateActions();
}

TkFrameDimContainer* Tfrm_FrameListDisplay::FrameDimContainer() const
{
    return fFrameDimListView->FrameDimContainer();
}

TkFrameDim* Tfrm_FrameListDisplay::SelectedFrameDim() const
{
    // The null check covers calls that arrive after the binder was reset in the destructor.
    return fFrameDimListView ? fFrameDimListView->SelectedFrameDim() : nullptr;
}

void Tfrm_FrameListDisplay::updateActions()
{
    // Guards the same way, since a selection change can reach this while the binder is gone.
    if (fFrameDimListView)
        fFrameDimListView->EnableActions(actnFrameAdd, actnFrameDelete, actnFrameMoveUp,
                                         actnFrameMoveDown);
}

void Tfrm_FrameListDisplay::actnFrameAddExecute()
{
    // With no container there is nothing to add to, so no dialog opens.
    TkFrameDimContainer* container = FrameDimContainer();
    if (!container)
        return;
    // The dialog lives on the stack for its modal run and adds to the container itself, so its
    // result is not used here.
    Tfrm_FrameAdd dialog(this);
    dialog.setFrameDimContainer(container);
    kExecDialog(&dialog);
}

void Tfrm_FrameListDisplay::actnFrameDeleteExecute()
{
    // RemoveSelected gets the noun "frame" and this widget as parent; the actions are updated only
    // when it returns true.
    if (fFrameDimListView->RemoveSelected(QStringLiteral("frame"), this))
        updateActions();
}

void Tfrm_FrameListDisplay::actnFrameMoveUpExecute()
{
    // -1 moves the selected frame one row towards the top; the Move Down action passes 1.
    if (fFrameDimListView->MoveSelected(-1))
        updateActions();
}

void Tfrm_FrameListDisplay::actnFrameMoveDownExecute()
{
    if (fFrameDimListView->MoveSelected(1))
        updateActions();
}
