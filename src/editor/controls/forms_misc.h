#pragma once
// Helpers for forms: choosing the name of a new file of one type, telling
// whether the mouse pointer is over a control, room for a window's caption and the
// default button of a dialog.
#include <QPoint>
#include <QString>

class QDialog;
class QPushButton;
class QWidget;

// Asks, through Prompts::instance(), for the name of a new file of one type: a
// save dialog owned by aForm with the one type aFileTypeName + " Files *" +
// aFileExt and the mask "*" + aFileExt. A chosen name that does not end in
// aFileExt (compared ignoring case) gets it appended; when the file of that final
// name exists, the user is asked whether to replace it, and No shows the dialog
// again. True with aFileName the final name; false with aFileName empty when the
// user cancels.
bool kUserChooseFileNew(QWidget* aForm, const QString& aFileTypeName, const QString& aFileExt,
                        QString& aFileName);

// Whether aPoint lies in the rectangle from aTopLeft to aBottomRight, the left and
// top edges included, the right and bottom edges excluded.
bool kPointInRect(const QPoint& aTopLeft, const QPoint& aBottomRight, const QPoint& aPoint);

// Whether the screen point aScreenPoint lies over the control's client area
// (false for nullptr).
bool kPointOverControl(const QWidget* AControl, const QPoint& aScreenPoint);

// Whether the mouse pointer lies over the control's client area.
bool kMouseOverControl(const QWidget* AControl);

// The least width at which a window's title bar shows aCaption whole: the caption
// in the bold application font, plus room for the window icon and the title-bar
// buttons.
int kCaptionWidth(const QString& aCaption);

// Widens the window's minimum width to kCaptionWidth of its caption, so a window
// manager never cuts the caption of a small dialog. A window laid out in a column
// (QVBoxLayout) keeps the least width its controls need where that is more. Call it
// once the window's layout is set.
void kFitCaption(QWidget* aWindow);

// Makes aDefault the one default button of the dialog (nullptr: none): Enter, from
// a field or a list, presses it. The other push buttons never become the default by
// themselves (autoDefault off), neither when the dialog opens nor when they take the
// focus: Enter never starts their action, Space presses a focused one. Only aCancel,
// when given, still takes Enter while it has the focus, so Enter on a focused Cancel
// cancels. Call it once the dialog's buttons exist.
void kSetDefaultButton(QDialog* aDialog, QPushButton* aDefault, QPushButton* aCancel = nullptr);
