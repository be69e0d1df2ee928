// Project-change notifiers, the caption syncer and the list filter.
#include "core/tk_filter.h"
#include "core/tk_notifiers.h"
#include "support/test_support.h"
#include "test_project_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace testprojects;
using testsupport::TempFolder;

namespace {

// Records, for each OnProjectChange, the notifier's project at that moment, and counts
// OnProjectContainerChange; every project report must come from the notifier itself.
class NotifierTest : public ::testing::Test {
protected:
    // The handlers are set before any test gives the notifier a container, so the first report is
    // already caught.
    void SetUp() override
    {
        notifier.OnProjectChange = [this](TkRadio* sender) {
            EXPECT_EQ(sender, &notifier);
            seen.push_back(notifier.Project());
        };
        notifier.OnProjectContainerChange = [this](TkRadio*) { ++containerChanges; };
    }

    TempFolder folder;
    NamesContainer container;
    TkProjectChangeNotifier<NamesProject> notifier;
    std::vector<NamesProject*> seen; // the project at each OnProjectChange
    int containerChanges = 0;
};

TEST_F(NotifierTest, FollowsTheOpenProjectOfTheContainer)
{
    notifier.setProjectContainer(&container);
    notifier.setProjectContainer(&container); // the same container again: nothing
    // Only the first call counts, since the repeated container changes nothing.
    EXPECT_EQ(containerChanges, 1);
    EXPECT_TRUE(seen.empty()); // no project before, none now

    container.OpenProject(folder.file(QStringLiteral("North.TestProj")));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back(), container.Project());

    // A broadcast that leaves the same project open fires nothing.
    container.SaveProject();
    // After a save the same project stays open, so this broadcast reports no change: only a
    // different project is reported.
    container.Transmit();
    EXPECT_EQ(seen.size(), 1u);

    // Replacing the project: the close and the new project are both reported.
    container.MakeNewProject(folder.file(QStringLiteral("South.TestProj")));
    // Replacing makes two reports, nullptr when the old project closes and then the new one,
    // taking seen from one entry to three.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], nullptr);
    EXPECT_EQ(seen[2], container.Project());

    container.CloseProject();
    EXPECT_EQ(notifier.Project(), nullptr);
    EXPECT_EQ(seen.size(), 4u);

    // Letting go of the container counts as a container change and drops the connection to it.
    notifier.setProjectContainer(nullptr);
    EXPECT_EQ(containerChanges, 2);
    EXPECT_FALSE(notifier.isConnectedTo(&container));
}

// The first container has no project, so switching from it to one with an open project makes two
// container changes but one project report.
TEST_F(NotifierTest, SwitchingContainersReportsTheirProjects)
{
    NamesContainer other;
    other.OpenProject(folder.file(QStringLiteral("Other.TestProj")));
    notifier.setProjectContainer(&container);
    notifier.setProjectContainer(&other);
    EXPECT_EQ(containerChanges, 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back(), other.Project());
    // The old container is not followed any more.
    container.OpenProject(folder.file(QStringLiteral("North.TestProj")));
    // The notifier still shows the project of the container it follows now.
    EXPECT_EQ(notifier.Project(), other.Project());
}

TEST_F(NotifierTest, FailedSaveAsIsReportedAsNoProject)
{
    notifier.setProjectContainer(&container);
    container.OpenProject(folder.file(QStringLiteral("North.TestProj")));
    container.Project()->onSave = [] { throw std::runtime_error("disk full"); };
    // A save-as whose save throws lets the exception out and leaves the notifier with no project,
    // its last report nullptr.
    EXPECT_THROW(container.SaveProjectAs(folder.file(QStringLiteral("South.TestProj"))),
                 std::runtime_error);
    EXPECT_EQ(notifier.Project(), nullptr);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), nullptr);
}

TEST_F(NotifierTest, DestroyedContainerIsForgotten)
{
    auto doomed = std::make_unique<NamesContainer>();
    doomed->OpenProject(folder.file(QStringLiteral("North.TestProj")));
    notifier.setProjectContainer(doomed.get());
    // Destroying the followed container clears both the container and the project the notifier
    // holds.
    doomed.reset();
    EXPECT_EQ(notifier.ProjectContainer(), nullptr);
    EXPECT_EQ(notifier.Project(), nullptr);
    // Following another container afterwards touches nothing of the old one.
    notifier.setProjectContainer(&container);
    EXPECT_EQ(notifier.ProjectContainer(), &container);

    // Also when its closing broadcast was blocked, as under a process-wide block.
    auto blocked = std::make_unique<NamesContainer>();
    blocked->OpenProject(folder.file(QStringLiteral("South.TestProj")));
    notifier.setProjectContainer(blocked.get());
    EXPECT_NE(notifier.Project(), nullptr);
    {
        // With every broadcast blocked the container's closing is heard by no one, yet the
        // notifier still forgets it, so forgetting does not rest on that broadcast.
        BlockAllGuard blockAll;
        blocked.reset();
    }
    EXPECT_EQ(notifier.ProjectContainer(), nullptr);
    EXPECT_EQ(notifier.Project(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Caption syncer

TEST_F(NotifierTest, CaptionShowsProgramAndProjectName)
{
    QStringList captions;
    TkCaptionSyncer<NamesProject> syncer([&captions](QString caption) { captions << caption; });
    // The caption callback already runs once in the constructor, with the default program name and
    // no project.
    EXPECT_EQ(captions, QStringList{"Generic Program: No project assigned"});

    syncer.setProgramName(QStringLiteral("LogFormat editor"));
    EXPECT_EQ(captions.last(), QStringLiteral("LogFormat editor: No project assigned"));

    syncer.setProjectContainer(&container);
    container.OpenProject(folder.file(QStringLiteral("North.TestProj")));
    // The caption shows the project file's base name: North.TestProj gives North.
    EXPECT_EQ(captions.last(), QStringLiteral("LogFormat editor: North"));
    EXPECT_EQ(syncer.Caption(), captions.last());

    // A broadcast of the project itself (its file name set) refreshes the caption.
    container.Project()->setFileName(folder.file(QStringLiteral("Renamed.TestProj")));
    EXPECT_EQ(captions.last(), QStringLiteral("LogFormat editor: Renamed"));

    // Opening North again and saving it as South moves the caption to the new file's name.
    container.OpenProject(folder.file(QStringLiteral("North.TestProj")));
    container.SaveProjectAs(folder.file(QStringLiteral("South.TestProj")));
    EXPECT_EQ(captions.last(), QStringLiteral("LogFormat editor: South"));

    container.CloseProject();
    EXPECT_EQ(captions.last(), QStringLiteral("LogFormat editor: No project assigned"));
}

TEST_F(NotifierTest, CaptionSyncerFollowsOnlyTheCurrentProject)
{
    QString caption;
    TkCaptionSyncer<NamesProject> syncer([&caption](QString text) { caption = text; });
    NamesContainer other;
    other.OpenProject(folder.file(QStringLiteral("Other.TestProj")));
    syncer.setProjectContainer(&other);
    NamesProject* first = other.Project();
    EXPECT_TRUE(syncer.isConnectedTo(first));

    container.OpenProject(folder.file(QStringLiteral("North.TestProj")));
    // Switching containers disconnects the syncer from the earlier project, so renaming that one
    // later leaves the caption alone.
    syncer.setProjectContainer(&container);
    EXPECT_EQ(caption, QStringLiteral("Generic Program: North"));
    EXPECT_FALSE(syncer.isConnectedTo(first)); // the earlier project, still open, is left
    first->setFileName(folder.file(QStringLiteral("Elsewhere.TestProj")));
    EXPECT_EQ(caption, QStringLiteral("Generic Program: North"));
}

// ---------------------------------------------------------------------------------------
// Filter

struct Item {
    int value;
};

TEST(FilterTest, KeepsTheItemsThatPassInListOrder)
{
    Item a{1}, b{2}, c{3}, d{4};
    QList<Item*> items{&a, &b, &c, &d};
    TkFilter<Item> filter;

    // No list and no handler each leave the filtered list empty; a handler sets satisfies, which
    // starts false, for each item in list order.
    filter.ApplyFilter(); // no list
    EXPECT_TRUE(filter.FilteredList().isEmpty());
    filter.setOrigList(&items);
    filter.ApplyFilter(); // no handler: nothing passes
    EXPECT_TRUE(filter.FilteredList().isEmpty());

    const TkFilterConditionCheckEvent<Item> evenOnly = [&filter](TkFilter<Item>* sender, Item* item,
                                                                 bool& satisfies) {
        EXPECT_EQ(sender, &filter);
        EXPECT_FALSE(satisfies); // starts false
        satisfies = item->value % 2 == 0;
    };
    filter.OnCheckCondition = evenOnly;
    filter.ApplyFilter();
    filter.ApplyFilter(); // again: the same list, not a doubled one
    EXPECT_EQ(filter.FilteredList(), (QList<Item*>{&b, &d}));

    // A snapshot: changes to the list show only after the next ApplyFilter.
    items.prepend(&d);
    EXPECT_EQ(filter.FilteredList().size(), 2);
    filter.ApplyFilter();
    // Duplicates are kept: d is in the list twice and passes twice, in list order.
    EXPECT_EQ(filter.FilteredList(), (QList<Item*>{&d, &b, &d}));
}

TEST(FilterTest, FiltersOwningLists)
{
    std::vector<std::unique_ptr<Item>> owned;
    for (int v : {5, 12, 7, 20})
        owned.push_back(std::make_unique<Item>(Item{v}));
    // With an owning vector the filter yields raw pointers: of 5, 12, 7 and 20, the items above 6
    // are at indices 1, 2 and 3.
    TkFilter<Item, std::vector<std::unique_ptr<Item>>> filter;
    filter.setOrigList(&owned);
    filter.OnCheckCondition = [](auto*, Item* item, bool& satisfies) {
        satisfies = item->value > 6;
    };
    filter.ApplyFilter();
    EXPECT_EQ(filter.FilteredList(),
              (QList<Item*>{owned[1].get(), owned[2].get(), owned[3].get()}));
}

} // namespace
