#include "core/tk_archiver.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/scope_exit.h"
#include "core/temporary_files.h"
#include "core/tk_archive_progress.h"
#include "core/tk_safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

namespace {

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

QString quoted(const QString& aText)
{
    return QLatin1Char('"') + aText + QLatin1Char('"');
}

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
// Small POSIX helpers

class UniqueFd {
public:
    explicit UniqueFd(int aFd = -1) : fFd(aFd) {}
    ~UniqueFd()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    UniqueFd(UniqueFd&& aOther) noexcept : fFd(std::exchange(aOther.fFd, -1)) {}
    UniqueFd& operator=(UniqueFd&& aOther) noexcept
    {
        std::swap(fFd, aOther.fFd);
        return *this;
    }
    int get() const { return fFd; }

private:
    int fFd;
};

// Writes the whole of aData to aFd; false with errno set when the system refuses.
bool writeAll(int aFd, const char* aData, std::size_t aSize)
{
    while (aSize > 0) {
        const ssize_t n = ::write(aFd, aData, aSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        aData += n;
        aSize -= static_cast<std::size_t>(n);
    }
    return true;
}

struct ZipDiscard {
    void operator()(zip_t* aArchive) const { zip_discard(aArchive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* aFile) const { zip_fclose(aFile); }
};

QString zipOpenError(int aCode)
{
    zip_error_t error;
    zip_error_init_with_code(&error, aCode);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// ---------------------------------------------------------------------------------------
// Names

// An entry's name as this system reads it, for looking it up, adding and restoring it alike:
// UTF-8 where the archive says so or where its bytes are UTF-8, CP437 otherwise (as archives
// made on Windows store names). libzip compares names this way when it adds an entry. Null
// when libzip cannot give it.
QByteArray entryName(zip_t* aArchive, zip_uint64_t aIndex)
{
    return QByteArray(zip_get_name(aArchive, aIndex, ZIP_FL_ENC_GUESS));
}

const QLatin1String kNotText("The entry's name is not valid text.");

// The steps of aName (UTF-8), or a reason to refuse it.
QString splitEntryName(const QByteArray& aName, QList<QByteArray>& aSteps)
{
    if (aName.isEmpty())
        return QStringLiteral("The entry has no name.");
    if (QString::fromUtf8(aName).toUtf8() != aName)
        return kNotText;
    if (aName.startsWith('/') || aName.startsWith('\\'))
        return QStringLiteral("The entry's path is absolute.");
    for (const QByteArray& step : aName.split('/')) {
        // Archives made on Windows may separate folders by "\" as well: a ".." between
        // those is refused too.
        for (const QByteArray& part : step.split('\\'))
            if (part == "..")
                return QStringLiteral("The entry's path leads out of the folder.");
        if (step.size() > NAME_MAX)
            return QStringLiteral("The entry's name is too long.");
        if (!step.isEmpty() && step != ".")
            aSteps.append(step);
    }
    return QString();
}

QByteArray joined(const QList<QByteArray>& aSteps)
{
    QByteArray path;
    for (const QByteArray& step : aSteps)
        path += (path.isEmpty() ? QByteArray() : QByteArray("/")) + step;
    return path;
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
// something else; or whether the entry is a writer's temporary, which no archive holds.
bool isOutdated(const QByteArray& aName, const std::map<QByteArray, bool>& aIsFolder)
{
    QList<QByteArray> steps;
    if (!splitEntryName(aName, steps).isEmpty())
        return false; // only restores that refuse it read it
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

struct ArchiveWork {
    int previous; // -1 when there is no previous archive
    zip_uint64_t previousSize;
    TkSafeFile& output;
    const std::map<QByteArray, bool>& isFolder;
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
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QByteArray name = entryName(archive.get(), index);
        if (name.isNull())
            continue;
        if (isOutdated(name, aWork.isFolder)) {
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

void archiveFolder(const QString& aSourceFolder, const QString& aArchive,
                   const QString& aExclusionMask, const QString& aInclusionMask,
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

    TkSafeFile output(aArchive);
    FolderListing listing;
    FolderWalk(omittedFiles(aArchive, output), listing).walk(source, QByteArray());

    // The folder pass, then what the inclusion mask brings back.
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
                           output,
                           listing.isFolder,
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
            return;
        }
        if (output.file().write(emptyArchive()) != emptyArchive().size())
            throw EkFile(work.writeError, output.file().errorString());
    }
    output.commit();
    aReport(1);
}

// ---------------------------------------------------------------------------------------
// Restore

struct RestoreEntry {
    zip_uint64_t index = 0;
    QList<QByteArray> folders; // the folders on the way, each one component
    QByteArray fileName;       // empty for an entry that is a folder
    QString name;              // the entry's name, for messages
    zip_uint64_t size = 0;
    QByteArray staged; // the file's name in the staging folder
};

bool isLink(zip_t* aArchive, zip_uint64_t aIndex)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(aArchive, aIndex, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

// The entries to restore, every one checked: names (as entryName reads them), links, and a
// file and a folder of one name.
std::vector<RestoreEntry> restoreEntries(zip_t* aArchive, const QString& aArchiveName,
                                         const QString& aExclusionMask, zip_uint64_t& aTotal)
{
    const QString readError = QStringLiteral("Cannot read archive %1.").arg(quoted(aArchiveName));
    const zip_int64_t count = zip_get_num_entries(aArchive, 0);
    if (count < 0)
        throw EkFile(readError, QString::fromUtf8(zip_strerror(aArchive)));
    std::vector<RestoreEntry> entries;
    std::map<QByteArray, bool> isFolder; // every path the entries make, files and folders
    aTotal = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        const QByteArray name = entryName(aArchive, index);
        if (name.isNull() || zip_stat_index(aArchive, index, 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE))
            throw EkFile(readError, QString::fromUtf8(zip_strerror(aArchive)));
        const QString entryText = QString::fromUtf8(name);
        const bool folder = name.endsWith('/');
        if (!folder && kMatchesFileMask(aExclusionMask, entryText))
            continue;
        QList<QByteArray> steps;
        QString refusal = splitEntryName(name, steps);
        if (refusal.isEmpty() && isLink(aArchive, index))
            refusal = QStringLiteral("The entry is a link.");
        if (refusal.isEmpty() && !folder && steps.isEmpty())
            refusal = QStringLiteral("The entry has no name.");
        RestoreEntry entry;
        entry.index = index;
        entry.name = entryText;
        if (refusal.isEmpty() && !folder) {
            entry.fileName = steps.takeLast();
            entry.size = stat.size;
            entry.staged = QByteArray::number(static_cast<qulonglong>(entries.size()));
            aTotal = aTotal > ~zip_uint64_t(0) - stat.size ? ~zip_uint64_t(0) : aTotal + stat.size;
        }
        QByteArray path;
        for (const QByteArray& step : steps) {
            path += (path.isEmpty() ? QByteArray() : QByteArray("/")) + step;
            if (refusal.isEmpty() && !isFolder.emplace(path, true).first->second)
                refusal = QStringLiteral("Another entry is a file of that name: \"%1\".")
                              .arg(QString::fromUtf8(path));
        }
        if (refusal.isEmpty() && !folder) {
            path += (path.isEmpty() ? QByteArray() : QByteArray("/")) + entry.fileName;
            const auto [place, added] = isFolder.emplace(path, false);
            if (!added)
                refusal = place->second ? QStringLiteral("Another entry is a folder of that name.")
                                        : QStringLiteral("The archive holds the entry twice.");
        }
        if (!refusal.isEmpty())
            throw EkFile(QStringLiteral("Cannot restore %1 from %2.")
                             .arg(quoted(entryText), quoted(aArchiveName)),
                         refusal);
        entry.folders = std::move(steps);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Opens the folder aSteps below aRoot without following a link; with aCreated, makes the
// missing ones and notes each it made. Raises EkFile aMessage with the reason.
UniqueFd openFolder(int aRoot, const QList<QByteArray>& aSteps, const QString& aMessage,
                    std::vector<QList<QByteArray>>* aCreated = nullptr)
{
    UniqueFd current(::fcntl(aRoot, F_DUPFD_CLOEXEC, 0));
    QList<QByteArray> done;
    for (const QByteArray& step : aSteps) {
        done.append(step);
        UniqueFd next(::openat(current.get(), step.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 && errno == ENOENT && aCreated != nullptr) {
            if (::mkdirat(current.get(), step.constData(), 0777) != 0) {
                const int error = errno;
                throw EkFile(aMessage, errnoText(error));
            }
            aCreated->push_back(done);
            next = UniqueFd(::openat(current.get(), step.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.get() < 0) {
            const int error = errno;
            struct stat st {};
            const bool exists =
                ::fstatat(current.get(), step.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            throw EkFile(aMessage,
                         exists && S_ISLNK(st.st_mode)
                             ? QStringLiteral("The entry's path would leave the folder through a link.")
                         : exists && !S_ISDIR(st.st_mode)
                             ? QStringLiteral("A file of the folder bears the name of a folder on "
                                              "the entry's path.")
                             : errnoText(error));
        }
        current = std::move(next);
    }
    return current;
}

// Refuses, before anything is written, an entry whose place in the target folder is taken by
// what a restore cannot replace: a folder where a file goes, a file or a link on its path.
void checkPlace(int aTarget, const RestoreEntry& aEntry, const QString& aMessage)
{
    UniqueFd current(::fcntl(aTarget, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i < aEntry.folders.size(); ++i) {
        struct stat st {};
        if (::fstatat(current.get(), aEntry.folders[i].constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return; // made by the restore, with everything below it
        current = openFolder(current.get(), aEntry.folders.mid(i, 1), aMessage);
    }
    struct stat st {};
    if (!aEntry.fileName.isEmpty() &&
        ::fstatat(current.get(), aEntry.fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        throw EkFile(aMessage, QStringLiteral("A folder of the folder bears the entry's name."));
}

bool existsAt(int aFolder, const QByteArray& aName)
{
    struct stat st {};
    return ::fstatat(aFolder, aName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---------------------------------------------------------------------------------------
// Putting the files in place
//
// A restore extracts every file into a staging folder, then moves them into the target folder
// one by one, each file one replaces into the staging folder beside them. Before the first
// move, a journal in the staging folder ("placing") lists the moves and the folders the
// restore makes; a restore that fails while placing renames it "undoing" and puts everything
// back. The moves are renames, so the staging folder tells how far they went: a file still
// there has not moved, and "o" + its name is the file it replaced. A restore killed while
// placing or undoing leaves its journal, and the next restore into the folder finishes the one
// or the other before it starts (placing that the folder no longer takes is undone instead).
// A staging folder without a journal holds only extracted copies (or, once the journal is
// gone, the files a finished restore replaced) and goes; one with a journal is never removed
// before its work is finished.

const QByteArray kPlacing("placing");
const QByteArray kUndoing("undoing");
const QByteArray kJournalDraft("journal");
const QByteArray kJournalHeader("Quillon restore journal 1");

struct Move {
    QList<QByteArray> folders; // the folders on the way below the target, each one component
    QByteArray fileName;
    QByteArray staged; // its name in the staging folder
};

struct Plan {
    dev_t device = 0; // the target folder
    ino_t inode = 0;
    std::vector<QList<QByteArray>> folders; // the folders the restore makes, parents first
    std::vector<Move> moves;
};

QByteArray keptName(const QByteArray& aStaged)
{
    return 'o' + aStaged;
}

// The journal: fields ended by NUL bytes (names hold neither NUL nor "/"): the header, the
// target's device and inode, the count of folders made and their paths, the count of moves
// and for each its staged name and its path.
QByteArray journalOf(const Plan& aPlan)
{
    QByteArray bytes;
    const auto add = [&bytes](const QByteArray& aField) {
        bytes += aField;
        bytes += '\0';
    };
    add(kJournalHeader);
    add(QByteArray::number(static_cast<qulonglong>(aPlan.device)));
    add(QByteArray::number(static_cast<qulonglong>(aPlan.inode)));
    add(QByteArray::number(static_cast<qulonglong>(aPlan.folders.size())));
    for (const QList<QByteArray>& folder : aPlan.folders)
        add(joined(folder));
    add(QByteArray::number(static_cast<qulonglong>(aPlan.moves.size())));
    for (const Move& move : aPlan.moves) {
        add(move.staged);
        add(joined(move.folders + QList<QByteArray>{move.fileName}));
    }
    return bytes;
}

// Reads a journal into aPlan; false when it is damaged.
bool readJournal(const QByteArray& aBytes, Plan& aPlan)
{
    if (!aBytes.endsWith('\0'))
        return false;
    const QList<QByteArray> fields = aBytes.chopped(1).split('\0');
    qsizetype at = 0;
    const auto number = [&](qulonglong& aValue) {
        bool ok = false;
        aValue = at < fields.size() ? fields[at++].toULongLong(&ok) : 0;
        return ok;
    };
    // A path of one or more steps below the target, none of them leading elsewhere.
    const auto path = [&](QList<QByteArray>& aSteps) {
        if (at >= fields.size() || fields[at].isEmpty())
            return false;
        aSteps = fields[at++].split('/');
        return std::none_of(aSteps.begin(), aSteps.end(), [](const QByteArray& aStep) {
            return aStep.isEmpty() || aStep == "." || aStep == "..";
        });
    };
    qulonglong device = 0;
    qulonglong inode = 0;
    qulonglong count = 0;
    if (fields.isEmpty() || fields[at++] != kJournalHeader || !number(device) || !number(inode) ||
        !number(count))
        return false;
    aPlan.device = static_cast<dev_t>(device);
    aPlan.inode = static_cast<ino_t>(inode);
    for (qulonglong i = 0; i < count; ++i) {
        QList<QByteArray> folder;
        if (!path(folder))
            return false;
        aPlan.folders.push_back(std::move(folder));
    }
    if (!number(count))
        return false;
    for (qulonglong i = 0; i < count; ++i) {
        Move move;
        if (at >= fields.size())
            return false;
        move.staged = fields[at++];
        bool ok = false;
        move.staged.toULongLong(&ok);
        if (!ok || !path(move.folders))
            return false;
        move.fileName = move.folders.takeLast();
        aPlan.moves.push_back(std::move(move));
    }
    return at == fields.size();
}

// Moves aMove's file from the staging folder into its place, the file there into the staging
// folder; nothing when it has moved already. Raises EkFile aMessage.
void placeForward(int aTarget, int aStaging, const Move& aMove, const QString& aMessage)
{
    if (!existsAt(aStaging, aMove.staged))
        return;
    std::vector<QList<QByteArray>> made;
    const UniqueFd folder = openFolder(aTarget, aMove.folders, aMessage, &made);
    const QByteArray kept = keptName(aMove.staged);
    struct stat old {};
    if (::fstatat(folder.get(), aMove.fileName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(old.st_mode))
            throw EkFile(aMessage, QStringLiteral("A folder of the folder bears the entry's name."));
        if (!existsAt(aStaging, kept)) {
            // A file it replaces keeps its permissions.
            if (S_ISREG(old.st_mode))
                (void)::fchmodat(aStaging, aMove.staged.constData(), old.st_mode & 07777, 0);
            if (::renameat(folder.get(), aMove.fileName.constData(), aStaging, kept.constData()) !=
                0) {
                const int error = errno;
                throw EkFile(aMessage, errnoText(error));
            }
        }
    } else if (errno != ENOENT) {
        const int error = errno;
        throw EkFile(aMessage, errnoText(error));
    }
    if (::renameat(aStaging, aMove.staged.constData(), folder.get(), aMove.fileName.constData()) !=
        0) {
        const int error = errno;
        throw EkFile(aMessage, errnoText(error));
    }
}

// Takes aMove's file back into the staging folder and puts the file it replaced back in its
// place; false when the file it replaced could not be put back.
bool placeBack(int aTarget, int aStaging, const Move& aMove) noexcept
{
    const QByteArray kept = keptName(aMove.staged);
    const bool moved = !existsAt(aStaging, aMove.staged);
    const bool replaced = existsAt(aStaging, kept);
    if (!moved && !replaced)
        return true;
    try {
        const UniqueFd folder = openFolder(aTarget, aMove.folders, QString());
        if (moved)
            (void)::renameat(folder.get(), aMove.fileName.constData(), aStaging,
                             aMove.staged.constData());
        return !replaced || ::renameat(aStaging, kept.constData(), folder.get(),
                                       aMove.fileName.constData()) == 0;
    } catch (...) {
        return !replaced;
    }
}

// Makes the folders of aPlan that are missing.
void makeFolders(int aTarget, const Plan& aPlan, const QString& aMessage)
{
    for (const QList<QByteArray>& folder : aPlan.folders) {
        std::vector<QList<QByteArray>> made;
        (void)openFolder(aTarget, folder, aMessage, &made);
    }
}

// Removes the folders aPlan made, where they are empty, children first.
void removeFolders(int aTarget, const Plan& aPlan) noexcept
{
    for (auto folder = aPlan.folders.rbegin(); folder != aPlan.folders.rend(); ++folder) {
        try {
            const UniqueFd parent = openFolder(aTarget, folder->first(folder->size() - 1), QString());
            ::unlinkat(parent.get(), folder->last().constData(), AT_REMOVEDIR);
        } catch (...) {
            // It stays.
        }
    }
}

// Makes the new entries of every folder that received a file durable.
void syncFolders(int aTarget, const Plan& aPlan) noexcept
{
    std::set<QByteArray> done;
    for (const Move& move : aPlan.moves) {
        if (!done.insert(joined(move.folders)).second)
            continue;
        try {
            const UniqueFd folder = openFolder(aTarget, move.folders, QString());
            (void)::fsync(folder.get());
        } catch (...) {
            // Nothing is lost that is not on the disk already.
        }
    }
}

// Removes a staging folder and what it holds, its journal first.
void removeStaging(int aParent, const QByteArray& aName, int aStaging) noexcept
{
    ::unlinkat(aStaging, kPlacing.constData(), 0);
    ::unlinkat(aStaging, kUndoing.constData(), 0);
    for (const QByteArray& name : kNamesInFolder(aStaging))
        ::unlinkat(aStaging, name.constData(), 0);
    ::unlinkat(aParent, aName.constData(), AT_REMOVEDIR);
}

// Finishes what a killed restore left in the staging folder open as aStaging (at aPath), as its
// journal says, in the target folder open as aTarget (-1 when there is none): placing to the
// end, or undoing when it was undoing or the folder no longer takes every file. True when the
// staging folder may go: there was nothing to finish, or all is finished. False when the
// journal is another folder's of the target's name (the folder was replaced since). Raises
// EkFile aMessage when the work can be neither finished nor undone.
bool finishStopped(int aTarget, int aStaging, const QString& aPath, const QString& aMessage)
{
    const bool placing = existsAt(aStaging, kPlacing);
    if (!placing && !existsAt(aStaging, kUndoing))
        return true;
    QByteArray bytes;
    {
        const UniqueFd journal(::openat(aStaging, (placing ? kPlacing : kUndoing).constData(),
                                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (journal.get() < 0) {
            const int error = errno;
            throw EkFile(aMessage, errnoText(error));
        }
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(journal.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                throw EkFile(aMessage, errnoText(error));
            }
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
    }
    Plan plan;
    if (!readJournal(bytes, plan))
        throw EkFile(aMessage, QStringLiteral("Its journal in %1 is damaged.").arg(quoted(aPath)));
    struct stat target {};
    if (aTarget < 0 || ::fstat(aTarget, &target) != 0 || target.st_dev != plan.device ||
        target.st_ino != plan.inode)
        return false;
    if (placing) {
        try {
            makeFolders(aTarget, plan, aMessage);
            for (const Move& move : plan.moves)
                placeForward(aTarget, aStaging, move, aMessage);
            syncFolders(aTarget, plan);
            return true;
        } catch (const EkFile&) {
            // The folder no longer takes it all (a folder now stands where a file goes): the
            // restore is undone instead.
            if (::renameat(aStaging, kPlacing.constData(), aStaging, kUndoing.constData()) == 0)
                (void)::fsync(aStaging);
        }
    }
    bool whole = true;
    for (auto move = plan.moves.rbegin(); move != plan.moves.rend(); ++move)
        whole = placeBack(aTarget, aStaging, *move) && whole;
    if (!whole)
        throw EkFile(aMessage, QStringLiteral("Files it replaced could not be put back; they are "
                                              "in %1.")
                                   .arg(quoted(aPath)));
    removeFolders(aTarget, plan);
    return true;
}

// Finishes what killed restores into aTarget left: staging folders named after it beside it
// and inside it, except those a restore at work holds. Raises EkFile when one cannot be
// finished; it stays then.
void finishStoppedRestores(const QString& aTarget)
{
    const QString message =
        QStringLiteral("Cannot finish the restore into %1 that was stopped.").arg(quoted(aTarget));
    const UniqueFd target(
        ::open(QFile::encodeName(aTarget).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QString parent = QFileInfo(aTarget).absolutePath();
    const std::pair<QString, QString> places[] = {
        {parent, aTarget}, {aTarget, aTarget + QLatin1Char('/') + QFileInfo(aTarget).fileName()}};
    for (const auto& [place, namedAfter] : places) {
        if (place == aTarget && target.get() < 0)
            continue;
        const UniqueFd folder(
            ::open(QFile::encodeName(place).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            continue;
        for (const QByteArray& name : kNamesInFolder(folder.get())) {
            const QString text = QFile::decodeName(name);
            if (!kIsTemporaryNameOf(namedAfter, text))
                continue;
            const UniqueFd staging(::openat(folder.get(), name.constData(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (staging.get() < 0)
                continue; // not a folder
            const QString path = place + QLatin1Char('/') + text;
            TkTemporaryHold hold;
            if (!hold.take(staging.get(), path))
                continue; // a restore at work
            if (finishStopped(target.get(), staging.get(), path, message))
                removeStaging(folder.get(), name, staging.get());
        }
    }
}

// A held folder beside the target (inside it when the target is where its file system
// begins, or when its parent may not be written) into which the entries are extracted, and
// the files they replace are put aside. It goes with everything in it when the object does,
// unless it holds files that could not be put back.
class Staging {
public:
    Staging(const QString& aTarget, int aTargetFd)
        : fMessage(QStringLiteral("Cannot create a folder beside %1.").arg(quoted(aTarget)))
    {
        const QString target = QDir::cleanPath(QFileInfo(aTarget).absoluteFilePath());
        const QString parent = QFileInfo(target).absolutePath();
        UniqueFd parentFd(::open(QFile::encodeName(parent).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat targetStat {};
        struct stat parentStat {};
        if (target != parent && parentFd.get() >= 0 && ::fstat(parentFd.get(), &parentStat) == 0 &&
            ::fstat(aTargetFd, &targetStat) == 0 && parentStat.st_dev == targetStat.st_dev &&
            make(std::move(parentFd), parent, target, false))
            return;
        make(UniqueFd(::fcntl(aTargetFd, F_DUPFD_CLOEXEC, 0)), target,
             target + QLatin1Char('/') + QFileInfo(target).fileName(), true);
    }
    ~Staging()
    {
        if (!fKeep)
            removeStaging(fFolder.get(), fName, fFd.get());
        fHold.release();
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    int fd() const { return fFd.get(); }

    // Writes the journal of aPlan, once the extracted files are on the disk: from now on a
    // restore killed is finished by the next one.
    void beginPlacing(const Plan& aPlan, const QString& aMessage)
    {
        const QByteArray journal = journalOf(aPlan);
        const UniqueFd out(::openat(fFd.get(), kJournalDraft.constData(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (::fsync(fFd.get()) != 0 || out.get() < 0 ||
            !writeAll(out.get(), journal.constData(), static_cast<std::size_t>(journal.size())) ||
            ::fsync(out.get()) != 0 ||
            ::renameat(fFd.get(), kJournalDraft.constData(), fFd.get(), kPlacing.constData()) != 0 ||
            ::fsync(fFd.get()) != 0) {
            const int error = errno;
            throw EkFile(aMessage, errnoText(error));
        }
    }
    // Turns the journal into one of undoing, so that a restore killed while it undoes is
    // undone by the next one.
    void beginUndoing() noexcept
    {
        if (::renameat(fFd.get(), kPlacing.constData(), fFd.get(), kUndoing.constData()) == 0)
            (void)::fsync(fFd.get());
    }
    // All is done or undone.
    void endJournal() noexcept
    {
        ::unlinkat(fFd.get(), kPlacing.constData(), 0);
        ::unlinkat(fFd.get(), kUndoing.constData(), 0);
    }
    // The folder stays with what it holds, its journal included, for the next restore.
    void keep() noexcept { fKeep = true; }

private:
    // Makes the staging folder in aFolder (at aPath), named as a temporary of aNamedAfter so
    // that the target's next restore finds it should this one be killed. False when aFolder
    // cannot take it and it is not aLastChance.
    bool make(UniqueFd aFolder, const QString& aPath, const QString& aNamedAfter, bool aLastChance)
    {
        fFolder = std::move(aFolder);
        for (int attempt = 0;; ++attempt) {
            fName = QFile::encodeName(QFileInfo(kTemporaryNameFor(aNamedAfter)).fileName());
            if (::mkdirat(fFolder.get(), fName.constData(), 0700) != 0) {
                const int error = errno;
                if (error == EEXIST && attempt < 100)
                    continue;
                if (!aLastChance)
                    return false;
                throw EkFile(fMessage, errnoText(error));
            }
            fFd = UniqueFd(::openat(fFolder.get(), fName.constData(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fFd.get() >= 0 &&
                fHold.take(fFd.get(), aPath + QLatin1Char('/') + QFile::decodeName(fName)))
                return true;
            if (attempt >= 100)
                throw EkFile(fMessage, errnoText(fFd.get() < 0 ? errno : EBUSY));
        }
    }

    QString fMessage;
    UniqueFd fFolder; // where the staging folder is
    QByteArray fName;
    UniqueFd fFd;
    TkTemporaryHold fHold;
    bool fKeep = false;
};

// Extracts aEntry into the staging folder as aEntry.staged, checked against what the archive
// says of it, and synced.
void extract(zip_t* aArchive, const RestoreEntry& aEntry, Staging& aStaging,
             std::vector<char>& aBuffer, const QString& aMessage,
             const std::function<void(zip_uint64_t)>& aWritten)
{
    std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(aArchive, aEntry.index, 0));
    if (!in)
        throw EkFile(aMessage, QString::fromUtf8(zip_strerror(aArchive)));
    const UniqueFd out(::openat(aStaging.fd(), aEntry.staged.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) {
        const int error = errno;
        throw EkFile(aMessage, errnoText(error));
    }
    zip_uint64_t written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), aBuffer.data(), aBuffer.size());
        if (n < 0)
            throw EkFile(aMessage, QString::fromUtf8(zip_file_strerror(in.get())));
        if (n == 0)
            break;
        if (static_cast<zip_uint64_t>(n) > aEntry.size - written)
            throw EkFile(aMessage, QStringLiteral("The entry holds more than the archive says."));
        if (!writeAll(out.get(), aBuffer.data(), static_cast<std::size_t>(n))) {
            const int error = errno;
            throw EkFile(aMessage, errnoText(error));
        }
        written += static_cast<zip_uint64_t>(n);
        aWritten(static_cast<zip_uint64_t>(n));
    }
    if (written != aEntry.size)
        throw EkFile(aMessage, QStringLiteral("The entry is shorter than the archive says."));
    if (::fsync(out.get()) != 0) {
        const int error = errno;
        throw EkFile(aMessage, errnoText(error));
    }
}

// The moves of aEntries, and the folders the restore makes for them: those missing now.
Plan planOf(const std::vector<RestoreEntry>& aEntries, int aTarget)
{
    Plan plan;
    struct stat target {};
    if (::fstat(aTarget, &target) == 0) {
        plan.device = target.st_dev;
        plan.inode = target.st_ino;
    }
    std::set<QByteArray> planned;
    for (const RestoreEntry& entry : aEntries) {
        for (qsizetype i = 1; i <= entry.folders.size(); ++i) {
            const QList<QByteArray> folder = entry.folders.first(i);
            const QByteArray path = joined(folder);
            if (!planned.insert(path).second)
                continue;
            struct stat st {};
            if (::fstatat(aTarget, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                plan.folders.push_back(folder);
        }
        if (!entry.fileName.isEmpty())
            plan.moves.push_back({entry.folders, entry.fileName, entry.staged});
    }
    return plan;
}

void restoreArchive(const QString& aArchive, const QString& aTargetFolder,
                    const QString& aExclusionMask, const TkArchiveProgress::Report& aReport)
{
    aReport(0);
    const QString target = QDir::cleanPath(QFileInfo(aTargetFolder).absoluteFilePath());
    // What a killed restore into the folder started is finished first.
    finishStoppedRestores(target);

    const QString readError = QStringLiteral("Cannot read archive %1.").arg(quoted(aArchive));
    int openError = 0;
    ZipPtr archive(zip_open(QFile::encodeName(aArchive).constData(), ZIP_RDONLY, &openError));
    if (!archive)
        throw EkFile(readError, zipOpenError(openError));
    // Every entry is checked before anything is written.
    zip_uint64_t total = 0;
    const std::vector<RestoreEntry> entries =
        restoreEntries(archive.get(), aArchive, aExclusionMask, total);

    const bool existed = QFileInfo(target).isDir();
    if (!kForceDirectories(aTargetFolder))
        throw EkFile(QStringLiteral("Cannot create folder %1.").arg(quoted(aTargetFolder)));
    // A folder made for a restore that fails goes again (its parents stay).
    bool restored = false;
    const ScopeExit removeMadeFolder([&] {
        if (!existed && !restored)
            ::rmdir(QFile::encodeName(target).constData());
    });
    const UniqueFd targetFd(
        ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (targetFd.get() < 0) {
        const int error = errno;
        throw EkFile(QStringLiteral("Cannot create folder %1.").arg(quoted(aTargetFolder)),
                     errnoText(error));
    }
    const QString refused =
        QStringLiteral("Cannot restore %1 into %2.").arg(quoted(aArchive), quoted(aTargetFolder));
    struct statvfs disk {};
    if (::fstatvfs(targetFd.get(), &disk) == 0 && disk.f_frsize > 0 &&
        total / disk.f_frsize + (total % disk.f_frsize != 0) > disk.f_bavail)
        throw EkFile(refused, QStringLiteral("Its files take %1 bytes; the disk has %2 bytes free.")
                                  .arg(total)
                                  .arg(static_cast<qulonglong>(disk.f_bavail) * disk.f_frsize));
    const auto entryError = [&](const RestoreEntry& aEntry) {
        return QStringLiteral("Cannot restore %1 from %2.").arg(quoted(aEntry.name), quoted(aArchive));
    };
    for (const RestoreEntry& entry : entries)
        checkPlace(targetFd.get(), entry, entryError(entry));

    // Everything is extracted and checked beside the target before any of it takes its place.
    Staging staging(target, targetFd.get());
    std::vector<char> buffer(1 << 20);
    zip_uint64_t done = 0;
    const auto written = [&](zip_uint64_t aBytes) {
        done += aBytes;
        if (total > 0)
            aReport(0.95 * static_cast<double>(done) / static_cast<double>(total));
    };
    for (const RestoreEntry& entry : entries)
        if (!entry.fileName.isEmpty())
            extract(archive.get(), entry, staging, buffer, entryError(entry), written);

    const Plan plan = planOf(entries, targetFd.get());
    staging.beginPlacing(plan, refused);
    try {
        makeFolders(targetFd.get(), plan, refused);
        std::size_t move = 0;
        for (const RestoreEntry& entry : entries)
            if (!entry.fileName.isEmpty())
                placeForward(targetFd.get(), staging.fd(), plan.moves[move++], entryError(entry));
    } catch (...) {
        staging.beginUndoing();
        bool whole = true;
        for (auto move = plan.moves.rbegin(); move != plan.moves.rend(); ++move)
            whole = placeBack(targetFd.get(), staging.fd(), *move) && whole;
        if (whole) {
            removeFolders(targetFd.get(), plan);
            staging.endJournal();
        } else {
            staging.keep();
        }
        throw;
    }
    syncFolders(targetFd.get(), plan);
    staging.endJournal();
    restored = true;
    aReport(1);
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
    runWork(fProgress, QStringLiteral("Archive progress"),
            [=](const TkArchiveProgress::Report& aReport) {
                archiveFolder(aSourceFolder, archive, exclusion, inclusion, aReport);
            });
}

void TkArchiver::RestoreToFolder(const QString& aTargetFolder)
{
    const QString archive = fArchiveFileName;
    const QString exclusion = fExclusionMask;
    runWork(fProgress, QStringLiteral("Restore progress"),
            [=](const TkArchiveProgress::Report& aReport) {
                restoreArchive(archive, aTargetFolder, exclusion, aReport);
            });
}
