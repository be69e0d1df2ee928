#include "core/tk_database.h"

#include "core/ek_exception.h"
#include "core/tk_persistent.h"

#include <QStringList>

#include <exception>
#include <system_error>
#include <thread>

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
        if (holdsTables && !aside)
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
    Close();
    std::rethrow_exception(aFailure);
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
    runKept(QStringLiteral("SAVEPOINT Nested;"));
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
        if (!fSQLiteDB.InAutocommit()) {
            try {
                Execute(QStringLiteral("ROLLBACK;"));
            } catch (...) {
            }
        }
        return;
    }
    try {
        CommitNested();
    } catch (...) {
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
