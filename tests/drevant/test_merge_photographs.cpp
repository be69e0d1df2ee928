// A merge replaces the photographs of the project's images that the other project holds under
// the same identity with other photographs. It keeps the project's own aside until it has
// committed, and removes them then; when the program is killed before the merge is over, the
// next open of the project puts them back. (A merge that fails at any of its writes or at its
// commit is a change of the failed-change table.)
#include "core/ek_exception.h"
#include "drevant/model/tk_dv_project_container.h"
#include "dv_test_logged_project.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempFolder;

namespace {

// The merge pair of dvtest::mergePair, made once for the tests here.
QString pairFolder()
{
    static TempFolder folder;
    static const bool made = [] {
        dvtest::Model model;
        dvtest::mergePair(model, folder.path());
        return true;
    }();
    Q_UNUSED(made);
    return folder.path();
}

// A copy of the pair in a folder of its own, both projects opened.
struct MergeRun {
    MergeRun()
    {
        testsupport::copyFolder(pairFolder(), folder.path());
        targetFolder = folder.file(QStringLiteral("target"));
        source = dvtest::open(model, folder.file(QStringLiteral("source/Hole.Lumavex")));
        target = dvtest::open(model, targetFolder + QStringLiteral("/Hole.Lumavex"));
    }
    TempFolder folder;
    dvtest::Model model;
    QString targetFolder;
    std::unique_ptr<TkDVProject> source;
    std::unique_ptr<TkDVProject> target;
};

} // namespace

TEST(MergePhotographs, AMergeReplacesThePhotographsOfTheSameIdentityAndKeepsNothingAside)
{
    MergeRun run;
    const QStringList before = dvtest::photographs(run.targetFolder);
    ASSERT_TRUE(
        before.contains(dvtest::photograph(run.targetFolder, QStringLiteral("Undistorted/a.jpg"))));
    run.target->MergeDataFrom(run.source.get());
    for (const char* photo : {"Raw/a.jpg", "Undistorted/a.jpg", "Raw/c.jpg", "Undistorted/c.jpg"})
        EXPECT_EQ(
            testsupport::readFile(run.targetFolder + QLatin1Char('/') + QLatin1String(photo)),
            testsupport::readFile(run.source->FilePath() + QLatin1Char('/') + QLatin1String(photo)))
            << photo;
    const QStringList after = dvtest::photographs(run.targetFolder);
    EXPECT_EQ(after.size(), before.size() + 2) << after.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(after.filter(QRegularExpression(QStringLiteral("^\\w+/\\."))).isEmpty())
        << after.join(QLatin1Char('\n')).toStdString();
}

// The program is killed at the merge's commit, after every photograph was copied: the next
// open of the project puts the project's own photographs back, and its rows are as before.
TEST(MergePhotographs, AMergeKilledBeforeItsCommitLeavesThePhotographsToTheNextOpen)
{
    MergeRun run;
    const QStringList files = dvtest::photographs(run.targetFolder);
    const QStringList before = dvtest::held(*run.target);
    const QString fileName = run.target->FileName();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        sqlite3_commit_hook(
            run.target->DVDatabase()->SQLiteDB().handle(),
            [](void* aReport) {
                const char ready = 1;
                (void)!::write(*static_cast<int*>(aReport), &ready, 1);
                for (;;)
                    ::pause(); // killed here, the merge not committed
                return 0;
            },
            &report[1]);
        run.target->MergeDataFrom(run.source.get());
        ::_exit(1);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ::close(report[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(dvtest::photographs(run.targetFolder), files);

    run.target.reset();
    TkDVProjectContainer container(nullptr);
    container.OpenProject(fileName);
    EXPECT_EQ(dvtest::held(*container.Project()), before);
    // The photographs the merge brought for an image of its own stay, unused: the open removes
    // no photograph.
    QStringList after = dvtest::photographs(run.targetFolder);
    for (const char* photo : {"Raw/c.jpg", "Undistorted/c.jpg"})
        after.removeAll(dvtest::photograph(run.source->FilePath(), QLatin1String(photo)));
    EXPECT_EQ(after, files);
}
