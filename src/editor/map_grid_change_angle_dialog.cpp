/*
 * A dialog for a new map grid convergence angle in degrees. Each edit recolours the field and
 * enables OK only while the text parses; OK stores the parsed angle in fAngleDeg and sets
 * fChangeAngle only when the text differs from what setAngleDeg last showed.
 */
#include "editor/map_grid_change_angle_dialog.h"

#include "editor/controls/exception_guard.h"
#include "maths/number_text.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Colours the edit after its text: white when it is a number, red when not.
bool paintParsed(QLineEdit* aEdit, double& aValue)
{
    const bool parsed = NumberText::tryParse(aEdit->text(), aValue);
    QPalette colors = aEdit->palette();
    colors.setColor(QPalette::Base, parsed ? QColor(Qt::white) : QColor(Qt::red));
    aEdit->setPalette(colors);
    return parsed;
}

} // namespace

Tfrm_MapGridChangeAngle::Tfrm_MapGridChangeAngle(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_MapGridChangeAngle"));
    setWindowTitle(QStringLiteral("Change map grid convergence angle"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Convergence angle is the azimuth of Grid North from True North"), this));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("New convergence angle (degrees):"), this));
    edtConvergenceAngle = new QLineEdit(this);
    edtConvergenceAngle->setAlignment(Qt::AlignRight);
    row->addWidget(edtConvergenceAngle, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    resize(322, 86);

    connect(edtConvergenceAngle, &QLineEdit::textChanged, this,
            [this] { kRunGuarded([this] { updateOK(); }); });
    connect(btnOK, &QPushButton::clicked, this,
            [this] { kRunGuarded([this] { actnOKExecute(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setAngleDeg(0.0);
}

void Tfrm_MapGridChangeAngle::setAngleDeg(double value)
{
    fAngleDeg = value;
    // Kept so actnOKExecute can tell an untouched field from an edited one.
    fShownText = NumberText::fixed(value, 1);
    edtConvergenceAngle->setText(fShownText);
    // setText emits textChanged only when the text differs, as when 0.0 is set twice, so updateOK
    // is also called directly.
    updateOK();
}

void Tfrm_MapGridChangeAngle::updateOK()
{
    double angle = 0.0;
    btnOK->setEnabled(paintParsed(edtConvergenceAngle, angle));
}

void Tfrm_MapGridChangeAngle::actnOKExecute()
{
    const QString text = edtConvergenceAngle->text();
    // An untouched field keeps fAngleDeg as set, with all its digits, instead of the value parsed
    // back from its formatted text, and leaves fChangeAngle as it was.
    if (text != fShownText) {
        double angle = 0.0;
        // A click that arrives while the text does not parse leaves the dialog open.
        if (!NumberText::tryParse(text, angle))
            return;
        fAngleDeg = angle;
        fChangeAngle = true;
    }
    accept();
}
