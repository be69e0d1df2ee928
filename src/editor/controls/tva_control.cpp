/*
 * Implements the controls drawn inside a TvaGraphicsAreaControl. Each control registers with its
 * area, keeps a list of child controls in painting order, and forwards its events to the matching
 * callbacks through virtual do methods. paint draws a control and then its children by list
 * position, so later children appear on top; BringToFront and SendToBack change exactly that
 * order. Selection keeps the area's fSelectedControls free of duplicates and spreads to the
 * children. The selection walks skip any child that is no longer in fChildren when its turn comes.
 */
#include "editor/controls/tva_control.h"
#include "core/scope_exit.h"

#include "editor/controls/tva_bitmap32.h"
#include "editor/controls/tva_canvas.h"
#include "editor/controls/tva_graphics_area_control.h"

// Folds Qt modifiers and held buttons into one TShiftState; Shift with the left button held gives
// {ssShift, ssLeft}.
TShiftState kShiftState(Qt::KeyboardModifiers aModifiers, Qt::MouseButtons aButtons)
{
    TShiftState result;
    if (aModifiers.testFlag(Qt::ShiftModifier))
        result |= ssShift;
    if (aModifiers.testFlag(Qt::AltModifier))
        result |= ssAlt;
    if (aModifiers.testFlag(Qt::ControlModifier))
        result |= ssCtrl;
    if (aButtons.testFlag(Qt::LeftButton))
        result |= ssLeft;
    if (aButtons.testFlag(Qt::RightButton))
        result |= ssRight;
    if (aButtons.testFlag(Qt::MiddleButton))
        result |= ssMiddle;
    return result;
}

TvaControl::TvaControl(TvaGraphicsAreaControl* aGraphicsArea) : fGraphicsArea(aGraphicsArea)
{
    if (fGraphicsArea)
        fGraphicsArea->registerControl(this);
}

TvaControl::TvaControl(TvaControl* aParent) : TvaControl(aParent ? aParent->fGraphicsArea : nullptr)
{
    fParent = aParent;
    // A child goes last among its siblings, so it paints over them.
    if (fParent && !fParent->fChildren.contains(this))
        fParent->fChildren.append(this);
    Invalidate();
}

TvaControl::~TvaControl()
{
    // The children stay alive (their owners free them) but lose their parent.
    for (TvaControl* child : std::as_const(fChildren))
        if (child->fParent == this)
            child->fParent = nullptr;
    fChildren.clear();
    if (fParent)
        fParent->fChildren.removeAll(this);
    fParent = nullptr;
    // The area pointer is cleared before unregistering, so anything that reaches this control's
    // Invalidate in the meantime no longer touches the area.
    if (TvaGraphicsAreaControl* area = fGraphicsArea) {
        fGraphicsArea = nullptr;
        area->unregisterControl(this);
        area->Invalidate();
    }
}

void TvaControl::setVisible(bool aVisible)
{
    // A nested call made while the flag is set, for example from a repaint, is ignored. The
    // ScopeExit clears the flag on every way out.
    if (fSettingVisibility)
        return;
    fSettingVisibility = true;
    const ScopeExit done([this] { fSettingVisibility = false; });
    fVisible = aVisible;
    Invalidate();
}

void TvaControl::setIsSelected(bool aSelected)
{
    if (fSelecting)
        return;
    fSelecting = true;
    const ScopeExit done([this] { fSelecting = false; });
    // Worked out before the assignment. Selecting an already selected control still updates the
    // list and the children, but fires no doSelectChanged.
    const bool changed = fIsSelected != aSelected;
    fIsSelected = aSelected;
    if (fGraphicsArea) {
        QList<TvaControl*>& selected = fGraphicsArea->fSelectedControls;
        if (aSelected) {
            if (!selected.contains(this))
                selected.append(this);
        } else {
            selected.removeAll(this);
        }
    }
    for (TvaControl* child : childSnapshot())
        if (fChildren.contains(child))
            child->setIsSelected(aSelected);
    if (changed)
        doSelectChanged();
    Invalidate();
}

void TvaControl::Invalidate()
{
    if (fGraphicsArea)
        fGraphicsArea->Invalidate();
}

bool TvaControl::HasMouseFocus() const
{
    return fGraphicsArea && fGraphicsArea->ControlAtMouse() == this;
}

QColor TvaControl::MouseColor() const
{
    const qsizetype index = fGraphicsArea ? fGraphicsArea->controlIndex(this) : -1;
    // Puts the index plus one in the low 24 bits, fully opaque: index 0 gives 0xFF000001. Without
    // an area the index is -1 and the colour is 0xFF000000.
    return QColor::fromRgb(0xFF000000u | static_cast<QRgb>((index + 1) & 0xFFFFFF));
}

void TvaControl::BringToFront(bool aCascade)
{
    if (!fParent)
        return;
    // With aCascade, each ancestor is first moved last among its own siblings, up to the top-level
    // control.
    if (aCascade)
        fParent->BringToFront(true);
    fParent->fChildren.removeAll(this);
    fParent->fChildren.append(this);
    Invalidate();
}

void TvaControl::SendToBack()
{
    if (!fParent)
        return;
    fParent->fChildren.removeAll(this);
    fParent->fChildren.prepend(this);
    Invalidate();
}

void TvaControl::BeginDrag(bool Immediate, int Threshold)
{
    if (!fGraphicsArea)
        return;
    fGraphicsArea->fDragSource = this;
    fGraphicsArea->BeginDrag(Immediate, Threshold);
}

void TvaControl::SelectInArea()
{
    doSelection();
}

void TvaControl::paint(TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas)
{
    if (!fVisible)
        return;
    TvaCanvas& bufferCanvas = aBuffer.Canvas();
    RvaGraphicsProperties bufferProperties;
    RvaGraphicsProperties colorProperties;
    bufferProperties.SaveCanvas(bufferCanvas);
    colorProperties.SaveCanvas(aColorCanvas);
    const ScopeExit restore([&] {
        // Canvas is called again because the painting may have ended the buffer's canvas. In that
        // case it opens a new one, so the saved pen and brush reach a live painter.
        bufferProperties.RestoreCanvas(aBuffer.Canvas());
        colorProperties.RestoreCanvas(aColorCanvas);
    });
    doPaint(aBuffer, aColorCanvas);
    // By index: a child freed by a sibling's painting simply drops out of the walk.
    for (qsizetype i = 0; i < fChildren.size(); ++i)
        fChildren[i]->paint(aBuffer, aColorCanvas);
}

void TvaControl::doPaint(TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas)
{
    if (fOnPaint)
        fOnPaint(this, aBuffer, aColorCanvas);
}

void TvaControl::doClick()
{
    if (fOnClick)
        fOnClick(this);
}

void TvaControl::doDblClick()
{
    if (fOnDblClick)
        fOnDblClick(this);
}

void TvaControl::doMouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    if (fOnMouseDown)
        fOnMouseDown(this, Button, Shift, X, Y);
}

void TvaControl::doMouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    if (fOnMouseUp)
        fOnMouseUp(this, Button, Shift, X, Y);
}

void TvaControl::doMouseMove(TShiftState Shift, int X, int Y)
{
    if (fOnMouseMove)
        fOnMouseMove(this, Shift, X, Y);
}

void TvaControl::doSelectInRect(QRect& aSelectionRect)
{
    // The handler may change aSelectionRect, and each child then sees the changed rectangle.
    if (fOnSelectInRect)
        fOnSelectInRect(this, aSelectionRect);
    for (TvaControl* child : childSnapshot())
        if (fChildren.contains(child))
            child->doSelectInRect(aSelectionRect);
}

void TvaControl::doSelectChanged()
{
    if (fOnSelectChange)
        fOnSelectChange(this);
}

void TvaControl::doDragOver(const TvaDragSource& Source, int X, int Y, TvaDragState State,
                            bool& Accept)
{
    // Refused unless a handler sets Accept.
    Accept = false;
    if (fOnDragOver)
        fOnDragOver(this, Source, X, Y, State, Accept);
}

void TvaControl::doDragDrop(const TvaDragSource& Source, int X, int Y)
{
    if (fOnDragDrop)
        fOnDragDrop(this, Source, X, Y);
}

void TvaControl::doGraphicsAreaChange()
{
    if (fOnGraphicsAreaChange)
        fOnGraphicsAreaChange(this);
}

void TvaControl::doBeforeMenuPopup()
{
    // Runs only when the control has its own pop-up menu, which the handler receives.
    if (fOnBeforeMenuPopup && fPopupMenu)
        fOnBeforeMenuPopup(this, fPopupMenu);
}

void TvaControl::doSelection()
{
    if (fOnSelection)
        fOnSelection(this);
    for (TvaControl* child : childSnapshot())
        if (fChildren.contains(child))
            child->doSelection();
}
