// A change that writes several rows of a logging project runs in one savepoint: when one of
// its writes fails the file rolls back, and memory goes back with it. After the failure the
// project in memory holds what a fresh load of its file gives (the same objects, links and
// records), so the next save writes nothing of the failed change; the photographs a failed
// merge copied are gone again and those that were there stay.
#include "core/ek_exception.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/project/tk_db_path_survey_container.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_map_grid.h"
#include "test_end_point_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <iterator>
#include <vector>

using testsupport::TempFolder;

namespace {

class Model : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("logger"); }
};

QString id(const TkPersistent* aObject)
{
    return aObject ? kGuidToString(aObject->IDGUID()) : QStringLiteral("-");
}

QString hashOf(const QByteArray& aBytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(aBytes, QCryptographicHash::Md5).toHex().left(16));
}

// The object's record as a short hash.
QString record(const TkPersistent* aObject)
{
    return hashOf(aObject->SaveToBytes());
}

// What a project holds, one line per object: its identity, what it is linked to and its
// record. The kinds whose rows keep no order are sorted.
QStringList held(const TkDVProject& p)
{
    QStringList s;
    s << QStringLiteral("format %1 %2").arg(id(p.LogFormat()), record(p.LogFormat()));
    s << QStringLiteral("active image %1").arg(p.ImageContainer()->getActiveImageIdx());
    for (const TkImage* i : p.ImageContainer()->Images())
        s << QStringLiteral("image %1 %2 frame %3").arg(id(i), record(i), id(i->FrameDim()));
    const auto element = [](const char* aKind, const TkImageElement* e, const TkPersistent* seg) {
        return QStringLiteral("%1 %2 %3 img %4 dm %5 seg %6")
            .arg(QLatin1String(aKind), id(e), record(e), id(e->Image()), id(e->DataMarker()),
                 id(seg));
    };
    for (const TkSegment* c : p.SegmentLog()->Segments())
        s << element("segment", c, nullptr);
    for (const TkCoreBlock* c : p.CoreBlockLog()->CoreBlocks())
        s << element("block", c, nullptr);
    for (const TkSpacer* c : p.SpacerLog()->Spacers())
        s << element("spacer", c, nullptr);
    for (const TkFreeItem* f : p.FreeItemLog()->FreeItems())
        s << element("free", f, nullptr);
    QStringList unordered;
    for (const TkStructure* c : p.StructureLog()->Structures())
        unordered << element("structure", c, c->Segment());
    for (const TkPointItem* c : p.PointItemLog()->Items())
        unordered << element("point", c, c->Segment());
    for (const TkContinuousIntervalEndPoint* c : p.ContIntervalLog()->EndPoints())
        unordered << element("end", c, c->Segment());
    for (const TkDiscreteInterval* c : p.DiscIntervalLog()->DiscreteIntervals())
        unordered << QStringLiteral("interval %1 %2 start %3 end %4")
                         .arg(id(c), record(c), element("point", c->StartPoint(),
                                                        c->StartPoint()->Segment()),
                              element("point", c->EndPoint(), c->EndPoint()->Segment()));
    unordered.sort();
    s << unordered;
    for (const TkPathSurvey* v : p.PathSurveyContainer()->PathSurveys())
        s << QStringLiteral("survey %1 %2 grid %3").arg(id(v), record(v), id(v->MapGrid()));
    s << QStringLiteral("active survey %1").arg(p.PathSurveyContainer()->ActivePathSurveyIdx());
    return s;
}

// The project of aFileName, loaded.
std::unique_ptr<TkDVProject> open(Model& aModel, const QString& aFileName)
{
    auto p = std::make_unique<TkDVProject>(&aModel);
    p->setFileName(aFileName);
    p->OpenFile(aFileName);
    p->Load();
    return p;
}

// What a fresh load of the project file gives.
QStringList freshLoad(const QString& aFileName)
{
    Model model;
    return held(*open(model, aFileName));
}

// The photographs under a project folder, each with a hash of its content.
QStringList photographs(const QString& aFolder)
{
    QStringList s;
    for (const QString& sub : {QStringLiteral("Raw"), QStringLiteral("Undistorted")}) {
        const QDir dir(aFolder + QLatin1Char('/') + sub);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QFile file(dir.filePath(name));
            s << QStringLiteral("%1/%2 %3")
                     .arg(sub, name, file.open(QIODevice::ReadOnly) ? hashOf(file.readAll())
                                                                    : QStringLiteral("?"));
        }
    }
    return s;
}

// The data marker of each data type of the project's log format (index = the type).
using Markers = std::array<TkDataMarker*, 9>;

Markers markersOf(const TkDVProject& p)
{
    Markers m{};
    for (TkDataMarker* marker : p.LogFormat()->DataMarkerContainer()->DataMarkers())
        if (marker->DataType() < m.size() && !m[marker->DataType()])
            m[marker->DataType()] = marker;
    return m;
}

// A photograph of aFolder/in taken into the project, with a usable geometry; active.
TkImage* addPhotograph(TkDVProject& p, const QString& aFolder, const QString& aName,
                       TkFrameDim* aFrame)
{
    const QString source = aFolder + QStringLiteral("/in/") + aName;
    dvtest::writePhoto(source, 8, 6, 0xFF000000u | static_cast<QRgb>(qHash(aName) & 0xFFFFFF));
    TkImage* image = p.ImageContainer()->AddImage(source);
    const RkFPoint corners[] = {FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500), FPoint(0, 500)};
    for (int i = 0; i < 4; ++i)
        image->UFrame()->setPoints(i, corners[i]);
    image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    image->setFrameDim(aFrame);
    image->Geometry()->setCoreDiamM(0.06);
    p.ImageContainer()->GoToImage(image);
    return image;
}

// Two segments on aImage and on them one of every kind of logged item, a core block, a
// spacer and a free item.
void logOn(TkDVProject& p, TkImage* aImage, const Markers& m, double aDepth)
{
    std::vector<TkSegment*> segs;
    for (double x : {100.0, 500.0}) {
        TkSegment* s = p.SegmentLog()->PlaceSegment(m[7], aImage, FPoint(x, 200));
        s->setEndPoint(FPoint(x + 300, 200));
        segs.push_back(s);
    }
    p.CoreBlockLog()->PlaceCoreBlock(m[6], aImage, FPoint(50, 200), true)->setCoreBlockDepthM(aDepth);
    p.SpacerLog()->PlaceSpacer(m[8], aImage, FPoint(450, 200))->setLengthM(0.04);
    p.Core()->DoFullCalculation();
    p.StructureLog()->PlaceStructure(m[3], segs[0], FPoint(200, 200));
    p.PointItemLog()->PlacePointItem(m[2], segs[1], FPoint(600, 200));
    p.ContIntervalLog()->PlaceEndPoint(m[4], segs[0], FPoint(300, 200));
    p.DiscIntervalLog()->PlaceInterval(m[5], segs[1], FPoint(700, 200));
    p.FreeItemLog()->PlaceFreeItem(m[1], FPoint(10, aDepth));
}

// A project "Hole" in aFolder: photographs a.jpg and b.jpg, each logged on as logOn does (so
// two of every kind, four segments), a core block with only its depth, two path surveys in a
// grid of the log format; saved.
void build(TkDVProject& p, const QString& aFolder)
{
    p.setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
    p.MakeNewIDGUID();
    p.LogFormat()->MakeNewIDGUID();
    p.OpenFile(p.FileName());
    p.Save();
    for (quint8 type = 1; type <= 8; ++type)
        p.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("type %1").arg(type),
                                                            type);
    const Markers m = markersOf(p);
    TkFrameDim* frame =
        p.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
    logOn(p, addPhotograph(p, aFolder, QStringLiteral("a.jpg"), frame), m, 12.5);
    logOn(p, addPhotograph(p, aFolder, QStringLiteral("b.jpg"), frame), m, 14.0);
    p.CoreBlockLog()->AddDepth(-1, 25.5);
    TkMapGrid* grid = p.LogFormat()->MapGridContainer()->AddMapGrid(
        QStringLiteral("Mine grid"), RkVector{1000.0, 2000.0, 0.0}, 0.25);
    for (const char* name : {"Gyro", "Planned"})
        p.PathSurveyContainer()->MakeNewPathSurvey(QLatin1String(name), -60.0, 120.0)
            ->setMapGrid(grid);
    p.SetCollarCoordinates(RkVector{10.0, 20.0, 300.0}, grid);
    p.Core()->DoFullCalculation();
    p.Save();
}

// The project build() makes in aFolder, loaded from its file and saved once: the parts of
// records that a load gives identities of their own (nested records stored without one)
// then stand in the file as in memory, and records compare byte for byte with a fresh load.
std::unique_ptr<TkDVProject> built(Model& aModel, const QString& aFolder)
{
    QString fileName;
    {
        TkDVProject p(&aModel);
        build(p, aFolder);
        fileName = p.FileName();
    }
    auto p = open(aModel, fileName);
    p->Save();
    return p;
}

// The table of the items of each data type (the index).
const char* const kTableOfType[] = {"",           "FreeItems",  "PointItems",
                                    "Structures", "ContIntervals", "DiscIntervals",
                                    "CoreBlocks", "Segments",   "Spacers"};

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
