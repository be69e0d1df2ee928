#pragma once
// A plain one-line edit of fixed height (21 pixels, or what the font needs) with
// two flags that are only stored: nothing is filtered or refused by them.
#include <QLineEdit>

class TkTKEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TkTKEdit(QWidget* parent = nullptr);

    bool NumbersOnly() const { return fNumbersOnly; }
    void setNumbersOnly(bool value) { fNumbersOnly = value; }
    // Stores the flag only; QLineEdit::setReadOnly is what makes an edit read-only.
    bool ReadOnly() const { return fReadOnly; }
    void setReadOnly(bool value) { fReadOnly = value; }

    static constexpr int kHeight = 21;

private:
    bool fNumbersOnly = false;
    bool fReadOnly = false;
};
