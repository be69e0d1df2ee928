// A backup of a logging project holds its file as one committed state: another program writing
// to the file while the folder is archived (its pages already in the file, its journal beside
// it) leaves no trace in the backup, and no SQLite journal is ever archived, where a restore
// would put it beside the restored file for SQLite to play back into it.
#include "core/sqlite_statement.h"
#include "core/tk_archive_progress.h"
#include "core/tk_archiver.h"
#include "dv_test_logged_project.h"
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
