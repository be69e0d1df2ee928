#include "core/tk_archive_restore.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/scope_exit.h"
#include "core/temporary_files.h"
#include "core/tk_archive_entries.h"
#include "core/tk_archiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

using namespace archive_detail;

namespace {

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
// The entries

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
        const QByteArray name = placing ? kPlacing : kUndoing;
        const auto unreadable = [&](int aError) {
            return EkFile(aMessage,
                          QStringLiteral("Its journal %1 cannot be read: %2.")
                              .arg(quoted(aPath + QLatin1Char('/') + QString::fromLatin1(name)),
                                   errnoText(aError)));
        };
        const UniqueFd journal(
            ::openat(aStaging, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (journal.get() < 0)
            throw unreadable(errno);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(journal.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw unreadable(errno);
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

} // namespace

void kRestoreArchive(const QString& aArchive, const QString& aTargetFolder,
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
    // Extracting is the work's first 95 hundredths, reached when the last byte is extracted;
    // each file that then takes its place moves it on.
    constexpr double kExtracted = 0.95;
    zip_uint64_t done = 0;
    const auto written = [&](zip_uint64_t aBytes) {
        done += aBytes;
        if (total > 0)
            aReport(kExtracted * (static_cast<double>(done) / static_cast<double>(total)));
    };
    for (const RestoreEntry& entry : entries)
        if (!entry.fileName.isEmpty())
            extract(archive.get(), entry, staging, buffer, entryError(entry), written);
    aReport(kExtracted);

    const Plan plan = planOf(entries, targetFd.get());
    staging.beginPlacing(plan, refused);
    try {
        makeFolders(targetFd.get(), plan, refused);
        std::size_t move = 0;
        for (const RestoreEntry& entry : entries)
            if (!entry.fileName.isEmpty()) {
                placeForward(targetFd.get(), staging.fd(), plan.moves[move++], entryError(entry));
                aReport(kExtracted + (1 - kExtracted) * static_cast<double>(move) /
                                         static_cast<double>(plan.moves.size()));
            }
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

void kFinishStoppedRestores(const QString& aFolder)
{
    finishStoppedRestores(QDir::cleanPath(QFileInfo(aFolder).absoluteFilePath()));
}
