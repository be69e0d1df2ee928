#pragma once
// A whole logging project for the tests of changes that fail: photographs with a usable scale
// and every kind of logged item on them, a description of what memory holds to compare with
// a fresh load of the file, the photographs' content, and failures injected at any one write
// of the project's tables or at the commit.
#include "core/tk_database.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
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
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "dv_test_project.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_map_grid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace logged {

class Model : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("logger"); }
};

inline QString hashOf(const QByteArray& aBytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(aBytes, QCryptographicHash::Md5).toHex().left(16));
}

inline QString id(const TkPersistent* aObject)
{
    return aObject ? kGuidToString(aObject->IDGUID()) : QStringLiteral("-");
}

inline QString record(const TkPersistent* aObject)
{
    return hashOf(aObject->SaveToBytes());
}

// What a project holds, one line per object: its identity, what it is linked to and its
// record. The kinds whose rows keep no order are sorted.
inline QStringList held(const TkDVProject& p)
{
    QStringList s;
    s << QStringLiteral("format %1 %2").arg(id(p.LogFormat()), record(p.LogFormat()));
    s << QStringLiteral("active image %1").arg(p.ImageContainer()->getActiveImageIdx());
    for (const TkImage* i : p.ImageContainer()->Images())
        s << QStringLiteral("image %1 %2 frame %3").arg(id(i), record(i), id(i->FrameDim()));
    const auto element = [](const char* aKind, const TkImageElement* e, const TkPersistent* seg) {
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
    for (const TkDiscreteInterval* c : p.DiscIntervalLog()->DiscreteIntervals())
        unordered << QStringLiteral("interval %1 %2 start %3 end %4")
                         .arg(id(c), record(c),
                              element("point", c->StartPoint(), c->StartPoint()->Segment()),
                              element("point", c->EndPoint(), c->EndPoint()->Segment()));
    unordered.sort();
    s << unordered;
    for (const TkPathSurvey* v : p.PathSurveyContainer()->PathSurveys())
        s << QStringLiteral("survey %1 %2 grid %3").arg(id(v), record(v), id(v->MapGrid()));
    s << QStringLiteral("active survey %1").arg(p.PathSurveyContainer()->ActivePathSurveyIdx());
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

// Every entry under a project's photograph folders (hidden ones included), each file with a
// hash of its content.
inline QStringList photographs(const QString& aFolder)
{
    QStringList s;
    for (const QString& sub : {QStringLiteral("Raw"), QStringLiteral("Undistorted")}) {
        const QDir dir(aFolder + QLatin1Char('/') + sub);
        for (const QFileInfo& entry :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            QFile file(entry.filePath());
            s << QStringLiteral("%1/%2 %3")
                     .arg(sub, entry.fileName(),
                          entry.isDir()                      ? QStringLiteral("folder")
                          : file.open(QIODevice::ReadOnly) ? hashOf(file.readAll())
                                                             : QStringLiteral("?"));
        }
    }
    return s;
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

// A photograph of aFolder/in taken into the project (its colour made from aColour), with a
// usable scale; active.
inline TkImage* addPhotograph(TkDVProject& p, const QString& aFolder, const QString& aName,
                              TkFrameDim* aFrame, QRgb aColour)
{
    const QString source = aFolder + QStringLiteral("/in/") + aName;
    dvtest::writePhoto(source, 8, 6, aColour);
    TkImage* image = p.ImageContainer()->AddImage(source);
    const RkFPoint corners[] = {FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500), FPoint(0, 500)};
    for (int i = 0; i < 4; ++i)
        image->UFrame()->setPoints(i, corners[i]);
    image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    image->setFrameDim(aFrame);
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
    p.CoreBlockLog()->PlaceCoreBlock(m[6], aImage, FPoint(50, 200), true)->setCoreBlockDepthM(aDepth);
    p.SpacerLog()->PlaceSpacer(m[8], aImage, FPoint(450, 200))->setLengthM(0.04);
    p.Core()->DoFullCalculation();
    p.StructureLog()->PlaceStructure(m[3], segs[0], FPoint(200, 200));
    p.PointItemLog()->PlacePointItem(m[2], segs[1], FPoint(600, 200));
    p.ContIntervalLog()->PlaceEndPoint(m[4], segs[0], FPoint(300, 200));
    p.DiscIntervalLog()->PlaceInterval(m[5], segs[1], FPoint(700, 200));
    p.FreeItemLog()->PlaceFreeItem(m[1], FPoint(10, aDepth));
}

// A project "Hole" in aFolder with one marker of every data type, photographs a.jpg and b.jpg
// logged on as logOn does, and a path survey in a grid of the log format; saved, loaded again
// and saved once more (so that memory holds what a fresh load of the file gives).
inline std::unique_ptr<TkDVProject> built(Model& aModel, const QString& aFolder)
{
    const QString fileName = aFolder + QStringLiteral("/Hole.Lumavex");
    {
        TkDVProject p(&aModel);
        p.setFileName(fileName);
        p.MakeNewIDGUID();
        p.LogFormat()->MakeNewIDGUID();
        p.OpenFile(p.FileName());
        p.Save();
        for (quint8 type = 1; type <= 8; ++type)
            p.LogFormat()->DataMarkerContainer()->AddDataMarker(
                QStringLiteral("type %1").arg(type), type);
        const Markers m = markersOf(p);
        TkFrameDim* frame =
            p.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
        logOn(p, addPhotograph(p, aFolder, QStringLiteral("a.jpg"), frame, 0xFF2050A0), m, 12.5);
        logOn(p, addPhotograph(p, aFolder, QStringLiteral("b.jpg"), frame, 0xFFA05020), m, 14.0);
        TkMapGrid* grid = p.LogFormat()->MapGridContainer()->AddMapGrid(
            QStringLiteral("Mine grid"), RkVector{1000.0, 2000.0, 0.0}, 0.25);
        p.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Gyro"), -60.0, 120.0)
            ->setMapGrid(grid);
        p.Core()->DoFullCalculation();
        p.Save();
    }
    auto p = open(aModel, fileName);
    p->Save();
    return p;
}

// Two projects for a merge: the target starts as a copy of the source (file and photographs),
// so every object is there under the same identity; then the source moves on: another
// photograph a.jpg (raw and undistorted, where the target has its own), a photograph c.jpg in
// a frame of its own with everything logged on it, a survey, a free item moved, a segment
// lengthened and a block depth changed.
struct MergePair {
    std::unique_ptr<TkDVProject> source;
    std::unique_ptr<TkDVProject> target;
    QString targetFolder;
};

inline MergePair mergePair(Model& aModel, const QString& aFolder)
{
    MergePair pair;
    const QString sourceFolder = aFolder + QStringLiteral("/source");
    pair.targetFolder = aFolder + QStringLiteral("/target");
    pair.source = built(aModel, sourceFolder);
    TkDVProject& source = *pair.source;
    dvtest::writePhoto(sourceFolder + QStringLiteral("/Undistorted/a.jpg"), 8, 6, 0xFF00FF00);
    source.CloseFile();
    for (const QString& name : {QStringLiteral("Hole.Lumavex"), QStringLiteral("Raw/a.jpg"),
                               QStringLiteral("Raw/b.jpg"), QStringLiteral("Undistorted/a.jpg")}) {
        QDir().mkpath(QFileInfo(pair.targetFolder + QLatin1Char('/') + name).absolutePath());
        QFile::copy(sourceFolder + QLatin1Char('/') + name,
                    pair.targetFolder + QLatin1Char('/') + name);
    }
    pair.target = open(aModel, pair.targetFolder + QStringLiteral("/Hole.Lumavex"));

    source.OpenFile(source.FileName());
    dvtest::writePhoto(sourceFolder + QStringLiteral("/Raw/a.jpg"), 12, 9, 0xFFFFFF00);
    dvtest::writePhoto(sourceFolder + QStringLiteral("/Undistorted/a.jpg"), 12, 9, 0xFF00FFFF);
    const Markers m = markersOf(source);
    TkFrameDim* frame = source.LogFormat()->FrameDimContainer()->AddFrame(
        QStringLiteral("long tray"), 1.5, 0.5, 0.1);
    TkImage* c = addPhotograph(source, sourceFolder, QStringLiteral("c.jpg"), frame, 0xFF102030);
    logOn(source, c, m, 16.0);
    source.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Acoustic"), -50.0, 90.0);
    source.FreeItemLog()->FreeItem(0)->setPosition(FPoint(40, 40));
    source.SegmentLog()->Segment(0)->setEndPoint(FPoint(450, 200));
    source.CoreBlockLog()->CoreBlock(0)->setCoreBlockDepthM(12.75);
    source.Core()->DoFullCalculation();
    source.Save();
    return pair;
}

// The tables of a project file.
inline const QStringList& projectTables()
{
    static const QStringList tables = {
        QStringLiteral("_LogFormats"),   QStringLiteral("Projects"),   QStringLiteral("Images"),
        QStringLiteral("FreeItems"),     QStringLiteral("Segments"),   QStringLiteral("CoreBlocks"),
        QStringLiteral("Spacers"),       QStringLiteral("Structures"), QStringLiteral("PointItems"),
        QStringLiteral("ContIntervals"), QStringLiteral("DiscIntervals"),
        QStringLiteral("PathSurveys")};
    return tables;
}

// Counts every write (each row an INSERT, UPDATE or DELETE touches, counted before it is made)
// to the tables of a project file, and makes the aFailAt-th one fail (none with 0) and, with
// aCommit, the next commit of the connection. onFailure runs just before a failure is raised.
// Lifted at the end.
class InjectedFailure {
public:
    InjectedFailure(TkDatabase& aDB, int aFailAt, bool aCommit = false)
        : fDB(aDB), fFailAt(aFailAt), fCommit(aCommit)
    {
        sqlite3* handle = fDB.SQLiteDB().handle();
        sqlite3_create_function_v2(handle, "injected_write_failure", 0, SQLITE_UTF8, this,
                                   &InjectedFailure::failWrite, nullptr, nullptr, nullptr);
        fDB.Execute(QStringLiteral("CREATE TEMP TABLE InjectedWrites (n INTEGER); "
                                   "INSERT INTO InjectedWrites VALUES (0);"));
        for (const QString& table : projectTables())
            for (const char* event : {"INSERT", "UPDATE", "DELETE"})
                fDB.Execute(QStringLiteral("CREATE TEMP TRIGGER InjectedOn%1%2 BEFORE %2 ON %1 "
                                           "BEGIN UPDATE InjectedWrites SET n = n + 1; "
                                           "SELECT injected_write_failure() WHERE (SELECT n FROM "
                                           "InjectedWrites) = %3; END;")
                                .arg(table, QLatin1String(event))
                                .arg(fFailAt));
        if (fCommit)
            sqlite3_commit_hook(handle, &InjectedFailure::failCommit, this);
    }
    ~InjectedFailure()
    {
        sqlite3* handle = fDB.SQLiteDB().handle();
        if (fCommit)
            sqlite3_commit_hook(handle, nullptr, nullptr);
        try {
            for (const QString& table : projectTables())
                for (const char* event : {"INSERT", "UPDATE", "DELETE"})
                    fDB.Execute(QStringLiteral("DROP TRIGGER IF EXISTS InjectedOn%1%2;")
                                    .arg(table, QLatin1String(event)));
            fDB.Execute(QStringLiteral("DROP TABLE IF EXISTS InjectedWrites;"));
        } catch (...) {
        }
        sqlite3_create_function_v2(handle, "injected_write_failure", 0, SQLITE_UTF8, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
    }
    InjectedFailure(const InjectedFailure&) = delete;
    InjectedFailure& operator=(const InjectedFailure&) = delete;

    // The writes counted so far and committed (a change that failed takes its count back).
    int writes()
    {
        TkScopedStatement count(fDB.SQLiteDB(), QStringLiteral("SELECT n FROM InjectedWrites"));
        return count->StepRow() ? count->ColumnInt(0) : 0;
    }

    std::function<void()> onFailure;

private:
    static void failWrite(sqlite3_context* aContext, int, sqlite3_value**)
    {
        auto* self = static_cast<InjectedFailure*>(sqlite3_user_data(aContext));
        if (self->onFailure)
            self->onFailure();
        sqlite3_result_error(aContext, "injected", -1);
    }
    static int failCommit(void* aSelf)
    {
        auto* self = static_cast<InjectedFailure*>(aSelf);
        if (self->fCommitFailed)
            return 0;
        self->fCommitFailed = true;
        if (self->onFailure)
            self->onFailure();
        return 1;
    }

    TkDatabase& fDB;
    int fFailAt;
    bool fCommit;
    bool fCommitFailed = false;
};

} // namespace logged
