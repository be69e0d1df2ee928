#pragma once
// Finds the texts a window shows cut off: a label narrower (or, word-wrapped,
// lower) than its text needs, a label that shows its text shortened without the
// whole text in its tooltip, and a list header section narrower than its caption;
// and the tool-bar buttons a window's user cannot reach. Run them on a window that
// has been shown, so that its layouts are in place.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QToolBar>
#include <QWidget>

namespace edtest {

// One line per text of aRoot (and its visible children) that does not fit: what
// shows it, the text, the room it needs and the room it has.
inline QStringList clippedTexts(const QWidget* aRoot)
{
    QStringList clipped;
    const auto report = [&clipped](const QWidget* aWidget, const QString& aText, QSize aNeeds,
                                   QSize aHas) {
        clipped << QStringLiteral("%1 \"%2\": needs %3 x %4, has %5 x %6")
                       .arg(QString::fromLatin1(aWidget->metaObject()->className()), aText)
                       .arg(aNeeds.width())
                       .arg(aNeeds.height())
                       .arg(aHas.width())
                       .arg(aHas.height());
    };
    QList<const QWidget*> widgets{aRoot};
    for (const QWidget* child : aRoot->findChildren<const QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        if (!widget->isVisibleTo(aRoot) && widget != aRoot)
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            // A wrapped label needs its longest word and its height for its width, any
            // other one its whole text.
            const QSize needs = label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                          label->heightForWidth(label->width()))
                                                  : label->minimumSizeHint();
            if (needs.width() > label->width() || needs.height() > label->height())
                report(label, label->text(), needs, label->size());
            // A label may show less than its text (elided) only with all of it in its
            // tooltip.
            else if (!label->wordWrap() && label->sizeHint().width() > label->width() &&
                     label->toolTip() != label->text())
                report(label,
                       label->text() + QStringLiteral("\" shortened, tooltip \"") +
                           label->toolTip(),
                       label->sizeHint(), label->size());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (button->text().isEmpty())
                continue;
            const QSize needs = button->sizeHint();
            if (needs.width() > button->width())
                report(button, button->text(), needs, button->size());
        } else if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.subControls = QStyle::SC_GroupBoxLabel;
            const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                             QStyle::SC_GroupBoxLabel, box);
            if (title.right() >= box->width())
                report(box, box->title(), QSize(title.right() + 1, 0), box->size());
        } else if (const auto* header = qobject_cast<const QHeaderView*>(widget)) {
            if (header->isHidden() || !header->model())
                continue;
            for (int section = 0; section < header->count(); ++section) {
                if (header->isSectionHidden(section))
                    continue;
                const int needs = header->sectionSizeHint(section);
                const int has = header->sectionSize(section);
                if (needs > has)
                    report(header,
                           header->model()
                               ->headerData(section, header->orientation(), Qt::DisplayRole)
                               .toString(),
                           QSize(needs, 0), QSize(has, 0));
            }
        }
    }
    return clipped;
}

// One line per tool-bar button of aWindow that its user cannot reach: hidden (in the
// tool bar's overflow), or not wholly inside each control that holds it.
inline QStringList unreachableButtons(const QWidget* aWindow)
{
    QStringList unreachable;
    for (const QToolBar* bar : aWindow->findChildren<const QToolBar*>()) {
        if (!bar->isVisibleTo(aWindow))
            continue;
        for (QAction* action : bar->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QWidget* button = bar->widgetForAction(action);
            bool reachable = button && button->isVisibleTo(aWindow);
            for (const QWidget* holder = button; reachable && holder != aWindow;
                 holder = holder->parentWidget()) {
                const QWidget* parent = holder->parentWidget();
                // What a scroll area holds is reached by scrolling.
                const auto* area =
                    parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())
                           : nullptr;
                if (area && area->viewport() == parent)
                    continue;
                reachable = parent && parent->rect().contains(
                                          QRect(button->mapTo(parent, QPoint()), button->size()));
            }
            // The bar named by the nearest control with a name that holds it.
            const QWidget* named = bar;
            while (named->objectName().isEmpty() && named->parentWidget())
                named = named->parentWidget();
            if (!reachable)
                unreachable << QStringLiteral("tool bar in %1: \"%2\"")
                                   .arg(named->objectName(), action->text());
        }
    }
    return unreachable;
}

// Shows the window at its own size and lets its layouts settle.
inline void showSettled(QWidget* aWindow)
{
    aWindow->show();
    QCoreApplication::processEvents();
}

} // namespace edtest
