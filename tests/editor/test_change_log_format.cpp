// Giving a logging project another log format from the editor, end to end: the central file
// holds two log formats (the second shares some template identities with the first, on
// other data markers, and lacks the frame and the map grid the project uses); the project
// has photographs, segments (one drawn backwards), a core block, a spacer, items of every
// kind and a survey. The main window's action runs with scripted prompts and a scripted
// change dialog, and the files are checked afterwards with SQLite alone.
#include "core/guid.h"
#include "core/temporary_files.h"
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
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/model/tk_model.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "editor/controls/exception_guard.h"
#include "editor/controls/scripted_prompts.h"
#include "editor/dialog_exec.h"
#include "editor/editor_test_support.h"
#include "editor/tfrm_change_log_format.h"
#include "editor/tfrm_log_format_edit.h"
#include "editor/tfrm_main.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include <sqlite3.h>

#include <functional>
#include <map>

using edtest::DataFolderScope;

namespace {

const QString kFirst = QStringLiteral("Core logging");
const QString kSecond = QStringLiteral("Geotechnical");

QByteArray readAll(const QString& aFileName)
{
    QFile file(aFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A logging project file read with SQLite alone (never while the program has it open).
class RawFile {
public:
    explicit RawFile(const QString& aFileName)
    {
        EXPECT_EQ(
            sqlite3_open_v2(aFileName.toUtf8().constData(), &fDB, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
    }
    ~RawFile() { sqlite3_close(fDB); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // The rows of a table whose Data holds aBytes (all rows when empty).
    qint64 count(const char* aTable, const QByteArray& aBytes = {}) const
    {
        const QByteArray sql = QByteArray("SELECT COUNT(*) FROM ") + aTable +
                               (aBytes.isEmpty() ? "" : " WHERE instr(Data, ?1) > 0");
        return queryInt(sql, aBytes);
    }
    qint64 deleted(const char* aTable) const
    {
        return queryInt(QByteArray("SELECT COUNT(*) FROM ") + aTable + " WHERE deleted = 1", {});
    }
    // Key and Data of every row of a table.
    std::map<QByteArray, QByteArray> rows(const char* aTable) const
    {
        std::map<QByteArray, QByteArray> result;
        sqlite3_stmt* stmt = nullptr;
        const QByteArray sql = QByteArray("SELECT * FROM ") + aTable;
        if (sqlite3_prepare_v2(fDB, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return result;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            result[column(stmt, 0)] = column(stmt, 1);
        sqlite3_finalize(stmt);
        return result;
    }
    QByteArray projectLogFormatID() const
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(fDB, "SELECT LogFormatID FROM Projects", -1, &stmt, nullptr);
        QByteArray result;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            result = column(stmt, 0);
        sqlite3_finalize(stmt);
        return result;
    }
    // The log format stored under that identity, read through its record.
    std::unique_ptr<TkLogFormat> logFormat(const TkGUID& aGUID) const
    {
        const auto all = rows("_LogFormats");
        const auto found = all.find(kGuidToBytes(aGUID));
        if (found == all.end())
            return nullptr;
        auto logFormat = std::make_unique<TkLogFormat>();
        logFormat->LoadFromBytes(found->second);
        return logFormat;
    }

private:
    static QByteArray column(sqlite3_stmt* aStmt, int aCol)
    {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(aStmt, aCol)),
                          sqlite3_column_bytes(aStmt, aCol));
    }
    qint64 queryInt(const QByteArray& aSql, const QByteArray& aBytes) const
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(fDB, aSql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(fDB);
            return -1;
        }
        if (!aBytes.isEmpty())
            sqlite3_bind_blob(stmt, 1, aBytes.constData(), int(aBytes.size()), SQLITE_TRANSIENT);
        const qint64 result = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return result;
    }

    sqlite3* fDB = nullptr;
};

const char* const kItemTables[] = {"FreeItems",  "Segments",   "CoreBlocks",    "Spacers",
                                   "Structures", "PointItems", "ContIntervals", "DiscIntervals"};
const char* const kOtherTables[] = {"Images", "PathSurveys", "Projects"};

// Every table's row count and removed rows, as one line each.
QStringList rowCounts(const RawFile& aFile)
{
    QStringList counts;
    const auto add = [&](const char* aTable) {
        counts << QStringLiteral("%1 %2 %3")
                      .arg(QLatin1String(aTable))
                      .arg(aFile.count(aTable))
                      .arg(aFile.deleted(aTable));
    };
    for (const char* table : kItemTables)
        add(table);
    for (const char* table : kOtherTables)
        add(table);
    return counts;
}

// Every file under the project's photograph folders with its bytes.
std::map<QString, QByteArray> photographs(const QString& aProjectFolder)
{
    std::map<QString, QByteArray> files;
    for (const char* folder : {"Raw", "Undistorted"}) {
        QDirIterator it(aProjectFolder + QLatin1Char('/') + QLatin1String(folder), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            files[name] = readAll(name);
        }
    }
    return files;
}

QString depthText(double aValue)
{
    return QString::number(aValue, 'f', 9);
}

// The depths of everything on the core, by identity.
std::map<TkGUID, QString> depthsOf(const TkDVProject& aProject)
{
    std::map<TkGUID, QString> depths;
    const auto interval = [&](const TkCoreInterval* c) {
        depths[c->IDGUID()] = QStringLiteral("%1..%2 %3..%4")
                                  .arg(depthText(c->StdDepthInterval().fStartDepthM),
                                       depthText(c->StdDepthInterval().fEndDepthM),
                                       depthText(c->StackedDepthInterval().fStartDepthM),
                                       depthText(c->StackedDepthInterval().fEndDepthM));
    };
    for (const TkSegment* c : aProject.SegmentLog()->Segments())
        interval(c);
    for (const TkCoreBlock* c : aProject.CoreBlockLog()->CoreBlocks())
        interval(c);
    for (const TkSpacer* c : aProject.SpacerLog()->Spacers())
        interval(c);
    const auto item = [&](const TkSegmentItem* c) {
        depths[c->IDGUID()] =
            depthText(c->StdDepthM()) + QLatin1Char(' ') + depthText(c->StackedDepthM());
    };
    for (const TkStructure* c : aProject.StructureLog()->Structures())
        item(c);
    for (const TkPointItem* c : aProject.PointItemLog()->Items())
        item(c);
    for (const TkContinuousIntervalEndPoint* c : aProject.ContIntervalLog()->EndPoints())
        item(c);
    for (const TkDiscreteInterval* c : aProject.DiscIntervalLog()->DiscreteIntervals())
        depths[c->IDGUID()] = depthText(c->StartPoint()->StdDepthM()) + QLatin1Char(' ') +
                              depthText(c->EndPoint()->StdDepthM());
    return depths;
}

// The model as the logging program makes it, without windows.
std::map<TkGUID, QString> depthsAfterReopening(const QString& aProjectFile)
{
    TkModel model;
    model.Load();
    model.ProjectContainer()->OpenProject(aProjectFile);
    return depthsOf(*model.ProjectContainer()->Project());
}

// What the tests know of the two log formats of the central file.
struct Markers {
    TkGUID first;  // of the first log format
    TkGUID second; // the marker of the second log format holding the same template, if any
};

class ChangeLogFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        buildCentralFile();
        buildProject();
    }
    void TearDown() override
    {
        EXPECT_EQ(prompts.unusedAnswers(), 0);
        edtest::flushEvents();
    }

    // Two log formats. Their markers and templates by name; the second log format has the
    // templates of "Segments", "Joints", "Lithology" and "Samples" (the last on a structure
    // marker where the first has a point marker), on markers of its own.
    void buildCentralFile()
    {
        TkLFProjectContainer central;
        central.OpenDrevantFile();
        TkLogFormatContainer* library = central.Project()->LogFormatContainer();
        TkLogFormat* first = library->AddLogFormat(kFirst);
        first->FrameDimContainer()->AddFrame(QStringLiteral("Tray"), 1.0, 0.5, 0.1);
        grid = first->MapGridContainer()
                   ->AddMapGrid(QStringLiteral("Mine grid"), RkVector{1000.0, 2000.0, 0.0}, 0.25)
                   ->IDGUID();
        frame = first->FrameDimContainer()->Frame(0)->IDGUID();
        const std::pair<const char*, TkDataMarker::TkDataType> firstMarkers[] = {
            {"Segments", 7}, {"Blocks", 6},    {"Spacers", 8},    {"Joints", 3},
            {"Samples", 2},  {"Lithology", 4}, {"Alteration", 5}, {"Notes", 1}};
        std::map<QString, TkTemplate*> templates;
        for (const auto& [name, type] : firstMarkers) {
            TkDataMarker* marker =
                first->DataMarkerContainer()->AddDataMarker(QLatin1String(name), type);
            templates[QLatin1String(name)] =
                first->TemplateContainer()->AddTemplate(QLatin1String(name), marker);
            markers[QLatin1String(name)].first = marker->IDGUID();
        }

        TkLogFormat* second = library->AddLogFormat(kSecond);
        second->FrameDimContainer()->AddFrame(QStringLiteral("Long tray"), 1.5, 0.5, 0.1);
        const std::tuple<const char*, TkDataMarker::TkDataType, const char*> secondMarkers[] = {
            {"Runs", 7, "Segments"},
            {"Fractures", 3, "Joints"},
            {"Rock type", 4, "Lithology"},
            {"Sampled structures", 3, "Samples"},
            {"Comments", 1, nullptr}};
        for (const auto& [name, type, shared] : secondMarkers) {
            TkDataMarker* marker =
                second->DataMarkerContainer()->AddDataMarker(QLatin1String(name), type);
            TkTemplate* added =
                second->TemplateContainer()->AddTemplate(QLatin1String(name), marker);
            if (shared) {
                added->changeIDGUID(templates[QLatin1String(shared)]->IDGUID());
                markers[QLatin1String(shared)].second = marker->IDGUID();
            }
        }
        firstID = first->IDGUID();
        secondID = second->IDGUID();
        central.SaveProject();
    }

    // The project "Hole 7" on the first log format, made through the logging program's
    // model and saved.
    void buildProject()
    {
        projectFolder = data.path() + QStringLiteral("/Projects/Hole 7");
        projectFile = projectFolder + QStringLiteral("/Hole 7.Lumavex");
        TkModel model;
        model.Load();
        TkLogFormat* first = nullptr;
        ASSERT_TRUE(model.getLogFormatContainer()->FindByGUID(firstID, first));
        model.ProjectContainer()->MakeNewProject(projectFile, first);
        TkDVProject& p = *model.ProjectContainer()->Project();
        const auto marker = [&](const char* aName) {
            TkDataMarker* found = nullptr;
            EXPECT_TRUE(p.LogFormat()->DataMarkerContainer()->FindByIDGUID(
                markers[QLatin1String(aName)].first, found));
            return found;
        };
        TkFrameDim* tray = p.LogFormat()->FrameDimContainer()->Frame(0);
        std::vector<TkImage*> images;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            const QString source = data.path() + QStringLiteral("/camera/") + QLatin1String(name);
            QDir().mkpath(QFileInfo(source).path());
            QImage photo(8, 6, QImage::Format_RGB32);
            photo.fill(0xFF336699u + uint(images.size()));
            ASSERT_TRUE(photo.save(source, "JPEG"));
            TkImage* image = p.ImageContainer()->AddImage(source);
            // A 1 m by 0.5 m tray at 1000 pixels per metre.
            image->UFrame()->setPoints(0, FPoint(0, 0));
            image->UFrame()->setPoints(1, FPoint(1000, 0));
            image->UFrame()->setPoints(2, FPoint(1000, 500));
            image->UFrame()->setPoints(3, FPoint(0, 500));
            image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
            image->setFrameDim(tray);
            image->Geometry()->setCoreDiamM(0.06);
            images.push_back(image);
        }
        p.ImageContainer()->setActiveImageIdx(0);
        p.CoreBlockLog()
            ->PlaceCoreBlock(marker("Blocks"), images[0], FPoint(50, 200), true)
            ->setCoreBlockDepthM(12.5);
        std::vector<TkSegment*> segs;
        for (TkImage* image : images) {
            for (double x : {100.0, 1000.0}) {
                TkSegment* s =
                    p.SegmentLog()->PlaceSegment(marker("Segments"), image, FPoint(x, 200));
                s->setEndPoint(FPoint(x + 700, 200));
                segs.push_back(s);
            }
        }
        // Drawn backwards, from its bottom end to its top.
        segs[4]->setStartPoint(FPoint(800, 250));
        segs[4]->setEndPoint(FPoint(100, 250));
        reversed = segs[4]->IDGUID();
        p.SpacerLog()->PlaceSpacer(marker("Spacers"), images[1], FPoint(50, 200))->setLengthM(0.04);
        p.Core()->DoFullCalculation();
        p.StructureLog()->PlaceStructure(marker("Joints"), segs[0], FPoint(300, 200));
        p.StructureLog()->PlaceStructure(marker("Joints"), segs[2], FPoint(400, 200));
        p.PointItemLog()->PlacePointItem(marker("Samples"), segs[1], FPoint(1200, 200));
        p.PointItemLog()->PlacePointItem(marker("Samples"), segs[3], FPoint(1300, 200));
        p.ContIntervalLog()->PlaceEndPoint(marker("Lithology"), segs[0], FPoint(500, 200));
        p.ContIntervalLog()->PlaceEndPoint(marker("Lithology"), segs[3], FPoint(1100, 200));
        p.DiscIntervalLog()->PlaceInterval(marker("Alteration"), segs[2], FPoint(600, 200));
        p.FreeItemLog()->PlaceFreeItem(marker("Notes"), FPoint(10, 10));
        TkMapGrid* mineGrid = nullptr;
        for (TkMapGrid* g : p.LogFormat()->MapGridContainer()->MapGrids())
            if (g->IDGUID() == grid)
                mineGrid = g;
        ASSERT_NE(mineGrid, nullptr);
        p.PathSurveyContainer()
            ->MakeNewPathSurvey(QStringLiteral("Gyro"), -60.0, 120.0)
            ->setMapGrid(mineGrid);
        p.Core()->DoFullCalculation();
        model.ProjectContainer()->SaveProject();
    }

    // Runs the main window's action with the project chosen and the dialog run by aDialog
    // (which returns the dialog's result); the errors that reach the report are collected.
    void runAction(Tfrm_Main& aWindow, const std::function<int(Tfrm_ChangeLogFormat&)>& aDialog)
    {
        TkDialogExecScope exec([&](QDialog* aShown) {
            ++dialogsShown;
            auto* dialog = qobject_cast<Tfrm_ChangeLogFormat*>(aShown);
            if (!dialog) {
                ADD_FAILURE() << "another dialog";
                return int(QDialog::Rejected);
            }
            return aDialog(*dialog);
        });
        aWindow.actnDVChangeLogFormat->trigger();
    }

    // The project's rows that opening may write: the segment drawn backwards is turned round.
    std::map<QByteArray, QByteArray> rowsBesidesRepairs(const char* aTable) const
    {
        auto rows = RawFile(projectFile).rows(aTable);
        rows.erase(kGuidToBytes(reversed));
        return rows;
    }

    // The errors that reach the report (the sink stands in for the dialog); an error
    // reported while a model still lives is marked, since the model goes first.
    struct SinkScope {
        explicit SinkScope(QStringList& aMessages)
        {
            fPrevious = kSetExceptionSink([&aMessages](const TkExceptionInfo& E) {
                aMessages << (kblModel ? QStringLiteral("while a model lives: ") : QString()) +
                                 E.message;
            });
        }
        ~SinkScope() { kSetExceptionSink(fPrevious); }
        TkExceptionSink fPrevious;
    };

    DataFolderScope data;
    ScriptedPrompts prompts;
    PromptsScope scope{prompts};
    QStringList reported;
    SinkScope sink{reported};

    TkGUID firstID;
    TkGUID secondID;
    TkGUID frame;
    TkGUID grid;
    TkGUID reversed;
    std::map<QString, Markers> markers;
    QString projectFolder;
    QString projectFile;
    int dialogsShown = 0;
};

QStringList comboTexts(const QComboBox* aCombo)
{
    QStringList texts;
    for (int i = 0; i < aCombo->count(); ++i)
        texts << aCombo->itemText(i);
    return texts;
}

bool editorShowsCentralFile(const Tfrm_Main& aWindow, const DataFolderScope& aData)
{
    return aWindow.ProjectContainer()->ProjectIsOpen() && !aWindow.LogFormatEditor()->isHidden() &&
           aWindow.actnDVChangeLogFormat->isEnabled() &&
           aWindow.ProjectContainer()->Project()->FileName() == aData.centralFile();
}

} // namespace

TEST_F(ChangeLogFormatTest, TheActionStandsInTheActionListOnly)
{
    Tfrm_Main window;
    QAction* action = window.actnDVChangeLogFormat;
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Change Drevant LogFormat"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("Change Drevant LogFormat"));
    EXPECT_TRUE(action->shortcut().isEmpty());
    EXPECT_FALSE(window.ToolBar1->actions().contains(action));
    for (const QAction* menu : window.menuBar()->actions())
        EXPECT_FALSE(menu->menu()->actions().contains(action));
    EXPECT_FALSE(action->isEnabled());
    window.FormActivate();
    EXPECT_TRUE(action->isEnabled());
}

TEST_F(ChangeLogFormatTest, ChangesTheProjectToTheChosenLogFormat)
{
    const auto counts = rowCounts(RawFile(projectFile));
    const auto photos = photographs(projectFolder);
    ASSERT_EQ(photos.size(), 3u);
    std::map<QString, qint64> itemsOf;
    {
        RawFile before(projectFile);
        for (const auto& [name, ids] : markers)
            for (const char* table : kItemTables)
                itemsOf[name] += before.count(table, kGuidToBytes(ids.first));
    }
    ASSERT_EQ(itemsOf[QStringLiteral("Joints")], 2);

    Tfrm_Main window;
    window.FormActivate();
    prompts.answerFile(projectFile);
    std::map<TkGUID, QString> depthsBefore;
    runAction(window, [&](Tfrm_ChangeLogFormat& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change Log Format"));
        EXPECT_EQ(dialog.lblProjectName->text(), QStringLiteral("Hole 7"));
        EXPECT_EQ(comboTexts(dialog.cbxLogFormat), QStringList({kFirst, kSecond}));
        EXPECT_FALSE(dialog.cbxLogFormat->isEditable());
        EXPECT_EQ(dialog.cbxLogFormat->currentIndex(), 0);
        EXPECT_TRUE(dialog.btnOK->isEnabled());
        // Meanwhile the model holds the central file and the editor shows nothing.
        EXPECT_FALSE(window.ProjectContainer()->ProjectIsOpen());
        EXPECT_TRUE(window.LogFormatEditor()->isHidden());
        TkLFProjectContainer other;
        EXPECT_ANY_THROW(other.OpenDrevantFile());
        depthsBefore = depthsOf(*dialog.Project());

        dialog.cbxLogFormat->setCurrentIndex(1);
        dialog.btnOK->click();
        return dialog.result();
    });
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();
    const ScriptedPrompts::Question& told = prompts.lastQuestion();
    EXPECT_EQ(told.kind, ScriptedPrompts::Kind::Message);
    EXPECT_EQ(told.text, QStringLiteral("Log Format successfully changed"));
    EXPECT_EQ(told.icon, Prompts::Icon::Confirmation);
    EXPECT_TRUE(editorShowsCentralFile(window, data));
    EXPECT_EQ(edtest::logFormatNames(*window.ProjectContainer()->Project()->LogFormatContainer()),
              QStringList({kFirst, kSecond}));

    {
        RawFile after(projectFile);
        EXPECT_EQ(after.projectLogFormatID(), kGuidToBytes(secondID));
        // Items of a marker whose template the second log format holds are on that log
        // format's marker now; the others keep their markers.
        for (const auto& [name, ids] : markers) {
            SCOPED_TRACE(name.toStdString());
            qint64 onFirst = 0;
            qint64 onSecond = 0;
            for (const char* table : kItemTables) {
                onFirst += after.count(table, kGuidToBytes(ids.first));
                if (!ids.second.isNull())
                    onSecond += after.count(table, kGuidToBytes(ids.second));
            }
            EXPECT_EQ(ids.second.isNull() ? onFirst : onSecond, itemsOf[name]);
            EXPECT_EQ(ids.second.isNull() ? 0 : onFirst, 0);
        }
        EXPECT_EQ(rowCounts(after), counts);
        // The frame of the photographs and the survey's grid came along.
        const std::unique_ptr<TkLogFormat> stored = after.logFormat(secondID);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->Name(), kSecond);
        QStringList frames;
        for (const TkFrameDim* f : stored->FrameDimContainer()->Frames())
            frames << f->Name();
        EXPECT_EQ(frames, QStringList({QStringLiteral("Long tray"), QStringLiteral("Tray")}));
        EXPECT_EQ(stored->FrameDimContainer()->Frame(1)->IDGUID(), frame);
        bool gridThere = false;
        for (const TkMapGrid* g : stored->MapGridContainer()->MapGrids())
            gridThere = gridThere || g->IDGUID() == grid;
        EXPECT_TRUE(gridThere);
    }
    EXPECT_EQ(photographs(projectFolder), photos);
    // The library took the frame and the grid in memory only: the central file's second
    // log format is as it was.
    TkLogFormat* second = nullptr;
    ASSERT_TRUE(
        window.ProjectContainer()->Project()->LogFormatContainer()->FindByGUID(secondID, second));
    EXPECT_EQ(second->FrameDimContainer()->Count(), 1);

    // Opened afresh (the model needs the central file), every depth is as it was.
    window.ProjectContainer()->CloseProject();
    EXPECT_EQ(depthsAfterReopening(projectFile), depthsBefore);
    EXPECT_FALSE(depthsBefore.empty());
}

// Cancelling the file dialog changes nothing; cancelling the change dialog leaves the
// project's rows as they were, and the editor's unsaved edits were saved before the
// central file was let go of (and the dialog lists them).
TEST_F(ChangeLogFormatTest, CancellingAtEachStepLeavesTheProjectAsItWas)
{
    Tfrm_Main window;
    window.FormActivate();
    TkLFProject* open = window.ProjectContainer()->Project();
    open->LogFormatContainer()->AddLogFormat(QStringLiteral("Added in the editor"));

    prompts.cancelFile();
    runAction(window, [](Tfrm_ChangeLogFormat&) { return int(QDialog::Rejected); });
    EXPECT_EQ(dialogsShown, 0);
    EXPECT_EQ(window.ProjectContainer()->Project(), open);
    const ScriptedPrompts::Question& asked = prompts.lastQuestion();
    EXPECT_EQ(asked.file.mode, Prompts::FileRequest::Mode::Open);
    EXPECT_EQ(asked.file.types,
              QList<Prompts::FileType>(
                  {{QStringLiteral("Drevant Files *.Lumavex"), QStringLiteral("*.Lumavex")}}));

    std::map<const char*, std::map<QByteArray, QByteArray>> before;
    for (const char* table : kItemTables)
        before[table] = rowsBesidesRepairs(table);
    for (const char* table : kOtherTables)
        before[table] = rowsBesidesRepairs(table);
    before["_LogFormats"] = rowsBesidesRepairs("_LogFormats");
    prompts.answerFile(projectFile);
    runAction(window, [](Tfrm_ChangeLogFormat& dialog) {
        EXPECT_EQ(comboTexts(dialog.cbxLogFormat),
                  QStringList({kFirst, kSecond, QStringLiteral("Added in the editor")}));
        dialog.cbxLogFormat->setCurrentIndex(1);
        dialog.btnCancel->click();
        return dialog.result();
    });
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();
    for (const auto& [table, rows] : before)
        EXPECT_TRUE(rowsBesidesRepairs(table) == rows) << table;
    EXPECT_EQ(RawFile(projectFile).projectLogFormatID(), kGuidToBytes(firstID));
    EXPECT_TRUE(editorShowsCentralFile(window, data));
    EXPECT_EQ(edtest::logFormatNames(*window.ProjectContainer()->Project()->LogFormatContainer()),
              QStringList({kFirst, kSecond, QStringLiteral("Added in the editor")}));
}

TEST_F(ChangeLogFormatTest, TheSameLogFormatChangesNothingAndIsReportedDone)
{
    const auto structures = rowsBesidesRepairs("Structures");
    Tfrm_Main window;
    window.FormActivate();
    prompts.answerFile(projectFile);
    runAction(window, [](Tfrm_ChangeLogFormat& dialog) {
        EXPECT_EQ(dialog.cbxLogFormat->currentIndex(), 0);
        dialog.btnOK->click();
        return dialog.result();
    });
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Log Format successfully changed"));
    EXPECT_EQ(RawFile(projectFile).projectLogFormatID(), kGuidToBytes(firstID));
    EXPECT_TRUE(rowsBesidesRepairs("Structures") == structures);
    EXPECT_TRUE(editorShowsCentralFile(window, data));
}

// A project file whose extension differs only in case is a project: it is changed under its
// own name and no file of the extension as written appears beside it.
TEST_F(ChangeLogFormatTest, AProjectWithTheExtensionInAnotherCaseIsChanged)
{
    const QString renamed = projectFolder + QStringLiteral("/Hole 7.lumavex");
    ASSERT_TRUE(QFile::rename(projectFile, renamed));
    Tfrm_Main window;
    window.FormActivate();
    prompts.answerFile(renamed);
    runAction(window, [](Tfrm_ChangeLogFormat& dialog) {
        dialog.cbxLogFormat->setCurrentIndex(1);
        dialog.btnOK->click();
        return dialog.result();
    });
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Log Format successfully changed"));
    EXPECT_EQ(RawFile(renamed).projectLogFormatID(), kGuidToBytes(secondID));
    EXPECT_FALSE(QFileInfo::exists(projectFile));
    EXPECT_TRUE(editorShowsCentralFile(window, data));
}

// A project whose open says that photographs of a merge are missing (a copy of its folder
// without the merge's new b.jpg) is open all the same, showing the photographs that are there:
// the user is told so, and the change goes on with it.
TEST_F(ChangeLogFormatTest, MissingPhotographsOfAMergeAreToldAndTheChangeGoesOn)
{
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(projectFile.toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray record =
            "CREATE TABLE _StagedPhotographs (StagedID INTEGER PRIMARY KEY, Photograph NOT NULL, "
            "Staged NOT NULL, Digest); INSERT INTO _StagedPhotographs (Photograph, Staged, Digest) "
            "VALUES ('Raw/b.jpg', '" +
            QFileInfo(kStagedNameFor(projectFolder + QStringLiteral("/Raw/b.jpg")))
                .fileName()
                .toUtf8() +
            "', X'00');";
        ASSERT_EQ(sqlite3_exec(db, record.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto photos = photographs(projectFolder);
    Tfrm_Main window;
    window.FormActivate();
    prompts.answerFile(projectFile);
    runAction(window, [](Tfrm_ChangeLogFormat& dialog) {
        EXPECT_EQ(dialog.lblProjectName->text(), QStringLiteral("Hole 7"));
        dialog.cbxLogFormat->setCurrentIndex(1);
        dialog.btnOK->click();
        return dialog.result();
    });
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();
    const QList<ScriptedPrompts::Question> told =
        prompts.questionsOf(ScriptedPrompts::Kind::Message);
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[0].caption, QStringLiteral("Change Drevant LogFormat"));
    EXPECT_EQ(told[0].icon, Prompts::Icon::Warning);
    EXPECT_TRUE(told[0].text.contains(QStringLiteral("are missing: \"Raw/b.jpg\".")))
        << told[0].text.toStdString();
    EXPECT_EQ(told[1].text, QStringLiteral("Log Format successfully changed"));
    EXPECT_EQ(RawFile(projectFile).projectLogFormatID(), kGuidToBytes(secondID));
    EXPECT_EQ(photographs(projectFolder), photos);
    EXPECT_TRUE(editorShowsCentralFile(window, data));
}

// A change that cannot be written is reported as an error, never as done, and the project
// file keeps its log format.
TEST_F(ChangeLogFormatTest, AChangeThatCannotBeWrittenIsNotReportedDone)
{
    const auto structures = rowsBesidesRepairs("Structures");
    Tfrm_Main window;
    window.FormActivate();
    prompts.answerFile(projectFile);
    bool failed = false;
    runAction(window, [&](Tfrm_ChangeLogFormat& dialog) {
        // Another connection holds the project file's write lock meanwhile.
        testsupport::SQLiteFileLock blocker(projectFile);
        dialog.cbxLogFormat->setCurrentIndex(1);
        dialog.btnOK->click();
        failed = bool(dialog.Failure());
        blocker.release();
        EXPECT_FALSE(dialog.isVisible());
        return dialog.result();
    });
    EXPECT_TRUE(failed);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_FALSE(reported[0].startsWith(QStringLiteral("while a model lives")));
    for (const ScriptedPrompts::Question& asked : prompts.questions())
        EXPECT_NE(asked.text, QStringLiteral("Log Format successfully changed"));
    EXPECT_TRUE(editorShowsCentralFile(window, data));
    EXPECT_EQ(RawFile(projectFile).projectLogFormatID(), kGuidToBytes(firstID));
    EXPECT_TRUE(rowsBesidesRepairs("Structures") == structures);
}

// Files that are not logging projects: the central file itself, and a file that is not there,
// are refused before the editor lets go of the central file (a project would make a new
// file of its own name); a log-format file under a project's name fails to open as one, and
// the error is reported once the central file is open again. No file changes or appears.
TEST_F(ChangeLogFormatTest, FilesThatAreNotProjectsAreRefusedUnchanged)
{
    const QString disguised = data.path() + QStringLiteral("/Disguised.Lumavex");
    ASSERT_TRUE(QFile::copy(data.centralFile(), disguised));
    const struct {
        QString file;
        bool refusedAtOnce;
    } cases[] = {{data.centralFile(), true},
                 {data.path() + QStringLiteral("/Projects/Gone.Lumavex"), true},
                 {disguised, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        reported.clear();
        prompts.reset();
        Tfrm_Main window;
        window.FormActivate();
        const TkLFProject* open = window.ProjectContainer()->Project();
        window.ProjectContainer()->SaveProject();
        const QByteArray bytes = readAll(c.file);
        const bool existed = QFileInfo::exists(c.file);
        prompts.answerFile(c.file);
        runAction(window, [](Tfrm_ChangeLogFormat& dialog) { return dialog.result(); });
        EXPECT_EQ(dialogsShown, 0);
        EXPECT_EQ(readAll(c.file), bytes);
        EXPECT_EQ(QFileInfo::exists(c.file), existed);
        EXPECT_FALSE(
            QFileInfo::exists(QFileInfo(c.file).path() + QStringLiteral("/Drevant.Lumavex")));
        EXPECT_TRUE(editorShowsCentralFile(window, data));
        if (c.refusedAtOnce) {
            EXPECT_EQ(window.ProjectContainer()->Project(), open);
            EXPECT_TRUE(reported.isEmpty());
            EXPECT_EQ(prompts.lastQuestion().text,
                      QFileInfo(c.file).fileName() + QStringLiteral(" is not a Drevant project."));
        } else {
            EXPECT_EQ(reported.size(), 1);
        }
    }
}

// A damaged row fails the project's opening: the error reaches the report after the model is
// gone and the central file is open again; the project file is left byte for byte.
TEST_F(ChangeLogFormatTest, ACorruptRecordIsReportedAndChangesNothing)
{
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(projectFile.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE Structures SET Data = X'0011223344'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray bytes = readAll(projectFile);
    Tfrm_Main window;
    window.FormActivate();
    prompts.answerFile(projectFile);
    runAction(window, [](Tfrm_ChangeLogFormat& dialog) { return dialog.result(); });
    EXPECT_EQ(dialogsShown, 0);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_FALSE(reported[0].startsWith(QStringLiteral("while a model lives")));
    EXPECT_EQ(readAll(projectFile), bytes);
    EXPECT_TRUE(editorShowsCentralFile(window, data));
}

// When the central file cannot be opened again, the user is told, the error is reported
// and the editor stays hidden with its actions off.
TEST_F(ChangeLogFormatTest, AFailedReopeningOfTheCentralFileIsReported)
{
    Tfrm_Main window;
    window.FormActivate();
    prompts.answerFile(projectFile);
    runAction(window, [&](Tfrm_ChangeLogFormat& dialog) {
        // Someone puts something else in the central file's place meanwhile.
        const QString other = data.path() + QStringLiteral("/other");
        QFile file(other);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a database, not at all, nothing SQLite would read");
        file.close();
        EXPECT_EQ(
            ::rename(other.toLocal8Bit().constData(), data.centralFile().toLocal8Bit().constData()),
            0);
        return dialog.result();
    });
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(prompts.lastQuestion().text,
              QStringLiteral("Cannot load LogFormats file. Please close Lumavex Drevant"));
    EXPECT_FALSE(window.ProjectContainer()->ProjectIsOpen());
    EXPECT_TRUE(window.LogFormatEditor()->isHidden());
    EXPECT_FALSE(window.actnDVChangeLogFormat->isEnabled());
    EXPECT_FALSE(window.actnFileSave->isEnabled());
}

// A project whose log format the list lacks selects nothing, and OK waits for a choice.
TEST_F(ChangeLogFormatTest, OKWaitsForALogFormatToBeChosen)
{
    TkModel model;
    model.Load();
    Tfrm_ChangeLogFormat dialog;
    dialog.setModel(&model);
    EXPECT_EQ(dialog.Project(), nullptr);
    EXPECT_FALSE(dialog.btnOK->isEnabled());

    TkDVProject stray(&model);
    stray.setFileName(data.path() + QStringLiteral("/Stray.Lumavex"));
    stray.LogFormat()->MakeNewIDGUID();
    dialog.setProject(&stray);
    EXPECT_EQ(dialog.lblProjectName->text(), QStringLiteral("Stray"));
    EXPECT_EQ(dialog.cbxLogFormat->currentIndex(), -1);
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    dialog.btnOKClick();
    EXPECT_TRUE(prompts.questions().isEmpty());

    dialog.cbxLogFormat->setCurrentIndex(1);
    EXPECT_TRUE(dialog.btnOK->isEnabled());
}
