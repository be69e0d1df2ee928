#include "editor/controls/tva_graphics_area.h"
#include "core/scope_exit.h"

#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>

#include <cmath>

TvaGraphicsAreaGesture::TvaGraphicsAreaGesture(QWidget* AOwner)
    : TvaGraphicsAreaZoomPanScroll(AOwner)
{
    // Touchscreen pinches reach the gesture recogniser as touch events.
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
}

TvaGraphicsAreaGesture::~TvaGraphicsAreaGesture() = default;

bool TvaGraphicsAreaGesture::DoGesture(QEvent* aEvent)
{
    if (fMouseFocusControl)
        return false;
    if (aEvent->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(aEvent);
        // The begin and end of a touchpad gesture carry no zoom; each zoom event carries the
        // change of magnification since the one before.
        if (gesture->gestureType() != Qt::ZoomNativeGesture)
            return false;
        handleTouchZoom(1.0 + gesture->value(), gesture->position().toPoint());
        return true;
    }
    if (aEvent->type() == QEvent::Gesture) {
        auto* event = static_cast<QGestureEvent*>(aEvent);
        auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
        if (!pinch)
            return false;
        event->accept(pinch);
        // The first event of a pinch only starts it; each later one carries the change of scale
        // since the one before.
        if (pinch->state() != Qt::GestureStarted &&
            pinch->changeFlags().testFlag(QPinchGesture::ScaleFactorChanged))
            handleTouchZoom(pinch->scaleFactor(),
                            viewport()->mapFromGlobal(pinch->centerPoint()).toPoint());
        return true;
    }
    return false;
}

void TvaGraphicsAreaGesture::handleTouchZoom(double aFactor, const QPoint& aLocation)
{
    if (!std::isfinite(aFactor) || aFactor <= 0.0)
        return;
    {
        fScaleChangePanDisabled = true;
        const ScopeExit done([this] { fScaleChangePanDisabled = false; });
        const RkFPoint picturePoint = ControlToBitmap(aLocation.x(), aLocation.y());
        const double before = getScale();
        setScale(before * aFactor);
        if (getScale() == before)
            return;
        const QPoint now = BitmapToControl(picturePoint).ToPoint();
        Scroll(now.x() - aLocation.x(), now.y() - aLocation.y());
    }
    // Told once the picture has settled under the fingers.
    notifyGraphicsAreaChange();
}

TvaGraphicsArea::TvaGraphicsArea(QWidget* AOwner) : TvaGraphicsAreaGesture(AOwner) {}

TvaGraphicsArea::~TvaGraphicsArea() = default;
