#include "drevant/undistortion/undistort.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The pixel loop. The map of output pixel (i, j) is the crossing of a line fixed by column i
// (through the top and bottom sides' points a and a + v) with a line fixed by row j (through
// the right and left sides' points b and b + w); both are computed once, and each pixel costs
// one crossing, exactly as the plain map computes it, without the identity radial step.
// Walks bands of columns (one progress step wide) row by row, so that reads and writes stay near
// each other in memory. Returns false when halted.
bool rectify(const QImage& aRaw, QImage& aOut, const RkVector& aFrDimM, const Fit& aFit,
             const THaltFunction& aHalt, const TUndistortionProgressFunction& aProgress)
{
    const int width = aOut.width();
    const int height = aOut.height();
    const RkVector& up = aFit.up;

    std::vector<double> ax(static_cast<std::size_t>(width));
    std::vector<double> ay(ax.size());
    std::vector<double> vx(ax.size());
    std::vector<double> vy(ax.size());
    for (int i = 0; i < width; ++i) {
        const double t0 = (i - kUndistortionOverlap * up.X) * up.Z / aFrDimM.X;
        const RkVector a = PDASidePoint(aFit.points, 0, PDASideFraction(t0, aFit.z[0]));
        const RkVector v =
            PDASidePoint(aFit.points, 2, PDASideFraction(1.0 - t0, aFit.z[2])).Sub(a);
        const auto k = static_cast<std::size_t>(i);
        ax[k] = a.X;
        ay[k] = a.Y;
        vx[k] = v.X;
        vy[k] = v.Y;
    }
    std::vector<double> bx(static_cast<std::size_t>(height));
    std::vector<double> by(bx.size());
    std::vector<double> wx(bx.size());
    std::vector<double> wy(bx.size());
    for (int j = 0; j < height; ++j) {
        const double t1 = (j - kUndistortionOverlap * up.Y) * up.Z / aFrDimM.Y;
        const RkVector b = PDASidePoint(aFit.points, 1, PDASideFraction(t1, aFit.z[1]));
        const RkVector w =
            PDASidePoint(aFit.points, 3, PDASideFraction(1.0 - t1, aFit.z[3])).Sub(b);
        const auto k = static_cast<std::size_t>(j);
        bx[k] = b.X;
        by[k] = b.Y;
        wx[k] = w.X;
        wy[k] = w.Y;
    }

    const auto* source = reinterpret_cast<const QRgb*>(aRaw.constBits());
    const auto sourceStride = static_cast<std::ptrdiff_t>(aRaw.bytesPerLine() / 4);
    const double maxX = aRaw.width() - 1;
    const double maxY = aRaw.height() - 1;
    auto* target = reinterpret_cast<QRgb*>(aOut.bits());
    const auto targetStride = static_cast<std::ptrdiff_t>(aOut.bytesPerLine() / 4);
    const double radius = aFit.maxRadius;
    const double originX = aFit.pixelOrigin.X;
    const double originY = aFit.pixelOrigin.Y;

    const int step = width / 100 + 1;
    for (int first = 0; first < width; first += step) {
        report(aProgress, TkUndistortionProgress::Step);
        const int last = std::min(width, first + step);
        for (int j = 0; j < height; ++j) {
            if (halted(aHalt))
                return false;
            const auto row = static_cast<std::size_t>(j);
            const double rbx = bx[row];
            const double rby = by[row];
            const double rwx = wx[row];
            const double rwy = wy[row];
            QRgb* line = target + j * targetStride;
            for (int i = first; i < last; ++i) {
                const auto col = static_cast<std::size_t>(i);
                const double dx = ax[col] - rbx;
                const double dy = ay[col] - rby;
                const double t = (dx * vy[col] - dy * vx[col]) / (rwx * vy[col] - rwy * vx[col]);
                const double x = (rbx + rwx * t) * radius + originX;
                const double y = (rby + rwy * t) * radius + originY;
                if (x >= 0.0 && x <= maxX && y >= 0.0 && y <= maxY)
                    line[i] = source[static_cast<std::ptrdiff_t>(y) * sourceStride +
                                     static_cast<std::ptrdiff_t>(x)];
                else
                    line[i] = kBlack;
            }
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
