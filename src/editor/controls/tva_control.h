#pragma once
// TvaControl: one drawable, hit-testable element of a graphics area. Elements form a tree under
// the area's invisible root element; each paints what is seen into the visible buffer and its hit
// shape into the area's colour picker in its MouseColor, and the area routes the mouse to the
// element whose colour lies under the pointer.
//
// The root element belongs to the area. Every other element is made by its user with a parent and
// freed by that user; freeing an element never frees its children, which are left without a
// parent (and so unpainted) until they are freed themselves. An element outlived by its area
// forgets the area and keeps working as a plain object.
#include <QFlags>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QtGlobal>

#include <functional>

class QMimeData;
class TvaBitmap32;
class TvaCanvas;
class TvaControl;
class TvaGraphicsAreaControl;

// The keys and buttons held during a mouse or key event.
enum TvaShiftFlag : unsigned {
    ssShift = 0x01,
    ssAlt = 0x02,
    ssCtrl = 0x04,
    ssLeft = 0x08,
    ssRight = 0x10,
    ssMiddle = 0x20,
    ssDouble = 0x40,
};
using TShiftState = QFlags<TvaShiftFlag>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// The shift state of Qt's modifiers and buttons (the Meta and keypad modifiers do not count).
TShiftState kShiftState(Qt::KeyboardModifiers aModifiers, Qt::MouseButtons aButtons);

// What a drag over a control is doing.
enum TvaDragState { dsDragEnter, dsDragLeave, dsDragMove };

// Where a drag comes from: for a drag started by an element of a graphics area, that element;
// always the dragged data (nullptr when there is none).
struct TvaDragSource {
    TvaControl* Control = nullptr;
    const QMimeData* Data = nullptr;
};

// Paints an element: what is seen into aBuffer (the visible buffer), its hit shape into
// aColorCanvas (the colour picker's canvas).
using TvaPaintEvent =
    std::function<void(TvaControl* Sender, TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas)>;
// A rubber-band selection finished; aSelectionRect is in control coordinates.
using TvaSelectInRectEvent = std::function<void(TvaControl* Sender, QRect& aSelectionRect)>;

class TvaControl {
public:
    using TNotifyEvent = std::function<void(TvaControl* Sender)>;
    using TMouseEvent = std::function<void(TvaControl* Sender, Qt::MouseButton Button,
                                           TShiftState Shift, int X, int Y)>;
    using TMouseMoveEvent =
        std::function<void(TvaControl* Sender, TShiftState Shift, int X, int Y)>;
    using TDragOverEvent = std::function<void(TvaControl* Sender, const TvaDragSource& Source,
                                              int X, int Y, TvaDragState State, bool& Accept)>;
    using TDragDropEvent =
        std::function<void(TvaControl* Sender, const TvaDragSource& Source, int X, int Y)>;
    // Just before the element's pop-up menu opens.
    using TkMenuPopupEvent = std::function<void(TvaControl* Sender, QMenu* aMenu)>;

    // The root element of aGraphicsArea (the area makes it).
    explicit TvaControl(TvaGraphicsAreaControl* aGraphicsArea);
    // An element under aParent, in the parent's area, painted after (over) its older siblings.
    explicit TvaControl(TvaControl* aParent);
    virtual ~TvaControl();
    TvaControl(const TvaControl&) = delete;
    TvaControl& operator=(const TvaControl&) = delete;

    qintptr Tag() const { return fTag; }
    void setTag(qintptr aTag) { fTag = aTag; }
    // The area; nullptr once the area is gone.
    TvaGraphicsAreaControl* GraphicsArea() const { return fGraphicsArea; }
    // The parent; nullptr for the root and for an element whose parent was freed.
    TvaControl* Parent() const { return fParent; }
    // The children in painting order (the last is painted on top).
    const QList<TvaControl*>& Children() const { return fChildren; }
    QMenu* PopupMenu() const { return fPopupMenu; }
    void setPopupMenu(QMenu* aMenu) { fPopupMenu = aMenu; }

    bool Visible() const { return fVisible; }
    void setVisible(bool aVisible);
    bool IsSelected() const { return fIsSelected; }
    // Selects or unselects the element and all its descendants.
    void setIsSelected(bool aSelected);

    // Repaints the area.
    void Invalidate();
    // Whether the area's last hit test found this element.
    bool HasMouseFocus() const;
    // The opaque colour whose low 24 bits are the element's index in the area's element list
    // + 1; painting the hit shape in it lets the mouse find the element. Black (no element) once
    // the area is gone.
    QColor MouseColor() const;

    // Moves the element over its siblings (and, with aCascade, each ancestor over its own).
    void BringToFront(bool aCascade = false);
    // Moves the element under its siblings.
    void SendToBack();
    // Makes this element the source of a drag of the area: at once, or when the mouse has moved
    // aThreshold pixels (the desktop's drag distance when negative).
    void BeginDrag(bool Immediate, int Threshold = -1);
    // Calls doSelection: every element from here down is told that a selection was asked for.
    void SelectInArea();

    // Paints the element and then its children, restoring the pen and brush of both canvases
    // afterwards; an invisible element paints nothing, nor do its children.
    void paint(TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas);

    void setOnPaint(TvaPaintEvent aEvent) { fOnPaint = std::move(aEvent); }
    void setOnClick(TNotifyEvent aEvent) { fOnClick = std::move(aEvent); }
    void setOnDblClick(TNotifyEvent aEvent) { fOnDblClick = std::move(aEvent); }
    void setOnMouseDown(TMouseEvent aEvent) { fOnMouseDown = std::move(aEvent); }
    void setOnMouseUp(TMouseEvent aEvent) { fOnMouseUp = std::move(aEvent); }
    void setOnMouseMove(TMouseMoveEvent aEvent) { fOnMouseMove = std::move(aEvent); }
    void setOnSelectChange(TNotifyEvent aEvent) { fOnSelectChange = std::move(aEvent); }
    void setOnSelectInRect(TvaSelectInRectEvent aEvent) { fOnSelectInRect = std::move(aEvent); }
    void setOnSelection(TNotifyEvent aEvent) { fOnSelection = std::move(aEvent); }
    void setOnDragOver(TDragOverEvent aEvent) { fOnDragOver = std::move(aEvent); }
    void setOnDragDrop(TDragDropEvent aEvent) { fOnDragDrop = std::move(aEvent); }
    void setOnGraphicsAreaChange(TNotifyEvent aEvent) { fOnGraphicsAreaChange = std::move(aEvent); }
    void setOnBeforeMenuPopup(TkMenuPopupEvent aEvent) { fOnBeforeMenuPopup = std::move(aEvent); }

    // The behaviour behind the events; each fires the event of its name when one is set.
    virtual void doPaint(TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas);
    virtual void doClick();
    virtual void doDblClick();
    virtual void doMouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void doMouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void doMouseMove(TShiftState Shift, int X, int Y);
    // Fires OnSelectInRect, then the same for every child, in child order.
    virtual void doSelectInRect(QRect& aSelectionRect);
    virtual void doSelectChanged();
    // Accept starts False.
    virtual void doDragOver(const TvaDragSource& Source, int X, int Y, TvaDragState State,
                            bool& Accept);
    virtual void doDragDrop(const TvaDragSource& Source, int X, int Y);
    virtual void doGraphicsAreaChange();
    // Fires only when both the event and the pop-up menu are set.
    virtual void doBeforeMenuPopup();
    // Fires OnSelection, then the same for every child, in child order.
    virtual void doSelection();

private:
    friend class TvaGraphicsAreaControl;

    // The children as they are now, for walks during which handlers may change the list; each is
    // checked to be still a child before it is called.
    QList<TvaControl*> childSnapshot() const { return fChildren; }
    // The area is being freed: forget it.
    void detachFromArea() { fGraphicsArea = nullptr; }

    qintptr fTag = 0;
    TvaGraphicsAreaControl* fGraphicsArea = nullptr;
    TvaControl* fParent = nullptr;
    QList<TvaControl*> fChildren;
    QPointer<QMenu> fPopupMenu;
    TvaPaintEvent fOnPaint;
    TNotifyEvent fOnClick;
    TNotifyEvent fOnDblClick;
    TMouseEvent fOnMouseDown;
    TMouseEvent fOnMouseUp;
    TMouseMoveEvent fOnMouseMove;
    bool fVisible = true;
    bool fSettingVisibility = false;
    bool fIsSelected = false;
    bool fSelecting = false;
    TNotifyEvent fOnSelectChange;
    TvaSelectInRectEvent fOnSelectInRect;
    TNotifyEvent fOnSelection;
    TDragOverEvent fOnDragOver;
    TDragDropEvent fOnDragDrop;
    TNotifyEvent fOnGraphicsAreaChange;
    TkMenuPopupEvent fOnBeforeMenuPopup;
};
