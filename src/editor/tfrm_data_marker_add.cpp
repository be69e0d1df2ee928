/*
 * Asks for a new data marker's name and one of data types 1 to 8, and adds it to the set container
 * on OK. updateOK runs on each text or type change and on setDataMarkerContainer. It keeps OK
 * disabled until a name, a type and a container are all present.
 */
#include "editor/tfrm_data_marker_add.h"

#include "editor/controls/forms_misc.h"
#include "editor/dialog_layout.h"
#include "logformat/tk_data_marker.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Tfrm_DataMarkerAdd::Tfrm_DataMarkerAdd(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add new data marker"));
    setObjectName(QStringLiteral("frm_DataMarkerAdd"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtMarkerName = new QLineEdit(this);
    cbxMarkerDataType = new QComboBox(this);
    cbxMarkerDataType->setEditable(false);
    // Row i of the list holds data type i + 1, and actnAddNewMarkerExecute relies on that. For
    // example, row 0 is type 1 and row 7 is type 8.
    for (TkDataMarker::TkDataType type = 1; type <= 8; ++type)
        cbxMarkerDataType->addItem(TkDataMarker::DataTypeToString(type));
    // The dialog starts with no type chosen, so the user must pick one before OK is enabled.
    cbxMarkerDataType->setCurrentIndex(-1);
    form->addRow(QStringLiteral("Marker Name:"), edtMarkerName);
    form->addRow(QStringLiteral("Type:"), cbxMarkerDataType);
    layout->addLayout(form);
    const TkDialogButtons buttons =
        kAddOKCancelButtons(this, layout, [this] { actnAddNewMarkerExecute(); });
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    resize(233, 91);
    kFitCaption(this);

    connect(edtMarkerName, &QLineEdit::textChanged, this, [this] { updateOK(); });
    connect(cbxMarkerDataType, &QComboBox::currentIndexChanged, this, [this] { updateOK(); });
    updateOK();
}

void Tfrm_DataMarkerAdd::setDataMarkerContainer(TkDataMarkerContainer* aContainer)
{
    fDataMarkerContainer.set(aContainer);
    updateOK();
}

void Tfrm_DataMarkerAdd::updateOK()
{
    btnOK->setEnabled(!edtMarkerName->text().isEmpty() && cbxMarkerDataType->currentIndex() >= 0 &&
                      fDataMarkerContainer);
}

void Tfrm_DataMarkerAdd::actnAddNewMarkerExecute()
{
    const int index = cbxMarkerDataType->currentIndex();
    TkDataMarkerContainer* container = fDataMarkerContainer.get();
    // The same conditions as updateOK are checked again, since this runs from the OK handler
    // whatever the button state.
    if (!container || edtMarkerName->text().isEmpty() || index < 0)
        return;
    container->AddDataMarker(edtMarkerName->text(),
                             static_cast<TkDataMarker::TkDataType>(index + 1));
    accept();
}
