/*
 * Wraps an SQLite connection and its prepared statements, raising EkSQLite3 with SQLite's own
 * message on failure. The database owns each statement it prepares in fStatements and finalizes
 * them all on Close; callers only borrow them by reference. A cache keyed by SQL text lends one
 * statement per text at a time through takeCached and giveBackCached. TkCachedStatement uses that
 * cache, and so does TkScopedStatement while a KeepScopedStatements guard lives. fCloseCount lets
 * these holders see that Close already finalized their statement.
 */
#include "core/sqlite_statement.h"

#include "core/ek_exception.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

void kRaiseSQLite3(const QString& aMessage)
{
    // Each error this file raises passes through here, so its message starts with "SQLite3 error:
    // "; IsLockedError compares against that form.
    throw EkSQLite3(QStringLiteral("SQLite3 error: ") + aMessage);
}

namespace {

QString messageOf(sqlite3* aDB, int aResult)
{
    // With a connection, its last error text is used; without one, only the generic text for the
    // result code is available.
    if (aDB)
        return QString::fromUtf8(sqlite3_errmsg(aDB));
    return QString::fromUtf8(sqlite3_errstr(aResult));
}

} // namespace

// ---------------------------------------------------------------------------------------
// TkSQLiteStatement

TkSQLiteStatement::~TkSQLiteStatement()
{
    sqlite3_finalize(fHandle);
}

int TkSQLiteStatement::Step()
{
    // Marks that the next bind must reset first, because SQLite refuses binds on a statement that
    // has run and not been reset.
    fStepped = true;
    return sqlite3_step(fHandle);
}

bool TkSQLiteStatement::StepRow()
{
    const int result = Step();
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // raiseStepError always throws, so no value follows it.
    raiseStepError(result);
}

void TkSQLiteStatement::StepDone()
{
    // Steps until SQLITE_DONE, discarding any rows produced; any other result raises.
    while (true) {
        const int result = Step();
        if (result == SQLITE_DONE)
            return;
        if (result != SQLITE_ROW)
            raiseStepError(result);
    }
}

void TkSQLiteStatement::raiseStepError(int aResult)
{
    // The message is read before the reset, since resetting may change what the connection reports
    // as its last error.
    const QString message = messageOf(fDB, aResult);
    // A failed statement is reset at once so that it holds no lock and no open write.
    sqlite3_reset(fHandle);
    fStepped = false;
    kRaiseSQLite3(message);
}

void TkSQLiteStatement::Reset()
{
    sqlite3_reset(fHandle);
    fStepped = false;
}

void TkSQLiteStatement::ClearBindings()
{
    sqlite3_clear_bindings(fHandle);
}

int TkSQLiteStatement::ParamIndex(const QString& aParamName) const
{
    return sqlite3_bind_parameter_index(fHandle, aParamName.toUtf8().constData());
}

int TkSQLiteStatement::bindIndex(const QString& aParamName)
{
    // Binding after stepping resets first, so a caller can bind new values after reading rows
    // without calling Reset. Earlier bindings stay until they are replaced or cleared.
    if (fStepped)
        Reset();
    return ParamIndex(aParamName); // an unknown name gives 0: the bind fails with SQLite's message
}

void TkSQLiteStatement::checkBind(int aResult)
{
    if (aResult != SQLITE_OK)
        kRaiseSQLite3(messageOf(fDB, aResult));
}

void TkSQLiteStatement::BindBlob(const QString& aParamName, const QByteArray& aData)
{
    BindBlob(aParamName, aData.constData(), static_cast<int>(aData.size()));
}

void TkSQLiteStatement::BindBlob(const QString& aParamName, const void* aData, int aSize)
{
    const int index = bindIndex(aParamName);
    // A size of zero or less binds a zero-length blob rather than NULL, so an empty QByteArray is
    // stored as an empty blob. SQLITE_TRANSIENT makes SQLite copy the bytes, so aData need not
    // outlive the call.
    if (aSize <= 0)
        checkBind(sqlite3_bind_zeroblob(fHandle, index, 0));
    else
        checkBind(sqlite3_bind_blob(fHandle, index, aData, aSize, SQLITE_TRANSIENT));
}

void TkSQLiteStatement::BindInt(const QString& aParamName, int aValue)
{
    checkBind(sqlite3_bind_int(fHandle, bindIndex(aParamName), aValue));
}

void TkSQLiteStatement::BindInt64(const QString& aParamName, qint64 aValue)
{
    checkBind(sqlite3_bind_int64(fHandle, bindIndex(aParamName), aValue));
}

void TkSQLiteStatement::BindDouble(const QString& aParamName, double aValue)
{
    checkBind(sqlite3_bind_double(fHandle, bindIndex(aParamName), aValue));
}

void TkSQLiteStatement::BindText(const QString& aParamName, const QString& aValue)
{
    const int index = bindIndex(aParamName);
    // Bound as UTF-8 with its byte length. SQLite copies the bytes because this temporary buffer
    // dies on return.
    const QByteArray text = aValue.toUtf8();
    checkBind(sqlite3_bind_text(fHandle, index, text.constData(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
}

void TkSQLiteStatement::BindNull(const QString& aParamName)
{
    checkBind(sqlite3_bind_null(fHandle, bindIndex(aParamName)));
}

int TkSQLiteStatement::ColumnCount() const
{
    return sqlite3_column_count(fHandle);
}

int TkSQLiteStatement::ColumnType(int aColIdx) const
{
    return sqlite3_column_type(fHandle, aColIdx);
}

int TkSQLiteStatement::ColumnInt(int aColIdx) const
{
    return sqlite3_column_int(fHandle, aColIdx);
}

qint64 TkSQLiteStatement::ColumnInt64(int aColIdx) const
{
    return sqlite3_column_int64(fHandle, aColIdx);
}

double TkSQLiteStatement::ColumnDouble(int aColIdx) const
{
    return sqlite3_column_double(fHandle, aColIdx);
}

QString TkSQLiteStatement::ColumnText(int aColIdx) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fHandle, aColIdx));
    // The size is read after the text, so it counts the UTF-8 bytes just produced. A NULL column
    // gives a null QString.
    const int size = sqlite3_column_bytes(fHandle, aColIdx);
    return text ? QString::fromUtf8(text, size) : QString();
}

const void* TkSQLiteStatement::ColumnBlob(int aColIdx) const
{
    return sqlite3_column_blob(fHandle, aColIdx);
}

int TkSQLiteStatement::ColumnBytes(int aColIdx) const
{
    return sqlite3_column_bytes(fHandle, aColIdx);
}

QByteArray TkSQLiteStatement::ColumnByteArray(int aColIdx) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(fHandle, aColIdx));
    const int size = sqlite3_column_bytes(fHandle, aColIdx);
    // A NULL column and an empty blob both give an empty QByteArray.
    if (!data || size <= 0)
        return QByteArray();
    return QByteArray(data, size);
}

QString TkSQLiteStatement::SQL() const
{
    return QString::fromUtf8(sqlite3_sql(fHandle));
}

// ---------------------------------------------------------------------------------------
// TkSQLiteDatabase

TkSQLiteDatabase::~TkSQLiteDatabase()
{
    Close();
}

void TkSQLiteDatabase::Open(const QString& aFileName)
{
    open(aFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void TkSQLiteDatabase::OpenForReading(const QString& aFileName)
{
    open(aFileName, SQLITE_OPEN_READONLY);
}

void TkSQLiteDatabase::open(const QString& aFileName, int aFlags)
{
    // Any previous connection is closed first. The name is stored before opening, so it is kept
    // even when the open fails.
    Close();
    fFileName = aFileName;
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(aFileName.toUtf8().constData(), &handle, aFlags, nullptr);
    if (result != SQLITE_OK) {
        const QString message = messageOf(handle, result);
        // SQLite may hand back a handle even when the open fails; that handle is closed only after
        // its message has been read.
        sqlite3_close_v2(handle);
        kRaiseSQLite3(message);
    }
    // Makes a locked database wait up to kBusyTimeoutMs before a busy error comes back.
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    fHandle = handle;
}

void TkSQLiteDatabase::Close()
{
    // Raising the count tells each TkScopedStatement and TkCachedStatement made earlier that its
    // statement is gone.
    ++fCloseCount;
    fScopedKept.clear(); // kept for this connection only
    fCache.clear();
    // The cache and the scoped list only point into fStatements, so they are cleared first. Every
    // statement must be finalized before sqlite3_close, which fails while any statement remains.
    fStatements.clear(); // finalizes every statement first
    if (!fHandle)
        return;
    if (sqlite3_close(fHandle) != SQLITE_OK) {
        qCritical("SQLite connection to \"%s\" did not close cleanly: %s",
                  qUtf8Printable(fFileName), sqlite3_errmsg(fHandle));
        // sqlite3_close_v2 defers the final close until the remaining resources are freed, so the
        // handle is dropped either way.
        sqlite3_close_v2(fHandle);
    }
    fHandle = nullptr;
}

void TkSQLiteDatabase::checkConnected() const
{
    if (!fHandle)
        kRaiseSQLite3(QStringLiteral("database is not connected."));
}

void TkSQLiteDatabase::Execute(const QString& aSQL)
{
    checkConnected();
    char* error = nullptr;
    // Runs each statement in aSQL in turn and stops at the first failure. Its own error text is
    // preferred and has to be freed with sqlite3_free.
    const int result = sqlite3_exec(fHandle, aSQL.toUtf8().constData(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        const QString message =
            error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(result));
        sqlite3_free(error);
        kRaiseSQLite3(message);
    }
}

TkSQLiteStatement& TkSQLiteDatabase::Prepare(const QString& aSQL)
{
    checkConnected();
    const QByteArray text = aSQL.toUtf8();
    sqlite3_stmt* handle = nullptr;
    const int result = sqlite3_prepare_v2(fHandle, text.constData(), static_cast<int>(text.size()),
                                          &handle, nullptr);
    if (result != SQLITE_OK) {
        // On failure the handle may still be set, so it is finalized before raising with the
        // connection's message.
        sqlite3_finalize(handle);
        kRaiseSQLite3(ErrorMessage());
    }
    // Text holding only whitespace or comments prepares without error but yields no statement.
    if (!handle)
        kRaiseSQLite3(QStringLiteral("not an SQL statement."));
    // Each statement sits in its own allocation, so the returned reference stays valid until
    // Release or Close, however the vector grows.
    fStatements.push_back(
        std::unique_ptr<TkSQLiteStatement>(new TkSQLiteStatement(fHandle, handle)));
    return *fStatements.back();
}

void TkSQLiteDatabase::Release(TkSQLiteStatement& aStatement)
{
    const auto it = std::find_if(fStatements.begin(), fStatements.end(),
                                 [&aStatement](const auto& s) { return s.get() == &aStatement; });
    if (it == fStatements.end())
        return;
    // The statement is also dropped from the cache, so no cache entry points at a finalized
    // statement.
    for (auto kept = fCache.begin(); kept != fCache.end(); ++kept) {
        if (kept->statement == &aStatement) {
            fCache.erase(kept);
            break;
        }
    }
    fStatements.erase(it);
}

TkSQLiteStatement* TkSQLiteDatabase::takeCached(const QString& aSQL)
{
    const auto found = fCache.find(aSQL);
    if (found != fCache.end()) {
        // A cached statement serves one holder at a time; a second caller for the same text gets
        // nullptr and must prepare its own.
        if (found->inUse)
            return nullptr;
        found->inUse = true;
        return found->statement;
    }
    TkSQLiteStatement& statement = Prepare(aSQL);
    // A freshly prepared statement enters the cache already lent out.
    fCache.insert(aSQL, CacheEntry{&statement, true});
    return &statement;
}

void TkSQLiteDatabase::giveBackCached(const QString& aSQL) noexcept
{
    const auto found = fCache.find(aSQL);
    if (found == fCache.end())
        return;
    // Resetting and clearing the bindings leaves the statement ready for the next borrower, with
    // no values carried over from this use.
    found->statement->Reset();
    found->statement->ClearBindings();
    found->inUse = false;
}

TkSQLiteDatabase::KeepScopedStatements::KeepScopedStatements(TkSQLiteDatabase& aDB) : fDB(aDB)
{
    ++fDB.fKeepScoped;
}

TkSQLiteDatabase::KeepScopedStatements::~KeepScopedStatements()
{
    // Nested guards share one count; only the end of the outermost guard releases what the scoped
    // statements added to the cache.
    if (--fDB.fKeepScoped > 0)
        return;
    // Only what no guard holds now; a statement a guard holds stays kept.
    for (const QString& sql : std::exchange(fDB.fScopedKept, {})) {
        const auto found = fDB.fCache.find(sql);
        // A statement still lent out at this point stays cached, no longer listed, until Close or
        // an explicit Release.
        if (found != fDB.fCache.end() && !found->inUse)
            fDB.Release(*found->statement);
    }
}

// ---------------------------------------------------------------------------------------
// TkScopedStatement

TkScopedStatement::TkScopedStatement(TkSQLiteDatabase& aDB, const QString& aSQL)
    : fDB(aDB), fCloseCount(aDB.fCloseCount)
{
    // Without a guard, each scoped statement is prepared and finalized on every use. Under a guard
    // it is lent from the cache, so repeated scopes with the same SQL reuse one prepared
    // statement.
    if (fDB.fKeepScoped > 0) {
        const bool known = fDB.fCache.contains(aSQL);
        fStatement = fDB.takeCached(aSQL);
        if (fStatement) {
            fSQL = aSQL;
            fKept = true;
            // Only texts that this path added to the cache are listed. Entries that
            // TkCachedStatement put there therefore survive the guard's end.
            if (!known)
                fDB.fScopedKept.push_back(aSQL);
            return;
        }
    }
    // Used when no guard is active or when the cached statement is already lent out.
    fStatement = &fDB.Prepare(aSQL);
}

TkScopedStatement::~TkScopedStatement()
{
    if (fDB.fCloseCount != fCloseCount)
        return; // the connection closed meanwhile and finalized the statement
    if (!fKept)
        fDB.Release(*fStatement);
    else
        fDB.giveBackCached(fSQL);
}

// ---------------------------------------------------------------------------------------
// TkCachedStatement

TkCachedStatement::TkCachedStatement(TkSQLiteDatabase& aDB, const QString& aSQL)
    : fDB(aDB), fSQL(aSQL), fCloseCount(aDB.fCloseCount)
{
    fStatement = fDB.takeCached(fSQL);
    // The cached statement is busy with another holder, so an own statement is prepared and
    // released when this holder ends.
    if (!fStatement) {
        fStatement = &fDB.Prepare(fSQL);
        fOwn = true;
    }
}

TkCachedStatement::~TkCachedStatement()
{
    if (fDB.fCloseCount != fCloseCount)
        return; // the connection closed meanwhile and finalized the statement
    if (fOwn)
        fDB.Release(*fStatement);
    else
        fDB.giveBackCached(fSQL);
}

QString TkSQLiteDatabase::ErrorMessage() const
{
    if (!fHandle)
        return QStringLiteral("database is not connected.");
    return QString::fromUtf8(sqlite3_errmsg(fHandle));
}

bool TkSQLiteDatabase::IsLockedError(const std::exception& aError)
{
    const auto* sqlite = dynamic_cast<const EkSQLite3*>(&aError);
    // Matches only when the exception's message equals "SQLite3 error: " followed by SQLite's
    // generic text for SQLITE_BUSY.
    return sqlite && sqlite->message() == QStringLiteral("SQLite3 error: ") +
                                              QString::fromUtf8(sqlite3_errstr(SQLITE_BUSY));
}

bool TkSQLiteDatabase::InAutocommit() const
{
    // With no connection there is no open transaction, so this counts as autocommit.
    return !fHandle || sqlite3_get_autocommit(fHandle) != 0;
}

qint64 TkSQLiteDatabase::TotalChanges() const
{
    return fHandle ? static_cast<qint64>(sqlite3_total_changes64(fHandle)) : 0;
}

bool TkSQLiteDatabase::ReadOnly() const
{
    // sqlite3_db_readonly gives 1 for read-only, 0 for read-write and -1 when "main" names no
    // database; only 1 counts.
    return fHandle && sqlite3_db_readonly(fHandle, "main") == 1;
}
