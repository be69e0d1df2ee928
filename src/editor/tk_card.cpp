/*
 * Provides a card's title bar and the card frame. TkCardTitle paints the selection colour it asks
 * the card for and turns mouse input into calls on its card. A press runs titlePressed, which
 * changes the selection. A move beyond the drag distance runs startDrag, which builds a payload
 * through OnDragData. TkCard holds the title and the body and follows one model object, refreshing
 * on its change or destruction. Release cuts every handler before the card is freed.
 */
#include "editor/tk_card.h"

#include "editor/controls/exception_guard.h"
#include "editor/editor_actions.h"
#include "editor/tk_element_drag.h"

#include <QApplication>
#include <QDrag>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>

// --- TkCardTitle ---------------------------------------------------------------------

TkCardTitle::TkCardTitle(TkCard* aCard) : TkElidedLabel(aCard), fCard(aCard)
{
    setFixedHeight(kHeight);
    // paintEvent fills the whole rectangle, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(6, 0, 6, 0);
    // Black on yellow and on lime, whatever the desktop's colours.
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, Qt::black);
    setPalette(colors);
}

QColor TkCardTitle::color() const
{
    // The colour is asked for at each paint, so repainting the title after the selection changes
    // is enough to update it.
    return fCard->getSelected() ? TkCard::SelectedColor() : TkCard::UnselectedColor();
}

QSize TkCardTitle::sizeHint() const
{
    return {100, kHeight};
}

void TkCardTitle::paintEvent(QPaintEvent* /*event*/)
{
    TkPaintScope scope;
    // An error raised while painting is reported here instead of leaving the paint event.
    kRunGuarded([this] {
        QPainter painter(this);
        const QRect area = rect();
        painter.fillRect(area, color());
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        drawShownText(painter);
    });
}

void TkCardTitle::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    fDragArmed = false;
    // titlePressed runs first, so a card that is being dragged is already selected.
    kRunGuarded([this, event] { fCard->titlePressed(event); });
    // A drag is armed only for the left button alone, with no modifier, on a drag source; the
    // press position is kept for the distance check.
    if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton &&
        event->modifiers() == Qt::NoModifier && fCard->OnDragData) {
        fDragArmed = true;
        fPressPos = event->position().toPoint();
    }
}

void TkCardTitle::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!fDragArmed || !(event->buttons() & Qt::LeftButton))
        return;
    // With a drag distance of 10, a move from (10,5) to (16,9) has a Manhattan length of 10 and
    // starts the drag, while a move to (15,9), with a length of 9, does not.
    if ((event->position().toPoint() - fPressPos).manhattanLength() <
        QApplication::startDragDistance())
        return;
    // The flag is disarmed before the drag starts, so later moves of the same press cannot start a
    // second one.
    fDragArmed = false;
    kRunGuarded([this] { fCard->startDrag(); });
}

void TkCardTitle::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    fDragArmed = false;
}

void TkCardTitle::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    fDragArmed = false;
}

// --- TkCard --------------------------------------------------------------------------

TkCard::TkCard(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    fTitle = new TkCardTitle(this);
    fBody = new QWidget(this);
    layout->addWidget(fTitle);
    layout->addWidget(fBody, 1);
    // A change and a destruction of the object both refresh, and the guard keeps any error from
    // escaping into the model's event.
    fObject.OnChange = [this] { refreshGuarded(); };
    fObject.OnGone = [this] { refreshGuarded(); };
}

TkCard::~TkCard()
{
    // The handlers are cleared so that no model event reaches the card while it is being
    // destroyed.
    fObject.OnChange = nullptr;
    fObject.OnGone = nullptr;
}

QString TkCard::Title() const
{
    return fTitle->text();
}

void TkCard::setTitle(const QString& aTitle)
{
    fTitle->setText(aTitle);
}

bool TkCard::getSelected() const
{
    bool selected = false;
    // The handler's signature takes a non-const card, which is why the const is cast away; without
    // a handler the answer stays false.
    if (OnGetSelected)
        OnGetSelected(const_cast<TkCard*>(this), selected);
    return selected;
}

void TkCard::setSelected(bool aValue)
{
    if (OnSetSelected)
        OnSetSelected(this, aValue);
}

void TkCard::InvalidateTitle()
{
    fTitle->update();
}

void TkCard::Release()
{
    // The handlers are cleared before the reset, so letting go of the object does not run Refresh.
    fObject.OnChange = nullptr;
    fObject.OnGone = nullptr;
    fObject.reset();
    OnDragData = nullptr;
    OnGetSelected = nullptr;
    OnSetSelected = nullptr;
    // The card is disabled and hidden because it still exists until it is freed, and it must take
    // no more input in the meantime.
    setEnabled(false);
    hide();
}

QMimeData* TkCard::MakeDragData()
{
    // A card without an object offers no drag, even when it is a drag source.
    if (!OnDragData || !CardObject())
        return nullptr;
    return OnDragData(this);
}

void TkCard::setCardObject(TkRadio* aObject)
{
    fObject.set(aObject);
    Refresh();
}

void TkCard::refreshGuarded()
{
    kRunGuarded([this] { Refresh(); });
}

void TkCard::titlePressed(QMouseEvent* event)
{
    // Only the left button, pressed alone, changes the selection; no modifier selects the card,
    // Ctrl alone toggles it, and any other key does nothing.
    if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton)
        return;
    if (event->modifiers() == Qt::NoModifier)
        setSelected(true);
    else if (event->modifiers() == Qt::ControlModifier)
        setSelected(!getSelected());
}

void TkCard::startDrag()
{
    QMimeData* data = MakeDragData();
    if (!data)
        return;
    auto* drag = new QDrag(fTitle);
    drag->setMimeData(data);
    kExecDrag(drag);
}

QVBoxLayout* TkCard::makeBodyLayout(int aSpacing)
{
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(aSpacing);
    return layout;
}

QToolBar* TkCard::makeBodyToolBar(QVBoxLayout* aLayout, std::initializer_list<QAction*> aActions)
{
    QToolBar* toolBar = kMakeToolBar(Body(), 28, 28, false);
    toolBar->setIconSize(QSize(20, 20));
    for (QAction* action : aActions) {
        if (action)
            toolBar->addAction(action);
        else
            toolBar->addSeparator();
    }
    aLayout->addWidget(toolBar);
    return toolBar;
}

void TkCard::fitHeightToControls()
{
    QLayout* outer = layout();
    // Activating the layout first keeps the size hints current for the controls just added.
    outer->activate();
    // Layouts with wrapped labels report a height for the card's current width; the others report
    // their minimum height.
    const int needed = outer->hasHeightForWidth() ? outer->totalHeightForWidth(width())
                                                  : outer->totalMinimumSize().height();
    // The card only grows here, never shrinks below its given height.
    if (needed > height())
        setFixedHeight(needed);
}

QLabel* TkCard::addValueRow(QGridLayout* aGrid, int aRow, const QString& aCaption, bool aWordWrap)
{
    aGrid->addWidget(new QLabel(aCaption, Body()), aRow, 0);
    auto* value = new QLabel(Body());
    value->setWordWrap(aWordWrap);
    aGrid->addWidget(value, aRow, 1);
    return value;
}
