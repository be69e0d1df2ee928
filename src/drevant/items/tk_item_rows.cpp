/*
 * Writes, reads, marks removed and lists item rows in per-kind SQLite tables, with the table and
 * key column taken from a TkItemTable. Every write uses the one INSERT OR REPLACE text from
 * insertSQL and the one binding routine bindAndStep, whether it comes from the single-row
 * kSaveItemRow or from the reusable TkItemRowWriter, so both give the same row. The writer
 * prepares its statement once when it is built and releases it in its destructor. The free
 * functions prepare a scoped statement for each call instead.
 */
#include "drevant/items/tk_item_rows.h"

#include "core/tk_database.h"
#include "core/tk_db_persistent.h"
#include "drevant/images/tk_image.h"

#include <vector>

namespace {

// The key column fills both %2 places: with table "Structures" and key "StructureID" the column
// list starts with StructureID and the value list with @StructureID. INSERT OR REPLACE lets a
// second save of the same identity overwrite its row instead of failing.
QString insertSQL(const TkItemTable& aTable)
{
    return QStringLiteral("INSERT OR REPLACE INTO %1 (%2, Data, Version, RowOrder, ProjectID, "
                          "ImageID, deleted) VALUES (@%2, @Data, @Version, @RowOrder, @ProjectID, "
                          "@ImageID, @deleted);")
        .arg(QString::fromLatin1(aTable.table), QString::fromLatin1(aTable.key));
}

// All seven placeholders are bound before the step, so nothing carries over from an earlier item.
// RowOrder and deleted are always NULL here, and ImageID is NULL when aImage is null; when the key
// conflicts, REPLACE writes the whole row, so a removal mark does not outlive a later save.
void bindAndStep(TkDatabase* aDB, TkSQLiteStatement& insert, const QString& aKeyParam,
                 const TkDBPersistent* aItem, const TkGUID& aProjectID, const TkImage* aImage)
{
    aDB->BindGUID(insert, aKeyParam, aItem->IDGUID());
    aDB->BindPersistent(insert, QStringLiteral("@Data"), aItem);
    insert.BindInt(QStringLiteral("@Version"), static_cast<int>(aItem->GetVersion()));
    insert.BindNull(QStringLiteral("@RowOrder"));
    aDB->BindGUID(insert, QStringLiteral("@ProjectID"), aProjectID);
    if (aImage)
        aDB->BindGUID(insert, QStringLiteral("@ImageID"), aImage->IDGUID());
    else
        insert.BindNull(QStringLiteral("@ImageID"));
    insert.BindNull(QStringLiteral("@deleted"));
    insert.StepDone();
}

} // namespace

// A null or unopened database leaves fDB and fStatement null, and write then does nothing.
// Otherwise the statement is prepared once on the connection and reused by every write.
TkItemRowWriter::TkItemRowWriter(TkDatabase* aDB, const TkItemTable& aTable)
    : fDB(aDB && aDB->IsOpen() ? aDB : nullptr),
      fKeyParam(QLatin1Char('@') + QString::fromLatin1(aTable.key)),
      fStatement(fDB ? &fDB->SQLiteDB().Prepare(insertSQL(aTable)) : nullptr)
{
}

TkItemRowWriter::~TkItemRowWriter()
{
    // The statement is handed back to the connection only when construction prepared one.
    if (fDB && fStatement)
        fDB->SQLiteDB().Release(*fStatement);
}

void TkItemRowWriter::write(const TkDBPersistent* aItem, const TkGUID& aProjectID,
                            const TkImage* aImage)
{
    if (!fStatement)
        return;
    // Reset lets the finished statement run again; bindAndStep then rebinds every parameter for
    // the new item.
    fStatement->Reset();
    bindAndStep(fDB, *fStatement, fKeyParam, aItem, aProjectID, aImage);
}

void kSaveItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem,
                  const TkGUID& aProjectID, const TkImage* aImage)
{
    // Precondition: aDB is non-null and open, because it is dereferenced at once. The scoped
    // statement is released when this function returns.
    TkScopedStatement insert(aDB->SQLiteDB(), insertSQL(aTable));
    bindAndStep(aDB, *insert, QLatin1Char('@') + QString::fromLatin1(aTable.key), aItem,
                aProjectID, aImage);
}

void kLoadItemRow(TkDatabase* aDB, const TkItemTable& aTable, TkDBPersistent* aItem)
{
    // Only the Data column is read; if no row has this key, aItem stays as it was.
    const QString key = QString::fromLatin1(aTable.key);
    const TkGUID rowKey = aItem->IDGUID();
    TkScopedStatement select(aDB->SQLiteDB(),
                             QStringLiteral("SELECT Data FROM %1 WHERE %2 = @%2;")
                                 .arg(QString::fromLatin1(aTable.table), key));
    aDB->BindGUID(*select, QLatin1Char('@') + key, rowKey);
    if (select->StepRow()) {
        aDB->ColumnPersistent(*select, 0, aItem);
        // The identity taken before loading is put back, so the item keeps the key its row was
        // found by, whatever identity the stored record holds.
        aItem->changeIDGUID(rowKey);
    }
}

void kDeleteItemRow(TkDatabase* aDB, const TkItemTable& aTable, const TkDBPersistent* aItem)
{
    const QString key = QString::fromLatin1(aTable.key);
    // Removal only marks the row with deleted = 1 and keeps it; a key with no row updates nothing.
    TkScopedStatement update(aDB->SQLiteDB(),
                             QStringLiteral("UPDATE %1 SET deleted = 1 WHERE %2 = @%2;")
                                 .arg(QString::fromLatin1(aTable.table), key));
    aDB->BindGUID(*update, QLatin1Char('@') + key, aItem->IDGUID());
    update->StepDone();
}

std::vector<TkGUID> kItemKeys(TkDatabase* aDB, const QString& aKeyQuery,
                              const TkGUID& aProjectID)
{
    std::vector<TkGUID> keys;
    // aKeyQuery must bind @ProjectID and return the key in column 0. Keys come back in the order
    // the query yields them, and the list is empty when nothing matches.
    TkScopedStatement select(aDB->SQLiteDB(), aKeyQuery);
    aDB->BindGUID(*select, QStringLiteral("@ProjectID"), aProjectID);
    while (select->StepRow())
        keys.push_back(aDB->ColumnGUID(*select, 0));
    return keys;
}
