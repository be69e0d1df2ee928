// The exception report: its text, the details, copying and saving, and how
// exceptions reach it without ever cascading.
#include "core/ek_exception.h"
#include "editor/quillon_application.h"
#include "editor/system_report.h"
#include "editor/tfrm_jcl_exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

// The two fixed sentences and the blank line that come before the message in the text memo.
const QString kSentences =
    QStringLiteral("There was an error during the execution of the program.\n"
                   "It's recommended that you save your work and close this application.\n\n");
// A line of 78 dashes that opens and closes the details and also ends the active-controls list.
const QString kBlock(78, QLatin1Char('-'));

// Runs the thrower and captures the exception inside the catch handler, where it is still the
// current one. If nothing is thrown, the test fails and a default info is returned.
TkExceptionInfo caught(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (...) {
        return kCaptureCurrentException();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// Splits the details memo into lines so tests can look for whole lines.
QStringList detailLines(const Tfrm_JCLException& dialog)
{
    return dialog.DetailsMemo->toPlainText().split(QLatin1Char('\n'));
}

// Runs `body` on the shown dialog once its report is built, then closes it. The
// dialogs seen are counted; a dialog that never gets ready is closed after a while.
class ModalDriver {
public:
    // The timer fires every 5 ms and also runs while the dialog's own event loop runs, which is
    // how the body reaches a modal dialog.
    explicit ModalDriver(std::function<void(Tfrm_JCLException*)> body) : fBody(std::move(body))
    {
        fTimer.setInterval(5);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { poll(); });
        fTimer.start();
    }
    int shown = 0;
    bool timedOut = false;

private:
    // Works on the dialog currently published in frm_JCLException. A missing, hidden or already
    // handled dialog resets the wait count.
    void poll()
    {
        Tfrm_JCLException* dialog = frm_JCLException;
        if (!dialog || !dialog->isVisible() || fHandled == dialog) {
            fWaited = 0;
            return;
        }
        // Waits until the Details button is enabled, the sign that the report is built, for at
        // most 1000 ticks (about 5 seconds at 5 ms). timedOut records whether the wait ran out.
        if (!dialog->DetailsBtn->isEnabled() && ++fWaited < 1000)
            return;
        timedOut = fWaited >= 1000;
        fHandled = dialog;
        ++shown;
        if (fBody)
            fBody(dialog);
        // The body may already have closed the dialog, as the shut-down button does, so accept is
        // called only if the same dialog is still published.
        if (frm_JCLException == dialog)
            dialog->accept();
    }

    std::function<void(Tfrm_JCLException*)> fBody;
    QTimer fTimer;
    // A guarded pointer becomes null once its dialog is destroyed, so a later dialog is never
    // mistaken for the one already handled.
    QPointer<Tfrm_JCLException> fHandled;
    // Counts the ticks spent waiting for the current dialog.
    int fWaited = 0;
};

// Saves the exception-dialog hooks and the application name, swaps in hooks that record plain
// messages, save questions and shut-downs, and installs the handler. The destructor undoes these
// steps in reverse order.
struct ReportTest : ::testing::Test {
    TkExceptionDialogHooks saved = kExceptionDialogHooks();
    QString savedName = QCoreApplication::applicationName();
    QStringList plainMessages;
    std::function<void()> duringPlainMessage;
    QString proposedFile;
    QString saveAnswer;
    int shutDowns = 0;

    ReportTest()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Lumavex Quillon"));
        auto& hooks = kExceptionDialogHooks();
        // Plain message boxes are recorded instead of shown. duringPlainMessage lets a test raise
        // an error while the box counts as open.
        hooks.showPlainMessage = [this](const QString& caption, const QString& text) {
            EXPECT_EQ(caption, "Lumavex Quillon");
            plainMessages << text;
            if (duringPlainMessage)
                duringPlainMessage();
        };
        // Records the proposed path and answers with saveAnswer; an empty answer stands for a
        // cancelled save.
        hooks.chooseSaveFile = [this](QWidget*, const QString& title, const QString& proposed,
                                      const QString& filter) {
            EXPECT_EQ(title, "Save log as...");
            EXPECT_EQ(filter, "Log Files (*.log);;All files (*.*)");
            proposedFile = proposed;
            return saveAnswer;
        };
        hooks.shutDown = [this] { ++shutDowns; };
        InitializeHandler();
    }
    ~ReportTest() override
    {
        UnInitializeHandler();
        kExceptionDialogHooks() = saved;
        QCoreApplication::setApplicationName(savedName);
    }
};

// PrepareReport fills in the message and enables Save and Details. CreateDetails builds the
// details text, where the second argument of EkPersistent shows as the cause.
TEST_F(ReportTest, TheReportOfOneException)
{
    Tfrm_JCLException dialog;
    EXPECT_EQ(dialog.windowTitle(), "Lumavex Quillon - application error");
    // Details stay disabled until a report is prepared.
    EXPECT_FALSE(dialog.DetailsBtn->isEnabled());
    dialog.PrepareReport(caught([] { throw EkPersistent("Disk full", "no space left"); }), false);
    dialog.CreateDetails();

    EXPECT_EQ(dialog.TextMemo->toPlainText(), kSentences + "Disk full.");
    EXPECT_TRUE(dialog.SaveBtn->isEnabled());
    EXPECT_TRUE(dialog.DetailsBtn->isEnabled());

    const QStringList lines = detailLines(dialog);
    // The exception was thrown on the main thread, so both thread IDs are this one.
    const QString pid = QString::number(kMainThreadId());
    for (const QString& expected :
         {kBlock, QStringLiteral(" Application title: Lumavex Quillon"),
          " Application file: " + QCoreApplication::applicationFilePath(),
          QStringLiteral("Exception class: EkPersistent"),
          QStringLiteral("Exception message: Disk full."),
          QStringLiteral("Exception cause: no space left"), "Main thread ID = " + pid,
          "Exception thread ID = " + pid, QStringLiteral("Exception stack"),
          QStringLiteral("Call stack for main thread"), QStringLiteral("List of threads:"),
          QStringLiteral("List of loaded modules:")})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    EXPECT_TRUE(lines.first() == kBlock);
    EXPECT_TRUE(lines[1].startsWith("Exception log with detailed tech info. Generated on "));
    EXPECT_EQ(lines[2], "You may send it to the application vendor, helping him to understand "
                        "what had happened.");

    // The exception's own stack follows its heading and time.
    const qsizetype stack = lines.indexOf("Exception stack");
    ASSERT_GT(stack, 0);
    EXPECT_TRUE(lines[stack + 1].startsWith("Stack list, generated "));
    EXPECT_TRUE(lines[stack + 2].contains('#')) << lines[stack + 2].toStdString();

    // Threads by id and name, the main thread marked.
    const QString mainThread = "Thread " + pid + " \"";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
        return l.startsWith(mainThread) && l.endsWith("(main thread) (exception thread)");
    }));

    // The system, processor, memory and display lines may sit anywhere, so only their prefixes are
    // looked for.
    for (const char* prefix : {"System   : ", "Processor: ", "Memory: ", "Display  : "}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
            return l.startsWith(prefix);
        })) << prefix;
    }
    // Modules with base addresses, a version line under each.
    const qsizetype qtCore =
        lines.indexOf(QRegularExpression(R"(^\[[0-9a-f]{8,}\] .*libQt6Core\.so.*)"));
    ASSERT_GT(qtCore, 0);
    EXPECT_TRUE(lines[qtCore + 1].startsWith(QString(11, ' ') + "6."))
        << lines[qtCore + 1].toStdString();
    EXPECT_EQ(lines.last(), kBlock);

    // Building twice adds nothing.
    const QString once = dialog.DetailsMemo->toPlainText();
    dialog.CreateDetails();
    EXPECT_EQ(dialog.DetailsMemo->toPlainText(), once);
}

// The shown message gets one full stop at the end unless it already has one, and CR LF and lone CR
// become LF. A thrown non-exception value is shown by its type's name and gets no message line in
// the details.
TEST_F(ReportTest, TheMessageAsTheUserReadsIt)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        QString shown;
        QString detail;
    };
    const std::vector<Case> cases = {
        {"a full stop is added", [] { throw EkException("Disk full"); }, "Disk full.",
         "Exception message: Disk full."},
        {"but never a second", [] { throw EkException("Disk full."); }, "Disk full.",
         "Exception message: Disk full."},
        {"line breaks made plain", [] { throw std::runtime_error("first\r\nsecond\rthird"); },
         "first\nsecond\nthird.", "Exception class: std::runtime_error"},
        {"an object by its class", [] { throw 42; }, "int.", "Exception class: int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tfrm_JCLException dialog;
        dialog.PrepareReport(caught(c.thrower), false);
        EXPECT_EQ(dialog.TextMemo->toPlainText(), kSentences + c.shown);
        EXPECT_TRUE(detailLines(dialog).contains(c.detail));
    }
    Tfrm_JCLException dialog;
    dialog.PrepareReport(caught([] { throw 42; }), false);
    EXPECT_FALSE(dialog.DetailsMemo->toPlainText().contains("Exception message:"));
}

// Without details the height is fixed, with minimum equal to maximum. Showing them raises the
// minimum by 100 and grows the dialog past it. Hiding them disables the memo and returns to the
// compact height, and the height chosen with details comes back the next time they are shown.
TEST_F(ReportTest, DetailsShowAndHide)
{
    Tfrm_JCLException dialog;
    dialog.show();
    EXPECT_EQ(dialog.DetailsBtn->text(), "&Details >>");
    EXPECT_FALSE(dialog.DetailsVisible());
    EXPECT_TRUE(dialog.DetailsMemo->isHidden());
    const int compact = dialog.height();
    EXPECT_EQ(dialog.minimumHeight(), compact);
    EXPECT_EQ(dialog.maximumHeight(), compact);
    EXPECT_GE(compact, dialog.TextMemo->minimumHeight());

    dialog.SetDetailsVisible(true);
    EXPECT_EQ(dialog.DetailsBtn->text(), "<< &Details");
    EXPECT_FALSE(dialog.DetailsMemo->isHidden());
    EXPECT_TRUE(dialog.DetailsMemo->isEnabled());
    EXPECT_EQ(dialog.minimumHeight(), compact + 100);
    EXPECT_GT(dialog.height(), compact + 100);
    dialog.resize(dialog.width(), compact + 250);
    const int full = dialog.height();

    dialog.SetDetailsVisible(false);
    EXPECT_EQ(dialog.DetailsBtn->text(), "&Details >>");
    EXPECT_EQ(dialog.height(), compact);
    EXPECT_FALSE(dialog.DetailsMemo->isEnabled());
    dialog.SetDetailsVisible(true);
    EXPECT_EQ(dialog.height(), full) << "the height with details is remembered";
}

// The whole report is the text memo, a blank line and then the details. Ctrl+C in the details memo
// copies all of it, not just a selection.
TEST_F(ReportTest, CtrlCCopiesTheWholeReport)
{
    Tfrm_JCLException dialog;
    dialog.PrepareReport(caught([] { throw EkException("Disk full"); }), false);
    dialog.CreateDetails();
    const QString expected = kSentences + "Disk full.\n\n" + dialog.DetailsMemo->toPlainText();
    EXPECT_EQ(dialog.GetReportAsText(), expected);

    QApplication::clipboard()->clear();
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(dialog.DetailsMemo, &ctrlC);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

// Each save appends the report after what the file already holds. A header precedes it: a
// 78-character rule of '=' over a line of the same width framed by "= " and " =". A folder that
// does not exist makes the save throw EkFile.
TEST_F(ReportTest, SavingAppendsToTheLogFile)
{
    testsupport::TempFolder folder;
    const QString file = folder.file("quillon.log");
    {
        QFile earlier(file);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier report\n");
    }
    Tfrm_JCLException dialog;
    dialog.PrepareReport(caught([] { throw EkException("Disk full"); }), false);
    dialog.CreateDetails();
    dialog.SaveToLogFile(file);
    dialog.SaveToLogFile(file);

    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.startsWith("an earlier report\n"));
    EXPECT_EQ(text.count(dialog.GetReportAsText()), 2);
    const QString rule(78, '=');
    EXPECT_EQ(text.count(rule + "\n= "), 2);
    const QStringList lines = text.split('\n');
    EXPECT_EQ(lines[1], rule);
    EXPECT_EQ(lines[2].size(), 78);
    EXPECT_TRUE(lines[2].startsWith("= ") && lines[2].endsWith(" ="));

    EXPECT_THROW(dialog.SaveToLogFile(folder.file("missing/folder/quillon.log")), EkFile);

    // The Save button proposes the program's name and today's date; a name
    // without extension gets ".log".
    saveAnswer = folder.file("chosen");
    dialog.SaveBtn->click();
    EXPECT_EQ(QFileInfo(proposedFile).fileName(),
              Tfrm_JCLException::ProposedLogFileName(QCoreApplication::applicationFilePath(),
                                                     QDate::currentDate()));
    EXPECT_TRUE(QFile::exists(folder.file("chosen.log")));
    saveAnswer.clear(); // cancelled: nothing written
    dialog.SaveBtn->click();
    // The proposed name keeps the program file's name with its extension, then adds "-exception-",
    // the date as a four-digit year with two-digit month and day, and ".log".
    EXPECT_EQ(Tfrm_JCLException::ProposedLogFileName("/opt/quillon/Editor.exe", QDate(2026, 3, 5)),
              "Editor.exe-exception-2026-03-05.log");
}

// Save never proposes a folder that is missing: on a fresh account the documents
// folder is made, and where it cannot be, the home folder is proposed.
TEST_F(ReportTest, SaveProposesAFolderThatExists)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    ASSERT_TRUE(QDir(documents).removeRecursively());
    Tfrm_JCLException dialog;
    dialog.PrepareReport(caught([] { throw EkException("Disk full"); }), false);
    dialog.CreateDetails();

    dialog.SaveBtn->click();
    EXPECT_TRUE(QFileInfo(documents).isDir());
    EXPECT_EQ(QFileInfo(proposedFile).dir(), QDir(documents));

    ASSERT_TRUE(QDir(documents).removeRecursively());
    {
        // A plain file at the documents path stops the folder from being made, so the home folder
        // is proposed instead. The file is removed at the end.
        QFile blocker(documents); // a file where the folder would go
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    dialog.SaveBtn->click();
    EXPECT_EQ(QFileInfo(proposedFile).dir(), QDir::home());
    EXPECT_TRUE(QFile::remove(documents));
}

// The first error opens the dialog. While it is shown, the next error gets one plain message box,
// and later ones, including one raised while that box is open, get nothing. kRunGuarded returns
// false when its code throws. Once the dialog closes, the flag and the global are cleared, and the
// next error starts over with its own dialog and its own plain message.
TEST_F(ReportTest, AnExceptionShowsTheDialogOnceAndFurtherOnesNeverCascade)
{
    QStringList seen;
    ModalDriver driver([&](Tfrm_JCLException* dialog) {
        seen << dialog->TextMemo->toPlainText();
        EXPECT_TRUE(ExceptionShowing);
        // A second error while the dialog shows: one plain message box.
        const qsizetype before = plainMessages.size();
        kRunGuarded([] { throw EkException("Second"); });
        EXPECT_EQ(plainMessages.size(), before + 1);
        EXPECT_EQ(plainMessages.last(), "Second.");
        // Neither a third one nor one raised while that box is open opens another.
        kRunGuarded([] { throw EkException("Third"); });
        EXPECT_EQ(plainMessages.size(), before + 1);
        EXPECT_EQ(frm_JCLException, dialog) << "the dialog stays";
    });
    // Every plain message box raises a further error while it is open; none of these may add a
    // message.
    duringPlainMessage = [] { kRunGuarded([] { throw EkException("Inside the message box"); }); };

    EXPECT_FALSE(kRunGuarded([] { throw EkPersistent("Disk full"); }));
    EXPECT_EQ(driver.shown, 1);
    EXPECT_FALSE(driver.timedOut);
    EXPECT_EQ(seen, QStringList({kSentences + "Disk full."}));
    EXPECT_FALSE(ExceptionShowing);
    EXPECT_EQ(frm_JCLException, nullptr);

    // The next exception has its own dialog again, and its own plain message box.
    kRunGuarded([] { throw EkException("Later"); });
    EXPECT_EQ(driver.shown, 2);
    // Both entries are "Second.", one from each dialog's run of the body; the third errors and
    // those raised inside the boxes added none.
    EXPECT_EQ(plainMessages, QStringList({"Second.", "Second."}));
}

// A failure reported from a paint event is held back until the paint is over and events are
// processed again. A further failure inside a TkPaintScope is held as well, yet after processing
// only the first report is shown, and no plain message appears.
TEST_F(ReportTest, ErrorsWhilePaintingWaitUntilThePaintIsOver)
{
    QStringList seen;
    ModalDriver driver([&](Tfrm_JCLException* d) { seen << d->TextMemo->toPlainText(); });

    QWidget widget;
    QPaintEvent paint(QRect(0, 0, 10, 10));
    EXPECT_FALSE(kNotifyGuarded(&paint, []() -> bool { throw EkException("Paint failed"); }));
    {
        TkPaintScope painting;
        kRunGuarded([] { throw EkException("Second paint failure"); }); // waits behind the first
    }
    EXPECT_EQ(frm_JCLException, nullptr) << "nothing is shown from inside the paint";
    EXPECT_FALSE(ExceptionShowing);
    EXPECT_EQ(driver.shown, 0);

    QCoreApplication::processEvents();
    EXPECT_EQ(driver.shown, 1);
    EXPECT_EQ(seen, QStringList({kSentences + "Paint failed."}));
    EXPECT_TRUE(plainMessages.isEmpty());

    // Other events are reported at once.
    QEvent other(QEvent::User);
    // Events other than paint show the dialog at once. Without a throw, kNotifyGuarded passes on
    // the callback's result.
    EXPECT_FALSE(kNotifyGuarded(&other, []() -> bool { throw EkException("Click failed"); }));
    EXPECT_EQ(driver.shown, 2);
    EXPECT_TRUE(kNotifyGuarded(&other, [] { return true; }));
}

// An exception on a worker thread shows nothing until the main thread processes events. The
// details then name the worker thread by its ID and name, and list the main thread's ID
// separately.
TEST_F(ReportTest, AnExceptionOfAnotherThreadIsShownOnTheMainThread)
{
    QStringList details;
    ModalDriver driver([&](Tfrm_JCLException* d) { details = detailLines(*d); });
    qint64 workerId = 0;
    std::thread worker([&] {
        // Gives the thread the name the details are expected to show.
        pthread_setname_np(pthread_self(), "undistorter");
        workerId = kCurrentThreadId();
        kRunGuarded([] { throw std::runtime_error("Lens table missing"); });
    });
    worker.join();
    EXPECT_EQ(driver.shown, 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(driver.shown, 1);
    EXPECT_TRUE(details.contains(QStringLiteral("Thread: %1 \"undistorter\"").arg(workerId)));
    EXPECT_TRUE(details.contains(QStringLiteral("Exception thread ID = %1").arg(workerId)));
    EXPECT_TRUE(details.contains(QStringLiteral("Main thread ID = %1").arg(kMainThreadId())));
}

// The shut-down button calls the shut-down hook once, and the dialog is gone afterwards.
TEST_F(ReportTest, ShutDownAsksTheApplicationToEnd)
{
    ModalDriver driver([](Tfrm_JCLException* d) { d->btnShutDown->click(); });
    kRunGuarded([] { throw EkException("Fatal"); });
    EXPECT_EQ(driver.shown, 1);
    EXPECT_EQ(shutDowns, 1);
    EXPECT_EQ(frm_JCLException, nullptr);
}

// The focused control and each parent up to the window are listed by class and object name,
// innermost first, and the list ends with the dash line.
TEST_F(ReportTest, TheFocusedWidgetsAreListedUpToTheWindow)
{
    QWidget window;
    window.setObjectName("frm_Main");
    auto* panel = new QWidget(&window);
    panel->setObjectName("pnlEditor");
    auto* edit = new QLineEdit(panel);
    edit->setObjectName("edtName");
    TkExceptionInfo info = caught([] { throw EkException("Bad name"); });
    // The active control is set by hand on the captured info, not taken from real focus.
    info.activeControl = edit;
    Tfrm_JCLException dialog;
    dialog.PrepareReport(info, false);
    dialog.CreateDetails();
    const QStringList lines = detailLines(dialog);
    const qsizetype at = lines.indexOf("Active Controls hierarchy:");
    ASSERT_GT(at, 0);
    EXPECT_EQ(lines.mid(at + 1, 4), QStringList({"QLineEdit \"edtName\"", "QWidget \"pnlEditor\"",
                                                 "QWidget \"frm_Main\"", kBlock}));
}

// The flags of the second processor block do not appear in the line. 2399.6 MHz rounds to 2400,
// and flags map to names: pni becomes SSE3, sse4_1 becomes SSE41, lm becomes "64 bits" and nx
// becomes DEP.
TEST(SystemReport, ProcessorAndMemoryLines)
{
    const QString cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\n"
        "model name\t: Some CPU @ 2.40GHz\ncpu MHz\t\t: 2399.6\n"
        "fdiv_bug\t: no\nflags\t\t: fpu mmx sse sse2 pni ssse3 sse4_1 sse4_2 lm nx\n\n"
        "processor\t: 1\nflags\t\t: 3dnow\n";
    EXPECT_EQ(kReportProcessorLine(cpuinfo),
              "Processor: GenuineIntel, Some CPU @ 2.40GHz, 2400 MHz MMX SSE SSE2 SSE3 SSSE3 SSE41 "
              "SSE42 64 bits DEP");
    // Memory is given in MB: 16384000 kB / 1024 = 16000. Free uses MemAvailable when present
    // (8192000 / 1024 = 8000) and MemFree otherwise (1024 / 1024 = 1).
    EXPECT_EQ(kReportMemoryLine("MemTotal:       16384000 kB\nMemFree:  1024 kB\n"
                                "MemAvailable:    8192000 kB\n"),
              "Memory: 16000; free 8000");
    EXPECT_EQ(kReportMemoryLine("MemTotal: 2048 kB\nMemFree: 1024 kB\n"), "Memory: 2; free 1");
    // The version is whatever follows ".so." in the file name; a name ending in ".so" has none.
    EXPECT_EQ(kModuleVersionFromFileName("/usr/lib/libz.so.1.2.13"), "1.2.13");
    EXPECT_EQ(kModuleVersionFromFileName("/usr/lib/libfoo.so"), "");
}

} // namespace
