#include "core/tk_file_steps.h"

#include "core/ek_exception.h"
#include "core/tk_safe_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TkFileSteps gSystemSteps;
TkFileSteps* gCurrentSteps = &gSystemSteps;

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

QString renameError(const QString& aFrom, const QString& aTo)
{
    return QStringLiteral("Cannot rename file \"%1\" to \"%2\".").arg(aFrom, aTo);
}

// A hidden name that is free now, beside aFile.
QString freeNameBeside(const QString& aFile)
{
    const QFileInfo info(aFile);
    for (;;) {
        const quint64 random = QRandomGenerator::system()->generate64();
        const QString name = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                             QStringLiteral(".%1.tmp").arg(random, 16, 16, QLatin1Char('0'));
        if (!QFileInfo::exists(name))
            return name;
    }
}

// Makes the content of aFileName durable before a rename shows it under another name.
void syncFile(const QString& aFileName)
{
    const int fd = ::open(QFile::encodeName(aFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw EkFile(QStringLiteral("Cannot write file \"%1\".").arg(aFileName), errnoText(error));
    }
    ::close(fd);
}

} // namespace

bool TkFileSteps::link(const QString& aFrom, const QString& aTo)
{
    return ::link(QFile::encodeName(aFrom).constData(), QFile::encodeName(aTo).constData()) == 0;
}

bool TkFileSteps::rename(const QString& aFrom, const QString& aTo)
{
    return std::rename(QFile::encodeName(aFrom).constData(), QFile::encodeName(aTo).constData()) ==
           0;
}

bool TkFileSteps::renameNoReplace(const QString& aFrom, const QString& aTo)
{
    const QByteArray from = QFile::encodeName(aFrom);
    const QByteArray to = QFile::encodeName(aTo);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData()); // at worst a second name of the file stays
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
        return false;
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.constData(), to.constData()) == 0;
}

TkFileSteps& TkFileSteps::current()
{
    return *gCurrentSteps;
}

TkFileSteps::Override::Override(TkFileSteps& aSteps) : fPrevious(gCurrentSteps)
{
    gCurrentSteps = &aSteps;
}

TkFileSteps::Override::~Override()
{
    gCurrentSteps = fPrevious;
}

void kMoveFileNoReplace(const QString& aFrom, const QString& aTo)
{
    if (!TkFileSteps::current().renameNoReplace(aFrom, aTo))
        throw EkFile(renameError(aFrom, aTo), errnoText(errno));
    kSyncFolder(QFileInfo(aTo).absolutePath());
    if (QFileInfo(aFrom).absolutePath() != QFileInfo(aTo).absolutePath())
        kSyncFolder(QFileInfo(aFrom).absolutePath());
}

void kReplaceKeepingPrevious(const QString& aFileName, const QString& aReplacement,
                             const QString& aKeepAs)
{
    TkFileSteps& steps = TkFileSteps::current();
    syncFile(aReplacement);

    // A second name of the original beside aKeepAs; where the file system has no hard links,
    // a copy stands in. Nothing visible has changed yet.
    const QString kept = freeNameBeside(aKeepAs);
    if (!steps.link(aFileName, kept))
        kCopyFileSafely(aFileName, kept);

    // The replacement takes the name in one step: the name always holds a whole file.
    if (!steps.rename(aReplacement, aFileName)) {
        const int error = errno;
        ::unlink(QFile::encodeName(kept).constData());
        throw EkFile(renameError(aReplacement, aFileName), errnoText(error));
    }

    // Only now may an earlier aKeepAs go.
    if (!steps.rename(kept, aKeepAs)) {
        const int error = errno;
        const QString message = renameError(aFileName, aKeepAs);
        // The original takes its name back, and the replacement goes with it.
        if (!steps.rename(kept, aFileName))
            throw EkFile(message, QStringLiteral("%1; the original file is kept as \"%2\".")
                                      .arg(errnoText(error), kept));
        kSyncFolder(QFileInfo(aFileName).absolutePath());
        throw EkFile(message, errnoText(error));
    }
    // A rename between two names of one file does nothing; the extra name then goes here.
    ::unlink(QFile::encodeName(kept).constData());
    kSyncFolder(QFileInfo(aFileName).absolutePath());
    if (QFileInfo(aKeepAs).absolutePath() != QFileInfo(aFileName).absolutePath())
        kSyncFolder(QFileInfo(aKeepAs).absolutePath());
}
