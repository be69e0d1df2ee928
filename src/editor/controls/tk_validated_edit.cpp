/*
 * Shows, by the base colour of its palette, whether a line edit's text passes OnValidate. User
 * edits arrive through textEdited, which Qt emits only for typing, and run Change: OnChange first,
 * then the recolouring unless FChangingFromCode is set. Both Enter and a real focus loss lead to
 * doExit, and fCommitting and fExitDone make one Enter run OnExit exactly once. Each handler is
 * copied before it is called, so a handler that replaces itself keeps running on a live function.
 */
#include "editor/controls/tk_validated_edit.h"

#include "editor/controls/exception_guard.h"

#include <QKeyEvent>
#include <QPalette>

TkValidatedEdit::TkValidatedEdit(QWidget* parent) : QLineEdit(parent)
{
    setColor(FValidColor);
    connect(this, &QLineEdit::textEdited, this, [this] { kRunGuarded([this] { Change(); }); });
}

bool TkValidatedEdit::Valid()
{
    bool valid = true;
    if (OnValidate) {
        const TkValidateEvent handler = OnValidate;
        handler(this, valid);
    }
    return valid;
}

void TkValidatedEdit::Validate()
{
    Change();
}

void TkValidatedEdit::Reset()
{
    // The flag is cleared on both paths, the catch rethrowing, so a failing clear still leaves
    // later changes recolouring as usual.
    FChangingFromCode = true;
    try {
        clear();
        setColor(FValidColor);
    } catch (...) {
        FChangingFromCode = false;
        throw;
    }
    FChangingFromCode = false;
}

void TkValidatedEdit::SetValidColor(const QColor& color)
{
    FValidColor = color;
    setColor(color);
}

QColor TkValidatedEdit::Color() const
{
    return palette().color(QPalette::Base);
}

void TkValidatedEdit::Change()
{
    if (OnChange) {
        const NotifyEvent handler = OnChange;
        handler(this);
    }
    // OnChange still fires while text is set from code; only the recolouring is held back.
    if (!FChangingFromCode)
        setColor(Valid() ? FValidColor : FInvalidColor);
}

void TkValidatedEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    kRunGuarded([this] {
        // Leaving the field runs OnExit once, whether or not the focus really moves.
        fCommitting = true;
        // When the parent takes the focus, focusOutEvent runs OnExit and sets fExitDone. Without a
        // parent, or when the focus stays, the check below runs it here instead.
        fExitDone = false;
        if (QWidget* parent = parentWidget())
            parent->setFocus(Qt::OtherFocusReason);
        fCommitting = false;
        if (!fExitDone)
            doExit();
    });
}

void TkValidatedEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Another window or a menu taking the focus does not leave the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    kRunGuarded([this] {
        if (fCommitting)
            fExitDone = true;
        doExit();
    });
}

void TkValidatedEdit::setColor(const QColor& color)
{
    QPalette colors = palette();
    colors.setColor(QPalette::Base, color);
    setPalette(colors);
}

void TkValidatedEdit::doExit()
{
    if (OnExit) {
        const NotifyEvent handler = OnExit;
        handler(this);
    }
}
