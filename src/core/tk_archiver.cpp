#include "core/tk_archiver.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/tk_archive_progress.h"
#include "core/tk_safe_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// The temporary of a safe file, opened by its name for writing from its start.
UniqueFd openTemporary(const TkSafeFile& aFile)
{
    return UniqueFd(::open(QFile::encodeName(aFile.temporaryName()).constData(),
                           O_WRONLY | O_TRUNC | O_CLOEXEC));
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

struct SourceFile {
    QByteArray path;      // as the system names it
    QByteArray entryName; // relative to the folder, "/" between folders
    QString relative;     // entryName as text, for the masks
    zip_uint64_t size = 0;
    time_t mtime = 0;
};

using FileId = std::pair<dev_t, ino_t>;

// What the walk leaves out: the archive and its temporaries when they lie in the folder.
struct Omitted {
    std::set<FileId> files;
    bool haveFolder = false;
    FileId folder{};         // the archive's folder
    QByteArray leftoverStem; // "." + archive name + "." starts every temporary of it
};

class FolderWalk {
public:
    FolderWalk(const Omitted& aOmitted, std::vector<SourceFile>& aFiles)
        : fOmitted(aOmitted), fFiles(aFiles)
    {
    }

    void walk(const QByteArray& aFolder, const QByteArray& aRelative)
    {
        std::vector<QByteArray> names = readNames(aFolder);
        std::sort(names.begin(), names.end());
        struct stat folderStat {};
        const bool isArchiveFolder =
            fOmitted.haveFolder && ::stat(aFolder.constData(), &folderStat) == 0 &&
            FileId(folderStat.st_dev, folderStat.st_ino) == fOmitted.folder;
        for (const QByteArray& name : names) {
            const QByteArray path = aFolder + '/' + name;
            const QByteArray relative = aRelative.isEmpty() ? name : aRelative + '/' + name;
            struct stat linkStat {};
            if (::lstat(path.constData(), &linkStat) != 0) {
                const int error = errno;
                throw EkFile(
                    QStringLiteral("Cannot read file %1.").arg(quoted(QFile::decodeName(path))),
                    errnoText(error));
            }
            if (S_ISDIR(linkStat.st_mode)) {
                walk(path, relative);
                continue;
            }
            struct stat fileStat = linkStat;
            if (S_ISLNK(linkStat.st_mode)) {
                // A link to a file stands for the file; links to folders are not followed.
                if (::stat(path.constData(), &fileStat) != 0) {
                    const int error = errno;
                    throw EkFile(
                        QStringLiteral("Cannot read file %1.").arg(quoted(QFile::decodeName(path))),
                        errnoText(error));
                }
            }
            if (!S_ISREG(fileStat.st_mode))
                continue; // folders behind links, pipes, sockets, devices
            if (fOmitted.files.count(FileId(fileStat.st_dev, fileStat.st_ino)) != 0 ||
                (isArchiveFolder && name.startsWith(fOmitted.leftoverStem)))
                continue;
            SourceFile file;
            file.path = path;
            file.entryName = relative;
            file.relative = QFile::decodeName(relative);
            file.size = static_cast<zip_uint64_t>(fileStat.st_size);
            file.mtime = fileStat.st_mtime;
            fFiles.push_back(std::move(file));
        }
    }

private:
    static std::vector<QByteArray> readNames(const QByteArray& aFolder)
    {
        DIR* dir = ::opendir(aFolder.constData());
        if (dir == nullptr) {
            const int error = errno;
            throw EkFile(
                QStringLiteral("Cannot read folder %1.").arg(quoted(QFile::decodeName(aFolder))),
                errnoText(error));
        }
        std::vector<QByteArray> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0)
            throw EkFile(
                QStringLiteral("Cannot read folder %1.").arg(quoted(QFile::decodeName(aFolder))),
                errnoText(error));
        return names;
    }

    const Omitted& fOmitted;
    std::vector<SourceFile>& fFiles;
};

// The first file that could not be read while the archive was written.
struct ReadFailure {
    QByteArray path;
    QString reason;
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
        fFd = ::open(fPath.constData(), O_RDONLY | O_CLOEXEC);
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
        if (fFailure.path.isEmpty() && !aReason.isEmpty())
            fFailure = {fPath, aReason};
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

Omitted omittedFiles(const QString& aArchive, const TkSafeFile& aOutput)
{
    Omitted omitted;
    struct stat st {};
    for (const QString& name : {aArchive, aOutput.temporaryName()})
        if (::stat(QFile::encodeName(name).constData(), &st) == 0)
            omitted.files.insert(FileId(st.st_dev, st.st_ino));
    const QFileInfo info(aArchive);
    if (::stat(QFile::encodeName(info.absolutePath()).constData(), &st) == 0) {
        omitted.haveFolder = true;
        omitted.folder = FileId(st.st_dev, st.st_ino);
        omitted.leftoverStem = '.' + QFile::encodeName(info.fileName()) + '.';
    }
    return omitted;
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

    TkSafeFile output(aArchive);
    std::vector<SourceFile> found;
    FolderWalk(omittedFiles(aArchive, output), found).walk(source, QByteArray());

    // The folder pass, then what the inclusion mask brings back.
    std::vector<const SourceFile*> chosen;
    std::vector<bool> taken(found.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!kMatchesFileMask(aExclusionMask, found[i].relative)) {
            chosen.push_back(&found[i]);
            taken[i] = true;
        }
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!taken[i] && kMatchesFileMask(aInclusionMask, found[i].relative))
            chosen.push_back(&found[i]);

    const QString writeError = QStringLiteral("Cannot write archive %1.").arg(quoted(aArchive));
    if (chosen.empty()) {
        const UniqueFd fd = openTemporary(output);
        if (fd.get() < 0 || !writeAll(fd.get(), emptyArchive().constData(),
                                      static_cast<std::size_t>(emptyArchive().size()))) {
            const int error = errno;
            throw EkFile(writeError, errnoText(error));
        }
        output.commit();
        aReport(1);
        return;
    }

    // libzip writes a temporary of its own beside the file it is given and renames it over
    // that file: the safe file's temporary, whose permissions it must then keep.
    const QByteArray temporary = QFile::encodeName(output.temporaryName());
    struct stat temporaryStat {};
    if (::stat(temporary.constData(), &temporaryStat) != 0) {
        const int error = errno;
        throw EkFile(writeError, errnoText(error));
    }
    int openError = 0;
    ZipPtr archive(zip_open(temporary.constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!archive)
        throw EkFile(writeError, zipOpenError(openError));
    const auto zipError = [&] { return QString::fromUtf8(zip_strerror(archive.get())); };

    ReadFailure readFailure;
    for (const SourceFile* file : chosen) {
        auto* state = new FileSource(*file, readFailure);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* zipSource = zip_source_function_create(&FileSource::callback, state, &error);
        if (zipSource == nullptr) {
            delete state;
            const QString reason = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw EkFile(writeError, reason);
        }
        zip_error_fini(&error);
        const zip_int64_t index =
            zip_file_add(archive.get(), file->entryName.constData(), zipSource, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(zipSource);
            throw EkFile(writeError, zipError());
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     isStoredAsIs(file->entryName) ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     0) != 0)
            throw EkFile(writeError, zipError());
    }
    zip_register_progress_callback_with_state(archive.get(), 0.001, &progressCallback, nullptr,
                                              const_cast<TkArchiveProgress::Report*>(&aReport));
    if (zip_close(archive.get()) != 0) {
        if (!readFailure.path.isEmpty())
            throw EkFile(QStringLiteral("Cannot read file %1.")
                             .arg(quoted(QFile::decodeName(readFailure.path))),
                         readFailure.reason);
        throw EkFile(writeError, zipError());
    }
    (void)archive.release(); // zip_close freed it
    if (::chmod(temporary.constData(), temporaryStat.st_mode & 07777) != 0) {
        const int error = errno;
        throw EkFile(writeError, errnoText(error));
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
    QString path;              // where the file goes
    zip_uint64_t size = 0;
};

// The steps of aName, or a reason to refuse it.
QString splitEntryName(const QByteArray& aName, QList<QByteArray>& aSteps)
{
    if (aName.isEmpty())
        return QStringLiteral("The entry has no name.");
    if (aName.startsWith('/') || aName.startsWith('\\'))
        return QStringLiteral("The entry's path is absolute.");
    for (const QByteArray& step : aName.split('/')) {
        // Archives made on Windows may separate folders by "\" as well: a ".." between
        // those is refused too.
        for (const QByteArray& part : step.split('\\'))
            if (part == "..")
                return QStringLiteral("The entry's path leads out of the folder.");
        if (!step.isEmpty() && step != ".")
            aSteps.append(step);
    }
    if (QFile::encodeName(QFile::decodeName(aName)) != aName)
        return QStringLiteral("The entry's name is not one this system can restore.");
    return QString();
}

bool isLink(zip_t* aArchive, zip_uint64_t aIndex)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(aArchive, aIndex, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

// Creates aSteps below aFolder one by one without following a link, so nothing is ever
// placed outside the folder through one.
void makeFolders(int aFolder, const QList<QByteArray>& aSteps, const QString& aEntry,
                 const QString& aTarget)
{
    UniqueFd current(::dup(aFolder));
    for (const QByteArray& step : aSteps) {
        if (::mkdirat(current.get(), step.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            throw EkFile(
                QStringLiteral("Cannot restore %1 into %2.").arg(quoted(aEntry), quoted(aTarget)),
                errnoText(error));
        }
        UniqueFd next(::openat(current.get(), step.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int error = errno;
            struct stat st {};
            const bool link =
                ::fstatat(current.get(), step.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
            throw EkFile(
                QStringLiteral("Cannot restore %1 into %2.").arg(quoted(aEntry), quoted(aTarget)),
                link ? QStringLiteral("The entry's path would leave the folder through a link.")
                     : errnoText(error));
        }
        current = std::move(next);
    }
}

void restoreArchive(const QString& aArchive, const QString& aTargetFolder,
                    const QString& aExclusionMask, const TkArchiveProgress::Report& aReport)
{
    aReport(0);
    if (!kForceDirectories(aTargetFolder))
        throw EkFile(QStringLiteral("Cannot create folder %1.").arg(quoted(aTargetFolder)));

    const QString readError = QStringLiteral("Cannot read archive %1.").arg(quoted(aArchive));
    int openError = 0;
    ZipPtr archive(zip_open(QFile::encodeName(aArchive).constData(), ZIP_RDONLY, &openError));
    if (!archive)
        throw EkFile(readError, zipOpenError(openError));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        throw EkFile(readError, QString::fromUtf8(zip_strerror(archive.get())));

    // Every entry is checked before anything is written.
    const QString target = QFileInfo(aTargetFolder).absoluteFilePath();
    std::vector<RestoreEntry> entries;
    zip_uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0)
            throw EkFile(readError, QString::fromUtf8(zip_strerror(archive.get())));
        const QByteArray name(stat.name);
        const QString entryText = QFile::decodeName(name);
        const bool folder = name.endsWith('/');
        if (!folder && kMatchesFileMask(aExclusionMask, entryText))
            continue;
        QList<QByteArray> steps;
        QString refusal = splitEntryName(name, steps);
        if (refusal.isEmpty() && isLink(archive.get(), index))
            refusal = QStringLiteral("The entry is a link.");
        if (refusal.isEmpty() && !folder && steps.isEmpty())
            refusal = QStringLiteral("The entry has no name.");
        if (!refusal.isEmpty())
            throw EkFile(QStringLiteral("Cannot restore %1 from %2.")
                             .arg(quoted(entryText), quoted(aArchive)),
                         refusal);
        RestoreEntry entry;
        entry.index = index;
        entry.name = entryText;
        if (!folder) {
            entry.fileName = steps.takeLast();
            entry.size = stat.size;
            QString path = target;
            for (const QByteArray& step : steps)
                path += QLatin1Char('/') + QFile::decodeName(step);
            entry.path = path + QLatin1Char('/') + QFile::decodeName(entry.fileName);
            total += stat.size;
        }
        entry.folders = std::move(steps);
        entries.push_back(std::move(entry));
    }

    UniqueFd targetFd(
        ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (targetFd.get() < 0) {
        const int error = errno;
        throw EkFile(QStringLiteral("Cannot create folder %1.").arg(quoted(aTargetFolder)),
                     errnoText(error));
    }
    std::vector<char> buffer(1 << 20);
    zip_uint64_t done = 0;
    for (const RestoreEntry& entry : entries) {
        makeFolders(targetFd.get(), entry.folders, entry.name, aTargetFolder);
        if (entry.fileName.isEmpty())
            continue;
        const QString entryError =
            QStringLiteral("Cannot restore %1 from %2.").arg(quoted(entry.name), quoted(aArchive));
        std::unique_ptr<zip_file_t, ZipFileClose> in(
            zip_fopen_index(archive.get(), entry.index, 0));
        if (!in)
            throw EkFile(entryError, QString::fromUtf8(zip_strerror(archive.get())));
        // The file is replaced whole: a link in its place is replaced, never followed.
        TkSafeFile out(entry.path, TkSafeFile::ReplaceEntry);
        const UniqueFd fd = openTemporary(out);
        if (fd.get() < 0) {
            const int error = errno;
            throw EkFile(entryError, errnoText(error));
        }
        zip_uint64_t written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0)
                throw EkFile(entryError, QString::fromUtf8(zip_file_strerror(in.get())));
            if (n == 0)
                break;
            if (!writeAll(fd.get(), buffer.data(), static_cast<std::size_t>(n))) {
                const int error = errno;
                throw EkFile(entryError, errnoText(error));
            }
            written += static_cast<zip_uint64_t>(n);
            done += static_cast<zip_uint64_t>(n);
            if (total > 0)
                aReport(static_cast<double>(done) / static_cast<double>(total));
        }
        if (written != entry.size)
            throw EkFile(entryError, QStringLiteral("The entry is shorter than the archive says."));
        out.commit();
    }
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
        if (element == QLatin1String("*.*"))
            return true;
        element.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (element.contains(QLatin1Char('/'))) {
            while (element.startsWith(QLatin1Char('/')))
                element.remove(0, 1);
            if (wildcardMatch(element, aRelativePath))
                return true;
        } else if (wildcardMatch(element, name)) {
            return true;
        }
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
