// Where a frame's markers are the picture of the frame under one homography (midpoints
// included), the rectification map is that homography: checked against OpenCV's.
#ifdef QUILLON_HAVE_OPENCV

#include "drevant/undistortion/undistortion_maths.h"
#include "test_undistortion_support.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Applies a 3 x 3 homography to each point with OpenCV, dividing by the projective coordinate, so
// the expected positions come from OpenCV's own arithmetic.
std::vector<cv::Point2d> transformed(const cv::Mat& aHomography,
                                     const std::vector<cv::Point2d>& aPoints)
{
    std::vector<cv::Point2d> result;
    cv::perspectiveTransform(aPoints, result, aHomography);
    return result;
}

// Builds markers that are the exact image of a frame under one homography. It then checks that
// PixelMap sends sampled output pixels to where that homography sends their positions in metres,
// within 1e-9 pixels.
TEST(UndistortionOpenCV, PixelMapIsTheFramesHomography)
{
    const struct {
        const char* name;
        // The corners must keep this order, because getPerspectiveTransform pairs them one by one
        // with the metre corners below.
        std::vector<cv::Point2f> corners; // raw pixels, clockwise from top-left
        double width;                     // photograph
        double height;
        RkVector frDim;
    } cases[] = {
        {"tray seen from the side",
         {{412, 380}, {5630, 510}, {5480, 3420}, {530, 3650}},
         6000,
         4000,
         Vect(1.5, 0.9, 0)},
        {"steep view",
         {{900, 300}, {3100, 280}, {3900, 2900}, {80, 2950}},
         4000,
         3000,
         Vect(1.0, 1.1, 0)},
        {"nearly square on",
         {{100, 100}, {1100, 101}, {1099, 700}, {101, 699}},
         1200,
         800,
         Vect(1.0, 0.6, 0)},
    };
    for (const auto& c : cases) {
        // The frame in metres onto the raw photograph; the seen midpoints follow from it.
        const double fx = c.frDim.X;
        const double fy = c.frDim.Y;
        // These are the frame's corners in metres in the same clockwise order, as float points
        // because getPerspectiveTransform takes Point2f vectors. Frame (0, 0) therefore goes to
        // the top-left corner.
        const std::vector<cv::Point2f> metres = {{0, 0},
                                                 {static_cast<float>(fx), 0},
                                                 {static_cast<float>(fx), static_cast<float>(fy)},
                                                 {0, static_cast<float>(fy)}};
        const cv::Mat fromMetres = cv::getPerspectiveTransform(metres, c.corners);
        // The eight markers run corner, side midpoint, corner, and so on, clockwise from top-left.
        // Under a perspective a midpoint is not halfway along its seen side, which tests PDA's
        // side ratios.
        const std::vector<cv::Point2d> seen = transformed(fromMetres, {{0, 0},
                                                                       {fx / 2, 0},
                                                                       {fx, 0},
                                                                       {fx, fy / 2},
                                                                       {fx, fy},
                                                                       {fx / 2, fy},
                                                                       {0, fy},
                                                                       {0, fy / 2}});
        TkFPointArray8 markers;
        for (std::size_t k = 0; k < 8; ++k)
            markers[k] = FPoint(seen[k].x, seen[k].y);

        // The origin is the photograph's centre and the radius reaches its corner. For 6000 x 4000
        // that is (3000, 2000) and about 3606.
        const RkVector origin = Vect(c.width / 2, c.height / 2, 0);
        const double radius = std::sqrt(origin.X * origin.X + origin.Y * origin.Y);
        const TkVectorArray8 points = ScaleMarkersFromImg(markers, radius, origin);
        // X and Y are the output size in pixels and Z is the pixel size in metres. X times Z
        // equals the frame length.
        const RkVector up = FMAParams(markers, c.frDim, 1.0);
        const TkDoubleArray4 z = PDAParams(points);

        // Output pixels through their frame positions in metres onto the photograph.
        const int width = static_cast<int>(up.X * 1.2);
        const int height = static_cast<int>(up.Y * 1.2);
        std::vector<cv::Point2d> framePositions;
        std::vector<std::pair<int, int>> pixels;
        for (int j = 0; j < height; j += 97) {
            for (int i = 0; i < width; i += 89) {
                // Output pixel i lies at i * up.Z minus a tenth of the frame length. For a 1.5 m
                // frame, pixel 0 sits at -0.15 m, just outside the frame's left edge.
                framePositions.emplace_back((i - 0.1 * up.X) * up.Z, (j - 0.1 * up.Y) * up.Z);
                pixels.emplace_back(i, j);
            }
        }
        const std::vector<cv::Point2d> expected = transformed(fromMetres, framePositions);
        // The worst error is the largest absolute deviation in x or y over all sampled pixels.
        double worst = 0;
        for (std::size_t n = 0; n < pixels.size(); ++n) {
            const RkVector p = PixelMap(up, c.frDim, xHat, origin, points, z, radius,
                                        kUndistortionOverlap, pixels[n].first, pixels[n].second);
            worst =
                std::max({worst, std::fabs(p.X - expected[n].x), std::fabs(p.Y - expected[n].y)});
        }
        EXPECT_LE(worst, 1e-9) << c.name;
        // This makes sure the 89 and 97 pixel strides still leave enough samples for the bound to
        // mean something.
        EXPECT_GT(pixels.size(), 100u) << c.name;
    }
}

} // namespace

#endif
