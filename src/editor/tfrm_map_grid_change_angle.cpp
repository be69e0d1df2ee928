/*
 * Runs the convergence-angle dialog. The constructor lays out one edit with OK and Cancel, wires
 * each text change to updateOK, and seeds the edit through setAngleDeg(0.0). setAngleDeg records
 * the one-decimal text it shows in fShownText. actnOKExecute compares the edit against that text,
 * so only an edited text is parsed into fAngleDeg and sets fChangeAngle before accept.
 */
#include "editor/tfrm_map_grid_change_angle.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/dialog_layout.h"
#include "maths/number_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Colours the edit after its text: white when it is a number, red when not.
bool paintParsed(QLineEdit* aEdit, double& aValue)
{
    return kPaintValidity(aEdit, NumberText::tryParse(aEdit->text(), aValue));
}

} // namespace

Tfrm_MapGridChangeAngle::Tfrm_MapGridChangeAngle(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_MapGridChangeAngle"));
    setWindowTitle(QStringLiteral("Change map grid convergence angle"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(kMakeExplanation(
        QStringLiteral("Convergence angle is the azimuth of Grid North from True North"), this));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("New convergence angle (degrees):"), this));
    edtConvergenceAngle = new QLineEdit(this);
    edtConvergenceAngle->setAlignment(Qt::AlignRight);
    row->addWidget(edtConvergenceAngle, 1);
    layout->addLayout(row);
    const TkDialogButtons buttons = kAddOKCancelButtons(this, layout, [this] { actnOKExecute(); });
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    kFitCaption(this);
    kSizeDialog(this, 322, 86);

    connect(edtConvergenceAngle, &QLineEdit::textChanged, this,
            [this] { kRunGuarded([this] { updateOK(); }); });
    // Fills fShownText and the edit, and sets OK's state, before any caller passes the real angle.
    setAngleDeg(0.0);
}

void Tfrm_MapGridChangeAngle::setAngleDeg(double aValue)
{
    fAngleDeg = aValue;
    fShownText = NumberText::fixed(aValue, 1);
    edtConvergenceAngle->setText(fShownText);
    updateOK();
}

void Tfrm_MapGridChangeAngle::updateOK()
{
    // Only whether the text parses matters here, so the parsed value is thrown away.
    double angle = 0.0;
    btnOK->setEnabled(paintParsed(edtConvergenceAngle, angle));
}

void Tfrm_MapGridChangeAngle::actnOKExecute()
{
    const QString text = edtConvergenceAngle->text();
    // The comparison is textual. With a stored 12.345 shown as "12.3", OK on "12.3" keeps 12.345
    // and leaves ChangeAngle false. Typing "12.30" counts as a change and stores 12.3.
    if (text != fShownText) {
        double angle = 0.0;
        // A changed text that does not parse leaves the dialog open and the stored angle
        // untouched.
        if (!NumberText::tryParse(text, angle))
            return;
        fAngleDeg = angle;
        fChangeAngle = true;
    }
    accept();
}
