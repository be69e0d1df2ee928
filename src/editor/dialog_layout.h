#pragma once
// The pieces the small editing dialogs and cards share: the OK/Cancel row at a
// dialog's foot, the colouring of an edit after whether its text reads as a value,
// and the colouring of a panel.
#include <functional>

class QBoxLayout;
class QColor;
class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

struct TkDialogButtons {
    QPushButton* OK;
    QPushButton* Cancel;
};

// Adds a right-aligned row of OK and Cancel to aLayout; OK becomes the dialog's one
// default button (kSetDefaultButton). OK runs aOnOK, with any exception reported
// (kRunGuarded); Cancel rejects the dialog.
TkDialogButtons kAddOKCancelButtons(QDialog* aDialog, QBoxLayout* aLayout,
                                    std::function<void()> aOnOK);

// Colours the edit white when its text is valid, red when not; gives back aValid.
bool kPaintValidity(QLineEdit* aEdit, bool aValid);

// Fills the panel's background with aColor.
void kPaintPanel(QWidget* aPanel, const QColor& aColor);
