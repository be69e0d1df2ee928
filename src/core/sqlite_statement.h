#pragma once
// A thin binding over the SQLite 3 C library: one connection and the statements
// prepared on it. The connection owns its statements and finalizes every one of them
// before it closes, so a statement never outlives the handle it was prepared on.
//
// Failures of open, execute, prepare and bind raise EkSQLite3 with
// "SQLite3 error: " and SQLite's own message; Step returns SQLite's result code and
// never raises. StepRow and StepDone are the checked forms of Step.
#include <sqlite3.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <exception>
#include <memory>
#include <vector>

class TkSQLiteDatabase;

class TkSQLiteStatement {
public:
    ~TkSQLiteStatement();
    TkSQLiteStatement(const TkSQLiteStatement&) = delete;
    TkSQLiteStatement& operator=(const TkSQLiteStatement&) = delete;

    // One step: SQLITE_ROW (100) for a row, SQLITE_DONE (101) at the end, or an error code.
    int Step();
    // One step: true for a row, false at the end; any other result raises.
    bool StepRow();
    // Runs the statement to its end (rows are passed over); any error raises. Used for
    // writes, so that a failed INSERT never passes for a successful one.
    void StepDone();
    // Back to before the first step; bindings are kept.
    void Reset();
    void ClearBindings();

    // Parameters are looked up by their full name, leading sign included ("@DBVersion").
    // Binding to a statement that has been stepped resets it first. Blobs are copied
    // by SQLite at once; an empty blob is bound as a zero-length blob, never as NULL.
    void BindBlob(const QString& aParamName, const QByteArray& aData);
    void BindBlob(const QString& aParamName, const void* aData, int aSize);
    void BindInt(const QString& aParamName, int aValue);
    void BindInt64(const QString& aParamName, qint64 aValue);
    void BindDouble(const QString& aParamName, double aValue);
    void BindText(const QString& aParamName, const QString& aValue);
    void BindNull(const QString& aParamName);
    // The index of a named parameter, 0 when the statement has none of that name.
    int ParamIndex(const QString& aParamName) const;

    // Columns of the current row, 0-based.
    int ColumnCount() const;
    int ColumnType(
        int aColIdx) const; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    bool ColumnIsNull(int aColIdx) const { return ColumnType(aColIdx) == SQLITE_NULL; }
    int ColumnInt(int aColIdx) const;
    qint64 ColumnInt64(int aColIdx) const;
    double ColumnDouble(int aColIdx) const;
    QString ColumnText(int aColIdx) const;
    // The blob's first byte (nullptr for NULL or an empty blob); valid until the next
    // step, reset or column read of another type. Read it before ColumnBytes.
    const void* ColumnBlob(int aColIdx) const;
    int ColumnBytes(int aColIdx) const;
    // A copy of the column's blob bytes (empty for NULL).
    QByteArray ColumnByteArray(int aColIdx) const;

    QString SQL() const;
    sqlite3_stmt* handle() const { return fHandle; }

private:
    friend class TkSQLiteDatabase;
    TkSQLiteStatement(sqlite3* aDB, sqlite3_stmt* aHandle) : fDB(aDB), fHandle(aHandle) {}

    int bindIndex(const QString& aParamName);
    void checkBind(int aResult);
    [[noreturn]] void raiseStepError(int aResult);

    sqlite3* fDB;
    sqlite3_stmt* fHandle;
    bool fStepped = false;
};

class TkSQLiteDatabase {
public:
    // How long a call waits for another connection's lock (another program committing to the
    // file) before it fails with SQLite's "database is locked".
    static constexpr int kBusyTimeoutMs = 3000;

    TkSQLiteDatabase() = default;
    ~TkSQLiteDatabase();
    TkSQLiteDatabase(const TkSQLiteDatabase&) = delete;
    TkSQLiteDatabase& operator=(const TkSQLiteDatabase&) = delete;

    // Opens aFileName (passed to SQLite as UTF-8) for reading and writing, creating a
    // missing file; an open connection of this object is closed first. Every connection waits
    // for another connection's lock up to kBusyTimeoutMs.
    void Open(const QString& aFileName);
    // Opens an existing file for reading only; a missing file is not created but refused.
    void OpenForReading(const QString& aFileName);
    // Finalizes every statement, then closes the connection; closing a closed
    // connection does nothing. Never raises.
    void Close();
    bool IsOpen() const { return fHandle != nullptr; }
    // The name given to the last Open.
    QString FileName() const { return fFileName; }

    // Runs SQL text without results.
    void Execute(const QString& aSQL);
    // Prepares one statement. It belongs to the connection: callers never free it,
    // and it is finalized by Close (or earlier by Release).
    TkSQLiteStatement& Prepare(const QString& aSQL);
    // Finalizes one statement of this connection before Close; the reference dies.
    void Release(TkSQLiteStatement& aStatement);
    // Statements prepared and not yet finalized (kept ones included).
    qsizetype StatementCount() const { return static_cast<qsizetype>(fStatements.size()); }
    // Statements kept prepared for reuse (TkCachedStatement).
    qsizetype CachedStatementCount() const { return fCache.size(); }

    // While one lives, scoped statements (TkScopedStatement) are kept prepared as cached ones
    // are: a load that reads row by row through them compiles each text once instead of once
    // per row. When the last one ends, the statements kept for scoped use are finalized again.
    class KeepScopedStatements {
    public:
        explicit KeepScopedStatements(TkSQLiteDatabase& aDB);
        ~KeepScopedStatements();
        KeepScopedStatements(const KeepScopedStatements&) = delete;
        KeepScopedStatements& operator=(const KeepScopedStatements&) = delete;

    private:
        TkSQLiteDatabase& fDB;
    };

    // SQLite's message for the last failed call on this connection.
    QString ErrorMessage() const;
    // Whether aError is the failure of a call that found the file locked by another connection
    // for longer than it waits (SQLITE_BUSY).
    static bool IsLockedError(const std::exception& aError);
    // True while no transaction is open.
    bool InAutocommit() const;
    // The rows inserted, updated or deleted through this connection since it opened, those
    // rolled back since included; 0 while it is closed.
    qint64 TotalChanges() const;
    // Whether the connection reads the file only: SQLite opens a file that it may not write
    // for reading (a read-only file, a read-only file system). False while it is closed.
    bool ReadOnly() const;
    sqlite3* handle() const { return fHandle; }

private:
    friend class TkCachedStatement;
    void open(const QString& aFileName, int aFlags);
    friend class TkScopedStatement;
    struct CacheEntry {
        TkSQLiteStatement* statement = nullptr;
        bool inUse = false;
    };

    void checkConnected() const;
    // The kept statement of aSQL, prepared on first use; nullptr when it is in use already
    // (the caller then prepares one of its own).
    TkSQLiteStatement* takeCached(const QString& aSQL);
    // Resets the statement, clears its bindings and marks it free again.
    void giveBackCached(const QString& aSQL) noexcept;

    sqlite3* fHandle = nullptr;
    QString fFileName;
    std::vector<std::unique_ptr<TkSQLiteStatement>> fStatements;
    // Kept statements by their SQL text; each is also one of fStatements.
    QHash<QString, CacheEntry> fCache;
    // Counts the connection's closes, so that a guard outliving one touches nothing.
    quint64 fCloseCount = 0;
    // Living KeepScopedStatements, and the texts kept for scoped statements meanwhile.
    int fKeepScoped = 0;
    std::vector<QString> fScopedKept;
};

// A statement prepared for one use and finalized when the guard ends, so that it
// neither piles up on the connection nor keeps a read open after its last row. While the
// connection keeps scoped statements (KeepScopedStatements), it is a kept one instead, reset
// and cleared when the guard ends.
class TkScopedStatement {
public:
    TkScopedStatement(TkSQLiteDatabase& aDB, const QString& aSQL);
    ~TkScopedStatement();
    TkScopedStatement(const TkScopedStatement&) = delete;
    TkScopedStatement& operator=(const TkScopedStatement&) = delete;

    TkSQLiteStatement& operator*() const { return *fStatement; }
    TkSQLiteStatement* operator->() const { return fStatement; }

private:
    TkSQLiteDatabase& fDB;
    QString fSQL;
    TkSQLiteStatement* fStatement = nullptr;
    bool fKept = false;
    quint64 fCloseCount;
};

// A statement run again and again with the same SQL text (one row's read or write, a
// savepoint): the connection keeps it prepared, so it is compiled once per connection rather
// than once per row. The guard hands it out ready for binding and, when it ends, resets it
// and clears its bindings, so that it neither keeps a read open nor holds a bound blob. The
// kept statement still belongs to the connection and is finalized when it closes. A guard
// asked for a statement that an enclosing guard holds gets one of its own, released when
// it ends.
class TkCachedStatement {
public:
    TkCachedStatement(TkSQLiteDatabase& aDB, const QString& aSQL);
    ~TkCachedStatement();
    TkCachedStatement(const TkCachedStatement&) = delete;
    TkCachedStatement& operator=(const TkCachedStatement&) = delete;

    TkSQLiteStatement& operator*() const { return *fStatement; }
    TkSQLiteStatement* operator->() const { return fStatement; }

private:
    TkSQLiteDatabase& fDB;
    QString fSQL;
    TkSQLiteStatement* fStatement = nullptr;
    bool fOwn = false; // prepared for this guard alone
    quint64 fCloseCount;
};

// Raises EkSQLite3 with "SQLite3 error: " followed by aMessage.
[[noreturn]] void kRaiseSQLite3(const QString& aMessage);
