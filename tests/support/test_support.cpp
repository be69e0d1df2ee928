/*
 * Implements the shared test helpers. There are guards whose constructor changes process or thread
 * state and whose destructor puts back what was saved: the file size limit, the capability drop
 * and the SQLite lock. There are also byte arrays built from values or hex text, and file and
 * folder helpers, some of which throw std::runtime_error when they fail. selectGermanCLocale
 * changes LOCPATH and the C locale and leaves restoring them to the caller.
 */
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sqlite3.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <linux/capability.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

// std::signal returns the previous SIGXFSZ handler for the destructor while setting SIG_IGN, so a
// write past the limit fails with EFBIG instead of ending the process. Only the soft limit
// rlim_cur changes.
FileSizeLimit::FileSizeLimit(long aBytes) : fHandler(std::signal(SIGXFSZ, SIG_IGN))
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    fSaved = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(aBytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(fSaved);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, fHandler);
}

PermissionsHold::PermissionsHold()
{
    // Version 3 with pid 0 addresses the calling thread. It uses two data blocks of effective,
    // permitted and inheritable words, six unsigned values in all, matching fSaved.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    static_assert(sizeof data == sizeof fSaved);
    std::memcpy(fSaved, data, sizeof data);
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    // The destructor restores only when this capset succeeded.
    fDropped = ::syscall(SYS_capset, &header, data) == 0;
}

PermissionsHold::~PermissionsHold()
{
    if (!fDropped)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    std::memcpy(data, fSaved, sizeof data);
    ::syscall(SYS_capset, &header, data);
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    result.reserve(static_cast<qsizetype>(values.size()));
    for (int v : values)
        result.append(static_cast<char>(v & 0xFF));
    return result;
}

QByteArray hex(const char* text)
{
    QByteArray compact(text);
    compact.replace(' ', QByteArray());
    compact.replace('\n', QByteArray());
    const QByteArray result = QByteArray::fromHex(compact);
    // QByteArray::fromHex skips invalid characters, so two digits per byte is checked. "abc" has
    // three digits, gives at most one byte, and 1*2 ≠ 3 raises.
    if (result.size() * 2 != compact.size())
        throw std::invalid_argument("hex fixture has an odd or invalid digit");
    return result;
}

QByteArray readFile(const QString& name)
{
    QFile file(name);
    // A missing file and an empty one both give an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void copyFolder(const QString& aFrom, const QString& aTo)
{
    // aTo is made even when aFrom is empty.
    QDir().mkpath(aTo);
    QDirIterator it(aFrom, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString to = aTo + QLatin1Char('/') + QDir(aFrom).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            QDir().mkpath(to);
            continue;
        }
        // The parent folder is made for each file, so the iterator's order does not matter.
        // QFile::copy fails on an existing target, which also raises.
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (!QFile::copy(path, to))
            throw std::runtime_error("cannot copy " + path.toStdString());
    }
}

bool selectGermanCLocale(const QString& aFolder)
{
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), aFolder + QStringLiteral("/de_DE.UTF-8")});
    // The call waits up to 60 seconds. A crash, a timeout or a non-zero exit means the locale
    // cannot be compiled here.
    if (!localedef.waitForFinished(60000) || localedef.exitStatus() != QProcess::NormalExit ||
        localedef.exitCode() != 0)
        return false;
    qputenv("LOCPATH", QFile::encodeName(aFolder));
    // setlocale returns null when glibc finds no such locale under LOCPATH.
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TempFolder::TempFolder()
{
    if (!fDir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

SQLiteFileLock::SQLiteFileLock(const QString& fileName, Kind kind, bool takeNow)
    : fFileName(fileName), fKind(kind)
{
    // With takeNow false, the lock waits for an explicit take().
    if (takeNow && !take())
        throw std::runtime_error("cannot lock " + fileName.toStdString());
}

SQLiteFileLock::~SQLiteFileLock()
{
    release();
}

bool SQLiteFileLock::take()
{
    if (fHeld)
        return true;
    // The connection is opened once and kept until release.
    if (!fDB && sqlite3_open(QFile::encodeName(fFileName).constData(), &fDB) != SQLITE_OK)
        return false;
    const char* begin = fKind == Kind::writesOnly ? "BEGIN IMMEDIATE;" : "BEGIN EXCLUSIVE;";
    // No busy timeout is set, so a conflicting lock held elsewhere makes BEGIN fail at once, and
    // take returns false.
    fHeld = sqlite3_exec(fDB, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    return fHeld;
}

void SQLiteFileLock::release()
{
    // ROLLBACK ends the transaction without changes. Closing the connection afterwards lets a
    // later take() open a fresh one.
    if (fHeld)
        sqlite3_exec(fDB, "ROLLBACK;", nullptr, nullptr, nullptr);
    fHeld = false;
    if (fDB)
        sqlite3_close(fDB);
    fDB = nullptr;
}

} // namespace testsupport
