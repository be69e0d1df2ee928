#pragma once
// What the undistortion worker asks of the rectification: a decoded core-tray photograph and its
// eight frame markers in, the rectified picture with the frame's place and scale in it out. The
// worker holds the rectifier through this interface so that tests can put their own in its place;
// kMakeDefaultPhotoRectifier gives the program's own.
#include "maths/fixed_arrays.h"
#include "maths/rk_vector.h"

#include <QImage>

#include <functional>
#include <memory>

// What a rectification produces: the picture, the frame's corners in it (clockwise from
// top-left), its top-left and bottom-right corners, and its pixels per metre.
struct TkRectifiedPhoto {
    QImage Image;
    TkFPointArray4 UFrame{};
    TkFPointArray2 EFrame{};
    double PixPerMetre = 0.0;
};

class TkPhotoRectifier {
public:
    // Asked repeatedly whether to stop.
    using Halt = std::function<bool()>;
    // Told true to reset the progress (once, before the pixels are worked out), false for each
    // step (at most a hundred per photograph).
    using Progress = std::function<void(bool aReset)>;

    TkPhotoRectifier() = default;
    virtual ~TkPhotoRectifier() = default;
    TkPhotoRectifier(const TkPhotoRectifier&) = delete;
    TkPhotoRectifier& operator=(const TkPhotoRectifier&) = delete;

    // Rectifies aRaw, whose frame markers are aRFrame (pixels) and whose frame measures
    // aFrDimM (X the length along the top side, Y the width, metres). False when it cannot be
    // done. A halted rectification may return either; the caller asks aHalt afterwards. Runs
    // on the worker thread and may raise (the worker counts that as a failure).
    virtual bool rectify(const QImage& aRaw, const TkFPointArray8& aRFrame, const RkVector& aFrDimM,
                         TkRectifiedPhoto& aResult, const Halt& aHalt,
                         const Progress& aProgress) const = 0;
};

// The program's rectifier: the per-side perspective maps of the frame markers.
std::unique_ptr<TkPhotoRectifier> kMakeDefaultPhotoRectifier();
