// The zoomable graphics area: zoom limits and steps, anchoring, hit testing through the colour
// picker, mouse routing, selection, panning, edge scrolling, gestures and the element tree's
// lifetime rules. The area is driven with synthetic Qt events on a fixed-size widget shown on the
// offscreen platform.
#include "editor/controls/tva_graphics_area.h"

#include "core/ek_exception.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The area with the system's button state replaced by the buttons the test holds down, and its
// timers' handlers within reach.
class TestArea : public TvaGraphicsArea {
public:
    using TvaGraphicsArea::TvaGraphicsArea;

    // Buttons the helpers mark as held; the override reports them in place of the real system
    // state, so clearing this field simulates a release that never arrived.
    Qt::MouseButtons fButtonsHeld;
    Qt::MouseButtons SystemMouseButtons() const override { return fButtonsHeld; }

    using TvaGraphicsAreaZoomPanScroll::getScrollDelta;
    using TvaGraphicsAreaZoomPanScroll::onMouseMoveTimer;
    using TvaGraphicsAreaZoomPanScroll::onScrollTimer;
    // Exposes whether the mouse-move watch timer is running, so the pan test can check that a
    // release stops it.
    bool MouseMoveTimerActive() const { return fMouseMoveTimer.isActive(); }
};

// An element that paints a filled rectangle (control coordinates) and the same hit shape.
class Box : public TvaControl {
public:
    // Box paints its rectangle twice: once in the visible buffer, yellow when selected, and once
    // in the colour canvas in its own MouseColor, which is what ControlAt later reads back to find
    // it.
    Box(TvaControl* aParent, const QRect& aRect, const QColor& aColor = Qt::blue)
        : TvaControl(aParent), fRect(aRect), fColor(aColor)
    {
    }

    void doPaint(TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas) override
    {
        TvaCanvas& canvas = aBuffer.Canvas();
        canvas.setPenColor(Qt::black);
        canvas.setBrushColor(IsSelected() ? QColor(Qt::yellow) : fColor);
        canvas.Rectangle(fRect);
        // The colour canvas gets pen and brush in the element's colour so the whole rectangle,
        // edge included, names this element.
        aColorCanvas.setPenColor(MouseColor());
        aColorCanvas.setBrushColor(MouseColor());
        aColorCanvas.Rectangle(fRect);
        TvaControl::doPaint(aBuffer, aColorCanvas);
    }

    QRect fRect;
    QColor fColor;
};

// A picture with a light grid, so that screenshots show where it lies.
TvaBitmap32 makePicture(int aWidth, int aHeight)
{
    // White picture with grey lines every 50 pixels across and down, starting at 0.
    TvaBitmap32 picture(aWidth, aHeight);
    picture.Clear(0xFFFFFFFF);
    for (int x = 0; x < aWidth; x += 50)
        for (int y = 0; y < aHeight; ++y)
            picture.SetPixel(x, y, 0xFFC0C0C0);
    for (int y = 0; y < aHeight; y += 50)
        for (int x = 0; x < aWidth; ++x)
            picture.SetPixel(x, y, 0xFFC0C0C0);
    return picture;
}

// The size and scroll bars are fixed before the picture is assigned, because assigning a picture
// resets the zoom to the fit for the viewport as it is at that moment.
std::unique_ptr<TestArea> makeArea(QSize aView, QSize aPicture, bool aScrollBars = false)
{
    auto area = std::make_unique<TestArea>();
    area->setScrollBarsVisible(aScrollBars);
    area->setFixedSize(aView);
    area->show();
    const TvaBitmap32 picture = makePicture(aPicture.width(), aPicture.height());
    area->AssignPicture(&picture);
    return area;
}

// Mouse events carry fButtonsHeld as their buttons state and go to the viewport, where the area
// receives mouse input; press and release adjust the field before sending.
void sendMouse(TestArea& aArea, QEvent::Type aType, QPoint aPos, Qt::MouseButton aButton,
               Qt::KeyboardModifiers aModifiers)
{
    QMouseEvent event(aType, QPointF(aPos), aArea.viewport()->mapToGlobal(QPointF(aPos)), aButton,
                      aArea.fButtonsHeld, aModifiers);
    QCoreApplication::sendEvent(aArea.viewport(), &event);
}

void press(TestArea& aArea, QPoint aPos, Qt::MouseButton aButton = Qt::LeftButton,
           Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    // Set before sending, so the press event's buttons include the pressed one, as Qt reports it.
    aArea.fButtonsHeld |= aButton;
    sendMouse(aArea, QEvent::MouseButtonPress, aPos, aButton, aModifiers);
}

void move(TestArea& aArea, QPoint aPos, Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    sendMouse(aArea, QEvent::MouseMove, aPos, Qt::NoButton, aModifiers);
}

void release(TestArea& aArea, QPoint aPos, Qt::MouseButton aButton = Qt::LeftButton,
             Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    // Cleared before sending, so the release event's buttons no longer include the released one,
    // as Qt reports it.
    aArea.fButtonsHeld &= ~Qt::MouseButtons(aButton);
    sendMouse(aArea, QEvent::MouseButtonRelease, aPos, aButton, aModifiers);
}

void click(TestArea& aArea, QPoint aPos, Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    press(aArea, aPos, Qt::LeftButton, aModifiers);
    release(aArea, aPos, Qt::LeftButton, aModifiers);
}

void wheel(TestArea& aArea, QPoint aPos, QPoint aAngleDelta)
{
    // An angle delta of 120 is one wheel notch in Qt; the pixel delta is left empty so only the
    // angle delta drives the area.
    QWheelEvent event(QPointF(aPos), aArea.viewport()->mapToGlobal(QPointF(aPos)), QPoint(),
                      aAngleDelta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(aArea.viewport(), &event);
}

void key(TestArea& aArea, int aKey, Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    // Key events go to the area itself rather than the viewport.
    QKeyEvent event(QEvent::KeyPress, aKey, aModifiers);
    QCoreApplication::sendEvent(&aArea, &event);
}

void pinch(TestArea& aArea, Qt::NativeGestureType aType, QPoint aPos, double aValue)
{
    // A two-point native gesture at the given position; aValue is the gesture's value, for example
    // 0.25 for a zoom step in the pinch test.
    QNativeGestureEvent event(aType, QPointingDevice::primaryPointingDevice(), 2, QPointF(aPos),
                              QPointF(aPos), aArea.viewport()->mapToGlobal(QPointF(aPos)), aValue,
                              QPointF(), 1);
    QCoreApplication::sendEvent(aArea.viewport(), &event);
}

double distance(const RkFPoint& a, const RkFPoint& b)
{
    return (a - b).Norm();
}

// The picture point is shown at aControl, give or take the half pixel that whole-pixel scrolling
// leaves.
void expectUnder(TestArea& aArea, const RkFPoint& aPicturePoint, QPoint aControl)
{
    // Tolerance 0.5: the scroll position is whole pixels, so re-anchoring after a zoom can leave
    // the point up to half a pixel off.
    const RkFPoint shown = aArea.BitmapToControl(aPicturePoint);
    EXPECT_LE(std::abs(shown.X - aControl.x()), 0.5) << "x " << shown.X;
    EXPECT_LE(std::abs(shown.Y - aControl.y()), 0.5) << "y " << shown.Y;
}

} // namespace

// ---- Zoom limits and steps ----

struct MinScaleCase {
    QSize view;
    QSize picture;
    double expected;
};

// MinScale is 1.0 when the picture fits, otherwise the view size over the picture size plus one on
// the tighter axis. Example: 1000 x 500 in 200 x 200 gives 200/1001 for width and 200/501 for
// height, and the smaller, 200/1001, wins.
TEST(GraphicsAreaZoom, MinScaleFitsTheWholePictureStrictlyInside)
{
    const std::vector<MinScaleCase> cases = {
        {{218, 154}, {100, 100}, 1.0},
        {{218, 154}, {218, 154}, 1.0}, // an exact fit needs no shrinking
        {{200, 200}, {1000, 500}, 200.0 / 1001.0},
        {{200, 200}, {300, 100}, 200.0 / 301.0}, // too wide only
        {{200, 200}, {100, 300}, 200.0 / 301.0}, // too high only
        {{218, 154}, {219, 154}, 218.0 / 220.0}, // one pixel too wide
    };
    for (const MinScaleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " in "
                                        << c.view.width() << "x" << c.view.height());
        auto area = makeArea(c.view, c.picture);
        EXPECT_DOUBLE_EQ(area->MinScale(), c.expected);
        // A fresh picture starts at the minimum scale.
        EXPECT_DOUBLE_EQ(area->Scale(), c.expected); // the zoom starts reset
        // The picture's rectangle on screen must lie within the viewport at that scale.
        const QRect bitmap = area->GetBitmapRect();
        EXPECT_TRUE(area->GetViewportRect().contains(bitmap)) << "picture partly out of view";
    }
}

// Each ZoomIn multiplies by 1.25 and each ZoomOut divides by 1.25, clamped to [MinScale, 2.0] for
// this picture: 1.953125 x 1.25 = 2.44 is clamped to 2.0, and 1.024 / 1.25 = 0.8192 is clamped to
// 1.0.
TEST(GraphicsAreaZoom, StepsAreClampedBetweenMinAndMaxScale)
{
    auto area = makeArea({218, 154}, {100, 100});
    ASSERT_DOUBLE_EQ(area->Scale(), 1.0);
    for (double expected : {1.25, 1.5625, 1.953125, 2.0, 2.0}) {
        area->ZoomIn();
        EXPECT_DOUBLE_EQ(area->Scale(), expected);
    }
    for (double expected : {1.6, 1.28, 1.024, 1.0, 1.0}) {
        area->ZoomOut();
        EXPECT_DOUBLE_EQ(area->Scale(), expected);
    }
    // setScale clamps in the same way, and a NaN lands on the minimum rather than spreading into
    // later arithmetic.
    area->setScale(7.0);
    EXPECT_DOUBLE_EQ(area->Scale(), 2.0);
    area->setScale(0.01);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.0);
    area->setScale(std::nan(""));
    EXPECT_DOUBLE_EQ(area->Scale(), 1.0);

    // From the minimum 200/1001 one step up gives 200/1001 x 1.25; two steps down return to the
    // minimum, the second one being clamped.
    auto large = makeArea({200, 200}, {1000, 500});
    large->ZoomIn();
    EXPECT_DOUBLE_EQ(large->Scale(), 200.0 / 1001.0 * 1.25);
    large->ZoomOut();
    large->ZoomOut();
    EXPECT_DOUBLE_EQ(large->Scale(), 200.0 / 1001.0);
}

TEST(GraphicsAreaZoom, ResizeAndNewPictureResetTheZoomButScrollBarsComingDoNot)
{
    auto area = makeArea({200, 200}, {1000, 500}, /*aScrollBars=*/true);
    area->setScale(1.0);
    // Lets the layout run so the scroll bars appear and shrink the viewport before the checks.
    QApplication::processEvents();
    // The scroll bars came and took room from the viewport: the zoom stays.
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    EXPECT_LT(area->viewport()->width(), 200);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.0);

    // A resize of the widget itself resets the zoom to the new minimum; 1000 x 500 in 300 x 300
    // gives 300/1001, below 1.
    area->setFixedSize(300, 300);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(area->Scale(), area->MinScale());
    EXPECT_LT(area->Scale(), 1.0);

    area->setScale(1.5);
    const TvaBitmap32 small = makePicture(50, 50);
    // A new picture resets the zoom: a 50 x 50 picture fits, so the scale goes from 1.5 back to
    // 1.0.
    area->AssignPicture(&small);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.0);
    EXPECT_TRUE(area->isEnabled());
    // A null picture disables the area and leaves no bitmap assigned.
    area->AssignPicture(nullptr);
    EXPECT_FALSE(area->isEnabled());
    EXPECT_FALSE(area->BitmapAssigned());
}

TEST(GraphicsAreaZoom, ZeroSizeViewNeverDividesByZero)
{
    // With a 0 x 0 view MinScale falls back to 1.0, and zoom, conversion, edge scrolling, hit
    // testing and painting all have to cope without a division by zero.
    auto area = makeArea({0, 0}, {100, 100});
    EXPECT_DOUBLE_EQ(area->MinScale(), 1.0);
    EXPECT_TRUE(std::isfinite(area->Scale()));
    EXPECT_GT(area->Scale(), 0.0);
    area->ZoomOut();
    area->ResetZoom();
    const RkFPoint p = area->ControlToBitmap(0, 0);
    EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
    EXPECT_EQ(area->getScrollDelta(), QPoint(0, 0));
    EXPECT_EQ(area->ControlAt(QPoint(0, 0)), nullptr);
    area->UpdateBuffer();
    EXPECT_TRUE(area->Buffer().Empty());
}

// ---- Zoom by wheel, keys and pinch; anchoring ----

TEST(GraphicsAreaZoom, WheelKeepsThePictureUnderTheCursorNotUnderTheLastPress)
{
    auto area = makeArea({200, 200}, {1000, 500});
    area->setScale(1.0);
    // Scrolls into the picture so the anchor can move in every direction without being clamped at
    // an edge.
    area->Scroll(300, 100);
    // A press elsewhere first: the zoom must not anchor at it.
    click(*area, {20, 20});
    const QPoint cursor(150, 60);
    move(*area, cursor);
    const RkFPoint under = area->ControlToBitmap(cursor.x(), cursor.y());

    // One notch, 120, is one zoom step: 1.0 to 1.25, with the bitmap point that was under the
    // cursor kept there.
    wheel(*area, cursor, {0, 120});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
    expectUnder(*area, under, cursor);

    const RkFPoint underNow = area->ControlToBitmap(cursor.x(), cursor.y());
    wheel(*area, cursor, {0, -120});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.0);
    expectUnder(*area, underNow, cursor);
}

// Wheel deltas accumulate until they reach 120: 40 + 40 = 80 does nothing, and the third 40
// reaches 120 and zooms one step. After that step nothing is left over, so -60 is not yet enough,
// and the second -60 makes -120 and zooms out.
TEST(GraphicsAreaZoom, TouchpadDeltasAddUpToWholeStepsAndSidewaysWheelScrolls)
{
    auto area = makeArea({200, 200}, {1000, 500});
    area->setScale(1.0);
    const QPoint at(100, 100);
    wheel(*area, at, {0, 40});
    wheel(*area, at, {0, 40});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.0);
    wheel(*area, at, {0, 40});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
    // A reversal uses up the rest in the other direction before it zooms out.
    wheel(*area, at, {0, -60});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
    wheel(*area, at, {0, -60});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.0);
    // Two steps in one event (a fast wheel) are two steps.
    wheel(*area, at, {0, 240});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.5625);

    const QPoint scrolled = area->ScrollPos();
    // A horizontal delta scrolls sideways and leaves the zoom alone.
    wheel(*area, at, {-120, 0});
    EXPECT_DOUBLE_EQ(area->Scale(), 1.5625);
    EXPECT_NE(area->ScrollPos().x(), scrolled.x());
}

// Ctrl with = or with Shift and + zooms in, Ctrl with - zooms out, and the same keys without Ctrl
// do nothing.
TEST(GraphicsAreaZoom, CtrlWithPlusEqualsAndMinusZooms)
{
    auto area = makeArea({218, 154}, {100, 100});
    key(*area, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
    key(*area, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.5625);
    key(*area, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
    key(*area, Qt::Key_Minus);
    key(*area, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
}

// A pinch zooms about the fingers' position and calls each element's graphics-area-change handler
// once per effective zoom.
TEST(GraphicsAreaZoom, PinchZoomsAboutTheFingersAndTellsTheElements)
{
    auto area = makeArea({200, 200}, {1000, 500});
    area->setScale(1.0);
    area->Scroll(300, 100);
    // Declared after the area, so it is freed before the area.
    Box box(area->RootControl(), QRect(10, 10, 20, 20));
    int told = 0;
    box.setOnGraphicsAreaChange([&](TvaControl*) { ++told; });

    const QPoint fingers(120, 80);
    const RkFPoint under = area->ControlToBitmap(fingers.x(), fingers.y());
    pinch(*area, Qt::BeginNativeGesture, fingers, 0.0);
    // A value of 0.25 from scale 1.0 lands on 1.25, with the bitmap point under the fingers kept
    // in place.
    pinch(*area, Qt::ZoomNativeGesture, fingers, 0.25);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
    expectUnder(*area, under, fingers);
    EXPECT_EQ(told, 1);
    pinch(*area, Qt::ZoomNativeGesture, fingers, -2.0); // no sense: ignored
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);

    // While an element holds the mouse, pinches are left alone.
    press(*area, {15, 15});
    ASSERT_EQ(area->MouseFocusControl(), &box);
    pinch(*area, Qt::ZoomNativeGesture, fingers, 0.25);
    EXPECT_DOUBLE_EQ(area->Scale(), 1.25);
    release(*area, {15, 15});
}

// ---- Hit testing ----

TEST(GraphicsAreaHitTest, ThePickerColourNamesTheElement)
{
    // Hit testing reads the colour-picker canvas: each element paints its MouseColor there, and
    // ControlAt maps the colour under a point back to the element that owns it.
    auto area = makeArea({218, 154}, {218, 154});
    Box back(area->RootControl(), QRect(10, 10, 60, 60), Qt::blue);
    Box front(area->RootControl(), QRect(40, 40, 60, 60), Qt::green);
    // An element that paints a colour no element owns.
    TvaControl stray(area->RootControl());
    stray.setOnPaint([](TvaControl*, TvaBitmap32&, TvaCanvas& aColorCanvas) {
        aColorCanvas.Painter()->fillRect(QRect(150, 10, 20, 20), QColor::fromRgb(0xFF123456));
    });
    // The root is hit only where something paints its colour (1).
    area->RootControl()->setOnPaint([](TvaControl* Sender, TvaBitmap32&, TvaCanvas& aColorCanvas) {
        aColorCanvas.Painter()->fillRect(QRect(150, 100, 20, 20), Sender->MouseColor());
    });

    EXPECT_EQ(area->ControlAt({20, 20}), &back);
    // Where the boxes overlap, front is painted after back, so its colour overwrites back's in the
    // picker.
    EXPECT_EQ(area->ControlAt({50, 50}), &front);   // painted last, on top
    EXPECT_EQ(area->ControlAt({120, 20}), nullptr); // colour 0
    EXPECT_EQ(area->ControlAt({155, 15}), nullptr); // a colour above the element count
    EXPECT_EQ(area->ControlAt({155, 105}), area->RootControl());
    EXPECT_EQ(area->RootControl()->MouseColor().rgb() & 0xFFFFFF, 1u);
    // Outside the picker: no hit, not the pixel at the nearest edge.
    EXPECT_EQ(area->ControlAt({-1, 20}), nullptr);
    EXPECT_EQ(area->ControlAt({20, 154}), nullptr);

    // The element brought to front last ends up on top, so back now wins the overlap.
    front.BringToFront();
    back.BringToFront();
    EXPECT_EQ(area->ControlAt({50, 50}), &back);
    // A hidden element is not painted into the picker, so it is not hit, and its own area now
    // yields nothing.
    back.setVisible(false);
    EXPECT_EQ(area->ControlAt({50, 50}), &front);
    EXPECT_EQ(area->ControlAt({20, 20}), nullptr);

    // During a press the element under the pointer becomes both the element at the mouse and the
    // mouse focus.
    press(*area, {50, 50});
    EXPECT_EQ(area->ControlAtMouse(), &front);
    EXPECT_TRUE(front.HasMouseFocus());
    release(*area, {50, 50});
}

TEST(GraphicsAreaHitTest, AFreedElementIsNoLongerHitEvenBeforeTheRepaint)
{
    auto area = makeArea({218, 154}, {218, 154});
    auto first = std::make_unique<Box>(area->RootControl(), QRect(10, 10, 30, 30));
    Box second(area->RootControl(), QRect(60, 10, 30, 30));
    // Paints the picker with both boxes, then holds back repainting so the freed box's colour
    // stays in the picker.
    area->UpdateBuffer();
    area->BeginScreenUpdate();
    first.reset();
    // The picker still shows the first element's colour: it names nobody now, not its successor.
    EXPECT_EQ(area->ControlAt({20, 20}), nullptr);
    EXPECT_EQ(area->ControlAt({70, 20}), &second);
    area->EndScreenUpdate();
    EXPECT_EQ(area->ControlAt({70, 20}), &second);
    // Freeing also removes the element from the area's list, leaving the root and the second box.
    EXPECT_EQ(area->Controls(), (QList<TvaControl*>{area->RootControl(), &second}));
}

// ---- Mouse routing ----

TEST(GraphicsAreaMouse, PressesClicksAndMovesReachTheElementOrTheArea)
{
    // Routing: a press and release over the box give the box down (in control coordinates), click
    // and up, in that order, and leave no mouse focus once released.
    auto area = makeArea({218, 154}, {218, 154});
    Box box(area->RootControl(), QRect(10, 10, 40, 40));
    QStringList log;
    box.setOnMouseDown([&](TvaControl*, Qt::MouseButton, TShiftState, int X, int Y) {
        log << QStringLiteral("box down %1,%2").arg(X).arg(Y);
    });
    box.setOnMouseUp([&](TvaControl*, Qt::MouseButton, TShiftState, int, int) { log << "box up"; });
    box.setOnMouseMove([&](TvaControl*, TShiftState, int, int) { log << "box move"; });
    box.setOnClick([&](TvaControl*) { log << "box click"; });
    box.setOnDblClick([&](TvaControl*) { log << "box dblclick"; });
    area->setOnMouseDown(
        [&](TvaGraphicsAreaControl*, Qt::MouseButton, TShiftState Shift, int, int) {
            log << (Shift == (ssShift | ssLeft) ? "area down shift+left" : "area down");
        });
    area->setOnMouseUp(
        [&](TvaGraphicsAreaControl*, Qt::MouseButton, TShiftState, int, int) { log << "area up"; });
    area->setOnMouseMove(
        [&](TvaGraphicsAreaControl*, TShiftState, int, int) { log << "area move"; });
    area->setOnClick([&](TvaGraphicsAreaControl*) { log << "area click"; });

    click(*area, {20, 30});
    EXPECT_EQ(log, QStringList({"box down 20,30", "box click", "box up"}));
    EXPECT_EQ(area->MouseFocusControl(), nullptr);
    // The click position is recorded in control coordinates.
    EXPECT_EQ(area->LastClickPos().X, 20.0);

    log.clear();
    // Over empty space the area gets the events; its shift state combines the Shift modifier with
    // the left button as ssShift | ssLeft.
    press(*area, {100, 100}, Qt::LeftButton, Qt::ShiftModifier);
    release(*area, {100, 100}, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(log, QStringList({"area down shift+left", "area click", "area up"}));

    // Moves go to the area unless elements are to have them.
    log.clear();
    move(*area, {20, 20});
    EXPECT_EQ(log, QStringList({"area move"}));
    // Once moves are passed to elements, a move over the box goes to it; the box that took the
    // press keeps getting moves off its shape; a release over empty space is the area's click,
    // while the box still gets its up; the next move over empty space is the area's.
    area->setPassMouseMoveToControls(true);
    log.clear();
    move(*area, {20, 20});
    press(*area, {20, 20});
    move(*area, {120, 120}); // the element holding the press keeps getting the moves
    release(*area, {120, 120});
    move(*area, {120, 120});
    // Released over empty space: the click is the area's.
    EXPECT_EQ(log, QStringList({"box move", "box down 20,20", "box move", "area click", "box up",
                                "area move"}));

    log.clear();
    // A double-click event on the box reaches the box's double-click handler first.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(20, 20),
                    area->viewport()->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(area->viewport(), &dbl);
    EXPECT_EQ(log.first(), "box dblclick");
}

// Handing the mouse focus over during a press sends the old holder its up and the new one a down
// at the same position, here x 15, so the release goes to the new holder.
TEST(GraphicsAreaMouse, ChangeMouseFocusControlHandsOverTheRunningPressOnly)
{
    auto area = makeArea({218, 154}, {218, 154});
    Box handle(area->RootControl(), QRect(10, 10, 20, 20));
    Box body(area->RootControl(), QRect(100, 10, 40, 40));
    QStringList log;
    handle.setOnMouseDown([&](TvaControl*, Qt::MouseButton, TShiftState, int, int) {
        log << "handle down";
        area->ChangeMouseFocusControl(&body);
    });
    handle.setOnMouseUp(
        [&](TvaControl*, Qt::MouseButton, TShiftState, int, int) { log << "handle up"; });
    body.setOnMouseDown([&](TvaControl*, Qt::MouseButton, TShiftState, int X, int) {
        log << QStringLiteral("body down %1").arg(X);
    });
    body.setOnMouseUp(
        [&](TvaControl*, Qt::MouseButton, TShiftState, int, int) { log << "body up"; });

    press(*area, {15, 15});
    EXPECT_EQ(area->MouseFocusControl(), &body);
    release(*area, {15, 15});
    EXPECT_EQ(log, QStringList({"handle down", "handle up", "body down 15", "body up"}));

    log.clear();
    // With no press running, the handover sends nothing and mouse focus stays empty.
    area->ChangeMouseFocusControl(&handle); // no press running
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(area->MouseFocusControl(), nullptr);
}

// Hovering picks the popup menu: the element's own menu over an element that has one, none over an
// element without one, and the area's menu over empty space, each time calling the matching
// before-popup handler.
TEST(GraphicsAreaMouse, PopupMenuOfTheElementOrOfTheArea)
{
    auto area = makeArea({218, 154}, {218, 154});
    Box withMenu(area->RootControl(), QRect(10, 10, 30, 30));
    Box without(area->RootControl(), QRect(60, 10, 30, 30));
    QMenu elementMenu;
    QMenu areaMenu;
    withMenu.setPopupMenu(&elementMenu);
    area->setPopupMenu(&areaMenu);
    QMenu* seen = nullptr;
    withMenu.setOnBeforeMenuPopup([&](TvaControl*, QMenu* aMenu) { seen = aMenu; });
    int areaBefore = 0;
    area->setOnBeforeMenuPopup([&](TvaGraphicsAreaControl*) { ++areaBefore; });

    move(*area, {20, 20});
    EXPECT_EQ(area->GetPopupMenu(), &elementMenu);
    EXPECT_EQ(seen, &elementMenu);
    EXPECT_EQ(area->PopupMenuControl(), &withMenu);
    // The menu's "Tag" property holds the element's address, so a menu action can find the element
    // that opened it.
    EXPECT_EQ(elementMenu.property("Tag").value<qintptr>(), reinterpret_cast<qintptr>(&withMenu));
    move(*area, {70, 20});
    EXPECT_EQ(area->GetPopupMenu(), nullptr);
    EXPECT_EQ(areaBefore, 0);
    move(*area, {150, 100});
    EXPECT_EQ(area->GetPopupMenu(), &areaMenu);
    EXPECT_EQ(areaBefore, 1);

    // The right button opens the menu on its release, unless it dragged (a right drag pans).
    press(*area, {20, 20}, Qt::RightButton);
    release(*area, {21, 20}, Qt::RightButton);
    EXPECT_TRUE(elementMenu.isVisible());
    elementMenu.hide();
    // A right drag of 30 pixels pans instead: no menu opens and the area's before-popup handler is
    // not called again.
    press(*area, {150, 100}, Qt::RightButton);
    move(*area, {120, 80});
    release(*area, {120, 80}, Qt::RightButton);
    EXPECT_FALSE(areaMenu.isVisible());
    EXPECT_EQ(areaBefore, 1);
}

// A drag started by BeginDrag becomes the area's DragSource; Qt's drag events on the viewport are
// then passed to the element under the pointer together with the dragged element.
TEST(GraphicsAreaMouse, DragOverAndDropReachTheElementUnderThePointerWithTheDraggedElement)
{
    auto area = makeArea({218, 154}, {218, 154});
    Box dragged(area->RootControl(), QRect(10, 10, 30, 30));
    Box target(area->RootControl(), QRect(100, 10, 40, 40));
    TvaControl* over = nullptr;
    TvaControl* dropped = nullptr;
    target.setOnDragOver(
        [&](TvaControl*, const TvaDragSource& Source, int, int, TvaDragState, bool& Accept) {
            over = Source.Control;
            Accept = Source.Control == &dragged;
        });
    target.setOnDragDrop(
        [&](TvaControl*, const TvaDragSource& Source, int, int) { dropped = Source.Control; });

    dragged.BeginDrag(false);
    EXPECT_EQ(area->DragSource(), &dragged);
    // Qt drag events need mime data; TvaDragObject is built for the area.
    TvaDragObject data(area.get());
    // Qt hands the moves and the drop to the widget that took the drag's entry.
    QDragEnterEvent entering(QPoint(180, 120), Qt::MoveAction, &data, Qt::LeftButton,
                             Qt::NoModifier);
    QCoreApplication::sendEvent(area->viewport(), &entering);
    ASSERT_TRUE(entering.isAccepted());
    QDragMoveEvent moving(QPoint(110, 20), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area->viewport(), &moving);
    EXPECT_EQ(over, &dragged);
    // The move is accepted because the target's handler set Accept for this source.
    EXPECT_TRUE(moving.isAccepted());
    QDragMoveEvent elsewhere(QPoint(180, 120), Qt::MoveAction, &data, Qt::LeftButton,
                             Qt::NoModifier);
    QCoreApplication::sendEvent(area->viewport(), &elsewhere);
    // Over empty space nothing accepts, so the move is refused.
    EXPECT_FALSE(elsewhere.isAccepted());

    QDropEvent drop(QPointF(110, 20), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area->viewport(), &drop);
    EXPECT_EQ(dropped, &dragged);
    // A drop ends the drag and clears the drag source.
    EXPECT_EQ(area->DragSource(), nullptr);
}

// ---- Selection ----

TEST(GraphicsAreaSelection, CtrlASelectsEverythingAndEscapeOrAPlainClickUnselects)
{
    // Ctrl+A selects the root and every element below it, four in all, firing the select-change
    // handler of the three elements that have one; a second Ctrl+A changes nothing, so no handler
    // fires.
    auto area = makeArea({218, 154}, {218, 154});
    Box a(area->RootControl(), QRect(10, 10, 30, 30));
    Box b(area->RootControl(), QRect(60, 10, 30, 30));
    Box child(&b, QRect(100, 10, 30, 30));
    int changes = 0;
    for (TvaControl* c : {static_cast<TvaControl*>(&a), static_cast<TvaControl*>(&b),
                          static_cast<TvaControl*>(&child)})
        c->setOnSelectChange([&](TvaControl*) { ++changes; });
    // Collects the elements whose own flag says selected, to check that flags and the area's list
    // agree.
    const auto selectedFlags = [&] {
        QList<TvaControl*> flagged;
        for (TvaControl* c : area->Controls())
            if (c->IsSelected())
                flagged << c;
        return flagged;
    };

    key(*area, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(area->SelectedControls().size(), 4); // the root, a, b and b's child
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(child.IsSelected());
    key(*area, Qt::Key_A, Qt::ControlModifier); // nothing changes a second time
    EXPECT_EQ(changes, 3);

    // Escape clears the selection, firing the three handlers again: 3 + 3 = 6.
    key(*area, Qt::Key_Escape);
    EXPECT_TRUE(area->SelectedControls().isEmpty());
    EXPECT_TRUE(selectedFlags().isEmpty());
    EXPECT_EQ(changes, 6);

    // Selecting an element also selects its child.
    b.setIsSelected(true);
    EXPECT_EQ(area->SelectedControls(), (QList<TvaControl*>{&b, &child}));
    EXPECT_EQ(selectedFlags(), (QList<TvaControl*>{&b, &child}));
    // A click on an element keeps the selection, a Shift click on empty space keeps it, and only a
    // plain click on empty space clears it.
    click(*area, {20, 20}); // on an element: the selection stays
    EXPECT_EQ(area->SelectedControls().size(), 2);
    click(*area, {150, 100}, Qt::ShiftModifier); // not a plain click
    EXPECT_EQ(area->SelectedControls().size(), 2);
    click(*area, {150, 100});
    EXPECT_TRUE(area->SelectedControls().isEmpty());
    EXPECT_TRUE(selectedFlags().isEmpty());

    a.setIsSelected(true);
    // Escape with Ctrl held clears the selection too.
    key(*area, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(area->SelectedControls().isEmpty());
}

// A Ctrl press on empty space starts a rubber band whose rectangle is normalised from the two
// corners: from (120, 90) to (20, 20) gives QRect(20, 20, 100, 70).
TEST(GraphicsAreaSelection, CtrlDragDrawsARubberBandAndAsksEveryElement)
{
    auto area = makeArea({218, 154}, {218, 154});
    Box a(area->RootControl(), QRect(30, 30, 20, 20));
    Box b(area->RootControl(), QRect(150, 30, 20, 20));
    Box child(&a, QRect(40, 60, 10, 10));
    // Each box selects itself when the band contains its own rectangle; the child at 40..50,
    // 60..70 lies inside the band, b at x 150 outside.
    for (Box* box : {&a, &b, &child})
        box->setOnSelectInRect([](TvaControl* Sender, QRect& aRect) {
            auto* self = static_cast<Box*>(Sender);
            self->setIsSelected(aRect.contains(self->fRect));
        });
    QList<QRect> asked;
    area->RootControl()->setOnSelectInRect([&](TvaControl*, QRect& aRect) { asked << aRect; });

    press(*area, {120, 90}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(area->SelectionActive());
    move(*area, {20, 20}, Qt::ControlModifier);
    EXPECT_EQ(area->SelectionRect(), QRect(20, 20, 100, 70));
    area->UpdateBuffer();
    // The band: a lime frame one pixel inside the focus rectangle.
    EXPECT_EQ(area->Buffer().Pixel(21, 50), 0xFF00FF00u);
    EXPECT_EQ(area->Buffer().Pixel(60, 21), 0xFF00FF00u);
    EXPECT_NE(area->Buffer().Pixel(22, 50), 0xFF00FF00u);
    release(*area, {20, 20}, Qt::LeftButton, Qt::ControlModifier);

    EXPECT_FALSE(area->SelectionActive());
    // On release, every element, the root included, is asked once with the final rectangle.
    EXPECT_EQ(asked, QList<QRect>({QRect(20, 20, 100, 70)}));
    EXPECT_TRUE(a.IsSelected());
    EXPECT_TRUE(child.IsSelected());
    EXPECT_FALSE(b.IsSelected());
    area->UpdateBuffer();
    EXPECT_NE(area->Buffer().Pixel(21, 50), 0xFF00FF00u); // the band is gone
}

// With Ctrl held, a drag on a zoomed, scrolled picture draws the band and does not pan: from (150,
// 150) to (60, 70) gives QRect(60, 70, 90, 80) with the scroll position unchanged.
TEST(GraphicsAreaSelection, TheRubberBandDoesNotPanAZoomedPicture)
{
    auto area = makeArea({200, 200}, {1000, 500});
    area->setScale(1.0);
    area->Scroll(300, 100);
    const QPoint scroll = area->ScrollPos();
    press(*area, {150, 150}, Qt::LeftButton, Qt::ControlModifier);
    move(*area, {60, 70}, Qt::ControlModifier);
    EXPECT_FALSE(area->Panning());
    EXPECT_EQ(area->ScrollPos(), scroll);
    EXPECT_EQ(area->SelectionRect(), QRect(60, 70, 90, 80));
    release(*area, {60, 70}, Qt::LeftButton, Qt::ControlModifier);
}

// ---- Panning and edge scrolling ----

TEST(GraphicsAreaPan, APressOnEmptySpaceDragsThePictureAlong)
{
    // A press on empty space pans: the pointer moving from (100, 100) to (70, 95) scrolls by (30,
    // 5), keeping the grabbed bitmap point under the pointer.
    auto area = makeArea({200, 200}, {1000, 500});
    area->setScale(1.0);
    area->Scroll(300, 100);
    Box box(area->RootControl(), QRect(10, 10, 20, 20));

    const QPoint start = area->ScrollPos();
    press(*area, {100, 100});
    EXPECT_TRUE(area->Panning());
    const RkFPoint grabbed = area->ControlToBitmap(100, 100);
    move(*area, {80, 90});
    move(*area, {70, 95});
    EXPECT_EQ(area->ScrollPos(), start + QPoint(30, 5));
    EXPECT_LT(distance(area->ControlToBitmap(70, 95), grabbed), 1e-9);
    release(*area, {70, 95});
    EXPECT_FALSE(area->Panning());
    EXPECT_FALSE(area->MouseMoveTimerActive());

    // A release that never arrives: the 1 ms watch ends the pan once the buttons are up.
    press(*area, {100, 100});
    EXPECT_TRUE(area->MouseMoveTimerActive());
    area->onMouseMoveTimer();
    EXPECT_TRUE(area->Panning());
    area->fButtonsHeld = Qt::NoButton;
    area->onMouseMoveTimer();
    EXPECT_FALSE(area->Panning());

    // A press on an element does not pan.
    press(*area, {15, 15});
    EXPECT_FALSE(area->Panning());
    move(*area, {50, 50});
    EXPECT_EQ(area->ScrollPos(), start + QPoint(30, 5));
    release(*area, {50, 50});
}

TEST(GraphicsAreaPan, EdgeScrollingFollowsThePointerPositionAlone)
{
    auto area = makeArea({200, 200}, {1000, 500});
    area->setScale(1.0);
    area->Scroll(300, 100);
    // A right press starts edge scrolling, limited to the 200 x 200 visible picture.
    press(*area, {100, 100}, Qt::RightButton);
    EXPECT_TRUE(area->ConstrainedScrollActive());
    EXPECT_EQ(area->ClipScreenRect().size(), QSize(200, 200));

    // 3 pixels from the right edge of the visible picture: 5 pixels right per tick.
    move(*area, {197, 100});
    const QPoint before = area->ScrollPos();
    EXPECT_EQ(area->getScrollDelta(), QPoint(5, 0));
    area->onScrollTimer();
    EXPECT_EQ(area->ScrollPos(), before + QPoint(5, 0));
    // The pointer is not confined: beyond the top-left corner it scrolls up and left.
    move(*area, {-40, -10});
    EXPECT_EQ(area->getScrollDelta(), QPoint(-5, -5));
    move(*area, {100, 100});
    EXPECT_EQ(area->getScrollDelta(), QPoint(0, 0));

    // The 5 ms timer runs by itself while the button is held.
    move(*area, {100, 198});
    const int top = area->ScrollPos().y();
    QElapsedTimer clock;
    clock.start();
    // Waits up to 2 seconds for the timer to scroll at least 10 pixels on its own, at least two
    // 5-pixel ticks, handling events for at most 5 ms per call.
    while (area->ScrollPos().y() < top + 10 && clock.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(area->ScrollPos().y(), top + 10);

    // A button release that never arrived: the timer stops once no button is held.
    area->fButtonsHeld = Qt::NoButton;
    // With no button reported held, the next tick ends edge scrolling.
    area->onScrollTimer();
    EXPECT_FALSE(area->ConstrainedScrollActive());

    press(*area, {100, 100}, Qt::RightButton);
    // A plain right press and release also leave edge scrolling off.
    release(*area, {100, 100}, Qt::RightButton);
    EXPECT_FALSE(area->ConstrainedScrollActive());
}

// ---- Element tree and lifetime ----

TEST(GraphicsAreaElements, BringToFrontCascadesThroughTheAncestors)
{
    // Tree order is paint order, last on top; a cascading BringToFront moves the element to the
    // end of its parent's list and does the same for each ancestor, so root's [a, b] becomes [b,
    // a].
    auto area = makeArea({218, 154}, {218, 154});
    TvaControl* root = area->RootControl();
    TvaControl a(root);
    TvaControl b(root);
    TvaControl a1(&a);
    TvaControl a2(&a);
    TvaControl a1x(&a1);
    TvaControl a1y(&a1);

    a1x.BringToFront(/*aCascade=*/true);
    EXPECT_EQ(root->Children(), (QList<TvaControl*>{&b, &a}));
    EXPECT_EQ(a.Children(), (QList<TvaControl*>{&a2, &a1}));
    EXPECT_EQ(a1.Children(), (QList<TvaControl*>{&a1y, &a1x}));

    // SendToBack moves to the start of the list; a non-cascading BringToFront moves only within
    // the parent and leaves root's order as it was.
    a1x.SendToBack();
    EXPECT_EQ(a1.Children(), (QList<TvaControl*>{&a1x, &a1y}));
    a2.BringToFront(false);
    EXPECT_EQ(a.Children(), (QList<TvaControl*>{&a1, &a2}));
    EXPECT_EQ(root->Children(), (QList<TvaControl*>{&b, &a}));
    root->BringToFront(true); // no parent: nothing happens
    EXPECT_EQ(root->Parent(), nullptr);
}

// Pen and brush are reset between elements: loud sets a red, 5-wide pen and no brush, yet quiet
// sees a black pen 1 wide and a solid brush. A hidden element and its whole branch are not
// painted.
TEST(GraphicsAreaElements, PaintingRestoresPenAndBrushAndSkipsHiddenBranches)
{
    auto area = makeArea({218, 154}, {218, 154});
    TvaControl loud(area->RootControl());
    TvaControl quiet(area->RootControl());
    TvaControl hidden(area->RootControl());
    TvaControl hiddenChild(&hidden);
    QColor quietPen;
    int hiddenPaints = 0;
    loud.setOnPaint([](TvaControl*, TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas) {
        aBuffer.Canvas().setPenColor(Qt::red);
        aBuffer.Canvas().setPenWidth(5);
        aColorCanvas.setBrushStyle(Qt::NoBrush);
    });
    quiet.setOnPaint([&](TvaControl*, TvaBitmap32& aBuffer, TvaCanvas& aColorCanvas) {
        quietPen = aBuffer.Canvas().PenColor();
        EXPECT_EQ(aBuffer.Canvas().PenWidth(), 1);
        EXPECT_EQ(aColorCanvas.BrushStyle(), Qt::SolidPattern);
    });
    hidden.setVisible(false);
    const auto count = [&](TvaControl*, TvaBitmap32&, TvaCanvas&) { ++hiddenPaints; };
    hidden.setOnPaint(count);
    hiddenChild.setOnPaint(count);
    area->UpdateBuffer();
    EXPECT_EQ(quietPen, QColor(Qt::black));
    EXPECT_EQ(hiddenPaints, 0);
}

// Freeing an element orphans its children and clears the mouse focus, the element at the mouse,
// the drag source and its place in the selection, so no pointer to it is left behind.
TEST(GraphicsAreaElements, FreeingAnElementLeavesNoDanglingParentFocusOrSelection)
{
    auto area = makeArea({218, 154}, {218, 154});
    auto parent = std::make_unique<Box>(area->RootControl(), QRect(10, 10, 40, 40));
    Box child(parent.get(), QRect(20, 20, 10, 10));
    parent->setIsSelected(true);
    press(*area, {12, 12}); // the parent takes the press
    ASSERT_EQ(area->MouseFocusControl(), parent.get());
    parent->BeginDrag(false);
    ASSERT_EQ(area->DragSource(), parent.get());

    parent.reset();
    EXPECT_EQ(child.Parent(), nullptr);
    EXPECT_EQ(area->MouseFocusControl(), nullptr);
    EXPECT_EQ(area->ControlAtMouse(), nullptr);
    EXPECT_EQ(area->DragSource(), nullptr);
    EXPECT_EQ(area->SelectedControls(), (QList<TvaControl*>{&child}));
    // The release after the freeing finds no focus holder to deliver to.
    release(*area, {12, 12});
    // Without a parent the child is not painted, so not hit.
    EXPECT_EQ(area->ControlAt({25, 25}), nullptr);
    EXPECT_TRUE(area->RootControl()->Children().isEmpty());
}

TEST(GraphicsAreaElements, ElementsOutlivingTheAreaForgetIt)
{
    // Freeing the area first detaches its elements: each forgets the area and the top element
    // loses its parent, while links between elements stay.
    auto area = makeArea({218, 154}, {218, 154});
    auto top = std::make_unique<Box>(area->RootControl(), QRect(10, 10, 40, 40));
    auto inner = std::make_unique<Box>(top.get(), QRect(20, 20, 10, 10));
    top->setIsSelected(true);
    press(*area, {12, 12});
    area.reset();

    EXPECT_EQ(top->GraphicsArea(), nullptr);
    EXPECT_EQ(top->Parent(), nullptr); // the root went with the area
    EXPECT_EQ(inner->Parent(), top.get());
    // Still usable as plain objects, and freed without touching the area.
    top->setIsSelected(false);
    top->Invalidate();
    top->BringToFront(true);
    // Detached, the element's colour reads as 0.
    EXPECT_EQ(top->MouseColor().rgb() & 0xFFFFFF, 0u);
    top.reset();
    // Freeing the top element orphans the inner one, which can then be freed on its own.
    EXPECT_EQ(inner->Parent(), nullptr);
    inner.reset();
}

// ---- Screen updates and coordinates ----

TEST(GraphicsAreaPaint, ScreenUpdatesHoldBackPaintingUntilTheLastEnd)
{
    // Screen updates nest: painting stays held until the count returns to 0, so the green repaint
    // only appears after the second EndScreenUpdate.
    auto area = makeArea({218, 154}, {218, 154});
    Box box(area->RootControl(), QRect(10, 10, 20, 20), Qt::red);
    area->UpdateBuffer();
    ASSERT_EQ(area->Buffer().Pixel(15, 15), QColor(Qt::red).rgba());

    area->BeginScreenUpdate();
    area->BeginScreenUpdate();
    EXPECT_FALSE(area->screenUpdateable());
    box.fColor = Qt::green;
    box.Invalidate();
    area->UpdateBuffer();
    EXPECT_EQ(area->Buffer().Pixel(15, 15), QColor(Qt::red).rgba());
    area->EndScreenUpdate();
    area->UpdateBuffer();
    EXPECT_EQ(area->Buffer().Pixel(15, 15), QColor(Qt::red).rgba());
    area->EndScreenUpdate();
    EXPECT_TRUE(area->screenUpdateable());
    area->UpdateBuffer();
    EXPECT_EQ(area->Buffer().Pixel(15, 15), QColor(Qt::green).rgba());

    // An End without a matching Begin throws EkException and leaves the count at 0.
    EXPECT_THROW(area->EndScreenUpdate(), EkException);
    EXPECT_EQ(area->ScreenUpdateCount(), 0u);
}

TEST(GraphicsAreaPaint, CoordinatesConvertBothWaysAndClampToThePicture)
{
    // A 100 x 50 picture fits at scale 1 and is centred: (200 - 100) / 2 = 50 and (200 - 50) / 2 =
    // 75.
    auto area = makeArea({200, 200}, {100, 50});
    // 100 x 50 fits at scale 1 and is centred: (50, 75) is the picture's corner.
    EXPECT_EQ(area->GetBitmapRect(), QRect(50, 75, 100, 50));
    // Control (60, 80) minus the corner (50, 75) is bitmap (10, 5) at scale 1.
    const RkFPoint p = area->ControlToBitmap(60, 80);
    EXPECT_DOUBLE_EQ(p.X, 10.0);
    EXPECT_DOUBLE_EQ(p.Y, 5.0);
    area->ZoomIn();
    // After a zoom the two conversions still undo each other.
    const RkFPoint back = area->BitmapToControl(area->ControlToBitmap(FPoint(33.5, 71.25)));
    EXPECT_NEAR(back.X, 33.5, 1e-9);
    EXPECT_NEAR(back.Y, 71.25, 1e-9);

    // Clamping limits each axis to 0..size: x -3 becomes 0 and y 60 becomes 50.
    const RkFPoint clamped = area->ClampToBitmap(FPoint(-3.0, 60.0));
    EXPECT_DOUBLE_EQ(clamped.X, 0.0);
    EXPECT_DOUBLE_EQ(clamped.Y, 50.0);
    // The clip rectangle includes its left edge but not left + width.
    EXPECT_TRUE(area->InPaintAreaClipRect(FPoint(area->GetBitmapRect().left(), 100)));
    EXPECT_FALSE(area->InPaintAreaClipRect(
        FPoint(area->GetBitmapRect().left() + area->GetBitmapRect().width(), 100)));

    // Without a picture, clamping leaves the point as it is.
    area->AssignPicture(nullptr);
    const RkFPoint free = area->ClampToBitmap(FPoint(-3.0, 60.0));
    EXPECT_DOUBLE_EQ(free.X, -3.0);
    EXPECT_DOUBLE_EQ(free.Y, 60.0);
}
