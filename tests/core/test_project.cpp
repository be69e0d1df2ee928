// Project files, their lock files and the project container.
#include "core/ek_exception.h"
#include "core/lock_file.h"
#include "support/persistent_error.h"
#include "support/test_support.h"
#include "test_project_types.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testprojects;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

using testsupport::persistentError;

namespace {

// Swaps the trailing ".TestProj" for ".TestProjLock$", so ".../North.TestProj" gives
// ".../North.TestProjLock$". chop removes nine characters whatever they are, so this suits only
// names with that extension.
QString lockOf(const QString& fileName)
{
    QString stem = fileName;
    stem.chop(QStringLiteral(".TestProj").size());
    return stem + QStringLiteral(".TestProjLock$");
}

// Runs call and returns the EkPersistent message it raised ("" when none).

// A child process that holds the lock of a file until told to end.
class LockHolder {
public:
    // Forks a child that creates or opens lockFile, tries a non-blocking exclusive flock, answers
    // 'y' or 'n' over fReady, then waits on fRelease. The constructor returns only after that
    // answer arrives, so the lock is settled before a test goes on.
    explicit LockHolder(const QString& lockFile)
    {
        if (::pipe(fReady) != 0 || ::pipe(fRelease) != 0)
            throw std::runtime_error("pipe");
        const QByteArray path = QFile::encodeName(lockFile);
        fPid = ::fork();
        // Child branch: fork copied both pipes, so the child writes its answer into fReady and
        // blocks reading fRelease.
        if (fPid == 0) {
            const int fd = ::open(path.constData(), O_CREAT | O_RDWR, 0666);
            const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
            (void)!::write(fReady[1], &ok, 1);
            // _exit skips destructors and leaves the lock file on disk; the flock goes away when
            // the process ends.
            char wait;
            (void)!::read(fRelease[0], &wait, 1);
            ::_exit(0); // ends without deleting its lock file, like a crash
        }
        // Starts at 'n', so a read that gets nothing counts as not locked.
        char ok = 'n';
        (void)!::read(fReady[0], &ok, 1);
        fLocked = ok == 'y';
    }
    ~LockHolder() { end(); }
    bool locked() const { return fLocked; }
    // Lets the child go, then waits for it to end so its flock is gone on return, then closes all
    // four pipe ends. fPid of -1 makes later calls do nothing, including the destructor's.
    void end()
    {
        if (fPid <= 0)
            return;
        const char go = 'x';
        (void)!::write(fRelease[1], &go, 1);
        ::waitpid(fPid, nullptr, 0);
        fPid = -1;
        for (int fd : {fReady[0], fReady[1], fRelease[0], fRelease[1]})
            ::close(fd);
    }

private:
    int fReady[2] = {-1, -1};
    int fRelease[2] = {-1, -1};
    pid_t fPid = -1;
    bool fLocked = false;
};

class ProjectTest : public ::testing::Test {
protected:
    // counter counts every broadcast of the fixture's container from here on.
    void SetUp() override { counter.ListenTo(&container); }

    // A project file holding names, closed again.
    void makeFile(const QString& fileName, const QStringList& names)
    {
        // A container of its own, so its broadcasts do not reach the fixture's counter.
        NamesContainer maker;
        maker.MakeNewProject(fileName);
        maker.Project()->names = names;
        maker.SaveProject();
    }

    // Declared before fileName, so the folder exists when fileName's initializer asks it for a
    // path.
    TempFolder folder;
    QString fileName = folder.file(QStringLiteral("North.TestProj"));
    NamesContainer container;
    // Tests reset count before the step they measure.
    BroadcastCounter counter;
};

// ---------------------------------------------------------------------------------------
// File names

TEST_F(ProjectTest, FileNamesSplitIntoFolderNameAndExtension)
{
    const QString base = folder.path();
    struct Case {
        QString value, path, name, fileName;
    };
    // Only the last extension is dropped from the name (Y.Z). Another type's extension, or none,
    // gives the .TestProj file of the same stem. A lower-case project extension is kept, and a
    // doubled slash is collapsed.
    const std::vector<Case> cases = {
        {base + "/x/Y.Z.TestProj", base + "/x", "Y.Z", base + "/x/Y.Z.TestProj"},
        // Another type's file names the project file that belongs to it.
        {base + "/Drevant.Model", base, "Drevant", base + "/Drevant.TestProj"},
        {base + "/NoExtension", base, "NoExtension", base + "/NoExtension.TestProj"},
        // The project's extension in another case is still the project's file.
        {base + "/lower.testproj", base, "lower", base + "/lower.testproj"},
        {base + "/deep/er//Q.TestProj", base + "/deep/er", "Q", base + "/deep/er/Q.TestProj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        NamesProject project;
        BroadcastCounter listener;
        listener.ListenTo(&project);
        // FileNameFor only computes. setFileName then splits the name, makes the folder and
        // broadcasts once.
        EXPECT_EQ(project.FileNameFor(c.value), c.fileName);
        project.setFileName(c.value);
        EXPECT_EQ(project.FilePath(), c.path);
        EXPECT_EQ(project.Name(), c.name);
        EXPECT_EQ(project.FileName(), c.fileName);
        EXPECT_TRUE(QDir(c.path).exists()); // the folder is made
        EXPECT_EQ(listener.count, 1);
    }
}

TEST_F(ProjectTest, FileNameWithoutUsableFolderIsRefused)
{
    NamesProject project;
    project.setFileName(fileName);
    writeFile(folder.file(QStringLiteral("plain")), "x");
    // A bare name has no folder, and a folder under a plain file cannot be made; both raise and
    // keep the earlier name.
    for (const QString& bad :
         {QStringLiteral("Bare.TestProj"), folder.file(QStringLiteral("plain/sub/A.TestProj"))}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(project.setFileName(bad), EkPersistent);
        EXPECT_EQ(project.FileName(), fileName); // unchanged
    }
}

TEST_F(ProjectTest, LockFileNameReplacesTheExtension)
{
    NamesProject project;
    const QString base = folder.path();
    // Any extension, .db included, is replaced, and the dot in folder v1.2 is not taken for one.
    EXPECT_EQ(project.LockFileNameFor(base + "/A.TestProj"), base + "/A.TestProjLock$");
    EXPECT_EQ(project.LockFileNameFor(base + "/A.db"), base + "/A.TestProjLock$");
    EXPECT_EQ(project.LockFileNameFor(base + "/v1.2/A"), base + "/v1.2/A.TestProjLock$");
    // A file of this type spelt in another case keeps its spelling.
    EXPECT_EQ(project.LockFileNameFor(base + "/A.testproj"), base + "/A.testprojLock$");
}

// B.TestProj and B.testproj are two files here: each is opened with a lock of its own, and
// neither is reported locked because the other is open.
TEST_F(ProjectTest, FilesWhoseExtensionsDifferOnlyInCaseHaveLocksOfTheirOwn)
{
    const QString upper = folder.file(QStringLiteral("B.TestProj"));
    const QString lower = folder.file(QStringLiteral("B.testproj"));
    makeFile(upper, {"upper"});
    makeFile(lower, {"lower"});
    container.OpenProject(upper);
    NamesContainer other;
    other.OpenProject(lower);
    ASSERT_TRUE(other.ProjectIsOpen());
    EXPECT_EQ(other.Project()->names, QStringList{"lower"});
    EXPECT_EQ(container.Project()->names, QStringList{"upper"});
    // Each lock file follows its project's spelling, so the two opens do not collide.
    EXPECT_NE(other.Project()->LockFileName(), container.Project()->LockFileName());
}

// ---------------------------------------------------------------------------------------
// Opening, saving and closing

TEST_F(ProjectTest, OpenHoldsTheLockFileAndCloseDeletesIt)
{
    makeFile(fileName, {"a", "b"});
    EXPECT_FALSE(QFile::exists(lockOf(fileName)));
    container.OpenProject(fileName);
    // Opening first closes whatever was open, hence two broadcasts.
    EXPECT_EQ(counter.count, 2); // the initial close, then the open
    ASSERT_TRUE(container.ProjectIsOpen());
    NamesProject* project = container.Project();
    EXPECT_EQ(project->names, (QStringList{"a", "b"}));
    EXPECT_TRUE(project->IsLocked());
    EXPECT_EQ(project->LockFileName(), lockOf(fileName));
    EXPECT_TRUE(QFile::exists(lockOf(fileName)));

    // Close broadcasts once and deletes the lock file.
    container.CloseProject();
    EXPECT_EQ(counter.count, 3);
    EXPECT_FALSE(container.ProjectIsOpen());
    EXPECT_FALSE(QFile::exists(lockOf(fileName)));
    // Closing with nothing open still tells the listeners.
    container.CloseProject();
    EXPECT_EQ(counter.count, 4);
}

TEST_F(ProjectTest, OpeningAMissingFileCreatesIt)
{
    // Both the missing folder new and the file are created, and the project starts empty.
    container.OpenProject(folder.file(QStringLiteral("new/Fresh.TestProj")));
    ASSERT_TRUE(container.ProjectIsOpen());
    EXPECT_TRUE(container.Project()->names.isEmpty());
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("new/Fresh.TestProj"))));
}

TEST_F(ProjectTest, SaveWritesAndCloseNeverSaves)
{
    container.MakeNewProject(fileName);
    container.Project()->names = {"kept"};
    container.SaveProject();
    container.Project()->names = {"unsaved"};
    // Close drops the unsaved names; reopening shows the last save.
    container.CloseProject();
    container.OpenProject(fileName);
    EXPECT_EQ(container.Project()->names, QStringList{"kept"});
}

TEST_F(ProjectTest, ProjectOfAnotherCaseOfTheExtensionIsOpenedNotCreated)
{
    const QString lower = folder.file(QStringLiteral("lower.testproj"));
    makeFile(lower, {"lower case"});
    container.OpenProject(lower);
    EXPECT_EQ(container.Project()->FileName(), lower);
    EXPECT_EQ(container.Project()->names, QStringList{"lower case"});
}

TEST_F(ProjectTest, SavingWithoutAnOpenDatabaseRaises)
{
    container.SaveProject(); // nothing open: nothing happens
    NamesProject project;
    // A project given only a file name has no database behind it, so Save raises.
    project.setFileName(fileName);
    try {
        project.Save();
        ADD_FAILURE() << "saved";
    } catch (const EkPersistent& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Database file not open."));
    }
}

TEST_F(ProjectTest, FailedOpeningsLeaveNoProjectAndNoLock)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void(NamesProject&)> configure;
        QString message;
    };
    // Each case prepares the file, opens it and expects a message. Errors other than EkPersistent
    // become "Error opening file.", while an EkPersistent raised by loading keeps its own text.
    const std::vector<Case> cases = {
        {"not SQLite", [&] { writeFile(fileName, QByteArray("plain text\n").repeated(100)); },
         nullptr, QStringLiteral("Error opening file.")},
        {"SQLite of another program",
         [&] {
             // A valid SQLite file whose tables are not this program's.
             TkSQLiteDatabase other;
             other.Open(fileName);
             other.Execute(QStringLiteral("CREATE TABLE Other (A)"));
         },
         nullptr, QStringLiteral("Error opening file.")},
        {"newer version",
         [&] {
             // Creates the file with version 9, newer than the program reads; the message quotes
             // that number.
             NamesDatabase newer;
             newer.version = 9;
             newer.Open(fileName);
         },
         nullptr, QStringLiteral("Database version 9 is later than this program can read.")},
        {"load raises another error", [&] { makeFile(fileName, {"a"}); },
         [](NamesProject& p) { p.onLoad = [] { throw std::runtime_error("bad row"); }; },
         QStringLiteral("Error opening file.")},
        {"load raises EkPersistent", [&] { makeFile(fileName, {"a"}); },
         [](NamesProject& p) {
             p.onLoad = [] { throw EkPersistent(QStringLiteral("Bad record.")); };
         },
         QStringLiteral("Bad record.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a missing file.
        QFile::remove(fileName);
        c.prepare();
        const QByteArray before = readFile(fileName);
        // The case's load hook goes to the container; cases without one pass nullptr.
        container.configure = c.configure;
        counter.count = 0;
        EXPECT_EQ(persistentError([&] { container.OpenProject(fileName); }), c.message);
        EXPECT_FALSE(container.ProjectIsOpen());
        EXPECT_EQ(counter.count, 1); // the initial close only
        EXPECT_FALSE(QFile::exists(lockOf(fileName)));
        if (c.configure == nullptr) {
            EXPECT_EQ(readFile(fileName), before);
        }
    }
}

// A transaction cut off by a crash leaves a hot journal; opening must let SQLite
// replay it, never delete it.
TEST_F(ProjectTest, HotJournalOfAFileBeingOpenedIsReplayed)
{
    makeFile(fileName, {"one", "two"});
    const QByteArray committed = readFile(fileName);
    const QByteArray path = QFile::encodeName(fileName);
    // The child changes the file through raw SQLite and dies mid-transaction, so a hot journal is
    // left.
    const pid_t child = ::fork();
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ::_exit(2);
        // A cache of two pages forces SQLite to spill changed pages into the database file before
        // commit. 2000 rows of 600 hex characters make sure it does, and the journal keeps the old
        // pages.
        const char* crash = "PRAGMA cache_size = 2; BEGIN; DELETE FROM Names;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 2000) INSERT INTO Names (Name) "
                            "SELECT hex(randomblob(300)) FROM n;";
        // Exit codes 2 and 3 tell an open failure from an exec failure; either fails the check
        // below.
        if (sqlite3_exec(db, crash, nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(3);
        ::_exit(0); // no commit, no close
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(fileName + QStringLiteral("-journal")));
    ASSERT_NE(readFile(fileName), committed); // the crash left pages of its own behind

    // The open must roll the journal back, leaving the committed names.
    container.OpenProject(fileName);
    EXPECT_EQ(container.Project()->names, (QStringList{"one", "two"}));
}

// ---------------------------------------------------------------------------------------
// Locks

TEST_F(ProjectTest, SecondOpenInThisProcessIsRefused)
{
    makeFile(fileName, {"a"});
    container.OpenProject(fileName);

    NamesContainer second;
    BroadcastCounter secondCounter;
    secondCounter.ListenTo(&second);
    // A second container in the same process gets the same refusal another process would. Only its
    // initial close is broadcast.
    EXPECT_EQ(persistentError([&] { second.OpenProject(fileName); }),
              QStringLiteral("File locked externally."));
    EXPECT_FALSE(second.ProjectIsOpen());
    EXPECT_EQ(secondCounter.count, 1);
    // The refused open took nothing from the first: its lock file and its file are intact.
    EXPECT_TRUE(QFile::exists(lockOf(fileName)));
    // The first container can still save, and its close deletes the lock file.
    container.Project()->names = {"still saving"};
    container.SaveProject();
    container.CloseProject();
    EXPECT_FALSE(QFile::exists(lockOf(fileName)));
}

TEST_F(ProjectTest, LockHeldByAnotherProcessRefusesAndItsLeftoverIsReused)
{
    makeFile(fileName, {"a"});
    // The child holds the flock on the lock file before the project is opened.
    LockHolder other(lockOf(fileName));
    ASSERT_TRUE(other.locked());
    EXPECT_EQ(persistentError([&] { container.OpenProject(fileName); }),
              QStringLiteral("File locked externally."));
    EXPECT_FALSE(container.ProjectIsOpen());
    EXPECT_EQ(counter.count, 1);
    EXPECT_TRUE(QFile::exists(lockOf(fileName))); // still the other process's

    // The other process ends without deleting its lock file: the file is reused.
    other.end();
    ASSERT_TRUE(QFile::exists(lockOf(fileName)));
    // A lock file nobody holds does not block: the open takes it over, and close deletes it.
    container.OpenProject(fileName);
    EXPECT_TRUE(container.ProjectIsOpen());
    container.CloseProject();
    EXPECT_FALSE(QFile::exists(lockOf(fileName)));
}

TEST_F(ProjectTest, OpenProjectIsLockedAgainstOtherProcesses)
{
    container.OpenProject(fileName);
    const QByteArray path = QFile::encodeName(lockOf(fileName));
    // The child opens the lock file anew. flock locks belong to the open file description, so a
    // descriptor inherited through fork would share the parent's lock instead of contending for
    // it.
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit 2 when the lock file is missing, 0 only when the exclusive lock is refused with
        // EWOULDBLOCK, and 1 otherwise.
        const int fd = ::open(path.constData(), O_RDWR);
        if (fd < 0)
            ::_exit(2);
        ::_exit(::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProjectTest, LockFileIsNeverHeldTwice)
{
    const QString lockName = folder.file(QStringLiteral("Shared.TestProjLock$"));
    TkLockFile lock;
    lock.Acquire(lockName);
    // The same TkLockFile acquiring again is refused as an internal lock.
    EXPECT_EQ(persistentError([&] { lock.Acquire(lockName); }),
              QStringLiteral("File locked internally."));
    lock.Release();
    EXPECT_FALSE(QFile::exists(lockName));

    // Holders come and go as fast as they can; each deletes the file on release, so a
    // contender that opened the old file must notice it no longer guards anything.
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> acquired{0};
    // Four threads each try 10000 acquisitions; a failed one raises EkPersistent and is skipped.
    const auto contend = [&]() {
        for (int i = 0; i < 10000; ++i) {
            TkLockFile mine;
            try {
                mine.Acquire(lockName);
            } catch (const EkPersistent&) {
                continue;
            }
            // fetch_add returns the count before this holder, so anything but 0 means two threads
            // held the lock at once.
            if (holders.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            acquired.fetch_add(1);
            for (int y = 0; y < 3; ++y) // hold it a moment, so that others run into it
                std::this_thread::yield();
            // Counted out before Release. Once the lock is released, another thread may acquire it
            // and count itself in, so a later decrement would show as an overlap.
            holders.fetch_sub(1);
            mine.Release();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(contend);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // At least one acquisition must succeed, or the loop showed nothing.
    EXPECT_GT(acquired.load(), 0);
}

// ---------------------------------------------------------------------------------------
// New projects

TEST_F(ProjectTest, NewProjectReplacesTheFileAndItsStaleCompanions)
{
    makeFile(fileName, {"old", "rows"});
    // Stale companions of the old file, 4096 bytes each, that a new project must remove.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        writeFile(fileName + QLatin1String(suffix), QByteArray(4096, '\x5A'));
    container.MakeNewProject(fileName);
    // The initial close, then the new project.
    EXPECT_EQ(counter.count, 2);
    ASSERT_TRUE(container.ProjectIsOpen());
    // The new project gets an identity.
    EXPECT_FALSE(container.Project()->IDGUID().isNull());
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(fileName + QLatin1String(suffix))) << suffix;
    container.CloseProject();
    container.OpenProject(fileName);
    // Reopened, the file holds none of the old rows.
    EXPECT_TRUE(container.Project()->names.isEmpty());
}

TEST_F(ProjectTest, NewProjectOverAFileInUseIsRefusedBeforeAnythingIsDeleted)
{
    makeFile(fileName, {"in use"});
    NamesContainer user;
    // Another container holds the file open.
    user.OpenProject(fileName);
    const QByteArray before = readFile(fileName);
    // Refused before anything is deleted: the file's bytes and the other container's lock stay.
    EXPECT_EQ(persistentError([&] { container.MakeNewProject(fileName); }),
              QStringLiteral("File locked externally."));
    EXPECT_FALSE(container.ProjectIsOpen());
    EXPECT_EQ(readFile(fileName), before);
    EXPECT_TRUE(user.Project()->IsLocked());
}

TEST_F(ProjectTest, FailedNewProjectLeavesNoProject)
{
    // Every save of the new project throws, so MakeNewProject fails partway.
    container.configure = [](NamesProject& p) {
        p.onSave = [] { throw std::runtime_error("disk full"); };
    };
    // The save's own exception reaches the caller, not an EkPersistent.
    EXPECT_THROW(container.MakeNewProject(fileName), std::runtime_error);
    EXPECT_FALSE(container.ProjectIsOpen());
    EXPECT_EQ(counter.count, 1); // the initial close told the listeners: no project
    EXPECT_FALSE(QFile::exists(lockOf(fileName)));
}

// ---------------------------------------------------------------------------------------
// Save as

TEST_F(ProjectTest, SaveAsWritesTheNewFileAndGoesOnWithIt)
{
    makeFile(fileName, {"a"});
    container.OpenProject(fileName);
    const QByteArray oldBytes = readFile(fileName);
    container.Project()->names = {"a", "b"};
    counter.count = 0;
    const QString newName = folder.file(QStringLiteral("copies/South.TestProj"));
    // The unsaved "b" goes to the new file, whose folder copies is made, with one broadcast.
    container.SaveProjectAs(newName);
    EXPECT_EQ(counter.count, 1);
    ASSERT_TRUE(container.ProjectIsOpen());
    EXPECT_EQ(container.Project()->FileName(), newName);
    ASSERT_EQ(container.saveAsCalls.size(), 1u);
    // Save as reports the old and new folder and name, once per successful call.
    const NamesContainer::SaveAsCall& call = container.saveAsCalls.front();
    EXPECT_EQ(call.oldPath, folder.path());
    EXPECT_EQ(call.newPath, folder.file(QStringLiteral("copies")));
    EXPECT_EQ(call.oldName, QStringLiteral("North"));
    EXPECT_EQ(call.newName, QStringLiteral("South"));
    EXPECT_EQ(readFile(fileName), oldBytes); // the old file keeps its last save
    EXPECT_FALSE(QFile::exists(lockOf(fileName)));
    // The lock moves: the old file's is deleted and the new file's is held.
    EXPECT_TRUE(QFile::exists(lockOf(newName)));
    container.CloseProject();
    container.OpenProject(newName);
    EXPECT_EQ(container.Project()->names, (QStringList{"a", "b"}));
}

TEST_F(ProjectTest, SaveAsIsRefusedForTheOpenFileAndForFilesInUse)
{
    makeFile(fileName, {"a"});
    const QString other = folder.file(QStringLiteral("Other.TestProj"));
    makeFile(other, {"other"});
    const QString link = folder.file(QStringLiteral("Link.TestProj"));
    // A symbolic link to the open file, which must be recognised as the same file.
    ASSERT_TRUE(QFile::link(fileName, link));
    NamesContainer user;
    // Another container holds Other.TestProj, so saving over it meets its lock.
    user.OpenProject(other);

    container.OpenProject(fileName);
    container.Project()->names = {"unsaved"};
    const QByteArray before = readFile(fileName);
    const QByteArray otherBefore = readFile(other);
    struct Case {
        QString target, message;
    };
    const std::vector<Case> cases = {
        {fileName, QStringLiteral("Cannot save the project over its own open file.")},
        {link, QStringLiteral("Cannot save the project over its own open file.")},
        {other, QStringLiteral("File locked externally.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        counter.count = 0;
        EXPECT_EQ(persistentError([&] { container.SaveProjectAs(c.target); }), c.message);
        // Refused before anything changed: the project is open as it was.
        EXPECT_EQ(counter.count, 0);
        ASSERT_TRUE(container.ProjectIsOpen());
        EXPECT_EQ(container.Project()->FileName(), fileName);
        EXPECT_EQ(container.Project()->names, QStringList{"unsaved"});
        EXPECT_TRUE(container.Project()->IsLocked());
        EXPECT_EQ(readFile(fileName), before);
        EXPECT_EQ(readFile(other), otherBefore);
    }
    // No refused call reached the save-as report.
    EXPECT_TRUE(container.saveAsCalls.empty());
    container.SaveProject(); // still saves into its own file
}

TEST_F(ProjectTest, FailedSaveAsClosesTheProjectAndTellsTheListeners)
{
    makeFile(fileName, {"a"});
    container.OpenProject(fileName);
    const QByteArray before = readFile(fileName);
    // The hook makes the save into the new file throw.
    container.Project()->onSave = [] { throw std::runtime_error("disk full"); };
    counter.count = 0;
    const QString newName = folder.file(QStringLiteral("South.TestProj"));
    try {
        container.SaveProjectAs(newName);
        ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full"); // the same error
    }
    // A failed save as closes the project. That means one broadcast, the old file as last saved,
    // neither lock file left, and nothing reported.
    EXPECT_FALSE(container.ProjectIsOpen());
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(readFile(fileName), before);
    EXPECT_FALSE(QFile::exists(lockOf(fileName)));
    EXPECT_FALSE(QFile::exists(lockOf(newName)));
    EXPECT_TRUE(container.saveAsCalls.empty());
}

TEST_F(ProjectTest, SaveAsWithoutAProjectDoesNothing)
{
    const QString newName = folder.file(QStringLiteral("South.TestProj"));
    container.SaveProjectAs(newName);
    // With no project open the call does nothing: no broadcast and no file.
    EXPECT_EQ(counter.count, 0);
    EXPECT_FALSE(QFile::exists(newName));
}

} // namespace
