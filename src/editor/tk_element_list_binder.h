#pragma once
// Keeps the rows of an element list (TkElementListView) in step with the container of
// one kind of log-format element (frames, core diameters ...), and carries out the
// list's commands on the container: enabling Add/Remove/Move, removing the selected
// element after asking, moving it up or down with the selection following it, and the
// payload of a drag. Each row names its element by radio serial; the container is
// forgotten when it is freed.
//
// The element kinds differ only in their rows and the names of the container's
// methods, given to the constructor (TkElementListOps). The member functions are
// instantiated in the source file of each kind, where the element and container types
// are complete.
#include "core/tk_radio.h"
#include "core/tk_sync_list.h"
#include "editor/editor_actions.h"
#include "editor/tk_element_drag.h"
#include "editor/tk_element_list_view.h"
#include "editor/tk_observed_ptr.h"

#include <QAction>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

template <typename TElement, typename TContainer> struct TkElementListOps {
    // The elements of the container in list order.
    std::function<std::vector<TElement*>(TContainer*)> Elements;
    // Writes an element into its row.
    std::function<void(TElement*, QTreeWidgetItem*)> FillRow;
    std::function<void(TContainer*, TElement*)> Remove;
    std::function<void(TContainer*, TElement*)> MoveUp;
    std::function<void(TContainer*, TElement*)> MoveDown;
};

template <typename TElement, typename TContainer> class TkElementListBinder : public TkRadio {
public:
    using TkOps = TkElementListOps<TElement, TContainer>;

    // aBlankRow: the texts of a new row before its element is written into it.
    TkElementListBinder(TkElementListView* aListView, QStringList aBlankRow, TkOps aOps);
    ~TkElementListBinder() override;

    void setContainer(TContainer* aContainer);
    TContainer* Container() const { return fContainer; }
    // The element of the selected row, nullptr when none is selected.
    TElement* Selected() const;

    // Add needs a container, Remove a selection, the moves room to move.
    void EnableActions(QAction* aAdd, QAction* aRemove, QAction* aMoveUp, QAction* aMoveDown) const;
    // Asks whether to delete the selected element (aWhat names it) and removes it;
    // false when nothing was selected or the user said no.
    bool RemoveSelected(const QString& aWhat, QWidget* aParent);
    // Moves the selected element one place up (aStep < 0) or down and selects it again
    // in its new row; false when there was nothing to move.
    bool MoveSelected(int aStep);
    // The drag payload of the selected element, nullptr without one.
    QMimeData* SelectedDragData() const;

    // Runs after every synchronisation.
    std::function<void()> OnSync;

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    void sync();

    QPointer<TkElementListView> fListView;
    TContainer* fContainer = nullptr;
    TkOps fOps;
    std::unique_ptr<TkSyncList<TElement, QTreeWidgetItem>> fSyncList;
};

template <typename TElement, typename TContainer>
TkElementListBinder<TElement, TContainer>::TkElementListBinder(TkElementListView* aListView,
                                                               QStringList aBlankRow, TkOps aOps)
    : fListView(aListView), fOps(std::move(aOps)),
      fSyncList(std::make_unique<TkSyncList<TElement, QTreeWidgetItem>>(false))
{
    fSyncList->OnMakeAnonCopy = [this, blankRow = std::move(aBlankRow)](auto*,
                                                                        QTreeWidgetItem*& aItem) {
        aItem = new QTreeWidgetItem(blankRow);
        if (fListView)
            fListView->addTopLevelItem(aItem);
    };
    fSyncList->OnAssignToCopy = [this](auto*, TElement* aElement, QTreeWidgetItem* aItem) {
        fOps.FillRow(aElement, aItem);
        aItem->setData(0, TkElementListView::SerialRole, QVariant::fromValue(aElement->serial()));
    };
    fSyncList->OnBeforeDeleteCopy = [this](auto*, QTreeWidgetItem* aItem) {
        if (fListView)
            delete aItem;
    };
    fSyncList->OnAfterSync = [this](auto*) {
        if (OnSync)
            OnSync();
    };
}

template <typename TElement, typename TContainer>
TkElementListBinder<TElement, TContainer>::~TkElementListBinder()
{
    OnSync = nullptr;
    fContainer = nullptr;
}

template <typename TElement, typename TContainer>
void TkElementListBinder<TElement, TContainer>::setContainer(TContainer* aContainer)
{
    TContainer* old = fContainer;
    fContainer = nullptr;
    if (old)
        StopListeningTo(old);
    fContainer = aContainer;
    ListenTo(aContainer);
    fSyncList->SetOrigList(
        aContainer ? TkOrigList<TElement>([this, aContainer] { return fOps.Elements(aContainer); })
                   : TkOrigList<TElement>());
    sync();
}

template <typename TElement, typename TContainer>
TElement* TkElementListBinder<TElement, TContainer>::Selected() const
{
    if (!fListView || !fContainer)
        return nullptr;
    TElement* element = kRadioBySerial<TElement>(fListView->SerialAt(fListView->SelectedRow()));
    return element && fContainer->IndexOf(element) >= 0 ? element : nullptr;
}

template <typename TElement, typename TContainer>
void TkElementListBinder<TElement, TContainer>::EnableActions(QAction* aAdd, QAction* aRemove,
                                                              QAction* aMoveUp,
                                                              QAction* aMoveDown) const
{
    TElement* element = Selected();
    const int index = element ? fContainer->IndexOf(element) : -1;
    aAdd->setEnabled(fContainer != nullptr);
    aRemove->setEnabled(element != nullptr);
    aMoveUp->setEnabled(element && index > 0);
    aMoveDown->setEnabled(element && index < fContainer->Count() - 1);
}

template <typename TElement, typename TContainer>
bool TkElementListBinder<TElement, TContainer>::RemoveSelected(const QString& aWhat,
                                                               QWidget* aParent)
{
    if (!Selected() || !kConfirmDelete(aWhat, aParent))
        return false;
    // The question may have taken long enough for the element or its container to go.
    if (TElement* element = Selected())
        fOps.Remove(fContainer, element);
    return true;
}

template <typename TElement, typename TContainer>
bool TkElementListBinder<TElement, TContainer>::MoveSelected(int aStep)
{
    TElement* element = Selected();
    if (!element)
        return false;
    const int index = fContainer->IndexOf(element);
    if (aStep < 0 ? index <= 0 : index >= fContainer->Count() - 1)
        return false;
    if (aStep < 0)
        fOps.MoveUp(fContainer, element);
    else
        fOps.MoveDown(fContainer, element);
    if (fListView && fContainer)
        fListView->SelectRow(fContainer->IndexOf(element));
    return true;
}

template <typename TElement, typename TContainer>
QMimeData* TkElementListBinder<TElement, TContainer>::SelectedDragData() const
{
    TElement* element = Selected();
    return element ? kMakeElementMimeData(element, fContainer->LogFormat()) : nullptr;
}

template <typename TElement, typename TContainer>
void TkElementListBinder<TElement, TContainer>::sync()
{
    if (!fSyncList->HasOrigList())
        return;
    if (fListView)
        fListView->RefillKeepingSelection([this] { fSyncList->Sync(); });
    else
        fSyncList->Sync();
}

template <typename TElement, typename TContainer>
void TkElementListBinder<TElement, TContainer>::doReceive(TkRadio* sender)
{
    TkRadio::doReceive(sender);
    if (sender && sender == fContainer)
        sync();
}

template <typename TElement, typename TContainer>
void TkElementListBinder<TElement, TContainer>::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fContainer) {
        fContainer = nullptr;
        fSyncList->SetOrigList(nullptr);
    }
}
