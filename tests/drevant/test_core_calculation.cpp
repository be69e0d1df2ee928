// The core's full calculation: core order, standard and stacked depths, RQD groups, item
// order and numbering, interval statistics; and the legacy depth log.
#include "drevant/drillcore/tk_core.h"

#include "core/ek_exception.h"
#include "drevant/drillcore/tk_depth_log.h"
#include "drevant/drillcore/tk_interval_stats.h"
#include "dv_test_elements.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

using dvtest::FixedSegment;
using dvtest::TestCoreItem;
using dvtest::TestProject;
using lftest::Bytes;
using testsupport::TempFolder;

namespace {

// A small core on one scaled image; intervals are placed left to right in the order made.
struct CoreFixture {
    TempFolder folder;
    TestProject project{folder.path(), false};
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkCore& core = *project.Core();
    std::vector<std::unique_ptr<TkCoreInterval>> owned;
    double x = 10.0;

    RkFPoint next()
    {
        x += 100.0;
        return FPoint(x, 100.0);
    }
    FixedSegment* segment(double aLengthM, TkSegment::TkCoreBreak aBreak = TkSegment::cbNone,
                          TkSegment::TkSolidity aSolidity = TkSegment::segSolid)
    {
        auto s = std::make_unique<FixedSegment>(&core, aLengthM);
        const RkFPoint p = next();
        s->place(nullptr, image, p);
        s->setEndPoint(p + FPoint(50.0, 0.0));
        s->setCoreBreak(aBreak);
        s->setSolidity(aSolidity);
        auto* raw = s.get();
        owned.push_back(std::move(s));
        return raw;
    }
    TkSpacer* spacer(double aLengthM)
    {
        auto s = std::make_unique<TkSpacer>(&core);
        s->place(nullptr, image, next());
        s->setLengthM(aLengthM);
        auto* raw = s.get();
        owned.push_back(std::move(s));
        return raw;
    }
    TkCoreBlock* block(double aDepthM, bool aWithImage = true)
    {
        auto b = std::make_unique<TkCoreBlock>(&core);
        b->place(nullptr, aWithImage ? image : nullptr, next());
        b->setCoreBlockDepthM(aDepthM);
        auto* raw = b.get();
        owned.push_back(std::move(b));
        return raw;
    }
};

std::pair<double, double> std_(const TkCoreInterval* i)
{
    return {i->StdDepthInterval().fStartDepthM, i->StdDepthInterval().fEndDepthM};
}
std::pair<double, double> stacked(const TkCoreInterval* i)
{
    return {i->StackedDepthInterval().fStartDepthM, i->StackedDepthInterval().fEndDepthM};
}

void expectInterval(std::pair<double, double> aActual, double aStart, double aEnd)
{
    EXPECT_NEAR(aActual.first, aStart, 1e-12);
    EXPECT_NEAR(aActual.second, aEnd, 1e-12);
}

} // namespace

TEST(CoreCalculation, StandardAndStackedDepthsOfTheWorkedExample)
{
    CoreFixture f;
    FixedSegment* first = f.segment(1.5);
    TkSpacer* spacer = f.spacer(0.2);
    TkCoreBlock* block = f.block(3.0);
    FixedSegment* last = f.segment(1.0);
    f.core.DoFullCalculation();
    expectInterval(std_(first), 0.0, 1.5);
    expectInterval(std_(spacer), 1.5, 1.7);
    expectInterval(std_(block), 3.0, 3.0);
    expectInterval(std_(last), 3.0, 4.0);
    expectInterval(stacked(last), 3.0, 4.0);
    expectInterval(stacked(block), 3.0, 3.0);
    expectInterval(stacked(spacer), 2.8, 3.0);
    expectInterval(stacked(first), 1.3, 2.8);
    EXPECT_NEAR(f.core.StartDepthM(true), 1.3, 1e-12);
    EXPECT_EQ(f.core.StartDepthM(false), 0.0);
    EXPECT_EQ(f.core.EndDepthM(false), 4.0);
}

TEST(CoreCalculation, StackedChainBrokenByABlockWithoutImage)
{
    // All four without images keep their order of creation.
    TempFolder folder;
    TestProject project(folder.path(), false);
    TkCore& core = *project.Core();
    FixedSegment first(&core, 1.5);
    TkSpacer spacer(&core);
    spacer.setLengthM(0.2);
    TkCoreBlock block(&core);
    block.setCoreBlockDepthM(3.0);
    FixedSegment last(&core, 1.0);
    core.DoFullCalculation();
    expectInterval(std_(&last), 3.0, 4.0);
    expectInterval(stacked(&spacer), 1.5, 1.7);
    expectInterval(stacked(&first), 0.0, 1.5);
}

TEST(CoreCalculation, ABlockDeeperThanTheRunningStackedDepthDoesNotRaiseIt)
{
    CoreFixture f;
    FixedSegment* first = f.segment(1.0);
    TkCoreBlock* block = f.block(5.0);
    f.block(1.2);
    f.core.DoFullCalculation();
    expectInterval(stacked(block), 1.2, 1.2);
    expectInterval(stacked(first), 0.2, 1.2);
}

TEST(CoreCalculation, UnmeasurableSegmentsCountZeroAndNeverSpreadNaN)
{
    CoreFixture f;
    FixedSegment* bad = f.segment(std::numeric_limits<double>::quiet_NaN());
    // DepthLengthM of the fixed segment is what the passes read; a real segment without an
    // image or scale answers 0 itself.
    bad->length = 0.0;
    FixedSegment* good = f.segment(1.0);
    TkSegment loose(&f.core); // no image at all
    f.core.DoFullCalculation();
    expectInterval(std_(good), 0.0, 1.0);
    EXPECT_EQ(loose.DepthLengthM(), 0.0);
    EXPECT_THROW(loose.getLengthM(), EkException);
    EXPECT_THROW(loose.ImagePointToStdDepth(FPoint(1, 1)), EkException);

    // A scale that cannot convert to metres: 0 m in the passes, the geometry raises.
    dvtest::writePhoto(f.folder.file(QStringLiteral("u.jpg")));
    TkImage* unscaled = f.project.ImageContainer()->AddImage(f.folder.file(QStringLiteral("u.jpg")));
    loose.setImage(unscaled);
    EXPECT_EQ(loose.DepthLengthM(), 0.0);
    EXPECT_THROW(loose.getLengthM(), EkException);

    // A spacer loaded with a non-finite length counts 0 too, and refuses one from callers.
    TkSpacer* spacer = f.spacer(0.5);
    EXPECT_THROW(spacer->setLengthM(std::numeric_limits<double>::infinity()), EkException);
    EXPECT_EQ(spacer->LengthM(), 0.5);
    f.core.DoFullCalculation();
    for (TkCoreInterval* interval : f.core.Intervals())
        EXPECT_TRUE(std::isfinite(interval->StdDepthInterval().fEndDepthM));
}

TEST(CoreCalculation, RQDGroups)
{
    using S = TkSegment;
    struct Seg {
        double length;
        S::TkCoreBreak brk;
        S::TkSolidity solidity;
    };
    struct Case {
        const char* name;
        std::vector<Seg> segments;
        int spacerBefore; // index of the segment a spacer precedes, -1 for none
        std::vector<bool> natural;
        std::vector<bool> mechanical;
    };
    const double dNearest01 = 0.1;
    const std::vector<Case> cases = {
        {"one group of 0.11 m", {{0.06, S::cbNone, S::segSolid}, {0.05, S::cbNone, S::segSolid}},
         -1, {true, true}, {true, true}},
        {"0.09 m is too short", {{0.05, S::cbNone, S::segSolid}, {0.04, S::cbNone, S::segSolid}},
         -1, {false, false}, {false, false}},
        {"a mechanical break splits only the mechanical pass",
         {{0.06, S::cbNone, S::segSolid}, {0.06, S::cbMechanical, S::segSolid}}, -1,
         {true, true}, {false, false}},
        {"a natural break splits both",
         {{0.06, S::cbNone, S::segSolid}, {0.06, S::cbNatural, S::segSolid}}, -1,
         {false, false}, {false, false}},
        {"matrix/rubble neither counts nor splits",
         {{0.06, S::cbNone, S::segSolid}, {0.5, S::cbNone, S::segMatrixRubble},
          {0.05, S::cbNone, S::segSolid}},
         -1, {true, false, true}, {true, false, true}},
        {"a spacer splits",
         {{0.06, S::cbNone, S::segSolid}, {0.05, S::cbNone, S::segSolid}}, 1, {false, false},
         {false, false}},
        {"exactly the double nearest 0.1 counts", {{dNearest01, S::cbNone, S::segSolid}}, -1,
         {true}, {true}},
        {"just below it does not",
         {{std::nextafter(dNearest01, 0.0), S::cbNone, S::segSolid}}, -1, {false}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        std::vector<FixedSegment*> segments;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            if (static_cast<int>(i) == c.spacerBefore)
                f.spacer(0.3);
            segments.push_back(f.segment(c.segments[i].length, c.segments[i].brk,
                                         c.segments[i].solidity));
        }
        f.core.DoFullCalculation();
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i]->RQDMContributor(), c.natural[i]) << i;
            EXPECT_EQ(segments[i]->RQDM_MechContributor(), c.mechanical[i]) << i;
        }
    }
}

TEST(CoreCalculation, BlockedCountSuspendsAndNests)
{
    CoreFixture f;
    FixedSegment* s = f.segment(1.0);
    f.core.BlockDepthAssignment();
    f.core.BlockDepthAssignment();
    f.core.UnblockDepthAssignment();
    lftest::Listener listener(&f.core);
    f.core.DoFullCalculation();
    EXPECT_EQ(listener.count, 0);
    EXPECT_EQ(s->StdDepthInterval().fEndDepthM, 0.0);
    f.core.UnblockDepthAssignment();
    f.core.DoFullCalculation();
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(s->StdDepthInterval().fEndDepthM, 1.0);
}

TEST(CoreCalculation, InsertCoreIntervalRenumbersFromTheLowerPlace)
{
    CoreFixture f;
    FixedSegment* a = f.segment(1.0);
    FixedSegment* b = f.segment(1.0);
    FixedSegment* c = f.segment(1.0);
    // Move a behind c: a's old place 0 is below its new place 2, so b and c move up.
    a->place(nullptr, f.image, FPoint(900, 100));
    EXPECT_EQ(f.core.Intervals(), (std::vector<TkCoreInterval*>{b, c, a}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.core.Intervals()[static_cast<std::size_t>(i)]->CoreIdx(), i);
}

TEST(CoreCalculation, ItemsAndElementsAreOrderedAndNumberedPerMarker)
{
    CoreFixture f;
    TkDataMarkerContainer* markers = f.project.LogFormat()->DataMarkerContainer();
    TkDataMarker* segMarker = markers->AddDataMarker(QStringLiteral("seg"), 7);
    TkDataMarker* spacerMarker = markers->AddDataMarker(QStringLiteral("sp"), 8);
    TkDataMarker* pointMarker = markers->AddDataMarker(QStringLiteral("pt"), 2);
    TkCore core2(&f.project); // takes the markers as they are now
    (void)core2;
    FixedSegment* s1 = f.segment(1.0);
    TkSpacer* p1 = f.spacer(0.1);
    FixedSegment* s2 = f.segment(1.0);
    TkSpacer* p2 = f.spacer(0.1);
    FixedSegment* s3 = f.segment(1.0);
    for (TkSegment* s : {s3, s1, s2})
        s->setDataMarker(segMarker);
    for (TkSpacer* p : {p2, p1})
        p->setDataMarker(spacerMarker);

    // Core items: by interval, then offset (NaN last); the offsets are read once each.
    TestCoreItem late(&f.core), early(&f.core), odd(&f.core);
    late.setCoreInterval(s1);
    late.offset = 0.7;
    early.setCoreInterval(s1);
    early.offset = 0.2;
    odd.setCoreInterval(s1);
    odd.offset = std::numeric_limits<double>::quiet_NaN();
    for (TestCoreItem* item : {&late, &early, &odd})
        item->setDataMarker(pointMarker);

    TkCore* core = &f.core;
    core->DoFullCalculation();
    // One full calculation computes each offset once, for the item order and the numbers.
    for (TestCoreItem* item : {&late, &early, &odd}) {
        item->offsetReads = 0;
        item->setItemNumber(0);
    }
    core->DoFullCalculation();
    for (TestCoreItem* item : {&late, &early, &odd})
        EXPECT_EQ(item->offsetReads, 1);
    EXPECT_EQ(s1->ItemNumber(), 1);
    EXPECT_EQ(s2->ItemNumber(), 2);
    EXPECT_EQ(s3->ItemNumber(), 3);
    EXPECT_EQ(p1->ItemNumber(), 1);
    EXPECT_EQ(p2->ItemNumber(), 2);
    EXPECT_EQ(early.ItemNumber(), 1);
    EXPECT_EQ(late.ItemNumber(), 2);
    EXPECT_EQ(odd.ItemNumber(), 3);
    EXPECT_LT(early.CoreItemIdx(), late.CoreItemIdx());
}

// Items of one marker whose keys and identities compare equal are numbered in the order they
// were registered, whatever order the core's item list holds them in; an item of another
// marker between them and an item outside every interval change nothing of that.
TEST(CoreCalculation, EqualItemKeysAreNumberedInRegistrationOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double equal;    // the offset both items end with
        bool outsider;   // a third item of the marker lies outside every interval
    };
    for (const Case& c : {Case{"same offset", 0.5, false}, Case{"both NaN", nan, false},
                          Case{"with an item outside", 0.5, true}}) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        TkDataMarkerContainer* markers = f.project.LogFormat()->DataMarkerContainer();
        TkDataMarker* marker = markers->AddDataMarker(QStringLiteral("pt"), 2);
        TkDataMarker* other = markers->AddDataMarker(QStringLiteral("ot"), 3);
        TkCore& core = *f.project.Core();
        FixedSegment* s = f.segment(1.0);
        TestCoreItem first(&core), between(&core), second(&core), outside(&core);
        first.setCoreInterval(s);
        between.setCoreInterval(s);
        second.setCoreInterval(s);
        first.setDataMarker(marker);
        between.setDataMarker(other);
        second.setDataMarker(marker);
        if (c.outsider)
            outside.setDataMarker(marker);
        // The core's item list puts second before first ...
        first.offset = 0.9;
        between.offset = 0.6;
        second.offset = 0.1;
        core.DoFullCalculation();
        ASSERT_LT(second.CoreItemIdx(), first.CoreItemIdx());
        // ... and keeps them so once their keys are equal.
        first.offset = c.equal;
        second.offset = c.equal;
        core.DoFullCalculation();
        ASSERT_LT(second.CoreItemIdx(), first.CoreItemIdx());
        EXPECT_EQ(first.ItemNumber(), 1);
        EXPECT_EQ(second.ItemNumber(), 2);
        if (c.outsider) {
            EXPECT_EQ(outside.ItemNumber(), 3);
        }
        EXPECT_EQ(between.ItemNumber(), 1);
    }
}

// The item order and indexes follow offsets that changed and items added since the last
// calculation, also where the order stands as it was.
TEST(CoreCalculation, ItemOrderFollowsChangedOffsetsAndNewItems)
{
    CoreFixture f;
    FixedSegment* s = f.segment(1.0);
    TestCoreItem a(&f.core), b(&f.core), c(&f.core), d(&f.core);
    for (TestCoreItem* item : {&c, &d})
        f.core.unregisterCoreItem(item); // registered in the steps below
    a.offset = 0.1;
    b.offset = 0.2;
    c.offset = 0.9;
    d.offset = 0.0;
    for (TestCoreItem* item : {&a, &b, &c, &d})
        item->setCoreInterval(s);
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<TkCoreItem*> order;
    } const steps[] = {
        {"first calculation", [] {}, {&a, &b}},
        {"nothing changed", [] {}, {&a, &b}},
        {"a moved behind b", [&] { a.offset = 0.3; }, {&b, &a}},
        {"c added at the end", [&] { f.core.registerCoreItem(&c); }, {&b, &a, &c}},
        {"d added in front", [&] { f.core.registerCoreItem(&d); }, {&d, &b, &a, &c}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        f.core.DoFullCalculation();
        EXPECT_EQ(f.core.CoreItems(), step.order);
        for (std::size_t i = 0; i < step.order.size(); ++i)
            EXPECT_EQ(step.order[i]->CoreItemIdx(), static_cast<int>(i));
    }
}

TEST(CoreCalculation, IntervalStatisticsBetweenTwoItems)
{
    CoreFixture f;
    FixedSegment* a = f.segment(1.0, TkSegment::cbNatural);
    f.spacer(0.3);
    f.segment(0.5, TkSegment::cbMechanical);
    FixedSegment* c = f.segment(2.0, TkSegment::cbNatural, TkSegment::segMatrixRubble);
    f.core.DoFullCalculation();
    TestCoreItem start(&f.core), end(&f.core);
    start.setCoreInterval(a);
    start.offset = 0.4;
    end.setCoreInterval(c);
    end.offset = 0.5;
    TkIntervalStats stats;
    stats.setStartItem(&start);
    stats.setEndItem(&end);
    stats.CalculateStats();
    EXPECT_DOUBLE_EQ(stats.StdStartDepthM(), 0.4);
    EXPECT_DOUBLE_EQ(stats.StdEndDepthM(), 1.8 + 0.5);
    EXPECT_DOUBLE_EQ(stats.StdAdvanceM(), 1.9);
    // 0.6 of a, 0.5 of b, 0.5 of c.
    EXPECT_DOUBLE_EQ(stats.TotalCoreRecoveredM(), 1.6);
    EXPECT_DOUBLE_EQ(stats.SolidCoreRecoveredM(), 1.1);
    EXPECT_DOUBLE_EQ(stats.AssignedCoreLossM(), 0.3);
    EXPECT_DOUBLE_EQ(stats.StdTotalCoreLossM(), 0.3);
    EXPECT_EQ(stats.FracCount(), 0.0); // c is matrix/rubble; a is the start piece
    EXPECT_EQ(stats.FracCount_Mech(), 1.0);
    EXPECT_DOUBLE_EQ(stats.RockQualityDesignationM(), 0.6 + 0.5);
    EXPECT_EQ(stats.Intervals().size(), 2u);

    // A non-finite offset counts 0; no end item, or one outside every interval, gives zeros.
    end.offset = std::numeric_limits<double>::infinity();
    stats.CalculateStats();
    EXPECT_DOUBLE_EQ(stats.TotalCoreRecoveredM(), 1.1);
    end.setCoreInterval(nullptr);
    stats.CalculateStats();
    EXPECT_EQ(stats.TotalCoreRecoveredM(), 0.0);
    EXPECT_EQ(stats.StdEndDepthM(), 0.0);
}

// The statistics' intervals follow the core's own list: one freed after the last calculation
// is not among them.
TEST(CoreCalculation, IntervalStatisticsNeverListAFreedInterval)
{
    CoreFixture f;
    FixedSegment* a = f.segment(1.0);
    TkSpacer* spacer = f.spacer(0.3);
    FixedSegment* b = f.segment(0.5);
    FixedSegment* c = f.segment(2.0);
    f.core.DoFullCalculation();
    TestCoreItem start(&f.core), end(&f.core);
    start.setCoreInterval(a);
    end.setCoreInterval(c);
    TkIntervalStats stats;
    stats.setStartItem(&start);
    stats.setEndItem(&end);
    stats.CalculateStats();
    EXPECT_EQ(stats.Intervals(), (std::vector<TkCoreInterval*>{spacer, b}));
    f.owned[1].reset();
    EXPECT_EQ(stats.Intervals(), std::vector<TkCoreInterval*>{b});
}

// The full calculation holds each segment's length and facts for the block statistics of its
// broadcast; a segment changed meanwhile is read anew, never from what was held.
TEST(CoreCalculation, BlockStatisticsSeeASegmentChangedDuringTheBroadcast)
{
    CoreFixture f;
    dvtest::ChangeOnReceive listener; // hears the core before the blocks do
    listener.ListenTo(&f.core);
    auto owned = std::make_unique<TkSegment>(&f.core);
    TkSegment* measured = owned.get();
    f.owned.push_back(std::move(owned));
    const RkFPoint start = f.next();
    measured->place(nullptr, f.image, start);
    measured->setEndPoint(start + FPoint(50.0, 0.0));
    FixedSegment* fixed = f.segment(0.2);
    TkCoreBlock* block = f.block(5.0);
    f.core.DoFullCalculation();
    const TkIntervalStats& stats = *block->IntervalStats();
    const double shortLength = measured->DepthLengthM();
    ASSERT_GT(shortLength, 0.0);
    EXPECT_DOUBLE_EQ(stats.TotalCoreRecoveredM(), shortLength + 0.2);
    EXPECT_DOUBLE_EQ(stats.RockQualityDesignationM(), shortLength + 0.2);

    listener.change = [&]() {
        measured->setEndPoint(start + FPoint(90.0, 0.0));
        fixed->setSolidity(TkSegment::segMatrixRubble);
    };
    f.core.DoFullCalculation();
    const double longLength = measured->DepthLengthM();
    ASSERT_GT(longLength, shortLength * 1.5);
    EXPECT_DOUBLE_EQ(stats.TotalCoreRecoveredM(), longLength + 0.2);
    EXPECT_DOUBLE_EQ(stats.SolidCoreRecoveredM(), longLength);
}

TEST(DepthLog, OldRecordsLoadAndNothingIsWritten)
{
    const QByteArray bytes = Bytes()
                                 .envelope("{15D503D9-5270-442F-9CF1-886A71F168DD}", 1,
                                           "{00000000-0000-0000-0000-000000000001}")
                                 .i32(2)
                                 .envelope("{58D8B4B5-AF3B-47A6-9482-4C76ADA13B7B}", 1,
                                           "{00000000-0000-0000-0000-000000000002}")
                                 .f64(12.5)
                                 .envelope("{58D8B4B5-AF3B-47A6-9482-4C76ADA13B7B}", 1,
                                           "{00000000-0000-0000-0000-000000000003}")
                                 .f64(13.0);
    TkDepthLog log;
    log.LoadFromBytes(bytes);
    ASSERT_EQ(log.Count(), 2);
    EXPECT_EQ(log.Entry(1)->Depth(), 13.0);
    const QByteArray written = log.SaveToBytes();
    EXPECT_EQ(written.size(), 36); // the envelope alone
}
