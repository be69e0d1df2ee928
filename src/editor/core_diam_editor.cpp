/*
 * Keeps a two-column tree list in step with a core-diameter container and offers add, remove and
 * reorder actions on it. TkCoreDiamListView listens to the container; each message from it runs
 * the TkSyncList, whose callbacks make, fill and delete one tree item per core diameter and then
 * fire OnSync. Tfrm_CoreDiamListDisplay builds the toolbar and list, owns the binder, and
 * refreshes its actions after every sync and selection change. The selection is read back through
 * the serial stored on each row and is used only while that object is still in the current
 * container.
 */
#include "editor/core_diam_editor.h"

#include "editor/controls/prompts.h"
#include "editor/editor_actions.h"
#include "editor/element_drag.h"
#include "editor/element_list_view.h"
#include "editor/observed_ptr.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_core_diam.h"

#include <QAction>
#include <QHeaderView>
#include <QToolBar>
#include <QVBoxLayout>

// --- TkCoreDiamListView ------------------------------------------------------------------

TkCoreDiamListView::TkCoreDiamListView(TkElementListView* aListView)
    : fListView(aListView),
      fSyncList(std::make_unique<TkSyncList<TkCoreDiam, QTreeWidgetItem>>(false))
{
    // Makes a row with two empty texts; OnAssignToCopy sets them. Without a list widget the item
    // is still made but joins no tree.
    fSyncList->OnMakeAnonCopy = [this](auto*, QTreeWidgetItem*& aItem) {
        aItem = new QTreeWidgetItem(QStringList{QString(), QString()});
        if (fListView)
            fListView->addTopLevelItem(aItem);
    };
    fSyncList->OnAssignToCopy = [](auto*, TkCoreDiam* aCoreDiam, QTreeWidgetItem* aItem) {
        aItem->setText(0, aCoreDiam->Name());
        // The container holds metres and the column shows millimetres with one decimal, so 0.0635
        // m is listed as 63.5.
        aItem->setText(1, kMetresAsMillimetres(aCoreDiam->DiamM(), 1));
        aItem->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // Rows keep the object's serial rather than a pointer; SelectedCoreDiam turns it back into
        // an object with kRadioBySerial.
        aItem->setData(0, TkElementListView::SerialRole, QVariant::fromValue(aCoreDiam->serial()));
    };
    // Once the QPointer is null, the tree widget has been destroyed and its items with it, so
    // deleting the item again would free it twice.
    fSyncList->OnBeforeDeleteCopy = [this](auto*, QTreeWidgetItem* aItem) {
        if (fListView)
            delete aItem;
    };
    fSyncList->OnAfterSync = [this](auto*) {
        if (OnSync)
            OnSync();
    };
}

TkCoreDiamListView::~TkCoreDiamListView()
{
    // Cleared so that a sync during the rest of teardown cannot call back into the owning form.
    OnSync = nullptr;
    fCoreDiamContainer = nullptr;
}

void TkCoreDiamListView::setCoreDiamContainer(TkCoreDiamContainer* aContainer)
{
    TkCoreDiamContainer* old = fCoreDiamContainer;
    // Cleared before StopListeningTo, so any message the old container sends meanwhile no longer
    // matches fCoreDiamContainer in doReceive or doDisconnect.
    fCoreDiamContainer = nullptr;
    if (old)
        StopListeningTo(old);
    fCoreDiamContainer = aContainer;
    ListenTo(aContainer);
    // The original list is a function that reads CoreDiams on each sync, so later changes show
    // without setting the list again; with no container it is an empty TkOrigList.
    fSyncList->SetOrigList(
        aContainer ? TkOrigList<TkCoreDiam>([aContainer] { return aContainer->CoreDiams(); })
                   : TkOrigList<TkCoreDiam>());
    // Fills the rows for the new container at once instead of waiting for its first message.
    sync();
}

TkCoreDiam* TkCoreDiamListView::SelectedCoreDiam() const
{
    if (!fListView || !fCoreDiamContainer)
        return nullptr;
    // An object that is no longer in this container, such as a row left from an earlier one, gives
    // nullptr.
    TkCoreDiam* diam = kRadioBySerial<TkCoreDiam>(fListView->SerialAt(fListView->SelectedRow()));
    return diam && fCoreDiamContainer->IndexOf(diam) >= 0 ? diam : nullptr;
}

void TkCoreDiamListView::sync()
{
    // Without an original list, as after doDisconnect, the rows are left as they are.
    if (!fSyncList->HasOrigList())
        return;
    if (fListView)
        fListView->RefillKeepingSelection([this] { fSyncList->Sync(); });
    else
        fSyncList->Sync();
}

void TkCoreDiamListView::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    // Only messages from the current container resync; those from any other radio are ignored.
    if (sender && sender == fCoreDiamContainer)
        sync();
}

void TkCoreDiamListView::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    // The container is being freed: its pointer and its list function are dropped so nothing reads
    // it later.
    if (aRadio && aRadio == fCoreDiamContainer) {
        fCoreDiamContainer = nullptr;
        fSyncList->SetOrigList(nullptr);
    }
}

// --- Tfrm_CoreDiamListDisplay ------------------------------------------------------------

Tfrm_CoreDiamListDisplay::Tfrm_CoreDiamListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_CoreDiamListDisplay"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = kMakeToolBar(this, 39, 38, false);
    actnCoreDiamAdd = kMakeAction(this, QStringLiteral("Add"), QStringLiteral("Add"),
                                  TkEditorIcon::Add, [this] { actnCoreDiamAddExecute(); });
    actnCoreDiamRemove = kMakeAction(this, QStringLiteral("Remove"), QStringLiteral("Remove"),
                                     TkEditorIcon::Delete, [this] { actnCoreDiamRemoveExecute(); });
    actnCoreDiamMoveUp = kMakeAction(this, QStringLiteral("MoveUp"), QStringLiteral("MoveUp"),
                                     TkEditorIcon::MoveUp, [this] { actnCoreDiamMoveUpExecute(); });
    actnCoreDiamMoveDown =
        kMakeAction(this, QStringLiteral("MoveDown"), QStringLiteral("MoveDown"),
                    TkEditorIcon::MoveDown, [this] { actnCoreDiamMoveDownExecute(); });
    ToolBar1->addAction(actnCoreDiamAdd);
    ToolBar1->addAction(actnCoreDiamRemove);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnCoreDiamMoveUp);
    ToolBar1->addAction(actnCoreDiamMoveDown);
    layout->addWidget(ToolBar1);

    ListView1 = new TkElementListView(this);
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({QStringLiteral("Core type"), QStringLiteral("Diameter (mm)")});
    ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListView1->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Stretch factor 1 gives the list all the height the toolbar leaves.
    layout->addWidget(ListView1, 1);

    fCoreDiamListView = std::make_unique<TkCoreDiamListView>(ListView1);
    // Each sync re-evaluates which actions apply to the new rows.
    fCoreDiamListView->OnSync = [this] { updateActions(); };
    // Drags the current selection, not the item passed in; nullptr (no drag) when nothing is
    // selected. The container is never null here, because SelectedCoreDiam needs one.
    ListView1->OnDragData = [this](QTreeWidgetItem*) -> QMimeData* {
        TkCoreDiam* diam = SelectedCoreDiam();
        TkCoreDiamContainer* container = CoreDiamContainer();
        return diam ? kMakeElementMimeData(diam, container->LogFormat()) : nullptr;
    };
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { updateActions(); });
    // With no container yet, all four actions start disabled.
    updateActions();
}

Tfrm_CoreDiamListDisplay::~Tfrm_CoreDiamListDisplay()
{
    // Destroys the binder explicitly, while ListView1 still exists.
    fCoreDiamListView.reset();
}

void Tfrm_CoreDiamListDisplay::setCoreDiamContainer(TkCoreDiamContainer* aContainer)
{
    fCoreDiamListView->setCoreDiamContainer(aContainer);
    updateActions();
}

TkCoreDiamContainer* Tfrm_CoreDiamListDisplay::CoreDiamContainer() const
{
    return fCoreDiamListView->CoreDiamContainer();
}

TkCoreDiam* Tfrm_CoreDiamListDisplay::SelectedCoreDiam() const
{
    // Null once the destructor has reset the binder.
    return fCoreDiamListView ? fCoreDiamListView->SelectedCoreDiam() : nullptr;
}

void Tfrm_CoreDiamListDisplay::updateActions()
{
    TkCoreDiamContainer* container = CoreDiamContainer();
    TkCoreDiam* diam = SelectedCoreDiam();
    // The container is non-null whenever diam is, so IndexOf and Count are safe. With three rows
    // and index 2 selected, MoveUp is on (2 > 0) and MoveDown is off (2 is not below 2).
    const int index = diam ? container->IndexOf(diam) : -1;
    actnCoreDiamAdd->setEnabled(container != nullptr);
    actnCoreDiamRemove->setEnabled(diam != nullptr);
    actnCoreDiamMoveUp->setEnabled(diam && index > 0);
    actnCoreDiamMoveDown->setEnabled(diam && index < container->Count() - 1);
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamAddExecute()
{
    if (!CoreDiamContainer())
        return;
    QString name = QStringLiteral("New Core");
    QString diameter = QStringLiteral("0");
    // Only the diameter is checked: it must parse as millimetres. The name may be anything.
    const auto validator = [](const QString&, const QString& aDiameter) {
        double metres = 0.0;
        return kTryParseMillimetres(aDiameter, metres);
    };
    if (!Prompts::instance().askTwoTexts(QStringLiteral("Add new core diameter"),
                                         QStringLiteral("Name"), QStringLiteral("Diameter (mm)"),
                                         name, diameter, validator, this))
        return;
    double metres = 0.0;
    // Read again after the modal prompt, in case the container went away while it was open.
    TkCoreDiamContainer* container = CoreDiamContainer();
    if (container && kTryParseMillimetres(diameter, metres))
        container->AddCoreDiam(name, metres);
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamRemoveExecute()
{
    // The selection is read again after the confirmation, since it may have changed while the
    // dialog was open.
    if (!SelectedCoreDiam() || !kConfirmDelete(QStringLiteral("core diameter"), this))
        return;
    TkCoreDiamContainer* container = CoreDiamContainer();
    if (TkCoreDiam* diam = SelectedCoreDiam())
        container->RemoveCoreDiam(diam);
    updateActions();
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamMoveUpExecute()
{
    TkCoreDiam* diam = SelectedCoreDiam();
    TkCoreDiamContainer* container = CoreDiamContainer();
    // Nothing to do when the diameter is already first.
    if (!diam || container->IndexOf(diam) <= 0)
        return;
    container->MoveCoreDiamUp(diam);
    // Reselects the moved diameter at its new row.
    selectCoreDiam(diam);
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamMoveDownExecute()
{
    TkCoreDiam* diam = SelectedCoreDiam();
    TkCoreDiamContainer* container = CoreDiamContainer();
    // Nothing to do when the diameter is already last.
    if (!diam || container->IndexOf(diam) >= container->Count() - 1)
        return;
    container->MoveCoreDiamDown(diam);
    selectCoreDiam(diam);
}

void Tfrm_CoreDiamListDisplay::selectCoreDiam(TkCoreDiam* aCoreDiam)
{
    // Selects by container index, which relies on rows being in container order.
    if (TkCoreDiamContainer* container = CoreDiamContainer())
        ListView1->SelectRow(container->IndexOf(aCoreDiam));
    updateActions();
}
