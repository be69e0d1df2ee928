#include "editor/editor_actions.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/prompts.h"

#include <QAction>
#include <QToolBar>
#include <QToolButton>

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace {

constexpr int kSize = 32;

void arrow(QPainter& p, qreal angleDegrees)
{
    p.save();
    p.translate(kSize / 2.0, kSize / 2.0);
    p.rotate(angleDegrees);
    const QPolygonF shape{{0, -13}, {11, 0}, {4, 0}, {4, 12}, {-4, 12}, {-4, 0}, {-11, 0}};
    p.setBrush(QColor(40, 110, 200));
    p.setPen(QPen(QColor(20, 60, 120), 1.2));
    p.drawPolygon(shape);
    p.restore();
}

void text(QPainter& p, const QString& aText, const QColor& aColor, int aPixelSize)
{
    QFont font = p.font();
    font.setPixelSize(aPixelSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(aColor);
    p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, aText);
}

QPixmap draw(TkEditorIcon aIcon)
{
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (aIcon) {
    case TkEditorIcon::Add:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 160, 60));
        p.drawRect(13, 4, 6, 24);
        p.drawRect(4, 13, 24, 6);
        break;
    case TkEditorIcon::Delete:
        p.setPen(QPen(QColor(200, 40, 40), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(8, 8, 24, 24);
        p.drawLine(24, 8, 8, 24);
        break;
    case TkEditorIcon::MoveUp:
        arrow(p, 0);
        break;
    case TkEditorIcon::MoveRight:
        arrow(p, 90);
        break;
    case TkEditorIcon::MoveDown:
        arrow(p, 180);
        break;
    case TkEditorIcon::MoveLeft:
        arrow(p, 270);
        break;
    case TkEditorIcon::Rename:
        text(p, QStringLiteral("Ab"), QColor(30, 30, 30), 16);
        p.setPen(QPen(QColor(30, 30, 30), 2));
        p.drawLine(6, 26, 26, 26);
        break;
    case TkEditorIcon::Color: {
        const QColor colors[] = {QColor(220, 40, 40), QColor(40, 170, 60), QColor(40, 90, 220),
                                 QColor(240, 200, 30)};
        for (int i = 0; i < 4; ++i) {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(colors[i]);
            p.drawRect(4 + (i % 2) * 12, 4 + (i / 2) * 12, 12, 12);
        }
        break;
    }
    case TkEditorIcon::EditValue:
        p.setPen(QPen(QColor(30, 30, 30), 1.5));
        p.setBrush(Qt::white);
        p.drawRect(4, 8, 24, 16);
        p.setPen(QPen(QColor(200, 120, 20), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(12, 20, 26, 6);
        break;
    case TkEditorIcon::Paste:
        p.setPen(QPen(QColor(90, 60, 30), 1.5));
        p.setBrush(QColor(200, 160, 100));
        p.drawRoundedRect(6, 5, 20, 24, 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(9, 10, 14, 16);
        p.setBrush(QColor(120, 120, 120));
        p.drawRect(12, 3, 8, 5);
        p.setPen(QPen(QColor(60, 60, 60), 1));
        for (int y = 14; y <= 22; y += 4)
            p.drawLine(11, y, 21, y);
        break;
    case TkEditorIcon::MoreDecimals:
        text(p, QStringLiteral(".0+"), QColor(30, 30, 30), 13);
        break;
    case TkEditorIcon::LessDecimals:
        text(p, QStringLiteral(".0-"), QColor(30, 30, 30), 13);
        break;
    case TkEditorIcon::LookupTable:
        p.setPen(QPen(QColor(30, 30, 30), 1.2));
        p.setBrush(Qt::white);
        p.drawRect(4, 6, 24, 20);
        p.fillRect(QRectF(4.5, 6.5, 23, 5), QColor(120, 160, 220));
        for (int y = 11; y <= 21; y += 5)
            p.drawLine(4, y, 28, y);
        p.drawLine(13, 6, 13, 26);
        break;
    }
    return pixmap;
}

} // namespace

QIcon kEditorIcon(TkEditorIcon aIcon)
{
    return QIcon(draw(aIcon));
}

QAction* kMakeAction(QObject* aParent, const QString& aCaption, const QString& aHint,
                     TkEditorIcon aIcon, std::function<void()> aExecute)
{
    auto* action = new QAction(kEditorIcon(aIcon), aCaption, aParent);
    action->setToolTip(aHint);
    action->setStatusTip(aHint);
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
