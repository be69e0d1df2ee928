#pragma once
// An index of objects by identity for the hook-ups of a load: built once from a list whose
// length is known, then only read. The slots hold the identity and the object side by side in
// one array (open addressing, linear probing), so that a look-up in a large project touches
// one cache line where a node-based map touches three; the last object found is remembered,
// as items in row order mostly refer to the same segment or image as the item before them.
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
        if (fLast && fLast->key == aKey)
            return fLast->item;
        for (std::size_t at = place(aKey);; at = (at + 1) & fMask) {
            const Slot& slot = fSlots[at];
            if (!slot.item)
                return nullptr;
            if (slot.key == aKey) {
                fLast = &slot;
                return slot.item;
            }
        }
    }

    void clear()
    {
        fSlots = {};
        fMask = 0;
        fCount = 0;
        fLast = nullptr;
    }

private:
    struct Slot {
        TkGUID key;
        T* item = nullptr;
    };

    // Identities are mostly random, but not all of them (nil, hand-made ones in files): all
    // 128 bits are mixed before the table's bits are taken.
    std::size_t place(const TkGUID& aKey) const
    {
        static_assert(sizeof(TkGUID) == 16);
        std::uint64_t half[2];
        std::memcpy(half, &aKey, sizeof half);
        std::uint64_t h = (half[0] ^ (half[1] * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        return static_cast<std::size_t>(h) & fMask;
    }

    std::vector<Slot> fSlots;
    std::size_t fMask = 0;
    std::size_t fCount = 0;
    mutable const Slot* fLast = nullptr;
};
