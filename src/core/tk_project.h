#pragma once
// A project: one database file that the user opens, saves and closes as a document.
// The project owns its database and, from OpenFile to CloseFile, holds an exclusive
// lock file beside it (the file's name with its extension replaced by the project
// extension followed by "Lock$"), so that no second program instance, and no second
// project of this one, opens the same file.
//
// Paths use '/': FilePath is the folder without a trailing '/', Name the file name
// without folder and extension, FileName the three joined. The extension is the
// project's own (GetFileExtension), or the one the file was given when that differs
// from it only in case.
#include "core/lock_file.h"
#include "core/tk_db_persistent.h"

#include <QString>

#include <memory>

class TkDatabase;

class TkProject : public TkDBPersistent {
public:
    TkProject();
    ~TkProject() override;

    // The project's database, made by makeDatabase on first use (closed).
    TkDatabase* Database();
    const TkDatabase* Database() const;

    QString FilePath() const { return fFilePath; }
    QString Name() const { return fName; }
    QString FileName() const;
    // Closes the file (database and lock), then takes the folder of aValue as FilePath
    // and its file name without the last extension as Name, and creates the folder
    // with every missing parent; transmits once. Setting a name of another type
    // ("Drevant.Model") therefore names the project file that belongs to it. Raises
    // EkPersistent, changing nothing, when aValue has no folder or the folder cannot be
    // created.
    void setFileName(const QString& aValue);
    // What FileName would read after setFileName(aValue).
    QString FileNameFor(const QString& aValue) const;
    // Creates the folder setFileName(aValue) would create; raises as it does.
    void CreateFolderFor(const QString& aValue) const;

    // The project file's extension, with its dot (".LogFormats").
    virtual QString GetFileExtension() const = 0;

    // Locks aFileName, then opens its database (a missing file is created, the schema
    // made; an existing file and its journal are left for SQLite to open and, after a
    // crash, to replay). When the database fails to open, the lock stays held until
    // CloseFile.
    virtual void OpenFile(const QString& aFileName);
    // OpenFile, then Load, with the schema's changes to the file (tables made, version
    // stamped) committed only once everything loaded: a file refused while loading is left
    // as it was. When opening or loading fails, the database is closed again and the lock
    // stays held until CloseFile.
    void OpenAndLoad(const QString& aFileName);
    // Locks aFileName (or takes over aLock, already acquired for it), deletes the file
    // and its stale "-journal", "-wal" and "-shm" companions, then opens a new database
    // in its place. Nothing is deleted unless the lock was taken.
    void OpenNewFile(const QString& aFileName, TkLockFile aLock = TkLockFile());
    // Closes the database, then releases and deletes the lock file.
    void CloseFile();

    // LoadFromDB with the own database.
    void Load();
    // SaveToDB with the own database. Raises EkPersistent "Database file not open."
    // when the database is not open, rather than writing nothing.
    void Save();

    // The lock file that belongs to aFileName: its extension replaced by the project's,
    // followed by "Lock$". An extension that differs from the project's only in case is
    // kept as spelt ("B.logformats" locks "B.logformatsLock$"), so that two files whose
    // names differ only there never share a lock.
    QString LockFileNameFor(const QString& aFileName) const;
    // The lock file last acquired (kept after its release).
    QString LockFileName() const { return fLockFile.FileName(); }
    bool IsLocked() const { return fLockFile.IsHeld(); }
    // Whether aFileName leads to the file whose database this project has open (the
    // same path, or another path to the same file).
    bool IsOpenFile(const QString& aFileName) const;

protected:
    // The database object of the file type, closed.
    virtual std::unique_ptr<TkDatabase> makeDatabase() = 0;

private:
    void acquireFileLock(const QString& aFileName);
    void releaseFileLock();

    std::unique_ptr<TkDatabase> fDatabase;
    TkLockFile fLockFile;
    QString fFilePath;
    QString fName;
    QString fExtension;
};
