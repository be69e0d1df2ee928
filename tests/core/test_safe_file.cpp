// Whole-file replacement through a temporary beside the target: the target changes only at
// commit, never partly, also when the writing process is killed; refusals, links, copies.
#include "core/ek_exception.h"
#include "core/tk_file_steps.h"
#include "core/tk_safe_file.h"
#include "support/failing_file_steps.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// Runs aCall and returns the EkFile message it raised ("" when none).
template <typename Call> QString fileError(Call aCall)
{
    // Only EkFile is caught. Any other exception passes through to the test, and an empty string
    // means no exception was raised.
    try {
        aCall();
    } catch (const EkFile& e) {
        return e.message();
    }
    return QString();
}

// stat follows symbolic links, so this reads the mode of the file a link leads to. The mask keeps
// the permission, setuid, setgid and sticky bits, and a failed stat gives 0.
mode_t modeOf(const QString& aPath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(aPath).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Because stat follows links, a symbolic link reports its final file's inode. 0 means stat failed.
ino_t inodeOf(const QString& aPath)
{
    struct stat st {};
    return ::stat(QFile::encodeName(aPath).constData(), &st) == 0 ? st.st_ino : 0;
}

class SafeFileTest : public ::testing::Test {
protected:
    QStringList entries() const { return folderEntries(folder.path()); }

    TempFolder folder;
    // This relies on folder being declared before target, so the folder exists when the member
    // initializer runs.
    const QString target = folder.file(QStringLiteral("export.xml"));
};

} // namespace

TEST_F(SafeFileTest, TheTargetChangesOnlyAtCommitAndNoTemporaryStays)
{
    writeFile(target, "old");
    {
        TkSafeFile file(target);
        file.file().write("new content");
        const QStringList during = entries();
        // During writing only two entries exist: the target and its temporary.
        ASSERT_EQ(during.size(), 2);
        // Hidden, beside the target, with the target's extension.
        EXPECT_TRUE(during[0].startsWith(QStringLiteral(".export.")) &&
                    during[0].endsWith(QStringLiteral(".tmp.xml")))
            << during[0].toStdString();
        EXPECT_EQ(file.temporaryName(), folder.file(during[0]));
        EXPECT_EQ(readFile(target), QByteArray("old"));
        // The target still held "old" until this call. Afterwards it has the new content and the
        // temporary is gone.
        file.commit();
        EXPECT_TRUE(file.committed());
        EXPECT_EQ(readFile(target), QByteArray("new content"));
        EXPECT_EQ(entries(), QStringList{"export.xml"});
    }
    EXPECT_EQ(readFile(target), QByteArray("new content"));

    // Given up: the temporary goes, the target stays.
    {
        // Destroying the object without commit deletes the temporary and leaves the target as it
        // was.
        TkSafeFile file(target);
        file.file().write("never committed");
    }
    EXPECT_EQ(readFile(target), QByteArray("new content"));
    EXPECT_EQ(entries(), QStringList{"export.xml"});

    // A new file, and a writer that writes the temporary by its name.
    const QString other = folder.file(QStringLiteral("book"));
    {
        TkSafeFile file(other);
        // The object's own handle is closed before another writer fills the temporary by name.
        // commit installs whatever the temporary holds.
        file.file().close();
        writeFile(file.temporaryName(), "by name");
        file.commit();
    }
    EXPECT_EQ(readFile(other), QByteArray("by name"));
    EXPECT_EQ(entries(), (QStringList{"book", "export.xml"}));
}

TEST_F(SafeFileTest, AReplacedFileKeepsItsPermissionsAndANewOneGetsTheUsualOnes)
{
    writeFile(target, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    kWriteFileSafely(target, "new");
    EXPECT_EQ(modeOf(target), 0640u);

    // umask can only be read by setting it, so it is set to 0 and then restored. With a mask of
    // 022, a new file is expected to get 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const QString fresh = folder.file(QStringLiteral("fresh"));
    kWriteFileSafely(fresh, "x");
    EXPECT_EQ(modeOf(fresh), 0666u & ~mask);
}

// A symbolic link keeps leading to the replaced file, through a chain of links too.
TEST_F(SafeFileTest, ALinkedTargetHasTheFileItLeadsToReplaced)
{
    // The chain runs from export.xml to link1 to real/data.bin. Relative link targets resolve from
    // the link's own folder.
    ASSERT_TRUE(QDir().mkdir(folder.file(QStringLiteral("real"))));
    const QString real = folder.file(QStringLiteral("real/data.bin"));
    writeFile(real, "old");
    ASSERT_EQ(::symlink("real/data.bin", QFile::encodeName(folder.file("link1")).constData()), 0);
    ASSERT_EQ(::symlink("link1", QFile::encodeName(target).constData()), 0);

    kWriteFileSafely(target, "new");
    EXPECT_EQ(readFile(real), QByteArray("new"));
    EXPECT_TRUE(QFileInfo(target).isSymLink());
    // The real file gets the new content, the target stays a link, and no temporary is left in the
    // folder of the real file.
    EXPECT_EQ(folderEntries(folder.file(QStringLiteral("real"))), QStringList{"data.bin"});

    // A chain that never ends cannot be written.
    const QString loop = folder.file(QStringLiteral("loop"));
    // The link points to itself, so its chain never ends and the temporary cannot be created.
    ASSERT_EQ(::symlink("loop", QFile::encodeName(loop).constData()), 0);
    EXPECT_EQ(fileError([&] { kWriteFileSafely(loop, "x"); }),
              QStringLiteral("Cannot create file \"%1\".").arg(loop));
}

// KeepEntry refuses as KeepTarget does; it leaves the sweep of stale temporaries to the
// owner of its folder.
TEST_F(SafeFileTest, KeepTargetRefusesAnExistingTarget)
{
    for (const TkSafeFile::Mode mode : {TkSafeFile::KeepTarget, TkSafeFile::KeepEntry}) {
        SCOPED_TRACE(mode == TkSafeFile::KeepTarget ? "KeepTarget" : "KeepEntry");
        TempFolder here;
        const QString first = here.file(QStringLiteral("export.xml"));
        kWriteFileSafely(first, "first", mode);
        EXPECT_EQ(readFile(first), QByteArray("first"));

        const QString refused = QStringLiteral("Cannot replace file \"%1\".").arg(first);
        // A target that already exists is refused as soon as the object is constructed.
        EXPECT_EQ(fileError([&] { TkSafeFile file(first, mode); }), refused);
        // A link that leads nowhere bears the name too, and stays.
        const QString dangling = here.file(QStringLiteral("dangling.xml"));
        // A link with nothing behind it still counts as an existing name. It is refused and left
        // in place.
        ASSERT_EQ(::symlink("nowhere.xml", QFile::encodeName(dangling).constData()), 0);
        EXPECT_EQ(fileError([&] { kWriteFileSafely(dangling, "x", mode); }),
                  QStringLiteral("Cannot replace file \"%1\".").arg(dangling));
        EXPECT_TRUE(QFileInfo(dangling).isSymLink());
        ASSERT_TRUE(QFile::remove(dangling));

        // A target that appears while the new content is written is not replaced either.
        const QString late = here.file(QStringLiteral("late.db"));
        // The name is free at construction but taken before commit. commit then refuses, keeps the
        // other writer's file and deletes the temporary. A second commit reports a write error
        // because the temporary is gone.
        TkSafeFile file(late, mode);
        file.file().write("converted");
        writeFile(late, "someone else's");
        EXPECT_EQ(fileError([&] { file.commit(); }),
                  QStringLiteral("Cannot replace file \"%1\".").arg(late));
        EXPECT_FALSE(file.committed());
        EXPECT_EQ(readFile(late), QByteArray("someone else's"));
        EXPECT_EQ(folderEntries(here.path()), (QStringList{"export.xml", "late.db"}));
        EXPECT_EQ(fileError([&] { file.commit(); }),
                  QStringLiteral("Cannot write file \"%1\".").arg(late));
    }
}

TEST_F(SafeFileTest, FailuresLeaveTheTargetAndNoTemporary)
{
    writeFile(target, "old");

    // The temporary disappears under the writer.
    {
        TkSafeFile file(target);
        file.file().close();
        // Removing the temporary under the open object makes commit fail with a write error. The
        // target is untouched.
        ASSERT_TRUE(QFile::remove(file.temporaryName()));
        EXPECT_EQ(fileError([&] { file.commit(); }),
                  QStringLiteral("Cannot write file \"%1\".").arg(target));
    }
    // The rename is a file step, and it fails.
    for (const TkSafeFile::Mode mode : {TkSafeFile::ReplaceTarget, TkSafeFile::ReplaceEntry}) {
        testsupport::FailingFileSteps failing({1});
        // For the rest of each iteration, file steps run through the failing double, so the rename
        // in both replace modes reports "Cannot replace".
        const TkFileSteps::Override useFailing(failing);
        EXPECT_EQ(fileError([&] { kWriteFileSafely(target, "new", mode); }),
                  QStringLiteral("Cannot replace file \"%1\".").arg(target));
    }
    // A folder bears the target's name.
    const QString blocked = folder.file(QStringLiteral("blocked"));
    // A folder bearing the target's name cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkdir(blocked));
    EXPECT_EQ(fileError([&] { kWriteFileSafely(blocked, "x"); }),
              QStringLiteral("Cannot replace file \"%1\".").arg(blocked));
    // The folder does not exist.
    const QString nowhere = folder.file(QStringLiteral("missing/file"));
    EXPECT_EQ(fileError([&] { kWriteFileSafely(nowhere, "x"); }),
              QStringLiteral("Cannot create file \"%1\".").arg(nowhere));
    // None of the failures above changed the target or left a temporary behind.
    EXPECT_EQ(readFile(target), QByteArray("old"));
    EXPECT_EQ(entries(), (QStringList{"blocked", "export.xml"}));
}

// A writer whose lock keeps others away names its temporary; what a killed one left under
// that name is replaced.
TEST_F(SafeFileTest, AFixedTemporaryReplacesWhatWasLeftUnderItsName)
{
    // A read-only file left under the fixed temporary name must not stop the writer. The test
    // expects the temporary to start empty, and the committed target does not keep the leftover's
    // 0400 mode.
    const QString temporary = folder.file(QStringLiteral("export.Converting.xml"));
    writeFile(temporary, "left by a crash");
    ASSERT_EQ(::chmod(QFile::encodeName(temporary).constData(), 0400), 0);
    {
        TkSafeFile file(target, TkSafeFile::KeepTarget, temporary);
        EXPECT_EQ(file.temporaryName(), temporary);
        EXPECT_EQ(file.file().size(), 0);
        file.file().write("new");
        file.commit();
    }
    EXPECT_EQ(readFile(target), QByteArray("new"));
    EXPECT_NE(modeOf(target), 0400u);
    EXPECT_EQ(entries(), QStringList{"export.xml"});

    // A fixed temporary in another folder, or one equal to the target, is refused with EkFile, and
    // the target keeps its content.
    EXPECT_THROW(TkSafeFile(target, TkSafeFile::ReplaceTarget,
                            QDir::tempPath() + QStringLiteral("/elsewhere.xml")),
                 EkFile);
    EXPECT_THROW(TkSafeFile(target, TkSafeFile::ReplaceTarget, target), EkFile);
    EXPECT_EQ(readFile(target), QByteArray("new"));
}

TEST_F(SafeFileTest, CopiesReplaceOnlyOnceCompleteAndNeverOntoThemselves)
{
    const QString source = folder.file(QStringLiteral("photo.jpg"));
    QByteArray bytes;
    // Because 7 is odd, the low byte of i * 7 runs through all 256 values, so the copy is checked
    // across every byte value.
    for (int i = 0; i < 200000; ++i)
        bytes.append(static_cast<char>(i * 7));
    writeFile(source, bytes);

    const QString copy = folder.file(QStringLiteral("copy.jpg"));
    writeFile(copy, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0600), 0);
    // The replaced copy keeps its 0600 mode, as replaced files do in kWriteFileSafely.
    kCopyFileSafely(source, copy);
    EXPECT_EQ(readFile(copy), bytes);
    EXPECT_EQ(modeOf(copy), 0600u);

    // The same file by its own name, another spelling, a symbolic and a hard link.
    const QString hard = folder.file(QStringLiteral("hard.jpg"));
    const QString soft = folder.file(QStringLiteral("soft.jpg"));
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(hard).constData()),
              0);
    ASSERT_EQ(::symlink("photo.jpg", QFile::encodeName(soft).constData()), 0);
    const ino_t inode = inodeOf(source);
    // The four names are: the file itself, a path with "/./", a symbolic link and a hard link.
    // Copying in either direction must leave the original inode and bytes, so the file is never
    // replaced by a copy of itself.
    for (const QString& same :
         {source, folder.path() + QStringLiteral("/./photo.jpg"), soft, hard}) {
        SCOPED_TRACE(same.toStdString());
        kCopyFileSafely(source, same);
        kCopyFileSafely(same, source);
        EXPECT_EQ(inodeOf(source), inode);
        EXPECT_EQ(readFile(source), bytes);
    }
    EXPECT_TRUE(QFileInfo(soft).isSymLink());
    EXPECT_EQ(entries(), (QStringList{"copy.jpg", "hard.jpg", "photo.jpg", "soft.jpg"}));

    const QString missing = folder.file(QStringLiteral("missing.jpg"));
    // A missing source and a missing destination folder both report the copy error, and the
    // earlier copy stays as it was.
    EXPECT_EQ(fileError([&] { kCopyFileSafely(missing, copy); }),
              QStringLiteral("Cannot copy file \"%1\" to \"%2\".").arg(missing, copy));
    const QString nowhere = folder.file(QStringLiteral("none/copy.jpg"));
    EXPECT_EQ(fileError([&] { kCopyFileSafely(source, nowhere); }),
              QStringLiteral("Cannot copy file \"%1\" to \"%2\".").arg(source, nowhere));
    EXPECT_EQ(readFile(copy), bytes);
}

// ---- a writer killed ---------------------------------------------------------------------

namespace {

// The content of generation g: kKillSize bytes of one letter.
constexpr int kKillSize = 4 << 20;

// 4 << 20 is 4194304 bytes, all one letter. Letters repeat every 26 generations, so generation 27
// is all 'b'.
QByteArray generation(int aGeneration)
{
    return QByteArray(kKillSize, static_cast<char>('a' + aGeneration % 26));
}

// The generation a file holds whole; -1 for anything else.
int generationIn(const QByteArray& aContent)
{
    // A file of the wrong size, or one whose letters are not all the same, is not a whole
    // generation. The result is the generation modulo 26.
    if (aContent.size() != kKillSize)
        return -1;
    const char letter = aContent[0];
    if (aContent.count(letter) != kKillSize)
        return -1;
    return letter - 'a';
}

// The write result is discarded. The (void)! idiom silences a warn_unused_result warning.
void tell(int aPipe, int aValue)
{
    (void)!::write(aPipe, &aValue, sizeof aValue);
}

// Forks a child that runs aWork (given the report pipe) and then waits to be killed.
template <typename Work> pid_t startChild(int aReport[2], Work aWork)
{
    // The child closes the read end, runs the work, and leaves with status 3 through _exit if the
    // work throws. Otherwise it pauses until killed. The parent closes the write end, so reads in
    // the parent see end of file once the child is dead.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(aReport[0]);
        try {
            aWork(aReport[1]);
        } catch (...) {
            ::_exit(3);
        }
        for (;;)
            ::pause();
    }
    ::close(aReport[1]);
    return child;
}

// After SIGKILL, waitpid reaps the child. WIFSIGNALED catches a child that exited on its own,
// including exit 3 from a thrown error.
void killAndWait(pid_t aChild)
{
    ::kill(aChild, SIGKILL);
    int status = 0;
    ::waitpid(aChild, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writing process ended by itself";
}

} // namespace

TEST_F(SafeFileTest, AWriterKilledBeforeOrAfterCommitLeavesTheOldOrTheNewFile)
{
    writeFile(target, generation(0));
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "killed after commit" : "killed before commit");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        // The child writes and flushes generation 1, commits in the second round only, and
        // reports. It is then killed with the TkSafeFile still alive, so the object's destructor
        // never runs.
        const pid_t child = startChild(report, [&](int aPipe) {
            TkSafeFile file(target);
            file.file().write(generation(1));
            file.file().flush();
            if (commit)
                file.commit();
            tell(aPipe, 1);
            for (;;)
                ::pause(); // killed here, with the object alive
        });
        int reported = 0;
        // The parent blocks until the child's report arrives, so the kill always comes after the
        // write, and after the commit when there is one.
        ASSERT_EQ(::read(report[0], &reported, sizeof reported), ssize_t(sizeof reported));
        ::close(report[0]);
        killAndWait(child);
        EXPECT_EQ(generationIn(readFile(target)), commit ? 1 : 0);
    }
}

TEST_F(SafeFileTest, AWriterKilledAtAnyMomentLeavesAWholeFile)
{
    QElapsedTimer writeTime;
    writeTime.start();
    kWriteFileSafely(target, generation(0));
    // One timed write sets the range of kill delays, from 0 to 3 * writeMs + 5 ms, with writeMs at
    // least 2. The fixed seed repeats the same delays on every run.
    const qint64 writeMs = std::max<qint64>(writeTime.elapsed(), 2);

    std::mt19937 random(20261213);
    int known = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = startChild(report, [&](int aPipe) {
            // Each child continues from the last generation known to be in the target, so
            // successive rounds keep producing new content.
            for (int g = known + 1;; ++g) {
                kWriteFileSafely(target, generation(g));
                tell(aPipe, g);
            }
        });
        const auto delay = std::uniform_int_distribution<qint64>(0, 3 * writeMs + 5)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        killAndWait(child);
        int finished = known;
        int reported = 0;
        // Reading until end of file collects every report the killed child made. The last one is
        // the newest generation whose write finished.
        while (::read(report[0], &reported, sizeof reported) == ssize_t(sizeof reported))
            finished = reported;
        ::close(report[0]);

        const int found = generationIn(readFile(target));
        // The write in progress at the kill may already have been committed. The target therefore
        // holds either finished or finished + 1, compared modulo 26 because that is what
        // generationIn returns.
        EXPECT_TRUE(found == finished % 26 || found == (finished + 1) % 26)
            << "found " << found << " after finished " << finished;
        // For example, finished 5 with found 6 sets known to 6, so the next child starts at
        // generation 7.
        known = found == finished % 26 ? finished : finished + 1;
    }
}
