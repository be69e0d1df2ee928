/*
 * Modal dialog that adds one named data marker of one of eight data types to a container. OK is
 * enabled only while a name is typed, a type is chosen and a container is set. OK adds the marker
 * and accepts the dialog; Cancel rejects it.
 */
#include "editor/data_marker_add_dialog.h"

#include "editor/controls/exception_guard.h"
#include "logformat/tk_data_marker.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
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
    // Types 1 to 8 are listed in order, so combo index i stands for type i + 1.
    for (TkDataMarker::TkDataType type = 1; type <= 8; ++type)
        cbxMarkerDataType->addItem(TkDataMarker::DataTypeToString(type));
    // No type is preselected, so OK stays off until one is chosen.
    cbxMarkerDataType->setCurrentIndex(-1);
    form->addRow(QStringLiteral("Marker Name:"), edtMarkerName);
    form->addRow(QStringLiteral("Type:"), cbxMarkerDataType);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    resize(233, 91);

    connect(edtMarkerName, &QLineEdit::textChanged, this, [this] { updateOK(); });
    connect(cbxMarkerDataType, &QComboBox::currentIndexChanged, this, [this] { updateOK(); });
    connect(btnOK, &QPushButton::clicked, this,
            [this] { kRunGuarded([this] { actnAddNewMarkerExecute(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    updateOK();
}

void Tfrm_DataMarkerAdd::setDataMarkerContainer(TkDataMarkerContainer* aContainer)
{
    // The container is observed: get() later gives null once it has been freed.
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
    // Checked again because the container may have gone since OK was last enabled; the dialog then
    // stays open.
    if (!container || edtMarkerName->text().isEmpty() || index < 0)
        return;
    // Index 0 becomes type 1, matching the order the combo was filled in.
    container->AddDataMarker(edtMarkerName->text(),
                             static_cast<TkDataMarker::TkDataType>(index + 1));
    accept();
}
