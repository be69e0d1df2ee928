#pragma once
// TvaGraphicsAreaControl: the element layer of the graphics area. It owns the element tree (under
// an invisible root), paints it over the picture together with a hidden colour picker in which
// every element paints its hit shape in its own colour, and routes the mouse, the keys, pop-up
// menus and drag and drop to the element whose colour lies under the pointer. It also runs the
// rubber-band selection (Ctrl with a left drag) and keeps the list of selected elements.
//
// Mouse routing: a press that hits an element gives that element the mouse focus (it gets the
// press, and the release); a press on empty space goes to the area's own handlers, and a plain
// left press there unselects everything. Moves go to elements only when PassMouseMoveToControls
// is set. Ctrl+A selects all; Escape unselects all.
//
// An element must not be freed from inside its own event handlers.
#include "editor/controls/tva_bitmap32.h"
#include "editor/controls/tva_control.h"
#include "editor/controls/tva_graphics_area_paint.h"
#include "maths/rk_fpoint.h"

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>

class TvaGraphicsAreaControl;

// The data of a drag started by an element of a graphics area: drop targets learn the element
// from it (TvaDragSource::Control) as long as the element and its area live.
class TvaDragObject : public QMimeData {
    Q_OBJECT

public:
    explicit TvaDragObject(TvaGraphicsAreaControl* aGraphicsArea);
    TvaGraphicsAreaControl* GraphicsArea() const { return fGraphicsArea; }
    // The element that began the drag, nullptr when it or its area is gone.
    TvaControl* SourceControl() const;

private:
    QPointer<TvaGraphicsAreaControl> fGraphicsArea;
};

class TvaGraphicsAreaControl : public TvaGraphicsAreaPaint {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(TvaGraphicsAreaControl* Sender)>;
    using TMouseEvent = std::function<void(TvaGraphicsAreaControl* Sender, Qt::MouseButton Button,
                                           TShiftState Shift, int X, int Y)>;
    using TMouseMoveEvent =
        std::function<void(TvaGraphicsAreaControl* Sender, TShiftState Shift, int X, int Y)>;
    using TDragOverEvent =
        std::function<void(TvaGraphicsAreaControl* Sender, const TvaDragSource& Source, int X,
                           int Y, TvaDragState State, bool& Accept)>;
    using TDragDropEvent = std::function<void(TvaGraphicsAreaControl* Sender,
                                              const TvaDragSource& Source, int X, int Y)>;

    explicit TvaGraphicsAreaControl(QWidget* AOwner = nullptr);
    // Frees the root element; elements still alive forget the area (and the root's children their
    // parent).
    ~TvaGraphicsAreaControl() override;

    TvaControl* RootControl() const { return fRootControl.get(); }
    // The element found by the last hit test, nullptr for none.
    TvaControl* ControlAtMouse() const { return fControlAtMouse; }
    const QList<TvaControl*>& SelectedControls() const { return fSelectedControls; }
    bool PassMouseMoveToControls() const { return fPassMouseMoveToControls; }
    void setPassMouseMoveToControls(bool aPass) { fPassMouseMoveToControls = aPass; }
    // The element that took the current mouse press.
    TvaControl* MouseFocusControl() const { return fMouseFocusControl; }
    // The element that began the running drag.
    TvaControl* DragSource() const { return fDragSource; }
    // Every element of the area in registration order, the root first.
    QList<TvaControl*> Controls() const;
    // The element whose pop-up menu was last asked for (nullptr once it is freed). The menu's
    // "Tag" property holds the same element as a qintptr.
    TvaControl* PopupMenuControl() const { return fPopupMenuControl; }

    // The pointer's position in control coordinates, as the latest mouse event gave it.
    QPoint MousePos() const { return LastMousePos(); }
    // Picture coordinates of the last mouse press.
    RkFPoint LastClickPos() const { return fSelectOrig; }
    // Whether the rounded point lies in the paint area (left and top edges in, right and bottom
    // out).
    bool InPaintAreaClipRect(const RkFPoint& aPoint);
    // Hands the current press over to aControl: the element that has the mouse focus gets the
    // release of the press, aControl gets the focus and the press. Only while a press is being
    // dispatched; otherwise nothing happens.
    void ChangeMouseFocusControl(TvaControl* aControl);
    // Selects the root and so every element of the tree.
    void SelectAll();
    void UnselectAll();

    // The rubber band: whether it runs and where it is (control coordinates, normalised).
    bool SelectionActive() const { return fSelectionActive; }
    QRect SelectionRect() const { return fSelectionRect; }
    // The hit-test bitmap as last painted.
    const TvaBitmap32& ColorPicker() const { return fColorPicker; }
    // The element whose hit colour lies at aPos, nullptr for none (repaints first when the
    // picture is out of date).
    TvaControl* ControlAt(const QPoint& aPos);

    // The menu for a pop-up request at the mouse position: the element's menu (its
    // doBeforeMenuPopup runs first), or without an element the area's own (its
    // doBeforeMenuPopup runs).
    QMenu* GetPopupMenu() override;

    // Edge scrolling while the mouse button is held (see the zoom layer).
    virtual void EnableConstrainedScroll() = 0;
    virtual void DisableConstrainedScroll() = 0;

    void setOnMouseDown(TMouseEvent aEvent) { fOnMouseDown = std::move(aEvent); }
    void setOnMouseMove(TMouseMoveEvent aEvent) { fOnMouseMove = std::move(aEvent); }
    void setOnMouseUp(TMouseEvent aEvent) { fOnMouseUp = std::move(aEvent); }
    void setOnBeforeMenuPopup(TNotifyEvent aEvent) { fOnBeforeMenuPopup = std::move(aEvent); }
    void setOnClick(TNotifyEvent aEvent) { fOnClick = std::move(aEvent); }
    void setOnDblClick(TNotifyEvent aEvent) { fOnDblClick = std::move(aEvent); }
    void setOnDragOver(TDragOverEvent aEvent) { fOnDragOver = std::move(aEvent); }
    void setOnDragDrop(TDragDropEvent aEvent) { fOnDragDrop = std::move(aEvent); }

protected:
    // The rectangle the picture occupies, in control coordinates.
    virtual void getPaintAreaClipRect(QRect& aRect);
    virtual void doClick();
    virtual void doDblClick();
    virtual void doMouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void doMouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void doMouseMove(TShiftState Shift, int X, int Y);
    virtual void doResize();
    virtual void doBeforeMenuPopup();
    virtual void doPaintSelection(TvaBitmap32& aBuffer);
    virtual void doStartSelection(const QPoint& aPoint);
    virtual void doUpdateSelection(const QPoint& aOrigin, const QPoint& aPoint);
    virtual void doSelection();

    // Reads the colour picker at MousePos and sets ControlAtMouse; true when an element is hit.
    bool getControlAtMouse();

    void DoPaintBuffer() override;
    void Click() override;
    void DblClick() override;
    void MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(int& Key, TShiftState Shift) override;
    bool WantsKey(int Key, TShiftState Shift) const override;
    void ControlResized() override;
    QMimeData* DoStartDrag() override;
    void DoEndDrag(bool aDropped) override;
    void DragOver(const TvaDragSource& Source, int X, int Y, TvaDragState State,
                  bool& Accept) override;
    void DragDrop(const TvaDragSource& Source, int X, int Y) override;

    std::unique_ptr<TvaControl> fRootControl;
    TvaBitmap32 fColorPicker;
    // Index + 1 is an element's hit colour. A freed element leaves an empty slot until the next
    // repaint, so the colours already painted keep naming the right elements.
    QList<TvaControl*> fControls;
    QList<TvaControl*> fSelectedControls;
    TvaControl* fMouseFocusControl = nullptr;
    TvaControl* fControlAtMouse = nullptr;
    QTimer fMouseMoveTimer;
    bool fSelectionActive = false;
    QRect fSelectionRect;
    RkFPoint fSelectOrig;
    TMouseEvent fOnMouseDown;
    TMouseMoveEvent fOnMouseMove;
    TMouseEvent fOnMouseUp;
    TvaControl* fDragSource = nullptr;
    Qt::MouseButton fButton = Qt::NoButton;
    TShiftState fShift;
    int fX = 0;
    int fY = 0;
    bool fInMouseDown = false;
    TNotifyEvent fOnBeforeMenuPopup;
    bool fPassMouseMoveToControls = false;
    TNotifyEvent fOnClick;
    TNotifyEvent fOnDblClick;
    TDragOverEvent fOnDragOver;
    TDragDropEvent fOnDragDrop;
    TvaControl* fPopupMenuControl = nullptr;

private:
    friend class TvaControl;
    void registerControl(TvaControl* aControl);
    void unregisterControl(TvaControl* aControl);
    // The element's slot in fControls, -1 for none.
    qsizetype controlIndex(const TvaControl* aControl) const;
    TvaDragSource resolveDragSource(const TvaDragSource& aSource) const;
};
