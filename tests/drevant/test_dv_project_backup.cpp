// A backup of a logging project holds its file as one committed state: another program writing
// to the file while the folder is archived (its pages already in the file, its journal beside
// it) leaves no trace in the backup, and no SQLite journal is ever archived, where a restore
// would put it beside the restored file for SQLite to play back into it. It holds the rows and
// the photographs of one state: where another program committed while it ran, it is refused,
// leaving an earlier archive as it was.
#include "core/ek_exception.h"
#include "core/sqlite_statement.h"
#include "core/tk_archive_progress.h"
#include "core/tk_archiver.h"
#include "core/tk_safe_file.h"
#include "drevant/project/tk_dv_database.h"
#include "dv_test_logged_project.h"
#include "support/sqlite_damage.h"
#include "support/test_support.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <utility>

using testsupport::TempFolder;

namespace {

// A model whose backups run aDuring's work in another connection while the archive is written.
class WritingWhileArchived : public dvtest::Model, public TkArchiveProgress {
public:
    std::function<void(const Work&)> around;
    TkArchiveProgress* BackupProgress() const override
    {
        return const_cast<WritingWhileArchived*>(this);
    }
    void run(const QString&, const Work& aWork) override
    {
        if (around)
            std::exchange(around, nullptr)(aWork);
        else
            runSilently(aWork);
    }
};

// Whether the project file aFileName holds a table of that name.
bool holdsTable(const QString& aFileName, const QString& aTable)
{
    TkSQLiteDatabase db;
    db.OpenForReading(aFileName);
    TkScopedStatement select(
        db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = '%1'").arg(aTable));
    return select->StepRow();
}

} // namespace

TEST(DVProjectBackup, ABackupHoldsOneCommittedStateOfTheFileAndNoJournal)
{
    TempFolder folder;
    WritingWhileArchived model;
    const QString projectFolder = folder.file(QStringLiteral("Hole"));
    auto p = dvtest::built(model, projectFolder);
    const QStringList committed = dvtest::held(*p);
    const QString fileName = p->FileName();

    // Another program's write, under way while the folder is archived: its pages in the file
    // (a cache of one page spills them there at once) and its journal beside it; then rolled
    // back.
    bool wrote = false;
    model.around = [&](const TkArchiveProgress::Work& aWork) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(fileName).constData(), &other), SQLITE_OK);
        const auto run = [other](const char* aSQL) {
            return sqlite3_exec(other, aSQL, nullptr, nullptr, nullptr) == SQLITE_OK;
        };
        EXPECT_TRUE(run("PRAGMA cache_size = 1; BEGIN; CREATE TABLE Uncommitted (Data); "
                        "INSERT INTO Uncommitted SELECT randomblob(4000) FROM (WITH RECURSIVE "
                        "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) SELECT i "
                        "FROM n); UPDATE Images SET Data = randomblob(500);"));
        wrote = QFileInfo::exists(fileName + QStringLiteral("-journal"));
        TkArchiveProgress::runSilently(aWork);
        run("ROLLBACK;");
        sqlite3_close(other);
    };
    const QString archive = folder.file(QStringLiteral("Backup.zip"));
    p->BackupToFile(archive, true);
    ASSERT_TRUE(wrote) << "the other program's write left no journal";
    EXPECT_EQ(dvtest::held(*p), committed);

    const QString restored = folder.file(QStringLiteral("Restored"));
    TkArchiver restoring;
    restoring.setArchiveFileName(archive);
    restoring.RestoreToFolder(restored);
    const QString restoredFile = restored + QStringLiteral("/Hole.Lumavex");
    EXPECT_FALSE(QFileInfo::exists(restoredFile + QStringLiteral("-journal")));
    EXPECT_FALSE(holdsTable(restoredFile, QStringLiteral("Uncommitted")));
    EXPECT_EQ(dvtest::freshLoad(restoredFile), committed);
    EXPECT_EQ(dvtest::photographs(restored), dvtest::photographs(projectFolder));
}

// Another program's change commits while the folder is packed, and then puts its photograph in
// place (as a merge or an undistortion does): the archive would hold the rows from before it with
// the photograph after it. The backup is refused, saying so, in rollback and in WAL mode alike,
// also where the file ends up holding what it held (a photograph replaced under rows that stay:
// its staged record written, and dropped once it is in place); an earlier archive stays byte for
// byte, and none is made where there was none. The project goes on with its file open and memory
// as it was.
TEST(DVProjectBackup, AnotherProgramsCommitWhileThePackingRunsRefusesTheBackup)
{
    struct Change {
        const char* name;
        const char* commit;  // before the photograph takes its place
        const char* settled; // after it (nothing when empty)
    };
    const Change changes[] = {
        {"rows changed", "UPDATE FreeItems SET deleted = 1", ""},
        {"rows as they were",
         "CREATE TABLE _StagedPhotographs (StagedID INTEGER PRIMARY KEY, Photograph NOT NULL, "
         "Staged NOT NULL, Digest); INSERT INTO _StagedPhotographs (Photograph, Staged) VALUES "
         "('Raw/a.jpg', '.a.jpg.staged');",
         "DROP TABLE _StagedPhotographs;"},
    };
    for (const bool wal : {false, true})
        for (const Change& change : changes)
            for (const bool earlier : {false, true}) {
                SCOPED_TRACE(testing::Message() << (wal ? "WAL, " : "rollback, ") << change.name
                                                << (earlier ? ", earlier archive" : ""));
                TempFolder folder;
                WritingWhileArchived model;
                const QString projectFolder = folder.file(QStringLiteral("Hole"));
                QString fileName = dvtest::built(model, projectFolder)->FileName();
                if (wal)
                    testsupport::runSQL(fileName, QStringLiteral("PRAGMA journal_mode = WAL"));
                auto p = dvtest::open(model, fileName);
                const QString backups = folder.file(QStringLiteral("Backups"));
                QDir().mkpath(backups);
                const QString archive = backups + QStringLiteral("/Hole.zip");
                if (earlier)
                    p->BackupToFile(archive, true);
                const QByteArray earlierArchive =
                    earlier ? testsupport::readFile(archive) : QByteArray();
                const QStringList memory = dvtest::held(*p);
                // Changed since the earlier backup, so that the archive would be written anew.
                kWriteFileSafely(projectFolder + QStringLiteral("/notes.txt"), "logged");

                model.around = [&](const TkArchiveProgress::Work& aWork) {
                    testsupport::runSQL(fileName, QLatin1String(change.commit));
                    kWriteFileSafely(projectFolder + QStringLiteral("/Raw/a.jpg"),
                                     "another program's photograph");
                    if (*change.settled)
                        testsupport::runSQL(fileName, QLatin1String(change.settled));
                    TkArchiveProgress::runSilently(aWork);
                };
                try {
                    p->BackupToFile(archive, true);
                    ADD_FAILURE() << "backed up across another program's change";
                } catch (const EkFile& e) {
                    const QString text = e.message() + QLatin1Char('\n') + e.cause();
                    for (const QString& part :
                         {fileName, archive,
                          QStringLiteral("Another program changed the project "
                                         "during the backup"),
                          QStringLiteral("Try again")})
                        EXPECT_TRUE(text.contains(part)) << text.toStdString();
                }
                EXPECT_FALSE(model.around) << "the backup did not run";
                if (earlier) {
                    EXPECT_TRUE(testsupport::readFile(archive) == earlierArchive)
                        << "the earlier archive changed";
                }
                EXPECT_EQ(testsupport::folderEntries(backups),
                          earlier ? QStringList{QStringLiteral("Hole.zip")} : QStringList{});
                EXPECT_TRUE(p->IsFileOpen());
                EXPECT_TRUE(p->DVDatabase()->SQLiteDB().InAutocommit());
                EXPECT_EQ(dvtest::held(*p), memory);
            }
}
