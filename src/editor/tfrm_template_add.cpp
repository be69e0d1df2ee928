/*
 * Fills the dialog's name field and its marker list, where each item keeps the marker's serial
 * rather than a pointer. chosenMarker turns the serial back into a marker and accepts it only
 * while the container still holds it. Both the OK button's enabled state and the stored answer go
 * through chosenMarker. The answers are written only when the return action succeeds.
 */
#include "editor/tfrm_template_add.h"

#include "editor/controls/forms_misc.h"
#include "editor/dialog_layout.h"
#include "logformat/tk_data_marker.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Tfrm_TemplateAdd::Tfrm_TemplateAdd(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add new template"));
    setObjectName(QStringLiteral("frm_TemplateAdd"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtTemplateName = new QLineEdit(QStringLiteral("Custom Template"), this);
    cbxDataType = new QComboBox(this);
    cbxDataType->setEditable(false);
    form->addRow(QStringLiteral("Template name:"), edtTemplateName);
    form->addRow(QStringLiteral("Data marker:"), cbxDataType);
    layout->addLayout(form);
    const TkDialogButtons buttons =
        kAddOKCancelButtons(this, layout, [this] { actnReturnExecute(); });
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    resize(280, 110);
    kFitCaption(this);

    connect(edtTemplateName, &QLineEdit::textChanged, this, [this] { updateOK(); });
    connect(cbxDataType, &QComboBox::currentIndexChanged, this, [this] { updateOK(); });
    // With no container set yet, the list is empty, so OK starts disabled.
    updateOK();
}

void Tfrm_TemplateAdd::setDataMarkerContainer(TkDataMarkerContainer* aContainer)
{
    fDataMarkerContainer.set(aContainer);
    cbxDataType->clear();
    if (aContainer) {
        for (const TkDataMarker* marker : aContainer->DataMarkers())
            cbxDataType->addItem(marker->Name(), QVariant::fromValue(marker->serial()));
    }
    // No marker is preselected; the user must pick one before OK enables.
    cbxDataType->setCurrentIndex(-1);
    // Resetting the stored answer keeps a marker from an earlier container from surviving a
    // container change.
    fDataMarker.reset();
    updateOK();
}

TkDataMarker* Tfrm_TemplateAdd::chosenMarker() const
{
    const TkDataMarkerContainer* container = fDataMarkerContainer.get();
    if (!container || cbxDataType->currentIndex() < 0)
        return nullptr;
    auto* marker = kRadioBySerial<TkDataMarker>(cbxDataType->currentData().toULongLong());
    // A serial whose marker has been freed, or that now belongs to another container, yields
    // nullptr.
    return marker && container->IndexOf(marker) >= 0 ? marker : nullptr;
}

void Tfrm_TemplateAdd::updateOK()
{
    btnOK->setEnabled(!edtTemplateName->text().isEmpty() && chosenMarker() != nullptr);
}

void Tfrm_TemplateAdd::actnReturnExecute()
{
    TkDataMarker* marker = chosenMarker();
    // This repeats the test in updateOK, so accept() never runs with a missing name or marker.
    if (edtTemplateName->text().isEmpty() || !marker)
        return;
    fTemplateName = edtTemplateName->text();
    fDataMarker.set(marker);
    fUserWantsToCreateNewTemplate = true;
    accept();
}
