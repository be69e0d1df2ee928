// A logging project file has no lock file: another program may change it while it is open
// here. A save then refuses, naming the file, and leaves the file and memory as they are,
// whether the change was committed while this project had the file open or while it had it
// closed (whatever road closed and opened it again), and however close to the load or the
// save it came; a file that nobody else touched saves as before. A refused project can still be
// closed, opened again or saved under another name. An open waits a short time for another
// program's commit.
#include "core/ek_exception.h"
#include "core/sqlite_statement.h"
#include "core/tk_archive_progress.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_log_format.h"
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

using testsupport::TempFolder;

namespace {

class TestModel : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("geologist"); }
};

// A saved project "Hole" with one free item, its file closed.
QString makeProject(TestModel& aModel, const QString& aFolder)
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
    return p.FileName();
}

// What the other program does: it removes the free item and commits. A save here would
// write the item back.
void changeElsewhere(const QString& aFileName)
{
    TkSQLiteDatabase other;
    other.Open(aFileName);
    other.Execute(QStringLiteral("UPDATE FreeItems SET deleted = 1"));
    other.Close();
}

void openAndLoad(TkDVProject& aProject, const QString& aFileName)
{
    aProject.setFileName(aFileName);
    aProject.OpenFile(aFileName);
    aProject.Load();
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
        openAndLoad(p, file);
        // The user renames the log format here, in memory.
        p.LogFormat()->setName(QStringLiteral("Renamed here"));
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
