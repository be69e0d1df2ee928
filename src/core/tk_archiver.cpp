#include "core/tk_archiver.h"

#include "core/ek_exception.h"
#include "core/temporary_files.h"
#include "core/tk_archive_entries.h"
#include "core/tk_archive_progress.h"
#include "core/tk_archive_restore.h"
#include "core/tk_safe_file.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace archive_detail;

namespace {

// ---------------------------------------------------------------------------------------
// Masks

QChar folded(QChar aChar)
{
    return aChar.toCaseFolded();
}

// "*" and "?" against the whole of aText, ignoring case.
bool wildcardMatch(QStringView aPattern, QStringView aText)
{
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (t < aText.size()) {
        if (p < aPattern.size() && aPattern[p] == QLatin1Char('*')) {
            starP = p++;
            starT = t;
        } else if (p < aPattern.size() &&
                   (aPattern[p] == QLatin1Char('?') || folded(aPattern[p]) == folded(aText[t]))) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < aPattern.size() && aPattern[p] == QLatin1Char('*'))
        ++p;
    return p == aPattern.size();
}

// ---------------------------------------------------------------------------------------
// Archive

// Photographs and archives gain nothing from deflating.
bool isStoredAsIs(const QByteArray& aEntryName)
{
    const qsizetype slash = aEntryName.lastIndexOf('/');
    const qsizetype dot = aEntryName.lastIndexOf('.');
    if (dot < 0 || dot < slash)
        return false;
    const QByteArray extension = aEntryName.mid(dot + 1).toLower();
    return extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "zip";
}

// Windows' file time: 100 ns steps since 1601, the unit of the archive's time field.
quint64 ticksOf(const timespec& aTime)
{
    constexpr qint64 kTo1970 = 11644473600;
    return static_cast<quint64>((static_cast<qint64>(aTime.tv_sec) + kTo1970) * 10'000'000 +
                                aTime.tv_nsec / 100);
}

struct SourceFile {
    QByteArray path;      // as the system names it
    QByteArray entryName; // relative to the folder, "/" between folders
    QString relative;     // entryName as text, for the masks
    zip_uint64_t size = 0;
    time_t mtime = 0;
    quint64 ticks = 0; // the modification time to 100 ns, as the archive keeps it
};

using FileId = std::pair<dev_t, ino_t>;

// What the folder holds: the files to consider, and every entry by its relative path with
// whether it is a folder (a link to a folder is not one), so that the archive keeps no entry
// the folder now contradicts.
struct FolderListing {
    std::vector<SourceFile> files;
    std::map<QByteArray, bool> isFolder;
};

// Lists the folder's regular files (links to files stand for the files), leaving out the
// archive itself (aOmitted, by device and inode) and every writer's temporaries: what another
// program or this one is writing is archived once it has taken its place, never half-written.
// An entry that goes between the folder's listing and its own is left out.
class FolderWalk {
public:
    FolderWalk(const std::set<FileId>& aOmitted, FolderListing& aListing)
        : fOmitted(aOmitted), fListing(aListing)
    {
    }

    void walk(const QByteArray& aFolder, const QByteArray& aRelative)
    {
        std::vector<QByteArray> names;
        if (!readNames(aFolder, names, !aRelative.isEmpty()))
            return; // a folder that went
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            if (kIsTemporaryName(QFile::decodeName(name)))
                continue;
            const QByteArray path = aFolder + '/' + name;
            const QByteArray relative = aRelative.isEmpty() ? name : aRelative + '/' + name;
            struct stat linkStat {};
            if (::lstat(path.constData(), &linkStat) != 0) {
                const int error = errno;
                if (error == ENOENT)
                    continue;
                throw EkFile(
                    QStringLiteral("Cannot read file %1.").arg(quoted(QFile::decodeName(path))),
                    errnoText(error));
            }
            fListing.isFolder[relative] = S_ISDIR(linkStat.st_mode);
            if (S_ISDIR(linkStat.st_mode)) {
                walk(path, relative);
                continue;
            }
            struct stat fileStat = linkStat;
            if (S_ISLNK(linkStat.st_mode)) {
                // A link to a file stands for the file; links to folders are not followed. A
                // link that leads nowhere is an error, unless the link itself went meanwhile.
                if (::stat(path.constData(), &fileStat) != 0) {
                    const int error = errno;
                    if (error == ENOENT && ::lstat(path.constData(), &linkStat) != 0 &&
                        errno == ENOENT) {
                        fListing.isFolder.erase(relative);
                        continue;
                    }
                    throw EkFile(
                        QStringLiteral("Cannot read file %1.").arg(quoted(QFile::decodeName(path))),
                        errnoText(error));
                }
            }
            if (!S_ISREG(fileStat.st_mode))
                continue; // folders behind links, pipes, sockets, devices
            if (fOmitted.count(FileId(fileStat.st_dev, fileStat.st_ino)) != 0)
                continue;
            SourceFile file;
            file.path = path;
            file.entryName = relative;
            file.relative = QFile::decodeName(relative);
            file.size = static_cast<zip_uint64_t>(fileStat.st_size);
            file.mtime = fileStat.st_mtime;
            file.ticks = ticksOf(fileStat.st_mtim);
            fListing.files.push_back(std::move(file));
        }
    }

private:
    // The names in aFolder; false when aMayHaveGone and the folder is gone.
    static bool readNames(const QByteArray& aFolder, std::vector<QByteArray>& aNames,
                          bool aMayHaveGone)
    {
        DIR* dir = ::opendir(aFolder.constData());
        if (dir == nullptr) {
            const int error = errno;
            if (error == ENOENT && aMayHaveGone)
                return false;
            throw EkFile(
                QStringLiteral("Cannot read folder %1.").arg(quoted(QFile::decodeName(aFolder))),
                errnoText(error));
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                aNames.emplace_back(entry->d_name);
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0)
            throw EkFile(
                QStringLiteral("Cannot read folder %1.").arg(quoted(QFile::decodeName(aFolder))),
                errnoText(error));
        return true;
    }

    const std::set<FileId>& fOmitted;
    FolderListing& fListing;
};

// The first file that could not be read while the archive was written, and the files that
// were gone when their turn came.
struct ReadFailure {
    QByteArray path;
    QString reason;
    std::set<QByteArray> vanished;
};

// One file as a libzip source: opened when libzip starts on its entry, read straight from
// the system, so a file that cannot be read is known by name.
class FileSource {
public:
    FileSource(const SourceFile& aFile, ReadFailure& aFailure)
        : fPath(aFile.path), fSize(aFile.size), fMtime(aFile.mtime), fFailure(aFailure)
    {
        zip_error_init(&fError);
    }
    ~FileSource()
    {
        closeFile();
        zip_error_fini(&fError);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    static zip_int64_t callback(void* aState, void* aData, zip_uint64_t aLength,
                                zip_source_cmd_t aCommand)
    {
        auto* self = static_cast<FileSource*>(aState);
        switch (aCommand) {
        case ZIP_SOURCE_OPEN:
            return self->open();
        case ZIP_SOURCE_READ:
            return self->read(static_cast<char*>(aData), aLength);
        case ZIP_SOURCE_CLOSE:
            self->closeFile();
            return 0;
        case ZIP_SOURCE_STAT: {
            if (aLength < sizeof(zip_stat_t))
                return self->fail(ZIP_ER_INVAL, 0, QString());
            auto* stat = static_cast<zip_stat_t*>(aData);
            zip_stat_init(stat);
            stat->size = self->fSize;
            stat->mtime = self->fMtime;
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->fError, aData, aLength);
        case ZIP_SOURCE_FREE:
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self->fError, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

private:
    zip_int64_t open()
    {
        closeFile();
        // Not blocking on a pipe that took the file's place.
        fFd = ::open(fPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if ((fFd < 0 && errno == ENOENT) ||
            (fFd >= 0 && ::fstat(fFd, &st) == 0 && !S_ISREG(st.st_mode))) {
            // Gone, or no longer a file.
            closeFile();
            fFailure.vanished.insert(fPath);
            return fail(ZIP_ER_OPEN, ENOENT, QString());
        }
        if (fFd < 0)
            return fail(ZIP_ER_OPEN, errno, errnoText(errno));
        (void)::posix_fadvise(fFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        fRemaining = fSize;
        return 0;
    }

    // Reads no more than the size the entry was given; a file that ends sooner changed
    // while it was packed and fails rather than giving a short entry.
    zip_int64_t read(char* aData, zip_uint64_t aLength)
    {
        const zip_uint64_t wanted = std::min(aLength, fRemaining);
        zip_uint64_t done = 0;
        while (done < wanted) {
            const ssize_t n = ::read(fFd, aData + done, wanted - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail(ZIP_ER_READ, errno, errnoText(errno));
            }
            if (n == 0)
                return fail(ZIP_ER_READ, EIO,
                            QStringLiteral("The file changed while it was archived."));
            done += static_cast<zip_uint64_t>(n);
        }
        fRemaining -= done;
        return static_cast<zip_int64_t>(done);
    }

    zip_int64_t fail(int aZipError, int aSystemError, const QString& aReason)
    {
        zip_error_set(&fError, aZipError, aSystemError);
        if (fFailure.path.isEmpty() && !aReason.isEmpty()) {
            fFailure.path = fPath;
            fFailure.reason = aReason;
        }
        return -1;
    }

    void closeFile()
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = -1;
    }

    QByteArray fPath;
    zip_uint64_t fSize;
    time_t fMtime;
    ReadFailure& fFailure;
    zip_error_t fError;
    int fFd = -1;
    zip_uint64_t fRemaining = 0;
};

// The archive as libzip reads and writes it: the previous archive (when there is one) read
// straight from the system, the new one written to the safe file's temporary, so that libzip
// makes no temporary of its own. libzip's commit only records that the new archive is
// complete; the safe file then puts it in the previous one's place.
class ArchiveStore {
public:
    // aPrevious: the previous archive open for reading, or -1 when there is none.
    ArchiveStore(int aPrevious, zip_uint64_t aPreviousSize, int aOutput)
        : fPrevious(aPrevious), fPreviousSize(aPreviousSize), fOutput(aOutput)
    {
        zip_error_init(&fError);
    }
    ~ArchiveStore() { zip_error_fini(&fError); }
    ArchiveStore(const ArchiveStore&) = delete;
    ArchiveStore& operator=(const ArchiveStore&) = delete;

    // Whether libzip wrote a new archive to the end.
    bool written() const { return fWritten; }

    static zip_int64_t callback(void* aState, void* aData, zip_uint64_t aLength,
                                zip_source_cmd_t aCommand)
    {
        auto* self = static_cast<ArchiveStore*>(aState);
        switch (aCommand) {
        case ZIP_SOURCE_OPEN:
            self->fReadAt = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return self->read(static_cast<char*>(aData), aLength);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE: // owned by the caller
        case ZIP_SOURCE_REMOVE: // an archive left empty: the previous one stays
            return 0;
        case ZIP_SOURCE_STAT: {
            // No previous archive: libzip starts a new one.
            if (self->fPrevious < 0)
                return self->fail(ZIP_ER_READ, ENOENT);
            if (aLength < sizeof(zip_stat_t))
                return self->fail(ZIP_ER_INVAL, 0);
            auto* stat = static_cast<zip_stat_t*>(aData);
            zip_stat_init(stat);
            stat->size = self->fPreviousSize;
            stat->valid = ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->fError, aData, aLength);
        case ZIP_SOURCE_SEEK:
            return self->seek(self->fReadAt, self->fPreviousSize, aData, aLength);
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(self->fReadAt);
        case ZIP_SOURCE_BEGIN_WRITE:
            if (::ftruncate(self->fOutput, 0) != 0)
                return self->fail(ZIP_ER_WRITE, errno);
            self->fWriteAt = self->fWriteEnd = 0;
            self->fPending.clear();
            self->fWritten = false;
            return 0;
        case ZIP_SOURCE_WRITE:
            return self->write(static_cast<const char*>(aData), aLength);
        case ZIP_SOURCE_SEEK_WRITE:
            if (!self->flush())
                return -1;
            return self->seek(self->fWriteAt, self->fWriteEnd, aData, aLength);
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(self->fWriteAt);
        case ZIP_SOURCE_COMMIT_WRITE:
            if (!self->flush())
                return -1;
            self->fWritten = true;
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            self->fPending.clear();
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        default:
            return self->fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

private:
    static constexpr std::size_t kPendingMax = 1 << 20;

    // Moves aPosition as libzip's seek arguments say, in a file of aSize bytes.
    zip_int64_t seek(zip_uint64_t& aPosition, zip_uint64_t aSize, void* aData, zip_uint64_t aLength)
    {
        const zip_int64_t at =
            zip_source_seek_compute_offset(aPosition, aSize, aData, aLength, &fError);
        if (at < 0)
            return -1;
        aPosition = static_cast<zip_uint64_t>(at);
        return 0;
    }

    zip_int64_t read(char* aData, zip_uint64_t aLength)
    {
        const zip_uint64_t wanted =
            std::min(aLength, fPreviousSize - std::min(fReadAt, fPreviousSize));
        zip_uint64_t done = 0;
        while (done < wanted) {
            const ssize_t n = ::pread(fPrevious, aData + done, wanted - done,
                                      static_cast<off_t>(fReadAt + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(ZIP_ER_READ, errno);
            if (n == 0)
                break;
            done += static_cast<zip_uint64_t>(n);
        }
        fReadAt += done;
        return static_cast<zip_int64_t>(done);
    }

    // Writes are gathered into runs of up to a megabyte.
    zip_int64_t write(const char* aData, zip_uint64_t aLength)
    {
        if (!fPending.empty() && fPendingAt + fPending.size() != fWriteAt && !flush())
            return -1;
        if (fPending.empty())
            fPendingAt = fWriteAt;
        fPending.insert(fPending.end(), aData, aData + aLength);
        fWriteAt += aLength;
        fWriteEnd = std::max(fWriteEnd, fWriteAt);
        if (fPending.size() >= kPendingMax && !flush())
            return -1;
        return static_cast<zip_int64_t>(aLength);
    }

    bool flush()
    {
        std::size_t done = 0;
        while (done < fPending.size()) {
            const ssize_t n = ::pwrite(fOutput, fPending.data() + done, fPending.size() - done,
                                       static_cast<off_t>(fPendingAt + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(ZIP_ER_WRITE, n < 0 ? errno : EIO);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        fPending.clear();
        return true;
    }

    zip_int64_t fail(int aZipError, int aSystemError)
    {
        zip_error_set(&fError, aZipError, aSystemError);
        return -1;
    }

    int fPrevious;
    zip_uint64_t fPreviousSize;
    zip_uint64_t fReadAt = 0;
    int fOutput;
    zip_uint64_t fWriteAt = 0;
    zip_uint64_t fWriteEnd = 0;
    std::vector<char> fPending;
    zip_uint64_t fPendingAt = 0;
    bool fWritten = false;
    zip_error_t fError;
};

// Each entry carries its file's modification time to 100 ns in the NTFS extra field
// (reserved 4 bytes, then attribute 1 of 24 bytes: modification, access and creation time),
// so a later backup tells a changed file from the one it archived.
constexpr zip_uint16_t kNtfsField = 0x000a;

QByteArray ntfsTimes(quint64 aTicks)
{
    QByteArray field(32, '\0');
    auto* bytes = reinterpret_cast<uchar*>(field.data());
    bytes[4] = 1;
    bytes[6] = 24;
    for (int time = 0; time < 3; ++time)
        for (int i = 0; i < 8; ++i)
            bytes[8 + 8 * time + i] = static_cast<uchar>(aTicks >> (8 * i));
    return field;
}

// The modification time an entry's NTFS field holds; false when it holds none.
bool storedTicks(zip_t* aArchive, zip_uint64_t aIndex, quint64& aTicks)
{
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(aArchive, aIndex, kNtfsField, 0,
                                                              &length, ZIP_FL_CENTRAL);
    if (field == nullptr)
        return false;
    for (zip_uint32_t at = 4; at + 4 <= length;) {
        const zip_uint32_t tag = field[at] | field[at + 1] << 8;
        const zip_uint32_t size = field[at + 2] | field[at + 3] << 8;
        if (tag == 1 && size >= 8 && at + 4 + 8 <= length) {
            aTicks = 0;
            for (int i = 7; i >= 0; --i)
                aTicks = aTicks << 8 | field[at + 4 + i];
            return true;
        }
        at += 4 + size;
    }
    return false;
}

// Whether the entry holds the file as it is now: the same size and modification time.
bool isUpToDate(zip_t* aArchive, zip_uint64_t aIndex, const SourceFile& aFile)
{
    zip_stat_t stat;
    quint64 ticks = 0;
    return zip_stat_index(aArchive, aIndex, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
           stat.size == aFile.size && storedTicks(aArchive, aIndex, ticks) &&
           ticks == aFile.ticks;
}

// An archive of no entries: the end-of-central-directory record alone. libzip writes no
// file at all for an archive left empty.
const QByteArray& emptyArchive()
{
    static const QByteArray bytes = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    return bytes;
}

void progressCallback(zip_t*, double aFraction, void* aReport)
{
    (*static_cast<const TkArchiveProgress::Report*>(aReport))(aFraction);
}

// The archive and its temporary, when they lie inside the folder.
std::set<FileId> omittedFiles(const QString& aArchive, const TkSafeFile& aOutput)
{
    std::set<FileId> omitted;
    struct stat st {};
    for (const QString& name : {aArchive, aOutput.temporaryName()})
        if (::stat(QFile::encodeName(name).constData(), &st) == 0)
            omitted.insert(FileId(st.st_dev, st.st_ino));
    return omitted;
}

// Whether the folder now contradicts the previous archive's entry aName, so that a restore
// would refuse the archive: a file of that name is now a folder, a folder on its way is now
// something else; or whether the entry is a writer's temporary or a database's own file
// (aIsDatabaseFile), which no archive holds.
bool isOutdated(const QByteArray& aName, const std::map<QByteArray, bool>& aIsFolder,
                const std::function<bool(const QByteArray&)>& aIsDatabaseFile)
{
    QList<QByteArray> steps;
    if (!splitEntryName(aName, steps).isEmpty())
        return false; // only restores that refuse it read it
    if (!aName.endsWith('/') && aIsDatabaseFile(joined(steps)))
        return true;
    const bool isFolderEntry = aName.endsWith('/');
    QByteArray path;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (kIsTemporaryName(QString::fromUtf8(steps[i])))
            return true;
        path += (path.isEmpty() ? QByteArray() : QByteArray("/")) + steps[i];
        const auto found = aIsFolder.find(path);
        if (found == aIsFolder.end())
            continue;
        const bool isLast = i == steps.size() - 1;
        if ((isLast && !isFolderEntry) ? found->second : !found->second)
            return true;
    }
    return false;
}

// SQLite's own files beside a database: its rollback journal and its write-ahead log with the
// log's index.
const char* const kDatabaseFileEndings[] = {"-journal", "-wal", "-shm"};
// What every SQLite database file begins with.
const QByteArray kDatabaseHeader("SQLite format 3\0", 16);

// Whether aPath (relative, "/" between folders) is one of SQLite's own files beside a database,
// that is beside a file for which aIsDatabase holds.
bool isDatabaseFile(const QByteArray& aPath,
                    const std::function<bool(const QByteArray&)>& aIsDatabase)
{
    for (const char* ending : kDatabaseFileEndings) {
        if (!aPath.endsWith(ending))
            continue;
        const QByteArray database = aPath.chopped(qsizetype(std::strlen(ending)));
        if (!database.isEmpty() && !database.endsWith('/') && aIsDatabase(database))
            return true;
    }
    return false;
}

// Whether the regular file aPath begins as a database file does.
bool beginsAsDatabase(const QByteArray& aPath)
{
    const UniqueFd file(::open(aPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    char header[16];
    return file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::pread(file.get(), header, sizeof header, 0) == qsizetype(sizeof header) &&
           QByteArray(header, sizeof header) == kDatabaseHeader;
}

// Whether the archive's entry aIndex begins as a database file does.
bool archivedAsDatabase(zip_t* aArchive, zip_uint64_t aIndex)
{
    zip_file_t* entry = zip_fopen_index(aArchive, aIndex, 0);
    if (entry == nullptr)
        return false;
    char header[16];
    const bool database = zip_fread(entry, header, sizeof header) == zip_int64_t(sizeof header) &&
                          QByteArray(header, sizeof header) == kDatabaseHeader;
    zip_fclose(entry);
    return database;
}

struct ArchiveWork {
    int previous; // -1 when there is no previous archive
    zip_uint64_t previousSize;
    TkSafeFile& output;
    const std::map<QByteArray, bool>& isFolder;
    // Whether a path of the folder is a database (a stand-in, or a file that begins as one).
    std::function<bool(const QByteArray&)> isDatabase;
    QString readError;
    QString writeError;
};

// Writes the archive once, from the previous one and aChosen, to the output's temporary.
// Returns the files that were gone when their turn came (nothing is written then), or none
// when the archive is complete; whether libzip wrote a new archive goes to aWritten.
std::set<QByteArray> writeArchive(const ArchiveWork& aWork,
                                  const std::vector<const SourceFile*>& aChosen,
                                  const TkArchiveProgress::Report& aReport, bool& aWritten)
{
    ArchiveStore store(aWork.previous, aWork.previousSize, aWork.output.file().handle());
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* storeSource = zip_source_function_create(&ArchiveStore::callback, &store, &error);
    ZipPtr archive(storeSource ? zip_open_from_source(storeSource, ZIP_CREATE, &error) : nullptr);
    if (!archive) {
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        if (storeSource != nullptr)
            zip_source_free(storeSource);
        throw EkFile(aWork.previous >= 0 ? aWork.readError : aWork.writeError, reason);
    }
    zip_error_fini(&error);
    const auto zipError = [&] { return QString::fromUtf8(zip_strerror(archive.get())); };

    // The file entries of the previous archive by the path they restore to (an archive made
    // elsewhere may hold a path more than once, or spell it "./a" or "a//b"); those the folder
    // now contradicts go.
    QHash<QByteArray, std::vector<zip_uint64_t>> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // A journal (or log) entry goes whether its database is in the folder or in the archive:
    // restored beside it, SQLite would play it back into it.
    QHash<QByteArray, zip_uint64_t> archivedFiles;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QByteArray name = entryName(archive.get(), static_cast<zip_uint64_t>(i));
        QList<QByteArray> steps;
        if (!name.isNull() && !name.endsWith('/') && splitEntryName(name, steps).isEmpty())
            archivedFiles.insert(joined(steps), static_cast<zip_uint64_t>(i));
    }
    const auto isDatabaseOwn = [&](const QByteArray& aPath) {
        return isDatabaseFile(aPath, [&](const QByteArray& aDatabase) {
            const auto archived = archivedFiles.constFind(aDatabase);
            return aWork.isDatabase(aDatabase) ||
                   (archived != archivedFiles.cend() &&
                    archivedAsDatabase(archive.get(), archived.value()));
        });
    };
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QByteArray name = entryName(archive.get(), index);
        if (name.isNull())
            continue;
        if (isOutdated(name, aWork.isFolder, isDatabaseOwn)) {
            if (zip_delete(archive.get(), index) != 0)
                throw EkFile(aWork.writeError, zipError());
            continue;
        }
        QList<QByteArray> steps;
        if (!name.endsWith('/'))
            entries[splitEntryName(name, steps).isEmpty() ? joined(steps) : name].push_back(index);
    }

    ReadFailure readFailure;
    for (const SourceFile* file : aChosen) {
        const auto entry = entries.constFind(file->entryName);
        if (entry != entries.cend() && isUpToDate(archive.get(), entry->front(), *file))
            continue;
        // A changed file's entry goes and a new one takes its place (a replaced entry would
        // not keep the compression chosen for it).
        if (entry != entries.cend())
            for (const zip_uint64_t index : *entry)
                if (zip_delete(archive.get(), index) != 0)
                    throw EkFile(aWork.writeError, zipError());
        auto* state = new FileSource(*file, readFailure);
        zip_error_init(&error);
        zip_source_t* zipSource = zip_source_function_create(&FileSource::callback, state, &error);
        if (zipSource == nullptr) {
            delete state;
            const QString reason = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw EkFile(aWork.writeError, reason);
        }
        zip_error_fini(&error);
        const zip_int64_t index =
            zip_file_add(archive.get(), file->entryName.constData(), zipSource, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(zipSource);
            throw EkFile(aWork.writeError, zipError());
        }
        const QByteArray times = ntfsTimes(file->ticks);
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     isStoredAsIs(file->entryName) ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     0) != 0 ||
            zip_file_extra_field_set(archive.get(), static_cast<zip_uint64_t>(index), kNtfsField,
                                     ZIP_EXTRA_FIELD_NEW,
                                     reinterpret_cast<const zip_uint8_t*>(times.constData()),
                                     static_cast<zip_uint16_t>(times.size()),
                                     ZIP_FL_CENTRAL | ZIP_FL_LOCAL) != 0)
            throw EkFile(aWork.writeError, zipError());
    }
    zip_register_progress_callback_with_state(archive.get(), 0.001, &progressCallback, nullptr,
                                              const_cast<TkArchiveProgress::Report*>(&aReport));
    if (zip_close(archive.get()) != 0) {
        if (!readFailure.vanished.empty())
            return readFailure.vanished;
        if (!readFailure.path.isEmpty())
            throw EkFile(QStringLiteral("Cannot read file %1.")
                             .arg(quoted(QFile::decodeName(readFailure.path))),
                         readFailure.reason);
        throw EkFile(aWork.writeError, zipError());
    }
    (void)archive.release(); // zip_close freed it
    aWritten = store.written();
    return {};
}

// The file of aStandIn (its relative path in the folder, the path of the file packed for it).
SourceFile standInFile(const std::pair<QString, QString>& aStandIn)
{
    const auto& [relative, path] = aStandIn;
    SourceFile file;
    file.path = QFile::encodeName(path);
    file.entryName = relative.toUtf8();
    file.relative = relative;
    struct stat st {};
    if (::stat(file.path.constData(), &st) != 0) {
        const int error = errno;
        throw EkFile(QStringLiteral("Cannot read file %1.").arg(quoted(path)), errnoText(error));
    }
    if (!S_ISREG(st.st_mode))
        throw EkFile(QStringLiteral("Cannot read file %1.").arg(quoted(path)),
                     QStringLiteral("It is not a file."));
    file.size = static_cast<zip_uint64_t>(st.st_size);
    file.mtime = st.st_mtime;
    file.ticks = ticksOf(st.st_mtim);
    return file;
}

// Packs the folder into aOutput, the new archive that is to take aArchive's place. False when
// there is nothing new and the previous archive is to stay as it is.
bool archiveFolder(const QString& aSourceFolder, const QString& aArchive, TkSafeFile& aOutput,
                   const QString& aExclusionMask, const QString& aInclusionMask,
                   const std::map<QString, QString>& aStandIns,
                   const TkArchiveProgress::Report& aReport)
{
    aReport(0);
    const QByteArray source = QFile::encodeName(aSourceFolder);
    struct stat sourceStat {};
    if (::stat(source.constData(), &sourceStat) != 0) {
        const int error = errno;
        throw EkFile(QStringLiteral("Cannot read folder %1.").arg(quoted(aSourceFolder)),
                     errnoText(error));
    }
    if (!S_ISDIR(sourceStat.st_mode))
        throw EkFile(QStringLiteral("Cannot read folder %1.").arg(quoted(aSourceFolder)),
                     errnoText(ENOTDIR));

    // The previous archive is freshened: its entries of files that are gone or left out
    // stay, those of changed files are replaced, new files are added.
    const QString readError = QStringLiteral("Cannot read archive %1.").arg(quoted(aArchive));
    const UniqueFd previous(::open(QFile::encodeName(aArchive).constData(), O_RDONLY | O_CLOEXEC));
    struct stat previousStat {};
    if (previous.get() < 0 && errno != ENOENT) {
        const int error = errno;
        throw EkFile(readError, errnoText(error));
    }
    if (previous.get() >= 0 && ::fstat(previous.get(), &previousStat) != 0) {
        const int error = errno;
        throw EkFile(readError, errnoText(error));
    }
    if (previous.get() >= 0 && !S_ISREG(previousStat.st_mode))
        throw EkFile(readError, errnoText(EISDIR));
    if (previous.get() >= 0) // its entries are copied from first to last
        (void)::posix_fadvise(previous.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    FolderListing listing;
    FolderWalk(omittedFiles(aArchive, aOutput), listing).walk(source, QByteArray());
    // Stand-ins take their files' places, which are never read; SQLite's own files beside a
    // database are never packed.
    std::vector<SourceFile> standIns;
    for (const auto& standIn : aStandIns) {
        standIns.push_back(standInFile(standIn));
        listing.isFolder[standIns.back().entryName] = false;
    }
    const auto isDatabase = [&](const QByteArray& aPath) {
        if (aStandIns.count(QFile::decodeName(aPath)) != 0)
            return true;
        const auto found = listing.isFolder.find(aPath);
        return found != listing.isFolder.end() && !found->second &&
               beginsAsDatabase(source + '/' + aPath);
    };
    std::erase_if(listing.files, [&](const SourceFile& aFile) {
        return aStandIns.count(aFile.relative) != 0 || isDatabaseFile(aFile.entryName, isDatabase);
    });

    // The folder pass, then what the inclusion mask brings back, then the stand-ins.
    std::vector<const SourceFile*> chosen;
    std::vector<bool> taken(listing.files.size(), false);
    for (std::size_t i = 0; i < listing.files.size(); ++i)
        if (!kMatchesFileMask(aExclusionMask, listing.files[i].relative)) {
            chosen.push_back(&listing.files[i]);
            taken[i] = true;
        }
    for (std::size_t i = 0; i < listing.files.size(); ++i)
        if (!taken[i] && kMatchesFileMask(aInclusionMask, listing.files[i].relative))
            chosen.push_back(&listing.files[i]);
    for (const SourceFile& file : standIns)
        chosen.push_back(&file);

    // A restore gives every file back under the name it has now, or the backup refuses it.
    for (const SourceFile* file : chosen) {
        QList<QByteArray> steps;
        const QString refusal = splitEntryName(file->entryName, steps);
        if (!refusal.isEmpty())
            throw EkFile(
                QStringLiteral("Cannot archive file %1.").arg(quoted(QFile::decodeName(file->path))),
                refusal == kNotText ? QStringLiteral("Its name is not UTF-8 text: a restore would "
                                                     "give the file another name.")
                                    : refusal);
    }

    // A file that is gone when its turn comes (another program renamed or removed it) is left
    // out of this backup, its earlier entry kept: the archive is written again without it.
    const ArchiveWork work{previous.get(),
                           static_cast<zip_uint64_t>(previousStat.st_size),
                           aOutput,
                           listing.isFolder,
                           isDatabase,
                           readError,
                           QStringLiteral("Cannot write archive %1.").arg(quoted(aArchive))};
    bool written = false;
    for (std::set<QByteArray> gone;;) {
        const std::set<QByteArray> vanished = writeArchive(work, chosen, aReport, written);
        if (vanished.empty())
            break;
        gone.insert(vanished.begin(), vanished.end());
        chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                    [&](const SourceFile* aFile) {
                                        return gone.count(aFile->path) != 0;
                                    }),
                     chosen.end());
    }
    if (!written) {
        // Nothing new: the previous archive stays as it is. Without one, an empty archive
        // is written (libzip writes no file for an archive without entries).
        if (previous.get() >= 0) {
            aReport(1);
            return false;
        }
        if (aOutput.file().write(emptyArchive()) != emptyArchive().size())
            throw EkFile(work.writeError, aOutput.file().errorString());
    }
    aReport(1);
    return true;
}

void runWork(TkArchiveProgress* aProgress, const QString& aCaption,
             const TkArchiveProgress::Work& aWork)
{
    if (aProgress != nullptr)
        aProgress->run(aCaption, aWork);
    else
        TkArchiveProgress::runSilently(aWork);
}

} // namespace

bool kMatchesFileMask(const QString& aMask, const QString& aRelativePath)
{
    const QStringView name =
        QStringView(aRelativePath).mid(aRelativePath.lastIndexOf(QLatin1Char('/')) + 1);
    for (const QString& part : aMask.split(QLatin1Char(';'))) {
        QString element = part.trimmed();
        if (element.isEmpty())
            continue;
        element.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QStringView text = name;
        if (element.contains(QLatin1Char('/'))) {
            while (element.startsWith(QLatin1Char('/')))
                element.remove(0, 1);
            text = aRelativePath;
        }
        // A closing ".*" also takes a name without a dot: "*.*" every file, "Raw/*.*" every
        // file under Raw.
        if (wildcardMatch(element, text) ||
            (element.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')) &&
             wildcardMatch(QStringView(element).chopped(2), text)))
            return true;
    }
    return false;
}

TkArchiver::TkArchiver(TkArchiveProgress* aProgress) : fProgress(aProgress) {}

void TkArchiver::setArchiveFileName(const QString& aFileName)
{
    const qsizetype slash = aFileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = aFileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? aFileName.left(dot) : aFileName;
    fArchiveFileName = stem + QStringLiteral(".zip");
}

void TkArchiver::Archive(const QString& aSourceFolder)
{
    const QString archive = fArchiveFileName;
    const QString exclusion = fExclusionMask;
    const QString inclusion = fInclusionMask;
    const std::map<QString, QString> standIns = fStandIns;
    // The new archive is made here, on the calling thread, which also puts it in place once the
    // caller's check has passed.
    TkSafeFile output(archive);
    bool replace = false;
    runWork(fProgress, QStringLiteral("Archive progress"),
            [&](const TkArchiveProgress::Report& aReport) {
                replace = archiveFolder(aSourceFolder, archive, output, exclusion, inclusion,
                                        standIns, aReport);
            });
    if (fCheckBeforeReplacing)
        fCheckBeforeReplacing();
    if (replace)
        output.commit();
}

void TkArchiver::RestoreToFolder(const QString& aTargetFolder)
{
    const QString archive = fArchiveFileName;
    const QString exclusion = fExclusionMask;
    runWork(fProgress, QStringLiteral("Restore progress"),
            [=](const TkArchiveProgress::Report& aReport) {
                kRestoreArchive(archive, aTargetFolder, exclusion, aReport);
            });
}
