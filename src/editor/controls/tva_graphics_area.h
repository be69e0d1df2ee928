#pragma once
// The graphics area placed on forms: a zoomable, pannable picture with a tree of drawable,
// hit-testable elements on top.
//
// TvaGraphicsAreaGesture adds touch zoom: a touchpad pinch (the native zoom gesture) or a
// touchscreen pinch zooms about the point between the fingers, which stays in place. Pinches are
// left alone while an element has the mouse focus.
//
// Typical use:
//     auto* area = new TvaGraphicsArea(parentWidget);
//     TvaBitmap32 picture(area->width(), area->height());
//     picture.Clear(0xFFFFFFFF);
//     area->AssignPicture(&picture);
//     TvaControl surface(area->RootControl());
//     surface.setOnPaint([](TvaControl* Sender, TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas) {
//         aBuffer.Canvas().DrawLine(FPoint(10, 10), FPoint(50, 10), Qt::red);
//         aColorCanvas.setPenColor(Sender->MouseColor()); // the hit shape, if it is to be hit
//         aColorCanvas.DrawLine(FPoint(10, 10), FPoint(50, 10));
//     });
#include "editor/controls/tva_graphics_area_zoom_pan_scroll.h"

class TvaGraphicsAreaGesture : public TvaGraphicsAreaZoomPanScroll {
    Q_OBJECT

public:
    explicit TvaGraphicsAreaGesture(QWidget* AOwner = nullptr);
    ~TvaGraphicsAreaGesture() override;

protected:
    // The gesture handler: a zoom gesture while no element has the mouse focus is handled here.
    bool DoGesture(QEvent* aEvent) override;
    // Multiplies the scale by aFactor (clamped as always) keeping the picture point under
    // aLocation (control coordinates) in place. A factor that is not a positive number is
    // ignored.
    void handleTouchZoom(double aFactor, const QPoint& aLocation);
};

class TvaGraphicsArea : public TvaGraphicsAreaGesture {
    Q_OBJECT

public:
    explicit TvaGraphicsArea(QWidget* AOwner = nullptr);
    ~TvaGraphicsArea() override;
};
