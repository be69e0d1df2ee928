/*
 * Shows a log format's frame dimensions in a four-column list and lets the user add, delete,
 * reorder and drag them. TkFrameDimListView listens to a TkFrameDimContainer and keeps one tree
 * row per frame through a TkSyncList, whose callbacks create, fill and delete the rows, and it
 * calls OnSync after each sync. Tfrm_FrameListDisplay owns that view, builds the tool bar and
 * list, and updates its actions on every sync and every selection change.
 */
#include "editor/frame_dim_editor.h"

#include "editor/dialog_exec.h"
#include "editor/editor_actions.h"
#include "editor/element_drag.h"
#include "editor/element_list_view.h"
#include "editor/frame_add_dialog.h"
#include "editor/observed_ptr.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_frame_dim.h"

#include <QAction>
#include <QHeaderView>
#include <QToolBar>
#include <QVBoxLayout>

// --- TkFrameDimListView ------------------------------------------------------------------

TkFrameDimListView::TkFrameDimListView(TkElementListView* aListView)
    : fListView(aListView),
      fSyncList(std::make_unique<TkSyncList<TkFrameDim, QTreeWidgetItem>>(false))
{
    fSyncList->OnMakeAnonCopy = [this](auto*, QTreeWidgetItem*& aItem) {
        // A new row starts with placeholder text; OnAssignToCopy sets the real values.
        aItem = new QTreeWidgetItem(QStringList{QStringLiteral("Null"), QStringLiteral("Null"),
                                                QStringLiteral("Null"), QStringLiteral("Null")});
        if (fListView)
            fListView->addTopLevelItem(aItem);
    };
    fSyncList->OnAssignToCopy = [](auto*, TkFrameDim* aFrame, QTreeWidgetItem* aItem) {
        aItem->setText(0, aFrame->Name());
        aItem->setText(1, kMetresAsMillimetres(aFrame->LengthM(), 0));
        aItem->setText(2, kMetresAsMillimetres(aFrame->WidthM(), 0));
        aItem->setText(3, kMetresAsMillimetres(aFrame->BlockHeightM(), 0));
        for (int column = 1; column <= 3; ++column)
            aItem->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        // The serial stored under SerialRole lets a row lead back to its frame, as
        // SelectedFrameDim does.
        aItem->setData(0, TkElementListView::SerialRole, QVariant::fromValue(aFrame->serial()));
    };
    fSyncList->OnBeforeDeleteCopy = [this](auto*, QTreeWidgetItem* aItem) {
        if (fListView)
            delete aItem;
    };
    fSyncList->OnAfterSync = [this](auto*) {
        if (OnSync)
            OnSync();
    };
}

TkFrameDimListView::~TkFrameDimListView()
{
    // Both are cleared first, so a sync or disconnect during the rest of teardown reaches neither
    // the display's handler nor the old container.
    OnSync = nullptr;
    fFrameDimContainer = nullptr;
}

void TkFrameDimListView::setFrameDimContainer(TkFrameDimContainer* aContainer)
{
    TkFrameDimContainer* old = fFrameDimContainer;
    // The field is cleared before StopListeningTo, so a doDisconnect for old no longer matches it
    // and cannot reset the sync list partway through.
    fFrameDimContainer = nullptr;
    if (old)
        StopListeningTo(old);
    fFrameDimContainer = aContainer;
    ListenTo(aContainer);
    // The original list is a function that reads the container's frames at each sync; with no
    // container, a default TkOrigList is set instead.
    fSyncList->SetOrigList(
        aContainer ? TkOrigList<TkFrameDim>([aContainer] { return aContainer->Frames(); })
                   : TkOrigList<TkFrameDim>());
    sync();
}

TkFrameDim* TkFrameDimListView::SelectedFrameDim() const
{
    if (!fListView || !fFrameDimContainer)
        return nullptr;
    TkFrameDim* frame = kRadioBySerial<TkFrameDim>(fListView->SerialAt(fListView->SelectedRow()));
    // A row's serial may name a frame that is gone or now belongs elsewhere, so the frame counts
    // only while the current container still holds it.
    return frame && fFrameDimContainer->IndexOf(frame) >= 0 ? frame : nullptr;
}

void TkFrameDimListView::sync()
{
    if (!fSyncList->HasOrigList())
        return;
    if (fListView)
        fListView->RefillKeepingSelection([this] { fSyncList->Sync(); });
    else
        fSyncList->Sync();
}

void TkFrameDimListView::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    // Any message from the watched container triggers a full resync of the rows.
    if (sender && sender == fFrameDimContainer)
        sync();
}

void TkFrameDimListView::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fFrameDimContainer) {
        fFrameDimContainer = nullptr;
        // The container is going away, so the sync list must stop reading its frames.
        fSyncList->SetOrigList(nullptr);
    }
}

// --- Tfrm_FrameListDisplay ---------------------------------------------------------------

Tfrm_FrameListDisplay::Tfrm_FrameListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_FrameListDisplay"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // 63 x 52 buttons with captions give 24-pixel icons, text under them and minimum sizes of 57 x
    // 46.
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
    ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 3; ++column)
        ListView1->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    layout->addWidget(ListView1, 1);

    fFrameDimListView = std::make_unique<TkFrameDimListView>(ListView1);
    fFrameDimListView->OnSync = [this] { updateActions(); };
    // A drag carries the selected frame, not the item under the cursor; a non-null frame means a
    // container exists, so LogFormat() has an object to be called on.
    ListView1->OnDragData = [this](QTreeWidgetItem*) -> QMimeData* {
        TkFrameDim* frame = SelectedFrameDim();
        TkFrameDimContainer* container = FrameDimContainer();
        return frame ? kMakeElementMimeData(frame, container->LogFormat()) : nullptr;
    };
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { updateActions(); });
    updateActions();
}

Tfrm_FrameListDisplay::~Tfrm_FrameListDisplay()
{
    // Reset explicitly here, while ListView1 and the actions still exist, since the view's
    // callbacks and OnSync reach both.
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
    return fFrameDimListView ? fFrameDimListView->SelectedFrameDim() : nullptr;
}

void Tfrm_FrameListDisplay::updateActions()
{
    TkFrameDimContainer* container = FrameDimContainer();
    TkFrameDim* frame = SelectedFrameDim();
    // SelectedFrameDim returns only a frame that the container holds, so whenever frame is set the
    // container is too, and index is at least 0.
    const int index = frame ? container->IndexOf(frame) : -1;
    actnFrameAdd->setEnabled(container != nullptr);
    actnFrameDelete->setEnabled(frame != nullptr);
    actnFrameMoveUp->setEnabled(frame && index > 0);
    // With three frames and index 2 selected, Move Down is disabled; with no frame, the
    // short-circuit means container is never used.
    actnFrameMoveDown->setEnabled(frame && index < container->Count() - 1);
}

void Tfrm_FrameListDisplay::actnFrameAddExecute()
{
    TkFrameDimContainer* container = FrameDimContainer();
    if (!container)
        return;
    Tfrm_FrameAdd dialog(this);
    dialog.setFrameDimContainer(container);
    kExecDialog(&dialog);
}

void Tfrm_FrameListDisplay::actnFrameDeleteExecute()
{
    TkFrameDim* frame = SelectedFrameDim();
    if (!frame || !kConfirmDelete(QStringLiteral("frame"), this))
        return;
    // The question may have taken long enough for the frame to go.
    frame = SelectedFrameDim();
    if (TkFrameDimContainer* container = FrameDimContainer(); container && frame)
        container->RemoveFrame(frame);
    updateActions();
}

void Tfrm_FrameListDisplay::actnFrameMoveUpExecute()
{
    TkFrameDim* frame = SelectedFrameDim();
    TkFrameDimContainer* container = FrameDimContainer();
    // As in updateActions, a selected frame implies a container; the frame at index 0 cannot move
    // up.
    if (!frame || container->IndexOf(frame) <= 0)
        return;
    container->MoveFrameUp(frame);
    // Selecting again by the frame's new index keeps the moved frame highlighted: a frame moved up
    // from 2 is then selected at row 1.
    selectFrame(frame);
}

void Tfrm_FrameListDisplay::actnFrameMoveDownExecute()
{
    TkFrameDim* frame = SelectedFrameDim();
    TkFrameDimContainer* container = FrameDimContainer();
    if (!frame || container->IndexOf(frame) >= container->Count() - 1)
        return;
    container->MoveFrameDown(frame);
    selectFrame(frame);
}

void Tfrm_FrameListDisplay::selectFrame(TkFrameDim* aFrameDim)
{
    if (TkFrameDimContainer* container = FrameDimContainer())
        ListView1->SelectRow(container->IndexOf(aFrameDim));
    updateActions();
}
