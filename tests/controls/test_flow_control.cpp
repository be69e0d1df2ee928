// The flow control: rows of cards, the panel's height, the scroll bar, order and clicks.
#include "editor/controls/tk_flow_control.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <vector>

namespace {

struct FlowTest : ::testing::Test {
    QWidget host;
    TkFlowControl* flow = new TkFlowControl(&host);

    FlowTest()
    {
        host.resize(1000, 600);
        host.show();
    }

    QWidget* card(int width = 200, int height = 100)
    {
        auto* c = new QWidget;
        c->resize(width, height);
        flow->AddControl(c);
        return c;
    }
    void cards(int count)
    {
        for (int i = 0; i < count; ++i)
            card();
    }
    int scrollBarWidth() const
    {
        return flow->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                          flow->verticalScrollBar());
    }
    bool scrollBarShown() const { return flow->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
};

// Cards 200 x 100: how many rows, how tall the panel, whether the scroll bar shows.
TEST_F(FlowTest, PanelFitsTheRowsOfCards)
{
    struct Case {
        int width, height, cards;
        int panelHeight;
        bool scrollBar;
    };
    const std::vector<Case> cases = {
        {700, 300, 3, 300, false}, // three a row: one row, panel as tall as the control
        {700, 300, 4, 300, false}, // two rows fit
        {700, 150, 4, 200, true},  // two rows need more than the control has
        {700, 300, 9, 300, false}, // three full rows
        {700, 300, 10, 400, true}, // a fourth row
        {150, 250, 3, 300, true},  // narrower than a card: one a row
        {601, 150, 4, 200, true},  // three fit, but not beside the scroll bar: two a row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.cards);
        while (flow->ControlCount() > 0)
            delete flow->Control(0);
        flow->resize(c.width, c.height);
        cards(c.cards);
        if (c.width == 601) {
            ASSERT_LT(601 - scrollBarWidth(), 600)
                << "the style's scroll bar is too thin for this case";
        }
        EXPECT_EQ(flow->FlowPanel()->height(), c.panelHeight);
        EXPECT_EQ(scrollBarShown(), c.scrollBar);
        EXPECT_EQ(flow->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(flow->FlowPanel()->width(), c.width - (c.scrollBar ? scrollBarWidth() : 0));
        EXPECT_FALSE(flow->FlowPanel()->isHidden());
        // No card reaches beyond the panel's width.
        for (int i = 0; i < flow->ControlCount(); ++i)
            EXPECT_LE(flow->Control(i)->geometry().right(),
                      std::max(flow->FlowPanel()->width(), 200) - 1);
    }
}

TEST_F(FlowTest, CardsFlowLeftToRightRowByRowInTheirOrder)
{
    flow->resize(700, 300);
    QWidget* a = card();
    QWidget* b = card();
    QWidget* c = card();
    QWidget* d = card();
    EXPECT_EQ(a->pos(), QPoint(0, 0));
    EXPECT_EQ(b->pos(), QPoint(200, 0));
    EXPECT_EQ(c->pos(), QPoint(400, 0));
    EXPECT_EQ(d->pos(), QPoint(0, 100));
    EXPECT_EQ(a->parentWidget(), flow->FlowPanel());

    flow->SetControlIndex(d, 0);
    flow->SetControlIndex(a, 99); // clamped: last
    EXPECT_EQ(flow->GetControlIndex(d), 0);
    EXPECT_EQ(flow->GetControlIndex(a), 3);
    EXPECT_EQ(d->pos(), QPoint(0, 0));
    EXPECT_EQ(a->pos(), QPoint(0, 100));

    // Wider: one row.
    flow->resize(900, 300);
    EXPECT_EQ(a->pos(), QPoint(600, 0));
}

TEST_F(FlowTest, FreedCardsLeaveTheFlowAndTheCardSizeNeverShrinks)
{
    flow->resize(700, 300);
    QWidget* big = card(250, 120);
    card(100, 50);
    EXPECT_EQ(flow->SubControlWidth(), 250);
    EXPECT_EQ(flow->SubControlHeight(), 120);
    delete big;
    flow->AdjustFlowPanelHeight();
    EXPECT_EQ(flow->ControlCount(), 1);
    EXPECT_EQ(flow->Control(0)->pos(), QPoint(0, 0));
    EXPECT_EQ(flow->SubControlWidth(), 250);

    delete flow->Control(0);
    flow->AdjustFlowPanelHeight();
    EXPECT_TRUE(flow->FlowPanel()->isHidden());
    EXPECT_FALSE(scrollBarShown());
    EXPECT_EQ(flow->SubControlHeight(), 120);
}

TEST_F(FlowTest, ResizingRefitsThePanel)
{
    flow->resize(700, 300);
    cards(4);
    EXPECT_FALSE(scrollBarShown());
    flow->resize(700, 150);
    EXPECT_TRUE(scrollBarShown());
    EXPECT_EQ(flow->FlowPanel()->height(), 200);
    flow->resize(700, 500);
    EXPECT_FALSE(scrollBarShown());
    EXPECT_EQ(flow->FlowPanel()->height(), 500);
}

TEST_F(FlowTest, ACardWithoutSizeGetsItsSizeHint)
{
    flow->resize(700, 300);
    auto* c = new QWidget;
    (new QVBoxLayout(c))->addWidget(new QLabel("A card with a caption"));
    const QSize hint = c->sizeHint();
    flow->AddControl(c);
    EXPECT_EQ(c->size(), hint);
    EXPECT_EQ(flow->SubControlWidth(), hint.width());
}

TEST_F(FlowTest, AClickOnTheEmptyPanelIsTheControlsClick)
{
    flow->resize(700, 300);
    card();
    int clicks = 0;
    QObject::connect(flow, &TkFlowControl::clicked, [&] { ++clicks; });
    auto click = [&](QWidget* target, QPoint pos) {
        QMouseEvent press(QEvent::MouseButtonPress, pos, target->mapToGlobal(pos), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, pos, target->mapToGlobal(pos),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    };
    click(flow->FlowPanel(), QPoint(500, 250));
    EXPECT_EQ(clicks, 1);
    // A click on a card that ignores it reaches the panel, but is no click on the flow.
    click(flow->Control(0), QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
}

} // namespace
