/*
 * Draws every editor icon in code on a 32 x 32 canvas and turns each drawing into a QIcon at
 * several pixel sizes. kEditorIcon picks a drawing with drawingOf and renders it. It then prefers
 * the desktop theme's icon when themeNameOf gives a name, and caches the result. Action pictures
 * are built from small helpers (pen, paper, arrow, tray, grid, letter), or come from drawTool for
 * the icons drawingOf has no case of its own for. Tree node icons have no theme name, so they
 * always show the drawings.
 */
#include "editor/editor_icons.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

// Each drawing is made on a 32 x 32 canvas and rendered at the sizes tool bars,
// menus and trees ask for.
QIcon render(const Drawing& draw)
{
    // Seven pixmaps go into one icon so Qt can pick the closest size instead of scaling a single
    // bitmap.
    QIcon icon;
    for (const int size : {16, 20, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        // A new pixmap holds undefined pixels, so it is cleared to transparent before drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Scaling maps the 32-unit drawing onto the pixmap: at size 24 the factor is 0.75, so the
        // canvas point (16, 16) lands at (12, 12).
        painter.scale(size / 32.0, size / 32.0);
        draw(painter);
        // Painting ends before the pixmap is copied into the icon, so the copy holds the finished
        // picture.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

const QColor kOutline(0x3c, 0x3c, 0x3c);
const QColor kBlue(0x2f, 0x6f, 0xc0);
const QColor kGreen(0x2e, 0x9a, 0x44);
const QColor kRed(0xc8, 0x32, 0x2d);
const QColor kPaper(0xfb, 0xfb, 0xf7);
const QColor kAmber(0xe0, 0x9a, 0x2a);

// Round caps and joins soften line ends; a round cap reaches half the pen width past a line's end
// point.
QPen pen(const QColor& color, double width)
{
    QPen p(color, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// A sheet of paper with a folded corner.
void paper(QPainter& p, const QRectF& r)
{
    QPainterPath path;
    // The corner cut is 30% of the width: for QRectF(4, 3, 16, 20) fold is 4.8, so the cut edge
    // runs from (15.2, 3) to (20, 7.8).
    const double fold = r.width() * 0.3;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(pen(kOutline, 1.5));
    p.setBrush(kPaper);
    p.drawPath(path);
    // These two lines draw the crease, the vertical and then the horizontal edge of the folded
    // flap.
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// An arrow from one point to another with a filled head.
void arrow(QPainter& p, QPointF from, QPointF to, const QColor& color, double width = 4.0)
{
    const QLineF line(from, to);
    const QLineF unit = line.unitVector();
    const QPointF dir(unit.dx(), unit.dy());
    const QPointF normal(-dir.y(), dir.x());
    // The head's length grows with the shaft width: width 4 gives a head 8.8 long that spreads
    // 7.04 to each side of the shaft.
    const double head = width * 2.2;
    const QPointF base = to - dir * head;
    p.setPen(pen(color, width));
    // The shaft stops at the head's base, so its round cap stays hidden under the triangle instead
    // of poking past the tip.
    p.drawLine(from, base);
    QPolygonF tip;
    tip << to << base + normal * head * 0.8 << base - normal * head * 0.8;
    // A thin pen for the head keeps its point sharp; the wide shaft pen would round and enlarge
    // the tip.
    p.setPen(pen(color, 1.0));
    p.setBrush(color);
    p.drawPolygon(tip);
}

// An open tray at the bottom of the canvas.
void tray(QPainter& p)
{
    p.setPen(pen(kOutline, 2.0));
    p.setBrush(QColor(0xd8, 0xdc, 0xe2));
    QPainterPath path;
    // The outline dips to y 22 between x 11 and 21, leaving a notch in the rim; Import's arrow
    // ends at y 19, the height of the rim.
    path.moveTo(4, 19);
    path.lineTo(4, 28);
    path.lineTo(28, 28);
    path.lineTo(28, 19);
    path.lineTo(21, 19);
    path.lineTo(19, 22);
    path.lineTo(13, 22);
    path.lineTo(11, 19);
    path.closeSubpath();
    p.drawPath(path);
}

void grid(QPainter& p, const QRectF& r, int cols, int rows, const QColor& line)
{
    // Only inner lines are drawn, cols - 1 vertical and rows - 1 horizontal, and the caller draws
    // the frame. For QRectF(9, 4, 20, 24) with 2 x 4, that gives x 19 and y 10, 16 and 22.
    p.setPen(pen(line, 1.0));
    for (int c = 1; c < cols; ++c) {
        const double x = r.left() + r.width() * c / cols;
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
    for (int row = 1; row < rows; ++row) {
        const double y = r.top() + r.height() * row / rows;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
}

void letter(QPainter& p, const QRectF& r, const QString& text, const QColor& color, int pixels)
{
    // A default font made bold at a pixel size, so the letter's size follows the canvas rather
    // than point scaling.
    QFont font;
    font.setBold(true);
    font.setPixelSize(pixels);
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, text);
}

constexpr int kToolSize = 32;

void toolArrow(QPainter& p, qreal angleDegrees)
{
    p.save();
    // The shape is defined around the origin pointing up, so one rotation about the canvas centre
    // gives every direction: with y growing downward, 90 points right, 180 down and 270 left.
    p.translate(kToolSize / 2.0, kToolSize / 2.0);
    p.rotate(angleDegrees);
    const QPolygonF shape{{0, -13}, {11, 0}, {4, 0}, {4, 12}, {-4, 12}, {-4, 0}, {-11, 0}};
    p.setBrush(QColor(40, 110, 200));
    p.setPen(QPen(QColor(20, 60, 120), 1.2));
    p.drawPolygon(shape);
    // restore undoes the translate and rotate, so later drawing with the same painter is not
    // turned.
    p.restore();
}

void toolText(QPainter& p, const QString& aText, const QColor& aColor, int aPixelSize)
{
    // Unlike letter, this starts from the painter's current font and always centres the text in
    // the whole 32 x 32 canvas.
    QFont font = p.font();
    font.setPixelSize(aPixelSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(aColor);
    p.drawText(QRect(0, 0, kToolSize, kToolSize), Qt::AlignCenter, aText);
}

// The pictures of the element editors' own tool buttons.
void drawTool(QPainter& p, TkEditorIcon aIcon)
{
    // Reached through drawingOf's default branch, for the icons that drawingOf has no drawing of
    // its own for.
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
        toolArrow(p, 0);
        break;
    case TkEditorIcon::MoveRight:
        toolArrow(p, 90);
        break;
    case TkEditorIcon::MoveDown:
        toolArrow(p, 180);
        break;
    case TkEditorIcon::MoveLeft:
        toolArrow(p, 270);
        break;
    case TkEditorIcon::Rename:
        toolText(p, QStringLiteral("Ab"), QColor(30, 30, 30), 16);
        p.setPen(QPen(QColor(30, 30, 30), 2));
        p.drawLine(6, 26, 26, 26);
        break;
    case TkEditorIcon::Color: {
        const QColor colors[] = {QColor(220, 40, 40), QColor(40, 170, 60), QColor(40, 90, 220),
                                 QColor(240, 200, 30)};
        for (int i = 0; i < 4; ++i) {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(colors[i]);
            // The swatches form a 2 x 2 block of 12-unit squares: i % 2 picks the column and i / 2
            // the row, so i = 3 sits at (16, 16).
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
        // Three text lines at y 14, 18 and 22 on the white sheet.
        for (int y = 14; y <= 22; y += 4)
            p.drawLine(11, y, 21, y);
        break;
    case TkEditorIcon::MoreDecimals:
        toolText(p, QStringLiteral(".0+"), QColor(30, 30, 30), 13);
        break;
    case TkEditorIcon::LessDecimals:
        toolText(p, QStringLiteral(".0-"), QColor(30, 30, 30), 13);
        break;
    case TkEditorIcon::LookupTable:
        p.setPen(QPen(QColor(30, 30, 30), 1.2));
        p.setBrush(Qt::white);
        p.drawRect(4, 6, 24, 20);
        // The header band is filled half a unit inside the table's outline, so the outline still
        // shows around it.
        p.fillRect(QRectF(4.5, 6.5, 23, 5), QColor(120, 160, 220));
        // Row lines fall at y 11, 16 and 21; the vertical line at x 13 then splits off a narrow
        // first column.
        for (int y = 11; y <= 21; y += 5)
            p.drawLine(4, y, 28, y);
        p.drawLine(13, 6, 13, 26);
        break;
    default:
        break;
    }
}

Drawing drawingOf(TkEditorIcon aIcon)
{
    switch (aIcon) {
    case TkEditorIcon::Save:
        // Each case returns a lambda that captures nothing; render calls it once per pixmap size.
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(kBlue);
            p.drawRoundedRect(QRectF(4, 4, 24, 24), 2.5, 2.5);
            p.setBrush(kPaper);
            p.drawRect(QRectF(8, 4, 16, 10));
            p.setBrush(QColor(0x9a, 0xa4, 0xb0));
            p.drawRect(QRectF(10, 19, 12, 9));
            p.setBrush(kOutline);
            p.drawRect(QRectF(12, 21, 3, 5));
        };
    case TkEditorIcon::Import:
        return [](QPainter& p) {
            tray(p);
            arrow(p, QPointF(16, 2), QPointF(16, 19), kGreen);
        };
    case TkEditorIcon::ExportLogFormats:
        return [](QPainter& p) {
            tray(p);
            arrow(p, QPointF(16, 20), QPointF(16, 2), kBlue);
        };
    case TkEditorIcon::Exit:
        return [](QPainter& p) {
            p.setPen(pen(kRed, 3.5));
            p.setBrush(Qt::NoBrush);
            // Qt arc angles are in sixteenths of a degree: starting at 120 and spanning 300
            // degrees ends at 60, which leaves a gap at the top for the vertical bar.
            p.drawArc(QRectF(6, 7, 20, 20), 120 * 16, 300 * 16);
            p.drawLine(QPointF(16, 4), QPointF(16, 16));
        };
    case TkEditorIcon::Manual:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(kBlue);
            p.drawRoundedRect(QRectF(6, 3, 20, 26), 2, 2);
            p.setBrush(kPaper);
            // A light strip at the foot, with the question mark centred above it in the remaining
            // 22 units.
            p.drawRect(QRectF(9, 25, 17, 4));
            letter(p, QRectF(6, 3, 20, 22), QStringLiteral("?"), Qt::white, 17);
        };
    case TkEditorIcon::About:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.0));
            p.setBrush(kBlue);
            p.drawEllipse(QRectF(3, 3, 26, 26));
            letter(p, QRectF(3, 3, 26, 26), QStringLiteral("i"), Qt::white, 19);
        };
    case TkEditorIcon::Add:
        return [](QPainter& p) {
            p.setPen(pen(kGreen, 6.0));
            p.drawLine(QPointF(16, 5), QPointF(16, 27));
            p.drawLine(QPointF(5, 16), QPointF(27, 16));
        };
    case TkEditorIcon::Delete:
        return [](QPainter& p) {
            p.setPen(pen(kRed, 5.5));
            p.drawLine(QPointF(7, 7), QPointF(25, 25));
            p.drawLine(QPointF(25, 7), QPointF(7, 25));
        };
    case TkEditorIcon::MoveUp:
        return [](QPainter& p) { arrow(p, QPointF(16, 28), QPointF(16, 3), kBlue, 5.0); };
    case TkEditorIcon::MoveDown:
        return [](QPainter& p) { arrow(p, QPointF(16, 4), QPointF(16, 29), kBlue, 5.0); };
    case TkEditorIcon::Rename:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(kPaper);
            p.drawRect(QRectF(3, 17, 26, 11));
            p.setPen(pen(kOutline, 2.0));
            p.drawLine(QPointF(7, 20), QPointF(7, 25));
            // the pencil
            p.save();
            // Moving the origin and turning 45 degrees lets the pencil be drawn upright in its own
            // coordinates, with the body from y -12 to 4 and the tip down to y 9.
            p.translate(21, 12);
            p.rotate(45);
            p.setPen(pen(kOutline, 1.2));
            p.setBrush(kAmber);
            p.drawRect(QRectF(-3, -12, 6, 16));
            p.setBrush(QColor(0xf1, 0xd2, 0xa8));
            QPolygonF tip;
            tip << QPointF(-3, 4) << QPointF(3, 4) << QPointF(0, 9);
            p.drawPolygon(tip);
            p.restore();
        };
    case TkEditorIcon::ChangeLogFormat:
        // A project's tray taking another format: two arrows that swap.
        return [](QPainter& p) {
            tray(p);
            arrow(p, QPointF(5, 6), QPointF(26, 6), kBlue, 3.0);
            arrow(p, QPointF(27, 14), QPointF(6, 14), kGreen, 3.0);
        };
    case TkEditorIcon::Copy:
        return [](QPainter& p) {
            paper(p, QRectF(4, 3, 16, 20));
            paper(p, QRectF(12, 9, 16, 20));
        };
    case TkEditorIcon::Merge:
        return [](QPainter& p) {
            p.setPen(pen(kBlue, 4.0));
            p.setBrush(Qt::NoBrush);
            QPainterPath left;
            left.moveTo(6, 4);
            // Both curves start at a top corner and end at (16, 20), where the arrow below carries
            // on down to the bottom edge.
            left.cubicTo(6, 14, 16, 12, 16, 20);
            QPainterPath right;
            right.moveTo(26, 4);
            right.cubicTo(26, 14, 16, 12, 16, 20);
            p.drawPath(left);
            p.drawPath(right);
            arrow(p, QPointF(16, 18), QPointF(16, 30), kBlue, 4.0);
        };
    case TkEditorIcon::ExportWorkbook:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(kPaper);
            p.drawRect(QRectF(9, 4, 20, 24));
            grid(p, QRectF(9, 4, 20, 24), 2, 4, QColor(0x8a, 0xa8, 0x8f));
            p.setPen(pen(QColor(0x1d, 0x6f, 0x3a), 1.0));
            p.setBrush(QColor(0x21, 0x80, 0x42));
            p.drawRoundedRect(QRectF(2, 9, 16, 16), 2, 2);
            letter(p, QRectF(2, 9, 16, 16), QStringLiteral("X"), Qt::white, 13);
        };
    case TkEditorIcon::SelectAll:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 2.0));
            p.setBrush(kPaper);
            p.drawRoundedRect(QRectF(4, 4, 24, 24), 3, 3);
            p.setPen(pen(kGreen, 4.0));
            p.drawPolyline(QPolygonF({QPointF(9, 16), QPointF(14, 22), QPointF(23, 10)}));
        };
    case TkEditorIcon::SelectNone:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 2.0));
            p.setBrush(kPaper);
            p.drawRoundedRect(QRectF(4, 4, 24, 24), 3, 3);
        };
    case TkEditorIcon::TreeLogFormat:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(QColor(0x8a, 0x5a, 0x2b));
            p.drawRoundedRect(QRectF(5, 3, 22, 26), 2, 2);
            p.setBrush(kPaper);
            p.drawRect(QRectF(10, 7, 13, 8));
            p.setPen(pen(QColor(0xf0, 0xe0, 0xc8), 2.0));
            p.drawLine(QPointF(8, 4), QPointF(8, 28));
        };
    case TkEditorIcon::TreeFrames:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(QColor(0x6d, 0x7b, 0x8c));
            p.drawRect(QRectF(3, 7, 26, 18));
            p.setBrush(QColor(0xcf, 0xe3, 0xf5));
            p.drawRect(QRectF(7, 11, 18, 10));
        };
    case TkEditorIcon::TreeCores:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(QColor(0xa8, 0xa2, 0x96));
            p.drawRect(QRectF(6, 10, 20, 16));
            p.drawEllipse(QRectF(6, 20, 20, 8));
            p.setBrush(QColor(0xd6, 0xd0, 0xc4));
            p.drawEllipse(QRectF(6, 6, 20, 8));
        };
    case TkEditorIcon::TreeDataMarkers:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 2.0));
            p.drawLine(QPointF(8, 4), QPointF(8, 29));
            p.setPen(pen(kOutline, 1.0));
            p.setBrush(kRed);
            QPolygonF flag;
            flag << QPointF(9, 5) << QPointF(27, 10) << QPointF(9, 16);
            p.drawPolygon(flag);
        };
    case TkEditorIcon::TreeTemplates:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(kPaper);
            p.drawRect(QRectF(3, 6, 26, 20));
            p.setBrush(kBlue);
            p.drawRect(QRectF(3, 6, 26, 5));
            grid(p, QRectF(3, 11, 26, 15), 3, 3, QColor(0x9a, 0xa4, 0xb0));
        };
    case TkEditorIcon::TreeLookupTables:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(kPaper);
            p.drawRect(QRectF(4, 4, 24, 24));
            for (int row = 0; row < 4; ++row) {
                // Four rows at y 9, 14.5, 20 and 25.5; a point drawn with a 2.5-wide round pen
                // shows as a dot.
                const double y = 9 + row * 5.5;
                p.setPen(pen(kGreen, 2.5));
                p.drawPoint(QPointF(9, y));
                p.setPen(pen(kOutline, 1.5));
                p.drawLine(QPointF(13, y), QPointF(24, y));
            }
        };
    case TkEditorIcon::TreeMapGrids:
        return [](QPainter& p) {
            p.setPen(pen(kOutline, 1.5));
            p.setBrush(QColor(0xe4, 0xf1, 0xdc));
            p.drawRect(QRectF(3, 3, 26, 26));
            // A 4 x 4 grid inside the square puts lines at 9.5, 16 and 22.5 on each axis.
            grid(p, QRectF(3, 3, 26, 26), 4, 4, QColor(0x5b, 0x8a, 0x4c));
            arrow(p, QPointF(22, 25), QPointF(22, 8), kRed, 2.5);
        };
    case TkEditorIcon::TreeTemplate:
        return [](QPainter& p) {
            paper(p, QRectF(6, 3, 20, 26));
            p.setPen(pen(kBlue, 2.0));
            for (int row = 0; row < 4; ++row)
                p.drawLine(QPointF(10, 12 + row * 4), QPointF(22, 12 + row * 4));
        };
    default:
        // This is the only lambda that captures anything, the icon, so that drawTool knows what to
        // draw.
        return [aIcon](QPainter& p) { drawTool(p, aIcon); };
    }
}

const char* themeNameOf(TkEditorIcon aIcon)
{
    // A name here lets a desktop theme replace the drawing; icons without one, including every
    // tree icon, always show the drawing.
    switch (aIcon) {
    case TkEditorIcon::Save:
        return "document-save";
    case TkEditorIcon::Import:
        return "document-import";
    case TkEditorIcon::ExportLogFormats:
        return "document-export";
    case TkEditorIcon::Exit:
        return "application-exit";
    case TkEditorIcon::Manual:
        return "help-contents";
    case TkEditorIcon::About:
        return "help-about";
    case TkEditorIcon::Add:
        return "list-add";
    case TkEditorIcon::Delete:
        return "edit-delete";
    case TkEditorIcon::MoveUp:
        return "go-up";
    case TkEditorIcon::MoveDown:
        return "go-down";
    case TkEditorIcon::Rename:
        return "edit-rename";
    case TkEditorIcon::Copy:
        return "edit-copy";
    case TkEditorIcon::ExportWorkbook:
        return "x-office-spreadsheet";
    case TkEditorIcon::SelectAll:
        return "edit-select-all";
    default:
        return nullptr;
    }
}

} // namespace

QIcon kEditorIcon(TkEditorIcon aIcon)
{
    // The cache is keyed by the enum's integer value and filled on first use; from then on, the
    // first result, theme icon or drawing, is returned every time.
    static QHash<int, QIcon> cache;
    const int key = static_cast<int>(aIcon);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    // The drawing is rendered even when a theme icon will be used, because fromTheme needs it as
    // the fallback for when the theme lacks the name.
    const QIcon drawn = render(drawingOf(aIcon));
    const char* themeName = themeNameOf(aIcon);
    const QIcon icon = themeName ? QIcon::fromTheme(QString::fromLatin1(themeName), drawn) : drawn;
    cache.insert(key, icon);
    return icon;
}

QList<QIcon> kLogFormatTreeImages()
{
    // The list order is the tree's image index; moving an entry changes which picture each kind of
    // node shows.
    return {kEditorIcon(TkEditorIcon::TreeLogFormat), kEditorIcon(TkEditorIcon::TreeFrames),
            kEditorIcon(TkEditorIcon::TreeCores),     kEditorIcon(TkEditorIcon::TreeDataMarkers),
            kEditorIcon(TkEditorIcon::TreeTemplates), kEditorIcon(TkEditorIcon::TreeLookupTables),
            kEditorIcon(TkEditorIcon::TreeMapGrids),  kEditorIcon(TkEditorIcon::TreeTemplate)};
}
