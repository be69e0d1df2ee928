/*
 * Holds the picture shown in the view and keeps the zoom within bounds. AssignPicture copies the
 * picture and refreshes the view. It enables the area only when there is a picture, resets the
 * zoom, and then records the limits used to clamp points. Every zoom request passes through
 * setScale, which clamps the value to MinScale..MaxScale before handing it to the view.
 */
#include "editor/controls/tva_graphics_area_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

TvaGraphicsAreaScale::TvaGraphicsAreaScale(QWidget* AOwner) : TvaGraphicsAreaControl(AOwner)
{
    setEnabled(false);
}

TvaGraphicsAreaScale::~TvaGraphicsAreaScale() = default;

void TvaGraphicsAreaScale::AssignPicture(const TvaBitmap32* aPicture)
{
    // A null pointer empties the view by assigning a null image.
    if (aPicture)
        Bitmap().Assign(*aPicture);
    else
        Bitmap().Assign(QImage());
    BitmapChanged();
    setEnabled(aPicture != nullptr);
    // MinScale is computed from the new bitmap's size, so this must come after the Assign and
    // BitmapChanged.
    ResetZoom();
    fBitmapAssigned = aPicture != nullptr;
    fXLimit = aPicture ? aPicture->Width() : 0.0;
    fYLimit = aPicture ? aPicture->Height() : 0.0;
}

void TvaGraphicsAreaScale::AssignPicture(const QImage& aPicture)
{
    if (aPicture.isNull()) {
        AssignPicture(nullptr);
        return;
    }
    TvaBitmap32 picture;
    picture.Assign(aPicture);
    AssignPicture(&picture);
}

double TvaGraphicsAreaScale::getScale() const
{
    return ViewScale();
}

void TvaGraphicsAreaScale::setScale(double aScale)
{
    if (std::isnan(aScale))
        return;
    // For example, ZoomIn at 1.8 asks for 2.25, which becomes MaxScale, 2.
    setViewScale(std::clamp(aScale, MinScale(), MaxScale()));
}

double TvaGraphicsAreaScale::MinScale() const
{
    // The viewport as it is once the whole picture is in view: without scroll bars.
    const QSize viewport = FitViewportSize();
    // The absolute values keep a negative size from producing a negative scale.
    const double viewWidth = std::abs(viewport.width());
    const double viewHeight = std::abs(viewport.height());
    const double pictureWidth = Bitmap().Width();
    const double pictureHeight = Bitmap().Height();
    if (pictureWidth <= viewWidth && pictureHeight <= viewHeight)
        return 1.0;
    // Nothing fits into an empty viewport; a scale of 0 would make every conversion divide by 0.
    if (viewWidth <= 0.0 || viewHeight <= 0.0)
        return 1.0;
    // The + 1 keeps the whole picture strictly inside.
    return std::min(viewWidth / (pictureWidth + 1.0), viewHeight / (pictureHeight + 1.0));
}

void TvaGraphicsAreaScale::ZoomIn()
{
    setScale(getScale() * 1.25);
}

void TvaGraphicsAreaScale::ZoomOut()
{
    setScale(getScale() * 0.8);
}

void TvaGraphicsAreaScale::ResetZoom()
{
    setScale(MinScale());
}

void TvaGraphicsAreaScale::ControlResized()
{
    TvaGraphicsAreaControl::ControlResized();
    // Any zoom the user chose is dropped on every resize.
    ResetZoom();
}
