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
#include <QStringList>

#include <sys/types.h>

// A new name for a temporary of aTarget, in aTarget's folder (nothing is created).
QString kTemporaryNameFor(const QString& aTarget);
// Whether aName (a name without folder) is one that kTemporaryNameFor gives aTarget.
bool kIsTemporaryNameOf(const QString& aTarget, const QString& aName);
// Whether aName (a name without folder) is one that kTemporaryNameFor gives some target, the
// rollback journal SQLite keeps beside such a temporary, or a staged file (kStagedNameFor): what
// writers make before their work is in place, never a file of its own.
bool kIsTemporaryName(const QString& aName);

// Removes what killed writers of aTarget left in its folder: temporaries that nobody holds,
// folders with everything in them (links are removed, never followed), and the rollback
// journal SQLite left beside such a temporary. Never raises; what cannot be removed stays.
void kRemoveStaleTemporaries(const QString& aTarget);
// The same for every target in aFolder at once, for folders of many files written one by one
// (a project's photographs), which are swept when the project opens rather than by each
// write. Staged files are not temporaries here (see TkStagedFile). A folder that is a symbolic
// link is left alone.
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

// Staged files: a change whose files take their places only once its database has committed (a
// merge's photographs) first writes each complete file beside its target, under a name derived
// from the target's as a temporary's is: "." + the target's name without its extension + "." +
// 16 hex digits + ".staged" + the target's extension. Nothing reads it there. It is held, as a
// temporary is, while its change lives. Unlike a temporary, one that nobody holds is no leftover
// by its name alone: whether it takes its target's place or goes is what the change's commit
// recorded, which only the change's owner can read. No sweep of temporaries touches it.
QString kStagedNameFor(const QString& aTarget);
// Whether aName (a name without folder) is one that kStagedNameFor gives some target.
bool kIsStagedName(const QString& aName);

class TkStagedFile {
public:
    // Copies aSource into a new staged file of aTarget, in aTarget's folder (which exists), with
    // the permissions of the file it is to replace, synced to the disk with its folder entry;
    // holds it. Raises EkFile "Cannot copy file \"<source>\" to \"<target>\"." with the reason,
    // and then nothing is left.
    TkStagedFile(const QString& aSource, const QString& aTarget);
    // Ends the hold; the staged file stays unless it was settled or removed.
    ~TkStagedFile();
    TkStagedFile(const TkStagedFile&) = delete;
    TkStagedFile& operator=(const TkStagedFile&) = delete;

    const QString& target() const { return fTarget; }
    // The staged file's path.
    const QString& staged() const { return fStaged; }
    // The digest of what it holds (kStagedDigestOf): once it has taken its place, the file there
    // is known by it.
    const QByteArray& digest() const { return fDigest; }

    // Puts the staged file in the target's place in one rename (TkFileSteps), in place of the
    // entry of that name (a symbolic link is replaced as an entry), and ends the hold; the
    // caller makes the folder durable. Raises EkFile "Cannot rename file \"<staged>\" to
    // \"<target>\"." with the system's reason: the file then stays staged, no longer held.
    void settle();
    // Removes the staged file (unless it was settled) and ends the hold. Never raises.
    void remove() noexcept;

private:
    QString fTarget;
    QString fStaged;
    QByteArray fDigest;
    TkTemporaryHold fHold;
    bool fDone = false;
};

// What kSettleStagedFile did.
enum class TkSettled {
    Moved,  // the staged file took its target's place
    Gone,   // there was no staged file (any more): nothing to do
    Held,   // a live writer holds it: it is that writer's to settle
    Failed, // the rename failed; the file stays staged
};

// Puts the staged file aStaged, which a change that committed left, in aTarget's place (as
// TkStagedFile::settle does) unless a live writer holds it; the caller makes the folder
// durable. An entry of that name that is no plain file is no staged file of a change: it is left
// alone (Gone). When the rename failed, its errno goes to aError (when given).
TkSettled kSettleStagedFile(const QString& aStaged, const QString& aTarget, int* aError = nullptr);
// The SHA-256 digest of the content of the regular file aFileName (a link is not followed), as
// TkStagedFile::digest gives it; empty when there is no such file or it cannot be read.
QByteArray kStagedDigestOf(const QString& aFileName);
// The names of the staged files in aFolder that nobody holds: those of changes that are over.
// Empty when the folder cannot be read.
QStringList kUnheldStagedFiles(const QString& aFolder);
// Removes the staged file aName of aFolder unless somebody holds it (checked again as it goes).
// Never raises.
void kRemoveStagedFile(const QString& aFolder, const QString& aName);
