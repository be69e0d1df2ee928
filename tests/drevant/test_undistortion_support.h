#pragma once
// Fixtures of the rectification tests: frames from their corners, patterned photographs, one run
// of the rectification, and the rectified picture computed pixel by pixel through the plain map.
#include "drevant/undistortion/undistort.h"
#include "drevant/undistortion/undistortion_maths.h"
#include "maths/fixed_arrays.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace undistorttest {

// The eight markers of a frame with the given corners (top-left, top-right, bottom-right,
// bottom-left), each side's midpoint at the given fraction of the way along it.
inline TkFPointArray8 frame(const TkFPointArray4& aCorners, const TkDoubleArray4& aFractions)
{
    TkFPointArray8 markers;
    for (std::size_t side = 0; side < 4; ++side) {
        const RkFPoint& first = aCorners[side];
        const RkFPoint& last = aCorners[(side + 1) % 4];
        markers[2 * side] = first;
        markers[2 * side + 1] = first + (last - first) * aFractions[side];
    }
    return markers;
}

// An axis-parallel frame with centred midpoints.
inline TkFPointArray8 rectangle(double aLeft, double aTop, double aRight, double aBottom)
{
    return frame({FPoint(aLeft, aTop), FPoint(aRight, aTop), FPoint(aRight, aBottom),
                  FPoint(aLeft, aBottom)},
                 {0.5, 0.5, 0.5, 0.5});
}

// A photograph whose neighbouring pixels all differ.
inline QImage pattern(int aWidth, int aHeight, QImage::Format aFormat = QImage::Format_RGB32)
{
    QImage image(aWidth, aHeight, QImage::Format_RGB32);
    for (int y = 0; y < aHeight; ++y) {
        for (int x = 0; x < aWidth; ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x * 7 + y * 13 + (x >> 8) * 29) & 255));
    }
    return aFormat == QImage::Format_RGB32 ? image : image.convertToFormat(aFormat);
}

// A colour no rectification writes.
inline constexpr QRgb kSentinel = 0xff123456u;

// The outputs of one run, filled with marks that no run writes.
struct UndistortRun {
    QImage image;
    TkFPointArray4 uFrame{FPoint(-7, -7), FPoint(-7, -7), FPoint(-7, -7), FPoint(-7, -7)};
    TkFPointArray2 eFrame{FPoint(-7, -7), FPoint(-7, -7)};
    double pixPerMetre = -7;
    std::vector<TkUndistortionProgress> progress;
    int haltAsked = 0;

    bool undistort(const QImage& aRaw, const TkFPointArray8& aFrame, const RkVector& aFrDim,
                   const std::function<bool(const UndistortRun&)>& aHaltWhen = {})
    {
        return Undistort(
            aRaw, image, aFrame, aFrDim, uFrame, eFrame, pixPerMetre,
            [&] {
                ++haltAsked;
                return aHaltWhen && aHaltWhen(*this);
            },
            [&](TkUndistortionProgress aWhat) { progress.push_back(aWhat); });
    }
    bool framesUntouched() const
    {
        return uFrame[0].X == -7 && uFrame[2].Y == -7 && eFrame[1].X == -7 && pixPerMetre == -7;
    }
    int steps() const
    {
        return static_cast<int>(
            std::count(progress.begin(), progress.end(), TkUndistortionProgress::Step));
    }
};

inline QImage filled(int aWidth, int aHeight, QRgb aColor)
{
    QImage image(aWidth, aHeight, QImage::Format_RGB32);
    image.fill(aColor);
    return image;
}

// The rectified picture and the raw position of each of its pixels, from the plain map.
struct Reference {
    QImage image;
    std::vector<RkVector> positions; // row by row
    RkVector up;

    const RkVector& position(int aI, int aJ) const
    {
        return positions[static_cast<std::size_t>(aJ * image.width() + aI)];
    }
};

inline Reference reference(const QImage& aRaw, const TkFPointArray8& aFrame,
                           const RkVector& aFrDimM)
{
    const QImage raw = aRaw.convertToFormat(QImage::Format_RGB32);
    const RkVector origin = Vect(raw.width() / 2.0, raw.height() / 2.0, 0.0);
    const double maxRadius = std::sqrt(origin.X * origin.X + origin.Y * origin.Y);
    const TkVectorArray8 points = ScaleMarkersFromImg(aFrame, maxRadius, origin);
    Reference result;
    result.up = FMAParams(aFrame, aFrDimM, kUndistortionKappa);
    const TkDoubleArray4 z = PDAParams(points);
    const int width = static_cast<int>(result.up.X * kUndistortionSizeFactor);
    const int height = static_cast<int>(result.up.Y * kUndistortionSizeFactor);
    result.image = QImage(width, height, QImage::Format_RGB32);
    result.positions.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            result.positions[static_cast<std::size_t>(j * width + i)] = PixelMap(
                result.up, aFrDimM, xHat, origin, points, z, maxRadius, kUndistortionOverlap, i, j);
            result.image.setPixel(i, j,
                                  PixelColor(raw, raw.size(), result.up, aFrDimM, xHat, origin,
                                             points, z, maxRadius, kUndistortionOverlap, i, j));
        }
    }
    return result;
}

// The colour of the raw pixel at aX, aY, or black outside.
inline QRgb rawColor(const QImage& aRaw, double aX, double aY)
{
    if (!InPixelRange(aRaw.size(), Vect(aX, aY, 0)))
        return qRgb(0, 0, 0);
    return aRaw.pixel(static_cast<int>(aX), static_cast<int>(aY));
}

// Whether aActual is the plain map's picture, pixel for pixel, except where a raw position lies
// within 1e-9 of a whole number and aActual holds the pixel on either side of it.
inline ::testing::AssertionResult matchesReference(const QImage& aActual, const Reference& aRef,
                                                   const QImage& aRaw)
{
    if (aActual.size() != aRef.image.size() || aActual.format() != QImage::Format_RGB32)
        return ::testing::AssertionFailure() << "size or format differs";
    const QImage raw = aRaw.convertToFormat(QImage::Format_RGB32);
    constexpr double kNear = 1e-9;
    for (int j = 0; j < aActual.height(); ++j) {
        for (int i = 0; i < aActual.width(); ++i) {
            const QRgb actual = aActual.pixel(i, j);
            if (actual == aRef.image.pixel(i, j))
                continue;
            const RkVector& p = aRef.position(i, j);
            bool accepted = false;
            for (double dx : {-kNear, kNear}) {
                for (double dy : {-kNear, kNear})
                    accepted = accepted || rawColor(raw, p.X + dx, p.Y + dy) == actual;
            }
            if (!accepted)
                return ::testing::AssertionFailure()
                       << "pixel (" << i << ", " << j << ") at raw (" << p.X << ", " << p.Y
                       << ") is " << std::hex << actual << ", expected " << aRef.image.pixel(i, j);
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace undistorttest
