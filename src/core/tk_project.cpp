/*
 * Ties a project's file name, its lock file and its database together. Each way of opening
 * (OpenFile, OpenAndLoad, OpenNewFile) first closes whatever was open, then takes the lock for the
 * target file before the database touches it. CloseFile undoes both, the database first. Folder,
 * name and extension are kept apart and joined by joinFileName, so FileName and FileNameFor follow
 * one rule. The database object is made on first use and kept across closes.
 */
#include "core/tk_project.h"

#include "core/ek_exception.h"
#include "core/file_names.h"
#include "core/files_misc.h"
#include "core/tk_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty path gives the bare name, and a path that already ends in '/' gets no second one:
// ("/a/", "B", ".x") gives "/a/B.x".
QString joinFileName(const QString& aPath, const QString& aName, const QString& aExtension)
{
    if (aPath.isEmpty())
        return aName + aExtension;
    if (aPath.endsWith(QLatin1Char('/')))
        return aPath + aName + aExtension;
    return aPath + QLatin1Char('/') + aName + aExtension;
}

// Deletes a file that is being replaced, with the journal, WAL and shared-memory files
// an earlier crash may have left beside it: a new database must never meet a stale
// journal of the old one. The companions go first.
void removeReplacedFile(const QString& aFileName)
{
    // The empty suffix comes last, so the file itself goes only after its companions. A missing
    // file (ENOENT) counts as removed; any other failure raises before the main file is touched.
    for (const char* suffix : {"-journal", "-wal", "-shm", ""}) {
        const QString name = aFileName + QLatin1String(suffix);
        const QByteArray path = QFile::encodeName(name);
        if (::unlink(path.constData()) == 0)
            continue;
        const int error = errno;
        if (error != ENOENT)
            throw EkPersistent(
                QStringLiteral("Cannot replace file \"%1\".").arg(aFileName),
                QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(std::strerror(error))));
    }
}

} // namespace

TkProject::TkProject() = default;

TkProject::~TkProject()
{
    CloseFile();
}

TkDatabase* TkProject::Database()
{
    // Made once and kept after CloseFile, so later opens reuse the same object.
    if (!fDatabase)
        fDatabase = makeDatabase();
    return fDatabase.get();
}

const TkDatabase* TkProject::Database() const
{
    // Goes through the non-const overload so that a const caller also gets the database made on
    // first use.
    return const_cast<TkProject*>(this)->Database();
}

QString TkProject::FileName() const
{
    if (fFilePath.isEmpty() && fName.isEmpty() && fExtension.isEmpty())
        return QString();
    return joinFileName(fFilePath, fName, fExtension);
}

QString TkProject::FileNameFor(const QString& aValue) const
{
    const FileParts parts = splitFileName(aValue, GetFileExtension());
    return joinFileName(parts.path, parts.name, parts.extension);
}

void TkProject::CreateFolderFor(const QString& aValue) const
{
    const FileParts parts = splitFileName(aValue, GetFileExtension());
    if (parts.path.isEmpty())
        throw EkPersistent(QStringLiteral("Cannot create folder for \"%1\".").arg(aValue));
    if (!kForceDirectories(parts.path))
        throw EkPersistent(QStringLiteral("Cannot create folder \"%1\".").arg(parts.path));
}

void TkProject::setFileName(const QString& aValue)
{
    CloseFile();
    // The folder is made before any field changes, so a failure leaves the old name as it was,
    // though the file is closed by then.
    CreateFolderFor(aValue);
    const FileParts parts = splitFileName(aValue, GetFileExtension());
    // The three fields change under one BlockTransmit, so listeners hear one change rather than
    // three.
    BlockTransmit([&]() {
        fFilePath = parts.path;
        fName = parts.name;
        fExtension = parts.extension;
    });
}

// The extension is replaced by the project's own; a file of this type whose extension differs
// from it only in case keeps its spelling, since two such names are two files here and must
// not share one lock.
QString TkProject::LockFileNameFor(const QString& aFileName) const
{
    const qsizetype slash = aFileName.lastIndexOf(QLatin1Char('/'));
    // A dot before the last slash belongs to a folder: "/a.b/C" has no extension, and its lock is
    // "/a.b/C" followed by the project extension and "Lock$".
    const qsizetype dot = aFileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? aFileName.left(dot) : aFileName;
    const QString extension = dot > slash ? aFileName.mid(dot) : QString();
    const QString lockExtension =
        extension.compare(GetFileExtension(), Qt::CaseInsensitive) == 0 ? extension
                                                                          : GetFileExtension();
    return stem + lockExtension + QStringLiteral("Lock$");
}

bool TkProject::IsOpenFile(const QString& aFileName) const
{
    if (!fDatabase || !fDatabase->IsOpen())
        return false;
    const QString openName = fDatabase->FileName();
    // Cleaned absolute paths settle the plain case without stat. Otherwise device and inode catch
    // links and other spellings of one file; if either stat fails, the answer is false.
    if (QDir::cleanPath(QFileInfo(openName).absoluteFilePath()) ==
        QDir::cleanPath(QFileInfo(aFileName).absoluteFilePath()))
        return true;
    struct stat open {};
    struct stat other {};
    return ::stat(QFile::encodeName(openName).constData(), &open) == 0 &&
           ::stat(QFile::encodeName(aFileName).constData(), &other) == 0 &&
           open.st_dev == other.st_dev && open.st_ino == other.st_ino;
}

void TkProject::acquireFileLock(const QString& aFileName)
{
    // A second lock on the same project is refused rather than swapped in, since the file already
    // open would lose its lock.
    if (fLockFile.IsHeld())
        throw EkPersistent(QStringLiteral("File locked internally."));
    fLockFile.Acquire(LockFileNameFor(aFileName));
}

void TkProject::releaseFileLock()
{
    fLockFile.Release();
}

void TkProject::OpenFile(const QString& aFileName)
{
    CloseFile();
    acquireFileLock(aFileName);
    Database()->Open(aFileName);
}

void TkProject::OpenAndLoad(const QString& aFileName)
{
    CloseFile();
    acquireFileLock(aFileName);
    TkDatabase* db = Database();
    db->OpenHoldingSchema(aFileName);
    try {
        Load();
        db->CommitSchema();
    } catch (...) {
        // A failure in Load or in committing the schema goes to CloseAfterFailure with the
        // exception, and the lock stays held.
        db->CloseAfterFailure(std::current_exception());
    }
}

void TkProject::OpenNewFile(const QString& aFileName, TkLockFile aLock)
{
    CloseFile();
    // A lock already taken for this very file is adopted, as SaveProjectAs does. Any other is
    // released and a fresh one acquired, so removeReplacedFile runs only under the lock.
    if (aLock.IsHeld() && aLock.FileName() == LockFileNameFor(aFileName)) {
        fLockFile = std::move(aLock);
    } else {
        aLock.Release();
        acquireFileLock(aFileName);
    }
    removeReplacedFile(aFileName);
    Database()->Open(aFileName);
}

void TkProject::CloseFile()
{
    // The database closes before the lock goes, so another instance cannot take the lock while
    // this one still has the file open.
    if (fDatabase)
        fDatabase->Close();
    releaseFileLock();
}

void TkProject::Load()
{
    LoadFromDB(Database());
}

void TkProject::Save()
{
    TkDatabase* db = Database();
    if (!db->IsOpen())
        throw EkPersistent(QStringLiteral("Database file not open."));
    SaveToDB(db);
}
