/*
 * Keeps a tray's corners on the undistorted image and its divider points on the centre line, and
 * orders image points by channel and then by X. place takes two corners from the undistorted
 * frame, then setBottomRightCornerPoint squares the top-right corner and spreads the dividers
 * evenly. setChannelCount resizes the divider list and places again, and setDividerPoint moves one
 * divider while keeping it between its neighbours. Until placement, ComparePoints orders points by
 * vertical distance against the core diameter in pixels. Loading restores the saved corners and
 * dividers, and places them again for version 1 records, or when an unplaced tray has an
 * undistorted photograph.
 */
#include "drevant/images/tk_core_tray_dividers.h"

#include "core/ek_exception.h"
#include "drevant/images/tk_image.h"
#include "maths/lines_planes.h"

#include <cmath>

namespace {

// Only X counts: equal X, or a NaN on either side, gives 0.
int compareX(const RkFPoint& a, const RkFPoint& b)
{
    if (a.X < b.X)
        return -1;
    return a.X > b.X ? 1 : 0;
}

} // namespace

TkCoreTrayDividers::TkCoreTrayDividers(TkImage* aImage) : fImage(aImage) {}

RkFPoint TkCoreTrayDividers::getDividerPoint(int aIdx) const
{
    kCheckListIndex(aIdx, getDividerCount());
    return fDividerPoints[static_cast<std::size_t>(aIdx)];
}

// The tray's centre line: through the middle of the top edge, pointing down the tray.
static Rk2DLine centreLine(const RkFPoint& aTopLeft, const RkFPoint& aTopRight)
{
    const RkFPoint m = (aTopLeft + aTopRight) * 0.5;
    Rk2DLine line;
    line.MakeFromInitialAndFinalPoint(m, aTopRight);
    line.setDirection(line.Direction().Orthogonal());
    return line;
}

void TkCoreTrayDividers::setDividerPoint(int aIdx, const RkFPoint& aPoint)
{
    kCheckListIndex(aIdx, getDividerCount());
    BlockTransmit([&]() {
        const Rk2DLine line = centreLine(fTopLeftCornerPoint, fTopRightCornerPoint);
        // The first divider is bounded by the top edge (distance 0) and the last by the
        // bottom-right corner. For example, with neighbours at 100 and 200, a point projecting to
        // 250 is stored at 200 on the centre line, whatever its own X.
        const double min = aIdx <= 0 ? 0.0
                                     : line.ProjectedDistanceFromInitial(
                                           fDividerPoints[static_cast<std::size_t>(aIdx - 1)]);
        const double max = aIdx < getDividerCount() - 1
                               ? line.ProjectedDistanceFromInitial(
                                     fDividerPoints[static_cast<std::size_t>(aIdx + 1)])
                               : line.ProjectedDistanceFromInitial(fBottomRightCornerPoint);
        double p = line.ProjectedDistanceFromInitial(aPoint);
        if (p < min)
            p = min;
        else if (p > max)
            p = max;
        fDividerPoints[static_cast<std::size_t>(aIdx)] = line.PointAtPosition(p);
    });
}

void TkCoreTrayDividers::setChannelCount(int aChannelCount)
{
    // An unplaced tray is always placed again, even when the count is unchanged.
    if (fPlaced && aChannelCount == getChannelCount())
        return;
    // Compared without subtracting: no count overflows.
    if (aChannelCount > kMaxDividerCount + 1)
        throw EkException(QStringLiteral("Too many tray dividers."));
    BlockTransmit([&]() {
        fPlaced = false;
        fDividerPoints.clear();
        // A count of 1 or less, zero and negatives included, leaves no dividers and so one
        // channel.
        if (aChannelCount > 1)
            fDividerPoints.assign(static_cast<std::size_t>(aChannelCount - 1), pZero);
        // place overwrites the zero points with evenly spread ones.
        place();
    });
}

void TkCoreTrayDividers::setBottomRightCornerPoint(const RkFPoint& aPoint)
{
    BlockTransmit([&]() {
        const RkFPoint m = (fTopLeftCornerPoint + fTopRightCornerPoint) * 0.5;
        Rk2DLine line;
        line.MakeFromInitialAndFinalPoint(m, fTopRightCornerPoint);
        const RkFPoint q = line.PerpendicularOf(aPoint);
        const RkFPoint n = line.Direction().Orthogonal();
        // A point on the side the top edge's orthogonal points to is taken as it is.
        if (q.DotProd(n) >= 0.0)
            fBottomRightCornerPoint = aPoint;
        else
            fBottomRightCornerPoint = line.OrthogonalProjectionOf(fBottomRightCornerPoint);
        line.MakeFromInitialAndFinalPoint(m, fTopRightCornerPoint);
        // Top-right becomes bottom-right's foot on the top edge's line, so the right edge stays
        // square to the top edge.
        fTopRightCornerPoint = line.OrthogonalProjectionOf(fBottomRightCornerPoint);
        line.setDirection(line.Direction().Orthogonal());
        // The spacing is the bottom-right's distance down the centre line divided by the channel
        // count. For example, 600 px and 3 channels put dividers at 200 and 400.
        const double s =
            line.ProjectedDistanceFromInitial(fBottomRightCornerPoint) / getChannelCount();
        for (int i = 0; i < getDividerCount(); ++i)
            fDividerPoints[static_cast<std::size_t>(i)] = line.PointAtPosition((i + 1) * s);
    });
}

void TkCoreTrayDividers::place()
{
    BlockTransmit([&]() {
        // Corners 0 and 2 of the undistorted frame, so the frame must be set before placing.
        // Top-right starts from bottom-right's X and top-left's Y.
        fTopLeftCornerPoint = fImage->UFrame()->getPoints(0);
        fBottomRightCornerPoint = fImage->UFrame()->getPoints(2);
        fTopRightCornerPoint = FPoint(fBottomRightCornerPoint.X, fTopLeftCornerPoint.Y);
        setBottomRightCornerPoint(fBottomRightCornerPoint);
        // Marked placed only after the dividers are spread; from then on ComparePoints uses
        // channels.
        fPlaced = true;
    });
}

int TkCoreTrayDividers::GetChannel(const RkFPoint& aPoint) const
{
    Rk2DLine line;
    // Top-left lies on the same top edge as the centre line's start, so distances along this
    // orthogonal match the stored divider distances.
    line.MakeFromInitialAndFinalPoint(fTopLeftCornerPoint, fTopRightCornerPoint);
    line.setDirection(line.Direction().Orthogonal());
    const double p = line.ProjectedDistanceFromInitial(aPoint);
    int channel = 0;
    // The channel is the number of dividers strictly above the point. With dividers at 200 and
    // 400, p = 250 gives 1, and p = 200 gives 0.
    while (channel < getDividerCount() &&
           line.ProjectedDistanceFromInitial(fDividerPoints[static_cast<std::size_t>(channel)]) < p)
        ++channel;
    return channel;
}

int TkCoreTrayDividers::ComparePoints(const RkFPoint& aPointA, const RkFPoint& aPointB) const
{
    // A point with a coordinate that is not a number (an old record may hold one) has no
    // place on the tray: it comes after every point that has one, as NaN does in every order
    // of the model.
    const bool oddA = std::isnan(aPointA.X) || std::isnan(aPointA.Y);
    const bool oddB = std::isnan(aPointB.X) || std::isnan(aPointB.Y);
    if (oddA || oddB)
        return oddA == oddB ? 0 : (oddA ? 1 : -1);
    // Without placement the dividers mean nothing, so the core radius test orders the points.
    return fPlaced ? comparePointsUsingChannels(aPointA, aPointB)
                   : comparePointsUsingCoreRadius(aPointA, aPointB);
}

int TkCoreTrayDividers::comparePointsUsingChannels(const RkFPoint& aPointA,
                                                   const RkFPoint& aPointB) const
{
    const int a = GetChannel(aPointA);
    const int b = GetChannel(aPointB);
    if (a != b)
        return a < b ? -1 : 1;
    return compareX(aPointA, aPointB);
}

int TkCoreTrayDividers::comparePointsUsingCoreRadius(const RkFPoint& aPointA,
                                                     const RkFPoint& aPointB) const
{
    const TkGeometry* geometry = fImage->Geometry();
    // The threshold t is the core diameter in pixels. For example, 0.05 m at 2000 px/m gives t =
    // 100. With A.Y = 50 and B.Y = 200, dy = 150 > 100, so A comes first; closer points fall back
    // to X.
    const double t = geometry->CoreDiamM() * geometry->YPixPerMetre();
    const double dy = aPointB.Y - aPointA.Y;
    if (dy > t)
        return -1;
    if (-dy > t)
        return 1;
    return compareX(aPointA, aPointB);
}

void TkCoreTrayDividers::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // Fields are read in the order doSaveToStream writes them.
    fPlaced = stream.readBool();
    fTopLeftCornerPoint = kReadFPoint(stream);
    fBottomRightCornerPoint = kReadFPoint(stream);
    fTopRightCornerPoint = kReadFPoint(stream);
    const qint32 count = stream.readCount(16);
    // The count is refused before reserve, so a record cannot ask for an oversized list.
    if (count > kMaxDividerCount)
        throw EkPersistent(QStringLiteral("Too many tray dividers."));
    fDividerPoints.clear();
    fDividerPoints.reserve(static_cast<std::size_t>(count));
    for (qint32 i = 0; i < count; ++i)
        fDividerPoints.push_back(kReadFPoint(stream));
    // Version 1 dividers are always placed again, replacing what was read. An unplaced tray is
    // placed only when the undistorted photograph exists for place to work from.
    if (aVersion == 1 || (!fPlaced && fImage->UndistortedImageExists()))
        place();
}

void TkCoreTrayDividers::doSaveToStream(ByteWriter& stream) const
{
    stream.writeBool(fPlaced);
    kWriteFPoint(stream, fTopLeftCornerPoint);
    kWriteFPoint(stream, fBottomRightCornerPoint);
    kWriteFPoint(stream, fTopRightCornerPoint);
    // The count is written as a 32-bit integer, the width readCount reads back.
    stream.writeI32(getDividerCount());
    for (const auto& p : fDividerPoints)
        kWriteFPoint(stream, p);
}
