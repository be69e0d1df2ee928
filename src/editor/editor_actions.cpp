/*
 * Makes the element editors' actions and tool bars and asks the delete question; each action's
 * handler runs through kRunGuarded.
 */
#include "editor/editor_actions.h"

#include "editor/editor_icons.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/prompts.h"

#include <QAction>
#include <QToolBar>
#include <QToolButton>

QAction* kMakeAction(QObject* aParent, const QString& aCaption, const QString& aHint,
                     TkEditorIcon aIcon, std::function<void()> aExecute)
{
    auto* action = new QAction(kEditorIcon(aIcon), aCaption, aParent);
    action->setToolTip(aHint);
    action->setStatusTip(aHint);
    // The action itself is the context object, so the connection goes with it; the lambda owns the
    // moved-in function.
    QObject::connect(action, &QAction::triggered, action,
                     [execute = std::move(aExecute)] { kRunGuarded(execute); });
    return action;
}

QToolBar* kMakeToolBar(QWidget* aParent, int aButtonWidth, int aButtonHeight, bool aCaptions)
{
    auto* bar = new QToolBar(aParent);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(aCaptions ? QSize(24, 24) : QSize(32, 32));
    bar->setToolButtonStyle(aCaptions ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    // Button minimum sizes come from a style sheet, 6 pixels under the asked size: 63 x 52 gives
    // min-width 57px and min-height 46px.
    bar->setStyleSheet(QStringLiteral("QToolButton { min-width: %1px; min-height: %2px; }")
                           .arg(aButtonWidth - 6)
                           .arg(aButtonHeight - 6));
    return bar;
}

bool kConfirmDelete(const QString& aWhat, QWidget* aParent)
{
    return Prompts::instance().askYesNo(
        QStringLiteral("Confirm"), QStringLiteral("Delete selected ") + aWhat + QStringLiteral("?"),
        Prompts::Icon::Confirmation, aParent);
}
