/*
 * Wraps a borrowed QPainter so that each pen and brush setter reads the painter's current pen or
 * brush, changes one attribute and sets it back. Without a painter the setters and drawing calls
 * return at once. The getters then report the defaults that RvaGraphicsProperties also starts
 * with: a black one-pixel solid pen and a white solid brush. The pen position lives in the canvas,
 * not the painter, and is moved only by MoveTo, LineTo and TextOut.
 */
#include "editor/controls/tva_canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <utility>

TvaCanvas::TvaCanvas(QPainter* aPainter) : fPainter(aPainter) {}

void TvaCanvas::setPainter(QPainter* aPainter)
{
    fPainter = aPainter;
    // A new painter starts the pen position again at (0, 0).
    fPenPos = QPoint();
}

QColor TvaCanvas::PenColor() const
{
    return fPainter ? fPainter->pen().color() : QColor(Qt::black);
}

void TvaCanvas::setPenColor(const QColor& aColor)
{
    if (!fPainter)
        return;
    QPen pen = fPainter->pen();
    pen.setColor(aColor);
    fPainter->setPen(pen);
}

int TvaCanvas::PenWidth() const
{
    // Qt treats width 0 as a cosmetic one-pixel pen, so widths below 1 are reported and stored as
    // 1.
    return fPainter ? std::max(1, fPainter->pen().width()) : 1;
}

void TvaCanvas::setPenWidth(int aWidth)
{
    if (!fPainter)
        return;
    QPen pen = fPainter->pen();
    pen.setWidth(std::max(1, aWidth));
    fPainter->setPen(pen);
}

Qt::PenStyle TvaCanvas::PenStyle() const
{
    return fPainter ? fPainter->pen().style() : Qt::SolidLine;
}

void TvaCanvas::setPenStyle(Qt::PenStyle aStyle)
{
    if (!fPainter)
        return;
    QPen pen = fPainter->pen();
    pen.setStyle(aStyle);
    fPainter->setPen(pen);
}

QColor TvaCanvas::BrushColor() const
{
    return fPainter ? fPainter->brush().color() : QColor(Qt::white);
}

void TvaCanvas::setBrushColor(const QColor& aColor)
{
    if (!fPainter)
        return;
    QBrush brush = fPainter->brush();
    brush.setColor(aColor);
    fPainter->setBrush(brush);
}

Qt::BrushStyle TvaCanvas::BrushStyle() const
{
    return fPainter ? fPainter->brush().style() : Qt::SolidPattern;
}

void TvaCanvas::setBrushStyle(Qt::BrushStyle aStyle)
{
    if (!fPainter)
        return;
    // A QBrush keeps its colour whatever its style, so a cleared brush comes back in its colour.
    QBrush brush = fPainter->brush();
    brush.setStyle(aStyle);
    fPainter->setBrush(brush);
}

QFont TvaCanvas::Font() const
{
    return fPainter ? fPainter->font() : QFont();
}

void TvaCanvas::setFont(const QFont& aFont)
{
    if (fPainter)
        fPainter->setFont(aFont);
}

void TvaCanvas::MoveTo(const QPoint& aPoint)
{
    fPenPos = aPoint;
}

void TvaCanvas::MoveTo(const RkFPoint& aPoint)
{
    MoveTo(aPoint.ToPoint());
}

void TvaCanvas::LineTo(const QPoint& aPoint)
{
    // With a NoPen pen nothing is drawn, but the pen position still moves, as a GDI LineTo does.
    if (fPainter && fPainter->pen().style() != Qt::NoPen)
        fPainter->drawLine(fPenPos, aPoint);
    fPenPos = aPoint;
}

void TvaCanvas::LineTo(const RkFPoint& aPoint)
{
    LineTo(aPoint.ToPoint());
}

void TvaCanvas::DrawLine(const RkFPoint& aFrom, const RkFPoint& aTo)
{
    MoveTo(aFrom);
    LineTo(aTo);
}

void TvaCanvas::DrawLine(const RkFPoint& aFrom, const RkFPoint& aTo, const QColor& aColor)
{
    const QColor saved = PenColor();
    setPenColor(aColor);
    DrawLine(aFrom, aTo);
    setPenColor(saved);
}

void TvaCanvas::GTextOut(const RkFPoint& aPoint, const QString& aText)
{
    const QPoint p = aPoint.ToPoint();
    TextOut(p.x(), p.y(), aText);
}

void TvaCanvas::TextOut(int X, int Y, const QString& aText)
{
    if (!fPainter || aText.isEmpty())
        return;
    const QFontMetrics metrics(fPainter->font());
    // The cell is the text's advance by the font height, starting at (X, Y). Any brush style but
    // NoBrush fills it with the plain brush colour.
    const QRect cell(X, Y, metrics.horizontalAdvance(aText), metrics.height());
    if (fPainter->brush().style() != Qt::NoBrush)
        fPainter->fillRect(cell, fPainter->brush().color());
    const QPen pen = fPainter->pen();
    // QPainter draws text with its pen, so the pen is swapped for fFontColor and put back
    // afterwards. The baseline sits ascent pixels below Y, which makes Y the top of the text.
    fPainter->setPen(fFontColor);
    fPainter->drawText(QPoint(X, Y + metrics.ascent()), aText);
    fPainter->setPen(pen);
    // The pen moves to just right of the cell: X = 10 with an advance of 30 gives cell.right() =
    // 39 and a pen position of (40, Y).
    fPenPos = QPoint(cell.right() + 1, Y);
}

void TvaCanvas::Rectangle(const QRect& aRect)
{
    if (!fPainter || aRect.width() <= 0 || aRect.height() <= 0)
        return;
    // An aliased one-pixel outline of r covers r.width() + 1 pixels: one less covers aRect.
    fPainter->drawRect(aRect.adjusted(0, 0, -1, -1));
}

void TvaCanvas::Ellipse(const QRect& aRect)
{
    if (!fPainter || aRect.width() <= 0 || aRect.height() <= 0)
        return;
    fPainter->drawEllipse(aRect.adjusted(0, 0, -1, -1));
}

void TvaCanvas::FillRect(const QRect& aRect)
{
    if (!fPainter || fPainter->brush().style() == Qt::NoBrush)
        return;
    // Only NoBrush is skipped; a hatched brush still fills with its plain colour.
    fPainter->fillRect(aRect, fPainter->brush().color());
}

void TvaCanvas::FrameRect(const QRect& aRect)
{
    if (!fPainter || aRect.width() <= 0 || aRect.height() <= 0)
        return;
    const QColor color = fPainter->brush().color();
    const QRect r = aRect;
    // Four one-pixel strips on the edge pixels: for a 4 x 3 rectangle at (0, 0) they cover rows 0
    // and 2 and columns 0 and 3.
    fPainter->fillRect(QRect(r.left(), r.top(), r.width(), 1), color);
    fPainter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), color);
    fPainter->fillRect(QRect(r.left(), r.top(), 1, r.height()), color);
    fPainter->fillRect(QRect(r.right(), r.top(), 1, r.height()), color);
}

void TvaCanvas::DrawFocusRect(const QRect& aRect)
{
    if (!fPainter || aRect.width() <= 0 || aRect.height() <= 0)
        return;
    fPainter->save();
    fPainter->setBrush(Qt::NoBrush);
    const QRect outline = aRect.adjusted(0, 0, -1, -1);
    // Black dashes at offset 0 are drawn first, then white dashes shifted by one, so the one-on
    // one-off patterns fill each other's gaps. save and restore keep the caller's pen and brush.
    const std::pair<QColor, qreal> passes[] = {{QColor(Qt::black), 0.0}, {QColor(Qt::white), 1.0}};
    for (const auto& [color, offset] : passes) {
        QPen pen(color);
        pen.setWidth(1);
        pen.setCosmetic(true);
        pen.setDashPattern(QVector<qreal>{1.0, 1.0});
        pen.setDashOffset(offset);
        fPainter->setPen(pen);
        fPainter->drawRect(outline);
    }
    fPainter->restore();
}

void TvaCanvas::setClipRect(const QRect& aRect)
{
    if (fPainter)
        fPainter->setClipRect(aRect);
}

void TvaCanvas::resetClipRect()
{
    if (fPainter)
        fPainter->setClipping(false);
}

void RvaGraphicsProperties::SaveCanvas(const TvaCanvas& aCanvas)
{
    // On an inactive canvas these read the defaults, and a later RestoreCanvas on it writes
    // nothing, since every setter returns without a painter.
    PenColor = aCanvas.PenColor();
    PenWidth = aCanvas.PenWidth();
    PenStyle = aCanvas.PenStyle();
    BrushColor = aCanvas.BrushColor();
    BrushStyle = aCanvas.BrushStyle();
}

void RvaGraphicsProperties::RestoreCanvas(TvaCanvas& aCanvas) const
{
    aCanvas.setPenColor(PenColor);
    aCanvas.setPenStyle(PenStyle);
    aCanvas.setPenWidth(PenWidth);
    aCanvas.setBrushColor(BrushColor);
    aCanvas.setBrushStyle(BrushStyle);
}
