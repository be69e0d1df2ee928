#pragma once
// The card list: a binder that mirrors the elements of one model container into
// cards (TkCard) on a flow control (TkFlowControl), one card per element, in the
// container's order. It is the one list behind the data-marker, template, column
// and lookup-table editors, and is meant for any further list of cards (map grids).
//
// Use:
//     TkCardList<TkDataMarker, Tfrm_DataMarkerEdit> list(flowControl,
//         [](TkDataMarker* m) { auto* card = new Tfrm_DataMarkerEdit; card->setDataMarker(m);
//                               return card; });
//     list.setContainer(markers, &TkDataMarkerContainer::DataMarkers);
//     list.OnDragData = [](TkDataMarker* m) { return kMakeElementMimeData(m, ...); };
//
// - setContainer binds the list to a container: the radio that transmits when its
//   list of elements changes, and a function that reads that list as it stands. The
//   list listens to the container and synchronises on each of its transmissions
//   (TkSimpleSyncList: a card is made for each new element, kept while its element
//   stays, and freed, with deleteLater, once the element has left). nullptr, or the
//   container's destruction, unbinds the list and frees every card.
// - The card maker gets each new element and returns a new card showing it (no
//   parent needed); the list adds it to the flow control, wires its selection (and
//   drag, when OnDragData is set) and shows it.
// - Selection: at most one card is selected; SelectedCard/SelectedElement read it,
//   SelectCard and Select change it. A card that leaves the list is released first
//   (TkCard::Release) and, when it was the selected one, the selection is cleared.
//   OnSelectionChange runs after every change of the selection, OnAfterSync after
//   every synchronisation: the hosts update their actions there.
// - The mouse wheel over the flow control scrolls it by the system's
//   wheel-scroll-lines setting (QApplication::wheelScrollLines), one line a step.
// - A list with OnDragData set makes its cards drag sources: the title bar starts a
//   drag whose payload OnDragData gives for the card's element (tk_element_drag.h).
#include "core/tk_simple_sync_list.h"
#include "editor/controls/tk_flow_control.h"
#include "editor/tk_card.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QMimeData;
class TkCardWheelFilter;

// What every card list shares: the flow control, the selection, the wheel and the
// binding to the container. TkCardList adds the element and card types.
class TkCardListBase : public TkRadio {
public:
    explicit TkCardListBase(TkFlowControl* aFlowControl);
    ~TkCardListBase() override;

    TkFlowControl* FlowControl() const { return fFlowControl; }
    // The radio listened to, nullptr when unbound.
    TkRadio* Container() const { return fContainer; }

    TkCard* SelectedCard() const { return fSelectedCard; }
    bool IsSelectedCard(const TkCard* aCard) const;
    // Makes aCard the selected card (aSelected true) or, when it is the selected one,
    // clears the selection (false); repaints both titles and runs OnSelectionChange.
    void SelectCard(TkCard* aCard, bool aSelected);

    // Scrolls the flow control by aSteps lines (negative: up).
    void ScrollLines(int aSteps);

    std::function<void()> OnSelectionChange;
    std::function<void()> OnAfterSync;

protected:
    void bindContainer(TkRadio* aContainer);
    // Wires a new card (selection, drag), puts it in the flow and shows it.
    void adoptCard(TkCard* aCard);
    // Lets go of a card that is about to be freed.
    void releaseCard(TkCard* aCard);
    // Puts the cards in this order in the flow and refits it.
    void arrangeCards(const std::vector<TkCard*>& aCards);
    void afterSync();

    virtual void syncCards() = 0;
    virtual void unbindCards() = 0;
    // The payload of a drag of the card, nullptr when the list is no drag source.
    virtual QMimeData* dragDataOf(TkCard* aCard) = 0;

    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    QPointer<TkFlowControl> fFlowControl;
    QPointer<TkCard> fSelectedCard;
    TkRadio* fContainer = nullptr;
    std::unique_ptr<TkCardWheelFilter> fWheelFilter;
};

template <typename TElement, typename TCard> class TkCardList : public TkCardListBase {
public:
    using TkMakeCardEvent = std::function<TCard*(TElement*)>;
    using TkElementList = TkOrigList<TElement>;
    using TkDragDataEvent = std::function<QMimeData*(TElement*)>;

    TkCardList(TkFlowControl* aFlowControl, TkMakeCardEvent aMakeCard)
        : TkCardListBase(aFlowControl), fMakeCard(std::move(aMakeCard)), fSyncList(true)
    {
        fSyncList.OnMakeCopy = [this](auto*, TElement* aElement, TCard*& aCard) {
            aCard = fMakeCard ? fMakeCard(aElement) : nullptr;
            if (aCard)
                adoptCard(aCard);
        };
        fSyncList.OnBeforeDeleteCopy = [this](auto*, TCard* aCard) {
            if (aCard)
                releaseCard(aCard);
        };
        fSyncList.OnAfterSync = [this](auto*) {
            std::vector<TkCard*> cards;
            for (TCard* card : fSyncList.CopyList())
                if (card)
                    cards.push_back(card);
            arrangeCards(cards);
            afterSync();
        };
    }
    ~TkCardList() override
    {
        // The cards go first, while the flow control and this list still stand; the
        // hosts are not told any more.
        OnSelectionChange = nullptr;
        OnAfterSync = nullptr;
        fSyncList.SetOrigList(nullptr);
        StopListeningToAll();
    }

    // Binds the list to aContainer, whose elements aElements reads; the same container
    // again does nothing. nullptr (either) unbinds: no cards.
    void setContainer(TkRadio* aContainer, TkElementList aElements)
    {
        if (!aContainer || !aElements) {
            aContainer = nullptr;
            aElements = nullptr;
        }
        if (aContainer == Container())
            return;
        bindContainer(aContainer);
        fSyncList.SetOrigList(std::move(aElements));
        if (aContainer)
            fSyncList.Sync();
    }
    // The same for a container that lists its elements through a member function,
    // as TkDataMarkerContainer::DataMarkers: setContainer(markers, &...::DataMarkers).
    template <typename TContainer>
    void setContainer(TContainer* aContainer,
                      std::vector<TElement*> (TContainer::*aElements)() const)
    {
        TkElementList elements;
        if (aContainer)
            elements = [aContainer, aElements] { return (aContainer->*aElements)(); };
        setContainer(aContainer, std::move(elements));
    }
    // Synchronises with the container now.
    void Sync()
    {
        if (fSyncList.HasOrigList())
            fSyncList.Sync();
    }

    // The cards in the container's order (cards about to be freed are not among them).
    std::vector<TCard*> Cards() const
    {
        std::vector<TCard*> cards;
        for (TCard* card : fSyncList.CopyList())
            if (card)
                cards.push_back(card);
        return cards;
    }
    int Count() const { return static_cast<int>(Cards().size()); }
    // The card of a live element, nullptr when it has none.
    TCard* CardOf(const TElement* aElement) const
    {
        TCard* card = nullptr;
        if (!aElement || !fSyncList.TryGetCopy(aElement, card))
            return nullptr;
        return card;
    }
    // The element a card of this list shows; nullptr when it was freed.
    TElement* ElementOf(const TkCard* aCard) const
    {
        return aCard ? static_cast<TElement*>(aCard->CardObject()) : nullptr;
    }

    TCard* SelectedCard() const { return static_cast<TCard*>(TkCardListBase::SelectedCard()); }
    TElement* SelectedElement() const { return ElementOf(SelectedCard()); }
    // Selects the card of aElement; nullptr (or an element without card) clears the
    // selection.
    void Select(TElement* aElement)
    {
        if (TCard* card = CardOf(aElement))
            SelectCard(card, true);
        else if (TkCard* selected = TkCardListBase::SelectedCard())
            SelectCard(selected, false);
    }

    // Set: the cards are drag sources with this payload.
    TkDragDataEvent OnDragData;

protected:
    void syncCards() override { Sync(); }
    void unbindCards() override { fSyncList.SetOrigList(nullptr); }
    QMimeData* dragDataOf(TkCard* aCard) override
    {
        TElement* element = ElementOf(aCard);
        return element && OnDragData ? OnDragData(element) : nullptr;
    }

private:
    TkMakeCardEvent fMakeCard;
    TkSimpleSyncList<TElement, TCard> fSyncList;
};
