// A registry emptied and then used again starts afresh: what it remembered of the holes at its
// front before it was emptied never drops or reads entries of the objects held later.
#include "drevant/base/tk_slotted_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
    int slot = -1;
};

} // namespace

TEST(SlottedRegistry, AnEmptiedRegistryForgetsTheHolesItHad)
{
    TkSlottedRegistry<Item> registry;
    // 16 holes at the front, then nothing held at all.
    std::vector<Item> first(17);
    for (Item& item : first)
        registry.add(&item, &item.slot);
    for (Item& item : first)
        registry.remove(&item, &item.slot);
    ASSERT_TRUE(registry.isEmpty());

    // Used again: 40 objects, 21 of the middle ones removed (which makes room by dropping or
    // compacting), and the first 16 must still be held.
    std::vector<Item> second(40);
    for (Item& item : second)
        registry.add(&item, &item.slot);
    for (int i = 16; i < 37; ++i)
        EXPECT_TRUE(registry.remove(&second[i], &second[i].slot)) << i;
    EXPECT_EQ(registry.Count(), 19);
    std::vector<Item*> expected;
    for (int i = 0; i < 40; ++i)
        if (i < 16 || i >= 37)
            expected.push_back(&second[i]);
    EXPECT_EQ(registry.items(), expected);
    for (Item* item : expected)
        EXPECT_TRUE(registry.contains(item, &item->slot));
    for (Item* item : expected)
        EXPECT_TRUE(registry.remove(item, &item->slot));
    EXPECT_TRUE(registry.isEmpty());
}
