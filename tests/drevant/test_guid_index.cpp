// The identity index a load's hook-ups find images and segments through.
#include "drevant/base/tk_guid_index.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Thing {
    TkGUID id;
};

const auto kIdOf = [](const Thing* aThing) { return aThing->id; };

} // namespace

TEST(GUIDIndex, FindsEveryIdentityKeepsTheFirstOfRepeatsAndMissesTheRest)
{
    // Hand-made identities that differ in one field only, the nil identity, random ones, a
    // repeated identity and a null entry: all in one table that must probe past collisions.
    std::vector<Thing> things;
    for (uint i = 0; i < 500; ++i)
        things.push_back({TkGUID(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)});
    for (uint i = 0; i < 500; ++i)
        things.push_back({TkGUID(0, 0, 0, 0, 0, 0, 0, 0, 0, uchar(i >> 8), uchar(i))});
    for (int i = 0; i < 500; ++i)
        things.push_back({TkGUID::createUuid()});
    things.push_back({TkGUID(7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)}); // repeats things[7]
    std::vector<Thing*> list;
    for (Thing& thing : things)
        list.push_back(&thing);
    list.insert(list.begin() + 3, nullptr);

    TkGUIDIndex<Thing> index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(things[0].id), nullptr);
    index.build(list, kIdOf);
    ASSERT_FALSE(index.empty());

    for (std::size_t i = 0; i + 1 < things.size(); ++i) {
        // The first of two identical identities ({0,..,0} is both things[0] and things[500]).
        const Thing* expected = i == 500 ? &things[0] : &things[i];
        EXPECT_EQ(index.find(things[i].id), expected) << i;
    }
    EXPECT_EQ(index.find(things.back().id), &things[7]);

    // The remembered last find never answers for another identity.
    EXPECT_EQ(index.find(things[42].id), &things[42]);
    EXPECT_EQ(index.find(TkGUID::createUuid()), nullptr);
    EXPECT_EQ(index.find(TkGUID(100000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)), nullptr);
    EXPECT_EQ(index.find(things[42].id), &things[42]);

    // A rebuild forgets what was indexed before, remembered find included.
    std::vector<Thing*> other{&things[1000]};
    index.build(other, kIdOf);
    EXPECT_EQ(index.find(things[1000].id), &things[1000]);
    EXPECT_EQ(index.find(things[42].id), nullptr);
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(things[1000].id), nullptr);
}
