#include "drevant/project/tk_dv_database.h"

const char* const TkDVDatabase::kTableNames[12] = {
    "_LogFormats", "Projects",   "Images",     "FreeItems",     "Segments",      "CoreBlocks",
    "Spacers",     "Structures", "PointItems", "ContIntervals", "DiscIntervals", "PathSurveys"};

void TkDVDatabase::doMakeTables()
{
    static const char* const statements[] = {
        "CREATE TABLE IF NOT EXISTS _LogFormats (LogFormatID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder);",
        "CREATE TABLE IF NOT EXISTS Projects (ProjectID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, LogFormatID REFERENCES _LogFormats(LogFormatID));",
        "CREATE TABLE IF NOT EXISTS Images (ImageID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID));",
        "CREATE TABLE IF NOT EXISTS FreeItems (FreeItemID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS Segments (SegmentID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS CoreBlocks (CoreBlockID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS Spacers (SpacerID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS Structures (StructureID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS PointItems (PointItemID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS ContIntervals (ContIntervalID PRIMARY KEY NOT NULL, Data, "
        "Version, RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES "
        "Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS DiscIntervals (DiscIntervalID PRIMARY KEY NOT NULL, Data, "
        "Version, RowOrder, ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES "
        "Images(ImageID));",
        "CREATE TABLE IF NOT EXISTS PathSurveys (PathSurveyID PRIMARY KEY NOT NULL, Data, Version, "
        "RowOrder, ProjectID REFERENCES Projects(ProjectID));",
    };
    for (const char* sql : statements)
        Execute(QString::fromLatin1(sql));
}

void TkDVDatabase::upgradeDB()
{
    // Only version 0 has a step; any other stored version is left to the store, which
    // refuses what it cannot bring to this version.
    if (checkDBVersion() != 0)
        return;
    for (const char* table : kTableNames)
        addTableColumn(QString::fromLatin1(table), QStringLiteral("deleted"));
    writeDBVersion(1);
}
