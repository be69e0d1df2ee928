/*
 * Builds the add-frame dialog and re-checks its three length edits on every text change: each is
 * coloured by whether kTryParseMillimetres accepts its text, and OK is enabled only when all three
 * parse and a frame container is set. OK parses the texts again, passes the name and the three
 * values to the container's AddFrame and accepts the dialog.
 */
#include "editor/tfrm_frame_add.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/dialog_layout.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_frame_dim.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Colours the edit by whether its text parses and returns that result; the parsed value itself is
// thrown away.
bool paintParsed(QLineEdit* aEdit)
{
    double metres = 0.0;
    return kPaintValidity(aEdit, kTryParseMillimetres(aEdit->text(), metres));
}

} // namespace

Tfrm_FrameAdd::Tfrm_FrameAdd(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add new frame"));
    setObjectName(QStringLiteral("frm_FrameAdd"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtFrName = new QLineEdit(this);
    edtFrLen = new QLineEdit(this);
    edtFrWidth = new QLineEdit(this);
    edtFrBlockHeight = new QLineEdit(this);
    form->addRow(QStringLiteral("Name:"), edtFrName);
    form->addRow(QStringLiteral("Length (mm):"), edtFrLen);
    form->addRow(QStringLiteral("Width (mm):"), edtFrWidth);
    form->addRow(QStringLiteral("Block Height (mm):"), edtFrBlockHeight);
    layout->addLayout(form);
    const TkDialogButtons buttons =
        kAddOKCancelButtons(this, layout, [this] { actnFrameAddExecute(); });
    btnOK = buttons.OK;
    btnCancel = buttons.Cancel;
    resize(300, 150);
    kFitCaption(this);

    // Only the three length edits are watched, so the name may be anything, even empty, without
    // disabling OK; each change runs updateOK through kRunGuarded.
    for (QLineEdit* edit : {edtFrLen, edtFrWidth, edtFrBlockHeight})
        connect(edit, &QLineEdit::textChanged, this,
                [this] { kRunGuarded([this] { updateOK(); }); });
    // Paints the starting state; no container is set yet, so OK is disabled whatever the edits
    // hold until setFrameDimContainer is called.
    updateOK();
}

void Tfrm_FrameAdd::setFrameDimContainer(TkFrameDimContainer* aContainer)
{
    fFrameDimContainer.set(aContainer);
    // The container takes part in the OK test, so setting or clearing it re-evaluates the button.
    updateOK();
}

void Tfrm_FrameAdd::updateOK()
{
    // Every edit is coloured, also after one that fails.
    const bool length = paintParsed(edtFrLen);
    const bool width = paintParsed(edtFrWidth);
    const bool blockHeight = paintParsed(edtFrBlockHeight);
    btnOK->setEnabled(length && width && blockHeight && fFrameDimContainer);
}

void Tfrm_FrameAdd::actnFrameAddExecute()
{
    double length = 0.0;
    double width = 0.0;
    double blockHeight = 0.0;
    TkFrameDimContainer* container = fFrameDimContainer.get();
    // The values are needed here, so the texts are parsed again; if no container is set or any
    // text fails, nothing is added and the dialog stays open.
    if (!container || !kTryParseMillimetres(edtFrLen->text(), length) ||
        !kTryParseMillimetres(edtFrWidth->text(), width) ||
        !kTryParseMillimetres(edtFrBlockHeight->text(), blockHeight))
        return;
    // The name goes in as typed, even when empty; the lengths go in as kTryParseMillimetres
    // returned them.
    container->AddFrame(edtFrName->text(), length, width, blockHeight);
    // Closes with Accepted only after the frame was added.
    accept();
}
