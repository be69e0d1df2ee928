#pragma once
// Replacing a whole file without ever destroying the previous one. The new content is
// written to a temporary file beside the target (same folder, so the rename cannot cross
// file systems); commit() flushes it to the disk, renames it over the target and makes the
// rename durable by syncing the folder. Until then the target is untouched; a temporary
// that was never committed is removed when the object goes. A process killed at any moment
// leaves the target either as it was or complete with the new content, and its temporary
// under a name derived from the target's (see temporary_files.h), which the next writer of the
// same target removes.
//
// Every writer of a whole file goes through this class: exports, converted files, settings,
// photographs and archives.
//
// A replaced target keeps its permissions; a target that is a symbolic link has the file it
// leads to replaced, and the link stays. Other hard links of a replaced file keep the old
// content, as with any replacement by rename.
#include "core/temporary_files.h"

#include <QFile>
#include <QString>

class TkSafeFile {
public:
    enum Mode {
        ReplaceTarget, // commit() replaces an existing target
        KeepTarget,    // refuses (raises) when something bears the target's name, already when
                       // the object is made and again, atomically, at commit()
        ReplaceEntry,  // commit() replaces whatever bears the target's name, a symbolic link
                       // included, never the file a link leads to (writing into a folder of
                       // many entries, such as a project's photographs); its folder's owner
                       // removes stale temporaries (kRemoveStaleTemporariesIn), not each write
        KeepEntry,     // refuses as KeepTarget does (a symbolic link bearing the name is an
                       // entry that is kept); stale temporaries are its folder's owner's, as
                       // with ReplaceEntry
    };

    // Removes what killed writers of the target left, then creates the temporary file, open
    // for reading and writing, held until it is committed or removed. Its name starts with a
    // dot and keeps the target's extension (for writers that choose a format by it). Raises
    // EkFile "Cannot create file \"<target>\"." with the system's reason, or in KeepTarget
    // mode "Cannot replace file \"<target>\"." when the target exists.
    explicit TkSafeFile(const QString& aTarget, Mode aMode = ReplaceTarget);
    // The same with a temporary of a fixed name in the target's folder, for a writer that
    // holds a lock keeping every other writer of aTarget away: whatever a writer killed
    // part-way left under that name is replaced, so nothing piles up after crashes.
    TkSafeFile(const QString& aTarget, Mode aMode, const QString& aTemporary);
    ~TkSafeFile();
    TkSafeFile(const TkSafeFile&) = delete;
    TkSafeFile& operator=(const TkSafeFile&) = delete;

    // The target as given.
    const QString& target() const { return fTarget; }
    // The temporary's path, for writers that need a name (a library writing by path, or
    // SQLite): they close file() first and may rewrite the temporary by that name, and
    // must have closed it again before commit().
    const QString& temporaryName() const { return fTemporary; }
    // The temporary, open for reading and writing.
    QFile& file() { return fFile; }

    // Flushes and syncs the temporary, renames it over the target and syncs the folder.
    // Raises EkFile "Cannot write file \"<target>\"." (also when a write through file()
    // failed earlier) or "Cannot replace file \"<target>\"." (in KeepTarget mode also when
    // the target exists); the temporary is then removed at once and the target left as it
    // was. Once committed or failed, the object is done: a further commit() raises.
    void commit();
    bool committed() const { return fState == State::Committed; }

private:
    enum class State { Writing, Committed, Failed };

    void create(const QString& aTemporary);
    [[noreturn]] void fail(const QString& aMessage, const QString& aReason);

    QString fTarget;
    QString fReplaced; // the file the rename replaces: the target, or what its link leads to
    QString fTemporary;
    Mode fMode;
    QFile fFile;
    TkTemporaryHold fHold;
    State fState = State::Writing;
};

// Writes aBytes as the whole content of aFileName through a TkSafeFile.
void kWriteFileSafely(const QString& aFileName, const QByteArray& aBytes,
                      TkSafeFile::Mode aMode = TkSafeFile::ReplaceTarget);

// Copies aFrom to aTo through a TkSafeFile in aMode (aTo replaced only once the copy is
// complete). A copy of a file onto itself does nothing: the same file by device and inode,
// whatever the names (another path, a hard link, and in ReplaceTarget mode also a symbolic link
// at aTo; in the other modes a link at aTo is an entry of its own). A source whose name is not
// UTF-8 (given with U+FFFD for the bytes that could not be read) is the one entry of its folder
// whose name reads so. Raises EkFile "Cannot copy file \"<from>\" to \"<to>\"." on failure.
void kCopyFileSafely(const QString& aFrom, const QString& aTo,
                     TkSafeFile::Mode aMode = TkSafeFile::ReplaceTarget);

// Makes a rename or a new entry in aFolder durable. A failure is not reported: it loses
// nothing that is not already on the disk.
void kSyncFolder(const QString& aFolder);
