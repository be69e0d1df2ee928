#include "editor/controls/tva_graphics_area_zoom_pan_scroll.h"
#include "core/scope_exit.h"

#include <cstdlib>

namespace {

// One step of the wheel, in eighths of a degree.
constexpr int kWheelStep = 120;
constexpr int kEdgeScrollStep = 5;

} // namespace

TvaGraphicsAreaZoomPanScroll::TvaGraphicsAreaZoomPanScroll(QWidget* AOwner)
    : TvaGraphicsAreaScale(AOwner)
{
    fScrollTimer.setInterval(5);
    fScrollTimer.setSingleShot(false);
    connect(&fScrollTimer, &QTimer::timeout, this, [this] { onScrollTimer(); });
    connect(&fMouseMoveTimer, &QTimer::timeout, this, [this] { onMouseMoveTimer(); });
    ResetZoom();
}

TvaGraphicsAreaZoomPanScroll::~TvaGraphicsAreaZoomPanScroll()
{
    fScrollTimer.stop();
    fMouseMoveTimer.stop();
}

void TvaGraphicsAreaZoomPanScroll::EnableConstrainedScroll()
{
    const QRect visible = GetBitmapRect().intersected(GetViewportRect());
    fClipScreenRect = QRect(viewport()->mapToGlobal(visible.topLeft()), visible.size());
    // The pointer is not confined (a Linux desktop does not allow it): getScrollDelta works
    // from wherever the pointer is.
    fScrollTimer.start();
}

void TvaGraphicsAreaZoomPanScroll::DisableConstrainedScroll()
{
    fScrollTimer.stop();
}

void TvaGraphicsAreaZoomPanScroll::ZoomAt(const QPoint& aAnchor, bool aZoomIn)
{
    fPendingZoomAnchor = aAnchor;
    const ScopeExit done([this] { fPendingZoomAnchor.reset(); });
    if (aZoomIn)
        ZoomIn();
    else
        ZoomOut();
}

void TvaGraphicsAreaZoomPanScroll::beginPan(const QPoint& aPoint)
{
    if (fPanning || fMouseMoveTimer.isActive())
        return;
    // A rubber band is drawn over a still picture: were it to pan, the band's corner would travel
    // with the pointer.
    fPanning = !fMouseFocusControl && !fControlAtMouse && !fSelectionActive;
    fPanOrigin = aPoint;
    fMouseMoveTimer.start();
}

void TvaGraphicsAreaZoomPanScroll::pan(const QPoint& aPoint)
{
    Scroll(fPanOrigin.x() - aPoint.x(), fPanOrigin.y() - aPoint.y());
    fPanOrigin = aPoint;
    fMousePosBitmapCoords = ControlToBitmap(aPoint.x(), aPoint.y());
}

void TvaGraphicsAreaZoomPanScroll::endPan()
{
    fPanning = false;
    fMouseMoveTimer.stop();
}

QPoint TvaGraphicsAreaZoomPanScroll::getScrollDelta() const
{
    const QRect visible = GetBitmapRect().intersected(GetViewportRect());
    if (visible.isEmpty())
        return {};
    const QPoint mouse = MousePos();
    // Right and bottom as the first pixel past the picture.
    const int right = visible.left() + visible.width();
    const int bottom = visible.top() + visible.height();
    int dx = 0;
    if (mouse.x() < visible.left() + kEdgeScrollStep)
        dx = -kEdgeScrollStep;
    else if (mouse.x() > right - kEdgeScrollStep)
        dx = kEdgeScrollStep;
    int dy = 0;
    if (mouse.y() < visible.top() + kEdgeScrollStep)
        dy = -kEdgeScrollStep;
    else if (mouse.y() > bottom - kEdgeScrollStep)
        dy = kEdgeScrollStep;
    return {dx, dy};
}

void TvaGraphicsAreaZoomPanScroll::onScrollTimer()
{
    if (!(SystemMouseButtons() & (Qt::LeftButton | Qt::RightButton))) {
        DisableConstrainedScroll();
        return;
    }
    const QPoint delta = getScrollDelta();
    if (delta.isNull())
        return;
    Scroll(delta.x(), delta.y());
    if (fSelectionActive) {
        // The band's corner stays on its picture point as the picture moves.
        doUpdateSelection(BitmapToControl(fSelectOrig).ToPoint(), MousePos());
        Invalidate();
    }
}

void TvaGraphicsAreaZoomPanScroll::onMouseMoveTimer()
{
    if (!(SystemMouseButtons() & (Qt::LeftButton | Qt::RightButton)))
        endPan();
}

void TvaGraphicsAreaZoomPanScroll::notifyGraphicsAreaChange()
{
    const QList<TvaControl*> controls = Controls();
    for (TvaControl* control : controls)
        if (fControls.contains(control))
            control->doGraphicsAreaChange();
}

void TvaGraphicsAreaZoomPanScroll::doMouseDown(Qt::MouseButton Button, TShiftState Shift, int X,
                                               int Y)
{
    // The press's implicit grab sends the moves and the release here until the button is up.
    fMousePosBitmapCoords = ControlToBitmap(X, Y);
    fPanOrigin = QPoint(X, Y);
    TvaGraphicsAreaScale::doMouseDown(Button, Shift, X, Y);
    if (Shift == TShiftState(ssRight) || Shift == (ssCtrl | ssLeft))
        EnableConstrainedScroll();
    beginPan(QPoint(X, Y));
}

void TvaGraphicsAreaZoomPanScroll::doMouseMove(TShiftState Shift, int X, int Y)
{
    if (fPanning)
        pan(QPoint(X, Y));
    else
        fMousePosBitmapCoords = ControlToBitmap(X, Y);
    TvaGraphicsAreaScale::doMouseMove(Shift, X, Y);
}

void TvaGraphicsAreaZoomPanScroll::doMouseUp(Qt::MouseButton Button, TShiftState Shift, int X,
                                             int Y)
{
    DisableConstrainedScroll();
    endPan();
    TvaGraphicsAreaScale::doMouseUp(Button, Shift, X, Y);
}

void TvaGraphicsAreaZoomPanScroll::doBeforeScaleChange()
{
    TvaGraphicsAreaScale::doBeforeScaleChange();
    if (fScaleChangePanDisabled)
        return;
    // The point to hold is taken now, under the scale and scroll position about to change: the
    // zoom's own anchor, else the pointer when it is over the view, else the view's centre.
    if (fPendingZoomAnchor)
        fZoomAnchor = *fPendingZoomAnchor;
    else if (MouseInView())
        fZoomAnchor = MousePos();
    else
        fZoomAnchor = GetViewportRect().center();
    fMousePosBitmapCoords = ControlToBitmap(fZoomAnchor.x(), fZoomAnchor.y());
}

void TvaGraphicsAreaZoomPanScroll::DoScaleChange()
{
    TvaGraphicsAreaScale::DoScaleChange();
    if (fScaleChangePanDisabled)
        return;
    const QPoint now = BitmapToControl(fMousePosBitmapCoords).ToPoint();
    Scroll(now.x() - fZoomAnchor.x(), now.y() - fZoomAnchor.y());
    notifyGraphicsAreaChange();
}

bool TvaGraphicsAreaZoomPanScroll::DoMouseWheel(TShiftState Shift, const QPoint& aAngleDelta,
                                                const QPoint& aMousePos)
{
    TvaGraphicsAreaScale::DoMouseWheel(Shift, aAngleDelta, aMousePos);
    // A horizontal wheel (or a touchpad's sideways swipe) scrolls.
    if (aAngleDelta.y() == 0)
        return false;
    if (fPerformingMouseWheel)
        return true;
    fPerformingMouseWheel = true;
    const ScopeExit done([this] { fPerformingMouseWheel = false; });
    // A reversal first uses up what is left over in the other direction.
    fWheelRemainder += aAngleDelta.y();
    const int steps = fWheelRemainder / kWheelStep;
    fWheelRemainder -= steps * kWheelStep;
    for (int i = 0; i < std::abs(steps); ++i)
        ZoomAt(aMousePos, steps > 0);
    return true;
}

void TvaGraphicsAreaZoomPanScroll::KeyDown(int& Key, TShiftState Shift)
{
    TvaGraphicsAreaScale::KeyDown(Key, Shift);
    if (Key == 0 || !Shift.testFlag(ssCtrl))
        return;
    const QPoint anchor = MouseInView() ? MousePos() : GetViewportRect().center();
    if (Key == Qt::Key_Minus) {
        ZoomAt(anchor, false);
        Key = 0;
    } else if (Key == Qt::Key_Plus || Key == Qt::Key_Equal) {
        ZoomAt(anchor, true);
        Key = 0;
    }
}

bool TvaGraphicsAreaZoomPanScroll::WantsKey(int Key, TShiftState Shift) const
{
    if (Shift.testFlag(ssCtrl) &&
        (Key == Qt::Key_Minus || Key == Qt::Key_Plus || Key == Qt::Key_Equal))
        return true;
    return TvaGraphicsAreaScale::WantsKey(Key, Shift);
}

void TvaGraphicsAreaZoomPanScroll::DoEndDrag(bool aDropped)
{
    TvaGraphicsAreaScale::DoEndDrag(aDropped);
    DisableConstrainedScroll();
    endPan();
}
