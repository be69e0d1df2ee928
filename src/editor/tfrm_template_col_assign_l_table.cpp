/*
 * Links a lookup-table combo box, a lookup-table card inside a group box, a lookup-table container
 * and a template column through TkCbxLTSyncer. A user choice flows from onComboBoxSelect to
 * setLookupTable, which assigns the table to the column, and then to showLookupTable, which
 * updates the card and the combo. Container broadcasts reach doReceive, which calls sync to refill
 * the list. Every change the code makes itself runs with fSettingLookupTable set through
 * FlagGuard. Combo and column notifications raised meanwhile are therefore ignored instead of
 * feeding back. The dialog only builds the widgets, creates the syncer and wires the create
 * button.
 */
#include "editor/tfrm_template_col_assign_l_table.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/controls/prompts.h"
#include "editor/tfrm_lookup_table_edit.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_template_column.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Clears a re-entry flag also when the work fails.
class FlagGuard {
public:
    // The destructor clears the flag rather than restoring its old value, so guards must not nest;
    // the callers below close one guard before the next begins.
    explicit FlagGuard(bool& flag) : fFlag(flag) { fFlag = true; }
    ~FlagGuard() { fFlag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& fFlag;
};

} // namespace

// --- TkCbxLTSyncer -----------------------------------------------------------------------

TkCbxLTSyncer::TkCbxLTSyncer(QComboBox* aComboBox, QGroupBox* aGroupBox)
    : fComboBox(aComboBox), fGroupBox(aGroupBox)
{
    // The card is a child of the group box, but the syncer deletes it itself in its destructor.
    auto* card = new Tfrm_LookupTableEdit(aGroupBox);
    card->hide();
    // Here the card fills the group box instead of keeping its size in a list.
    card->setMinimumSize(0, 0);
    card->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (aGroupBox) {
        auto* layout = new QVBoxLayout(aGroupBox);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(card);
    }
    fFrmLTEdit = card;
    if (fComboBox) {
        // activated fires only for user choices, so setCurrentIndex in showLookupTable never
        // assigns a table. Using the combo as context ends the connection when the combo is
        // destroyed.
        QObject::connect(fComboBox, &QComboBox::activated, fComboBox, [this](int aIndex) {
            kRunGuarded([this, aIndex] { onComboBoxSelect(aIndex); });
        });
    }
    fLookupTable.OnGone = [this] { kRunGuarded([this] { showLookupTable(nullptr); }); };
    fTemplateColumn.OnChange = [this] {
        kRunGuarded([this] {
            // A column change made by setLookupTable is skipped here, because that method shows
            // the table itself.
            if (!fSettingLookupTable && fTemplateColumn)
                showLookupTable(fTemplateColumn->LookupTable());
        });
    };
}

TkCbxLTSyncer::~TkCbxLTSyncer()
{
    // The callbacks capture this, so they are cleared before the members they use are destroyed.
    fLookupTable.OnGone = nullptr;
    fTemplateColumn.OnChange = nullptr;
    // fFrmLTEdit is a QPointer, so a card already deleted along with the group box yields a null
    // pointer, and deleting null does nothing.
    delete fFrmLTEdit.data();
}

Tfrm_LookupTableEdit* TkCbxLTSyncer::FrmLTEdit() const
{
    return fFrmLTEdit;
}

void TkCbxLTSyncer::setLTContainer(TkLookupTableContainer* aContainer)
{
    TkLookupTableContainer* old = fLTContainer;
    // The field is cleared before StopListeningTo runs, so a doDisconnect raised for the old
    // container finds no match and does not refill the list.
    fLTContainer = nullptr;
    if (old)
        StopListeningTo(old);
    fLTContainer = aContainer;
    ListenTo(aContainer);
    sync();
}

void TkCbxLTSyncer::setTemplateColumn(TkTemplateColumn* aColumn)
{
    fTemplateColumn.set(aColumn);
    showLookupTable(aColumn ? aColumn->LookupTable() : nullptr);
}

void TkCbxLTSyncer::sync()
{
    if (fSettingLookupTable || !fComboBox)
        return;
    {
        // This guard closes before showLookupTable runs, which sets the flag itself. Clearing the
        // combo makes it reset its current index while the flag is up.
        FlagGuard guard(fSettingLookupTable);
        fComboBox->clear();
        fComboBox->addItem(QStringLiteral("<none>"), QVariant::fromValue(quint64(0)));
        if (fLTContainer) {
            for (const TkLookupTable* table : fLTContainer->Tables())
                fComboBox->addItem(table->Name(), QVariant::fromValue(table->serial()));
        }
    }
    const TkTemplateColumn* column = fTemplateColumn.get();
    showLookupTable(column ? column->LookupTable() : nullptr);
}

void TkCbxLTSyncer::showLookupTable(TkLookupTable* aTable)
{
    FlagGuard guard(fSettingLookupTable);
    fLookupTable.set(aTable);
    if (fFrmLTEdit) {
        fFrmLTEdit->setLookupTable(aTable);
        fFrmLTEdit->setVisible(aTable != nullptr);
    }
    if (!fComboBox)
        return;
    const int index = aTable && fLTContainer ? fLTContainer->IndexOf(aTable) : -1;
    fComboBox->setCurrentIndex(index >= 0 ? index + 1 : 0);
}

void TkCbxLTSyncer::setLookupTable(TkLookupTable* aTable)
{
    if (fSettingLookupTable)
        return;
    TkTemplateColumn* column = fTemplateColumn.get();
    if (!column)
        return;
    {
        FlagGuard guard(fSettingLookupTable);
        // The table is reassigned only on a real difference. That includes the same table when the
        // column's IsList state disagrees with having a table.
        if (column->LookupTable() != aTable || column->IsList() != (aTable != nullptr))
            column->setLookupTable(aTable);
    }
    // showLookupTable runs after the guard has closed, because it raises its own guard.
    showLookupTable(aTable);
}

void TkCbxLTSyncer::onComboBoxSelect(int aIndex)
{
    if (fSettingLookupTable || !fComboBox)
        return;
    if (aIndex < 1) {
        setLookupTable(nullptr);
        return;
    }
    auto* table = kRadioBySerial<TkLookupTable>(fComboBox->itemData(aIndex).toULongLong());
    // A serial whose table has been freed or has left the container is ignored.
    if (table && fLTContainer && fLTContainer->IndexOf(table) >= 0)
        setLookupTable(table);
}

void TkCbxLTSyncer::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    // Only broadcasts from the current container refill the list.
    if (sender && sender == fLTContainer)
        sync();
}

void TkCbxLTSyncer::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fLTContainer) {
        fLTContainer = nullptr;
        sync();
    }
}

// --- Tfrm_TemplateColAssignLTable --------------------------------------------------------

Tfrm_TemplateColAssignLTable::Tfrm_TemplateColAssignLTable(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Assign column lookup table"));
    setObjectName(QStringLiteral("frm_TemplateColAssignLTable"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select column lookup table from list "), this));
    cbxLookupTables = new QComboBox(this);
    // The combo is editable so entries can be typed, but NoInsert keeps typed text from adding
    // items.
    cbxLookupTables->setEditable(true);
    cbxLookupTables->setInsertPolicy(QComboBox::NoInsert);
    layout->addWidget(cbxLookupTables);
    btnCreateNewLookupTable =
        new QPushButton(QStringLiteral("Create new lookup table and assign to this column"), this);
    layout->addWidget(btnCreateNewLookupTable);
    gbxLookupTable = new QGroupBox(QStringLiteral("Edit assigned lookup table"), this);
    gbxLookupTable->setMinimumSize(318, 347);
    layout->addWidget(gbxLookupTable, 1);
    btnSaveAndClose = new QPushButton(QStringLiteral("Save and Close"), this);
    layout->addWidget(btnSaveAndClose, 0, Qt::AlignRight);
    resize(334, 449);
    kFitCaption(this);

    fCbxLTSyncer = std::make_unique<TkCbxLTSyncer>(cbxLookupTables, gbxLookupTable);
    connect(btnCreateNewLookupTable, &QPushButton::clicked, this,
            [this] { kRunGuarded([this] { btnCreateNewLookupTableClick(); }); });
    connect(btnSaveAndClose, &QPushButton::clicked, this, &QDialog::accept);
    // Enter closes the dialog with the choice made; creating a table takes a click.
    kSetDefaultButton(this, btnSaveAndClose);
}

Tfrm_TemplateColAssignLTable::~Tfrm_TemplateColAssignLTable()
{
    // The child widgets are deleted only after this body, in QWidget's destructor. Resetting here
    // lets the syncer delete its card while the group box still exists.
    fCbxLTSyncer.reset();
}

void Tfrm_TemplateColAssignLTable::setLookupTableContainer(TkLookupTableContainer* aContainer)
{
    fCbxLTSyncer->setLTContainer(aContainer);
}

void Tfrm_TemplateColAssignLTable::setTemplateColumn(TkTemplateColumn* aColumn)
{
    fCbxLTSyncer->setTemplateColumn(aColumn);
}

void Tfrm_TemplateColAssignLTable::btnCreateNewLookupTableClick()
{
    // Creating a table needs somewhere to put it and a column to assign it to.
    if (!fCbxLTSyncer->LTContainer() || !fCbxLTSyncer->TemplateColumn())
        return;
    QString name = QStringLiteral("New Lookup Table");
    // The prompt is pre-filled with the default name and writes its answer back into the same
    // variable.
    if (!Prompts::instance().askText(QStringLiteral("Create lookup table"),
                                     QStringLiteral("Table name:"), name, name, this))
        return;
    // The container is read again after the modal prompt; the new table is assigned to the column
    // and shown at once.
    if (TkLookupTableContainer* container = fCbxLTSyncer->LTContainer())
        fCbxLTSyncer->setLookupTable(container->AddTable(name));
}
