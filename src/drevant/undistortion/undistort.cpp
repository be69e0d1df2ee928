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
    return static_cast<double>(aFit.width) * aFit.height <= kMaxOutputPixels;
}

// The map of output pixel (i, j) is the crossing of a line fixed by column i (through the top
// and bottom sides' points a and a + v) with a line fixed by row j (through the right and left
// sides' points b and b + w). Both are computed once, and each pixel costs one crossing, computed
// exactly as the plain map computes it, without the identity radial step.
class PixelLoop {
public:
    PixelLoop(const QImage& aRaw, QImage& aOut, const RkVector& aFrDimM, const Fit& aFit)
        : fSource(reinterpret_cast<const QRgb*>(aRaw.constBits())),
          fSourceStride(aRaw.bytesPerLine() / 4), fMaxX(aRaw.width() - 1), fMaxY(aRaw.height() - 1),
          fTarget(reinterpret_cast<QRgb*>(aOut.bits())), fTargetStride(aOut.bytesPerLine() / 4),
          fRadius(aFit.maxRadius), fOriginX(aFit.pixelOrigin.X), fOriginY(aFit.pixelOrigin.Y)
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
