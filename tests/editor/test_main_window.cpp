// The main window: opening the central file on first activation, the caption and
// the editor following the open file, saving on close (and staying open when that
// fails), import, export, deleting all log formats and saving under a new name.
#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/controls/scripted_prompts.h"
#include "editor/editor_test_support.h"
#include "editor/quillon_application.h"
#include "editor/tfrm_change_log_format.h"
#include "editor/tfrm_data_marker_add.h"
#include "editor/tfrm_export_log_formats.h"
#include "editor/tfrm_frame_add.h"
#include "editor/tfrm_help_about.h"
#include "editor/tfrm_log_format_edit.h"
#include "editor/tfrm_log_format_merge.h"
#include "editor/tfrm_main.h"
#include "editor/tfrm_map_grid_change_angle.h"
#include "editor/tfrm_map_grid_change_origin.h"
#include "editor/tfrm_splash_screen.h"
#include "editor/tfrm_template_add.h"
#include "editor/tfrm_template_col_assign_l_table.h"
#include "editor/tfrm_template_column_add.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <sqlite3.h>

#include <memory>
#include <vector>

using edtest::DataFolderScope;
using edtest::logFormatNames;

namespace {

// Each test gets its own data folder, which holds the central file, and scripted prompts. prompts
// is declared before scope because the scope is given a reference to it. TearDown fails a test
// that left any scripted answer unused, which means an expected prompt never appeared, and then
// flushes pending events.
class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(prompts.unusedAnswers(), 0);
        edtest::flushEvents();
    }

    // The exceptions that reach the report (the sink stands in for the dialog).
    struct SinkScope {
        // Replaces the exception sink with one that appends each message to aMessages and restores
        // the previous sink on destruction. The lambda keeps a reference, so the list must outlive
        // the scope; each test declares it first.
        explicit SinkScope(QStringList& aMessages)
        {
            fPrevious = kSetExceptionSink(
                [&aMessages](const TkExceptionInfo& E) { aMessages << E.message; });
        }
        ~SinkScope() { kSetExceptionSink(fPrevious); }
        TkExceptionSink fPrevious;
    };

    DataFolderScope data;
    ScriptedPrompts prompts;
    PromptsScope scope{prompts};
};

// The actions that need an open file, as the window shows them.
QList<bool> projectActionsEnabled(const Tfrm_Main& window)
{
    // Order: save, merge, export, delete all. Tests compare this against a four-element
    // QList<bool>.
    return {window.actnFileSave->isEnabled(), window.actnFileMergeFromFile->isEnabled(),
            window.actnExportLogFormats->isEnabled(), window.actnDeleteAllLogFormats->isEnabled()};
}

} // namespace

// Before the first activation there is no file, the editor is hidden and all four project actions
// are off. Activation creates the central file, opens it, maximises the window, shows the editor
// on the project's log formats and enables the actions.
TEST_F(MainWindowTest, FirstActivationCreatesAndOpensTheCentralFile)
{
    Tfrm_Main window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("LogFormat editor: No project assigned"));
    EXPECT_TRUE(window.LogFormatEditor()->isHidden());
    EXPECT_EQ(projectActionsEnabled(window), QList<bool>({false, false, false, false}));
    EXPECT_FALSE(QFileInfo::exists(data.centralFile()));

    window.FormActivate();

    EXPECT_TRUE(QFileInfo::exists(data.centralFile()));
    ASSERT_TRUE(window.ProjectContainer()->ProjectIsOpen());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("LogFormat editor: Drevant"));
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_FALSE(window.LogFormatEditor()->isHidden());
    EXPECT_EQ(window.LogFormatEditor()->LogFormatContainer(),
              window.ProjectContainer()->Project()->LogFormatContainer());
    EXPECT_EQ(projectActionsEnabled(window), QList<bool>({true, true, true, true}));

    // A later activation neither reopens the file nor maximises again.
    const quint64 serial = window.ProjectContainer()->Project()->serial();
    // The serial read above and this reset let the second activation show any reopening (a changed
    // serial) or re-maximising.
    window.setWindowState(Qt::WindowNoState);
    window.FormActivate();
    EXPECT_EQ(window.ProjectContainer()->Project()->serial(), serial);
    EXPECT_FALSE(window.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_TRUE(prompts.questions().isEmpty());
}

// Showing the window activates it through the event loop, which runs for at most 50 rounds of 10
// ms and stops as soon as Activated is true.
TEST_F(MainWindowTest, ShowingTheWindowActivatesItOnce)
{
    Tfrm_Main window;
    window.show();
    for (int i = 0; i < 50 && !window.Activated(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(window.Activated());
    EXPECT_TRUE(window.ProjectContainer()->ProjectIsOpen());
    window.hide();
}

TEST_F(MainWindowTest, AFailingOpenIsReportedAndKeepsTheEditorHidden)
{
    // The central file is in use (the logging program has it open).
    TkLFProjectContainer other;
    // While this container holds the central file open, the window's own open must fail.
    other.OpenDrevantFile();

    Tfrm_Main window;
    // A direct activation shows an error message first and then throws, leaving no project, a
    // hidden editor, the unassigned caption and disabled actions.
    EXPECT_ANY_THROW(window.FormActivate());
    ASSERT_EQ(prompts.questions().size(), 1);
    const ScriptedPrompts::Question& message = prompts.lastQuestion();
    EXPECT_EQ(message.kind, ScriptedPrompts::Kind::Message);
    EXPECT_EQ(message.text,
              QStringLiteral("Cannot load LogFormats file. Please close Lumavex Drevant"));
    EXPECT_EQ(message.icon, Prompts::Icon::Error);
    EXPECT_FALSE(window.ProjectContainer()->ProjectIsOpen());
    EXPECT_TRUE(window.LogFormatEditor()->isHidden());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("LogFormat editor: No project assigned"));
    EXPECT_EQ(projectActionsEnabled(window), QList<bool>({false, false, false, false}));

    // Through the event loop the error goes on to the exception report.
    QStringList reported;
    // When activation comes through show and the event loop, the same failure reaches the
    // installed sink once. Each window has shown its own message, so there are two in total.
    SinkScope sink(reported);
    Tfrm_Main shown;
    shown.show();
    for (int i = 0; i < 50 && reported.isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(shown.LogFormatEditor()->isHidden());
    EXPECT_EQ(prompts.questionsOf(ScriptedPrompts::Kind::Message).size(), 2);
    shown.hide();
}

TEST_F(MainWindowTest, ClosingSavesTheOpenFile)
{
    {
        // The block destroys the window after closing, so the file is reopened here only after the
        // window is gone, and the added log format must be in it.
        Tfrm_Main window;
        window.FormActivate();
        window.ProjectContainer()->Project()->LogFormatContainer()->AddLogFormat(
            QStringLiteral("Logging"));
        EXPECT_TRUE(window.close());
    }
    auto reopened = edtest::openFile(data.centralFile());
    EXPECT_EQ(logFormatNames(*reopened->Project()->LogFormatContainer()),
              QStringList({QStringLiteral("Logging")}));
}

TEST_F(MainWindowTest, ClosingWithoutAFileWritesNothing)
{
    // With no project opened, closing succeeds without creating the central file.
    Tfrm_Main window;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(QFileInfo::exists(data.centralFile()));
}

TEST_F(MainWindowTest, AFailedSaveOnClosingKeepsTheWindowOpenAndReportsIt)
{
    QStringList reported;
    SinkScope sink(reported);
    Tfrm_Main window;
    window.FormActivate();
    window.ProjectContainer()->Project()->LogFormatContainer()->AddLogFormat(
        QStringLiteral("Unsaved work"));

    // Another connection holds the file's write lock: the save cannot commit.
    testsupport::SQLiteFileLock blocker(data.centralFile());

    // The save cannot commit, so close returns false, one report reaches the sink, and the project
    // stays open with its unsaved log format.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(window.ProjectContainer()->ProjectIsOpen());
    EXPECT_EQ(logFormatNames(*window.ProjectContainer()->Project()->LogFormatContainer()),
              QStringList({QStringLiteral("Unsaved work")}));

    // Once the file can be written again, closing saves the work.
    blocker.release();
    // After the lock is released, closing succeeds with no further report. The window's project is
    // closed before the test opens the file again. The failing-open test shows that a file held by
    // one container cannot be loaded by another.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(reported.size(), 1);
    window.ProjectContainer()->CloseProject();
    auto reopened = edtest::openFile(data.centralFile());
    EXPECT_EQ(logFormatNames(*reopened->Project()->LogFormatContainer()),
              QStringList({QStringLiteral("Unsaved work")}));
}

TEST_F(MainWindowTest, ImportMergesByIdentityAndTwiceAddsNothing)
{
    const QString other = data.path() + QStringLiteral("/other.LogFormats");
    // The other file holds "Alpha", with one frame, and "Beta".
    edtest::makeFile(other, [](TkLogFormatContainer& c) {
        c.AddLogFormat(QStringLiteral("Alpha"))
            ->FrameDimContainer()
            ->AddFrame(QStringLiteral("Tray"), 1.0, 0.5, 0.1);
        c.AddLogFormat(QStringLiteral("Beta"));
    });
    Tfrm_Main window;
    window.FormActivate();
    TkLogFormatContainer* open = window.ProjectContainer()->Project()->LogFormatContainer();
    open->AddLogFormat(QStringLiteral("Own"));

    // A cancelled file prompt merges nothing. The prompt is an Open request with one filter for
    // *.LogFormats files.
    prompts.cancelFile();
    window.actnFileMergeFromFile->trigger();
    EXPECT_EQ(logFormatNames(*open), QStringList({QStringLiteral("Own")}));
    const ScriptedPrompts::Question& asked = prompts.lastQuestion();
    EXPECT_EQ(asked.file.mode, Prompts::FileRequest::Mode::Open);
    EXPECT_EQ(asked.file.types,
              QList<Prompts::FileType>({{QStringLiteral("LogFormat Files *.LogFormats"),
                                         QStringLiteral("*.LogFormats")}}));

    // The same file is merged twice. The second merge matches by identity and adds nothing, so
    // "Alpha" still has exactly one frame at index 1.
    prompts.answerFile(other);
    window.actnFileMergeFromFile->trigger();
    prompts.answerFile(other);
    window.actnFileMergeFromFile->trigger();
    EXPECT_EQ(logFormatNames(*open), QStringList({QStringLiteral("Own"), QStringLiteral("Alpha"),
                                                  QStringLiteral("Beta")}));
    // After this, the editor's tree must already list the merged log formats. The merged file must
    // then open again without error, showing the merge released it.
    EXPECT_EQ(open->LogFormat(1)->FrameDimContainer()->Count(), 1);
    // The tree shows them at once.
    EXPECT_EQ(edtest::captionsOf(window.LogFormatEditor()->TreeSyncer()->Tree()->RootNode()),
              logFormatNames(*open));
    // The other file was let go of.
    EXPECT_NO_THROW(edtest::openFile(other));
}

TEST_F(MainWindowTest, ImportingTheOpenFileIsRefused)
{
    Tfrm_Main window;
    window.FormActivate();
    TkLogFormatContainer* open = window.ProjectContainer()->Project()->LogFormatContainer();
    open->AddLogFormat(QStringLiteral("Own"));
    // Choosing the open central file as the import source gives a message instead of a merge, and
    // the project stays open and unchanged.
    prompts.answerFile(data.centralFile());
    window.actnFileMergeFromFile->trigger();
    EXPECT_EQ(prompts.lastQuestion().kind, ScriptedPrompts::Kind::Message);
    EXPECT_EQ(logFormatNames(*open), QStringList({QStringLiteral("Own")}));
    EXPECT_TRUE(window.ProjectContainer()->ProjectIsOpen());
}

TEST_F(MainWindowTest, ExportedLogFormatsImportBackWithoutDuplicates)
{
    Tfrm_Main window;
    window.FormActivate();
    TkLogFormatContainer* open = window.ProjectContainer()->Project()->LogFormatContainer();
    TkLogFormat* alpha = open->AddLogFormat(QStringLiteral("Alpha"));
    alpha->CoreDiamContainer()->AddCoreDiam(QStringLiteral("NQ"), 0.0476);
    open->AddLogFormat(QStringLiteral("Beta"));
    open->AddLogFormat(QStringLiteral("Gamma"));

    // The main window's action opens the export dialog on the open file's log formats.
    const QString exported = data.path() + QStringLiteral("/chosen.LogFormats");
    // This answer is used by the export dialog's save prompt; TearDown would fail if it were left
    // over.
    prompts.answerFile(exported);
    // Runs on the modal dialog once it opens. It expects the three log formats, checks items 0 and
    // 2 ("Alpha" and "Gamma") and exports them.
    edtest::ModalHandler handler([](QWidget* modal) {
        auto* dialog = qobject_cast<Tfrm_ExportLogFormats*>(modal);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->lvLogFormats->topLevelItemCount(), 3);
        dialog->setItemChecked(0, true);
        dialog->setItemChecked(2, true);
        dialog->btnExportClick();
    });
    window.actnExportLogFormats->trigger();
    EXPECT_TRUE(handler.handled());

    {
        // The exported file is opened in a block so it is released before the merge below. Copies
        // keep the identities of the log format and of its core diameter.
        auto written = edtest::openFile(exported);
        TkLogFormatContainer* copies = written->Project()->LogFormatContainer();
        ASSERT_EQ(logFormatNames(*copies),
                  QStringList({QStringLiteral("Alpha"), QStringLiteral("Gamma")}));
        EXPECT_EQ(copies->LogFormat(0)->IDGUID(), alpha->IDGUID());
        EXPECT_EQ(copies->LogFormat(0)->CoreDiamContainer()->CoreDiam(0)->IDGUID(),
                  alpha->CoreDiamContainer()->CoreDiam(0)->IDGUID());
    }

    // Merging the exported file back matches by identity, so no log format is duplicated and
    // "Alpha" keeps a single core diameter.
    prompts.answerFile(exported);
    window.actnFileMergeFromFile->trigger();
    EXPECT_EQ(logFormatNames(*open), QStringList({QStringLiteral("Alpha"), QStringLiteral("Beta"),
                                                  QStringLiteral("Gamma")}));
    EXPECT_EQ(alpha->CoreDiamContainer()->Count(), 1);
}

TEST_F(MainWindowTest, DeleteAllAsksFirstThenRemovesEveryLogFormatAndSaves)
{
    Tfrm_Main window;
    window.FormActivate();
    TkLogFormatContainer* open = window.ProjectContainer()->Project()->LogFormatContainer();
    open->AddLogFormat(QStringLiteral("One"));
    open->AddLogFormat(QStringLiteral("Two"));
    // Saved first, so the file holds two log formats before the delete.
    window.actnFileSave->trigger();

    // No keeps both log formats, and the question carries a warning icon. Yes removes every log
    // format and empties the tree.
    prompts.answerNo();
    window.actnDeleteAllLogFormats->trigger();
    EXPECT_EQ(open->Count(), 2);
    const ScriptedPrompts::Question& asked = prompts.lastQuestion();
    EXPECT_EQ(asked.text,
              QStringLiteral("Delete ALL Log Formats? Please save a BACKUP file first!"));
    EXPECT_EQ(asked.icon, Prompts::Icon::Warning);

    prompts.answerYes();
    window.actnDeleteAllLogFormats->trigger();
    EXPECT_EQ(open->Count(), 0);
    EXPECT_EQ(window.LogFormatEditor()->TreeSyncer()->Tree()->RootNode()->GetChildCount(), 0);
    // Nothing is saved explicitly after the delete, yet the reopened file holds no log formats, so
    // deleting all also saves.
    window.ProjectContainer()->CloseProject();
    EXPECT_EQ(edtest::openFile(data.centralFile())->Project()->LogFormatContainer()->Count(), 0);
}

TEST_F(MainWindowTest, SaveAsWritesACopyAndReturnsToTheCentralFile)
{
    Tfrm_Main window;
    window.FormActivate();
    window.ProjectContainer()->Project()->LogFormatContainer()->AddLogFormat(
        QStringLiteral("Kept in the copy"));
    const QString copy = data.path() + QStringLiteral("/copy");
    // The answered path has no extension, and the copy is written with ".LogFormats" appended.
    prompts.answerFile(copy);
    // After writing the copy, the window is back on the central file. It holds no log formats
    // because the added one was never saved there, and the editor stays shown.
    window.actnFileSaveAsExecute();

    EXPECT_EQ(window.windowTitle(), QStringLiteral("LogFormat editor: Drevant"));
    EXPECT_EQ(window.ProjectContainer()->Project()->LogFormatContainer()->Count(), 0);
    EXPECT_FALSE(window.LogFormatEditor()->isHidden());
    auto written = edtest::openFile(copy + QStringLiteral(".LogFormats"));
    EXPECT_EQ(logFormatNames(*written->Project()->LogFormatContainer()),
              QStringList({QStringLiteral("Kept in the copy")}));
}

TEST(SplashAndAbout, TheSplashEndsItselfAndTheAboutBoxNamesTheProgram)
{
    Tfrm_SplashScreen splash;
    // The timer runs with the 5000 ms constant from construction on, and the splash has a fixed
    // 650 by 266 size.
    EXPECT_EQ(splash.Timer()->interval(), Tfrm_SplashScreen::kShowMilliseconds);
    EXPECT_EQ(Tfrm_SplashScreen::kShowMilliseconds, 5000);
    EXPECT_TRUE(splash.Timer()->isActive()); // from its creation on
    EXPECT_EQ(splash.size(), QSize(650, 266));
    // With a shorter time for the test, the modal loop ends by itself.
    splash.Timer()->start(20);
    EXPECT_EQ(splash.exec(), QDialog::Accepted);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.Timer()->isActive());

    Tfrm_HelpAbout about;
    // The about text cannot be edited, and its first line gives the program name and version.
    EXPECT_TRUE(about.Memo1->isReadOnly());
    EXPECT_EQ(about.Memo1->toPlainText().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Lumavex Quillon version 1.3.0"));
}

// The program names itself without a display name, which Qt would append to every
// window caption: with none set, the display name follows the application name.
TEST(ApplicationIdentity, SetsNoDisplayNameForTheCaptions)
{
    // The application name, organisation and desktop file name are saved here and restored at the
    // end, so the identity set by this test does not reach later ones.
    const QString name = QCoreApplication::applicationName();
    const QString organisation = QCoreApplication::organizationName();
    const QString desktopFile = QGuiApplication::desktopFileName();
    kSetApplicationIdentity();
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Lumavex Quillon"));
    // Without an explicit display name, Qt derives it from the application name, so seeing "probe"
    // here shows that no display name was set.
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setOrganizationName(organisation);
    QGuiApplication::setDesktopFileName(desktopFile);
}

// A window manager cuts a caption wider than its window: every dialog of the
// editor is wide enough for its own.
TEST(WindowCaptions, DialogsAreWideEnoughForTheirCaptions)
{
    // The unique_ptrs destroy every dialog when the test ends.
    std::vector<std::unique_ptr<QDialog>> dialogs;
    dialogs.push_back(std::make_unique<Tfrm_TemplateColumnAdd>());
    dialogs.push_back(std::make_unique<Tfrm_TemplateColAssignLTable>());
    dialogs.push_back(std::make_unique<Tfrm_DataMarkerAdd>());
    dialogs.push_back(std::make_unique<Tfrm_ExportLogFormats>());
    dialogs.push_back(std::make_unique<Tfrm_FrameAdd>());
    dialogs.push_back(std::make_unique<Tfrm_MapGridChangeAngle>());
    dialogs.push_back(std::make_unique<Tfrm_MapGridChangeOrigin>());
    dialogs.push_back(std::make_unique<Tfrm_LogFormatMerge>());
    dialogs.push_back(std::make_unique<Tfrm_TemplateAdd>());
    dialogs.push_back(std::make_unique<Tfrm_HelpAbout>());
    dialogs.push_back(std::make_unique<Tfrm_ChangeLogFormat>());
    // Each dialog is shown before it is measured, and a failure names the dialog by its caption.
    for (const auto& dialog : dialogs) {
        dialog->show();
        EXPECT_GE(dialog->width(), kCaptionWidth(dialog->windowTitle()))
            << dialog->windowTitle().toStdString();
    }
}
