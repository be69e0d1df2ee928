#pragma once
// The north diagram of a map grid's card (TkConvergenceAngleDisplay), drawn on a
// graphics area: on a white picture of the area's size, a black line from the
// centre straight up to true north, 0.8 r long, and a red line of length r to grid
// north, turned clockwise from true north by the convergence angle and labelled
// "Grid N" 5 pixels right of and 10 pixels above its end (r is 0.3 of the area's
// smaller side). The diagram is drawn in control coordinates and only into the
// visible buffer, never into the colour picker, so it never catches the mouse. A
// stored angle that is not a number draws true north alone.
#include "editor/controls/tva_bitmap32.h"
#include "maths/rk_fpoint.h"

#include <QPointer>

#include <memory>

class TvaCanvas;
class TvaControl;
class TvaGraphicsArea;

class TkConvergenceAngleDisplay {
public:
    // Assigns a white picture of the area's current size to aGraphicsArea (not owned)
    // and puts the diagram's element on it.
    explicit TkConvergenceAngleDisplay(TvaGraphicsArea* aGraphicsArea);
    // Takes the element off the area (when the area still stands), then the picture.
    ~TkConvergenceAngleDisplay();
    TkConvergenceAngleDisplay(const TkConvergenceAngleDisplay&) = delete;
    TkConvergenceAngleDisplay& operator=(const TkConvergenceAngleDisplay&) = delete;

    // The angle drawn, radians clockwise from true north.
    double AngleRad() const { return fAngleRad; }
    // Stores the angle and repaints the diagram.
    void setAngleRad(double aAngleRad);

    TvaGraphicsArea* GraphicsArea() const { return fGraphicsArea.data(); }
    // The element that draws the diagram.
    TvaControl* Surface() const { return fSurface.get(); }

    // Where the lines go on an area of aWidth x aHeight pixels for an angle.
    struct TkGeometry {
        RkFPoint centre;
        double radius = 0.0;
        RkFPoint trueNorth; // the end of the black line
        RkFPoint gridNorth; // the end of the red line
        RkFPoint label;     // the top-left corner of "Grid N"
    };
    static TkGeometry Geometry(int aWidth, int aHeight, double aAngleRad);

private:
    void onSurfacePaint(TvaBitmap32& aBuffer);

    QPointer<TvaGraphicsArea> fGraphicsArea;
    TvaBitmap32 fBitmap;
    std::unique_ptr<TvaControl> fSurface;
    double fAngleRad = 0.0;
};
