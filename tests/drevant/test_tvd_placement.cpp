// Placing continuous-interval end points along a range of elevations: each elevation becomes a
// hole depth through the path survey; a survey that cannot be evaluated places nothing and
// raises nothing.
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_map_grid.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using dvtest::ItemsProject;
using testsupport::TempFolder;

namespace {

void addStation(TkPathSurvey* aSurvey, double aDepth)
{
    auto element = std::make_unique<TkPathElement>();
    element->Depth = aDepth;
    element->Vector = Vect(0, 0, -1);
    aSurvey->AddPathElement(element);
}

} // namespace

TEST(TVDPlacement, ElevationsBecomeDepthsOrNothingIsPlaced)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkDataMarker* segments = project.marker(7);
    // 0.8 m and 0.5 m of core: depths 0 to 1.3.
    for (const auto& [start, end] : {std::pair{100.0, 900.0}, std::pair{1000.0, 1500.0}}) {
        TkSegment* s = project.SegmentLog()->PlaceSegment(segments, image, FPoint(start, 200));
        s->setEndPoint(FPoint(end, 200));
    }
    project.Core()->DoFullCalculation();
    TkDataMarker* ci = project.marker(4);
    TkContIntervalEndPointLog& log = *project.ContIntervalLog();

    TkMapGridContainer grids;
    TkPathSurveyContainer surveys(&grids);
    // A vertical hole from a collar at elevation 0.
    TkPathSurvey* vertical = surveys.AddPathSurvey();
    vertical->ClearPathElements();
    addStation(vertical, 0);
    addStation(vertical, 100);
    vertical->setInterpolantType(0);
    TkPathSurvey* lone = surveys.AddPathSurvey(); // one station
    TkPathSurvey* stale = surveys.AddPathSurvey();
    stale->ClearPathElements();
    addStation(stale, 0);
    addStation(stale, 100);
    stale->CalculateInterpolants();
    addStation(stale, 350); // not calculated since

    for (TkPathSurvey* survey : {lone, stale}) {
        EXPECT_NO_THROW(log.PlaceDataMarkerByTVDDepth(ci, true, 0.0, -1.2, 0.3, survey));
        EXPECT_EQ(log.Count(), 0);
    }
    log.PlaceDataMarkerByTVDDepth(ci, true, 0.0, -1.2, 0.3, vertical);
    ASSERT_EQ(log.Count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(log.EndPoints()[i]->StdDepthM(), 0.3 * i, 0.01) << i;
}
