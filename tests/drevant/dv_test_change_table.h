#pragma once
// The table of changes that write rows of a logging project at once (a merge, the re-keying of a
// marker, removals, a cut and a join, placements of every kind, an image taken in), each run on
// the project buildTableProject() makes, and what the file holds, row by row, to compare a file
// with itself before and after.
#include "core/scope_exit.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "dv_test_logged_project.h"

#include <sqlite3.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace dvtest {

// Every row of every table of the file, as text, sorted: what the file holds. Read through
// SQLite (a second descriptor opened and closed on a file SQLite has open would drop its
// locks).
inline QStringList rowsOf(const QString& aFileName)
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

// The project of the change table in aFolder: the project built() makes, and on
// photograph a more items on its first segment beyond x 250 (a structure, a point item, a
// discrete interval, and one that ends on the second segment), a structure on the second, a
// third segment right after the second, running down to the right, with one item of every
// kind; on photograph b two more segments that follow each other from the right of one row to
// the left of the next, with a point item and an interval on them; a photograph in/c.jpg to be
// taken in, an undistorted photograph a.jpg, and in source/ a project to merge into it
// (makeMergeSource); the segments listed in core order (the
// three of a first); loaded and saved once, then closed. Joined to the third, the second
// segment turns, and the items on it move with it.
inline void buildTableProject(const QString& aFolder)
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

// A change of the table; it may select segments first (selection is not stored). It commits
// once, and a merge once more, when the photographs it staged are in their places.
struct Change {
    std::string name;
    std::function<void(TkDVProject&)> change;
    int commits = 1;
};

inline std::vector<Change> changes()
{
    std::vector<Change> c;
    // Every image, item and survey of the other project, overwriting those of the same
    // identity (the project's own photographs of image a too) and adding the others.
    c.push_back({"MergeAnotherProject", [](TkDVProject& p) {
                     Model model;
                     auto source =
                         open(model, p.FilePath() + QStringLiteral("/source/Hole.Lumavex"));
                     p.MergeDataFrom(source.get());
                 },
                 2});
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
                 },
                 2});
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
    // A segment running steeply down at the right of photograph b, and an interval from the
    // second segment of b to its top; cut near its top, the steep segment comes before that
    // segment in core order (b has no tray dividers: the steep one's middle is a row higher),
    // and the interval is saved again with its points exchanged.
    c.push_back({"CutSegmentMovingItInCoreOrder", [](TkDVProject& p) {
                     kRunInSavepoint(p.Database(), [&]() {
                         TkImage* b = p.ImageContainer()->Image(1);
                         TkSegment* second = nullptr;
                         for (TkSegment* s : p.SegmentLog()->Segments())
                             if (s->Image() == b && s->StartPoint().X == 500.0)
                                 second = s;
                         TkSegment* steep =
                             p.SegmentLog()->PlaceSegment(markersOf(p)[7], b, FPoint(960, 120));
                         steep->setEndPoint(FPoint(990, 280));
                         steep->SaveToDB(p.Database());
                         p.DiscIntervalLog()->PlaceInterval(markersOf(p)[5], second, b,
                                                            FPoint(700, 200), steep, b,
                                                            FPoint(961.5, 128));
                         p.SegmentLog()->CutSegment(steep, FPoint(963, 136));
                     });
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

inline void PrintTo(const Change& aChange, std::ostream* aOut)
{
    *aOut << aChange.name;
}

} // namespace dvtest
