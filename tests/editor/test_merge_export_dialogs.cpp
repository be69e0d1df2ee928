// The merge dialog (checked sources into an existing or a new target, never the
// target into itself) and the export dialog (checked log formats into a new file,
// never onto the file being edited); the exception report asking through the
// prompts.
#include "editor/controls/scripted_prompts.h"
#include "editor/editor_test_support.h"
#include "editor/tfrm_export_log_formats.h"
#include "editor/tfrm_jcl_exception.h"
#include "editor/tfrm_log_format_merge.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileInfo>
#include <QListWidget>
#include <QTreeWidget>

#include <memory>

using edtest::logFormatNames;

namespace {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alpha = container.AddLogFormat(QStringLiteral("Alpha"));
        alpha->FrameDimContainer()->AddFrame(QStringLiteral("Tray"), 1.0, 0.5, 0.1);
        beta = container.AddLogFormat(QStringLiteral("Beta"));
        beta->CoreDiamContainer()->AddCoreDiam(QStringLiteral("NQ"), 0.0476);
        beta->FrameDimContainer()->AddFrame(QStringLiteral("Box"), 1.5, 0.5, 0.1);
    }
    void TearDown() override { EXPECT_EQ(prompts.unusedAnswers(), 0); }

    ScriptedPrompts prompts;
    PromptsScope scope{prompts};
    TkLogFormatContainer container;
    TkLogFormat* alpha = nullptr;
    TkLogFormat* beta = nullptr;
};

// Collects the item texts in index order, so a whole combo box can be compared against one
// QStringList.
QStringList comboTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

TEST_F(DialogTest, MergeListsTheLogFormatsAndOffersANewTarget)
{
    // The window title is checked before any container is set, so it does not depend on
    // setLogFormatContainer.
    Tfrm_LogFormatMerge dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Merge Log Formats"));
    dialog.setLogFormatContainer(&container);
    // This is an ASSERT because item(1) below would be null if the list held fewer than two rows.
    ASSERT_EQ(dialog.lvSourceLogFormats->count(), 2);
    EXPECT_EQ(dialog.lvSourceLogFormats->item(1)->text(), QStringLiteral("Beta"));
    EXPECT_EQ(dialog.lvSourceLogFormats->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.SourceLogFormat(1), beta);
    // Index 0 of the target combo is the new-target entry, and log format i sits at index i + 1.
    // So TargetLogFormat(0) gives nullptr and TargetLogFormat(2) gives Beta, the second log
    // format.
    EXPECT_EQ(comboTexts(dialog.cbxTargetLogFormat),
              QStringList({QStringLiteral("Create new merged log format"), QStringLiteral("Alpha"),
                           QStringLiteral("Beta")}));
    EXPECT_EQ(dialog.cbxTargetLogFormat->currentIndex(), 0);
    EXPECT_EQ(dialog.TargetLogFormat(0), nullptr);
    EXPECT_EQ(dialog.TargetLogFormat(2), beta);
    EXPECT_FALSE(dialog.cbxTargetLogFormat->isEditable());
}

TEST_F(DialogTest, MergeIntoANewTargetNamedAsTyped)
{
    // Both sources are checked and the combo stays at index 0, so the merge goes into a new
    // target. The dialog asks for that target's name, appends a third log format, copies content
    // from both sources and accepts.
    Tfrm_LogFormatMerge dialog;
    dialog.setLogFormatContainer(&container);
    dialog.lvSourceLogFormats->item(0)->setCheckState(Qt::Checked);
    dialog.lvSourceLogFormats->item(1)->setCheckState(Qt::Checked);
    // The answer is queued before actnMergeLogFormatsExecute, because the name is asked during
    // that call.
    prompts.answerText(QStringLiteral("Merged Log Format"));
    dialog.actnMergeLogFormatsExecute();

    const ScriptedPrompts::Question& asked = prompts.lastQuestion();
    EXPECT_EQ(asked.caption, QStringLiteral("Creating new target log format"));
    EXPECT_EQ(asked.text, QStringLiteral("Target log format name:"));
    EXPECT_EQ(asked.value1, QStringLiteral("Merged Log Format"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(container.Count(), 3);
    // The new target is appended after the two existing log formats, at index 2.
    TkLogFormat* merged = container.LogFormat(2);
    EXPECT_EQ(merged->Name(), QStringLiteral("Merged Log Format"));
    // The counts add up from the sources: two frames (Alpha's Tray and Beta's Box) and one core
    // diameter (Beta's NQ). The copied frame keeps Alpha's frame GUID.
    ASSERT_EQ(merged->FrameDimContainer()->Count(), 2);
    EXPECT_EQ(merged->FrameDimContainer()->Frame(0)->IDGUID(),
              alpha->FrameDimContainer()->Frame(0)->IDGUID());
    EXPECT_EQ(merged->CoreDiamContainer()->Count(), 1);
    // The sources are as they were.
    EXPECT_EQ(alpha->FrameDimContainer()->Count(), 1);
}

TEST_F(DialogTest, MergeWithNothingCheckedStillMakesTheNewTarget)
{
    // With nothing checked the name is still asked, and the empty answer is taken as the name of
    // an empty third log format.
    Tfrm_LogFormatMerge dialog;
    dialog.setLogFormatContainer(&container);
    prompts.answerText(QString());
    dialog.actnMergeLogFormatsExecute();
    ASSERT_EQ(container.Count(), 3);
    EXPECT_EQ(container.LogFormat(2)->Name(), QString());
    EXPECT_EQ(container.LogFormat(2)->FrameDimContainer()->Count(), 0);
}

TEST_F(DialogTest, CancellingTheNewTargetsNameLeavesTheDialogOpenAndTheFileAsItWas)
{
    Tfrm_LogFormatMerge dialog;
    dialog.setLogFormatContainer(&container);
    dialog.lvSourceLogFormats->item(0)->setCheckState(Qt::Checked);
    // Cancelling the name prompt adds no log format and leaves the dialog's result not Accepted.
    prompts.cancelText();
    dialog.actnMergeLogFormatsExecute();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(logFormatNames(container),
              QStringList({QStringLiteral("Alpha"), QStringLiteral("Beta")}));
}

TEST_F(DialogTest, MergeIntoAnExistingTargetPassesOverTheTargetItself)
{
    // Beta's own frame GUID is captured before the merge, to show that Beta's frame stays at index
    // 0 afterwards.
    const TkGUID ownFrame = beta->FrameDimContainer()->Frame(0)->IDGUID();
    Tfrm_LogFormatMerge dialog;
    dialog.setLogFormatContainer(&container);
    // Index 2 is Beta, because of the one-entry offset for the new-target entry.
    dialog.cbxTargetLogFormat->setCurrentIndex(2); // Beta
    dialog.lvSourceLogFormats->item(0)->setCheckState(Qt::Checked);
    dialog.lvSourceLogFormats->item(1)->setCheckState(Qt::Checked); // Beta itself
    // Beta is also checked as a source but is passed over. Beta's frames therefore go from 1 to 2,
    // with Alpha's appended, and its core diameters stay at 1 instead of doubling.
    dialog.actnMergeLogFormatsExecute();

    // An existing target needs no name, so no question is asked at all.
    EXPECT_TRUE(prompts.questions().isEmpty());
    EXPECT_EQ(container.Count(), 2);
    ASSERT_EQ(beta->FrameDimContainer()->Count(), 2);
    EXPECT_EQ(beta->FrameDimContainer()->Frame(0)->IDGUID(), ownFrame);
    EXPECT_EQ(beta->FrameDimContainer()->Frame(1)->IDGUID(),
              alpha->FrameDimContainer()->Frame(0)->IDGUID());
    EXPECT_EQ(beta->CoreDiamContainer()->Count(), 1);
}

// --- export of chosen log formats -----------------------------------------------------------

TEST_F(DialogTest, ExportListsTheLogFormatsUncheckedAndSelectsAllOrNone)
{
    Tfrm_ExportLogFormats dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export Log Formats"));
    // Rows appear in container order and are unchecked. Select-all and select-none set every row.
    dialog.setLFContainer(&container);
    EXPECT_EQ(dialog.lvLogFormats->headerItem()->text(0), QStringLiteral("Log format name"));
    ASSERT_EQ(dialog.lvLogFormats->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.lvLogFormats->topLevelItem(0)->text(0), QStringLiteral("Alpha"));
    EXPECT_EQ(dialog.ItemLogFormat(1), beta);
    EXPECT_FALSE(dialog.ItemChecked(0));
    dialog.actnSelectAll->trigger();
    EXPECT_TRUE(dialog.ItemChecked(0) && dialog.ItemChecked(1));
    dialog.actnSelectNone->trigger();
    EXPECT_FALSE(dialog.ItemChecked(0) || dialog.ItemChecked(1));
}

TEST_F(DialogTest, ExportWritesTheCheckedLogFormatsWithTheirIdentities)
{
    testsupport::TempFolder folder;
    Tfrm_ExportLogFormats dialog;
    dialog.setLFContainer(&container);
    // Only row 1 (Beta) is checked.
    dialog.setItemChecked(1, true);
    prompts.answerFile(folder.file(QStringLiteral("chosen")));
    dialog.btnExportClick();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Prompts::FileRequest asked = prompts.lastQuestion().file;
    // The save request offers exactly one file type: a description paired with its pattern.
    EXPECT_EQ(asked.types,
              QList<Prompts::FileType>({{QStringLiteral("Log Format Files *.LogFormats"),
                                         QStringLiteral("*.LogFormats")}}));
    // The file is reopened from disk, so the GUIDs compared below are the ones that were written.
    auto written = edtest::openFile(folder.file(QStringLiteral("chosen.LogFormats")));
    TkLogFormatContainer* copies = written->Project()->LogFormatContainer();
    ASSERT_EQ(logFormatNames(*copies), QStringList({QStringLiteral("Beta")}));
    EXPECT_EQ(copies->LogFormat(0)->IDGUID(), beta->IDGUID());
    EXPECT_EQ(copies->LogFormat(0)->FrameDimContainer()->Frame(0)->IDGUID(),
              beta->FrameDimContainer()->Frame(0)->IDGUID());
}

TEST_F(DialogTest, ExportWithNothingCheckedMakesAnEmptyFileAndCancelWritesNothing)
{
    testsupport::TempFolder folder;
    Tfrm_ExportLogFormats dialog;
    dialog.setLFContainer(&container);
    // The cancelled file request comes first: nothing may be written and the result is not
    // Accepted. The same dialog is then used again.
    prompts.cancelFile();
    dialog.btnExportClick();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    // With no row checked the export still writes a file, and that file holds zero log formats.
    prompts.answerFile(folder.file(QStringLiteral("empty.LogFormats")));
    dialog.btnExportClick();
    EXPECT_EQ(edtest::openFile(folder.file(QStringLiteral("empty.LogFormats")))
                  ->Project()
                  ->LogFormatContainer()
                  ->Count(),
              0);
}

TEST_F(DialogTest, ExportOntoTheFileBeingEditedIsRefused)
{
    testsupport::TempFolder folder;
    const QString fileName = folder.file(QStringLiteral("edited.LogFormats"));
    TkLFProjectContainer open;
    // The project is saved to disk, so the exported path names an existing file and the overwrite
    // question gets asked.
    open.MakeNewProject(fileName);
    TkLogFormatContainer* edited = open.Project()->LogFormatContainer();
    edited->AddLogFormat(QStringLiteral("Precious"));
    open.SaveProject();

    Tfrm_ExportLogFormats dialog;
    dialog.setLFContainer(edited);
    // The same file by another spelling of its path.
    prompts.answerFile(folder.path() + QStringLiteral("/./edited.LogFormats"));
    // TearDown requires every queued answer to be used, so the overwrite question is asked before
    // the export is refused with an error message.
    prompts.answerYes(); // replace the existing file?
    dialog.btnExportClick();

    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompts.lastQuestion().kind, ScriptedPrompts::Kind::Message);
    EXPECT_EQ(prompts.lastQuestion().icon, Prompts::Icon::Error);
    // After the refusal the edited project is still open and unchanged in memory.
    EXPECT_TRUE(open.ProjectIsOpen());
    EXPECT_EQ(logFormatNames(*edited), QStringList({QStringLiteral("Precious")}));
    // Closing and reopening shows the file on disk still holds only Precious.
    open.CloseProject();
    EXPECT_EQ(logFormatNames(*edtest::openFile(fileName)->Project()->LogFormatContainer()),
              QStringList({QStringLiteral("Precious")}));
}

// --- the exception report asks through the prompts ------------------------------------------

TEST(ExceptionReportPrompts, MessagesAndTheSaveDialogGoThroughThePrompts)
{
    ScriptedPrompts prompts;
    PromptsScope scope(prompts);
    // The hooks route the exception report's message box and save dialog through the scripted
    // prompts, so each request can be checked here.
    const TkExceptionDialogHooks& hooks = kExceptionDialogHooks();

    // A plain message arrives as one Message question, with the given caption and text and an
    // error icon.
    hooks.showPlainMessage(QStringLiteral("Lumavex Quillon"), QStringLiteral("Disk full."));
    ASSERT_EQ(prompts.questions().size(), 1);
    EXPECT_EQ(prompts.lastQuestion().kind, ScriptedPrompts::Kind::Message);
    EXPECT_EQ(prompts.lastQuestion().caption, QStringLiteral("Lumavex Quillon"));
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Disk full."));
    EXPECT_EQ(prompts.lastQuestion().icon, Prompts::Icon::Error);

    // The queued path is what chooseSaveFile returns.
    prompts.answerFile(QStringLiteral("/tmp/report.log"));
    EXPECT_EQ(hooks.chooseSaveFile(nullptr, QStringLiteral("Save log as..."),
                                   QStringLiteral("/home/quillon-exception.log"),
                                   QStringLiteral("Log Files (*.log);;All files (*.*)")),
              QStringLiteral("/tmp/report.log"));
    const Prompts::FileRequest asked = prompts.lastQuestion().file;
    EXPECT_EQ(asked.mode, Prompts::FileRequest::Mode::Save);
    EXPECT_EQ(asked.caption, QStringLiteral("Save log as..."));
    EXPECT_EQ(asked.fileName, QStringLiteral("/home/quillon-exception.log"));
    EXPECT_FALSE(asked.confirmOverwrite); // the report is appended
    // The Qt-style filter string is split at ;; into two types. Each type pairs the text before
    // the parentheses with the pattern inside them.
    EXPECT_EQ(asked.types,
              QList<Prompts::FileType>({{QStringLiteral("Log Files"), QStringLiteral("*.log")},
                                        {QStringLiteral("All files"), QStringLiteral("*.*")}}));
    // A cancelled file request makes chooseSaveFile return an empty string.
    prompts.cancelFile();
    EXPECT_EQ(hooks.chooseSaveFile(nullptr, QStringLiteral("Save log as..."), QString(),
                                   QStringLiteral("Log Files (*.log)")),
              QString());
}
