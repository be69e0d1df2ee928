#pragma once
// The maths that rectifies a core-tray photograph. The user places eight frame markers on the raw
// photograph (the four corners and the midpoint of each side, see fixed_arrays.h); each side gets
// a one-dimensional perspective map fixed by its two corners and its seen midpoint, and a frame
// position maps to the raw photograph where the line between its points on the top and bottom
// sides crosses the line between its points on the right and left sides. The radial lens model
// is the identity here.
//
// Raw positions are scaled about the photograph's centre by its half diagonal (MaxRadius) before
// the maps are built and scaled back afterwards. Frame positions are metres from the frame's
// top-left corner; output positions are pixels of the rectified picture, whose frame is set in
// by a margin of aOverlap times the frame size on every side.
//
// Every routine is pure and may run on any thread.
#include "maths/fixed_arrays.h"
#include "maths/rk_vector.h"

#include <QRgb>
#include <QSize>

#include <cmath>
#include <functional>
#include <limits>

class QImage;

// Asked repeatedly during a rectification whether to stop.
using THaltFunction = std::function<bool()>;

// Told once to reset before the pixel loop, then of each step (about a hundred per picture).
enum class TkUndistortionProgress { Reset, Step };
using TUndistortionProgressFunction = std::function<void(TkUndistortionProgress)>;

// The margin of the rectified picture as a fraction of the frame size on each side.
inline constexpr double kUndistortionOverlap = 0.1;
// The ratio of the rectified picture's size to the frame's (1 + 2 * margin).
inline constexpr double kUndistortionSizeFactor = 1.2;
// The aspect factor of the pixel-size fit.
inline constexpr double kUndistortionKappa = 1.0;

// (marker - aPixelOrigin) * (1 / aMaxRadius) for each marker, with Z = 0.
TkVectorArray8 ScaleMarkersFromImg(const TkFPointArray8& aRFrame, double aMaxRadius,
                                   const RkVector& aPixelOrigin);

// The rectified frame's size and scale: (frame length in output pixels, frame width in output
// pixels, metres per output pixel k). k is chosen so that the frame covers as many output pixels
// as the parallelogram on the raw top and left sides covers raw pixels. Raises EkMaths when that
// parallelogram or the frame has no area, a frame dimension is not positive, or the result is
// not finite.
RkVector FMAParams(const TkFPointArray8& aRFrame, const RkVector& aFrDimM, double aKappa);

// For each side the ratio of the seen first half to the seen second half (1 for a side seen
// without perspective). Raises EkMaths when a side has no length or its midpoint's fraction along
// it is not strictly between 0 and 1 (the ratio would be zero, infinite or negative).
TkDoubleArray4 PDAParams(const TkVectorArray8& aUndistPoints);

// The one-dimensional projective map of a side with midpoint ratio aZ: 0 to 0, 1 to 1 and one
// half to the seen midpoint. Infinite at the map's horizon.
inline double PDASideFraction(double aT, double aZ)
{
    if (aT == 0.0)
        return 0.0;
    const double kappa = (1.0 - aT) / (aT * aZ);
    return 1.0 / (kappa + 1.0);
}

// The point of side aSide (0 top, 1 right, 2 bottom, 3 left) at fraction aS of the way from its
// first corner to its last.
inline RkVector PDASidePoint(const TkVectorArray8& aUndistPoints, int aSide, double aS)
{
    const RkVector& first = aUndistPoints[static_cast<std::size_t>(2 * aSide)];
    const RkVector& last = aUndistPoints[static_cast<std::size_t>((2 * aSide + 2) % 8)];
    return first.Add(last.Sub(first).Scale(aS));
}

// The scaled raw position of frame position aP (metres from the frame's top-left corner). Not
// finite beyond the perspective's horizon.
RkVector PDA(const RkVector& aFrameDimensions, const TkVectorArray8& aUndistPoints,
             const TkDoubleArray4& aZ, const RkVector& aP);

// Where the line from aQ[0] to aQ[2] crosses the line from aQ[1] to aQ[3] (in X and Y). Parallel
// or degenerate lines have no single crossing: the result is then NaN in every component.
RkVector LineIntersect(const TkVectorArray4& aQ);

// The radial lens model: aXp stretched to the radius a.X r + a.Y r^3 + a.Z r^5. (1, 0, 0) is the
// identity; the zero vector stays zero.
RkVector RDA(const RkVector& aAlpha, const RkVector& aXp);

// aRp * aMaxRadius + aPixelOrigin.
RkVector ScaleToImg(double aMaxRadius, const RkVector& aPixelOrigin, const RkVector& aRp);

// 0 <= X <= width - 1 and 0 <= Y <= height - 1; never for NaN.
bool InPixelRange(QSize aBitmapSize, const RkVector& aYp);

// How far a computed raw position may fall short of the whole number it stands for: a few units
// in the last place of the largest magnitudes the map passes through (the photograph's half
// diagonal and its centre). A marker on a whole pixel maps to a position a few units below that
// whole number, which truncation would drop to the pixel before; positions are therefore taken
// this much further before they are truncated (and before they are tested against the
// photograph, whose far edges move out by as much again).
inline double UndistortionPositionTolerance(double aMaxRadius, const RkVector& aPixelOrigin)
{
    return 16.0 * std::numeric_limits<double>::epsilon() *
           (std::fabs(aMaxRadius) + std::fabs(aPixelOrigin.X) + std::fabs(aPixelOrigin.Y));
}

// The raw position of output pixel (aI, aJ).
RkVector PixelMap(const RkVector& aUndistortedParams, const RkVector& aFrameDimensions,
                  const RkVector& aAlpha, const RkVector& aPixelOrigin,
                  const TkVectorArray8& aUndistPoints, const TkDoubleArray4& aZ, double aMaxRadius,
                  double aOverlap, int aI, int aJ);

// The colour of output pixel (aI, aJ): the raw pixel at the truncated raw position (taken the
// position tolerance further), or opaque black when that lies outside aCanvas (or is not
// finite).
QRgb PixelColor(const QImage& aCanvas, QSize aBitmapSize, const RkVector& aUndistortedParams,
                const RkVector& aFrameDimensions, const RkVector& aAlpha,
                const RkVector& aPixelOrigin, const TkVectorArray8& aUndistPoints,
                const TkDoubleArray4& aZ, double aMaxRadius, double aOverlap, int aI, int aJ);
