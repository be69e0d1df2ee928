#pragma once
// One SQLite database file with the conventions every file type of the system
// shares: the schema-version table _DBInfo and the version loop run at every open,
// one nested savepoint per save or delete, and GUIDs, byte streams and whole records
// stored as blobs. Each file type derives its own class and supplies its tables, its
// schema version and its upgrade step.
//
// SQLite's defaults are kept: rollback journal, synchronous FULL, default page size.
#include "core/byte_stream.h"
#include "core/guid.h"
#include "core/sqlite_statement.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

class TkPersistent;

class TkDatabase {
public:
    TkDatabase();
    virtual ~TkDatabase();
    TkDatabase(const TkDatabase&) = delete;
    TkDatabase& operator=(const TkDatabase&) = delete;

    // Opens aFileName (creating a missing file), switches foreign keys on, checks the file's
    // pages (PRAGMA quick_check) and makes the schema. On any failure the connection is
    // closed again and the error raised; a file that is refused (not SQLite, damaged, not of
    // this type, of a newer version this type refuses) is left as it was, and a journal
    // beside it is left for SQLite to replay. A file the check finds damaged raises
    // EkPersistent "Error opening file." with what the check found as its cause; a file
    // that is not SQLite, or too damaged to be checked, raises SQLite's own error.
    void Open(const QString& aFileName);
    // As Open, but what the schema step changed (tables made, the version stamped) stays in
    // an open transaction until CommitSchema: a caller that reads the file next makes the
    // stamp and its reading succeed or fail together. Close before CommitSchema rolls the
    // schema's changes back. Nothing may be saved before CommitSchema.
    //
    // For a type that checks while reading (checksWhileReading), the page check runs on a
    // read-only connection of its own on a worker thread, while the caller goes on with the
    // schema step and reads the file; until FinishCheck has the check's result this
    // connection refuses every write (PRAGMA query_only), and a schema step that has to
    // write waits for the check and runs again.
    void OpenHoldingSchema(const QString& aFileName);
    // Waits for a page check still running aside and raises what it found, as Open would
    // have; then writes are allowed again. Nothing when no check is running. A caller whose
    // reading failed meanwhile calls it first, so that a damaged file is refused as damaged.
    void FinishCheck();
    // After aFailure while opening or reading: a page check still running aside decides (a
    // damaged file is refused as damaged, whatever the reading ran into), the database is
    // closed and the failure that stands is raised; a file that another program kept locked
    // for longer than the connection waits is refused with EkPersistent "Error opening file."
    // naming it.
    [[noreturn]] void CloseAfterFailure(std::exception_ptr aFailure);
    // Commits what OpenHoldingSchema held back (after FinishCheck); nothing when nothing is
    // held.
    void CommitSchema();
    // Closes the connection and every statement prepared on it (rolling back a schema
    // still held); does nothing when closed.
    void Close();
    bool IsOpen() const { return fSQLiteDB.IsOpen(); }
    // Whether the file can be written as far as this thread's rights tell: the connection does
    // not read it only (SQLite opens a file it may not write for reading), and the file's
    // folder, where SQLite makes the journal of a write beside it, takes new entries. False
    // while closed.
    bool FileWritable() const;
    // The file last opened.
    QString FileName() const { return fSQLiteDB.FileName(); }

    // The tables (makeTables), then the schema-version loop: while the stored version
    // differs from GetVersion, upgradeDB. All of it runs in one transaction. Raises
    // EkVersionTooNew for a stored version newer than GetVersion (unless the type accepts
    // newer versions) and EkPersistent for an upgrade step that brings the stored version
    // no nearer.
    void MakeSchema();

    void Execute(const QString& aSQL);
    // The statement belongs to the connection and is finalized by Close; never free it.
    TkSQLiteStatement& Prepare(const QString& aSQL);

    // Exactly "SAVEPOINT Nested;", "RELEASE Nested;" and "ROLLBACK TO Nested;", kept
    // prepared on the connection (TkCachedStatement). A savepoint that begins a transaction
    // then runs the change check (SetChangeCheck).
    void BeginNested();
    void CommitNested();
    void RollbackNested();
    // Ends a failed savepoint level: "ROLLBACK TO Nested;" then "RELEASE Nested;", so
    // that the level really ends and later saves commit. Where either fails (the release of
    // the outermost level is a commit, which may fail), the whole transaction is rolled back:
    // the connection is never left inside a transaction that nothing will commit. Never
    // raises: it runs while another error is on its way out.
    void AbandonNested() noexcept;

    // What every change of the file runs before it writes: the savepoint that begins a
    // transaction (the outermost BeginNested, of a change of several rows or of one object's
    // own save or delete) runs aCheck right after it. When aCheck raises, the transaction ends
    // with nothing written and its error is raised. Savepoints within a transaction, and
    // transactions begun otherwise (a caller's own BEGIN), do not run it. None unless the
    // database's owner sets one (for instance to refuse writing over another program's
    // change); an empty function takes it away.
    void SetChangeCheck(std::function<void()> aCheck);

    // Refuses every save and delete of a TkDBPersistent through this database from now on:
    // each raises EkPersistent with aMessage and aCause. For an owner whose objects in memory
    // could not be put back as the file holds them (a change failed, and undoing it in memory
    // failed too): saving them would write a state nobody chose. It lasts, through closes and
    // opens, until the owner has loaded everything again and calls AllowSaves.
    void RefuseSaves(const QString& aMessage, const QString& aCause);
    void AllowSaves();
    // Raises the refusal when saves are refused; nothing otherwise.
    void CheckSavesAllowed() const;
    bool SavesRefused() const { return !fRefusal.isEmpty(); }
    const QString& SavesRefusal() const { return fRefusal; }
    const QString& SavesRefusalCause() const { return fRefusalCause; }

    // The 16 bytes of aGUID (Windows layout) as a blob.
    void BindGUID(TkSQLiteStatement& aStmt, const QString& aParamName, const TkGUID& aGUID);
    // The whole stream as a blob.
    void BindMemoryStream(TkSQLiteStatement& aStmt, const QString& aParamName,
                          const QByteArray& aStream);
    // One whole record of aPersistent as a blob. The record is written into a scratch
    // buffer the database keeps, so saving many rows does not grow a new buffer for each.
    void BindPersistent(TkSQLiteStatement& aStmt, const QString& aParamName,
                        const TkPersistent* aPersistent);
    // The first 16 bytes of the blob in column aColIdx; the zero GUID for NULL, for a
    // value that is not a blob and for a blob shorter than 16 bytes.
    TkGUID ColumnGUID(const TkSQLiteStatement& aStmt, int aColIdx) const;
    // The identity that keys a row, from column aColIdx. A key that is not a 16-byte blob
    // (NULL, a number, text, a blob of another length) makes the file a damaged one: raises
    // EkPersistent "Error opening file." naming aTable. Such a row shown without its identity
    // would be written by the next save beside it, under the zero GUID.
    TkGUID ColumnKeyGUID(const TkSQLiteStatement& aStmt, int aColIdx,
                         const QString& aTable) const;
    // The column's blob bytes (empty for NULL).
    QByteArray ColumnMemoryStream(const TkSQLiteStatement& aStmt, int aColIdx) const;
    // Loads aPersistent from the record in column aColIdx (envelope checked, one broadcast).
    void ColumnPersistent(const TkSQLiteStatement& aStmt, int aColIdx,
                          TkPersistent* aPersistent) const;

    TkSQLiteDatabase& SQLiteDB() { return fSQLiteDB; }
    const TkSQLiteDatabase& SQLiteDB() const { return fSQLiteDB; }

protected:
    // Creates the file type's tables, each only if it does not exist yet.
    virtual void doMakeTables() = 0;
    // Brings a file whose stored version differs from GetVersion one step nearer to it,
    // ending with writeDBVersion of the version reached.
    virtual void upgradeDB() = 0;
    // The schema version this program writes.
    virtual int GetVersion() const = 0;
    // Whether an existing file that already holds tables is one of this type. A file
    // refused here is closed unchanged and Open raises EkPersistent "Error opening file.".
    // Every file is accepted unless a descendant says otherwise.
    virtual bool doRecogniseFile() { return true; }
    // Checks of an existing file of this type beyond its pages, run by Open before the schema
    // step (and before anything is written); raises to refuse the file, which is then left as
    // it was. Nothing unless a descendant says otherwise. While the page check runs aside
    // (checksWhileReading) its finding, when it finds damage, is raised instead of what this
    // check raised.
    virtual void doCheckFile() {}
    // Whether a file of a newer schema version is opened (upgradeDB then brings it to
    // GetVersion) rather than refused with EkVersionTooNew. Refused unless a descendant
    // says otherwise.
    virtual bool acceptsNewerVersions() const { return false; }
    // Whether OpenHoldingSchema checks the pages aside while the file is read (see there).
    // Only for types whose schema step and load write nothing on an up-to-date file, and
    // whose upgrade steps only write to the file (a step refused at its first write runs
    // again); checked before anything else unless a descendant says otherwise.
    virtual bool checksWhileReading() const { return false; }

    // "CREATE TABLE IF NOT EXISTS _DBInfo (DBVersion)", then doMakeTables.
    void makeTables();
    // The stored schema version; 0 when _DBInfo holds no row.
    int checkDBVersion();
    // Replaces the stored schema version; every step is checked.
    void writeDBVersion(int aVersion);
    // Adds a column; a column that exists already is no error. Any other failure raises.
    void addTableColumn(const QString& aTableName, const QString& aColName);
    // Whether the file holds a table of that name.
    bool tableExists(const QString& aTableName);
    // Refuses the file, raising EkPersistent "Error opening file." naming aTable, unless the
    // index of aTable's primary key aKey agrees with the table: the same rows, keys and rowids,
    // which SQLite's page check does not compare. A file whose index lacks rows of its table,
    // or holds a key its table holds twice, would show those rows missing, or one row twice
    // and another never, and a save would write their keys a second time. The table and its
    // index are each read once, in their stored order, and summed up (a hash of each key with
    // its rowid); a table with no index of its keys is refused too.
    void checkKeyIndex(const QString& aTable, const QString& aKey);
    // Refuses the file, raising EkPersistent "Error opening file." naming aTable and what it
    // lacks, when aTable lacks one of aColumns, or when a foreign key of aTable names a table
    // the file lacks, or a column of it that is not its key (no primary or unique key of that
    // one column): every write of such a table would fail.
    void checkTableColumns(const QString& aTable, const QStringList& aColumns);

private:
    void open(const QString& aFileName, bool aHoldSchema);
    void makeSchema(bool aHoldSchema);
    // PRAGMA quick_check; raises EkPersistent "Error opening file." when it fails.
    void checkIntegrity();
    // Starts the page check on a worker thread with a read-only connection of its own.
    void startCheckAside();
    // Waits for a check running aside and forgets it, whatever it found.
    void dropCheckAside() noexcept;
    void runSchemaLoop();
    // Runs a statement without results through the connection's kept statements.
    void runKept(const QString& aSQL);
    // Rolls the whole transaction back, when one is open; errors are dropped (for a failure
    // already on its way out).
    void rollbackTransaction() noexcept;

    TkSQLiteDatabase fSQLiteDB;
    ByteWriter fScratch;
    // Run by the savepoint that begins a transaction (SetChangeCheck).
    std::function<void()> fChangeCheck;
    // Why saves are refused (RefuseSaves); empty while they are not.
    QString fRefusal;
    QString fRefusalCause;
    // OpenHoldingSchema left the schema's transaction open.
    bool fSchemaPending = false;
    // The page check running aside, until FinishCheck or Close.
    struct CheckAside;
    std::unique_ptr<CheckAside> fCheckAside;
};

// For the length of a load that makes memory hold what the file holds again: saves that
// RefuseSaves refused go through from its start; should the load fail (an exception leaves the
// guard's scope), they are refused again as they were.
class TkLoadAllowsSaves {
public:
    explicit TkLoadAllowsSaves(TkDatabase& aDB)
        : fDB(aDB), fMessage(aDB.SavesRefusal()), fCause(aDB.SavesRefusalCause()),
          fExceptions(std::uncaught_exceptions())
    {
        fDB.AllowSaves();
    }
    ~TkLoadAllowsSaves()
    {
        if (!fMessage.isEmpty() && std::uncaught_exceptions() > fExceptions)
            fDB.RefuseSaves(fMessage, fCause);
    }
    TkLoadAllowsSaves(const TkLoadAllowsSaves&) = delete;
    TkLoadAllowsSaves& operator=(const TkLoadAllowsSaves&) = delete;

private:
    TkDatabase& fDB;
    QString fMessage;
    QString fCause;
    int fExceptions;
};
