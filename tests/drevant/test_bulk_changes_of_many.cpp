// Removals of many segments, core blocks or a whole photograph mark every row first and free
// everything together once the change has committed; a merge of many core blocks that fails
// puts the list and the chain back in one pass. Whatever row of such a change fails, memory
// holds what it held before (records, links, the order of the blocks, their chain and
// statistics) and a fresh load of the file holds the same; when it succeeds, memory holds what
// a fresh load of the file holds.
#include "core/ek_exception.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using dvtest::Markers;
using dvtest::markersOf;
using dvtest::Model;
using dvtest::open;
using testsupport::TempFolder;

namespace {

QString number(double aValue)
{
    return QString::number(aValue, 'g', 17);
}

// A block's statistics as figures.
QString statistics(const TkIntervalStats& s)
{
    return QStringList{number(s.StdStartDepthM()),      number(s.StdEndDepthM()),
                       number(s.StackedStartDepthM()),  number(s.StackedEndDepthM()),
                       number(s.TotalCoreRecoveredM()), number(s.SolidCoreRecoveredM()),
                       number(s.AssignedCoreLossM()),   number(s.FracCount())}
        .join(QLatin1Char(' '));
}

// What a project holds (dvtest::held), and for the core blocks also their neighbours in the
// chain and their statistics.
QStringList held(const TkDVProject& p)
{
    QStringList s = dvtest::held(p);
    for (const TkCoreBlock* c : p.CoreBlockLog()->CoreBlocks())
        s << QStringLiteral("chain %1 prev %2 next %3 stats %4")
                 .arg(dvtest::id(c), dvtest::id(c->PrevCoreBlock()), dvtest::id(c->NextCoreBlock()),
                      statistics(*c->IntervalStats()));
    return s;
}

QStringList freshLoad(const QString& aFileName)
{
    Model model;
    return held(*open(model, aFileName));
}

// Segments in aRows rows of four on aImage, each with a point item, a structure on every
// second, an end point on every third and a discrete interval from every fourth (from the
// second on) to the next; a core block at the start and in the middle of each row, a spacer in
// the middle of the first row. Block depths count on from aDepth.
void logOn(TkDVProject& p, TkImage* aImage, const Markers& m, int aRows, double aDepth)
{
    // The free item goes on the active photograph.
    p.ImageContainer()->GoToImage(aImage);
    std::vector<TkSegment*> segs;
    for (int r = 0; r < aRows; ++r) {
        const double y = 100.0 + 100.0 * r;
        for (int k = 0; k < 4; ++k) {
            const double x = 100.0 + 220.0 * k;
            TkSegment* s = p.SegmentLog()->PlaceSegment(m[7], aImage, FPoint(x, y));
            s->setEndPoint(FPoint(x + 180.0, y));
            segs.push_back(s);
        }
        for (double x : {60.0, 530.0}) {
            aDepth += 1.5;
            p.CoreBlockLog()->PlaceCoreBlock(m[6], aImage, FPoint(x, y), true)
                ->setCoreBlockDepthM(aDepth);
        }
    }
    p.SpacerLog()->PlaceSpacer(m[8], aImage, FPoint(300, 100))->setLengthM(0.04);
    p.Core()->DoFullCalculation();
    for (std::size_t g = 0; g < segs.size(); ++g) {
        const RkFPoint mid = (segs[g]->StartPoint() + segs[g]->EndPoint()) * 0.5;
        p.PointItemLog()->PlacePointItem(m[2], segs[g], mid);
        if (g % 2 == 0)
            p.StructureLog()->PlaceStructure(m[3], segs[g], mid + FPoint(30, 0));
        if (g % 3 == 0)
            p.ContIntervalLog()->PlaceEndPoint(m[4], segs[g], mid + FPoint(-30, 0));
        if (g % 4 == 1 && g + 1 < segs.size())
            p.DiscIntervalLog()->PlaceInterval(m[5], segs[g], aImage, mid, segs[g + 1], aImage,
                                               mid + FPoint(220, 0));
    }
    p.FreeItemLog()->PlaceFreeItem(m[1], FPoint(10, 10));
}

// A project "Hole" in aFolder with photographs a.jpg (three rows: 12 segments, 6 core blocks)
// and b.jpg (one row), loaded from its file and saved once, so that memory and file agree
// record for record; its file name.
QString build(const QString& aFolder)
{
    Model model;
    QString fileName;
    {
        TkDVProject p(&model);
        p.setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
        p.MakeNewIDGUID();
        p.LogFormat()->MakeNewIDGUID();
        for (quint8 type = 1; type <= 8; ++type)
            p.LogFormat()->DataMarkerContainer()->AddDataMarker(
                QStringLiteral("type %1").arg(type), type);
        const Markers m = markersOf(p);
        TkFrameDim* frame =
            p.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
        TkImage* a = dvtest::addPhotograph(p, aFolder, QStringLiteral("a.jpg"), frame);
        TkImage* b = dvtest::addPhotograph(p, aFolder, QStringLiteral("b.jpg"), frame);
        logOn(p, a, m, 3, 10.0);
        logOn(p, b, m, 1, 30.0);
        p.Core()->DoFullCalculation();
        // Made in memory, written with one save.
        p.OpenFile(p.FileName());
        p.Save();
        fileName = p.FileName();
    }
    open(model, fileName)->Save();
    return fileName;
}

// A copy in aFolder of the project build() makes (built once), opened.
std::unique_ptr<TkDVProject> builtCopy(Model& aModel, const QString& aFolder)
{
    static const TempFolder once;
    static const QString original = build(once.path());
    testsupport::copyFolder(once.path(), aFolder);
    return open(aModel, aFolder + QLatin1Char('/') + QFileInfo(original).fileName());
}

std::vector<TkSegment*> segmentsOn(const TkDVProject& p, const TkImage* aImage)
{
    std::vector<TkSegment*> result;
    for (TkSegment* s : p.SegmentLog()->Segments())
        if (s->Image() == aImage)
            result.push_back(s);
    return result;
}

struct Failure {
    const char* table;
    const char* event;
    int failAt;
};

// On a project built in a folder of its own, aChange fails at the given write: memory then
// holds what it held before, and so does a fresh load of the file after a save.
void expectFailureLeavesMemoryAsTheFile(const Failure& aFailure,
                                        const std::function<void(TkDVProject&)>& aChange)
{
    SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                     .arg(QLatin1String(aFailure.table), QLatin1String(aFailure.event))
                     .arg(aFailure.failAt)
                     .toStdString());
    TempFolder folder;
    Model model;
    auto project = builtCopy(model, folder.path());
    TkDVProject& p = *project;
    const QStringList before = held(p);
    ASSERT_EQ(freshLoad(p.FileName()), before);
    {
        dvtest::FailingWrites failing(*p.DVDatabase(), QLatin1String(aFailure.table),
                                      QLatin1String(aFailure.event), aFailure.failAt);
        EXPECT_THROW(aChange(p), EkException);
    }
    EXPECT_EQ(held(p), before);
    p.Save();
    EXPECT_EQ(freshLoad(p.FileName()), before);
}

// After a change that succeeded and a full calculation, memory holds what the file holds.
void expectMemoryAsTheFile(TkDVProject& p)
{
    p.Core()->DoFullCalculation();
    EXPECT_EQ(held(p), freshLoad(p.FileName()));
}

// Each block is linked to its neighbours in the list; with aStatistics, its statistics are
// those of the chain as it stands.
void expectChainFollowsTheList(const TkCoreBlockLog& aLog, bool aStatistics = true)
{
    const std::vector<TkCoreBlock*> blocks = aLog.CoreBlocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i]->PrevCoreBlock(), i > 0 ? blocks[i - 1] : nullptr);
        EXPECT_EQ(blocks[i]->NextCoreBlock(), i + 1 < blocks.size() ? blocks[i + 1] : nullptr);
        if (!aStatistics)
            continue;
        const QString stats = statistics(*blocks[i]->IntervalStats());
        blocks[i]->CalculateStats();
        EXPECT_EQ(statistics(*blocks[i]->IntervalStats()), stats);
    }
}

} // namespace

// Removing the twelve segments of a photograph (named out of order, one twice), or the
// photograph itself, marks the segments' rows and then those of every item on them; whichever
// of those rows fails, every object stays as the file holds it. The same removal then succeeds.
TEST(BulkChangesOfMany, RemovingManySegmentsThatFailsAtAnyRowKeepsEveryObject)
{
    const auto removeSegments = [](TkDVProject& p) {
        std::vector<TkSegment*> named = segmentsOn(p, p.ImageContainer()->Image(0));
        std::swap(named[0], named[5]);
        std::swap(named[3], named[10]);
        named.push_back(named[1]);
        p.SegmentLog()->RemoveSegments(named);
    };
    const auto removeImage = [](TkDVProject& p) {
        p.ImageContainer()->RemoveImage(p.ImageContainer()->Image(0), false);
    };
    // The photograph's rows: 12 segments, 12 point items, 6 structures, 4 end points, 3
    // discrete intervals, 6 core blocks, 1 spacer.
    const Failure segmentRows[] = {
        {"Segments", "UPDATE", 1},       {"Segments", "UPDATE", 7},
        {"Segments", "UPDATE", 12},      {"PointItems", "UPDATE", 1},
        {"PointItems", "UPDATE", 12},    {"Structures", "UPDATE", 6},
        {"ContIntervals", "UPDATE", 4},  {"DiscIntervals", "UPDATE", 3},
    };
    for (const Failure& f : segmentRows)
        expectFailureLeavesMemoryAsTheFile(f, removeSegments);
    const Failure imageRows[] = {
        {"Images", "UPDATE", 1},       {"FreeItems", "UPDATE", 1}, {"PointItems", "UPDATE", 12},
        {"Segments", "UPDATE", 12},    {"CoreBlocks", "UPDATE", 6}, {"Spacers", "UPDATE", 1},
    };
    for (const Failure& f : imageRows)
        expectFailureLeavesMemoryAsTheFile(f, removeImage);

    for (const auto& change : {std::function<void(TkDVProject&)>(removeSegments),
                               std::function<void(TkDVProject&)>(removeImage)}) {
        TempFolder folder;
        Model model;
        auto project = builtCopy(model, folder.path());
        TkDVProject& p = *project;
        dvtest::CommitCounter commits(*p.DVDatabase());
        change(p);
        EXPECT_EQ(commits.commits, 1);
        // What lies on the other photograph stays.
        EXPECT_EQ(p.SegmentLog()->Count(), 4);
        EXPECT_EQ(p.PointItemLog()->Count(), 4);
        EXPECT_EQ(p.StructureLog()->Count(), 2);
        EXPECT_EQ(p.ContIntervalLog()->Count(), 2);
        EXPECT_EQ(p.DiscIntervalLog()->Count(), 1);
        for (TkSegment* s : p.SegmentLog()->Segments())
            EXPECT_EQ(s->Image(), p.ImageContainer()->Image(p.ImageContainer()->Count() - 1));
        // The statistics follow with the next calculation.
        expectChainFollowsTheList(*p.CoreBlockLog(), false);
        expectMemoryAsTheFile(p);
    }
}

// Removing core blocks together (a run of neighbours and single ones, named out of order)
// links the blocks on either side of each run to each other; the statistics of every block
// are those of the chain that is left. When a row fails, the chain is as it was.
TEST(BulkChangesOfMany, RemovingManyCoreBlocksLinksWhatIsLeft)
{
    const auto removeBlocks = [](TkDVProject& p) {
        const std::vector<TkCoreBlock*> b = p.CoreBlockLog()->CoreBlocks();
        ASSERT_EQ(b.size(), 8u);
        p.CoreBlockLog()->RemoveCoreBlocks({b[3], b[1], b[2], b[5], b[7], b[1]});
    };
    for (const Failure& f : {Failure{"CoreBlocks", "UPDATE", 1}, Failure{"CoreBlocks", "UPDATE", 5}})
        expectFailureLeavesMemoryAsTheFile(f, removeBlocks);

    TempFolder folder;
    Model model;
    auto project = builtCopy(model, folder.path());
    TkDVProject& p = *project;
    const std::vector<TkCoreBlock*> b = p.CoreBlockLog()->CoreBlocks();
    const std::vector<TkCoreBlock*> left = {b[0], b[4], b[6]};
    removeBlocks(p);
    EXPECT_EQ(p.CoreBlockLog()->CoreBlocks(), left);
    expectChainFollowsTheList(*p.CoreBlockLog());
    expectMemoryAsTheFile(p);

    // The rest, last first, as Clear names them.
    p.CoreBlockLog()->Clear();
    EXPECT_EQ(p.CoreBlockLog()->Count(), 0);
    expectMemoryAsTheFile(p);
}

// A merge of core blocks that overwrites every block of the project (moving some along the
// tray) and adds new ones between them fails at one of its rows: the blocks take their records
// back, the new ones are gone, and the list, the chain and the statistics are as before.
TEST(BulkChangesOfMany, ACoreBlockMergeThatFailsLeavesTheBlocksAndTheirChainAsBefore)
{
    struct Case {
        const char* name;
        int failAt; // of the merge's rows; 0: the last
    };
    for (const Case& c : {Case{"first row", 1}, Case{"a middle row", 9}, Case{"last row", 0}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        Model model;
        auto project = builtCopy(model, folder.path());
        TkDVProject& p = *project;

        // The source: the project's file, loaded, its blocks moved along and deeper, and a
        // new block after each of them.
        const QString sourceFile = folder.file(QStringLiteral("source/Hole.Lumavex"));
        QDir().mkpath(folder.file(QStringLiteral("source")));
        ASSERT_TRUE(QFile::copy(p.FileName(), sourceFile));
        auto source = open(model, sourceFile);
        source->CloseFile();
        const Markers m = markersOf(*source);
        const std::vector<TkCoreBlock*> blocks = source->CoreBlockLog()->CoreBlocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            TkCoreBlock* block = blocks[i];
            block->setCoreBlockDepthM(block->CoreBlockDepthM() + 0.25);
            if (i % 3 == 1)
                block->setPosition(block->Position() + FPoint(500, 0));
            source->CoreBlockLog()
                ->PlaceCoreBlock(m[6], block->Image(), block->Position() + FPoint(20, 0), true)
                ->setCoreBlockDepthM(block->CoreBlockDepthM() + 0.1);
        }
        const TkCoreBlockLog* sourceLog = source->CoreBlockLog();
        ASSERT_EQ(sourceLog->Count(), 16);

        const QStringList before = held(p);
        {
            dvtest::FailingWrites failing(*p.DVDatabase(), QStringLiteral("CoreBlocks"),
                                          QStringLiteral("INSERT"),
                                          c.failAt ? c.failAt : sourceLog->Count());
            EXPECT_THROW(p.CoreBlockLog()->AddCoreBlocks(source.get()), EkException);
        }
        EXPECT_EQ(held(p), before);
        expectChainFollowsTheList(*p.CoreBlockLog());
        p.Save();
        EXPECT_EQ(freshLoad(p.FileName()), before);

        // Memory and file agree: the same merge now succeeds.
        p.CoreBlockLog()->AddCoreBlocks(source.get());
        EXPECT_EQ(p.CoreBlockLog()->Count(), 16);
        expectChainFollowsTheList(*p.CoreBlockLog());
        expectMemoryAsTheFile(p);
    }
}
