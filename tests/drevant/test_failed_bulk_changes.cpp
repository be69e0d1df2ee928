// A change that writes rows of a logging project runs in one savepoint: when one of its
// writes or its commit fails, or a change it belongs to fails after it, the file rolls back,
// and memory goes back with it. After the failure the project in memory holds what a fresh
// load of its file gives (the same objects, links and records), the file and the photographs
// are as they were, and the next save writes nothing of the failed change.
#include "core/ek_exception.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "dv_test_change_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

using namespace dvtest;
using testsupport::TempFolder;

namespace {

class FailedChange : public testing::TestWithParam<Change> {};

} // namespace

// Each change of the table, counted where it succeeds (one commit, n writes), then made to
// fail at its first, second, ... n-th write, at its first write while every commit fails too
// (putting the file back then ends in a commit that fails), at its commit, and after it has
// succeeded inside an enclosing change that fails: each time on a fresh copy of the project.
// After every failure memory holds what a fresh load of the file gives, the file holds the rows
// it held, the photographs are as they were and the connection is out of every transaction; a
// save then writes nothing of the change.
TEST_P(FailedChange, AtAnyWriteAtItsCommitOrWithinAFailingChangeLeavesMemoryAsTheFile)
{
    const Change& c = GetParam();
    TempFolder folder;
    const QString base = folder.file(QStringLiteral("base"));
    buildTableProject(base);
    int count = 0;
    const auto copy = [&]() {
        const QString to = folder.file(QStringLiteral("copy%1").arg(++count));
        testsupport::copyFolder(base, to);
        return to;
    };

    int writes = 0;
    {
        Model model;
        auto p = open(model, copy() + QStringLiteral("/Hole.Lumavex"));
        const QStringList before = held(*p);
        WriteFaults counting(*p->DVDatabase());
        dvtest::CommitCounter commits(*p->DVDatabase());
        c.change(*p);
        EXPECT_TRUE(p->DVDatabase()->SQLiteDB().InAutocommit());
        writes = counting.writes();
        EXPECT_EQ(commits.commits, c.commits);
        ASSERT_GT(writes, 0);
        EXPECT_NE(held(*p), before);
    }

    enum Failure { atWrite, atWriteAndCommits, atCommit, enclosing };
    for (int step = 1; step <= writes + 3; ++step) {
        const Failure failure = step <= writes       ? atWrite
                                : step == writes + 1 ? atWriteAndCommits
                                : step == writes + 2 ? atCommit
                                                     : enclosing;
        SCOPED_TRACE(failure == atWrite ? QStringLiteral("write %1").arg(step).toStdString()
                     : failure == atWriteAndCommits ? std::string("write 1 and every commit")
                     : failure == atCommit          ? std::string("commit")
                                                    : std::string("enclosing change"));
        Model model;
        const QString where = copy();
        auto project = open(model, where + QStringLiteral("/Hole.Lumavex"));
        TkDVProject& p = *project;
        const QStringList before = held(p);
        const QStringList rows = rowsOf(p.FileName());
        const QStringList files = photographs(where);
        ASSERT_EQ(freshLoad(p.FileName()), before);
        if (failure == atWrite) {
            WriteFaults faults(*p.DVDatabase(), step);
            EXPECT_THROW(c.change(p), EkException);
        } else if (failure == atWriteAndCommits) {
            WriteFaults faults(*p.DVDatabase(), 1, WriteFaults::Commits::fail);
            EXPECT_THROW(c.change(p), EkException);
        } else if (failure == atCommit) {
            WriteFaults faults(*p.DVDatabase(), 0, WriteFaults::Commits::fail);
            EXPECT_THROW(c.change(p), EkException);
        } else {
            EXPECT_THROW(kRunInSavepoint(p.Database(),
                                         [&]() {
                                             c.change(p);
                                             throw EkException(
                                                 QStringLiteral("The enclosing change failed."));
                                         }),
                         EkException);
        }
        EXPECT_TRUE(p.DVDatabase()->SQLiteDB().InAutocommit());
        EXPECT_EQ(held(p), before);
        EXPECT_EQ(rowsOf(p.FileName()), rows);
        EXPECT_EQ(photographs(where), files);
        p.Save();
        EXPECT_EQ(freshLoad(p.FileName()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChange, FailedChange, testing::ValuesIn(changes()),
                         [](const testing::TestParamInfo<Change>& aInfo) {
                             return aInfo.param.name;
                         });

// A merge that failed leaves nothing in the way of the next one: the same merge then copies in
// every image, item and survey of the other project that the project lacked (a photograph c.jpg
// with what is logged on it and a survey), with their photographs, and memory holds what the
// file holds.
TEST(FailedBulkChange, AMergeAfterOneThatFailedMergesEverything)
{
    TempFolder folder;
    Model model;
    MergePair pair = mergePair(model, folder.path());
    TkDVProject& target = *pair.target;
    const QStringList before = held(target);
    const QStringList files = photographs(pair.targetFolder);
    {
        WriteFaults faults(*target.DVDatabase(), 0, WriteFaults::Commits::fail);
        EXPECT_THROW(target.MergeDataFrom(pair.source.get()), EkException);
    }
    ASSERT_EQ(held(target), before);

    target.MergeDataFrom(pair.source.get());
    const QStringList merged = held(target);
    EXPECT_EQ(merged.size(), before.size() + 11);
    EXPECT_EQ(freshLoad(target.FileName()), merged);
    EXPECT_EQ(photographs(pair.targetFolder).size(), files.size() + 2);
}

// Fixing the direction of segments traced right to left saves each one turned round (a load
// turns them round as well, so memory is compared with itself here): when its first or second
// write or its commit fails, neither is turned in memory or in the file; then it succeeds.
TEST(FailedBulkChange, FixingSegmentDirectionsThatFailsTurnsNothing)
{
    for (int failAt : {1, 2, 3}) {
        SCOPED_TRACE(failAt == 3 ? std::string("commit") : std::to_string(failAt));
        TempFolder folder;
        Model model;
        auto project = built(model, folder.path());
        TkDVProject& p = *project;
        const std::vector<TkSegment*> backwards = {p.SegmentLog()->Segment(0),
                                                   p.SegmentLog()->Segment(2)};
        for (TkSegment* s : backwards)
            s->setStartPoint(FPoint(s->EndPoint().X + 50, 200));
        p.Save();
        const QStringList before = held(p);
        const QStringList rows = rowsOf(p.FileName());
        if (failAt < 3) {
            WriteFaults faults(*p.DVDatabase(), failAt);
            EXPECT_THROW(p.SegmentLog()->FixSegmentLineDirections(), EkException);
        } else {
            WriteFaults faults(*p.DVDatabase(), 0, WriteFaults::Commits::fail);
            EXPECT_THROW(p.SegmentLog()->FixSegmentLineDirections(), EkException);
        }
        EXPECT_EQ(held(p), before);
        EXPECT_EQ(rowsOf(p.FileName()), rows);
        for (TkSegment* s : backwards)
            EXPECT_GT(s->StartPoint().X, s->EndPoint().X);

        p.SegmentLog()->FixSegmentLineDirections();
        for (TkSegment* s : backwards)
            EXPECT_LT(s->StartPoint().X, s->EndPoint().X);
    }
}

// A change refused by its own step (a segment placed on a photograph without a usable scale)
// has taken the file's write lock; when ending its transaction then fails at the commit, the
// connection is still left out of every transaction: the changes and the save that follow are
// committed, and a reopen has them.
TEST(FailedBulkChange, ARefusedChangeWhoseCommitFailsLeavesNoTransactionOpen)
{
    TempFolder folder;
    Model model;
    auto project = built(model, folder.path());
    TkDVProject& p = *project;
    const QString photo = folder.file(QStringLiteral("in/unscaled.jpg"));
    writePhoto(photo);
    TkImage* unscaled = p.ImageContainer()->AddImage(photo);
    ASSERT_NE(unscaled, nullptr);
    {
        WriteFaults faults(*p.DVDatabase(), 0, WriteFaults::Commits::fail);
        try {
            p.SegmentLog()->PlaceSegment(markersOf(p)[7], unscaled, FPoint(100, 100));
            ADD_FAILURE() << "placed";
        } catch (const EkException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Image scale not set."));
        }
        EXPECT_TRUE(p.DVDatabase()->SQLiteDB().InAutocommit());
    }
    p.FreeItemLog()->PlaceFreeItem(markersOf(p)[1], FPoint(30, 30));
    p.ImageContainer()->setActiveImageIdx(1);
    p.Save();
    EXPECT_TRUE(p.DVDatabase()->SQLiteDB().InAutocommit());
    EXPECT_EQ(freshLoad(p.FileName()), held(p));
}

// An image taken in within a change of several rows, whose own write fails, is gone again
// however that change ends: also where the change fails with it (the image's removal is no
// step that the failing change takes back).
TEST(FailedBulkChange, AnImageWhoseWriteFailsWithinAFailingChangeIsGone)
{
    TempFolder folder;
    Model model;
    auto project = built(model, folder.path());
    TkDVProject& p = *project;
    const QString photo = folder.file(QStringLiteral("in/c.jpg"));
    writePhoto(photo);
    const QStringList before = held(p);
    const QStringList files = photographs(folder.path());
    {
        FailingWrites faults(*p.DVDatabase(), QStringLiteral("Images"), QStringLiteral("INSERT"));
        EXPECT_THROW(kRunInSavepoint(p.Database(),
                                     [&]() {
                                         p.FreeItemLog()->PlaceFreeItem(markersOf(p)[1],
                                                                        FPoint(30, 30));
                                         p.ImageContainer()->AddImage(photo);
                                     }),
                     EkException);
    }
    EXPECT_EQ(held(p), before);
    EXPECT_EQ(photographs(folder.path()), files);
    EXPECT_EQ(freshLoad(p.FileName()), before);
}

namespace {

// The records of the project's images and of everything placed on them, each in full (a
// structure's pole too, to its last bit), by kind and identity; the identities of nested records
// count as blank, as held() counts them, so that a fresh load compares too.
QStringList fullRecords(const TkDVProject& p)
{
    QStringList s;
    const auto element = [&s](const char* aKind, const TkImageElement* aElement) {
        s << QStringLiteral("%1 %2 %3").arg(QLatin1String(aKind), id(aElement), record(aElement));
    };
    for (const TkImage* i : p.ImageContainer()->Images())
        s << QStringLiteral("image %1 %2").arg(id(i), record(i));
    for (const TkSegment* c : p.SegmentLog()->Segments())
        element("segment", c);
    for (const TkCoreBlock* c : p.CoreBlockLog()->CoreBlocks())
        element("block", c);
    for (const TkSpacer* c : p.SpacerLog()->Spacers())
        element("spacer", c);
    for (const TkFreeItem* c : p.FreeItemLog()->FreeItems())
        element("free", c);
    for (const TkStructure* c : p.StructureLog()->Structures()) {
        const RkVector& pole = c->AxisPlanePole();
        s << QStringLiteral("structure %1 %2 pole %3 %4 %5")
                 .arg(id(c), record(static_cast<const TkImageElement*>(c)))
                 .arg(pole.X, 0, 'g', 17)
                 .arg(pole.Y, 0, 'g', 17)
                 .arg(pole.Z, 0, 'g', 17);
    }
    for (const TkPointItem* c : p.PointItemLog()->Items())
        element("point", c);
    for (const TkContinuousIntervalEndPoint* c : p.ContIntervalLog()->EndPoints())
        element("end", c);
    for (const TkDiscreteInterval* c : p.DiscIntervalLog()->DiscreteIntervals())
        s << QStringLiteral("interval %1 %2").arg(id(c), record(c));
    s.sort();
    return s;
}

// What the undistorter applies to photograph a of the table project: its tray found 1200 pixels
// long on a photograph of 1300 x 650, so 1200 px/m. The segments on a hold their structures'
// angles while the scale changes: the structures' plane points move.
void undistortA(TkDVProject& p)
{
    p.ImageContainer()->Image(0)->applyUndistortion(
        {FPoint(0, 0), FPoint(1300, 650)},
        {FPoint(50, 25), FPoint(1250, 25), FPoint(1250, 625), FPoint(50, 625)}, 1200.0);
}

} // namespace

// An undistortion of the photograph whose segments carry items of every kind (one segment
// sloping), made to fail at its write, at its write while every commit fails, at its commit, and
// inside an enclosing change that fails after it: every record is put back as it was, byte for
// byte (the structures' plane points and poles to their last bits too), which is what a fresh
// load of the file gives; the file keeps its rows, and what a save then writes holds nothing of
// the change.
TEST(FailedBulkChange, AFailedUndistortionPutsBackEveryRecordByteForByte)
{
    TempFolder folder;
    const QString base = folder.file(QStringLiteral("base"));
    buildTableProject(base);
    enum Failure { atWrite, atWriteAndCommits, atCommit, enclosing };
    for (const Failure failure : {atWrite, atWriteAndCommits, atCommit, enclosing}) {
        SCOPED_TRACE(failure == atWrite             ? "write"
                     : failure == atWriteAndCommits ? "write and every commit"
                     : failure == atCommit          ? "commit"
                                                    : "enclosing change");
        const QString where = folder.file(QStringLiteral("copy%1").arg(failure));
        testsupport::copyFolder(base, where);
        Model model;
        auto project = open(model, where + QStringLiteral("/Hole.Lumavex"));
        TkDVProject& p = *project;
        const QStringList before = fullRecords(p);
        const QStringList rows = rowsOf(p.FileName());
        {
            Model other;
            ASSERT_EQ(fullRecords(*open(other, p.FileName())), before);
        }
        switch (failure) {
        case atWrite: {
            WriteFaults faults(*p.DVDatabase(), 1);
            EXPECT_THROW(undistortA(p), EkException);
            break;
        }
        case atWriteAndCommits: {
            WriteFaults faults(*p.DVDatabase(), 1, WriteFaults::Commits::fail);
            EXPECT_THROW(undistortA(p), EkException);
            break;
        }
        case atCommit: {
            WriteFaults faults(*p.DVDatabase(), 0, WriteFaults::Commits::fail);
            EXPECT_THROW(undistortA(p), EkException);
            break;
        }
        case enclosing:
            EXPECT_THROW(kRunInSavepoint(p.Database(),
                                         [&]() {
                                             undistortA(p);
                                             // The change moved what it is to put back.
                                             EXPECT_NE(fullRecords(p), before);
                                             throw EkException(
                                                 QStringLiteral("The enclosing change failed."));
                                         }),
                         EkException);
            break;
        }
        EXPECT_TRUE(p.DVDatabase()->SQLiteDB().InAutocommit());
        EXPECT_EQ(fullRecords(p), before);
        EXPECT_EQ(rowsOf(p.FileName()), rows);
        p.Save();
        Model other;
        EXPECT_EQ(fullRecords(*open(other, p.FileName())), before);
    }
}
