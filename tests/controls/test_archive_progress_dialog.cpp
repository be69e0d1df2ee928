// The archive progress window: the work runs on a worker thread under a modal window that
// shows its progress and cannot be closed before the work ends; errors come back to the
// caller.
#include "core/ek_exception.h"
#include "core/scope_exit.h"
#include "core/tk_archiver.h"
#include "editor/controls/archive_progress_dialog.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <future>
#include <thread>

namespace {

// The active modal widget as the progress form, or nullptr when there is none or it is some other
// widget.
Tfrm_ArchiveShowProgress* shownWindow()
{
    return qobject_cast<Tfrm_ArchiveShowProgress*>(QApplication::activeModalWidget());
}

TEST(ArchiveProgressWindowTest, ShowsProgressModallyAndStaysUntilTheWorkEnds)
{
    QWidget owner;
    owner.show();
    TkArchiveProgressWindow progress(&owner);
    // The work waits on this future until the timer has looked, so the window cannot close before
    // the checks run.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id workThread;
    bool looked = false;

    // Looks from inside the window's event loop, once the window shows the work's report;
    // the work waits meanwhile.
    QTimer look;
    QElapsedTimer waited;
    waited.start();
    // Polls every 5 ms from inside the event loop that run enters. It waits until the bar shows
    // 500, the value this test expects after report(0.5), and gives up after 10 seconds so a
    // broken window fails the test instead of hanging it.
    QObject::connect(&look, &QTimer::timeout, [&] {
        Tfrm_ArchiveShowProgress* window = shownWindow();
        const bool ready = window && window->isVisible() && window->AbProgressBar1->value() == 500;
        if (!ready && waited.elapsed() < 10'000)
            return;
        look.stop();
        // Releases the work on every exit from this lambda, including the return of a failed
        // ASSERT_TRUE, so run always ends.
        ScopeExit releaseWork([&] { release.set_value(); });
        ASSERT_TRUE(ready);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Archive progress"));
        EXPECT_EQ(window->parentWidget(), &owner);
        EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));

        // Neither closing nor Escape ends it while the work runs.
        EXPECT_FALSE(window->close());
        QTest::keyClick(window, Qt::Key_Escape);
        // Lets the Escape press be handled before visibility is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(shownWindow(), window);
        looked = true;
    });
    look.start(5);
    progress.run(QStringLiteral("Archive progress"), [&](const TkArchiveProgress::Report& report) {
        workThread = std::this_thread::get_id();
        report(0.5);
        released.wait();
        report(1);
    });
    EXPECT_TRUE(looked);
    EXPECT_NE(workThread, std::this_thread::get_id());
    // Once run returns, no modal window is left.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ArchiveProgressWindowTest, RaisesWhatTheWorkRaisedOnTheCallingThread)
{
    TkArchiveProgressWindow progress;
    try {
        progress.run(QStringLiteral("Restore progress"), [](const TkArchiveProgress::Report&) {
            // The exception is thrown on the worker thread, and run must raise it here with
            // message and cause unchanged.
            throw EkFile(QStringLiteral("Cannot read file \"x.jpg\"."),
                         QStringLiteral("Permission denied"));
        });
        // Reached only when run returned without raising.
        ADD_FAILURE() << "no exception";
    } catch (const EkFile& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot read file \"x.jpg\"."));
        EXPECT_EQ(e.cause(), QStringLiteral("Permission denied"));
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ArchiveProgressWindowTest, ArchiverWorksUnderTheWindow)
{
    testsupport::TempFolder temp;
    const QString source = temp.file(QStringLiteral("Project"));
    QDir().mkpath(source + QStringLiteral("/Raw"));
    // A non-ASCII file name and a 100,000-byte body check that both names and contents survive
    // archiving and restoring.
    testsupport::writeFile(source + QStringLiteral("/Raw/Kern ä.jpg"), QByteArray(100'000, 'x'));
    testsupport::writeFile(source + QStringLiteral("/Project.Lumavex"), "project");

    TkArchiveProgressWindow progress;
    TkArchiver archiver(&progress);
    archiver.setArchiveFileName(temp.file(QStringLiteral("Project.Lumavex")));
    archiver.Archive(source);
    archiver.RestoreToFolder(temp.file(QStringLiteral("Restored")));
    EXPECT_EQ(testsupport::readFile(temp.file(QStringLiteral("Restored/Raw/Kern ä.jpg"))),
              QByteArray(100'000, 'x'));
    EXPECT_EQ(testsupport::readFile(temp.file(QStringLiteral("Restored/Project.Lumavex"))),
              "project");

    // A source folder that does not exist raises EkFile through the window.
    EXPECT_THROW(archiver.Archive(temp.file(QStringLiteral("Missing"))), EkFile);
}

} // namespace
