#pragma once
// What the element-editor tests share: scripted prompts and dialogs, a record of
// the errors that reach the exception report, mouse events on card titles and a
// regional number format for the length of a test.
#include "editor/controls/exception_guard.h"
#include "editor/controls/prompts.h"
#include "editor/controls/scripted_prompts.h"
#include "editor/dialog_exec.h"
#include "editor/tk_card.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QMouseEvent>
#include <QString>

#include <deque>
#include <functional>
#include <ostream>

namespace edtest {

// Frees what deleteLater() left for the event loop (cards of sync lists).
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A fixture with scripted prompts and dialogs. Each dialog that is shown takes the
// next scripted handler (which gets it shown and returns its result); a dialog
// nobody scripted fails the test and is cancelled. Errors reported meanwhile are
// recorded; TearDown expects none unless the test took them (takeReported).
class EditorTest : public ::testing::Test {
protected:
    ScriptedPrompts prompts;

    void SetUp() override
    {
        fPromptsScope = std::make_unique<PromptsScope>(prompts);
        fPreviousSink = kSetExceptionSink(
            [this](const TkExceptionInfo& info) { fReported.push_back(info.message); });
        fPreviousExec = kSetDialogExec([this](QDialog* dialog) { return runDialog(dialog); });
    }

    void TearDown() override
    {
        kSetDialogExec(std::move(fPreviousExec));
        kSetExceptionSink(std::move(fPreviousSink));
        fPromptsScope.reset();
        flushDeletes();
        for (const QString& message : fReported)
            ADD_FAILURE() << "reported error: " << message.toStdString();
        EXPECT_EQ(prompts.unusedAnswers(), 0) << "scripted answers left over";
        EXPECT_TRUE(fDialogs.empty()) << "scripted dialogs left over";
    }

    // The next dialog shown must be a D; the handler drives it and returns its result.
    template <typename D> void onDialog(std::function<int(D*)> aHandler)
    {
        fDialogs.push_back([aHandler](QDialog* dialog) {
            auto* typed = dynamic_cast<D*>(dialog);
            if (!typed) {
                ADD_FAILURE() << "unexpected dialog " << dialog->metaObject()->className();
                return int(QDialog::Rejected);
            }
            return aHandler(typed);
        });
    }

    // The errors reported so far, which the test thereby expects.
    std::vector<QString> takeReported()
    {
        std::vector<QString> reported;
        reported.swap(fReported);
        return reported;
    }

    int dialogsShown = 0;

private:
    int runDialog(QDialog* aDialog)
    {
        ++dialogsShown;
        if (fDialogs.empty()) {
            ADD_FAILURE() << "unscripted dialog " << aDialog->windowTitle().toStdString();
            return QDialog::Rejected;
        }
        auto handler = std::move(fDialogs.front());
        fDialogs.pop_front();
        aDialog->setResult(QDialog::Rejected);
        aDialog->show();
        const int result = handler(aDialog);
        aDialog->hide();
        return result;
    }

    std::unique_ptr<PromptsScope> fPromptsScope;
    TkExceptionSink fPreviousSink;
    TkDialogExec fPreviousExec;
    std::vector<QString> fReported;
    std::deque<std::function<int(QDialog*)>> fDialogs;
};

// A mouse event sent straight to a widget.
inline void sendMouse(QWidget* aWidget, QEvent::Type aType, QPoint aPos, Qt::MouseButton aButton,
                      Qt::MouseButtons aButtons, Qt::KeyboardModifiers aModifiers)
{
    QMouseEvent event(aType, QPointF(aPos), QPointF(aWidget->mapToGlobal(aPos)), aButton, aButtons,
                      aModifiers);
    QCoreApplication::sendEvent(aWidget, &event);
}

// A press and release of a button on a card's title bar.
inline void clickTitle(TkCard* aCard, Qt::KeyboardModifiers aModifiers = Qt::NoModifier,
                       Qt::MouseButton aButton = Qt::LeftButton)
{
    QWidget* title = aCard->TitlePanel();
    const QPoint at(10, title->height() / 2);
    sendMouse(title, QEvent::MouseButtonPress, at, aButton, aButton, aModifiers);
    sendMouse(title, QEvent::MouseButtonRelease, at, aButton, Qt::NoButton, aModifiers);
}

// The default QLocale (and so the number format) for the lifetime of the guard.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& aLocale) { QLocale::setDefault(aLocale); }
    ~LocaleScope() { QLocale::setDefault(fPrevious); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale fPrevious;
};

} // namespace edtest
