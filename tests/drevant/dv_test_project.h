#pragma once
// A small project for the tests of images, elements and logs: an open project database with
// its _LogFormats and Projects rows (the foreign keys need them), a log format, a core, an
// image container, a free-item log, the logs of the core, and a fixed current user.
#include "core/tk_database.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/drillcore/tk_spacer.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/project/tk_dv_database.h"
#include "logformat/tk_log_format.h"
#include "support/test_support.h"

#include <QDir>
#include <QString>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <vector>

namespace dvtest {

class TestProject : public TkDVProjectContext {
public:
    // A project in aFolder (its photos under aFolder/Raw); with aOpen the database
    // aFolder/Test.Lumavex is opened and holds the project's rows.
    explicit TestProject(const QString& aFolder, bool aOpen = true,
                         const TkGUID& aProjectID = kNewGuid())
        : fFolder(aFolder), fProjectID(aProjectID)
    {
        QDir().mkpath(aFolder);
        fLogFormat = std::make_unique<TkLogFormat>();
        fLogFormat->MakeNewIDGUID();
        fCore = std::make_unique<TkCore>(this);
        fImages = std::make_unique<TkImageContainer>(this, fLogFormat->FrameDimContainer());
        fImages->setProjectPath(aFolder);
        fFreeItems = std::make_unique<TkFreeItemLog>(this);
        fSegments = std::make_unique<TkSegmentLog>(this);
        fCoreBlocks = std::make_unique<TkCoreBlockLog>(this);
        fSpacers = std::make_unique<TkSpacerLog>(this);
        if (aOpen)
            open();
    }
    ~TestProject() override
    {
        fSpacers.reset();
        fCoreBlocks.reset();
        fSegments.reset();
        fFreeItems.reset();
        fImages.reset();
        fCore.reset();
        fLogFormat.reset();
        fDB.Close();
    }

    void open()
    {
        fDB.Open(dbFileName());
        TkScopedStatement lf(fDB.SQLiteDB(),
                             QStringLiteral("INSERT OR IGNORE INTO _LogFormats (LogFormatID) "
                                            "VALUES (@id)"));
        fDB.BindGUID(*lf, QStringLiteral("@id"), fLogFormat->IDGUID());
        lf->StepDone();
        TkScopedStatement pr(fDB.SQLiteDB(),
                             QStringLiteral("INSERT OR IGNORE INTO Projects (ProjectID, "
                                            "LogFormatID) VALUES (@id, @lf)"));
        fDB.BindGUID(*pr, QStringLiteral("@id"), fProjectID);
        fDB.BindGUID(*pr, QStringLiteral("@lf"), fLogFormat->IDGUID());
        pr->StepDone();
    }
    QString dbFileName() const { return fFolder + QStringLiteral("/Test.Lumavex"); }

    TkDatabase* Database() const override { return const_cast<TkDVDatabase*>(&fDB); }
    TkGUID ProjectIDGUID() const override { return fProjectID; }
    TkLogFormat* LogFormat() const override { return fLogFormat.get(); }
    TkCore* Core() const override { return fCore.get(); }
    TkImageContainer* ImageContainer() const override { return fImages.get(); }
    TkFreeItemLog* FreeItemLog() const override { return fFreeItems.get(); }
    TkSegmentLog* SegmentLog() const override { return fSegments.get(); }
    TkCoreBlockLog* CoreBlockLog() const override { return fCoreBlocks.get(); }
    TkSpacerLog* SpacerLog() const override { return fSpacers.get(); }
    QString CurrentUserName() const override { return fUser; }
    void RemoveItemsFromImage(TkImage* aImage) override
    {
        ++removeHookCalls;
        fFreeItems->RemoveItemsFromImage(aImage);
        fSegments->RemoveItemsFromImage(aImage);
        fCoreBlocks->RemoveItemsFromImage(aImage);
        fSpacers->RemoveItemsFromImage(aImage);
    }
    void RemoveItemsFromSegment(TkSegment* aSegment) override
    {
        segmentsCleared.push_back(aSegment);
        if (onRemoveItemsFromSegment)
            onRemoveItemsFromSegment(aSegment);
    }

    TkDVDatabase& db() { return fDB; }
    QString fUser = QStringLiteral("geologist");
    int removeHookCalls = 0;
    std::vector<TkSegment*> segmentsCleared;
    std::function<void(TkSegment*)> onRemoveItemsFromSegment;

private:
    QString fFolder;
    TkGUID fProjectID;
    TkDVDatabase fDB;
    std::unique_ptr<TkLogFormat> fLogFormat;
    std::unique_ptr<TkCore> fCore;
    std::unique_ptr<TkImageContainer> fImages;
    std::unique_ptr<TkFreeItemLog> fFreeItems;
    std::unique_ptr<TkSegmentLog> fSegments;
    std::unique_ptr<TkCoreBlockLog> fCoreBlocks;
    std::unique_ptr<TkSpacerLog> fSpacers;
};

// Adds an image with a usable geometry: 1000 pixels per metre, a 0.06 m core and the fixed
// observer position. Its photograph is made when aFileName is missing.
inline TkImage* addScaledImage(TestProject& aProject, const QString& aFileName)
{
    if (!QFileInfo::exists(aFileName))
        testsupport::writeFile(aFileName, "photograph");
    TkLogFormat* logFormat = aProject.LogFormat();
    TkFrameDim* frame = logFormat->FrameDimContainer()->Count() > 0
                            ? logFormat->FrameDimContainer()->Frame(0)
                            : logFormat->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0,
                                                                       0.5, 0.1);
    TkImage* image = aProject.ImageContainer()->AddImage(aFileName);
    image->setFrameDim(frame);
    image->Geometry()->setCalibrationMode(TkGeometry::cmUseFixedObserverPosition);
    image->Geometry()->setPixPerMetre(1000.0);
    image->Geometry()->setCoreDiamM(0.06);
    return image;
}

// The images' names with their container indexes: "a.jpg#0", "b.jpg#1", ...
inline QStringList imageNames(const TkImageContainer& aContainer)
{
    QStringList result;
    for (TkImage* image : aContainer.Images())
        result << image->Name() + QLatin1Char('#') + QString::number(image->ContainerIdx());
    return result;
}

// Rows of a table as (key, deleted, RowOrder), in rowid order.
struct Row {
    TkGUID key;
    bool deleted;
    int rowOrder;
    bool hasImage;
};

inline std::vector<Row> rows(TkDatabase& aDB, const QString& aTable, const QString& aKey)
{
    const bool items = aTable != QLatin1String("Images");
    TkScopedStatement select(
        aDB.SQLiteDB(), QStringLiteral("SELECT %1, deleted, RowOrder%2 FROM %3 ORDER BY rowid")
                            .arg(aKey, items ? QStringLiteral(", ImageID") : QString(), aTable));
    std::vector<Row> result;
    while (select->StepRow())
        result.push_back({aDB.ColumnGUID(*select, 0), !select->ColumnIsNull(1),
                          select->ColumnInt(2), items && !select->ColumnIsNull(3)});
    return result;
}

// Makes the writes aEvent ("INSERT", "UPDATE") on aTable fail with "injected": from the
// aFailAt-th one on (the first by default), or, given a condition, those for which it holds
// (a trigger's WHEN, which may read NEW). Lifted by lift() or at the end.
class FailingWrites {
public:
    FailingWrites(TkDatabase& aDB, const QString& aTable, const QString& aEvent, int aFailAt = 1)
        : fDB(aDB), fName(QStringLiteral("InjectedFailure%1").arg(++sCount)), fCounted(aFailAt > 1)
    {
        if (!fCounted) {
            create(aTable, aEvent, QString(), QString());
            return;
        }
        fDB.Execute(QStringLiteral("CREATE TEMP TABLE %1Writes (n INTEGER); "
                                   "INSERT INTO %1Writes VALUES (0);")
                        .arg(fName));
        create(aTable, aEvent, QString(),
               QStringLiteral("UPDATE %1Writes SET n = n + 1; ").arg(fName) +
                   QStringLiteral("SELECT RAISE(ABORT, 'injected') WHERE (SELECT n FROM %1Writes) "
                                  ">= %2;")
                       .arg(fName)
                       .arg(aFailAt));
    }
    FailingWrites(TkDatabase& aDB, const QString& aTable, const QString& aEvent,
                  const QString& aWhen)
        : fDB(aDB), fName(QStringLiteral("InjectedFailure%1").arg(++sCount)), fCounted(false)
    {
        create(aTable, aEvent, aWhen, QString());
    }
    ~FailingWrites()
    {
        try {
            lift();
        } catch (...) {
        }
    }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;

    void lift()
    {
        if (fLifted)
            return;
        fLifted = true;
        fDB.Execute(QStringLiteral("DROP TRIGGER %1;").arg(fName));
        if (fCounted)
            fDB.Execute(QStringLiteral("DROP TABLE %1Writes;").arg(fName));
    }

private:
    void create(const QString& aTable, const QString& aEvent, const QString& aWhen,
                const QString& aBody)
    {
        fDB.Execute(QStringLiteral("CREATE TEMP TRIGGER %1 BEFORE %2 ON %3 %4 BEGIN %5 END;")
                        .arg(fName, aEvent, aTable,
                             aWhen.isEmpty() ? QString() : QStringLiteral("WHEN ") + aWhen,
                             aBody.isEmpty() ? QStringLiteral("SELECT RAISE(ABORT, 'injected');")
                                             : aBody));
    }

    static inline int sCount = 0;
    TkDatabase& fDB;
    QString fName;
    bool fCounted;
    bool fLifted = false;
};

// Makes one write, or the commit, of a change fail, and counts the rows a change writes. Every
// row written (inserted, updated or deleted) to a table of aDB while it lives is counted before
// it is made; writes that roll back are not counted, so writes() after a change that committed
// is the number of its writes. The aFailAt-th write fails with "injected", and every write after
// it (none with 0); with Commits::fail every commit fails (SQLite rolls the transaction back).
// onFailure runs just before each failure. Lifted at the end.
class WriteFaults {
public:
    enum class Commits { succeed, fail };

    explicit WriteFaults(TkDatabase& aDB, int aFailAt = 0, Commits aCommits = Commits::succeed)
        : fDB(aDB), fName(QStringLiteral("InjectedWriteFault%1").arg(++sCount)),
          fFailCommits(aCommits == Commits::fail)
    {
        QStringList tables;
        {
            TkScopedStatement select(aDB.SQLiteDB(),
                                     QStringLiteral("SELECT name FROM main.sqlite_master WHERE "
                                                    "type = 'table' AND name NOT LIKE 'sqlite_%'"));
            while (select->StepRow())
                tables << select->ColumnText(0);
        }
        sqlite3* handle = fDB.SQLiteDB().handle();
        sqlite3_create_function_v2(handle, fName.toUtf8().constData(), 0, SQLITE_UTF8, this,
                                   &WriteFaults::failWrite, nullptr, nullptr, nullptr);
        fDB.Execute(QStringLiteral("CREATE TEMP TABLE %1Writes (n INTEGER); "
                                   "INSERT INTO %1Writes VALUES (0);")
                        .arg(fName));
        const QString fail =
            aFailAt > 0 ? QStringLiteral("SELECT %1() WHERE (SELECT n FROM %1Writes) >= %2;")
                              .arg(fName)
                              .arg(aFailAt)
                        : QString();
        for (const QString& table : tables) {
            for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                const QString trigger =
                    QStringLiteral("%1_%2_%3").arg(fName, table, QLatin1String(event));
                fDB.Execute(QStringLiteral("CREATE TEMP TRIGGER %1 BEFORE %2 ON %3 BEGIN UPDATE "
                                           "%4Writes SET n = n + 1; %5 END;")
                                .arg(trigger, QLatin1String(event), table, fName, fail));
                fTriggers << trigger;
            }
        }
        if (fFailCommits)
            sqlite3_commit_hook(handle, &WriteFaults::failCommit, this);
    }
    ~WriteFaults()
    {
        sqlite3* handle = fDB.SQLiteDB().handle();
        if (fFailCommits)
            sqlite3_commit_hook(handle, nullptr, nullptr);
        try {
            for (const QString& trigger : fTriggers)
                fDB.Execute(QStringLiteral("DROP TRIGGER %1;").arg(trigger));
            fDB.Execute(QStringLiteral("DROP TABLE %1Writes;").arg(fName));
        } catch (...) {
        }
        sqlite3_create_function_v2(handle, fName.toUtf8().constData(), 0, SQLITE_UTF8, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
    }
    WriteFaults(const WriteFaults&) = delete;
    WriteFaults& operator=(const WriteFaults&) = delete;

    int writes() const
    {
        TkScopedStatement select(fDB.SQLiteDB(),
                                 QStringLiteral("SELECT n FROM %1Writes").arg(fName));
        return select->StepRow() ? select->ColumnInt(0) : -1;
    }

    std::function<void()> onFailure;

private:
    static void failWrite(sqlite3_context* aContext, int, sqlite3_value**)
    {
        auto* self = static_cast<WriteFaults*>(sqlite3_user_data(aContext));
        if (self->onFailure)
            self->onFailure();
        sqlite3_result_error(aContext, "injected", -1);
    }
    static int failCommit(void* aSelf)
    {
        auto* self = static_cast<WriteFaults*>(aSelf);
        if (self->onFailure)
            self->onFailure();
        return 1;
    }

    static inline int sCount = 0;
    TkDatabase& fDB;
    QString fName;
    bool fFailCommits;
    QStringList fTriggers;
};

// Writes a small valid JPEG photograph.
inline void writePhoto(const QString& aFileName, int aWidth = 8, int aHeight = 6,
                       QRgb aColour = 0xFF336699)
{
    QDir().mkpath(QFileInfo(aFileName).absolutePath());
    QImage image(aWidth, aHeight, QImage::Format_RGB32);
    image.fill(aColour);
    image.save(aFileName, "JPEG");
}

} // namespace dvtest
