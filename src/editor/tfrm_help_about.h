#pragma once
// The About box: the program's name and version in a read-only text, and OK.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class Tfrm_HelpAbout : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_HelpAbout(QWidget* parent = nullptr);
    ~Tfrm_HelpAbout() override;

    void btnOKClick();

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* btnOK = nullptr;
};
