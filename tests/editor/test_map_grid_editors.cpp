// The map-grid editors: the angle and origin dialogs, the card's texts and actions,
// the enabled states of the list, the reference-grid label and the north diagram.
#include "editor/controls/tva_graphics_area.h"
#include "editor/tfrm_map_grid_change_angle.h"
#include "editor/tfrm_map_grid_change_origin.h"
#include "editor/tfrm_map_grid_edit.h"
#include "editor/tfrm_map_grid_list_display.h"
#include "editor/tk_convergence_angle_display.h"
#include "editor/tk_element_drag.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_map_grid.h"

#include "element_editor_test_support.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <memory>

using namespace edtest;

namespace {

// Used to turn degrees into radians in the expected values, e.g. -10 * kPi / 180 for -10 degrees.
constexpr double kPi = 3.14159265358979323846;

// Counts the broadcasts of one radio.
class Counter : public TkRadio {
public:
    // Each broadcast the watched radio sends reaches doReceive once, so count ends up as the
    // number of broadcasts. The tests watch a grid with it to show that a dialog confirmed
    // unchanged, or cancelled, makes the grid send nothing.
    explicit Counter(TkRadio* aRadio) { ListenTo(aRadio); }
    int count = 0;

protected:
    // Ignores which radio sent the broadcast; one Counter only ever listens to the radio given to
    // its constructor.
    void doReceive(TkRadio*) override { ++count; }
};

// The dialogs mark a field's text as valid or invalid through the Base role of the edit's palette:
// white for a number they accept, red for one they reject.
QColor baseColor(const QLineEdit* aEdit)
{
    return aEdit->palette().color(QPalette::Base);
}

// Types into the dialog's edit and presses OK.
std::function<int(Tfrm_MapGridChangeAngle*)> typeAngle(const QString& aText)
{
    // The text is captured by value because the lambda runs later, when the action opens the
    // dialog, after the caller's QString argument may be gone. Returning result() hands the accept
    // or reject code back to the code that opened the dialog.
    return [aText](Tfrm_MapGridChangeAngle* dialog) {
        dialog->edtConvergenceAngle->setText(aText);
        dialog->btnOK->click();
        return dialog->result();
    };
}

} // namespace

// --- the dialogs ---------------------------------------------------------------------------

TEST(MapGridChangeAngle, OKStaysDisabledUntilTheTextIsAFiniteNumber)
{
    Tfrm_MapGridChangeAngle dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change map grid convergence angle"));
    struct Case {
        const char* text;
        bool accepted;
        double degrees;
    };
    // Accepted: leading and trailing spaces and exponent notation. Rejected: empty text, a comma
    // decimal in this locale, infinities and NaN in any case, 1e400 (it overflows a double), and
    // group separators.
    const std::vector<Case> cases = {
        {"-10", true, -10.0}, {"12.5", true, 12.5}, {" 7 ", true, 7.0},  {"1e2", true, 100.0},
        {"", false, 0},       {"abc", false, 0},    {"12,5", false, 0},  {"inf", false, 0},
        {"-INF", false, 0},   {"nan", false, 0},    {"1e400", false, 0}, {"1,000.5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The angle is reset to 20 on each pass so that every typed text differs from the shown
        // one; this is why ChangeAngle is expected to be true for each accepted case.
        dialog.setAngleDeg(20.0);
        dialog.edtConvergenceAngle->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.btnOK->isEnabled(), c.accepted);
        EXPECT_EQ(baseColor(dialog.edtConvergenceAngle),
                  c.accepted ? QColor(Qt::white) : QColor(Qt::red));
        // A rejected text leaves OK disabled, so the click and the checks on the stored angle
        // apply only to accepted cases.
        if (!c.accepted)
            continue;
        dialog.btnOK->click();
        EXPECT_TRUE(dialog.ChangeAngle());
        EXPECT_EQ(dialog.AngleDeg(), c.degrees);
    }
}

// The edit shows the angle with one decimal. OK counts as a change only when the final text
// differs from that shown text, so the full-precision value survives a confirm without edits.
TEST(MapGridChangeAngle, OKOnTheTextShownKeepsTheStoredAngle)
{
    Tfrm_MapGridChangeAngle dialog;
    const double stored = 12.3456789012345;
    dialog.setAngleDeg(stored);
    // 12.3456789012345 is shown rounded to one decimal as "12.3"; the stored double keeps every
    // digit.
    EXPECT_EQ(dialog.edtConvergenceAngle->text(), QStringLiteral("12.3"));
    dialog.btnOK->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.ChangeAngle());
    EXPECT_EQ(dialog.AngleDeg(), stored);

    // Typed away and back: still the text shown.
    Tfrm_MapGridChangeAngle again;
    // Only the final text is compared with the shown one. Typing "13" and then "12.3" again ends
    // on the shown text, so this still counts as no change.
    again.setAngleDeg(stored);
    again.edtConvergenceAngle->setText(QStringLiteral("13"));
    again.edtConvergenceAngle->setText(QStringLiteral("12.3"));
    again.btnOK->click();
    EXPECT_FALSE(again.ChangeAngle());
}

TEST(MapGridChangeAngle, NumbersFollowTheRegionalFormat)
{
    // Under the German format the decimal separator is a comma, both in the text the dialog shows
    // and in the text it accepts.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    Tfrm_MapGridChangeAngle dialog;
    dialog.setAngleDeg(350.0);
    EXPECT_EQ(dialog.edtConvergenceAngle->text(), QStringLiteral("350,0"));
    // A dot decimal is rejected here, just as "12,5" is rejected under the default format in the
    // first test.
    dialog.edtConvergenceAngle->setText(QStringLiteral("12.5"));
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    dialog.edtConvergenceAngle->setText(QStringLiteral("12,5"));
    dialog.btnOK->click();
    EXPECT_EQ(dialog.AngleDeg(), 12.5);
}

TEST(MapGridChangeOrigin, FieldsAreTestedInOrderUpToTheFirstThatFails)
{
    Tfrm_MapGridChangeOrigin dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change map grid origin"));
    // The origin fields show two decimals each: easting, northing and elevation taken from X, Y
    // and Z.
    dialog.setOrigin(Vect(1000.0, 2000.0, 0.0));
    EXPECT_EQ(dialog.edtEasting->text(), QStringLiteral("1000.00"));
    EXPECT_EQ(dialog.edtNorthing->text(), QStringLiteral("2000.00"));
    EXPECT_EQ(dialog.edtElevation->text(), QStringLiteral("0.00"));
    EXPECT_TRUE(dialog.btnOK->isEnabled());

    // The fields are checked in the order easting, northing, elevation, and checking stops at the
    // first invalid one. That field turns red and OK is disabled.
    dialog.edtEasting->clear();
    EXPECT_EQ(baseColor(dialog.edtEasting), QColor(Qt::red));
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    // Fields after the failing one are not tested: they keep their colour.
    dialog.edtNorthing->setText(QStringLiteral("north"));
    dialog.edtElevation->setText(QStringLiteral("inf"));
    EXPECT_EQ(baseColor(dialog.edtNorthing), QColor(Qt::white));
    EXPECT_EQ(baseColor(dialog.edtElevation), QColor(Qt::white));
    // Once easting is valid again, checking reaches northing ("north"), which fails. Elevation
    // ("inf") is still not checked and stays white.
    dialog.edtEasting->setText(QStringLiteral("1500"));
    EXPECT_EQ(baseColor(dialog.edtEasting), QColor(Qt::white));
    EXPECT_EQ(baseColor(dialog.edtNorthing), QColor(Qt::red));
    EXPECT_EQ(baseColor(dialog.edtElevation), QColor(Qt::white));
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    dialog.edtNorthing->setText(QStringLiteral("2500"));
    // Only now does checking reach elevation, and an infinite value is rejected like any other
    // non-number.
    EXPECT_EQ(baseColor(dialog.edtElevation), QColor(Qt::red)) << "infinity is no number";
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    dialog.edtElevation->setText(QStringLiteral("-12.25"));
    EXPECT_TRUE(dialog.btnOK->isEnabled());
    dialog.btnOK->click();
    EXPECT_TRUE(dialog.ChangeOrigin());
    EXPECT_TRUE(dialog.Origin().Equal(Vect(1500.0, 2500.0, -12.25)));
}

TEST(MapGridChangeOrigin, FieldsLeftAsShownKeepTheirStoredCoordinate)
{
    // Each coordinate has more digits than the two decimals shown, so any field written back from
    // its text would visibly lose precision.
    const RkVector stored = Vect(1000.123456, 2000.987654, 15.000001);
    Tfrm_MapGridChangeOrigin dialog;
    dialog.setOrigin(stored);
    dialog.btnOK->click();
    // No field was edited, so no change is reported.
    EXPECT_FALSE(dialog.ChangeOrigin());

    Tfrm_MapGridChangeOrigin northing;
    northing.setOrigin(stored);
    // Only the northing text differs from what was shown. X and Z keep their full stored values,
    // not the rounded 1000.12 and 15.00.
    northing.edtNorthing->setText(QStringLiteral("2100"));
    northing.btnOK->click();
    EXPECT_TRUE(northing.ChangeOrigin());
    EXPECT_EQ(northing.Origin().X, stored.X);
    EXPECT_EQ(northing.Origin().Y, 2100.0);
    EXPECT_EQ(northing.Origin().Z, stored.Z);
}

// --- the card and the list -----------------------------------------------------------------

namespace {

// Members are initialised in declaration order, so logFormat exists before its container and grids
// are fetched from it. The display is declared last, so it is destroyed first, while the grids its
// cards show still exist. The container starts as the standard grid followed by Mine A, Mine B and
// Mine C.
struct MapGridListTest : EditorTest {
    TkLogFormat logFormat;
    TkMapGridContainer* grids = logFormat.MapGridContainer();
    TkMapGrid* standard = grids->StandardGrid();
    // Mine A's angle of 0.1 rad is 5.7296 degrees, which the card shows as "5.7".
    TkMapGrid* mineA = grids->AddMapGrid(QStringLiteral("Mine A"), Vect(1000.0, 2000.0, 0.0), 0.1);
    TkMapGrid* mineB = grids->AddMapGrid(QStringLiteral("Mine B"), vZero, 0.0);
    TkMapGrid* mineC = grids->AddMapGrid(QStringLiteral("Mine C"), vZero, 0.0);
    Tfrm_MapGridListDisplay display;

    void SetUp() override
    {
        EditorTest::SetUp();
        display.resize(900, 700);
        display.show();
        // Handing over the log format is what fills the syncer with one card per grid of its
        // container.
        display.setLogFormat(&logFormat);
    }
    // Finds the card the syncer built for a grid.
    Tfrm_MapGridEdit* card(const TkMapGrid* grid) const { return display.MGSyncer()->CardOf(grid); }
    // Card titles in the syncer's card order, which the tests compare with the container's order.
    QStringList cardTitles() const
    {
        QStringList titles;
        for (const Tfrm_MapGridEdit* c : display.MGSyncer()->Cards())
            titles << c->Title();
        return titles;
    }
    // Which cards show "Reference Grid".
    QStringList referenceLabels() const
    {
        // Each entry reads "Title:label" for a card whose reference label is not empty. The tests
        // expect exactly one such entry at any time.
        QStringList shown;
        for (const Tfrm_MapGridEdit* c : display.MGSyncer()->Cards())
            if (!c->lblIsReferenceGrid->text().isEmpty())
                shown << c->Title() + QLatin1Char(':') + c->lblIsReferenceGrid->text();
        return shown;
    }
};

} // namespace

TEST_F(MapGridListTest, CardsShowNameAngleOriginAndTheStandardGridFirst)
{
    EXPECT_EQ(cardTitles(), (QStringList{"Standard Grid", "Mine A", "Mine B", "Mine C"}));
    Tfrm_MapGridEdit* a = card(mineA);
    // 0.1 rad × 180 / π = 5.7296, shown with one decimal.
    EXPECT_EQ(a->lblConvergenceAngle->text(), QStringLiteral("5.7"));
    EXPECT_EQ(a->lblOrigin->text(), QStringLiteral("( 1000.00, 2000.00, 0.00 )"));
    // The card's north diagram receives the grid's angle in radians without conversion.
    EXPECT_EQ(a->MapGridDisplay()->CADisplay()->AngleRad(), 0.1);
    EXPECT_EQ(a->MapGridContainer(), grids);

    // Changes made elsewhere show at once.
    mineA->setName(QStringLiteral("North pit"));
    // An angle of -10 degrees is shown as 350.0, so the label brings the angle into the range 0 to
    // 360.
    mineA->setConvergenceAngleRad(-10.0 * kPi / 180.0);
    mineA->setOrigin(Vect(-5.5, 0.125, 1234.5));
    EXPECT_EQ(a->Title(), QStringLiteral("North pit"));
    EXPECT_EQ(a->lblConvergenceAngle->text(), QStringLiteral("350.0"));
    // The origin label uses two decimals per coordinate, so 0.125 is shown as 0.13.
    EXPECT_EQ(a->lblOrigin->text(), QStringLiteral("( -5.50, 0.13, 1234.50 )"));

    {
        LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        // The rename makes the card refresh while the German format is active, and the angle and
        // origin are then redrawn with comma decimals.
        mineA->setName(QStringLiteral("Nordgrube"));
        EXPECT_EQ(a->lblConvergenceAngle->text(), QStringLiteral("350,0"));
        EXPECT_EQ(a->lblOrigin->text(), QStringLiteral("( -5,50, 0,13, 1234,50 )"));
    }

    // A card without a grid.
    Tfrm_MapGridEdit empty;
    // A card with no grid shows placeholder texts and disables all four of its actions, because
    // there is no grid for them to act on.
    EXPECT_EQ(empty.Title(), QStringLiteral("<No map grid assigned>"));
    EXPECT_EQ(empty.lblConvergenceAngle->text(), QStringLiteral("0.0"));
    EXPECT_EQ(empty.lblOrigin->text(), QStringLiteral("-/-"));
    EXPECT_TRUE(empty.lblIsReferenceGrid->text().isEmpty());
    for (QAction* action : {empty.actnChangeMapGridName, empty.actnChangeConvergenceAngle,
                            empty.actnChangeOrigin, empty.actnSetAsReferenceGrid})
        EXPECT_FALSE(action->isEnabled()) << action->toolTip().toStdString();
}

TEST_F(MapGridListTest, EnabledStatesFollowTheSelectedGrid)
{
    struct Row {
        const char* what;
        TkMapGrid* selected;
        bool left, right, remove, reorient;
    };
    // The standard grid always stays first. It cannot be moved, deleted, turned or moved in
    // origin. Mine A cannot move left because only the standard grid is left of it, and the last
    // grid cannot move right.
    const std::vector<Row> table = {
        {"nothing selected", nullptr, false, false, false, false},
        {"the standard grid", standard, false, false, false, false},
        {"the grid right of it", mineA, false, true, true, true},
        {"a grid in the middle", mineB, true, true, true, true},
        {"the last grid", mineC, true, false, true, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        // Selecting nullptr clears the selection, which disables every list action except New.
        display.MGSyncer()->Select(row.selected);
        // New needs only a container, not a selection.
        EXPECT_TRUE(display.actnMapGridNew->isEnabled());
        EXPECT_EQ(display.actnMapGridMoveLeft->isEnabled(), row.left);
        EXPECT_EQ(display.actnMapGridMoveRight->isEnabled(), row.right);
        EXPECT_EQ(display.actnMapGridDelete->isEnabled(), row.remove);
        if (!row.selected)
            continue;
        Tfrm_MapGridEdit* c = card(row.selected);
        EXPECT_EQ(c->actnChangeConvergenceAngle->isEnabled(), row.reorient);
        EXPECT_EQ(c->actnChangeOrigin->isEnabled(), row.reorient);
        EXPECT_TRUE(c->actnChangeMapGridName->isEnabled());
        EXPECT_TRUE(c->actnSetAsReferenceGrid->isEnabled());
    }
    // Disabled actions triggered anyway change nothing.
    display.MGSyncer()->Select(mineA);
    display.actnMapGridMoveLeft->trigger();
    display.MGSyncer()->Select(standard);
    display.actnMapGridMoveRight->trigger();
    display.actnMapGridDelete->trigger();
    card(standard)->actnChangeConvergenceAngle->trigger();
    card(standard)->actnChangeOrigin->trigger();
    EXPECT_EQ(cardTitles(), (QStringList{"Standard Grid", "Mine A", "Mine B", "Mine C"}));
    // Neither the angle nor the origin dialog was opened for the standard grid.
    EXPECT_EQ(dialogsShown, 0);

    // Without a container there are no cards, and even New is disabled because there is nowhere to
    // add a grid.
    display.setMapGridContainer(nullptr);
    EXPECT_EQ(display.MGSyncer()->Count(), 0);
    for (QAction* action : {display.actnMapGridNew, display.actnMapGridMoveLeft,
                            display.actnMapGridMoveRight, display.actnMapGridDelete})
        EXPECT_FALSE(action->isEnabled());
}

TEST_F(MapGridListTest, NewMoveAndDeleteChangeTheContainer)
{
    // The scripted prompt answers the name question. The new grid is appended at the end with a
    // zero origin and a zero angle.
    prompts.answerText(QStringLiteral("Mine D"));
    display.actnMapGridNew->trigger();
    const ScriptedPrompts::Question question = prompts.lastQuestion();
    EXPECT_EQ(question.caption, QStringLiteral("Create new map grid"));
    EXPECT_EQ(question.text, QStringLiteral("Map grid name:"));
    // The name prompt opens empty.
    EXPECT_EQ(question.value1, QString());
    ASSERT_EQ(grids->Count(), 5);
    const TkMapGrid* added = grids->MapGrid(4);
    EXPECT_EQ(added->Name(), QStringLiteral("Mine D"));
    EXPECT_TRUE(added->Origin().Equal(vZero));
    EXPECT_EQ(added->ConvergenceAngleRad(), 0.0);
    // An empty answer and a cancelled prompt are both treated as "add nothing".
    prompts.answerText(QString());
    display.actnMapGridNew->trigger();
    prompts.cancelText();
    display.actnMapGridNew->trigger();
    EXPECT_EQ(grids->Count(), 5) << "an empty name or a cancel adds nothing";

    // Moving left swaps Mine B with Mine A, which puts Mine B directly right of the standard grid.
    display.MGSyncer()->Select(mineB);
    display.actnMapGridMoveLeft->trigger();
    EXPECT_EQ(cardTitles(), (QStringList{"Standard Grid", "Mine B", "Mine A", "Mine C", "Mine D"}));
    EXPECT_FALSE(display.actnMapGridMoveLeft->isEnabled()) << "now right of the standard grid";
    // Order before: Standard, B, A, C, D. The first move right gives Standard, A, B, C, D; the
    // second gives Standard, A, C, B, D.
    display.actnMapGridMoveRight->trigger();
    display.actnMapGridMoveRight->trigger();
    EXPECT_EQ(cardTitles(), (QStringList{"Standard Grid", "Mine A", "Mine C", "Mine B", "Mine D"}));
    EXPECT_EQ(display.SelectedMapGrid(), mineB) << "the moved grid stays selected";

    // Delete asks for confirmation first. "No" keeps all five grids.
    prompts.answerNo();
    display.actnMapGridDelete->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected map grid?"));
    EXPECT_EQ(grids->Count(), 5);
    prompts.answerYes();
    display.actnMapGridDelete->trigger();
    EXPECT_EQ(cardTitles(), (QStringList{"Standard Grid", "Mine A", "Mine C", "Mine D"}));
    // After a deletion nothing is selected, which disables Delete.
    EXPECT_EQ(display.SelectedMapGrid(), nullptr);
    EXPECT_FALSE(display.actnMapGridDelete->isEnabled());
}

TEST_F(MapGridListTest, TheReferenceGridLabelFollowsTheModel)
{
    // A fresh container has the standard grid as its reference grid.
    EXPECT_EQ(referenceLabels(), (QStringList{"Standard Grid:Reference Grid"}));

    // The confirmation names the grid. "No" leaves the reference grid unchanged.
    prompts.answerNo();
    card(mineA)->actnSetAsReferenceGrid->trigger();
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Set Mine A to be the reference grid?"));
    EXPECT_EQ(grids->ReferenceGrid(), standard);
    prompts.answerYes();
    card(mineA)->actnSetAsReferenceGrid->trigger();
    EXPECT_EQ(grids->ReferenceGrid(), mineA);
    EXPECT_EQ(referenceLabels(), (QStringList{"Mine A:Reference Grid"}));

    // Changed elsewhere, and back to the standard grid through its own card.
    grids->setReferenceGrid(mineC);
    EXPECT_EQ(referenceLabels(), (QStringList{"Mine C:Reference Grid"}));
    prompts.answerYes();
    // The standard grid's own card can take the reference role back; this action stays enabled
    // even for the standard grid.
    card(standard)->actnSetAsReferenceGrid->trigger();
    EXPECT_EQ(referenceLabels(), (QStringList{"Standard Grid:Reference Grid"}));

    // Deleting the reference grid makes the standard grid the reference grid.
    grids->setReferenceGrid(mineB);
    display.MGSyncer()->Select(mineB);
    prompts.answerYes();
    display.actnMapGridDelete->trigger();
    EXPECT_EQ(grids->ReferenceGrid(), standard);
    EXPECT_EQ(referenceLabels(), (QStringList{"Standard Grid:Reference Grid"}));
}

TEST_F(MapGridListTest, TheAngleDialogStoresTheNormalisedAngleAndOnlyWhatWasEdited)
{
    Tfrm_MapGridEdit* a = card(mineA);
    // The dialog opens on the grid's angle in degrees with one decimal.
    onDialog<Tfrm_MapGridChangeAngle>([](Tfrm_MapGridChangeAngle* dialog) {
        EXPECT_EQ(dialog->edtConvergenceAngle->text(), QStringLiteral("5.7"));
        dialog->edtConvergenceAngle->setText(QStringLiteral("-10"));
        dialog->btnOK->click();
        return dialog->result();
    });
    a->actnChangeConvergenceAngle->trigger();
    // The typed -10 degrees is stored as 350 degrees in radians. Only EXPECT_NEAR is used, since
    // the conversion may not land on the exact double.
    EXPECT_NEAR(mineA->ConvergenceAngleRad(), 350.0 * kPi / 180.0, 1e-12);
    EXPECT_EQ(a->lblConvergenceAngle->text(), QStringLiteral("350.0"));

    // Opened and confirmed as shown, or cancelled: the grid keeps every digit.
    const double stored = 0.123456789012345;
    mineA->setConvergenceAngleRad(stored);
    // The counter starts after the angle is set, so it counts only broadcasts caused by the two
    // dialogs below.
    Counter counter(mineA);
    onDialog<Tfrm_MapGridChangeAngle>([](Tfrm_MapGridChangeAngle* dialog) {
        EXPECT_EQ(dialog->edtConvergenceAngle->text(), QStringLiteral("7.1"));
        dialog->btnOK->click();
        return dialog->result();
    });
    a->actnChangeConvergenceAngle->trigger();
    onDialog<Tfrm_MapGridChangeAngle>([](Tfrm_MapGridChangeAngle* dialog) {
        dialog->edtConvergenceAngle->setText(QStringLiteral("45"));
        dialog->btnCancel->click();
        return dialog->result();
    });
    a->actnChangeConvergenceAngle->trigger();
    // Neither confirming the shown text nor cancelling writes the angle back, so it keeps every
    // digit and no broadcast is sent.
    EXPECT_EQ(mineA->ConvergenceAngleRad(), stored);
    EXPECT_EQ(counter.count, 0);

    // 90 degrees becomes π/2 rad, and the card's diagram follows the stored value exactly.
    onDialog<Tfrm_MapGridChangeAngle>(typeAngle(QStringLiteral("90")));
    a->actnChangeConvergenceAngle->trigger();
    EXPECT_DOUBLE_EQ(mineA->ConvergenceAngleRad(), kPi / 2.0);
    EXPECT_EQ(a->MapGridDisplay()->CADisplay()->AngleRad(), mineA->ConvergenceAngleRad());
}

TEST_F(MapGridListTest, TheOriginDialogChangesOnlyTheFieldsEdited)
{
    const RkVector stored = Vect(1000.123456, 2000.987654, 15.000001);
    mineA->setOrigin(stored);
    Tfrm_MapGridEdit* a = card(mineA);
    Counter counter(mineA);
    onDialog<Tfrm_MapGridChangeOrigin>([](Tfrm_MapGridChangeOrigin* dialog) {
        // 1000.123456 is shown as "1000.12". Confirming without edits sends no broadcast and keeps
        // X exact.
        EXPECT_EQ(dialog->edtEasting->text(), QStringLiteral("1000.12"));
        dialog->btnOK->click();
        return dialog->result();
    });
    a->actnChangeOrigin->trigger();
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(mineA->Origin().X, stored.X);

    // Only elevation is edited. X and Y keep their stored digits, and only Z is replaced by -30.5.
    onDialog<Tfrm_MapGridChangeOrigin>([](Tfrm_MapGridChangeOrigin* dialog) {
        dialog->edtElevation->setText(QStringLiteral("-30.5"));
        dialog->btnOK->click();
        return dialog->result();
    });
    a->actnChangeOrigin->trigger();
    EXPECT_EQ(mineA->Origin().X, stored.X);
    EXPECT_EQ(mineA->Origin().Y, stored.Y);
    EXPECT_EQ(mineA->Origin().Z, -30.5);
    // 2000.987654 is shown rounded as 2000.99.
    EXPECT_EQ(a->lblOrigin->text(), QStringLiteral("( 1000.12, 2000.99, -30.50 )"));
}

TEST_F(MapGridListTest, RenameTakesAnyNonEmptyName)
{
    // The standard grid can be renamed even though it cannot be moved, deleted, turned or moved in
    // origin.
    Tfrm_MapGridEdit* s = card(standard);
    prompts.answerText(QStringLiteral("Site grid"));
    s->actnChangeMapGridName->trigger();
    const ScriptedPrompts::Question question = prompts.lastQuestion();
    EXPECT_EQ(question.caption, QStringLiteral("Change map grid name"));
    EXPECT_EQ(question.text, QStringLiteral("New name:"));
    // The rename prompt opens on the current name.
    EXPECT_EQ(question.value1, QStringLiteral("Standard Grid"));
    EXPECT_EQ(s->Title(), QStringLiteral("Site grid"));
    // An empty answer leaves the name as it was.
    prompts.answerText(QString());
    s->actnChangeMapGridName->trigger();
    EXPECT_EQ(standard->Name(), QStringLiteral("Site grid"));
}

TEST_F(MapGridListTest, CardsDragTheirGridAndLetGoOfAFreedContainer)
{
    // The card builds fresh mime data that the test owns. Decoding it gives the grid's kind, its
    // serial and the ID of the log format it belongs to.
    std::unique_ptr<QMimeData> data(card(mineB)->MakeDragData());
    TkElementDrag drag;
    ASSERT_TRUE(TkElementDrag::fromMimeData(data.get(), drag));
    EXPECT_EQ(drag.kind, QStringLiteral("TkMapGrid"));
    EXPECT_EQ(drag.serial, mineB->serial());
    EXPECT_EQ(drag.logFormatID, logFormat.IDGUID());

    // A second log format's grids replace the first's; freeing it leaves no card.
    auto other = std::make_unique<TkLogFormat>();
    other->MapGridContainer()->AddMapGrid(QStringLiteral("Other"), vZero, 1.0);
    display.setLogFormat(other.get());
    // The titles are read after flushDeletes, so the first format's cards no longer appear among
    // them.
    flushDeletes();
    EXPECT_EQ(cardTitles(), (QStringList{"Standard Grid", "Other"}));
    display.MGSyncer()->Select(other->MapGridContainer()->MapGrid(1));
    // The second log format is freed while one of its grids is selected. The display lets go of
    // the container, keeps no card and disables New.
    other.reset();
    flushDeletes();
    EXPECT_EQ(display.MapGridContainer(), nullptr);
    EXPECT_EQ(display.MGSyncer()->Count(), 0);
    EXPECT_FALSE(display.actnMapGridNew->isEnabled());
}

TEST_F(MapGridListTest, TheWheelOverADiagramIsLeftToTheList)
{
    // The diagram leaves the wheel unhandled, so Qt passes it up to the flow control,
    // which scrolls (the card list's own tests show that part: an event made by a test
    // does not travel).
    TvaGraphicsArea* area = card(mineA)->vaGraphicsArea1;
    QWidget* view = area->viewport();
    const QPointF at(50, 50);
    // One notch (angle delta 120) over the diagram's viewport at (50, 50).
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    // The event stays unaccepted, which lets it go on to the parent widget.
    EXPECT_FALSE(wheel.isAccepted());
    // The area's scale stays at 1.0, so the wheel did not zoom the diagram.
    EXPECT_EQ(area->Scale(), 1.0) << "the diagram does not zoom";
}

// --- the north diagram ---------------------------------------------------------------------

TEST(MapGridNorthDiagram, LinesEndWhereTheAngleSays)
{
    // For a 218 × 154 area the centre is (109, 77) and the radius is 46.2, which equals 0.3 × 154.
    // True north ends 0.8 r above the centre: 77 - 36.96 = 40.04, so row 40. Grid north ends r
    // from the centre: 77 - 46.2 = 30.8, so row 31.
    const auto g = TkConvergenceAngleDisplay::Geometry(218, 154, 0.0);
    EXPECT_EQ(g.centre.ToPoint(), QPoint(109, 77));
    EXPECT_DOUBLE_EQ(g.radius, 46.2);
    EXPECT_DOUBLE_EQ(g.trueNorth.Y, 77 - 0.8 * 46.2);
    EXPECT_EQ(g.trueNorth.ToPoint(), QPoint(109, 40));
    EXPECT_EQ(g.gridNorth.ToPoint(), QPoint(109, 31)) << "0.2 r beyond true north";
    // At π/2 grid north points right: 109 + 46.2 = 155.2, so column 155. The label point (160, 67)
    // lies 5 to the right of that end and 10 above it.
    const auto right = TkConvergenceAngleDisplay::Geometry(218, 154, kPi / 2.0);
    EXPECT_EQ(right.gridNorth.ToPoint(), QPoint(155, 77));
    EXPECT_EQ(right.label.ToPoint(), QPoint(160, 67));
}

TEST(MapGridNorthDiagram, IsDrawnInBlackAndRedAndCatchesNoMouse)
{
    TvaGraphicsArea area;
    area.setFixedSize(218, 154);
    area.show();
    TkConvergenceAngleDisplay diagram(&area);
    // The bitmap takes the area's fixed width, so the pixel positions below match the Geometry
    // test.
    ASSERT_EQ(area.Bitmap().Width(), 218);
    const QRgb white = qRgb(255, 255, 255);
    const QRgb black = qRgb(0, 0, 0);
    const QRgb red = qRgb(255, 0, 0);
    // The buffer is redrawn before each read so that each pixel reflects the latest angle. The
    // alpha byte is forced to full so the comparison with qRgb values ignores alpha.
    auto pixel = [&](int x, int y) {
        area.UpdateBuffer();
        return area.Buffer().Pixel(x, y) | 0xFF000000u;
    };

    // At π/2 the black true-north line runs from the centre up to row 40, with white just above
    // it. The red grid-north line runs right to column 155, with white beside it.
    diagram.setAngleRad(kPi / 2.0);
    EXPECT_EQ(pixel(109, 40), black) << "the end of true north";
    EXPECT_EQ(pixel(109, 60), black);
    EXPECT_EQ(pixel(109, 38), white);
    EXPECT_EQ(pixel(140, 77), red) << "grid north points right";
    EXPECT_EQ(pixel(155, 77), red);
    EXPECT_EQ(pixel(140, 70), white);
    // The label is found as any non-white pixel in a window that starts at its Geometry point.
    bool label = false;
    for (int x = 160; x < 200 && !label; ++x)
        for (int y = 67; y < 85 && !label; ++y)
            label = pixel(x, y) != white;
    EXPECT_TRUE(label) << "\"Grid N\" right of and above the end";

    // At angle 0 the red grid-north line lies over the black true-north line. It is drawn on top,
    // so row 60 is red, and it extends beyond it to row 35.
    diagram.setAngleRad(0.0);
    EXPECT_EQ(pixel(109, 35), red) << "beyond true north";
    EXPECT_EQ(pixel(109, 60), red) << "over true north";
    EXPECT_EQ(pixel(140, 77), white);

    // With a NaN angle the grid-north line is not drawn, so true north shows black again.
    diagram.setAngleRad(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(pixel(109, 60), black) << "an angle that is no number: true north alone";

    // The diagram paints nothing into the colour picker.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(109, 60),
                      area.viewport()->mapToGlobal(QPointF(109, 60)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area.viewport(), &press);
    EXPECT_EQ(area.ControlAtMouse(), nullptr);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(109, 60),
                        area.viewport()->mapToGlobal(QPointF(109, 60)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // The release pairs with the press, so the area is not left in a pressed state when the test
    // ends.
    QCoreApplication::sendEvent(area.viewport(), &release);
}
