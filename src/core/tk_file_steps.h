#pragma once
// The file-system calls of a change made of several renames, in one place so that the order
// of the steps can be proven: a test puts calls of its own in place that fail at a chosen step.
#include <QString>

class TkFileSteps {
public:
    virtual ~TkFileSteps() = default;
    // Give aTo as a second name of aFrom (link(2)); false with errno set on failure.
    virtual bool link(const QString& aFrom, const QString& aTo);
    // rename(2), which replaces aTo in one step; false with errno set on failure.
    virtual bool rename(const QString& aFrom, const QString& aTo);
    // Renames aFrom to aTo unless an entry bears that name (a dangling link included): the
    // kernel's refusing rename; where the file system cannot refuse by itself, a hard link (which
    // never replaces either) and the removal of the old name; where it has no hard links either,
    // a check just before a plain rename (exact only for callers whose lock keeps other writers
    // away). False with errno set on failure (EEXIST when aTo exists).
    virtual bool renameNoReplace(const QString& aFrom, const QString& aTo);

    // The calls in use: the system's, unless an Override is alive.
    static TkFileSteps& current();

    // Puts aSteps in use for its lifetime (tests).
    class Override {
    public:
        explicit Override(TkFileSteps& aSteps);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        TkFileSteps* fPrevious;
    };
};

// Moves aFrom to aTo (renameNoReplace) and makes the move durable. Raises EkFile "Cannot
// rename file \"<from>\" to \"<to>\"." with the system's reason when it fails; aFrom is then
// where it was and an entry named aTo is untouched.
void kMoveFileNoReplace(const QString& aFrom, const QString& aTo);

// Puts aReplacement (a complete file in aFileName's folder, closed) in aFileName's place and
// keeps the file it replaces as aKeepAs (in the same folder), replacing an earlier aKeepAs only
// once the replacement has taken the name. Raises EkFile on failure, and then everything is as
// it was: aFileName the original, an earlier aKeepAs untouched, aReplacement left for its
// owner to remove (unless it had already taken aFileName's place when the last step failed:
// the original is put back over it then, and it is gone). Should even putting the original
// back fail, the error names where it is.
void kReplaceKeepingPrevious(const QString& aFileName, const QString& aReplacement,
                             const QString& aKeepAs);
