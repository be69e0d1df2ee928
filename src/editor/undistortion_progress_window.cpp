/*
 * Shows a flat undistorter's queue and progress in a window of its own, with an optional tray
 * icon. TkQueueSyncer listens to the undistorter as a TkRadio and rebuilds the list view on each
 * message, then calls back into the window so the toolbar actions match the list. The undistorter
 * drives the window through the TkUndistortionProgressView calls; each progress change goes
 * through setProgressBarIdx, which also rewrites the tray tip. Release detaches the syncer, hides
 * the window and defers its deletion, so it may be called from inside one of the window's own
 * handlers.
 */
#include "editor/undistortion_progress_window.h"

#include "editor/editor_icons.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Fixed client size, and the narrowest a toolbar button may be.
constexpr int kClientWidth = 411;
constexpr int kClientHeight = 353;
constexpr int kToolButtonWidth = 80;

} // namespace

// ---------------------------------------------------------------------------------------------
// TkQueueSyncer

TkQueueSyncer::TkQueueSyncer(QListWidget* aListView, std::function<void()> aAfterSync)
    : fListView(aListView), fAfterSync(std::move(aAfterSync))
{
}

// Stops listening before the list view and callback the syncer uses can go away.
TkQueueSyncer::~TkQueueSyncer()
{
    StopListeningToAll();
}

void TkQueueSyncer::setUndistorter(TkFlatUndistorter* aUndistorter)
{
    // Passing the same undistorter again keeps the listening as it is but still resyncs.
    if (fUndistorter != aUndistorter) {
        if (fUndistorter)
            StopListeningTo(fUndistorter);
        fUndistorter = aUndistorter;
        ListenTo(fUndistorter);
    }
    Sync();
}

void TkQueueSyncer::Sync()
{
    // Without an undistorter the queue is empty, so every list item is removed.
    const std::vector<TkGUID> queue = fUndistorter ? fUndistorter->Queue() : std::vector<TkGUID>();
    const int count = static_cast<int>(queue.size());
    // Items past the queue's end go, last first, so the others keep their selection.
    while (fListView->count() > count)
        delete fListView->takeItem(fListView->count() - 1);
    for (int i = 0; i < count; ++i) {
        const TkGUID& image = queue[static_cast<std::size_t>(i)];
        // Items are reused by position, and only an item whose image changed loses its selection:
        // with queue A, B, C and B selected, removing A makes item 0 show B and item 1 show C, so
        // both are deselected.
        QListWidgetItem* item = fListView->item(i);
        if (!item) {
            item = new QListWidgetItem;
            fListView->addItem(item);
        } else if (item->data(Qt::UserRole).toUuid() != image) {
            item->setSelected(false);
        }
        item->setData(Qt::UserRole, image);
        // fUndistorter is set here, since a non-empty queue only comes from it.
        item->setText(fUndistorter->ImageName(image));
    }
    // The window passes updateActions, so the actions follow the new item count and selection.
    if (fAfterSync)
        fAfterSync();
}

void TkQueueSyncer::doReceive(TkRadio* aSender)
{
    // Base handling first; only messages from the current undistorter cause a resync.
    TkRadio::doReceive(aSender);
    if (aSender == fUndistorter)
        Sync();
}

void TkQueueSyncer::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    // The undistorter is going away, so it is forgotten and the list emptied.
    if (aRadio == fUndistorter) {
        fUndistorter = nullptr;
        Sync();
    }
}

// ---------------------------------------------------------------------------------------------
// Tfrm_TSUndistortProgress

Tfrm_TSUndistortProgress::Tfrm_TSUndistortProgress(QWidget* aMainWindow)
    : QWidget(nullptr), fMainWindow(aMainWindow)
{
    setObjectName(QStringLiteral("frm_TSUndistortProgress"));
    // A window of its own (its own task-bar entry, no owner) with a dialog border.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Undistorter"));
    // Fixed size, so the window cannot be resized.
    setFixedSize(kClientWidth, kClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(32, 32));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setMovable(false);

    const auto makeAction = [this](const QString& aName, const QString& aCaption,
                                   const QIcon& aIcon) {
        // Parented to the window, so the actions are freed with it.
        auto* action = new QAction(aIcon, aCaption, this);
        action->setObjectName(aName);
        ToolBar1->addAction(action);
        // 52 high and about 100 wide: narrower where that leaves room for a long caption.
        if (auto* button = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(action)))
            button->setFixedSize(std::max(kToolButtonWidth, button->sizeHint().width()), 52);
        return action;
    };
    actnSelectAll = makeAction(QStringLiteral("actnSelectAll"), QStringLiteral("Select All"),
                               kEditorIcon(TkEditorIcon::SelectAll));
    actnSelectNone = makeAction(QStringLiteral("actnSelectNone"), QStringLiteral("Select None"),
                                kEditorIcon(TkEditorIcon::SelectNone));
    actnRemoveFromQueue = makeAction(QStringLiteral("actnRemoveFromQueue"),
                                     QStringLiteral("Remove"), kEditorIcon(TkEditorIcon::Delete));
    actnCancelUndistort =
        makeAction(QStringLiteral("actnCancelUndistort"), QStringLiteral("Cancel Undistortion"),
                   style()->standardIcon(QStyle::SP_BrowserStop));
    layout->addWidget(ToolBar1);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    Label1 = new QLabel(QStringLiteral("Undistortion Queue:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    body->addWidget(Label1);
    ListView1 = new QListWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    // Several queued images can be selected at once for Remove.
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    body->addWidget(ListView1, 1);
    layout->addLayout(body, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(8, 4, 8, 4);
    Label2 = new QLabel(QStringLiteral("Progress:"), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    panelLayout->addWidget(Label2);
    panelLayout->addWidget(ProgressBar1, 1);
    layout->addWidget(Panel1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusText = new QLabel(StatusBar1);
    StatusBar1->addWidget(StatusText, 1);
    layout->addWidget(StatusBar1);

    // The action updates the buttons itself, in addition to the itemSelectionChanged connection
    // below.
    connect(actnSelectAll, &QAction::triggered, this, [this] {
        ListView1->selectAll();
        updateActions();
    });
    connect(actnSelectNone, &QAction::triggered, this, [this] {
        ListView1->clearSelection();
        updateActions();
    });
    connect(actnRemoveFromQueue, &QAction::triggered, this, [this] { removeFromQueue(); });
    connect(actnCancelUndistort, &QAction::triggered, this, [this] { cancelUndistortion(); });
    connect(ListView1, &QListWidget::itemSelectionChanged, this, [this] { updateActions(); });

    // Made after ListView1 and the actions exist, since its callback updates those actions.
    fQueueSyncer = std::make_unique<TkQueueSyncer>(ListView1, [this] { updateActions(); });

    // Without a tray fTrayIcon stays null, and every later use checks for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // A null application icon is replaced with a standard one, so the tray entry has something
        // to draw.
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            icon = style()->standardIcon(QStyle::SP_ComputerIcon);
        fTrayIcon = new QSystemTrayIcon(icon, this);
        connect(fTrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason aReason) { onIconTray(aReason); });
        fTrayIcon->show();
    }
    // Starts with status None and the bar at 0 until an undistorter is set.
    UpdateCurrentImage();
}

Tfrm_TSUndistortProgress::~Tfrm_TSUndistortProgress()
{
    // The tray icon is hidden before Qt deletes it along with the window.
    if (fTrayIcon)
        fTrayIcon->hide();
    // The syncer is destroyed while ListView1 still exists, before the QWidget base deletes its
    // children.
    fQueueSyncer.reset();
}

TkFlatUndistorter::ProgressViewFactory Tfrm_TSUndistortProgress::factory(QWidget* aMainWindow)
{
    // A QPointer, so a main window deleted before a run starts yields nullptr and the window
    // centres on the screen instead.
    QPointer<QWidget> mainWindow(aMainWindow);
    return [mainWindow](TkFlatUndistorter& aUndistorter) -> TkUndistortionProgressView* {
        // Created without a parent; it is freed only through Release and deleteLater.
        auto* window = new Tfrm_TSUndistortProgress(mainWindow.data());
        window->setUndistorter(&aUndistorter);
        window->show();
        window->raise();
        window->activateWindow();
        return window;
    };
}

void Tfrm_TSUndistortProgress::setUndistorter(TkFlatUndistorter* aUndistorter)
{
    // The window keeps its own pointer for the status, remove and cancel actions; the syncer keeps
    // the list.
    fUndistorter = aUndistorter;
    fQueueSyncer->setUndistorter(aUndistorter);
    UpdateCurrentImage();
}

void Tfrm_TSUndistortProgress::UpdateCurrentImage()
{
    const TkGUID image = fUndistorter ? fUndistorter->ImageCurrentlyBeingUndistorted() : TkGUID();
    StatusText->setText(QStringLiteral("Current Image: ") +
                        (image.isNull() ? QStringLiteral("None") : fUndistorter->ImageName(image)));
    // Resetting also rewrites the tray tip for the new current image.
    ResetProgress();
}

void Tfrm_TSUndistortProgress::IncrementProgress()
{
    // Increments past 100 are clamped, so the bar stays full.
    setProgressBarIdx(ProgressBar1->value() + 1);
}

void Tfrm_TSUndistortProgress::ResetProgress()
{
    setProgressBarIdx(0);
}

void Tfrm_TSUndistortProgress::NotifyUndistortionFailure()
{
    // A failure empties the bar and refreshes the tip the same way a reset does.
    setProgressBarIdx(0);
}

void Tfrm_TSUndistortProgress::Release()
{
    // The syncer is detached first, which empties the list and stops further syncs.
    fQueueSyncer->setUndistorter(nullptr);
    fUndistorter = nullptr;
    if (fTrayIcon)
        fTrayIcon->hide();
    hide();
    // Deletion waits for the event loop, so a Release called from within cancelUndistortion
    // returns into a live object.
    deleteLater();
}

void Tfrm_TSUndistortProgress::setProgressBarIdx(int aValue)
{
    // For example, 130 becomes 100 and -5 becomes 0.
    const int value = std::clamp(aValue, 0, 100);
    const TkGUID image = fUndistorter ? fUndistorter->ImageCurrentlyBeingUndistorted() : TkGUID();
    fTipText = image.isNull() ? QStringLiteral("Undistortion halted")
                              : QStringLiteral("Undistorting: %1 Progress %2 %")
                                    .arg(fUndistorter->ImageName(image))
                                    .arg(value);
    // A long image name can push the tip past the limit; only its first 127 characters are kept.
    fTipText.truncate(kMaxTipLength);
    if (fTrayIcon)
        fTrayIcon->setToolTip(fTipText);
    ProgressBar1->setValue(value);
}

QList<TkGUID> Tfrm_TSUndistortProgress::selectedImages() const
{
    QList<TkGUID> images;
    // Walks the items in list order instead of using selectedItems, whose order follows the
    // selection.
    for (int i = 0; i < ListView1->count(); ++i)
        if (ListView1->item(i)->isSelected())
            images.append(ListView1->item(i)->data(Qt::UserRole).toUuid());
    return images;
}

void Tfrm_TSUndistortProgress::updateActions()
{
    const int count = ListView1->count();
    const int selected = static_cast<int>(ListView1->selectedItems().size());
    // With 3 items all selected, Select All is disabled; with none selected, Select None and
    // Remove are disabled.
    actnSelectAll->setEnabled(selected < count);
    actnSelectNone->setEnabled(selected > 0);
    actnRemoveFromQueue->setEnabled(selected > 0);
    // Cancel stays enabled at all times.
    actnCancelUndistort->setEnabled(true);
}

void Tfrm_TSUndistortProgress::removeFromQueue()
{
    // Collected first: the list is rebuilt while the images leave the queue.
    const QList<TkGUID> images = selectedImages();
    // fUndistorter is checked for each image, so if it is dropped part-way through, the remaining
    // removals are skipped.
    for (const TkGUID& image : images)
        if (fUndistorter)
            fUndistorter->RemoveImageFromQueue(image);
}

void Tfrm_TSUndistortProgress::cancelUndistortion()
{
    // The undistorter releases this window while it cancels; deleteLater keeps it alive until
    // this handler has returned.
    if (fUndistorter)
        fUndistorter->CancelUndistortion();
}

void Tfrm_TSUndistortProgress::onIconTray(QSystemTrayIcon::ActivationReason aReason)
{
    // Only a double click brings the window back; other activations are ignored.
    if (aReason != QSystemTrayIcon::DoubleClick)
        return;
    show();
    raise();
    activateWindow();
}

void Tfrm_TSUndistortProgress::showEvent(QShowEvent* aEvent)
{
    QWidget::showEvent(aEvent);
    // Placed only on the first show, so later shows, such as after a tray double click, keep where
    // the user put it.
    if (fPlaced)
        return;
    fPlaced = true;
    QRect frame = frameGeometry();
    // Centred on a visible main window, otherwise on the available area of its own screen or else
    // the primary screen.
    if (fMainWindow && fMainWindow->isVisible()) {
        frame.moveCenter(fMainWindow->frameGeometry().center());
    } else if (const QScreen* screen =
                   this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        frame.moveCenter(screen->availableGeometry().center());
    }
    // Centring uses the frame geometry and move takes the frame's top-left, so the title bar is
    // included in the centring.
    move(frame.topLeft());
}
