// A Save As of a logging project into another folder killed at any moment: afterwards the old
// project is as it was, and the new project file is either missing or complete with every
// photograph beside it; what the killed Save As left is swept when the new project next opens.
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_project.h"
#include "dv_test_project.h"
#include "logformat/tk_log_format.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::readFile;
using testsupport::TempFolder;

namespace {

constexpr int kPhotographs = 12;

// The photographs a project file's images name, by name, with their bytes as they are beside
// it; a missing one reads empty.
std::map<QString, QByteArray> photographsOf(const QString& aFileName)
{
    TkDVProjectContainer container(nullptr);
    container.OpenProject(aFileName);
    std::map<QString, QByteArray> result;
    for (TkImage* image : container.Project()->ImageContainer()->Images())
        result[image->Name()] = readFile(image->getRawImageFileName());
    return result;
}

} // namespace

TEST(DVProjectSaveAsKill, ASaveAsKilledAtAnyMomentLeavesTheOldProjectAndNoPartOfANewOne)
{
    TempFolder folder;
    const QString oldFile = folder.file(QStringLiteral("Hole.Lumavex"));
    const QString target = folder.file(QStringLiteral("moved/Hole.Lumavex"));
    {
        TkLogFormat logFormat;
        logFormat.MakeNewIDGUID();
        TkDVProjectContainer container(nullptr);
        container.MakeNewProject(oldFile, &logFormat);
        for (int i = 0; i < kPhotographs; ++i) {
            const QString source = folder.file(QStringLiteral("in/tray %1.jpg").arg(i));
            dvtest::writePhoto(source, 200, 150, 0xFF000000u | static_cast<QRgb>(i * 0x010203));
            container.Project()->ImageContainer()->AddImage(source);
        }
        container.SaveProject();
    }
    const std::map<QString, QByteArray> photographs = photographsOf(oldFile);
    ASSERT_EQ(photographs.size(), static_cast<std::size_t>(kPhotographs));
    const QByteArray oldBytes = readFile(oldFile);

    const auto saveAs = [&] {
        TkDVProjectContainer container(nullptr);
        container.OpenProject(oldFile);
        container.SaveProjectAs(target);
    };
    // A Save As in a child process of its own, killed after aKillAfterMs (never when
    // negative); true when it ran to its end.
    const auto saveAsInChild = [&](qint64 aKillAfterMs) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                saveAs();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        if (aKillAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(aKillAfterMs));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "the Save As failed by itself";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(saveAsInChild(-1));
    const qint64 saveAsMs = std::max<qint64>(timer.elapsed(), 5);
    ASSERT_TRUE(photographsOf(target) == photographs);

    std::mt19937 random(20261215);
    int whole = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        QDir(folder.file(QStringLiteral("moved"))).removeRecursively();
        // From at once to a little after the Save As would have ended.
        saveAsInChild(std::uniform_int_distribution<qint64>(0, saveAsMs * 6 / 5)(random));

        EXPECT_TRUE(readFile(oldFile) == oldBytes) << "the old project file changed";
        EXPECT_TRUE(photographsOf(oldFile) == photographs);
        if (QFileInfo::exists(target)) {
            ++whole;
            EXPECT_TRUE(photographsOf(target) == photographs) << "a new project lacks photographs";
        }
        // Saved again and opened, the new project holds nothing the killed one left.
        saveAs();
        photographsOf(target);
        QStringList expected;
        for (const auto& [name, bytes] : photographs)
            expected << name;
        expected.sort();
        QStringList raw = testsupport::folderEntries(folder.file(QStringLiteral("moved/Raw")));
        raw.sort();
        EXPECT_EQ(raw, expected);
        QStringList entries = testsupport::folderEntries(folder.file(QStringLiteral("moved")));
        entries.sort();
        EXPECT_EQ(entries, (QStringList{QStringLiteral("Hole.Lumavex"), QStringLiteral("Raw")}));
    }
    RecordProperty("RoundsWithANewProject", whole);
}
