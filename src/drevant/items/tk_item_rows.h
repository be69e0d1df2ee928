#pragma once
// The rows of logged items: one row per item keyed by its identity, holding its whole record,
// its record version, its RowOrder (NULL for kinds kept in no order), the project and the image
// it lies on (NULL without one); removal marks the row and keeps it. Each kind names its table
// and key column.
#include "core/guid.h"

#include <QString>

#include <vector>

class TkDatabase;
class TkDBPersistent;
class TkImage;

// One kind's table, with its statements' texts built once.
class TkItemTable {
public:
    // aTable "Structures", aKey "StructureID". A kind whose rows are read and written row by
    // row in bulk keeps its statements prepared on the connection (aKeepPrepared).
    TkItemTable(const char* aTable, const char* aKey, bool aKeepPrepared = false);

    const QString& insertSQL() const { return fInsertSQL; }
    const QString& selectSQL() const { return fSelectSQL; }
    const QString& deleteSQL() const { return fDeleteSQL; }
    const QString& keyParam() const { return fKeyParam; } // "@StructureID"
    bool keepPrepared() const { return fKeepPrepared; }

private:
    QString fInsertSQL;
    QString fSelectSQL;
    QString fDeleteSQL;
    QString fKeyParam;
    bool fKeepPrepared;
};

// "INSERT OR REPLACE INTO <table> (<key>, Data, Version, RowOrder, ProjectID, ImageID,
// deleted) VALUES (@<key>, @Data, @Version, @RowOrder, @ProjectID, @ImageID, @deleted);"
// with NULL RowOrder.
void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID& aProjectID, const TkImage* aImage);
// The same row for kinds kept in order: RowOrder aRowOrder, ProjectID NULL without a project
// (aProjectID nullptr).
void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID* aProjectID, const TkImage* aImage, int aRowOrder);
// Writes many rows of one table with one prepared statement, inside a savepoint its caller
// holds (bulk placing): the same row as kSaveItemRow, without a savepoint per row.
class TkItemRowWriter {
public:
    TkItemRowWriter(TkDatabase* aDB, const TkItemTable& aTable);
    ~TkItemRowWriter();
    TkItemRowWriter(const TkItemRowWriter&) = delete;
    TkItemRowWriter& operator=(const TkItemRowWriter&) = delete;

    void write(const TkDBPersistent* aItem, const TkGUID& aProjectID, const TkImage* aImage);

private:
    TkDatabase* fDB;
    const TkItemTable& fTable;
    class TkSQLiteStatement* fStatement;
};

// "SELECT Data FROM <table> WHERE <key> = @<key>;" into aItem when the row exists; the
// identity stays the row's.
void kLoadItemRow(TkDatabase* aDB, const TkItemTable& aTable, TkDBPersistent* aItem);
// "UPDATE <table> SET deleted = 1 WHERE <key> = @<key>;"
void kDeleteItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem);
// The identities of the project's rows that are not removed, by the given key query.
std::vector<TkGUID> kItemKeys(TkDatabase* aDB, const QString& aKeyQuery,
                              const TkGUID& aProjectID);
