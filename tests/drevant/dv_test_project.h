#pragma once
// A small project for the tests of images, elements and logs: an open project database with
// its _LogFormats and Projects rows (the foreign keys need them), a log format, a core, an
// image container and a free-item log, and a fixed current user.
#include "core/tk_database.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_free_item.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_project_context.h"
#include "logformat/tk_log_format.h"
#include "support/test_support.h"

#include <QDir>
#include <QString>

#include <memory>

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
        if (aOpen)
            open();
    }
    ~TestProject() override
    {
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
    QString CurrentUserName() const override { return fUser; }
    void RemoveItemsFromImage(TkImage* aImage) override
    {
        ++removeHookCalls;
        fFreeItems->RemoveItemsFromImage(aImage);
    }

    TkDVDatabase& db() { return fDB; }
    QString fUser = QStringLiteral("geologist");
    int removeHookCalls = 0;

private:
    QString fFolder;
    TkGUID fProjectID;
    TkDVDatabase fDB;
    std::unique_ptr<TkLogFormat> fLogFormat;
    std::unique_ptr<TkCore> fCore;
    std::unique_ptr<TkImageContainer> fImages;
    std::unique_ptr<TkFreeItemLog> fFreeItems;
};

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
