/*
 * Builds the project files the logging-project fuzzers start from, and compares the projects they
 * load. dvProjectFile and dvOlderRecord each make a project named "Hole" with new identities in a
 * freshly cleared work subfolder, optionally filled by fillProject, and return its bytes after the
 * folder is removed. dvProjectFile returns a saved database file, dvOlderRecord a single
 * serialised record. openOrRefuse opens a file and routes an EkException to the refusal checks and
 * the caller's callback. dvContent serialises a project as a whole record plus one part per
 * object, so checkSameProject can name the first part and byte that differ through describeBytes.
 */
#include "fuzz_dv_support.h"

#include "fuzz_support.h"

#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/drillcore/tk_spacer.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/images/tk_image_geometry.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_structure.h"
#include "core/ek_exception.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_map_grid.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <memory>
#include <vector>

namespace fuzz {

// Gives the project a log format, data markers, a tray frame, one image, a core block, two
// segments, a spacer, joints, a sample, interval ends, a discrete interval, a note, two path
// surveys and collar coordinates. aVariant shifts depths, positions and vectors, so different
// variants give different projects.
void fillProject(TkDVProject& aProject, const QString& aFolder, int aVariant)
{
    TkDVProject& p = aProject;
    TkLogFormat* logFormat = p.LogFormat();
    fillLogFormat(*logFormat, aVariant);
    auto* markers = logFormat->DataMarkerContainer();
    const auto marker = [markers](const char* aName, int aType) {
        return markers->AddDataMarker(QLatin1String(aName),
                                      static_cast<TkDataMarker::TkDataType>(aType));
    };
    TkDataMarker* segments = marker("Segments", 7);
    TkDataMarker* blocks = marker("Blocks", 8);
    TkDataMarker* spacers = marker("Spacers", 9);
    TkDataMarker* joints = marker("Joints", 3);
    TkDataMarker* samples = marker("Samples", 2);
    TkDataMarker* ends = marker("Lithology", 4);
    TkDataMarker* intervals = marker("Alteration", 5);
    TkDataMarker* notes = marker("Notes", 6);
    TkFrameDim* frame = logFormat->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5,
                                                                 0.1);
    // AddImage takes a path, so a small 8 by 6 solid JPEG is written under aFolder/in first,
    // creating that folder.
    const QString photo = aFolder + QStringLiteral("/in/core.jpg");
    QDir().mkpath(QFileInfo(photo).absolutePath());
    QImage pixels(8, 6, QImage::Format_RGB32);
    pixels.fill(0xFF336699);
    pixels.save(photo, "JPEG");
    TkImage* image = p.ImageContainer()->AddImage(photo);
    // The four frame corners trace a 1000 by 500 rectangle, clockwise from the origin; every item
    // below lies inside it.
    image->UFrame()->setPoints(0, FPoint(0, 0));
    image->UFrame()->setPoints(1, FPoint(1000, 0));
    image->UFrame()->setPoints(2, FPoint(1000, 500));
    image->UFrame()->setPoints(3, FPoint(0, 500));
    image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    image->setFrameDim(frame);
    image->Geometry()->setCoreDiamM(0.06);
    p.ImageContainer()->setActiveImageIdx(0);

    // The block's depth is 10 plus the variant, so variant 2 gives 12.0.
    p.CoreBlockLog()->PlaceCoreBlock(blocks, image, FPoint(50, 200), true)
        ->setCoreBlockDepthM(10.0 + aVariant);
    std::vector<TkSegment*> segs;
    // Two segments along y = 200, one from 100 to 450 and one from 600 to 950. Later items are
    // placed on segs[0] and segs[1], so their order matters.
    for (double x : {100.0, 600.0}) {
        TkSegment* s = p.SegmentLog()->PlaceSegment(segments, image, FPoint(x, 200));
        s->setEndPoint(FPoint(x + 350, 200));
        segs.push_back(s);
    }
    p.SpacerLog()->PlaceSpacer(spacers, image, FPoint(500, 200))->setLengthM(0.02);
    // The core is calculated once the blocks, segments and spacer are placed and before items go
    // on the segments. It is calculated again at the end, after the surveys and collar change.
    p.Core()->DoFullCalculation();
    p.StructureLog()->PlaceStructure(joints, segs[0], FPoint(200, 200));
    // The second joint moves 10 per variant, so variant 1 puts it at x = 710.
    p.StructureLog()->PlaceStructure(joints, segs[1], FPoint(700 + 10 * aVariant, 200));
    p.PointItemLog()->PlacePointItem(samples, segs[1], FPoint(650, 200));
    p.ContIntervalLog()->PlaceEndPoint(ends, segs[0], FPoint(150, 200));
    p.ContIntervalLog()->PlaceEndPoint(ends, segs[1], FPoint(900, 200));
    p.DiscIntervalLog()->PlaceInterval(intervals, segs[0], FPoint(300, 200));
    p.FreeItemLog()->PlaceFreeItem(notes, FPoint(10, 10));

    TkPathSurveyContainer* surveys = p.PathSurveyContainer();
    // The gyro survey is emptied, then given elements at depths 0, 50 and 120 plus the variant,
    // all along (0.1 times the variant, 0.5, -1). Its interpolants are computed only after the
    // last element is added.
    TkPathSurvey* gyro = surveys->MakeNewPathSurvey(QStringLiteral("Gyro"), -60.0, 120.0);
    gyro->ClearPathElements();
    for (double depth : {0.0, 50.0, 120.0 + aVariant}) {
        auto element = std::make_unique<TkPathElement>();
        element->Depth = depth;
        element->Vector = Vect(0.1 * aVariant, 0.5, -1.0);
        gyro->AddPathElement(element);
    }
    gyro->CalculateInterpolants();
    surveys->MakeNewPathSurvey(QStringLiteral("Planned"), -55.0, 110.0);
    surveys->setActivePathSurveyIdx(0);
    // The collar uses the log format's last map grid, so fillLogFormat must have left at least
    // one.
    p.SetCollarCoordinates(RkVector{10.0, 20.0, 300.0 + aVariant},
                           logFormat->MapGridContainer()->MapGrids().back());
    p.Core()->DoFullCalculation();
}

namespace {

// A new project named "Hole" in aFolder, with identities of its own.
void nameProject(TkDVProject& aProject, const QString& aFolder)
{
    // The file name is set before the GUIDs, and both project and log format get new identities,
    // so each made file is distinct from any other.
    aProject.setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
    aProject.MakeNewIDGUID();
    aProject.LogFormat()->MakeNewIDGUID();
    aProject.LogFormat()->setName(QStringLiteral("Hole"));
}

} // namespace

QByteArray dvProjectFile(bool aFilled, int aVariant)
{
    // Each filled flag and variant pair gets its own folder, cleared first, so seeds made one
    // after another do not share files.
    const QString folder = workFolder() + QStringLiteral("/made-%1-%2").arg(aFilled).arg(aVariant);
    clearFolder(folder);
    QByteArray bytes;
    {
        TkDVProject p(nullptr);
        nameProject(p, folder);
        p.OpenFile(p.FileName());
        p.Save(); // the rows of the items refer to the project's
        if (aFilled)
            fillProject(p, folder, aVariant);
        p.Save();
        p.CloseFile();
        // The file is read only after CloseFile, so its bytes are complete. The inner scope ends
        // p's life before the folder is removed.
        bytes = readFile(p.FileName());
    }
    QDir(folder).removeRecursively();
    return bytes;
}

QByteArray dvOlderRecord(int aVariant)
{
    // No file is opened here; the filled project is serialised straight to a record, with archive
    // name "Hole".
    const QString folder = workFolder() + QStringLiteral("/older-%1").arg(aVariant);
    clearFolder(folder);
    QByteArray record;
    {
        TkDVProject p(nullptr);
        nameProject(p, folder);
        fillProject(p, folder, aVariant);
        p.setArchiveName(QStringLiteral("Hole"));
        record = p.SaveToBytes();
    }
    QDir(folder).removeRecursively();
    return record;
}

// Returns false after an EkException, once checkRefused has checked it against the original bytes
// and aRefused has run. On success it checks memory and returns true. Other exceptions pass
// through.
bool openOrRefuse(TkDVProjectContainer& aContainer, const QString& aFile, const QByteArray& aBytes,
                  const MemoryWatch& aMemory,
                  const std::function<void(const EkException&)>& aRefused)
{
    try {
        aContainer.OpenProject(aFile);
    } catch (const EkException& e) {
        checkRefused(aMemory, aFile, aBytes, e);
        aRefused(e);
        return false;
    }
    aMemory.check();
    return true;
}

DVContent dvContent(TkDVProject& aProject)
{
    DVContent content;
    // A fixed archive name is set first, so the record does not carry whatever name the project
    // held before; this changes the project itself.
    aProject.setArchiveName(QStringLiteral("Archive"));
    content.record = aProject.SaveToBytes();
    auto& parts = content.parts;
    // Each part is labelled by kind and index within its container, such as "segment 1", so parts
    // pair up only when both containers list objects in the same order.
    const auto add = [&parts](const char* aKind, const auto& aObjects) {
        int i = 0;
        for (const TkPersistent* object : aObjects)
            parts.emplace_back(QStringLiteral("%1 %2").arg(QLatin1String(aKind)).arg(i++),
                               object->SaveToBytes());
    };
    parts.emplace_back(QStringLiteral("log format"), aProject.LogFormat()->SaveToBytes());
    add("image", aProject.ImageContainer()->Images());
    add("free item", aProject.FreeItemLog()->FreeItems());
    add("segment", aProject.SegmentLog()->Segments());
    add("core block", aProject.CoreBlockLog()->CoreBlocks());
    add("spacer", aProject.SpacerLog()->Spacers());
    add("structure", aProject.StructureLog()->Structures());
    add("point item", aProject.PointItemLog()->PointItems());
    add("end point", aProject.ContIntervalLog()->EndPoints());
    add("discrete interval", aProject.DiscIntervalLog()->DiscreteIntervals());
    add("survey", aProject.PathSurveyContainer()->PathSurveys());
    return content;
}

void checkSameProject(const DVContent& aExpected, const DVContent& aActual, const char* aProperty)
{
    // Equal records pass at once; the parts are compared only to explain a difference. The report
    // names the first unequal pair at the same index, then a count mismatch, then, if the parts
    // agree, the records alone.
    if (aActual.record == aExpected.record)
        return;
    const auto& expected = aExpected.parts;
    const auto& actual = aActual.parts;
    for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (expected[i] != actual[i])
            fail(aProperty, QStringLiteral("%1 / expected %2: %3")
                                .arg(actual[i].first, expected[i].first,
                                     describeBytes(expected[i].second, actual[i].second)));
    }
    if (expected.size() != actual.size())
        fail(aProperty,
             QStringLiteral("%1 parts, expected %2").arg(actual.size()).arg(expected.size()));
    fail(aProperty, QStringLiteral("the parts agree; the records: ") +
                        describeBytes(aExpected.record, aActual.record));
}

QString describeBytes(const QByteArray& aExpected, const QByteArray& aActual)
{
    // Counts the shared leading bytes, giving the first differing index. For "abc" against "abd"
    // it is 2. When one array is a prefix of the other, it is the shorter length and that side
    // shows nothing.
    qsizetype at = 0;
    while (at < aExpected.size() && at < aActual.size() && aExpected[at] == aActual[at])
        ++at;
    return QStringLiteral("%1 bytes, expected %2; they differ from byte %3: %4 / expected %5")
        .arg(aActual.size())
        .arg(aExpected.size())
        .arg(at)
        .arg(QString::fromLatin1(aActual.mid(at, 24).toHex(' ')))
        .arg(QString::fromLatin1(aExpected.mid(at, 24).toHex(' ')));
}

void clearFolder(const QString& aFolder)
{
    // Removes the folder if present, then recreates it and any missing parents, so afterwards it
    // exists and is empty.
    QDir dir(aFolder);
    if (dir.exists())
        dir.removeRecursively();
    QDir().mkpath(aFolder);
}

} // namespace fuzz
