// The ".LogFormats" file type: its schema, its rows, the files it refuses without changing
// them, and a save that is killed part-way.
#include "logformat/tk_lf_project.h"

#include "core/ek_exception.h"
#include "lf_test_support.h"
#include "support/sqlite_damage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::TempFolder;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// A plain SQLite connection beside the code under test, for looking at and doctoring files.
class RawDB {
public:
    explicit RawDB(const QString& name, bool readOnly = false)
    {
        const int flags =
            readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(QFile::encodeName(name).constData(), &fDB, flags, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << name.toStdString();
    }
    ~RawDB() { sqlite3_close(fDB); }
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    void exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(fDB, sql, nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
    }
    // The rows of a query, columns joined by '|', NULL as "NULL".
    QStringList rows(const char* sql)
    {
        QStringList result;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(fDB, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(fDB);
            return result;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                columns << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
            }
            result << columns.join(QLatin1Char('|'));
        }
        sqlite3_finalize(stmt);
        return result;
    }
    // Replaces the Data blob of the row at the given position (rowid order).
    void setData(int row, const QByteArray& data)
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(fDB,
                           "UPDATE _LogFormats SET Data = ?1 WHERE rowid = (SELECT rowid FROM "
                           "_LogFormats ORDER BY rowid LIMIT 1 OFFSET ?2)",
                           -1, &stmt, nullptr);
        sqlite3_bind_blob(stmt, 1, data.constData(), static_cast<int>(data.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, row);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    QByteArray data(int row)
    {
        QByteArray result;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(fDB, "SELECT Data FROM _LogFormats ORDER BY rowid LIMIT 1 OFFSET ?1", -1,
                           &stmt, nullptr);
        sqlite3_bind_int(stmt, 1, row);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            result = QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                                sqlite3_column_bytes(stmt, 0));
        sqlite3_finalize(stmt);
        return result;
    }

private:
    sqlite3* fDB = nullptr;
};

QStringList names(const TkLFProjectContainer& container)
{
    QStringList result;
    for (const TkLogFormat* f : container.Project()->LogFormatContainer()->LogFormats())
        result << f->Name();
    return result;
}

// A log format with a little of everything.
void fill(TkLogFormat* f)
{
    f->FrameDimContainer()->AddFrame(QStringLiteral("Tray"), 1.0, 0.3, 0.05);
    f->CoreDiamContainer()->AddCoreDiam(QStringLiteral("NQ"), 0.0476);
    TkDataMarker* marker = f->DataMarkerContainer()->AddDataMarker(QStringLiteral("Lith"), 4);
    TkLookupTable* table = f->LookupTableContainer()->AddTable(QStringLiteral("Rock"));
    table->AddTableValue(QStringLiteral("SST"), QStringLiteral("Sandstone"));
    TkTemplate* t = f->TemplateContainer()->AddTemplate(QStringLiteral("Lithology"), marker);
    t->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr)
        ->setLookupTable(table);
}

// Makes a file of log formats with the given names and closes it.
void makeFile(const QString& fileName, const QStringList& logFormats)
{
    TkLFProjectContainer maker;
    maker.MakeNewProject(fileName);
    for (const QString& name : logFormats)
        fill(maker.Project()->LogFormatContainer()->AddLogFormat(name));
    maker.SaveProject();
}

struct Refusal {
    QString message;
    QString cause;
};

// Opens the file in a container of its own and returns what it raised.
Refusal openRefusal(const QString& fileName)
{
    TkLFProjectContainer container;
    try {
        container.OpenProject(fileName);
    } catch (const EkPersistent& e) {
        EXPECT_FALSE(container.ProjectIsOpen());
        return {e.message(), e.cause()};
    }
    ADD_FAILURE() << "the file was opened";
    return {};
}

class LFFileTest : public ::testing::Test {
protected:
    // The file is as it was and nothing was left beside it.
    void expectUntouched(const QByteArray& before)
    {
        EXPECT_EQ(readFile(fileName), before);
        EXPECT_FALSE(QFile::exists(fileName + QStringLiteral("Lock$")));
        EXPECT_FALSE(QFile::exists(fileName + QStringLiteral("-journal")));
        EXPECT_FALSE(QFile::exists(fileName + QStringLiteral("-wal")));
    }

    TempFolder folder;
    QString fileName = folder.file(QStringLiteral("North.LogFormats"));
};

} // namespace

TEST_F(LFFileTest, ANewFileHoldsTheSchemaAndKeepsSQLiteDefaults)
{
    TkLFProjectContainer container;
    EXPECT_EQ(TkLFProject().GetFileExtension(), QStringLiteral(".LogFormats"));
    container.MakeNewProject(fileName);
    EXPECT_TRUE(QFile::exists(fileName + QStringLiteral("Lock$")));

    // The project's own connection: rollback journal, synchronous FULL.
    sqlite3* handle = container.Project()->Database()->SQLiteDB().handle();
    const auto pragma = [handle](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        QString value;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return value;
    };
    EXPECT_EQ(pragma("PRAGMA journal_mode"), QStringLiteral("delete"));
    EXPECT_EQ(pragma("PRAGMA synchronous"), QStringLiteral("2"));

    fill(container.Project()->LogFormatContainer()->AddLogFormat(QStringLiteral("A")));
    container.SaveProject();
    container.CloseProject();
    EXPECT_FALSE(QFile::exists(fileName + QStringLiteral("Lock$")));
    EXPECT_FALSE(QFile::exists(fileName + QStringLiteral("-wal")));
    // File format versions 1: a rollback-journal file, never WAL.
    const QByteArray header = readFile(fileName).left(20);
    EXPECT_EQ(header.mid(18, 2), QByteArray("\x01\x01", 2));

    RawDB db(fileName, true);
    EXPECT_EQ(db.rows("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (QStringList{"_DBInfo|CREATE TABLE _DBInfo (DBVersion)",
                           "_LogFormats|CREATE TABLE _LogFormats (LogFormatID PRIMARY KEY NOT "
                           "NULL, Data, Version, RowOrder, deleted)"}));
    EXPECT_EQ(db.rows("SELECT DBVersion FROM _DBInfo"), QStringList{"1"});
}

TEST_F(LFFileTest, RowsAreWrittenOnSaveAndRemovalsAtOnce)
{
    TkLFProjectContainer container;
    container.MakeNewProject(fileName);
    {
        RawDB db(fileName, true);
        EXPECT_EQ(db.rows("SELECT count(*) FROM _LogFormats"), QStringList{"0"});
    }
    TkLogFormatContainer* formats = container.Project()->LogFormatContainer();
    for (const char* name : {"C", "A", "B"})
        fill(formats->AddLogFormat(QString::fromLatin1(name)));
    container.SaveProject();
    {
        RawDB db(fileName, true);
        EXPECT_EQ(db.rows("SELECT Version, RowOrder, deleted FROM _LogFormats ORDER BY rowid"),
                  (QStringList{"2|NULL|NULL", "2|NULL|NULL", "2|NULL|NULL"}));
    }

    // Removed at once, even though the project is closed without saving.
    formats->RemoveLogFormat(formats->LogFormat(1));
    formats->AddLogFormat(QStringLiteral("never saved"));
    container.CloseProject();
    container.OpenProject(fileName);
    EXPECT_EQ(names(container), (QStringList{"C", "B"}));
    const TkLogFormat* c = container.Project()->LogFormatContainer()->LogFormat(0);
    EXPECT_EQ(c->TemplateContainer()->Template(0)->Column(0)->LookupTable(),
              c->LookupTableContainer()->Table(0));
    RawDB db(fileName, true);
    EXPECT_EQ(db.rows("SELECT deleted FROM _LogFormats ORDER BY rowid"),
              (QStringList{"NULL", "1", "NULL"}));
}

// The logging program shares the central file: whatever schema version a file holds, opening
// stamps it 1 and reads its rows. The stamp and the load succeed or fail together: a file
// refused for one of its rows keeps its version.
TEST_F(LFFileTest, AnyStoredSchemaVersionIsStampedOneTogetherWithTheLoad)
{
    makeFile(fileName, {"A", "B"});
    RawDB(fileName).exec("UPDATE _DBInfo SET DBVersion = 7");
    {
        TkLFProjectContainer container;
        container.OpenProject(fileName);
        EXPECT_EQ(names(container), (QStringList{"A", "B"}));
    }
    EXPECT_EQ(RawDB(fileName, true).rows("SELECT DBVersion FROM _DBInfo"), QStringList{"1"});

    {
        RawDB db(fileName);
        db.exec("UPDATE _DBInfo SET DBVersion = 7");
        QByteArray newer = db.data(1);
        newer[16] = 3; // the record's version
        db.setData(1, newer);
    }
    const QByteArray before = readFile(fileName);
    EXPECT_EQ(openRefusal(fileName).message,
              QStringLiteral("Error loading class TkLogFormat, Version is later than this program "
                             "can read."));
    expectUntouched(before);
}

// A file whose pages or keys are damaged is refused before anything is read from it or
// written into it, with what was found kept as the cause.
TEST_F(LFFileTest, DamagedFilesAreRefusedUntouchedWithTheirCauseKept)
{
    const auto makeThree = [&] { makeFile(fileName, {"A", "B", "C"}); };
    const auto addUnusedPage = [&] {
        QByteArray whole = readFile(fileName);
        const int pageSize =
            (static_cast<unsigned char>(whole[16]) << 8) | static_cast<unsigned char>(whole[17]);
        const quint32 pages = static_cast<quint32>(whole.size() / pageSize) + 1;
        for (int i = 0; i < 4; ++i) // the page count in the header, big-endian
            whole[28 + i] = static_cast<char>((pages >> (8 * (3 - i))) & 0xFF);
        whole.append(QByteArray(pageSize, '\0'));
        writeFile(fileName, whole);
    };
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* causePart;
    } cases[] = {
        {"not SQLite", [&] { writeFile(fileName, QByteArray("log formats\n").repeated(400)); },
         "file is not a database"},
        {"truncated",
         [&] {
             makeFile(fileName, {"A", "B", "C", "D", "E", "F"});
             const QByteArray whole = readFile(fileName);
             writeFile(fileName, whole.left(whole.size() / 2));
         },
         "SQLite3 error"},
        // Reading would never notice a page that no table uses; the check does.
        {"a page nobody uses",
         [&] {
             makeThree();
             addUnusedPage();
         },
         "never used"},
        // The check decides even where reading the rows, or stamping the version, would
        // have failed or written first.
        {"a page nobody uses and a record that cannot be read",
         [&] {
             makeThree();
             {
                 RawDB db(fileName);
                 QByteArray newer = db.data(1);
                 newer[16] = 3; // the record's version
                 db.setData(1, newer);
             }
             addUnusedPage();
         },
         "never used"},
        {"a page nobody uses and a version to stamp",
         [&] {
             makeThree();
             RawDB(fileName).exec("UPDATE _DBInfo SET DBVersion = 7");
             addUnusedPage();
         },
         "never used"},
        // The key index lacks the first row, and a second row of that key went in beside it:
        // the file would show one log format twice and another never.
        {"a key twice, its index disagreeing",
         [&] {
             makeThree();
             testsupport::dropFirstRowFromKeyIndex(fileName, QStringLiteral("_LogFormats"),
                                                   QStringLiteral("LogFormatID"));
             RawDB(fileName).exec(
                 "INSERT INTO _LogFormats (LogFormatID, Data, Version, RowOrder, deleted) "
                 "SELECT LogFormatID, Data, Version, RowOrder, deleted FROM _LogFormats WHERE "
                 "rowid = 1");
         },
         "_LogFormats"},
        {"a key that is text",
         [&] {
             makeThree();
             RawDB(fileName).exec(
                 "UPDATE _LogFormats SET LogFormatID = '0123456789abcdef' WHERE rowid = 2");
         },
         "not a GUID"},
        {"a key that is a number",
         [&] {
             makeThree();
             RawDB(fileName).exec("UPDATE _LogFormats SET LogFormatID = 42 WHERE rowid = 2");
         },
         "not a GUID"},
        {"a key longer than a GUID",
         [&] {
             makeThree();
             RawDB(fileName).exec("UPDATE _LogFormats SET LogFormatID = "
                                  "x'0102030405060708090A0B0C0D0E0F1011121314' WHERE rowid = 2");
         },
         "not a GUID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(fileName);
        c.damage();
        const QByteArray before = readFile(fileName);
        const Refusal refusal = openRefusal(fileName);
        EXPECT_EQ(refusal.message, QStringLiteral("Error opening file."));
        EXPECT_TRUE(refusal.cause.contains(QString::fromLatin1(c.causePart)))
            << refusal.cause.toStdString();
        expectUntouched(before);
    }
}

// A row whose record cannot be read refuses the file with the record's own message.
TEST_F(LFFileTest, ARecordThatCannotBeReadKeepsItsOwnMessage)
{
    const QByteArray record = [&] {
        makeFile(fileName, {"A", "B", "C"});
        RawDB db(fileName, true);
        return db.data(1);
    }();
    QByteArray otherClass = record;
    otherClass[0] = static_cast<char>(otherClass[0] ^ 0x55);
    QByteArray newer = record;
    newer[16] = 3; // the record's version
    const struct {
        const char* what;
        std::function<void(RawDB&)> damage;
        const char* message;
    } cases[] = {
        {"a record cut short", [&](RawDB& db) { db.setData(1, record.left(record.size() / 2)); },
         "Stream read error"},
        {"a record of another class", [&](RawDB& db) { db.setData(1, otherClass); },
         "Error loading class TkLogFormat, Class GUID mismatch."},
        {"a record of a newer version", [&](RawDB& db) { db.setData(1, newer); },
         "Error loading class TkLogFormat, Version is later than this program can read."},
        {"no record at all",
         [&](RawDB& db) { db.exec("UPDATE _LogFormats SET Data = NULL WHERE rowid = 2"); },
         "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(fileName);
        makeFile(fileName, {"A", "B", "C"});
        {
            RawDB db(fileName);
            c.damage(db);
        }
        const QByteArray before = readFile(fileName);
        EXPECT_EQ(openRefusal(fileName).message, QString::fromLatin1(c.message));
        expectUntouched(before);
    }
}

// Importing opens the chosen file in a container of its own: a file that is not a
// log-format file gets no table and no version.
TEST_F(LFFileTest, AFileThatIsNotALogFormatFileGetsNothingWrittenIntoIt)
{
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        {"tables of another program", "CREATE TABLE Projects (Name); INSERT INTO Projects "
                                      "VALUES ('x');"},
        {"an SQLite file without tables", "PRAGMA user_version = 5;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(fileName);
        RawDB(fileName).exec(c.sql);
        const QByteArray before = readFile(fileName);
        ASSERT_FALSE(before.isEmpty());
        EXPECT_EQ(openRefusal(fileName).message, QStringLiteral("Error opening file."));
        expectUntouched(before);
    }
}

// ---------------------------------------------------------------------------------------
// A save killed part-way

namespace {

constexpr int kCrashLogFormats = 12;

// A log format large enough that saving the file takes many page writes.
void fillLarge(TkLogFormat* f, int seed)
{
    for (int t = 0; t < 10; ++t) {
        TkLookupTable* table =
            f->LookupTableContainer()->AddTable(QStringLiteral("Table %1").arg(t));
        for (int v = 0; v < 50; ++v)
            table->AddTableValue(QStringLiteral("C%1").arg(v, 3, 10, QLatin1Char('0')),
                                 QStringLiteral("Descriptor %1 of %2").arg(v).arg(seed));
    }
    for (int m = 0; m < 10; ++m) {
        TkDataMarker* marker =
            f->DataMarkerContainer()->AddDataMarker(QStringLiteral("Marker %1").arg(m), 4);
        TkTemplate* t =
            f->TemplateContainer()->AddTemplate(QStringLiteral("Template %1").arg(m), marker);
        for (int c = 0; c < 20; ++c) {
            TkTemplateColumn* column = t->AddColumn(TkTemplateColumn::atManual,
                                                    QStringLiteral("Column %1").arg(c), nullptr);
            if (c % 3 == 0)
                column->setLookupTable(f->LookupTableContainer()->Table(c % 10));
        }
    }
}

// Every log format carries the generation of the save in its name; -1 when they disagree
// or anything else is not as written.
int generationOf(const TkLFProjectContainer& container)
{
    const std::vector<TkLogFormat*> formats =
        container.Project()->LogFormatContainer()->LogFormats();
    if (static_cast<int>(formats.size()) != kCrashLogFormats)
        return -1;
    int generation = -1;
    for (const TkLogFormat* f : formats) {
        const int g = f->Name().section(QLatin1Char(' '), 1).toInt();
        if ((generation >= 0 && g != generation) || f->LookupTableContainer()->Count() != 10 ||
            f->TemplateContainer()->Count() != 10 ||
            f->LookupTableContainer()->Table(9)->ValueCount() != 50)
            return -1;
        generation = g;
    }
    return generation;
}

void setGeneration(TkLFProjectContainer& container, int generation)
{
    for (TkLogFormat* f : container.Project()->LogFormatContainer()->LogFormats())
        f->setName(QStringLiteral("generation %1").arg(generation));
}

// In a child process: opens the file and saves it again and again, each time with the next
// generation, reporting every finished save through the pipe. Never returns.
[[noreturn]] void saveForever(const QString& fileName, int reportPipe)
{
    try {
        TkLFProjectContainer container;
        container.OpenProject(fileName);
        int generation = generationOf(container);
        while (true) {
            setGeneration(container, ++generation);
            container.SaveProject();
            (void)!::write(reportPipe, &generation, sizeof generation);
        }
    } catch (...) {
        ::_exit(3);
    }
}

} // namespace

TEST_F(LFFileTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewContent)
{
    QElapsedTimer saveTime;
    {
        TkLFProjectContainer container;
        container.MakeNewProject(fileName);
        for (int i = 0; i < kCrashLogFormats; ++i)
            fillLarge(container.Project()->LogFormatContainer()->AddLogFormat(QString()), i);
        setGeneration(container, 0);
        saveTime.start();
        container.SaveProject();
    }
    const qint64 saveMs = std::max<qint64>(saveTime.elapsed(), 5);

    std::mt19937 random(20261212);
    int known = 0; // the generation the file holds
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            saveForever(fileName, report[1]);
        }
        ::close(report[1]);
        // From at once (still opening) to several saves in.
        const auto delay = std::uniform_int_distribution<qint64>(0, 4 * saveMs + 20)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 0 : delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself";

        int finished = known;
        int reported = 0;
        while (::read(report[0], &reported, sizeof reported) == sizeof reported)
            finished = reported;
        ::close(report[0]);

        // The lock file the killed process left behind is taken over.
        TkLFProjectContainer container;
        container.OpenProject(fileName);
        const int found = generationOf(container);
        EXPECT_TRUE(found == finished || found == finished + 1)
            << "found " << found << " after finished " << finished;
        known = std::max(found, 0);
    }
}
