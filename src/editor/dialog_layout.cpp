/*
 * Builds the shared parts of small editing dialogs: an OK/Cancel row appended to a box layout, a
 * wrapping explanation label, a sizing step that grows a dialog to fit its laid-out contents, and
 * palette changes for edits and panels. kSizeDialog reads the finished layout, so it belongs after
 * all controls are in place.
 */
#include "editor/dialog_layout.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"

#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <utility>

TkDialogButtons kAddOKCancelButtons(QDialog* aDialog, QBoxLayout* aLayout,
                                    std::function<void()> aOnOK)
{
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), aDialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), aDialog);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    aLayout->addLayout(row);
    kSetDefaultButton(aDialog, ok, cancel);
    // The lambda owns the moved-in aOnOK and runs it through kRunGuarded; with aDialog as the
    // context object, the connection ends with the dialog.
    QObject::connect(ok, &QPushButton::clicked, aDialog,
                     [onOK = std::move(aOnOK)] { kRunGuarded(onOK); });
    QObject::connect(cancel, &QPushButton::clicked, aDialog, &QDialog::reject);
    return {ok, cancel};
}

QLabel* kMakeExplanation(const QString& aText, QWidget* aParent)
{
    auto* label = new QLabel(aText, aParent);
    label->setWordWrap(true);
    return label;
}

void kSizeDialog(QDialog* aDialog, int aWidth, int aHeight)
{
    QLayout* layout = aDialog->layout();
    if (!layout) {
        aDialog->resize(aWidth, aHeight);
        return;
    }
    // Activating first makes the minimum sizes below reflect the controls added so far.
    layout->activate();
    const QSize least = layout->totalMinimumSize();
    // Asked for 300 x 200 with contents that need at least 340 x 150, the dialog gets 340 x 200.
    const int width = std::max(aWidth, least.width());
    int height = std::max(aHeight, least.height());
    if (layout->hasHeightForWidth()) {
        // The least height is what the wrapped texts need at the least width; any
        // wider window needs no more.
        aDialog->setMinimumHeight(layout->totalHeightForWidth(least.width()));
        height = std::max(height, layout->totalHeightForWidth(width));
    }
    aDialog->resize(width, height);
}

bool kPaintValidity(QLineEdit* aEdit, bool aValid)
{
    QPalette colors = aEdit->palette();
    colors.setColor(QPalette::Base, aValid ? QColor(Qt::white) : QColor(Qt::red));
    aEdit->setPalette(colors);
    return aValid;
}

void kPaintPanel(QWidget* aPanel, const QColor& aColor)
{
    QPalette colors = aPanel->palette();
    colors.setColor(QPalette::Window, aColor);
    aPanel->setPalette(colors);
}
