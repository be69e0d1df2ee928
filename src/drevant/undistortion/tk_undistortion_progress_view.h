#pragma once
// The window that shows the undistorter's queue and progress, as the undistorter sees it. The
// window itself lives with the widgets; the undistorter creates it through a factory when a run
// starts and releases it when the run ends or is cancelled.
class TkUndistortionProgressView {
public:
    TkUndistortionProgressView() = default;
    virtual ~TkUndistortionProgressView() = default;
    TkUndistortionProgressView(const TkUndistortionProgressView&) = delete;
    TkUndistortionProgressView& operator=(const TkUndistortionProgressView&) = delete;

    // The image being undistorted changed (or none is); the progress starts again from 0.
    virtual void UpdateCurrentImage() = 0;
    virtual void IncrementProgress() = 0;
    virtual void ResetProgress() = 0;
    // The current image could not be undistorted: the progress goes back to 0.
    virtual void NotifyUndistortionFailure() = 0;
    // The undistorter is done with the window: from here on the window never calls it again,
    // and it frees itself once its own event handlers have returned (it may be in one now).
    virtual void Release() = 0;
};
