// Enter presses each dialog's own default button, and no other button takes it.
#include "editor/tfrm_template_col_assign_l_table.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"

#include "controls/default_button_support.h"
#include "editor_dialogs_support.h"
#include "element_editor_test_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace edtest;

// Every dialog listed by editorDialogs() is built, shown and checked in turn: only the button it
// names as default may be the default, alongside the cancel button it names.
TEST(DialogDefaultButtons, EachDialogHasTheDefaultItNames)
{
    for (const EditorDialog& c : editorDialogs()) {
        const std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        // Pending events are handled first, so the check sees the dialog's state after it has been
        // shown.
        QCoreApplication::processEvents();
        // The trace names the dialog class, so a failure shows which dialog broke the rule.
        SCOPED_TRACE(dialog->metaObject()->className());
        testsupport::expectOnlyDefault(dialog.get(), c.defaultButton(dialog.get()),
                                       c.cancelButton(dialog.get()));
        dialog->hide();
    }
}

namespace {

// Fixture with two lookup tables, Rock and Fill, and a template whose one manual column has no
// table yet.
struct AssignDialogTest : EditorTest {
    TkLogFormat logFormat;
    TkLookupTableContainer* tables = logFormat.LookupTableContainer();
    TkLookupTable* rock = tables->AddTable(QStringLiteral("Rock"));
    TkLookupTable* fill = tables->AddTable(QStringLiteral("Fill"));
    TkDataMarker* joints =
        logFormat.DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 3);
    TkTemplate* aTemplate =
        logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Joints"), joints);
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
    // The editable combo may already show text, so it is cleared before "Fill" is typed.
    typed->clear();
    QTest::keyClicks(typed, QStringLiteral("Fill"));
    // Return on the typed name picks the existing table, asks nothing and accepts the dialog; the
    // table count stays at two.
    QTest::keyClick(typed, Qt::Key_Return);

    EXPECT_EQ(column->LookupTable(), fill);
    EXPECT_EQ(tables->Count(), 2) << "no table was created";
    EXPECT_TRUE(prompts.questions().isEmpty()) << "nothing was asked";
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
