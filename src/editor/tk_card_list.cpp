/*
 * Binds a flow control of cards to a model container through the radio mechanism. A transmission
 * from the container leads to syncCards, and its disconnection leads to unbindCards. The selected
 * card is held in a QPointer, so a freed card reads as no selection. New cards are wired to the
 * list's selection and drag data, and leaving cards are released. An event filter on the viewport
 * turns wheel steps into scrolling by lines.
 */
#include "editor/tk_card_list.h"

#include "editor/controls/exception_guard.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

// Takes the wheel over the flow control: the system's wheel-scroll-lines lines a
// step, down for a negative delta and up otherwise.
class TkCardWheelFilter : public QObject {
public:
    explicit TkCardWheelFilter(TkCardListBase* aList) : fList(aList) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return QObject::eventFilter(watched, event);
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().y();
        // A wheel event with no vertical part is passed on without being consumed.
        if (delta == 0)
            return false;
        // With a setting of 3 and a delta of -120, ScrollLines(3) moves the bar down by 3 single
        // steps; a setting of 0 still scrolls 1 line.
        const int lines = std::max(1, QApplication::wheelScrollLines());
        kRunGuarded([&] { fList->ScrollLines(delta < 0 ? lines : -lines); });
        wheel->accept();
        // Consuming the event keeps the flow control from scrolling a second time on its own.
        return true;
    }

private:
    TkCardListBase* fList;
};

TkCardListBase::TkCardListBase(TkFlowControl* aFlowControl)
    : fFlowControl(aFlowControl), fWheelFilter(std::make_unique<TkCardWheelFilter>(this))
{
    if (fFlowControl)
        fFlowControl->viewport()->installEventFilter(fWheelFilter.get());
}

TkCardListBase::~TkCardListBase()
{
    if (fFlowControl)
        fFlowControl->viewport()->removeEventFilter(fWheelFilter.get());
}

bool TkCardListBase::IsSelectedCard(const TkCard* aCard) const
{
    return aCard && aCard == fSelectedCard.data();
}

void TkCardListBase::SelectCard(TkCard* aCard, bool aSelected)
{
    TkCard* before = fSelectedCard;
    // Deselecting a card that is not the selected one changes nothing and returns before the
    // repaint and the callback.
    if (aSelected && aCard)
        fSelectedCard = aCard;
    else if (!aSelected && aCard == before)
        fSelectedCard = nullptr;
    if (before == fSelectedCard.data())
        return;
    if (before)
        before->InvalidateTitle();
    if (fSelectedCard)
        fSelectedCard->InvalidateTitle();
    if (OnSelectionChange)
        OnSelectionChange();
}

void TkCardListBase::ScrollLines(int aSteps)
{
    if (!fFlowControl)
        return;
    QScrollBar* bar = fFlowControl->verticalScrollBar();
    bar->setValue(bar->value() + aSteps * bar->singleStep());
}

void TkCardListBase::bindContainer(TkRadio* aContainer)
{
    TkRadio* old = fContainer;
    // fContainer is cleared before the old container is dropped, so a doDisconnect caused by the
    // stop no longer matches and does not unbind the cards.
    fContainer = nullptr;
    if (old)
        StopListeningTo(old);
    fContainer = aContainer;
    ListenTo(aContainer);
}

void TkCardListBase::adoptCard(TkCard* aCard)
{
    aCard->OnGetSelected = [this](TkCard* card, bool& selected) {
        selected = IsSelectedCard(card);
    };
    aCard->OnSetSelected = [this](TkCard* card, bool& selected) { SelectCard(card, selected); };
    // Asked at each drag: the list may become a drag source after the card was made.
    aCard->OnDragData = [this](TkCard* card) { return dragDataOf(card); };
    if (fFlowControl)
        fFlowControl->AddControl(aCard);
    aCard->show();
}

void TkCardListBase::releaseCard(TkCard* aCard)
{
    // The selection is read before Release and then cleared directly, so the title of a card about
    // to be freed is not repainted.
    const bool wasSelected = IsSelectedCard(aCard);
    aCard->Release();
    if (wasSelected) {
        fSelectedCard = nullptr;
        if (OnSelectionChange)
            OnSelectionChange();
    }
}

void TkCardListBase::arrangeCards(const std::vector<TkCard*>& aCards)
{
    if (!fFlowControl)
        return;
    for (int i = 0; i < static_cast<int>(aCards.size()); ++i)
        fFlowControl->SetControlIndex(aCards[static_cast<std::size_t>(i)], i);
    fFlowControl->AdjustFlowPanelHeight();
}

void TkCardListBase::afterSync()
{
    if (OnAfterSync)
        OnAfterSync();
}

void TkCardListBase::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    // Only the bound container's transmissions cause a sync; those from any other radio the list
    // listens to are ignored.
    if (sender && sender == fContainer)
        syncCards();
}

void TkCardListBase::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (!aRadio || aRadio != fContainer)
        return;
    // fContainer is cleared first, so any later call sees the list as unbound while its cards are
    // freed.
    fContainer = nullptr;
    unbindCards();
}
