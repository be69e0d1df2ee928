/*
 * A scrollable viewport that paints a picture at a scale into an off-screen buffer, centring it
 * along each axis where it fits and scrolling it along the others. Invalidate marks the buffer
 * dirty and, unless updates are held, asks for a repaint. paintEvent re-renders the buffer only
 * when it is dirty, then copies it to the screen. A scale change runs doBeforeScaleChange, stores
 * the scale, updates the scroll ranges, repaints and runs DoScaleChange, in that order, so
 * subclasses can capture a point under the old scale and restore it under the new one. Qt mouse,
 * key, wheel, drag and menu events become overridable hooks, with click, popup and drag detection
 * kept in flags.
 */
#include "editor/controls/tva_image_view.h"
#include "core/scope_exit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QtMath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Runs a clean-up step when the scope ends, also on an exception.

// Whole pixels covered by a scaled length (a length a hair above a whole number counts as that
// number, so exact scales give exact sizes).
int coveredPixels(double aLength)
{
    // The negated test also turns NaN into 0.
    if (!(aLength > 0.0))
        return 0;
    // For example, 100 * 1.5 gives 150 even if it lands a hair above, while 100 * 0.333 = 33.3
    // gives 34.
    return static_cast<int>(std::ceil(aLength - 1e-6));
}

} // namespace

TvaImageView::TvaImageView(QWidget* aParent) : QAbstractScrollArea(aParent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Moves without a button also reach mouseMoveEvent, which keeps fLastMousePos and fMouseInView
    // current.
    viewport()->setMouseTracking(true);
    // paintEvent covers every pixel (the buffer plus the margins), so Qt need not clear the
    // background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    updateScrollRanges();
}

TvaImageView::~TvaImageView() = default;

void TvaImageView::BitmapChanged()
{
    updateScrollRanges();
    Invalidate();
}

void TvaImageView::setViewScale(double aScale)
{
    // Rejecting non-finite, non-positive and unchanged values means the before and after hooks
    // fire only on a real change, and the coordinate conversions never divide by 0.
    if (!std::isfinite(aScale) || aScale <= 0.0 || aScale == fScale)
        return;
    doBeforeScaleChange();
    fScale = aScale;
    updateScrollRanges();
    Invalidate();
    DoScaleChange();
}

void TvaImageView::Scroll(int aDx, int aDy)
{
    if (aDx != 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + aDx);
    if (aDy != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + aDy);
}

QPoint TvaImageView::ScrollPos() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QSize TvaImageView::scaledContentSize() const
{
    return {coveredPixels(fBitmap.Width() * fScale), coveredPixels(fBitmap.Height() * fScale)};
}

QPointF TvaImageView::bitmapOrigin() const
{
    const QSize content = scaledContentSize();
    const QSize view = viewport()->size();
    // Integer division: content 400 in a view 1001 wide gives x = 300. Content 1200 scrolled to
    // 150 gives x = -150.
    const double x = content.width() <= view.width() ? (view.width() - content.width()) / 2
                                                     : -horizontalScrollBar()->value();
    const double y = content.height() <= view.height() ? (view.height() - content.height()) / 2
                                                       : -verticalScrollBar()->value();
    return {x, y};
}

QPointF TvaImageView::ControlToBitmapPoint(const QPointF& aPoint) const
{
    const QPointF origin = bitmapOrigin();
    // The exact inverse of BitmapToControlPoint for the same origin and scale.
    return {(aPoint.x() - origin.x()) / fScale, (aPoint.y() - origin.y()) / fScale};
}

QPointF TvaImageView::BitmapToControlPoint(const QPointF& aPoint) const
{
    const QPointF origin = bitmapOrigin();
    return {origin.x() + aPoint.x() * fScale, origin.y() + aPoint.y() * fScale};
}

QRect TvaImageView::GetBitmapRect() const
{
    if (fBitmap.Empty())
        return {};
    const QPointF origin = bitmapOrigin();
    // The origin is rounded and the size is in covered pixels, so the rect can differ slightly
    // from the unrounded area that DoPaintBuffer draws.
    return {qRound(origin.x()), qRound(origin.y()), scaledContentSize().width(),
            scaledContentSize().height()};
}

QRect TvaImageView::GetViewportRect() const
{
    return {QPoint(0, 0), viewport()->size()};
}

void TvaImageView::BeginUpdate()
{
    ++fUpdateCount;
}

void TvaImageView::EndUpdate()
{
    // An unmatched EndUpdate is ignored. Only the last one repaints.
    if (fUpdateCount <= 0)
        return;
    if (--fUpdateCount == 0)
        Invalidate();
}

void TvaImageView::Invalidate()
{
    // The buffer is marked dirty even while updates are held, so the paint that follows the last
    // EndUpdate re-renders it.
    fBufferDirty = true;
    if (fUpdateCount == 0)
        viewport()->update();
}

void TvaImageView::UpdateBuffer()
{
    // fRendering stops a repaint that starts during DoPaintBuffer from rendering again
    // recursively.
    if (fBufferDirty && fUpdateCount == 0 && !fRendering)
        renderBuffer();
}

void TvaImageView::setScrollBarsVisible(bool aVisible)
{
    const Qt::ScrollBarPolicy policy = aVisible ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
}

QColor TvaImageView::BackgroundColor() const
{
    return fBackgroundColor.isValid() ? fBackgroundColor : palette().color(QPalette::Window);
}

void TvaImageView::setBackgroundColor(const QColor& aColor)
{
    fBackgroundColor = aColor;
    Invalidate();
}

void TvaImageView::renderBuffer()
{
    fRendering = true;
    // The canvas is ended and the flag cleared even when DoPaintBuffer throws.
    const ScopeExit done([this] {
        fBuffer.EndCanvas();
        fRendering = false;
    });
    const QSize size = viewport()->size();
    // The buffer follows the viewport size and is reallocated only when that size changes.
    if (fBuffer.Width() != size.width() || fBuffer.Height() != size.height())
        fBuffer.SetSize(size.width(), size.height());
    // Cleared first, so an Invalidate from inside the painting asks for another pass.
    fBufferDirty = false;
    DoPaintBuffer();
}

void TvaImageView::DoPaintBuffer()
{
    QPainter* painter = fBuffer.Canvas().Painter();
    if (!painter)
        return;
    painter->fillRect(QRect(0, 0, fBuffer.Width(), fBuffer.Height()), BackgroundColor());
    if (fBitmap.Empty())
        return;
    const QPointF origin = bitmapOrigin();
    const QRectF target(origin, QSizeF(fBitmap.Width() * fScale, fBitmap.Height() * fScale));
    painter->drawImage(target, fBitmap.Image());
}

QSize TvaImageView::FitViewportSize() const
{
    // maximumViewportSize is the viewport without scroll bars. expandedTo keeps both sides at 0 or
    // more.
    return maximumViewportSize().expandedTo(QSize(0, 0));
}

void TvaImageView::updateScrollRanges()
{
    const QSize content = scaledContentSize();
    const QSize fit = FitViewportSize();
    // A picture that fits once the scroll bars are gone needs none: the bars leave and the
    // viewport grows to hold it.
    const bool fits = content.width() <= fit.width() && content.height() <= fit.height();
    // For example, content 790 wide, fit 800 wide, current viewport 783 wide (bars still shown):
    // view becomes 790, the range becomes 0, and the bar goes away.
    const QSize view = fits ? content.expandedTo(viewport()->size()) : viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setPageStep(std::max(1, view.width()));
    v->setPageStep(std::max(1, view.height()));
    // A single step is a twentieth of the view, and never less than 1.
    h->setSingleStep(std::max(1, view.width() / 20));
    v->setSingleStep(std::max(1, view.height() / 20));
    h->setRange(0, std::max(0, content.width() - view.width()));
    v->setRange(0, std::max(0, content.height() - view.height()));
}

void TvaImageView::MouseDown(Qt::MouseButton, TShiftState, int, int) {}

void TvaImageView::MouseMove(TShiftState, int, int) {}

void TvaImageView::MouseUp(Qt::MouseButton, TShiftState, int, int) {}

void TvaImageView::KeyDown(int&, TShiftState) {}

bool TvaImageView::WantsKey(int, TShiftState) const
{
    return false;
}

bool TvaImageView::DoMouseWheel(TShiftState, const QPoint&, const QPoint&)
{
    return false;
}

QMenu* TvaImageView::GetPopupMenu()
{
    return fPopupMenu;
}

// By default nothing is accepted as a drop.
void TvaImageView::DragOver(const TvaDragSource&, int, int, TvaDragState, bool& Accept)
{
    Accept = false;
}

void TvaImageView::DragDrop(const TvaDragSource&, int, int) {}

QMimeData* TvaImageView::DoStartDrag()
{
    // setMimeData hands this object to the QDrag.
    return new QMimeData;
}

void TvaImageView::DoEndDrag(bool) {}

bool TvaImageView::DoGesture(QEvent*)
{
    return false;
}

Qt::MouseButtons TvaImageView::SystemMouseButtons() const
{
    return QGuiApplication::mouseButtons();
}

void TvaImageView::PopupAt(const QPoint& aPos)
{
    fLastMousePos = aPos;
    // GetPopupMenu is overridable, so the view is checked to still exist before the menu is used.
    QPointer<TvaImageView> alive(this);
    QMenu* menu = GetPopupMenu();
    if (menu && alive)
        menu->popup(viewport()->mapToGlobal(aPos));
}

void TvaImageView::BeginDrag(bool Immediate, int Threshold)
{
    if (fDragging)
        return;
    // An immediate drag starts now. Otherwise the drag is armed, and mouseMoveEvent starts it once
    // the pointer is Threshold (Manhattan distance) from the last recorded position. A negative
    // Threshold uses the platform's start-drag distance.
    if (Immediate) {
        fDragArmed = false;
        startDrag();
        return;
    }
    fDragArmed = true;
    fDragStartPos = fLastMousePos;
    fDragThreshold = Threshold < 0 ? QApplication::startDragDistance() : Threshold;
}

void TvaImageView::startDrag()
{
    QPointer<TvaImageView> alive(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(DoStartDrag());
    // Pending click and right press are cleared so the release swallowed by the drag raises
    // neither Click nor a popup.
    fDragging = true;
    fClickPending = false;
    fRightPressPending = false;
    // The drag takes the button release; the view hears of the end through DoEndDrag.
    const Qt::DropAction result =
        drag->exec(Qt::MoveAction | Qt::CopyAction | Qt::LinkAction, Qt::MoveAction);
    // exec runs its own event loop, during which the view may be destroyed.
    if (!alive)
        return;
    fDragging = false;
    DoEndDrag(result != Qt::IgnoreAction);
}

void TvaImageView::noteMousePos(const QPoint& aPos)
{
    fLastMousePos = aPos;
    fMouseInView = GetViewportRect().contains(aPos);
}

bool TvaImageView::event(QEvent* aEvent)
{
    // Accepting ShortcutOverride for keys that WantsKey claims delivers them as key presses
    // instead of letting a shortcut take them.
    if (aEvent->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(aEvent);
        if (WantsKey(key->key(), kShiftState(key->modifiers(), Qt::NoButton))) {
            aEvent->accept();
            return true;
        }
    }
    const bool result = QAbstractScrollArea::event(aEvent);
    // ControlResized runs only when the size really changed, after the base class has handled the
    // event.
    if (aEvent->type() == QEvent::Resize && size() != fLastControlSize) {
        fLastControlSize = size();
        updateScrollRanges();
        ControlResized();
    }
    return result;
}

bool TvaImageView::viewportEvent(QEvent* aEvent)
{
    switch (aEvent->type()) {
    case QEvent::Enter:
        fMouseInView = true;
        break;
    case QEvent::Leave:
        fMouseInView = false;
        break;
    case QEvent::NativeGesture:
    case QEvent::Gesture:
        if (DoGesture(aEvent)) {
            aEvent->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(aEvent);
}

void TvaImageView::paintEvent(QPaintEvent*)
{
    // While updates are held, UpdateBuffer does nothing and the old buffer is shown.
    UpdateBuffer();
    QPainter painter(viewport());
    const QImage& image = fBuffer.Image();
    const QRect view = GetViewportRect();
    if (!image.isNull())
        painter.drawImage(0, 0, image);
    // A buffer of an older size (while updates are held) leaves a margin to fill.
    if (image.width() < view.width())
        painter.fillRect(QRect(image.width(), 0, view.width() - image.width(), view.height()),
                         BackgroundColor());
    if (image.height() < view.height())
        painter.fillRect(QRect(0, image.height(), view.width(), view.height() - image.height()),
                         BackgroundColor());
}

void TvaImageView::resizeEvent(QResizeEvent*)
{
    updateScrollRanges();
    Invalidate();
}

void TvaImageView::scrollContentsBy(int, int)
{
    // No pixels are moved. The whole buffer is redrawn from the new origin.
    Invalidate();
}

void TvaImageView::mousePressEvent(QMouseEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    // A drag armed by an earlier press must not carry over to this one.
    fDragArmed = false;
    if (aEvent->button() == Qt::LeftButton)
        fClickPending = true;
    if (aEvent->button() == Qt::RightButton) {
        fRightPressPending = true;
        fRightPressPos = pos;
    }
    aEvent->accept();
    MouseDown(aEvent->button(), kShiftState(aEvent->modifiers(), aEvent->buttons()), pos.x(),
              pos.y());
}

void TvaImageView::mouseDoubleClickEvent(QMouseEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    fDragArmed = false;
    // The click is cancelled so this release raises no Click.
    fClickPending = false;
    aEvent->accept();
    QPointer<TvaImageView> alive(this);
    if (aEvent->button() == Qt::LeftButton)
        DblClick();
    // DblClick may destroy the view.
    if (!alive)
        return;
    MouseDown(aEvent->button(),
              kShiftState(aEvent->modifiers(), aEvent->buttons()) | TShiftState(ssDouble), pos.x(),
              pos.y());
}

void TvaImageView::mouseMoveEvent(QMouseEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    aEvent->accept();
    // The move that starts a drag is not passed to MouseMove.
    if (fDragArmed && aEvent->buttons() != Qt::NoButton &&
        (pos - fDragStartPos).manhattanLength() >= fDragThreshold) {
        fDragArmed = false;
        startDrag();
        return;
    }
    MouseMove(kShiftState(aEvent->modifiers(), aEvent->buttons()), pos.x(), pos.y());
}

void TvaImageView::mouseReleaseEvent(QMouseEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    aEvent->accept();
    QPointer<TvaImageView> alive(this);
    // Order on release: an armed drag is cancelled, then Click (only inside the viewport), then
    // MouseUp, then the popup. Each callback may destroy the view, so alive is checked between
    // them.
    if (fDragArmed) {
        // Released before the drag began: the drag is cancelled.
        fDragArmed = false;
        DoEndDrag(false);
        if (!alive)
            return;
    }
    const TShiftState shift = kShiftState(aEvent->modifiers(), aEvent->buttons());
    if (aEvent->button() == Qt::LeftButton && fClickPending) {
        fClickPending = false;
        if (GetViewportRect().contains(pos))
            Click();
        if (!alive)
            return;
    }
    bool popup = false;
    if (aEvent->button() == Qt::RightButton && fRightPressPending) {
        fRightPressPending = false;
        // The popup opens only for a release near the press. With a drag distance of 10, press
        // (10,10) and release (13,12) are 5 apart, so it opens.
        popup = (pos - fRightPressPos).manhattanLength() < QApplication::startDragDistance();
    }
    MouseUp(aEvent->button(), shift, pos.x(), pos.y());
    if (popup && alive)
        PopupAt(pos);
}

void TvaImageView::wheelEvent(QWheelEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    // A wheel event the hook leaves unhandled falls through to the scroll area's own scrolling.
    if (DoMouseWheel(kShiftState(aEvent->modifiers(), aEvent->buttons()), aEvent->angleDelta(),
                     pos))
        aEvent->accept();
    else
        QAbstractScrollArea::wheelEvent(aEvent);
}

void TvaImageView::keyPressEvent(QKeyEvent* aEvent)
{
    int key = aEvent->key();
    KeyDown(key, kShiftState(aEvent->modifiers(), Qt::NoButton));
    // KeyDown sets key to 0 to consume the press.
    if (key == 0)
        aEvent->accept();
    else
        QAbstractScrollArea::keyPressEvent(aEvent);
}

void TvaImageView::contextMenuEvent(QContextMenuEvent* aEvent)
{
    aEvent->accept();
    // Mouse requests are served on the right button's release, so that a right drag can pan.
    if (aEvent->reason() == QContextMenuEvent::Mouse)
        return;
    // A keyboard request opens at the pointer when it is over the view, else at the view's centre.
    PopupAt(fMouseInView ? fLastMousePos : GetViewportRect().center());
}

void TvaImageView::dragEnterEvent(QDragEnterEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    bool accept = false;
    DragOver(TvaDragSource{nullptr, aEvent->mimeData()}, pos.x(), pos.y(), dsDragEnter, accept);
    // The enter is always taken, so that the moves that follow are heard: another place over
    // the view may accept what this one does not.
    aEvent->setDropAction(accept ? aEvent->proposedAction() : Qt::IgnoreAction);
    aEvent->accept();
}

void TvaImageView::dragMoveEvent(QDragMoveEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    bool accept = false;
    DragOver(TvaDragSource{nullptr, aEvent->mimeData()}, pos.x(), pos.y(), dsDragMove, accept);
    // Each move asks again, because the answer may depend on the position.
    if (accept)
        aEvent->acceptProposedAction();
    else
        aEvent->ignore();
}

void TvaImageView::dragLeaveEvent(QDragLeaveEvent* aEvent)
{
    bool accept = false;
    // The leave carries an empty source and the last known position.
    DragOver(TvaDragSource{}, fLastMousePos.x(), fLastMousePos.y(), dsDragLeave, accept);
    fMouseInView = false;
    aEvent->accept();
}

void TvaImageView::dropEvent(QDropEvent* aEvent)
{
    const QPoint pos = aEvent->position().toPoint();
    noteMousePos(pos);
    // The proposed action is accepted before DragDrop, whatever DragOver last answered.
    aEvent->acceptProposedAction();
    DragDrop(TvaDragSource{nullptr, aEvent->mimeData()}, pos.x(), pos.y());
}
