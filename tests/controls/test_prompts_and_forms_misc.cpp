// The prompts (scripted and as Qt dialogs), the new-file chooser and the mouse test.
#include "editor/controls/forms_misc.h"
#include "editor/controls/prompts.h"
#include "editor/controls/scripted_prompts.h"

#include "controls/default_button_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <stdexcept>

namespace {

using Kind = ScriptedPrompts::Kind;

// Presses Return on a dialog, as the user would (the default button answers).
void pressReturn(QWidget* aWidget)
{
    // sendEvent delivers the key press synchronously, so the dialog has handled Return (and
    // normally closed) before this returns; no key release is sent.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(aWidget, &press);
}

// Opening for writing creates an empty file, or empties an existing one, and the QFile closes it
// on scope exit. The fatal assertion returns only from this helper, not from the calling test.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Runs aAction on the next visible modal dialog of type T. A dialog still open
// after twenty seconds is rejected, so a broken test fails instead of hanging.
template <typename T> void onModal(std::function<void(T*)> aAction)
{
    // Both are on the heap because the lambda outlives this call: the dialog opens later inside a
    // blocking prompt, and this timer is polled from that prompt's own event loop. Call onModal
    // before the prompt that opens the dialog, since the prompt does not return until it closes.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    // Poll every 10 ms.
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, aAction] {
        // Between dialogs, or while another kind of dialog is up, the cast gives null and polling
        // just continues.
        QWidget* modal = QApplication::activeModalWidget();
        T* dialog = qobject_cast<T*>(modal);
        if (dialog && dialog->isVisible()) {
            // Stop and schedule deletion before running the action, so a nested onModal started
            // inside aAction gets a fresh timer and this one can never fire for the same dialog
            // again.
            timer->stop();
            timer->deleteLater();
            delete clock;
            aAction(dialog);
            return;
        }
        // After 20000 ms with no match, any modal QDialog is rejected, whatever its type, so the
        // blocked prompt returns and the test goes on with a failure instead of hanging.
        if (clock->elapsed() > 20000) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            ADD_FAILURE() << "the expected dialog did not show";
            // A modal widget that is not a QDialog, or no modal widget at all, is left alone.
            if (auto* other = qobject_cast<QDialog*>(modal))
                other->reject();
        }
    });
    timer->start();
}

// Closes any dialog that stays open for seconds (one the test did not expect, such
// as a second question), so the test fails instead of hanging.
class ModalWatchdog {
public:
    // Polls every 100 ms: whenever the active modal widget changes, it is remembered and the clock
    // restarts. Only when the same widget has stayed modal for more than 20 s is a failure added
    // and the widget closed.
    ModalWatchdog()
    {
        fTimer.setInterval(100);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != fSeen) {
                fSeen = modal;
                fSince.start();
                return;
            }
            // A null modal widget, meaning no dialog is open, never counts as stuck.
            if (modal && fSince.elapsed() > 20000) {
                ADD_FAILURE() << "an unexpected dialog stayed open: "
                              << modal->metaObject()->className() << " \""
                              << modal->windowTitle().toStdString() << "\"";
                // Closing with the rejected result makes the blocked prompt return as if
                // cancelled.
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->done(QDialog::Rejected);
            }
        });
        fTimer.start();
    }

private:
    // A member timer stops when the fixture is destroyed, so the lambda's captured this never
    // outlives the object.
    QTimer fTimer;
    // QPointer turns null if the remembered dialog is deleted, so a dangling pointer is never
    // compared.
    QPointer<QWidget> fSeen;
    // Time since fSeen last changed.
    QElapsedTimer fSince;
};

// Names aFileName in a file dialog as its user would. selectFile alone leaves the name field
// as it is while that field has the focus (which it may get before or after the dialog shows),
// and the dialog would then take its folder.
void nameFile(QFileDialog* aDialog, const QString& aFileName)
{
    // "fileNameEdit" is looked up by object name. When no such child exists, only selectFile is
    // applied. Only the file-name part is typed, because selectFile has already set the folder.
    aDialog->selectFile(aFileName);
    if (auto* name = aDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(QFileInfo(aFileName).fileName());
}

// Members are built in declaration order, so the watchdog is already polling before any prompt is
// used.
class QtPromptsTest : public ::testing::Test {
protected:
    ModalWatchdog watchdog;
    QtPrompts prompts;
};

// The order matters: prompts must exist before scope installs it as the current Prompts, and scope
// is destroyed first, restoring the previous instance before prompts goes away. The temporary
// folder holds the chosen files, and form serves as the parent widget.
class ScriptedFixture : public ::testing::Test {
protected:
    ScriptedPrompts prompts;
    PromptsScope scope{prompts};
    testsupport::TempFolder folder;
    QWidget form;
};

// ---------------------------------------------------------------------------
// kUserChooseFileNew

TEST_F(ScriptedFixture, ChooseFileNewOffersOneTypeAndAppendsAMissingExtension)
{
    // Each case pairs the name answered in the dialog with the name expected back.
    struct Case {
        const char* typed;
        const char* final;
    };
    // The extension is matched without regard to case ("c.logformats" is kept), and only the last
    // suffix counts: "d.LogFormats.bak" and "e.xml" both get ".LogFormats" appended.
    const Case cases[] = {
        {"a", "a.LogFormats"},
        {"b.LogFormats", "b.LogFormats"},
        {"c.logformats", "c.logformats"},
        {"d.LogFormats.bak", "d.LogFormats.bak.LogFormats"},
        {"e.xml", "e.xml.LogFormats"},
    };
    for (const Case& c : cases) {
        prompts.answerFile(folder.file(QString::fromLatin1(c.typed)));
        QString fileName = QStringLiteral("preset");
        // The preset value is replaced by the chosen name every time.
        ASSERT_TRUE(kUserChooseFileNew(&form, QStringLiteral("Log Format"),
                                       QStringLiteral(".LogFormats"), fileName));
        EXPECT_EQ(fileName, folder.file(QString::fromLatin1(c.final))) << c.typed;
    }
    // One file request is recorded per case, five in all, and only the first is inspected. The
    // single filter's description joins the type name, "Files" and the starred extension.
    // confirmOverwrite is off because the chooser asks about the final name itself. No yes/no
    // question comes up, since none of these files exist in the fresh folder.
    const auto asked = prompts.questionsOf(Kind::File);
    ASSERT_EQ(asked.size(), 5);
    const Prompts::FileRequest& request = asked.first().file;
    EXPECT_EQ(request.mode, Prompts::FileRequest::Mode::Save);
    EXPECT_EQ(request.types,
              (QList<Prompts::FileType>{{QStringLiteral("Log Format Files *.LogFormats"),
                                         QStringLiteral("*.LogFormats")}}));
    EXPECT_FALSE(request.confirmOverwrite);
    EXPECT_EQ(request.parent, &form);
    EXPECT_TRUE(prompts.questionsOf(Kind::YesNo).isEmpty());
}

TEST_F(ScriptedFixture, ChooseFileNewCancelledGivesFalseAndAnEmptyName)
{
    // Only a cancel is scripted. The chooser must then clear fileName rather than leave "preset"
    // in it.
    prompts.cancelFile();
    QString fileName = QStringLiteral("preset");
    EXPECT_FALSE(kUserChooseFileNew(&form, QStringLiteral("Log Format"),
                                    QStringLiteral(".LogFormats"), fileName));
    EXPECT_TRUE(fileName.isEmpty());
}

TEST_F(ScriptedFixture, ChooseFileNewAsksAboutReplacingTheFinalFile)
{
    // "y" exists, but the existence check is made on the name after the extension is added, so "y"
    // draws no question.
    touch(folder.file(QStringLiteral("x.LogFormats")));
    touch(folder.file(QStringLiteral("y"))); // exists, but "y.LogFormats" does not

    prompts.answerFile(folder.file(QStringLiteral("y")));
    QString fileName;
    ASSERT_TRUE(kUserChooseFileNew(&form, QStringLiteral("Log Format"),
                                   QStringLiteral(".LogFormats"), fileName));
    EXPECT_EQ(fileName, folder.file(QStringLiteral("y.LogFormats")));
    EXPECT_TRUE(prompts.questionsOf(Kind::YesNo).isEmpty());

    // The Yes is queued ahead of the question it will answer. The question text names only the
    // file, not its folder, and it has the form as its parent.
    prompts.answerFile(folder.file(QStringLiteral("x")));
    prompts.answerYes();
    ASSERT_TRUE(kUserChooseFileNew(&form, QStringLiteral("Log Format"),
                                   QStringLiteral(".LogFormats"), fileName));
    EXPECT_EQ(fileName, folder.file(QStringLiteral("x.LogFormats")));
    const ScriptedPrompts::Question& question = prompts.lastQuestion();
    EXPECT_EQ(question.kind, Kind::YesNo);
    EXPECT_EQ(question.text,
              QStringLiteral("x.LogFormats already exists.\nDo you want to replace it?"));
    EXPECT_EQ(question.parent, &form);
}

// Script: pick "x" (which becomes the existing "x.LogFormats"), refuse to replace it, then pick
// "z".
TEST_F(ScriptedFixture, ChooseFileNewAnsweredNoShowsTheDialogAgain)
{
    touch(folder.file(QStringLiteral("x.LogFormats")));
    prompts.answerFile(folder.file(QStringLiteral("x")));
    prompts.answerNo();
    prompts.answerFile(folder.file(QStringLiteral("z")));
    QString fileName;
    ASSERT_TRUE(kUserChooseFileNew(&form, QStringLiteral("Log Format"),
                                   QStringLiteral(".LogFormats"), fileName));
    EXPECT_EQ(fileName, folder.file(QStringLiteral("z.LogFormats")));
    // The second request proposes the refused final name, "x.LogFormats", as its starting file
    // name.
    const auto files = prompts.questionsOf(Kind::File);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1].file.fileName, folder.file(QStringLiteral("x.LogFormats")));

    // Refusing and then cancelling the dialog it shows again gives false and an empty name. No
    // unused answers means all three scripted answers were consumed.
    prompts.answerFile(folder.file(QStringLiteral("x.LogFormats")));
    prompts.answerNo();
    prompts.cancelFile();
    fileName = QStringLiteral("preset");
    EXPECT_FALSE(kUserChooseFileNew(&form, QStringLiteral("Log Format"),
                                    QStringLiteral(".LogFormats"), fileName));
    EXPECT_TRUE(fileName.isEmpty());
    EXPECT_EQ(prompts.unusedAnswers(), 0);
}

// ---------------------------------------------------------------------------
// kMouseOverControl

TEST(MouseOverControl, RectangleIncludesLeftAndTopEdgesOnly)
{
    // The rectangle is half-open: x runs over [10, 110) and y over [20, 70). So (109, 69) is
    // inside, while (110, 45) and (60, 70) are outside, as are (9, 45) and (60, 19) just past the
    // left and top edges.
    const QPoint topLeft(10, 20);
    const QPoint bottomRight(110, 70);
    struct Case {
        QPoint point;
        bool inside;
    };
    const Case cases[] = {
        {{10, 20}, true},  {{109, 69}, true}, {{60, 45}, true},  {{110, 45}, false},
        {{60, 70}, false}, {{9, 45}, false},  {{60, 19}, false}, {{110, 70}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kPointInRect(topLeft, bottomRight, c.point), c.inside)
            << c.point.x() << "," << c.point.y();
}

TEST(MouseOverControl, AChildControlIsTestedInScreenCoordinates)
{
    // The child sits at (50, 60) in the window and is 100 by 40, so in screen coordinates it spans
    // origin to origin + (99, 39). processEvents lets the window's shown position settle before it
    // is mapped.
    QWidget window;
    window.resize(300, 200);
    window.move(40, 30);
    QWidget child(&window);
    child.setGeometry(50, 60, 100, 40);
    window.show();
    QApplication::processEvents();
    const QPoint origin = window.mapToGlobal(QPoint(50, 60));
    EXPECT_TRUE(kPointOverControl(&child, origin));
    EXPECT_TRUE(kPointOverControl(&child, origin + QPoint(99, 39)));
    EXPECT_FALSE(kPointOverControl(&child, origin + QPoint(100, 0)));
    EXPECT_FALSE(kPointOverControl(&child, origin + QPoint(0, 40)));
    EXPECT_FALSE(kPointOverControl(&child, origin - QPoint(1, 0)));
    // A null control is never under a point.
    EXPECT_FALSE(kPointOverControl(nullptr, origin));

    // Some platforms, such as offscreen runs, ignore QCursor::setPos. The test then skips, but
    // only after the geometric checks above have run.
    QCursor::setPos(origin + QPoint(5, 5));
    if (QCursor::pos() != origin + QPoint(5, 5))
        GTEST_SKIP() << "this platform does not move the pointer";
    EXPECT_TRUE(kMouseOverControl(&child));
    QCursor::setPos(origin + QPoint(100, 5));
    EXPECT_FALSE(kMouseOverControl(&child));
}

// ---------------------------------------------------------------------------
// ScriptedPrompts and the current instance

TEST(ScriptedPromptsTest, AnswersComeInOrderPerKindAndEveryQuestionIsRecorded)
{
    // Answers are queued separately for each kind. The yes/no question asked first still gets the
    // Yes, although text answers were queued before it. The second text question takes the queued
    // cancel.
    ScriptedPrompts prompts;
    prompts.answerText(QStringLiteral("first"));
    prompts.answerYes();
    prompts.cancelText();
    prompts.answerTwoTexts(QStringLiteral("C1"), QStringLiteral("Clay"));
    prompts.answerColor(QColor(Qt::red));

    QString text = QStringLiteral("kept");
    EXPECT_TRUE(prompts.askYesNo(QStringLiteral("Confirm"), QStringLiteral("Delete?")));
    EXPECT_TRUE(prompts.askText(QStringLiteral("Rename"), QStringLiteral("New name:"),
                                QStringLiteral("old"), text));
    EXPECT_EQ(text, QStringLiteral("first"));
    // A cancelled text leaves the value unchanged at "first".
    EXPECT_FALSE(prompts.askText(QStringLiteral("Rename"), QStringLiteral("New name:"),
                                 QStringLiteral("old"), text));
    EXPECT_EQ(text, QStringLiteral("first"));
    QString code, descriptor = QStringLiteral("start");
    EXPECT_TRUE(prompts.askTwoTexts(QStringLiteral("New lookup table entry"),
                                    QStringLiteral("Code:"), QStringLiteral("Descriptor"), code,
                                    descriptor));
    EXPECT_EQ(code, QStringLiteral("C1"));
    EXPECT_EQ(descriptor, QStringLiteral("Clay"));
    QColor color;
    EXPECT_TRUE(prompts.chooseColor(QColor(Qt::blue), color));
    EXPECT_EQ(color, QColor(Qt::red));
    // A message needs no scripted answer, but it is still recorded.
    prompts.showMessage(QStringLiteral("Error"), QStringLiteral("Bad"), Prompts::Icon::Error);

    // Six questions in asking order: yes/no, text, text, two texts, colour, message. The value
    // fields record the values passed in ("old", "start", blue), not the answers. A yes/no
    // question without an icon is recorded with Confirmation.
    const auto& asked = prompts.questions();
    ASSERT_EQ(asked.size(), 6);
    EXPECT_EQ(asked[0].kind, Kind::YesNo);
    EXPECT_EQ(asked[0].icon, Prompts::Icon::Confirmation);
    EXPECT_EQ(asked[1].value1, QStringLiteral("old"));
    EXPECT_EQ(asked[3].text2, QStringLiteral("Descriptor"));
    EXPECT_EQ(asked[3].value2, QStringLiteral("start"));
    EXPECT_EQ(asked[4].color, QColor(Qt::blue));
    EXPECT_EQ(asked[5].kind, Kind::Message);
    EXPECT_EQ(asked[5].icon, Prompts::Icon::Error);
    EXPECT_EQ(prompts.unusedAnswers(), 0);
}

TEST(ScriptedPromptsTest, AnUnscriptedQuestionThrowsAndIsStillRecorded)
{
    // Only a text answer is queued, so the yes/no question finds none and throws. The question is
    // recorded before the throw, and the text answer stays queued.
    ScriptedPrompts prompts;
    prompts.answerText(QStringLiteral("not a Yes/No answer"));
    EXPECT_THROW(prompts.askYesNo(QStringLiteral("Confirm"), QStringLiteral("Delete?")),
                 std::logic_error);
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete?"));
    QString fileName;
    // No file answer was scripted either, so this throws too, and the text answer is still the one
    // unused.
    EXPECT_THROW(prompts.chooseOpenFile(QStringLiteral("Open"), QStringLiteral("X Files *.x"),
                                        QStringLiteral("*.x"), fileName),
                 std::logic_error);
    EXPECT_EQ(prompts.unusedAnswers(), 1);
}

TEST(ScriptedPromptsTest, TextsThatTheValidatorRefusesCannotBeConfirmed)
{
    ScriptedPrompts prompts;
    prompts.answerTwoTexts(QString(), QStringLiteral("x"));
    QString a, b;
    // The validator refuses an empty first text. A scripted answer it refuses cannot be confirmed,
    // so the question throws and the output a is not written.
    const auto nameNeeded = [](const QString& first, const QString&) { return !first.isEmpty(); };
    EXPECT_THROW(prompts.askTwoTexts(QStringLiteral("Add"), QStringLiteral("Name"),
                                     QStringLiteral("Diameter (mm)"), a, b, nameNeeded),
                 std::logic_error);
    EXPECT_TRUE(a.isEmpty());
}

TEST(ScriptedPromptsTest, AScopeReplacesTheCurrentPromptsAndRestoresThePrevious)
{
    // With no scope in force, the current instance is the Qt-dialog one.
    Prompts* qtPrompts = &Prompts::instance();
    EXPECT_NE(dynamic_cast<QtPrompts*>(qtPrompts), nullptr);
    {
        ScriptedPrompts outer;
        // Scopes nest like a stack: each one restores whatever was current when it began.
        PromptsScope outerScope(outer);
        EXPECT_EQ(&Prompts::instance(), &outer);
        {
            ScriptedPrompts inner;
            PromptsScope innerScope(inner);
            EXPECT_EQ(&Prompts::instance(), &inner);
        }
        EXPECT_EQ(&Prompts::instance(), &outer);
    }
    EXPECT_EQ(&Prompts::instance(), qtPrompts);
}

// ---------------------------------------------------------------------------
// QtPrompts: the real dialogs, driven offscreen

TEST_F(QtPromptsTest, YesNoDefaultsToNo)
{
    // The default button is No, so Return answers false. A yes/no question with no icon given
    // shows the Question icon.
    onModal<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
        EXPECT_EQ(box->text(), QStringLiteral("Delete selected frame?"));
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        pressReturn(box);
    });
    EXPECT_FALSE(
        prompts.askYesNo(QStringLiteral("Confirm"), QStringLiteral("Delete selected frame?")));

    // Icon::Warning maps to QMessageBox::Warning, and clicking Yes answers true.
    onModal<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(prompts.askYesNo(QStringLiteral("Confirm"), QStringLiteral("Delete ALL?"),
                                 Prompts::Icon::Warning));
}

// Enter answers each prompt with its own default (OK, or No to a question); no other
// button takes it over, but for Cancel while it has the focus.
TEST_F(QtPromptsTest, EachPromptHasOneDefaultButton)
{
    // This assumes the dialog holds a QDialogButtonBox; findChild returns the first one found.
    const auto buttonOf = [](QDialog* aDialog, QDialogButtonBox::StandardButton aWhich) {
        return aDialog->findChild<QDialogButtonBox*>()->button(aWhich);
    };
    QString value1;
    QString value2;
    // Every dialog here is closed only so that its prompt returns; the prompts' results are
    // ignored.
    onModal<QInputDialog>([&](QInputDialog* dialog) {
        testsupport::expectOnlyDefault(dialog, buttonOf(dialog, QDialogButtonBox::Ok),
                                       buttonOf(dialog, QDialogButtonBox::Cancel));
        dialog->reject();
    });
    prompts.askText(QStringLiteral("Rename"), QStringLiteral("New name:"), QString(), value1);
    // The two-text prompt is a plain QDialog. onModal<QDialog> would match any dialog, so this
    // relies on it being the next modal one.
    onModal<QDialog>([&](QDialog* dialog) {
        testsupport::expectOnlyDefault(dialog, buttonOf(dialog, QDialogButtonBox::Ok),
                                       buttonOf(dialog, QDialogButtonBox::Cancel));
        dialog->reject();
    });
    prompts.askTwoTexts(QStringLiteral("Add value"), QStringLiteral("Code:"),
                        QStringLiteral("Descriptor"), value1, value2);
    onModal<QMessageBox>([](QMessageBox* box) {
        // The question's default is No itself, so it is passed both as the default and as the
        // button allowed to take Enter.
        auto* no = qobject_cast<QPushButton*>(box->button(QMessageBox::No));
        testsupport::expectOnlyDefault(box, no, no);
        box->reject();
    });
    prompts.askYesNo(QStringLiteral("Confirm"), QStringLiteral("Delete selected frame?"));
    onModal<QMessageBox>([](QMessageBox* box) {
        testsupport::expectOnlyDefault(box,
                                       qobject_cast<QPushButton*>(box->button(QMessageBox::Ok)));
        box->accept();
    });
    prompts.showMessage(QStringLiteral("Done"), QStringLiteral("Log Format successfully changed"));
}

TEST_F(QtPromptsTest, TextIsTakenOnOkAndLeftAloneOnCancel)
{
    // The explicit parent given to askText must become the dialog's parent. The dialog starts with
    // the initial value, and the text set here is what comes back on accept.
    QWidget parent;
    onModal<QInputDialog>([&parent](QInputDialog* dialog) {
        EXPECT_EQ(dialog->parentWidget(), &parent);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create log format"));
        EXPECT_EQ(dialog->labelText(), QStringLiteral("Log format name:"));
        EXPECT_EQ(dialog->textValue(), QStringLiteral("New Log Format"));
        dialog->setTextValue(QStringLiteral("Drill 7"));
        dialog->accept();
    });
    QString value;
    EXPECT_TRUE(prompts.askText(QStringLiteral("Create log format"),
                                QStringLiteral("Log format name:"),
                                QStringLiteral("New Log Format"), value, &parent));
    EXPECT_EQ(value, QStringLiteral("Drill 7"));

    // After a cancel, value keeps "Drill 7" rather than taking the initial "x".
    onModal<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(prompts.askText(QStringLiteral("Rename"), QStringLiteral("New name:"),
                                 QStringLiteral("x"), value));
    EXPECT_EQ(value, QStringLiteral("Drill 7"));
}

// A window manager cuts a caption wider than its window: prompts are made wide
// enough for theirs.
TEST_F(QtPromptsTest, PromptsAreWideEnoughForTheirCaptions)
{
    // kCaptionWidth gives the width a caption needs. Each dialog's width is captured before it is
    // rejected.
    const QString caption = QStringLiteral("Change data marker name");
    int width = 0;
    onModal<QInputDialog>([&width](QInputDialog* dialog) {
        width = dialog->width();
        dialog->reject();
    });
    QString value;
    prompts.askText(caption, QStringLiteral("New name:"), QStringLiteral("x"), value);
    EXPECT_GE(width, kCaptionWidth(caption));

    const QString caption2 = QStringLiteral("Add new core diameter entry");
    onModal<QDialog>([&width](QDialog* dialog) {
        width = dialog->width();
        dialog->reject();
    });
    QString name;
    QString diameter;
    prompts.askTwoTexts(caption2, QStringLiteral("Name"), QStringLiteral("D"), name, diameter);
    EXPECT_GE(width, kCaptionWidth(caption2));
    // The longer caption must need more width, so the two checks above are not passing trivially.
    EXPECT_GT(kCaptionWidth(caption2), kCaptionWidth(caption)) << "wider with the caption";
}

TEST_F(QtPromptsTest, TwoTextsEnableOkOnlyForValidTexts)
{
    onModal<QDialog>([](QDialog* dialog) {
        // The edits are found by object name. If any part is missing, the dialog is rejected at
        // once, so nothing is dereferenced as null and the test does not hang.
        auto* edit1 = dialog->findChild<QLineEdit*>(QStringLiteral("value1Edit"));
        auto* edit2 = dialog->findChild<QLineEdit*>(QStringLiteral("value2Edit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!edit1 || !edit2 || !buttons) {
            ADD_FAILURE() << "two-text dialog incomplete";
            dialog->reject();
            return;
        }
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        EXPECT_EQ(edit1->text(), QStringLiteral("New Core"));
        EXPECT_EQ(edit2->text(), QStringLiteral("0"));
        // The validator runs as the text is edited: clearing the name disables OK, and a valid
        // pair enables it again.
        EXPECT_TRUE(ok->isEnabled());
        edit1->clear();
        EXPECT_FALSE(ok->isEnabled());
        edit1->setText(QStringLiteral("NQ"));
        edit2->setText(QStringLiteral("47.6"));
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    QString name = QStringLiteral("New Core");
    QString diameter = QStringLiteral("0");
    EXPECT_TRUE(
        prompts.askTwoTexts(QStringLiteral("Add new core diameter"), QStringLiteral("Name"),
                            QStringLiteral("Diameter (mm)"), name, diameter,
                            [](const QString& first, const QString&) { return !first.isEmpty(); }));
    EXPECT_EQ(name, QStringLiteral("NQ"));
    EXPECT_EQ(diameter, QStringLiteral("47.6"));
}

// DontConfirmOverwrite keeps the file dialog from asking about the existing file. The name filter
// shown is the description with Qt's "(pattern)" appended.
TEST_F(QtPromptsTest, SaveDialogLeavesTheOverwriteQuestionToTheCaller)
{
    testsupport::TempFolder folder;
    const QString existing = folder.file(QStringLiteral("old.LogFormats"));
    touch(existing);
    onModal<QFileDialog>([&existing](QFileDialog* dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->nameFilters(),
                  QStringList{QStringLiteral("Log Format Files *.LogFormats (*.LogFormats)")});
        nameFile(dialog, existing);
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    });
    QString fileName;
    EXPECT_TRUE(prompts.chooseSaveFile(QStringLiteral("Save As"),
                                       QStringLiteral("Log Format Files *.LogFormats"),
                                       QStringLiteral("*.LogFormats"), fileName));
    // The paths are compared as QFileInfo rather than as strings, so different spellings of the
    // same file still match.
    EXPECT_EQ(QFileInfo(fileName), QFileInfo(existing));
}

TEST_F(QtPromptsTest, ChooseFileNewWithTheRealDialogsAsksAboutTheFinalName)
{
    testsupport::TempFolder folder;
    touch(folder.file(QStringLiteral("core.LogFormats")));
    QWidget form;
    // The watch for the replace question starts only inside the file dialog's action, after that
    // dialog is accepted; the outer timer has already stopped by then. The question defaults to
    // No, and Yes is clicked.
    onModal<QFileDialog>([&folder](QFileDialog* dialog) {
        nameFile(dialog, folder.file(QStringLiteral("core")));
        static_cast<QDialog*>(dialog)->accept();
        onModal<QMessageBox>([](QMessageBox* box) {
            EXPECT_TRUE(box->text().startsWith(QStringLiteral("core.LogFormats already exists")));
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::Yes)->click();
        });
    });
    QString fileName;
    ASSERT_TRUE(kUserChooseFileNew(&form, QStringLiteral("Log Format"),
                                   QStringLiteral(".LogFormats"), fileName));
    EXPECT_EQ(QFileInfo(fileName), QFileInfo(folder.file(QStringLiteral("core.LogFormats"))));
}

TEST_F(QtPromptsTest, ColourIsTakenOnOkOnly)
{
    // The dialog opens on the initial colour. Any colour other than blue shows that the chosen one
    // is taken on OK.
    onModal<QColorDialog>([](QColorDialog* dialog) {
        EXPECT_EQ(dialog->currentColor(), QColor(Qt::blue));
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
    });
    QColor color;
    EXPECT_TRUE(prompts.chooseColor(QColor(Qt::blue), color));
    EXPECT_EQ(color, QColor(0x12, 0x34, 0x56));

    // On cancel, color keeps the previous choice, and the initial green is not written to it.
    onModal<QColorDialog>([](QColorDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(prompts.chooseColor(QColor(Qt::green), color));
    EXPECT_EQ(color, QColor(0x12, 0x34, 0x56));
}

TEST_F(QtPromptsTest, MessageShowsItsIconAndText)
{
    // Icon::Error shows as QMessageBox::Critical, and Return closes the box.
    onModal<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
        EXPECT_EQ(box->text(),
                  QStringLiteral("Cannot load LogFormats file. Please close Lumavex Drevant"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        pressReturn(box);
    });
    prompts.showMessage(QStringLiteral("Error"),
                        QStringLiteral("Cannot load LogFormats file. Please close Lumavex Drevant"),
                        Prompts::Icon::Error);
}

} // namespace
