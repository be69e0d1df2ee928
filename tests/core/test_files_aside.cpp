// Files a change replaces are kept aside until it is over: undone, it puts them back byte for
// byte (links as links); done, it leaves nothing behind; killed, the next sweep of the folder
// puts them back, while a change that still lives keeps its own.
#include "core/temporary_files.h"
#include "core/tk_safe_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// A folder of photographs: two files, a link, and what the change puts in their place.
struct Photos {
    TempFolder folder;
    QString file(const char* aName) const { return folder.file(QLatin1String(aName)); }
    Photos()
    {
        writeFile(file("a.jpg"), "a as it was");
        writeFile(file("b.jpg"), "b as it was");
        writeFile(file("outside.jpg"), "where the link leads");
        QFile::link(file("outside.jpg"), file("l.jpg"));
    }
    // Keeps a, b, l and a missing m aside and replaces a and l (b is kept, never replaced).
    void change(TkFilesAside& aAside) const
    {
        for (const char* name : {"a.jpg", "b.jpg", "l.jpg", "m.jpg"})
            aAside.keep(QLatin1String(name));
        aAside.keep(QStringLiteral("a.jpg")); // kept once
        kWriteFileSafely(file("a.jpg"), "a replaced", TkSafeFile::ReplaceEntry);
        kWriteFileSafely(file("l.jpg"), "l replaced", TkSafeFile::ReplaceEntry);
        EXPECT_EQ(readFile(file("outside.jpg")), QByteArray("where the link leads"));
    }
    void expectAsItWas() const
    {
        EXPECT_EQ(readFile(file("a.jpg")), QByteArray("a as it was"));
        EXPECT_EQ(readFile(file("b.jpg")), QByteArray("b as it was"));
        EXPECT_TRUE(QFileInfo(file("l.jpg")).isSymLink());
        EXPECT_EQ(QFileInfo(file("l.jpg")).symLinkTarget(), file("outside.jpg"));
        EXPECT_EQ(folderEntries(folder.path()).size(), 4) << folderEntries(folder.path()).join(' ').toStdString();
    }
};

} // namespace

TEST(FilesAside, AChangeUndonePutsBackWhatItReplacedAndOneDoneKeepsNothing)
{
    {
        Photos photos;
        TkFilesAside aside(photos.folder.path());
        photos.change(aside);
        aside.restore();
        photos.expectAsItWas();
    }
    {
        Photos photos;
        TkFilesAside aside(photos.folder.path());
        photos.change(aside);
        aside.discard();
        EXPECT_EQ(readFile(photos.file("a.jpg")), QByteArray("a replaced"));
        EXPECT_EQ(readFile(photos.file("l.jpg")), QByteArray("l replaced"));
        EXPECT_EQ(readFile(photos.file("b.jpg")), QByteArray("b as it was"));
        EXPECT_EQ(folderEntries(photos.folder.path()).size(), 4);
    }
}

// A change killed part-way leaves its files aside; the folder's next sweep puts them back, but
// not while the change lives.
TEST(FilesAside, WhatAKilledChangeKeptAsideTheNextSweepPutsBack)
{
    Photos photos;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        TkFilesAside aside(photos.folder.path());
        photos.change(aside);
        const char ready = 1;
        (void)!::write(report[1], &ready, 1);
        for (;;)
            ::pause(); // killed here, with the change not over
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ::close(report[0]);

    kRestoreFilesKeptAside(photos.folder.path());
    EXPECT_EQ(readFile(photos.file("a.jpg")), QByteArray("a replaced"));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    kRestoreFilesKeptAside(photos.folder.path());
    photos.expectAsItWas();
}
