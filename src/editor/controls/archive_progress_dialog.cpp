#include "editor/controls/archive_progress_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

namespace {

constexpr int kSteps = 1000;

} // namespace

Tfrm_ArchiveShowProgress::Tfrm_ArchiveShowProgress(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("frm_ArchiveShowProgress"));
    // A dialog border without a close button: the work cannot be stopped halfway.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(304, 31);
    AbProgressBar1 = new QProgressBar(this);
    AbProgressBar1->setObjectName(QStringLiteral("AbProgressBar1"));
    AbProgressBar1->setGeometry(8, 8, 289, 16);
    AbProgressBar1->setRange(0, kSteps);
    AbProgressBar1->setValue(0);
    AbProgressBar1->setTextVisible(false);
}

Tfrm_ArchiveShowProgress::~Tfrm_ArchiveShowProgress() = default;

void Tfrm_ArchiveShowProgress::setProgress(double aFraction)
{
    if (!std::isfinite(aFraction))
        return;
    AbProgressBar1->setValue(
        static_cast<int>(std::lround(std::clamp(aFraction, 0.0, 1.0) * kSteps)));
}

void Tfrm_ArchiveShowProgress::finish()
{
    fFinished = true;
    done(QDialog::Accepted);
}

void Tfrm_ArchiveShowProgress::showEvent(QShowEvent* aEvent)
{
    QDialog::showEvent(aEvent);
    if (fActivated)
        return;
    fActivated = true;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    raise();
    activateWindow();
}

void Tfrm_ArchiveShowProgress::closeEvent(QCloseEvent* aEvent)
{
    if (fFinished)
        QDialog::closeEvent(aEvent);
    else
        aEvent->ignore();
}

void Tfrm_ArchiveShowProgress::reject()
{
    if (fFinished)
        QDialog::reject();
}

TkArchiveProgressWindow::TkArchiveProgressWindow(QWidget* aParent) : fParent(aParent) {}

void TkArchiveProgressWindow::run(const QString& aCaption, const Work& aWork)
{
    // The worker's queued calls go to the relay, which outlives them on this thread; the
    // window itself may go first (with an owner that is freed meanwhile).
    QObject relay;
    QPointer<Tfrm_ArchiveShowProgress> window = new Tfrm_ArchiveShowProgress(fParent);
    window->setWindowTitle(aCaption);
    window->setWindowModality(Qt::ApplicationModal);
    std::exception_ptr error;
    // Only steps the bar can show are sent, so a fast work does not flood the queue.
    std::atomic<int> shown{-1};
    const Report report = [&relay, &shown, window](double aFraction) {
        if (!std::isfinite(aFraction))
            return;
        const int step = static_cast<int>(std::lround(std::clamp(aFraction, 0.0, 1.0) * kSteps));
        if (shown.exchange(step) == step)
            return;
        QMetaObject::invokeMethod(
            &relay,
            [window, step] {
                if (window)
                    window->setProgress(static_cast<double>(step) / kSteps);
            },
            Qt::QueuedConnection);
    };
    std::jthread worker([&] {
        try {
            aWork(report);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &relay,
            [window] {
                if (window)
                    window->finish();
            },
            Qt::QueuedConnection);
    });
    // The window refuses every way of closing but finish(). Should it end otherwise (the
    // application quitting, its owner freed), the work is waited for here.
    window->exec();
    worker.join();
    delete window.data();
    if (error)
        std::rethrow_exception(error);
}
