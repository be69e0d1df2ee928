#pragma once
// Checks a dialog's default button: the one button Enter presses. Run on a dialog
// that is shown, so that Qt has made its choice.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QString>

namespace testsupport {

// aDefault (nullptr: none) is the dialog's default button and no other push button
// is one; none but aDefault and aCancel can become one on its own (autoDefault) when
// it takes the focus, and aCancel does, so that Enter on a focused Cancel cancels.
inline void expectOnlyDefault(const QDialog* aDialog, const QPushButton* aDefault,
                              const QPushButton* aCancel = nullptr)
{
    const std::string dialog = aDialog->windowTitle().toStdString();
    if (aDefault) {
        EXPECT_TRUE(aDefault->isDefault()) << dialog << ": " << aDefault->text().toStdString();
    }
    for (const QPushButton* button : aDialog->findChildren<const QPushButton*>()) {
        if (button == aDefault)
            continue;
        EXPECT_FALSE(button->isDefault())
            << dialog << ": " << button->text().toStdString() << " is the default";
        if (button == aCancel) {
            EXPECT_TRUE(button->autoDefault())
                << dialog << ": Enter on a focused " << button->text().toStdString()
                << " does not cancel";
        } else {
            EXPECT_FALSE(button->autoDefault())
                << dialog << ": " << button->text().toStdString() << " can become the default";
        }
    }
}

} // namespace testsupport
