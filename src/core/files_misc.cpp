/*
 * Locates the user's data and documents folders through Qt's standard locations, creates folders,
 * lists a folder's entries from an open descriptor and reads the log-on user name. The two folder
 * lookups raise EkFile when the path is unusable; the other functions report failure through their
 * result instead. The user name is chosen by chooseUserName from what kGetCurrentWindowsUser could
 * read.
 */
#include "core/files_misc.h"

#include "core/ek_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// A special folder's path is usable when it is absolute and the deepest part of it
// that exists is a folder: the folder itself may still have to be made.
bool usableFolderPath(const QString& aPath)
{
    if (aPath.isEmpty() || !QDir::isAbsolutePath(aPath))
        return false;
    QString path = QDir::cleanPath(aPath);
    // Walks up one parent at a time until some part exists. For example, with only /home/u
    // existing, /home/u/.local/share checks share, then .local, then /home/u, and the answer is
    // whether /home/u is a folder.
    while (true) {
        const QFileInfo info(path);
        if (info.exists())
            return info.isDir();
        const QString parent = info.path();
        // The root is its own parent, so reaching it with nothing existing means the path leads
        // nowhere.
        if (parent == path)
            return false;
        path = parent;
    }
}

bool locateFolder(QStandardPaths::StandardLocation aLocation, QString& aOut,
                  const QString& aMessage)
{
    // Cleared first so that a raise leaves the output empty.
    aOut.clear();
    const QString located = QStandardPaths::writableLocation(aLocation);
    if (!usableFolderPath(located))
        throw EkFile(aMessage);
    aOut = located;
    return true;
}

} // namespace

namespace files_misc_detail {

QString chooseUserName(const char* aPasswdName, const QByteArray& aEnvUser)
{
    // An empty name from the password database counts as missing, just like nullptr.
    if (aPasswdName && *aPasswdName)
        return QString::fromLocal8Bit(aPasswdName);
    if (!aEnvUser.isEmpty())
        return QString::fromLocal8Bit(aEnvUser);
    return QStringLiteral("Unknown");
}

} // namespace files_misc_detail

bool kGetAppDataRoaming(QString& AMyAppDataRoaming)
{
    return locateFolder(QStandardPaths::GenericDataLocation, AMyAppDataRoaming,
                        QStringLiteral("Unable to locate AppData\\Roaming folder."));
}

bool kGetMyDocuments(QString& AMyDocuments)
{
    return locateFolder(QStandardPaths::DocumentsLocation, AMyDocuments,
                        QStringLiteral("Unable to locate Documents folder."));
}

bool kForceDirectories(const QString& ADirectoryName)
{
    try {
        if (ADirectoryName.isEmpty())
            return false;
        // The result of mkpath is not relied on; success is judged by whether a folder stands at
        // the name afterwards.
        QDir().mkpath(ADirectoryName);
        return QFileInfo(ADirectoryName).isDir();
    } catch (...) {
        return false;
    }
}

std::vector<QByteArray> kNamesInFolder(int aFolder)
{
    std::vector<QByteArray> names;
    // Works on a duplicate because closedir closes the descriptor it was given; this keeps the
    // caller's aFolder open. CLOEXEC keeps the copy out of child processes.
    const int own = ::fcntl(aFolder, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return names;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

QString kGetCurrentWindowsUser()
{
    try {
        // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        if (size <= 0)
            size = 16384;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        struct passwd entry {};
        struct passwd* found = nullptr;
        int error;
        // ERANGE means the buffer was too small, so it doubles up to 1 MiB (1u << 20). For
        // example, 16384 grows through 32768 and on to 1048576. Past that the last error stands
        // and the name comes from $USER.
        while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
                   ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        // found stays null when the user has no entry, even though error is 0.
        const char* name = (error == 0 && found) ? found->pw_name : nullptr;
        return files_misc_detail::chooseUserName(name, qgetenv("USER"));
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}
