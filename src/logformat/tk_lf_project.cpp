#include "logformat/tk_lf_project.h"

#include "logformat/tk_drevant_model.h"

#include <QFileInfo>

// ---- TkLFDatabase ------------------------------------------------------------------------

void TkLFDatabase::doMakeTables()
{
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

TkLFProject::TkLFProject()
    : fLogFormatContainer(std::make_unique<TkLogFormatContainer>(Database()))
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
    const QString modelFile = kDrevantModelFileName();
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
