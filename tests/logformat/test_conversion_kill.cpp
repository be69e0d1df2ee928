// The conversion of the older model file killed at any moment: afterwards there is either no
// central file or a complete one, the model file is as it was, and the next start converts
// (or opens) and leaves nothing else behind.
#include "logformat/tk_drevant_model.h"
#include "logformat/tk_lf_project.h"
#include "model_file_fixtures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::readFile;

namespace {

// A model file of many log formats, each with tables full of values and templates full of
// columns, so that a conversion takes a while.
QByteArray largeModelFile()
{
    TkDrevantModel model;
    for (int i = 0; i < 12; ++i) {
        TkLogFormat* f =
            model.LogFormatContainer()->AddLogFormat(QStringLiteral("Format %1").arg(i));
        for (int t = 0; t < 10; ++t) {
            TkLookupTable* table =
                f->LookupTableContainer()->AddTable(QStringLiteral("Table %1").arg(t));
            for (int v = 0; v < 50; ++v)
                table->AddTableValue(QStringLiteral("C%1").arg(v),
                                     QStringLiteral("Descriptor %1 of %2").arg(v).arg(i));
        }
        for (int m = 0; m < 10; ++m) {
            TkDataMarker* marker =
                f->DataMarkerContainer()->AddDataMarker(QStringLiteral("Marker %1").arg(m), 4);
            TkTemplate* t =
                f->TemplateContainer()->AddTemplate(QStringLiteral("Template %1").arg(m), marker);
            for (int c = 0; c < 20; ++c) {
                TkTemplateColumn* column = t->AddColumn(
                    TkTemplateColumn::atManual, QStringLiteral("Column %1").arg(c), nullptr);
                if (c % 3 == 0)
                    column->setLookupTable(f->LookupTableContainer()->Table(c % 10));
            }
        }
    }
    return model.SaveToBytes();
}

class ConversionKillTest : public ::testing::Test {
protected:
    void SetUp() override { QDir(folder).removeRecursively(); }
    void TearDown() override { QDir(folder).removeRecursively(); }

    void startOver(const QByteArray& aModel)
    {
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        testsupport::writeFile(modelFile, aModel);
    }
    std::vector<QStringList> contentOf(const QString& aFileName)
    {
        TkLFProjectContainer container;
        container.OpenProject(aFileName);
        return modelfixtures::describeAll(container.Project()->LogFormatContainer()->LogFormats());
    }

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Lumavex Drevant 3");
    const QString modelFile = folder + QStringLiteral("/Drevant.Model");
    const QString centralFile = folder + QStringLiteral("/Drevant.LogFormats");
};

} // namespace

TEST_F(ConversionKillTest, AConversionKilledAtAnyMomentLeavesNoCentralFileOrAWholeOne)
{
    const QByteArray model = largeModelFile();
    startOver(model);
    QElapsedTimer convertTime;
    convertTime.start();
    TkLFDrevantConverter().Convert();
    const qint64 convertMs = std::max<qint64>(convertTime.elapsed(), 5);
    const std::vector<QStringList> expected = contentOf(centralFile);
    ASSERT_EQ(expected.size(), 12u);

    // What a killed conversion may leave: the model file, the central file when it was
    // complete, and the lock, the temporary and its journal and lock, which the next one
    // takes over or replaces.
    const QStringList mayStay = {"Drevant.Converting.LogFormats",
                                 "Drevant.Converting.LogFormats-journal",
                                 "Drevant.Converting.LogFormatsLock$",
                                 "Drevant.LogFormats",
                                 "Drevant.LogFormatsLock$",
                                 "Drevant.Model"};
    std::mt19937 random(20261214);
    int whole = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        startOver(model);
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                TkLFDrevantConverter().Convert();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        // From at once to a little after the conversion would have ended.
        const auto delay = std::uniform_int_distribution<qint64>(0, convertMs * 6 / 5)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 0 : delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "the conversion failed by itself";

        EXPECT_EQ(readFile(modelFile), model);
        for (const QString& name : testsupport::folderEntries(folder))
            EXPECT_TRUE(mayStay.contains(name)) << name.toStdString();
        if (QFileInfo::exists(centralFile)) {
            ++whole;
            EXPECT_EQ(contentOf(centralFile), expected);
        }

        // The next start.
        TkLFProjectContainer container;
        container.OpenDrevantFile();
        EXPECT_EQ(
            modelfixtures::describeAll(container.Project()->LogFormatContainer()->LogFormats()),
            expected);
        container.CloseProject();
        EXPECT_EQ(testsupport::folderEntries(folder),
                  (QStringList{"Drevant.LogFormats", "Drevant.Model"}));
    }
    RecordProperty("RoundsWithACentralFile", whole);
}
