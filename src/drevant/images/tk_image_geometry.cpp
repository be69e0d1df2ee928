/*
 * Converts between pixels of the undistorted image and metres, and derives the camera position
 * used for projecting points. That position comes from the extent frame, the undistorted frame and
 * the image's frame dimension. It is redone when either listened object notifies, when the scale
 * or mode changes, and after a load. Once a sender disconnects, its pointer is dropped.
 */
#include "drevant/images/tk_image_geometry.h"

#include "core/ek_exception.h"
#include "drevant/images/tk_image.h"
#include "logformat/tk_frame_dim.h"
#include "maths/lines_planes.h"

#include <cmath>

namespace {

const RkVector kFixedObserverM = Vect(1.0, 1.0, -2.0);

// Rejects zero, negatives, NaN and infinity, so the divisions in ImagePointToRWVectorM never use a
// zero scale.
bool validScale(double aScale)
{
    return std::isfinite(aScale) && aScale > 0.0;
}

} // namespace

TkGeometry::TkGeometry(TkImage* aImage) : fImage(aImage), fEFrame(aImage->EFrame())
{
    ListenTo(fEFrame);
    ListenTo(fImage);
}

TkGeometry::~TkGeometry()
{
    StopListeningToAll();
}

void TkGeometry::doReceive(TkRadio* aSender)
{
    // Recalculates without resetting, so where calculation is impossible the previous position
    // stays.
    if (aSender && (aSender == fEFrame || aSender == fImage))
        calculateObserverPosition();
}

void TkGeometry::doDisconnect(TkRadio* aRadio)
{
    // Without the image, canCalculateObserverPosition fails from now on; without the extent frame,
    // the fixed position is used.
    if (aRadio == fEFrame)
        fEFrame = nullptr;
    if (aRadio == fImage)
        fImage = nullptr;
    TkPersistent::doDisconnect(aRadio);
}

void TkGeometry::setPixPerMetre(double aPixPerMetre)
{
    if (!validScale(aPixPerMetre))
        throw EkException(QStringLiteral("Image scale must be a positive finite number."));
    storePixPerMetre(aPixPerMetre);
}

void TkGeometry::storePixPerMetre(double aPixPerMetre)
{
    BlockTransmit([&]() {
        fXPixPerMetre = aPixPerMetre;
        fYPixPerMetre = aPixPerMetre;
        fPixPerMetreSet = true;
        restartObserverPosition();
    });
}

// Neither the set flag nor the observer position changes here.
void TkGeometry::storeScales(double aXPixPerMetre, double aYPixPerMetre)
{
    fXPixPerMetre = aXPixPerMetre;
    fYPixPerMetre = aYPixPerMetre;
}

void TkGeometry::setCoreOffsetM(double aCoreOffsetM)
{
    if (!std::isfinite(aCoreOffsetM))
        throw EkException(QStringLiteral("Core offset must be a finite number."));
    BlockTransmit([&]() {
        fCoreOffsetM = aCoreOffsetM;
        fCoreOffsetSet = true;
    });
}

void TkGeometry::setCoreDiamM(double aCoreDiamM)
{
    if (!std::isfinite(aCoreDiamM) || aCoreDiamM < 0.0)
        throw EkException(QStringLiteral("Core diameter must be a finite number, not negative."));
    // The observer position does not use offset or diameter, so nothing is recalculated; they only
    // place the plane of ImagePointToCylinderAxisPlaneM.
    BlockTransmit([&]() {
        fCoreDiamM = aCoreDiamM;
        fCoreDiamSet = true;
    });
}

void TkGeometry::setCalibrationMode(TkCalibrationMode aCalibrationMode)
{
    BlockTransmit([&]() {
        fCalibrationMode = aCalibrationMode;
        calculateObserverPosition();
    });
}

bool TkGeometry::ScaleUsable() const
{
    return validScale(fXPixPerMetre) && validScale(fYPixPerMetre);
}

bool TkGeometry::canCalculateObserverPosition() const
{
    return fPixPerMetreSet && validScale(fXPixPerMetre) && validScale(fYPixPerMetre) && fImage &&
           fImage->FrameDim();
}

void TkGeometry::restartObserverPosition()
{
    fObserverPositionM = RkVector();
    calculateObserverPosition();
}

void TkGeometry::calculateObserverPosition()
{
    if (!canCalculateObserverPosition())
        return;
    if (fCalibrationMode != cmCalculateObserverPosition || !fEFrame) {
        fObserverPositionM = kFixedObserverM;
        return;
    }
    const RkVector e0 = ImagePointToRWVectorM(fEFrame->getPoints(0));
    const RkVector e1 = ImagePointToRWVectorM(fEFrame->getPoints(1));
    const RkVector r0 = ImagePointToRWVectorM(fImage->UFrame()->getPoints(0));
    const RkVector r2 = ImagePointToRWVectorM(fImage->UFrame()->getPoints(2));
    const RkVector h = fImage->FrameDim()->AsVectorM();
    const double x1 = std::min(e0.X, e1.X);
    const double x2 = std::max(e0.X, e1.X);
    const double y1 = std::min(e0.Y, e1.Y);
    const double y2 = std::max(e0.Y, e1.Y);
    // The camera X splits the extent in the ratio dx1 : dx2, and its depth follows by similar
    // triangles. Example: x1 0, x2 1, r0.X 0.1 and r2.X 0.7 give dx1 0.1, dx2 0.3 and xv 0.25.
    // With h.Z 0.2, dz = 0.75 × -0.2 / 0.3 = -0.5.
    const double dx1 = std::fabs(r0.X - x1);
    const double dx2 = std::fabs(r2.X - x2);
    const double dy1 = std::fabs(r0.Y - y1);
    const double dy2 = std::fabs(r2.Y - y2);
    const double zv = -std::fabs(h.Z);
    const double dx = dx1 + dx2;
    const double dy = dy1 + dy2;
    // These are the divisors below; a zero one gives the fixed position instead of a division by
    // zero.
    if (dx == 0.0 || dy == 0.0 || dx2 == 0.0) {
        fObserverPositionM = kFixedObserverM;
        return;
    }
    const double xv = x1 + dx1 * (x2 - x1) / dx;
    const double yv = y1 + dy1 * (y2 - y1) / dy;
    const double dz = (x2 - xv) * zv / dx2;
    fObserverPositionM = Vect(xv, yv, dz);
}

RkVector TkGeometry::ImagePointToRWVectorM(const RkFPoint& aPoint) const
{
    // Example: at 1000 pixels per metre, (500, 300) becomes (0.5, 0.3, 0).
    if (!validScale(fXPixPerMetre) || !validScale(fYPixPerMetre))
        throw EkException(QStringLiteral("Image scale not set."));
    return Vect(aPoint.X / fXPixPerMetre, aPoint.Y / fYPixPerMetre, 0.0);
}

RkFPoint TkGeometry::RWVectorMToImagePoint(const RkVector& aVectorM) const
{
    RkLine line;
    // The sight line from the observer through aVectorM is cut by the image plane, and the hit is
    // scaled back to pixels with no check of the scales.
    line.MakeFromInitialAndFinalPoint(fObserverPositionM, aVectorM);
    RkPlane plane;
    plane.setPlanePoint(vZero);
    plane.setPole(zHat);
    RkVector w;
    plane.IntersectionWithLine(line, w);
    return FPoint(w.X * fXPixPerMetre, w.Y * fYPixPerMetre);
}

RkVector TkGeometry::ImagePointToCylinderAxisPlaneM(const RkFPoint& aPoint) const
{
    const RkVector v = ImagePointToRWVectorM(aPoint);
    RkLine line;
    line.MakeFromInitialAndFinalPoint(fObserverPositionM, v);
    RkPlane plane;
    // Example: diameter 0.1 and offset 0.02 put the plane at Z = 0.03.
    plane.setPlanePoint(Vect(0.0, 0.0, fCoreDiamM / 2.0 - fCoreOffsetM));
    plane.setPole(zHat);
    RkVector w;
    plane.IntersectionWithLine(line, w);
    return w;
}

void TkGeometry::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // A version 1 record holds one scale, used for both. storePixPerMetre marks the scale set, but
    // the flag read next replaces that mark.
    if (aVersion >= 2) {
        fXPixPerMetre = stream.readDouble();
        fYPixPerMetre = stream.readDouble();
    } else {
        storePixPerMetre(stream.readDouble());
    }
    fPixPerMetreSet = stream.readBool();
    fCoreOffsetM = stream.readDouble();
    fCoreOffsetSet = stream.readBool();
    fCoreDiamM = stream.readDouble();
    fCoreDiamSet = stream.readBool();
    // Any byte is kept: the mode is compared with the calculated one only.
    fCalibrationMode = static_cast<TkCalibrationMode>(stream.readU8());
    // Not stored: as a load of the image works it out, whatever this geometry measured with.
    restartObserverPosition();
}

void TkGeometry::doSaveToStream(ByteWriter& stream) const
{
    stream.writeDouble(fXPixPerMetre);
    stream.writeDouble(fYPixPerMetre);
    stream.writeBool(fPixPerMetreSet);
    stream.writeDouble(fCoreOffsetM);
    stream.writeBool(fCoreOffsetSet);
    stream.writeDouble(fCoreDiamM);
    stream.writeBool(fCoreDiamSet);
    stream.writeU8(fCalibrationMode);
}
