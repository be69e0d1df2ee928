#pragma once
// TvaGraphicsAreaZoomPanScroll: the navigation layer of the graphics area.
//
// - Zoom: the vertical mouse wheel (one step per 120 eighths of a degree, so the small deltas of a
//   smooth-scrolling touchpad add up to whole steps; a horizontal wheel scrolls and never zooms)
//   and Ctrl with minus, plus or equals. Each zoom keeps the picture point under the pointer in
//   place (under the view's centre when the pointer is elsewhere), as far as the scroll range
//   allows. Every element hears of a scale change through doGraphicsAreaChange.
// - Panning: a press on empty space drags the picture along with the mouse until the buttons are
//   released.
// - Edge scrolling: after a right press, or Ctrl with a left press (the rubber band), the view
//   scrolls 5 pixels every 5 ms towards an edge of the visible picture while the pointer lies
//   within 5 pixels of it, or beyond it, and a button is held. Linux desktops do not let a program
//   confine the pointer, so this works from the pointer position alone.
#include "editor/controls/tva_graphics_area_scale.h"

#include <QPoint>
#include <QRect>
#include <QTimer>

#include <optional>

class TvaGraphicsAreaZoomPanScroll : public TvaGraphicsAreaScale {
    Q_OBJECT

public:
    explicit TvaGraphicsAreaZoomPanScroll(QWidget* AOwner = nullptr);
    ~TvaGraphicsAreaZoomPanScroll() override;

    // Starts edge scrolling (the 5 ms timer) over the visible part of the picture.
    void EnableConstrainedScroll() override;
    void DisableConstrainedScroll() override;
    bool ConstrainedScrollActive() const { return fScrollTimer.isActive(); }
    // The visible part of the picture in screen coordinates when edge scrolling last started.
    QRect ClipScreenRect() const { return fClipScreenRect; }
    bool Panning() const { return fPanning; }

    // One zoom step in (aZoomIn) or out, keeping the picture point under aAnchor (control
    // coordinates) in place.
    void ZoomAt(const QPoint& aAnchor, bool aZoomIn);

protected:
    void beginPan(const QPoint& aPoint);
    void pan(const QPoint& aPoint);
    void endPan();
    // The edge-scroll step for the pointer's position: -5, 0 or +5 on each axis.
    QPoint getScrollDelta() const;
    void onScrollTimer();
    void onMouseMoveTimer();
    // Every element of the area gets doGraphicsAreaChange.
    void notifyGraphicsAreaChange();

    void doMouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y) override;
    void doMouseMove(TShiftState Shift, int X, int Y) override;
    void doMouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y) override;
    void doBeforeScaleChange() override;
    void DoScaleChange() override;
    bool DoMouseWheel(TShiftState Shift, const QPoint& aAngleDelta,
                      const QPoint& aMousePos) override;
    void KeyDown(int& Key, TShiftState Shift) override;
    bool WantsKey(int Key, TShiftState Shift) const override;
    void DoEndDrag(bool aDropped) override;

    QPoint fPanOrigin;
    bool fPanning = false;
    RkFPoint fMousePosBitmapCoords;
    bool fPerformingMouseWheel = false;
    QTimer fScrollTimer;
    QRect fClipScreenRect;
    bool fScaleChangePanDisabled = false;
    // The control point the picture point fMousePosBitmapCoords is held under while the scale
    // changes, and the anchor asked for by the zoom under way.
    QPoint fZoomAnchor;
    std::optional<QPoint> fPendingZoomAnchor;
    // Wheel rotation not yet worth a whole step, in eighths of a degree.
    int fWheelRemainder = 0;
};
