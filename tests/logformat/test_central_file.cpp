// The central log-format file at start-up: nothing there, only the older model file, or the
// central file; the conversion of the model file and its failures.
#include "core/ek_exception.h"
#include "core/lock_file.h"
#include "logformat/tk_drevant_model.h"
#include "logformat/tk_lf_project.h"
#include "model_file_fixtures.h"
#include "support/persistent_error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <functional>
#include <sqlite3.h>

using namespace modelfixtures;

using testsupport::persistentError;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// One value of a query on a file, opened read-only beside the code under test.
QString queryValue(const QString& fileName, const char* sql)
{
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            value = text ? QString::fromUtf8(text) : QStringLiteral("NULL");
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// A project whose second save fails: the first is the empty file MakeNewProject writes,
// the second the one after the model's log formats were included.
class FailingProject : public TkLFProject {
protected:
    void doSaveToDB(TkDatabase* aDB) override
    {
        TkLFProject::doSaveToDB(aDB);
        if (++fSaves == 2)
            throw EkPersistent(QStringLiteral("Disk full."));
    }

private:
    int fSaves = 0;
};

class FailingContainer : public TkLFProjectContainer {
protected:
    std::unique_ptr<TkLFProject> makeProject() override
    {
        return std::make_unique<FailingProject>();
    }
};

// The folder of the central file, emptied before and after each test.
class CentralFileTest : public ::testing::Test {
protected:
    void SetUp() override { QDir(folder).removeRecursively(); }
    void TearDown() override
    {
        container.CloseProject();
        QDir(folder).removeRecursively();
    }

    // The names in the folder, sorted.
    QStringList entries() const
    {
        return QDir(folder).entryList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    void writeModel(const QByteArray& record)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(modelFile, record);
    }
    std::vector<QStringList> openContent() const
    {
        return describeAll(container.Project()->LogFormatContainer()->LogFormats());
    }

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Lumavex Drevant 3");
    const QString modelFile = folder + QStringLiteral("/Drevant.Model");
    const QString centralFile = folder + QStringLiteral("/Drevant.LogFormats");
    const QString centralLock = centralFile + QStringLiteral("Lock$");
    TkLFProjectContainer container;
};

} // namespace

TEST_F(CentralFileTest, NothingThereCreatesTheFolderAndAnEmptyCentralFile)
{
    ASSERT_FALSE(QDir(folder).exists());
    container.OpenDrevantFile();
    ASSERT_TRUE(container.ProjectIsOpen());
    EXPECT_EQ(container.Project()->FileName(), centralFile);
    EXPECT_EQ(container.Project()->LogFormatContainer()->Count(), 0);
    EXPECT_EQ(entries(), (QStringList{"Drevant.LogFormats", "Drevant.LogFormatsLock$"}));
    container.CloseProject();
    EXPECT_EQ(entries(), QStringList{"Drevant.LogFormats"});
    EXPECT_EQ(queryValue(centralFile, "SELECT DBVersion FROM _DBInfo"), QStringLiteral("1"));
    EXPECT_EQ(queryValue(centralFile, "SELECT count(*) FROM _LogFormats"), QStringLiteral("0"));

    // The event fires only when neither file exists, with the container.
    int fired = 0;
    container.OnMakeNewDrevantLFDB = [&](TkLFProjectContainer* c) {
        EXPECT_EQ(c, &container);
        ++fired;
    };
    container.OpenDrevantFile();
    EXPECT_EQ(fired, 0);
    container.CloseProject();
    QDir(folder).removeRecursively();
    container.OpenDrevantFile();
    EXPECT_EQ(fired, 1);
}

TEST_F(CentralFileTest, OnlyTheModelFileIsConvertedOnceIntoTheCentralFile)
{
    const struct {
        const char* what;
        QByteArray record;
        std::vector<QStringList> expected;
    } cases[] = {
        {"version 1", modelFileV1(), expectedV1()},
        {"version 2", modelFileV2(), expectedV2()},
        {"version 3", modelFileV3(), expectedV3()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        writeModel(c.record);
        container.OpenDrevantFile();
        ASSERT_TRUE(container.ProjectIsOpen());
        EXPECT_EQ(openContent(), c.expected);
        EXPECT_EQ(entries(),
                  (QStringList{"Drevant.LogFormats", "Drevant.LogFormatsLock$", "Drevant.Model"}));
        EXPECT_EQ(readFile(modelFile), c.record); // never changed
        container.CloseProject();

        // With both files there the model file is ignored: no second conversion.
        writeFile(modelFile, c.record == modelFileV1() ? modelFileV2() : modelFileV1());
        container.OpenDrevantFile();
        EXPECT_EQ(openContent(), c.expected);
        container.CloseProject();
    }
}

TEST_F(CentralFileTest, TheCentralFileIsOpenedAsItIs)
{
    {
        TkLFProjectContainer maker;
        maker.MakeNewProject(centralFile);
        maker.Project()->LogFormatContainer()->AddLogFormat(QStringLiteral("Mine"));
        maker.SaveProject();
    }
    writeModel(modelFileV3());
    const QByteArray central = readFile(centralFile);

    TkLFDrevantConverter converter;
    converter.Convert(); // nothing to do
    EXPECT_EQ(readFile(centralFile), central);
    EXPECT_EQ(converter.Model()->LogFormatContainer()->Count(), 0); // not even read

    container.OpenDrevantFile();
    QStringList names;
    for (const TkLogFormat* f : container.Project()->LogFormatContainer()->LogFormats())
        names << f->Name();
    EXPECT_EQ(names, QStringList{"Mine"});
}

// A conversion that fails part-way leaves neither a central file nor a lock file, so the
// next start converts again.
TEST_F(CentralFileTest, AFailedConversionLeavesNothingBehind)
{
    writeModel(modelFileV2());
    TkLFDrevantConverter failing(std::make_unique<FailingContainer>());
    EXPECT_EQ(persistentError([&] { failing.Convert(); }), QStringLiteral("Disk full."));
    EXPECT_EQ(entries(), QStringList{"Drevant.Model"});
    EXPECT_EQ(readFile(modelFile), modelFileV2());

    container.OpenDrevantFile();
    EXPECT_EQ(openContent(), expectedV2());
}

// A model file that cannot be read stops the road before anything is made, and leaves the
// project that was open as it was.
TEST_F(CentralFileTest, AnUnreadableModelFileStopsBeforeAnythingIsMade)
{
    testsupport::TempFolder elsewhere;
    const QString other = elsewhere.file(QStringLiteral("Other.LogFormats"));
    container.MakeNewProject(other);

    QByteArray truncated = modelFileV3();
    truncated.chop(10);
    const struct {
        const char* what;
        QByteArray record;
        QString message;
    } cases[] = {
        {"truncated", truncated, QStringLiteral("Stream read error")},
        {"newer", model(4, QByteArray()),
         QStringLiteral("Error loading class TkDrevantModel, Version is later than this program "
                        "can read.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeModel(c.record);
        EXPECT_EQ(persistentError([&] { container.OpenDrevantFile(); }), c.message);
        EXPECT_EQ(entries(), QStringList{"Drevant.Model"});
        EXPECT_EQ(readFile(modelFile), c.record);
        ASSERT_TRUE(container.ProjectIsOpen());
        EXPECT_EQ(container.Project()->FileName(), other);
    }
}

// Whoever holds the central file's lock keeps it to itself: no conversion and no open.
TEST_F(CentralFileTest, ALockedCentralFileIsNeitherConvertedNorOpened)
{
    writeModel(modelFileV2());
    TkLockFile other;
    other.Acquire(centralLock);
    EXPECT_EQ(persistentError([&] { container.OpenDrevantFile(); }),
              QStringLiteral("File locked externally."));
    EXPECT_FALSE(container.ProjectIsOpen());
    EXPECT_EQ(entries(), (QStringList{"Drevant.LogFormatsLock$", "Drevant.Model"}));

    other.Release();
    container.OpenDrevantFile();
    container.CloseProject();
    other.Acquire(centralLock);
    EXPECT_EQ(persistentError([&] { container.OpenDrevantFile(); }),
              QStringLiteral("File locked externally."));
    EXPECT_FALSE(container.ProjectIsOpen());
}

// A conversion cut off by a crash leaves its temporary file, journal and lock file behind;
// the next start converts again over them and leaves none of them.
TEST_F(CentralFileTest, LeftoversOfACrashedConversionAreReplaced)
{
    writeModel(modelFileV2());
    const QString temporary = TkLFDrevantConverter::TemporaryFileName(centralFile);
    EXPECT_EQ(temporary, folder + QStringLiteral("/Drevant.Converting.LogFormats"));
    writeFile(temporary, QByteArray("half a file"));
    writeFile(temporary + QStringLiteral("-journal"), QByteArray("a journal"));
    writeFile(temporary + QStringLiteral("Lock$"), QByteArray());
    writeFile(centralLock, QByteArray()); // left by a program that ended without closing

    container.OpenDrevantFile();
    EXPECT_EQ(openContent(), expectedV2());
    EXPECT_EQ(entries(),
              (QStringList{"Drevant.LogFormats", "Drevant.LogFormatsLock$", "Drevant.Model"}));
}
