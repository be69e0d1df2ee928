/*
 * Shows a frameless, always-on-top dialog holding a picture that is painted in code, not loaded. A
 * single-shot timer starts in the constructor, so the display time counts from construction, not
 * from showing. When the timer fires, onTimer marks the splash as timed out, hides it and accepts
 * it. Until then, keys are swallowed and close requests are refused. If the dialog is first shown
 * after the timer has already fired, showEvent queues an accept so it closes at once.
 */
#include "editor/tfrm_splash_screen.h"

#include <algorithm>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

namespace {

const QSize kSplashSize(650, 266);
// The picture sits 8 pixels in from the left, top and right of the 650 x 266 window, leaving 9 at
// the bottom (8 + 249 = 257). The black window background shows as the frame.
const QRect kPictureRect(8, 8, 634, 249);

} // namespace

Tfrm_SplashScreen::Tfrm_SplashScreen(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_SplashScreen"));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Lumavex Quillon"));
    setFixedSize(kSplashSize);
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Qt::black);
    setPalette(colors);

    fPicture = new QLabel(this);
    fPicture->setGeometry(kPictureRect);
    fPicture->setPixmap(
        SplashPicture().scaled(kPictureRect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    fPicture->setAlignment(Qt::AlignCenter);

    // The time runs from here.
    fTimer = new QTimer(this);
    fTimer->setSingleShot(true);
    fTimer->setInterval(kShowMilliseconds);
    connect(fTimer, &QTimer::timeout, this, &Tfrm_SplashScreen::onTimer);
    fTimer->start();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // rect() is in the widget's own coordinates; its center (324, 132) is moved onto the
        // center of the available area. Without a primary screen the dialog keeps its default
        // position.
        move(available.center() - rect().center());
    }
}

Tfrm_SplashScreen::~Tfrm_SplashScreen() = default;

void Tfrm_SplashScreen::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // fActivated limits the timed-out check to the first show.
    if (fActivated)
        return;
    fActivated = true;
    // Shown only after its time ran out: it closes at once.
    if (fTimedOut)
        QMetaObject::invokeMethod(
            this, [this] { done(QDialog::Accepted); }, Qt::QueuedConnection);
}

void Tfrm_SplashScreen::onTimer()
{
    // The timer is single-shot, but onTimer is public and may be called early. Stopping makes
    // isActive false, which is what lets closeEvent pass closes through.
    fTimer->stop();
    fTimedOut = true;
    // The splash is hidden before done() so it disappears even when it is not in a modal loop.
    hide();
    done(QDialog::Accepted);
}

// The splash stays for its time: keys (Escape included) do not end it early.
void Tfrm_SplashScreen::keyPressEvent(QKeyEvent* event)
{
    // Accepting the event without passing it to QDialog keeps Escape from rejecting the dialog.
    event->accept();
}

void Tfrm_SplashScreen::closeEvent(QCloseEvent* event)
{
    // While the timer runs, close requests from the window system are refused; afterwards QDialog
    // handles them.
    if (fTimer->isActive())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

QPixmap Tfrm_SplashScreen::SplashPicture()
{
    // The pixmap's first content is undefined, but the gradient fill below covers all of it.
    QPixmap picture(kPictureRect.size());
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(picture.size()));

    QLinearGradient sky(area.topLeft(), area.bottomRight());
    sky.setColorAt(0.0, QColor(0x14, 0x2b, 0x45));
    sky.setColorAt(1.0, QColor(0x06, 0x0d, 0x16));
    p.fillRect(area, sky);

    // A drill core laid out in a tray: five rows of core pieces.
    for (int row = 0; row < 5; ++row) {
        // The rows start at y = 40, 78, 116, 154 and 192; each is 24 high, so the last ends at
        // 216.
        const double y = 40 + row * 38;
        double x = 380;
        // Starting each row at its own piece number shifts the length pattern from row to row.
        int piece = row;
        while (x < 610) {
            // Lengths run from 30 to 74: piece 0 gives 30, and piece 1 gives 30 + 37 = 67.
            const double length = 30 + ((piece * 37) % 45);
            // The last piece of a row is cut off at x = 610.
            const double right = std::min(x + length, 610.0);
            // The shade runs from 0x70 to 0xaf, so the offsets below stay within 0x36..0xdf,
            // inside the 0..255 range of a color channel.
            const int shade = 0x70 + ((piece * 29) % 0x40);
            QLinearGradient body(QPointF(0, y), QPointF(0, y + 24));
            body.setColorAt(0.0, QColor(shade + 0x30, shade + 0x28, shade + 0x1c));
            body.setColorAt(0.5, QColor(shade, shade - 0x08, shade - 0x14));
            body.setColorAt(1.0, QColor(shade - 0x30, shade - 0x34, shade - 0x3a));
            p.setPen(Qt::NoPen);
            p.setBrush(body);
            // Each piece ends 2 pixels before right and the next starts 3 after it, which leaves a
            // 5-pixel gap.
            p.drawRoundedRect(QRectF(x, y, right - x - 2, 24), 4, 4);
            x = right + 3;
            ++piece;
        }
    }
    // A few logged structures across the core.
    p.setPen(QPen(QColor(0xff, 0xc0, 0x3a), 2.5));
    p.drawLine(QPointF(420, 36), QPointF(445, 68));
    p.setPen(QPen(QColor(0x55, 0xd0, 0xff), 2.5));
    p.drawLine(QPointF(520, 112), QPointF(500, 144));
    p.setPen(QPen(QColor(0xff, 0x5a, 0x5a), 2.5));
    p.drawLine(QPointF(560, 188), QPointF(590, 218));

    QFont title;
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(28, 60, 340, 56), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Lumavex"));
    p.setPen(QColor(0xff, 0xc0, 0x3a));
    p.drawText(QRectF(28, 110, 340, 56), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Quillon"));
    QFont subtitle;
    subtitle.setPixelSize(16);
    p.setFont(subtitle);
    p.setPen(QColor(0xc8, 0xd4, 0xe0));
    p.drawText(QRectF(30, 170, 340, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Log-format editor"));
    QFont small;
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(QColor(0x8a, 0x9a, 0xaa));
    p.drawText(QRectF(30, 214, 340, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("version 1.3.0"));
    // The painter is ended before the pixmap is returned, so painting is finished when the caller
    // gets it.
    p.end();
    return picture;
}
