#include "core/tk_safe_file.h"

#include "core/ek_exception.h"
#include "core/temporary_files.h"
#include "core/tk_file_steps.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kCreateMessage = "Cannot create file \"%1\".";
const char* const kWriteMessage = "Cannot write file \"%1\".";
const char* const kReplaceMessage = "Cannot replace file \"%1\".";

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

QString message(const char* aText, const QString& aTarget)
{
    return QString::fromLatin1(aText).arg(aTarget);
}

bool exists(const QByteArray& aName)
{
    struct stat st {};
    return ::lstat(aName.constData(), &st) == 0;
}

// The file a replacement by rename has to replace so that the target's name keeps leading
// to the new content: the target itself, or the file at the end of its chain of symbolic
// links (which need not exist yet). Raises on a chain that does not end.
QString fileToReplace(const QString& aTarget)
{
    QString path = QFileInfo(aTarget).absoluteFilePath();
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(native.constData(), link, sizeof link);
        if (length < 0 || length == static_cast<ssize_t>(sizeof link))
            return path;
        const QString linked = QFile::decodeName(QByteArray(link, static_cast<int>(length)));
        path = QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(linked));
    }
    throw EkFile(message(kCreateMessage, aTarget), errnoText(ELOOP));
}

// The name the system knows aFileName by. File names are bytes; one that is not UTF-8 reaches
// the program with U+FFFD for what could not be read, and encoding that again does not give the
// name back. Where no entry bears the encoded name, each such component of the path is the one
// entry of its folder whose name reads the same (none when two do: which was meant is unknown).
QByteArray systemName(const QString& aFileName)
{
    const QByteArray encoded = QFile::encodeName(aFileName);
    if (exists(encoded) || !aFileName.contains(QChar::ReplacementCharacter))
        return encoded;
    const qsizetype slash = aFileName.lastIndexOf(QLatin1Char('/'));
    const QString leaf = aFileName.mid(slash + 1);
    const QByteArray folder = slash > 0    ? systemName(aFileName.left(slash))
                              : slash == 0 ? QByteArray("/")
                                           : QByteArray();
    if (!leaf.contains(QChar::ReplacementCharacter))
        return (folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/') +
               QFile::encodeName(leaf);
    DIR* dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return encoded;
    QByteArray found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (QFile::decodeName(name) == leaf && ++matches == 1)
            found = name;
    }
    ::closedir(dir);
    if (matches != 1)
        return encoded;
    return (folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/') + found;
}

} // namespace

TkSafeFile::TkSafeFile(const QString& aTarget, Mode aMode) : fTarget(aTarget), fMode(aMode)
{
    fReplaced =
        aMode == ReplaceTarget ? fileToReplace(aTarget) : QFileInfo(aTarget).absoluteFilePath();
    // Reading a folder of thousands of photographs for each one written would make filling it
    // grow with the square of its size.
    if (aMode != ReplaceEntry && aMode != KeepEntry)
        kRemoveStaleTemporaries(fReplaced);
    create(QString());
}

TkSafeFile::TkSafeFile(const QString& aTarget, Mode aMode, const QString& aTemporary)
    : fTarget(aTarget), fMode(aMode)
{
    fReplaced =
        aMode == ReplaceTarget ? fileToReplace(aTarget) : QFileInfo(aTarget).absoluteFilePath();
    const QFileInfo temporary(aTemporary);
    if (temporary.absolutePath() != QFileInfo(fReplaced).absolutePath() ||
        temporary.absoluteFilePath() == fReplaced)
        throw EkFile(message(kCreateMessage, aTarget),
                     QStringLiteral("The temporary \"%1\" is not another file in the target's "
                                    "folder.")
                         .arg(aTemporary));
    if (aMode != ReplaceEntry && aMode != KeepEntry)
        kRemoveStaleTemporaries(fReplaced);
    create(temporary.absoluteFilePath());
}

void TkSafeFile::create(const QString& aTemporary)
{
    const bool refuses = fMode == KeepTarget || fMode == KeepEntry;
    if (refuses && exists(QFile::encodeName(fReplaced)))
        throw EkFile(message(kReplaceMessage, fTarget), errnoText(EEXIST));
    struct stat targetStat {};
    const bool keepMode = !refuses &&
                          ::lstat(QFile::encodeName(fReplaced).constData(), &targetStat) == 0 &&
                          S_ISREG(targetStat.st_mode);
    for (int attempt = 0;; ++attempt) {
        fTemporary = aTemporary.isEmpty() ? kTemporaryNameFor(fReplaced) : aTemporary;
        const QByteArray native = QFile::encodeName(fTemporary);
        if (!aTemporary.isEmpty() && ::unlink(native.constData()) != 0 && errno != ENOENT)
            throw EkFile(message(kCreateMessage, fTarget),
                         QStringLiteral("%1: %2").arg(fTemporary, errnoText(errno)));
        // 0666 less the umask: the permissions any new file gets.
        const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 && !fHold.take(fd, fTemporary)) {
            // Taken for a leftover by another writer of the target before the hold was in
            // place: that writer removes it.
            ::close(fd);
            if (!aTemporary.isEmpty() || attempt >= 100)
                throw EkFile(message(kCreateMessage, fTarget),
                             QStringLiteral("%1: another writer took it.").arg(fTemporary));
            continue;
        }
        if (fd >= 0) {
            if (keepMode)
                (void)::fchmod(fd, targetStat.st_mode & 07777);
            fFile.setFileName(fTemporary);
            if (!fFile.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
                const QString reason = fFile.errorString();
                ::close(fd);
                ::unlink(native.constData());
                fHold.release();
                throw EkFile(message(kCreateMessage, fTarget), reason);
            }
            return;
        }
        const int error = errno;
        if (error != EEXIST || !aTemporary.isEmpty() || attempt >= 100)
            throw EkFile(message(kCreateMessage, fTarget), errnoText(error));
    }
}

TkSafeFile::~TkSafeFile()
{
    if (fState != State::Writing)
        return;
    fFile.close();
    ::unlink(QFile::encodeName(fTemporary).constData());
    fHold.release();
}

void TkSafeFile::fail(const QString& aMessage, const QString& aReason)
{
    fFile.close();
    ::unlink(QFile::encodeName(fTemporary).constData());
    fHold.release();
    fState = State::Failed;
    throw EkFile(aMessage, aReason);
}

void TkSafeFile::commit()
{
    const QString writeError = message(kWriteMessage, fTarget);
    if (fState != State::Writing)
        throw EkFile(writeError, QStringLiteral("The file was committed or given up already."));
    if (fFile.isOpen()) {
        if (!fFile.flush())
            fail(writeError, fFile.errorString());
        fFile.close();
    }
    // Also a write that failed earlier (a writer may not have looked) or a failed close.
    if (fFile.error() != QFileDevice::NoError)
        fail(writeError, fFile.errorString());

    // Sync through a descriptor of our own: a writer may have rewritten the file by name.
    const QByteArray temporary = QFile::encodeName(fTemporary);
    const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail(writeError, errnoText(error));
    }
    ::close(fd);

    // The rename is a step of the file steps, so that a test can fail it, or stop there.
    TkFileSteps& steps = TkFileSteps::current();
    const bool renamed = fMode == KeepTarget || fMode == KeepEntry
                             ? steps.renameNoReplace(fTemporary, fReplaced)
                             : steps.rename(fTemporary, fReplaced);
    const int error = errno;
    if (!renamed)
        fail(message(kReplaceMessage, fTarget), errnoText(error));
    fState = State::Committed;
    fHold.release();
    kSyncFolder(QFileInfo(fReplaced).absolutePath());
}

void kWriteFileSafely(const QString& aFileName, const QByteArray& aBytes, TkSafeFile::Mode aMode)
{
    TkSafeFile file(aFileName, aMode);
    if (file.file().write(aBytes) != aBytes.size())
        throw EkFile(message(kWriteMessage, aFileName), file.file().errorString());
    file.commit();
}

void kCopyFileSafely(const QString& aFrom, const QString& aTo, TkSafeFile::Mode aMode)
{
    const QByteArray from = systemName(aFrom);
    const QByteArray to = QFile::encodeName(aTo);
    struct stat fromStat {};
    struct stat toStat {};
    const int toFound = aMode == TkSafeFile::ReplaceTarget ? ::stat(to.constData(), &toStat)
                                                           : ::lstat(to.constData(), &toStat);
    if (::stat(from.constData(), &fromStat) == 0 && toFound == 0 &&
        fromStat.st_dev == toStat.st_dev && fromStat.st_ino == toStat.st_ino)
        return;
    const QString copyError = QStringLiteral("Cannot copy file \"%1\" to \"%2\".").arg(aFrom, aTo);
    QFile source;
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EkFile(copyError, errnoText(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode)) {
        const int error = S_ISDIR(opened.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw EkFile(copyError, errnoText(error));
    }
    if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString reason = source.errorString();
        ::close(fd);
        throw EkFile(copyError, reason);
    }
    try {
        TkSafeFile target(aTo, aMode);
        char buffer[1 << 16];
        for (;;) {
            const qint64 n = source.read(buffer, sizeof buffer);
            if (n < 0)
                throw EkFile(copyError, source.errorString());
            if (n == 0)
                break;
            if (target.file().write(buffer, n) != n)
                throw EkFile(copyError, target.file().errorString());
        }
        target.commit();
    } catch (const EkFile& e) {
        if (e.message() == copyError)
            throw;
        throw EkFile(copyError, kDescribeException(e));
    }
}

void kSyncFolder(const QString& aFolder)
{
    const int handle =
        ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return;
    (void)::fsync(handle);
    ::close(handle);
}
