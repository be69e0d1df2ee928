// Core blocks and spacers with their logs: records, the chain of blocks and its relays,
// statistics of a run, removal, depths entered before placing.
#include "drevant/drillcore/tk_core_block.h"

#include "core/ek_exception.h"
#include "drevant/drillcore/tk_spacer.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"
#include "logformat/tk_template_column.h"

#include <gtest/gtest.h>

#include <QLocale>

using dvtest::TestProject;
using lftest::Bytes;
using testsupport::TempFolder;

namespace {

// Class identifiers written into the envelopes of the test records; the three after them are
// identities written into the records' own fields.
const char* const kBlockClass = "{579F2A61-051F-403B-9213-4139FC9B4D9A}";
const char* const kSpacerClass = "{E327C917-EF6A-4A61-8CAE-EFB9F6E12936}";
const char* const kId = "{11111111-2222-3333-4444-555555555555}";
const char* const kImageId = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char* const kMarkerId = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char* const kRowId = "{DDDDDDDD-0000-0000-0000-000000000004}";

// Builds the shared head of a block or spacer record: an envelope, for version 2 or later an extra
// run of two counts and two number/text pairs, then the image and marker identities and a nested
// template-row record closed by a zero. Callers append the element's own doubles.
Bytes elementPart(const char* aClass, quint32 aVersion)
{
    Bytes b;
    b.envelope(aClass, aVersion, kId);
    // Version 1 records lack this run, so one builder yields both layouts that the tests load.
    if (aVersion >= 2)
        b.u32(2).u32(3).f64(45000.5).str(QStringLiteral("ann")).f64(45001.25).str(
            QStringLiteral("bob"));
    b.guid(kImageId).guid(kMarkerId).envelope(lftest::kTemplateRowClass, 1, kRowId).i32(0);
    return b;
}

// The members are initialised in declaration order: project needs folder's path, and image needs
// project, so reordering them breaks construction.
struct BlockFixture {
    TempFolder folder;
    TestProject project{folder.path()};
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkCoreBlockLog& blocks = *project.CoreBlockLog();
    TkSpacerLog& spacers = *project.SpacerLog();
    TkCore& core = *project.Core();

    // Each block sits at y 100. The chain test shows the log orders blocks by their position, not
    // by the order of the calls.
    TkCoreBlock* block(double aX, double aDepthM)
    {
        TkCoreBlock* b = blocks.PlaceCoreBlock(nullptr, image, FPoint(aX, 100), true);
        b->setCoreBlockDepthM(aDepthM);
        return b;
    }
};

// A project that counts the images asked of it by identity.
class CountingProject : public TestProject {
public:
    using TestProject::TestProject;
    // Counts every lookup and then defers to the base. The counter is mutable because FindImage is
    // const.
    TkImage* FindImage(const TkGUID& aGUID) const override
    {
        ++imageLookUps;
        return TestProject::FindImage(aGUID);
    }
    mutable int imageLookUps = 0;
};

} // namespace

TEST(CoreBlock, RecordsOfBothVersions)
{
    // The version 2 record ends with depth 25.5 and then position 7.0, 8.0. Saving it must give
    // back the same bytes.
    const QByteArray v2 = elementPart(kBlockClass, 2).f64(25.5).f64(7.0).f64(8.0);
    TkCoreBlock block(nullptr);
    block.LoadFromBytes(v2);
    EXPECT_EQ(block.CoreBlockDepthM(), 25.5);
    EXPECT_EQ(block.Position().Y, 8.0);
    EXPECT_EQ(block.SaveToBytes().toHex(), v2.toHex());
    TkCoreBlock old(nullptr);
    old.LoadFromBytes(elementPart(kBlockClass, 1).f64(3.0).f64(1.0).f64(2.0));
    EXPECT_EQ(old.CoreBlockDepthM(), 3.0);
    // In a version 1 record the template identity is the second identity of the head, kMarkerId.
    EXPECT_EQ(old.TemplateIDGUID(), kGuid(kMarkerId));
}

TEST(Spacer, RecordsOfBothVersionsPositionBeforeLength)
{
    // For a spacer the position comes before the length: 7.0, 8.0, then 0.4.
    const QByteArray v2 = elementPart(kSpacerClass, 2).f64(7.0).f64(8.0).f64(0.4);
    TkSpacer spacer(nullptr);
    spacer.LoadFromBytes(v2);
    EXPECT_EQ(spacer.LengthM(), 0.4);
    EXPECT_EQ(spacer.Position().X, 7.0);
    EXPECT_EQ(spacer.SaveToBytes().toHex(), v2.toHex());
    TkSpacer old(nullptr);
    old.LoadFromBytes(elementPart(kSpacerClass, 1).f64(1.0).f64(2.0).f64(0.3));
    EXPECT_EQ(old.LengthM(), 0.3);
}

TEST(Spacer, PlacedSavedAndCountedInDepth)
{
    BlockFixture f;
    // The spacer at x 300 lies after the one at x 100. After the calculation its standard start
    // depth equals the first spacer's 0.4 m length.
    TkSpacer* spacer = f.spacers.PlaceSpacer(nullptr, f.image, FPoint(100, 100));
    TkSpacer* after = f.spacers.PlaceSpacer(nullptr, f.image, FPoint(300, 100));
    const auto rows =
        dvtest::rows(f.project.db(), QStringLiteral("Spacers"), QStringLiteral("SpacerID"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].hasImage);
    EXPECT_EQ(rows[0].key, spacer->IDGUID());
    spacer->setLengthM(0.4);
    f.core.DoFullCalculation();
    EXPECT_DOUBLE_EQ(after->StdDepthInterval().fStartDepthM, 0.4);

    // The C locale fixes the decimal point, so a length of 0.4 with two places reads "0.40".
    lftest::LocaleScope locale(QLocale::c());
    TkTemplateColumn col;
    col.setAutomaticType(TkTemplateColumn::atLength);
    col.setDecimalPlaces(2);
    EXPECT_EQ(spacer->automaticValue(&col), QStringLiteral("0.40"));

    // A spacer the log does not hold, and null, both give -1. A held spacer gives its index, 0,
    // and the count drops from 2 to 1.
    TkSpacer stranger(&f.core);
    EXPECT_EQ(f.spacers.RemoveSpacer(&stranger), -1);
    EXPECT_EQ(f.spacers.RemoveSpacer(nullptr), -1);
    EXPECT_EQ(f.spacers.RemoveSpacer(spacer), 0);
    EXPECT_EQ(f.spacers.Count(), 1);
}

TEST(CoreBlockLog, ChainStatisticsAndRemoval)
{
    BlockFixture f;
    // The blocks are placed at x 700, 100 and 400. The log still lists and links them as 100, 400,
    // 700.
    TkCoreBlock* third = f.block(700, 3.0);
    TkCoreBlock* first = f.block(100, 1.0);
    TkCoreBlock* second = f.block(400, 2.0);
    EXPECT_EQ(f.blocks.CoreBlocks(), (std::vector<TkCoreBlock*>{first, second, third}));
    EXPECT_EQ(first->NextCoreBlock(), second);
    EXPECT_EQ(second->PrevCoreBlock(), first);
    EXPECT_EQ(third->PrevCoreBlock(), second);

    // At x 500 the spacer falls between the second and third blocks. Its 0.3 m is the third
    // block's assigned core loss, shown as "-0.30". The third block's advance is 3.0 - 2.0 = 1.0
    // m.
    TkSpacer* lost = f.spacers.PlaceSpacer(nullptr, f.image, FPoint(500, 100));
    lost->setLengthM(0.3);
    f.core.DoFullCalculation();
    EXPECT_EQ(first->IntervalStats()->StdStartDepthM(), 0.0);
    EXPECT_DOUBLE_EQ(third->IntervalStats()->StdAdvanceM(), 1.0);
    EXPECT_DOUBLE_EQ(third->IntervalStats()->AssignedCoreLossM(), 0.3);
    lftest::LocaleScope locale(QLocale::c());
    TkTemplateColumn col;
    col.setAutomaticType(TkTemplateColumn::atAssignedCoreLoss);
    col.setDecimalPlaces(2);
    EXPECT_EQ(third->automaticValue(&col), QStringLiteral("-0.30"));

    // The middle block goes: its row is marked, its neighbours link up through the setters.
    const TkGUID key = second->IDGUID();
    EXPECT_EQ(f.blocks.RemoveCoreBlock(nullptr), -1);
    // Removal returns the index the block held, 1 for the middle one.
    EXPECT_EQ(f.blocks.RemoveCoreBlock(second), 1);
    EXPECT_EQ(first->NextCoreBlock(), third);
    EXPECT_EQ(third->PrevCoreBlock(), first);
    EXPECT_EQ(third->IntervalStats()->StartItem(), first->CoreBlockItem());
    for (const auto& row : dvtest::rows(f.project.db(), QStringLiteral("CoreBlocks"),
                                        QStringLiteral("CoreBlockID")))
        EXPECT_EQ(row.deleted, row.key == key);

    // Freed without the log's help, a block leaves no pointer to itself behind.
    {
        // When this block goes out of scope, the third block's previous link and its statistics'
        // start item both end up null.
        TkCoreBlock loose(&f.core);
        loose.setNextCoreBlock(third);
        third->setPrevCoreBlock(&loose);
        EXPECT_EQ(third->IntervalStats()->StartItem(), loose.CoreBlockItem());
    }
    EXPECT_EQ(third->PrevCoreBlock(), nullptr);
    EXPECT_EQ(third->IntervalStats()->StartItem(), nullptr);
}

TEST(CoreBlockLog, DepthsEnteredFirstArePlacedLater)
{
    BlockFixture f;
    // An index of -1 appends a block without an image, and each block gets its own identity. Index
    // 0 rewrites the first entry's depth and returns that entry.
    TkCoreBlock* a = f.blocks.AddDepth(-1, 25.5);
    TkCoreBlock* b = f.blocks.AddDepth(-1, 27.0);
    EXPECT_NE(a->IDGUID(), b->IDGUID());
    EXPECT_EQ(f.blocks.AddDepth(0, 26.0), a);
    EXPECT_EQ(a->CoreBlockDepthM(), 26.0);
    // With false, placing reuses the first block still without an image, a, and keeps its entered
    // depth instead of making a new block.
    TkCoreBlock* placed = f.blocks.PlaceCoreBlock(nullptr, f.image, FPoint(50, 50), false);
    EXPECT_EQ(placed, a);
    EXPECT_EQ(placed->CoreBlockDepthM(), 26.0);
    EXPECT_EQ(placed->Image(), f.image);
    // The block loses its image but stays in the log, so the count stays 2.
    f.blocks.RemoveCoreBlockFromImage(a);
    EXPECT_EQ(a->Image(), nullptr);
    EXPECT_EQ(f.blocks.Count(), 2);
}

TEST(CoreBlockLog, RelaysPassOneStepAlongAChainOfOneHundredThousand)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    TkCoreBlockLog& log = *project.CoreBlockLog();
    constexpr int kCount = 100000;
    // All blocks are added first and then sorted and linked in one call.
    for (int i = 0; i < kCount; ++i)
        log.addCoreBlock();
    log.sortAndLinkCoreBlocks();
    TkCoreBlock* head = log.CoreBlock(0);
    lftest::Listener second(log.CoreBlock(1));
    lftest::Listener third(log.CoreBlock(2));
    lftest::Listener last(log.CoreBlock(kCount - 1));
    // Only block 1 hears the head's change. The relay does not pass it further, so a change costs
    // one step even in a chain of 100000.
    head->setCoreBlockDepthM(1.0);
    EXPECT_EQ(second.count, 1); // the previous block's own change, relayed
    EXPECT_EQ(third.count, 0);  // not passed on again
    EXPECT_EQ(last.count, 0);
    project.Core()->DoFullCalculation();
    EXPECT_EQ(log.CoreBlock(kCount - 1)->PrevCoreBlock(), log.CoreBlock(kCount - 2));
}

TEST(CoreLogs, LoadingAsksTheProjectForEachElementsImage)
{
    TempFolder folder;
    CountingProject project(folder.path());
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkDataMarker* marker =
        project.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("seg"), 7);
    project.SegmentLog()
        ->PlaceSegment(marker, image, FPoint(100, 100))
        ->setEndPoint(FPoint(500, 100));
    project.CoreBlockLog()->PlaceCoreBlock(nullptr, image, FPoint(200, 100), true);
    project.SpacerLog()->PlaceSpacer(nullptr, image, FPoint(300, 100));

    TkSegmentLog segments(&project);
    TkCoreBlockLog blocks(&project);
    TkSpacerLog spacers(&project);
    // The count is reset after setup, so only the loading below is counted: one lookup for each of
    // the three stored elements.
    project.imageLookUps = 0;
    segments.LoadFromDB(project.Database());
    blocks.LoadFromDB(project.Database());
    spacers.LoadFromDB(project.Database());
    EXPECT_EQ(project.imageLookUps, 3);
    ASSERT_EQ(segments.Count(), 1);
    ASSERT_EQ(blocks.Count(), 1);
    ASSERT_EQ(spacers.Count(), 1);
    EXPECT_EQ(segments.Segments()[0]->Image(), image);
    EXPECT_EQ(blocks.CoreBlocks()[0]->Image(), image);
    EXPECT_EQ(spacers.Spacers()[0]->Image(), image);
}
