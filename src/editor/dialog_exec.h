#pragma once
// Runs the editors' modal dialogs. Every form shows its dialogs through
// kExecDialog, so the tests can fill in and close a dialog in place of a person.
#include <functional>

class QDialog;

// Gets the dialog, runs it and returns its result (QDialog::Accepted or Rejected).
using TkDialogExec = std::function<int(QDialog*)>;

// Shows the dialog modally: QDialog::exec unless another runner was set.
int kExecDialog(QDialog* aDialog);
// Sets how dialogs run (nullptr: QDialog::exec) and returns the runner it replaces.
TkDialogExec kSetDialogExec(TkDialogExec aExec);

// Puts a runner in place for its lifetime and then restores the one before.
class TkDialogExecScope {
public:
    explicit TkDialogExecScope(TkDialogExec aExec) : fPrevious(kSetDialogExec(std::move(aExec))) {}
    ~TkDialogExecScope() { kSetDialogExec(std::move(fPrevious)); }
    TkDialogExecScope(const TkDialogExecScope&) = delete;
    TkDialogExecScope& operator=(const TkDialogExecScope&) = delete;

private:
    TkDialogExec fPrevious;
};
