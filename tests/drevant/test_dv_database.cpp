// The project database: the tables exactly as created, the step from schema version 0 to 1,
// and the refusal of a newer schema.
#include "drevant/project/tk_dv_database.h"

#include "core/ek_exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using testsupport::TempFolder;

namespace {

// The CREATE TABLE texts as SQLite keeps them (it drops "IF NOT EXISTS" and the ";" and
// appends added columns).
QStringList storedSchema(TkDatabase& aDB)
{
    // Reads each table's CREATE text from sqlite_master in rowid order, which is the order the
    // tables were created.
    TkScopedStatement select(aDB.SQLiteDB(),
                             QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' "
                                            "ORDER BY rowid"));
    QStringList result;
    while (select->StepRow())
        result << select->ColumnText(0);
    return result;
}

// Returns -1 when _DBInfo has no row, so an empty info table can be told apart from a stored 0.
int storedVersion(TkDatabase& aDB)
{
    TkScopedStatement select(aDB.SQLiteDB(), QStringLiteral("SELECT DBVersion FROM _DBInfo"));
    return select->StepRow() ? select->ColumnInt(0) : -1;
}

// The twelve tables of schema version 0, none with a deleted column. Each text ends in ')', which
// the new-file test chops off so it can append ", deleted)".
const char* const kCreateVersion0[] = {
    "CREATE TABLE _LogFormats (LogFormatID PRIMARY KEY NOT NULL, Data, Version, RowOrder)",
    "CREATE TABLE Projects (ProjectID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "LogFormatID REFERENCES _LogFormats(LogFormatID))",
    "CREATE TABLE Images (ImageID PRIMARY KEY NOT NULL, Data, Version, RowOrder, ProjectID "
    "REFERENCES Projects(ProjectID))",
    "CREATE TABLE FreeItems (FreeItemID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE Segments (SegmentID PRIMARY KEY NOT NULL, Data, Version, RowOrder, ProjectID "
    "REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE CoreBlocks (CoreBlockID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE Spacers (SpacerID PRIMARY KEY NOT NULL, Data, Version, RowOrder, ProjectID "
    "REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE Structures (StructureID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE PointItems (PointItemID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE ContIntervals (ContIntervalID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE DiscIntervals (DiscIntervalID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "ProjectID REFERENCES Projects(ProjectID), ImageID REFERENCES Images(ImageID))",
    "CREATE TABLE PathSurveys (PathSurveyID PRIMARY KEY NOT NULL, Data, Version, RowOrder, "
    "ProjectID REFERENCES Projects(ProjectID))",
};

// The twelve tables as a file of schema version 0 holds them, one row in Images.
void makeVersion0File(const QString& aFileName, int aStoredVersion)
{
    // Builds the file with the raw SQLite wrapper rather than TkDVDatabase, so no upgrade runs
    // while it is written. A negative aStoredVersion leaves _DBInfo empty.
    TkSQLiteDatabase raw;
    raw.Open(aFileName);
    raw.Execute(QStringLiteral("CREATE TABLE _DBInfo (DBVersion)"));
    if (aStoredVersion >= 0)
        raw.Execute(QStringLiteral("INSERT INTO _DBInfo VALUES (%1)").arg(aStoredVersion));
    for (const char* sql : kCreateVersion0)
        raw.Execute(QString::fromLatin1(sql));
    // A NULL ProjectID passes the foreign key check, because SQLite checks only non-NULL
    // references.
    raw.Execute(QStringLiteral("INSERT INTO Images (ImageID, Data) VALUES (x'01', x'AABB')"));
    raw.Close();
}

} // namespace

// The expected schema is _DBInfo followed by each version-0 table with ", deleted" appended. For
// example, "…RowOrder)" becomes "…RowOrder, deleted)".
TEST(DVDatabase, NewFileGetsTheTablesInOrderWithDeletedAndVersion1)
{
    TempFolder folder;
    TkDVDatabase db;
    db.Open(folder.file(QStringLiteral("p.Lumavex")));
    QStringList expected{QStringLiteral("CREATE TABLE _DBInfo (DBVersion)")};
    for (const char* sql : kCreateVersion0)
        expected << QString::fromLatin1(sql).chopped(1) + QStringLiteral(", deleted)");
    EXPECT_EQ(storedSchema(db), expected);
    EXPECT_EQ(storedVersion(db), 1);
    // Opening again changes nothing.
    db.Close();
    // Reopening an existing version-1 file must not add the columns a second time.
    db.Open(folder.file(QStringLiteral("p.Lumavex")));
    EXPECT_EQ(storedSchema(db), expected);
    EXPECT_EQ(storedVersion(db), 1);
}

TEST(DVDatabase, Version0FileGainsDeletedColumnsAndKeepsItsRows)
{
    for (int stored : {-1, 0}) { // no row in _DBInfo reads as version 0 too
        TempFolder folder;
        const QString file = folder.file(QStringLiteral("old.Lumavex"));
        // The same version-0 file is built once with an empty _DBInfo and once with a stored 0;
        // both must be upgraded.
        makeVersion0File(file, stored);
        TkDVDatabase db;
        db.Open(file);
        EXPECT_EQ(storedVersion(db), 1);
        const QStringList schema = storedSchema(db);
        // There are 13 tables: _DBInfo at index 0, which gains no deleted column, plus the twelve.
        // That is why the check starts at 1.
        ASSERT_EQ(schema.size(), 13);
        for (int i = 1; i < 13; ++i)
            EXPECT_TRUE(schema[i].endsWith(QStringLiteral(", deleted)")))
                << schema[i].toStdString();
        TkScopedStatement select(db.SQLiteDB(), QStringLiteral("SELECT Data, deleted FROM Images"));
        ASSERT_TRUE(select->StepRow());
        // The existing row keeps its data. Its new deleted column is NULL, as ADD COLUMN gives
        // existing rows.
        EXPECT_EQ(select->ColumnByteArray(0), QByteArray("\xAA\xBB"));
        EXPECT_TRUE(select->ColumnIsNull(1));
    }
}

TEST(DVDatabase, NewerSchemaIsRefusedAndTheFileLeftAsItWas)
{
    TempFolder folder;
    const QString file = folder.file(QStringLiteral("newer.Lumavex"));
    // A stored version of 2 is newer than the 1 this code writes.
    makeVersion0File(file, 2);
    const QByteArray before = testsupport::readFile(file);
    TkDVDatabase db;
    EXPECT_THROW(db.Open(file), EkVersionTooNew);
    EXPECT_FALSE(db.IsOpen());
    // The refusal happens before anything is written, so the file's bytes are unchanged.
    EXPECT_EQ(testsupport::readFile(file), before);
}

// SQLite leaves foreign keys off on each connection by default. A refused insert of a ProjectID
// that matches no Projects row shows that Open turns them on.
TEST(DVDatabase, ForeignKeysAreEnforced)
{
    TempFolder folder;
    TkDVDatabase db;
    db.Open(folder.file(QStringLiteral("fk.Lumavex")));
    EXPECT_THROW(
        db.Execute(QStringLiteral("INSERT INTO Images (ImageID, ProjectID) VALUES (x'01', x'02')")),
        EkSQLite3);
}
