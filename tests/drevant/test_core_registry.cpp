// The core's registers of intervals, core items and image elements, its depth-assignment
// block counter, and the user name elements are stamped with.
#include "drevant/drillcore/tk_core.h"

#include "core/files_misc.h"
#include "dv_test_elements.h"
#include "dv_test_project.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using dvtest::TestCoreItem;
using dvtest::TestElement;
using dvtest::TestInterval;
using dvtest::TestProject;
using testsupport::TempFolder;

// Each constructor registers its element with the core: the loop makes 100 elements, and the
// counts below show every one of them registered.
TEST(CoreRegistry, ElementsRegisterOnceAndUnregisterWhenFreedInAnyOrder)
{
    TkCore core(nullptr);
    std::vector<std::unique_ptr<TkImageElement>> elements;
    for (int i = 0; i < 100; ++i) {
        // i % 2 is nonzero only for odd i. That gives 50 TestElements at the odd indices and 50
        // TestCoreItems at the even indices 0, 2, …, 98.
        if (i % 2)
            elements.push_back(std::make_unique<TestElement>(&core));
        else
            elements.push_back(std::make_unique<TestCoreItem>(&core));
    }
    EXPECT_EQ(core.ImageElementCount(), 100);
    // Only the TestCoreItems count as core items. A core item therefore sits in both registers:
    // 100 image elements, of which 50 are core items.
    EXPECT_EQ(core.CoreItemCount(), 50);
    // Element 3 is already registered by its constructor, so a second registration must not add a
    // second entry.
    core.registerImageElement(elements[3].get()); // once only
    EXPECT_EQ(core.ImageElementCount(), 100);

    // Free every third, then the rest from the front: the survivors keep their order.
    std::vector<TkImageElement*> expected;
    // The indices 0, 3, …, 99 are freed, which is 34 elements. The 66 survivors are collected in
    // index order, so a removal in the middle must not reorder the rest.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i % 3 == 0)
            elements[i].reset();
        else
            expected.push_back(elements[i].get());
    }
    EXPECT_EQ(core.ImageElements(), expected);
    // A null pointer is not found in the register, even after entries have been freed.
    EXPECT_FALSE(core.hasImageElement(nullptr));
    // reset on an already empty unique_ptr does nothing, so this loop frees only the 66 survivors,
    // front to back.
    for (auto& element : elements)
        element.reset();
    // After the last free, both registers are empty, and so is the list of image elements.
    EXPECT_EQ(core.ImageElementCount(), 0);
    EXPECT_EQ(core.CoreItemCount(), 0);
    EXPECT_TRUE(core.ImageElements().empty());
}

// The walk over the core items reads ahead of its visits; it still visits each item once, in
// the order of CoreItems(), for lists shorter and longer than it reads ahead.
TEST(CoreRegistry, ForEachCoreItemVisitsEveryItemOnceInOrder)
{
    // The counts cover an empty list, a single item, lists around eight items and a list well
    // beyond that.
    for (int count : {0, 1, 7, 8, 9, 30}) {
        SCOPED_TRACE(count);
        TkCore core(nullptr);
        std::vector<std::unique_ptr<TestCoreItem>> items;
        for (int i = 0; i < count; ++i)
            items.push_back(std::make_unique<TestCoreItem>(&core));
        // For count 7 this frees item 3, leaving 6 registered. The expected order is whatever
        // CoreItems() holds after the hole, so no index arithmetic is needed.
        if (count > 2)
            items[static_cast<std::size_t>(count / 2)].reset(); // a hole in the registry
        std::vector<TkCoreItem*> visited;
        // The visits are recorded in order. Comparing the whole vector checks both that each item
        // is visited exactly once and that the order is right.
        core.forEachCoreItem([&](TkCoreItem* item) { visited.push_back(item); });
        EXPECT_EQ(visited, core.CoreItems());
    }
}

// Intervals without an image are appended in creation order. CoreIdx is the position in
// Intervals(), so c, made third, has index 2.
TEST(CoreRegistry, IntervalsWithoutImageKeepTheirOrderAndAreRenumbered)
{
    TkCore core(nullptr);
    auto a = std::make_unique<TestInterval>(&core);
    auto b = std::make_unique<TestInterval>(&core);
    auto c = std::make_unique<TestInterval>(&core);
    ASSERT_EQ(core.Intervals().size(), 3u);
    EXPECT_EQ(core.Intervals()[0], a.get());
    EXPECT_EQ(c->CoreIdx(), 2);
    b.reset();
    // Freeing b closes the gap, leaving a then c.
    EXPECT_EQ(core.Intervals(), (std::vector<TkCoreInterval*>{a.get(), c.get()}));
    // Intervals are also registered as image elements, so two remain after b is freed.
    EXPECT_EQ(core.ImageElementCount(), 2);
}

// Of 10 intervals, those with i % 3 == 1 (indices 1, 4 and 7) are freed. Seven remain, and one new
// interval is added, so eight are expected.
TEST(CoreRegistry, FreeingIntervalsRenumbersTheRestAndNewOnesComeLast)
{
    TkCore core(nullptr);
    std::vector<std::unique_ptr<TestInterval>> intervals;
    for (int i = 0; i < 10; ++i)
        intervals.push_back(std::make_unique<TestInterval>(&core));
    std::vector<TkCoreInterval*> expected;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        if (i % 3 == 1)
            intervals[i].reset();
        else
            expected.push_back(intervals[i].get());
    }
    // An interval without an image made now comes after every one made before it.
    intervals.push_back(std::make_unique<TestInterval>(&core));
    expected.push_back(intervals.back().get());
    ASSERT_EQ(core.Intervals(), expected);
    // After the frees, the indices are 0 to 7 with no gaps. IndexOfInterval of the last one
    // therefore gives 7.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i]->CoreIdx(), static_cast<int>(i));
    EXPECT_EQ(core.IndexOfInterval(expected.back()), static_cast<int>(expected.size()) - 1);

    // Freeing from the back empties both the interval list and the element register.
    for (auto it = intervals.rbegin(); it != intervals.rend(); ++it)
        it->reset();
    EXPECT_TRUE(core.Intervals().empty());
    EXPECT_EQ(core.ImageElementCount(), 0);
}

// The intervals are inserted in the order late, right, left. The expected order is left, right,
// late, loose. loose, made first but never placed on an image, ends last. On the first image, left
// (x 10) goes before right (x 50). late, on the second image, follows both.
TEST(CoreRegistry, InsertCoreIntervalPlacesIntervalsByImageThenTray)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    TkImageContainer& images = *project.ImageContainer();
    dvtest::writePhoto(folder.file(QStringLiteral("one.jpg")));
    dvtest::writePhoto(folder.file(QStringLiteral("two.jpg")));
    // The images are added in this order, which decides which image counts as first.
    TkImage* first = images.AddImage(folder.file(QStringLiteral("one.jpg")));
    TkImage* second = images.AddImage(folder.file(QStringLiteral("two.jpg")));
    TkCore& core = *project.Core();
    auto loose = std::make_unique<TestInterval>(&core);
    auto late = std::make_unique<TestInterval>(&core);
    late->setImage(second);
    core.InsertCoreInterval(late.get());
    auto right = std::make_unique<TestInterval>(&core);
    right->setImage(first);
    right->position = FPoint(50, 0);
    core.InsertCoreInterval(right.get());
    auto left = std::make_unique<TestInterval>(&core);
    left->setImage(first);
    left->position = FPoint(10, 0);
    core.InsertCoreInterval(left.get());
    EXPECT_EQ(core.Intervals(),
              (std::vector<TkCoreInterval*>{left.get(), right.get(), late.get(), loose.get()}));
    // Inserting renumbers every interval to its new position.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(core.Intervals()[static_cast<std::size_t>(i)]->CoreIdx(), i);
}

// Each TkDepthAssignmentBlock raises the core's block count for its lifetime. Nested blocks add
// up, and a block left by an exception lowers the count in its destructor.
TEST(CoreRegistry, DepthAssignmentBlockNestsAndIsLiftedOnFailure)
{
    TkCore core(nullptr);
    {
        TkDepthAssignmentBlock outer(core);
        try {
            TkDepthAssignmentBlock inner(core);
            EXPECT_EQ(core.DepthAssignmentBlockCount(), 2);
            // The throw unwinds inner's scope, so its destructor lifts one level. outer still
            // holds the other level, so the core stays blocked.
            throw std::runtime_error("bulk change failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(core.DepthAssignmentBlocked());
    }
    // When outer's scope ends, the count returns to zero.
    EXPECT_EQ(core.DepthAssignmentBlockCount(), 0);
    core.UnblockDepthAssignment(); // unbalanced: reported, stays at zero
    EXPECT_EQ(core.DepthAssignmentBlockCount(), 0);
}

TEST(CoreRegistry, CurrentUserComesFromTheProjectElseTheSystem)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    // TestProject supplies the name "geologist". It wins over the system user while it is set.
    EXPECT_EQ(project.Core()->CurrentUserName(), QStringLiteral("geologist"));
    project.fUser.clear();
    // With the project's user cleared, the name falls back to kGetCurrentWindowsUser(). A core
    // with no project falls back the same way.
    EXPECT_EQ(project.Core()->CurrentUserName(), kGetCurrentWindowsUser());
    EXPECT_EQ(TkCore(nullptr).CurrentUserName(), kGetCurrentWindowsUser());

    // registerCreation stamps the creator even with no core to ask, using the system user.
    TestElement element(nullptr); // without a core at all
    element.registerCreation();
    EXPECT_EQ(element.CreatedBy(), kGetCurrentWindowsUser());
}
