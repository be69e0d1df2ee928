/*
 * Builds the dialog that asks for a column heading, a column type and a lookup table. setTemplate
 * fills both lists: the types allowed for the template's data type, and the tables of its
 * container, stored as serials. Picking a type writes the type's name into the heading and enables
 * the table list only for manual columns. Picking a table writes the table's name into the
 * heading. After the dialog is accepted, the caller reads TemplateColumnName, TemplateColumnType
 * and LookupTable.
 */
#include "editor/tfrm_template_column_add.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/dialog_layout.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_template.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Tfrm_TemplateColumnAdd::Tfrm_TemplateColumnAdd(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add new template column"));
    setObjectName(QStringLiteral("frm_TemplateColumnAdd"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtColumnName = new QLineEdit(this);
    cbxColumnType = new QComboBox(this);
    cbxColumnType->setEditable(false);
    cbxLookupTable = new QComboBox(this);
    cbxLookupTable->setEditable(false);
    form->addRow(QStringLiteral("Column heading:"), edtColumnName);
    form->addRow(QStringLiteral("Column type:"), cbxColumnType);
    form->addRow(QStringLiteral("Lookup Table:"), cbxLookupTable);
    layout->addLayout(form);
    const TkDialogButtons buttons = kAddOKCancelButtons(this, layout, [this] { actnOKExecute(); });
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    resize(320, 140);
    kFitCaption(this);

    connect(edtColumnName, &QLineEdit::textChanged, this, [this] { updateOK(); });
    // activated reacts only to user picks, which rename the heading and reset the table.
    // currentIndexChanged also covers changes made in code and only refreshes OK.
    connect(cbxColumnType, &QComboBox::activated, this,
            [this] { kRunGuarded([this] { cbxColumnTypeSelect(); }); });
    connect(cbxColumnType, &QComboBox::currentIndexChanged, this, [this] { updateOK(); });
    connect(cbxLookupTable, &QComboBox::activated, this,
            [this] { kRunGuarded([this] { cbxLookupTableSelect(); }); });
    updateOK();
}

void Tfrm_TemplateColumnAdd::setTemplate(TkTemplate* aTemplate)
{
    fTemplate.set(aTemplate);
    fLookupTableContainer.set(aTemplate ? aTemplate->LookupTableContainer() : nullptr);
    cbxLookupTable->clear();
    if (const TkLookupTableContainer* tables = fLookupTableContainer.get()) {
        for (const TkLookupTable* table : tables->Tables())
            cbxLookupTable->addItem(table->Name(), QVariant::fromValue(table->serial()));
    }
    // No table is preselected, so LookupTable returns nullptr until one is picked.
    cbxLookupTable->setCurrentIndex(-1);
    // Only the kinds of the template's present data type: types it allowed under an
    // earlier data type would give columns its items cannot fill.
    fOfferedTypes = aTemplate ? TkTemplateColumn::AllowedAutomaticTypes(aTemplate->DataType())
                              : std::vector<TkTemplateColumn::TkAutomaticType>();
    cbxColumnType->clear();
    for (TkTemplateColumn::TkAutomaticType type : fOfferedTypes)
        cbxColumnType->addItem(TkTemplateColumn::AutoTypeToString(type));
    // The first offered type is preselected whenever there is one.
    cbxColumnType->setCurrentIndex(fOfferedTypes.empty() ? -1 : 0);
    // TemplateColumnType falls back to atManual when nothing is chosen, so the emptiness check
    // keeps the table list disabled when no types are offered.
    cbxLookupTable->setEnabled(!fOfferedTypes.empty() &&
                               TemplateColumnType() == TkTemplateColumn::atManual);
    updateOK();
}

void Tfrm_TemplateColumnAdd::updateOK()
{
    // OK needs a heading, a chosen type and a template.
    btnOK->setEnabled(!edtColumnName->text().isEmpty() && cbxColumnType->currentIndex() >= 0 &&
                      fTemplate);
}

QString Tfrm_TemplateColumnAdd::TemplateColumnName() const
{
    return edtColumnName->text();
}

TkTemplateColumn::TkAutomaticType Tfrm_TemplateColumnAdd::TemplateColumnType() const
{
    const int index = cbxColumnType->currentIndex();
    // Any index outside the offered types, including -1, is treated as atManual.
    if (index < 0 || index >= static_cast<int>(fOfferedTypes.size()))
        return TkTemplateColumn::atManual;
    return fOfferedTypes[static_cast<std::size_t>(index)];
}

TkLookupTable* Tfrm_TemplateColumnAdd::LookupTable() const
{
    const TkLookupTableContainer* tables = fLookupTableContainer.get();
    if (!tables || cbxLookupTable->currentIndex() < 0)
        return nullptr;
    auto* table = kRadioBySerial<TkLookupTable>(cbxLookupTable->currentData().toULongLong());
    // A serial whose table has been freed or has left the container yields nullptr.
    return table && tables->IndexOf(table) >= 0 ? table : nullptr;
}

void Tfrm_TemplateColumnAdd::cbxColumnTypeSelect()
{
    const TkTemplateColumn::TkAutomaticType type = TemplateColumnType();
    // The type's name replaces whatever heading the user had typed.
    edtColumnName->setText(TkTemplateColumn::AutoTypeToString(type));
    cbxLookupTable->setEnabled(type == TkTemplateColumn::atManual);
    // Every type pick clears the table choice, even when the type stays manual.
    cbxLookupTable->setCurrentIndex(-1);
    updateOK();
}

void Tfrm_TemplateColumnAdd::cbxLookupTableSelect()
{
    // The heading changes only when a table actually resolves.
    if (const TkLookupTable* table = LookupTable())
        edtColumnName->setText(table->Name());
    updateOK();
}

void Tfrm_TemplateColumnAdd::actnOKExecute()
{
    // This repeats the test in updateOK, so the chosen flag is set and the dialog accepted only
    // with complete answers.
    if (edtColumnName->text().isEmpty() || cbxColumnType->currentIndex() < 0 || !fTemplate)
        return;
    fTemplateColNameChosen = true;
    accept();
}
