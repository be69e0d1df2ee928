// A merge replaces the photographs of the project's images that the other project holds under
// the same identity with other photographs. It keeps the project's own aside until it has
// committed: when it fails, at any of its writes or at its commit, the photographs are byte for
// byte what they were, as are the rows and memory; and when the program is killed before the
// merge is over, the next open of the project puts them back.
#include "core/ek_exception.h"
#include "drevant/model/tk_dv_project_container.h"
#include "dv_logged_project.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempFolder;

namespace {

void copyFolder(const QString& aFrom, const QString& aTo)
{
    QDirIterator it(aFrom, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString to = aTo + QLatin1Char('/') + QDir(aFrom).relativeFilePath(path);
        if (it.fileInfo().isDir())
            QDir().mkpath(to);
        else
            ASSERT_TRUE(QFile::copy(path, to)) << to.toStdString();
    }
}

// The merge pair of logged::mergePair, made once for the tests here.
QString pairFolder()
{
    static TempFolder folder;
    static const bool made = [] {
        logged::Model model;
        logged::mergePair(model, folder.path());
        return true;
    }();
    Q_UNUSED(made);
    return folder.path();
}

// A copy of the pair in a folder of its own, both projects opened.
struct MergeRun {
    MergeRun()
    {
        copyFolder(pairFolder(), folder.path());
        targetFolder = folder.file(QStringLiteral("target"));
        source = logged::open(model, folder.file(QStringLiteral("source/Hole.Lumavex")));
        target = logged::open(model, targetFolder + QStringLiteral("/Hole.Lumavex"));
    }
    TempFolder folder;
    logged::Model model;
    QString targetFolder;
    std::unique_ptr<TkDVProject> source;
    std::unique_ptr<TkDVProject> target;
};

} // namespace

TEST(MergePhotographs, AMergeReplacesThePhotographsOfTheSameIdentityAndKeepsNothingAside)
{
    MergeRun run;
    const QString& targetFolder = run.targetFolder;
    auto& source = run.source;
    auto& target = run.target;
    const QStringList before = logged::photographs(targetFolder);
    ASSERT_TRUE(before.contains(QStringLiteral("Undistorted/a.jpg ") +
                                logged::hashOf(testsupport::readFile(targetFolder + QStringLiteral("/Undistorted/a.jpg")))));
    target->MergeDataFrom(source.get());
    for (const char* photo : {"Raw/a.jpg", "Undistorted/a.jpg", "Raw/c.jpg"})
        EXPECT_EQ(testsupport::readFile(targetFolder + QLatin1Char('/') + QLatin1String(photo)),
                  testsupport::readFile(source->FilePath() + QLatin1Char('/') + QLatin1String(photo)))
            << photo;
    const QStringList after = logged::photographs(targetFolder);
    EXPECT_EQ(after.size(), before.size() + 1) << after.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(after.filter(QRegularExpression(QStringLiteral("^\\w+/\\."))).isEmpty())
        << after.join(QLatin1Char('\n')).toStdString();
}

// Each write of the merge (counted on a merge that succeeds) fails in turn, and then its
// commit.
TEST(MergePhotographs, AMergeThatFailsAtAnyWriteOrAtItsCommitLeavesPhotographsRowsAndMemory)
{
    int writes = 0;
    {
        MergeRun run;
        logged::InjectedFailure counting(*run.target->DVDatabase(), 0);
        run.target->MergeDataFrom(run.source.get());
        writes = counting.writes();
    }
    ASSERT_GT(writes, 20);
    for (int failAt = 1; failAt <= writes + 1; ++failAt) {
        const bool commit = failAt > writes;
        SCOPED_TRACE(commit ? QStringLiteral("commit").toStdString() : std::to_string(failAt));
        MergeRun run;
        const QString& targetFolder = run.targetFolder;
        auto& source = run.source;
        auto& target = run.target;
        const QStringList files = logged::photographs(targetFolder);
        const QStringList before = logged::held(*target);
        {
            logged::InjectedFailure failure(*target->DVDatabase(), commit ? 0 : failAt, commit);
            EXPECT_THROW(target->MergeDataFrom(source.get()), EkException);
        }
        EXPECT_EQ(logged::photographs(targetFolder), files);
        EXPECT_EQ(logged::held(*target), before);
        EXPECT_EQ(logged::freshLoad(target->FileName()), before);
        if (HasFailure())
            break;
    }
}

// The program is killed at the merge's commit, after every photograph was copied: the next
// open of the project puts the project's own photographs back, and its rows are as before.
TEST(MergePhotographs, AMergeKilledBeforeItsCommitLeavesThePhotographsToTheNextOpen)
{
    MergeRun run;
    const QString& targetFolder = run.targetFolder;
    auto& source = run.source;
    auto& target = run.target;
    const QStringList files = logged::photographs(targetFolder);
    const QStringList before = logged::held(*target);
    const QString fileName = target->FileName();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        sqlite3_commit_hook(
            target->DVDatabase()->SQLiteDB().handle(),
            [](void* aReport) {
                const char ready = 1;
                (void)!::write(*static_cast<int*>(aReport), &ready, 1);
                for (;;)
                    ::pause(); // killed here, the merge not committed
                return 0;
            },
            &report[1]);
        target->MergeDataFrom(source.get());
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
    EXPECT_NE(logged::photographs(targetFolder), files);

    target.reset();
    TkDVProjectContainer container(nullptr);
    container.OpenProject(fileName);
    EXPECT_EQ(logged::held(*container.Project()), before);
    // The photograph the merge brought for an image of its own stays, unused: the open removes
    // no photograph.
    QStringList after = logged::photographs(targetFolder);
    after.removeAll(QStringLiteral("Raw/c.jpg ") +
                    logged::hashOf(testsupport::readFile(source->FilePath() + QStringLiteral("/Raw/c.jpg"))));
    EXPECT_EQ(after, files);
}
