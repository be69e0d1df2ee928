// Templates: the list of template cards with its add dialog, the template editor
// with its column cards, the add-column dialog and the lookup-table assignment.
#include "editor/controls/tk_validated_edit.h"
#include "editor/tfrm_lookup_table_edit.h"
#include "editor/tfrm_template_add.h"
#include "editor/tfrm_template_col_assign_l_table.h"
#include "editor/tfrm_template_column_add.h"
#include "editor/tfrm_template_column_edit.h"
#include "editor/tfrm_template_edit.h"
#include "editor/tfrm_template_list_display.h"
#include "editor/tk_element_drag.h"
#include "editor/tk_element_list_view.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_log_format.h"

#include "element_editor_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <utility>

using namespace edtest;

namespace {

// Chooses an entry of a combo box as a person does.
void choose(QComboBox* aBox, int aIndex)
{
    // setCurrentIndex alone does not emit QComboBox::activated, which Qt emits only for user
    // interaction. It is emitted here by hand so that handlers connected to a user's choice run.
    aBox->setCurrentIndex(aIndex);
    Q_EMIT aBox->activated(aIndex);
}

QStringList items(const QComboBox* aBox)
{
    QStringList result;
    for (int i = 0; i < aBox->count(); ++i)
        result << aBox->itemText(i);
    return result;
}

// Counts the broadcasts of one radio.
class Counter : public TkRadio {
public:
    // ListenTo subscribes to the radio, and each broadcast it sends calls doReceive once, so count
    // is the number of changes announced.
    explicit Counter(TkRadio* aRadio) { ListenTo(aRadio); }
    int count = 0;

protected:
    void doReceive(TkRadio*) override { ++count; }
};

// Members are initialised in declaration order, so markers exists before joints and lithology are
// added through it.
struct TemplateFixture : EditorTest {
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    TkTemplateContainer* templates = logFormat.TemplateContainer();
    TkLookupTableContainer* tables = logFormat.LookupTableContainer();
    TkDataMarker* joints = markers->AddDataMarker(QStringLiteral("Joints"), 3);
    TkDataMarker* lithology = markers->AddDataMarker(QStringLiteral("Lithology"), 4);

    void SetUp() override
    {
        EditorTest::SetUp();
        logFormat.MakeNewIDGUID();
        // Cards show 0x000000FF as QColor(255, 0, 0) and 0x00FF0000 as QColor(0, 0, 255), so the
        // lowest byte is red.
        joints->setColor(0x000000FF);
    }
};

struct TemplateListTest : TemplateFixture {
    Tfrm_TemplateListDisplay display;

    void SetUp() override
    {
        TemplateFixture::SetUp();
        display.resize(800, 400);
        display.show();
        display.setTemplateContainer(templates);
        display.setDataMarkerContainer(markers);
    }
    Tfrm_TemplateEditSmall* card(const TkTemplate* aTemplate) const
    {
        // The syncer maps each template to its card. It gives nullptr when there is none, which
        // the tests check with ASSERT_NE.
        return display.TLSyncer()->CardOf(aTemplate);
    }
};

} // namespace

TEST_F(TemplateListTest, AddDialogNeedsANameAndAMarker)
{
    // With no templates there are no cards, and only New is enabled.
    EXPECT_TRUE(display.TLSyncer()->Cards().empty());
    EXPECT_TRUE(display.actnTemplateNew->isEnabled());
    EXPECT_FALSE(display.actnTemplateMoveLeft->isEnabled());
    EXPECT_FALSE(display.actnTemplateMoveRight->isEnabled());
    EXPECT_FALSE(display.actnTemplateDelete->isEnabled());

    onDialog<Tfrm_TemplateAdd>([](Tfrm_TemplateAdd* dialog) {
        EXPECT_EQ(dialog->edtTemplateName->text(), QStringLiteral("Custom Template"));
        EXPECT_EQ(items(dialog->cbxDataType), (QStringList{"Joints", "Lithology"}));
        // The marker combo starts with no entry (-1). OK is enabled only while both a name and a
        // marker are set.
        EXPECT_EQ(dialog->cbxDataType->currentIndex(), -1);
        EXPECT_FALSE(dialog->btnOK->isEnabled());
        choose(dialog->cbxDataType, 0);
        EXPECT_TRUE(dialog->btnOK->isEnabled());
        dialog->edtTemplateName->clear();
        EXPECT_FALSE(dialog->btnOK->isEnabled());
        // Real keystrokes are used so that the text-change handling that re-enables OK runs.
        QTest::keyClicks(dialog->edtTemplateName, QStringLiteral("Joint log"));
        dialog->btnOK->click();
        return dialog->result();
    });
    display.actnTemplateNew->trigger();
    ASSERT_EQ(templates->Count(), 1);
    TkTemplate* aTemplate = templates->Template(0);
    EXPECT_EQ(aTemplate->Name(), QStringLiteral("Joint log"));
    // Index 0 of the marker combo is Joints, the first marker added.
    EXPECT_EQ(aTemplate->DataMarker(), joints);
    Tfrm_TemplateEditSmall* c = card(aTemplate);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Title(), QStringLiteral("Joint log"));
    EXPECT_EQ(c->lblDataMarkerName->text(), QStringLiteral("Joints"));
    EXPECT_EQ(c->lblDataMarkerType->text(), QStringLiteral("Structure"));
    EXPECT_EQ(c->MarkerColorShown(), QColor(255, 0, 0));
    // The marker is changed after the card exists, and the card shows the new colour and name
    // without being set up again.
    joints->setColor(0x00FF0000);
    joints->setName(QStringLiteral("Fractures"));
    EXPECT_EQ(c->MarkerColorShown(), QColor(0, 0, 255)) << "the card follows the marker";
    EXPECT_EQ(c->lblDataMarkerName->text(), QStringLiteral("Fractures"));

    onDialog<Tfrm_TemplateAdd>([](Tfrm_TemplateAdd* dialog) {
        // Cancel adds nothing even after a marker was chosen, so the count stays at 1.
        choose(dialog->cbxDataType, 1);
        dialog->btnCancel->click();
        return dialog->result();
    });
    display.actnTemplateNew->trigger();
    EXPECT_EQ(templates->Count(), 1);
}

TEST_F(TemplateListTest, CardsRenameMoveDeleteAndDrag)
{
    TkTemplate* first = templates->AddTemplate(QStringLiteral("First"), joints);
    TkTemplate* second = templates->AddTemplate(QStringLiteral("Second"), lithology);

    // The answer is queued before the rename. The prompt offers the current name First as its
    // value.
    prompts.answerText(QStringLiteral("Renamed"));
    card(first)->actnTemplateRename->trigger();
    EXPECT_EQ(prompts.lastQuestion().caption, QStringLiteral("Rename template"));
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("New template name:"));
    EXPECT_EQ(prompts.lastQuestion().value1, QStringLiteral("First"));
    EXPECT_EQ(card(first)->Title(), QStringLiteral("Renamed"));

    // Clicking the title selects First at index 0, so move-left is disabled. Moving right puts it
    // at index 1 both in the container and in the flow control, and as the last card it cannot
    // move right again.
    clickTitle(card(first));
    EXPECT_FALSE(display.actnTemplateMoveLeft->isEnabled());
    display.actnTemplateMoveRight->trigger();
    EXPECT_EQ(templates->IndexOf(first), 1);
    EXPECT_EQ(display.kFlowControl1->GetControlIndex(card(first)), 1);
    EXPECT_FALSE(display.actnTemplateMoveRight->isEnabled());
    EXPECT_TRUE(display.actnTemplateMoveLeft->isEnabled());

    // The drag data is owned by the test through unique_ptr. It carries the element kind, the
    // template's serial and its log format's GUID.
    std::unique_ptr<QMimeData> data(card(second)->MakeDragData());
    TkElementDrag drag;
    ASSERT_TRUE(TkElementDrag::fromMimeData(data.get(), drag));
    EXPECT_EQ(drag.kind, QStringLiteral("TkTemplate"));
    EXPECT_EQ(drag.serial, second->serial());
    EXPECT_EQ(drag.logFormatID, logFormat.IDGUID());

    // Answering No keeps both templates. Answering Yes removes the selected one (First), clears
    // the selection and disables delete.
    prompts.answerNo();
    display.actnTemplateDelete->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected template?"));
    EXPECT_EQ(templates->Count(), 2);
    prompts.answerYes();
    display.actnTemplateDelete->trigger();
    EXPECT_EQ(templates->Count(), 1);
    EXPECT_EQ(display.SelectedTemplate(), nullptr);
    EXPECT_FALSE(display.actnTemplateDelete->isEnabled());
}

TEST_F(TemplateListTest, ATemplateWithoutMarkerSaysSo)
{
    // The template gets its name only after it is added, and the card's title still follows.
    TkTemplate* orphan = templates->AddTemplate(templates->MakeTemplate());
    orphan->setName(QStringLiteral("Orphan"));
    Tfrm_TemplateEditSmall* c = card(orphan);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lblDataMarkerName->text(), QStringLiteral("No data marker assigned"));
    EXPECT_EQ(c->lblDataMarkerType->text(), QStringLiteral("No data marker assigned"));
    EXPECT_EQ(c->Title(), QStringLiteral("Orphan"));
}

namespace {

struct TemplateEditTest : TemplateFixture {
    // Initialised after TemplateFixture's members, so templates and joints already exist here.
    TkTemplate* aTemplate = templates->AddTemplate(QStringLiteral("Joint log"), joints);
    Tfrm_TemplateEdit editor;

    void SetUp() override
    {
        TemplateFixture::SetUp();
        editor.resize(900, 500);
        editor.show();
        editor.setTemplate(aTemplate);
    }
    Tfrm_TemplateColumnEdit* card(const TkTemplateColumn* aColumn) const
    {
        return editor.ColumnSyncer()->CardOf(aColumn);
    }
    // Card titles in card order, which the tests expect to match column order.
    QStringList headings() const
    {
        QStringList result;
        for (const Tfrm_TemplateColumnEdit* c : editor.ColumnSyncer()->Cards())
            result << c->Title();
        return result;
    }
    // Adds a column through the dialog: the type at aTypeIndex, then the heading.
    void addColumn(int aTypeIndex, const QString& aHeading, int aTableIndex = -1)
    {
        onDialog<Tfrm_TemplateColumnAdd>([=](Tfrm_TemplateColumnAdd* dialog) {
            choose(dialog->cbxColumnType, aTypeIndex);
            if (aTableIndex >= 0)
                choose(dialog->cbxLookupTable, aTableIndex);
            dialog->edtColumnName->setText(aHeading);
            dialog->btnOK->click();
            return dialog->result();
        });
        editor.actnAddColumn->trigger();
    }
};

} // namespace

TEST_F(TemplateEditTest, HeaderShowsTheTemplateAndItsMarker)
{
    EXPECT_EQ(editor.lblTemplateName->text(), QStringLiteral("Joint log"));
    EXPECT_EQ(editor.lblDMName->text(), QStringLiteral("Joints"));
    EXPECT_EQ(editor.pnlDMColor->palette().color(QPalette::Window), QColor(255, 0, 0));
    aTemplate->setName(QStringLiteral("Joints 2"));
    EXPECT_EQ(editor.lblTemplateName->text(), QStringLiteral("Joints 2"));

    TkTemplate* orphan = templates->AddTemplate(templates->MakeTemplate());
    editor.setTemplate(orphan);
    EXPECT_EQ(editor.lblDMName->text(), QStringLiteral("<no data marker assigned>"));

    templates->RemoveTemplate(orphan);
    EXPECT_EQ(editor.Template(), nullptr);
    EXPECT_EQ(editor.lblTemplateName->text(), QStringLiteral("<no template assigned>"));
    EXPECT_EQ(editor.lblDMName->text(), QStringLiteral("<no data marker assigned>"));
    EXPECT_FALSE(editor.actnAddColumn->isEnabled());
}

TEST_F(TemplateEditTest, AddColumnGoesBehindTheSelectedCardAndSelectsTheNewOne)
{
    // The first column lands at index 0 and is selected, so Roughness goes behind it at index 1
    // and is selected in turn.
    addColumn(0, QStringLiteral("Aperture"));
    addColumn(0, QStringLiteral("Roughness"));
    EXPECT_EQ(headings(), (QStringList{"Aperture", "Roughness"}))
        << "the new column is selected, the next goes behind it";
    EXPECT_EQ(editor.SelectedColumn(), aTemplate->Column(1));

    // A Ctrl-click on the selected card clears the selection. With nothing selected, First is
    // added at the front, index 0.
    clickTitle(card(aTemplate->Column(1)), Qt::ControlModifier);
    EXPECT_EQ(editor.SelectedColumn(), nullptr);
    addColumn(0, QStringLiteral("First"));
    EXPECT_EQ(headings(), (QStringList{"First", "Aperture", "Roughness"}));

    TkLookupTable* fill = tables->AddTable(QStringLiteral("Fill"));
    // Selecting Aperture (now index 1) puts Fill type at index 2, between Aperture and Roughness.
    // Table index 0 is Fill, the only table.
    clickTitle(card(aTemplate->Column(1)));
    addColumn(0, QStringLiteral("Fill type"), 0);
    EXPECT_EQ(headings(), (QStringList{"First", "Aperture", "Fill type", "Roughness"}));
    EXPECT_EQ(aTemplate->Column(2)->LookupTable(), fill);
    EXPECT_EQ(editor.SelectedColumn(), aTemplate->Column(2));

    // A cancelled dialog adds no column, even with a heading typed.
    onDialog<Tfrm_TemplateColumnAdd>([](Tfrm_TemplateColumnAdd* dialog) {
        dialog->edtColumnName->setText(QStringLiteral("Never"));
        dialog->btnCancel->click();
        return dialog->result();
    });
    editor.actnAddColumn->trigger();
    EXPECT_EQ(aTemplate->ColumnCount(), 4);
}

TEST_F(TemplateEditTest, AddColumnDialogOffersTheTypesOfTheDataTypeAsItIsNow)
{
    // Structure types were allowed once; the template is now a free one.
    aTemplate->setDataMarker(markers->AddDataMarker(QStringLiteral("Notes"), 1));
    // The template's AutomaticColumnTypes is larger than the dtFree set, yet the dialog offers
    // only the dtFree set. The offer therefore follows the marker's current data type.
    ASSERT_GT(aTemplate->AutomaticColumnTypes().size(),
              TkTemplateColumn::AllowedAutomaticTypes(TkTemplate::dtFree).size());
    TkLookupTable* fill = tables->AddTable(QStringLiteral("Fill"));
    onDialog<Tfrm_TemplateColumnAdd>([&](Tfrm_TemplateColumnAdd* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add new template column"));
        EXPECT_EQ(dialog->OfferedTypes(),
                  TkTemplateColumn::AllowedAutomaticTypes(TkTemplate::dtFree));
        EXPECT_EQ(dialog->cbxColumnType->currentIndex(), 0);
        EXPECT_EQ(dialog->edtColumnName->text(), QString());
        EXPECT_FALSE(dialog->btnOK->isEnabled()) << "no heading";
        EXPECT_TRUE(dialog->cbxLookupTable->isEnabled());

        // Choosing a table while the heading is empty fills the heading with the table's name.
        choose(dialog->cbxLookupTable, 0);
        EXPECT_EQ(dialog->edtColumnName->text(), QStringLiteral("Fill"));
        EXPECT_EQ(dialog->LookupTable(), fill);
        // The position of atCreatedDateTime in the offered list, found by distance from begin.
        const int created =
            static_cast<int>(std::find(dialog->OfferedTypes().begin(), dialog->OfferedTypes().end(),
                                       TkTemplateColumn::atCreatedDateTime) -
                             dialog->OfferedTypes().begin());
        // Picking this type replaces the heading with the type's name, disables the table combo
        // and clears the chosen table.
        choose(dialog->cbxColumnType, created);
        EXPECT_EQ(dialog->edtColumnName->text(),
                  TkTemplateColumn::AutoTypeToString(TkTemplateColumn::atCreatedDateTime));
        EXPECT_FALSE(dialog->cbxLookupTable->isEnabled());
        EXPECT_EQ(dialog->LookupTable(), nullptr) << "the table choice is cleared";
        dialog->edtColumnName->clear();
        EXPECT_FALSE(dialog->btnOK->isEnabled());
        QTest::keyClicks(dialog->edtColumnName, QStringLiteral("Logged at"));
        dialog->btnOK->click();
        return dialog->result();
    });
    editor.actnAddColumn->trigger();
    ASSERT_EQ(aTemplate->ColumnCount(), 1);
    EXPECT_EQ(aTemplate->Column(0)->AutomaticType(), TkTemplateColumn::atCreatedDateTime);
    EXPECT_EQ(aTemplate->Column(0)->Name(), QStringLiteral("Logged at"));
    EXPECT_EQ(aTemplate->Column(0)->LookupTable(), nullptr);
}

TEST_F(TemplateEditTest, DeleteAsksAndMovesFollowTheSelection)
{
    TkTemplateColumn* a = aTemplate->AddColumn(TkTemplateColumn::atManual, "A", nullptr);
    // B goes behind A, so the order is A, B.
    TkTemplateColumn* b = aTemplate->AddColumn(TkTemplateColumn::atManual, "B", a);
    EXPECT_FALSE(editor.actnDeleteColumn->isEnabled());
    clickTitle(card(a));
    EXPECT_FALSE(editor.actnMoveColUp->isEnabled());
    // Moving A down swaps it with B. The selection stays on A, and A, now last, cannot move down.
    editor.actnMoveColDown->trigger();
    EXPECT_EQ(headings(), (QStringList{"B", "A"}));
    EXPECT_EQ(editor.SelectedColumn(), a);
    EXPECT_FALSE(editor.actnMoveColDown->isEnabled());
    editor.actnMoveColUp->trigger();
    EXPECT_EQ(headings(), (QStringList{"A", "B"}));

    // No keeps both columns. Yes removes the selected A, leaves B at index 0 and clears the
    // selection.
    prompts.answerNo();
    editor.actnDeleteColumn->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected column?"));
    EXPECT_EQ(aTemplate->ColumnCount(), 2);
    prompts.answerYes();
    editor.actnDeleteColumn->trigger();
    EXPECT_EQ(headings(), (QStringList{"B"}));
    EXPECT_EQ(editor.SelectedColumn(), nullptr);
    EXPECT_EQ(aTemplate->Column(0), b);
}

TEST_F(TemplateEditTest, ColumnCardEditsItsColumn)
{
    TkTemplateColumn* column = aTemplate->AddColumn(TkTemplateColumn::atManual, "Spacing", nullptr);
    Tfrm_TemplateColumnEdit* c = card(column);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lblColType->text(),
              TkTemplateColumn::AutoTypeToString(TkTemplateColumn::atManual));
    // A new manual column is text, so decimal places show N/A and both decimal actions stay
    // disabled.
    EXPECT_TRUE(c->rbText->isChecked());
    EXPECT_EQ(c->lblDecimalPlaces->text(), QStringLiteral("N/A"));
    EXPECT_FALSE(c->actnMoreDecimals->isEnabled());
    EXPECT_FALSE(c->actnLessDecimals->isEnabled());
    EXPECT_EQ(c->lblLookupTableName->text(), QStringLiteral("<none>"));
    EXPECT_TRUE(c->lvLookupTableView->isHidden()) << "no list column";
    EXPECT_TRUE(c->actnAssignLookupTable->isEnabled());

    // Switching to numeric starts at 0 decimals, where less is disabled. Seven presses of more
    // stop at 5 and disable more, and one press of less gives 4.
    c->rbNumeric->click();
    EXPECT_TRUE(column->IsNumeric());
    EXPECT_EQ(c->lblDecimalPlaces->text(), QStringLiteral("0"));
    EXPECT_FALSE(c->actnLessDecimals->isEnabled());
    for (int i = 0; i < 7; ++i)
        c->actnMoreDecimals->trigger();
    EXPECT_EQ(column->DecimalPlaces(), 5) << "at most five";
    EXPECT_FALSE(c->actnMoreDecimals->isEnabled());
    EXPECT_EQ(c->lblDecimalPlaces->text(), QStringLiteral("5"));
    c->actnLessDecimals->trigger();
    EXPECT_EQ(column->DecimalPlaces(), 4);

    c->ckNotNull->click();
    EXPECT_TRUE(column->IsNotNull());
    // The heading prompt's answer becomes the card's title.
    prompts.answerText(QStringLiteral("Joint spacing"));
    c->actnColTitleEdit->trigger();
    EXPECT_EQ(prompts.lastQuestion().caption, QStringLiteral("Edit column heading"));
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("New column heading: "));
    EXPECT_EQ(c->Title(), QStringLiteral("Joint spacing"));

    // Back to text, the decimal places show N/A again.
    c->rbText->click();
    EXPECT_FALSE(column->IsNumeric());
    EXPECT_EQ(c->lblDecimalPlaces->text(), QStringLiteral("N/A"));
}

// The cards of columns a template holds when it is opened belong to that template
// from the start, also after another template was shown.
TEST_F(TemplateFixture, CardsOfAnOpenedTemplateBelongToIt)
{
    TkTemplate* first = templates->AddTemplate(QStringLiteral("Joint log"), joints);
    TkTemplateColumn* infill = first->AddColumn(TkTemplateColumn::atManual, "Infill", nullptr);
    TkTemplate* second = templates->AddTemplate(QStringLiteral("Lithology log"), lithology);
    TkTemplateColumn* rock = second->AddColumn(TkTemplateColumn::atManual, "Rock", nullptr);
    Tfrm_TemplateEdit editor;
    editor.show();

    // The pairs run in order, so the second check happens after another template was shown in the
    // same editor.
    for (auto [shown, column] : {std::pair{first, infill}, std::pair{second, rock}}) {
        editor.setTemplate(shown);
        Tfrm_TemplateColumnEdit* card = editor.ColumnSyncer()->CardOf(column);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->Template(), shown) << column->Name().toStdString();
        EXPECT_TRUE(card->actnAssignLookupTable->isEnabled()) << column->Name().toStdString();
    }
}

TEST_F(TemplateEditTest, DefaultValueStoresEveryEditWhereTheCursorIs)
{
    TkTemplateColumn* column = aTemplate->AddColumn(TkTemplateColumn::atManual, "Depth", nullptr);
    column->setIsNumeric(true);
    column->setDefaultValue(QStringLiteral("15"));
    Tfrm_TemplateColumnEdit* c = card(column);
    TkValidatedEdit* edit = c->edtDefaultValue;
    EXPECT_EQ(edit->text(), QStringLiteral("15"));

    // The counter starts after setDefaultValue("15"), so only the keystrokes below are counted.
    Counter counter(column);
    edit->setFocus();
    // With the cursor at 1 in 15, typing 2 gives 125 and the cursor moves to 2. A period then
    // gives 12.5 with the cursor at 3, one broadcast for each keystroke.
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_2);
    EXPECT_EQ(column->DefaultValue(), QStringLiteral("125"));
    EXPECT_EQ(edit->cursorPosition(), 2) << "the cursor stays where the user typed";
    QTest::keyClick(edit, Qt::Key_Period);
    EXPECT_EQ(column->DefaultValue(), QStringLiteral("12.5"));
    EXPECT_EQ(edit->cursorPosition(), 3);
    EXPECT_EQ(counter.count, 2) << "one change of the column a keystroke";
    EXPECT_EQ(edit->Color(), QColor(Qt::white));

    // An x makes 12.x5, which is stored as typed while the edit turns red.
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ(column->DefaultValue(), QStringLiteral("12.x5")) << "an invalid value is kept";
    EXPECT_EQ(edit->Color(), QColor(Qt::red));

    // A value set on the column directly replaces the text and clears the red.
    column->setDefaultValue(QStringLiteral("7"));
    EXPECT_EQ(edit->text(), QStringLiteral("7")) << "a change made elsewhere shows";
    EXPECT_EQ(edit->Color(), QColor(Qt::white));
}

TEST_F(TemplateEditTest, ComputedAndListColumnsShowWhatTheyHave)
{
    TkTemplateColumn* computed =
        aTemplate->AddColumn(TkTemplateColumn::atStdDepth, "Depth", nullptr);
    Tfrm_TemplateColumnEdit* c = card(computed);
    // An automatic Std Depth column has no editable kind. Its value widgets are hidden and table
    // assignment is disabled.
    EXPECT_EQ(c->lblColType->text(), QStringLiteral("Std Depth"));
    EXPECT_FALSE(c->rbNumeric->isEnabled());
    EXPECT_FALSE(c->rbText->isEnabled());
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             c->ckNotNull, c->edtDefaultValue, c->lblDefaultValue, c->lblAssignedLookupLabel,
             c->lblLookupTableName, c->lvLookupTableView})
        EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(c->actnAssignLookupTable->isEnabled());

    TkLookupTable* table = tables->AddTable(QStringLiteral("Sizes"));
    table->AddTableValue(QStringLiteral("2.5"), QStringLiteral("fine"));
    table->AddTableValue(QStringLiteral("big"), QStringLiteral("coarse"));
    TkTemplateColumn* list = aTemplate->AddColumn(TkTemplateColumn::atManual, "Size", computed);
    list->setIsNumeric(true);
    // With two decimals the numeric value 2.5 is listed as 2.50, while the non-numeric big is
    // listed unchanged.
    list->setDecimalPlaces(2);
    list->setLookupTable(table);
    Tfrm_TemplateColumnEdit* lc = card(list);
    EXPECT_FALSE(lc->lvLookupTableView->isHidden());
    EXPECT_EQ(lc->lblLookupTableName->text(), QStringLiteral("Sizes"));
    ASSERT_EQ(lc->lvLookupTableView->topLevelItemCount(), 2);
    EXPECT_EQ(lc->lvLookupTableView->topLevelItem(0)->text(0), QStringLiteral("2.50"));
    EXPECT_EQ(lc->lvLookupTableView->topLevelItem(1)->text(0), QStringLiteral("big"));
    EXPECT_EQ(lc->lvLookupTableView->topLevelItem(1)->text(1), QStringLiteral("coarse"));
    // A value added to the table afterwards appears in the card's list.
    table->AddTableValue(QStringLiteral("3"), QStringLiteral("medium"));
    EXPECT_EQ(lc->lvLookupTableView->topLevelItemCount(), 3) << "the table's values follow";
}

TEST_F(TemplateEditTest, AssignDialogChangesNothingUntilTheUserChooses)
{
    TkLookupTable* rock = tables->AddTable(QStringLiteral("Rock"));
    TkLookupTable* fill = tables->AddTable(QStringLiteral("Fill"));
    TkTemplateColumn* column = aTemplate->AddColumn(TkTemplateColumn::atManual, "Infill", nullptr);
    column->setLookupTable(fill);

    // A list column whose table is not here (as a record may hold it) keeps its link.
    TkTemplateColumn* unlinked = aTemplate->AddColumn(TkTemplateColumn::atManual, "Old", column);
    {
        // The table exists only inside this block. After it, the column keeps the table's GUID and
        // still counts as a list column, but LookupTable() finds no table in tables.
        TkLookupTable elsewhere;
        elsewhere.MakeNewIDGUID();
        unlinked->setLookupTable(&elsewhere);
    }
    const TkGUID keptLink = unlinked->LookupTableGUID();
    ASSERT_TRUE(unlinked->IsList());
    ASSERT_EQ(unlinked->LookupTable(), nullptr);

    Counter counter(column);
    Counter unlinkedCounter(unlinked);
    onDialog<Tfrm_TemplateColAssignLTable>([&](Tfrm_TemplateColAssignLTable* dialog) {
        EXPECT_EQ(items(dialog->cbxLookupTables), (QStringList{"<none>", "Rock", "Fill"}));
        EXPECT_EQ(dialog->cbxLookupTables->currentIndex(), 2);
        EXPECT_FALSE(dialog->CbxLTSyncer()->FrmLTEdit()->isHidden());
        EXPECT_EQ(dialog->CbxLTSyncer()->FrmLTEdit()->LookupTable(), fill);
        EXPECT_EQ(counter.count, 0) << "opening changes nothing";

        // Each choice is written to the column at once. Index 1 sets Rock, and index 0 clears the
        // table, so the column is no longer a list and the table editor hides.
        choose(dialog->cbxLookupTables, 1);
        EXPECT_EQ(column->LookupTable(), rock) << "a choice is written at once";
        EXPECT_EQ(dialog->CbxLTSyncer()->FrmLTEdit()->LookupTable(), rock);
        choose(dialog->cbxLookupTables, 0);
        EXPECT_EQ(column->LookupTable(), nullptr);
        EXPECT_FALSE(column->IsList());
        EXPECT_TRUE(dialog->CbxLTSyncer()->FrmLTEdit()->isHidden());

        // The prompt offers New Lookup Table. The answer Minerals is appended as a third table, at
        // combo index 3, and selected.
        prompts.answerText(QStringLiteral("Minerals"));
        dialog->btnCreateNewLookupTable->click();
        EXPECT_EQ(prompts.lastQuestion().caption, QStringLiteral("Create lookup table"));
        EXPECT_EQ(prompts.lastQuestion().value1, QStringLiteral("New Lookup Table"));
        EXPECT_EQ(items(dialog->cbxLookupTables),
                  (QStringList{"<none>", "Rock", "Fill", "Minerals"}));
        EXPECT_EQ(dialog->cbxLookupTables->currentIndex(), 3);
        dialog->btnSaveAndClose->click();
        return dialog->result();
    });
    card(column)->actnAssignLookupTable->trigger();
    ASSERT_EQ(tables->Count(), 3);
    // Saving leaves the column on Minerals, table 2, and its card shows the name.
    EXPECT_EQ(column->LookupTable(), tables->Table(2));
    EXPECT_EQ(card(column)->lblLookupTableName->text(), QStringLiteral("Minerals"));

    onDialog<Tfrm_TemplateColAssignLTable>([&](Tfrm_TemplateColAssignLTable* dialog) {
        EXPECT_EQ(dialog->cbxLookupTables->currentIndex(), 0);
        EXPECT_TRUE(dialog->CbxLTSyncer()->FrmLTEdit()->isHidden());
        tables->AddTable(QStringLiteral("Added meanwhile"));
        EXPECT_EQ(dialog->cbxLookupTables->count(), 5);
        // Closing without a choice broadcasts nothing, and the column keeps its list link and
        // GUID.
        dialog->close();
        return dialog->result();
    });
    card(unlinked)->actnAssignLookupTable->trigger();
    EXPECT_EQ(unlinkedCounter.count, 0);
    EXPECT_TRUE(unlinked->IsList());
    EXPECT_EQ(unlinked->LookupTableGUID(), keptLink);
}
