// A change that writes several rows of a logging project runs in one savepoint: when one of
// its writes fails the file rolls back, and memory goes back with it. After the failure the
// project in memory holds what a fresh load of its file gives (the same objects, links and
// records), so the next save writes nothing of the failed change; the photographs a failed
// merge copied are gone again and those that were there stay.
#include "core/ek_exception.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

using namespace dvtest;
using testsupport::TempFolder;

namespace {

// On a project built in a folder of its own, aChange fails at the aFailAt-th write aEvent to
// aTable. Memory then holds what it held before, and a save writes nothing of the change: a
// fresh load of the file holds the same.
void expectFailureLeavesMemoryAsTheFile(const char* aTable, const char* aEvent, int aFailAt,
                                        const std::function<void(TkDVProject&)>& aChange)
{
    TempFolder folder;
    Model model;
    auto project = built(model, folder.path());
    TkDVProject& p = *project;
    const QStringList before = held(p);
    {
        dvtest::FailingWrites failing(*p.DVDatabase(), QLatin1String(aTable),
                                      QLatin1String(aEvent), aFailAt);
        EXPECT_THROW(aChange(p), EkException);
    }
    EXPECT_EQ(held(p), before);
    p.Save();
    EXPECT_EQ(freshLoad(p.FileName()), before);
}

} // namespace

// A merge copies in every image, item and survey of the other project (overwriting those of
// the same identity, adding the others), with the frames and map grids they use and their
// photographs. When any of its writes fails, memory holds what the file holds again and the
// photographs it copied are gone; the same merge then succeeds.
TEST(FailedBulkChange, AMergeThatFailsLeavesMemoryAndPhotographsAsTheFile)
{
    // The second row the merge writes to each table fails.
    std::vector<const char*> tables = {"Images", "PathSurveys"};
    tables.insert(tables.end(), std::begin(kTableOfType) + 1, std::end(kTableOfType));
    for (const char* table : tables) {
        SCOPED_TRACE(table);
        TempFolder folder;
        Model model;
        // The target starts as a copy of the source: every object is there under the same
        // identity.
        TkDVProject source(&model);
        build(source, folder.file(QStringLiteral("source")));
        source.CloseFile();
        const QString targetFolder = folder.file(QStringLiteral("target"));
        QDir().mkpath(targetFolder + QStringLiteral("/Raw"));
        for (const QString& name : {QStringLiteral("Hole.Lumavex"), QStringLiteral("Raw/a.jpg"),
                                   QStringLiteral("Raw/b.jpg")})
            ASSERT_TRUE(QFile::copy(folder.file(QStringLiteral("source/") + name),
                                    targetFolder + QLatin1Char('/') + name));
        auto opened = open(model, targetFolder + QStringLiteral("/Hole.Lumavex"));
        TkDVProject& target = *opened;
        target.Save();

        // The source moves on: a photograph c.jpg (with its undistorted file) in a frame of
        // its own with everything logged on it, a survey in a grid of its own, a free item
        // moved and a block depth changed.
        source.OpenFile(source.FileName());
        const Markers m = markersOf(source);
        TkFrameDim* frame = source.LogFormat()->FrameDimContainer()->AddFrame(
            QStringLiteral("long tray"), 1.5, 0.5, 0.1);
        TkImage* c3 =
            addPhotograph(source, folder.file(QStringLiteral("source")), QStringLiteral("c.jpg"),
                          frame);
        dvtest::writePhoto(c3->getUndistortedImageFileName());
        logOn(source, c3, m, 16.0);
        TkMapGrid* grid = source.LogFormat()->MapGridContainer()->AddMapGrid(
            QStringLiteral("Second grid"), RkVector{5.0, 6.0, 0.0}, 0.5);
        source.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Acoustic"), -50.0, 90.0)
            ->setMapGrid(grid);
        source.FreeItemLog()->FreeItem(0)->setPosition(FPoint(40, 40));
        source.CoreBlockLog()->CoreBlock(0)->setCoreBlockDepthM(12.75);
        source.Core()->DoFullCalculation();
        source.Save();

        const QStringList before = held(target);
        const QStringList files = photographs(targetFolder);
        ASSERT_EQ(freshLoad(target.FileName()), before);
        {
            dvtest::FailingWrites failing(*target.DVDatabase(), QLatin1String(table),
                                          QStringLiteral("INSERT"), 2);
            EXPECT_THROW(target.MergeDataFrom(&source), EkException);
        }
        EXPECT_EQ(held(target), before);
        EXPECT_EQ(freshLoad(target.FileName()), before);
        EXPECT_EQ(photographs(targetFolder), files);

        // Nothing of the failed merge stands in the way of the next one.
        target.MergeDataFrom(&source);
        const QStringList merged = held(target);
        EXPECT_EQ(merged.size(), before.size() + 11);
        EXPECT_EQ(freshLoad(target.FileName()).size(), merged.size());
        EXPECT_EQ(photographs(targetFolder).size(), files.size() + 2);
    }
}

// Giving a data marker a new identity re-keys every item of it and the log format's row in
// one savepoint; when a write fails at any of them, every item and the marker keep their
// identities in memory as in the file, and a save afterwards writes nothing of the change.
TEST(FailedBulkChange, ARekeyThatFailsLeavesEveryItemAndTheMarkerAsTheFile)
{
    struct Case {
        std::size_t type;  // of the marker
        const char* table; // whose failAt-th row fails
        int failAt;
    };
    // The second row of the marker's items, or the log format's row after all of them.
    std::vector<Case> cases;
    for (std::size_t type = 1; type <= 8; ++type)
        cases.push_back({type, kTableOfType[type], 2});
    cases.push_back({3, "_LogFormats", 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        expectFailureLeavesMemoryAsTheFile(c.table, "INSERT", c.failAt, [&](TkDVProject& p) {
            p.changeDataMarkerIDGUID(markersOf(p)[c.type], kNewGuid());
        });
    }
}

// Removing the objects of each log marks their rows in one savepoint and frees them once it
// has committed: when the second row fails, every object stays, as in the file.
TEST(FailedBulkChange, ARemovalThatFailsKeepsEveryObject)
{
    const std::function<void(TkDVProject&)> removals[] = {
        nullptr,
        [](TkDVProject& p) { p.FreeItemLog()->RemoveFreeItems(p.FreeItemLog()->FreeItems()); },
        [](TkDVProject& p) { p.PointItemLog()->RemovePointItems(p.PointItemLog()->Items()); },
        [](TkDVProject& p) { p.StructureLog()->RemoveStructures(p.StructureLog()->Structures()); },
        [](TkDVProject& p) { p.ContIntervalLog()->RemoveEndPoints(p.ContIntervalLog()->EndPoints()); },
        [](TkDVProject& p) {
            p.DiscIntervalLog()->RemoveIntervals(p.DiscIntervalLog()->DiscreteIntervals());
        },
        [](TkDVProject& p) { p.CoreBlockLog()->RemoveCoreBlocks(p.CoreBlockLog()->CoreBlocks()); },
        [](TkDVProject& p) { p.SegmentLog()->RemoveSegments(p.SegmentLog()->Segments()); },
        [](TkDVProject& p) { p.SpacerLog()->RemoveSpacers(p.SpacerLog()->Spacers()); },
    };
    for (std::size_t type = 1; type <= 8; ++type) {
        SCOPED_TRACE(kTableOfType[type]);
        expectFailureLeavesMemoryAsTheFile(kTableOfType[type], "UPDATE", 2, removals[type]);
    }
}

// Fixing the direction of segments traced right to left saves each one swapped; when the
// second save fails, neither is swapped in memory or in the file.
TEST(FailedBulkChange, FixingSegmentDirectionsThatFailsSwapsNothing)
{
    TempFolder folder;
    Model model;
    auto project = built(model, folder.path());
    TkDVProject& p = *project;
    std::vector<TkSegment*> backwards = {p.SegmentLog()->Segment(0), p.SegmentLog()->Segment(2)};
    for (TkSegment* s : backwards)
        s->setStartPoint(FPoint(s->EndPoint().X + 50, 200));
    p.Save();
    const QStringList before = held(p);
    {
        dvtest::FailingWrites failing(*p.DVDatabase(), QStringLiteral("Segments"),
                                      QStringLiteral("INSERT"), 2);
        EXPECT_THROW(p.SegmentLog()->FixSegmentLineDirections(), EkException);
    }
    EXPECT_EQ(held(p), before);
    p.Save();
    for (TkSegment* s : backwards)
        EXPECT_GT(s->StartPoint().X, s->EndPoint().X);

    p.SegmentLog()->FixSegmentLineDirections();
    for (TkSegment* s : backwards)
        EXPECT_LT(s->StartPoint().X, s->EndPoint().X);
}

// Clearing the core blocks is one commit; placing a block where a depth was entered first,
// and entering a depth, put the block back when its row cannot be written.
TEST(FailedBulkChange, CoreBlockChangesThatFailLeaveTheBlocksAsTheFile)
{
    struct BlockCase {
        const char* name;
        const char* event;
        int failAt;
        std::function<void(TkDVProject&)> change;
    };
    const BlockCase cases[] = {
        {"clear", "UPDATE", 2, [](TkDVProject& p) { p.CoreBlockLog()->Clear(); }},
        {"place on a depth entered first", "INSERT", 1,
         [](TkDVProject& p) {
             p.CoreBlockLog()->PlaceCoreBlock(p.CoreBlockLog()->CoreBlock(0)->DataMarker(),
                                              p.ImageContainer()->Image(1), FPoint(900, 200),
                                              false);
         }},
        {"a depth of a block", "INSERT", 1,
         [](TkDVProject& p) { p.CoreBlockLog()->AddDepth(0, 30.0); }},
        {"a depth of a new block", "INSERT", 1,
         [](TkDVProject& p) { p.CoreBlockLog()->AddDepth(-1, 31.0); }},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailureLeavesMemoryAsTheFile("CoreBlocks", c.event, c.failAt, c.change);
    }

    TempFolder folder;
    Model model;
    auto project = built(model, folder.path());
    TkDVProject& p = *project;
    dvtest::CommitCounter commits(*p.DVDatabase());
    p.CoreBlockLog()->Clear();
    EXPECT_EQ(commits.commits, 1);
    EXPECT_EQ(p.CoreBlockLog()->Count(), 0);
}
