#pragma once
// TvaGraphicsAreaPaint: the first layer of the graphics area. It counts screen updates (a batch of
// changes between BeginScreenUpdate and EndScreenUpdate is drawn once, at the end) and converts
// between control coordinates and picture (bitmap) coordinates.
#include "editor/controls/tva_image_view.h"
#include "maths/rk_fpoint.h"

#include <atomic>

class TvaGraphicsAreaPaint : public TvaImageView {
    Q_OBJECT

public:
    explicit TvaGraphicsAreaPaint(QWidget* AOwner = nullptr);
    ~TvaGraphicsAreaPaint() override;

    void BeginScreenUpdate();
    // Raises EkException when there is no BeginScreenUpdate left to match (the counter stays 0).
    void EndScreenUpdate();
    // Whether the area may paint: no screen update is running.
    bool screenUpdateable() const { return fScreenUpdateCount.load() == 0; }
    quint32 ScreenUpdateCount() const { return fScreenUpdateCount.load(); }

    // Passes to the view only while screenUpdateable; otherwise the change waits for the last
    // EndScreenUpdate.
    void Invalidate() override;

    RkFPoint ControlToBitmap(const RkFPoint& aPoint) const;
    RkFPoint ControlToBitmap(int aX, int aY) const;
    RkFPoint BitmapToControl(const RkFPoint& aPoint) const;
    // With a picture, X clamped to 0..picture width and Y to 0..picture height; without one the
    // point unchanged.
    RkFPoint ClampToBitmap(const RkFPoint& aPoint) const;

    bool BitmapAssigned() const { return fBitmapAssigned; }

protected:
    std::atomic<quint32> fScreenUpdateCount{0};
    bool fBitmapAssigned = false;
    double fXLimit = 0.0;
    double fYLimit = 0.0;
};
