// The data-marker list: the add dialog with its eight types, renaming and colouring
// on a card, moving, and deleting (with the templates of the marker) after a
// question.
#include "editor/tfrm_data_marker_add.h"
#include "editor/tfrm_data_marker_list_display.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_log_format.h"

#include "element_editor_test_support.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace edtest;

namespace {

// Fixture that binds the list display to the data-marker container of its own log format. markers
// is initialised from logFormat, so logFormat must stay declared above it.
struct DataMarkerListTest : EditorTest {
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    Tfrm_DataMarkerListDisplay display;

    void SetUp() override
    {
        EditorTest::SetUp();
        display.resize(800, 400);
        display.show();
        // The container is bound only after the display is sized and shown. The tests below read
        // cards through the display's syncer once it is bound.
        display.setDMContainer(markers);
    }
    // Looks up the card the syncer keeps for a marker. The tests treat a null result as a failure
    // before using it.
    Tfrm_DataMarkerEdit* card(const TkDataMarker* marker) const
    {
        return display.DMListSyncer()->CardOf(marker);
    }
    // Collects the card titles in the syncer's card order, so a move can be checked as a change of
    // this list.
    QStringList cardTitles() const
    {
        QStringList titles;
        for (const Tfrm_DataMarkerEdit* c : display.DMListSyncer()->Cards())
            titles << c->Title();
        return titles;
    }
};

} // namespace

// The marker stores the type combo's index plus one: index 2, the third entry, is saved as data
// type 3. OK is enabled only while both a name and a type are set.
TEST_F(DataMarkerListTest, AddDialogOffersEightTypesAndStoresThePositionPlusOne)
{
    onDialog<Tfrm_DataMarkerAdd>([](Tfrm_DataMarkerAdd* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add new data marker"));
        QStringList types;
        for (int i = 0; i < dialog->cbxMarkerDataType->count(); ++i)
            types << dialog->cbxMarkerDataType->itemText(i);
        EXPECT_EQ(types, (QStringList{"Free", "Point", "Structure", "Continuous Interval",
                                      "Discrete Interval", "Core Block", "Segment", "Spacer"}));
        // No type is chosen at first, so a name alone cannot enable OK.
        EXPECT_EQ(dialog->cbxMarkerDataType->currentIndex(), -1);
        EXPECT_TRUE(dialog->edtMarkerName->text().isEmpty());
        QTest::keyClicks(dialog->edtMarkerName, QStringLiteral("Joints"));
        EXPECT_FALSE(dialog->btnOK->isEnabled()) << "no type chosen";
        dialog->cbxMarkerDataType->setCurrentIndex(2);
        EXPECT_TRUE(dialog->btnOK->isEnabled());
        dialog->edtMarkerName->clear();
        EXPECT_FALSE(dialog->btnOK->isEnabled()) << "no name";
        QTest::keyClicks(dialog->edtMarkerName, QStringLiteral("Joints"));
        // The callback returns the dialog's result, which decides whether a marker is added.
        dialog->btnOK->click();
        return dialog->result();
    });
    display.actnDataMarkerNew->trigger();
    ASSERT_EQ(markers->Count(), 1);
    EXPECT_EQ(markers->DataMarker(0)->Name(), QStringLiteral("Joints"));
    // Index 2, chosen above, plus one gives 3.
    EXPECT_EQ(markers->DataMarker(0)->DataType(), 3);
    EXPECT_EQ(cardTitles(), (QStringList{"Joints"}));
    EXPECT_EQ(card(markers->DataMarker(0))->lblDMType->text(), QStringLiteral("Structure"));

    // A filled-in dialog that is cancelled, here with index 7, adds no marker.
    onDialog<Tfrm_DataMarkerAdd>([](Tfrm_DataMarkerAdd* dialog) {
        QTest::keyClicks(dialog->edtMarkerName, QStringLiteral("Other"));
        dialog->cbxMarkerDataType->setCurrentIndex(7);
        dialog->btnCancel->click();
        return dialog->result();
    });
    display.actnDataMarkerNew->trigger();
    EXPECT_EQ(markers->Count(), 1);
}

TEST_F(DataMarkerListTest, CardsRenameAndColourTheirMarker)
{
    TkDataMarker* marker = markers->AddDataMarker(QStringLiteral("Veins"), 4);
    Tfrm_DataMarkerEdit* c = card(marker);
    ASSERT_NE(c, nullptr);

    // An empty answer is accepted as the new name. A cancelled prompt leaves the name as it is.
    prompts.answerText(QString());
    c->actnChangeDMName->trigger();
    const ScriptedPrompts::Question question = prompts.lastQuestion();
    EXPECT_EQ(question.caption, QStringLiteral("Change data marker name"));
    EXPECT_EQ(question.text, QStringLiteral("New name:"));
    // The prompt is pre-filled with the current name.
    EXPECT_EQ(question.value1, QStringLiteral("Veins"));
    EXPECT_EQ(marker->Name(), QString()) << "an empty name is taken";
    prompts.cancelText();
    c->actnChangeDMName->trigger();
    EXPECT_EQ(marker->Name(), QString());
    prompts.answerText(QStringLiteral("Quartz veins"));
    c->actnChangeDMName->trigger();
    EXPECT_EQ(c->Title(), QStringLiteral("Quartz veins"));

    // The colour is stored with red in the lowest byte and blue in the highest used byte: red
    // 0x12, green 0x34 and blue 0x56 become 0x00563412. A cancelled colour prompt leaves the
    // stored value unchanged.
    prompts.answerColor(QColor(0x12, 0x34, 0x56));
    c->actnChangeDMColor->trigger();
    EXPECT_EQ(prompts.lastQuestion().color, QColor(0, 0, 0)) << "starts at the marker's colour";
    EXPECT_EQ(marker->Color(), 0x00563412u);
    EXPECT_EQ(c->pnlDataMarkerColor->palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
    prompts.cancelColor();
    c->actnChangeDMColor->trigger();
    EXPECT_EQ(marker->Color(), 0x00563412u);

    // Renaming through the marker itself also updates the card, so cards follow changes made
    // outside them.
    marker->setName(QStringLiteral("Renamed elsewhere"));
    EXPECT_EQ(c->Title(), QStringLiteral("Renamed elsewhere"));
}

// Left and Right move the selected card one step and keep it selected; each is enabled only when a
// step in its direction is possible. Delete asks first and, on yes, also removes the templates
// that use the marker.
TEST_F(DataMarkerListTest, MovesFollowTheSelectionAndDeleteTakesTheTemplates)
{
    TkDataMarker* a = markers->AddDataMarker(QStringLiteral("A"), 1);
    TkDataMarker* b = markers->AddDataMarker(QStringLiteral("B"), 2);
    logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Of B"), b);
    logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Of A"), a);
    // With nothing selected, only New is enabled.
    EXPECT_FALSE(display.actnDataMarkerLeft->isEnabled());
    EXPECT_FALSE(display.actnDataMarkerRight->isEnabled());
    EXPECT_FALSE(display.actnDataMarkerDelete->isEnabled());
    EXPECT_TRUE(display.actnDataMarkerNew->isEnabled());

    clickTitle(card(a));
    EXPECT_FALSE(display.actnDataMarkerLeft->isEnabled());
    EXPECT_TRUE(display.actnDataMarkerRight->isEnabled());
    display.actnDataMarkerRight->trigger();
    EXPECT_EQ(cardTitles(), (QStringList{"B", "A"}));
    EXPECT_EQ(display.SelectedDataMarker(), a);
    EXPECT_TRUE(display.actnDataMarkerLeft->isEnabled());
    EXPECT_FALSE(display.actnDataMarkerRight->isEnabled());
    display.actnDataMarkerLeft->trigger();
    EXPECT_EQ(cardTitles(), (QStringList{"A", "B"}));

    clickTitle(card(b));
    // A no answer removes nothing.
    prompts.answerNo();
    display.actnDataMarkerDelete->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected data marker?"));
    EXPECT_EQ(markers->Count(), 2);
    // On yes, B and its template "Of B" go while "Of A" stays. The selection is cleared, so Delete
    // and Right are disabled again.
    prompts.answerYes();
    display.actnDataMarkerDelete->trigger();
    EXPECT_EQ(cardTitles(), (QStringList{"A"}));
    ASSERT_EQ(logFormat.TemplateContainer()->Count(), 1);
    EXPECT_EQ(logFormat.TemplateContainer()->Template(0)->Name(), QStringLiteral("Of A"));
    EXPECT_EQ(display.SelectedDataMarker(), nullptr);
    EXPECT_FALSE(display.actnDataMarkerDelete->isEnabled());
    EXPECT_FALSE(display.actnDataMarkerRight->isEnabled());

    // Unbinding removes all cards and disables New, since there is no container to add to.
    display.setDMContainer(nullptr);
    EXPECT_TRUE(display.DMListSyncer()->Cards().empty());
    EXPECT_FALSE(display.actnDataMarkerNew->isEnabled());
}
