#pragma once
// The pieces the small editing dialogs and cards share: the OK/Cancel row at a
// dialog's foot, the colouring of an edit after whether its text reads as a value,
// and the colouring of a panel.
#include <functional>

class QBoxLayout;
class QColor;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

struct TkDialogButtons {
    QPushButton* OK;
    QPushButton* Cancel;
};

// Adds a right-aligned row of OK and Cancel to aLayout; OK becomes the dialog's one
// default button, Cancel its cancel button (kSetDefaultButton). OK runs aOnOK, with
// any exception reported (kRunGuarded); Cancel rejects the dialog.
TkDialogButtons kAddOKCancelButtons(QDialog* aDialog, QBoxLayout* aLayout,
                                    std::function<void()> aOnOK);

// An explanation at the head of a dialog: a label whose text wraps to the dialog's
// width.
QLabel* kMakeExplanation(const QString& aText, QWidget* aParent);

// Gives the dialog (its layout and caption in place, kFitCaption) its designed size
// aWidth x aHeight, or more where its contents need it: at least as wide as its
// controls and caption, and as tall as its controls need at that width with their
// wrapped texts. The dialog never gets smaller than its wrapped texts need.
void kSizeDialog(QDialog* aDialog, int aWidth, int aHeight);

// Colours the edit white when its text is valid, red when not; gives back aValid.
bool kPaintValidity(QLineEdit* aEdit, bool aValid);

// Fills the panel's background with aColor.
void kPaintPanel(QWidget* aPanel, const QColor& aColor);
