#include "core/tk_database.h"

#include "core/ek_exception.h"
#include "core/tk_persistent.h"

#include <QStringList>

namespace {

[[noreturn]] void raiseNewerVersion(int aStored)
{
    throw EkVersionTooNew(
        QStringLiteral("Database version %1 is later than this program can read.").arg(aStored));
}

} // namespace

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
        // The check is the first access to the file: a file that is not SQLite, or whose
        // pages are damaged, is refused here, before anything is read from it or written.
        checkIntegrity();
        TkScopedStatement count(fSQLiteDB, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        const bool holdsTables = count->StepRow() && count->ColumnInt(0) > 0;
        count->Reset();
        if (holdsTables && !doRecogniseFile())
            throw EkPersistent(QStringLiteral("Error opening file."));
        makeSchema(aHoldSchema);
    } catch (...) {
        Close();
        throw;
    }
}

void TkDatabase::checkIntegrity()
{
    // A file that is not SQLite, or too damaged to be checked, raises SQLite's own error here.
    QStringList problems;
    {
        TkScopedStatement check(fSQLiteDB, QStringLiteral("PRAGMA quick_check;"));
        while (check->StepRow()) {
            const QString line = check->ColumnText(0);
            if (line != QLatin1String("ok"))
                problems << line;
        }
    }
    if (!problems.isEmpty())
        throw EkPersistent(QStringLiteral("Error opening file."),
                           QStringLiteral("\"%1\" is damaged: %2")
                               .arg(FileName(), problems.join(QStringLiteral("; "))));
}

void TkDatabase::CommitSchema()
{
    if (!fSchemaPending)
        return;
    Execute(QStringLiteral("RELEASE Schema;"));
    fSchemaPending = false;
}

void TkDatabase::Close()
{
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

QByteArray TkDatabase::ColumnMemoryStream(const TkSQLiteStatement& aStmt, int aColIdx) const
{
    return aStmt.ColumnByteArray(aColIdx);
}

void TkDatabase::ColumnPersistent(const TkSQLiteStatement& aStmt, int aColIdx,
                                  TkPersistent* aPersistent) const
{
    if (!aPersistent)
        throw EkInvalidPointer(QStringLiteral("Persistent object not assigned"));
    aPersistent->LoadFromBytes(aStmt.ColumnByteArray(aColIdx));
}
