#pragma once
// Where long file work (packing or restoring an archive) shows its progress. The model
// layer knows only this interface; the window that shows it lives with the widgets.
//
// An implementation runs the work to its end, on whatever thread it chooses, and returns
// only then; what the work raised is raised again on the calling thread. The work reports
// the fraction done through the function it is given, from the thread it runs on.
#include <QString>

#include <functional>

class TkArchiveProgress {
public:
    // Takes the fraction done, 0 to 1; callable from the thread the work runs on.
    using Report = std::function<void(double aFraction)>;
    using Work = std::function<void(const Report& aReport)>;

    TkArchiveProgress() = default;
    virtual ~TkArchiveProgress() = default;
    TkArchiveProgress(const TkArchiveProgress&) = delete;
    TkArchiveProgress& operator=(const TkArchiveProgress&) = delete;

    // Runs aWork under a window captioned aCaption and returns when it has ended;
    // raises what aWork raised.
    virtual void run(const QString& aCaption, const Work& aWork) = 0;

    // Runs aWork on the calling thread and shows nothing: tests, model code without a
    // user interface, and callers that were given no progress.
    static void runSilently(const Work& aWork)
    {
        aWork([](double) {});
    }
};
