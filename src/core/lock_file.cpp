#include "core/lock_file.h"

#include "core/ek_exception.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The previous holder may delete the file between our open and our lock more than
// once in a row; a file that keeps changing this often is treated as held by others.
constexpr int kMaxAttempts = 64;

[[noreturn]] void raiseLockedExternally(const QString& aFileName, const QString& aReason)
{
    throw EkPersistent(QStringLiteral("File locked externally."),
                       QStringLiteral("%1: %2").arg(aFileName, aReason));
}

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

TkLockFile::~TkLockFile()
{
    Release();
}

TkLockFile::TkLockFile(TkLockFile&& aOther) noexcept
    : fHandle(aOther.fHandle), fFileName(std::move(aOther.fFileName))
{
    aOther.fHandle = -1;
}

TkLockFile& TkLockFile::operator=(TkLockFile&& aOther) noexcept
{
    if (this != &aOther) {
        Release();
        fHandle = aOther.fHandle;
        fFileName = std::move(aOther.fFileName);
        aOther.fHandle = -1;
    }
    return *this;
}

void TkLockFile::Acquire(const QString& aFileName)
{
    if (IsHeld())
        throw EkPersistent(QStringLiteral("File locked internally."));
    const QByteArray path = QFile::encodeName(aFileName);
    if (path.isEmpty())
        raiseLockedExternally(aFileName, QStringLiteral("no file name"));
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int handle = ::open(path.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (handle < 0)
            raiseLockedExternally(aFileName, errnoText(errno));
        int locked;
        do {
            locked = ::flock(handle, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(handle);
            raiseLockedExternally(aFileName, error == EWOULDBLOCK
                                                 ? QStringLiteral("held by another open")
                                                 : errnoText(error));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(handle, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
            sameFile(held, named)) {
            fHandle = handle;
            fFileName = aFileName;
            return;
        }
        // The file we locked was deleted (or replaced) by its holder meanwhile: it
        // guards nothing any more. Start again with whatever the name leads to now.
        ::close(handle);
    }
    raiseLockedExternally(aFileName, QStringLiteral("the lock file keeps changing"));
}

void TkLockFile::Release() noexcept
{
    if (fHandle < 0)
        return;
    // Delete while the lock is still held, so nobody can have taken this file in the
    // meantime; delete only the file we hold, never one that took its name.
    const QByteArray path = QFile::encodeName(fFileName);
    struct stat held {};
    struct stat named {};
    if (::fstat(fHandle, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
        sameFile(held, named)) {
        if (::unlink(path.constData()) != 0)
            qWarning("Cannot delete lock file \"%s\": %s", path.constData(), std::strerror(errno));
    }
    ::close(fHandle);
    fHandle = -1;
}
