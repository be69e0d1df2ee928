#pragma once
// A registry of objects that register themselves and unregister when they go: each object at
// most once, kept in registration order. Adding, removing and asking whether an object is
// registered cost constant time and allocate nothing per object: each object keeps its place
// in the registry in a slot of its own (an int that it hands over with its address, -1 while
// no registry of that kind holds it), so no index is kept beside the list. A removal leaves a
// hole. Holes at either end are dropped without touching any object (the places in the slots
// count from a base that moves up as the front is dropped); holes in between are closed by
// compacting, which writes the new places into the objects' slots, once the holes outnumber
// the entries.
//
// An object is meant to be in one registry of a kind at a time (one core, one image). One that
// is registered with a second registry of the same kind while the first still holds it is
// found there through a small index instead of its slot, so it is still held correctly.
//
// Every object held must be alive: objects unregister before they go, and a registry that goes
// first gives the slots of the objects it holds back.
#include <QtGlobal>

#include <cstddef>
#include <unordered_map>
#include <vector>

template <typename T> class TkSlottedRegistry {
public:
    TkSlottedRegistry() = default;
    ~TkSlottedRegistry() { clear(); }
    TkSlottedRegistry(const TkSlottedRegistry&) = delete;
    TkSlottedRegistry& operator=(const TkSlottedRegistry&) = delete;

    // False when aItem is registered already (or nullptr). aSlot is aItem's slot for
    // registries of this kind.
    bool add(T* aItem, int* aSlot)
    {
        if (!aItem || placeOf(aItem, aSlot) != kNone)
            return false;
        if (fBase + fEntries.size() >= static_cast<std::size_t>(kMaxSlot))
            compact(); // the places start from 0 again
        const std::size_t place = fEntries.size();
        if (*aSlot < 0) {
            *aSlot = static_cast<int>(fBase + place);
            fEntries.push_back({aItem, aSlot});
        } else {
            fForeign.emplace(aItem, place);
            fEntries.push_back({aItem, nullptr});
        }
        ++fCount;
        return true;
    }

    // False when aItem is not registered.
    bool remove(const T* aItem, int* aSlot)
    {
        const std::size_t place = placeOf(aItem, aSlot);
        if (place == kNone)
            return false;
        Entry& entry = fEntries[place];
        if (entry.slot)
            *entry.slot = -1;
        else
            fForeign.erase(aItem);
        entry.item = nullptr;
        --fCount;
        if (fCount == 0) {
            fEntries.clear();
            fBase = 0;
            fFrontHoles = 0;
            return true;
        }
        while (!fEntries.back().item)
            fEntries.pop_back();
        if (place == fFrontHoles) {
            while (!fEntries[fFrontHoles].item)
                ++fFrontHoles;
        }
        if (fEntries.size() > 32 && fEntries.size() > 2 * fCount) {
            if (fFrontHoles * 2 >= fEntries.size() - fCount)
                dropFront();
            else
                compact();
        }
        return true;
    }

    bool contains(const T* aItem, const int* aSlot) const { return placeOf(aItem, aSlot) != kNone; }
    int Count() const { return static_cast<int>(fCount); }
    bool isEmpty() const { return fCount == 0; }

    // The registered objects in registration order.
    std::vector<T*> items() const
    {
        std::vector<T*> result;
        result.reserve(fCount);
        for (const Entry& entry : fEntries)
            if (entry.item)
                result.push_back(entry.item);
        return result;
    }

    // Calls aVisit(item) for each registered object in registration order. aVisit must not
    // register or unregister anything.
    template <typename F> void forEach(F&& aVisit) const
    {
        for (const Entry& entry : fEntries)
            if (entry.item)
                aVisit(entry.item);
    }

    void clear()
    {
        for (const Entry& entry : fEntries)
            if (entry.item && entry.slot)
                *entry.slot = -1;
        fEntries.clear();
        fForeign.clear();
        fCount = 0;
        fBase = 0;
        fFrontHoles = 0;
    }

private:
    static constexpr std::size_t kNone = ~std::size_t(0);
    static constexpr int kMaxSlot = 0x7FFFFFFF;

    struct Entry {
        T* item;   // nullptr marks a removed entry
        int* slot; // nullptr for an object found through fForeign
    };

    std::size_t placeOf(const T* aItem, const int* aSlot) const
    {
        if (!aItem)
            return kNone;
        if (!fForeign.empty()) {
            const auto it = fForeign.find(aItem);
            if (it != fForeign.end())
                return it->second;
        }
        const int slot = *aSlot;
        if (slot < 0 || static_cast<std::size_t>(slot) < fBase)
            return kNone;
        const std::size_t place = static_cast<std::size_t>(slot) - fBase;
        if (place >= fEntries.size())
            return kNone;
        const Entry& entry = fEntries[place];
        return entry.item == aItem && entry.slot == aSlot ? place : kNone;
    }

    // Drops the holes at the front; the objects' slots stay as they are.
    void dropFront()
    {
        fEntries.erase(fEntries.begin(),
                       fEntries.begin() + static_cast<std::ptrdiff_t>(fFrontHoles));
        fBase += fFrontHoles;
        if (!fForeign.empty())
            for (auto& foreign : fForeign)
                foreign.second -= fFrontHoles;
        fFrontHoles = 0;
    }

    void compact()
    {
        std::size_t out = 0;
        for (std::size_t in = 0; in < fEntries.size(); ++in) {
            const Entry entry = fEntries[in];
            if (!entry.item)
                continue;
            fEntries[out] = entry;
            if (entry.slot)
                *entry.slot = static_cast<int>(out);
            else
                fForeign[entry.item] = out;
            ++out;
        }
        fEntries.resize(out);
        fBase = 0;
        fFrontHoles = 0;
    }

    std::vector<Entry> fEntries;
    std::unordered_map<const T*, std::size_t> fForeign;
    std::size_t fCount = 0;
    std::size_t fBase = 0;       // the place in the slots of fEntries[0]
    std::size_t fFrontHoles = 0; // holes before the first entry still held
};
