/*
 * Draws a north diagram on a graphics area. The constructor gives the area an opaque white picture
 * of its size and adds a child control of the area's root control whose paint callback calls
 * onSurfacePaint. setAngleRad stores the angle and invalidates that control. Each paint recomputes
 * the line ends with the static Geometry from the area's current size.
 */
#include "editor/tk_convergence_angle_display.h"

#include "editor/controls/tva_canvas.h"
#include "editor/controls/tva_control.h"
#include "editor/controls/tva_graphics_area.h"

#include <QColor>

#include <algorithm>
#include <cmath>

TkConvergenceAngleDisplay::TkConvergenceAngleDisplay(TvaGraphicsArea* aGraphicsArea)
    : fGraphicsArea(aGraphicsArea)
{
    // Without an area no control is made, so setAngleRad only stores the angle.
    if (!aGraphicsArea)
        return;
    fBitmap.SetSize(aGraphicsArea->width(), aGraphicsArea->height());
    fBitmap.Clear(qRgba(255, 255, 255, 255));
    aGraphicsArea->AssignPicture(&fBitmap);
    fSurface = std::make_unique<TvaControl>(aGraphicsArea->RootControl());
    fSurface->setOnPaint(
        [this](TvaControl*, TvaBitmap32& aBuffer, TvaCanvas&) { onSurfacePaint(aBuffer); });
    fSurface->setVisible(true);
}

TkConvergenceAngleDisplay::~TkConvergenceAngleDisplay()
{
    // The control's paint callback captures this, so the control is released here, before the
    // other members.
    fSurface.reset();
}

void TkConvergenceAngleDisplay::setAngleRad(double aAngleRad)
{
    fAngleRad = aAngleRad;
    if (fSurface)
        fSurface->Invalidate();
}

TkConvergenceAngleDisplay::TkGeometry TkConvergenceAngleDisplay::Geometry(int aWidth, int aHeight,
                                                                          double aAngleRad)
{
    TkGeometry geometry;
    geometry.centre = FPoint(aWidth * 0.5, aHeight * 0.5);
    // For 200 x 100 pixels: centre (100, 50), radius 30, true north 24 along -pyHat; at angle
    // pi/2, sin is 1 and cos about 0, so grid north lies 30 along pxHat.
    geometry.radius = std::min(aWidth, aHeight) * 0.3;
    const double r = geometry.radius;
    geometry.trueNorth = geometry.centre + pyHat * (-0.8 * r);
    geometry.gridNorth =
        geometry.centre + pxHat * (r * std::sin(aAngleRad)) + pyHat * (-r * std::cos(aAngleRad));
    geometry.label = geometry.gridNorth + FPoint(5.0, -10.0);
    return geometry;
}

void TkConvergenceAngleDisplay::onSurfacePaint(TvaBitmap32& aBuffer)
{
    TvaGraphicsArea* area = fGraphicsArea.data();
    if (!area)
        return;
    const TkGeometry geometry = Geometry(area->width(), area->height(), fAngleRad);
    TvaCanvas& canvas = aBuffer.Canvas();
    canvas.DrawLine(geometry.centre, geometry.trueNorth, Qt::black);
    // A NaN or infinite angle gives non-finite sin and cos, so only the true-north line is drawn.
    if (!std::isfinite(fAngleRad))
        return;
    canvas.DrawLine(geometry.centre, geometry.gridNorth, Qt::red);
    canvas.GTextOut(geometry.label, QStringLiteral("Grid N"));
}
