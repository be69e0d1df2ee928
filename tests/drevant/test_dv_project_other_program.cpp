// A logging project file has no lock file: another program may change it while it is open
// here. A save then refuses, naming the file, and leaves the file and memory as they are,
// whether the change was committed while this project had the file open or while it had it
// closed (whatever road closed and opened it again), and however close to the load or the
// save it came; a file that nobody else touched saves as before. Every change that writes rows
// at once refuses in the same way, before it writes. A refused project can still be closed,
// opened again or saved under another name. An open, a save and a change wait a short time for
// another program's commit.
#include "core/ek_exception.h"
#include "core/sqlite_statement.h"
#include "core/tk_archive_progress.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "dv_test_change_table.h"
#include "dv_test_project.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_log_format.h"
#include "support/sqlite_damage.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

using testsupport::runSQL;
using testsupport::TempFolder;

namespace {

class TestModel : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("geologist"); }
};

// A saved project "Hole" with one free item, its file closed; with aWal, in WAL mode.
QString makeProject(TestModel& aModel, const QString& aFolder, bool aWal = false)
{
    TkDVProject p(&aModel);
    p.setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
    p.MakeNewIDGUID();
    p.LogFormat()->MakeNewIDGUID();
    p.OpenFile(p.FileName());
    p.Save();
    TkDataMarker* notes =
        p.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("Notes"), 6);
    p.FreeItemLog()->PlaceFreeItem(notes, FPoint(10, 10));
    p.Save();
    p.CloseFile();
    if (aWal)
        testsupport::runSQL(p.FileName(), QStringLiteral("PRAGMA journal_mode = WAL"));
    return p.FileName();
}

// What the other program does: it removes the free item and commits. A save here would
// write the item back.
void changeElsewhere(const QString& aFileName)
{
    runSQL(aFileName, QStringLiteral("UPDATE FreeItems SET deleted = 1"));
}

void openAndLoad(TkDVProject& aProject, const QString& aFileName)
{
    aProject.setFileName(aFileName);
    aProject.OpenFile(aFileName);
    aProject.Load();
}

// aFileName opened and loaded, and then changed here, in memory: the user renames the log
// format.
void openAndChange(TkDVProject& aProject, const QString& aFileName)
{
    openAndLoad(aProject, aFileName);
    aProject.LogFormat()->setName(QStringLiteral("Renamed here"));
}

} // namespace

TEST(DVProjectOtherProgram, ASaveAfterAnotherProgramsChangeIsRefused)
{
    struct Case {
        const char* name;
        bool closedMeanwhile; // the change comes while this project has the file closed
    };
    for (const Case c : {Case{"while open", false}, Case{"while closed", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        TestModel model;
        const QString file = makeProject(model, folder.path());
        TkDVProject p(&model);
        openAndChange(p, file);
        if (c.closedMeanwhile)
            p.CloseFile();
        changeElsewhere(file);
        if (c.closedMeanwhile)
            p.OpenFile(file);
        const QByteArray bytes = testsupport::readFile(file);
        const QByteArray memory = p.SaveToBytes();
        try {
            p.Save();
            ADD_FAILURE() << "saved over the other program's change";
        } catch (const EkPersistent& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("Hole.Lumavex")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("another program")))
                << e.message().toStdString();
        }
        EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the file changed";
        EXPECT_EQ(p.SaveToBytes(), memory);
        // It stays refused: nothing has made memory and file agree again.
        EXPECT_THROW(p.Save(), EkPersistent);
        EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the file changed";
        // Loading the file again takes what it holds now, and saves again.
        p.Load();
        EXPECT_EQ(p.FreeItemLog()->Count(), 0);
        EXPECT_NO_THROW(p.Save());
    }
}

// This project's own closes and reopens (a backup closes the file; saving under a temporary
// name and renaming it) and its own saves are no other program's change.
TEST(DVProjectOtherProgram, OwnClosesReopensAndSavesStillSave)
{
    TempFolder folder;
    TestModel model;
    const QString file = makeProject(model, folder.path());
    TkDVProject p(&model);
    openAndLoad(p, file);
    p.Save();
    p.LogFormat()->setName(QStringLiteral("First"));
    p.Save();
    p.CloseFile();
    p.OpenFile(file);
    p.LogFormat()->setName(QStringLiteral("Second"));
    EXPECT_NO_THROW(p.Save());
    // A file written under another name that then takes the file's place is this project's.
    const QString temporary = folder.file(QStringLiteral("Hole.tmp"));
    p.OpenFile(temporary);
    p.Save();
    p.CloseFile();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(temporary, file));
    p.OpenFile(file);
    EXPECT_NO_THROW(p.Save());
}

// --- the file closed and opened again ------------------------------------------------------

namespace {

// What the other program does by rename: a copy of the file, changed by aSQL (nothing when
// empty), takes the file's place.
void replaceElsewhere(const QString& aFileName, const QString& aSQL)
{
    const QString copy = aFileName + QStringLiteral(".other");
    ASSERT_TRUE(QFile::copy(aFileName, copy));
    if (!aSQL.isEmpty())
        runSQL(copy, aSQL);
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(),
                       QFile::encodeName(aFileName).constData()),
              0);
}

const QString kRemoveItem = QStringLiteral("UPDATE FreeItems SET deleted = 1");

// Whether the project saves; when it refuses, the file must be as it was.
bool saves(TkDVProject& aProject)
{
    const QByteArray bytes = testsupport::readFile(aProject.FileName());
    try {
        aProject.Save();
    } catch (const EkPersistent& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("another program")))
            << e.message().toStdString();
        EXPECT_TRUE(testsupport::readFile(aProject.FileName()) == bytes) << "the file changed";
        return false;
    }
    return true;
}

// The live free items the file holds.
int freeItemsInFile(const QString& aFileName)
{
    TkSQLiteDatabase db;
    db.Open(aFileName);
    TkScopedStatement select(db,
                             QStringLiteral("SELECT count(*) FROM FreeItems WHERE deleted IS NULL"));
    const int count = select->StepRow() ? select->ColumnInt(0) : -1;
    return count;
}

} // namespace

// A reopen compares the file with what this project closed: a change is seen whether it was
// made in place, by a file renamed over it (another file in its place is a change, even with
// the same content), or in WAL mode, where SQLite does not move the header's change counter
// on every commit, with the other program's connection closed or still open.
TEST(DVProjectOtherProgram, AReopenComparesTheFileWithWhatWasClosed)
{
    struct Case {
        const char* name;
        bool wal;                                 // the file is in WAL mode throughout
        std::function<void(const QString&)> meddle; // while this project has the file closed
        bool changed;
        int items; // the free items the file holds afterwards
    };
    const Case cases[] = {
        {"in place", false, [](const QString& f) { runSQL(f, kRemoveItem); }, true, 0},
        {"by rename", false, [](const QString& f) { replaceElsewhere(f, kRemoveItem); }, true, 0},
        {"by rename, same content", false, [](const QString& f) { replaceElsewhere(f, {}); }, true,
         1},
        {"WAL", true, [](const QString& f) { runSQL(f, kRemoveItem); }, true, 0},
        {"WAL by rename", true, [](const QString& f) { replaceElsewhere(f, kRemoveItem); }, true,
         0},
        {"WAL, nothing", true, [](const QString&) {}, false, 1},
        {"nothing", false, [](const QString&) {}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        TestModel model;
        const QString file = makeProject(model, folder.path(), c.wal);
        TkDVProject p(&model);
        openAndChange(p, file);
        p.CloseFile();
        c.meddle(file);
        p.OpenFile(file);
        EXPECT_EQ(saves(p), !c.changed);
        EXPECT_EQ(freeItemsInFile(file), c.items);
    }
    // The same while the other program keeps its connection open.
    TempFolder folder;
    TestModel model;
    const QString file = makeProject(model, folder.path(), true);
    TkSQLiteDatabase other;
    other.Open(file);
    TkDVProject p(&model);
    openAndLoad(p, file);
    p.CloseFile();
    other.Execute(kRemoveItem);
    p.OpenFile(file);
    EXPECT_FALSE(saves(p));
    other.Close();
}

namespace {

// A model whose backups run another program's change while the project file is closed.
class MeddlingModel : public TestModel, public TkArchiveProgress {
public:
    std::function<void()> meddle;
    TkArchiveProgress* BackupProgress() const override
    {
        return const_cast<MeddlingModel*>(this);
    }
    void run(const QString&, const Work& aWork) override
    {
        if (meddle)
            std::exchange(meddle, nullptr)();
        runSilently(aWork);
    }
};

} // namespace

// A backup closes the project file while it archives the folder and opens it again: what
// another program did meanwhile refuses the backup and is seen by the next save.
TEST(DVProjectOtherProgram, ABackupNeverLeadsToASaveOverAChangeMadeWhileItRan)
{
    struct Case {
        const char* name;
        bool wal;
        std::function<void(const QString&)> meddle;
    };
    const Case cases[] = {
        {"by rename", false, [](const QString& f) { replaceElsewhere(f, kRemoveItem); }},
        {"WAL", true, [](const QString& f) { runSQL(f, kRemoveItem); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        MeddlingModel model;
        const QString file = makeProject(model, folder.path(), c.wal);
        TkDVProject p(&model);
        openAndChange(p, file);
        model.meddle = [&] { c.meddle(file); };
        QDir().mkpath(folder.file(QStringLiteral("Backup")));
        EXPECT_THROW(p.BackupToFile(folder.file(QStringLiteral("Backup/Hole.zip")), false), EkFile);
        EXPECT_FALSE(model.meddle) << "the backup did not run";
        EXPECT_FALSE(saves(p));
        EXPECT_EQ(freeItemsInFile(file), 0);
    }
}

namespace {

// The bytes of aFileName and of its WAL file: what a write, in either mode, changes.
QByteArray fileAndLog(const QString& aFileName)
{
    return testsupport::readFile(aFileName) +
           testsupport::readFile(aFileName + QStringLiteral("-wal"));
}

} // namespace

// A backup changes nothing of the project: memory and file agree after it as they did before.
// With nothing changed here, the backup and a close after it write nothing, and the close is not
// refused, also where another program changed the file while the backup ran (which refuses the
// backup), in place or by another file put in its place, or after it; a save with a change made
// here is then refused, as after a load.
TEST(DVProjectOtherProgram, ACloseAfterABackupWritesNothingAndIsNotRefused)
{
    enum When { Never, During, After };
    struct Case {
        const char* name;
        bool wal;
        When when;
        std::function<void(const QString&)> change;
    };
    const auto inPlace = [](const QString& f) { changeElsewhere(f); };
    const auto byRename = [](const QString& f) { replaceElsewhere(f, kRemoveItem); };
    const Case cases[] = {
        {"nothing", false, Never, nullptr},
        {"during", false, During, inPlace},
        {"during, by rename", false, During, byRename},
        {"after", false, After, inPlace},
        {"WAL, nothing", true, Never, nullptr},
        {"WAL, during", true, During, inPlace},
        {"WAL, after", true, After, inPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        MeddlingModel model;
        const QString file = makeProject(model, folder.path(), c.wal);
        TkDVProject p(&model);
        openAndLoad(p, file);
        const QByteArray loaded = fileAndLog(file);
        if (c.when == During)
            model.meddle = [&] { c.change(file); };
        QDir().mkpath(folder.file(QStringLiteral("Backup")));
        const QString archive = folder.file(QStringLiteral("Backup/Hole.zip"));
        if (c.when == During) {
            EXPECT_THROW(p.BackupToFile(archive, false), EkFile);
        } else {
            EXPECT_NO_THROW(p.BackupToFile(archive, false));
        }
        if (c.when == Never) {
            EXPECT_TRUE(fileAndLog(file) == loaded) << "the backup wrote";
        }
        if (c.when == After)
            c.change(file);
        const QByteArray before = fileAndLog(file);
        EXPECT_NO_THROW(p.SaveIfChanged());
        EXPECT_TRUE(fileAndLog(file) == before) << "the close wrote";
        EXPECT_FALSE(p.SaveRefused());
        EXPECT_EQ(freeItemsInFile(file), c.when == Never ? 1 : 0);
        p.LogFormat()->setName(QStringLiteral("Renamed here"));
        EXPECT_EQ(saves(p), c.when == Never);
    }
}

namespace {

// While it lives, aMeddle runs once, when the first connection opened afterwards on a file
// other than aSpared commits.
class OnFirstCommitElsewhere {
public:
    OnFirstCommitElsewhere(const QString& aSpared, std::function<void()> aMeddle)
    {
        gSpared = QFileInfo(aSpared).absoluteFilePath();
        gMeddle = std::move(aMeddle);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach));
    }
    ~OnFirstCommitElsewhere()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&attach));
        gMeddle = nullptr;
    }
    bool ran() const { return !gMeddle; }

private:
    static int attach(sqlite3* aDB, char**, const void*)
    {
        const char* name = sqlite3_db_filename(aDB, "main");
        if (gMeddle && name && QFileInfo(QString::fromUtf8(name)).absoluteFilePath() != gSpared)
            sqlite3_commit_hook(
                aDB,
                [](void*) {
                    if (gMeddle)
                        std::exchange(gMeddle, nullptr)();
                    return 0;
                },
                nullptr);
        return SQLITE_OK;
    }
    static inline QString gSpared;
    static inline std::function<void()> gMeddle;
};

} // namespace

// A Save As that fails opens the old file again and keeps what it knew of it: a change another
// program made before, or while the Save As ran, is not written over by the next save.
TEST(DVProjectOtherProgram, AFailedSaveAsKeepsWhatItKnewOfTheOldFile)
{
    for (const bool meanwhile : {false, true}) {
        SCOPED_TRACE(meanwhile ? "meanwhile" : "before");
        TempFolder folder;
        TestModel model;
        const QString file = makeProject(model, folder.path());
        TkDVProjectContainer container(nullptr);
        container.OpenProject(file);
        TkDVProject* p = container.Project();
        p->LogFormat()->setName(QStringLiteral("Renamed here"));
        // The new file cannot take the name of a folder that holds something.
        const QString target = folder.file(QStringLiteral("Copy.Lumavex"));
        QDir().mkpath(target + QStringLiteral("/inside"));
        if (!meanwhile)
            runSQL(file, kRemoveItem);
        {
            // While the new file is written, the old one is closed.
            OnFirstCommitElsewhere hook(file, [&] {
                if (meanwhile)
                    runSQL(file, kRemoveItem);
            });
            EXPECT_THROW(container.SaveProjectAs(target), EkException);
            EXPECT_TRUE(hook.ran());
        }
        ASSERT_EQ(container.Project(), p);
        EXPECT_EQ(p->FileName(), file);
        EXPECT_FALSE(saves(*p));
        EXPECT_EQ(freeItemsInFile(file), 0);
    }
}

// --- a commit racing a load or a save --------------------------------------------------------

namespace {

// Runs aMeddle once, from within this project's connection, at the step aWhen picks: after the
// statement that ended the load's transaction, or just before the save's first write.
class ConnectionHook {
public:
    enum When { afterLoadEnds, beforeFirstWrite };
    ConnectionHook(TkDVProject& aProject, When aWhen, std::function<void()> aMeddle)
        : fDB(aProject.DVDatabase()->SQLiteDB().handle()), fWhen(aWhen),
          fMeddle(std::move(aMeddle))
    {
        sqlite3_trace_v2(fDB, aWhen == afterLoadEnds ? SQLITE_TRACE_PROFILE : SQLITE_TRACE_STMT,
                         &ConnectionHook::trace, this);
    }
    ~ConnectionHook() { sqlite3_trace_v2(fDB, 0, nullptr, nullptr); }
    bool ran() const { return !fMeddle; }

private:
    static int trace(unsigned, void* aContext, void* aStatement, void*)
    {
        auto* self = static_cast<ConnectionHook*>(aContext);
        if (!self->fMeddle)
            return 0;
        const QString sql =
            QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(aStatement))).trimmed();
        const bool now =
            self->fWhen == afterLoadEnds
                ? sqlite3_get_autocommit(self->fDB) != 0 && self->fInTransaction
                : sql.startsWith(QLatin1String("INSERT"), Qt::CaseInsensitive) ||
                      sql.startsWith(QLatin1String("UPDATE"), Qt::CaseInsensitive);
        self->fInTransaction = sqlite3_get_autocommit(self->fDB) == 0;
        if (now)
            std::exchange(self->fMeddle, nullptr)();
        return 0;
    }

    sqlite3* fDB;
    When fWhen;
    std::function<void()> fMeddle;
    bool fInTransaction = false;
};

// The other program's commit through a connection that does not wait for locks; true when it
// committed.
bool commitElsewhereAtOnce(const QString& aFileName)
{
    sqlite3* other = nullptr;
    sqlite3_open(QFile::encodeName(aFileName).constData(), &other);
    const bool committed = sqlite3_exec(other, "UPDATE FreeItems SET deleted = 1", nullptr,
                                        nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(other);
    return committed;
}

// What writes to a project file: a save, and a change that writes its rows at once (here a
// placement of a free item).
struct Writer {
    const char* name;
    std::function<bool(TkDVProject&)> write; // whether it wrote; a refusal must name the cause
    int items; // the live free items of the file of makeProject after it wrote
};

// Whether aWrite wrote: false when it was refused for another program's change.
bool wrote(const std::function<void()>& aWrite)
{
    try {
        aWrite();
    } catch (const EkPersistent& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("another program")))
            << e.message().toStdString();
        return false;
    }
    return true;
}

std::vector<Writer> writers()
{
    return {
        {"a save", [](TkDVProject& p) { return wrote([&p] { p.Save(); }); }, 1},
        {"a change",
         [](TkDVProject& p) {
             return wrote([&p] {
                 p.FreeItemLog()->PlaceFreeItem(p.FreeItemLog()->FreeItem(0)->DataMarker(),
                                                FPoint(20, 20));
             });
         },
         2},
    };
}

} // namespace

// What a save compares is taken inside the load's read transaction, and compared inside the
// write transaction of a save, or of a change that writes rows at once, before it writes: a
// commit that comes right after the load, or right before the save or the change writes, is
// never written over.
TEST(DVProjectOtherProgram, ACommitRightAfterTheLoadOrBeforeASaveOrAChangeIsNeverWrittenOver)
{
    {
        SCOPED_TRACE("right after the load");
        TempFolder folder;
        TestModel model;
        const QString file = makeProject(model, folder.path());
        TkDVProject p(&model);
        p.setFileName(file);
        p.OpenFile(file);
        bool committed = false;
        {
            ConnectionHook hook(p, ConnectionHook::afterLoadEnds,
                                [&] { committed = commitElsewhereAtOnce(file); });
            p.Load();
            EXPECT_TRUE(hook.ran());
        }
        ASSERT_TRUE(committed);
        EXPECT_EQ(p.FreeItemLog()->Count(), 1);
        EXPECT_FALSE(saves(p));
        EXPECT_EQ(freeItemsInFile(file), 0);
    }
    for (const Writer& w : writers()) {
        SCOPED_TRACE(testing::Message() << "right before " << w.name << " writes");
        TempFolder folder;
        TestModel model;
        const QString file = makeProject(model, folder.path());
        TkDVProject p(&model);
        openAndChange(p, file);
        bool committed = false;
        bool wrote = false;
        {
            ConnectionHook hook(p, ConnectionHook::beforeFirstWrite,
                                [&] { committed = commitElsewhereAtOnce(file); });
            wrote = w.write(p);
            EXPECT_TRUE(hook.ran());
        }
        // Either the other program waits for this one, or this one refuses.
        EXPECT_FALSE(committed && wrote);
        EXPECT_EQ(freeItemsInFile(file), committed ? 0 : w.items);
    }
}

// --- waiting for another program's commit ----------------------------------------------------

namespace {

// Another program's exclusive lock on aFileName (a commit under way), held on a thread of its
// own from the construction until aHoldMs have passed or the object ends.
class CommitElsewhere {
public:
    CommitElsewhere(const QString& aFileName, int aHoldMs)
    {
        std::promise<void> locked;
        std::future<void> isLocked = locked.get_future();
        fThread = std::thread([name = QFile::encodeName(aFileName), aHoldMs,
                               locked = std::move(locked),
                               release = fRelease.get_future()]() mutable {
            sqlite3* db = nullptr;
            sqlite3_open(name.constData(), &db);
            const bool held =
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            locked.set_value();
            if (held) {
                release.wait_for(std::chrono::milliseconds(aHoldMs));
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            sqlite3_close(db);
        });
        isLocked.wait();
    }
    ~CommitElsewhere()
    {
        fRelease.set_value();
        fThread.join();
    }
    CommitElsewhere(const CommitElsewhere&) = delete;
    CommitElsewhere& operator=(const CommitElsewhere&) = delete;

private:
    std::promise<void> fRelease;
    std::thread fThread;
};

} // namespace

// An open waits a short, bounded time for another program's commit: it opens once the commit
// is done, and is refused, naming the file, when the lock stays.
TEST(DVProjectOtherProgram, AnOpenWaitsForAnotherProgramsCommitAndThenRefusesNamingTheFile)
{
    TempFolder folder;
    TestModel model;
    const QString file = makeProject(model, folder.path());
    TkDVProjectContainer container(nullptr);
    {
        CommitElsewhere other(file, 300);
        EXPECT_NO_THROW(container.OpenProject(file));
        ASSERT_NE(container.Project(), nullptr);
        EXPECT_EQ(container.Project()->FreeItemLog()->Count(), 1);
    }
    container.CloseProject();
    {
        CommitElsewhere other(file, 20000);
        QElapsedTimer waited;
        waited.start();
        try {
            container.OpenProject(file);
            ADD_FAILURE() << "opened while another program held the file";
        } catch (const EkPersistent& e) {
            const QString text = e.message() + QLatin1Char(' ') + e.cause();
            EXPECT_TRUE(text.contains(QDir::toNativeSeparators(file))) << text.toStdString();
        }
        EXPECT_LT(waited.elapsed(), 15000);
        EXPECT_EQ(container.Project(), nullptr);
    }
}

namespace {

// Another program's write, made and held uncommitted from the construction; committed by
// this project's connection the first time it finds the file locked (its busy handler: no
// clock involved), or rolled back at the end.
class CommitUnderWay {
public:
    CommitUnderWay(TkDVProject& aProject, const QString& aFileName, const char* aSQL)
        : fHandle(aProject.DVDatabase()->SQLiteDB().handle())
    {
        sqlite3_open(QFile::encodeName(aFileName).constData(), &fOther);
        fWriting =
            sqlite3_exec(fOther, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(fOther, aSQL, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_busy_handler(fHandle, &CommitUnderWay::busy, this);
    }
    ~CommitUnderWay()
    {
        sqlite3_busy_timeout(fHandle, TkSQLiteDatabase::kBusyTimeoutMs);
        sqlite3_exec(fOther, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(fOther);
    }
    CommitUnderWay(const CommitUnderWay&) = delete;
    CommitUnderWay& operator=(const CommitUnderWay&) = delete;

    bool writing() const { return fWriting; }
    bool committed() const { return fCommitted; }

private:
    static int busy(void* aSelf, int)
    {
        auto* self = static_cast<CommitUnderWay*>(aSelf);
        if (self->fCommitted)
            return 0;
        self->fCommitted =
            sqlite3_exec(self->fOther, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return self->fCommitted ? 1 : 0;
    }

    sqlite3* fHandle;
    sqlite3* fOther = nullptr;
    bool fWriting = false;
    bool fCommitted = false;
};

} // namespace

// A save, or a change that writes rows at once, begun while another program's commit is under
// way waits for it before it checks, and is then refused: it neither writes over the commit nor
// fails for the lock.
TEST(DVProjectOtherProgram, ASaveOrAChangeWaitsForACommitUnderWayAndIsThenRefused)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        TempFolder folder;
        TestModel model;
        const QString file = makeProject(model, folder.path());
        TkDVProject p(&model);
        openAndChange(p, file);
        bool wrote = true;
        {
            CommitUnderWay other(p, file, "UPDATE FreeItems SET deleted = 1");
            ASSERT_TRUE(other.writing());
            EXPECT_NO_THROW(wrote = w.write(p));
            EXPECT_TRUE(other.committed());
        }
        EXPECT_FALSE(wrote);
        EXPECT_TRUE(p.SaveRefused());
        EXPECT_EQ(freeItemsInFile(file), 0);
    }
}

// --- the project after a refused save ---------------------------------------------------------

// Saving is refused in two ways: another program changed the file, or a change failed and could
// not be put back in memory (a listener raised while it was put back), so that memory holds
// what nobody chose. Either way a refused save leaves the project open, as it was, and tells
// how to go on; then closing it goes on without saving it, opening the file again takes what
// the file holds now (what memory held is dropped, as the refusal said), and opening another
// file works. Save As keeps the project's changes in another file after another program's
// change, and is refused as well for a project that could not be put back. The file stays as
// it was throughout.
TEST(DVProjectOtherProgram, ARefusedSaveNeverLeavesTheProjectStuck)
{
    struct Refusal {
        const char* name;
        std::function<void(TkDVProject&, const QString&)> refuse;
        const char* says; // what the refusal's message tells
        bool saveAsKeepsTheChanges;
    };
    const Refusal refusals[] = {
        {"another program's change",
         [](TkDVProject&, const QString& aFile) { changeElsewhere(aFile); }, "another program",
         true},
        {"a change not put back",
         [](TkDVProject& aProject, const QString&) {
             // A merge of a copy whose free item moved fails at its commit, and a view of the
             // free item fails to show what it is told then: the item takes back its record
             // all the same, but nobody can vouch for what memory holds.
             TestModel model;
             TkDVProject source(&model);
             source.Clone(&aProject);
             source.FreeItemLog()->FreeItem(0)->setPosition(FPoint(40, 40));
             TkRadio view;
             bool failed = false;
             view.OnReceive = [&failed](TkRadio*) {
                 if (failed)
                     throw EkException(QStringLiteral("A view failed."));
             };
             view.ListenTo(aProject.FreeItemLog()->FreeItem(0));
             dvtest::WriteFaults faults(*aProject.DVDatabase(), 0,
                                        dvtest::WriteFaults::Commits::fail);
             faults.onFailure = [&failed] { failed = true; };
             EXPECT_THROW(aProject.MergeDataFrom(&source), EkPersistent);
         },
         "could not be put back", false},
    };
    enum Next { close, openSame, openOther, saveAs };
    for (const Refusal& refusal : refusals) {
        for (const Next next : {close, openSame, openOther, saveAs}) {
            SCOPED_TRACE(testing::Message() << refusal.name << ", " << next);
            TempFolder folder;
            TestModel model;
            const QString file = makeProject(model, folder.path());
            const QString other = folder.file(QStringLiteral("other/Other.Lumavex"));
            makeProject(model, QFileInfo(other).path());
            ASSERT_TRUE(QFile::rename(folder.file(QStringLiteral("other/Hole.Lumavex")), other));
            TkDVProjectContainer container(nullptr);
            container.OpenProject(file);
            TkDVProject* p = container.Project();
            p->LogFormat()->setName(QStringLiteral("Renamed here"));
            refusal.refuse(*p, file);
            const int itemsInFile = freeItemsInFile(file);
            try {
                container.SaveProject();
                ADD_FAILURE() << "saved";
            } catch (const EkPersistent& e) {
                EXPECT_TRUE(e.message().contains(QLatin1String(refusal.says)))
                    << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(QStringLiteral("open the file again"),
                                                 Qt::CaseInsensitive))
                    << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(QStringLiteral("dropped")))
                    << e.message().toStdString();
            }
            ASSERT_EQ(container.Project(), p);
            EXPECT_EQ(p->LogFormat()->Name(), QStringLiteral("Renamed here"));
            const QByteArray bytes = testsupport::readFile(file);
            switch (next) {
            case close:
                EXPECT_NO_THROW(container.CloseProject());
                EXPECT_EQ(container.Project(), nullptr);
                break;
            case openSame:
                EXPECT_NO_THROW(container.OpenProject(file));
                ASSERT_NE(container.Project(), nullptr);
                EXPECT_EQ(container.Project()->FreeItemLog()->Count(), itemsInFile);
                EXPECT_NE(container.Project()->LogFormat()->Name(), QStringLiteral("Renamed here"));
                EXPECT_NO_THROW(container.SaveProject());
                break;
            case openOther:
                EXPECT_NO_THROW(container.OpenProject(other));
                ASSERT_NE(container.Project(), nullptr);
                EXPECT_EQ(container.Project()->FileName(), other);
                EXPECT_NO_THROW(container.SaveProject());
                break;
            case saveAs: {
                const QString copy = folder.file(QStringLiteral("Copy.Lumavex"));
                if (!refusal.saveAsKeepsTheChanges) {
                    EXPECT_THROW(container.SaveProjectAs(copy), EkPersistent);
                    EXPECT_EQ(container.Project(), p);
                    EXPECT_EQ(p->FileName(), file);
                    EXPECT_FALSE(QFileInfo::exists(copy));
                    break;
                }
                EXPECT_NO_THROW(container.SaveProjectAs(copy));
                EXPECT_EQ(container.Project()->FileName(), copy);
                EXPECT_NO_THROW(container.SaveProject());
                container.CloseProject();
                container.OpenProject(copy);
                EXPECT_EQ(container.Project()->LogFormat()->Name(), QStringLiteral("Renamed here"));
                EXPECT_EQ(container.Project()->FreeItemLog()->Count(), 1);
                break;
            }
            }
            if (next != openSame) {
                EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the file changed";
            }
            EXPECT_EQ(freeItemsInFile(file), itemsInFile);
        }
    }
}

// --- changes after another program's change ---------------------------------------------------

namespace {

// The message of the EkPersistent that aStep raises; a failure when it raises nothing or
// another error.
QString refusalOf(const std::function<void()>& aStep)
{
    try {
        aStep();
        ADD_FAILURE() << "not refused";
    } catch (const EkPersistent& e) {
        return e.message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "refused with another error: " << e.what();
    }
    return {};
}

class ChangeAfterAnotherProgram : public testing::TestWithParam<dvtest::Change> {};

} // namespace

// Every change that writes rows at once (the table: a merge, the re-keying of a marker, which
// writes the log format's row whole, removals, a cut, a join, placements of every kind, an image
// taken in) checks for another program's change as a save does: after another program's commit
// to the file it is refused before it writes, with the save's own refusal, and the project's
// saves are refused from then on. The file holds what the other program left, byte for byte,
// memory and the photographs are as they were; after a load of the file the change goes
// through to the file.
TEST_P(ChangeAfterAnotherProgram, IsRefusedAsASaveIsAndChangesNeitherTheFileNorMemory)
{
    const dvtest::Change& c = GetParam();
    TempFolder folder;
    dvtest::buildTableProject(folder.path());
    dvtest::Model model;
    auto project = dvtest::open(model, folder.file(QStringLiteral("Hole.Lumavex")));
    TkDVProject& p = *project;
    const QStringList before = dvtest::held(p);
    const QStringList photographs = dvtest::photographs(folder.path());
    runSQL(p.FileName(), QStringLiteral("UPDATE _LogFormats SET RowOrder = 7"));
    const QByteArray bytes = testsupport::readFile(p.FileName());

    const QString refusal = refusalOf([&] { c.change(p); });
    EXPECT_TRUE(refusal.contains(QStringLiteral("another program"))) << refusal.toStdString();
    EXPECT_TRUE(p.SaveRefused());
    EXPECT_TRUE(testsupport::readFile(p.FileName()) == bytes) << "the file changed";
    EXPECT_EQ(dvtest::held(p), before);
    EXPECT_EQ(dvtest::photographs(folder.path()), photographs);
    EXPECT_EQ(refusalOf([&] { p.Save(); }), refusal);
    EXPECT_TRUE(testsupport::readFile(p.FileName()) == bytes) << "the file changed";

    p.Load();
    EXPECT_FALSE(p.SaveRefused());
    const QStringList rows = dvtest::rowsOf(p.FileName());
    EXPECT_NO_THROW(c.change(p));
    EXPECT_NE(dvtest::rowsOf(p.FileName()), rows);
}

INSTANTIATE_TEST_SUITE_P(EveryChange, ChangeAfterAnotherProgram,
                         testing::ValuesIn(dvtest::changes()),
                         [](const testing::TestParamInfo<dvtest::Change>& aInfo) {
                             return aInfo.param.name;
                         });
