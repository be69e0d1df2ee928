/*
 * Lays out cards in rows that wrap at the width of a scroll area, which scrolls only vertically.
 * AddControl sizes each card and adopts it into the panel. AdjustFlowPanelHeight runs after each
 * addition and each resize: it sizes the panel from the card count and the largest card seen,
 * turns the vertical scroll bar on when the rows exceed the viewport, and has TkFlowLayout place
 * the cards. The layout keeps each card's own size. A left click on the panel's empty area emits
 * clicked().
 */
#include "editor/controls/tk_flow_control.h"

#include "editor/controls/exception_guard.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// A card that the user hid on purpose takes no place in the flow.
bool takesPlace(const QWidget* widget)
{
    // A card hidden only because it was never shown still counts; one hidden by an explicit hide()
    // is left out of the count and the rows.
    return widget && !(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

} // namespace

// The panel passes a click on its empty area on to the flow control.
class TkFlowPanel : public QWidget {
public:
    explicit TkFlowPanel(TkFlowControl* control) : fControl(control) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Remembers whether the press hit the panel itself rather than a card; the release checks
        // this flag.
        fPressedOnEmpty =
            event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr;
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A click needs a left press on empty area and a left release inside the panel, so
        // releasing outside the panel cancels it.
        const bool click = fPressedOnEmpty && event->button() == Qt::LeftButton &&
                           rect().contains(event->position().toPoint());
        fPressedOnEmpty = false;
        event->accept();
        if (click)
            kRunGuarded([this] { fControl->OnFlowPanelClick(); });
    }

private:
    TkFlowControl* fControl;
    bool fPressedOnEmpty = false;
};

// --- TkFlowControl ----------------------------------------------------------------

TkFlowControl::TkFlowControl(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The scroll area does not resize the panel; AdjustFlowPanelHeight sets its size.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFlowPanel = new TkFlowPanel(this);
    fLayout = new TkFlowLayout(FFlowPanel);
    setWidget(FFlowPanel);
    AdjustFlowPanelHeight();
}

TkFlowControl::~TkFlowControl() = default;

void TkFlowControl::AddControl(QWidget* AControl)
{
    if (!AControl)
        return;
    // A card not yet sized gets its size hint, raised to its minimums and to at least 1x1, so
    // FSubControlWidth cannot stay 0 because of it.
    if (!AControl->testAttribute(Qt::WA_Resized)) {
        AControl->resize(AControl->sizeHint()
                             .expandedTo(AControl->minimumSizeHint())
                             .expandedTo(AControl->minimumSize())
                             .expandedTo(QSize(1, 1)));
    }
    // Adding a card twice only updates the sizes and the layout; the card is not listed again.
    if (fLayout->indexOfWidget(AControl) < 0) {
        if (AControl->parentWidget() != FFlowPanel)
            AControl->setParent(FFlowPanel);
        fLayout->addWidget(AControl);
    }
    // These hold the largest width and height seen so far; they never shrink, even when a card is
    // hidden.
    FSubControlHeight = std::max(FSubControlHeight, AControl->height());
    FSubControlWidth = std::max(FSubControlWidth, AControl->width());
    AdjustFlowPanelHeight();
}

void TkFlowControl::AdjustFlowPanelHeight()
{
    const int fullWidth = std::max(0, width() - 2 * frameWidth());
    const int fullHeight = std::max(0, height() - 2 * frameWidth());
    int cards = 0;
    for (int i = 0; i < fLayout->count(); ++i) {
        if (takesPlace(fLayout->itemAt(i)->widget()))
            ++cards;
    }

    if (cards == 0 || FSubControlWidth <= 0) {
        FFlowPanel->resize(fullWidth, FFlowPanel->height());
        FFlowPanel->hide();
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return;
    }

    auto panelHeightFor = [&](int panelWidth) {
        // For a width of 500 and a widest card of 120, 4 cards fit per row, so 10 cards make 3
        // rows, 240 high for cards 80 high. A panel narrower than one card gives one card per row.
        const int perRow = panelWidth / FSubControlWidth;
        const int rows = perRow == 0 ? cards : (cards + perRow - 1) / perRow;
        // The panel is at least as tall as the viewport, so a click below the last row still lands
        // on it.
        return std::max(rows * FSubControlHeight, fullHeight);
    };
    int panelWidth = fullWidth;
    int panelHeight = panelHeightFor(panelWidth);
    const bool scrollBar = fullHeight < panelHeight;
    if (scrollBar) {
        // The cards flow beside the scroll bar, never under it.
        panelWidth = std::max(0, fullWidth - style()->pixelMetric(QStyle::PM_ScrollBarExtent,
                                                                  nullptr, verticalScrollBar()));
        // The narrower width can need more rows, so the height is worked out again.
        panelHeight = panelHeightFor(panelWidth);
    }
    setVerticalScrollBarPolicy(scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    FFlowPanel->resize(panelWidth, panelHeight);
    FFlowPanel->show();
    // Places the cards at once instead of waiting for the layout to be activated.
    fLayout->setGeometry(FFlowPanel->rect());
}

int TkFlowControl::GetControlIndex(QWidget* AControl) const
{
    return fLayout->indexOfWidget(AControl);
}

void TkFlowControl::SetControlIndex(QWidget* AControl, int index)
{
    const int from = fLayout->indexOfWidget(AControl);
    if (from < 0)
        return;
    // An index past either end puts the card first or last; a card that is not in the layout is
    // ignored.
    fLayout->moveItem(from, std::clamp(index, 0, fLayout->count() - 1));
}

int TkFlowControl::ControlCount() const
{
    return fLayout->count();
}

QWidget* TkFlowControl::Control(int index) const
{
    QLayoutItem* item = fLayout->itemAt(index);
    return item ? item->widget() : nullptr;
}

void TkFlowControl::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    AdjustFlowPanelHeight();
}

void TkFlowControl::OnFlowPanelClick()
{
    Q_EMIT clicked();
    if (QWidget* parent = parentWidget())
        parent->setFocus(Qt::MouseFocusReason);
}

// --- TkFlowLayout -----------------------------------------------------------------

TkFlowLayout::TkFlowLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // The flow control sizes the panel; the layout only places the cards.
    setSizeConstraint(QLayout::SetNoConstraint);
}

TkFlowLayout::~TkFlowLayout()
{
    // Deletes the layout items only; the cards remain children of the panel.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void TkFlowLayout::addItem(QLayoutItem* item)
{
    fItems.append(item);
}

int TkFlowLayout::count() const
{
    return static_cast<int>(fItems.size());
}

QLayoutItem* TkFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < fItems.size() ? fItems[index] : nullptr;
}

QLayoutItem* TkFlowLayout::takeAt(int index)
{
    return index >= 0 && index < fItems.size() ? fItems.takeAt(index) : nullptr;
}

QSize TkFlowLayout::sizeHint() const
{
    // The hints are zero, so the layout never asks for a larger panel; the flow control alone
    // sizes it.
    return minimumSize();
}

QSize TkFlowLayout::minimumSize() const
{
    return {0, 0};
}

int TkFlowLayout::indexOfWidget(const QWidget* widget) const
{
    for (int i = 0; i < fItems.size(); ++i) {
        if (fItems[i]->widget() == widget)
            return i;
    }
    return -1;
}

void TkFlowLayout::moveItem(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= fItems.size() || to >= fItems.size())
        return;
    fItems.move(from, to);
    invalidate();
    if (QWidget* panel = parentWidget())
        setGeometry(panel->rect());
}

void TkFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem* item : std::as_const(fItems)) {
        QWidget* card = item->widget();
        if (!takesPlace(card))
            continue;
        const QSize size = card->size();
        // A new row starts only after at least one card, so a card wider than the panel still sits
        // alone at the start of its row.
        if (x > rect.x() && x + size.width() > rect.x() + rect.width()) {
            x = rect.x();
            y += rowHeight;
            rowHeight = 0;
        }
        card->setGeometry(QRect(QPoint(x, y), size));
        x += size.width();
        // Each row is as tall as its tallest card, and the next row starts below it.
        rowHeight = std::max(rowHeight, size.height());
    }
}
