// Enter presses each dialog's own default button, and no other button takes it.
#include "editor/controls/archive_progress_dialog.h"
#include "editor/tfrm_change_log_format.h"
#include "editor/tfrm_data_marker_add.h"
#include "editor/tfrm_export_log_formats.h"
#include "editor/tfrm_frame_add.h"
#include "editor/tfrm_help_about.h"
#include "editor/tfrm_jcl_exception.h"
#include "editor/tfrm_log_format_merge.h"
#include "editor/tfrm_map_grid_change_angle.h"
#include "editor/tfrm_map_grid_change_origin.h"
#include "editor/tfrm_splash_screen.h"
#include "editor/tfrm_template_add.h"
#include "editor/tfrm_template_col_assign_l_table.h"
#include "editor/tfrm_template_column_add.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"

#include "controls/default_button_support.h"
#include "element_editor_test_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

using namespace edtest;

namespace {

struct DefaultCase {
    std::function<std::unique_ptr<QDialog>()> make;
    // The button Enter presses, nullptr for a dialog without one.
    std::function<QPushButton*(QDialog*)> defaultButton;
};

template <typename D> DefaultCase defaultCase(QPushButton* D::* aButton)
{
    return {[] { return std::make_unique<D>(); },
            [aButton](QDialog* aDialog) { return static_cast<D*>(aDialog)->*aButton; }};
}

template <typename D> DefaultCase noDefaultCase()
{
    return {[] { return std::make_unique<D>(); }, [](QDialog*) -> QPushButton* { return nullptr; }};
}

} // namespace

TEST(DialogDefaultButtons, EachDialogHasTheDefaultItNames)
{
    const DefaultCase cases[] = {
        defaultCase(&Tfrm_FrameAdd::btnOK),
        defaultCase(&Tfrm_DataMarkerAdd::btnOK),
        defaultCase(&Tfrm_TemplateAdd::btnOK),
        defaultCase(&Tfrm_TemplateColumnAdd::btnOK),
        defaultCase(&Tfrm_TemplateColAssignLTable::btnSaveAndClose),
        defaultCase(&Tfrm_MapGridChangeAngle::btnOK),
        defaultCase(&Tfrm_MapGridChangeOrigin::btnOK),
        defaultCase(&Tfrm_LogFormatMerge::btnMerge),
        defaultCase(&Tfrm_ExportLogFormats::btnExport),
        defaultCase(&Tfrm_ChangeLogFormat::btnOK),
        defaultCase(&Tfrm_HelpAbout::btnOK),
        defaultCase(&Tfrm_JCLException::OkBtn),
        noDefaultCase<Tfrm_SplashScreen>(),
        noDefaultCase<Tfrm_ArchiveShowProgress>(),
    };
    for (const DefaultCase& c : cases) {
        const std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        QCoreApplication::processEvents();
        SCOPED_TRACE(dialog->metaObject()->className());
        testsupport::expectOnlyDefault(dialog.get(), c.defaultButton(dialog.get()));
        dialog->hide();
    }
}

namespace {

struct AssignDialogTest : EditorTest {
    TkLogFormat logFormat;
    TkLookupTableContainer* tables = logFormat.LookupTableContainer();
    TkLookupTable* rock = tables->AddTable(QStringLiteral("Rock"));
    TkLookupTable* fill = tables->AddTable(QStringLiteral("Fill"));
    TkDataMarker* joints = logFormat.DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 3);
    TkTemplate* aTemplate = logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Joints"), joints);
    TkTemplateColumn* column =
        aTemplate->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Infill"), nullptr);
};

} // namespace

// A table's name typed into the list and Enter: the table is assigned and the dialog
// closes; no new table is made over the choice.
TEST_F(AssignDialogTest, EnterInTheListAssignsAndCloses)
{
    Tfrm_TemplateColAssignLTable dialog;
    dialog.setLookupTableContainer(tables);
    dialog.setTemplateColumn(column);
    dialog.show();
    QLineEdit* typed = dialog.cbxLookupTables->lineEdit();
    ASSERT_NE(typed, nullptr);
    typed->clear();
    QTest::keyClicks(typed, QStringLiteral("Fill"));
    QTest::keyClick(typed, Qt::Key_Return);

    EXPECT_EQ(column->LookupTable(), fill);
    EXPECT_EQ(tables->Count(), 2) << "no table was created";
    EXPECT_TRUE(prompts.questions().isEmpty()) << "nothing was asked";
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
