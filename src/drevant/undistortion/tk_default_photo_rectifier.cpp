// The program's rectifier over the undistortion maths (undistort.h). Until those routines are
// part of the build, the rectifier refuses every photograph.
#include "drevant/undistortion/tk_photo_rectifier.h"

#if __has_include("drevant/undistortion/undistort.h")
#include "drevant/undistortion/undistort.h"
#define QUILLON_HAVE_UNDISTORT 1
#endif

namespace {

class TkDefaultPhotoRectifier final : public TkPhotoRectifier {
public:
    bool rectify(const QImage& aRaw, const TkFPointArray8& aRFrame, const RkVector& aFrDimM,
                 TkRectifiedPhoto& aResult, const Halt& aHalt,
                 const Progress& aProgress) const override
    {
#ifdef QUILLON_HAVE_UNDISTORT
        const TUndistortionProgressFunction progress = [&aProgress](TkUndistortionProgress aStep) {
            if (aProgress)
                aProgress(aStep == TkUndistortionProgress::Reset);
        };
        return Undistort(aRaw, aResult.Image, aRFrame, aFrDimM, aResult.UFrame, aResult.EFrame,
                         aResult.PixPerMetre, aHalt, progress);
#else
        (void)aRaw, (void)aRFrame, (void)aFrDimM, (void)aResult, (void)aHalt, (void)aProgress;
        return false;
#endif
    }
};

} // namespace

std::unique_ptr<TkPhotoRectifier> kMakeDefaultPhotoRectifier()
{
    return std::make_unique<TkDefaultPhotoRectifier>();
}
