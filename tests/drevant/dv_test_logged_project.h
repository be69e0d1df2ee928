#pragma once
// A whole logging project made through the API, and what it holds, for the tests of changes
// that must leave memory as the file: a project "Hole" with two photographs (each with an
// entered scale) and on each two segments carrying one of every kind of logged item, a core
// block, a spacer and a free item; path surveys in a grid of its own. held() lists every object
// with its links and its record, so that a project in memory can be compared with a fresh load
// of its file, shown() what the calculation of the core gives it (order, depths, numbers,
// statistics), and photographs() what the photograph folders hold. mergeSource() makes another
// project to merge into it: the same objects under the same identities, some of them changed,
// and other photographs.
#include "core/guid.h"
#include "drevant/drillcore/tk_interval_stats.h"
#include "drevant/project/tk_db_path_survey_container.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_map_grid.h"
#include "support/folder_snapshot.h"
#include "test_end_point_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

namespace dvtest {

class Model : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("logger"); }
};

inline QString id(const TkPersistent* aObject)
{
    return aObject ? kGuidToString(aObject->IDGUID()) : QStringLiteral("-");
}

inline QString hashOf(const QByteArray& aBytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(aBytes, QCryptographicHash::Md5).toHex().left(16));
}

// A number as the comparisons of what projects show read it: twelve significant digits, 0
// without a sign.
inline QString figure(double aValue)
{
    return QString::number(aValue == 0.0 ? 0.0 : aValue, 'g', 12);
}

// The object's record as a short hash; the identities of the records nested in it (aNested)
// count as blank: a load gives a nested record stored without an identity one of its own,
// which no one sees.
inline QString record(const TkPersistent* aObject,
                      std::initializer_list<const TkPersistent*> aNested = {})
{
    QByteArray bytes = aObject->SaveToBytes();
    const QByteArray blank(16, '\0');
    for (const TkPersistent* nested : aNested)
        if (!nested->IDGUID().isNull())
            bytes.replace(kGuidToBytes(nested->IDGUID()), blank);
    return hashOf(bytes);
}

// The records nested in an image, an element (its template row) and a discrete interval.
inline QString record(const TkImage* aImage)
{
    return record(aImage, {aImage->RFrame(), aImage->EFrame(), aImage->UFrame(), aImage->Geometry(),
                           aImage->CoreTrayDividers()});
}
inline QString record(const TkImageElement* aElement)
{
    return record(aElement, {aElement->TemplateRow()});
}
inline QString record(const TkDiscreteInterval* aInterval)
{
    const auto* start = aInterval->StartPoint();
    const auto* end = aInterval->EndPoint();
    return record(aInterval, {start, end, start->TemplateRow(), end->TemplateRow()});
}
// A structure's record without its pole (its last 24 bytes), which the calculation of the core
// derives again from the plane points, to the last bits as the segment's geometry then gives
// them; and the pole to twelve digits.
inline QString record(const TkStructure* aStructure)
{
    QByteArray bytes = aStructure->SaveToBytes();
    if (!aStructure->TemplateRow()->IDGUID().isNull())
        bytes.replace(kGuidToBytes(aStructure->TemplateRow()->IDGUID()), QByteArray(16, '\0'));
    bytes.chop(24);
    const RkVector& pole = aStructure->AxisPlanePole();
    return QStringLiteral("%1 pole %2 %3 %4")
        .arg(hashOf(bytes), figure(pole.X), figure(pole.Y), figure(pole.Z));
}

// What a project holds, one line per object: its identity, what it is linked to and its
// record (nested records' identities blank). The kinds whose rows keep no order are sorted.
inline QStringList held(const TkDVProject& p)
{
    QStringList s;
    s << QStringLiteral("format %1 %2").arg(id(p.LogFormat()), record(p.LogFormat()));
    s << QStringLiteral("active image %1").arg(p.ImageContainer()->getActiveImageIdx());
    for (const TkImage* i : p.ImageContainer()->Images())
        s << QStringLiteral("image %1 %2 frame %3").arg(id(i), record(i), id(i->FrameDim()));
    const auto element = [](const char* aKind, const auto* e, const TkPersistent* seg) {
        return QStringLiteral("%1 %2 %3 img %4 dm %5 seg %6")
            .arg(QLatin1String(aKind), id(e), record(e), id(e->Image()), id(e->DataMarker()),
                 id(seg));
    };
    for (const TkSegment* c : p.SegmentLog()->Segments())
        s << element("segment", c, nullptr);
    for (const TkCoreBlock* c : p.CoreBlockLog()->CoreBlocks())
        s << element("block", c, nullptr);
    for (const TkSpacer* c : p.SpacerLog()->Spacers())
        s << element("spacer", c, nullptr);
    for (const TkFreeItem* f : p.FreeItemLog()->FreeItems())
        s << element("free", f, nullptr);
    QStringList unordered;
    for (const TkStructure* c : p.StructureLog()->Structures())
        unordered << element("structure", c, c->Segment());
    for (const TkPointItem* c : p.PointItemLog()->Items())
        unordered << element("point", c, c->Segment());
    for (const TkContinuousIntervalEndPoint* c : p.ContIntervalLog()->EndPoints())
        unordered << element("end", c, c->Segment());
    // The points of an interval are parts of its record, known by their place in it.
    const auto point = [](const TkDiscreteInterval::TkDIPointItem* e) {
        return QStringLiteral("%1 img %2 dm %3 seg %4")
            .arg(record(e, {e, e->TemplateRow()}), id(e->Image()), id(e->DataMarker()),
                 id(e->Segment()));
    };
    for (const TkDiscreteInterval* c : p.DiscIntervalLog()->DiscreteIntervals())
        unordered << QStringLiteral("interval %1 %2 start %3 end %4")
                         .arg(id(c), record(c), point(c->StartPoint()), point(c->EndPoint()));
    unordered.sort();
    s << unordered;
    for (const TkPathSurvey* v : p.PathSurveyContainer()->PathSurveys())
        s << QStringLiteral("survey %1 %2 grid %3").arg(id(v), record(v), id(v->MapGrid()));
    s << QStringLiteral("active survey %1").arg(p.PathSurveyContainer()->ActivePathSurveyIdx());
    return s;
}

// The figures of interval statistics (a core block's or an interval item's).
template <typename Stats> QString statistics(const Stats& s)
{
    QStringList f;
    for (double v :
         {s.StdStartDepthM(), s.StdEndDepthM(), s.StackedStartDepthM(), s.StackedEndDepthM(),
          s.StdAdvanceM(), s.StackedAdvanceM(), s.TotalCoreRecoveredM(), s.SolidCoreRecoveredM(),
          s.AssignedCoreLossM(), s.RockQualityDesignationM(),
          s.RockQualityDesignationM_Mechanical(), s.StdTotalCoreLossM(), s.StackedTotalCoreLossM(),
          s.FracCount(), s.FracCount_Mech()})
        f << figure(v);
    return f.join(QLatin1Char(' '));
}

// A core item by what the person sees it as: a logged item by its identity, a block's depth
// point and an interval's points by their owner's.
inline QString coreItemName(const TkCoreItem* aItem)
{
    if (const auto* block = dynamic_cast<const TkCoreBlockItem*>(aItem))
        return QStringLiteral("block %1").arg(id(block->CoreBlock()));
    if (const auto* point = dynamic_cast<const TkDiscreteInterval::TkDIPointItem*>(aItem))
        return QStringLiteral("interval %1 %2")
            .arg(id(point->Owner()), point == point->Owner()->StartPoint() ? QLatin1String("start")
                                                                           : QLatin1String("end"));
    return QStringLiteral("item %1").arg(id(aItem));
}

// What a project shows beyond its records (held() lists those), as the full calculation
// leaves it: the intervals in core order with their depths and numbers, the segments' lengths,
// edges and RQD flags, the chain of core blocks with their statistics, the core items in core
// order with their depths and numbers, the start points and statistics of the intervals, the
// numbers of the free items, the collar and the surveys' collar positions.
inline QStringList shown(const TkDVProject& p)
{
    QStringList s;
    const auto point = [](const RkFPoint& aPoint) {
        return figure(aPoint.X) + QLatin1Char(',') + figure(aPoint.Y);
    };
    for (const TkCoreInterval* c : p.Core()->Intervals()) {
        const auto& standard = c->StdDepthInterval();
        const auto& stacked = c->StackedDepthInterval();
        s << QStringLiteral("core %1 %2 std %3..%4 stacked %5..%6 no %7")
                 .arg(c->CoreIdx())
                 .arg(id(c), figure(standard.fStartDepthM), figure(standard.fEndDepthM),
                      figure(stacked.fStartDepthM), figure(stacked.fEndDepthM))
                 .arg(c->ItemNumber());
    }
    for (const TkSegment* c : p.SegmentLog()->Segments())
        s << QStringLiteral("segment %1 length %2 edges %3 %4 %5 %6 rqd %7 %8")
                 .arg(id(c), figure(c->DepthLengthM()), point(c->TopEdgeStart()),
                      point(c->TopEdgeEnd()), point(c->BottomEdgeStart()),
                      point(c->BottomEdgeEnd()))
                 .arg(c->RQDMContributor())
                 .arg(c->RQDM_MechContributor());
    for (const TkCoreBlock* c : p.CoreBlockLog()->CoreBlocks())
        s << QStringLiteral("block %1 prev %2 next %3 stats %4")
                 .arg(id(c), id(c->PrevCoreBlock()), id(c->NextCoreBlock()),
                      statistics(*c->IntervalStats()));
    p.Core()->forEachCoreItem([&](const TkCoreItem* c) {
        s << QStringLiteral("core item %1 %2 in %3 std %4 stacked %5 no %6")
                 .arg(c->CoreItemIdx())
                 .arg(coreItemName(c), id(c->CoreInterval()), figure(c->StdDepthM()),
                      figure(c->StackedDepthM()))
                 .arg(c->ItemNumber());
    });
    for (const TkContinuousIntervalEndPoint* c : p.ContIntervalLog()->EndPoints())
        s << QStringLiteral("end %1 from %2 stats %3")
                 .arg(id(c), id(c->StartPoint()), statistics(c->IntervalStats()));
    for (const TkDiscreteInterval* c : p.DiscIntervalLog()->DiscreteIntervals())
        s << QStringLiteral("interval %1 stats %2").arg(id(c), statistics(c->IntervalStats()));
    for (const TkFreeItem* f : p.FreeItemLog()->FreeItems())
        s << QStringLiteral("free %1 no %2").arg(id(f)).arg(f->ItemNumber());
    const RkVector collar = p.CollarCoordinates();
    s << QStringLiteral("collar %1 %2 %3 grid %4")
             .arg(figure(collar.X), figure(collar.Y), figure(collar.Z), id(p.CollarMapGrid()));
    for (const TkPathSurvey* v : p.PathSurveyContainer()->PathSurveys()) {
        const RkVector at = v->StdGridCollarPosition();
        s << QStringLiteral("survey %1 collar %2 %3 %4")
                 .arg(id(v), figure(at.X), figure(at.Y), figure(at.Z));
    }
    return s;
}

// The project of aFileName, loaded.
inline std::unique_ptr<TkDVProject> open(Model& aModel, const QString& aFileName)
{
    auto p = std::make_unique<TkDVProject>(&aModel);
    p->setFileName(aFileName);
    p->OpenFile(aFileName);
    p->Load();
    return p;
}

// What a fresh load of the project file gives.
inline QStringList freshLoad(const QString& aFileName)
{
    Model model;
    return held(*open(model, aFileName));
}

// Every entry below a project's photograph folders (hidden ones, and what folders hold,
// included), each with a hash of its content.
inline QStringList photographs(const QString& aFolder)
{
    QStringList s;
    for (const QString& sub : {QStringLiteral("Raw"), QStringLiteral("Undistorted")}) {
        const QMap<QString, QByteArray> entries =
            testsupport::folderSnapshot(aFolder + QLatin1Char('/') + sub);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            s << QStringLiteral("%1/%2 %3").arg(sub, it.key(), hashOf(it.value()));
    }
    return s;
}

// The line of photographs() for the photograph aName ("Raw/a.jpg") of aFolder.
inline QString photograph(const QString& aFolder, const QString& aName)
{
    return QStringLiteral("%1 %2").arg(
        aName, hashOf(testsupport::readFile(aFolder + QLatin1Char('/') + aName)));
}

// The data marker of each data type of the project's log format (index = the type).
using Markers = std::array<TkDataMarker*, 9>;

inline Markers markersOf(const TkDVProject& p)
{
    Markers m{};
    for (TkDataMarker* marker : p.LogFormat()->DataMarkerContainer()->DataMarkers())
        if (marker->DataType() < m.size() && !m[marker->DataType()])
            m[marker->DataType()] = marker;
    return m;
}

// A photograph of aFolder/in taken into the project, its tray 1000 x 500 pixels, with an
// entered scale of 1000 pixels per metre, a 0.06 m core and the fixed observer position (so that
// segments have a cylinder and the items on them follow them); active.
inline TkImage* addPhotograph(TkDVProject& p, const QString& aFolder, const QString& aName,
                              TkFrameDim* aFrame)
{
    const QString source = aFolder + QStringLiteral("/in/") + aName;
    dvtest::writePhoto(source, 8, 6, 0xFF000000u | static_cast<QRgb>(qHash(aName) & 0xFFFFFF));
    TkImage* image = p.ImageContainer()->AddImage(source);
    const RkFPoint corners[] = {FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500), FPoint(0, 500)};
    for (int i = 0; i < 4; ++i)
        image->UFrame()->setPoints(i, corners[i]);
    image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    image->setFrameDim(aFrame);
    image->Geometry()->setPixPerMetre(1000.0);
    image->Geometry()->setCoreDiamM(0.06);
    p.ImageContainer()->GoToImage(image);
    return image;
}

// Two segments on aImage and on them one of every kind of logged item, a core block, a
// spacer and a free item.
inline void logOn(TkDVProject& p, TkImage* aImage, const Markers& m, double aDepth)
{
    std::vector<TkSegment*> segs;
    for (double x : {100.0, 500.0}) {
        TkSegment* s = p.SegmentLog()->PlaceSegment(m[7], aImage, FPoint(x, 200));
        s->setEndPoint(FPoint(x + 300, 200));
        segs.push_back(s);
    }
    p.CoreBlockLog()
        ->PlaceCoreBlock(m[6], aImage, FPoint(50, 200), true)
        ->setCoreBlockDepthM(aDepth);
    p.SpacerLog()->PlaceSpacer(m[8], aImage, FPoint(450, 200))->setLengthM(0.04);
    p.Core()->DoFullCalculation();
    p.StructureLog()->PlaceStructure(m[3], segs[0], FPoint(200, 200));
    p.PointItemLog()->PlacePointItem(m[2], segs[1], FPoint(600, 200));
    p.ContIntervalLog()->PlaceEndPoint(m[4], segs[0], FPoint(300, 200));
    p.DiscIntervalLog()->PlaceInterval(m[5], segs[1], FPoint(700, 200));
    p.FreeItemLog()->PlaceFreeItem(m[1], FPoint(10, aDepth));
}

// A project "Hole" in aFolder: photographs a.jpg and b.jpg, each logged on as logOn does (so
// two of every kind, four segments), a core block with only its depth, two path surveys in a
// grid of the log format; saved.
inline void build(TkDVProject& p, const QString& aFolder)
{
    p.setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
    p.MakeNewIDGUID();
    p.LogFormat()->MakeNewIDGUID();
    p.OpenFile(p.FileName());
    p.Save();
    for (quint8 type = 1; type <= 8; ++type)
        p.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("type %1").arg(type),
                                                            type);
    const Markers m = markersOf(p);
    TkFrameDim* frame =
        p.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
    logOn(p, addPhotograph(p, aFolder, QStringLiteral("a.jpg"), frame), m, 12.5);
    logOn(p, addPhotograph(p, aFolder, QStringLiteral("b.jpg"), frame), m, 14.0);
    p.CoreBlockLog()->AddDepth(-1, 25.5);
    TkMapGrid* grid = p.LogFormat()->MapGridContainer()->AddMapGrid(
        QStringLiteral("Mine grid"), RkVector{1000.0, 2000.0, 0.0}, 0.25);
    for (const char* name : {"Gyro", "Planned"})
        p.PathSurveyContainer()
            ->MakeNewPathSurvey(QLatin1String(name), -60.0, 120.0)
            ->setMapGrid(grid);
    p.SetCollarCoordinates(RkVector{10.0, 20.0, 300.0}, grid);
    p.Core()->DoFullCalculation();
    p.Save();
}

// The project build() makes in aFolder, loaded from its file and saved once: the parts of
// records that a load gives identities of their own (nested records stored without one)
// then stand in the file as in memory, and records compare byte for byte with a fresh load.
inline std::unique_ptr<TkDVProject> built(Model& aModel, const QString& aFolder)
{
    QString fileName;
    {
        TkDVProject p(&aModel);
        build(p, aFolder);
        fileName = p.FileName();
    }
    auto p = open(aModel, fileName);
    p->Save();
    return p;
}

// Another project to merge into the project "Hole" of aFolder (whose file is closed): its file
// and photographs copied to aSourceFolder, so that every object is there under the same
// identity, and then moved on: another photograph a.jpg (raw and undistorted, where the project
// may have its own), a photograph c.jpg (with its undistorted file) in a frame of its own with
// everything logged on it, a survey in a grid of its own, a free item moved, a segment
// lengthened, a block depth changed, and a structure and a point item each moved to the other
// segment of photograph a. Saved and closed.
inline void makeMergeSource(Model& aModel, const QString& aFolder, const QString& aSourceFolder)
{
    for (const QString& sub : {QStringLiteral("Raw"), QStringLiteral("Undistorted")}) {
        const QDir from(aFolder + QLatin1Char('/') + sub);
        QDir().mkpath(aSourceFolder + QLatin1Char('/') + sub);
        for (const QString& name : from.entryList(QDir::Files))
            QFile::copy(from.filePath(name),
                        aSourceFolder + QLatin1Char('/') + sub + QLatin1Char('/') + name);
    }
    QFile::copy(aFolder + QStringLiteral("/Hole.Lumavex"),
                aSourceFolder + QStringLiteral("/Hole.Lumavex"));
    auto opened = open(aModel, aSourceFolder + QStringLiteral("/Hole.Lumavex"));
    TkDVProject& source = *opened;
    dvtest::writePhoto(aSourceFolder + QStringLiteral("/Raw/a.jpg"), 12, 9, 0xFFFFFF00);
    dvtest::writePhoto(aSourceFolder + QStringLiteral("/Undistorted/a.jpg"), 12, 9, 0xFF00FFFF);
    const Markers m = markersOf(source);
    TkFrameDim* frame = source.LogFormat()->FrameDimContainer()->AddFrame(
        QStringLiteral("long tray"), 1.5, 0.5, 0.1);
    TkImage* c = addPhotograph(source, aSourceFolder, QStringLiteral("c.jpg"), frame);
    dvtest::writePhoto(c->getUndistortedImageFileName());
    logOn(source, c, m, 16.0);
    TkMapGrid* grid = source.LogFormat()->MapGridContainer()->AddMapGrid(
        QStringLiteral("Second grid"), RkVector{5.0, 6.0, 0.0}, 0.5);
    source.PathSurveyContainer()
        ->MakeNewPathSurvey(QStringLiteral("Acoustic"), -50.0, 90.0)
        ->setMapGrid(grid);
    source.FreeItemLog()->FreeItem(0)->setPosition(FPoint(40, 40));
    TkSegment* first = source.SegmentLog()->Segment(0);
    TkSegment* second = source.SegmentLog()->Segment(1);
    first->setEndPoint(FPoint(450, 200));
    for (TkStructure* structure : source.StructureLog()->Structures())
        if (structure->Segment() == first)
            structure->DropOnSegment(second, FPoint(750, 200));
    for (TkPointItem* point : source.PointItemLog()->Items()) {
        if (point->Segment() != second)
            continue;
        point->setSegment(first);
        point->setPosition(FPoint(250, 200));
    }
    source.CoreBlockLog()->CoreBlock(0)->setCoreBlockDepthM(12.75);
    source.Core()->DoFullCalculation();
    source.Save();
}

// A project to merge into and the project to merge: the project build() makes in
// aFolder/target, with an undistorted photograph a.jpg of its own, and the source
// makeMergeSource() makes from it in aFolder/source; both loaded.
struct MergePair {
    std::unique_ptr<TkDVProject> source;
    std::unique_ptr<TkDVProject> target;
    QString targetFolder;
};

inline MergePair mergePair(Model& aModel, const QString& aFolder)
{
    MergePair pair;
    pair.targetFolder = aFolder + QStringLiteral("/target");
    const QString sourceFolder = aFolder + QStringLiteral("/source");
    built(aModel, pair.targetFolder);
    dvtest::writePhoto(pair.targetFolder + QStringLiteral("/Undistorted/a.jpg"), 8, 6, 0xFF00FF00);
    makeMergeSource(aModel, pair.targetFolder, sourceFolder);
    pair.target = open(aModel, pair.targetFolder + QStringLiteral("/Hole.Lumavex"));
    pair.source = open(aModel, sourceFolder + QStringLiteral("/Hole.Lumavex"));
    return pair;
}

} // namespace dvtest
