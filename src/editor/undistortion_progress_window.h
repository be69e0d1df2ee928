#pragma once
// The window that shows the undistorter's queue, the image being rectified and its progress. The
// user can remove queued images or cancel everything; an icon in the desktop's notification
// area (where the desktop has one) carries the progress in its tip and brings the window back
// on a double click. The window has its own task-bar entry and no owner, so it stays on screen
// when the main window is minimised.
//
// The undistorter makes the window when a run starts (factory()) and releases it when the run
// ends or is cancelled; the window then lets go of the undistorter and is freed with
// deleteLater, so a release from inside one of its own actions is safe.
#include "core/guid.h"
#include "core/tk_radio.h"
#include "drevant/undistortion/tk_flat_undistorter.h"
#include "drevant/undistortion/tk_undistortion_progress_view.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QListWidget;
class QProgressBar;
class QStatusBar;
class QToolBar;

// Keeps the list view's items in step with the undistorter's queue, one item per queued image in
// queue order, its caption the image's name and its data the image's identity.
class TkQueueSyncer : public TkRadio {
public:
    TkQueueSyncer(QListWidget* aListView, std::function<void()> aAfterSync);
    ~TkQueueSyncer() override;

    void setUndistorter(TkFlatUndistorter* aUndistorter);
    void Sync();

protected:
    void doReceive(TkRadio* aSender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    QListWidget* fListView;
    std::function<void()> fAfterSync;
    TkFlatUndistorter* fUndistorter = nullptr;
};

class Tfrm_TSUndistortProgress : public QWidget, public TkUndistortionProgressView {
    Q_OBJECT
public:
    // aMainWindow only places the window (centred on it); it does not own it.
    explicit Tfrm_TSUndistortProgress(QWidget* aMainWindow = nullptr);
    ~Tfrm_TSUndistortProgress() override;

    // A factory for the undistorter: each window is centred on aMainWindow, connected, shown and
    // brought to the front.
    static TkFlatUndistorter::ProgressViewFactory factory(QWidget* aMainWindow);

    void setUndistorter(TkFlatUndistorter* aUndistorter);
    TkFlatUndistorter* undistorter() const { return fUndistorter; }

    void UpdateCurrentImage() override;
    void IncrementProgress() override;
    void ResetProgress() override;
    void NotifyUndistortionFailure() override;
    void Release() override;

    // Moves the progress bar to aValue, kept within 0 to 100, and updates the icon's tip.
    void setProgressBarIdx(int aValue);
    // The notification icon's tip as it stands (at most 127 characters).
    const QString& tipText() const { return fTipText; }
    // The notification icon, or nullptr where the desktop has no notification area.
    QSystemTrayIcon* trayIcon() const { return fTrayIcon; }
    // The identities of the selected queued images, in list order.
    QList<TkGUID> selectedImages() const;
    void updateActions();

    QToolBar* ToolBar1 = nullptr;
    QAction* actnSelectAll = nullptr;
    QAction* actnSelectNone = nullptr;
    QAction* actnRemoveFromQueue = nullptr;
    QAction* actnCancelUndistort = nullptr;
    QLabel* Label1 = nullptr;
    QListWidget* ListView1 = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusText = nullptr;

    // Longest tip the notification icon carries.
    static constexpr int kMaxTipLength = 127;

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    void removeFromQueue();
    void cancelUndistortion();
    void onIconTray(QSystemTrayIcon::ActivationReason aReason);

    TkFlatUndistorter* fUndistorter = nullptr;
    std::unique_ptr<TkQueueSyncer> fQueueSyncer;
    QSystemTrayIcon* fTrayIcon = nullptr;
    QString fTipText;
    QPointer<QWidget> fMainWindow;
    bool fPlaced = false;
};
