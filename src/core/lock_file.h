#pragma once
// An exclusive lock file: created if missing, opened for reading and writing and
// locked with flock(LOCK_EX | LOCK_NB) from Acquire to Release. The lock belongs to
// the open file description, so a second Acquire of the same file is refused both
// in another process and in this one.
//
// Release deletes the file while still holding the lock and only then closes it.
// Another opener may have opened the old file just before it was deleted and lock
// it just after: Acquire therefore checks, after locking, that the name still leads
// to the locked file (same device and inode) and otherwise starts again with the
// file now there.
#include <QString>

class TkLockFile {
public:
    TkLockFile() = default;
    ~TkLockFile();
    TkLockFile(TkLockFile&& aOther) noexcept;
    TkLockFile& operator=(TkLockFile&& aOther) noexcept;
    TkLockFile(const TkLockFile&) = delete;
    TkLockFile& operator=(const TkLockFile&) = delete;

    // Takes the lock of aFileName. Raises EkPersistent "File locked internally." when
    // this object holds a lock already, and "File locked externally." when the file
    // is locked by anyone else or cannot be created or opened (the reason is kept as
    // the exception's cause). A lock file left behind by a program that ended without
    // releasing it is simply taken.
    void Acquire(const QString& aFileName);
    // Deletes the lock file and closes it; does nothing when no lock is held. Never raises.
    void Release() noexcept;

    bool IsHeld() const { return fHandle >= 0; }
    // The lock file last acquired (kept after release).
    QString FileName() const { return fFileName; }

private:
    int fHandle = -1;
    QString fFileName;
};
