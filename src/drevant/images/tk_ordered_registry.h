#pragma once
// A registry of objects that register themselves and unregister when they go: each object
// at most once, kept in registration order. Adding, removing and asking whether an object is
// registered cost constant time whatever the count, so a core with tens of thousands of
// elements registers and frees them in linear time. A removal leaves a hole that is closed
// by compacting once the holes outnumber the entries.
#include <QtGlobal>

#include <cstddef>
#include <unordered_map>
#include <vector>

template <typename T> class TkOrderedRegistry {
public:
    // False when aItem is registered already (or nullptr).
    bool add(T* aItem)
    {
        if (!aItem)
            return false;
        const auto [it, inserted] = fIndex.try_emplace(aItem, fSlots.size());
        if (!inserted)
            return false;
        fSlots.push_back(aItem);
        return true;
    }

    // False when aItem is not registered.
    bool remove(const T* aItem)
    {
        const auto it = fIndex.find(aItem);
        if (it == fIndex.end())
            return false;
        fSlots[it->second] = nullptr;
        fIndex.erase(it);
        if (fIndex.empty()) {
            fSlots.clear();
        } else if (fSlots.size() > 32 && fSlots.size() > 2 * fIndex.size()) {
            compact();
        }
        return true;
    }

    bool contains(const T* aItem) const { return fIndex.find(aItem) != fIndex.end(); }
    int Count() const { return static_cast<int>(fIndex.size()); }
    bool isEmpty() const { return fIndex.empty(); }

    // The registered objects in registration order.
    std::vector<T*> items() const
    {
        std::vector<T*> result;
        result.reserve(fIndex.size());
        for (T* item : fSlots)
            if (item)
                result.push_back(item);
        return result;
    }

    // Calls aVisit(item) for each registered object in registration order. aVisit must not
    // register or unregister anything.
    template <typename F> void forEach(F&& aVisit) const
    {
        for (T* item : fSlots)
            if (item)
                aVisit(item);
    }

    void clear()
    {
        fSlots.clear();
        fIndex.clear();
    }

private:
    void compact()
    {
        std::size_t out = 0;
        for (std::size_t in = 0; in < fSlots.size(); ++in) {
            T* item = fSlots[in];
            if (!item)
                continue;
            fSlots[out] = item;
            fIndex[item] = out;
            ++out;
        }
        fSlots.resize(out);
    }

    std::vector<T*> fSlots; // nullptr marks a removed entry
    std::unordered_map<const T*, std::size_t> fIndex;
};
