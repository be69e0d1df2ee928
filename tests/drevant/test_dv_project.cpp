// The logging project file: a project filled through the model, saved, closed and reopened
// with every item, depth and link; files that are not logging projects refused unchanged;
// saves of a project whose file failed to open; re-keying and merging in one savepoint; and
// older single-record project files converted once, keeping the older file as ".Old".
#include "core/ek_exception.h"
#include "core/tk_archiver.h"
#include "core/tk_file_steps.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "drevant/drillcore/tk_depth_log.h"
#include "drevant/project/tk_db_path_survey_container.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format_container.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_project_template_container.h"
#include "support/failing_file_steps.h"
#include "test_end_point_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using dvtest::CommitCounter;
using testsupport::TempFolder;

namespace {

class TestModel : public TkDVModelContext {
public:
    TkLogFormatContainer* LogFormatLibrary() const override { return library; }
    QString CurrentUserName() const override { return QStringLiteral("geologist"); }
    TkLogFormatContainer* library = nullptr;
};

QByteArray readAll(const QString& aFileName)
{
    QFile file(aFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& aFileName, const QByteArray& aBytes)
{
    QFile file(aFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(aBytes);
}

QString g(const TkGUID& aGUID)
{
    return kGuidToString(aGUID);
}
QString g(const TkPersistent* aObject)
{
    return aObject ? kGuidToString(aObject->IDGUID()) : QStringLiteral("-");
}
QString d(double aValue)
{
    return QString::number(aValue, 'g', 12);
}

// Everything a reopened project must give back, one line per object.
QStringList snapshot(const TkDVProject& p)
{
    QStringList s;
    s << QStringLiteral("project %1 lf %2 %3 active %4 collar %5 %6 %7 %8")
             .arg(g(&p), g(p.LogFormat()), p.LogFormat()->Name())
             .arg(p.ImageContainer()->getActiveImageIdx())
             .arg(g(p.CollarMapGridID()), d(p.CollarCoordinates().X), d(p.CollarCoordinates().Y),
                  d(p.CollarCoordinates().Z));
    for (const TkDataMarker* m : p.LogFormat()->DataMarkerContainer()->DataMarkers())
        s << QStringLiteral("marker %1 %2").arg(g(m), m->Name());
    for (const TkImage* i : p.ImageContainer()->Images())
        s << QStringLiteral("image %1 %2 %3 raw %4")
                 .arg(g(i), i->Name(), g(i->FrameDim()))
                 .arg(QFileInfo(i->getRawImageFileName()).size());
    auto interval = [&](const char* kind, const TkCoreInterval* c) {
        s << QStringLiteral("%1 %2 img %3 dm %4 std %5..%6 stk %7..%8")
                 .arg(QLatin1String(kind), g(c), g(c->Image()), g(c->DataMarker()),
                      d(c->StdDepthInterval().fStartDepthM), d(c->StdDepthInterval().fEndDepthM),
                      d(c->StackedDepthInterval().fStartDepthM),
                      d(c->StackedDepthInterval().fEndDepthM));
    };
    for (const TkSegment* c : p.SegmentLog()->Segments())
        interval("segment", c);
    for (const TkCoreBlock* c : p.CoreBlockLog()->CoreBlocks()) {
        interval("block", c);
        s << QStringLiteral("  depth %1").arg(d(c->CoreBlockDepthM()));
    }
    for (const TkSpacer* c : p.SpacerLog()->Spacers())
        interval("spacer", c);
    auto item = [&](const char* kind, const TkSegmentItem* c) {
        s << QStringLiteral("%1 %2 img %3 seg %4 dm %5 std %6 stk %7")
                 .arg(QLatin1String(kind), g(c), g(c->Image()), g(c->Segment()),
                      g(c->DataMarker()), d(c->StdDepthM()), d(c->StackedDepthM()));
    };
    for (const TkStructure* c : p.StructureLog()->Structures())
        item("structure", c);
    for (const TkPointItem* c : p.PointItemLog()->Items())
        item("point", c);
    for (const TkContinuousIntervalEndPoint* c : p.ContIntervalLog()->EndPoints())
        item("end", c);
    for (const TkDiscreteInterval* c : p.DiscIntervalLog()->DiscreteIntervals()) {
        // The two points of an interval are parts of its record, without identities of
        // their own.
        s << QStringLiteral("interval %1 img %2 seg %3 dm %4 %5..%6")
                 .arg(g(c), g(c->Image()), g(c->Segment()), g(c->DataMarker()),
                      d(c->StartPoint()->StdDepthM()), d(c->EndPoint()->StdDepthM()));
    }
    for (const TkFreeItem* f : p.FreeItemLog()->FreeItems())
        s << QStringLiteral("free %1 img %2 dm %3").arg(g(f), g(f->Image()), g(f->DataMarker()));
    for (const TkPathSurvey* v : p.PathSurveyContainer()->PathSurveys())
        s << QStringLiteral("survey %1 %2 grid %3 collar %4 %5 %6")
                 .arg(g(v), v->Name(), g(v->MapGrid()), d(v->StdGridCollarPosition().X),
                      d(v->StdGridCollarPosition().Y), d(v->StdGridCollarPosition().Z));
    return s;
}

// A project in aFolder named "Hole", filled through the model: two photographs, segments,
// a core block, a spacer, items on the segments, a free item, two surveys and a collar.
void fill(TkDVProject& p, const QString& aFolder, bool aOpenFile = true)
{
    p.setFileName(aFolder + QStringLiteral("/Hole.Lumavex"));
    p.MakeNewIDGUID();
    p.LogFormat()->MakeNewIDGUID();
    p.LogFormat()->setName(QStringLiteral("Format"));
    if (aOpenFile) {
        p.OpenFile(p.FileName());
        p.Save();
    }
    auto* markers = p.LogFormat()->DataMarkerContainer();
    TkDataMarker* segments = markers->AddDataMarker(QStringLiteral("Segments"), 7);
    TkDataMarker* blocks = markers->AddDataMarker(QStringLiteral("Blocks"), 6);
    TkDataMarker* spacers = markers->AddDataMarker(QStringLiteral("Spacers"), 8);
    TkDataMarker* structures = markers->AddDataMarker(QStringLiteral("Joints"), 3);
    TkDataMarker* points = markers->AddDataMarker(QStringLiteral("Samples"), 2);
    TkDataMarker* ends = markers->AddDataMarker(QStringLiteral("Lithology"), 4);
    TkDataMarker* intervals = markers->AddDataMarker(QStringLiteral("Alteration"), 5);
    TkDataMarker* free = markers->AddDataMarker(QStringLiteral("Notes"), 1);
    TkFrameDim* frame = p.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0,
                                                                     0.5, 0.1);
    std::vector<TkImage*> images;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        const QString source = aFolder + QStringLiteral("/in/") + QLatin1String(name);
        dvtest::writePhoto(source);
        TkImage* image = p.ImageContainer()->AddImage(source);
        // A 1 m by 0.5 m tray at 1000 pixels per metre: the scale follows from the frame.
        image->UFrame()->setPoints(0, FPoint(0, 0));
        image->UFrame()->setPoints(1, FPoint(1000, 0));
        image->UFrame()->setPoints(2, FPoint(1000, 500));
        image->UFrame()->setPoints(3, FPoint(0, 500));
        image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
        image->setFrameDim(frame);
        image->Geometry()->setCoreDiamM(0.06);
        images.push_back(image);
    }
    p.ImageContainer()->setActiveImageIdx(0);
    TkCoreBlock* block = p.CoreBlockLog()->PlaceCoreBlock(blocks, images[0], FPoint(50, 200), true);
    block->setCoreBlockDepthM(12.5);
    std::vector<TkSegment*> segs;
    for (TkImage* image : images) {
        for (double x : {100.0, 1000.0}) {
            TkSegment* s = p.SegmentLog()->PlaceSegment(segments, image, FPoint(x, 200));
            s->setEndPoint(FPoint(x + 700, 200));
            segs.push_back(s);
        }
    }
    TkSpacer* spacer = p.SpacerLog()->PlaceSpacer(spacers, images[1], FPoint(50, 200));
    spacer->setLengthM(0.04);
    p.Core()->DoFullCalculation();
    p.StructureLog()->PlaceStructure(structures, segs[0], FPoint(300, 200));
    p.StructureLog()->PlaceStructure(structures, segs[2], FPoint(400, 200));
    p.PointItemLog()->PlacePointItem(points, segs[1], FPoint(1200, 200));
    p.ContIntervalLog()->PlaceEndPoint(ends, segs[0], FPoint(500, 200));
    p.ContIntervalLog()->PlaceEndPoint(ends, segs[3], FPoint(1100, 200));
    p.DiscIntervalLog()->PlaceInterval(intervals, segs[2], FPoint(600, 200));
    p.FreeItemLog()->PlaceFreeItem(free, FPoint(10, 10));
    TkMapGrid* grid = p.LogFormat()->MapGridContainer()->AddMapGrid(
        QStringLiteral("Mine grid"), RkVector{1000.0, 2000.0, 0.0}, 0.25);
    p.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Gyro"), -60.0, 120.0);
    p.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Planned"), -55.0, 110.0);
    p.PathSurveyContainer()->setActivePathSurveyIdx(1);
    p.SetCollarCoordinates(RkVector{10.0, 20.0, 300.0}, grid);
    p.Core()->DoFullCalculation();
    if (aOpenFile)
        p.Save();
}

std::unique_ptr<TkDVProject> reopen(TestModel& aModel, const QString& aFileName)
{
    auto p = std::make_unique<TkDVProject>(&aModel);
    p->setFileName(aFileName);
    try {
        p->OpenFile(aFileName);
    } catch (const EkException& e) {
        ADD_FAILURE() << e.message().toStdString() << ": " << e.cause().toStdString();
        throw;
    }
    p->Load();
    return p;
}

} // namespace

TEST(DVProject, SavedClosedAndReopenedWithEveryItemDepthAndLink)
{
    TempFolder folder;
    TestModel model;
    TkDVProject project(&model);
    fill(project, folder.path());
    const QStringList before = snapshot(project);
    ASSERT_EQ(project.SegmentLog()->Segments().size(), 4u);
    ASSERT_NE(project.StructureLog()->Structures()[0]->Segment(), nullptr);
    project.CloseFile();

    auto loaded = std::make_unique<TkDVProject>(&model);
    loaded->setFileName(project.FileName());
    loaded->OpenFile(project.FileName());
    // A page cache far smaller than the file: the load reads through it and leaves it as it is.
    TkSQLiteDatabase& connection = loaded->DVDatabase()->SQLiteDB();
    connection.Execute(QStringLiteral("PRAGMA cache_size = 2;"));
    loaded->Load();
    EXPECT_EQ(snapshot(*loaded), before);
    EXPECT_EQ(loaded->PathSurveyContainer()->ActivePathSurveyIdx(), 1);
    // The load leaves no transaction open, no statement of its own, and the page cache as it
    // found it.
    EXPECT_TRUE(connection.InAutocommit());
    {
        TkScopedStatement cacheSize(connection, QStringLiteral("PRAGMA cache_size;"));
        ASSERT_TRUE(cacheSize->StepRow());
        EXPECT_EQ(cacheSize->ColumnInt(0), 2);
    }
    EXPECT_EQ(connection.StatementCount(), connection.CachedStatementCount());
    EXPECT_EQ(loaded->OpaqueBlock(), project.OpaqueBlock());
    // The photographs were copied beside the project.
    EXPECT_GT(QFileInfo(folder.file(QStringLiteral("Raw/a.jpg"))).size(), 0);

    // A survey removed in memory is gone from the file after the next save.
    loaded->PathSurveyContainer()->RemovePathSurvey(loaded->PathSurveyContainer()->PathSurvey(0));
    loaded->Save();
    loaded->CloseFile();
    auto again = reopen(model, project.FileName());
    ASSERT_EQ(again->PathSurveyContainer()->Count(), 1);
    EXPECT_EQ(again->PathSurveyContainer()->PathSurvey(0)->Name(), QStringLiteral("Planned"));
}

// A project file whose extension differs only in case is the project's file: it is opened
// and saved under its own name, and no file of the extension as written appears beside it.
TEST(DVProject, AnExtensionInAnotherCaseOpensThatFile)
{
    TempFolder folder;
    TestModel model;
    TkDVProject project(&model);
    fill(project, folder.path());
    const QStringList before = snapshot(project);
    project.CloseFile();
    const QString written = folder.file(QStringLiteral("Hole.Lumavex"));
    const QString renamed = folder.file(QStringLiteral("Hole.lumavex"));
    ASSERT_TRUE(QFile::rename(written, renamed));

    TkDVProject loaded(&model);
    loaded.setFileName(renamed);
    EXPECT_EQ(loaded.FileName(), renamed);
    loaded.OpenFile(loaded.FileName());
    loaded.Load();
    EXPECT_EQ(snapshot(loaded), before);
    loaded.Save();
    loaded.CloseFile();
    EXPECT_FALSE(QFileInfo::exists(written));
}

TEST(DVProject, NewFileHasEveryTableAndLoadsEmpty)
{
    TempFolder folder;
    TestModel model;
    const QString name = folder.file(QStringLiteral("New.Lumavex"));
    auto p = reopen(model, name);
    EXPECT_EQ(p->ImageContainer()->Count(), 0);
    EXPECT_EQ(p->CollarMapGrid(), p->LogFormat()->MapGridContainer()->StandardGrid());
    TkDVDatabase& db = *p->DVDatabase();
    for (const char* table : TkDVDatabase::kTableNames) {
        TkScopedStatement select(db.SQLiteDB(),
                                 QStringLiteral("SELECT deleted FROM %1").arg(QLatin1String(table)));
        EXPECT_FALSE(select->StepRow()) << table;
    }
}

// A file that fails to open raises with its cause, is left byte for byte, and the project's
// later saves raise instead of silently writing nothing.
TEST(DVProject, FilesThatAreNotLoggingProjectsAreRefusedUnchanged)
{
    TempFolder folder;
    TestModel model;
    const QString garbage = folder.file(QStringLiteral("Garbage.Lumavex"));
    writeAll(garbage, QByteArray("this is no database at all, not even close", 42));

    // The central log-format file: SQLite, tables, but no Projects table.
    const QString central = folder.file(QStringLiteral("Central.LogFormats"));
    {
        TkSQLiteDatabase db;
        db.Open(central);
        db.Execute(QStringLiteral("CREATE TABLE _DBInfo (DBVersion)"));
        db.Execute(QStringLiteral("INSERT INTO _DBInfo VALUES (1)"));
        db.Execute(QStringLiteral("CREATE TABLE _LogFormats (LogFormatID PRIMARY KEY NOT NULL, "
                                  "Data, Version, RowOrder, deleted)"));
        db.Close();
    }
    // A logging project of a newer schema.
    const QString newer = folder.file(QStringLiteral("Newer.Lumavex"));
    {
        TkDVProject p(&model);
        p.setFileName(newer);
        p.OpenFile(newer);
        p.CloseFile();
        TkSQLiteDatabase db;
        db.Open(newer);
        db.Execute(QStringLiteral("UPDATE _DBInfo SET DBVersion = 2"));
        db.Close();
    }
    for (const QString& name : {garbage, central, newer}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = readAll(name);
        TkDVProject p(&model);
        p.setFileName(name);
        try {
            p.OpenFile(name);
            FAIL() << "opened";
        } catch (const EkPersistent& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Error opening file."));
            EXPECT_FALSE(e.cause().isEmpty());
        }
        EXPECT_FALSE(p.IsFileOpen());
        EXPECT_EQ(readAll(name), bytes);
        try {
            p.Save();
            FAIL() << "saved";
        } catch (const EkPersistent& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Database file not open."));
        }
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(name).path() + QStringLiteral("/") +
                                       QFileInfo(name).completeBaseName() + QStringLiteral(".Old")));
    }
}

// A project without a file (temporary projects) and a closed one save nothing and raise
// nothing; its items are placed in memory.
TEST(DVProject, WithoutAFileSavesDoNothing)
{
    TempFolder folder;
    TestModel model;
    TkDVProject p(&model);
    fill(p, folder.path(), false);
    EXPECT_NO_THROW(p.Save());
    EXPECT_FALSE(QFileInfo::exists(p.FileName()));
    EXPECT_EQ(p.SegmentLog()->Segments().size(), 4u);

    p.OpenFile(p.FileName());
    p.Save();
    p.CloseFile();
    EXPECT_NO_THROW(p.Save());
}

// Re-keying a data marker writes the log format's row and the items together: the file
// reopened without a further save has the items on the re-keyed marker.
TEST(DVProject, RekeyingADataMarkerIsOneCommitWithTheLogFormatRow)
{
    TempFolder folder;
    TestModel model;
    TkDVProject p(&model);
    fill(p, folder.path());
    TkDataMarker* joints = p.LogFormat()->DataMarkerContainer()->DataMarker(3);
    const TkGUID newID = kNewGuid();
    {
        CommitCounter commits(*p.DVDatabase());
        p.changeDataMarkerIDGUID(joints, newID);
        EXPECT_EQ(commits.commits, 1);
    }
    p.CloseFile();
    auto loaded = reopen(model, p.FileName());
    ASSERT_EQ(loaded->StructureLog()->Count(), 2);
    for (const TkStructure* s : loaded->StructureLog()->Structures()) {
        ASSERT_NE(s->DataMarker(), nullptr);
        EXPECT_EQ(s->DataMarker()->IDGUID(), newID);
    }
}

// Every row of aTable in rowid order: its rowid, then each column as its type and value.
QStringList tableRows(TkSQLiteDatabase& aDB, const char* aTable)
{
    QStringList rows;
    TkScopedStatement select(
        aDB, QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(QLatin1String(aTable)));
    while (select->StepRow()) {
        QStringList row;
        for (int c = 0; c < select->ColumnCount(); ++c) {
            switch (select->ColumnType(c)) {
            case SQLITE_NULL:
                row << QStringLiteral("null");
                break;
            case SQLITE_INTEGER:
                row << QString::number(select->ColumnInt64(c));
                break;
            default:
                row << QStringLiteral("%1:%2")
                           .arg(select->ColumnType(c))
                           .arg(QString::fromLatin1(select->ColumnByteArray(c).toHex()));
            }
        }
        rows << row.join(QLatin1Char(' '));
    }
    return rows;
}

// The rows that images, items and surveys refer to are updated in place by a save: they keep
// their rowids (replacing them made SQLite scan every item table for each row and moved the
// project's row behind any other, so the file then opened another project) and hold what
// writing them anew would.
TEST(DVProject, SavingUpdatesTheRowsOthersReferToInPlace)
{
    TempFolder folder;
    TestModel model;
    TkDVProject project(&model);
    fill(project, folder.path());
    project.CloseFile();
    const TkGUID otherProject = kNewGuid();
    QStringList projects;
    QStringList images;
    {
        // A second project row behind the first, and a "deleted" mark that writing the row
        // clears.
        TkDVDatabase raw;
        raw.Open(project.FileName());
        TkScopedStatement copy(raw.SQLiteDB(),
                               QStringLiteral("INSERT INTO Projects (ProjectID, Data, Version, "
                                              "RowOrder, LogFormatID) SELECT @Other, Data, "
                                              "Version, RowOrder, LogFormatID FROM Projects"));
        raw.BindGUID(*copy, QStringLiteral("@Other"), otherProject);
        copy->StepDone();
        projects = tableRows(raw.SQLiteDB(), "Projects");
        images = tableRows(raw.SQLiteDB(), "Images");
        raw.Execute(QStringLiteral("UPDATE Projects SET deleted = 1 WHERE rowid = "
                                   "(SELECT min(rowid) FROM Projects)"));
        raw.Close();
    }
    ASSERT_EQ(projects.size(), 2);
    ASSERT_EQ(images.size(), 2);

    auto loaded = reopen(model, project.FileName());
    ASSERT_EQ(loaded->IDGUID(), project.IDGUID());
    // A note placed, so that the save has something to write: every row of the project.
    for (TkDataMarker* marker : loaded->LogFormat()->DataMarkerContainer()->DataMarkers())
        if (marker->Name() == QLatin1String("Notes"))
            loaded->FreeItemLog()->PlaceFreeItem(marker, FPoint(30, 30));
    loaded->Save();
    TkSQLiteDatabase& db = loaded->DVDatabase()->SQLiteDB();
    EXPECT_EQ(tableRows(db, "Projects"), projects);
    // Loading gives the image records' nested parts identities, so Data is the loaded
    // image's record.
    for (int i = 0; i < 2; ++i) {
        QStringList columns = images[i].split(QLatin1Char(' '));
        columns[2] = QStringLiteral("4:") +
                     QString::fromLatin1(loaded->ImageContainer()->Image(i)->SaveToBytes().toHex());
        images[i] = columns.join(QLatin1Char(' '));
    }
    EXPECT_EQ(tableRows(db, "Images"), images);

    // A new order of the photographs is written into the same rows and read back.
    std::vector<TkImage*> reversed = loaded->ImageContainer()->Images();
    std::reverse(reversed.begin(), reversed.end());
    loaded->ImageContainer()->SortImagesUsingList(reversed);
    loaded->Save();
    const QStringList reordered = tableRows(db, "Images");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(reordered[i].section(QLatin1Char(' '), 0, 1),
                  images[i].section(QLatin1Char(' '), 0, 1));
    EXPECT_NE(reordered, images);
    loaded->CloseFile();
    auto again = reopen(model, project.FileName());
    EXPECT_EQ(again->IDGUID(), project.IDGUID());
    ASSERT_EQ(again->ImageContainer()->Count(), 2);
    EXPECT_EQ(again->ImageContainer()->Image(0)->Name(), QStringLiteral("b.jpg"));
    EXPECT_EQ(again->ImageContainer()->Image(1)->Name(), QStringLiteral("a.jpg"));
}

namespace {

// The tables a load reads row by row, each with its key column and the class of its records.
struct ItemTable {
    const char* table;
    const char* key;
    const char* className;
};

const ItemTable kItemTables[] = {
    {"Images", "ImageID", TkImage::recordInfo().className},
    {"FreeItems", "FreeItemID", TkFreeItem::recordInfo().className},
    {"Segments", "SegmentID", TkSegment::recordInfo().className},
    {"CoreBlocks", "CoreBlockID", TkCoreBlock::recordInfo().className},
    {"Spacers", "SpacerID", TkSpacer::recordInfo().className},
    {"Structures", "StructureID", TkStructure::recordInfo().className},
    {"PointItems", "PointItemID", TkPointItem::recordInfo().className},
    {"ContIntervals", "ContIntervalID", TkContinuousIntervalEndPoint::recordInfo().className},
    {"DiscIntervals", "DiscIntervalID", TkDiscreteInterval::recordInfo().className},
    {"PathSurveys", "PathSurveyID", TkPathSurvey::recordInfo().className},
};

} // namespace

// Copies of every row, removed or of another project, sorted among the project's own rows:
// the load reads the project's live rows alone, in their order.
TEST(DVProject, ALoadLeavesOutRemovedRowsAndRowsOfOtherProjects)
{
    TempFolder folder;
    TestModel model;
    TkDVProject project(&model);
    fill(project, folder.path());
    const QStringList before = snapshot(project);
    project.CloseFile();
    {
        TkDVDatabase raw;
        raw.Open(project.FileName());
        const TkGUID otherProject = kNewGuid();
        TkScopedStatement other(raw.SQLiteDB(),
                                QStringLiteral("INSERT INTO Projects (ProjectID, Data, Version, "
                                               "RowOrder, LogFormatID) SELECT @Other, Data, "
                                               "Version, RowOrder, LogFormatID FROM Projects"));
        raw.BindGUID(*other, QStringLiteral("@Other"), otherProject);
        other->StepDone();
        for (const ItemTable& t : kItemTables) {
            const QString table = QLatin1String(t.table);
            const QString key = QLatin1String(t.key);
            raw.Execute(QStringLiteral("INSERT INTO %1 (%2, Data, Version, RowOrder, ProjectID, "
                                       "deleted) SELECT randomblob(16), Data, Version, RowOrder, "
                                       "ProjectID, 1 FROM %1;")
                            .arg(table, key));
            TkScopedStatement copy(raw.SQLiteDB(),
                                   QStringLiteral("INSERT INTO %1 (%2, Data, Version, RowOrder, "
                                                  "ProjectID) SELECT randomblob(16), Data, "
                                                  "Version, RowOrder, @Other FROM %1 WHERE "
                                                  "deleted IS NULL;")
                                       .arg(table, key));
            raw.BindGUID(*copy, QStringLiteral("@Other"), otherProject);
            copy->StepDone();
        }
        raw.Close();
    }
    auto loaded = reopen(model, project.FileName());
    EXPECT_EQ(snapshot(*loaded), before);
}

// A row whose record is of another class fails the load with the error of its own class, at
// every table.
TEST(DVProject, ARowOfAnotherClassFailsTheLoadNamingItsClass)
{
    TempFolder folder;
    TestModel model;
    TkDVProject project(&model);
    fill(project, folder.path());
    project.CloseFile();
    const QString pristine = folder.file(QStringLiteral("Pristine.Lumavex"));
    ASSERT_TRUE(QFile::copy(project.FileName(), pristine));
    for (const ItemTable& t : kItemTables) {
        SCOPED_TRACE(t.table);
        QFile::remove(project.FileName());
        ASSERT_TRUE(QFile::copy(pristine, project.FileName()));
        {
            // The last of the table's rows gets the record of a row of another table.
            const char* source = t.table == std::string("FreeItems") ? "Structures" : "FreeItems";
            TkDVDatabase raw;
            raw.Open(project.FileName());
            raw.Execute(QStringLiteral("UPDATE %1 SET Data = (SELECT Data FROM %2 LIMIT 1) WHERE "
                                       "rowid = (SELECT max(rowid) FROM %1);")
                            .arg(QLatin1String(t.table), QLatin1String(source)));
            raw.Close();
        }
        TkDVProject loaded(&model);
        loaded.setFileName(project.FileName());
        loaded.OpenFile(project.FileName());
        try {
            loaded.Load();
            ADD_FAILURE() << "loaded";
        } catch (const EkPersistent& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Error loading class %1, Class GUID mismatch.")
                                       .arg(QLatin1String(t.className)));
        }
        loaded.CloseFile();
    }
}

TEST(DVProject, AFailedSegmentRemovalKeepsItsItemsInMemoryAndFile)
{
    TempFolder folder;
    TestModel model;
    TkDVProject project(&model);
    fill(project, folder.path());
    ASSERT_EQ(project.PointItemLog()->Count(), 1);
    TkPointItem* item = project.PointItemLog()->Items()[0];
    auto* segment = dynamic_cast<TkSegment*>(item->Segment());
    ASSERT_NE(segment, nullptr);
    TkSQLiteDatabase& db = project.DVDatabase()->SQLiteDB();
    const QStringList points = tableRows(db, "PointItems");
    const QStringList segments = tableRows(db, "Segments");
    const int segmentCount = project.SegmentLog()->Count();

    // Marking the segment's row fails after nothing else was written.
    dvtest::FailingWrites failing(*project.DVDatabase(), QStringLiteral("Segments"),
                                  QStringLiteral("UPDATE"));
    EXPECT_THROW(project.SegmentLog()->RemoveSegment(segment), EkException);
    EXPECT_EQ(tableRows(db, "PointItems"), points);
    EXPECT_EQ(tableRows(db, "Segments"), segments);
    EXPECT_EQ(project.SegmentLog()->Count(), segmentCount);
    ASSERT_EQ(project.PointItemLog()->Count(), 1);
    EXPECT_EQ(project.PointItemLog()->Items()[0], item);
    EXPECT_EQ(item->Segment(), segment);

    // With the file writable again the same removal takes the item along.
    failing.lift();
    project.SegmentLog()->RemoveSegment(segment);
    EXPECT_EQ(project.PointItemLog()->Count(), 0);
    EXPECT_EQ(project.SegmentLog()->Count(), segmentCount - 1);
}

// Removing the segments of a photograph, or the photograph, marks several rows in one
// savepoint: when a later row fails, the file rolls back and memory keeps every segment,
// core block, spacer and item (none is freed before the whole removal has committed, and the
// blocks stay chained as before). Once the file is writable again the same removal takes them
// all, in memory and in the file.
TEST(DVProject, AFailedBulkRemovalKeepsEveryIntervalAndItemInMemoryAndFile)
{
    struct Case {
        const char* name;
        const char* table; // whose aFailAt-th marked row fails
        int failAt;
        bool wholeImage;
        bool moreIntervals; // a second core block and two spacers on the photograph
    };
    const Case cases[] = {
        {"segments of the image", "Segments", 2, false, false},
        {"the image, at its second segment", "Segments", 2, true, false},
        {"the image, at its own row", "Images", 1, true, false},
        {"the image, at its second core block", "CoreBlocks", 2, true, true},
        {"the image, at its second spacer", "Spacers", 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        TestModel model;
        TkDVProject project(&model);
        fill(project, folder.path());
        TkImage* image = project.ImageContainer()->Image(0);
        if (c.moreIntervals) {
            TkDataMarker* blocks = project.CoreBlockLog()->CoreBlocks()[0]->DataMarker();
            TkDataMarker* spacers = project.SpacerLog()->Spacers()[0]->DataMarker();
            project.CoreBlockLog()->PlaceCoreBlock(blocks, image, FPoint(900, 200), true);
            project.SpacerLog()->PlaceSpacer(spacers, image, FPoint(60, 200));
            project.SpacerLog()->PlaceSpacer(spacers, image, FPoint(950, 200));
            project.Core()->DoFullCalculation();
            project.Save();
        }
        const auto remove = [&]() {
            if (c.wholeImage)
                project.ImageContainer()->RemoveImage(image, false);
            else
                project.SegmentLog()->RemoveItemsFromImage(image);
        };
        TkSQLiteDatabase& db = project.DVDatabase()->SQLiteDB();
        const auto rows = [&]() {
            QStringList all;
            for (const char* table : TkDVDatabase::kTableNames)
                all << tableRows(db, table);
            return all;
        };
        const QStringList memory = snapshot(project);
        const QStringList file = rows();

        dvtest::FailingWrites failing(*project.DVDatabase(), QLatin1String(c.table),
                                      QStringLiteral("UPDATE"), c.failAt);
        EXPECT_THROW(remove(), EkException);
        EXPECT_EQ(snapshot(project), memory);
        EXPECT_EQ(rows(), file);
        project.Core()->DoFullCalculation();
        EXPECT_EQ(snapshot(project), memory);

        failing.lift();
        remove();
        for (const TkSegment* segment : project.SegmentLog()->Segments())
            EXPECT_NE(segment->Image(), image);
        EXPECT_EQ(project.SegmentLog()->Count(), 2);
        EXPECT_EQ(project.PointItemLog()->Count(), 0);
        if (c.wholeImage) {
            EXPECT_EQ(project.CoreBlockLog()->Count(), 0);
            EXPECT_EQ(project.SpacerLog()->Count(), 1);
        }
        project.Core()->DoFullCalculation();
        const QStringList after = snapshot(project);
        project.CloseFile();
        EXPECT_EQ(snapshot(*reopen(model, project.FileName())), after);
    }
}

// The frees of a committed change all run, also when one of them raises (a listener of its
// broadcast): memory never keeps an object whose row the commit marked removed.
TEST(DVProject, EveryFreeOfACommittedChangeRunsWhenOneRaises)
{
    TempFolder folder;
    TkDVDatabase db;
    db.Open(folder.file(QStringLiteral("Frees.Lumavex")));
    std::vector<int> freed;
    const auto change = [&]() {
        kRunInSavepoint(&db, [&]() {
            kRunInSavepoint(&db, [&]() {
                kFreeAfterCommit(&db, [&]() { freed.push_back(1); });
                kFreeAfterCommit(&db, [&]() -> void { throw EkException(QStringLiteral("no")); });
            });
            kFreeAfterCommit(&db, [&]() { freed.push_back(3); });
            EXPECT_TRUE(freed.empty());
        });
    };
    EXPECT_THROW(change(), EkException);
    EXPECT_EQ(freed, (std::vector<int>{1, 3}));
    // Nothing is left waiting on the database: a later change frees at its own commit.
    kRunInSavepoint(&db, [&]() { kFreeAfterCommit(&db, [&]() { freed.push_back(4); }); });
    EXPECT_EQ(freed, (std::vector<int>{1, 3, 4}));
}

TEST(DVProject, MergeCopiesPhotographsAndReportsTheOnesThatFailed)
{
    TempFolder folder;
    TestModel model;
    TkDVProject target(&model);
    target.setFileName(folder.file(QStringLiteral("target/Target.Lumavex")));
    target.MakeNewIDGUID();
    target.OpenFile(target.FileName());
    target.Save();
    TkDVProject source(&model);
    fill(source, folder.file(QStringLiteral("source")));

    // One photograph cannot be written: no file may grow beyond 512 KB, and b.jpg is larger.
    writeAll(folder.file(QStringLiteral("source/Raw/b.jpg")), QByteArray(2 << 20, 'b'));
    {
        const testsupport::FileSizeLimit limit(512 << 10);
        try {
            target.MergeDataFrom(&source);
            ADD_FAILURE() << "merged without a word";
        } catch (const EkFile& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("b.jpg"))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("a.jpg")));
        }
    }
    // Everything else was merged and saved.
    EXPECT_EQ(readAll(folder.file(QStringLiteral("target/Raw/a.jpg"))),
              readAll(folder.file(QStringLiteral("source/Raw/a.jpg"))));
    target.CloseFile();
    auto loaded = reopen(model, target.FileName());
    EXPECT_EQ(loaded->ImageContainer()->Count(), 2);
    EXPECT_EQ(loaded->SegmentLog()->Segments().size(), 4u);
    EXPECT_EQ(loaded->DiscIntervalLog()->Count(), 1);
    EXPECT_EQ(loaded->PathSurveyContainer()->Count(), 2);
}

TEST(DVProject, MergeOfAProjectInTheSameFolderLeavesItsPhotographs)
{
    TempFolder folder;
    TestModel model;
    TkDVProject first(&model);
    fill(first, folder.path());
    const QByteArray photo = readAll(folder.file(QStringLiteral("Raw/a.jpg")));
    ASSERT_FALSE(photo.isEmpty());
    // The same photographs, the same files: a second project of the folder.
    TkDVProject second(&model);
    second.setFileName(folder.file(QStringLiteral("Second.Lumavex")));
    second.MakeNewIDGUID();
    second.OpenFile(second.FileName());
    second.Save();
    EXPECT_NO_THROW(second.MergeDataFrom(&first));
    EXPECT_EQ(readAll(folder.file(QStringLiteral("Raw/a.jpg"))), photo);
    EXPECT_EQ(second.ImageContainer()->Count(), 2);
}

namespace {

// The record of an older program version aVersion, built from a filled project's parts.
QByteArray olderRecord(const TkDVProject& p, quint32 aVersion, const QString& aArchiveName)
{
    ByteWriter w;
    w.writeGuid(p.GetClassGUID());
    w.writeU32(aVersion);
    w.writeGuid(p.IDGUID());
    if (aVersion >= 5) {
        p.LogFormat()->SaveToStream(w);
    } else {
        p.LogFormat()->FrameDimContainer()->SaveToStream(w);
        TkProjectTemplateContainer templates(p.LogFormat());
        w.writeGuid(templates.GetClassGUID());
        w.writeU32(2);
        w.writeGuid(kNewGuid());
        w.writeI32(0); // lookup tables
        w.writeI32(0); // templates
    }
    p.ImageContainer()->SaveToStream(w);
    if (aVersion <= 3) {
        const TkDepthLog depthLog;
        w.writeGuid(depthLog.GetClassGUID());
        w.writeU32(depthLog.GetVersion());
        w.writeGuid(kNewGuid());
        w.writeI32(0);
    }
    p.FreeItemLog()->SaveToStream(w);
    p.SegmentLog()->SaveToStream(w);
    p.CoreBlockLog()->SaveToStream(w);
    p.SpacerLog()->SaveToStream(w);
    p.StructureLog()->SaveToStream(w);
    p.PointItemLog()->SaveToStream(w);
    p.ContIntervalLog()->SaveToStream(w);
    if (aVersion >= 3)
        p.DiscIntervalLog()->SaveToStream(w);
    p.PathSurveyContainer()->SaveToStream(w);
    if (aVersion >= 6)
        w.writeString(aArchiveName);
    if (aVersion >= 7) {
        w.writeGuid(p.CollarMapGridID());
        w.writeDouble(p.CollarCoordinates().X);
        w.writeDouble(p.CollarCoordinates().Y);
        w.writeDouble(p.CollarCoordinates().Z);
    }
    if (aVersion >= 2)
        w.writeBytes(QByteArray(32, '\x5A'));
    return w.takeData();
}

} // namespace

TEST(DVProject, OlderProjectFilesOfEveryVersionConvertOnce)
{
    for (quint32 version = 1; version <= 7; ++version) {
        SCOPED_TRACE(version);
        TempFolder folder;
        TestModel model;
        TkDVProject original(&model);
        fill(original, folder.path(), false);
        const QByteArray record = olderRecord(original, version, QStringLiteral("Backup.zip"));
        const QString name = folder.file(QStringLiteral("Hole.Lumavex"));
        const QString old = folder.file(QStringLiteral("Hole.Old"));
        writeAll(name, record);
        writeAll(old, "an earlier older file");
        ASSERT_TRUE(TkDVProject::IsOlderProjectFile(name));

        auto p = reopen(model, name);
        EXPECT_EQ(readAll(old), record);
        EXPECT_FALSE(TkDVProject::IsOlderProjectFile(name));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
            << QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(g(p.get()), g(&original));
        EXPECT_EQ(p->ImageContainer()->Count(), 2);
        EXPECT_EQ(p->SegmentLog()->Segments().size(), 4u);
        EXPECT_EQ(p->StructureLog()->Count(), 2);
        EXPECT_EQ(p->ContIntervalLog()->Count(), 2);
        EXPECT_EQ(p->DiscIntervalLog()->Count(), version >= 3 ? 1 : 0);
        EXPECT_EQ(p->PathSurveyContainer()->Count(), 2);
        EXPECT_EQ(p->FreeItemLog()->Count(), 1);
        EXPECT_EQ(p->OpaqueBlock(), version >= 2 ? QByteArray(32, '\x5A') : QByteArray(32, '\0'));
        if (version >= 5) {
            EXPECT_EQ(g(p->LogFormat()), g(original.LogFormat()));
            EXPECT_EQ(p->LogFormat()->DataMarkerContainer()->Count(), 8);
            EXPECT_EQ(p->SegmentLog()->Segments()[0]->DataMarker()->Name(),
                      QStringLiteral("Segments"));
        } else {
            EXPECT_NE(g(p->LogFormat()), g(original.LogFormat()));
            EXPECT_EQ(p->LogFormat()->Name(), QStringLiteral("Hole"));
        }
        if (version >= 7) {
            EXPECT_EQ(p->CollarCoordinates().Z, 300.0);
            EXPECT_EQ(p->CollarMapGrid()->Name(), QStringLiteral("Mine grid"));
        } else {
            EXPECT_EQ(p->CollarCoordinates().Z, 0.0);
        }
        // Depths and links come back; an older log format (version 4 and lower) brings no
        // markers here, so the markers are left out of the comparison.
        auto segmentLines = [](const TkDVProject& aProject) {
            return snapshot(aProject)
                .filter(QStringLiteral("segment"))
                .join(QLatin1Char('|'))
                .replace(QRegularExpression(QStringLiteral("dm \\S+ ")), QString());
        };
        EXPECT_EQ(segmentLines(*p), segmentLines(original));
        p->CloseFile();

        // The second open converts nothing.
        const QByteArray converted = readAll(name);
        auto second = reopen(model, name);
        second->CloseFile();
        EXPECT_EQ(readAll(name), converted);
        EXPECT_EQ(readAll(old), record);
    }
}

TEST(DVProject, AnOlderFileThatCannotBeReadStaysAsItWas)
{
    TempFolder folder;
    TestModel model;
    TkDVProject original(&model);
    fill(original, folder.path(), false);
    QByteArray record = olderRecord(original, 7, QString());
    record.truncate(record.size() - 40);
    const QString name = folder.file(QStringLiteral("Hole.Lumavex"));
    writeAll(name, record);
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);

    TkDVProject p(&model);
    p.setFileName(name);
    EXPECT_THROW(p.OpenFile(name), EkPersistent);
    EXPECT_EQ(readAll(name), record);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
}

namespace {

// The folder's files (hidden ones too), each with a digest of its content.
std::map<std::string, std::string> folderContents(const QString& aFolder)
{
    std::map<std::string, std::string> contents;
    for (const QString& name : QDir(aFolder).entryList(QDir::Files | QDir::Hidden))
        contents[name.toStdString()] =
            QCryptographicHash::hash(readAll(aFolder + QLatin1Char('/') + name),
                                     QCryptographicHash::Sha1)
                .toHex()
                .toStdString();
    return contents;
}

} // namespace

// The conversion's file steps are: a second name of the older file, the new database taking
// the file's name, the second name replacing an earlier ".Old". Whichever step fails, the
// older file and an earlier ".Old" stay as they were; a file system without hard links
// converts through a copy. Should even the older file's way back fail, it is kept under its
// second name, which the error names.
TEST(DVProject, AFailedStepOfAConversionKeepsTheOlderFileAndAnEarlierOld)
{
    struct Case {
        const char* step;
        std::set<int> failingCalls;
        bool converts;
    };
    const Case cases[] = {
        {"no hard links", {1}, true},
        {"the new database taking the name", {2}, false},
        {"the older file replacing the earlier .Old", {3}, false},
        {"that, and the older file's way back", {3, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        TempFolder folder;
        TestModel model;
        TkDVProject original(&model);
        fill(original, folder.path(), false);
        const QByteArray record = olderRecord(original, 7, QStringLiteral("Backup.zip"));
        const QString name = folder.file(QStringLiteral("Hole.Lumavex"));
        const QString old = folder.file(QStringLiteral("Hole.Old"));
        writeAll(name, record);
        writeAll(old, "an earlier older file");
        const auto before = folderContents(folder.path());

        testsupport::FailingFileSteps steps(c.failingCalls);
        TkFileSteps::Override useSteps(steps);
        TkDVProject p(&model);
        p.setFileName(name);
        if (c.converts) {
            p.OpenFile(name);
            p.Load();
            EXPECT_EQ(g(&p), g(&original));
            EXPECT_EQ(p.SegmentLog()->Segments().size(), 4u);
            p.CloseFile();
            EXPECT_EQ(readAll(old), record);
            EXPECT_FALSE(TkDVProject::IsOlderProjectFile(name));
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        } else if (c.failingCalls.size() == 1) {
            EXPECT_THROW(p.OpenFile(name), EkPersistent);
            EXPECT_FALSE(p.IsFileOpen());
            EXPECT_EQ(folderContents(folder.path()), before);
        } else {
            try {
                p.OpenFile(name);
                ADD_FAILURE() << "the conversion succeeded";
            } catch (const EkPersistent& e) {
                const QStringList kept =
                    QDir(folder.path()).entryList({QStringLiteral(".Hole.Old.*")}, QDir::Hidden | QDir::Files);
                ASSERT_EQ(kept.size(), 1);
                EXPECT_EQ(readAll(folder.file(kept[0])), record);
                EXPECT_TRUE(e.cause().contains(kept[0])) << e.cause().toStdString();
            }
            EXPECT_EQ(readAll(old), "an earlier older file");
            EXPECT_FALSE(TkDVProject::IsOlderProjectFile(name));
        }
    }
}

// Deciding whether a file is an older project reads its first 16 bytes and no more: a pipe
// holding a longer header still holds the rest afterwards (reading on would wait for ever,
// the writer's end staying open).
TEST(DVProject, TellingAnOlderProjectFileReadsOnlyItsFirst16Bytes)
{
    ByteWriter classGUID;
    classGUID.writeGuid(TkDVProject::recordInfo().classGUID);
    const struct {
        QByteArray head;
        bool older;
    } cases[] = {{classGUID.data(), true}, {QByteArray(16, 'x'), false}};
    const QByteArray rest(4000, '\x01');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.older);
        TempFolder folder;
        const QString pipeName = folder.file(QStringLiteral("Hole.Lumavex"));
        const QByteArray native = QFile::encodeName(pipeName);
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        // Open for reading and writing: neither waits for the other end.
        int writer = ::open(native.constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const QByteArray bytes = c.head + rest;
        ASSERT_EQ(::write(writer, bytes.constData(), bytes.size()), bytes.size());

        auto decided = std::async(std::launch::async,
                                  [&] { return TkDVProject::IsOlderProjectFile(pipeName); });
        if (decided.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ::close(writer); // the reader then meets the end and returns
            writer = -1;
            ADD_FAILURE() << "the check read on past the first 16 bytes";
        }
        EXPECT_EQ(decided.get(), c.older);
        if (writer >= 0) {
            int left = -1;
            ASSERT_EQ(::ioctl(writer, FIONREAD, &left), 0);
            EXPECT_EQ(left, rest.size());
            ::close(writer);
        }
    }
}

// Reading a record stream never writes the file, whatever it changes: duplicate markers
// moved together and markers matched to the library stay in memory.
TEST(DVProject, ReadingARecordStreamNeverSaves)
{
    TempFolder folder;
    TestModel model;
    TkDVProject source(&model);
    fill(source, folder.file(QStringLiteral("source")), false);
    TkDataMarker* twin =
        source.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 3);
    source.StructureLog()->Structures()[1]->setDataMarker(twin);
    const QByteArray record = source.SaveToBytes();

    TkLogFormatContainer library;
    TkLogFormat* libraryFormat = library.AddLogFormat(QStringLiteral("Library"));
    libraryFormat->setIDGUID(source.LogFormat()->IDGUID());
    libraryFormat->DataMarkerContainer()->AddDataMarker(QStringLiteral("Samples"), 2);
    model.library = &library;

    TkDVProject target(&model);
    target.setFileName(folder.file(QStringLiteral("target/Target.Lumavex")));
    target.OpenFile(target.FileName());
    target.Save();
    {
        CommitCounter commits(*target.DVDatabase());
        target.LoadFromBytes(record);
        EXPECT_EQ(commits.commits, 0);
    }
    EXPECT_EQ(target.LogFormat()->DataMarkerContainer()->Count(), 8);
    EXPECT_EQ(target.StructureLog()->Structures()[1]->DataMarker(),
              target.StructureLog()->Structures()[0]->DataMarker());
    TkDataMarker* samples = target.PointItemLog()->Items()[0]->DataMarker();
    EXPECT_EQ(samples->IDGUID(), libraryFormat->DataMarkerContainer()->DataMarker(0)->IDGUID());
}

TEST(DVProject, BackupArchivesTheFolderAndReopensTheProject)
{
    TempFolder folder;
    TestModel model;
    TkDVProject p(&model);
    const QString projectFolder = folder.file(QStringLiteral("hole"));
    fill(p, projectFolder);
    writeAll(projectFolder + QStringLiteral("/Other.Lumavex"), "another project");
    writeAll(projectFolder + QStringLiteral("/notes.txt"), "notes");

    struct Case {
        bool includeRaw;
        bool rawExpected;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.includeRaw);
        const QString archive = folder.file(QStringLiteral("Backup.any"));
        p.BackupToFile(archive, c.includeRaw);
        EXPECT_TRUE(p.IsFileOpen());
        EXPECT_EQ(p.ArchiveName(), QStringLiteral("Backup.zip"));
        p.Save();

        const QString restored = folder.file(QStringLiteral("restored%1").arg(c.includeRaw));
        TkArchiver reader;
        reader.setArchiveFileName(folder.file(QStringLiteral("Backup.zip")));
        reader.RestoreToFolder(restored);
        EXPECT_TRUE(QFileInfo::exists(restored + QStringLiteral("/Hole.Lumavex")));
        EXPECT_TRUE(QFileInfo::exists(restored + QStringLiteral("/notes.txt")));
        EXPECT_FALSE(QFileInfo::exists(restored + QStringLiteral("/Other.Lumavex")));
        EXPECT_EQ(QFileInfo::exists(restored + QStringLiteral("/Raw/a.jpg")), c.rawExpected);
        auto copy = reopen(model, restored + QStringLiteral("/Hole.Lumavex"));
        EXPECT_EQ(copy->SegmentLog()->Segments().size(), 4u);
    }

    // An archive that cannot be written: the error comes back, the project is open again.
    writeAll(folder.file(QStringLiteral("file")), "a file, not a folder");
    EXPECT_THROW(p.BackupToFile(folder.file(QStringLiteral("file/Backup.zip")), true), EkFile);
    EXPECT_TRUE(p.IsFileOpen());
    EXPECT_NO_THROW(p.Save());
}
