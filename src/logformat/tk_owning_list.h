#pragma once
// The owning lists of the log-format model. A list owns its elements and frees an
// element when it is removed; an element is taken out of the list before it is freed,
// so anyone told of its destruction sees the list without it.
//
// Positions are int, as the rest of the model counts them; an index outside the list
// is never an error here: exchange() answers false and leaves the list as it is.
#include "core/guid.h"

#include <QHash>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Hashes GUIDs for the identity maps of merges, duplicate removal and relinking.
struct TkGUIDHash {
    std::size_t operator()(const TkGUID& guid) const noexcept { return qHash(guid); }
};

template <typename T> class TkOwningList {
public:
    TkOwningList() = default;
    ~TkOwningList() { clear(); }
    TkOwningList(const TkOwningList&) = delete;
    TkOwningList& operator=(const TkOwningList&) = delete;

    int Count() const { return static_cast<int>(fItems.size()); }
    bool isEmpty() const { return fItems.empty(); }
    bool validIndex(int index) const { return index >= 0 && index < Count(); }

    // The element at index; nullptr outside the list.
    T* at(int index) const
    {
        return validIndex(index) ? fItems[static_cast<std::size_t>(index)].get() : nullptr;
    }
    T* first() const { return at(0); }
    T* last() const { return at(Count() - 1); }

    // Position of the element, -1 when it is not in the list.
    int IndexOf(const T* item) const
    {
        if (!item)
            return -1;
        for (std::size_t i = 0; i < fItems.size(); ++i)
            if (fItems[i].get() == item)
                return static_cast<int>(i);
        return -1;
    }
    bool contains(const T* item) const { return IndexOf(item) >= 0; }

    // The elements as plain pointers, in list order (for views and sync lists).
    std::vector<T*> pointers() const
    {
        std::vector<T*> result;
        result.reserve(fItems.size());
        for (const auto& item : fItems)
            result.push_back(item.get());
        return result;
    }

    T* append(std::unique_ptr<T> item)
    {
        T* raw = item.get();
        fItems.push_back(std::move(item));
        return raw;
    }

    // Inserts at index; an index beyond the end appends, a negative one inserts first.
    T* insert(int index, std::unique_ptr<T> item)
    {
        T* raw = item.get();
        const int at = std::clamp(index, 0, Count());
        fItems.insert(fItems.begin() + at, std::move(item));
        return raw;
    }

    // Takes the element out of the list and hands it over; nullptr outside the list.
    std::unique_ptr<T> takeAt(int index)
    {
        if (!validIndex(index))
            return nullptr;
        auto it = fItems.begin() + index;
        std::unique_ptr<T> item = std::move(*it);
        fItems.erase(it);
        return item;
    }

    // Removes and frees the element; returns its former index, or -1 (and frees nothing)
    // when the element is not in the list.
    int remove(const T* item)
    {
        const int index = IndexOf(item);
        if (index >= 0)
            takeAt(index).reset();
        return index;
    }

    // Exchanges two elements; false (and nothing changes) when either index is outside.
    bool exchange(int a, int b)
    {
        if (!validIndex(a) || !validIndex(b))
            return false;
        std::swap(fItems[static_cast<std::size_t>(a)], fItems[static_cast<std::size_t>(b)]);
        return true;
    }

    // Removes and frees every element for which the predicate holds, in one pass. The
    // list is complete again before the first element is freed; the removed elements are
    // freed from the last to the first.
    template <typename Pred> int removeIf(Pred pred)
    {
        std::vector<std::unique_ptr<T>> removed;
        std::vector<std::unique_ptr<T>> kept;
        kept.reserve(fItems.size());
        for (auto& item : fItems) {
            if (pred(item.get()))
                removed.push_back(std::move(item));
            else
                kept.push_back(std::move(item));
        }
        fItems.swap(kept);
        const int count = static_cast<int>(removed.size());
        while (!removed.empty())
            removed.pop_back();
        return count;
    }

    // Frees every element, from the last to the first; the list is empty meanwhile.
    void clear()
    {
        std::vector<std::unique_ptr<T>> old;
        old.swap(fItems);
        while (!old.empty())
            old.pop_back();
    }

    void swap(TkOwningList& other) noexcept { fItems.swap(other.fItems); }

    void reserve(int count) { fItems.reserve(static_cast<std::size_t>(std::max(count, 0))); }

    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

private:
    std::vector<std::unique_ptr<T>> fItems;
};
