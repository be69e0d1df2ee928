#pragma once
// The rows of logged items: one row per item keyed by its identity, holding its whole record,
// its record version, NULL RowOrder, the project and the image it lies on (NULL without one);
// removal marks the row and keeps it. Each kind names its table and key column.
#include "core/guid.h"

#include <QString>

class TkDatabase;
class TkDBPersistent;
class TkImage;

struct TkItemTable {
    const char* table; // "Structures"
    const char* key;   // "StructureID"
};

// "INSERT OR REPLACE INTO <table> (<key>, Data, Version, RowOrder, ProjectID, ImageID,
// deleted) VALUES (@<key>, @Data, @Version, @RowOrder, @ProjectID, @ImageID, @deleted);"
void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID& aProjectID, const TkImage* aImage);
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
    QString fKeyParam;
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
