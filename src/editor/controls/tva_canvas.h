#pragma once
// TvaCanvas: the drawing surface handed to the elements of a graphics area. It wraps a QPainter
// with the habits of a classic GDI canvas: a current pen position for MoveTo/LineTo, a pen and a
// brush that stay until changed, text placed by its top-left corner on the brush colour, and no
// antialiasing unless a caller turns it on. RvaGraphicsProperties saves and restores the pen and
// brush around a piece of painting.
#include "maths/rk_fpoint.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QString>

class QPainter;

class TvaCanvas {
public:
    // A canvas over aPainter (not owned); without a painter every drawing call does nothing.
    explicit TvaCanvas(QPainter* aPainter = nullptr);

    QPainter* Painter() const { return fPainter; }
    bool Active() const { return fPainter != nullptr; }
    void setPainter(QPainter* aPainter);

    // Pen and brush, as a GDI canvas has them. A pen width below 1 draws 1 pixel wide.
    QColor PenColor() const;
    void setPenColor(const QColor& aColor);
    int PenWidth() const;
    void setPenWidth(int aWidth);
    Qt::PenStyle PenStyle() const;
    void setPenStyle(Qt::PenStyle aStyle);
    QColor BrushColor() const;
    void setBrushColor(const QColor& aColor);
    Qt::BrushStyle BrushStyle() const;
    void setBrushStyle(Qt::BrushStyle aStyle);
    QFont Font() const;
    void setFont(const QFont& aFont);
    // The colour of text (black until changed); text leaves the pen as it is.
    QColor FontColor() const { return fFontColor; }
    void setFontColor(const QColor& aColor) { fFontColor = aColor; }

    // The current pen position.
    QPoint PenPos() const { return fPenPos; }
    void MoveTo(const QPoint& aPoint);
    void MoveTo(const RkFPoint& aPoint);
    // A line from the pen position to aPoint in the pen, which then moves there.
    void LineTo(const QPoint& aPoint);
    void LineTo(const RkFPoint& aPoint);
    // A line between two points (each rounded with RkFPoint::ToPoint).
    void DrawLine(const RkFPoint& aFrom, const RkFPoint& aTo);
    // The same in aColor; the pen colour is restored afterwards.
    void DrawLine(const RkFPoint& aFrom, const RkFPoint& aTo, const QColor& aColor);
    // aText with its top-left corner at the rounded point; a solid brush fills the text cell
    // first, as a GDI TextOut does.
    void GTextOut(const RkFPoint& aPoint, const QString& aText);
    void TextOut(int X, int Y, const QString& aText);

    // Outlines (pen) and fills (brush) covering exactly the pixels of aRect.
    void Rectangle(const QRect& aRect);
    void Ellipse(const QRect& aRect);
    // Fills aRect with the brush.
    void FillRect(const QRect& aRect);
    // A one pixel frame along the inside of aRect in the brush colour.
    void FrameRect(const QRect& aRect);
    // A frame of alternating black and white dots along the inside of aRect, seen on any
    // background.
    void DrawFocusRect(const QRect& aRect);

    // Clipping of everything drawn afterwards to aRect, and its removal.
    void setClipRect(const QRect& aRect);
    void resetClipRect();

private:
    QPainter* fPainter;
    QPoint fPenPos;
    QColor fFontColor = Qt::black;
};

// The pen and brush of a canvas.
struct RvaGraphicsProperties {
    QColor PenColor = Qt::black;
    int PenWidth = 1;
    Qt::PenStyle PenStyle = Qt::SolidLine;
    QColor BrushColor = Qt::white;
    Qt::BrushStyle BrushStyle = Qt::SolidPattern;

    void SaveCanvas(const TvaCanvas& aCanvas);
    // Pen colour, pen style, pen width, brush colour, brush style, in that order.
    void RestoreCanvas(TvaCanvas& aCanvas) const;
};
