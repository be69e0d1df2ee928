/*
 * Builds a drill-core logging project through the model and writes it to one file, for the file
 * benchmarks to open, load and save. A log format with one data marker per item kind and one frame
 * is made first. Each image then gets its photograph file, frame, core block, segments, spacer and
 * items, placed on its segments or freely. Two path surveys follow, and only then is the file
 * opened and saved once. The line printed at the end gives the counts actually built.
 */
#pragma once
// The logging project the file benchmarks work on, built through the model. S: 300 images,
// 3,000 segments, 300 core blocks, 300 spacers, 15,000 structures, 3,000 point items, 1,000
// end points, 300 discrete intervals, 1,000 free items and 2 surveys; M: ten times as many of
// each item (and images), the same 2 surveys.
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/drillcore/tk_spacer.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_structure.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <vector>

// Builds the project of aSize (1: S, 10: M) in aFolder, in memory, with aModel as its model,
// and writes it with one save; returns the project file's name. aTag starts the line that
// tells what was built.
inline QString kBuildBenchProject(TkDVModelContext* aModel, const QString& aFolder, int aSize,
                                  const char* aTag)
{
    const QString& folder = aFolder;
    // The in folder holds each image's source JPEG, which AddImage takes by path.
    QDir().mkpath(folder + QStringLiteral("/in"));
    TkDVProject p(aModel);
    p.setFileName(folder + QStringLiteral("/Hole.Lumavex"));
    p.MakeNewIDGUID();
    p.LogFormat()->MakeNewIDGUID();
    auto* markers = p.LogFormat()->DataMarkerContainer();
    TkDataMarker* segments = markers->AddDataMarker(QStringLiteral("Segments"), 7);
    TkDataMarker* blocks = markers->AddDataMarker(QStringLiteral("Blocks"), 8);
    TkDataMarker* spacers = markers->AddDataMarker(QStringLiteral("Spacers"), 9);
    TkDataMarker* structures = markers->AddDataMarker(QStringLiteral("Joints"), 3);
    TkDataMarker* points = markers->AddDataMarker(QStringLiteral("Samples"), 1);
    TkDataMarker* ends = markers->AddDataMarker(QStringLiteral("Lithology"), 4);
    TkDataMarker* intervals = markers->AddDataMarker(QStringLiteral("Alteration"), 5);
    TkDataMarker* free = markers->AddDataMarker(QStringLiteral("Notes"), 6);
    TkFrameDim* frame =
        p.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
    // One small photograph, saved under a new name for each image, so every image has its own file
    // with the same pixels.
    QImage photo(8, 6, QImage::Format_RGB32);
    photo.fill(0xFF336699);
    // Every count below is per image, so totals scale with this: 300 images at S, 3,000 at M.
    const int imageCount = 300 * aSize;
    {
        TkDepthAssignmentBlock block(*p.Core());
        for (int i = 0; i < imageCount; ++i) {
            const QString source = folder + QStringLiteral("/in/%1.jpg").arg(i);
            photo.save(source, "JPEG");
            TkImage* image = p.ImageContainer()->AddImage(source);
            // The frame spans 1000 by 500 pixels; the segments below run from x 10 to 900 inside
            // it.
            image->UFrame()->setPoints(0, FPoint(0, 0));
            image->UFrame()->setPoints(1, FPoint(1000, 0));
            image->UFrame()->setPoints(2, FPoint(1000, 500));
            image->UFrame()->setPoints(3, FPoint(0, 500));
            image->setFrameDim(frame);
            image->Geometry()->setCoreDiamM(0.06);
            // Image i is made the active one while its items are placed.
            p.ImageContainer()->setActiveImageIdx(i);
            p.CoreBlockLog()->PlaceCoreBlock(blocks, image, FPoint(5, 50), true);
            std::vector<TkSegment*> segs;
            for (int s = 0; s < 10; ++s) {
                // Ten segments per image, 40 apart, at y 50 through 410.
                const double y = 50.0 + 40.0 * s;
                TkSegment* segment = p.SegmentLog()->PlaceSegment(segments, image, FPoint(10, y));
                segment->setEndPoint(FPoint(900, y));
                segs.push_back(segment);
            }
            p.SpacerLog()->PlaceSpacer(spacers, image, FPoint(950, 450));
            // Fifty structures per image, five on each segment: k % 10 picks the segment and the y
            // matches its line, so k 13 lands on segment 3 at (241, 170); x stays at most 853,
            // short of the segment's end at 900.
            for (int k = 0; k < 50; ++k)
                p.StructureLog()->PlaceStructure(structures, segs[k % 10],
                                                 FPoint(20 + 17 * k, 50 + 40 * (k % 10)));
            for (int k = 0; k < 10; ++k)
                p.PointItemLog()->PlacePointItem(points, segs[k], FPoint(400, 50 + 40 * k));
            // One image in three gets 4, the others 3: 100 × 4 + 200 × 3 = 1,000.
            const int endPoints = (i % 3 == 0) ? 4 : 3; // 1,000 per 300 images
            for (int k = 0; k < endPoints && (i * 10 + k * 3) < imageCount * 10; ++k)
                p.ContIntervalLog()->PlaceEndPoint(ends, segs[k * 3], FPoint(600, 50 + 120 * k));
            p.DiscIntervalLog()->PlaceInterval(intervals, segs[5], FPoint(700, 250));
            // Free items follow the same 4-or-3 pattern, so also 1,000 per 300 images.
            for (int k = 0; k < endPoints; ++k)
                p.FreeItemLog()->PlaceFreeItem(free, FPoint(30 + k, 30));
        }
    }
    p.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Gyro"), -60.0, 120.0);
    p.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Planned"), -55.0, 110.0);
    // The file is opened only once the whole model exists, so the one save writes every row.
    p.OpenFile(p.FileName());
    p.Save();
    std::printf("%s: size %d: %d images, %zu segments, %d structures, %d points, "
                "%d end points, %d intervals, %d free items\n",
                aTag, aSize, p.ImageContainer()->Count(), p.SegmentLog()->Segments().size(),
                p.StructureLog()->Count(), p.PointItemLog()->Count(), p.ContIntervalLog()->Count(),
                p.DiscIntervalLog()->Count(), p.FreeItemLog()->Count());
    std::fflush(stdout);
    p.CloseFile();
    // This is the Hole.Lumavex name set at the start.
    return p.FileName();
}
