/*
 * Runs the map-grid origin dialog, with three edits for easting, northing and elevation, each
 * wired to updateOK. setOrigin keeps the full origin and the two-decimal text shown in each edit.
 * actnOKExecute starts from the stored origin and replaces only the coordinates whose text differs
 * from the one shown, so OK on untouched fields keeps every decimal.
 */
#include "editor/tfrm_map_grid_change_origin.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/dialog_layout.h"
#include "maths/number_text.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Parses into a throwaway value, since only validity decides the colour and OK.
bool paintParsed(QLineEdit* aEdit)
{
    double value = 0.0;
    return kPaintValidity(aEdit, NumberText::tryParse(aEdit->text(), value));
}

} // namespace

Tfrm_MapGridChangeOrigin::Tfrm_MapGridChangeOrigin(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_MapGridChangeOrigin"));
    setWindowTitle(QStringLiteral("Change map grid origin"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(kMakeExplanation(
        QStringLiteral("The grid origin must be expressed in True Coordinates."), this));
    layout->addWidget(new QLabel(QStringLiteral("New Origin:"), this));
    auto* form = new QFormLayout;
    edtEasting = new QLineEdit(this);
    edtNorthing = new QLineEdit(this);
    edtElevation = new QLineEdit(this);
    form->addRow(QStringLiteral("Easting [m]:"), edtEasting);
    form->addRow(QStringLiteral("Northing [m]:"), edtNorthing);
    form->addRow(QStringLiteral("Elevation [m]:"), edtElevation);
    layout->addLayout(form);
    const TkDialogButtons buttons = kAddOKCancelButtons(this, layout, [this] { actnOKExecute(); });
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    kFitCaption(this);
    kSizeDialog(this, 277, 155);

    // The handlers call updateOK, which uses btnOK, so they are wired only after the buttons
    // exist.
    for (QLineEdit* edit : {edtEasting, edtNorthing, edtElevation}) {
        edit->setAlignment(Qt::AlignRight);
        connect(edit, &QLineEdit::textChanged, this,
                [this] { kRunGuarded([this] { updateOK(); }); });
    }
    // Fills the edits and fShownTexts before the caller's setOrigin, so OK's state is defined from
    // the start.
    setOrigin(vZero);
}

void Tfrm_MapGridChangeOrigin::setOrigin(const RkVector& aValue)
{
    fOrigin = aValue;
    const std::array<QLineEdit*, 3> edits = {edtEasting, edtNorthing, edtElevation};
    for (int i = 0; i < 3; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Element i follows the order of the edits array: 0 easting, 1 northing, 2 elevation.
        // actnOKExecute compares each field against this text.
        fShownTexts[at] = NumberText::fixed(aValue.getElement(i), 2);
        // Each text set colours the edits; the last one sees all three in place.
        edits[at]->setText(fShownTexts[at]);
    }
    updateOK();
}

void Tfrm_MapGridChangeOrigin::updateOK()
{
    // Up to the first field that fails; the fields after it keep their colour.
    btnOK->setEnabled(paintParsed(edtEasting) && paintParsed(edtNorthing) &&
                      paintParsed(edtElevation));
}

void Tfrm_MapGridChangeOrigin::actnOKExecute()
{
    const std::array<QLineEdit*, 3> edits = {edtEasting, edtNorthing, edtElevation};
    // Works on a copy. Example: stored (1000.126, 2000.0, 5.5) is shown as "1000.13", "2000.00",
    // "5.50". Changing only northing to "2100" gives (1000.126, 2100, 5.5).
    RkVector origin = fOrigin;
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const QString text = edits[at]->text();
        if (text == fShownTexts[at])
            continue;
        double value = 0.0;
        // Returning here leaves fOrigin and fChangeOrigin as they were, because the earlier fields
        // went only into the copy.
        if (!NumberText::tryParse(text, value))
            return;
        origin.setElement(i, value);
        changed = true;
    }
    fOrigin = origin;
    // With no field changed the dialog still accepts, but ChangeOrigin stays false.
    fChangeOrigin = changed;
    accept();
}
