// Special folders, folder creation and the user name.
#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

using testsupport::TempFolder;

namespace {

TEST(FilesMiscTest, SpecialFoldersComeFromTheStandardLocations)
{
    QString roaming = QStringLiteral("stale");
    EXPECT_TRUE(kGetAppDataRoaming(roaming));
    EXPECT_EQ(roaming, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    EXPECT_EQ(roaming, qEnvironmentVariable("XDG_DATA_HOME")); // the test's private home

    QString documents;
    EXPECT_TRUE(kGetMyDocuments(documents));
    EXPECT_FALSE(documents.isEmpty());
    EXPECT_EQ(documents, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

TEST(FilesMiscTest, FolderThatCannotBeLocatedRaisesEkFile)
{
    QString out = QStringLiteral("stale");
    try {
        files_misc_detail::takeFolder(QString(), out,
                                      QStringLiteral("Unable to locate AppData\\Roaming folder."));
        ADD_FAILURE() << "no exception";
    } catch (const EkFile& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unable to locate AppData\\Roaming folder."));
    }
    EXPECT_TRUE(out.isEmpty()); // emptied first
}

TEST(FilesMiscTest, ForceDirectoriesMakesEveryMissingParent)
{
    TempFolder folder;
    const QString deep = folder.file(QStringLiteral("a/b/c"));
    EXPECT_TRUE(kForceDirectories(deep));
    EXPECT_TRUE(QDir(deep).exists());
    EXPECT_TRUE(kForceDirectories(deep)); // exists already

    QFile plain(folder.file(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(kForceDirectories(QString()));
    EXPECT_FALSE(kForceDirectories(folder.file(QStringLiteral("plain"))));
    EXPECT_FALSE(kForceDirectories(folder.file(QStringLiteral("plain/sub"))));
}

TEST(FilesMiscTest, UserNameFromThePasswordDatabaseThenEnvironmentThenUnknown)
{
    struct passwd* entry = ::getpwuid(::geteuid());
    if (entry)
        EXPECT_EQ(kGetCurrentWindowsUser(), QString::fromLocal8Bit(entry->pw_name));
    else
        EXPECT_FALSE(kGetCurrentWindowsUser().isEmpty());

    using files_misc_detail::chooseUserName;
    EXPECT_EQ(chooseUserName("geologist", "other"), QStringLiteral("geologist"));
    EXPECT_EQ(chooseUserName(nullptr, "fromenv"), QStringLiteral("fromenv"));
    EXPECT_EQ(chooseUserName("", "fromenv"), QStringLiteral("fromenv"));
    EXPECT_EQ(chooseUserName(nullptr, QByteArray()), QStringLiteral("Unknown"));
}

} // namespace
