#pragma once
// Rectification of a core-tray photograph: the raw picture and its eight frame markers in, a
// picture at the raw pixel density in which the frame is an axis-parallel rectangle with a margin
// of a tenth of the frame size on every side, and where that frame lies, out. Runs on the
// undistortion worker; it touches nothing but its arguments.
#include "drevant/undistortion/undistortion_maths.h"
#include "maths/fixed_arrays.h"
#include "maths/rk_vector.h"

class QImage;

// Rectifies aRBitmap into aUBitmap (Format_RGB32; reused when it already has the output's size and
// format) and sets aUFrame (the frame's corners in output pixels, clockwise from top-left),
// aEFrame (its top-left and bottom-right corners) and aPixPerMetre. aFrDimM is the frame's length
// (X, along the top side) and width (Y) in metres. Output pixels whose raw position lies outside
// the raw picture are black.
//
// aHaltUndistortion is asked before the fit, before the pixel loop and at every row of each band
// of columns; a halt before the fit returns true with nothing written, a later one leaves the
// remaining pixels unwritten but still sets the frames and the scale. aProgress is told to reset
// before the pixel loop and of one step at every column that is a multiple of
// Trunc(width / 100) + 1. Either function may be empty.
//
// Returns false, with nothing written, when the markers are degenerate (not finite, coincident
// corners, corners that make no convex quadrilateral, such as a frame that crosses itself, folds
// in or has three corners on one line, a side whose midpoint does not lie strictly between its
// corners, no area), the frame lies less than half on the photograph, the frame size is not
// positive and finite, the raw picture is empty, or the output would be empty, wider or higher
// than 65,535 pixels or larger than 400 megapixels; false also when memory runs out or a callback
// raises. Raises nothing.
bool Undistort(const QImage& aRBitmap, QImage& aUBitmap, const TkFPointArray8& aRFrame,
               const RkVector& aFrDimM, TkFPointArray4& aUFrame, TkFPointArray2& aEFrame,
               double& aPixPerMetre, const THaltFunction& aHaltUndistortion,
               const TUndistortionProgressFunction& aProgress);
