// The lookup-table card and list: pasting rows from a spreadsheet, editing values,
// the table actions, and the list of tables.
#include "editor/lookup_paste.h"
#include "editor/tfrm_lookup_table_edit.h"
#include "editor/tfrm_lookup_table_list_display.h"
#include "editor/tk_element_list_view.h"
#include "logformat/tk_log_format.h"

#include "element_editor_test_support.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace edtest;

namespace {

// Builds an expected row list from UTF-8 literal pairs, keeping their order, so each case below
// can be written as a brace list; an empty second literal gives a row with an empty descriptor.
std::vector<TkLookupRow> rows(std::initializer_list<std::pair<const char*, const char*>> list)
{
    std::vector<TkLookupRow> result;
    for (const auto& [code, descriptor] : list)
        result.push_back({QString::fromUtf8(code), QString::fromUtf8(descriptor)});
    return result;
}

// Flattens the table's values, in table order, into "code|descriptor" strings so the model can be
// compared with whole lists; a value with no descriptor reads as "QZ|".
QStringList values(const TkLookupTable* table)
{
    QStringList result;
    for (const TkLookupTable::TkTableValue* value : table->TableValues())
        result << value->Code() + QLatin1Char('|') + value->Descriptor();
    return result;
}

// Counts the broadcasts of one radio.
class Counter : public TkRadio {
public:
    // Registers with the given radio, so each broadcast it sends calls doReceive once on this
    // object.
    explicit Counter(TkRadio* aRadio) { ListenTo(aRadio); }
    // Broadcasts received since construction, starting at zero; tests expect 1 after a batch to
    // show that the whole batch was announced once.
    int count = 0;

protected:
    void doReceive(TkRadio*) override { ++count; }
};

} // namespace

// Table-driven: each case's text must parse to exactly its expected rows. For example,
// "BS\tBasalt\tdark" splits at the first tab into "BS" and "Basalt\tdark", and the later tab turns
// into a blank, giving "Basalt dark".
TEST(LookupPaste, RowsEndWithCrLfLfOrCrAndSplitAtTheFirstTab)
{
    struct Case {
        const char* what;
        QString text;
        std::vector<TkLookupRow> expected;
    };
    const std::vector<Case> cases = {
        {"CR LF rows; later tabs become blanks",
         QStringLiteral("GR\tGranite\r\nBS\tBasalt\tdark\r\n"),
         rows({{"GR", "Granite"}, {"BS", "Basalt dark"}})},
        {"LF rows (Linux spreadsheets)", QStringLiteral("GR\tGranite\nBS\tBasalt\n"),
         rows({{"GR", "Granite"}, {"BS", "Basalt"}})},
        {"CR rows", QStringLiteral("GR\tGranite\rBS\tBasalt"),
         rows({{"GR", "Granite"}, {"BS", "Basalt"}})},
        {"mixed ends and no end on the last row", QStringLiteral("A\t1\r\nB\t2\nC\t3\rD\t4"),
         rows({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}})},
        {"empty lines are skipped", QStringLiteral("\r\n\nA\t1\r\n\r\n"), rows({{"A", "1"}})},
        {"no tab: a code without descriptor", QStringLiteral("QZ\r\n"), rows({{"QZ", ""}})},
        {"a tab at the end only: a code", QStringLiteral("QZ\t\r\n"), rows({{"QZ", ""}})},
        {"an empty code is skipped", QStringLiteral("\tGranite\r\nGR\tGranite"),
         rows({{"GR", "Granite"}})},
        {"control characters are dropped", QStringLiteral("G\x01R\tGra\x02nite"),
         rows({{"GR", "Granite"}})},
        {"blanks are kept", QStringLiteral(" GR \t Granite "), rows({{" GR ", " Granite "}})},
        {"nothing", QString(), {}},
    };
    for (const Case& c : cases) {
        // All cases share one assertion, so the trace labels a failure with the case's
        // description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kParseLookupRows(c.text), c.expected);
    }
}

// 500 generated rows plus a repeated "GR" parse to 501 rows. Added to the one existing value they
// give 502, because a repeated code is appended again rather than merged. The counter must still
// see a single broadcast.
TEST(LookupPaste, ManyRowsAreOneChange)
{
    TkLookupTable table;
    table.AddTableValue(QStringLiteral("GR"), QStringLiteral("Old"));
    Counter counter(&table);
    QString text;
    // Both %1 placeholders take i, so row 0 reads "C0\tRow 0".
    for (int i = 0; i < 500; ++i)
        text += QStringLiteral("C%1\tRow %1\n").arg(i);
    text += QStringLiteral("GR\tAgain\n");
    EXPECT_EQ(kPasteLookupRows(&table, text), 501);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(table.ValueCount(), 502);
    EXPECT_EQ(values(&table).last(), QStringLiteral("GR|Again")) << "codes are added again";
    // Only empty lines and an empty code: nothing parses, the call returns 0 and the counter stays
    // at 1.
    EXPECT_EQ(kPasteLookupRows(&table, QStringLiteral("\r\n\t\r\n")), 0);
    EXPECT_EQ(counter.count, 1) << "nothing added, nothing told";
}

namespace {

// Members are initialised in declaration order, so logFormat exists before table is added to its
// container. The card is constructed last and only gets the table in SetUp, after it has been
// shown.
struct LookupCardTest : EditorTest {
    TkLogFormat logFormat;
    TkLookupTable* table = logFormat.LookupTableContainer()->AddTable(QStringLiteral("Rock"));
    Tfrm_LookupTableEdit card;

    void SetUp() override
    {
        EditorTest::SetUp();
        card.show();
        card.setLookupTable(table);
    }
    // Reads what the card displays, with column 0 as the code and column 1 as the descriptor, in
    // top-level item order. This lets tests check the view, while values() checks the model.
    QStringList listed() const
    {
        QStringList result;
        for (int i = 0; i < card.ListView1->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = card.ListView1->topLevelItem(i);
            result << item->text(0) + QLatin1Char('|') + item->text(1);
        }
        return result;
    }
};

} // namespace

TEST_F(LookupCardTest, PasteFromTheClipboardFillsTheTable)
{
    // Goes through the system clipboard and the paste action, the same path a user takes.
    const auto paste = [&](const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        card.actnPasteValues->trigger();
    };
    paste(QStringLiteral("GR\tGranite\r\nBS\tBasalt\tfine grained\r\n"));
    EXPECT_EQ(listed(), (QStringList{"GR|Granite", "BS|Basalt fine grained"}));
    // LF line ends and a code-only row are appended after the two rows already pasted.
    paste(QStringLiteral("SH\tShale\nQZ\n"));
    EXPECT_EQ(values(table),
              (QStringList{"GR|Granite", "BS|Basalt fine grained", "SH|Shale", "QZ|"}));

    // Image-only clipboard content carries no text, so the paste must add nothing. The clipboard
    // is cleared afterwards so later tests do not see this content.
    auto image = new QMimeData;
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    QGuiApplication::clipboard()->setMimeData(image);
    card.actnPasteValues->trigger();
    EXPECT_EQ(table->ValueCount(), 4) << "no text on the clipboard";
    QGuiApplication::clipboard()->clear();
}

TEST_F(LookupCardTest, ValuesAreAddedEditedMovedAndDeleted)
{
    EXPECT_EQ(card.Title(), QStringLiteral("Rock"));
    // The scripted answers are used by the next two-text prompt, and lastQuestion then returns
    // what that prompt showed.
    prompts.answerTwoTexts(QStringLiteral("GR"), QStringLiteral("Granite"));
    card.actnAddValue->trigger();
    ScriptedPrompts::Question question = prompts.lastQuestion();
    EXPECT_EQ(question.caption, QStringLiteral("New lookup table entry"));
    EXPECT_EQ(question.text, QStringLiteral("Code:"));
    EXPECT_EQ(question.text2, QStringLiteral("Descriptor"));
    // Two empty answers still add an entry, which shows as "|". The cancelled third prompt adds
    // nothing, so two rows remain.
    prompts.answerTwoTexts(QString(), QString());
    card.actnAddValue->trigger();
    prompts.cancelTwoTexts();
    card.actnAddValue->trigger();
    EXPECT_EQ(listed(), (QStringList{"GR|Granite", "|"})) << "empty texts are taken";

    // Nothing is selected yet, so editing is off. Selecting the last row then allows moving up but
    // not down.
    EXPECT_FALSE(card.actnEditValue->isEnabled());
    card.ListView1->SelectRow(1);
    EXPECT_TRUE(card.actnMoveValueUp->isEnabled());
    EXPECT_FALSE(card.actnMoveValueDown->isEnabled());
    // Created after the adds, so it counts only the edit's broadcasts.
    Counter counter(table);
    prompts.answerTwoTexts(QStringLiteral("BS"), QStringLiteral("Basalt"));
    card.actnEditValue->trigger();
    question = prompts.lastQuestion();
    EXPECT_EQ(question.caption, QStringLiteral("Edit lookup table entry"));
    // The edit prompt starts from the selected entry's code, which is empty because that entry was
    // added with empty texts.
    EXPECT_EQ(question.value1, QString());
    EXPECT_EQ(counter.count, 1) << "code and descriptor are one change";
    EXPECT_EQ(listed(), (QStringList{"GR|Granite", "BS|Basalt"}));

    // Moving up swaps rows 0 and 1 and keeps the moved value selected, in both the tree and the
    // card's selected value.
    card.actnMoveValueUp->trigger();
    EXPECT_EQ(listed(), (QStringList{"BS|Basalt", "GR|Granite"}));
    EXPECT_EQ(card.ListView1->SelectedRow(), 0) << "the moved value stays selected";
    EXPECT_EQ(card.SelectedValue(), table->TableValue(0));
    EXPECT_FALSE(card.actnMoveValueUp->isEnabled());
    card.actnMoveValueDown->trigger();
    EXPECT_EQ(card.ListView1->SelectedRow(), 1);

    // After moving down, "BS" is row 1 and selected, so deleting removes it and leaves "GR". The
    // selection is cleared, and with it the delete action.
    card.actnDeleteValue->trigger(); // no question
    EXPECT_EQ(values(table), (QStringList{"GR|Granite"}));
    EXPECT_EQ(card.SelectedValue(), nullptr);
    EXPECT_FALSE(card.actnDeleteValue->isEnabled());

    // The rename prompt starts from the current name, and the card title follows the new one.
    prompts.answerText(QStringLiteral("Lithology"));
    card.actnRenameTable->trigger();
    EXPECT_EQ(prompts.lastQuestion().caption, QStringLiteral("Change Lookup table name"));
    EXPECT_EQ(prompts.lastQuestion().value1, QStringLiteral("Rock"));
    EXPECT_EQ(card.Title(), QStringLiteral("Lithology"));
}

// A row is selected before the table is removed from its container, so the card must drop both the
// table and the selection. It then shows the unassigned title, no rows and only disabled actions.
TEST_F(LookupCardTest, WithoutATableTheCardIsEmpty)
{
    table->AddTableValue(QStringLiteral("GR"), QStringLiteral("Granite"));
    card.ListView1->SelectRow(0);
    logFormat.LookupTableContainer()->RemoveTable(table);
    EXPECT_EQ(card.LookupTable(), nullptr);
    EXPECT_EQ(card.Title(), QStringLiteral("No table assigned"));
    EXPECT_EQ(card.ListView1->topLevelItemCount(), 0);
    for (QAction* action : {card.actnAddValue, card.actnPasteValues, card.actnRenameTable,
                            card.actnDeleteValue, card.actnEditValue})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
}

// Three create prompts are answered, but the empty name adds no table, leaving "Rock" at index 0
// and "Colour" at index 1.
TEST_F(EditorTest, LookupTableListAddsMovesAndDeletesTables)
{
    TkLogFormat logFormat;
    TkLookupTableContainer* tables = logFormat.LookupTableContainer();
    Tfrm_LookupTableListDisplay display;
    display.resize(800, 500);
    display.show();
    display.setLTContainer(tables);

    prompts.answerText(QStringLiteral("Rock"));
    display.actnLTNew->trigger();
    EXPECT_EQ(prompts.lastQuestion().caption, QStringLiteral("Create new Lookup table"));
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Lookup table name:"));
    prompts.answerText(QString());
    display.actnLTNew->trigger();
    prompts.answerText(QStringLiteral("Colour"));
    display.actnLTNew->trigger();
    ASSERT_EQ(tables->Count(), 2) << "an empty name adds nothing";
    TkLookupTable* rock = tables->Table(0);

    // Clicking the title of Rock's card selects Rock. At index 0 it cannot move left, and moving
    // right puts it at index 1 both in the container and in the flow control, still selected.
    auto* card = display.LTListSyncer()->CardOf(rock);
    ASSERT_NE(card, nullptr);
    clickTitle(card);
    EXPECT_FALSE(display.actnLTMoveLeft->isEnabled());
    display.actnLTMoveRight->trigger();
    EXPECT_EQ(tables->IndexOf(rock), 1);
    EXPECT_EQ(display.SelectedLookupTable(), rock);
    EXPECT_EQ(display.kFlowControl1->GetControlIndex(card), 1);

    // Answering No keeps both tables; Yes removes the selected one from the container and from the
    // syncer. With no table selected afterwards, delete is disabled.
    prompts.answerNo();
    display.actnLTDelete->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected lookup table?"));
    EXPECT_EQ(tables->Count(), 2);
    prompts.answerYes();
    display.actnLTDelete->trigger();
    EXPECT_EQ(tables->Count(), 1);
    EXPECT_EQ(display.LTListSyncer()->Count(), 1);
    EXPECT_FALSE(display.actnLTDelete->isEnabled());
}
