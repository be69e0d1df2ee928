#pragma once
// TvaGraphicsAreaScale: the picture layer of the graphics area. The area stays disabled until a
// picture is assigned; the scale is clamped between MinScale (the whole picture in view, or 1 when
// it fits already) and MaxScale (2), and is reset to MinScale on every resize and new picture.
#include "editor/controls/tva_graphics_area_control.h"

#include <QImage>

class TvaGraphicsAreaScale : public TvaGraphicsAreaControl {
    Q_OBJECT

public:
    explicit TvaGraphicsAreaScale(QWidget* AOwner = nullptr);
    ~TvaGraphicsAreaScale() override;

    // Copies aPicture into the view (nullptr: no picture); the area is enabled exactly when a
    // picture is assigned; the zoom is reset.
    void AssignPicture(const TvaBitmap32* aPicture);
    // The same from an image; a null image counts as no picture.
    void AssignPicture(const QImage& aPicture);

    double getScale() const;
    // Clamped to MinScale..MaxScale; a value that is not a number is ignored.
    void setScale(double aScale);
    double Scale() const { return getScale(); }

    // 1.0 when the picture fits into the viewport, otherwise the largest scale that keeps the
    // whole picture strictly inside it. An empty viewport (nothing to fit into) gives 1.0.
    double MinScale() const;
    double MaxScale() const { return 2.0; }
    // The scale times 1.25, clamped.
    void ZoomIn();
    // The scale times 0.8, clamped.
    void ZoomOut();
    // The scale set to MinScale.
    void ResetZoom();

protected:
    void ControlResized() override;
};
