// The guard at the edge of the event loop: what it takes down of an exception and
// where it sends it.
#include "core/ek_exception.h"
#include "editor/controls/exception_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Fixture that swaps in a sink collecting each report into `reported` for the test's lifetime, so
// the tests check what the guard handed on rather than anything it printed.
struct GuardTest : ::testing::Test {
    std::vector<TkExceptionInfo> reported;
    TkExceptionSink previous;
    GuardTest()
    {
        // kSetExceptionSink returns the sink it replaces; keeping it lets the destructor put it
        // back, so later tests and the rest of the process see the earlier sink again.
        previous =
            kSetExceptionSink([this](const TkExceptionInfo& info) { reported.push_back(info); });
    }
    ~GuardTest() override { kSetExceptionSink(previous); }
};

// Throws the project's exception with a message and a separate cause; the cases below expect "Disk
// full" in info.message and "write error" in info.cause.
[[noreturn]] void failDeepInside()
{
    throw EkPersistent("Disk full", "write error");
}

TEST_F(GuardTest, ReportsWhatEachKindOfExceptionCarries)
{
    struct Case {
        const char* name;
        std::function<void()> action;
        QString className, message;
        bool isException;
    };
    struct NotAnException {};
    const std::vector<Case> cases = {
        {"ours", [] { failDeepInside(); }, "EkPersistent", "Disk full", true},
        {"standard", [] { throw std::out_of_range("index 7"); }, "std::out_of_range", "index 7",
         true},
        {"any object", [] { throw 42; }, "int", "", false},
        {"a class", [] { throw NotAnException(); }, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        // The guard swallows the exception and returns false, and each failing action must yield
        // exactly one report, which the ASSERT checks before `front()` is read.
        EXPECT_FALSE(kRunGuarded(c.action));
        ASSERT_EQ(reported.size(), 1u);
        const TkExceptionInfo& info = reported.front();
        // An empty expected class name marks the local class, whose reported name only has to
        // contain the type name, since the exact spelling of a local type's name is not fixed.
        if (!c.className.isEmpty())
            EXPECT_EQ(info.className, c.className);
        else
            EXPECT_TRUE(info.className.contains("NotAnException")) << info.className.toStdString();
        EXPECT_EQ(info.message, c.message);
        EXPECT_EQ(info.isException, c.isException);
        EXPECT_FALSE(info.stack.isEmpty());
        EXPECT_TRUE(info.stackTime.isValid());
        EXPECT_TRUE(info.mainThread);
        EXPECT_EQ(info.threadId, kMainThreadId());
        EXPECT_FALSE(info.threadName.isEmpty());
    }
    // A non-throwing action returns true and reports nothing, so the count stays at the single
    // report left by the last case.
    EXPECT_TRUE(kRunGuarded([] {}));
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(GuardTest, KeepsTheCauseAndTheFocusedWidget)
{
    QLineEdit edit;
    edit.show();
    QApplication::setActiveWindow(&edit);
    edit.setFocus();
    QApplication::processEvents();
    kRunGuarded([] { failDeepInside(); });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].cause, "write error");
    // On some platforms the focus request may not land, so the active control is only checked when
    // the edit really holds focus.
    if (QApplication::focusWidget() == &edit) {
        EXPECT_EQ(reported[0].activeControl, &edit);
    }
}

TEST_F(GuardTest, NamesTheThreadThatCaughtIt)
{
    // The worker names itself before failing; the report must carry the catching thread's id and
    // name, not the main thread's, and no active control.
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "undistorter");
        kRunGuarded([] { throw std::runtime_error("lens"); });
    });
    worker.join();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0].mainThread);
    EXPECT_NE(reported[0].threadId, kMainThreadId());
    EXPECT_EQ(reported[0].threadName, "undistorter");
    EXPECT_FALSE(reported[0].activeControl);
}

TEST_F(GuardTest, AFailingOrMissingSinkIsNoReasonToThrow)
{
    // A sink that throws must not let its exception escape the guard, and a null sink must be
    // tolerated; both calls still return false.
    kSetExceptionSink([](const TkExceptionInfo&) { throw std::runtime_error("sink broke"); });
    EXPECT_FALSE(kRunGuarded([] { throw std::runtime_error("first"); }));
    kSetExceptionSink(nullptr);
    EXPECT_FALSE(kRunGuarded([] { throw std::runtime_error("second"); }));
}

TEST(PaintScope, NestsPerThread)
{
    EXPECT_FALSE(kInPaint());
    {
        TkPaintScope outer;
        {
            TkPaintScope inner;
            EXPECT_TRUE(kInPaint());
        }
        EXPECT_TRUE(kInPaint());
        bool other = true;
        // kInPaint is tracked per thread: another thread sees false while this one is inside two
        // nested scopes.
        std::thread([&] { other = kInPaint(); }).join();
        EXPECT_FALSE(other);
    }
    EXPECT_FALSE(kInPaint());
}

} // namespace
