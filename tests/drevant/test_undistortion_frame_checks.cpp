// Which frames a rectification takes: the corners must make a convex quadrilateral that lies
// mostly on the photograph.
#include "drevant/undistortion/undistort.h"
#include "test_undistortion_support.h"

#include <gtest/gtest.h>

#include <QImage>

using undistorttest::filled;
using undistorttest::frame;
using undistorttest::kSentinel;
using undistorttest::pattern;
using undistorttest::UndistortRun;

namespace {

// Turns four corners, clockwise from top-left, into an eight-point frame with each side's marker
// halfway along it, so only the corners differ between cases.
TkFPointArray8 quad(RkFPoint a, RkFPoint b, RkFPoint c, RkFPoint d)
{
    return frame({a, b, c, d}, {0.5, 0.5, 0.5, 0.5});
}

// For "a third off the photograph", 40 of the frame's 120 columns lie past x = 200 and it is still
// taken. For "mostly off", only 50 x 40 of 120 x 60 pixels lie on the photograph, about 28
// percent, and it is refused.
TEST(UndistortFrameChecks, RefusesTwistedAndOffPhotographFramesAndTakesTheRest)
{
    // A 200 x 100 photograph; the frames are about 120 x 60 pixels.
    const QImage raw = pattern(200, 100);
    // The 0.4 x 0.2 m frame has the same 2:1 proportions as the 120 x 60 pixel corners.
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
        UndistortRun run;
        // The output starts as a 2 x 2 sentinel image, so a refused frame that wrote anything
        // would show.
        run.image = filled(2, 2, kSentinel);
        EXPECT_EQ(run.undistort(raw, c.frame, frDim), c.accepted);
        // A refused frame must leave the output, the frames and the progress record as they were,
        // so the check has to come before any progress is reported.
        if (!c.accepted) {
            EXPECT_EQ(run.image, filled(2, 2, kSentinel));
            EXPECT_TRUE(run.framesUntouched());
            EXPECT_TRUE(run.progress.empty());
        }
    }
}

} // namespace
