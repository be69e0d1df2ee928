// Setters of core blocks and images refuse values that would corrupt (not finite, out of
// range) and change nothing then; what loading reads is kept as stored.
#include "core/ek_exception.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/images/tk_core_tray_dividers.h"
#include "drevant/images/tk_image_frames.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using dvtest::TestProject;
using lftest::Bytes;
using testsupport::TempFolder;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What an image shows of its frames and geometry, to see that a refused call changed nothing.
QString imageState(const TkImage& aImage)
{
    QString s;
    for (int i = 0; i < 8; ++i)
        s += QStringLiteral("r%1,%2 ").arg(aImage.RFrame()->getPoints(i).X).arg(
            aImage.RFrame()->getPoints(i).Y);
    for (int i = 0; i < 2; ++i)
        s += QStringLiteral("e%1,%2 ").arg(aImage.EFrame()->getPoints(i).X).arg(
            aImage.EFrame()->getPoints(i).Y);
    for (int i = 0; i < 4; ++i)
        s += QStringLiteral("u%1,%2 ").arg(aImage.UFrame()->getPoints(i).X).arg(
            aImage.UFrame()->getPoints(i).Y);
    const TkGeometry& g = *aImage.Geometry();
    s += QStringLiteral("g%1,%2,%3,%4,%5").arg(g.XPixPerMetre()).arg(g.YPixPerMetre()).arg(
        g.CoreDiamM()).arg(g.CoreOffsetM()).arg(g.PixPerMetreSet());
    return s;
}

} // namespace

TEST(SetterValidation, CoreBlockDepthsMustBeFinite)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkCoreBlockLog& log = *project.CoreBlockLog();
    TkCoreBlock* block = log.AddDepth(-1, 25.5);
    for (double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(log.AddDepth(-1, bad), EkException);
        EXPECT_THROW(log.AddDepth(0, bad), EkException);
        EXPECT_THROW(block->setCoreBlockDepthM(bad), EkException);
        EXPECT_EQ(log.Count(), 1);
        EXPECT_EQ(block->CoreBlockDepthM(), 25.5);
    }
    EXPECT_EQ(dvtest::rows(project.db(), QStringLiteral("CoreBlocks"), QStringLiteral("CoreBlockID"))
                  .size(),
              1u);
}

TEST(SetterValidation, ImageScalesDiametersAndFramePointsMustBeFinite)
{
    TkImage image(QStringLiteral("/p"));
    image.RFrame()->Place(FPoint(10, 20));
    image.EFrame()->Place({FPoint(0, 0), FPoint(100, 50)});
    image.UFrame()->Place({FPoint(0, 0), FPoint(100, 0), FPoint(100, 50), FPoint(0, 50)});
    image.Geometry()->setPixPerMetre(1000.0);
    image.Geometry()->setCoreDiamM(0.06);
    image.Geometry()->setCoreOffsetM(0.001);
    const QString before = imageState(image);
    const RkFPoint odd[] = {FPoint(kNaN, 1), FPoint(1, kInf), FPoint(-kInf, kNaN)};
    const std::function<void()> refused[] = {
        [&] { image.Geometry()->setPixPerMetre(kNaN); },
        [&] { image.Geometry()->setPixPerMetre(kInf); },
        [&] { image.Geometry()->setPixPerMetre(0.0); },
        [&] { image.Geometry()->setPixPerMetre(-5.0); },
        [&] { image.Geometry()->setCoreDiamM(kNaN); },
        [&] { image.Geometry()->setCoreDiamM(kInf); },
        [&] { image.Geometry()->setCoreDiamM(-0.06); },
        [&] { image.Geometry()->setCoreOffsetM(kNaN); },
        [&] { image.RFrame()->setPoints(4, odd[0]); },
        [&] { image.RFrame()->setPoints(3, odd[1]); },
        [&] { image.RFrame()->Place(odd[2]); },
        [&] { image.EFrame()->setPoints(1, odd[0]); },
        [&] { image.EFrame()->Place({FPoint(0, 0), odd[1]}); },
        [&] { image.UFrame()->setPoints(2, odd[2]); },
        [&] { image.UFrame()->Place({odd[0], FPoint(1, 0), FPoint(1, 1), FPoint(0, 1)}); },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(refused[i](), EkException);
        EXPECT_EQ(imageState(image), before);
    }
}

// A frame dimension too small to divide by gives no scale rather than an infinite one.
TEST(SetterValidation, ATinyFrameDimensionGivesNoScale)
{
    TkLogFormat logFormat;
    TkImage image(QStringLiteral("/p"));
    image.UFrame()->Place({FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500), FPoint(0, 500)});
    image.setFrameDim(
        logFormat.FrameDimContainer()->AddFrame(QStringLiteral("tiny"), 1e-310, 1e-310, 0.1));
    EXPECT_EQ(image.Geometry()->XPixPerMetre(), 0.0);
    EXPECT_EQ(image.Geometry()->YPixPerMetre(), 0.0);
    EXPECT_FALSE(image.Geometry()->ScaleUsable());
}

// Channel counts far out of range neither overflow nor spread dividers: at most one channel
// below, "Too many tray dividers." above.
TEST(SetterValidation, ChannelCountsAtTheEndsOfTheRange)
{
    TkImage image(QStringLiteral("/p"));
    image.UFrame()->Place({FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500), FPoint(0, 500)});
    TkCoreTrayDividers& dividers = *image.CoreTrayDividers();
    dividers.setChannelCount(3);
    dividers.setChannelCount(INT_MIN);
    EXPECT_EQ(dividers.getChannelCount(), 1);
    EXPECT_THROW(dividers.setChannelCount(INT_MAX), EkException);
    EXPECT_EQ(dividers.getChannelCount(), 1);
}

// Records keep what they hold: a geometry of version 1 with an infinite scale and a block
// with a depth that is not a number load as stored (and count as unusable, 0 m).
TEST(SetterValidation, LoadingKeepsStoredValues)
{
    TkImage image(QStringLiteral("/p"));
    const char* const kPart = "{AAAAAAAA-0000-0000-0000-00000000000F}";
    image.Geometry()->LoadFromBytes(Bytes()
                                        .envelope("{C12994F3-FAD2-40B5-B986-6A2B4676856F}", 1, kPart)
                                        .f64(kInf)
                                        .u8(1)
                                        .f64(kNaN)
                                        .u8(1)
                                        .f64(-0.06)
                                        .u8(1)
                                        .u8(1));
    EXPECT_EQ(image.Geometry()->XPixPerMetre(), kInf);
    EXPECT_TRUE(std::isnan(image.Geometry()->CoreOffsetM()));
    EXPECT_EQ(image.Geometry()->CoreDiamM(), -0.06);
    EXPECT_FALSE(image.Geometry()->ScaleUsable());

    TempFolder folder;
    TestProject project(folder.path(), false);
    TkCoreBlock* block = project.CoreBlockLog()->addCoreBlock();
    // A block's record ends with its depth and its position (8 and 16 bytes).
    QByteArray record = block->SaveToBytes();
    std::memcpy(record.data() + record.size() - 24, &kNaN, sizeof kNaN);
    block->LoadFromBytes(record);
    EXPECT_TRUE(std::isnan(block->CoreBlockDepthM()));
    project.Core()->DoFullCalculation();
    EXPECT_EQ(block->StdDepthInterval().fStartDepthM, 0.0);
}
