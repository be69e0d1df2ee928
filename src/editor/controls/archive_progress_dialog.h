#pragma once
// The small window that shows an archive being packed or restored, and the progress that
// runs the archiver's work under it.
//
// TkArchiveProgressWindow runs the work on a worker thread while a Tfrm_ArchiveShowProgress
// is shown modally: the event loop keeps the interface painted and responsive, the user
// cannot act elsewhere, and the window cannot be closed until the work has ended. Progress
// reaches the window by queued calls; what the work raised is raised again by run() on the
// calling thread once the window has gone.
#include "core/tk_archive_progress.h"

#include <QDialog>
#include <QPointer>

class QProgressBar;

class Tfrm_ArchiveShowProgress : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_ArchiveShowProgress(QWidget* aParent = nullptr);
    ~Tfrm_ArchiveShowProgress() override;

    // aFraction of the work done, 0 to 1.
    void setProgress(double aFraction);
    // Lets the window close, and closes it.
    void finish();
    bool finished() const { return fFinished; }
    // Escape does nothing while the work runs.
    void reject() override;

    QProgressBar* AbProgressBar1 = nullptr;

protected:
    void showEvent(QShowEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;

private:
    bool fActivated = false;
    bool fFinished = false;
};

class TkArchiveProgressWindow : public TkArchiveProgress {
public:
    // Each run shows a window owned by aParent (none: a window of its own).
    explicit TkArchiveProgressWindow(QWidget* aParent = nullptr);

    // Call on the user-interface thread.
    void run(const QString& aCaption, const Work& aWork) override;

private:
    QPointer<QWidget> fParent;
};
