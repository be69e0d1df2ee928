#pragma once
// The dialog that changes a map grid's convergence angle
// (Tfrm_MapGridChangeAngle), in degrees typed in the user's regional number
// format. The angle is shown with one decimal; OK stays disabled, and the edit
// red, while the text is not a finite number.
//
// A stored angle usually has more decimals than the one shown, so OK on the text
// as it was shown changes nothing: ChangeAngle() is true only when OK was pressed
// on a text that differs from the one shown for the stored angle.
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class Tfrm_MapGridChangeAngle : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_MapGridChangeAngle(QWidget* parent = nullptr);

    // Stores the angle and shows it with one decimal.
    void setAngleDeg(double aValue);
    // The stored angle, or the one typed once OK was pressed on a changed text.
    double AngleDeg() const { return fAngleDeg; }
    // Whether OK was pressed on a changed text.
    bool ChangeAngle() const { return fChangeAngle; }

    // Enables OK and colours the edit as its text stands.
    void updateOK();

    QLineEdit* edtConvergenceAngle;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void actnOKExecute();

    double fAngleDeg = 0.0;
    bool fChangeAngle = false;
    QString fShownText;
};
