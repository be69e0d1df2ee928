// The validated edit's colours, changes and Enter; the plain edit's stored flags.
#include "editor/controls/tk_tk_edit.h"
#include "editor/controls/tk_validated_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

// Sends one KeyPress per character, with key code 0 and the character as the event text and no
// KeyRelease, so the edit sees typed text.
void type(QWidget* target, const QString& text)
{
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
    }
}

// A key press with a code and no text, for keys such as Backspace and Return.
void key(QWidget* target, int code)
{
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

struct ValidatedEditTest : ::testing::Test {
    QWidget host;
    // The edit's parent is host, so host deletes it; host is declared first and already exists
    // when the edit is built.
    TkValidatedEdit* edit = new TkValidatedEdit(&host);
    int changes = 0;
    int exits = 0;

    ValidatedEditTest()
    {
        (new QVBoxLayout(&host))->addWidget(edit);
        // Valid exactly when the text is a whole number.
        edit->OnValidate = [](TkValidatedEdit* sender, bool& valid) {
            // toInt reports its success through valid, so exactly the texts that parse as an int
            // are valid.
            sender->text().toInt(&valid);
        };
        edit->OnChange = [this](TkValidatedEdit*) { ++changes; };
        edit->OnExit = [this](TkValidatedEdit*) { ++exits; };
    }
};

TEST_F(ValidatedEditTest, TypingRecoloursAfterEveryChange)
{
    EXPECT_EQ(edit->ValidColor(), QColor(Qt::white));
    EXPECT_EQ(edit->InvalidColor(), QColor(Qt::red));
    EXPECT_EQ(edit->Color(), QColor(Qt::white));
    type(edit, "12");
    // One OnChange for each typed character.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(edit->Color(), QColor(Qt::white));
    type(edit, "x");
    EXPECT_EQ(edit->Color(), QColor(Qt::red));
    key(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->Color(), QColor(Qt::white));
    // The "x" and the Backspace each add one change: 2 + 1 + 1 = 4.
    EXPECT_EQ(changes, 4);
}

TEST_F(ValidatedEditTest, TextFromCodeIsCheckedOnlyWhenAsked)
{
    edit->setText("abc");
    // Text set from code neither fires OnChange nor recolours; only Validate does both.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(edit->Color(), QColor(Qt::white));
    edit->Validate();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(edit->Color(), QColor(Qt::red));

    edit->Reset();
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(edit->Color(), QColor(Qt::white)) << "Reset never shows the invalid colour";
    EXPECT_EQ(changes, 1);

    edit->SetValidColor(Qt::yellow);
    // Changing the valid colour recolours a valid edit at once.
    EXPECT_EQ(edit->Color(), QColor(Qt::yellow));
    edit->SetInvalidColor(Qt::magenta);
    edit->OnValidate = nullptr; // without a handler every text is valid
    EXPECT_TRUE(edit->Valid());
    edit->setText("abc");
    edit->Validate();
    EXPECT_EQ(edit->Color(), QColor(Qt::yellow));
}

TEST_F(ValidatedEditTest, EnterCommitsLikeLeavingTheField)
{
    host.show();
    QApplication::setActiveWindow(&host);
    edit->setFocus();
    QApplication::processEvents();
    type(edit, "5");
    key(edit, Qt::Key_Return);
    EXPECT_EQ(exits, 1) << "OnExit runs once, whether the focus moved or not";
    EXPECT_EQ(edit->text(), "5");
    // Where the platform gives some widget the focus, Enter must have moved it from the edit to
    // host.
    if (QApplication::focusWidget()) {
        EXPECT_EQ(QApplication::focusWidget(), &host);
    }

    // Leaving the field runs it too, but not another window taking the focus.
    edit->setFocus();
    // Focus lost to another window must not run OnExit, while tabbing away does.
    QFocusEvent windowLeft(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(edit, &windowLeft);
    EXPECT_EQ(exits, 1);
    QFocusEvent tabbedAway(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &tabbedAway);
    EXPECT_EQ(exits, 2);
}

TEST(TkTKEdit, FlagsAreOnlyStored)
{
    TkTKEdit edit;
    EXPECT_GE(edit.height(), TkTKEdit::kHeight);
    // The height is fixed, with the minimum equal to the maximum.
    EXPECT_EQ(edit.minimumHeight(), edit.maximumHeight());
    edit.setNumbersOnly(true);
    edit.setReadOnly(true);
    EXPECT_TRUE(edit.NumbersOnly());
    EXPECT_TRUE(edit.ReadOnly());
    // The stored ReadOnly flag leaves the line edit itself editable, and NumbersOnly lets letters
    // through.
    EXPECT_FALSE(edit.isReadOnly());
    type(&edit, "ab");
    EXPECT_EQ(edit.text(), "ab");
}

} // namespace
