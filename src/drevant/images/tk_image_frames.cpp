/*
 * Keeps the point sets of three frames in shape. In the raw frame, moving a corner re-centres its
 * two neighbouring midpoints, and a locked frame grows as a rectangle from point 0. The extent
 * frame's two corners stay ordered on each axis, and the undistorted frame's four corners are
 * free. Every setter checks the index and finiteness before it changes anything. Each frame
 * streams its points as X, Y doubles in index order.
 */
#include "drevant/images/tk_image_frames.h"

#include "core/ek_exception.h"

#include <cmath>

// Used by all three frames with their fixed counts (8, 2, 4); a negative index fails the same way
// as one past the end.
void kCheckListIndex(int aIdx, int aCount)
{
    if (aIdx < 0 || aIdx >= aCount)
        throw EkException(QStringLiteral("List index out of bounds (%1)").arg(aIdx));
}

namespace {

// Runs before any change, so a NaN or an infinity leaves the frame as it was.
void checkFinite(const RkFPoint* aPoints, std::size_t aCount)
{
    for (std::size_t i = 0; i < aCount; ++i)
        if (!std::isfinite(aPoints[i].X) || !std::isfinite(aPoints[i].Y))
            throw EkException(QStringLiteral("Frame points must be finite numbers."));
}

} // namespace

RkFPoint kReadFPoint(ByteReader& stream)
{
    RkFPoint p;
    p.X = stream.readDouble();
    p.Y = stream.readDouble();
    return p;
}

void kWriteFPoint(ByteWriter& stream, const RkFPoint& aPoint)
{
    stream.writeDouble(aPoint.X);
    stream.writeDouble(aPoint.Y);
}

// ---- TkRFrame -------------------------------------------------------------------------------

RkFPoint TkRFrame::getPoints(int aIdx) const
{
    kCheckListIndex(aIdx, 8);
    return fPoints[static_cast<std::size_t>(aIdx)];
}

void TkRFrame::setPoints(int aIdx, const RkFPoint& aPoint)
{
    kCheckListIndex(aIdx, 8);
    checkFinite(&aPoint, 1);
    BlockTransmit([&]() {
        auto& p = fPoints;
        // Locked means untouched since Place, so point 0 is the anchor. Example: p0 (2, 3) and a
        // drag to (10, 5) give p4 (10, 5), p2 (10, 3), p6 (2, 5), then p1 (6, 3), p3 (10, 4), p5
        // (6, 5), p7 (2, 4). A drag above or left of p0 is clamped to p0's X or Y.
        if (aIdx == 4 && fLocked) {
            p[4] = FPoint(aPoint.X > p[0].X ? aPoint.X : p[0].X,
                          aPoint.Y > p[0].Y ? aPoint.Y : p[0].Y);
            p[2] = FPoint(p[4].X, p[0].Y);
            p[6] = FPoint(p[0].X, p[4].Y);
            for (std::size_t k = 1; k < 8; k += 2)
                p[k] = (p[k - 1] + p[(k + 1) % 8]) * 0.5;
            return;
        }
        // From here the frame is free. A corner move re-centres its neighbours; for example,
        // moving 0 recomputes 7 from 6 and 1 from 2. A midpoint is stored on its own.
        fLocked = false;
        const auto i = static_cast<std::size_t>(aIdx);
        p[i] = aPoint;
        if (i % 2 == 0) {
            p[(i + 7) % 8] = (p[i] + p[(i + 6) % 8]) * 0.5;
            p[(i + 1) % 8] = (p[i] + p[(i + 2) % 8]) * 0.5;
        }
    });
}

void TkRFrame::Place(const RkFPoint& aPosition)
{
    checkFinite(&aPosition, 1);
    BlockTransmit([&]() {
        // Every handle starts on one point, so the first drag of corner 4 spans the rectangle from
        // it.
        fPoints.fill(aPosition);
        fPlaced = true;
        fLocked = true;
    });
}

void TkRFrame::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // Eight points, then locked, then placed: the same order doSaveToStream writes.
    for (auto& p : fPoints)
        p = kReadFPoint(stream);
    fLocked = stream.readBool();
    fPlaced = stream.readBool();
}

void TkRFrame::doSaveToStream(ByteWriter& stream) const
{
    for (const auto& p : fPoints)
        kWriteFPoint(stream, p);
    stream.writeBool(fLocked);
    stream.writeBool(fPlaced);
}

// ---- TkEFrame -------------------------------------------------------------------------------

RkFPoint TkEFrame::getPoints(int aIdx) const
{
    kCheckListIndex(aIdx, 2);
    return fPoints[static_cast<std::size_t>(aIdx)];
}

void TkEFrame::setPoints(int aIdx, const RkFPoint& aPoint)
{
    kCheckListIndex(aIdx, 2);
    checkFinite(&aPoint, 1);
    BlockTransmit([&]() {
        auto& p = fPoints;
        p[static_cast<std::size_t>(aIdx)] = aPoint;
        // Each axis is clamped separately. With p0 (5, 5), setting p1 to (3, 9) stores (5, 9).
        // With p1 (5, 9), setting p0 to (7, 2) stores (5, 2).
        if (aIdx == 1) {
            if (p[0].X > p[1].X)
                p[1].X = p[0].X;
            if (p[0].Y > p[1].Y)
                p[1].Y = p[0].Y;
        } else {
            if (p[0].X >= p[1].X)
                p[0].X = p[1].X;
            if (p[0].Y >= p[1].Y)
                p[0].Y = p[1].Y;
        }
    });
}

void TkEFrame::Place(const TkFPointArray2& aInitialPosition)
{
    checkFinite(aInitialPosition.data(), aInitialPosition.size());
    // Stored as given, so an unordered pair stays unordered until the next setPoints.
    BlockTransmit([&]() { fPoints = aInitialPosition; });
}

void TkEFrame::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    for (auto& p : fPoints)
        p = kReadFPoint(stream);
}

void TkEFrame::doSaveToStream(ByteWriter& stream) const
{
    for (const auto& p : fPoints)
        kWriteFPoint(stream, p);
}

// ---- TkUFrame -------------------------------------------------------------------------------

RkFPoint TkUFrame::getPoints(int aIdx) const
{
    kCheckListIndex(aIdx, 4);
    return fPoints[static_cast<std::size_t>(aIdx)];
}

void TkUFrame::setPoints(int aIdx, const RkFPoint& aPoint)
{
    kCheckListIndex(aIdx, 4);
    checkFinite(&aPoint, 1);
    fPoints[static_cast<std::size_t>(aIdx)] = aPoint;
}

void TkUFrame::Place(const TkFPointArray4& aInitialPosition)
{
    checkFinite(aInitialPosition.data(), aInitialPosition.size());
    BlockTransmit([&]() { fPoints = aInitialPosition; });
}

void TkUFrame::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    for (auto& p : fPoints)
        p = kReadFPoint(stream);
}

void TkUFrame::doSaveToStream(ByteWriter& stream) const
{
    for (const auto& p : fPoints)
        kWriteFPoint(stream, p);
}
