#pragma once
// An index of objects by identity for the hook-ups of a load: built once from a list whose
// length is known, then only read. The slots hold the identity and the object side by side in
// one array (open addressing, linear probing), so that a look-up in a large project touches
// one cache line where a node-based map touches three. The objects found last are remembered
// in a few slots of their own, small enough to stay in the processor's nearest cache: items in
// row order mostly refer to one of the few segments or the image of the items just before them
// (the items of one photograph lie together), and a look-up that finds its identity there
// touches no line of the large table.
#include "core/guid.h"

#include <cstdint>
#include <cstring>
#include <vector>

template <typename T> class TkGUIDIndex {
public:
    bool empty() const { return fCount == 0; }

    // Indexes aItems by aKey(item); of repeated identities the first is kept, as a search of
    // the list from its start would find it. Null items are left out.
    template <typename List, typename Key> void build(const List& aItems, Key aKey)
    {
        clear();
        std::size_t capacity = 16;
        while (capacity < 2 * static_cast<std::size_t>(aItems.size()))
            capacity *= 2;
        fSlots.assign(capacity, Slot{});
        fMask = capacity - 1;
        for (T* item : aItems) {
            if (!item)
                continue;
            const TkGUID key = aKey(item);
            for (std::size_t at = place(key);; at = (at + 1) & fMask) {
                Slot& slot = fSlots[at];
                if (!slot.item) {
                    slot = Slot{key, item};
                    ++fCount;
                    break;
                }
                if (slot.key == key)
                    break;
            }
        }
    }

    // The object of aKey, or nullptr.
    T* find(const TkGUID& aKey) const
    {
        if (fCount == 0)
            return nullptr;
        const std::uint64_t h = hash(aKey);
        Slot& recent = fRecent[h >> (64 - kRecentBits)];
        if (recent.item && recent.key == aKey)
            return recent.item;
        for (std::size_t at = static_cast<std::size_t>(h) & fMask;; at = (at + 1) & fMask) {
            const Slot& slot = fSlots[at];
            if (!slot.item)
                return nullptr;
            if (slot.key == aKey) {
                recent = slot;
                return slot.item;
            }
        }
    }

    void clear()
    {
        fSlots = {};
        fMask = 0;
        fCount = 0;
        for (Slot& recent : fRecent)
            recent = Slot{};
    }

private:
    struct Slot {
        TkGUID key;
        T* item = nullptr;
    };
    static constexpr int kRecentBits = 5;

    std::size_t place(const TkGUID& aKey) const
    {
        return static_cast<std::size_t>(hash(aKey)) & fMask;
    }
    // Identities are mostly random, but not all of them (nil, hand-made ones in files): all
    // 128 bits are mixed. The table takes the low bits, the remembered finds the high ones.
    static std::uint64_t hash(const TkGUID& aKey)
    {
        static_assert(sizeof(TkGUID) == 16);
        std::uint64_t half[2];
        std::memcpy(half, &aKey, sizeof half);
        std::uint64_t h = (half[0] ^ (half[1] * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        return h;
    }

    std::vector<Slot> fSlots;
    std::size_t fMask = 0;
    std::size_t fCount = 0;
    mutable Slot fRecent[std::size_t{1} << kRecentBits] = {};
};
