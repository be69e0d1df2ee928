// Logging project files that hold what the program itself would never write: keys that are no
// identities, all-zero identities, missing tables, damaged records in an older schema,
// indexes that disagree with their tables, a collar that is no number, a survey station next to
// the top. Each is either refused and left byte for byte, or opened so that what is saved
// reopens to the same project.
#include "core/ek_exception.h"
#include "core/sqlite_statement.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/images/tk_image_geometry.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_structure.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "dv_test_project.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_map_grid.h"
#include "support/sqlite_damage.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using testsupport::runSQL;
using testsupport::TempFolder;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class TestModel : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return nullptr; }
    QString CurrentUserName() const override { return QStringLiteral("geologist"); }
};

TkDataMarker* addMarker(TkDVProject& p, const char* aName, int aType)
{
    return p.LogFormat()->DataMarkerContainer()->AddDataMarker(
        QLatin1String(aName), static_cast<TkDataMarker::TkDataType>(aType));
}

// "Hole" in aFolder, made through the model: one photograph on a 1 m tray (1000 pixels per
// metre), two segments, two structures and a point item on them, a free item and a survey.
// With aScaled false the photograph has no frame, so no scale.
void fill(TkDVProject& p, const QString& aFolder, bool aScaled = true)
{
    p.setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
    p.MakeNewIDGUID();
    p.LogFormat()->MakeNewIDGUID();
    TkFrameDim* frame = p.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0,
                                                                     0.5, 0.1);
    const QString photo = aFolder + QStringLiteral("/in/a.jpg");
    dvtest::writePhoto(photo);
    TkImage* image = p.ImageContainer()->AddImage(photo);
    image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    image->Geometry()->setCoreDiamM(0.06);
    if (aScaled) {
        image->UFrame()->setPoints(0, FPoint(0, 0));
        image->UFrame()->setPoints(1, FPoint(1000, 0));
        image->UFrame()->setPoints(2, FPoint(1000, 500));
        image->UFrame()->setPoints(3, FPoint(0, 500));
        image->setFrameDim(frame);
    }
    TkDataMarker* segments = addMarker(p, "Segments", 7);
    std::vector<TkSegment*> segs;
    for (double x : {100.0, 1000.0}) {
        TkSegment* s = p.SegmentLog()->PlaceSegment(segments, image, FPoint(x, 200));
        s->setEndPoint(FPoint(x + 700, 200));
        segs.push_back(s);
    }
    p.Core()->DoFullCalculation();
    TkDataMarker* joints = addMarker(p, "Joints", 3);
    p.StructureLog()->PlaceStructure(joints, segs[0], FPoint(300, 200));
    p.StructureLog()->PlaceStructure(joints, segs[1], FPoint(1200, 200));
    p.PointItemLog()->PlacePointItem(addMarker(p, "Samples", 2), segs[0], FPoint(500, 200));
    p.FreeItemLog()->PlaceFreeItem(addMarker(p, "Notes", 6), FPoint(10, 10));
    p.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Gyro"), -60.0, 120.0);
    p.Core()->DoFullCalculation();
}

// The project of fill() saved into its file, which is closed.
QString makeFile(const QString& aFolder)
{
    TestModel model;
    TkDVProject p(&model);
    fill(p, aFolder);
    p.OpenFile(p.FileName());
    p.Save();
    p.CloseFile();
    return p.FileName();
}

qint64 count(const QString& aFileName, const QString& aSQL)
{
    TkSQLiteDatabase db;
    db.Open(aFileName);
    qint64 result = -1;
    {
        TkScopedStatement select(db, aSQL);
        if (select->StepRow())
            result = select->ColumnInt64(0);
    }
    db.Close();
    return result;
}

// The identities and counts of what a project holds, one line per object.
QStringList content(const TkDVProject& p)
{
    QStringList s;
    s << QStringLiteral("project %1 lf %2").arg(kGuidToString(p.IDGUID()),
                                                kGuidToString(p.LogFormat()->IDGUID()));
    const auto add = [&s](const char* aKind, const auto& aObjects) {
        for (const TkPersistent* o : aObjects)
            s << QLatin1String(aKind) + QLatin1Char(' ') + kGuidToString(o->IDGUID());
    };
    add("image", p.ImageContainer()->Images());
    add("segment", p.SegmentLog()->Segments());
    add("structure", p.StructureLog()->Structures());
    add("point", p.PointItemLog()->Items());
    add("free", p.FreeItemLog()->FreeItems());
    add("survey", p.PathSurveyContainer()->PathSurveys());
    return s;
}

// Opens aFileName as the user does; the error when it is refused, else the empty string.
QString openError(TkDVProjectContainer& aContainer, const QString& aFileName)
{
    try {
        aContainer.OpenProject(aFileName);
    } catch (const EkException& e) {
        return e.message() + QStringLiteral(": ") + e.cause();
    }
    return QString();
}

} // namespace

// A row whose key is not a 16-byte identity refuses the file, which is left as it was: shown
// without its identity, the row's object would be saved beside it under the zero GUID.
TEST(DVProjectFileFaults, KeysThatAreNoIdentitiesRefuseTheFile)
{
    struct Case {
        const char* table;
        const char* key;
        const char* value;
    } const cases[] = {
        {"Structures", "StructureID", "randomblob(15)"},
        {"Images", "ImageID", "randomblob(17)"},
        {"PointItems", "PointItemID", "7"},
        {"FreeItems", "FreeItemID", "'free'"},
        {"PathSurveys", "PathSurveyID", "randomblob(15)"},
        {"Projects", "ProjectID", "'project'"},
        {"Projects", "LogFormatID", "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        SCOPED_TRACE(c.value);
        TempFolder folder;
        const QString file = makeFile(folder.path());
        runSQL(file,
               QStringLiteral("UPDATE %1 SET %2 = %3 WHERE rowid = (SELECT max(rowid) FROM %1)")
                   .arg(QLatin1String(c.table), QLatin1String(c.key), QLatin1String(c.value)));
        const QByteArray bytes = testsupport::readFile(file);
        TkDVProjectContainer container(nullptr);
        const QString error = openError(container, file);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Error opening file.: A row of ")))
            << error.toStdString();
        EXPECT_EQ(container.Project(), nullptr);
        EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the file changed";
    }
}

// Identities read from a file are kept as read, the all-zero one too: a copy of the project
// (the change of its log format works on one) keeps them, and a save writes each row once.
TEST(DVProjectFileFaults, AllZeroIdentitiesAreKeptAsRead)
{
    struct Case {
        const char* name;
        const char* sql;
    } const cases[] = {
        {"an item", "UPDATE Structures SET StructureID = zeroblob(16) WHERE rowid = (SELECT "
                    "min(rowid) FROM Structures)"},
        {"the project",
         "UPDATE Projects SET ProjectID = zeroblob(16); UPDATE Images SET ProjectID = "
         "zeroblob(16); UPDATE Segments SET ProjectID = zeroblob(16); UPDATE Structures SET "
         "ProjectID = zeroblob(16); UPDATE PointItems SET ProjectID = zeroblob(16); UPDATE "
         "FreeItems SET ProjectID = zeroblob(16); UPDATE PathSurveys SET ProjectID = "
         "zeroblob(16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString file = makeFile(folder.path());
        runSQL(file, QLatin1String(c.sql));
        TkDVProjectContainer container(nullptr);
        ASSERT_EQ(openError(container, file), QString());
        TkDVProject* p = container.Project();
        const QStringList before = content(*p);
        ASSERT_EQ(p->StructureLog()->Count(), 2);
        TestModel model;
        TkDVProject copy(&model);
        copy.Clone(p);
        EXPECT_EQ(content(copy), before);

        // The road a library's log format takes into the project: a copy of the project.
        TkLogFormat library;
        library.Clone(p->LogFormat());
        library.setName(QStringLiteral("Library"));
        p->CopyLogFormat(&library);
        EXPECT_EQ(content(*p), before);
        container.CloseProject();
        EXPECT_EQ(count(file, QStringLiteral("SELECT count(*) FROM Structures")), 2);
        EXPECT_EQ(count(file, QStringLiteral("SELECT count(*) FROM Projects")), 1);
        ASSERT_EQ(openError(container, file), QString());
        EXPECT_EQ(content(*container.Project()), before);
    }
}

// A copy of a project (the change of its log format works on one) is the project, also where
// its log format holds markers or tables of the same name, which reading an older file would
// fold together.
TEST(DVProjectFileFaults, ACopyKeepsMarkersAndTablesOfTheSameName)
{
    TempFolder folder;
    TestModel model;
    TkDVProject p(&model);
    fill(p, folder.path());
    addMarker(p, "Joints", 3);
    p.LogFormat()->LookupTableContainer()->AddTable(QStringLiteral("Rock"));
    p.LogFormat()->LookupTableContainer()->AddTable(QStringLiteral("Rock"));
    p.setArchiveName(QStringLiteral("Hole"));
    TkDVProject copy(&model);
    copy.Clone(&p);
    EXPECT_EQ(copy.LogFormat()->DataMarkerContainer()->Count(),
              p.LogFormat()->DataMarkerContainer()->Count());
    EXPECT_EQ(copy.LogFormat()->LookupTableContainer()->Count(), 2);
    EXPECT_TRUE(copy.SaveToBytes() == p.SaveToBytes()) << "the copy is another project";
}

// Opening upgrades and completes a file only together with its load: a file that is then
// refused is left byte for byte. A file of this schema version that lacks one of its tables is
// refused (a table made now would lack its "deleted" column), and so is a project whose log
// format has no row.
TEST(DVProjectFileFaults, OpeningAndLoadingSucceedOrFailTogether)
{
    struct Case {
        const char* name;
        const char* sql;
    } const cases[] = {
        {"a table missing", "DROP TABLE Spacers"},
        {"a table and the project's row missing", "DROP TABLE Spacers; DELETE FROM Projects"},
        {"an older schema with a damaged record",
         "DELETE FROM _DBInfo; UPDATE Structures SET Data = x'0102'"},
        {"the project's log format removed", "UPDATE _LogFormats SET deleted = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString file = makeFile(folder.path());
        runSQL(file, QLatin1String(c.sql));
        const QByteArray bytes = testsupport::readFile(file);
        TkDVProjectContainer container(nullptr);
        EXPECT_FALSE(openError(container, file).isEmpty());
        EXPECT_EQ(container.Project(), nullptr);
        EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the file changed";
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-journal")));
    }
    // An older schema whose records are sound is upgraded as it opens.
    TempFolder folder;
    const QString file = makeFile(folder.path());
    runSQL(file, QStringLiteral("DELETE FROM _DBInfo"));
    TkDVProjectContainer container(nullptr);
    ASSERT_EQ(openError(container, file), QString());
    EXPECT_EQ(container.Project()->SegmentLog()->Count(), 2);
    container.CloseProject();
    EXPECT_EQ(count(file, QStringLiteral("SELECT DBVersion FROM _DBInfo")), 1);
}

// A file without a project row opens as a new, empty project with identities of its own;
// saved, it reads back as it was saved (its empty log format included, whose parts have
// identities too), and rows of the all-zero project stay none of its own.
TEST(DVProjectFileFaults, AFileWithoutAProjectRowSavesAndReloadsAsSaved)
{
    TempFolder folder;
    const QString file = makeFile(folder.path());
    runSQL(file,
           QStringLiteral("DELETE FROM Projects; UPDATE FreeItems SET ProjectID = zeroblob(16), "
                          "Data = x''"));
    TkDVProjectContainer container(nullptr);
    ASSERT_EQ(openError(container, file), QString());
    EXPECT_EQ(container.Project()->StructureLog()->Count(), 0);
    EXPECT_FALSE(container.Project()->IDGUID().isNull());
    container.Project()->setArchiveName(QStringLiteral("Hole"));
    const QByteArray saved = container.Project()->SaveToBytes();
    container.CloseProject();
    ASSERT_EQ(openError(container, file), QString());
    container.Project()->setArchiveName(QStringLiteral("Hole"));
    EXPECT_TRUE(container.Project()->SaveToBytes() == saved) << "it reads back otherwise";
}

// SQLite's page check does not compare an index with its table: a key index that lacks a row
// passes it. Such a file is refused at open, unchanged.
TEST(DVProjectFileFaults, AKeyIndexThatLacksRowsRefusesTheFile)
{
    TempFolder folder;
    const QString file = makeFile(folder.path());
    testsupport::dropFirstRowFromKeyIndex(file, QStringLiteral("Structures"),
                                          QStringLiteral("StructureID"));
    {
        TkSQLiteDatabase db;
        db.Open(file);
        TkScopedStatement check(db, QStringLiteral("PRAGMA quick_check"));
        ASSERT_TRUE(check->StepRow());
        ASSERT_EQ(check->ColumnText(0), QStringLiteral("ok"));
    }
    const QByteArray bytes = testsupport::readFile(file);
    TkDVProjectContainer container(nullptr);
    const QString error = openError(container, file);
    EXPECT_TRUE(error.contains(QStringLiteral("Structures"))) << error.toStdString();
    EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the file changed";
}

// A file of this schema whose tables lack a column the program writes, or whose foreign keys
// name a table or key the file lacks, would open and then fail every save: it is refused at
// open, naming the table and what it lacks, and left byte for byte. An older file is checked
// once it has been brought to this schema, and refused unchanged alike.
TEST(DVProjectFileFaults, TablesLackingAColumnOrAForeignKeysTargetRefuseTheFile)
{
    // Retargets the foreign keys of a table to another table or column, through the schema.
    const auto retarget = [](const char* aTable, const char* aFrom, const char* aTo) {
        return QStringLiteral("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                              "replace(sql, '%2', '%3') WHERE name = '%1';")
            .arg(QLatin1String(aTable), QLatin1String(aFrom), QLatin1String(aTo));
    };
    struct Case {
        const char* name;
        QString sql;
        QStringList named; // what the refusal names
    } const cases[] = {
        {"a column renamed", "ALTER TABLE Structures RENAME COLUMN Version TO Revision",
         {"Structures", "Version"}},
        {"deleted dropped", "ALTER TABLE Projects DROP COLUMN deleted", {"Projects", "deleted"}},
        {"a key column renamed", "ALTER TABLE FreeItems RENAME COLUMN FreeItemID TO ItemID",
         {"FreeItems", "FreeItemID"}},
        {"a foreign key to a missing table",
         retarget("Spacers", "REFERENCES Images(ImageID)", "REFERENCES Photos(ImageID)"),
         {"Spacers", "Photos"}},
        {"a foreign key to a missing column",
         retarget("PathSurveys", "REFERENCES Projects(ProjectID)",
                  "REFERENCES Projects(ProjectKey)"),
         {"PathSurveys", "ProjectKey"}},
        {"a foreign key to a column that is no key",
         retarget("Images", "REFERENCES Projects(ProjectID)", "REFERENCES Projects(Data)"),
         {"Images", "Data"}},
        {"an older schema lacking a column",
         "DELETE FROM _DBInfo; ALTER TABLE Segments RENAME COLUMN RowOrder TO Position",
         {"Segments", "RowOrder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString file = makeFile(folder.path());
        runSQL(file, c.sql);
        const QByteArray bytes = testsupport::readFile(file);
        TkDVProjectContainer container(nullptr);
        const QString error = openError(container, file);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Error opening file.: "))) << error.toStdString();
        for (const QString& name : c.named)
            EXPECT_TRUE(error.contains(name)) << error.toStdString();
        EXPECT_EQ(container.Project(), nullptr);
        EXPECT_TRUE(testsupport::readFile(file) == bytes) << "the file changed";
    }
}

// A collar that is no number, as an older program may have stored it, is kept as read: the
// project opens and its surveys cannot be evaluated; the setter still refuses such a collar.
TEST(DVProjectFileFaults, ACollarThatIsNoNumberIsKeptAsRead)
{
    TempFolder folder;
    const QString file = makeFile(folder.path());
    {
        TkSQLiteDatabase db;
        db.Open(file);
        QByteArray data;
        {
            TkScopedStatement select(db, QStringLiteral("SELECT Data FROM Projects"));
            ASSERT_TRUE(select->StepRow());
            data = select->ColumnByteArray(0);
        }
        // Active indexes (8), opaque block (32), collar grid (16), then X, Y, Z.
        ASSERT_EQ(data.size(), 8 + 32 + 16 + 24);
        std::memcpy(data.data() + 8 + 32 + 16 + 16, &kNaN, 8);
        TkScopedStatement update(db, QStringLiteral("UPDATE Projects SET Data = @Data"));
        update->BindBlob(QStringLiteral("@Data"), data);
        update->StepDone();
        db.Close();
    }
    TkDVProjectContainer container(nullptr);
    ASSERT_EQ(openError(container, file), QString());
    TkDVProject* p = container.Project();
    EXPECT_TRUE(std::isnan(p->CollarCoordinates().Z));
    TkPathSurvey* survey = p->PathSurveyContainer()->PathSurvey(0);
    RkVector position;
    EXPECT_FALSE(survey->TryRefPositionAtDepth(0.0, position));

    TkMapGrid* standard = p->LogFormat()->MapGridContainer()->StandardGrid();
    EXPECT_THROW(p->SetCollarCoordinates(Vect(1, 2, kNaN), standard), EkException);
    EXPECT_TRUE(std::isnan(p->CollarCoordinates().Z));
    EXPECT_EQ(p->CollarCoordinates().X, 0.0);
    container.CloseProject();
    ASSERT_EQ(openError(container, file), QString());
    EXPECT_TRUE(std::isnan(container.Project()->CollarCoordinates().Z));
}

// A first survey station within 1e-12 m of the top counts as the top: no station is added
// beside it, so what is saved loads again.
TEST(DVProjectFileFaults, AStationNextToTheTopGetsNoStationBesideIt)
{
    TempFolder folder;
    const QString file = makeFile(folder.path());
    TkDVProjectContainer container(nullptr);
    ASSERT_EQ(openError(container, file), QString());
    TkPathSurvey* survey = container.Project()->PathSurveyContainer()->PathSurvey(0);
    survey->ClearPathElements();
    for (double depth : {1e-13, 50.0}) {
        auto element = std::make_unique<TkPathElement>();
        element->Depth = depth;
        element->Vector = Vect(0, 0, -1);
        ASSERT_GE(survey->AddPathElement(element), 0);
    }
    survey->CalculateInterpolants();
    EXPECT_EQ(survey->PathElements().Count(), 2);
    container.CloseProject();
    ASSERT_EQ(openError(container, file), QString());
    survey = container.Project()->PathSurveyContainer()->PathSurvey(0);
    ASSERT_EQ(survey->PathElements().Count(), 2);
    EXPECT_EQ(survey->PathElements().at(0)->Depth, 1e-13);
}

// An older single-record project converts into a database that loads, or not at all: the
// older file then stays where it was, unchanged, and no ".Old" appears.
TEST(DVProjectFileFaults, AConversionMakesAFileThatLoadsOrNone)
{
    TempFolder folder;
    TestModel model;
    TkDVProject original(&model);
    fill(original, folder.path());
    // The photograph's frame is drawn without extent, so it has no scale, while segments lie
    // on it (reading the record, nothing asks the segments for their geometry; loading the
    // database does).
    TkImage* photograph = original.ImageContainer()->Image(0);
    original.StructureLog()->RemoveItemsFromImage(photograph);
    original.PointItemLog()->RemoveItemsFromImage(photograph);
    photograph->UFrame()->setPoints(1, FPoint(0, 0));
    photograph->UFrame()->setPoints(2, FPoint(1000, 0));
    const QByteArray record = original.SaveToBytes();
    const QString file = folder.file(QStringLiteral("Hole.Lumavex"));
    testsupport::writeFile(file, record);
    TkDVProjectContainer container(nullptr);
    const QString error = openError(container, file);
    const QString old = folder.file(QStringLiteral("Hole.Old"));
    if (error.isEmpty()) {
        EXPECT_TRUE(testsupport::readFile(old) == record) << "the .Old file is not the older file";
        EXPECT_EQ(container.Project()->SegmentLog()->Count(), 2);
        container.CloseProject();
        EXPECT_EQ(openError(container, file), QString());
    } else {
        EXPECT_TRUE(testsupport::readFile(file) == record) << "the file changed";
        EXPECT_FALSE(QFileInfo::exists(old));
    }
}
