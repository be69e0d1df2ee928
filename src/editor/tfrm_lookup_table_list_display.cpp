/*
 * Shows the lookup tables of one container as a flow of Tfrm_LookupTableEdit cards. A TkCardList
 * builds one card per table through a factory, tracks which card is selected and supplies the drag
 * data of a card. The actions change the container itself, and the list's selection and sync
 * callbacks run updateActions so that the buttons follow the current table and its position.
 */
#include "editor/tfrm_lookup_table_list_display.h"

#include "editor/controls/prompts.h"
#include "editor/editor_actions.h"
#include "editor/tk_element_drag.h"

#include <QAction>
#include <QToolBar>
#include <QVBoxLayout>

Tfrm_LookupTableListDisplay::Tfrm_LookupTableListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_LookupTableListDisplay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = kMakeToolBar(this, 39, 38, false);
    actnLTNew = kMakeAction(this, QStringLiteral("New"), QStringLiteral("New lookup table"),
                            TkEditorIcon::Add, [this] { actnLTNewExecute(); });
    actnLTMoveLeft =
        kMakeAction(this, QStringLiteral("Move left"), QStringLiteral("Move lookup table left"),
                    TkEditorIcon::MoveLeft, [this] { actnLTMoveLeftExecute(); });
    actnLTMoveRight =
        kMakeAction(this, QStringLiteral("Move right"), QStringLiteral("Move lookup table right"),
                    TkEditorIcon::MoveRight, [this] { actnLTMoveRightExecute(); });
    actnLTDelete =
        kMakeAction(this, QStringLiteral("Delete"), QStringLiteral("Delete lookup table"),
                    TkEditorIcon::Delete, [this] { actnLTDeleteExecute(); });
    ToolBar1->addAction(actnLTNew);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnLTMoveLeft);
    ToolBar1->addAction(actnLTMoveRight);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnLTDelete);
    layout->addWidget(ToolBar1);

    kFlowControl1 = new TkFlowControl(this);
    layout->addWidget(kFlowControl1, 1);

    // The factory makes a card with no parent and gives it its table.
    fLTListSyncer = std::make_unique<TkLTListSyncer>(kFlowControl1, [](TkLookupTable* aTable) {
        auto* card = new Tfrm_LookupTableEdit;
        card->setLookupTable(aTable);
        return card;
    });
    // The drag data carries the table together with the log format of its container, or nullptr
    // when no container is set.
    fLTListSyncer->OnDragData = [this](TkLookupTable* aTable) {
        const TkLookupTableContainer* container = LTContainer();
        return kMakeElementMimeData(aTable, container ? container->LogFormat() : nullptr);
    };
    // Both callbacks keep the move and delete buttons in step with the selection and the order of
    // the tables.
    fLTListSyncer->OnSelectionChange = [this] { updateActions(); };
    fLTListSyncer->OnAfterSync = [this] { updateActions(); };
    updateActions();
}

Tfrm_LookupTableListDisplay::~Tfrm_LookupTableListDisplay()
{
    // The syncer is released first; after that LTContainer and SelectedLookupTable return nullptr
    // through their null checks.
    fLTListSyncer.reset();
}

void Tfrm_LookupTableListDisplay::setLTContainer(TkLookupTableContainer* aContainer)
{
    // The member pointer tells the syncer which list of the container to show as cards.
    fLTListSyncer->setContainer(aContainer, &TkLookupTableContainer::Tables);
    updateActions();
}

TkLookupTableContainer* Tfrm_LookupTableListDisplay::LTContainer() const
{
    return fLTListSyncer ? static_cast<TkLookupTableContainer*>(fLTListSyncer->Container())
                         : nullptr;
}

TkLookupTable* Tfrm_LookupTableListDisplay::SelectedLookupTable() const
{
    return fLTListSyncer ? fLTListSyncer->SelectedElement() : nullptr;
}

void Tfrm_LookupTableListDisplay::updateActions()
{
    const TkLookupTableContainer* container = LTContainer();
    TkLookupTable* table = SelectedLookupTable();
    // The index is -1 unless both a table is selected and a container is set.
    const int index = table && container ? container->IndexOf(table) : -1;
    actnLTNew->setEnabled(container != nullptr);
    actnLTMoveLeft->setEnabled(index > 0);
    // Count is only read when index >= 0, and that needs a container.
    actnLTMoveRight->setEnabled(index >= 0 && index < container->Count() - 1);
    actnLTDelete->setEnabled(index >= 0);
}

void Tfrm_LookupTableListDisplay::actnLTNewExecute()
{
    if (!LTContainer())
        return;
    QString name;
    if (!Prompts::instance().askText(QStringLiteral("Create new Lookup table"),
                                     QStringLiteral("Lookup table name:"), QString(), name, this))
        return;
    // The container is read again after the prompt; a cancelled prompt or an empty name adds
    // nothing.
    if (TkLookupTableContainer* container = LTContainer(); container && !name.isEmpty())
        container->AddTable(name);
}

void Tfrm_LookupTableListDisplay::actnLTMoveLeftExecute()
{
    TkLookupTable* table = SelectedLookupTable();
    TkLookupTableContainer* container = LTContainer();
    // Index 0 is the leftmost table and stays where it is.
    if (table && container && container->IndexOf(table) > 0)
        container->MoveTableUp(table);
}

void Tfrm_LookupTableListDisplay::actnLTMoveRightExecute()
{
    TkLookupTable* table = SelectedLookupTable();
    TkLookupTableContainer* container = LTContainer();
    if (!table || !container)
        return;
    const int index = container->IndexOf(table);
    // For example, with 3 tables, index 2 is the rightmost one and is not moved.
    if (index >= 0 && index < container->Count() - 1)
        container->MoveTableDown(table);
}

void Tfrm_LookupTableListDisplay::actnLTDeleteExecute()
{
    // Nothing is asked without a selection. After the confirmation the selection and the container
    // are read again before anything is removed.
    if (!SelectedLookupTable() || !kConfirmDelete(QStringLiteral("lookup table"), this))
        return;
    TkLookupTable* table = SelectedLookupTable();
    if (TkLookupTableContainer* container = LTContainer(); table && container)
        container->RemoveTable(table);
}
