#include "drevant/images/tk_photo_files.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/sqlite_statement.h"
#include "core/temporary_files.h"
#include "core/tk_database.h"
#include "core/tk_safe_file.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "drevant/base/tk_photograph_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <set>

#include <sqlite3.h>
#include <sys/stat.h>

bool kIsSafePathComponent(const QString& aName)
{
    if (aName.isEmpty() || aName == QLatin1String(".") || aName == QLatin1String(".."))
        return false;
    return !aName.contains(QLatin1Char('/')) && !aName.contains(QLatin1Char('\\')) &&
           !aName.contains(QChar(0));
}

QString kPhotoFileName(const QString& aFolder, const QString& aSubFolder, const QString& aName)
{
    if (aFolder.isEmpty() || !kIsSafePathComponent(aName))
        return QString();
    return aFolder + QLatin1Char('/') + aSubFolder + QLatin1Char('/') + aName;
}

void kCheckPhotoFolder(const QString& aFolder, const QString& aSubFolder)
{
    if (aFolder.isEmpty())
        return;
    const QString folder = aFolder + QLatin1Char('/') + aSubFolder;
    const QFileInfo info(folder);
    if (!info.isSymLink())
        return;
    const QString root = QFileInfo(aFolder).canonicalFilePath();
    const QString target = info.canonicalFilePath(); // "" when the link leads nowhere
    if (!root.isEmpty() && !target.isEmpty() &&
        (target == root || target.startsWith(root + QLatin1Char('/'))))
        return;
    throw EkFile(QStringLiteral("The folder \"%1\" leads outside the project folder \"%2\".")
                     .arg(folder, aFolder));
}

bool kReadPhotograph(const QString& aFileName, QImage& aImage)
{
    QString error;
    return kDecodePhotograph(aFileName, aImage, error);
}

// --- staged photographs ---------------------------------------------------------------------

namespace {

const QString kPhotographFolders[] = {QStringLiteral("Raw"), QStringLiteral("Undistorted")};

bool stagedTableExists(TkDatabase& aDB)
{
    TkScopedStatement select(aDB.SQLiteDB(),
                             QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                            "name = '_StagedPhotographs'"));
    return select->StepRow();
}

// Drops the table once it holds no row.
void dropStagedTableWhenEmpty(TkDatabase& aDB)
{
    bool empty = false;
    {
        TkScopedStatement select(aDB.SQLiteDB(),
                                 QStringLiteral("SELECT 1 FROM _StagedPhotographs LIMIT 1"));
        empty = !select->StepRow();
    }
    if (empty)
        aDB.Execute(QStringLiteral("DROP TABLE _StagedPhotographs;"));
}

void forgetRow(TkSQLiteDatabase& aDB, qint64 aStagedID)
{
    TkScopedStatement remove(
        aDB, QStringLiteral("DELETE FROM _StagedPhotographs WHERE StagedID = @StagedID;"));
    remove->BindInt64(QStringLiteral("@StagedID"), aStagedID);
    remove->StepDone();
}

// Whether aSource and aTarget are the same file (a copy onto it does nothing).
bool sameFile(const QString& aSource, const QString& aTarget)
{
    struct stat from {};
    struct stat to {};
    return ::stat(QFile::encodeName(aSource).constData(), &from) == 0 &&
           ::lstat(QFile::encodeName(aTarget).constData(), &to) == 0 && from.st_dev == to.st_dev &&
           from.st_ino == to.st_ino;
}

// The folder aSubFolder of aProjectFolder as photographs are written through it (where a link
// inside the project leads); empty when it leads outside the project.
QString photographFolder(const QString& aProjectFolder, const QString& aSubFolder)
{
    try {
        kCheckPhotoFolder(aProjectFolder, aSubFolder);
    } catch (const EkFile&) {
        return QString();
    }
    const QFileInfo info(aProjectFolder + QLatin1Char('/') + aSubFolder);
    return info.isSymLink() ? info.canonicalFilePath() : info.filePath();
}

} // namespace

struct TkStagedPhotographs::Entry {
    std::unique_ptr<TkStagedFile> file;
    QString photograph; // "Raw/<name>"
    qint64 row = -1;    // its StagedID; -1 when it was not recorded
    bool dropped = false;
};

TkStagedPhotographs::TkStagedPhotographs(TkDatabase* aDB, const QString& aProjectPath)
    : fDB(aDB), fProjectPath(aProjectPath)
{
}

std::shared_ptr<TkStagedPhotographs> TkStagedPhotographs::make(TkDatabase* aDB,
                                                               const QString& aProjectPath)
{
    return std::shared_ptr<TkStagedPhotographs>(new TkStagedPhotographs(aDB, aProjectPath));
}

TkStagedPhotographs::~TkStagedPhotographs() = default;

void TkStagedPhotographs::stage(const QString& aSource, const QString& aTarget,
                                const QString& aSubFolder, QStringList* aFailedCopies)
{
    if (aTarget.isEmpty() || !QFileInfo(aSource).isFile() || sameFile(aSource, aTarget))
        return;
    kCheckPhotoFolder(fProjectPath, aSubFolder);
    kForceDirectories(QFileInfo(aTarget).absolutePath());
    auto entry = std::make_shared<Entry>();
    entry->photograph = aSubFolder + QLatin1Char('/') + QFileInfo(aTarget).fileName();
    try {
        entry->file = std::make_unique<TkStagedFile>(aSource, aTarget);
    } catch (const EkException&) {
        if (aFailedCopies)
            aFailedCopies->append(aSource);
        return;
    }
    fEntries.push_back(entry);
    // Should the change fail, the staged photograph goes; the file forgets its row itself.
    kUndoOnRollback(fDB, [entry]() {
        entry->file->remove();
        entry->dropped = true;
    });
    if (fDB && fDB->IsOpen()) {
        try {
            fDB->Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS _StagedPhotographs (StagedID "
                                        "INTEGER PRIMARY KEY, Photograph NOT NULL, Staged NOT "
                                        "NULL);"));
            TkScopedStatement insert(fDB->SQLiteDB(),
                                     QStringLiteral("INSERT INTO _StagedPhotographs (Photograph, "
                                                    "Staged) VALUES (@Photograph, @Staged);"));
            insert->BindText(QStringLiteral("@Photograph"), entry->photograph);
            insert->BindText(QStringLiteral("@Staged"),
                             QFileInfo(entry->file->staged()).fileName());
            insert->StepDone();
            entry->row = sqlite3_last_insert_rowid(fDB->SQLiteDB().handle());
        } catch (...) {
            // Outside a change nothing puts it back: it goes here.
            entry->file->remove();
            entry->dropped = true;
            throw;
        }
    }
    kFreeAfterCommit(fDB, [self = shared_from_this()]() { self->settle(); });
}

void TkStagedPhotographs::settle()
{
    std::vector<std::shared_ptr<Entry>> settled;
    QStringList failed;
    std::set<QString> folders;
    for (const std::shared_ptr<Entry>& entry : fEntries) {
        if (entry->dropped)
            continue;
        folders.insert(QFileInfo(entry->file->target()).absolutePath());
        try {
            entry->file->settle();
            settled.push_back(entry);
        } catch (const EkException& e) {
            failed << kDescribeException(e);
        }
    }
    // Those that failed stay staged and recorded: the next open of the project finishes them.
    fEntries.clear();
    for (const QString& folder : folders)
        kSyncFolder(folder);
    forgetRows(settled);
    if (!failed.isEmpty())
        throw EkFile(QStringLiteral("The project file holds the change, but photographs of it "
                                    "could not be put in their places. They are put there when "
                                    "the project is next opened."),
                     failed.join(QLatin1Char('\n')));
}

void TkStagedPhotographs::forgetRows(const std::vector<std::shared_ptr<Entry>>& aEntries) noexcept
{
    if (!fDB || !fDB->IsOpen() ||
        std::none_of(aEntries.begin(), aEntries.end(),
                     [](const std::shared_ptr<Entry>& aEntry) { return aEntry->row >= 0; }))
        return;
    try {
        fDB->BeginNested();
    } catch (...) {
        return; // the next open forgets them
    }
    try {
        for (const std::shared_ptr<Entry>& entry : aEntries)
            if (entry->row >= 0)
                forgetRow(fDB->SQLiteDB(), entry->row);
        dropStagedTableWhenEmpty(*fDB);
        fDB->CommitNested();
    } catch (...) {
        // The photographs are in their places; the next open forgets what is left here.
        fDB->AbandonNested();
    }
}

bool kSettleStagedPhotographs(TkDatabase& aDB, const QString& aProjectFolder)
{
    if (!aDB.IsOpen() || aProjectFolder.isEmpty())
        return false;
    TkSQLiteDatabase& db = aDB.SQLiteDB();
    QString folders[2];
    bool unheld = false;
    for (int i = 0; i < 2; ++i) {
        folders[i] = photographFolder(aProjectFolder, kPhotographFolders[i]);
        unheld = unheld || (!folders[i].isEmpty() && !kUnheldStagedFiles(folders[i]).isEmpty());
    }
    try {
        if (!db.InAutocommit() || (!unheld && !stagedTableExists(aDB)))
            return false;
        // Holding the write lock, nothing the reading below finds can change: no change commits
        // rows naming a staged photograph meanwhile.
        aDB.Execute(QStringLiteral("BEGIN IMMEDIATE;"));
    } catch (...) {
        return false;
    }
    bool moved = false;
    try {
        QSet<QString> listed;
        if (stagedTableExists(aDB)) {
            std::vector<qint64> done;
            {
                TkScopedStatement rows(db,
                                       QStringLiteral("SELECT StagedID, Photograph, Staged FROM "
                                                      "_StagedPhotographs ORDER BY StagedID"));
                while (rows->StepRow()) {
                    const qint64 stagedID = rows->ColumnInt64(0);
                    const QString photograph = rows->ColumnText(1);
                    const QString staged = rows->ColumnText(2);
                    const qsizetype slash = photograph.indexOf(QLatin1Char('/'));
                    const QString sub = photograph.left(slash);
                    const QString name = photograph.mid(slash + 1);
                    const int folder = sub == kPhotographFolders[0]   ? 0
                                       : sub == kPhotographFolders[1] ? 1
                                                                      : -1;
                    // A row that names no staged photograph of a photograph folder is none this
                    // program wrote: it goes, and no file is touched for it.
                    if (slash < 0 || folder < 0 || !kIsSafePathComponent(name) ||
                        !kIsSafePathComponent(staged) || !kIsStagedName(staged)) {
                        done.push_back(stagedID);
                        continue;
                    }
                    if (folders[folder].isEmpty())
                        continue; // the folder leads outside the project now
                    listed.insert(sub + QLatin1Char('/') + staged);
                    const QString path = folders[folder] + QLatin1Char('/');
                    switch (kSettleStagedFile(path + staged, path + name)) {
                    case TkSettled::Moved:
                        moved = true;
                        done.push_back(stagedID);
                        break;
                    case TkSettled::Gone:
                        done.push_back(stagedID);
                        break;
                    case TkSettled::Held:
                    case TkSettled::Failed:
                        break;
                    }
                }
            }
            if (moved)
                for (const QString& folder : folders)
                    if (!folder.isEmpty())
                        kSyncFolder(folder);
            for (const qint64 stagedID : done)
                forgetRow(db, stagedID);
            dropStagedTableWhenEmpty(aDB);
        }
        // What no row names was staged by a change that did not commit.
        for (int i = 0; i < 2; ++i) {
            if (folders[i].isEmpty())
                continue;
            for (const QString& name : kUnheldStagedFiles(folders[i]))
                if (!listed.contains(kPhotographFolders[i] + QLatin1Char('/') + name))
                    kRemoveStagedFile(folders[i], name);
        }
        aDB.Execute(QStringLiteral("COMMIT;"));
    } catch (...) {
        try {
            if (!db.InAutocommit())
                aDB.Execute(QStringLiteral("ROLLBACK;"));
        } catch (...) {
        }
    }
    return moved;
}
