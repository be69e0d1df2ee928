/*
 * Shows a data-marker container as a flow of cards and offers New, Move left, Move right and
 * Delete on it. TkDMListSyncer keeps the cards in step with the container, building one
 * Tfrm_DataMarkerEdit per marker through the factory given here. The syncer's selection and
 * after-sync callbacks both re-run updateActions, which enables each action from the container and
 * the selected marker's position. New opens the add dialog. Left and right move the marker in the
 * container's order, and Delete asks first and then removes it.
 */
#include "editor/tfrm_data_marker_list_display.h"

#include "editor/dialog_exec.h"
#include "editor/editor_actions.h"
#include "editor/tfrm_data_marker_add.h"
#include "editor/tk_element_drag.h"
#include "logformat/tk_data_marker.h"

#include <QAction>
#include <QToolBar>
#include <QVBoxLayout>

Tfrm_DataMarkerListDisplay::Tfrm_DataMarkerListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_DataMarkerListDisplay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = kMakeToolBar(this, 39, 38, false);
    actnDataMarkerNew = kMakeAction(this, QStringLiteral("New"), QStringLiteral("New data marker"),
                                    TkEditorIcon::Add, [this] { actnDataMarkerNewExecute(); });
    actnDataMarkerLeft =
        kMakeAction(this, QStringLiteral("Move left"), QStringLiteral("Move data marker left"),
                    TkEditorIcon::MoveLeft, [this] { actnDataMarkerLeftExecute(); });
    actnDataMarkerRight =
        kMakeAction(this, QStringLiteral("Move right"), QStringLiteral("Move data marker right"),
                    TkEditorIcon::MoveRight, [this] { actnDataMarkerRightExecute(); });
    actnDataMarkerDelete =
        kMakeAction(this, QStringLiteral("Delete"), QStringLiteral("Delete data marker"),
                    TkEditorIcon::Delete, [this] { actnDataMarkerDeleteExecute(); });
    ToolBar1->addAction(actnDataMarkerNew);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnDataMarkerLeft);
    ToolBar1->addAction(actnDataMarkerRight);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnDataMarkerDelete);
    layout->addWidget(ToolBar1);

    kFlowControl1 = new TkFlowControl(this);
    layout->addWidget(kFlowControl1, 1);

    // The factory sets each new card's marker before handing the card to the syncer.
    fDMListSyncer = std::make_unique<TkDMListSyncer>(kFlowControl1, [](TkDataMarker* aMarker) {
        auto* card = new Tfrm_DataMarkerEdit;
        card->setDataMarker(aMarker);
        return card;
    });
    // The drag data names the marker together with its container's log format, or nullptr when
    // there is no container.
    fDMListSyncer->OnDragData = [this](TkDataMarker* aMarker) {
        const TkDataMarkerContainer* container = DMContainer();
        return kMakeElementMimeData(aMarker, container ? container->LogFormat() : nullptr);
    };
    fDMListSyncer->OnSelectionChange = [this] { updateActions(); };
    fDMListSyncer->OnAfterSync = [this] { updateActions(); };
    updateActions();
}

Tfrm_DataMarkerListDisplay::~Tfrm_DataMarkerListDisplay()
{
    // reset() clears the pointer before deleting the syncer, so DMContainer and SelectedDataMarker
    // return nullptr if callbacks fire during teardown.
    fDMListSyncer.reset();
}

void Tfrm_DataMarkerListDisplay::setDMContainer(TkDataMarkerContainer* aContainer)
{
    fDMListSyncer->setContainer(aContainer, &TkDataMarkerContainer::DataMarkers);
    updateActions();
}

TkDataMarkerContainer* Tfrm_DataMarkerListDisplay::DMContainer() const
{
    return fDMListSyncer ? static_cast<TkDataMarkerContainer*>(fDMListSyncer->Container())
                         : nullptr;
}

TkDataMarker* Tfrm_DataMarkerListDisplay::SelectedDataMarker() const
{
    return fDMListSyncer ? fDMListSyncer->SelectedElement() : nullptr;
}

void Tfrm_DataMarkerListDisplay::updateActions()
{
    const TkDataMarkerContainer* container = DMContainer();
    TkDataMarker* marker = SelectedDataMarker();
    // The index is -1 when nothing is selected, when there is no container, or when the marker is
    // not found.
    const int index = marker && container ? container->IndexOf(marker) : -1;
    actnDataMarkerNew->setEnabled(container != nullptr);
    actnDataMarkerLeft->setEnabled(index > 0);
    // An index of 0 or more implies a container, so Count() is reached only when one exists. For
    // example, with 3 markers an index of 2 disables Move right and an index of 1 enables it.
    actnDataMarkerRight->setEnabled(index >= 0 && index < container->Count() - 1);
    actnDataMarkerDelete->setEnabled(index >= 0);
}

void Tfrm_DataMarkerListDisplay::actnDataMarkerNewExecute()
{
    if (!DMContainer())
        return;
    // The dialog adds the marker to the container itself, and nothing here reads its result.
    Tfrm_DataMarkerAdd dialog(this);
    dialog.setDataMarkerContainer(DMContainer());
    kExecDialog(&dialog);
}

void Tfrm_DataMarkerListDisplay::actnDataMarkerLeftExecute()
{
    TkDataMarker* marker = SelectedDataMarker();
    TkDataMarkerContainer* container = DMContainer();
    // Moving left means moving up in the container's order, which the first marker cannot do.
    if (marker && container && container->IndexOf(marker) > 0)
        container->MoveDataMarkerUp(marker);
}

void Tfrm_DataMarkerListDisplay::actnDataMarkerRightExecute()
{
    TkDataMarker* marker = SelectedDataMarker();
    TkDataMarkerContainer* container = DMContainer();
    if (!marker || !container)
        return;
    const int index = container->IndexOf(marker);
    if (index >= 0 && index < container->Count() - 1)
        container->MoveDataMarkerDown(marker);
}

void Tfrm_DataMarkerListDisplay::actnDataMarkerDeleteExecute()
{
    // Nothing is asked when no marker is selected.
    if (!SelectedDataMarker() || !kConfirmDelete(QStringLiteral("data marker"), this))
        return;
    // The selection and the container are read again because the confirmation prompt is modal and
    // either may have changed meanwhile.
    TkDataMarker* marker = SelectedDataMarker();
    if (TkDataMarkerContainer* container = DMContainer(); marker && container)
        container->RemoveDataMarker(marker);
}
