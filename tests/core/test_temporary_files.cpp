// Temporaries beside a target: named after it, held while their writer lives, and removed by
// the next writer of the target once their writer is gone (killed).
#include "core/ek_exception.h"
#include "core/temporary_files.h"
#include "core/tk_safe_file.h"
#include "support/failing_file_steps.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

QString nameOf(const QString& aPath)
{
    return QFileInfo(aPath).fileName();
}

// Another process's hold on a file: a lock on an open file description of its own.
class ForeignHold {
public:
    explicit ForeignHold(const QString& aPath)
        : fFd(::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_GE(fFd, 0);
        EXPECT_EQ(::flock(fFd, LOCK_EX | LOCK_NB), 0);
    }
    ~ForeignHold() { ::close(fFd); }
    ForeignHold(const ForeignHold&) = delete;
    ForeignHold& operator=(const ForeignHold&) = delete;

private:
    int fFd;
};

} // namespace

TEST(TemporaryFiles, NamesAreHiddenDerivedFromTheTargetAndKeepItsExtension)
{
    struct Case {
        QString target;
        const char* pattern; // of the temporary's name
    };
    const QString longStem(200, QChar(0x00E9)); // 400 bytes as UTF-8
    const Case cases[] = {
        {"/f/export.xml", R"(^\.export\.[0-9a-f]{16}\.tmp\.xml$)"},
        {"/f/Project.Lumavex", R"(^\.Project\.[0-9a-f]{16}\.tmp\.Lumavex$)"},
        {"/f/README", R"(^\.README\.[0-9a-f]{16}\.tmp$)"},
        {"/f/.hidden", R"(^\.\.hidden\.[0-9a-f]{16}\.tmp$)"},
        {"/f/North.Pit.zip", R"(^\.North\.Pit\.[0-9a-f]{16}\.tmp\.zip$)"},
        {"/f/" + longStem + ".jpg", R"(^\.é+\.[0-9a-f]{16}\.tmp\.jpg$)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const QString name = kTemporaryNameFor(c.target);
        EXPECT_EQ(QFileInfo(name).absolutePath(), QStringLiteral("/f"));
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.pattern)).match(nameOf(name)).hasMatch())
            << nameOf(name).toStdString();
        EXPECT_LE(QFile::encodeName(nameOf(name)).size(), 255);
        EXPECT_TRUE(kIsTemporaryNameOf(c.target, nameOf(name)));
        EXPECT_NE(kTemporaryNameFor(c.target), name);
    }
    // Staged files are named the same way, with their own mark, and are no temporaries of the
    // target, though nothing keeps them either (archives leave them out).
    const QString staged = nameOf(kStagedNameFor(QStringLiteral("/f/tray.jpg")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\.tray\.[0-9a-f]{16}\.staged\.jpg$)"))
                    .match(staged)
                    .hasMatch())
        << staged.toStdString();
    EXPECT_TRUE(kIsStagedName(staged));
    EXPECT_TRUE(kIsTemporaryName(staged));
    EXPECT_FALSE(kIsTemporaryNameOf(QStringLiteral("/f/tray.jpg"), staged));
    EXPECT_FALSE(kIsStagedName(nameOf(kTemporaryNameFor(QStringLiteral("/f/tray.jpg")))));
    // Not the temporaries of another target, nor names that only look alike.
    const QString zip = nameOf(kTemporaryNameFor(QStringLiteral("/f/Project.zip")));
    EXPECT_FALSE(kIsTemporaryNameOf(QStringLiteral("/f/Project.Lumavex"), zip));
    for (const char* name : {".Project.0123456789abcdeg.tmp.Lumavex", ".Project.0123.tmp.Lumavex",
                             ".Project.0123456789abcdef.tmp.Lumavex-journal",
                             "Project.0123456789abcdef.tmp.Lumavex"})
        EXPECT_FALSE(kIsTemporaryNameOf(QStringLiteral("/f/Project.Lumavex"),
                                        QString::fromUtf8(name)))
            << name;
}

TEST(TemporaryFiles, TheNextWriteRemovesWhatNobodyHoldsAndNothingElse)
{
    TempFolder folder;
    const QString target = folder.file(QStringLiteral("Project.Lumavex"));
    writeFile(target, "old");
    writeFile(folder.file(QStringLiteral("notes.txt")), "notes");
    const QString outside = folder.file(QStringLiteral("outside.txt"));
    writeFile(outside, "not to be touched");

    // Left by killed writers: a database and its journal, a journal alone, a folder.
    const QString stale = kTemporaryNameFor(target);
    writeFile(stale, "half a database");
    writeFile(stale + QStringLiteral("-journal"), "its journal");
    writeFile(kTemporaryNameFor(target) + QStringLiteral("-journal"), "journal alone");
    const QString staleFolder = kTemporaryNameFor(target);
    QDir().mkpath(staleFolder + QStringLiteral("/deep"));
    writeFile(staleFolder + QStringLiteral("/deep/file"), "staged");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(staleFolder + QStringLiteral("/link")).constData()),
              0);
    // Held by a writer that lives, with its journal; a temporary of another target.
    const QString held = kTemporaryNameFor(target);
    writeFile(held, "being written");
    writeFile(held + QStringLiteral("-journal"), "its journal");
    const QString other = kTemporaryNameFor(folder.file(QStringLiteral("Project.zip")));
    writeFile(other, "another target's");

    {
        const ForeignHold hold(held);
        kWriteFileSafely(target, "new");
    }
    QStringList expected{nameOf(held),        nameOf(held) + QStringLiteral("-journal"),
                         nameOf(other),       QStringLiteral("Project.Lumavex"),
                         QStringLiteral("notes.txt"), QStringLiteral("outside.txt")};
    expected.sort();
    QStringList found = folderEntries(folder.path());
    found.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(readFile(target), QByteArray("new"));
    EXPECT_EQ(readFile(outside), QByteArray("not to be touched"));
    EXPECT_EQ(readFile(held), QByteArray("being written"));
}

// A folder of many entries written one by one is swept as a whole: every target's stale
// temporaries go, and nothing else, whatever its name looks like.
TEST(TemporaryFiles, AFolderSweepRemovesEveryTargetsStaleTemporariesAndNothingElse)
{
    TempFolder folder;
    const QString raw = folder.file(QStringLiteral("Raw"));
    QDir().mkpath(raw);
    QStringList stale;
    for (const char* target : {"tray.jpg", "tray 1.jpg", "no extension", "x.tmp", "a.b.c"})
        stale << kTemporaryNameFor(raw + QLatin1Char('/') + QLatin1String(target));
    for (const QString& name : stale)
        writeFile(name, "left by a killed writer");
    writeFile(stale.front() + QStringLiteral("-journal"), "journal alone");
    const QString held = kTemporaryNameFor(raw + QStringLiteral("/held.jpg"));
    writeFile(held, "being written");
    const QStringList kept{QStringLiteral("tray.jpg"),
                           QStringLiteral(".hidden.jpg"),
                           QStringLiteral(".tray.0123456789abcdeg.tmp.jpg"),     // not hex
                           QStringLiteral(".tray.0123456789abcde.tmp.jpg"),      // 15 digits
                           QStringLiteral(".tray.0123456789abcdef.tmp.j.pg"),    // two dots after
                           QStringLiteral("tray.0123456789abcdef.tmp.jpg"),      // not hidden
                           QStringLiteral(".tray.0123456789abcdef.staged.jpg")}; // staged
    for (const QString& name : kept)
        writeFile(raw + QLatin1Char('/') + name, "keep");
    // A folder that is a link is not swept.
    const QString outside = folder.file(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString outsideStale = kTemporaryNameFor(outside + QStringLiteral("/tray.jpg"));
    writeFile(outsideStale, "outside the project");
    ASSERT_TRUE(QFile::link(outside, folder.file(QStringLiteral("Linked"))));

    {
        const ForeignHold hold(held);
        kRemoveStaleTemporariesIn(raw);
        kRemoveStaleTemporariesIn(folder.file(QStringLiteral("Linked")));
    }
    QStringList expected = kept;
    expected << nameOf(held);
    expected.sort();
    QStringList found = folderEntries(raw);
    found.sort();
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(QFileInfo::exists(outsideStale));
}

TEST(TemporaryFiles, AWriterKilledMidWayLeavesItsTemporaryOnlyUntilTheNextWrite)
{
    TempFolder folder;
    const QString target = folder.file(QStringLiteral("Drevant3.Settings"));
    writeFile(target, "old");
    const auto temporaries = [&] {
        QStringList names;
        for (const QString& name : folderEntries(folder.path()))
            if (kIsTemporaryNameOf(target, name))
                names << name;
        return names;
    };

    // A writer of this process that is still at work keeps its temporary.
    {
        TkSafeFile writing(target);
        writing.file().write("first");
        kWriteFileSafely(target, "second");
        EXPECT_EQ(temporaries().size(), 1);
        writing.commit();
    }
    EXPECT_EQ(readFile(target), QByteArray("first"));

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        TkSafeFile file(target);
        file.file().write("never committed");
        file.file().flush();
        const char ready = 1;
        (void)!::write(report[1], &ready, 1);
        for (;;)
            ::pause(); // killed here, with the object alive
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ::close(report[0]);

    // While the other process lives, its temporary stays.
    kWriteFileSafely(target, "third");
    EXPECT_EQ(temporaries().size(), 1);

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(temporaries().size(), 1);
    EXPECT_EQ(readFile(target), QByteArray("third"));

    kWriteFileSafely(target, "fourth");
    EXPECT_TRUE(temporaries().isEmpty());
    EXPECT_EQ(folderEntries(folder.path()), QStringList{QStringLiteral("Drevant3.Settings")});
}

// A staged file takes its target's place only when it is settled, in one rename through the file
// steps (a link in the target's place is replaced as an entry), and goes when it is removed.
// While its writer holds it, nothing else moves or removes it; a rename that fails leaves it
// staged and no longer held, for whoever settles it next.
TEST(StagedFiles, TakeTheirPlacesOnlySettledAndAreTheirHoldersWhileTheyLive)
{
    TempFolder folder;
    const QString photos = folder.file(QStringLiteral("Raw"));
    QDir().mkpath(photos);
    const QString target = photos + QStringLiteral("/tray.jpg");
    const QString source = folder.file(QStringLiteral("merged.jpg"));
    const QString outside = folder.file(QStringLiteral("outside.jpg"));
    writeFile(source, "merged");
    writeFile(outside, "where the link leads");
    ASSERT_TRUE(QFile::link(outside, target));
    {
        TkStagedFile staged(source, target);
        EXPECT_EQ(QFileInfo(staged.staged()).absolutePath(), photos);
        EXPECT_EQ(readFile(staged.staged()), QByteArray("merged"));
        EXPECT_TRUE(QFileInfo(target).isSymLink());
        EXPECT_TRUE(kUnheldStagedFiles(photos).isEmpty());
        EXPECT_EQ(kSettleStagedFile(staged.staged(), target), TkSettled::Held);
        kRemoveStagedFile(photos, nameOf(staged.staged()));
        kRemoveStaleTemporariesIn(photos);
        EXPECT_EQ(folderEntries(photos).size(), 2);
        staged.settle();
    }
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readFile(target), QByteArray("merged"));
    EXPECT_EQ(readFile(outside), QByteArray("where the link leads"));
    EXPECT_EQ(folderEntries(photos), QStringList{QStringLiteral("tray.jpg")});

    writeFile(source, "merged again");
    {
        TkStagedFile staged(source, target);
        staged.remove();
    }
    EXPECT_EQ(folderEntries(photos), QStringList{QStringLiteral("tray.jpg")});
    EXPECT_EQ(readFile(target), QByteArray("merged"));

    {
        TkStagedFile staged(source, target);
        testsupport::FailingFileSteps failing({1});
        const TkFileSteps::Override steps(failing);
        EXPECT_THROW(staged.settle(), EkFile);
        EXPECT_EQ(readFile(target), QByteArray("merged"));
        EXPECT_EQ(kUnheldStagedFiles(photos), QStringList{nameOf(staged.staged())});
    }
    const QStringList left = kUnheldStagedFiles(photos);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(kSettleStagedFile(photos + QLatin1Char('/') + left.front(), target),
              TkSettled::Moved);
    EXPECT_EQ(readFile(target), QByteArray("merged again"));
    EXPECT_EQ(kSettleStagedFile(photos + QLatin1Char('/') + left.front(), target), TkSettled::Gone);
    EXPECT_EQ(folderEntries(photos), QStringList{QStringLiteral("tray.jpg")});
}

// What a writer killed before it settled or removed its staged file left is no longer held:
// settled, it takes its place; removed, it goes. While the writer lives, neither happens.
TEST(StagedFiles, WhatAKilledWriterStagedIsNoLongerHeld)
{
    for (const bool settle : {true, false}) {
        SCOPED_TRACE(settle ? "settled" : "removed");
        TempFolder folder;
        const QString target = folder.file(QStringLiteral("tray.jpg"));
        const QString source = folder.file(QStringLiteral("merged.jpg"));
        writeFile(target, "the project's own");
        writeFile(source, "merged");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            TkStagedFile staged(source, target);
            const char ready = 1;
            (void)!::write(report[1], &ready, 1);
            for (;;)
                ::pause(); // killed here, with the file staged
        }
        ::close(report[1]);
        char ready = 0;
        ASSERT_EQ(::read(report[0], &ready, 1), 1);
        ::close(report[0]);
        QStringList staged;
        for (const QString& name : folderEntries(folder.path()))
            if (kIsStagedName(name))
                staged << name;
        ASSERT_EQ(staged.size(), 1);
        const QString stagedFile = folder.file(staged.front());

        EXPECT_TRUE(kUnheldStagedFiles(folder.path()).isEmpty());
        EXPECT_EQ(kSettleStagedFile(stagedFile, target), TkSettled::Held);
        kRemoveStagedFile(folder.path(), staged.front());
        EXPECT_TRUE(QFileInfo::exists(stagedFile));

        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(kUnheldStagedFiles(folder.path()), staged);
        if (settle) {
            EXPECT_EQ(kSettleStagedFile(stagedFile, target), TkSettled::Moved);
            EXPECT_EQ(readFile(target), QByteArray("merged"));
        } else {
            kRemoveStagedFile(folder.path(), staged.front());
            EXPECT_EQ(readFile(target), QByteArray("the project's own"));
        }
        QStringList entries = folderEntries(folder.path());
        entries.sort();
        EXPECT_EQ(entries, (QStringList{QStringLiteral("merged.jpg"), QStringLiteral("tray.jpg")}));
    }
}
