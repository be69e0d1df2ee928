// The SQLite store: connection and statements, schema versions, blobs of GUIDs,
// streams and records, and database-backed objects with their nested savepoints.
#include "core/ek_exception.h"
#include "core/sqlite_statement.h"
#include "core/tk_database.h"
#include "core/tk_db_persistent.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using testsupport::hex;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// A file type with one table. Its schema version and upgrade step are set by each test;
// by default an upgrade writes the target version in one step.
class TestDatabase : public TkDatabase {
public:
    int version = 1;
    // The default step writes whatever `version` holds when it runs, so one step always reaches
    // the program's version. For example, a new file at version 3 is upgraded from 0 straight to
    // 3.
    std::function<void(TestDatabase&)> upgrade = [](TestDatabase& db) {
        db.writeDBVersion(db.version);
    };
    // When left empty, doRecogniseFile accepts every file. Set it only to make Open refuse a file
    // that it would otherwise take.
    std::function<bool(TestDatabase&)> recognise;
    // Open calls upgradeDB once per step, so the length of this list is the number of steps that
    // ran.
    std::vector<int> upgradedFrom; // the stored version at each upgrade step
    bool checkAside = false;       // checksWhileReading

    using TkDatabase::addTableColumn;
    using TkDatabase::checkDBVersion;
    using TkDatabase::tableExists;
    using TkDatabase::writeDBVersion;

protected:
    // IF NOT EXISTS keeps this harmless if it runs on a file that already holds the table. ID has
    // no declared type, so it stores GUID blobs as given.
    void doMakeTables() override
    {
        Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS Items "
                               "(ID PRIMARY KEY NOT NULL, Data, RowOrder)"));
    }
    void upgradeDB() override
    {
        // The version is recorded before the step runs. A step that is refused and then run again
        // therefore shows the same version twice.
        upgradedFrom.push_back(checkDBVersion());
        upgrade(*this);
    }
    int GetVersion() const override { return version; }
    // Any file is accepted unless a test installs its own check.
    bool doRecogniseFile() override { return recognise ? recognise(*this) : true; }
    bool checksWhileReading() const override { return checkAside; }
};

// A second, plain connection to look at a file from outside.
class Peek {
public:
    // Peek uses its own connection, so it sees only what has been committed. The tests rely on
    // this to tell a commit from a write still held in a transaction.
    explicit Peek(const QString& fileName) { fDB.Open(fileName); }
    qint64 scalar(const QString& sql)
    {
        TkScopedStatement stmt(fDB, sql);
        // Returns -1 when the query yields no row. Every query here returns exactly one row, so -1
        // never collides with a real count.
        return stmt->StepRow() ? stmt->ColumnInt64(0) : -1;
    }

private:
    TkSQLiteDatabase fDB;
};

// A small record: a name.
class TestItem : public TkDBPersistent {
    // The class GUID and version 1 given here are written at the head of every saved stream, ahead
    // of the identity GUID.
    TK_RECORD_INFO("{6C1E0F52-2B7A-4D0E-9A43-0B1C55D3E7A1}", 1, "TestItem")
public:
    QString name;
    // A throw from here lands inside the item's savepoint. Tests use it to prove that the item's
    // own row is rolled back.
    std::function<void(TkDatabase*)> afterWrite; // runs after the row is written
    std::vector<TestItem*> children;             // saved each in its own savepoint
    // When true, a child's exception is swallowed and the loop moves on to the next child. By then
    // the child's own savepoint has already undone its row.
    bool catchChildFailures = false;
    // Captured while the save or load is running, because tests check afterwards that StoreIsDB no
    // longer holds.
    bool storeIsDBWhileRunning = false;

protected:
    // The stream version is ignored: every version stores just the name.
    void doLoadFromStream(ByteReader& stream, quint32) override { name = stream.readString(); }
    void doSaveToStream(ByteWriter& stream) const override { stream.writeString(name); }

    void doSaveToDB(TkDatabase* aDB) override
    {
        // The base step runs first so that its work happens before the row is written.
        TkDBPersistent::doSaveToDB(aDB);
        storeIsDBWhileRunning = StoreIsDB();
        // INSERT OR REPLACE lets the same item be saved again. A second save of root, a and c
        // overwrites their rows instead of failing on the primary key.
        TkSQLiteStatement& stmt = aDB->Prepare(
            QStringLiteral("INSERT OR REPLACE INTO Items (ID, Data) VALUES (@ID, @Data)"));
        aDB->BindGUID(stmt, QStringLiteral("@ID"), IDGUID());
        // Data holds the whole record stream: class GUID, version, identity and then the name.
        aDB->BindPersistent(stmt, QStringLiteral("@Data"), this);
        stmt.StepDone();
        if (afterWrite)
            afterWrite(aDB);
        // Children are saved only after the parent's row exists. A child that fails and is not
        // caught therefore rolls back the parent's row too.
        for (TestItem* child : children) {
            try {
                child->SaveToDB(aDB);
            } catch (const std::exception&) {
                if (!catchChildFailures)
                    throw;
            }
        }
    }
    void doLoadFromDB(TkDatabase* aDB) override
    {
        TkDBPersistent::doLoadFromDB(aDB);
        storeIsDBWhileRunning = StoreIsDB();
        // The scoped guard releases the statement when this function ends, including on the throw
        // below.
        TkScopedStatement stmt(aDB->SQLiteDB(),
                               QStringLiteral("SELECT Data FROM Items WHERE ID = @ID"));
        aDB->BindGUID(*stmt, QStringLiteral("@ID"), IDGUID());
        // A missing row is an error, not an empty load. The base class is expected to turn it into
        // a failed LoadFromDB.
        if (!stmt->StepRow())
            throw EkPersistent(QStringLiteral("Item not found."));
        // Reading the blob replaces name and identity with the stored ones.
        aDB->ColumnPersistent(*stmt, 0, this);
    }
    void doDeleteFromDB(TkDatabase* aDB) override
    {
        TkScopedStatement stmt(aDB->SQLiteDB(), QStringLiteral("DELETE FROM Items WHERE ID = @ID"));
        aDB->BindGUID(*stmt, QStringLiteral("@ID"), IDGUID());
        stmt->StepDone();
        // Runs after the DELETE, so a throw here proves the delete is rolled back.
        if (afterWrite)
            afterWrite(aDB);
    }
};

// Counts every broadcast received. Tests use it to check whether loading or saving transmits.
struct BroadcastCounter : TkRadio {
    int count = 0;
    void doReceive(TkRadio*) override { ++count; }
};

class DatabaseTest : public ::testing::Test {
protected:
    // Declared before fileName because members are initialised in order, and fileName is built
    // from the folder.
    TempFolder folder;
    QString fileName = folder.file(QStringLiteral("test.db"));
};

// ---------------------------------------------------------------------------------------
// Connection and statements

TEST_F(DatabaseTest, ConnectionErrorsCarrySQLiteMessages)
{
    TkSQLiteDatabase db;
    // Fails the test if the call does not throw. Otherwise it compares the full message text. An
    // exception of another type escapes and fails the test.
    const auto expectError = [](const std::function<void()>& call, const QString& message) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << message.toStdString();
        } catch (const EkSQLite3& e) {
            EXPECT_EQ(e.message(), message);
        }
    };
    expectError([&] { db.Execute(QStringLiteral("SELECT 1")); },
                QStringLiteral("SQLite3 error: database is not connected."));
    expectError([&] { db.Prepare(QStringLiteral("SELECT 1")); },
                QStringLiteral("SQLite3 error: database is not connected."));
    // The folder does not exist, so SQLite cannot create the file and the connection stays closed.
    expectError([&] { db.Open(folder.file(QStringLiteral("missing/x.db"))); },
                QStringLiteral("SQLite3 error: unable to open database file"));
    EXPECT_FALSE(db.IsOpen());

    db.Open(fileName);
    expectError([&] { db.Execute(QStringLiteral("SELEKT 1")); },
                QStringLiteral("SQLite3 error: near \"SELEKT\": syntax error"));
    expectError([&] { db.Prepare(QStringLiteral("SELECT * FROM Nowhere")); },
                QStringLiteral("SQLite3 error: no such table: Nowhere"));
    TkSQLiteStatement& stmt = db.Prepare(QStringLiteral("SELECT @A"));
    // A name that the SQL does not contain is reported with SQLite's range message, not as an
    // unknown name.
    expectError([&] { stmt.BindInt(QStringLiteral("@B"), 1); },
                QStringLiteral("SQLite3 error: column index out of range"));
    // Step never raises: it returns SQLite's code.
    db.Execute(QStringLiteral("CREATE TABLE T (A NOT NULL)"));
    TkSQLiteStatement& insert = db.Prepare(QStringLiteral("INSERT INTO T (A) VALUES (@A)"));
    insert.BindNull(QStringLiteral("@A"));
    // Binding NULL into a NOT NULL column makes the step fail with SQLITE_CONSTRAINT.
    EXPECT_EQ(insert.Step(), SQLITE_CONSTRAINT);
    // The checked step raises, and the statement can be bound and run again.
    expectError([&] { insert.StepDone(); },
                QStringLiteral("SQLite3 error: NOT NULL constraint failed: T.A"));
    // No explicit reset is needed between the failed run and this bind.
    insert.BindInt(QStringLiteral("@A"), 5);
    insert.StepDone();
    // The connection is in autocommit, so the row is already visible to a second connection.
    EXPECT_EQ(Peek(fileName).scalar(QStringLiteral("SELECT A FROM T")), 5);
}

TEST_F(DatabaseTest, StatementsBindAndReadEveryKind)
{
    TkSQLiteDatabase db;
    db.Open(fileName);
    // The eighth column reports the stored type of @E. This is the only way to tell an empty blob
    // from NULL.
    TkSQLiteStatement& stmt =
        db.Prepare(QStringLiteral("SELECT @I, @L, @B, @E, @N, @T, @D, typeof(@E)"));
    stmt.BindInt(QStringLiteral("@I"), -7);
    // The value does not fit in 32 bits, so only the 64-bit path can return it intact.
    stmt.BindInt64(QStringLiteral("@L"), Q_INT64_C(0x123456789A));
    stmt.BindBlob(QStringLiteral("@B"), hex("00 01 FF"));
    stmt.BindBlob(QStringLiteral("@E"), QByteArray());
    stmt.BindNull(QStringLiteral("@N"));
    // Non-ASCII text checks that characters survive both ways through SQLite's text encoding.
    stmt.BindText(QStringLiteral("@T"), QStringLiteral("Grüße"));
    stmt.BindDouble(QStringLiteral("@D"), 2.5);
    ASSERT_EQ(stmt.Step(), SQLITE_ROW);
    EXPECT_EQ(stmt.ColumnCount(), 8);
    EXPECT_EQ(stmt.ColumnInt(0), -7);
    EXPECT_EQ(stmt.ColumnInt64(1), Q_INT64_C(0x123456789A));
    EXPECT_EQ(stmt.ColumnType(2), SQLITE_BLOB);
    EXPECT_EQ(stmt.ColumnByteArray(2), hex("00 01 FF"));
    EXPECT_EQ(stmt.ColumnBytes(2), 3);
    // An empty stream is an empty blob, not NULL.
    EXPECT_EQ(stmt.ColumnText(7), QStringLiteral("blob"));
    EXPECT_TRUE(stmt.ColumnIsNull(4));
    // NULL reads back as an empty array, so ColumnIsNull is what tells a NULL apart.
    EXPECT_EQ(stmt.ColumnByteArray(4), QByteArray());
    EXPECT_EQ(stmt.ColumnText(5), QStringLiteral("Grüße"));
    EXPECT_EQ(stmt.ColumnDouble(6), 2.5);
    // The SELECT has no FROM clause, so it yields one row and then DONE.
    EXPECT_EQ(stmt.Step(), SQLITE_DONE);
    // Binding again after stepping starts a new run.
    stmt.BindInt(QStringLiteral("@I"), 8);
    ASSERT_TRUE(stmt.StepRow());
    EXPECT_EQ(stmt.ColumnInt(0), 8);
    EXPECT_EQ(stmt.ColumnInt64(1), Q_INT64_C(0x123456789A)); // other bindings kept
}

TEST_F(DatabaseTest, StatementsBelongToTheConnectionUntilItCloses)
{
    TkSQLiteDatabase db;
    db.Open(fileName);
    // The connection owns the statement and hands out a reference. StatementCount counts every
    // live one.
    TkSQLiteStatement& a = db.Prepare(QStringLiteral("SELECT 1"));
    db.Prepare(QStringLiteral("SELECT 2"));
    db.Prepare(QStringLiteral("SELECT 3"));
    EXPECT_EQ(db.StatementCount(), 3);
    // After Release the reference `a` must not be used again.
    db.Release(a);
    EXPECT_EQ(db.StatementCount(), 2);
    {
        // A scoped statement counts only while its guard lives.
        TkScopedStatement once(db, QStringLiteral("SELECT 4"));
        EXPECT_EQ(db.StatementCount(), 3);
    }
    EXPECT_EQ(db.StatementCount(), 2);
    // A statement left on a row keeps a read open; Close finalizes it and closes cleanly.
    TkSQLiteStatement& reading = db.Prepare(QStringLiteral("SELECT 5 UNION SELECT 6"));
    // Left on a row, the statement keeps a read open across the Close below.
    ASSERT_TRUE(reading.StepRow());
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.StatementCount(), 0);
    db.Close(); // closing a closed connection does nothing
    db.Open(fileName);
    EXPECT_TRUE(db.IsOpen());
}

TEST_F(DatabaseTest, KeptStatementsAreReusedResetAndFinalizedWithTheConnection)
{
    TkSQLiteDatabase db;
    db.Open(fileName);
    db.Execute(QStringLiteral("CREATE TABLE T (A)"));
    const QString insertSQL = QStringLiteral("INSERT INTO T (A) VALUES (@A)");
    const QString selectSQL = QStringLiteral("SELECT @A UNION ALL SELECT 2");
    TkSQLiteStatement* first = nullptr;
    {
        // Taken from the connection's cache. When the guard ends, the statement is reset, its
        // bindings are cleared and it returns to the cache.
        TkCachedStatement select(db, selectSQL);
        first = &*select;
        select->BindInt(QStringLiteral("@A"), 7);
        ASSERT_TRUE(select->StepRow()); // left on a row: the guard's end resets it
        EXPECT_EQ(select->ColumnInt(0), 7);
        // The same text while the kept statement is taken: a statement of its own.
        TkCachedStatement nested(db, selectSQL);
        EXPECT_NE(&*nested, first);
        EXPECT_EQ(db.StatementCount(), 2);
    }
    // The nested statement was finalized when its guard ended. The kept one survives, so both
    // counts are 1.
    EXPECT_EQ(db.StatementCount(), 1);
    EXPECT_EQ(db.CachedStatementCount(), 1);
    // No read is left open (the write below commits) and the bindings are gone.
    {
        TkCachedStatement insert(db, insertSQL);
        insert->BindInt(QStringLiteral("@A"), 1);
        insert->StepDone();
    }
    // A count of 1 through a second connection proves the insert committed. That could not happen
    // if the select's read were still open.
    EXPECT_EQ(Peek(fileName).scalar(QStringLiteral("SELECT count(*) FROM T")), 1);
    {
        TkCachedStatement select(db, selectSQL);
        // The same statement object comes back. @A now reads as NULL because its binding was
        // cleared.
        EXPECT_EQ(&*select, first);
        ASSERT_TRUE(select->StepRow());
        EXPECT_TRUE(select->ColumnIsNull(0));
    }
    // Two kept statements: the select and the insert.
    EXPECT_EQ(db.StatementCount(), 2);
    // A kept statement released early is prepared anew when next asked for.
    db.Release(*first);
    EXPECT_EQ(db.CachedStatementCount(), 1);
    {
        TkCachedStatement select(db, selectSQL);
        ASSERT_TRUE(select->StepRow());
        EXPECT_EQ(db.CachedStatementCount(), 2);
        // Closing finalizes the kept statements, also one that a guard still holds.
        db.Close();
        EXPECT_EQ(db.StatementCount(), 0);
        EXPECT_EQ(db.CachedStatementCount(), 0);
    }
    db.Open(fileName);
    TkCachedStatement again(db, selectSQL);
    EXPECT_TRUE(again->StepRow());
}

// A load reads row by row through scoped statements: while the connection keeps them, each
// text is compiled once; afterwards the statements kept for them are finalized, and only they.
TEST_F(DatabaseTest, KeptScopedStatementsAreCompiledOnceAndFinalizedAfterwards)
{
    TkSQLiteDatabase db;
    db.Open(fileName);
    const QString rowSQL = QStringLiteral("SELECT @A UNION ALL SELECT 2");
    const QString cachedSQL = QStringLiteral("SELECT 3");
    { TkCachedStatement cached(db, cachedSQL); }
    {
        // While this guard lives, scoped statements with the same text are kept and handed out
        // again instead of being compiled each time.
        TkSQLiteDatabase::KeepScopedStatements keep(db);
        TkSQLiteStatement* first = nullptr;
        for (int row = 0; row < 3; ++row) {
            TkScopedStatement select(db, rowSQL);
            if (!first)
                first = &*select;
            EXPECT_EQ(&*select, first);
            select->BindInt(QStringLiteral("@A"), row);
            ASSERT_TRUE(select->StepRow()); // left on a row: the guard's end resets it
            EXPECT_EQ(select->ColumnInt(0), row);
            TkScopedStatement nested(db, rowSQL); // taken: one of its own
            EXPECT_NE(&*nested, first);
        }
        TkScopedStatement cached(db, cachedSQL);
        ASSERT_TRUE(cached->StepRow());
        // Two statements: the one kept for rowSQL and the cached one for cachedSQL. The scoped
        // guard took the cached statement instead of preparing a third. Each nested statement was
        // finalized when its iteration ended.
        EXPECT_EQ(db.StatementCount(), 2);
    }
    // Only the statement kept for rowSQL was finalized. The cached one is still there.
    EXPECT_EQ(db.StatementCount(), 1);
    EXPECT_EQ(db.CachedStatementCount(), 1);
    // Outside the scope, a scoped statement is prepared fresh, so the count goes from 1 to 2.
    TkScopedStatement once(db, rowSQL);
    EXPECT_EQ(db.StatementCount(), 2);
}

// ---------------------------------------------------------------------------------------
// Schema versions

TEST_F(DatabaseTest, NewFileGetsTablesAndIsUpgradedFromVersionZero)
{
    TestDatabase db;
    // A new file has no stored version. The default step writes 3 in a single run.
    db.version = 3;
    db.Open(fileName);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.FileName(), fileName);
    EXPECT_TRUE(QFile::exists(fileName));
    EXPECT_TRUE(db.tableExists(QStringLiteral("_DBInfo")));
    EXPECT_TRUE(db.tableExists(QStringLiteral("Items")));
    EXPECT_EQ(db.upgradedFrom, std::vector<int>{0}); // _DBInfo was empty: version 0
    EXPECT_EQ(db.checkDBVersion(), 3);
    db.Close();

    // The stored version equals the program's: no upgrade step runs.
    TestDatabase again;
    again.version = 3;
    again.Open(fileName);
    EXPECT_TRUE(again.upgradedFrom.empty());
    // Upgrading and reopening leave exactly one version row.
    EXPECT_EQ(Peek(fileName).scalar(QStringLiteral("SELECT count(*) FROM _DBInfo")), 1);
}

// With the page check running aside, the connection writes nothing until the check has
// passed: a schema step that must write waits for it and runs again, and the caller's own
// writes are refused until FinishCheck.
TEST_F(DatabaseTest, WhileTheCheckRunsAsideNothingIsWritten)
{
    {
        TestDatabase made;
        made.checkAside = true;
        made.OpenHoldingSchema(fileName); // a new file: its tables and version wait
        // Until this call, the new file's tables and version are only held, not committed.
        made.CommitSchema();
        EXPECT_TRUE(made.tableExists(QStringLiteral("Items")));
        EXPECT_EQ(made.upgradedFrom, std::vector<int>{0});
    }
    TestDatabase db;
    db.checkAside = true;
    db.version = 2;
    // The stored version is 1 and the program's is 2, so an upgrade is needed while the check is
    // still running aside.
    db.OpenHoldingSchema(fileName);
    EXPECT_EQ(db.upgradedFrom, (std::vector<int>{1, 1})); // refused once, then run again
    EXPECT_EQ(db.checkDBVersion(), 2);
    db.Close(); // the held schema is rolled back
    // The rollback left the stored version at 1, although this connection had read 2.
    EXPECT_EQ(Peek(fileName).scalar(QStringLiteral("SELECT DBVersion FROM _DBInfo")), 1);

    TestDatabase current;
    current.checkAside = true;
    current.OpenHoldingSchema(fileName);
    const QString insert = QStringLiteral("INSERT INTO Items (ID) VALUES (1)");
    // Writes from the caller are refused with an SQLite error until FinishCheck.
    EXPECT_THROW(current.Execute(insert), EkSQLite3);
    current.FinishCheck();
    current.Execute(insert);
    current.CommitSchema();
    current.Close();
    // The row counts only because CommitSchema ran before Close.
    EXPECT_EQ(Peek(fileName).scalar(QStringLiteral("SELECT count(*) FROM Items")), 1);
}

TEST_F(DatabaseTest, UpgradeStepsRunUntilTheProgramsVersion)
{
    {
        TestDatabase db;
        db.version = 1;
        db.Open(fileName);
    }
    TestDatabase db;
    db.version = 3;
    // Each step adds a column named after the stored version and raises the version by one. From
    // 1, it adds Extra1 and writes 2, then Extra2 and writes 3, so two steps run.
    db.upgrade = [](TestDatabase& d) {
        const int stored = d.checkDBVersion();
        d.addTableColumn(QStringLiteral("Items"),
                         QStringLiteral("Extra") + QString::number(stored));
        d.writeDBVersion(stored + 1);
    };
    db.Open(fileName);
    EXPECT_EQ(db.upgradedFrom, (std::vector<int>{1, 2}));
    EXPECT_EQ(db.checkDBVersion(), 3);
    Peek peek(fileName);
    EXPECT_EQ(peek.scalar(QStringLiteral("SELECT count(*) FROM _DBInfo")), 1);
    EXPECT_EQ(peek.scalar(QStringLiteral(
                  "SELECT count(*) FROM pragma_table_info('Items') WHERE name LIKE 'Extra%'")),
              2);
}

TEST_F(DatabaseTest, RefusedFilesAreLeftExactlyAsTheyWere)
{
    // `prepare` builds the file and `configure` sets up the connection that must refuse it.
    // `message` is the exact text expected.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void(TestDatabase&)> configure;
        QString message;
    };
    const std::vector<Case> cases = {
        {"newer version",
         [&] {
             TestDatabase db;
             db.version = 5;
             db.Open(fileName);
         },
         [](TestDatabase& db) { db.version = 3; },
         QStringLiteral("Database version 5 is later than this program can read.")},
        {"upgrade without progress",
         [&] {
             TestDatabase db;
             db.version = 1;
             db.Open(fileName);
         },
         [](TestDatabase& db) {
             db.version = 2;
             // The step writes a table but leaves the version at 1, so Open stops instead of
             // looping. The table must be rolled back.
             db.upgrade = [](TestDatabase& d) {
                 d.Execute(QStringLiteral("CREATE TABLE Touched (A)"));
                 d.writeDBVersion(1);
             };
         },
         QStringLiteral("Database version 1 cannot be upgraded.")},
        {"failing upgrade",
         [&] {
             TestDatabase db;
             db.version = 1;
             db.Open(fileName);
         },
         [](TestDatabase& db) {
             db.version = 2;
             // Both the column and the new version are written before the throw. The byte
             // comparison below proves they were undone.
             db.upgrade = [](TestDatabase& d) {
                 d.addTableColumn(QStringLiteral("Items"), QStringLiteral("Extra"));
                 d.writeDBVersion(2);
                 throw EkPersistent(QStringLiteral("upgrade failed"));
             };
         },
         QStringLiteral("upgrade failed")},
        {"foreign SQLite file",
         [&] {
             TkSQLiteDatabase other;
             other.Open(fileName);
             other.Execute(QStringLiteral("CREATE TABLE Other (A); INSERT INTO Other VALUES (1)"));
         },
         [](TestDatabase& db) {
             // The file is valid SQLite but has no Items table, so recognition fails.
             db.recognise = [](TestDatabase& d) { return d.tableExists(QStringLiteral("Items")); };
         },
         QStringLiteral("Error opening file.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a file made by its own `prepare`.
        QFile::remove(fileName);
        c.prepare();
        // The bytes before opening. An equal read afterwards proves that nothing was written.
        const QByteArray before = readFile(fileName);
        ASSERT_FALSE(before.isEmpty());
        TestDatabase db;
        c.configure(db);
        try {
            db.Open(fileName);
            ADD_FAILURE() << "opened";
        } catch (const EkPersistent& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(readFile(fileName), before);
        // SQLite's rollback journal must not be left beside the file.
        EXPECT_FALSE(QFile::exists(fileName + QStringLiteral("-journal")));
    }
}

TEST_F(DatabaseTest, FileThatIsNotSQLiteIsRefusedUnchanged)
{
    const QByteArray text = QByteArray("This is a text file, not a database.\n").repeated(40);
    writeFile(fileName, text);
    TestDatabase db;
    try {
        db.Open(fileName);
        ADD_FAILURE() << "opened";
    } catch (const EkSQLite3& e) {
        EXPECT_EQ(e.message(), QStringLiteral("SQLite3 error: file is not a database"));
    }
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(readFile(fileName), text);
}

TEST_F(DatabaseTest, VersionRowAndColumnsAreWrittenOnce)
{
    TestDatabase db;
    db.Open(fileName);
    // Both writes update the one row. The last value, 1, is what is read back.
    db.writeDBVersion(4);
    db.writeDBVersion(1);
    Peek peek(fileName);
    EXPECT_EQ(peek.scalar(QStringLiteral("SELECT count(*) FROM _DBInfo")), 1);
    EXPECT_EQ(db.checkDBVersion(), 1);

    db.addTableColumn(QStringLiteral("Items"), QStringLiteral("Extra"));
    db.addTableColumn(QStringLiteral("Items"), QStringLiteral("Extra")); // exists: no error
    // Items has three columns, and Extra was added once, giving 4.
    EXPECT_EQ(peek.scalar(QStringLiteral("SELECT count(*) FROM pragma_table_info('Items')")), 4);
    // Only a duplicate column is forgiven.
    EXPECT_THROW(db.addTableColumn(QStringLiteral("Nowhere"), QStringLiteral("A")), EkSQLite3);
}

// ---------------------------------------------------------------------------------------
// Blobs

TEST_F(DatabaseTest, GuidBlobsUseTheWindowsLayout)
{
    TestDatabase db;
    db.Open(fileName);
    const TkGUID guid = kGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    TkSQLiteStatement& stmt = db.Prepare(QStringLiteral("SELECT @G, NULL, x'0011', 'text'"));
    db.BindGUID(stmt, QStringLiteral("@G"), guid);
    ASSERT_TRUE(stmt.StepRow());
    // The first four bytes are stored reversed, then each of the next two pairs reversed, and the
    // last eight bytes as written.
    EXPECT_EQ(stmt.ColumnByteArray(0), hex("33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"));
    EXPECT_EQ(db.ColumnGUID(stmt, 0), guid);
    // NULL, a short blob and a value that is no blob read as the zero GUID.
    EXPECT_TRUE(db.ColumnGUID(stmt, 1).isNull());
    EXPECT_TRUE(db.ColumnGUID(stmt, 2).isNull());
    EXPECT_TRUE(db.ColumnGUID(stmt, 3).isNull());
}

TEST_F(DatabaseTest, StreamsAndRecordsRoundTripAsBlobs)
{
    TestDatabase db;
    db.Open(fileName);
    TestItem item;
    item.changeIDGUID(kGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    item.name = QStringLiteral("abc");
    TkSQLiteStatement& stmt = db.Prepare(QStringLiteral("SELECT @S, @P"));
    // The stream is bound as raw bytes, with no header.
    db.BindMemoryStream(stmt, QStringLiteral("@S"), hex("01 02 03"));
    db.BindPersistent(stmt, QStringLiteral("@P"), &item);
    ASSERT_TRUE(stmt.StepRow());
    EXPECT_EQ(db.ColumnMemoryStream(stmt, 0), hex("01 02 03"));
    // The record: class GUID, version 1, identity GUID, then the string "abc".
    EXPECT_EQ(db.ColumnMemoryStream(stmt, 1), hex("52 0F 1E 6C 7A 2B 0E 4D 9A 43 0B 1C 55 D3 E7 A1"
                                                  "01 00 00 00"
                                                  "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"
                                                  "03 00 00 00 61 00 62 00 63 00"));

    TestItem copy;
    BroadcastCounter listener;
    // Listening on the copy shows that reading a record into it broadcasts exactly once.
    listener.ListenTo(&copy);
    db.ColumnPersistent(stmt, 1, &copy);
    EXPECT_EQ(copy.IDGUID(), item.IDGUID());
    EXPECT_EQ(copy.name, QStringLiteral("abc"));
    EXPECT_EQ(listener.count, 1);
}

// ---------------------------------------------------------------------------------------
// Database-backed objects

class PersistentTest : public DatabaseTest {
protected:
    // Each persistence test starts with version 1 and an empty Items table.
    void SetUp() override { db.Open(fileName); }
    // Counted through a second connection, so only committed rows are seen.
    qint64 rows() { return Peek(fileName).scalar(QStringLiteral("SELECT count(*) FROM Items")); }
    // The vector owns the items, and the raw pointers are used as children. Each item gets a fresh
    // identity, so every row has its own key.
    static TestItem* makeItem(std::vector<std::unique_ptr<TestItem>>& owner, const char* name)
    {
        owner.push_back(std::make_unique<TestItem>());
        owner.back()->MakeNewIDGUID();
        owner.back()->name = QString::fromLatin1(name);
        return owner.back().get();
    }
    TestDatabase db;
};

// Neither an EkPersistent nor an EkSQLite3, so tests can see that SaveToDB passes the very same
// exception through.
struct MarkedError : std::runtime_error {
    MarkedError() : std::runtime_error("marked") {}
};

TEST_F(PersistentTest, SaveLoadAndDeleteThroughTheDatabase)
{
    TestItem item;
    item.MakeNewIDGUID();
    item.name = QStringLiteral("North");
    BroadcastCounter listener;
    listener.ListenTo(&item);
    item.SaveToDB(&db);
    EXPECT_EQ(listener.count, 0); // saving never transmits
    EXPECT_TRUE(item.storeIsDBWhileRunning);
    EXPECT_EQ(rows(), 1);
    // Autocommit means the save left no transaction or savepoint open.
    EXPECT_TRUE(db.SQLiteDB().InAutocommit());

    TestItem loaded;
    // Only the identity is set. The name comes from the stored row.
    loaded.changeIDGUID(item.IDGUID());
    BroadcastCounter loadListener;
    loadListener.ListenTo(&loaded);
    loaded.LoadFromDB(&db);
    EXPECT_EQ(loaded.name, QStringLiteral("North"));
    EXPECT_TRUE(loaded.storeIsDBWhileRunning);
    EXPECT_EQ(loadListener.count, 1); // loading transmits once

    item.DeleteFromDB(&db);
    EXPECT_EQ(rows(), 0);
}

TEST_F(PersistentTest, ClosedDatabaseRefusesLoadsAndIgnoresSaves)
{
    TestDatabase closed;
    TestItem item;
    item.MakeNewIDGUID();
    BroadcastCounter listener;
    listener.ListenTo(&item);
    try {
        item.LoadFromDB(&closed);
        ADD_FAILURE() << "loaded";
    } catch (const EkPersistent& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Database file not open."));
    }
    // A null database is refused in the same way as a closed one.
    EXPECT_THROW(item.LoadFromDB(nullptr), EkPersistent);
    EXPECT_EQ(listener.count, 0);
    // Saving or deleting without an open database quietly does nothing.
    EXPECT_NO_THROW(item.SaveToDB(&closed));
    EXPECT_NO_THROW(item.DeleteFromDB(&closed));
    EXPECT_NO_THROW(item.SaveToDB(nullptr));
}

TEST_F(PersistentTest, FailedSaveLeavesNothingAndALaterSaveCommits)
{
    TestItem item;
    item.MakeNewIDGUID();
    item.name = QStringLiteral("first");
    item.afterWrite = [](TkDatabase*) { throw MarkedError(); };
    EXPECT_THROW(item.SaveToDB(&db), MarkedError); // the same exception, raised again
    EXPECT_EQ(rows(), 0);
    // The savepoint has really ended: no transaction is left open on the connection.
    EXPECT_TRUE(db.SQLiteDB().InAutocommit());

    item.afterWrite = nullptr;
    item.SaveToDB(&db);
    EXPECT_EQ(rows(), 1); // seen from a second connection: committed
}

TEST_F(PersistentTest, FailedInsertRaisesAndWritesNothing)
{
    TestItem item; // no identity: the row's key would be a zero GUID blob, which is allowed
    item.afterWrite = [](TkDatabase* aDB) {
        // NULL into the NOT NULL key fails. The SQLite error escapes SaveToDB, and the item's own
        // row is rolled back with it.
        TkScopedStatement bad(aDB->SQLiteDB(),
                              QStringLiteral("INSERT INTO Items (ID, Data) VALUES (NULL, 1)"));
        bad->StepDone();
    };
    try {
        item.SaveToDB(&db);
        ADD_FAILURE() << "saved";
    } catch (const EkSQLite3& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("SQLite3 error: NOT NULL constraint failed: Items.ID"));
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(db.SQLiteDB().InAutocommit());
}

TEST_F(PersistentTest, NestedFailureRollsBackEveryLevelThatDoesNotCatchIt)
{
    std::vector<std::unique_ptr<TestItem>> items;
    TestItem* root = makeItem(items, "root");
    TestItem* a = makeItem(items, "a");
    TestItem* b = makeItem(items, "b");
    TestItem* c = makeItem(items, "c");
    root->children = {a, b, c};
    // b throws after writing its own row, in the middle of the children.
    b->afterWrite = [](TkDatabase*) { throw MarkedError(); };

    // Nobody catches b's failure, so root's and a's rows are rolled back as well, leaving 0.
    EXPECT_THROW(root->SaveToDB(&db), MarkedError);
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(db.SQLiteDB().InAutocommit());

    // A level that catches its child's failure keeps its own rows and the others.
    root->catchChildFailures = true;
    root->SaveToDB(&db);
    EXPECT_EQ(rows(), 3);
    // Looks up b's key as a hex blob literal built from its stored bytes. Its row must be absent.
    EXPECT_EQ(Peek(fileName).scalar(QStringLiteral("SELECT count(*) FROM Items WHERE ID = x'") +
                                    QString::fromLatin1(kGuidToBytes(b->IDGUID()).toHex()) +
                                    QStringLiteral("'")),
              0);
    EXPECT_TRUE(db.SQLiteDB().InAutocommit());

    b->afterWrite = nullptr;
    root->catchChildFailures = false;
    // root, a and c are replaced, and b is written for the first time, giving 4 rows.
    root->SaveToDB(&db);
    EXPECT_EQ(rows(), 4);
}

TEST_F(PersistentTest, FailedDeleteLeavesTheRow)
{
    TestItem item;
    item.MakeNewIDGUID();
    item.SaveToDB(&db);
    item.afterWrite = [](TkDatabase*) { throw MarkedError(); };
    EXPECT_THROW(item.DeleteFromDB(&db), MarkedError);
    // The throw after the DELETE undid it, so the row is still there.
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(db.SQLiteDB().InAutocommit());
}

TEST_F(PersistentTest, StoreIsDBIsClearedAfterFailuresAndLoadsTransmitNothingOnFailure)
{
    TestItem probe;
    probe.MakeNewIDGUID();
    BroadcastCounter listener;
    listener.ListenTo(&probe);
    EXPECT_THROW(probe.LoadFromDB(&db), EkPersistent); // no row
    // StoreIsDB is cleared even when the load fails.
    EXPECT_FALSE(probe.StoreIsDB());
    EXPECT_EQ(listener.count, 0);
    probe.afterWrite = [](TkDatabase*) { throw MarkedError(); };
    EXPECT_THROW(probe.SaveToDB(&db), MarkedError);
    EXPECT_FALSE(probe.StoreIsDB());
    // A failed save must not leave the item's transmitter blocked.
    EXPECT_FALSE(probe.TransmitterIsBlocked());
}

} // namespace
