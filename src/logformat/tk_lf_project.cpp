#include "logformat/tk_lf_project.h"

#include "core/ek_exception.h"
#include "logformat/tk_drevant_model.h"

#include <QFileInfo>

// ---- TkLFDatabase ------------------------------------------------------------------------

void TkLFDatabase::doMakeTables()
{
    // A file that already has content but no tables at all (an SQLite file of another
    // program) is not ours either: nothing is created in it. A file being made is still
    // empty on disk here, since nothing is written before the schema's transaction ends.
    if (!tableExists(QStringLiteral("_LogFormats")) && QFileInfo(FileName()).size() > 0)
        throw EkPersistent(QStringLiteral("Error opening file."),
                           QStringLiteral("\"%1\" is not a log-format file.").arg(FileName()));
    Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS _LogFormats (LogFormatID PRIMARY KEY NOT "
                           "NULL, Data, Version, RowOrder, deleted);"));
}

void TkLFDatabase::upgradeDB()
{
    writeDBVersion(GetVersion());
}

bool TkLFDatabase::doRecogniseFile()
{
    return tableExists(QStringLiteral("_LogFormats"));
}

// ---- TkLFProject -------------------------------------------------------------------------

TkLFProject::TkLFProject() : fLogFormatContainer(std::make_unique<TkLogFormatContainer>(Database()))
{
}

TkLFProject::~TkLFProject()
{
    // The log formats go first; the project's own destructor then closes the file.
    fLogFormatContainer.reset();
}

std::unique_ptr<TkDatabase> TkLFProject::makeDatabase()
{
    return std::make_unique<TkLFDatabase>();
}

// A row whose record cannot be read makes the file a damaged one: it is refused with
// "Error opening file.", the record's own message kept as the cause. A record written by a
// newer program keeps its own message, which tells the user what to do.
void TkLFProject::doLoadFromDB(TkDatabase* aDB)
{
    TkProject::doLoadFromDB(aDB);
    try {
        fLogFormatContainer->LoadFromDB(Database());
    } catch (const EkVersionTooNew&) {
        throw;
    } catch (const EkPersistent& e) {
        throw EkPersistent(QStringLiteral("Error opening file."), kDescribeException(e));
    }
}

void TkLFProject::doSaveToDB(TkDatabase* aDB)
{
    TkProject::doSaveToDB(aDB);
    fLogFormatContainer->SaveToDB(Database());
}

// ---- TkLFProjectContainer ----------------------------------------------------------------

std::unique_ptr<TkLFProject> TkLFProjectContainer::makeProject()
{
    return std::make_unique<TkLFProject>();
}

void TkLFProjectContainer::doMakeNewDrevantLFDB()
{
    if (OnMakeNewDrevantLFDB)
        OnMakeNewDrevantLFDB(this);
}

void TkLFProjectContainer::OpenDrevantFile()
{
    const QString modelFile = TkDrevantModel::getFileName();
    {
        TkLFProject probe;
        probe.setFileName(modelFile); // creates the folder
        if (!QFileInfo::exists(probe.FileName())) {
            if (QFileInfo::exists(modelFile)) {
                TkLFDrevantConverter converter;
                converter.Convert();
            } else {
                doMakeNewDrevantLFDB();
            }
        }
    }
    OpenProject(modelFile);
}
