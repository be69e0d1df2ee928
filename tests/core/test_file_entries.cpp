// Copies and moves that treat an entry of a folder as an entry: a symbolic link that bears the
// target's name is replaced, never written through, or refused; a move never replaces anything.
#include "core/ek_exception.h"
#include "core/tk_file_steps.h"
#include "core/tk_safe_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

TEST(FileEntries, CopiesReplaceALinkAsAnEntryOrRefuseIt)
{
    TempFolder folder;
    const QString source = folder.file(QStringLiteral("source.jpg"));
    const QString elsewhere = folder.file(QStringLiteral("elsewhere.jpg"));
    const QString entry = folder.file(QStringLiteral("entry.jpg"));
    writeFile(source, "new photograph");

    // A link to another file: replaced by the copy, the file it led to untouched.
    writeFile(elsewhere, "someone else's");
    ASSERT_TRUE(QFile::link(elsewhere, entry));
    kCopyFileSafely(source, entry, TkSafeFile::ReplaceEntry);
    EXPECT_FALSE(QFileInfo(entry).isSymLink());
    EXPECT_EQ(readFile(entry), "new photograph");
    EXPECT_EQ(readFile(elsewhere), "someone else's");

    // A link to the source itself is an entry of its own as well.
    QFile::remove(entry);
    ASSERT_TRUE(QFile::link(source, entry));
    kCopyFileSafely(source, entry, TkSafeFile::ReplaceEntry);
    EXPECT_FALSE(QFileInfo(entry).isSymLink());
    EXPECT_EQ(readFile(entry), "new photograph");

    // Refused when anything bears the name, a link that leads nowhere included.
    QFile::remove(entry);
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("nowhere")), entry));
    EXPECT_THROW(kCopyFileSafely(source, entry, TkSafeFile::KeepTarget), EkFile);
    EXPECT_TRUE(QFileInfo(entry).isSymLink());
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("nowhere"))));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

TEST(FileEntries, AMoveNeverReplacesAnEntry)
{
    TempFolder folder;
    const QString from = folder.file(QStringLiteral("a.jpg"));
    const QString to = folder.file(QStringLiteral("b.jpg"));
    writeFile(from, "a");
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("nowhere")), to));
    EXPECT_THROW(kMoveFileNoReplace(from, to), EkFile);
    EXPECT_EQ(readFile(from), "a");
    EXPECT_TRUE(QFileInfo(to).isSymLink());

    QFile::remove(to);
    kMoveFileNoReplace(from, to);
    EXPECT_FALSE(QFile::exists(from));
    EXPECT_EQ(readFile(to), "a");
}
