#pragma once
// The dialog that adds a frame: a name and three lengths in millimetres, typed in
// the user's regional number format. OK stays disabled until all three lengths
// are numbers; a length that is not shows red. OK adds the frame, in metres.
#include "editor/tk_observed_ptr.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class TkFrameDimContainer;

class Tfrm_FrameAdd : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_FrameAdd(QWidget* parent = nullptr);

    void setFrameDimContainer(TkFrameDimContainer* aContainer);
    TkFrameDimContainer* FrameDimContainer() const { return fFrameDimContainer.get(); }

    // Enables OK and colours the length edits as their texts stand.
    void updateOK();

    QLineEdit* edtFrName;
    QLineEdit* edtFrLen;
    QLineEdit* edtFrWidth;
    QLineEdit* edtFrBlockHeight;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void actnFrameAddExecute();

    TkObservedPtr<TkFrameDimContainer> fFrameDimContainer;
};
