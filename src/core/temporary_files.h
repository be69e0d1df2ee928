#pragma once
// Temporaries beside a target: the files (and folders) a writer builds before they take the
// target's place. Each is named after its target: "." + the target's name without its
// extension + "." + 16 hex digits + ".tmp" + the target's extension, so it is hidden, keeps
// the extension (for writers that choose a format by it) and is known as the target's.
//
// While its writer lives, the temporary is held: a lock (flock) on it, which ends with the
// writer's process however that ends, and a list of this process's own, so that nothing here
// ever opens (and by closing, unlocks) a file that SQLite has open. What a killed writer left
// is neither locked nor listed, and the next writer of the same target removes it.
#include <QString>

#include <sys/types.h>

// A new name for a temporary of aTarget, in aTarget's folder (nothing is created).
QString kTemporaryNameFor(const QString& aTarget);
// Whether aName (a name without folder) is one that kTemporaryNameFor gives aTarget.
bool kIsTemporaryNameOf(const QString& aTarget, const QString& aName);
// Whether aName (a name without folder) is one that kTemporaryNameFor gives some target, or the
// rollback journal SQLite keeps beside such a temporary: what writers make before their work
// is in place, never a file of its own.
bool kIsTemporaryName(const QString& aName);

// Removes what killed writers of aTarget left in its folder: temporaries that nobody holds,
// folders with everything in them (links are removed, never followed), and the rollback
// journal SQLite left beside such a temporary. Never raises; what cannot be removed stays.
void kRemoveStaleTemporaries(const QString& aTarget);
// The same for every target in aFolder at once, for folders of many files written one by one
// (a project's photographs), which are swept when the project opens rather than by each
// write. A folder that is a symbolic link is left alone.
void kRemoveStaleTemporariesIn(const QString& aFolder);

// A writer's hold on the temporary it made.
class TkTemporaryHold {
public:
    TkTemporaryHold() = default;
    ~TkTemporaryHold() { release(); }
    TkTemporaryHold(const TkTemporaryHold&) = delete;
    TkTemporaryHold& operator=(const TkTemporaryHold&) = delete;

    // Takes hold of the temporary just made under aName and open as aDescriptor (which the
    // caller keeps; the hold has a descriptor of its own). False when the name no longer
    // leads to it, because the next writer took it for a leftover before the hold was in
    // place: the writer then makes another.
    bool take(int aDescriptor, const QString& aName);
    // Ends the hold (after the temporary was renamed or removed). Never raises.
    void release() noexcept;

private:
    int fDescriptor = -1;
    dev_t fDevice = 0;
    ino_t fInode = 0;
};
