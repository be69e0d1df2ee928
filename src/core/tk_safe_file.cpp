#include "core/tk_safe_file.h"

#include "core/ek_exception.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

[[noreturn]] void raiseFile(const QString& aMessage, int aError)
{
    throw EkFile(aMessage, errnoText(aError));
}

bool renameNoReplace(const QByteArray& aFrom, const QByteArray& aTo, int& aError)
{
    if (::renameat2(AT_FDCWD, aFrom.constData(), AT_FDCWD, aTo.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    aError = errno;
    if (aError == EINVAL || aError == ENOSYS || aError == ENOTSUP) {
        // A file system that cannot refuse by itself: link() never replaces either.
        if (::link(aFrom.constData(), aTo.constData()) == 0) {
            ::unlink(aFrom.constData());
            return true;
        }
        aError = errno;
    }
    return false;
}

} // namespace

TkSafeFile::TkSafeFile(const QString& aTarget, Mode aMode) : fTarget(aTarget), fMode(aMode)
{
    const QFileInfo target(aTarget);
    const QByteArray targetName = QFile::encodeName(aTarget);
    struct stat targetStat {};
    const bool targetExists = ::stat(targetName.constData(), &targetStat) == 0;
    for (int attempt = 0;; ++attempt) {
        fTemporary = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                     QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                   QLatin1Char('0'));
        // 0666 less the umask: the permissions any new file gets.
        const int fd = ::open(QFile::encodeName(fTemporary).constData(),
                              O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (targetExists && S_ISREG(targetStat.st_mode))
                (void)::fchmod(fd, targetStat.st_mode & 07777);
            // The name first: QFile closes an open file whose name is set.
            fFile.setFileName(fTemporary);
            if (!fFile.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                ::unlink(QFile::encodeName(fTemporary).constData());
                throw EkFile(QStringLiteral("Cannot create file \"%1\".").arg(aTarget),
                             fFile.errorString());
            }
            return;
        }
        const int error = errno;
        if (error != EEXIST || attempt >= 100)
            raiseFile(QStringLiteral("Cannot create file \"%1\".").arg(aTarget), error);
    }
}

TkSafeFile::~TkSafeFile()
{
    if (fFile.isOpen())
        fFile.close();
    if (!fCommitted)
        ::unlink(QFile::encodeName(fTemporary).constData());
}

void TkSafeFile::commit()
{
    const QByteArray temporary = QFile::encodeName(fTemporary);
    const QByteArray target = QFile::encodeName(fTarget);
    if (fFile.isOpen()) {
        if (!fFile.flush()) {
            const QString reason = fFile.errorString();
            fFile.close();
            throw EkFile(QStringLiteral("Cannot write file \"%1\".").arg(fTarget), reason);
        }
        fFile.close();
    }
    // Sync through a descriptor of our own: a writer may have rewritten the file by name.
    const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        raiseFile(QStringLiteral("Cannot write file \"%1\".").arg(fTarget), error);
    }
    ::close(fd);
    int error = 0;
    const bool renamed = fMode == KeepTarget
                             ? renameNoReplace(temporary, target, error)
                             : (::rename(temporary.constData(), target.constData()) == 0 ||
                                ((error = errno), false));
    if (!renamed)
        raiseFile(QStringLiteral("Cannot replace file \"%1\".").arg(fTarget), error);
    fCommitted = true;
    kSyncFolder(QFileInfo(fTarget).absolutePath());
}

void kWriteFileSafely(const QString& aFileName, const QByteArray& aBytes, TkSafeFile::Mode aMode)
{
    TkSafeFile file(aFileName, aMode);
    if (file.file().write(aBytes) != aBytes.size())
        throw EkFile(QStringLiteral("Cannot write file \"%1\".").arg(aFileName),
                     file.file().errorString());
    file.commit();
}

void kCopyFileSafely(const QString& aFrom, const QString& aTo)
{
    const QByteArray from = QFile::encodeName(aFrom);
    const QByteArray to = QFile::encodeName(aTo);
    struct stat fromStat {};
    struct stat toStat {};
    if (::stat(from.constData(), &fromStat) == 0 && ::stat(to.constData(), &toStat) == 0 &&
        fromStat.st_dev == toStat.st_dev && fromStat.st_ino == toStat.st_ino)
        return;
    const QString message = QStringLiteral("Cannot copy file \"%1\" to \"%2\".").arg(aFrom, aTo);
    QFile source(aFrom);
    if (!source.open(QIODevice::ReadOnly))
        throw EkFile(message, source.errorString());
    std::optional<TkSafeFile> target;
    try {
        target.emplace(aTo);
    } catch (const EkFile& e) {
        throw EkFile(message, kDescribeException(e));
    }
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0)
            throw EkFile(message, source.errorString());
        if (n == 0)
            break;
        if (target->file().write(buffer, n) != n)
            throw EkFile(message, target->file().errorString());
    }
    try {
        target->commit();
    } catch (const EkFile& e) {
        throw EkFile(message, kDescribeException(e));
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
