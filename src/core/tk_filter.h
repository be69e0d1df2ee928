#pragma once
// A list filter: ApplyFilter rebuilds FilteredList from the items of OrigList, in
// their order, that the OnCheckCondition handler lets pass. The filtered list is a
// snapshot; it changes only on the next ApplyFilter. Neither list's items are owned.
//
// OrigList may be any list whose elements are pointers to T, raw or owning
// (QList<T*> by default, std::vector<std::unique_ptr<T>> as well).
#include <QList>

#include <functional>
#include <memory>

template <typename T, typename TList = QList<T*>> class TkFilter {
public:
    // Called with the filter, one item and a flag that starts false; the handler sets
    // the flag for items that pass.
    using ConditionCheckEvent = std::function<void(TkFilter*, T*, bool&)>;

    TkFilter() = default;
    TkFilter(const TkFilter&) = delete;
    TkFilter& operator=(const TkFilter&) = delete;

    const TList* OrigList() const { return fOrigList; }
    void setOrigList(const TList* aList) { fOrigList = aList; }
    const QList<T*>& FilteredList() const { return fFilteredList; }

    ConditionCheckEvent OnCheckCondition;

    // Clears the filtered list, then appends every item of OrigList that passes.
    // Without OrigList or without a handler no item passes.
    void ApplyFilter()
    {
        fFilteredList.clear();
        if (!fOrigList)
            return;
        for (const auto& item : *fOrigList) {
            T* const pointer = std::to_address(item);
            if (itemSatisfiesCondition(pointer))
                fFilteredList.append(pointer);
        }
    }

private:
    bool itemSatisfiesCondition(T* aItem)
    {
        bool satisfies = false;
        if (OnCheckCondition)
            OnCheckCondition(this, aItem, satisfies);
        return satisfies;
    }

    const TList* fOrigList = nullptr;
    QList<T*> fFilteredList;
};

// The condition handler of a filter over a QList<T*>.
template <typename T> using TkFilterConditionCheckEvent = typename TkFilter<T>::ConditionCheckEvent;
