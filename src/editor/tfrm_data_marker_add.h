#pragma once
// The dialog that adds a data marker: a name and one of the eight data types. OK
// stays disabled until both are given; it adds the marker to the container.
#include "editor/tk_observed_ptr.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class TkDataMarkerContainer;

class Tfrm_DataMarkerAdd : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_DataMarkerAdd(QWidget* parent = nullptr);

    void setDataMarkerContainer(TkDataMarkerContainer* aContainer);
    void updateOK();

    QLineEdit* edtMarkerName;
    QComboBox* cbxMarkerDataType;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void actnAddNewMarkerExecute();

    TkObservedPtr<TkDataMarkerContainer> fDataMarkerContainer;
};
