// Special folders, folder creation and the user name.
#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <string>
#include <utility>
#include <unistd.h>

using testsupport::TempFolder;

namespace {

TEST(FilesMiscTest, SpecialFoldersComeFromTheStandardLocations)
{
    // Starting from a non-empty value shows the routine overwrites its output.
    QString roaming = QStringLiteral("stale");
    EXPECT_TRUE(kGetAppDataRoaming(roaming));
    EXPECT_EQ(roaming, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    EXPECT_EQ(roaming, qEnvironmentVariable("XDG_DATA_HOME")); // the test's private home

    QString documents;
    EXPECT_TRUE(kGetMyDocuments(documents));
    EXPECT_FALSE(documents.isEmpty());
    EXPECT_EQ(documents, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

// Sets an environment variable (or removes it, for nullptr) until the end of the scope.
class EnvironmentSetting {
public:
    // qgetenv gives an empty array both for an unset variable and for one set to empty, so whether
    // it was set is read apart from its value.
    EnvironmentSetting(const char* aName, const QByteArray* aValue)
        : fName(aName), fHad(qEnvironmentVariableIsSet(aName)), fOld(qgetenv(aName))
    {
        if (aValue)
            qputenv(aName, *aValue);
        else
            qunsetenv(aName);
    }
    // Puts back the old value, or unsets the variable again if it was unset, so later tests see
    // the environment as it was.
    ~EnvironmentSetting()
    {
        if (fHad)
            qputenv(fName, fOld);
        else
            qunsetenv(fName);
    }
    // Copying, and with it moving, is deleted so that one object alone restores each setting.
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    // The name must outlive the object, as the string literals used here do.
    const char* fName;
    bool fHad;
    QByteArray fOld;
};

// Each case makes both locations impossible to resolve; each routine must then throw EkFile with
// its own message and leave its output empty.
TEST(FilesMiscTest, AFolderThatCannotBeLocatedRaisesEkFileWithItsMessage)
{
    TempFolder folder;
    const QString plainFile = folder.file(QStringLiteral("plain"));
    testsupport::writeFile(plainFile, "not a folder");
    const QByteArray plain = plainFile.toLocal8Bit();
    const QByteArray underPlain = (plainFile + QStringLiteral("/share")).toLocal8Bit();
    const QByteArray relative = "relative/share";
    const QByteArray config = folder.path().toLocal8Bit(); // holds no user-dirs file

    struct Case {
        const char* what;
        const QByteArray* home;
        const QByteArray* dataHome; // nullptr: not set
    };
    // A data home under a plain file cannot be made; with a relative one the lookup must fall back
    // on HOME, again a plain file.
    const Case cases[] = {
        {"home is a plain file", &plain, nullptr},
        {"data home under a plain file", &plain, &underPlain},
        {"data home relative, home a plain file", &plain, &relative},
    };
    using Locate = bool (*)(QString&);
    const std::pair<Locate, QString> routines[] = {
        {kGetAppDataRoaming, QStringLiteral("Unable to locate AppData\\Roaming folder.")},
        {kGetMyDocuments, QStringLiteral("Unable to locate Documents folder.")},
    };
    for (const Case& c : cases) {
        // These are undone, in reverse order, at the end of each pass before the next case.
        EnvironmentSetting home("HOME", c.home);
        EnvironmentSetting data("XDG_DATA_HOME", c.dataHome);
        EnvironmentSetting configHome("XDG_CONFIG_HOME", &config);
        for (const auto& [locate, message] : routines) {
            SCOPED_TRACE(std::string(c.what) + ": " + message.toStdString());
            QString out = QStringLiteral("stale");
            // A try block rather than EXPECT_THROW lets the message be compared, and ADD_FAILURE
            // records a missing throw without leaving the loop.
            try {
                locate(out);
                ADD_FAILURE() << "no exception, located " << out.toStdString();
            } catch (const EkFile& e) {
                EXPECT_EQ(e.message(), message);
            }
            EXPECT_TRUE(out.isEmpty()); // emptied first
        }
    }
}

// HOME names a folder that does not exist: the default data folder under it is still located, with
// no need for it to be made.
TEST(FilesMiscTest, AFolderNotMadeYetIsLocated)
{
    TempFolder folder;
    const QByteArray fresh = folder.file(QStringLiteral("fresh-home")).toLocal8Bit();
    EnvironmentSetting home("HOME", &fresh);
    EnvironmentSetting data("XDG_DATA_HOME", nullptr);
    QString roaming;
    EXPECT_TRUE(kGetAppDataRoaming(roaming));
    EXPECT_EQ(roaming, QString::fromLocal8Bit(fresh) + QStringLiteral("/.local/share"));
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
    // getpwuid may find no entry for the user; then only a non-empty name is required.
    struct passwd* entry = ::getpwuid(::geteuid());
    if (entry)
        EXPECT_EQ(kGetCurrentWindowsUser(), QString::fromLocal8Bit(entry->pw_name));
    else
        EXPECT_FALSE(kGetCurrentWindowsUser().isEmpty());

    using files_misc_detail::chooseUserName;
    // The first argument wins when it is non-empty; an empty or null one falls to the second, and
    // with both missing the name is Unknown.
    EXPECT_EQ(chooseUserName("geologist", "other"), QStringLiteral("geologist"));
    EXPECT_EQ(chooseUserName(nullptr, "fromenv"), QStringLiteral("fromenv"));
    EXPECT_EQ(chooseUserName("", "fromenv"), QStringLiteral("fromenv"));
    EXPECT_EQ(chooseUserName(nullptr, QByteArray()), QStringLiteral("Unknown"));
}

} // namespace
