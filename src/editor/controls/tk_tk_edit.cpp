#include "editor/controls/tk_tk_edit.h"

#include <algorithm>

TkTKEdit::TkTKEdit(QWidget* parent) : QLineEdit(parent)
{
    // Never so low that the text is clipped.
    setFixedHeight(std::max(kHeight, sizeHint().height()));
}
