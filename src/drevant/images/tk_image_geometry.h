#pragma once
// The geometry of an image: the scale that turns pixels of the undistorted image into metres,
// the core's offset and diameter, and the camera position in the image's real-world frame
// (X, Y in metres along the image, the image plane Z = 0, the camera at negative Z). The
// camera position is recalculated whenever the scale, the mode, the image or its extent frame
// changes; it is not stored. A load starts it from (0, 0, 0) and calculates it where it can, so
// reading a record and a change of the scale or of the image's frame dimension start it there
// too (restartObserverPosition): memory then measures what a fresh load of the file measures.
#include "core/tk_persistent.h"
#include "maths/rk_fpoint.h"
#include "maths/rk_vector.h"

class TkEFrame;
class TkImage;

class TkGeometry : public TkPersistent {
    TK_RECORD_INFO("{C12994F3-FAD2-40B5-B986-6A2B4676856F}", 2, "TkGeometry")

public:
    enum TkCalibrationMode : quint8 {
        cmCalculateObserverPosition = 0,
        cmUseFixedObserverPosition = 1,
    };

    // Listens to the image's extent frame, then to the image.
    explicit TkGeometry(TkImage* aImage);
    ~TkGeometry() override;

    double XPixPerMetre() const { return fXPixPerMetre; }
    double YPixPerMetre() const { return fYPixPerMetre; }
    bool PixPerMetreSet() const { return fPixPerMetreSet; }
    // Both scales are positive finite numbers: pixels convert to metres. Without, nothing on
    // the image can be measured (ImagePointToRWVectorM raises).
    bool ScaleUsable() const;
    // Both scales, marked as set explicitly. Raises EkException "Image scale must be a
    // positive finite number." for any other value (nothing changed).
    void setPixPerMetre(double aPixPerMetre);
    // Both scales stored directly: not marked as set, no notification.
    void storeScales(double aXPixPerMetre, double aYPixPerMetre);

    double CoreOffsetM() const { return fCoreOffsetM; }
    bool CoreOffsetSet() const { return fCoreOffsetSet; }
    // Raises EkException "Core offset must be a finite number." for NaN or infinity.
    void setCoreOffsetM(double aCoreOffsetM);
    double CoreDiamM() const { return fCoreDiamM; }
    bool CoreDiamSet() const { return fCoreDiamSet; }
    // Raises EkException "Core diameter must be a finite number, not negative." otherwise.
    void setCoreDiamM(double aCoreDiamM);
    TkCalibrationMode CalibrationMode() const { return fCalibrationMode; }
    void setCalibrationMode(TkCalibrationMode aCalibrationMode);
    const RkVector& ObserverPositionM() const { return fObserverPositionM; }

    // Where it cannot be calculated (see canCalculateObserverPosition), the observer keeps its
    // place.
    void calculateObserverPosition();
    // The observer as a load gives it: at (0, 0, 0), then calculated where it can be. No
    // notification.
    void restartObserverPosition();

    // (X / XPixPerMetre, Y / YPixPerMetre, 0). Raises EkException "Image scale not set."
    // when either scale is not a positive finite number.
    RkVector ImagePointToRWVectorM(const RkFPoint& aPoint) const;
    // The point through the observer projected onto the image plane, in pixels.
    RkFPoint RWVectorMToImagePoint(const RkVector& aVectorM) const;
    // Where the sight line through an image point meets the plane of the core axis.
    RkVector ImagePointToCylinderAxisPlaneM(const RkFPoint& aPoint) const;

protected:
    void doReceive(TkRadio* aSender) override;
    void doDisconnect(TkRadio* aRadio) override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    // setPixPerMetre without its check: a version 1 record's scale is kept as stored.
    void storePixPerMetre(double aPixPerMetre);
    bool canCalculateObserverPosition() const;

    TkImage* fImage;
    TkEFrame* fEFrame;
    double fXPixPerMetre = 0.0;
    double fYPixPerMetre = 0.0;
    bool fPixPerMetreSet = false;
    double fCoreOffsetM = 0.0;
    bool fCoreOffsetSet = false;
    double fCoreDiamM = 0.0;
    bool fCoreDiamSet = false;
    TkCalibrationMode fCalibrationMode = cmUseFixedObserverPosition;
    RkVector fObserverPositionM;
};
