#include "drevant/project/tk_dv_database.h"

#include "core/ek_exception.h"

#include <QStringList>

const char* const TkDVDatabase::kTableNames[12] = {
    "_LogFormats", "Projects",   "Images",     "FreeItems",     "Segments",      "CoreBlocks",
    "Spacers",     "Structures", "PointItems", "ContIntervals", "DiscIntervals", "PathSurveys"};

const char* const TkDVDatabase::kKeyNames[12] = {
    "LogFormatID", "ProjectID",   "ImageID",     "FreeItemID",     "SegmentID",      "CoreBlockID",
    "SpacerID",    "StructureID", "PointItemID", "ContIntervalID", "DiscIntervalID", "PathSurveyID"};

namespace {

// The tables as this program makes them, in the order of kTableNames.
const char* const kCreateTables[12] = {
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

// The columns of the table at aIndex of kTableNames, as this program writes and reads them:
// those its CREATE TABLE text names, and "deleted".
QStringList columnsOf(int aIndex)
{
    const QString sql = QString::fromLatin1(kCreateTables[aIndex]);
    const qsizetype open = sql.indexOf(QLatin1Char('('));
    const QString definitions = sql.mid(open + 1, sql.lastIndexOf(QLatin1Char(')')) - open - 1);
    // Each column's definition starts with its name; commas inside a REFERENCES (...) belong to
    // their definition.
    QStringList columns;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= definitions.size(); ++i) {
        const QChar c = i < definitions.size() ? definitions[i] : QLatin1Char(',');
        depth += c == QLatin1Char('(') ? 1 : c == QLatin1Char(')') ? -1 : 0;
        if (c == QLatin1Char(',') && depth == 0) {
            columns << definitions.mid(start, i - start).trimmed().section(QLatin1Char(' '), 0, 0);
            start = i + 1;
        }
    }
    columns << QStringLiteral("deleted");
    return columns;
}

} // namespace

void TkDVDatabase::doCheckFile()
{
    // One read transaction for all of it.
    Execute(QStringLiteral("SAVEPOINT CheckFile;"));
    try {
        // A file of this schema has every column; an older one is checked once it has been
        // brought to this schema (upgradeDB), its keys now. (A newer one is refused for its
        // version.)
        const bool current =
            tableExists(QStringLiteral("_DBInfo")) && checkDBVersion() == kVersion;
        for (int i = 0; i < 12; ++i) {
            const QString table = QLatin1String(kTableNames[i]);
            if (!tableExists(table))
                continue; // the schema step decides about a missing table
            const QString key = QLatin1String(kKeyNames[i]);
            checkTableColumns(table, current ? columnsOf(i) : QStringList{key});
            checkKeyIndex(table, key);
        }
    } catch (...) {
        try {
            Execute(QStringLiteral("ROLLBACK TO CheckFile;"));
            Execute(QStringLiteral("RELEASE CheckFile;"));
        } catch (...) {
        }
        throw;
    }
    Execute(QStringLiteral("RELEASE CheckFile;"));
}

void TkDVDatabase::checkColumns()
{
    for (int i = 0; i < 12; ++i)
        checkTableColumns(QLatin1String(kTableNames[i]), columnsOf(i));
}

void TkDVDatabase::doMakeTables()
{
    // A file of this schema version holds every table with its "deleted" column: one made
    // here would lack it. A file without one of them was damaged, and is refused before
    // anything is made in it. (An older file gets what it lacks, and the upgrade then adds
    // "deleted" to every table.)
    if (tableExists(QStringLiteral("_DBInfo")) && checkDBVersion() >= kVersion) {
        for (const char* table : kTableNames) {
            if (!tableExists(QString::fromLatin1(table)))
                throw EkPersistent(QStringLiteral("Error opening file."),
                                   QStringLiteral("\"%1\" has no table %2.")
                                       .arg(FileName(), QLatin1String(table)));
        }
    }
    for (const char* sql : kCreateTables)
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
    // The older file now has what this version's tables have, unless it was damaged.
    checkColumns();
    writeDBVersion(1);
}
