#include "drevant/undistortion/undistort.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace {

// JPEG's limit on either side of a picture.
constexpr double kMaxOutputSide = 65535.0;
constexpr double kMaxOutputPixels = 400.0e6;
constexpr QRgb kBlack = 0xff000000u;

bool halted(const THaltFunction& aHalt)
{
    return aHalt && aHalt();
}

void report(const TUndistortionProgressFunction& aProgress, TkUndistortionProgress aWhat)
{
    if (aProgress)
        aProgress(aWhat);
}

// Everything the pixel loop needs, fitted to one photograph and its markers.
struct Fit {
    RkVector pixelOrigin;
    double maxRadius = 0.0;
    TkVectorArray8 points; // the scaled markers
    RkVector up;           // frame length and width in output pixels, metres per pixel
    TkDoubleArray4 z;
    int width = 0; // of the output
    int height = 0;
};

bool finite(const RkFPoint& aPoint)
{
    return std::isfinite(aPoint.X) && std::isfinite(aPoint.Y);
}

double cross(const RkFPoint& aO, const RkFPoint& aA, const RkFPoint& aB)
{
    return (aA.X - aO.X) * (aB.Y - aO.Y) - (aA.Y - aO.Y) * (aB.X - aO.X);
}

// The corners (markers 0, 2, 4, 6) make a convex quadrilateral: every corner turns the same
// way, and clearly (three corners on one line make none). A frame that crosses itself or
// folds in would give a twisted picture.
bool convexCorners(const TkFPointArray8& aRFrame)
{
    int sign = 0;
    for (std::size_t k = 0; k < 8; k += 2) {
        const RkFPoint& previous = aRFrame[(k + 6) % 8];
        const RkFPoint& corner = aRFrame[k];
        const RkFPoint& next = aRFrame[(k + 2) % 8];
        const double turn = cross(previous, corner, next);
        const double scale = std::hypot(corner.X - previous.X, corner.Y - previous.Y) *
                             std::hypot(next.X - corner.X, next.Y - corner.Y);
        if (!(std::fabs(turn) > 1e-9 * scale))
            return false;
        const int turnSign = turn > 0 ? 1 : -1;
        if (sign != 0 && turnSign != sign)
            return false;
        sign = turnSign;
    }
    // Four turns the same way may still wind twice round (a star); convex corners wind once.
    double area = 0.0;
    for (std::size_t k = 0; k < 8; k += 2)
        area += aRFrame[k].X * aRFrame[(k + 2) % 8].Y - aRFrame[(k + 2) % 8].X * aRFrame[k].Y;
    return area != 0.0 && (area > 0) == (sign > 0);
}

// The area of a polygon (either winding).
double polygonArea(const std::vector<RkFPoint>& aPolygon)
{
    double twice = 0.0;
    for (std::size_t k = 0; k < aPolygon.size(); ++k) {
        const RkFPoint& a = aPolygon[k];
        const RkFPoint& b = aPolygon[(k + 1) % aPolygon.size()];
        twice += a.X * b.Y - b.X * a.Y;
    }
    return std::fabs(twice) / 2.0;
}

// At least half of the (convex) frame lies on the photograph: a frame off it would give a
// picture that is black where it is not.
bool mostlyOnThePhotograph(const TkFPointArray8& aRFrame, QSize aSize)
{
    std::vector<RkFPoint> polygon = {aRFrame[0], aRFrame[2], aRFrame[4], aRFrame[6]};
    const double whole = polygonArea(polygon);
    // Clip the frame by each edge of the photograph in turn: keep what lies on its inner side.
    const auto clip = [&polygon](auto aInside, auto aCrossing) {
        std::vector<RkFPoint> kept;
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const RkFPoint& a = polygon[k];
            const RkFPoint& b = polygon[(k + 1) % polygon.size()];
            if (aInside(a))
                kept.push_back(a);
            if (aInside(a) != aInside(b))
                kept.push_back(aCrossing(a, b));
        }
        polygon = std::move(kept);
    };
    const auto alongX = [](double aX) {
        return [aX](const RkFPoint& a, const RkFPoint& b) {
            return FPoint(aX, a.Y + (b.Y - a.Y) * (aX - a.X) / (b.X - a.X));
        };
    };
    const auto alongY = [](double aY) {
        return [aY](const RkFPoint& a, const RkFPoint& b) {
            return FPoint(a.X + (b.X - a.X) * (aY - a.Y) / (b.Y - a.Y), aY);
        };
    };
    const double width = aSize.width();
    const double height = aSize.height();
    clip([](const RkFPoint& p) { return p.X >= 0.0; }, alongX(0.0));
    clip([width](const RkFPoint& p) { return p.X <= width; }, alongX(width));
    clip([](const RkFPoint& p) { return p.Y >= 0.0; }, alongY(0.0));
    clip([height](const RkFPoint& p) { return p.Y <= height; }, alongY(height));
    return polygon.size() >= 3 && polygonArea(polygon) >= 0.5 * whole;
}

// False for a degenerate frame or photograph and for an output too large to be written.
bool fitFrame(const QImage& aRBitmap, const TkFPointArray8& aRFrame, const RkVector& aFrDimM,
              Fit& aFit)
{
    if (aRBitmap.isNull() || aRBitmap.width() <= 0 || aRBitmap.height() <= 0)
        return false;
    if (!std::all_of(aRFrame.begin(), aRFrame.end(), finite))
        return false;
    for (std::size_t i = 0; i < 8; i += 2) {
        for (std::size_t k = i + 2; k < 8; k += 2) {
            if (aRFrame[i].Equal(aRFrame[k]))
                return false;
        }
    }
    if (!convexCorners(aRFrame))
        return false;
    aFit.pixelOrigin = Vect(aRBitmap.width() / 2.0, aRBitmap.height() / 2.0, 0.0);
    aFit.maxRadius = std::sqrt(aFit.pixelOrigin.X * aFit.pixelOrigin.X +
                               aFit.pixelOrigin.Y * aFit.pixelOrigin.Y);
    aFit.points = ScaleMarkersFromImg(aRFrame, aFit.maxRadius, aFit.pixelOrigin);
    try {
        aFit.up = FMAParams(aRFrame, aFrDimM, kUndistortionKappa);
        aFit.z = PDAParams(aFit.points);
    } catch (const std::exception&) {
        return false;
    }
    // Refused rather than clamped: a clamped picture would not match its frames and scale.
    const double width = aFit.up.X * kUndistortionSizeFactor;
    const double height = aFit.up.Y * kUndistortionSizeFactor;
    if (!(width >= 1.0 && width < kMaxOutputSide + 1.0 && height >= 1.0 &&
          height < kMaxOutputSide + 1.0))
        return false;
    aFit.width = static_cast<int>(width);
    aFit.height = static_cast<int>(height);
    return static_cast<double>(aFit.width) * aFit.height <= kMaxOutputPixels &&
           mostlyOnThePhotograph(aRFrame, aRBitmap.size());
}

// The map of output pixel (i, j) is the crossing of a line fixed by column i (through the top
// and bottom sides' points a and a + v) with a line fixed by row j (through the right and left
// sides' points b and b + w). Both are computed once, and each pixel costs one crossing, computed
// exactly as the plain map computes it, without the identity radial step.
class PixelLoop {
public:
    // The position tolerance is added once, to the origin the positions are scaled about, and to
    // the far edges twice: the loop costs nothing more for it.
    PixelLoop(const QImage& aRaw, QImage& aOut, const RkVector& aFrDimM, const Fit& aFit)
        : fSource(reinterpret_cast<const QRgb*>(aRaw.constBits())),
          fSourceStride(aRaw.bytesPerLine() / 4), fMaxX(aRaw.width() - 1 + 2 * fitTolerance(aFit)),
          fMaxY(aRaw.height() - 1 + 2 * fitTolerance(aFit)),
          fTarget(reinterpret_cast<QRgb*>(aOut.bits())), fTargetStride(aOut.bytesPerLine() / 4),
          fRadius(aFit.maxRadius), fOriginX(aFit.pixelOrigin.X + fitTolerance(aFit)),
          fOriginY(aFit.pixelOrigin.Y + fitTolerance(aFit))
    {
        const RkVector& up = aFit.up;
        for (auto* terms : {&fAx, &fAy, &fVx, &fVy})
            terms->reserve(static_cast<std::size_t>(aOut.width()));
        for (auto* terms : {&fBx, &fBy, &fWx, &fWy})
            terms->reserve(static_cast<std::size_t>(aOut.height()));
        for (int i = 0; i < aOut.width(); ++i) {
            const double t0 = (i - kUndistortionOverlap * up.X) * up.Z / aFrDimM.X;
            const RkVector a = PDASidePoint(aFit.points, 0, PDASideFraction(t0, aFit.z[0]));
            const RkVector v =
                PDASidePoint(aFit.points, 2, PDASideFraction(1.0 - t0, aFit.z[2])).Sub(a);
            fAx.push_back(a.X);
            fAy.push_back(a.Y);
            fVx.push_back(v.X);
            fVy.push_back(v.Y);
        }
        for (int j = 0; j < aOut.height(); ++j) {
            const double t1 = (j - kUndistortionOverlap * up.Y) * up.Z / aFrDimM.Y;
            const RkVector b = PDASidePoint(aFit.points, 1, PDASideFraction(t1, aFit.z[1]));
            const RkVector w =
                PDASidePoint(aFit.points, 3, PDASideFraction(1.0 - t1, aFit.z[3])).Sub(b);
            fBx.push_back(b.X);
            fBy.push_back(b.Y);
            fWx.push_back(w.X);
            fWy.push_back(w.Y);
        }
    }

    // The raw positions of aCount pixels of row aRow from column aFirst on, in a loop the
    // compiler can vectorise. Starts loading the raw pixels and output lines they will need.
    void positions(int aRow, int aFirst, int aCount, double* aXs, double* aYs) const
    {
        const auto row = static_cast<std::size_t>(aRow);
        const double bx = fBx[row];
        const double by = fBy[row];
        const double wx = fWx[row];
        const double wy = fWy[row];
        const double* ax = fAx.data() + aFirst;
        const double* ay = fAy.data() + aFirst;
        const double* vx = fVx.data() + aFirst;
        const double* vy = fVy.data() + aFirst;
        for (int k = 0; k < aCount; ++k) {
            const double dx = ax[k] - bx;
            const double dy = ay[k] - by;
            const double t = (dx * vy[k] - dy * vx[k]) / (wx * vy[k] - wy * vx[k]);
            aXs[k] = (bx + wx * t) * fRadius + fOriginX;
            aYs[k] = (by + wy * t) * fRadius + fOriginY;
        }
        // A band's rows lie a whole raw line apart, beyond what the processor foresees.
        constexpr int kPixelsPerLine = 16;
        for (int k = 0; k < aCount; k += kPixelsPerLine / 2) {
            if (const QRgb* pixel = sourcePixel(aXs[k], aYs[k]))
                __builtin_prefetch(pixel);
        }
        const QRgb* line = fTarget + aRow * fTargetStride + aFirst;
        for (int k = 0; k < aCount; k += kPixelsPerLine)
            __builtin_prefetch(line + k, 1);
        __builtin_prefetch(line + aCount - 1, 1);
    }

    // Writes aCount pixels of row aRow from column aFirst on, from their raw positions.
    void write(int aRow, int aFirst, int aCount, const double* aXs, const double* aYs) const
    {
        QRgb* line = fTarget + aRow * fTargetStride + aFirst;
        for (int k = 0; k < aCount; ++k) {
            const QRgb* pixel = sourcePixel(aXs[k], aYs[k]);
            line[k] = pixel ? *pixel : kBlack;
        }
    }

private:
    static double fitTolerance(const Fit& aFit)
    {
        return UndistortionPositionTolerance(aFit.maxRadius, aFit.pixelOrigin);
    }

    // The raw pixel at a raw position, or none outside the photograph (or for NaN).
    const QRgb* sourcePixel(double aX, double aY) const
    {
        if (!(aX >= 0.0 && aX <= fMaxX && aY >= 0.0 && aY <= fMaxY))
            return nullptr;
        return fSource + static_cast<std::ptrdiff_t>(aY) * fSourceStride +
               static_cast<std::ptrdiff_t>(aX);
    }

    const QRgb* fSource;
    std::ptrdiff_t fSourceStride;
    double fMaxX;
    double fMaxY;
    QRgb* fTarget;
    std::ptrdiff_t fTargetStride;
    double fRadius;
    double fOriginX;
    double fOriginY;
    std::vector<double> fAx, fAy, fVx, fVy; // by column
    std::vector<double> fBx, fBy, fWx, fWy; // by row
};

// The pixel loop, in bands of columns one progress step wide, each row by row so that reads and
// writes stay near each other in memory. Positions run a few rows ahead of the writes, so that
// the pixels they need are on their way. Returns false when halted.
bool rectify(const QImage& aRaw, QImage& aOut, const RkVector& aFrDimM, const Fit& aFit,
             const THaltFunction& aHalt, const TUndistortionProgressFunction& aProgress)
{
    const PixelLoop loop(aRaw, aOut, aFrDimM, aFit);
    const int width = aOut.width();
    const int height = aOut.height();
    const int step = width / 100 + 1;
    constexpr int kAhead = 8;
    std::vector<double> xs(static_cast<std::size_t>(kAhead * step));
    std::vector<double> ys(xs.size());
    const auto slot = [&](std::vector<double>& aValues, int aRow) {
        return aValues.data() + static_cast<std::ptrdiff_t>(aRow % kAhead) * step;
    };
    for (int first = 0; first < width; first += step) {
        report(aProgress, TkUndistortionProgress::Step);
        const int count = std::min(width - first, step);
        for (int j = 0; j < std::min(kAhead, height); ++j)
            loop.positions(j, first, count, slot(xs, j), slot(ys, j));
        for (int j = 0; j < height; ++j) {
            if (halted(aHalt))
                return false;
            loop.write(j, first, count, slot(xs, j), slot(ys, j));
            if (j + kAhead < height)
                loop.positions(j + kAhead, first, count, slot(xs, j), slot(ys, j));
        }
    }
    return true;
}

} // namespace

bool Undistort(const QImage& aRBitmap, QImage& aUBitmap, const TkFPointArray8& aRFrame,
               const RkVector& aFrDimM, TkFPointArray4& aUFrame, TkFPointArray2& aEFrame,
               double& aPixPerMetre, const THaltFunction& aHaltUndistortion,
               const TUndistortionProgressFunction& aProgress)
{
    try {
        if (halted(aHaltUndistortion))
            return true;
        Fit fit;
        if (!fitFrame(aRBitmap, aRFrame, aFrDimM, fit))
            return false;
        if (!halted(aHaltUndistortion)) {
            const QImage raw = aRBitmap.format() == QImage::Format_RGB32
                                   ? aRBitmap
                                   : aRBitmap.convertToFormat(QImage::Format_RGB32);
            if (raw.isNull())
                return false;
            if (aUBitmap.width() != fit.width || aUBitmap.height() != fit.height ||
                aUBitmap.format() != QImage::Format_RGB32)
                aUBitmap = QImage(fit.width, fit.height, QImage::Format_RGB32);
            if (aUBitmap.isNull())
                return false;
            report(aProgress, TkUndistortionProgress::Reset);
            rectify(raw, aUBitmap, aFrDimM, fit, aHaltUndistortion, aProgress);
        }
        const RkVector& up = fit.up;
        aUFrame = {FPoint(0.1 * up.X, 0.1 * up.Y), FPoint(1.1 * up.X, 0.1 * up.Y),
                   FPoint(1.1 * up.X, 1.1 * up.Y), FPoint(0.1 * up.X, 1.1 * up.Y)};
        aEFrame = {aUFrame[0], aUFrame[2]};
        aPixPerMetre = 1.0 / up.Z;
        return true;
    } catch (...) {
        return false;
    }
}
