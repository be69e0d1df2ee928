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
#include <cstring>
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

TkFileIdentity kFileIdentity(const QString& aFileName)
{
    TkFileIdentity identity;
    identity.known = true;
    struct stat st {};
    if (aFileName.isEmpty() || ::stat(QFile::encodeName(aFileName).constData(), &st) != 0)
        return identity;
    identity.exists = true;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modified = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return identity;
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

// Makes the table of staged photographs, or gives one that an earlier version of the program
// made its Digest column.
void makeStagedTable(TkDatabase& aDB)
{
    aDB.Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS _StagedPhotographs (StagedID INTEGER "
                               "PRIMARY KEY, Photograph NOT NULL, Staged NOT NULL, Digest);"));
    {
        TkScopedStatement columns(
            aDB.SQLiteDB(), QStringLiteral("SELECT 1 FROM pragma_table_info('_StagedPhotographs') "
                                           "WHERE name = 'Digest'"));
        if (columns->StepRow())
            return;
    }
    aDB.Execute(QStringLiteral("ALTER TABLE _StagedPhotographs ADD COLUMN Digest;"));
}

// One row of the table of staged photographs.
struct StagedRow {
    qint64 id = 0;
    QString photograph; // "Raw/<name>"
    QString staged;     // the staged file's name in that folder
    QByteArray digest;  // empty when the row has none
};

// The rows of the table of staged photographs (none when there is no table), in their order.
std::vector<StagedRow> stagedRows(TkDatabase& aDB)
{
    std::vector<StagedRow> rows;
    if (!stagedTableExists(aDB))
        return rows;
    // Every column: a table an earlier version made has no Digest.
    TkScopedStatement select(aDB.SQLiteDB(),
                             QStringLiteral("SELECT * FROM _StagedPhotographs ORDER BY StagedID"));
    while (select->StepRow()) {
        StagedRow row;
        row.id = select->ColumnInt64(0);
        row.photograph = select->ColumnText(1);
        row.staged = select->ColumnText(2);
        if (select->ColumnCount() > 3 && select->ColumnType(3) == SQLITE_BLOB)
            row.digest = select->ColumnByteArray(3);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The photograph folder (0 Raw, 1 Undistorted) and the name a row names; -1 for a row that names
// no staged photograph of a photograph folder (none this program wrote).
int rowFolder(const StagedRow& aRow, QString& aName)
{
    const qsizetype slash = aRow.photograph.indexOf(QLatin1Char('/'));
    const QString sub = aRow.photograph.left(slash);
    aName = aRow.photograph.mid(slash + 1);
    const int folder = sub == kPhotographFolders[0] ? 0 : sub == kPhotographFolders[1] ? 1 : -1;
    if (slash < 0 || folder < 0 || !kIsSafePathComponent(aName) ||
        !kIsSafePathComponent(aRow.staged) || !kIsStagedName(aRow.staged))
        return -1;
    return folder;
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

QString quotedPhotograph(const QString& aPhotograph)
{
    return QStringLiteral("\"%1\"").arg(aPhotograph);
}

// Whether the photograph aTarget, whose staged file the row aRow names and which is gone, is the
// one staged: the one of the row's digest, or, for a row without one (an earlier version wrote
// none), a file there.
bool inPlace(const StagedRow& aRow, const QString& aTarget)
{
    if (!aRow.digest.isEmpty())
        return kStagedDigestOf(aTarget) == aRow.digest;
    const QFileInfo target(aTarget);
    return target.isFile() && !target.isSymLink();
}

QString leadsOutside(const QString& aProjectFolder, int aFolder)
{
    return QStringLiteral("the folder \"%1/%2\" leads outside the project folder")
        .arg(aProjectFolder, kPhotographFolders[aFolder]);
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

QString TkStagedPhotographs::stage(const QString& aSource, const QString& aTarget,
                                   const QString& aSubFolder, QStringList* aFailedCopies)
{
    if (aTarget.isEmpty() || !QFileInfo(aSource).isFile() || sameFile(aSource, aTarget))
        return QString();
    kCheckPhotoFolder(fProjectPath, aSubFolder);
    kForceDirectories(QFileInfo(aTarget).absolutePath());
    auto entry = std::make_shared<Entry>();
    entry->photograph = aSubFolder + QLatin1Char('/') + QFileInfo(aTarget).fileName();
    try {
        entry->file = std::make_unique<TkStagedFile>(aSource, aTarget);
    } catch (const EkException&) {
        if (aFailedCopies)
            aFailedCopies->append(aSource);
        return QString();
    }
    fEntries.push_back(entry);
    // Should the change fail, the staged photograph goes; the file forgets its row itself.
    kUndoOnRollback(fDB, [entry]() {
        entry->file->remove();
        entry->dropped = true;
    });
    if (fDB && fDB->IsOpen()) {
        try {
            makeStagedTable(*fDB);
            TkScopedStatement insert(fDB->SQLiteDB(),
                                     QStringLiteral("INSERT INTO _StagedPhotographs (Photograph, "
                                                    "Staged, Digest) VALUES (@Photograph, "
                                                    "@Staged, @Digest);"));
            insert->BindText(QStringLiteral("@Photograph"), entry->photograph);
            insert->BindText(QStringLiteral("@Staged"),
                             QFileInfo(entry->file->staged()).fileName());
            insert->BindBlob(QStringLiteral("@Digest"), entry->file->digest());
            insert->StepDone();
            entry->row = sqlite3_last_insert_rowid(fDB->SQLiteDB().handle());
        } catch (...) {
            // Outside a change nothing puts it back: it goes here.
            entry->file->remove();
            entry->dropped = true;
            throw;
        }
    }
    const QString staged = entry->file->staged();
    kFreeAfterCommit(fDB, [self = shared_from_this()]() { self->settle(); });
    return staged;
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
                                    "the project is next opened, backed up or saved under another "
                                    "name."),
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

namespace {

// The rows of the table of staged photographs into aRows; false, with the line of aReport.failed
// that says why, when they cannot be read.
bool readStagedRows(TkDatabase& aDB, std::vector<StagedRow>& aRows, TkStagedReport& aReport)
{
    try {
        aRows = stagedRows(aDB);
        return true;
    } catch (const std::exception& e) {
        aReport.failed << QStringLiteral("The records of staged photographs cannot be read: %1")
                              .arg(kDescribeException(e));
        return false;
    }
}

// The lines of aReport.failed for every recorded photograph: none could be put in its place,
// for aWhy.
void failEvery(TkDatabase& aDB, const QString& aWhy, TkStagedReport& aReport)
{
    std::vector<StagedRow> rows;
    if (!readStagedRows(aDB, rows, aReport))
        return;
    for (const StagedRow& row : rows)
        aReport.failed << QStringLiteral("%1: %2").arg(quotedPhotograph(row.photograph), aWhy);
}

// What the rows say, on a project file that cannot be written: nothing is moved, forgotten or
// removed (an open that can write the file does that), so nothing the rows name changes
// meanwhile by this program's hand.
// aUnheld: the staged files of each folder that no live program holds.
void lookAtStaged(TkDatabase& aDB, const QString (&aFolders)[2], const QStringList (&aUnheld)[2],
                  const QString& aProjectFolder, TkStagedReport& aReport)
{
    aReport.notWritable = true;
    std::vector<StagedRow> rows;
    if (!readStagedRows(aDB, rows, aReport))
        return;
    for (const StagedRow& row : rows) {
        QString name;
        const int folder = rowFolder(row, name);
        if (folder < 0)
            continue;
        const QString quoted = quotedPhotograph(row.photograph);
        if (aFolders[folder].isEmpty()) {
            aReport.failed << quoted + QStringLiteral(": ") + leadsOutside(aProjectFolder, folder);
            continue;
        }
        const QString path = aFolders[folder] + QLatin1Char('/');
        const QFileInfo staged(path + row.staged);
        if (!staged.isFile() || staged.isSymLink()) {
            if (!inPlace(row, path + name))
                aReport.missing << row.photograph;
        } else if (aUnheld[folder].contains(row.staged)) {
            aReport.failed
                << QStringLiteral("%1: still staged as \"%2\"").arg(quoted, staged.filePath());
        } else {
            aReport.held << row.photograph;
        }
    }
}

} // namespace

TkStagedReport kSettleStagedPhotographs(TkDatabase& aDB, const QString& aProjectFolder)
{
    TkStagedReport report;
    if (!aDB.IsOpen() || aProjectFolder.isEmpty())
        return report;
    TkSQLiteDatabase& db = aDB.SQLiteDB();
    QString folders[2];
    QStringList unheld[2];
    for (int i = 0; i < 2; ++i) {
        folders[i] = photographFolder(aProjectFolder, kPhotographFolders[i]);
        if (!folders[i].isEmpty())
            unheld[i] = kUnheldStagedFiles(folders[i]);
    }
    try {
        if (unheld[0].isEmpty() && unheld[1].isEmpty() && !stagedTableExists(aDB))
            return report;
    } catch (const std::exception& e) {
        report.failed << QStringLiteral("The records of staged photographs cannot be read: %1")
                             .arg(kDescribeException(e));
        return report;
    }
    if (!aDB.FileWritable()) {
        lookAtStaged(aDB, folders, unheld, aProjectFolder, report);
        return report;
    }
    if (!db.InAutocommit()) {
        failEvery(aDB, QStringLiteral("a transaction is open on the project file here"), report);
        return report;
    }
    // Holding the write lock, nothing the reading below finds can change: no change commits
    // rows naming a staged photograph meanwhile.
    try {
        aDB.Execute(QStringLiteral("BEGIN IMMEDIATE;"));
    } catch (const std::exception& e) {
        failEvery(aDB,
                  QStringLiteral("the project file cannot be locked for writing (%1)")
                      .arg(kDescribeException(e)),
                  report);
        return report;
    }
    try {
        QSet<QString> listed;
        std::vector<qint64> done;
        for (const StagedRow& row : stagedRows(aDB)) {
            QString name;
            const int folder = rowFolder(row, name);
            // A row that names no staged photograph of a photograph folder is none this program
            // wrote: it goes, and no file is touched for it.
            if (folder < 0) {
                done.push_back(row.id);
                continue;
            }
            const QString quoted = quotedPhotograph(row.photograph);
            if (folders[folder].isEmpty()) {
                report.failed << quoted + QStringLiteral(": ") +
                                     leadsOutside(aProjectFolder, folder);
                continue;
            }
            listed.insert(kPhotographFolders[folder] + QLatin1Char('/') + row.staged);
            const QString path = folders[folder] + QLatin1Char('/');
            int error = 0;
            switch (kSettleStagedFile(path + row.staged, path + name, &error)) {
            case TkSettled::Moved:
                report.moved = true;
                done.push_back(row.id);
                break;
            case TkSettled::Gone:
                // Put in its place before (by the change itself, whose records then stayed), or
                // missing: the photograph there tells.
                if (!inPlace(row, path + name))
                    report.missing << row.photograph;
                done.push_back(row.id);
                break;
            case TkSettled::Held:
                report.held << row.photograph;
                break;
            case TkSettled::Failed:
                report.failed << QStringLiteral("%1: cannot rename file \"%2\" to \"%3\" (%4)")
                                     .arg(quoted, path + row.staged, path + name,
                                          QString::fromLocal8Bit(std::strerror(error)));
                break;
            }
        }
        if (report.moved)
            for (const QString& folder : folders)
                if (!folder.isEmpty())
                    kSyncFolder(folder);
        if (!report.failed.isEmpty()) {
            // Nothing is forgotten or removed: the next settle tries again.
            report.missing.clear();
            try {
                aDB.Execute(QStringLiteral("ROLLBACK;"));
            } catch (...) {
                // The connection rolls back when it closes.
            }
            return report;
        }
        for (const qint64 stagedID : done)
            forgetRow(db, stagedID);
        if (stagedTableExists(aDB))
            dropStagedTableWhenEmpty(aDB);
        // What no row names was staged by a change that did not commit.
        for (int i = 0; i < 2; ++i) {
            if (folders[i].isEmpty())
                continue;
            for (const QString& name : kUnheldStagedFiles(folders[i]))
                if (!listed.contains(kPhotographFolders[i] + QLatin1Char('/') + name))
                    kRemoveStagedFile(folders[i], name);
        }
        aDB.Execute(QStringLiteral("COMMIT;"));
    } catch (const std::exception& e) {
        try {
            if (!db.InAutocommit())
                aDB.Execute(QStringLiteral("ROLLBACK;"));
        } catch (...) {
        }
        report.missing.clear();
        report.held.clear();
        report.failed.clear();
        failEvery(
            aDB,
            QStringLiteral("the project file cannot be written (%1)").arg(kDescribeException(e)),
            report);
    }
    return report;
}

QHash<QString, QString> kRecordedStagedFiles(TkDatabase& aDB, const QString& aProjectFolder)
{
    QHash<QString, QString> files;
    if (!aDB.IsOpen() || aProjectFolder.isEmpty())
        return files;
    try {
        for (const StagedRow& row : stagedRows(aDB)) {
            QString name;
            const int folder = rowFolder(row, name);
            if (folder < 0)
                continue;
            const QString path = photographFolder(aProjectFolder, kPhotographFolders[folder]);
            if (path.isEmpty())
                continue;
            const QString staged = path + QLatin1Char('/') + row.staged;
            if (QFileInfo(staged).isFile())
                files.insert(row.photograph, staged);
        }
    } catch (...) {
        files.clear();
    }
    return files;
}

bool kRecordsStagedPhotographs(TkDatabase& aDB)
{
    try {
        return aDB.IsOpen() && stagedTableExists(aDB);
    } catch (...) {
        return false;
    }
}
