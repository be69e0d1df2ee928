/*
 * Paints the label's text itself instead of leaving it to QLabel. ShownText() fits the whole text
 * into the text area, either as one elided line or wrapped by kWrapLines with the overflow folded
 * into the last allowed line. paintEvent draws that text after the frame. The size hints depend
 * only on the font, the text's single-line width and MaxLines, never on the current width.
 */
#include "editor/controls/tk_elided_label.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

QStringList kWrapLines(const QString& aText, const QFont& aFont, int aWidth)
{
    QStringList lines;
    QTextLayout layout(aText, aFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A negative width, from a label narrower than its margins, is treated as 0.
        line.setLineWidth(std::max(0, aWidth));
        lines << aText.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

TkElidedLabel::TkElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TkElidedLabel::setText(const QString& aText)
{
    // The tooltip is set before the early return, so it follows every call even when the text is
    // unchanged.
    setToolTip(aText);
    if (aText == text())
        return;
    QLabel::setText(aText);
    update();
}

void TkElidedLabel::setMaxLines(int aMaxLines)
{
    fMaxLines = std::max(1, aMaxLines);
    updateGeometry();
    update();
}

QRect TkElidedLabel::textRect() const
{
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QSize TkElidedLabel::extra() const
{
    const QMargins around = contentsMargins();
    const int m = 2 * margin();
    return {around.left() + around.right() + m, around.top() + around.bottom() + m};
}

QString TkElidedLabel::ShownText() const
{
    const QString whole = text();
    const int width = std::max(0, textRect().width());
    const QFontMetrics metrics = fontMetrics();
    if (fMaxLines == 1)
        return metrics.elidedText(whole, Qt::ElideRight, width);
    QStringList lines = kWrapLines(whole, font(), width);
    if (lines.size() > fMaxLines) {
        // The last line there is room for takes the rest, cut where it does not fit.
        const QString rest = lines.mid(fMaxLines - 1).join(QString());
        lines.resize(fMaxLines - 1);
        lines << metrics.elidedText(rest, Qt::ElideRight, width);
    }
    for (QString& line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char('\n'));
}

QSize TkElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The height is one line plus the spacing of each further line; for 3 lines at height 16 and
    // spacing 18 this gives 16 + 2 × 18 = 52, plus the margins.
    return QSize(metrics.horizontalAdvance(text()),
                 metrics.height() + (fMaxLines - 1) * metrics.lineSpacing()) +
           extra();
}

QSize TkElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QChar(0x2026)) + extra().width(), sizeHint().height()};
}

void TkElidedLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    drawFrame(&painter);
    drawShownText(painter);
}

void TkElidedLabel::drawShownText(QPainter& aPainter) const
{
    style()->drawItemText(&aPainter, textRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}
