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

// Runs the event loop until aDone holds or five seconds have passed.
bool waitFor(const std::function<bool()>& aDone)
{
    QElapsedTimer timer;
    timer.start();
    while (!aDone() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return aDone();
}

Tfrm_ArchiveShowProgress* shownWindow()
{
    return qobject_cast<Tfrm_ArchiveShowProgress*>(QApplication::activeModalWidget());
}

TEST(ArchiveProgressWindowTest, ShowsProgressModallyAndStaysUntilTheWorkEnds)
{
    QWidget owner;
    owner.show();
    TkArchiveProgressWindow progress(&owner);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id workThread;
    bool looked = false;

    // Runs inside the window's event loop, while the work waits to be released.
    QTimer::singleShot(0, [&] {
        ScopeExit releaseWork([&] { release.set_value(); });
        Tfrm_ArchiveShowProgress* window = nullptr;
        ASSERT_TRUE(waitFor([&] {
            window = shownWindow();
            return window && window->AbProgressBar1->value() == 500;
        }));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Archive progress"));
        EXPECT_EQ(window->parentWidget(), &owner);
        EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));

        // Neither closing nor Escape ends it while the work runs.
        EXPECT_FALSE(window->close());
        QTest::keyClick(window, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(shownWindow(), window);
        looked = true;
    });
    progress.run(QStringLiteral("Archive progress"), [&](const TkArchiveProgress::Report& report) {
        workThread = std::this_thread::get_id();
        report(0.5);
        released.wait();
        report(1);
    });
    EXPECT_TRUE(looked);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ArchiveProgressWindowTest, RaisesWhatTheWorkRaisedOnTheCallingThread)
{
    TkArchiveProgressWindow progress;
    try {
        progress.run(QStringLiteral("Restore progress"), [](const TkArchiveProgress::Report&) {
            throw EkFile(QStringLiteral("Cannot read file \"x.jpg\"."),
                         QStringLiteral("Permission denied"));
        });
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

    EXPECT_THROW(archiver.Archive(temp.file(QStringLiteral("Missing"))), EkFile);
}

} // namespace
