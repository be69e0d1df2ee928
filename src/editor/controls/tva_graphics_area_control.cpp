/*
 * Runs the element layer of the graphics area. Each repaint draws the picture, then walks the
 * element tree from the root, which paints into the visible buffer and into a hidden colour
 * picker. A pixel's low 24 bits in the picker give an element's slot in fControls plus one. Mouse,
 * key, menu and drag handlers read the picker under the pointer and pass the event to the element
 * found, or else to the base class and the area's own handlers. fControls and fSelectedControls
 * are shared with TvaControl, which registers and unregisters itself through the friend methods.
 */
#include "editor/controls/tva_graphics_area_control.h"
#include "core/scope_exit.h"

#include "maths/maths_misc.h"

#include <QMenu>
#include <QVariant>

#include <cmath>

namespace {

// Brush colour of the inner frame drawn one pixel inside the rubber band's focus rectangle.
constexpr QRgb kLime = 0xFF00FF00u;

} // namespace

TvaDragObject::TvaDragObject(TvaGraphicsAreaControl* aGraphicsArea) : fGraphicsArea(aGraphicsArea)
{
}

TvaControl* TvaDragObject::SourceControl() const
{
    // fGraphicsArea is a QPointer, so once the area is freed this gives nullptr instead of a
    // dangling area.
    return fGraphicsArea ? fGraphicsArea->DragSource() : nullptr;
}

TvaGraphicsAreaControl::TvaGraphicsAreaControl(QWidget* AOwner) : TvaGraphicsAreaPaint(AOwner)
{
    viewport()->grabGesture(Qt::PinchGesture);
    // Aliased text keeps edge pixels from blending two hit colours, which would give the index of
    // some other element.
    fColorPicker.setAliasedText(true);
    fRootControl = std::make_unique<TvaControl>(this);
    fMouseMoveTimer.setInterval(1);
    fMouseMoveTimer.setSingleShot(false);
    fColorPicker.SetSize(viewport()->width(), viewport()->height());
}

TvaGraphicsAreaControl::~TvaGraphicsAreaControl()
{
    // Stopped first so no tick reaches the area while its elements are being detached.
    fMouseMoveTimer.stop();
    // Every element forgets the area first, so that none reaches into it from here on; the root,
    // freed last, leaves its children without a parent.
    for (TvaControl* control : std::as_const(fControls))
        if (control)
            control->detachFromArea();
    fControls.clear();
    fSelectedControls.clear();
    fMouseFocusControl = nullptr;
    fControlAtMouse = nullptr;
    fDragSource = nullptr;
    fPopupMenuControl = nullptr;
    // The root goes last, after every list and pointer it could touch through the area has been
    // emptied.
    fRootControl.reset();
}

QList<TvaControl*> TvaGraphicsAreaControl::Controls() const
{
    QList<TvaControl*> result;
    // Empty slots left by freed elements stay until the next repaint and are skipped here.
    for (TvaControl* control : fControls)
        if (control)
            result.append(control);
    return result;
}

void TvaGraphicsAreaControl::registerControl(TvaControl* aControl)
{
    // A second registration is ignored so that an element keeps one slot and one hit colour.
    if (!fControls.contains(aControl))
        fControls.append(aControl);
}

void TvaGraphicsAreaControl::unregisterControl(TvaControl* aControl)
{
    // The slot is set to nullptr rather than removed, so later slots keep their index until the
    // picker is repainted.
    const qsizetype index = fControls.indexOf(aControl);
    if (index >= 0)
        fControls[index] = nullptr;
    fSelectedControls.removeAll(aControl);
    if (fMouseFocusControl == aControl)
        fMouseFocusControl = nullptr;
    if (fControlAtMouse == aControl)
        fControlAtMouse = nullptr;
    if (fDragSource == aControl)
        fDragSource = nullptr;
    if (fPopupMenuControl == aControl)
        fPopupMenuControl = nullptr;
}

qsizetype TvaGraphicsAreaControl::controlIndex(const TvaControl* aControl) const
{
    return aControl ? fControls.indexOf(const_cast<TvaControl*>(aControl)) : -1;
}

bool TvaGraphicsAreaControl::InPaintAreaClipRect(const RkFPoint& aPoint)
{
    QRect rect;
    getPaintAreaClipRect(rect);
    return rect.contains(aPoint.ToPoint());
}

void TvaGraphicsAreaControl::ChangeMouseFocusControl(TvaControl* aControl)
{
    // fButton, fShift, fX and fY are the values saved by MouseDown, so this only makes sense while
    // that press is being dispatched.
    if (!fInMouseDown)
        return;
    if (TvaControl* old = fMouseFocusControl)
        old->doMouseUp(fButton, fShift, fX, fY);
    fMouseFocusControl = aControl;
    if (aControl)
        aControl->doMouseDown(fButton, fShift, fX, fY);
}

void TvaGraphicsAreaControl::SelectAll()
{
    fRootControl->setIsSelected(true);
}

void TvaGraphicsAreaControl::UnselectAll()
{
    // The list is expected to shrink as each element unselects; the last entry is taken each time.
    while (!fSelectedControls.isEmpty()) {
        TvaControl* last = fSelectedControls.last();
        last->setIsSelected(false);
        // An element already busy changing its selection (a handler asking for this) cannot be
        // unselected now: leave it rather than ask again for ever.
        if (!fSelectedControls.isEmpty() && fSelectedControls.last() == last)
            break;
    }
}

TvaControl* TvaGraphicsAreaControl::ControlAt(const QPoint& aPos)
{
    // The picker is only as fresh as the last repaint, so the buffer is brought up to date first
    // when UpdateCount is zero.
    if (UpdateCount() == 0)
        UpdateBuffer();
    // Outside the picker there is no element, whatever lies at the clamped position.
    if (aPos.x() < 0 || aPos.y() < 0 || aPos.x() >= fColorPicker.Width() ||
        aPos.y() >= fColorPicker.Height())
        return nullptr;
    // A pixel 0xFF000003 gives 3 - 1 = slot 2. A cleared pixel (0) gives -1, which means no
    // element. A slot emptied since the repaint returns nullptr.
    const qsizetype index =
        static_cast<qsizetype>(fColorPicker.Pixel(aPos.x(), aPos.y()) & 0xFFFFFFu) - 1;
    if (index < 0 || index >= fControls.size())
        return nullptr;
    return fControls[index];
}

bool TvaGraphicsAreaControl::getControlAtMouse()
{
    fControlAtMouse = ControlAt(MousePos());
    return fControlAtMouse != nullptr;
}

QMenu* TvaGraphicsAreaControl::GetPopupMenu()
{
    if (getControlAtMouse()) {
        TvaControl* control = fControlAtMouse;
        QMenu* menu = control->PopupMenu();
        if (menu) {
            fPopupMenuControl = control;
            // Handlers of the menu's actions can read the element from this property.
            menu->setProperty("Tag", QVariant::fromValue(reinterpret_cast<qintptr>(control)));
            control->doBeforeMenuPopup();
        }
        return menu;
    }
    fPopupMenuControl = nullptr;
    // Without an element, the area's own doBeforeMenuPopup runs after the base class has chosen
    // the menu.
    QMenu* menu = TvaGraphicsAreaPaint::GetPopupMenu();
    doBeforeMenuPopup();
    return menu;
}

void TvaGraphicsAreaControl::getPaintAreaClipRect(QRect& aRect)
{
    aRect = GetBitmapRect();
}

void TvaGraphicsAreaControl::doClick()
{
    if (fOnClick)
        fOnClick(this);
}

void TvaGraphicsAreaControl::doDblClick()
{
    if (fOnDblClick)
        fOnDblClick(this);
}

void TvaGraphicsAreaControl::doMouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    if (fOnMouseDown)
        fOnMouseDown(this, Button, Shift, X, Y);
}

void TvaGraphicsAreaControl::doMouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    if (fOnMouseUp)
        fOnMouseUp(this, Button, Shift, X, Y);
}

void TvaGraphicsAreaControl::doMouseMove(TShiftState Shift, int X, int Y)
{
    if (fOnMouseMove)
        fOnMouseMove(this, Shift, X, Y);
}

void TvaGraphicsAreaControl::doResize() {}

void TvaGraphicsAreaControl::doBeforeMenuPopup()
{
    if (fOnBeforeMenuPopup)
        fOnBeforeMenuPopup(this);
}

void TvaGraphicsAreaControl::doPaintSelection(TvaBitmap32& aBuffer)
{
    TvaCanvas& canvas = aBuffer.Canvas();
    // The dotted focus rectangle goes first, then a lime frame one pixel inside it; the caller's
    // brush is restored afterwards.
    canvas.DrawFocusRect(fSelectionRect);
    const QColor brush = canvas.BrushColor();
    canvas.setBrushColor(QColor::fromRgba(kLime));
    canvas.FrameRect(fSelectionRect.adjusted(1, 1, -1, -1));
    canvas.setBrushColor(brush);
}

void TvaGraphicsAreaControl::doStartSelection(const QPoint& aPoint)
{
    fSelectionRect = QRect(aPoint, QSize(0, 0));
}

void TvaGraphicsAreaControl::doUpdateSelection(const QPoint& aOrigin, const QPoint& aPoint)
{
    // Normalised so a drag up and to the left still gives a positive size. Origin (50,40) and
    // point (10,20) give the rectangle (10,20) with size 40×20.
    const QRectF spanned = kNormalRect(QRectF(QPointF(aOrigin), QPointF(aPoint)));
    const int left = qRound(spanned.left());
    const int top = qRound(spanned.top());
    fSelectionRect =
        QRect(left, top, qRound(spanned.right()) - left, qRound(spanned.bottom()) - top);
}

void TvaGraphicsAreaControl::doSelection()
{
    // A copy, because doSelectInRect takes a mutable reference and handlers must not change the
    // band itself.
    QRect rect = fSelectionRect;
    fRootControl->doSelectInRect(rect);
}

void TvaGraphicsAreaControl::DoPaintBuffer()
{
    TvaGraphicsAreaPaint::DoPaintBuffer();
    TvaBitmap32& buf = buffer();
    if (fColorPicker.Width() != buf.Width() || fColorPicker.Height() != buf.Height())
        fColorPicker.SetSize(buf.Width(), buf.Height());
    // Zero means no element, so a pixel no element painted hits nothing.
    fColorPicker.Clear(0);
    // The picker is painted anew: the slots of freed elements can go now.
    fControls.removeAll(nullptr);

    QRect clip;
    getPaintAreaClipRect(clip);
    TvaCanvas& bufferCanvas = buf.Canvas();
    TvaCanvas& colorCanvas = fColorPicker.Canvas();
    // Clip and picker canvas are reset on every way out, including a throwing paint handler.
    const ScopeExit reset([&] {
        bufferCanvas.resetClipRect();
        fColorPicker.EndCanvas();
    });
    bufferCanvas.setClipRect(clip);
    colorCanvas.setClipRect(clip);
    fRootControl->paint(buf, colorCanvas);
    // The band is drawn over the elements, into the visible buffer only.
    if (fSelectionActive)
        doPaintSelection(buf);
}

void TvaGraphicsAreaControl::Click()
{
    if (getControlAtMouse())
        fControlAtMouse->doClick();
    else
        doClick();
}

void TvaGraphicsAreaControl::DblClick()
{
    if (getControlAtMouse())
        fControlAtMouse->doDblClick();
    else
        doDblClick();
}

void TvaGraphicsAreaControl::MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    // A nested press is ignored; the saved values serve ChangeMouseFocusControl during dispatch.
    if (fInMouseDown)
        return;
    fButton = Button;
    fShift = Shift;
    fX = X;
    fY = Y;
    fInMouseDown = true;
    const ScopeExit done([this] { fInMouseDown = false; });

    // Kept in picture coordinates so the band's origin follows zoom and scroll; MouseMove maps it
    // back.
    fSelectOrig = ControlToBitmap(X, Y);
    // Exact match, so Shift+Ctrl+left does not start a band. A band and an element hit can both
    // happen for one press.
    if (Shift == (ssCtrl | ssLeft)) {
        fSelectionActive = true;
        doStartSelection(QPoint(X, Y));
        EnableConstrainedScroll();
    }
    if (getControlAtMouse()) {
        fMouseFocusControl = fControlAtMouse;
        fMouseFocusControl->doMouseDown(Button, Shift, X, Y);
    } else {
        fMouseFocusControl = nullptr;
        TvaGraphicsAreaPaint::MouseDown(Button, Shift, X, Y);
        doMouseDown(Button, Shift, X, Y);
        // Only a plain left press on empty space clears the selection; with Ctrl or Shift held it
        // stays.
        if (Shift == TShiftState(ssLeft))
            UnselectAll();
    }
}

void TvaGraphicsAreaControl::MouseMove(TShiftState Shift, int X, int Y)
{
    getControlAtMouse();
    if (fSelectionActive) {
        doUpdateSelection(BitmapToControl(fSelectOrig).ToPoint(), MousePos());
        Invalidate();
    }
    // The element holding the press comes first, then the element under the pointer; both are
    // reached only when passing moves is enabled.
    if (fPassMouseMoveToControls && fMouseFocusControl) {
        fMouseFocusControl->doMouseMove(Shift, X, Y);
    } else if (fPassMouseMoveToControls && fControlAtMouse) {
        fControlAtMouse->doMouseMove(Shift, X, Y);
    } else {
        TvaGraphicsAreaPaint::MouseMove(Shift, X, Y);
        doMouseMove(Shift, X, Y);
    }
}

void TvaGraphicsAreaControl::MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    getControlAtMouse();
    if (fSelectionActive) {
        {
            // Reset even if a selection handler throws; Invalidate then repaints without the band.
            const ScopeExit done([this] { fSelectionActive = false; });
            doSelection();
        }
        Invalidate();
    }
    // The release goes to the element that took the press, wherever the pointer now is.
    if (TvaControl* focus = fMouseFocusControl) {
        focus->doMouseUp(Button, Shift, X, Y);
        fMouseFocusControl = nullptr;
    } else {
        TvaGraphicsAreaPaint::MouseUp(Button, Shift, X, Y);
        doMouseUp(Button, Shift, X, Y);
    }
}

void TvaGraphicsAreaControl::KeyDown(int& Key, TShiftState Shift)
{
    TvaGraphicsAreaPaint::KeyDown(Key, Shift);
    // The base class sees the key first; setting Key to 0 marks it consumed.
    if (Shift.testFlag(ssCtrl) && Key == Qt::Key_A) {
        SelectAll();
        Key = 0;
    } else if (Key == Qt::Key_Escape) {
        // With nothing selected, Escape is left to the window (a dialog closes on it).
        const bool hadSelection = !fSelectedControls.isEmpty();
        UnselectAll();
        if (hadSelection)
            Key = 0;
    }
}

bool TvaGraphicsAreaControl::WantsKey(int Key, TShiftState Shift) const
{
    // Mirrors KeyDown: Escape is claimed only when there is a selection to clear.
    if (Shift.testFlag(ssCtrl) && Key == Qt::Key_A)
        return true;
    if (Key == Qt::Key_Escape && !fSelectedControls.isEmpty())
        return true;
    return TvaGraphicsAreaPaint::WantsKey(Key, Shift);
}

void TvaGraphicsAreaControl::ControlResized()
{
    TvaGraphicsAreaPaint::ControlResized();
    // Resized to the viewport here; DoPaintBuffer resizes it again to the buffer when the two
    // differ.
    fColorPicker.SetSize(viewport()->width(), viewport()->height());
    doResize();
    Invalidate();
}

QMimeData* TvaGraphicsAreaControl::DoStartDrag()
{
    return new TvaDragObject(this);
}

void TvaGraphicsAreaControl::DoEndDrag(bool aDropped)
{
    TvaGraphicsAreaPaint::DoEndDrag(aDropped);
    fDragSource = nullptr;
    // The drag took the button's release: the press is over.
    fMouseFocusControl = nullptr;
    fSelectionActive = false;
    Invalidate();
}

TvaDragSource TvaGraphicsAreaControl::resolveDragSource(const TvaDragSource& aSource) const
{
    TvaDragSource source = aSource;
    // Data from any TvaDragObject resolves through its own area, so a drop from another area still
    // names its element. Other data keeps the Control it came with.
    if (const auto* dragObject = qobject_cast<const TvaDragObject*>(aSource.Data))
        source.Control = dragObject->SourceControl();
    return source;
}

void TvaGraphicsAreaControl::DragOver(const TvaDragSource& Source, int X, int Y, TvaDragState State,
                                      bool& Accept)
{
    // Handlers start from a refusal, whichever branch runs.
    Accept = false;
    const TvaDragSource source = resolveDragSource(Source);
    if (getControlAtMouse()) {
        fControlAtMouse->doDragOver(source, X, Y, State, Accept);
        return;
    }
    TvaGraphicsAreaPaint::DragOver(source, X, Y, State, Accept);
    if (fOnDragOver)
        fOnDragOver(this, source, X, Y, State, Accept);
}

void TvaGraphicsAreaControl::DragDrop(const TvaDragSource& Source, int X, int Y)
{
    const TvaDragSource source = resolveDragSource(Source);
    // Cleared on both ways out, after the drop has been handled.
    const ScopeExit done([this] { fDragSource = nullptr; });
    if (getControlAtMouse()) {
        fControlAtMouse->doDragDrop(source, X, Y);
        return;
    }
    TvaGraphicsAreaPaint::DragDrop(source, X, Y);
    if (fOnDragDrop)
        fOnDragDrop(this, source, X, Y);
}
