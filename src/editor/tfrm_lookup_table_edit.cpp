/*
 * Edits one lookup table: a sync list mirrors the table's values into rows of the list view, and
 * each row stores the serial of its value so that SelectedValue can map the selected row back to a
 * value. Actions change the table directly, and the rows follow when Refresh runs the sync again.
 * updateActions enables each button from the assigned table and the selected value, and it runs
 * again on every selection change. Actions that prompt first read the table or the value again
 * after the prompt closes, and they write nothing when it is gone.
 */
#include "editor/tfrm_lookup_table_edit.h"

#include "editor/controls/prompts.h"
#include "editor/editor_actions.h"
#include "editor/lookup_paste.h"
#include "editor/tk_element_list_view.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QToolBar>
#include <QVBoxLayout>

using TkTableValue = TkLookupTable::TkTableValue;

Tfrm_LookupTableEdit::Tfrm_LookupTableEdit(QWidget* parent)
    : TkCard(parent),
      fValueSyncList(std::make_unique<TkSyncList<TkTableValue, QTreeWidgetItem>>(false))
{
    setObjectName(QStringLiteral("frm_LookupTableEdit"));
    // Every card of this type has the same fixed size, kWidth by kHeight.
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Each action calls its Execute member through a lambda; the toolbar below shows them in the
    // order of its list.
    actnRenameTable = kMakeAction(this, QStringLiteral("Rename"), QStringLiteral("Rename Table"),
                                  TkEditorIcon::Rename, [this] { actnRenameTableExecute(); });
    actnAddValue = kMakeAction(this, QStringLiteral("Add value"), QStringLiteral("Add value"),
                               TkEditorIcon::Add, [this] { actnAddValueExecute(); });
    actnDeleteValue =
        kMakeAction(this, QStringLiteral("Delete value"), QStringLiteral("Delete value"),
                    TkEditorIcon::Delete, [this] { actnDeleteValueExecute(); });
    actnMoveValueUp =
        kMakeAction(this, QStringLiteral("Move value up"), QStringLiteral("Move value up"),
                    TkEditorIcon::MoveUp, [this] { actnMoveValueUpExecute(); });
    actnMoveValueDown =
        kMakeAction(this, QStringLiteral("Move value down"), QStringLiteral("Move value down"),
                    TkEditorIcon::MoveDown, [this] { actnMoveValueDownExecute(); });
    actnEditValue = kMakeAction(this, QStringLiteral("Edit Value"), QStringLiteral("Edit Value"),
                                TkEditorIcon::EditValue, [this] { actnEditValueExecute(); });
    actnPasteValues = kMakeAction(this, QStringLiteral("Paste values from Excel"),
                                  QStringLiteral("Paste values from Excel"), TkEditorIcon::Paste,
                                  [this] { actnPasteValuesExecute(); });
    ToolBar1 =
        makeBodyToolBar(layout, {actnRenameTable, actnAddValue, actnDeleteValue, actnMoveValueUp,
                                 actnMoveValueDown, actnEditValue, actnPasteValues});

    ListView1 = new TkElementListView(Body());
    ListView1->setDragEnabled(false);
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({QStringLiteral("Code"), QStringLiteral("Descriptor")});
    // The Code column keeps 80 pixels, and the Descriptor column stretches over the rest of the
    // width.
    ListView1->header()->resizeSection(0, 80);
    ListView1->header()->setStretchLastSection(true);
    layout->addWidget(ListView1, 1);

    // A new row starts with two empty texts and is appended to the list view; OnAssignToCopy then
    // fills it from its value.
    fValueSyncList->OnMakeAnonCopy = [this](auto*, QTreeWidgetItem*& aItem) {
        aItem = new QTreeWidgetItem(QStringList{QString(), QString()});
        ListView1->addTopLevelItem(aItem);
    };
    fValueSyncList->OnAssignToCopy = [](auto*, TkTableValue* aValue, QTreeWidgetItem* aItem) {
        aItem->setText(0, aValue->Code());
        aItem->setText(1, aValue->Descriptor());
        // SelectedValue reads this serial back through SerialAt to find the value of a row.
        aItem->setData(0, TkElementListView::SerialRole, QVariant::fromValue(aValue->serial()));
    };
    // Deleting a QTreeWidgetItem also takes it out of its tree widget, so no separate removal is
    // needed.
    fValueSyncList->OnBeforeDeleteCopy = [](auto*, QTreeWidgetItem* aItem) { delete aItem; };
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { updateActions(); });
    // With no table assigned yet, this first Refresh sets the title "No table assigned" and
    // disables every table action.
    Refresh();
}

// The rows go with the list view.
Tfrm_LookupTableEdit::~Tfrm_LookupTableEdit() = default;

void Tfrm_LookupTableEdit::setLookupTable(TkLookupTable* aLookupTable)
{
    // The table is kept as the card object, and LookupTable reads it back from there.
    setCardObject(aLookupTable);
}

TkLookupTable* Tfrm_LookupTableEdit::LookupTable() const
{
    // The cast relies on the card object having been set through setLookupTable.
    return static_cast<TkLookupTable*>(CardObject());
}

TkTableValue* Tfrm_LookupTableEdit::SelectedValue() const
{
    TkLookupTable* table = LookupTable();
    if (!table)
        return nullptr;
    TkTableValue* value =
        kRadioBySerial<TkTableValue>(ListView1->SerialAt(ListView1->SelectedRow()));
    // A serial that no longer maps to a value, or maps to a value outside this table, gives
    // nullptr instead of a stray value.
    return value && table->IndexOf(value) >= 0 ? value : nullptr;
}

void Tfrm_LookupTableEdit::Refresh()
{
    TkLookupTable* table = LookupTable();
    setTitle(table ? table->Name() : QStringLiteral("No table assigned"));
    // The list is handed over as a lambda, so each sync reads the table's current values; without
    // a table it gets an empty list.
    fValueSyncList->SetOrigList(
        table ? TkOrigList<TkTableValue>([table] { return table->TableValues(); })
              : TkOrigList<TkTableValue>());
    if (table)
        ListView1->RefillKeepingSelection([this] { fValueSyncList->Sync(); });
    updateActions();
}

void Tfrm_LookupTableEdit::updateActions()
{
    TkLookupTable* table = LookupTable();
    TkTableValue* value = SelectedValue();
    // The index is -1 when nothing is selected, which disables both move buttons.
    const int index = value ? table->IndexOf(value) : -1;
    actnRenameTable->setEnabled(table != nullptr);
    actnAddValue->setEnabled(table != nullptr);
    actnPasteValues->setEnabled(table != nullptr);
    actnDeleteValue->setEnabled(value != nullptr);
    actnEditValue->setEnabled(value != nullptr);
    actnMoveValueUp->setEnabled(index > 0);
    // ValueCount is only read when index >= 0, which needs a selected value and so a table. For
    // example, with 3 values, row 0 enables only Down, row 2 enables only Up, and row 1 enables
    // both.
    actnMoveValueDown->setEnabled(index >= 0 && index < table->ValueCount() - 1);
}

void Tfrm_LookupTableEdit::actnRenameTableExecute()
{
    TkLookupTable* table = LookupTable();
    if (!table)
        return;
    QString name = table->Name();
    // The current name is passed both as the default and as the result. After OK the table is read
    // again, and it is renamed only if one is still assigned.
    if (Prompts::instance().askText(QStringLiteral("Change Lookup table name"),
                                    QStringLiteral("New name:"), table->Name(), name, this) &&
        (table = LookupTable()))
        table->setName(name);
}

void Tfrm_LookupTableEdit::actnAddValueExecute()
{
    if (!LookupTable())
        return;
    QString code;
    QString descriptor;
    if (!Prompts::instance().askTwoTexts(QStringLiteral("New lookup table entry"),
                                         QStringLiteral("Code:"), QStringLiteral("Descriptor"),
                                         code, descriptor, {}, this))
        return;
    // The two texts are added as they were entered; nothing checks them here.
    if (TkLookupTable* table = LookupTable())
        table->AddTableValue(code, descriptor);
}

void Tfrm_LookupTableEdit::actnDeleteValueExecute()
{
    // A non-null SelectedValue implies that LookupTable is non-null.
    if (TkTableValue* value = SelectedValue())
        LookupTable()->RemoveTableValue(value);
    updateActions();
}

void Tfrm_LookupTableEdit::actnMoveValueUpExecute()
{
    TkTableValue* value = SelectedValue();
    if (!value)
        return;
    const int index = LookupTable()->IndexOf(value);
    // This repeats the check from updateActions, so a call on the first value does nothing.
    if (index <= 0)
        return;
    LookupTable()->MoveTableValueUp(value);
    // The selection moves with the value: a value at index 3 moves to 2, and row 2 is selected.
    ListView1->SelectRow(index - 1);
    updateActions();
}

void Tfrm_LookupTableEdit::actnMoveValueDownExecute()
{
    TkTableValue* value = SelectedValue();
    if (!value)
        return;
    const int index = LookupTable()->IndexOf(value);
    // For example, with 4 values, index 3 is the last one and the call stops here.
    if (index < 0 || index >= LookupTable()->ValueCount() - 1)
        return;
    LookupTable()->MoveTableValueDown(value);
    ListView1->SelectRow(index + 1);
    updateActions();
}

void Tfrm_LookupTableEdit::actnEditValueExecute()
{
    TkTableValue* value = SelectedValue();
    if (!value)
        return;
    QString code = value->Code();
    QString descriptor = value->Descriptor();
    if (!Prompts::instance().askTwoTexts(QStringLiteral("Edit lookup table entry"),
                                         QStringLiteral("Code:"), QStringLiteral("Descriptor"),
                                         code, descriptor, {}, this))
        return;
    // The value is looked up again after the prompt; when nothing is selected any more the edit is
    // dropped.
    if (!(value = SelectedValue()))
        return;
    // Both texts change as one change of the table.
    LookupTable()->BlockTransmit([&] {
        value->setCode(code);
        value->setDescriptor(descriptor);
    });
}

void Tfrm_LookupTableEdit::actnPasteValuesExecute()
{
    TkLookupTable* table = LookupTable();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // It pastes only when a table is assigned and the clipboard holds text; kPasteLookupRows turns
    // that text into values of the table.
    if (!table || !data || !data->hasText())
        return;
    kPasteLookupRows(table, data->text());
}
