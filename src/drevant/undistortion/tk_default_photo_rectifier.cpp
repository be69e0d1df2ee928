// The program's rectifier over the undistortion maths (undistort.h).
#include "drevant/undistortion/tk_photo_rectifier.h"

#include "drevant/undistortion/undistort.h"

namespace {

class TkDefaultPhotoRectifier final : public TkPhotoRectifier {
public:
    bool rectify(const QImage& aRaw, const TkFPointArray8& aRFrame, const RkVector& aFrDimM,
                 TkRectifiedPhoto& aResult, const Halt& aHalt,
                 const Progress& aProgress) const override
    {
        // Adapts the undistortion maths' progress steps to the rectifier's Progress: a Reset step
        // reports true and every other step reports false.
        const TUndistortionProgressFunction progress = [&aProgress](TkUndistortionProgress aStep) {
            // An empty Progress would throw when called, so steps are dropped when none was given.
            if (aProgress)
                aProgress(aStep == TkUndistortionProgress::Reset);
        };
        // Undistort writes the picture, frames and scale straight into aResult's fields.
        return Undistort(aRaw, aResult.Image, aRFrame, aFrDimM, aResult.UFrame, aResult.EFrame,
                         aResult.PixPerMetre, aHalt, progress);
    }
};

} // namespace

std::unique_ptr<TkPhotoRectifier> kMakeDefaultPhotoRectifier()
{
    return std::make_unique<TkDefaultPhotoRectifier>();
}
