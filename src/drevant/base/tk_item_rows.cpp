/*
 * Reads and writes the rows of a log's item table. Each row holds an item's key, its data,
 * version, row order, project and image, and a deleted flag that removal sets instead of erasing
 * the row. TkItemTable builds the table's statements once. Saves go through an INSERT OR REPLACE,
 * either one row at a time or through a TkItemRowWriter that keeps one prepared statement for a
 * run of writes. A load walks the project's rows with a TkItemRowReader, which registers itself as
 * this thread's current reader; while it stands on a row, kLoadItemRow for the item of that key
 * reads the open row instead of querying again.
 */
#include "drevant/base/tk_item_rows.h"

#include "core/tk_database.h"
#include "core/tk_db_persistent.h"
#include "core/tk_persistent.h"

#include <vector>

TkItemTable::TkItemTable(const char* aTable, const char* aKey, bool aKeepPrepared)
    : fKeyParam(QLatin1Char('@') + QString::fromLatin1(aKey)),
      fTableName(QString::fromLatin1(aTable)),
      fKeepPrepared(aKeepPrepared)
{
    const QString table = QString::fromLatin1(aTable);
    const QString key = QString::fromLatin1(aKey);
    fInsertSQL =
        QStringLiteral("INSERT OR REPLACE INTO %1 (%2, Data, Version, RowOrder, ProjectID, "
                       "ImageID, deleted) VALUES (@%2, @Data, @Version, @RowOrder, @ProjectID, "
                       "@ImageID, @deleted);")
            .arg(table, key);
    fSelectSQL = QStringLiteral("SELECT Data FROM %1 WHERE %2 = @%2;").arg(table, key);
    fDeleteSQL = QStringLiteral("UPDATE %1 SET deleted = 1 WHERE %2 = @%2;").arg(table, key);
    // The project's live rows in load order: SQLite sorts NULL RowOrder values first, and rowid
    // breaks ties between equal ones.
    fRowsSQL = QStringLiteral("SELECT %2, Data FROM %1 WHERE ProjectID = @ProjectID AND deleted "
                              "IS NULL ORDER BY RowOrder, rowid;")
                   .arg(table, key);
    // Read as stored, the rows are SQLite's own table as it stands at each step, not a sorted
    // copy: a row written meanwhile (at the end, under a new rowid) is not read a second time.
    fStoredRowsSQL = QStringLiteral("SELECT %2, Data FROM %1 WHERE ProjectID = @ProjectID AND "
                                    "deleted IS NULL AND rowid <= (SELECT max(rowid) FROM %1) "
                                    "ORDER BY rowid;")
                         .arg(table, key);
    // The RowOrder values in rowid order, which storedInLoadOrder checks to see whether rowid
    // order already gives the load order.
    fStoredOrderSQL = QStringLiteral("SELECT RowOrder FROM %1 WHERE ProjectID = @ProjectID AND "
                                     "deleted IS NULL ORDER BY rowid;")
                          .arg(table);
}

namespace {

// The reader standing on a row on this thread (the innermost one), if any.
thread_local TkItemRowReader* tCurrentReader = nullptr;

// Whether the project's rows of aTable, as stored, are in load order: their RowOrder values
// are NULLs followed by integers that never fall. Other values (reals, texts, blobs) are left
// to SQLite's own sort.
bool storedInLoadOrder(TkDatabase* aDB, const TkItemTable& aTable, const TkGUID& aProjectID)
{
    TkScopedStatement select(aDB->SQLiteDB(), aTable.storedOrderSQL());
    aDB->BindGUID(*select, QStringLiteral("@ProjectID"), aProjectID);
    bool seenNumber = false;
    qint64 last = 0;
    // Example: NULL, NULL, 3, 3, 7 is in load order; 3, NULL or 7, 3 is not. A real or text value
    // also sends the reader to the sorted query.
    while (select->StepRow()) {
        switch (select->ColumnType(0)) {
        case SQLITE_NULL:
            if (seenNumber)
                return false;
            break;
        case SQLITE_INTEGER: {
            const qint64 value = select->ColumnInt64(0);
            if (seenNumber && value < last)
                return false;
            seenNumber = true;
            last = value;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

} // namespace

// Uses the rowid-order query only when it yields the same sequence as the sorted one, at the cost
// of one extra pass over RowOrder.
TkItemRowReader::TkItemRowReader(TkDatabase* aDB, const TkItemTable& aTable,
                                 const TkGUID& aProjectID)
    : fDB(aDB),
      fTable(aTable),
      fSelect(std::make_unique<TkScopedStatement>(
          aDB->SQLiteDB(), storedInLoadOrder(aDB, aTable, aProjectID) ? aTable.storedRowsSQL()
                                                                       : aTable.rowsSQL())),
      fOuter(tCurrentReader)
{
    aDB->BindGUID(**fSelect, QStringLiteral("@ProjectID"), aProjectID);
    // Readers nest: each keeps the reader it hides in fOuter and puts it back when destroyed, so
    // they must be destroyed in reverse order of construction.
    tCurrentReader = this;
}

TkItemRowReader::~TkItemRowReader()
{
    tCurrentReader = fOuter;
}

bool TkItemRowReader::Next()
{
    // Cleared first, so that once the rows run out, load serves no item from the last row.
    fServes = false;
    if (!(*fSelect)->StepRow())
        return false;
    fKey = fDB->ColumnKeyGUID(**fSelect, 0, fTable.tableName());
    fServes = true;
    return true;
}

bool TkItemRowReader::load(const TkDatabase* aDB, const TkItemTable& aTable,
                           TkDBPersistent* aItem) const
{
    // Serves only when the database, the table object (compared by address) and the item's
    // identity all match the current row; otherwise the caller queries by key.
    if (!fServes || aDB != fDB || &fTable != &aTable || aItem->IDGUID() != fKey)
        return false;
    fDB->ColumnPersistent(**fSelect, 1, aItem);
    // The item takes the row's key after its data is read, as kLoadItemRow does with its own
    // query.
    aItem->changeIDGUID(fKey);
    return true;
}

namespace {

void bindAndStep(TkDatabase* aDB, TkSQLiteStatement& insert, const TkItemTable& aTable,
                 const TkDBPersistent* aItem, const TkGUID* aProjectID, const TkPersistent* aImage,
                 const int* aRowOrder)
{
    aDB->BindGUID(insert, aTable.keyParam(), aItem->IDGUID());
    aDB->BindPersistent(insert, QStringLiteral("@Data"), aItem);
    insert.BindInt(QStringLiteral("@Version"), static_cast<int>(aItem->GetVersion()));
    // A missing row order is stored as NULL, which a load reads before every numbered row.
    if (aRowOrder)
        insert.BindInt(QStringLiteral("@RowOrder"), *aRowOrder);
    else
        insert.BindNull(QStringLiteral("@RowOrder"));
    if (aProjectID)
        aDB->BindGUID(insert, QStringLiteral("@ProjectID"), *aProjectID);
    else
        insert.BindNull(QStringLiteral("@ProjectID"));
    if (aImage)
        aDB->BindGUID(insert, QStringLiteral("@ImageID"), aImage->IDGUID());
    else
        insert.BindNull(QStringLiteral("@ImageID"));
    // deleted is always written as NULL, so saving an item whose row was marked removed makes it
    // live again for the row queries.
    insert.BindNull(QStringLiteral("@deleted"));
    insert.StepDone();
}

// Runs aUse on the table's statement aSQL: the connection's kept one for kinds that keep
// them prepared, else one prepared for this use.
template <typename Use>
void withStatement(TkDatabase* aDB, const TkItemTable& aTable, const QString& aSQL, Use aUse)
{
    if (aTable.keepPrepared()) {
        TkCachedStatement statement(aDB->SQLiteDB(), aSQL);
        aUse(*statement);
    } else {
        TkScopedStatement statement(aDB->SQLiteDB(), aSQL);
        aUse(*statement);
    }
}

void saveRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
             const TkGUID* aProjectID, const TkPersistent* aImage, const int* aRowOrder)
{
    withStatement(aDB, aTable, aTable.insertSQL(), [&](TkSQLiteStatement& insert) {
        bindAndStep(aDB, insert, aTable, aItem, aProjectID, aImage, aRowOrder);
    });
}

} // namespace

TkItemRowWriter::TkItemRowWriter(TkDatabase* aDB, const TkItemTable& aTable)
    : fDB(aDB && aDB->IsOpen() ? aDB : nullptr),
      fTable(aTable),
      fStatement(fDB ? &fDB->SQLiteDB().Prepare(aTable.insertSQL()) : nullptr)
{
}

TkItemRowWriter::~TkItemRowWriter()
{
    if (fDB && fStatement)
        fDB->SQLiteDB().Release(*fStatement);
}

void TkItemRowWriter::write(const TkDBPersistent* aItem, const TkGUID& aProjectID,
                            const TkPersistent* aImage)
{
    if (!fStatement)
        return;
    // The single prepared insert is reset before each row and bound again in full.
    fStatement->Reset();
    // A writer gives its rows no order: RowOrder is NULL.
    bindAndStep(fDB, *fStatement, fTable, aItem, &aProjectID, aImage, nullptr);
}

void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID& aProjectID, const TkPersistent* aImage)
{
    saveRow(aDB, aTable, aItem, &aProjectID, aImage, nullptr);
}

void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID* aProjectID, const TkPersistent* aImage, int aRowOrder)
{
    saveRow(aDB, aTable, aItem, aProjectID, aImage, &aRowOrder);
}

void kLoadItemRow(TkDatabase* aDB, const TkItemTable& aTable, TkDBPersistent* aItem)
{
    // No query is made when the current reader stands on this item's row.
    if (tCurrentReader && tCurrentReader->load(aDB, aTable, aItem))
        return;
    const TkGUID rowKey = aItem->IDGUID();
    withStatement(aDB, aTable, aTable.selectSQL(), [&](TkSQLiteStatement& select) {
        aDB->BindGUID(select, aTable.keyParam(), rowKey);
        // When there is no row with that key, the item is left as it was.
        if (select.StepRow()) {
            aDB->ColumnPersistent(select, 0, aItem);
            aItem->changeIDGUID(rowKey);
        }
    });
}

void kDeleteItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem)
{
    // Removal only sets deleted and keeps the row; the row queries, which require deleted IS NULL,
    // then leave it out.
    withStatement(aDB, aTable, aTable.deleteSQL(), [&](TkSQLiteStatement& update) {
        aDB->BindGUID(update, aTable.keyParam(), aItem->IDGUID());
        update.StepDone();
    });
}
