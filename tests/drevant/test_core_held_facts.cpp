// What a full calculation holds of the intervals (segment lengths and end vectors, RQD flags)
// while its steps and its broadcast run: dropped by every change that alters it, and, in debug
// and sanitizer builds, compared with a fresh computation whenever it is read.
#include "drevant/drillcore/tk_core.h"

#include "core/tk_invariants.h"
#include "drevant/drillcore/tk_interval_stats.h"
#include "dv_test_elements.h"
#include "dv_test_project.h"

#include <gtest/gtest.h>

using dvtest::ChangeOnReceive;
using dvtest::FixedSegment;
using dvtest::TestProject;
using testsupport::TempFolder;

namespace {

// A listener of the core made before anything else listens to it, so that it hears the
// core's broadcast first; then a block at 10 m, aInterval and a block at 11 m on one image.
struct BlockRun {
    TempFolder folder;
    TestProject project{folder.path(), false};
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkCore& core = *project.Core();
    ChangeOnReceive first;
    std::vector<std::unique_ptr<TkCoreInterval>> owned;

    BlockRun() { first.ListenTo(&core); }
    template <typename T> T* add(std::unique_ptr<T> aInterval, double aX)
    {
        aInterval->place(nullptr, image, FPoint(aX, 100));
        T* raw = aInterval.get();
        owned.push_back(std::move(aInterval));
        return raw;
    }
    TkCoreBlock* block(double aDepthM, double aX)
    {
        TkCoreBlock* b = add(std::make_unique<TkCoreBlock>(&core), aX);
        b->setCoreBlockDepthM(aDepthM);
        return b;
    }
};

} // namespace

// A spacer lengthened by a listener of the core's broadcast: the blocks that hear it later
// count the new length.
TEST(CoreHeldFacts, ASpacerChangedDuringTheBroadcastIsReadAnew)
{
    BlockRun run;
    run.block(10.0, 50);
    TkSpacer* spacer = run.add(std::make_unique<TkSpacer>(&run.core), 100);
    spacer->setLengthM(0.1);
    TkCoreBlock* bottom = run.block(11.0, 200);
    run.first.change = [&]() { spacer->setLengthM(0.4); };
    run.core.DoFullCalculation();
    EXPECT_FALSE(run.first.change);
    EXPECT_DOUBLE_EQ(bottom->IntervalStats()->AssignedCoreLossM(), 0.4);
}

// A change that does not tell the core (a forgotten invalidation) ends a debug or sanitizer
// build when the held length is read.
TEST(CoreHeldFactsDeathTest, AForgottenInvalidationIsCaughtWhereTheHeldLengthIsRead)
{
    if (!kCheckInvariants)
        GTEST_SKIP() << "checked in debug and sanitizer builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            BlockRun run;
            run.block(10.0, 50);
            FixedSegment* segment = run.add(std::make_unique<FixedSegment>(&run.core, 0.1), 100);
            run.block(11.0, 200);
            run.first.change = [&]() { segment->length = 0.4; };
            run.core.DoFullCalculation();
        },
        "Broken invariant: core: a held segment");
}
