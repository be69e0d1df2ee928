// Merging a copy of the project whose data marker of one kind took a new identity (as a change
// of log format gives it) into a project that has no marker of that identity: each merged item
// of the marker comes over with the identity its record names and, as a load of the file finds
// no marker of that identity, with no marker in memory either. The session then shows what the
// reopened file shows; items of the other markers keep theirs.
#include "core/ek_exception.h"
#include "core/guid.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace dvtest;
using testsupport::TempFolder;

namespace {

// The items of one data type of a project, the points of an interval each on its own.
struct Kind {
    std::string name;
    quint8 type;
    std::function<std::vector<const TkImageElement*>(const TkDVProject&)> items;
};

template <typename List> std::vector<const TkImageElement*> elements(const List& aList)
{
    return std::vector<const TkImageElement*>(aList.begin(), aList.end());
}

std::vector<Kind> kinds()
{
    return {
        {"FreeItem", 1,
         [](const TkDVProject& p) { return elements(p.FreeItemLog()->FreeItems()); }},
        {"PointItem", 2, [](const TkDVProject& p) { return elements(p.PointItemLog()->Items()); }},
        {"Structure", 3,
         [](const TkDVProject& p) { return elements(p.StructureLog()->Structures()); }},
        {"EndPoint", 4,
         [](const TkDVProject& p) { return elements(p.ContIntervalLog()->EndPoints()); }},
        {"Interval", 5,
         [](const TkDVProject& p) {
             std::vector<const TkImageElement*> points;
             for (const TkDiscreteInterval* i : p.DiscIntervalLog()->DiscreteIntervals()) {
                 points.push_back(i->StartPoint());
                 points.push_back(i->EndPoint());
             }
             return points;
         }},
        {"CoreBlock", 6,
         [](const TkDVProject& p) { return elements(p.CoreBlockLog()->CoreBlocks()); }},
        {"Segment", 7, [](const TkDVProject& p) { return elements(p.SegmentLog()->Segments()); }},
        {"Spacer", 8, [](const TkDVProject& p) { return elements(p.SpacerLog()->Spacers()); }},
    };
}

void PrintTo(const Kind& aKind, std::ostream* aOut)
{
    *aOut << aKind.name;
}

class MergeOfARekeyedMarker : public testing::TestWithParam<Kind> {};

} // namespace

TEST_P(MergeOfARekeyedMarker, LeavesTheMergedItemsAsTheReopenedFileHasThem)
{
    const Kind& kind = GetParam();
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    TkDVProject& target = *pair.target;
    TkDVProject& source = *pair.source;
    const TkGUID formerID = markersOf(target)[kind.type]->IDGUID();
    const TkGUID newID = kNewGuid();
    source.changeDataMarkerIDGUID(markersOf(source)[kind.type], newID);

    target.MergeDataFrom(&source);

    const QStringList merged = held(target);
    EXPECT_EQ(freshLoad(target.FileName()), merged);
    // The project's marker keeps its identity; the merged items name the other one, which it
    // lacks, and have none.
    EXPECT_EQ(markersOf(target)[kind.type]->IDGUID(), formerID);
    int named = 0;
    for (const TkImageElement* item : kind.items(target)) {
        if (item->DataMarkerIDGUID() != newID)
            continue;
        ++named;
        EXPECT_EQ(item->DataMarker(), nullptr) << id(item).toStdString();
    }
    EXPECT_GE(named, 3);
    // A later save writes what the file holds already.
    target.Save();
    EXPECT_EQ(freshLoad(target.FileName()), merged);
}

// The project then gives its own marker the identity the merged items name (as the same change
// of log format would): those items link to it at once, as a load of the file links them. Made
// to fail first, at its commit and at each of its writes, the change leaves them without a
// marker, as the file still has them.
TEST_P(MergeOfARekeyedMarker, ThenARekeyOfTheProjectsMarkerToThatIdentityLinksTheMergedItems)
{
    const Kind& kind = GetParam();
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    TkDVProject& target = *pair.target;
    const TkGUID newID = kNewGuid();
    pair.source->changeDataMarkerIDGUID(markersOf(*pair.source)[kind.type], newID);
    target.MergeDataFrom(pair.source.get());
    TkDataMarker* marker = markersOf(target)[kind.type];
    const QStringList before = held(target);

    {
        WriteFaults faults(*target.DVDatabase(), 0, WriteFaults::Commits::fail);
        EXPECT_THROW(target.changeDataMarkerIDGUID(marker, newID), EkException);
    }
    EXPECT_EQ(held(target), before);
    // Failing at each write in turn, until none is left to fail at and the change succeeds.
    for (int step = 1;; ++step) {
        ASSERT_LT(step, 50) << "the change never succeeds";
        const QStringList file = freshLoad(target.FileName());
        WriteFaults faults(*target.DVDatabase(), step);
        try {
            target.changeDataMarkerIDGUID(marker, newID);
            break;
        } catch (const EkException&) {
        }
        EXPECT_EQ(held(target), before) << "write " << step;
        EXPECT_EQ(file, before);
    }
    EXPECT_EQ(freshLoad(target.FileName()), held(target));
    int linked = 0;
    for (const TkImageElement* item : kind.items(target))
        if (item->DataMarkerIDGUID() == newID && item->DataMarker() == marker)
            ++linked;
    EXPECT_GE(linked, 3);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MergeOfARekeyedMarker, testing::ValuesIn(kinds()),
                         [](const testing::TestParamInfo<Kind>& aInfo) {
                             return aInfo.param.name;
                         });
