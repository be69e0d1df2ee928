// The logging program's model: its settings file and backup, the model's registration and
// current user, and the project container with its open project tied to the log-format
// library: opening, creating, saving under another name, changing the log format, and the
// undistorter following the open project.
#include "core/ek_exception.h"
#include "core/files_misc.h"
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
#include "drevant/model/tk_model.h"
#include "drevant/model/tk_program_settings.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_lf_project.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template.h"
#include "support/test_support.h"
#include "test_undistorter_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

using testsupport::TempFolder;

namespace {

// Counts the commits of every SQLite connection opened while it lives.
class AllCommits {
public:
    // Resets the shared counter, then registers attach as an auto-extension. Every SQLite
    // connection opened from now on, by any code, gets the commit hook. Connections opened earlier
    // are not counted.
    AllCommits()
    {
        gCommits = 0;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&AllCommits::attach));
    }
    ~AllCommits()
    {
        // Cancelling stops new connections from getting the hook. Connections still open keep it,
        // which is why the constructor resets the count.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&AllCommits::attach));
    }
    int commits() const { return gCommits; }

private:
    // Has the signature SQLite expects of an auto-extension entry point. The hook returns 0, which
    // lets each commit go ahead.
    static int attach(sqlite3* aDB, char**, const void*)
    {
        sqlite3_commit_hook(
            aDB,
            [](void*) {
                ++gCommits;
                return 0;
            },
            nullptr);
        return SQLITE_OK;
    }
    // A single static counter is shared by every connection, because the hook lambda captures
    // nothing.
    static inline int gCommits = 0;
};

// Counts rows through a separate read-only connection, so the result shows what is on disk.
// Returns -1 when the statement cannot be prepared or stepped, for example when the table does not
// exist.
int rowCount(const QString& aFileName, const char* aTable)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(aFileName).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = QByteArray("SELECT count(*) FROM ") + aTable;
    int count = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

void clearSettingsFolder()
{
    // Removing the whole settings folder makes the next model Load behave as a first run.
    QDir(TkProgramSettings::SettingsFolder()).removeRecursively();
}

// The library of a loaded model: "Alpha", the project's log format, and "Beta", which holds
// Alpha's joint template on a marker of its own and Alpha's sample template on a marker of
// another data type, but no frame size and no map grid of the project.
struct Library {
    TkLogFormat* alpha = nullptr;
    TkLogFormat* beta = nullptr;
    // Beta's Fractures has the same data type number as Alpha's Joints (3). Spots has 6, unlike
    // Samples' 1, which sends the sample template onto a marker of another type.
    TkDataMarker* betaJoints = nullptr;
    TkDataMarker* betaSamples = nullptr;
};

// Beta's two templates are given the identities of Alpha's templates. The two formats therefore
// share templates by identity while pointing at different markers.
Library makeLibrary(TkModel& aModel)
{
    Library l;
    TkLogFormatContainer* library = aModel.getLogFormatContainer();
    l.alpha = library->AddLogFormat(QStringLiteral("Alpha"));
    auto* markers = l.alpha->DataMarkerContainer();
    markers->AddDataMarker(QStringLiteral("Segments"), 7);
    TkDataMarker* joints = markers->AddDataMarker(QStringLiteral("Joints"), 3);
    TkDataMarker* samples = markers->AddDataMarker(QStringLiteral("Samples"), 1);
    markers->AddDataMarker(QStringLiteral("Notes"), 6);
    TkTemplate* jointTemplate =
        l.alpha->TemplateContainer()->AddTemplate(QStringLiteral("Joint log"), joints);
    TkTemplate* sampleTemplate =
        l.alpha->TemplateContainer()->AddTemplate(QStringLiteral("Sample log"), samples);

    l.beta = library->AddLogFormat(QStringLiteral("Beta"));
    l.betaJoints = l.beta->DataMarkerContainer()->AddDataMarker(QStringLiteral("Fractures"), 3);
    l.betaSamples = l.beta->DataMarkerContainer()->AddDataMarker(QStringLiteral("Spots"), 6);
    l.beta->TemplateContainer()
        ->AddTemplate(QStringLiteral("Joint log"), l.betaJoints)
        ->changeIDGUID(jointTemplate->IDGUID());
    l.beta->TemplateContainer()
        ->AddTemplate(QStringLiteral("Sample log"), l.betaSamples)
        ->changeIDGUID(sampleTemplate->IDGUID());
    return l;
}

// Looks a marker up by name in the project's own log format, in a linear scan. Returns nullptr
// when no marker matches.
TkDataMarker* marker(TkDVProject* aProject, const char* aName)
{
    for (TkDataMarker* m : aProject->LogFormat()->DataMarkerContainer()->DataMarkers())
        if (m->Name() == QLatin1String(aName))
            return m;
    return nullptr;
}

// A project "Hole" made through the container with Alpha: two photographs on a tray frame of
// its own, segments (one drawn right to left), a structure, a sample, a free note and a
// survey on a map grid of its own.
TkDVProject* makeProject(TkModel& aModel, const Library& aLibrary, const QString& aFolder)
{
    TkDVProjectContainer* container = aModel.ProjectContainer();
    // Creates the project file in aFolder with Alpha and makes it the container's open project.
    container->MakeNewProject(aFolder + QStringLiteral("/Hole.Lumavex"), aLibrary.alpha);
    TkDVProject* p = container->Project();
    TkFrameDim* frame =
        p->LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
    std::vector<TkSegment*> segments;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        const QString source = aFolder + QStringLiteral("/in/") + QLatin1String(name);
        // The photograph is written under in/ and then added. The tests later read the copy under
        // Raw/.
        undistortertest::writeJpeg(source);
        TkImage* image = p->ImageContainer()->AddImage(source);
        // The four corners outline a 1000 × 500 pixel frame. The image is given the tray frame
        // size and a core diameter of 0.06 m.
        image->UFrame()->setPoints(0, FPoint(0, 0));
        image->UFrame()->setPoints(1, FPoint(1000, 0));
        image->UFrame()->setPoints(2, FPoint(1000, 500));
        image->UFrame()->setPoints(3, FPoint(0, 500));
        image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
        image->setFrameDim(frame);
        image->Geometry()->setCoreDiamM(0.06);
        // Each photograph gets one segment from x 100 to x 800 along y 200.
        TkSegment* s =
            p->SegmentLog()->PlaceSegment(marker(p, "Segments"), image, FPoint(100, 200));
        s->setEndPoint(FPoint(800, 200));
        segments.push_back(s);
    }
    // This segment runs from x 900 back to x 850, right to left, on the second photograph.
    TkSegment* reversed = p->SegmentLog()->PlaceSegment(
        marker(p, "Segments"), p->ImageContainer()->Images()[1], FPoint(900, 300));
    reversed->setEndPoint(FPoint(850, 300));
    // The segments get their depths before the structure and the sample are placed on them. A
    // second calculation follows all placements.
    p->Core()->DoFullCalculation();
    p->StructureLog()->PlaceStructure(marker(p, "Joints"), segments[0], FPoint(300, 200));
    p->PointItemLog()->PlacePointItem(marker(p, "Samples"), segments[1], FPoint(400, 200));
    p->FreeItemLog()->PlaceFreeItem(marker(p, "Notes"), FPoint(10, 10));
    // The map grid and the survey belong to the project's log format. The survey is tied to the
    // grid before the save.
    TkMapGrid* grid = p->LogFormat()->MapGridContainer()->AddMapGrid(
        QStringLiteral("Mine grid"), RkVector{1000.0, 2000.0, 0.0}, 0.25);
    p->PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Gyro"), -60.0, 120.0);
    p->PathSurveyContainer()->PathSurvey(0)->setMapGrid(grid);
    p->Core()->DoFullCalculation();
    // Saving leaves the file holding everything built above.
    container->SaveProject();
    return p;
}

// Lists the segment intervals, then the structure depths and point depths, as text with 12
// significant digits. Two runs can then be compared as plain strings.
QStringList depths(const TkDVProject* aProject)
{
    QStringList s;
    for (const TkSegment* c : aProject->SegmentLog()->Segments())
        s << QString::number(c->StdDepthInterval().fStartDepthM, 'g', 12) + "-" +
                 QString::number(c->StdDepthInterval().fEndDepthM, 'g', 12);
    for (const TkStructure* c : aProject->StructureLog()->Structures())
        s << QString::number(c->StdDepthM(), 'g', 12);
    for (const TkPointItem* c : aProject->PointItemLog()->Items())
        s << QString::number(c->StdDepthM(), 'g', 12);
    return s;
}

// A loaded model with the library above in a fresh settings folder.
struct LoadedModel {
    // The settings folder is cleared before Load, so Load starts from defaults. The library is
    // built in the loaded model afterwards.
    LoadedModel()
    {
        clearSettingsFolder();
        model.Load();
        library = makeLibrary(model);
    }
    TkModel model;
    Library library;
};

} // namespace

// --- settings -------------------------------------------------------------------------------

TEST(ProgramSettings, RecordIsTheTwoFoldersAsStrings)
{
    TkProgramSettings settings;
    settings.changeIDGUID(kGuid("{00000000-0000-0000-0000-000000000001}"));
    settings.setProjectsFolder(QStringLiteral("P"));
    settings.setBackupFolder(QStringLiteral("Bk"));
    const QByteArray expected =
        testsupport::hex("7F 5E D1 17 F0 F5 F8 4C 8F 41 71 31 EA E6 E1 1D" // class GUID
                         "01 00 00 00"                                     // version
                         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01" // identity
                         "01 00 00 00 50 00"                               // "P"
                         "02 00 00 00 42 00 6B 00");                       // "Bk"
    // The record is written and then read back: reading it and saving again gives the same bytes.
    EXPECT_EQ(settings.SaveToBytes(), expected);
    TkProgramSettings read;
    read.LoadFromBytes(expected);
    EXPECT_EQ(read.SaveToBytes(), expected);
}

TEST(ProgramSettings, LoadTakesTheFileTheBackupOrTheDefaultsAndAlwaysSaves)
{
    // These are the fixed paths of the settings file and its backup inside the settings folder.
    const QString file = TkProgramSettings::SettingsFileName();
    const QString backup = TkProgramSettings::BackupFileName();
    // Builds a valid settings record whose projects folder lies under the temporary folder.
    auto good = [](const char* aFolder) {
        TkProgramSettings s;
        s.setProjectsFolder(QDir::tempPath() + "/" + aFolder);
        s.setBackupFolder(QDir::tempPath() + "/" + aFolder + "-backup");
        return s.SaveToBytes();
    };
    const QByteArray corrupt("not a settings record");
    const QByteArray corruptBackup("not a settings record either");
    struct Case {
        const char* name;
        QByteArray file;   // empty: no file
        QByteArray backup; // empty: no file
        QString expectedProjects;
        bool raises;
        QByteArray expectedBackup; // what the backup holds afterwards; empty: none
    };
    const QString defaults = TkProgramSettings::DefaultProjectsFolder();
    const QByteArray fileBytes = good("file");
    const QByteArray backupBytes = good("backup");
    // The backup is read only when the settings file exists but fails to load. A missing file with
    // a valid backup still gives the defaults.
    const Case cases[] = {
        {"first run", {}, {}, defaults, false, {}},
        {"valid file", fileBytes, backupBytes, QDir::tempPath() + "/file", false, fileBytes},
        // A file that failed to load is never copied over the backup.
        {"corrupt file, valid backup", corrupt, backupBytes, QDir::tempPath() + "/backup", false,
         backupBytes},
        {"corrupt file, no backup", corrupt, {}, defaults, false, {}},
        {"missing file, valid backup", {}, backupBytes, defaults, false, backupBytes},
        {"both corrupt", corrupt, corruptBackup, defaults, true, corruptBackup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettingsFolder();
        QDir().mkpath(TkProgramSettings::SettingsFolder());
        if (!c.file.isEmpty())
            testsupport::writeFile(file, c.file);
        if (!c.backup.isEmpty())
            testsupport::writeFile(backup, c.backup);
        TkProgramSettings settings;
        // When both files fail, Load raises an error whose message joins the two failure messages
        // with CR LF.
        if (c.raises) {
            try {
                settings.Load();
                ADD_FAILURE() << "no EkProgramSettings";
            } catch (const EkProgramSettings& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Exception loading settings file.\r\n"
                                                      "Exception loading backup settings file."));
            }
        } else {
            settings.Load();
        }
        // Even when Load raises, the settings end up holding the expected projects folder, which
        // is the default in that case.
        EXPECT_EQ(settings.ProjectsFolder(), c.expectedProjects);
        // What was loaded is in the file now, readable.
        TkProgramSettings reread;
        // Load always writes the settings file. Rereading it must give the same two folders,
        // including after a raise.
        reread.LoadFromFile(file);
        EXPECT_EQ(reread.ProjectsFolder(), settings.ProjectsFolder());
        EXPECT_EQ(reread.BackupFolder(), settings.BackupFolder());
        // Only for a valid file does the backup end up holding the file's bytes: a successful load
        // copies the file over the backup. In every other case the backup stays as it was found,
        // or stays absent.
        EXPECT_EQ(testsupport::readFile(backup), c.expectedBackup);
    }
}

TEST(ProgramSettings, ReadingAFolderCreatesIt)
{
    TempFolder folder;
    TkProgramSettings settings;
    settings.setProjectsFolder(folder.file(QStringLiteral("a/b/projects")));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("a/b/projects"))));
    // Reading the folder creates it, including the missing parents a/ and b/.
    settings.ProjectsFolder();
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("a/b/projects"))).isDir());
}

// --- the model ------------------------------------------------------------------------------

TEST(Model, ASecondModelNeitherTakesNorClearsTheFirstOnesRegistration)
{
    // kblModel holds the first model constructed. A second model neither replaces it nor clears it
    // when destroyed.
    ASSERT_EQ(kblModel, nullptr);
    {
        TkModel first;
        EXPECT_EQ(kblModel, &first);
        {
            TkModel second;
            EXPECT_EQ(kblModel, &first);
        }
        EXPECT_EQ(kblModel, &first);
    }
    EXPECT_EQ(kblModel, nullptr);
}

TEST(Model, ItemsAreStampedWithTheUserOfTheirOwnModel)
{
    TempFolder folder;
    LoadedModel first;
    first.model.setCurrentUserName(QStringLiteral("first"));
    // The central file is the first model's: the second works without a library.
    TkModel second;
    second.setCurrentUserName(QStringLiteral("second"));
    ASSERT_EQ(kblModel, &first.model);
    // The format lives only in this test, with a new identity, outside any library.
    TkLogFormat format;
    format.MakeNewIDGUID();
    TkDataMarker* notes = format.DataMarkerContainer()->AddDataMarker(QStringLiteral("N"), 6);
    second.ProjectContainer()->MakeNewProject(folder.file(QStringLiteral("P.Lumavex")), &format);
    TkDVProject* p = second.ProjectContainer()->Project();
    TkDataMarker* own = nullptr;
    // The project holds its own copy of the marker, found by identity. Items must be placed with
    // that copy, not with the test's marker.
    ASSERT_TRUE(p->LogFormat()->DataMarkerContainer()->FindByIDGUID(notes->IDGUID(), own));
    TkFreeItem* item = p->FreeItemLog()->PlaceFreeItem(own, FPoint(1, 1));
    // The item is stamped with the second model's user, not with the user of the model in
    // kblModel.
    EXPECT_EQ(item->CreatedBy(), QStringLiteral("second"));
}

TEST(Model, LoadOpensTheCentralFileAndDestroyingNeverSavesTheProject)
{
    TempFolder folder;
    QString fileName;
    QByteArray saved;
    {
        LoadedModel m;
        EXPECT_TRUE(QFileInfo(TkProgramSettings::SettingsFileName()).isFile());
        // The library holds the two formats, Alpha and Beta.
        EXPECT_EQ(m.model.getLogFormatContainer()->Count(), 2);
        TkDVProject* p = makeProject(m.model, m.library, folder.path());
        fileName = p->FileName();
        saved = testsupport::readFile(fileName);
        // This change is never saved. The file compared afterwards must still hold the bytes of
        // the last save.
        p->ImageContainer()->setActiveImageIdx(1);
    }
    EXPECT_TRUE(testsupport::readFile(fileName) == saved);
    TkModel closed;
    // A model that was never loaded has no format container and raises instead.
    EXPECT_THROW(closed.getLogFormatContainer(), EkException);
}

// --- the project container ------------------------------------------------------------------

TEST(DVProjectContainer, OpeningTiesTheProjectToTheLibraryInMemoryOnly)
{
    TempFolder folder;
    QString fileName;
    TkGUID alphaID;
    TkGUID jointTemplateID;
    {
        LoadedModel m;
        makeProject(m.model, m.library, folder.path());
        fileName = m.model.ProjectContainer()->Project()->FileName();
        alphaID = m.library.alpha->IDGUID();
        jointTemplateID = m.library.alpha->TemplateContainer()->Templates()[0]->IDGUID();
        // The project is closed before the model goes, so the file is left as saved.
        m.model.ProjectContainer()->CloseProject();
    }
    // A library without the project's log format takes in a copy of it.
    {
        // A fresh library has an Alpha of a different identity. Opening the project therefore adds
        // its format, tray frame included.
        LoadedModel m;
        m.model.ProjectContainer()->OpenProject(fileName);
        TkLogFormat* added = nullptr;
        ASSERT_TRUE(m.model.getLogFormatContainer()->FindByGUID(alphaID, added));
        EXPECT_EQ(added->FrameDimContainer()->Count(), 1);
    }
    // One whose log format of that identity lacks what the project holds takes it in, and the
    // project's copy becomes the library's: its extra marker, and the joints re-keyed to the
    // library's marker of the joint template.
    LoadedModel m;
    TkLogFormat* library = m.library.alpha;
    // The library's Alpha takes the project format's identity and its joint template's identity.
    // An Extra marker, which the project lacks, is added.
    library->changeIDGUID(alphaID);
    library->TemplateContainer()->Templates()[0]->changeIDGUID(jointTemplateID);
    // This is the library's own Joints marker, reached through the joint template. The structure
    // must carry it once the project is opened.
    const TkGUID libraryJointsID =
        library->TemplateContainer()->Templates()[0]->DataMarker()->IDGUID();
    library->DataMarkerContainer()->AddDataMarker(QStringLiteral("Extra"), 6);
    const QByteArray before = testsupport::readFile(fileName);
    // Created after the library is set up, so only the open is counted.
    AllCommits commits;
    m.model.ProjectContainer()->OpenProject(fileName);
    TkDVProject* p = m.model.ProjectContainer()->Project();
    EXPECT_EQ(commits.commits(), 0);
    // No commit happens and the bytes are unchanged: the tie to the library exists in memory only.
    EXPECT_TRUE(testsupport::readFile(fileName) == before);
    // The library's format takes in the frame size the project held.
    EXPECT_EQ(library->FrameDimContainer()->Count(), 1);
    EXPECT_NE(marker(p, "Extra"), nullptr);
    ASSERT_NE(p->StructureLog()->Structures()[0]->DataMarker(), nullptr);
    EXPECT_EQ(p->StructureLog()->Structures()[0]->DataMarker()->IDGUID(), libraryJointsID);

    // Closed with nothing changed, the file is left as it was: the tie counts as loaded. The next
    // save that writes (here of another active photograph) writes it too, in one commit.
    m.model.ProjectContainer()->CloseProject();
    EXPECT_EQ(commits.commits(), 0);
    EXPECT_TRUE(testsupport::readFile(fileName) == before);
    m.model.ProjectContainer()->OpenProject(fileName);
    // Changing the active photograph gives the save something to write. That single commit also
    // stores the tie.
    m.model.ProjectContainer()->Project()->ImageContainer()->setActiveImageIdx(1);
    m.model.ProjectContainer()->SaveProject();
    EXPECT_EQ(commits.commits(), 1);
    m.model.ProjectContainer()->OpenProject(fileName);
    p = m.model.ProjectContainer()->Project();
    EXPECT_NE(marker(p, "Extra"), nullptr);
    // DataMarkerIDGUID is the identity read from the file, so the re-key survived the save.
    EXPECT_EQ(p->StructureLog()->Structures()[0]->DataMarkerIDGUID(), libraryJointsID);
}

TEST(DVProjectContainer, ChangingTheLogFormatRekeysByTemplateAndKeepsEverythingElse)
{
    TempFolder folder;
    LoadedModel m;
    TkDVProject* p = makeProject(m.model, m.library, folder.path());
    const QString fileName = p->FileName();
    const QStringList depthsBefore = depths(p);
    const TkGUID notesID = marker(p, "Notes")->IDGUID();
    // Row counts are taken per table through a separate connection before the change. They must
    // match afterwards.
    const char* tables[] = {"Images",     "Segments",  "Structures",
                            "PointItems", "FreeItems", "PathSurveys"};
    std::vector<int> countsBefore;
    for (const char* table : tables)
        countsBefore.push_back(rowCount(fileName, table));
    // The photograph's bytes are kept so the change can be shown to leave the Raw folder alone.
    const QByteArray photo = testsupport::readFile(folder.file(QStringLiteral("Raw/a.jpg")));
    ASSERT_FALSE(photo.isEmpty());

    AllCommits commits;
    m.model.ProjectContainer()->ChangeProjectLogFormat(m.library.beta);
    // The whole change must take at most six commits.
    EXPECT_LE(commits.commits(), 6);

    p = m.model.ProjectContainer()->Project();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->LogFormat()->IDGUID(), m.library.beta->IDGUID());
    ASSERT_EQ(p->StructureLog()->Structures().size(), 1u);
    // The joint template is shared with Beta's Fractures, so the structure moves to that marker.
    EXPECT_EQ(p->StructureLog()->Structures()[0]->DataMarker()->IDGUID(),
              m.library.betaJoints->IDGUID());
    // The sample's template is now on a free-item marker: it is linked there and numbered.
    ASSERT_EQ(p->PointItemLog()->Items().size(), 1u);
    EXPECT_EQ(p->PointItemLog()->Items()[0]->DataMarker()->IDGUID(),
              m.library.betaSamples->IDGUID());
    EXPECT_EQ(p->PointItemLog()->Items()[0]->ItemNumber(), 1);
    // Items of a marker without a shared template keep their marker.
    ASSERT_EQ(p->FreeItemLog()->FreeItems().size(), 1u);
    EXPECT_EQ(p->FreeItemLog()->FreeItems()[0]->DataMarkerIDGUID(), notesID);
    // The frame size and the map grid came along, into the library's log format too.
    EXPECT_EQ(m.library.beta->FrameDimContainer()->Count(), 1);
    ASSERT_NE(p->ImageContainer()->Images()[0]->FrameDim(), nullptr);
    EXPECT_EQ(p->ImageContainer()->Images()[0]->FrameDim()->Name(), QStringLiteral("tray"));
    ASSERT_NE(p->PathSurveyContainer()->PathSurvey(0)->MapGrid(), nullptr);
    EXPECT_EQ(p->PathSurveyContainer()->PathSurvey(0)->MapGrid()->Name(),
              QStringLiteral("Mine grid"));

    // Every table keeps its row count: the change rewrites the rows rather than adding or dropping
    // any.
    for (std::size_t i = 0; i < std::size(tables); ++i)
        EXPECT_EQ(rowCount(fileName, tables[i]), countsBefore[i]) << tables[i];
    EXPECT_TRUE(testsupport::readFile(folder.file(QStringLiteral("Raw/a.jpg"))) == photo);
    m.model.ProjectContainer()->OpenProject(fileName);
    // After a reopen, every depth matches the text list taken before the change.
    EXPECT_EQ(depths(m.model.ProjectContainer()->Project()), depthsBefore);
    EXPECT_EQ(m.model.ProjectContainer()->Project()->LogFormat()->IDGUID(),
              m.library.beta->IDGUID());
}

TEST(DVProjectContainer, ChangingToTheSameLogFormatLeavesTheFileAlone)
{
    TempFolder folder;
    LoadedModel m;
    TkDVProject* p = makeProject(m.model, m.library, folder.path());
    const QByteArray before = testsupport::readFile(p->FileName());
    AllCommits commits;
    m.model.ProjectContainer()->ChangeProjectLogFormat(m.library.alpha);
    // Changing to the current format keeps the same project object and commits nothing.
    EXPECT_EQ(m.model.ProjectContainer()->Project(), p);
    EXPECT_EQ(commits.commits(), 0);
    EXPECT_TRUE(testsupport::readFile(p->FileName()) == before);
}

TEST(DVProjectContainer, AChangeWhoseWritingFailsRaisesAndTheFileKeepsTheOldProject)
{
    TempFolder folder;
    LoadedModel m;
    TkDVProject* p = makeProject(m.model, m.library, folder.path());
    const QString fileName = p->FileName();
    const TkGUID jointsID = marker(p, "Joints")->IDGUID();

    // Once the old project is closed, another connection takes the file's write lock.
    struct Locker : TkRadio {
        // The lock is set up without being taken. It is taken only when the container broadcasts.
        explicit Locker(const QString& aFile)
            : lock(aFile, testsupport::SQLiteFileLock::Kind::writesOnly, false)
        {
        }
        testsupport::SQLiteFileLock lock;
        void doReceive(TkRadio*) override { lock.take(); }
    } locker(fileName);
    locker.ListenTo(m.model.ProjectContainer());
    // The change raises and leaves no project open.
    EXPECT_ANY_THROW(m.model.ProjectContainer()->ChangeProjectLogFormat(m.library.beta));
    EXPECT_EQ(m.model.ProjectContainer()->Project(), nullptr);
    // The locker stops listening before the lock is released, so a later broadcast cannot take it
    // again.
    locker.StopListeningToAll();
    EXPECT_TRUE(locker.lock.held());
    locker.lock.release();

    m.model.ProjectContainer()->OpenProject(fileName);
    p = m.model.ProjectContainer()->Project();
    EXPECT_EQ(p->LogFormat()->IDGUID(), m.library.alpha->IDGUID());
    // The file still holds Alpha and the original Joints marker identity.
    EXPECT_EQ(p->StructureLog()->Structures()[0]->DataMarker()->IDGUID(), jointsID);
}

TEST(DVProjectContainer, ANewProjectReplacesTheFileWithoutReplayingItsOldJournal)
{
    TempFolder folder;
    LoadedModel m;
    const QString target = folder.file(QStringLiteral("New.Lumavex"));
    // An old file and a hot journal of it, as a crash mid-write leaves them.
    {
        sqlite3* db = nullptr;
        // This block builds a table, then opens an update transaction and copies its journal while
        // it exists. It then rolls back, closes, and puts the copy back, leaving the file looking
        // as it would after a crash mid-write.
        sqlite3_open(QFile::encodeName(target).constData(), &db);
        sqlite3_exec(db, "CREATE TABLE Old (x); INSERT INTO Old VALUES (zeroblob(50000));", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "BEGIN; UPDATE Old SET x = zeroblob(60000);", nullptr, nullptr, nullptr);
        ASSERT_TRUE(QFile::copy(target + "-journal", folder.file(QStringLiteral("hot"))));
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_TRUE(QFile::rename(folder.file(QStringLiteral("hot")), target + "-journal"));
    }
    m.model.ProjectContainer()->MakeNewProject(target, m.library.alpha);
    TkDVProject* p = m.model.ProjectContainer()->Project();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FileName(), target);
    // The archive name is the new file's base name with .zip.
    EXPECT_EQ(p->ArchiveName(), QStringLiteral("New.zip"));
    // The journal is gone: the target was replaced rather than opened and rolled back.
    EXPECT_FALSE(QFileInfo::exists(target + "-journal"));
    const TkGUID id = p->IDGUID();
    m.model.ProjectContainer()->CloseProject();
    // -1 means the old table does not exist in the new file.
    EXPECT_EQ(rowCount(target, "Old"), -1);
    m.model.ProjectContainer()->OpenProject(target);
    EXPECT_EQ(m.model.ProjectContainer()->Project()->IDGUID(), id);
    // Only the project file and its folders: no temporary is left.
    for (const QString& name : testsupport::folderEntries(folder.path()))
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
}

TEST(DVProjectContainer, ANewProjectThatCannotReplaceItsTargetLeavesItAndOpensNothing)
{
    TempFolder folder;
    LoadedModel m;
    makeProject(m.model, m.library, folder.path());
    const QString target = folder.file(QStringLiteral("Busy.Lumavex"));
    // The target is a folder that is not empty, so it cannot be replaced.
    QDir().mkpath(target + "/inside");
    EXPECT_ANY_THROW(m.model.ProjectContainer()->MakeNewProject(target, m.library.alpha));
    // The project that was open before is closed as well, and no other is opened.
    EXPECT_EQ(m.model.ProjectContainer()->Project(), nullptr);
    EXPECT_TRUE(QFileInfo(target + "/inside").isDir());
    for (const QString& name : testsupport::folderEntries(folder.path()))
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
}

TEST(DVProjectContainer, SaveAsWritesTheNewFileAndBringsThePhotographsAlong)
{
    TempFolder folder;
    LoadedModel m;
    TkDVProject* p = makeProject(m.model, m.library, folder.path());
    const QString oldFile = p->FileName();
    const QByteArray photo = testsupport::readFile(folder.file(QStringLiteral("Raw/a.jpg")));

    struct Case {
        const char* name;
        QString target;
        QString photoFolder;
    };
    // The cases run in sequence, each starting from where the last one left the project. Every
    // case also checks that the original Raw/a.jpg is whole.
    const Case cases[] = {
        // Its own file: saved where it is.
        {"own file", oldFile, folder.path()},
        // Beside the old file: the photographs are the same files and stay whole.
        {"same folder", folder.file(QStringLiteral("Copy.Lumavex")), folder.path()},
        {"other folder", folder.file(QStringLiteral("other/Moved.Lumavex")),
         folder.file(QStringLiteral("other"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.model.ProjectContainer()->SaveProjectAs(c.target);
        p = m.model.ProjectContainer()->Project();
        EXPECT_EQ(p->FileName(), c.target);
        EXPECT_TRUE(testsupport::readFile(c.photoFolder + QStringLiteral("/Raw/a.jpg")) == photo);
        EXPECT_TRUE(testsupport::readFile(folder.file(QStringLiteral("Raw/a.jpg"))) == photo);
        EXPECT_EQ(rowCount(c.target, "Structures"), 1);
        // After each Save As, the file under the new name is open.
        EXPECT_TRUE(p->IsFileOpen());
    }
    // Save As leaves the old file in place with its Structures row.
    EXPECT_EQ(rowCount(oldFile, "Structures"), 1);
}

// A photograph that cannot be copied (here for want of room) is named once the project is on
// its new file; the rest is copied. (An entry in a photograph's way refuses the Save As before
// anything is written: test_dv_save_as_other_projects.cpp.)
TEST(DVProjectContainer, SaveAsNamesThePhotographsItCouldNotCopy)
{
    TempFolder folder;
    LoadedModel m;
    makeProject(m.model, m.library, folder.path());
    const QString target = folder.file(QStringLiteral("other/Moved.Lumavex"));
    // The project takes a larger a.jpg.
    const QString large = folder.file(QStringLiteral("in/large a.jpg"));
    // 2 << 20 is 2 MiB of 'n'. CopyRawFileToRawFolder copies it into the project's Raw folder as
    // a.jpg.
    testsupport::writeFile(large, QByteArray(2 << 20, 'n'));
    m.model.ProjectContainer()->Project()->ImageContainer()->Image(0)->CopyRawFileToRawFolder(
        large);
    const QByteArray small = testsupport::readFile(folder.file(QStringLiteral("Raw/b.jpg")));
    // 256 << 10 is 256 KiB, so b.jpg fits under the 512 KiB limit that follows.
    ASSERT_LT(small.size(), 256 << 10);
    {
        // No file may grow beyond 512 KB: the project file and b.jpg are written, a.jpg not.
        const testsupport::FileSizeLimit limit(512 << 10);
        try {
            m.model.ProjectContainer()->SaveProjectAs(target);
            ADD_FAILURE() << "no EkFile";
        } catch (const EkFile& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Cannot copy file \"%1\".")
                                       .arg(folder.file(QStringLiteral("Raw/a.jpg"))));
        }
    }
    // Although the error was raised, the project is on the new file, which holds both image rows.
    EXPECT_EQ(m.model.ProjectContainer()->Project()->FileName(), target);
    EXPECT_EQ(rowCount(target, "Images"), 2);
    EXPECT_TRUE(testsupport::readFile(folder.file(QStringLiteral("other/Raw/b.jpg"))) == small);
    // b.jpg is copied whole, and a.jpg is not created at all.
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("other/Raw/a.jpg"))));
}

TEST(DVProjectContainer, SaveAsThatCannotWriteKeepsTheProjectOnItsOldFile)
{
    TempFolder folder;
    LoadedModel m;
    TkDVProject* p = makeProject(m.model, m.library, folder.path());
    const QString oldFile = p->FileName();
    const QString target = folder.file(QStringLiteral("Busy.Lumavex"));
    // A folder that is not empty blocks the target, so Save As cannot write.
    QDir().mkpath(target + "/inside");
    EXPECT_THROW(m.model.ProjectContainer()->SaveProjectAs(target), EkFile);
    ASSERT_EQ(m.model.ProjectContainer()->Project(), p);
    EXPECT_EQ(p->FileName(), oldFile);
    EXPECT_TRUE(p->IsFileOpen());
    p->FreeItemLog()->PlaceFreeItem(marker(p, "Notes"), FPoint(30, 30));
    // The project still writes to its old file: this note is the second FreeItems row, after the
    // one from makeProject.
    EXPECT_EQ(rowCount(oldFile, "FreeItems"), 2);
}

TEST(DVProjectContainer, ClosingSavesAndTransmitsAlsoWithoutAProject)
{
    TempFolder folder;
    LoadedModel m;
    TkDVProjectContainer* container = m.model.ProjectContainer();
    struct Counter : TkRadio {
        int received = 0;
        void doReceive(TkRadio*) override { ++received; }
    } counter;
    counter.ListenTo(container);
    // CloseProject broadcasts once even when no project is open.
    container->CloseProject();
    EXPECT_EQ(counter.received, 1);
    TkDVProject* p = makeProject(m.model, m.library, folder.path());
    const QString fileName = p->FileName();
    p->ImageContainer()->setActiveImageIdx(1);
    const int before = counter.received;
    container->CloseProject();
    EXPECT_EQ(container->Project(), nullptr);
    EXPECT_EQ(counter.received, before + 1);
    container->OpenProject(fileName);
    // Closing saved the changed active photograph: the reopened project has index 1.
    EXPECT_EQ(container->Project()->ImageContainer()->getActiveImageIdx(), 1);

    // A file that is no logging project is refused unchanged, and nothing is open.
    const QString junk = folder.file(QStringLiteral("Junk.Lumavex"));
    testsupport::writeFile(junk, QByteArray("not a database at all"));
    // A file that is not a database is refused with EkPersistent, and its bytes stay as they were.
    EXPECT_THROW(container->OpenProject(junk), EkPersistent);
    EXPECT_EQ(container->Project(), nullptr);
    EXPECT_EQ(testsupport::readFile(junk), QByteArray("not a database at all"));
}

TEST(DVProjectContainer, ASaveThatFailsKeepsTheProjectOpenAndRaisesTheFirstError)
{
    TempFolder folder;
    LoadedModel m;
    TkDVProjectContainer* container = m.model.ProjectContainer();
    TkDVProject* p = makeProject(m.model, m.library, folder.path());
    struct Counter : TkRadio {
        int received = 0;
        void doReceive(TkRadio*) override { ++received; }
    } counter;
    counter.ListenTo(container);
    // Something to save, while another connection holds the file's write lock.
    p->ImageContainer()->setActiveImageIdx(1);
    // Another connection holds the write lock, so any save must fail.
    testsupport::SQLiteFileLock other(p->FileName(),
                                      testsupport::SQLiteFileLock::Kind::writesOnly);
    // The failed close raises, keeps the project open and sends no broadcast. A failed SaveProject
    // does the same.
    EXPECT_THROW(container->CloseProject(), EkException);
    EXPECT_EQ(container->Project(), p);
    EXPECT_THROW(container->SaveProject(), EkException);
    EXPECT_EQ(container->Project(), p);
    EXPECT_EQ(counter.received, 0);
    other.release();
    // Once the lock is released, the close succeeds and broadcasts exactly once.
    container->CloseProject();
    EXPECT_EQ(container->Project(), nullptr);
    EXPECT_EQ(counter.received, 1);
}

// --- the undistorter ------------------------------------------------------------------------

TEST(Model, TheUndistorterWorksOnTheOpenProjectAndStopsWhenItCloses)
{
    TempFolder folder;
    auto script = std::make_shared<undistortertest::RectifierScript>();
    TkModelUIHooks hooks;
    // Each call makes a rectifier that shares the one script. The test reads the script's counters
    // and output size through it.
    hooks.MakeRectifier = [script]() {
        return std::make_unique<undistortertest::ScriptedRectifier>(script);
    };
    clearSettingsFolder();
    TkModel model(std::move(hooks));
    model.Load();
    Library library = makeLibrary(model);
    TkDVProject* p = makeProject(model, library, folder.path());
    TkImage* image = p->ImageContainer()->Images()[0];
    image->RFrame()->Place(FPoint(5, 5));
    // This sets eight points on a grid: x 2, 7 or 12 from i % 3, and y 2, 5 or 8 from i / 3. For
    // example, i = 4 gives (7, 5).
    for (int i = 0; i < 8; ++i)
        image->RFrame()->setPoints(i, FPoint(2 + (i % 3) * 5, 2 + (i / 3) * 3));
    p->Save();
    const TkGUID id = image->IDGUID();
    TkFlatUndistorter* undistorter = model.Undistorter();
    // The image is queued by its identity.
    undistorter->AddImageToQueue(id);
    // Polls until the worker thread is idle and the queue is empty. The test fails if that never
    // happens.
    ASSERT_TRUE(undistortertest::waitFor(
        [&] { return !undistorter->ThreadWorking() && undistorter->Queue().empty(); }));
    // The script finished exactly one rectification, for the one queued image.
    EXPECT_EQ(script->Finished.load(), 1);
    QImage undistorted;
    ASSERT_TRUE(image->GetUndistortedImageAsJPEG(undistorted));
    EXPECT_EQ(undistorted.size(), script->OutputSize);
    EXPECT_EQ(image->Geometry()->XPixPerMetre(), 1000.0);

    // Saved: a fresh reopen has the frames.
    const QString fileName = p->FileName();
    model.ProjectContainer()->OpenProject(fileName);
    TkImage* reopened = model.ProjectContainer()->Project()->ImageContainer()->Images()[0];
    // UFrame point 2 was (1000, 500) in makeProject. Reading (3, 4) shows that the file holds the
    // frames left by the undistortion.
    EXPECT_EQ(reopened->UFrame()->getPoints(2).X, 3.0);
    EXPECT_EQ(reopened->UFrame()->getPoints(2).Y, 4.0);
    EXPECT_EQ(reopened->EFrame()->getPoints(1).X, 3.0);

    // Closing the project clears the queue and aborts the image in hand.
    script->Gate = true;
    undistorter->AddImageToQueue(reopened->IDGUID());
    undistorter->AddImageToQueue(
        model.ProjectContainer()->Project()->ImageContainer()->Images()[1]->IDGUID());
    model.ProjectContainer()->CloseProject();
    // The queue is empty immediately after the close, and the worker thread must then go idle.
    EXPECT_TRUE(undistorter->Queue().empty());
    ASSERT_TRUE(undistortertest::waitFor([&] { return !undistorter->ThreadWorking(); }));
}
