#include "editor/dialog_layout.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"

#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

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
    kSetDefaultButton(aDialog, ok);
    QObject::connect(ok, &QPushButton::clicked, aDialog,
                     [onOK = std::move(aOnOK)] { kRunGuarded(onOK); });
    QObject::connect(cancel, &QPushButton::clicked, aDialog, &QDialog::reject);
    return {ok, cancel};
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
