// The slotted registry behind the images' element managers and the core's registers, against a
// plain list; and the free items of an image that is emptied and filled again.
#include "drevant/base/tk_slotted_registry.h"

#include "dv_test_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using dvtest::TestProject;
using testsupport::TempFolder;

namespace {

struct Object {
    int slot = -1;
};

} // namespace

// Two registries of one kind (so that objects held by both are found through the index of the
// second) take a seeded random run of adds and removes: in phases that fill them and phases
// that drain them, often to empty, removing the oldest, the newest or any object. After every
// step each registry holds exactly what a plain list in registration order holds.
TEST(SlottedRegistry, AgreesWithAPlainListThroughRandomAddsAndRemoves)
{
    constexpr int kObjects = 120;
    constexpr int kSteps = 8000;
    std::vector<Object> objects(kObjects);
    TkSlottedRegistry<Object> registries[2];
    std::vector<Object*> lists[2];
    std::mt19937 random(20240526);
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE(step);
        const int which = static_cast<int>(random() % 8 == 0); // the second now and then
        TkSlottedRegistry<Object>& registry = registries[which];
        std::vector<Object*>& list = lists[which];
        const bool filling = (step / 300) % 2 == 0;
        const bool add = list.empty() || random() % 10 < (filling ? 7u : 2u);
        if (add) {
            Object* object = &objects[random() % kObjects];
            const bool held = std::find(list.begin(), list.end(), object) != list.end();
            ASSERT_EQ(registry.add(object, &object->slot), !held);
            if (!held)
                list.push_back(object);
        } else {
            const unsigned how = random() % 4;
            const std::size_t place = how == 0   ? 0
                                      : how == 1 ? list.size() - 1
                                                 : random() % list.size();
            Object* object = list[place];
            ASSERT_TRUE(registry.remove(object, &object->slot));
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(place));
            ASSERT_FALSE(registry.remove(object, &object->slot));
        }
        for (int r = 0; r < 2; ++r) {
            ASSERT_EQ(registries[r].items(), lists[r]) << "registry " << r;
            ASSERT_EQ(registries[r].Count(), static_cast<int>(lists[r].size()));
            for (Object& object : objects)
                ASSERT_EQ(registries[r].contains(&object, &object.slot),
                          std::find(lists[r].begin(), lists[r].end(), &object) != lists[r].end());
        }
    }
}

// Emptied in placement order, filled again, then thinned from the middle: the image's managers
// and the core keep every item that is left, and the image goes with them.
TEST(SlottedRegistry, AnImageEmptiedInPlacementOrderAndFilledAgainKeepsItsItems)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    project.ImageContainer()->setActiveImageIdx(0);
    TkDataMarker* notes =
        project.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("Notes"), 1);
    TkFreeItemLog& log = *project.FreeItemLog();
    std::vector<TkFreeItem*> placed;
    for (int i = 0; i < 10; ++i)
        placed.push_back(log.PlaceFreeItem(notes, FPoint(10.0 * i, 10.0)));
    for (TkFreeItem* item : placed)
        log.RemoveFreeItem(item);
    placed.clear();
    for (int i = 0; i < 40; ++i)
        placed.push_back(log.PlaceFreeItem(notes, FPoint(10.0 * i, 10.0)));
    for (int i = 9; i < 30; ++i)
        log.RemoveFreeItem(placed[static_cast<std::size_t>(i)]);
    std::vector<TkFreeItem*> left(placed.begin(), placed.begin() + 9);
    left.insert(left.end(), placed.begin() + 30, placed.end());

    EXPECT_EQ(image->FreeItemManager()->Elements(), left);
    EXPECT_EQ(image->IEManager()->Count(), 19);
    EXPECT_EQ(project.Core()->ImageElementCount(), 19);
    project.Core()->DoFullCalculation();
    for (std::size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(left[i]->ItemNumber(), static_cast<int>(i) + 1) << i;

    project.ImageContainer()->RemoveImage(image, false);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(project.Core()->ImageElementCount(), 0);
}
