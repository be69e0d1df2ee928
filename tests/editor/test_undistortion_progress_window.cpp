// The undistortion progress window: the queue it mirrors, its progress and tip, its actions,
// and its release by the undistorter.
#include "drevant/test_undistorter_support.h"
#include "editor/undistortion_progress_window.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>

using namespace undistortertest;

namespace {

// Fixture: the undistorter's view factory records the window it makes in a QPointer, so each test
// can tell when the undistorter frees it.
class UndistortionProgressWindow : public ::testing::Test {
protected:
    UndistortionProgressWindow()
    {
        undistorter = std::make_unique<TkFlatUndistorter>(
            images,
            [this](TkFlatUndistorter& aUndistorter) {
                // The window's own factory builds the view; if it is not a
                // Tfrm_TSUndistortProgress the cast leaves the pointer null, and each
                // ASSERT_TRUE(window) in the tests fails.
                TkUndistortionProgressView* view =
                    Tfrm_TSUndistortProgress::factory(nullptr)(aUndistorter);
                window = dynamic_cast<Tfrm_TSUndistortProgress*>(view);
                return view;
            },
            std::make_unique<ScriptedRectifier>(script));
        // With the gate set, a run that starts does not finish until release(), so the queue and
        // the current image stay in place while the window is checked.
        script->Gate = true;
    }
    ~UndistortionProgressWindow() override
    {
        // The gate is opened before the undistorter is destroyed so its work is not left held at
        // the gate, and events are drained afterwards so any pending deletion of the window runs
        // before the members go.
        script->release();
        undistorter.reset();
        drainEvents();
    }

    QStringList listCaptions() const
    {
        QStringList captions;
        for (int i = 0; i < window->ListView1->count(); ++i)
            captions << window->ListView1->item(i)->text();
        return captions;
    }

    // Declared before the images, whose initializer reads its path.
    testsupport::TempFolder folder;
    FakeImages images{folder.path()};
    std::shared_ptr<RectifierScript> script = std::make_shared<RectifierScript>();
    QPointer<Tfrm_TSUndistortProgress> window;
    std::unique_ptr<TkFlatUndistorter> undistorter;
};

TEST(UndistortionProgressWindowAlone, ClampsProgressAndNamesNoImageWithoutAnUndistorter)
{
    Tfrm_TSUndistortProgress window;
    EXPECT_EQ(window.windowTitle(), "Undistorter");
    EXPECT_EQ(window.StatusText->text(), "Current Image: None");
    EXPECT_EQ(window.tipText(), "Undistortion halted");
    EXPECT_EQ(window.size(), QSize(411, 353));
    struct Case {
        int value;
        int shown;
    };
    // Values outside 0 to 100 are clamped: 150 shows as 100 and -5 as 0.
    for (const Case& c : {Case{50, 50}, Case{150, 100}, Case{-5, 0}, Case{100, 100}}) {
        window.setProgressBarIdx(c.value);
        EXPECT_EQ(window.ProgressBar1->value(), c.shown) << c.value;
    }
    // Five steps past the top still leave the bar at 100.
    for (int i = 0; i < 105; ++i)
        window.IncrementProgress();
    EXPECT_EQ(window.ProgressBar1->value(), 100);
    window.NotifyUndistortionFailure();
    EXPECT_EQ(window.ProgressBar1->value(), 0);
    // The icon exactly where the desktop has a notification area.
    EXPECT_EQ(window.trayIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
}

TEST_F(UndistortionProgressWindow, MirrorsTheQueueAndShowsTheCurrentImage)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    // A name of 140 characters, longer than the tip can carry.
    const TkGUID c = images.add(QString(140, QLatin1Char('n')));
    for (const TkGUID& id : {a, b, c})
        undistorter->AddImageToQueue(id);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    // The first queued image becomes current and leaves the list, so only b and the long name
    // remain there.
    EXPECT_EQ(window->StatusText->text(), "Current Image: a.jpg");
    EXPECT_EQ(window->tipText(), "Undistorting: a.jpg Progress 0 %");
    EXPECT_EQ(listCaptions(), (QStringList{"b.jpg", QString(140, QLatin1Char('n'))}));
    // Waits until the rectifier has started on a, so the action states below belong to a running
    // undistortion.
    ASSERT_TRUE(waitFor([&] { return script->Started.load() == 1; }));

    EXPECT_TRUE(window->actnSelectAll->isEnabled());
    EXPECT_FALSE(window->actnSelectNone->isEnabled());
    EXPECT_FALSE(window->actnRemoveFromQueue->isEnabled());
    EXPECT_TRUE(window->actnCancelUndistort->isEnabled());
    window->actnSelectAll->trigger();
    EXPECT_FALSE(window->actnSelectAll->isEnabled());
    EXPECT_TRUE(window->actnRemoveFromQueue->isEnabled());
    // Removing the selection empties the queue but not the image already being undistorted.
    window->actnRemoveFromQueue->trigger();
    EXPECT_TRUE(undistorter->Queue().empty());
    EXPECT_EQ(window->ListView1->count(), 0);
    EXPECT_EQ(undistorter->ImageCurrentlyBeingUndistorted(), a);
    EXPECT_FALSE(window->actnRemoveFromQueue->isEnabled());

    // The tip of a long name is cut to what the icon carries.
    undistorter->CancelUndistortion();
    drainEvents();
    // Cancelling frees the window once its events have run.
    EXPECT_FALSE(window);
    undistorter->AddImageToQueue(c);
    // Queueing again makes a new window, built on the undistorter's thread's signal, hence the
    // wait.
    ASSERT_TRUE(waitFor([&] { return bool(window); }));
    EXPECT_EQ(window->tipText().size(), Tfrm_TSUndistortProgress::kMaxTipLength);
    EXPECT_TRUE(window->tipText().startsWith("Undistorting: nnn"));
}

TEST_F(UndistortionProgressWindow, CancelFromTheWindowFreesItOnlyAfterItsHandler)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    undistorter->AddImageToQueue(a);
    undistorter->AddImageToQueue(b);
    ASSERT_TRUE(window);
    // The handler detaches the window from the undistorter and empties the run at once, while the
    // window itself is deleted only later.
    window->actnCancelUndistort->trigger();
    EXPECT_TRUE(window); // still there: freed later
    EXPECT_EQ(window->undistorter(), nullptr);
    EXPECT_TRUE(undistorter->Queue().empty());
    EXPECT_TRUE(undistorter->ImageCurrentlyBeingUndistorted().isNull());
    drainEvents();
    EXPECT_FALSE(window);
}

TEST_F(UndistortionProgressWindow, FollowsTheRunToItsEndAndIsFreedThen)
{
    const TkGUID a = images.add("a.jpg");
    // The rectifier fails its first call, which is image a, and reports seven steps for each run
    // it completes.
    script->FailOnCall = 0;
    script->Steps = 7;
    const TkGUID b = images.add("b.jpg");
    undistorter->AddImageToQueue(a);
    undistorter->AddImageToQueue(b);
    ASSERT_TRUE(window);
    QPointer<Tfrm_TSUndistortProgress> shown = window;
    std::vector<int> values;
    // Records every value the bar takes, since the window is gone by the time the run ends.
    QObject::connect(shown->ProgressBar1, &QProgressBar::valueChanged,
                     [&](int aValue) { values.push_back(aValue); });
    script->release();
    // The run has ended only once the worker thread stops; the drain then lets the freed window be
    // deleted.
    ASSERT_TRUE(waitFor([&] { return !undistorter->ThreadWorking(); }));
    drainEvents();
    EXPECT_FALSE(shown);
    // The failed first image went back to 0, the second counted its seven steps.
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), 7);
    EXPECT_EQ(images.image(b).AppliedCount, 1);
}

} // namespace
