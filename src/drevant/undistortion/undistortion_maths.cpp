/*
 * Maps each output pixel of the rectification back to a raw position. Markers are moved to the raw
 * picture's centre and divided by a radius. FMAParams turns the frame size and the marker area
 * into the output size and metres per pixel, and PDAParams turns each side's midpoint into a
 * perspective ratio. PixelMap takes an output pixel to metres, then to the scaled marker space by
 * crossing two lines through side points (PDA, LineIntersect), through a radial polynomial (RDA)
 * and back to raw pixels; PixelColor samples the raw picture there.
 */
#include "drevant/undistortion/undistortion_maths.h"

#include "maths/maths_error.h"

#include <QImage>

#include <cmath>
#include <limits>

namespace {

const char* const kZeroDivide = "Floating point division by zero";
const char* const kInvalidOp = "Invalid floating point operation";

} // namespace

TkVectorArray8 ScaleMarkersFromImg(const TkFPointArray8& aRFrame, double aMaxRadius,
                                   const RkVector& aPixelOrigin)
{
    TkVectorArray8 result;
    // Example: a 4000 × 3000 picture has origin (2000, 1500), and a radius of 2500 takes a marker
    // at (4000, 3000) to (0.8, 0.6).
    const double factor = 1.0 / aMaxRadius;
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = Vect(aRFrame[i]).Sub(aPixelOrigin).Scale(factor);
    return result;
}

RkVector FMAParams(const TkFPointArray8& aRFrame, const RkVector& aFrDimM, double aKappa)
{
    const RkVector s = Vect(aRFrame[2]).Sub(Vect(aRFrame[0]));
    const RkVector t = Vect(aRFrame[6]).Sub(Vect(aRFrame[0]));
    // The parallelogram spanned by the vectors from corner 0 to corners 2 and 6 is taken as the
    // frame's area in raw square pixels.
    const double pixelArea = s.CrossProd(t).Norm();
    if (!std::isfinite(pixelArea) || !std::isfinite(aFrDimM.X) || !std::isfinite(aFrDimM.Y) ||
        !std::isfinite(aKappa))
        throw EkMaths(kInvalidOp);
    if (pixelArea == 0.0 || aKappa == 0.0)
        throw EkMaths(kZeroDivide);
    // Both lengths positive: a negative pair would give a positive area and a mirrored frame.
    if (!(aFrDimM.X > 0.0 && aFrDimM.Y > 0.0))
        throw EkMaths(aFrDimM.X == 0.0 || aFrDimM.Y == 0.0 ? kZeroDivide : kInvalidOp);
    const double frameArea = aFrDimM.X * aFrDimM.Y;
    // k is metres per output pixel: a 1 m × 0.5 m frame over 2,000,000 square pixels with aKappa 1
    // gives k = 0.0005 and a result of (2000, 1000, 0.0005).
    const double k = std::sqrt(frameArea / (aKappa * aKappa * pixelArea));
    if (k == 0.0)
        throw EkMaths(kZeroDivide);
    const RkVector result = Vect(aFrDimM.X / k, aFrDimM.Y / k, k);
    if (!std::isfinite(result.X) || !std::isfinite(result.Y) || !std::isfinite(result.Z))
        throw EkMaths(kInvalidOp);
    return result;
}

TkDoubleArray4 PDAParams(const TkVectorArray8& aUndistPoints)
{
    TkDoubleArray4 z;
    for (std::size_t i = 0; i < z.size(); ++i) {
        const RkVector& first = aUndistPoints[2 * i];
        // Marker 2i + 1 is side i's midpoint: s is how far along the side it is seen, and z is the
        // ratio of its two seen halves, 1 for s = 0.5 and 1.5 for s = 0.6.
        const double seenHalf = aUndistPoints[2 * i + 1].Sub(first).Norm();
        const double whole = aUndistPoints[(2 * i + 2) % 8].Sub(first).Norm();
        if (!std::isfinite(seenHalf) || !std::isfinite(whole))
            throw EkMaths(kInvalidOp);
        if (whole == 0.0)
            throw EkMaths(kZeroDivide);
        const double s = seenHalf / whole;
        // s = 1 would divide by zero, and any other s outside (0, 1) is refused too.
        if (s == 1.0)
            throw EkMaths(kZeroDivide);
        if (!(s > 0.0 && s < 1.0))
            throw EkMaths(kInvalidOp);
        z[i] = s / (1.0 - s);
    }
    return z;
}

RkVector PDA(const RkVector& aFrameDimensions, const TkVectorArray8& aUndistPoints,
             const TkDoubleArray4& aZ, const RkVector& aP)
{
    const double t0 = aP.X / aFrameDimensions.X;
    const double t1 = aP.Y / aFrameDimensions.Y;
    // Sides run round the frame, so the opposite side's point at the same place lies at 1 - t; the
    // frame's centre gives t = 0.5 on all four sides.
    const TkDoubleArray4 t = {t0, t1, 1.0 - t0, 1.0 - t1};
    TkVectorArray4 q;
    for (int i = 0; i < 4; ++i) {
        const auto side = static_cast<std::size_t>(i);
        q[side] = PDASidePoint(aUndistPoints, i, PDASideFraction(t[side], aZ[side]));
    }
    return LineIntersect(q);
}

RkVector LineIntersect(const TkVectorArray4& aQ)
{
    const RkVector& a = aQ[0];
    const RkVector& b = aQ[1];
    const RkVector v = aQ[2].Sub(a);
    const RkVector w = aQ[3].Sub(b);
    // Crosses the line from aQ[0] towards aQ[2] with the line from aQ[1] towards aQ[3] at b + w t.
    // Parallel lines give a NaN point, which PixelColor's range test turns into black.
    const double denominator = w.CrossProd(v).Z;
    if (denominator == 0.0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return Vect(nan, nan, nan);
    }
    const double t = a.Sub(b).CrossProd(v).Z / denominator;
    return b.Add(w.Scale(t));
}

RkVector RDA(const RkVector& aAlpha, const RkVector& aXp)
{
    const double rad = aXp.Norm();
    const double rad3 = rad * rad * rad;
    // An odd polynomial of the radius, applied along the same direction; aAlpha (1, 0, 0) keeps
    // the radius.
    const double newRad = aAlpha.X * rad + aAlpha.Y * rad3 + aAlpha.Z * rad3 * rad * rad;
    return aXp.UnitVector().Scale(newRad);
}

RkVector ScaleToImg(double aMaxRadius, const RkVector& aPixelOrigin, const RkVector& aRp)
{
    // Undoes ScaleMarkersFromImg: (0.8, 0.6) with radius 2500 about (2000, 1500) gives (4000,
    // 3000).
    return aRp.Scale(aMaxRadius).Add(aPixelOrigin);
}

bool InPixelRange(QSize aBitmapSize, const RkVector& aYp)
{
    // Includes the last pixel index on each axis.
    return aYp.X >= 0.0 && aYp.X <= aBitmapSize.width() - 1 && aYp.Y >= 0.0 &&
           aYp.Y <= aBitmapSize.height() - 1;
}

RkVector PixelMap(const RkVector& aUndistortedParams, const RkVector& aFrameDimensions,
                  const RkVector& aAlpha, const RkVector& aPixelOrigin,
                  const TkVectorArray8& aUndistPoints, const TkDoubleArray4& aZ, double aMaxRadius,
                  double aOverlap, int aI, int aJ)
{
    // Subtracting aOverlap frame sizes in pixels puts the frame's top-left corner at pixel
    // aOverlap * X; with aOverlap 0.1 and X = 2000, column 200 maps to 0 m.
    const RkVector p = Vect((aI - aOverlap * aUndistortedParams.X) * aUndistortedParams.Z,
                            (aJ - aOverlap * aUndistortedParams.Y) * aUndistortedParams.Z, 0.0);
    const RkVector xp = PDA(aFrameDimensions, aUndistPoints, aZ, p);
    const RkVector rp = RDA(aAlpha, xp);
    return ScaleToImg(aMaxRadius, aPixelOrigin, rp);
}

QRgb PixelColor(const QImage& aCanvas, QSize aBitmapSize, const RkVector& aUndistortedParams,
                const RkVector& aFrameDimensions, const RkVector& aAlpha,
                const RkVector& aPixelOrigin, const TkVectorArray8& aUndistPoints,
                const TkDoubleArray4& aZ, double aMaxRadius, double aOverlap, int aI, int aJ)
{
    const RkVector yp = PixelMap(aUndistortedParams, aFrameDimensions, aAlpha, aPixelOrigin,
                                 aUndistPoints, aZ, aMaxRadius, aOverlap, aI, aJ);
    const double tolerance = UndistortionPositionTolerance(aMaxRadius, aPixelOrigin);
    // The tolerance shifts the position and widens each far bound by twice its amount, so a
    // position up to one tolerance outside the picture on either side is still read rather than
    // made black. NaN fails every comparison and gives black.
    const double x = yp.X + tolerance;
    const double y = yp.Y + tolerance;
    if (!(x >= 0.0 && x <= aBitmapSize.width() - 1 + 2 * tolerance && y >= 0.0 &&
          y <= aBitmapSize.height() - 1 + 2 * tolerance))
        return qRgb(0, 0, 0);
    // Truncation picks the pixel whose square holds the shifted position.
    return aCanvas.pixel(static_cast<int>(x), static_cast<int>(y));
}
