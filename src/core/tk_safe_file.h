#pragma once
// Replacing a whole file without ever destroying the previous one. The new content is
// written to a temporary file beside the target (same folder, so the rename cannot cross
// file systems); commit() flushes it to the disk, renames it over the target and makes the
// rename durable by syncing the folder. Until then the target is untouched; a temporary
// that was never committed is removed when the object goes.
//
// Every writer of a whole file goes through this class: exports, converted files, settings,
// photographs and archives.
#include <QFile>
#include <QString>

class TkSafeFile {
public:
    enum Mode {
        ReplaceTarget, // commit() replaces an existing target
        KeepTarget,    // commit() refuses (raises) when the target exists by then
    };

    // Creates the temporary file, open for reading and writing. A replaced file keeps its
    // permissions. Raises EkFile "Cannot create file \"<target>\"." with the system's reason.
    explicit TkSafeFile(const QString& aTarget, Mode aMode = ReplaceTarget);
    ~TkSafeFile();
    TkSafeFile(const TkSafeFile&) = delete;
    TkSafeFile& operator=(const TkSafeFile&) = delete;

    const QString& target() const { return fTarget; }
    // The temporary's path, for writers that need a name (a library writing by path, or
    // SQLite): they may close and rewrite it by that name before commit().
    const QString& temporaryName() const { return fTemporary; }
    // The temporary, open for reading and writing.
    QFile& file() { return fFile; }

    // Flushes and syncs the temporary, renames it over the target and syncs the folder.
    // Raises EkFile "Cannot write file \"<target>\"." or "Cannot replace file \"<target>\"."
    // (in KeepTarget mode also when the target exists); the temporary is then removed and
    // the target left as it was.
    void commit();
    bool committed() const { return fCommitted; }

private:
    QString fTarget;
    QString fTemporary;
    Mode fMode;
    QFile fFile;
    bool fCommitted = false;
};

// Writes aBytes as the whole content of aFileName through a TkSafeFile.
void kWriteFileSafely(const QString& aFileName, const QByteArray& aBytes,
                      TkSafeFile::Mode aMode = TkSafeFile::ReplaceTarget);

// Copies aFrom to aTo through a TkSafeFile (aTo replaced only once the copy is complete).
// A copy of a file onto itself (the same file by device and inode, whatever the names)
// does nothing. Raises EkFile "Cannot copy file \"<from>\" to \"<to>\"." on failure.
void kCopyFileSafely(const QString& aFrom, const QString& aTo);

// Makes a rename or a new entry in aFolder durable. A failure is not reported: it loses
// nothing that is not already on the disk.
void kSyncFolder(const QString& aFolder);
