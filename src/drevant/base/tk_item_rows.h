#pragma once
// The rows of logged items: one row per item keyed by its identity, holding its whole record,
// its record version, its RowOrder (NULL for kinds kept in no order), the project and the image
// it lies on (NULL without one); removal marks the row and keeps it. Each kind names its table
// and key column.
#include "core/guid.h"

#include <QString>

#include <memory>
#include <vector>

class TkDatabase;
class TkScopedStatement;
class TkDBPersistent;
class TkPersistent;

// One kind's table, with its statements' texts built once.
class TkItemTable {
public:
    // aTable "Structures", aKey "StructureID". A kind whose rows are read and written row by
    // row in bulk keeps its statements prepared on the connection (aKeepPrepared).
    TkItemTable(const char* aTable, const char* aKey, bool aKeepPrepared = false);

    const QString& insertSQL() const { return fInsertSQL; }
    const QString& selectSQL() const { return fSelectSQL; }
    // "SELECT <key>, Data FROM <table> WHERE ProjectID = @ProjectID AND deleted IS NULL ORDER
    // BY RowOrder, rowid;": the project's rows, key and record together, in load order.
    const QString& rowsSQL() const { return fRowsSQL; }
    // The same rows in the order they are stored, those there when the read starts ("... AND
    // rowid <= (SELECT max(rowid) FROM <table>) ORDER BY rowid;"), which is load order when
    // their RowOrder values never fall in that order; and those values ("SELECT RowOrder FROM
    // <table> WHERE ... ORDER BY rowid;").
    const QString& storedRowsSQL() const { return fStoredRowsSQL; }
    const QString& storedOrderSQL() const { return fStoredOrderSQL; }
    const QString& deleteSQL() const { return fDeleteSQL; }
    const QString& keyParam() const { return fKeyParam; } // "@StructureID"
    const QString& tableName() const { return fTableName; } // "Structures"
    bool keepPrepared() const { return fKeepPrepared; }

private:
    QString fInsertSQL;
    QString fSelectSQL;
    QString fRowsSQL;
    QString fStoredRowsSQL;
    QString fStoredOrderSQL;
    QString fDeleteSQL;
    QString fKeyParam;
    QString fTableName;
    bool fKeepPrepared;
};

// "INSERT OR REPLACE INTO <table> (<key>, Data, Version, RowOrder, ProjectID, ImageID,
// deleted) VALUES (@<key>, @Data, @Version, @RowOrder, @ProjectID, @ImageID, @deleted);"
// with NULL RowOrder.
void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID& aProjectID, const TkPersistent* aImage);
// The same row for kinds kept in order: RowOrder aRowOrder, ProjectID NULL without a project
// (aProjectID nullptr).
void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID* aProjectID, const TkPersistent* aImage, int aRowOrder);
// Writes many rows of one table with one prepared statement, inside a savepoint its caller
// holds (bulk placing): the same row as kSaveItemRow, without a savepoint per row.
class TkItemRowWriter {
public:
    TkItemRowWriter(TkDatabase* aDB, const TkItemTable& aTable);
    ~TkItemRowWriter();
    TkItemRowWriter(const TkItemRowWriter&) = delete;
    TkItemRowWriter& operator=(const TkItemRowWriter&) = delete;

    void write(const TkDBPersistent* aItem, const TkGUID& aProjectID, const TkPersistent* aImage);

private:
    TkDatabase* fDB;
    const TkItemTable& fTable;
    class TkSQLiteStatement* fStatement;
};

// "SELECT Data FROM <table> WHERE <key> = @<key>;" into aItem when the row exists; the
// identity stays the row's. While a TkItemRowReader of that table stands on the item's row,
// the record comes from the reader's row instead.
void kLoadItemRow(TkDatabase* aDB, const TkItemTable& aTable, TkDBPersistent* aItem);

// Reads the project's rows of one table in one pass: each row's key and record together, in
// load order (RowOrder, then rowid), removed rows and rows of other projects left out. While it
// stands on a row, kLoadItemRow of the item whose identity is that row's key decodes the
// record the reader holds, so a log's load reads every row once in order instead of searching
// the key's index for each. A row whose key is not a 16-byte identity refuses the file (see
// TkDatabase::ColumnKeyGUID).
//
// A save writes the rows in load order, so they are mostly stored in it: when a first pass over
// the RowOrder values finds them in order (NULLs, then integers not falling), the rows are read
// as stored, without SQLite sorting them (and holding every record in memory meanwhile);
// otherwise SQLite sorts them. Read as stored, the rows are the table as it stands at each step:
// rows written at the end meanwhile are not read, but a row saved again before the read reaches
// it would be passed over, so nothing saves rows of the table while its rows are read.
class TkItemRowReader {
public:
    TkItemRowReader(TkDatabase* aDB, const TkItemTable& aTable, const TkGUID& aProjectID);
    ~TkItemRowReader();
    TkItemRowReader(const TkItemRowReader&) = delete;
    TkItemRowReader& operator=(const TkItemRowReader&) = delete;

    // To the next row; false after the last.
    bool Next();
    // The current row's identity.
    const TkGUID& Key() const { return fKey; }

    // Loads aItem from the current row when the reader serves it; false otherwise.
    bool load(const TkDatabase* aDB, const TkItemTable& aTable, TkDBPersistent* aItem) const;

private:
    TkDatabase* fDB;
    const TkItemTable& fTable;
    std::unique_ptr<TkScopedStatement> fSelect;
    TkGUID fKey;
    bool fServes = false; // standing on a row
    TkItemRowReader* fOuter;
};

// "UPDATE <table> SET deleted = 1 WHERE <key> = @<key>;"
void kDeleteItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem);
