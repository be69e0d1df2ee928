#pragma once
// Finds the texts a window shows cut off: a label narrower (or, word-wrapped,
// lower) than its text needs, and a list header section narrower than its caption.
// Run it on a window that has been shown, so that its layouts are in place.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionGroupBox>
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

// Shows the window at its own size and lets its layouts settle.
inline void showSettled(QWidget* aWindow)
{
    aWindow->show();
    QCoreApplication::processEvents();
}

} // namespace edtest
