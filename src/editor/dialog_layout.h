#pragma once
// The pieces the small editing dialogs share: the OK/Cancel row at their foot and
// the colouring of an edit after whether its text reads as a value.
#include <functional>

class QBoxLayout;
class QDialog;
class QLineEdit;
class QPushButton;

struct TkDialogButtons {
    QPushButton* OK;
    QPushButton* Cancel;
};

// Adds a right-aligned row of OK (the default button) and Cancel to aLayout. OK runs
// aOnOK, with any exception reported (kRunGuarded); Cancel rejects the dialog.
TkDialogButtons kAddOKCancelButtons(QDialog* aDialog, QBoxLayout* aLayout,
                                    std::function<void()> aOnOK);

// Colours the edit white when its text is valid, red when not; gives back aValid.
bool kPaintValidity(QLineEdit* aEdit, bool aValid);
