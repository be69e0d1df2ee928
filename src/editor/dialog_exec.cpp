/*
 * Keeps one process-wide dialog runner: kExecDialog uses it when set, else QDialog::exec, and
 * kSetDialogExec swaps it.
 */
#include "editor/dialog_exec.h"

#include <QDialog>

namespace {

TkDialogExec& dialogExec()
{
    static TkDialogExec exec;
    return exec;
}

} // namespace

int kExecDialog(QDialog* aDialog)
{
    if (!aDialog)
        return QDialog::Rejected;
    if (const TkDialogExec exec = dialogExec())
        return exec(aDialog);
    return aDialog->exec();
}

TkDialogExec kSetDialogExec(TkDialogExec aExec)
{
    TkDialogExec previous = std::move(dialogExec());
    dialogExec() = std::move(aExec);
    return previous;
}
