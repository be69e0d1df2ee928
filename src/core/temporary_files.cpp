#include "core/temporary_files.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/tk_file_steps.h"
#include "core/tk_safe_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest name a folder entry may have, in bytes.
constexpr qsizetype kNameMax = 255;
const QLatin1String kJournal("-journal");
// What marks a temporary's name, and a staged file's, before the target's extension.
const QLatin1String kTemporaryMarker(".tmp");
const QLatin1String kStagedMarker(".staged");

// The fixed parts of the names of aTarget's temporaries (or staged files).
struct NameParts {
    QString folder;
    QString prefix; // "." + the target's name without its extension + "."
    QString suffix; // the marker + the target's extension
};

qsizetype encodedSize(const QString& aText)
{
    return QFile::encodeName(aText).size();
}

NameParts partsOf(const QString& aTarget, QLatin1String aMarker = kTemporaryMarker)
{
    const QFileInfo info(aTarget);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    QString stem = dot > 0 ? name.left(dot) : name;
    // A name at the limit loses the end of its stem; an extension too long to keep goes.
    if (encodedSize(extension) > kNameMax / 2) {
        stem = name;
        extension.clear();
    }
    // Two dots, 16 hex digits and the marker are added to the target's name.
    const qsizetype room = kNameMax - (2 + 16 + aMarker.size()) - encodedSize(extension);
    while (!stem.isEmpty() && encodedSize(stem) > room) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return {info.absolutePath(), QLatin1Char('.') + stem + QLatin1Char('.'), aMarker + extension};
}

bool isTemporaryName(const NameParts& aParts, QStringView aName)
{
    if (aName.size() != aParts.prefix.size() + 16 + aParts.suffix.size() ||
        !aName.startsWith(aParts.prefix) || !aName.endsWith(aParts.suffix))
        return false;
    for (const QChar c : aName.mid(aParts.prefix.size(), 16))
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

// Whether aName has the form of any target's temporary (or staged file, with that marker): "."
// + a stem + "." + 16 hex digits + the marker + an extension of one dot or none.
bool looksTemporary(QStringView aName, QLatin1String aMarker = kTemporaryMarker)
{
    if (!aName.startsWith(QLatin1Char('.')))
        return false;
    // The extension may itself be the marker: its last two places are tried.
    for (qsizetype at = aName.lastIndexOf(aMarker), tries = 0; at > 0 && tries < 2;
         at = aName.lastIndexOf(aMarker, at - 1), ++tries) {
        const QStringView extension = aName.mid(at + aMarker.size());
        if (!extension.isEmpty() &&
            (extension.front() != QLatin1Char('.') || extension.count(QLatin1Char('.')) != 1))
            continue;
        if (at < 18 || aName[at - 17] != QLatin1Char('.'))
            continue;
        NameParts parts;
        parts.prefix = aName.left(at - 16).toString();
        parts.suffix = aName.mid(at).toString();
        if (isTemporaryName(parts, aName))
            return true;
    }
    return false;
}

// The temporaries this process holds, by device and inode.
std::mutex gHeldMutex;
std::set<std::pair<dev_t, ino_t>> gHeld;

bool heldHere(const struct stat& aStat)
{
    const std::lock_guard<std::mutex> lock(gHeldMutex);
    return gHeld.count({aStat.st_dev, aStat.st_ino}) != 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class Descriptor {
public:
    explicit Descriptor(int aFd) : fFd(aFd) {}
    ~Descriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fFd; }

private:
    int fFd;
};

// Empties the folder open as aFolder, never following a link.
void removeContents(int aFolder, int aDepth)
{
    for (const QByteArray& name : kNamesInFolder(aFolder)) {
        struct stat st {};
        if (::fstatat(aFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (aDepth >= 64)
                continue;
            const Descriptor sub(::openat(aFolder, name.constData(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0)
                continue;
            removeContents(sub.get(), aDepth + 1);
            ::unlinkat(aFolder, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(aFolder, name.constData(), 0);
        }
    }
}

// Removes aName from the folder open as aFolder when nobody holds it; a folder (with what it
// holds) only unless aFilesOnly.
void removeIfStale(int aFolder, const QByteArray& aName, bool aFilesOnly = false)
{
    struct stat found {};
    if (::fstatat(aFolder, aName.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const bool isFolder = S_ISDIR(found.st_mode) && !aFilesOnly;
    if ((!isFolder && !S_ISREG(found.st_mode)) || heldHere(found))
        return;
    const Descriptor fd(::openat(aFolder, aName.constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                     (isFolder ? O_DIRECTORY : 0)));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !sameFile(opened, found))
        return;
    // A live writer holds its lock; a file system that cannot lock cannot tell either.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    // Locked: a writer that made it meanwhile finds its name gone and makes another.
    struct stat now {};
    if (::fstatat(aFolder, aName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(now, found))
        return;
    if (isFolder) {
        removeContents(fd.get(), 0);
        ::unlinkat(aFolder, aName.constData(), AT_REMOVEDIR);
    } else {
        ::unlinkat(aFolder, aName.constData(), 0);
    }
}

} // namespace

QString kTemporaryNameFor(const QString& aTarget)
{
    const NameParts parts = partsOf(aTarget);
    // The system's generator: a forked process must not draw the same names as its parent.
    const quint64 random = QRandomGenerator::system()->generate64();
    return parts.folder + QLatin1Char('/') + parts.prefix +
           QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0')) + parts.suffix;
}

bool kIsTemporaryNameOf(const QString& aTarget, const QString& aName)
{
    return isTemporaryName(partsOf(aTarget), aName);
}

bool kIsTemporaryName(const QString& aName)
{
    return looksTemporary(aName) || looksTemporary(aName, kStagedMarker) ||
           (aName.endsWith(kJournal) &&
            looksTemporary(QStringView(aName).chopped(kJournal.size())));
}

namespace {

// Removes from the folder open as aFolder the temporaries (names for which aIsTemporary holds)
// that nobody holds, and the journals SQLite left beside such temporaries that are gone.
template <typename IsTemporary> void removeStale(int aFolder, IsTemporary aIsTemporary)
{
    std::vector<QByteArray> temporaries;
    std::vector<QByteArray> journals;
    for (const QByteArray& name : kNamesInFolder(aFolder)) {
        if (!name.startsWith('.'))
            continue;
        const QString text = QFile::decodeName(name);
        if (aIsTemporary(text))
            temporaries.push_back(name);
        else if (text.endsWith(kJournal) && aIsTemporary(text.chopped(kJournal.size())))
            journals.push_back(name);
    }
    for (const QByteArray& name : temporaries)
        removeIfStale(aFolder, name);
    // A journal outlives its database only when the writer was killed.
    for (const QByteArray& journal : journals) {
        const QByteArray database = journal.chopped(kJournal.size());
        struct stat st {};
        if (::fstatat(aFolder, database.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            ::unlinkat(aFolder, journal.constData(), 0);
    }
}

} // namespace

void kRemoveStaleTemporaries(const QString& aTarget)
{
    const NameParts parts = partsOf(aTarget);
    const Descriptor folder(::open(QFile::encodeName(parts.folder).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        removeStale(folder.get(), [&parts](const QString& aName) {
            return isTemporaryName(parts, aName);
        });
}

void kRemoveStaleTemporariesIn(const QString& aFolder)
{
    const Descriptor folder(::open(QFile::encodeName(aFolder).constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() >= 0)
        removeStale(folder.get(), [](const QString& aName) { return looksTemporary(aName); });
}

bool TkTemporaryHold::take(int aDescriptor, const QString& aName)
{
    release();
    struct stat own {};
    if (::fstat(aDescriptor, &own) != 0)
        return false;
    {
        const std::lock_guard<std::mutex> lock(gHeldMutex);
        gHeld.insert({own.st_dev, own.st_ino});
    }
    fDevice = own.st_dev;
    fInode = own.st_ino;
    fDescriptor = ::fcntl(aDescriptor, F_DUPFD_CLOEXEC, 0);
    // Where the file system cannot lock, no cleaner can lock either, and none removes it.
    if (fDescriptor >= 0 && ::flock(fDescriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        release();
        return false;
    }
    struct stat named {};
    if (::lstat(QFile::encodeName(aName).constData(), &named) != 0 || !sameFile(named, own)) {
        release();
        return false;
    }
    return true;
}

void TkTemporaryHold::release() noexcept
{
    if (fInode == 0 && fDescriptor < 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(gHeldMutex);
        gHeld.erase({fDevice, fInode});
    }
    if (fDescriptor >= 0)
        ::close(fDescriptor);
    fDescriptor = -1;
    fDevice = 0;
    fInode = 0;
}

// --- staged files -----------------------------------------------------------------------------

namespace {

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

// Copies what remains to be read of aFrom into aTo (nowhere for -1), adding it to aDigest; false
// with errno set on failure.
bool copyContent(int aFrom, int aTo, QCryptographicHash& aDigest)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(aFrom, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        aDigest.addData(QByteArrayView(buffer, n));
        for (ssize_t written = aTo < 0 ? n : 0; written < n;) {
            const ssize_t w = ::write(aTo, buffer + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += w;
        }
    }
}

// Opens the regular file aName of the folder open as aFolder and takes its lock, unless this
// process or another holds it; -1 when it is held (aHeld), missing or no regular file.
int lockUnheld(int aFolder, const QByteArray& aName, bool& aHeld)
{
    aHeld = false;
    struct stat found {};
    if (::fstatat(aFolder, aName.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(found.st_mode))
        return -1;
    if (heldHere(found)) {
        aHeld = true;
        return -1;
    }
    const int fd =
        ::openat(aFolder, aName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !sameFile(opened, found)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        aHeld = errno == EWOULDBLOCK;
        ::close(fd);
        return -1;
    }
    // Locked: the name must still lead to it.
    struct stat now {};
    if (::fstatat(aFolder, aName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(now, found)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QString kStagedNameFor(const QString& aTarget)
{
    const NameParts parts = partsOf(aTarget, kStagedMarker);
    const quint64 random = QRandomGenerator::system()->generate64();
    return parts.folder + QLatin1Char('/') + parts.prefix +
           QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0')) + parts.suffix;
}

bool kIsStagedName(const QString& aName)
{
    return looksTemporary(aName, kStagedMarker);
}

TkStagedFile::TkStagedFile(const QString& aSource, const QString& aTarget) : fTarget(aTarget)
{
    const QString copyError =
        QStringLiteral("Cannot copy file \"%1\" to \"%2\".").arg(aSource, aTarget);
    const Descriptor source(::open(QFile::encodeName(aSource).constData(), O_RDONLY | O_CLOEXEC));
    struct stat sourceStat {};
    if (source.get() < 0 || ::fstat(source.get(), &sourceStat) != 0)
        throw EkFile(copyError, errnoText(errno));
    if (!S_ISREG(sourceStat.st_mode))
        throw EkFile(copyError, QStringLiteral("It is not a file."));
    // The file it replaces keeps its permissions; a new one gets what any new file gets.
    struct stat targetStat {};
    const bool keepMode = ::lstat(QFile::encodeName(aTarget).constData(), &targetStat) == 0 &&
                          S_ISREG(targetStat.st_mode);
    for (int attempt = 0;; ++attempt) {
        fStaged = kStagedNameFor(aTarget);
        const QByteArray native = QFile::encodeName(fStaged);
        const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            throw EkFile(copyError, errnoText(errno));
        }
        const Descriptor staged(fd);
        // Taken for a leftover by a sweep before the hold was in place: another name.
        if (!fHold.take(fd, fStaged)) {
            if (attempt < 100)
                continue;
            throw EkFile(copyError, QStringLiteral("%1: another program took it.").arg(fStaged));
        }
        if (keepMode)
            (void)::fchmod(fd, targetStat.st_mode & 07777);
        QCryptographicHash digest(QCryptographicHash::Sha256);
        if (!copyContent(source.get(), fd, digest) || ::fsync(fd) != 0) {
            const int error = errno;
            ::unlink(native.constData());
            fHold.release();
            throw EkFile(copyError, errnoText(error));
        }
        fDigest = digest.result();
        break;
    }
    // The change that lists it commits only once its entry is on the disk too.
    kSyncFolder(QFileInfo(fStaged).absolutePath());
}

TkStagedFile::~TkStagedFile()
{
    fHold.release();
}

void TkStagedFile::settle()
{
    if (fDone)
        return;
    if (!TkFileSteps::current().rename(fStaged, fTarget)) {
        const int error = errno;
        // The file stays staged for its owner's next look, which must not find it held.
        fHold.release();
        throw EkFile(QStringLiteral("Cannot rename file \"%1\" to \"%2\".").arg(fStaged, fTarget),
                     errnoText(error));
    }
    fDone = true;
    fHold.release();
}

void TkStagedFile::remove() noexcept
{
    if (!fDone)
        ::unlink(QFile::encodeName(fStaged).constData());
    fDone = true;
    fHold.release();
}

TkSettled kSettleStagedFile(const QString& aStaged, const QString& aTarget, int* aError)
{
    const QFileInfo info(aStaged);
    const Descriptor folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return errno == ENOENT ? TkSettled::Gone : TkSettled::Failed;
    bool held = false;
    const Descriptor locked(lockUnheld(folder.get(), QFile::encodeName(info.fileName()), held));
    if (held)
        return TkSettled::Held;
    if (locked.get() < 0)
        return TkSettled::Gone; // moved before, or no file of a change
    // The lock stays until the file has its new name: no other settling moves it meanwhile.
    if (TkFileSteps::current().rename(info.absoluteFilePath(), aTarget))
        return TkSettled::Moved;
    if (aError)
        *aError = errno;
    return TkSettled::Failed;
}

QByteArray kStagedDigestOf(const QString& aFileName)
{
    const Descriptor file(
        ::open(QFile::encodeName(aFileName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    return copyContent(file.get(), -1, digest) ? digest.result() : QByteArray();
}

QStringList kUnheldStagedFiles(const QString& aFolder)
{
    QStringList unheld;
    const Descriptor folder(
        ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return unheld;
    for (const QByteArray& name : kNamesInFolder(folder.get())) {
        const QString text = QFile::decodeName(name);
        if (!name.startsWith('.') || !kIsStagedName(text))
            continue;
        bool held = false;
        const Descriptor locked(lockUnheld(folder.get(), name, held));
        if (locked.get() >= 0)
            unheld << text;
    }
    return unheld;
}

void kRemoveStagedFile(const QString& aFolder, const QString& aName)
{
    const Descriptor folder(
        ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0 && kIsStagedName(aName))
        removeIfStale(folder.get(), QFile::encodeName(aName), true);
}
