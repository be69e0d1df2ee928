#include "drevant/project/tk_dv_database.h"

#include "core/ek_exception.h"

#include <sqlite3.h>

#include <utility>

const char* const TkDVDatabase::kTableNames[12] = {
    "_LogFormats", "Projects",   "Images",     "FreeItems",     "Segments",      "CoreBlocks",
    "Spacers",     "Structures", "PointItems", "ContIntervals", "DiscIntervals", "PathSurveys"};

const char* const TkDVDatabase::kKeyNames[12] = {
    "LogFormatID", "ProjectID",   "ImageID",     "FreeItemID",     "SegmentID",      "CoreBlockID",
    "SpacerID",    "StructureID", "PointItemID", "ContIntervalID", "DiscIntervalID", "PathSurveyID"};

namespace {

// The aggregate that sums up a table's or an index's (key, rowid) pairs: a 64-bit hash of
// each pair (the key's type and bytes, then the rowid), added up with wrap-around, so that the
// order of reading does not matter.
constexpr const char* kKeySum = "quillon_key_sum";

quint64 mix(quint64 aValue)
{
    aValue += 0x9E3779B97F4A7C15ull;
    aValue = (aValue ^ (aValue >> 30)) * 0xBF58476D1CE4E5B9ull;
    aValue = (aValue ^ (aValue >> 27)) * 0x94D049BB133111EBull;
    return aValue ^ (aValue >> 31);
}

quint64 hashOf(sqlite3_value* aKey, sqlite3_int64 aRowid)
{
    quint64 hash = 0xCBF29CE484222325ull; // FNV-1a
    const auto add = [&hash](unsigned char aByte) {
        hash ^= aByte;
        hash *= 0x100000001B3ull;
    };
    const int type = sqlite3_value_type(aKey);
    add(static_cast<unsigned char>(type));
    if (type == SQLITE_INTEGER) {
        const auto value = static_cast<quint64>(sqlite3_value_int64(aKey));
        for (int i = 0; i < 8; ++i)
            add(static_cast<unsigned char>(value >> (8 * i)));
    } else if (type != SQLITE_NULL) {
        // Reals, texts and blobs by their bytes (a real as its text would do as well).
        const auto* bytes = static_cast<const unsigned char*>(
            type == SQLITE_BLOB ? sqlite3_value_blob(aKey) : sqlite3_value_text(aKey));
        const int size = sqlite3_value_bytes(aKey);
        for (int i = 0; i < size && bytes; ++i)
            add(bytes[i]);
    }
    return mix(hash ^ static_cast<quint64>(aRowid));
}

void keySumStep(sqlite3_context* aContext, int, sqlite3_value** aArgs)
{
    auto* sum = static_cast<quint64*>(sqlite3_aggregate_context(aContext, sizeof(quint64)));
    if (!sum) {
        sqlite3_result_error_nomem(aContext);
        return;
    }
    *sum += hashOf(aArgs[0], sqlite3_value_int64(aArgs[1]));
}

void keySumFinal(sqlite3_context* aContext)
{
    auto* sum = static_cast<quint64*>(sqlite3_aggregate_context(aContext, 0));
    sqlite3_result_int64(aContext, sum ? static_cast<sqlite3_int64>(*sum) : 0);
}

// The key sum and the row count of aTable read as aSource says ("NOT INDEXED" or "INDEXED BY
// <index>").
std::pair<qint64, qint64> keySum(TkSQLiteDatabase& aDB, const QString& aTable,
                                 const QString& aKey, const QString& aSource)
{
    TkScopedStatement select(aDB, QStringLiteral("SELECT %1(%2, rowid), count(*) FROM %3 %4")
                                      .arg(QLatin1String(kKeySum), aKey, aTable, aSource));
    if (!select->StepRow())
        return {0, 0};
    return {select->ColumnInt64(0), select->ColumnInt64(1)};
}

} // namespace

void TkDVDatabase::doCheckFile()
{
    TkSQLiteDatabase& db = SQLiteDB();
    if (sqlite3_create_function_v2(db.handle(), kKeySum, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, nullptr, keySumStep, keySumFinal,
                                   nullptr) != SQLITE_OK)
        throw EkPersistent(QStringLiteral("Error opening file."),
                           QStringLiteral("The file's indexes cannot be checked."));
    // One read transaction for all of it.
    Execute(QStringLiteral("SAVEPOINT CheckFile;"));
    try {
        for (int i = 0; i < 12; ++i) {
            const QString table = QLatin1String(kTableNames[i]);
            if (!tableExists(table))
                continue; // the schema step decides about a missing table
            const QString key = QLatin1String(kKeyNames[i]);
            const QString index = QStringLiteral("sqlite_autoindex_%1_1").arg(table);
            if (!indexExists(index, table))
                throw EkPersistent(QStringLiteral("Error opening file."),
                                   QStringLiteral("\"%1\" is damaged: the table %2 has no index "
                                                  "of its keys.")
                                       .arg(FileName(), table));
            if (keySum(db, table, key, QStringLiteral("NOT INDEXED")) !=
                keySum(db, table, key, QStringLiteral("INDEXED BY ") + index))
                throw EkPersistent(QStringLiteral("Error opening file."),
                                   QStringLiteral("\"%1\" is damaged: the index of the table %2 "
                                                  "does not agree with its rows.")
                                       .arg(FileName(), table));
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

bool TkDVDatabase::indexExists(const QString& aIndex, const QString& aTable)
{
    TkScopedStatement select(SQLiteDB(),
                             QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND "
                                            "name = @Name AND tbl_name = @Table"));
    select->BindText(QStringLiteral("@Name"), aIndex);
    select->BindText(QStringLiteral("@Table"), aTable);
    return select->StepRow();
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
