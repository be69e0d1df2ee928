/*
 * Counts nested screen updates on top of the image view's own update count, so that a batch of
 * changes repaints once, and converts points between control and picture coordinates. Each
 * BeginScreenUpdate must be matched by one EndScreenUpdate, and each pair also opens and closes a
 * view update. ClampToBitmap uses the picture limits that the scale layer records when a picture
 * is assigned.
 */
#include "editor/controls/tva_graphics_area_paint.h"

#include "core/ek_exception.h"

#include <algorithm>

TvaGraphicsAreaPaint::TvaGraphicsAreaPaint(QWidget* AOwner) : TvaImageView(AOwner) {}

TvaGraphicsAreaPaint::~TvaGraphicsAreaPaint() = default;

void TvaGraphicsAreaPaint::BeginScreenUpdate()
{
    fScreenUpdateCount.fetch_add(1);
    BeginUpdate();
}

void TvaGraphicsAreaPaint::EndScreenUpdate()
{
    quint32 count = fScreenUpdateCount.load();
    // compare_exchange_weak reloads count whenever another thread changed it, so the zero check
    // runs again on the fresh value and the counter never wraps below 0.
    do {
        if (count == 0)
            throw EkException(QStringLiteral("EndScreenUpdate without BeginScreenUpdate"));
    } while (!fScreenUpdateCount.compare_exchange_weak(count, count - 1));
    // Reached only after a successful decrement, so a throw leaves the view's update count
    // untouched.
    EndUpdate();
}

void TvaGraphicsAreaPaint::Invalidate()
{
    // While a screen update runs, the last EndScreenUpdate repaints everything.
    if (screenUpdateable())
        TvaImageView::Invalidate();
}

RkFPoint TvaGraphicsAreaPaint::ControlToBitmap(const RkFPoint& aPoint) const
{
    return FPoint(ControlToBitmapPoint(aPoint.ToFloatPoint()));
}

RkFPoint TvaGraphicsAreaPaint::ControlToBitmap(int aX, int aY) const
{
    return ControlToBitmap(FPoint(aX, aY));
}

RkFPoint TvaGraphicsAreaPaint::BitmapToControl(const RkFPoint& aPoint) const
{
    return FPoint(BitmapToControlPoint(aPoint.ToFloatPoint()));
}

RkFPoint TvaGraphicsAreaPaint::ClampToBitmap(const RkFPoint& aPoint) const
{
    if (!fBitmapAssigned)
        return aPoint;
    // std::max keeps each upper bound at 0 or above, which std::clamp needs (low must not exceed
    // high).
    return {std::clamp(aPoint.X, 0.0, std::max(0.0, fXLimit)),
            std::clamp(aPoint.Y, 0.0, std::max(0.0, fYLimit))};
}
