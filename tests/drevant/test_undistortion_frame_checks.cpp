// Which frames a rectification takes: the corners must make a convex quadrilateral that lies
// mostly on the photograph; and a frame on whole pixels samples exactly the pixels it covers.
#include "drevant/undistortion/undistort.h"
#include "test_undistortion_support.h"

#include <gtest/gtest.h>

#include <QImage>

using undistorttest::frame;
using undistorttest::pattern;
using undistorttest::rectangle;

namespace {

constexpr QRgb kSentinel = 0xff123456u;

struct FrameRun {
    QImage image;
    TkFPointArray4 uFrame{};
    TkFPointArray2 eFrame{};
    double pixPerMetre = -7;

    bool undistort(const QImage& aRaw, const TkFPointArray8& aFrame, const RkVector& aFrDim)
    {
        return Undistort(aRaw, image, aFrame, aFrDim, uFrame, eFrame, pixPerMetre, {}, {});
    }
};

TkFPointArray8 quad(RkFPoint a, RkFPoint b, RkFPoint c, RkFPoint d)
{
    return frame({a, b, c, d}, {0.5, 0.5, 0.5, 0.5});
}

TEST(UndistortFrameChecks, RefusesTwistedAndOffPhotographFramesAndTakesTheRest)
{
    // A 200 x 100 photograph; the frames are about 120 x 60 pixels.
    const QImage raw = pattern(200, 100);
    const RkVector frDim = Vect(0.4, 0.2, 0);
    const struct {
        const char* name;
        TkFPointArray8 frame;
        bool accepted;
    } cases[] = {
        {"rectangle", quad(FPoint(40, 20), FPoint(160, 20), FPoint(160, 80), FPoint(40, 80)), true},
        {"tilted and in perspective",
         quad(FPoint(45, 15), FPoint(165, 25), FPoint(150, 85), FPoint(35, 75)), true},
        {"a third off the photograph",
         quad(FPoint(120, 20), FPoint(240, 20), FPoint(240, 80), FPoint(120, 80)), true},
        {"bow-tie: bottom corners swapped",
         quad(FPoint(40, 20), FPoint(160, 20), FPoint(40, 80), FPoint(160, 80)), false},
        {"bow-tie: top-right and bottom-right crossed",
         quad(FPoint(40, 20), FPoint(160, 80), FPoint(160, 20), FPoint(40, 80)), false},
        {"concave: a corner pushed in",
         quad(FPoint(40, 20), FPoint(160, 20), FPoint(90, 50), FPoint(40, 80)), false},
        {"three corners on one line",
         quad(FPoint(40, 20), FPoint(100, 20), FPoint(160, 20), FPoint(40, 80)), false},
        {"outside the photograph",
         quad(FPoint(240, 120), FPoint(360, 120), FPoint(360, 180), FPoint(240, 180)), false},
        {"mostly off the photograph",
         quad(FPoint(150, 60), FPoint(270, 60), FPoint(270, 120), FPoint(150, 120)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRun run;
        run.image = QImage(2, 2, QImage::Format_RGB32);
        run.image.fill(kSentinel);
        EXPECT_EQ(run.undistort(raw, c.frame, frDim), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(run.image.size(), QSize(2, 2));
            EXPECT_EQ(run.image.pixel(1, 1), kSentinel);
            EXPECT_EQ(run.pixPerMetre, -7);
        }
    }
}

TEST(UndistortFrameChecks, TheWorkedRectangleOnWholePixels)
{
    // 1000 x 200 pixels for a frame of 1.0 x 0.2 m with its markers on whole pixels, as dragging
    // a frame out places them: output pixel (i, j) shows raw pixel (i, j + 60), black where that
    // lies outside the photograph. The rectifier and the plain map agree on every pixel.
    const QImage raw = pattern(1150, 290);
    const TkFPointArray8 markers = rectangle(100, 80, 1100, 280);
    const RkVector frDim = Vect(1.0, 0.2, 0);
    FrameRun run;
    ASSERT_TRUE(run.undistort(raw, markers, frDim));
    const undistorttest::Reference plain = undistorttest::reference(raw, markers, frDim);
    ASSERT_EQ(run.image.size(), plain.image.size());
    int wrong = 0;
    int wrongPlain = 0;
    for (int j = 0; j < run.image.height(); ++j) {
        for (int i = 0; i < run.image.width(); ++i) {
            const QRgb expected = i <= 1149 && j <= 229 ? raw.pixel(i, j + 60) : qRgb(0, 0, 0);
            wrong += run.image.pixel(i, j) != expected;
            wrongPlain += plain.image.pixel(i, j) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongPlain, 0);
}

} // namespace
