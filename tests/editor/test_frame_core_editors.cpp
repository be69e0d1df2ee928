// The frame and core-diameter lists: adding in millimetres (OK only for numbers in
// the user's format), listing, deleting after a question, moving with the
// selection kept, and dragging a row.
#include "editor/tfrm_core_diam_list_display.h"
#include "editor/tfrm_frame_add.h"
#include "editor/tfrm_frame_list_display.h"
#include "editor/tk_element_drag.h"
#include "editor/tk_element_list_view.h"
#include "logformat/tk_log_format.h"

#include "element_editor_test_support.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace edtest;

namespace {

// Gives the texts of every column of one top-level row. An index with no item stops the loop at
// once and yields an empty list, so a missing row fails the comparison below instead of crashing.
QStringList row(const QTreeWidget* list, int index)
{
    QStringList texts;
    const QTreeWidgetItem* item = list->topLevelItem(index);
    for (int i = 0; item && i < list->columnCount(); ++i)
        texts << item->text(i);
    return texts;
}

// The Base colour is the edit's background, which the dialog turns red for a field that does not
// parse and keeps white for one that does.
QColor baseColor(const QLineEdit* edit)
{
    return edit->palette().color(QPalette::Base);
}

// Members are built in declaration order, so logFormat exists before frames takes its container
// from it. They are destroyed in reverse, so display goes before the log format that owns what it
// shows.
struct FrameListTest : EditorTest {
    TkLogFormat logFormat;
    TkFrameDimContainer* frames = logFormat.FrameDimContainer();
    Tfrm_FrameListDisplay display;

    void SetUp() override
    {
        EditorTest::SetUp();
        display.resize(Tfrm_FrameListDisplay::kWidth, 300);
        display.show();
        display.setFrameDimContainer(frames);
    }
};

} // namespace

TEST_F(FrameListTest, AddDialogTakesMillimetresInTheUsersFormat)
{
    // Under the German locale the decimal separator is a comma, so "95.5" must be refused and
    // "95,5" taken.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    // The handler is set up before the action is triggered. It drives the dialog and returns the
    // dialog's result, which decides whether a frame is added.
    onDialog<Tfrm_FrameAdd>([](Tfrm_FrameAdd* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add new frame"));
        EXPECT_FALSE(dialog->btnOK->isEnabled());
        QTest::keyClicks(dialog->edtFrName, QStringLiteral("Tray"));
        QTest::keyClicks(dialog->edtFrLen, QStringLiteral("1500"));
        QTest::keyClicks(dialog->edtFrWidth, QStringLiteral("300"));
        QTest::keyClicks(dialog->edtFrBlockHeight, QStringLiteral("95.5"));
        EXPECT_FALSE(dialog->btnOK->isEnabled()) << "a point is no decimal separator here";
        EXPECT_EQ(baseColor(dialog->edtFrBlockHeight), QColor(Qt::red));
        EXPECT_EQ(baseColor(dialog->edtFrLen), QColor(Qt::white));
        dialog->btnOK->click();
        EXPECT_TRUE(dialog->isVisible()) << "a disabled OK does nothing";
        dialog->edtFrBlockHeight->clear();
        QTest::keyClicks(dialog->edtFrBlockHeight, QStringLiteral("95,5"));
        EXPECT_EQ(baseColor(dialog->edtFrBlockHeight), QColor(Qt::white));
        EXPECT_TRUE(dialog->btnOK->isEnabled());
        dialog->btnOK->click();
        return dialog->result();
    });
    display.actnFrameAdd->trigger();
    ASSERT_EQ(frames->Count(), 1);
    const TkFrameDim* frame = frames->Frame(0);
    EXPECT_EQ(frame->Name(), QStringLiteral("Tray"));
    // Entries are millimetres stored as metres: 1500 gives 1.5, 300 gives 0.3 and 95,5 gives
    // 0.0955.
    EXPECT_DOUBLE_EQ(frame->LengthM(), 1.5);
    EXPECT_DOUBLE_EQ(frame->WidthM(), 0.3);
    EXPECT_DOUBLE_EQ(frame->BlockHeightM(), 0.0955);
    // The list shows whole millimetres, so 0.0955 m, which is 95.5 mm, appears rounded as "96".
    EXPECT_EQ(row(display.ListView1, 0), (QStringList{"Tray", "1500", "300", "96"}));

    // All three numbers are valid and the name stays empty, so only Cancel keeps this frame out.
    onDialog<Tfrm_FrameAdd>([](Tfrm_FrameAdd* dialog) {
        QTest::keyClicks(dialog->edtFrLen, QStringLiteral("1"));
        QTest::keyClicks(dialog->edtFrWidth, QStringLiteral("1"));
        QTest::keyClicks(dialog->edtFrBlockHeight, QStringLiteral("1"));
        dialog->btnCancel->click();
        return dialog->result();
    });
    display.actnFrameAdd->trigger();
    EXPECT_EQ(frames->Count(), 1) << "Cancel adds nothing";
}

// The number columns keep their widths: a huge number never pushes the others out.
// The length, width and block-height columns are 80, 80 and 100 pixels wide, or as
// wide as their headings, whatever they hold.
TEST_F(FrameListTest, NumberColumnsHaveFixedWidths)
{
    // Values of 1e12 give texts far wider than any of the minimum widths.
    frames->AddFrame(QStringLiteral("Tray"), 1e12, 1e12, 1e12);
    QHeaderView* header = display.ListView1->header();
    const int leastWidths[] = {80, 80, 100};
    for (int column = 1; column <= 3; ++column) {
        // The expected size is the larger of the minimum and the header's size hint, so a heading
        // wider than 80 pixels sets the width itself.
        EXPECT_EQ(header->sectionSize(column),
                  std::max(leastWidths[column - 1], header->sectionSizeHint(column)))
            << column;
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Fixed) << column;
    }
}

TEST_F(FrameListTest, DeleteAsksAndMovesKeepTheSelection)
{
    frames->AddFrame("A", 1, 1, 1);
    TkFrameDim* b = frames->AddFrame("B", 2, 2, 2);
    frames->AddFrame("C", 3, 3, 3);
    EXPECT_EQ(display.ListView1->topLevelItemCount(), 3);
    // Nothing is selected yet, so there is nothing to delete.
    EXPECT_FALSE(display.actnFrameDelete->isEnabled());

    // The first row cannot go up but can go down.
    display.ListView1->SelectRow(0);
    EXPECT_FALSE(display.actnFrameMoveUp->isEnabled());
    EXPECT_TRUE(display.actnFrameMoveDown->isEnabled());
    display.ListView1->SelectRow(1);
    // B moves from index 1 to 2, and the selection follows the frame rather than the row number.
    display.actnFrameMoveDown->trigger();
    EXPECT_EQ(frames->IndexOf(b), 2);
    EXPECT_EQ(display.SelectedFrameDim(), b);
    EXPECT_EQ(row(display.ListView1, 2).first(), QStringLiteral("B"));
    EXPECT_FALSE(display.actnFrameMoveDown->isEnabled());
    display.actnFrameMoveUp->trigger();
    EXPECT_EQ(frames->IndexOf(b), 1);
    EXPECT_EQ(display.SelectedFrameDim(), b);

    // The scripted No answers the confirmation, so this first delete leaves all three frames.
    prompts.answerNo();
    display.actnFrameDelete->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected frame?"));
    EXPECT_EQ(frames->Count(), 3);
    prompts.answerYes();
    display.actnFrameDelete->trigger();
    EXPECT_EQ(frames->Count(), 2);
    EXPECT_EQ(display.ListView1->topLevelItemCount(), 2);
    // Deleting clears the selection, which disables delete again.
    EXPECT_EQ(display.SelectedFrameDim(), nullptr);
    EXPECT_FALSE(display.actnFrameDelete->isEnabled());
}

TEST_F(FrameListTest, RowsDragTheirFrameAndForgetAFreedContainer)
{
    TkFrameDim* frame = frames->AddFrame("A", 1, 1, 1);
    display.ListView1->SelectRow(0);
    // The caller owns the mime data, and the unique_ptr frees it at the end of the test.
    std::unique_ptr<QMimeData> data(display.ListView1->MakeDragData());
    TkElementDrag drag;
    // Reading the data back yields the element's kind, its serial and the GUID of the log format
    // it came from.
    ASSERT_TRUE(TkElementDrag::fromMimeData(data.get(), drag));
    EXPECT_EQ(drag.kind, QStringLiteral("TkFrameDim"));
    EXPECT_EQ(drag.serial, frame->serial());
    EXPECT_EQ(drag.logFormatID, logFormat.IDGUID());

    auto other = std::make_unique<TkLogFormat>();
    other->FrameDimContainer()->AddFrame("X", 1, 1, 1);
    // Pointing the display at another container replaces the list with that container's one frame.
    display.setFrameDimContainer(other->FrameDimContainer());
    EXPECT_EQ(display.ListView1->topLevelItemCount(), 1);
    // Freeing the log format frees its container. The display forgets it, empties the list and has
    // nowhere left to add a frame.
    other.reset();
    EXPECT_EQ(display.FrameDimContainer(), nullptr);
    EXPECT_EQ(display.ListView1->topLevelItemCount(), 0);
    EXPECT_FALSE(display.actnFrameAdd->isEnabled());
}

TEST_F(EditorTest, CoreDiametersAddWithANumberOnlyAndListOneDecimal)
{
    TkLogFormat logFormat;
    TkCoreDiamContainer* diams = logFormat.CoreDiamContainer();
    Tfrm_CoreDiamListDisplay display;
    display.show();
    display.setCoreDiamContainer(diams);

    // Answers for the two-text prompt are scripted before each trigger that asks it.
    prompts.answerTwoTexts(QStringLiteral("HQ"), QStringLiteral("63.5"));
    display.actnCoreDiamAdd->trigger();
    const ScriptedPrompts::Question question = prompts.lastQuestion();
    EXPECT_EQ(question.caption, QStringLiteral("Add new core diameter"));
    EXPECT_EQ(question.text, QStringLiteral("Name"));
    EXPECT_EQ(question.text2, QStringLiteral("Diameter (mm)"));
    EXPECT_EQ(question.value1, QStringLiteral("New Core"));
    EXPECT_EQ(question.value2, QStringLiteral("0"));

    // OK takes any text; a diameter that is not a number is reported and adds nothing.
    for (const char* bad : {"", "x", "6 3", "63,5", "inf"}) {
        prompts.answerTwoTexts(QStringLiteral("BQ"), QString::fromLatin1(bad));
        display.actnCoreDiamAdd->trigger();
        // Each pass expects exactly the one message for its own text, so every bad diameter is
        // reported once and no earlier report is left over.
        EXPECT_EQ(takeReported(),
                  std::vector<QString>{QStringLiteral("'%1' is not a valid floating point value")
                                           .arg(QString::fromLatin1(bad))})
            << bad;
    }
    // Only HQ from the first add is in the container.
    EXPECT_EQ(diams->Count(), 1);

    // An empty name with a valid diameter is added, and the cancelled prompt after it adds
    // nothing, so the count goes to 2.
    prompts.answerTwoTexts(QString(), QStringLiteral("96"));
    display.actnCoreDiamAdd->trigger();
    prompts.cancelTwoTexts();
    display.actnCoreDiamAdd->trigger();
    ASSERT_EQ(diams->Count(), 2);
    // 63.5 mm is stored as 0.0635 m.
    EXPECT_DOUBLE_EQ(diams->CoreDiam(0)->DiamM(), 0.0635);
    EXPECT_EQ(row(display.ListView1, 0), (QStringList{"HQ", "63.5"}));
    // Diameters are listed with one decimal, so 96 becomes "96.0".
    EXPECT_EQ(row(display.ListView1, 1), (QStringList{"", "96.0"})) << "names are free";

    {
        // Inside this block "47,6" parses, while "63,5" above was refused, so parsing follows the
        // current locale.
        LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        prompts.answerTwoTexts(QStringLiteral("NQ"), QStringLiteral("47,6"));
        display.actnCoreDiamAdd->trigger();
    }
    ASSERT_EQ(diams->Count(), 3);
    // 47,6 mm is stored as 0.0476 m.
    EXPECT_DOUBLE_EQ(diams->CoreDiam(2)->DiamM(), 0.0476);

    display.ListView1->SelectRow(0);
    // HQ moves from row 0 to row 1, and both the list's selected row and the display's selected
    // diameter follow it.
    display.actnCoreDiamMoveDown->trigger();
    EXPECT_EQ(display.ListView1->SelectedRow(), 1);
    EXPECT_EQ(display.SelectedCoreDiam(), diams->CoreDiam(1));
    EXPECT_EQ(diams->CoreDiam(1)->Name(), QStringLiteral("HQ"));

    prompts.answerNo();
    // No keeps all three diameters, and the Yes below removes the selected one.
    display.actnCoreDiamRemove->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected core diameter?"));
    EXPECT_EQ(diams->Count(), 3);
    prompts.answerYes();
    display.actnCoreDiamRemove->trigger();
    EXPECT_EQ(diams->Count(), 2);
}
