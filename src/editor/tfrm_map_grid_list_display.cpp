/*
 * Builds the map-grid list: a toolbar of four actions above a flow control whose cards a
 * TkMapGridListSyncer makes, one Tfrm_MapGridEdit per grid of the container. The actions never
 * touch the cards; they change the container and rely on the syncer to rebuild the cards. The
 * syncer's selection-change and after-sync callbacks both call updateActions, so the enabled
 * states follow the container and the selected card. Drags carry the log format kept in
 * fSourceLogFormat, which setMapGridContainer sets together with the container.
 */
#include "editor/tfrm_map_grid_list_display.h"

#include "editor/controls/prompts.h"
#include "editor/controls/tk_flow_control.h"
#include "editor/editor_actions.h"
#include "editor/tk_element_drag.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_map_grid.h"

#include <QAction>
#include <QToolBar>
#include <QVBoxLayout>

Tfrm_MapGridListDisplay::Tfrm_MapGridListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_MapGridListDisplay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = kMakeToolBar(this, 39, 38, false);
    actnMapGridNew = kMakeAction(this, QStringLiteral("New"), QStringLiteral("New map grid"),
                                 TkEditorIcon::Add, [this] { actnMapGridNewExecute(); });
    actnMapGridMoveLeft =
        kMakeAction(this, QStringLiteral("Move left"), QStringLiteral("Move map grid left"),
                    TkEditorIcon::MoveLeft, [this] { actnMapGridMoveLeftExecute(); });
    actnMapGridMoveRight =
        kMakeAction(this, QStringLiteral("Move right"), QStringLiteral("Move map grid right"),
                    TkEditorIcon::MoveRight, [this] { actnMapGridMoveRightExecute(); });
    actnMapGridDelete =
        kMakeAction(this, QStringLiteral("Delete"), QStringLiteral("Delete map grid"),
                    TkEditorIcon::Delete, [this] { actnMapGridDeleteExecute(); });
    ToolBar1->addAction(actnMapGridNew);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnMapGridMoveLeft);
    ToolBar1->addAction(actnMapGridMoveRight);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnMapGridDelete);
    layout->addWidget(ToolBar1);

    kFlowControl1 = new TkFlowControl(this);
    layout->addWidget(kFlowControl1, 1);

    // Each card is given the container as the syncer reports it at the moment the card is made.
    fMGSyncer = std::make_unique<TkMapGridListSyncer>(kFlowControl1, [this](TkMapGrid* aGrid) {
        auto* card = new Tfrm_MapGridEdit;
        card->setMapGridContainer(MapGridContainer());
        card->setMapGrid(aGrid);
        return card;
    });
    // The drag names whatever fSourceLogFormat holds when the drag starts, not when the container
    // was set.
    fMGSyncer->OnDragData = [this](TkMapGrid* aGrid) {
        return kMakeElementMimeData(aGrid, fSourceLogFormat.get());
    };
    fMGSyncer->OnSelectionChange = [this] { updateActions(); };
    fMGSyncer->OnAfterSync = [this] { updateActions(); };
    // No container is set yet, so every action starts disabled.
    updateActions();
}

Tfrm_MapGridListDisplay::~Tfrm_MapGridListDisplay()
{
    // fSourceLogFormat is declared after fMGSyncer, so by default it would be destroyed first.
    // Resetting here ends the syncer and its callbacks, which capture this, while every other
    // member still exists.
    fMGSyncer.reset();
}

void Tfrm_MapGridListDisplay::setMapGridContainer(TkMapGridContainer* aValue,
                                                  TkLogFormat* aSourceLogFormat)
{
    // A source log format is kept only together with a container, so clearing the container also
    // clears the drag source.
    fSourceLogFormat.set(aValue ? aSourceLogFormat : nullptr);
    fMGSyncer->setContainer(aValue, &TkMapGridContainer::MapGrids);
    updateActions();
}

void Tfrm_MapGridListDisplay::setLogFormat(TkLogFormat* aLogFormat)
{
    setMapGridContainer(aLogFormat ? aLogFormat->MapGridContainer() : nullptr, aLogFormat);
}

TkMapGridContainer* Tfrm_MapGridListDisplay::MapGridContainer() const
{
    // The null check covers calls made before the syncer is built.
    return fMGSyncer ? static_cast<TkMapGridContainer*>(fMGSyncer->Container()) : nullptr;
}

TkMapGrid* Tfrm_MapGridListDisplay::SelectedMapGrid() const
{
    return fMGSyncer ? fMGSyncer->SelectedElement() : nullptr;
}

void Tfrm_MapGridListDisplay::updateActions()
{
    const TkMapGridContainer* container = MapGridContainer();
    const TkMapGrid* grid = SelectedMapGrid();
    // The index is -1 unless both a selection and a container exist. With four grids: index 0
    // (standard) enables neither move nor delete, index 1 enables only right and delete, and index
    // 3 enables left and delete.
    const int index = grid && container ? container->IndexOf(grid) : -1;
    const int count = container ? container->Count() : 0;
    actnMapGridNew->setEnabled(container != nullptr);
    // The standard grid stays first: it does not move, and nothing moves left of it.
    actnMapGridMoveLeft->setEnabled(index > 1);
    actnMapGridMoveRight->setEnabled(index > 0 && index < count - 1);
    // container->StandardGrid() is reached only when index > 0, which needs a container.
    actnMapGridDelete->setEnabled(index > 0 && grid != container->StandardGrid());
}

void Tfrm_MapGridListDisplay::actnMapGridNewExecute()
{
    // This fast exit skips the prompt when there is nowhere to add a grid.
    if (!MapGridContainer())
        return;
    QString name;
    if (!Prompts::instance().askText(QStringLiteral("Create new map grid"),
                                     QStringLiteral("Map grid name:"), QString(), name, this))
        return;
    // The container is read again after the modal prompt, because it may have changed while the
    // prompt was open. An empty name adds nothing.
    if (TkMapGridContainer* container = MapGridContainer(); container && !name.isEmpty())
        container->AddMapGrid(name, vZero, 0.0);
}

void Tfrm_MapGridListDisplay::actnMapGridMoveLeftExecute()
{
    TkMapGrid* grid = SelectedMapGrid();
    TkMapGridContainer* container = MapGridContainer();
    // This applies the same test as the enable rule in updateActions, so a stale action cannot
    // move a grid left of or onto the standard grid.
    if (grid && container && container->IndexOf(grid) > 1)
        container->MoveMapGridUp(grid);
}

void Tfrm_MapGridListDisplay::actnMapGridMoveRightExecute()
{
    TkMapGrid* grid = SelectedMapGrid();
    TkMapGridContainer* container = MapGridContainer();
    if (!grid || !container)
        return;
    const int index = container->IndexOf(grid);
    // Only grids from index 1 up to the next-to-last move right, so the last grid stays put and
    // the standard grid at 0 never moves.
    if (index > 0 && index < container->Count() - 1)
        container->MoveMapGridDown(grid);
}

void Tfrm_MapGridListDisplay::actnMapGridDeleteExecute()
{
    // The user confirms first; the selection and container are then read again, since the modal
    // confirmation may let them change.
    if (!SelectedMapGrid() || !kConfirmDelete(QStringLiteral("map grid"), this))
        return;
    TkMapGrid* grid = SelectedMapGrid();
    TkMapGridContainer* container = MapGridContainer();
    // The standard grid is never removed, even when it is selected here.
    if (grid && container && grid != container->StandardGrid())
        container->RemoveMapGrid(grid);
}
