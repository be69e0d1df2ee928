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

void TkLFDatabase::doCheckFile()
{
    checkKeyIndex(QStringLiteral("_LogFormats"), QStringLiteral("LogFormatID"));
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

// A record that cannot be read refuses the file with its own message (a record of another
// class, a short record, a newer version); any other failure is turned into "Error opening
// file." by the project container.
void TkLFProject::doLoadFromDB(TkDatabase* aDB)
{
    TkProject::doLoadFromDB(aDB);
    fLogFormatContainer->LoadFromDB(Database());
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
