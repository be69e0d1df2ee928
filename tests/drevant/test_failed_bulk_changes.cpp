// A change that writes rows of a logging project runs in one savepoint: when one of its
// writes or its commit fails, or a change it belongs to fails after it, the file rolls back,
// and memory goes back with it. After the failure the project in memory holds what a fresh
// load of its file gives (the same objects, links and records), the file and the photographs
// are as they were, and the next save writes nothing of the failed change.
#include "core/ek_exception.h"
#include "core/scope_exit.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

using namespace dvtest;
using testsupport::TempFolder;

namespace {

// Every row of every table of the file, as text, sorted: what the file holds. Read through
// SQLite (a second descriptor opened and closed on a file SQLite has open would drop its
// locks).
QStringList rowsOf(const QString& aFileName)
{
    sqlite3* db = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(QFile::encodeName(aFileName).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("cannot be read")};
    }
    QStringList tables;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement,
                       nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        tables << QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    for (const QString& table : tables) {
        const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + "\"";
        sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList columns{table};
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, i));
                columns
                    << (sqlite3_column_type(statement, i) == SQLITE_NULL
                            ? QStringLiteral("NULL")
                            : QString::fromLatin1(
                                  QByteArray(blob, sqlite3_column_bytes(statement, i)).toHex()));
            }
            rows << columns.join(QLatin1Char(' '));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    rows.sort();
    return rows;
}

// The project of the failed-change table in aFolder: the project built() makes, and on
// photograph a more items on its first segment beyond x 250 (a structure, a point item, a
// discrete interval, and one that ends on the second segment), a structure on the second, a
// third segment right after the second, running down to the right, with one item of every
// kind; on photograph b two more segments that follow each other from the right of one row to
// the left of the next, with a point item and an interval on them; a photograph in/c.jpg to be
// taken in, an undistorted photograph a.jpg, and in
// source/ a project to merge into it (makeMergeSource); the segments listed in core order (the
// three of a first); loaded and saved once, then closed. Joined to the third, the second
// segment turns, and the items on it move with it.
void buildTableProject(const QString& aFolder)
{
    Model model;
    QString fileName;
    {
        auto project = built(model, aFolder);
        TkDVProject& p = *project;
        const Markers m = markersOf(p);
        TkImage* a = p.ImageContainer()->Image(0);
        TkSegment* first = p.SegmentLog()->Segment(0);
        TkSegment* second = p.SegmentLog()->Segment(1);
        p.StructureLog()->PlaceStructure(m[3], first, FPoint(350, 200));
        p.PointItemLog()->PlacePointItem(m[2], first, FPoint(330, 200));
        p.DiscIntervalLog()->PlaceInterval(m[5], first, FPoint(360, 200));
        p.DiscIntervalLog()->PlaceInterval(m[5], first, a, FPoint(390, 200), second, a,
                                           FPoint(650, 200));
        p.StructureLog()->PlaceStructure(m[3], second, FPoint(750, 200));
        TkSegment* third = p.SegmentLog()->PlaceSegment(m[7], a, FPoint(820, 200));
        third->setEndPoint(FPoint(950, 230));
        p.StructureLog()->PlaceStructure(m[3], third, FPoint(900, 200));
        p.PointItemLog()->PlacePointItem(m[2], third, FPoint(860, 200));
        p.ContIntervalLog()->PlaceEndPoint(m[4], third, FPoint(880, 200));
        p.DiscIntervalLog()->PlaceInterval(m[5], third, FPoint(920, 200));
        // Photograph b has no tray dividers: its core lies in rows one core diameter apart.
        // Above its segments, a segment at the right of a row and the next at the left of the
        // row below, with an interval from the one to the other.
        TkImage* b = p.ImageContainer()->Image(1);
        TkSegment* right = p.SegmentLog()->PlaceSegment(m[7], b, FPoint(600, 50));
        right->setEndPoint(FPoint(900, 50));
        TkSegment* left = p.SegmentLog()->PlaceSegment(m[7], b, FPoint(20, 120));
        left->setEndPoint(FPoint(300, 120));
        p.PointItemLog()->PlacePointItem(m[2], left, FPoint(100, 120));
        p.DiscIntervalLog()->PlaceInterval(m[5], right, b, FPoint(700, 50), left, b,
                                           FPoint(200, 120));
        p.ImageContainer()->GoToImage(a);
        p.Core()->DoFullCalculation();
        // In core order, as placing along depths sorts them (in memory only).
        p.SegmentLog()->SortSegmentsByCoreIdx();
        p.Save();
        fileName = p.FileName();
    }
    writePhoto(aFolder + QStringLiteral("/in/c.jpg"));
    writePhoto(aFolder + QStringLiteral("/Undistorted/a.jpg"), 8, 6, 0xFF00FF00);
    open(model, fileName)->Save();
    makeMergeSource(model, aFolder, aFolder + QStringLiteral("/source"));
}

// A change of the table; it may select segments first (selection is not stored).
struct Change {
    std::string name;
    std::function<void(TkDVProject&)> change;
};

std::vector<Change> changes()
{
    std::vector<Change> c;
    // Every image, item and survey of the other project, overwriting those of the same
    // identity (the project's own photographs of image a too) and adding the others.
    c.push_back({"MergeAnotherProject", [](TkDVProject& p) {
                     Model model;
                     auto source =
                         open(model, p.FilePath() + QStringLiteral("/source/Hole.Lumavex"));
                     p.MergeDataFrom(source.get());
                 }});
    // An interval of the project's own from its first segment to its second, and then a merge
    // of the other project, whose first segment lies beyond its third, traced right to left:
    // the segment is turned round, and the project's interval and the other's of the same two
    // segments are put in order, each saved again.
    c.push_back({"MergeMovingSegmentsUnderIntervals", [](TkDVProject& p) {
                     Model model;
                     auto source =
                         open(model, p.FilePath() + QStringLiteral("/source/Hole.Lumavex"));
                     TkSegment* moved = source->SegmentLog()->Segment(0);
                     moved->setStartPoint(FPoint(990, 200));
                     moved->setEndPoint(FPoint(960, 200));
                     kRunInSavepoint(p.Database(), [&]() {
                         TkImage* a = p.ImageContainer()->Image(0);
                         p.DiscIntervalLog()->PlaceInterval(
                             markersOf(p)[5], p.SegmentLog()->Segment(0), a, FPoint(300, 200),
                             p.SegmentLog()->Segment(1), a, FPoint(700, 200));
                         p.MergeDataFrom(source.get());
                     });
                 }});
    static const char* const kKinds[] = {"",          "FreeItem", "PointItem",
                                         "Structure", "EndPoint", "Interval",
                                         "CoreBlock", "Segment",  "Spacer"};
    for (std::size_t type = 1; type <= 8; ++type) {
        c.push_back({std::string("RekeyMarkerOf") + kKinds[type], [type](TkDVProject& p) {
                         p.changeDataMarkerIDGUID(markersOf(p)[type], kNewGuid());
                     }});
    }
    c.push_back({"RemoveFreeItems", [](TkDVProject& p) {
                     p.FreeItemLog()->RemoveFreeItems(p.FreeItemLog()->FreeItems());
                 }});
    c.push_back({"RemovePointItems", [](TkDVProject& p) {
                     p.PointItemLog()->RemovePointItems(p.PointItemLog()->Items());
                 }});
    c.push_back({"RemoveStructures", [](TkDVProject& p) {
                     p.StructureLog()->RemoveStructures(p.StructureLog()->Structures());
                 }});
    c.push_back({"RemoveEndPoints", [](TkDVProject& p) {
                     p.ContIntervalLog()->RemoveEndPoints(p.ContIntervalLog()->EndPoints());
                 }});
    c.push_back({"RemoveEndPointsOfMarker",
                 [](TkDVProject& p) { p.ContIntervalLog()->RemoveAllItems(markersOf(p)[4]); }});
    c.push_back({"RemoveIntervals", [](TkDVProject& p) {
                     p.DiscIntervalLog()->RemoveIntervals(p.DiscIntervalLog()->DiscreteIntervals());
                 }});
    c.push_back({"RemoveCoreBlocks", [](TkDVProject& p) {
                     p.CoreBlockLog()->RemoveCoreBlocks(p.CoreBlockLog()->CoreBlocks());
                 }});
    c.push_back({"ClearCoreBlocks", [](TkDVProject& p) { p.CoreBlockLog()->Clear(); }});
    c.push_back({"RemoveSegments", [](TkDVProject& p) {
                     p.SegmentLog()->RemoveSegments(p.SegmentLog()->Segments());
                 }});
    c.push_back({"RemoveSegment", [](TkDVProject& p) {
                     p.SegmentLog()->RemoveSegment(p.SegmentLog()->Segment(0));
                 }});
    c.push_back({"RemoveSpacers",
                 [](TkDVProject& p) { p.SpacerLog()->RemoveSpacers(p.SpacerLog()->Spacers()); }});
    c.push_back({"RemoveImage", [](TkDVProject& p) {
                     p.ImageContainer()->RemoveImage(p.ImageContainer()->Image(0), true);
                 }});
    c.push_back({"CutSegment", [](TkDVProject& p) {
                     p.SegmentLog()->CutSegment(p.SegmentLog()->Segment(0), FPoint(250, 230));
                 }});
    c.push_back({"JoinSegments", [](TkDVProject& p) {
                     // The second and third segments of photograph a follow each other.
                     p.SegmentLog()->Segment(1)->setSelected(true);
                     p.SegmentLog()->Segment(2)->setSelected(true);
                     p.SegmentLog()->SegmentsJoin();
                 }});
    c.push_back({"JoinSegmentsTurningRound", [](TkDVProject& p) {
                     // Joined, the first segment of photograph b runs back to the left: it is
                     // turned round, and the interval on it with it. The join works on the
                     // active photograph; a is active again afterwards.
                     TkImage* a = p.ImageContainer()->Image(0);
                     TkImage* b = p.ImageContainer()->Image(1);
                     const ScopeExit backToA([&]() { p.ImageContainer()->GoToImage(a); });
                     p.ImageContainer()->GoToImage(b);
                     for (TkSegment* s : p.SegmentLog()->Segments())
                         s->setSelected(s->Image() == b && s->StartPoint().Y < 200);
                     p.SegmentLog()->SegmentsJoin();
                 }});
    c.push_back({"PlaceEndPointsAlongDepths", [](TkDVProject& p) {
                     const auto& depths = p.SegmentLog()->Segment(0)->StdDepthInterval();
                     p.ContIntervalLog()->PlaceDataMarkerByBHDepth(markersOf(p)[4], true,
                                                                   depths.fStartDepthM + 0.05,
                                                                   depths.fEndDepthM - 0.05, 0.1);
                 }});
    c.push_back({"PlaceCoreBlockOnADepth", [](TkDVProject& p) {
                     p.CoreBlockLog()->PlaceCoreBlock(markersOf(p)[6], p.ImageContainer()->Image(1),
                                                      FPoint(900, 200), false);
                 }});
    c.push_back({"AddDepthToABlock", [](TkDVProject& p) { p.CoreBlockLog()->AddDepth(0, 30.0); }});
    c.push_back(
        {"AddDepthOfANewBlock", [](TkDVProject& p) { p.CoreBlockLog()->AddDepth(-1, 31.0); }});
    // Changes of one row, which a failing change they belong to must take back too.
    c.push_back({"AddImage", [](TkDVProject& p) {
                     p.ImageContainer()->AddImage(p.FilePath() + QStringLiteral("/in/c.jpg"));
                 }});
    c.push_back({"PlaceSegment", [](TkDVProject& p) {
                     p.SegmentLog()->PlaceSegment(markersOf(p)[7], p.ImageContainer()->Image(1),
                                                  FPoint(900, 300));
                 }});
    c.push_back({"PlaceSpacer", [](TkDVProject& p) {
                     p.SpacerLog()->PlaceSpacer(markersOf(p)[8], p.ImageContainer()->Image(1),
                                                FPoint(900, 300));
                 }});
    c.push_back({"PlaceNewCoreBlock", [](TkDVProject& p) {
                     p.CoreBlockLog()->PlaceCoreBlock(markersOf(p)[6], p.ImageContainer()->Image(1),
                                                      FPoint(900, 300), true);
                 }});
    c.push_back({"PlaceStructure", [](TkDVProject& p) {
                     p.StructureLog()->PlaceStructure(markersOf(p)[3], p.SegmentLog()->Segment(1),
                                                      FPoint(550, 200));
                 }});
    c.push_back({"PlacePointItem", [](TkDVProject& p) {
                     p.PointItemLog()->PlacePointItem(markersOf(p)[2], p.SegmentLog()->Segment(1),
                                                      FPoint(550, 200));
                 }});
    c.push_back({"PlaceEndPoint", [](TkDVProject& p) {
                     p.ContIntervalLog()->PlaceEndPoint(markersOf(p)[4], p.SegmentLog()->Segment(1),
                                                        FPoint(550, 200));
                 }});
    c.push_back({"PlaceEndPointOnAnImage", [](TkDVProject& p) {
                     p.ContIntervalLog()->PlaceEndPoint(
                         markersOf(p)[4], p.ImageContainer()->Image(1), FPoint(550, 400));
                 }});
    c.push_back({"PlaceInterval", [](TkDVProject& p) {
                     p.DiscIntervalLog()->PlaceInterval(markersOf(p)[5], p.SegmentLog()->Segment(1),
                                                        FPoint(550, 200));
                 }});
    c.push_back({"PlaceFreeItem", [](TkDVProject& p) {
                     p.FreeItemLog()->PlaceFreeItem(markersOf(p)[1], FPoint(20, 20));
                 }});
    return c;
}

void PrintTo(const Change& aChange, std::ostream* aOut)
{
    *aOut << aChange.name;
}

class FailedChange : public testing::TestWithParam<Change> {};

} // namespace

// Each change of the table, counted where it succeeds (one commit, n writes), then made to
// fail at its first, second, ... n-th write, at its commit, and after it has succeeded inside
// an enclosing change that fails: each time on a fresh copy of the project. After every
// failure memory holds what a fresh load of the file gives, the file holds the rows it held
// and the photographs are as they were; a save then writes nothing of the change.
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
        writes = counting.writes();
        EXPECT_EQ(commits.commits, 1);
        ASSERT_GT(writes, 0);
        EXPECT_NE(held(*p), before);
    }

    enum Failure { atWrite, atCommit, enclosing };
    for (int step = 1; step <= writes + 2; ++step) {
        const Failure failure = step <= writes       ? atWrite
                                : step == writes + 1 ? atCommit
                                                     : enclosing;
        SCOPED_TRACE(failure == atWrite    ? QStringLiteral("write %1").arg(step).toStdString()
                     : failure == atCommit ? std::string("commit")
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
