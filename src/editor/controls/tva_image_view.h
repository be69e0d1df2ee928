#pragma once
// TvaImageView: a scrollable, scalable view of a background bitmap, the base of the graphics area.
//
// The picture (Bitmap) is drawn with nearest-neighbour scaling into a display buffer of the
// viewport's size, which is then shown; a picture smaller than the viewport is centred, a larger
// one scrolls with the scroll bars (hidden or shown through the usual QAbstractScrollArea
// policies). Subclasses paint over the picture in DoPaintBuffer and hear of scale changes in
// DoScaleChange.
//
// Qt's input events are handed on to handlers in the manner of a classic widget library
// (MouseDown, MouseMove, MouseUp, Click, DblClick, KeyDown, DoMouseWheel, GetPopupMenu, DragOver,
// DragDrop), with positions in control coordinates: the viewport's, where (0, 0) is its top-left
// pixel. A click is a left press and release inside the view; the pop-up menu opens when the
// right button is released near where it was pressed (a right drag is free for panning), or from
// the keyboard's menu key.
#include "editor/controls/tva_bitmap32.h"
#include "editor/controls/tva_control.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QPointF>
#include <QRect>

class QMimeData;

class TvaImageView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TvaImageView(QWidget* aParent = nullptr);
    ~TvaImageView() override;

    // The background picture; call BitmapChanged after changing it.
    TvaBitmap32& Bitmap() { return fBitmap; }
    const TvaBitmap32& Bitmap() const { return fBitmap; }
    void BitmapChanged();

    // Screen pixels per picture pixel, in both directions.
    double ViewScale() const { return fScale; }
    // Sets the scale; a value that is not a positive finite number is ignored. When the scale
    // changes, doBeforeScaleChange runs first and DoScaleChange after the scroll range is updated.
    void setViewScale(double aScale);

    // Scrolls by a pixel delta (positive: the view moves towards the picture's right and bottom),
    // within the scroll range.
    void Scroll(int aDx, int aDy);
    // The scroll bars' positions.
    QPoint ScrollPos() const;

    QPointF ControlToBitmapPoint(const QPointF& aPoint) const;
    QPointF BitmapToControlPoint(const QPointF& aPoint) const;
    // The rectangle the scaled picture occupies, in control coordinates (it may reach beyond the
    // viewport); empty without a picture.
    QRect GetBitmapRect() const;
    // The viewport: (0, 0) and its size.
    QRect GetViewportRect() const;
    // The viewport's size once no scroll bar is needed (scroll bars shown only as needed come
    // and go with the scale; those always shown are taken off).
    QSize FitViewportSize() const;

    // While updates are held the view shows its last buffer and paints nothing new; the last
    // EndUpdate repaints.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return fUpdateCount; }
    // Marks the buffer out of date and asks for a repaint.
    virtual void Invalidate();
    // Paints the buffer now when it is out of date and updates are not held.
    void UpdateBuffer();
    // The display buffer as last painted.
    const TvaBitmap32& Buffer() const { return fBuffer; }

    // Shows the scroll bars as needed, or hides them for good (the view still scrolls).
    void setScrollBarsVisible(bool aVisible);

    // The colour around a picture smaller than the viewport (the palette's window colour until
    // set).
    QColor BackgroundColor() const;
    void setBackgroundColor(const QColor& aColor);

    // The view's own pop-up menu (not owned).
    QMenu* PopupMenu() const { return fPopupMenu; }
    void setPopupMenu(QMenu* aMenu) { fPopupMenu = aMenu; }

    // Starts a drag of the view at once, or once the mouse has moved aThreshold pixels with a
    // button held (the desktop's drag distance when negative). The drag carries DoStartDrag's
    // data; DoEndDrag tells how it ended.
    void BeginDrag(bool Immediate, int Threshold = -1);
    bool Dragging() const { return fDragging; }

    // The position of the latest mouse event, in control coordinates.
    QPoint LastMousePos() const { return fLastMousePos; }

protected:
    // Paints the background and the scaled picture into the buffer (through Buffer's canvas).
    virtual void DoPaintBuffer();
    TvaBitmap32& buffer() { return fBuffer; }
    bool BufferDirty() const { return fBufferDirty; }
    bool Rendering() const { return fRendering; }

    virtual void doBeforeScaleChange() {}
    virtual void DoScaleChange() {}
    // The control itself changed size (not only its viewport, as when a scroll bar comes or goes).
    virtual void ControlResized() {}

    virtual void MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void Click() {}
    virtual void DblClick() {}
    // Set Key to 0 when it is handled; keys left over scroll the view (arrows, page keys).
    virtual void KeyDown(int& Key, TShiftState Shift);
    // Keys the view takes before any shortcut of its window.
    virtual bool WantsKey(int Key, TShiftState Shift) const;
    // A wheel turn (angle delta in eighths of a degree) at aMousePos; true when handled, else the
    // view scrolls.
    virtual bool DoMouseWheel(TShiftState Shift, const QPoint& aAngleDelta,
                              const QPoint& aMousePos);
    // The menu to show for a pop-up request at the last mouse position (nullptr: none).
    virtual QMenu* GetPopupMenu();
    virtual void DragOver(const TvaDragSource& Source, int X, int Y, TvaDragState State,
                          bool& Accept);
    virtual void DragDrop(const TvaDragSource& Source, int X, int Y);
    // The data of a drag that starts now (owned by the drag).
    virtual QMimeData* DoStartDrag();
    // A drag of the view ended, dropped or cancelled.
    virtual void DoEndDrag(bool aDropped);
    // A pinch or native zoom gesture over the view; true when handled.
    virtual bool DoGesture(QEvent* aEvent);
    // The mouse buttons the system reports as held at this moment.
    virtual Qt::MouseButtons SystemMouseButtons() const;

    // Whether the pointer was last seen over the viewport.
    bool MouseInView() const { return fMouseInView; }
    // Shows the pop-up menu for a request at aPos.
    void PopupAt(const QPoint& aPos);

    bool event(QEvent* aEvent) override;
    bool viewportEvent(QEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void contextMenuEvent(QContextMenuEvent* aEvent) override;
    void dragEnterEvent(QDragEnterEvent* aEvent) override;
    void dragMoveEvent(QDragMoveEvent* aEvent) override;
    void dragLeaveEvent(QDragLeaveEvent* aEvent) override;
    void dropEvent(QDropEvent* aEvent) override;

private:
    void renderBuffer();
    void updateScrollRanges();
    // The scaled picture's size in whole pixels.
    QSize scaledContentSize() const;
    // Control coordinates of the picture's (0, 0).
    QPointF bitmapOrigin() const;
    void noteMousePos(const QPoint& aPos);
    void startDrag();

    TvaBitmap32 fBitmap;
    TvaBitmap32 fBuffer;
    double fScale = 1.0;
    int fUpdateCount = 0;
    bool fBufferDirty = true;
    bool fRendering = false;
    QColor fBackgroundColor;
    QPointer<QMenu> fPopupMenu;
    QSize fLastControlSize;
    QPoint fLastMousePos;
    bool fMouseInView = false;
    bool fClickPending = false;
    QPoint fRightPressPos;
    bool fRightPressPending = false;
    bool fDragArmed = false;
    bool fDragging = false;
    QPoint fDragStartPos;
    int fDragThreshold = 0;
};
