#pragma once
// What the undistorter needs of the images of the open project. The undistorter names an image
// only by its identity and asks here each time it needs the image, so an image that was removed
// or belongs to a project that is no longer open is simply not found; nothing it holds can
// dangle.
//
// Everything here is called on the user-interface thread.
#include "core/guid.h"
#include "maths/fixed_arrays.h"
#include "maths/rk_vector.h"

#include <QString>

// Copies of what the worker needs to rectify one image.
struct TkUndistortionSource {
    QString RawFileName;         // the raw photograph
    QString UndistortedFileName; // where the rectified photograph goes
    TkFPointArray8 RawFrame{};   // the eight frame markers on the raw photograph, pixels
    RkVector FrameDimensionsM;   // the frame's length (X) and width (Y), metres
};

// Where the rectification put the frame, and its scale.
struct TkUndistortionFrames {
    TkFPointArray4 UFrame{};
    TkFPointArray2 EFrame{};
    double PixPerMetre = 0.0;
};

class TkUndistortionImages {
public:
    TkUndistortionImages() = default;
    virtual ~TkUndistortionImages() = default;
    TkUndistortionImages(const TkUndistortionImages&) = delete;
    TkUndistortionImages& operator=(const TkUndistortionImages&) = delete;

    // True when aImage names an image in the open project's image container.
    virtual bool containsImage(const TkGUID& aImage) const = 0;
    // The image's name as shown to the user; "" for an image that is not found.
    virtual QString imageName(const TkGUID& aImage) const = 0;
    // Fills aSource for an image of the open project that can be undistorted: its raw
    // photograph exists, it has an undistorted-file name and a frame size. False otherwise.
    // Raises when the image's photograph folders lead outside its project.
    virtual bool undistortionSource(const TkGUID& aImage, TkUndistortionSource& aSource) const = 0;
    // Where the image's rectified photograph goes; "" when the image is not found or has no
    // such name.
    virtual QString undistortedFileName(const TkGUID& aImage) const = 0;
    // Called once the rectified photograph has replaced the image's undistorted file: in one
    // blocked change of the image, places its extent and undistorted frames, sets its pixels
    // per metre, places its tray dividers again and saves it to the project database; then the
    // image transmits. May raise.
    virtual void applyUndistortion(const TkGUID& aImage, const TkUndistortionFrames& aFrames) = 0;
    // Saves the open project (nothing without one). May raise.
    virtual void saveProject() = 0;
};
