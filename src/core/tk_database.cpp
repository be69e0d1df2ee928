#include "core/tk_database.h"

#include "core/ek_exception.h"
#include "core/tk_persistent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <exception>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void raiseNewerVersion(int aStored)
{
    throw EkVersionTooNew(
        QStringLiteral("Database version %1 is later than this program can read.").arg(aStored));
}

// What PRAGMA quick_check finds other than "ok". A file that is not SQLite, or too damaged to
// be checked, raises SQLite's own error here.
QStringList pageProblems(TkSQLiteDatabase& aDB)
{
    QStringList problems;
    TkScopedStatement check(aDB, QStringLiteral("PRAGMA quick_check;"));
    while (check->StepRow()) {
        const QString line = check->ColumnText(0);
        if (line != QLatin1String("ok"))
            problems << line;
    }
    return problems;
}

[[noreturn]] void raiseDamaged(const QString& aFileName, const QStringList& aProblems)
{
    throw EkPersistent(QStringLiteral("Error opening file."),
                       QStringLiteral("\"%1\" is damaged: %2")
                           .arg(aFileName, aProblems.join(QStringLiteral("; "))));
}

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

// The names of a pragma's rows for aName, as SQLite spells them ("SELECT name FROM
// pragma_table_info(@Name)", say).
QStringList namesOf(TkSQLiteDatabase& aDB, const QString& aSQL, const QString& aName)
{
    QStringList names;
    TkScopedStatement select(aDB, aSQL);
    select->BindText(QStringLiteral("@Name"), aName);
    while (select->StepRow())
        names << select->ColumnText(0);
    return names;
}

bool containsName(const QStringList& aNames, const QString& aName)
{
    return aNames.contains(aName, Qt::CaseInsensitive);
}

} // namespace

// The check's own connection lives and dies on the worker; what it found waits here.
struct TkDatabase::CheckAside {
    std::thread worker;
    QStringList problems;
    std::exception_ptr failure;
};

TkDatabase::TkDatabase() = default;

TkDatabase::~TkDatabase()
{
    Close();
}

void TkDatabase::Open(const QString& aFileName)
{
    open(aFileName, false);
}

void TkDatabase::OpenHoldingSchema(const QString& aFileName)
{
    open(aFileName, true);
}

void TkDatabase::open(const QString& aFileName, bool aHoldSchema)
{
    fSQLiteDB.Open(aFileName);
    try {
        Execute(QStringLiteral("PRAGMA foreign_keys = true;"));
        // The check comes before anything is read from the file or written into it: a file
        // that is not SQLite, or whose pages are damaged, is refused. Run aside, it comes
        // before anything is written, and FinishCheck raises its finding before any error of
        // the reading that went on meanwhile.
        // (Only with an SQLite built for threads: the check's connection lives on another.)
        bool aside = aHoldSchema && checksWhileReading() && sqlite3_threadsafe() != 0;
        if (aside)
            Execute(QStringLiteral("PRAGMA query_only = true;"));
        else
            checkIntegrity();
        TkScopedStatement count(fSQLiteDB, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        bool holdsTables = false;
        try {
            holdsTables = count->StepRow() && count->ColumnInt(0) > 0;
        } catch (...) {
            // Not SQLite, or too damaged to be read at all: the check says so as it would
            // have said first.
            if (aside)
                checkIntegrity();
            throw;
        }
        // A new or empty file is checked here at once (nothing to check, and its schema step
        // must write). Otherwise the first read has replayed any journal a writer killed
        // part-way left beside the file, which the check's read-only connection could not
        // do; should one appear all the same, the check fails aside and FinishCheck runs it
        // again on this connection.
        if (aside && !holdsTables) {
            aside = false;
            Execute(QStringLiteral("PRAGMA query_only = false;"));
            checkIntegrity();
        }
        if (aside)
            startCheckAside();
        count->Reset();
        if (holdsTables && !doRecogniseFile())
            throw EkPersistent(QStringLiteral("Error opening file."));
        if (holdsTables)
            doCheckFile();
        if (!aside) {
            makeSchema(aHoldSchema);
        } else {
            try {
                makeSchema(aHoldSchema);
            } catch (...) {
                // The step rolled back whatever it did; it may have failed only because it
                // has to write (a new file, a version to stamp). Once the check has passed
                // it runs again, and its own errors are raised then.
                FinishCheck();
                makeSchema(aHoldSchema);
            }
        }
    } catch (...) {
        CloseAfterFailure(std::current_exception());
    }
}

void TkDatabase::CloseAfterFailure(std::exception_ptr aFailure)
{
    try {
        FinishCheck();
    } catch (...) {
        aFailure = std::current_exception();
    }
    const QString fileName = FileName();
    Close();
    try {
        std::rethrow_exception(aFailure);
    } catch (const std::exception& e) {
        // Another program kept the file locked for longer than a connection waits.
        if (TkSQLiteDatabase::IsLockedError(e))
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("\"%1\" is locked by another program that is "
                                              "writing to it; it can be opened once that "
                                              "program is done.")
                                   .arg(QDir::toNativeSeparators(fileName)));
        throw;
    }
}

void TkDatabase::checkIntegrity()
{
    const QStringList problems = pageProblems(fSQLiteDB);
    if (!problems.isEmpty())
        raiseDamaged(FileName(), problems);
}

void TkDatabase::startCheckAside()
{
    fCheckAside = std::make_unique<CheckAside>();
    CheckAside* check = fCheckAside.get();
    try {
        check->worker = std::thread([check, fileName = FileName()] {
            try {
                TkSQLiteDatabase connection;
                connection.OpenForReading(fileName);
                check->problems = pageProblems(connection);
            } catch (...) {
                check->failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the check runs here, first, as for any other type.
        fCheckAside.reset();
        Execute(QStringLiteral("PRAGMA query_only = false;"));
        checkIntegrity();
    }
}

void TkDatabase::FinishCheck()
{
    if (!fCheckAside)
        return;
    const std::unique_ptr<CheckAside> check = std::move(fCheckAside);
    if (check->worker.joinable())
        check->worker.join();
    if (check->failure) {
        // The check's own connection could not do it (its open, or a journal that only a
        // connection that may write can replay): it runs here, as it would have first.
        checkIntegrity();
    }
    if (!check->problems.isEmpty())
        raiseDamaged(FileName(), check->problems);
    Execute(QStringLiteral("PRAGMA query_only = false;"));
}

void TkDatabase::dropCheckAside() noexcept
{
    if (!fCheckAside)
        return;
    if (fCheckAside->worker.joinable())
        fCheckAside->worker.join();
    fCheckAside.reset();
}

void TkDatabase::CommitSchema()
{
    FinishCheck();
    if (!fSchemaPending)
        return;
    Execute(QStringLiteral("RELEASE Schema;"));
    fSchemaPending = false;
}

void TkDatabase::Close()
{
    dropCheckAside();
    if (fSchemaPending) {
        fSchemaPending = false;
        // Closing would roll the schema's changes back as well; saying so keeps it plain.
        try {
            Execute(QStringLiteral("ROLLBACK;"));
        } catch (...) {
        }
    }
    fSQLiteDB.Close();
}

bool TkDatabase::FileWritable() const
{
    if (!IsOpen() || fSQLiteDB.ReadOnly())
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(FileName()).absolutePath());
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

void TkDatabase::MakeSchema()
{
    makeSchema(false);
}

void TkDatabase::makeSchema(bool aHoldSchema)
{
    // Outside any transaction the savepoint starts one; a failure then rolls all of it
    // back, so a refused file keeps even its header's change counter.
    const bool outermost = fSQLiteDB.InAutocommit();
    Execute(QStringLiteral("SAVEPOINT Schema;"));
    try {
        // A file of a newer program is refused before a table is created in it.
        if (!acceptsNewerVersions() && tableExists(QStringLiteral("_DBInfo"))) {
            const int stored = checkDBVersion();
            if (stored > GetVersion())
                raiseNewerVersion(stored);
        }
        makeTables();
        runSchemaLoop();
    } catch (...) {
        try {
            if (outermost) {
                Execute(QStringLiteral("ROLLBACK;"));
            } else {
                Execute(QStringLiteral("ROLLBACK TO Schema;"));
                Execute(QStringLiteral("RELEASE Schema;"));
            }
        } catch (...) {
            if (!fSQLiteDB.InAutocommit()) {
                try {
                    Execute(QStringLiteral("ROLLBACK;"));
                } catch (...) {
                }
            }
        }
        throw;
    }
    if (aHoldSchema && outermost)
        fSchemaPending = true;
    else
        Execute(QStringLiteral("RELEASE Schema;"));
}

void TkDatabase::runSchemaLoop()
{
    const int target = GetVersion();
    int stored = checkDBVersion();
    while (stored != target) {
        if (stored > target && !acceptsNewerVersions())
            raiseNewerVersion(stored);
        upgradeDB();
        const int reached = checkDBVersion();
        // Every step must bring the version nearer: up from an older file, and for a type
        // that takes newer files, from such a file straight to this program's version.
        const bool nearer = stored < target ? reached > stored : reached == target;
        if (!nearer)
            throw EkPersistent(
                QStringLiteral("Database version %1 cannot be upgraded.").arg(stored));
        stored = reached;
    }
}

void TkDatabase::makeTables()
{
    Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS _DBInfo (DBVersion)"));
    doMakeTables();
}

int TkDatabase::checkDBVersion()
{
    TkScopedStatement select(fSQLiteDB, QStringLiteral("SELECT DBVersion FROM _DBInfo"));
    if (select->StepRow())
        return select->ColumnInt(0);
    return 0;
}

void TkDatabase::writeDBVersion(int aVersion)
{
    Execute(QStringLiteral("DELETE FROM _DBInfo"));
    TkScopedStatement insert(fSQLiteDB,
                             QStringLiteral("INSERT INTO _DBInfo (DBVersion) VALUES (@DBVersion)"));
    insert->BindInt(QStringLiteral("@DBVersion"), aVersion);
    insert->StepDone();
}

void TkDatabase::addTableColumn(const QString& aTableName, const QString& aColName)
{
    try {
        Execute(QStringLiteral("ALTER TABLE ") + aTableName + QStringLiteral(" ADD COLUMN ") +
                aColName + QStringLiteral(";"));
    } catch (const EkSQLite3& e) {
        if (!e.message().contains(QStringLiteral("duplicate column name")))
            throw;
    }
}

void TkDatabase::checkKeyIndex(const QString& aTable, const QString& aKey)
{
    TkSQLiteDatabase& db = fSQLiteDB;
    if (sqlite3_create_function_v2(db.handle(), kKeySum, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, nullptr, keySumStep, keySumFinal,
                                   nullptr) != SQLITE_OK)
        throw EkPersistent(QStringLiteral("Error opening file."),
                           QStringLiteral("The file's indexes cannot be checked."));
    const QString index = QStringLiteral("sqlite_autoindex_%1_1").arg(aTable);
    bool indexed = false;
    {
        TkScopedStatement select(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = "
                                                    "'index' AND name = @Name AND tbl_name = "
                                                    "@Table"));
        select->BindText(QStringLiteral("@Name"), index);
        select->BindText(QStringLiteral("@Table"), aTable);
        indexed = select->StepRow();
    }
    if (!indexed)
        throw EkPersistent(QStringLiteral("Error opening file."),
                           QStringLiteral("\"%1\" is damaged: the table %2 has no index of its "
                                          "keys.")
                               .arg(FileName(), aTable));
    if (keySum(db, aTable, aKey, QStringLiteral("NOT INDEXED")) !=
        keySum(db, aTable, aKey, QStringLiteral("INDEXED BY ") + index))
        throw EkPersistent(QStringLiteral("Error opening file."),
                           QStringLiteral("\"%1\" is damaged: the index of the table %2 does "
                                          "not agree with its rows.")
                               .arg(FileName(), aTable));
}

void TkDatabase::checkTableColumns(const QString& aTable, const QStringList& aColumns)
{
    const QString tableColumns = QStringLiteral("SELECT name FROM pragma_table_info(@Name)");
    const QStringList columns = namesOf(fSQLiteDB, tableColumns, aTable);
    for (const QString& column : aColumns) {
        if (!containsName(columns, column))
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("\"%1\" is damaged: the table %2 has no column %3.")
                                   .arg(FileName(), aTable, column));
    }
    // A foreign key's target must be a table of the file, and its column that table's key:
    // SQLite refuses every write of the table otherwise.
    TkScopedStatement keys(fSQLiteDB,
                           QStringLiteral("SELECT \"table\", \"to\" FROM "
                                          "pragma_foreign_key_list(@Name)"));
    keys->BindText(QStringLiteral("@Name"), aTable);
    while (keys->StepRow()) {
        const QString target = keys->ColumnText(0);
        const QString column = keys->ColumnText(1);
        bool targetFound = false;
        {
            TkScopedStatement table(fSQLiteDB,
                                    QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = "
                                                   "'table' AND name = @Name COLLATE NOCASE"));
            table->BindText(QStringLiteral("@Name"), target);
            targetFound = table->StepRow();
        }
        if (!targetFound)
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("\"%1\" is damaged: a foreign key of the table %2 "
                                              "names the table %3, which the file does not "
                                              "hold.")
                                   .arg(FileName(), aTable, target));
        const QStringList primaryKey = namesOf(
            fSQLiteDB,
            QStringLiteral("SELECT name FROM pragma_table_info(@Name) WHERE pk > 0 ORDER BY pk"),
            target);
        bool isKey = column.isEmpty() ? !primaryKey.isEmpty()
                                      : primaryKey.size() == 1 &&
                                            primaryKey.front().compare(column,
                                                                       Qt::CaseInsensitive) == 0;
        if (!isKey && !column.isEmpty()) {
            const QStringList unique = namesOf(
                fSQLiteDB,
                QStringLiteral("SELECT name FROM pragma_index_list(@Name) WHERE \"unique\" AND "
                               "NOT partial"),
                target);
            for (const QString& index : unique) {
                const QStringList indexed = namesOf(
                    fSQLiteDB, QStringLiteral("SELECT name FROM pragma_index_info(@Name)"), index);
                if (indexed.size() == 1 &&
                    indexed.front().compare(column, Qt::CaseInsensitive) == 0) {
                    isKey = true;
                    break;
                }
            }
        }
        if (!isKey)
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("\"%1\" is damaged: a foreign key of the table %2 "
                                              "names the column %3 of the table %4, which is not "
                                              "its key.")
                                   .arg(FileName(), aTable,
                                        column.isEmpty() ? QStringLiteral("(primary key)")
                                                         : column,
                                        target));
    }
}

bool TkDatabase::tableExists(const QString& aTableName)
{
    TkScopedStatement select(
        fSQLiteDB,
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = @Name"));
    select->BindText(QStringLiteral("@Name"), aTableName);
    return select->StepRow();
}

void TkDatabase::Execute(const QString& aSQL)
{
    fSQLiteDB.Execute(aSQL);
}

TkSQLiteStatement& TkDatabase::Prepare(const QString& aSQL)
{
    return fSQLiteDB.Prepare(aSQL);
}

// The savepoint statements run for every row that is saved: kept prepared.
void TkDatabase::runKept(const QString& aSQL)
{
    TkCachedStatement statement(fSQLiteDB, aSQL);
    statement->StepDone();
}

void TkDatabase::BeginNested()
{
    const bool beginsTransaction = fChangeCheck && fSQLiteDB.InAutocommit();
    runKept(QStringLiteral("SAVEPOINT Nested;"));
    if (!beginsTransaction)
        return;
    try {
        fChangeCheck();
    } catch (...) {
        // The savepoint began the transaction, and nothing of the change is written yet.
        rollbackTransaction();
        throw;
    }
}

void TkDatabase::rollbackTransaction() noexcept
{
    if (fSQLiteDB.InAutocommit())
        return;
    try {
        Execute(QStringLiteral("ROLLBACK;"));
    } catch (...) {
    }
}

void TkDatabase::SetChangeCheck(std::function<void()> aCheck)
{
    fChangeCheck = std::move(aCheck);
}

void TkDatabase::CommitNested()
{
    runKept(QStringLiteral("RELEASE Nested;"));
}

void TkDatabase::RollbackNested()
{
    runKept(QStringLiteral("ROLLBACK TO Nested;"));
}

void TkDatabase::AbandonNested() noexcept
{
    if (!IsOpen())
        return;
    try {
        RollbackNested();
    } catch (...) {
        // The level cannot be rolled back (SQLite may already have ended the whole
        // transaction). Releasing it now could commit the failed writes, so the whole
        // transaction is rolled back instead; outer levels then find no savepoint.
        rollbackTransaction();
        return;
    }
    try {
        CommitNested();
    } catch (...) {
        // The release of the level that began the transaction is its commit, and a commit that
        // fails (refused by a hook, say, or kept waiting by another connection) leaves SQLite
        // inside the transaction: every later change would then be written into it and never
        // committed. Everything in it is rolled back already, so it is ended here.
        rollbackTransaction();
    }
}

void TkDatabase::RefuseSaves(const QString& aMessage, const QString& aCause)
{
    fRefusal = aMessage;
    fRefusalCause = aCause;
}

void TkDatabase::AllowSaves()
{
    fRefusal.clear();
    fRefusalCause.clear();
}

void TkDatabase::CheckSavesAllowed() const
{
    if (!fRefusal.isEmpty())
        throw EkPersistent(fRefusal, fRefusalCause);
}

void TkDatabase::BindGUID(TkSQLiteStatement& aStmt, const QString& aParamName, const TkGUID& aGUID)
{
    char bytes[16];
    kGuidToBytes(aGUID, bytes);
    aStmt.BindBlob(aParamName, bytes, 16);
}

void TkDatabase::BindMemoryStream(TkSQLiteStatement& aStmt, const QString& aParamName,
                                  const QByteArray& aStream)
{
    aStmt.BindBlob(aParamName, aStream);
}

void TkDatabase::BindPersistent(TkSQLiteStatement& aStmt, const QString& aParamName,
                                const TkPersistent* aPersistent)
{
    if (!aPersistent)
        throw EkInvalidPointer(QStringLiteral("Persistent object not assigned"));
    // Blobs are copied when they are bound, so the buffer is free again at once; a record
    // that fails half-way is never bound.
    fScratch.rewind();
    aPersistent->SaveToStream(fScratch);
    aStmt.BindBlob(aParamName, fScratch.constData(), static_cast<int>(fScratch.size()));
}

TkGUID TkDatabase::ColumnGUID(const TkSQLiteStatement& aStmt, int aColIdx) const
{
    if (aStmt.ColumnType(aColIdx) != SQLITE_BLOB)
        return TkGUID();
    const void* data = aStmt.ColumnBlob(aColIdx);
    if (!data || aStmt.ColumnBytes(aColIdx) < 16)
        return TkGUID();
    return kGuidFromBytes(static_cast<const char*>(data));
}

TkGUID TkDatabase::ColumnKeyGUID(const TkSQLiteStatement& aStmt, int aColIdx,
                                 const QString& aTable) const
{
    if (aStmt.ColumnType(aColIdx) != SQLITE_BLOB || aStmt.ColumnBytes(aColIdx) != 16)
        throw EkPersistent(QStringLiteral("Error opening file."),
                           QStringLiteral("A row of %1 has a key that is not a GUID.").arg(aTable));
    return ColumnGUID(aStmt, aColIdx);
}

QByteArray TkDatabase::ColumnMemoryStream(const TkSQLiteStatement& aStmt, int aColIdx) const
{
    return aStmt.ColumnByteArray(aColIdx);
}

void TkDatabase::ColumnPersistent(const TkSQLiteStatement& aStmt, int aColIdx,
                                  TkPersistent* aPersistent) const
{
    if (!aPersistent)
        throw EkInvalidPointer(QStringLiteral("Persistent object not assigned"));
    // Read in place from SQLite's copy of the blob, which lives until the statement steps
    // again or is reset: a record is read whole within this call.
    const auto* data = static_cast<const char*>(aStmt.ColumnBlob(aColIdx));
    const int size = aStmt.ColumnBytes(aColIdx);
    aPersistent->LoadFromBytes(data && size > 0 ? QByteArray::fromRawData(data, size)
                                                : QByteArray());
}
