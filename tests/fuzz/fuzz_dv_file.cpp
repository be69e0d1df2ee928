// Opening a whole logging project file (".Lumavex") as a user does (the project container's
// open). The first byte picks how the rest makes the file:
//   even: the rest is the file (mutated pages);
//   odd:  the rest edits a valid project file (dv_base.Lumavex, made by fuzz_make_seeds)
//         through SQLite: any table's rows' records, keys (blobs, texts, numbers), versions,
//         deleted marks, row orders, the projects and images rows refer to, whole rows, the
//         tables themselves and the _DBInfo version.
// Properties: a refused file is left byte for byte; a file that loads copies (as the change of
// a log format does) to the same project, saves and reloads to the same project, and, given
// its own log format again, saves to a file that reopens to the same project; memory stays
// near the size of the file.
#include "fuzz_dv_support.h"
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_log_format.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace {

// Reads the edit script: bytes, numbers and short chunks, zeros past the end.
class Script {
public:
    Script(const uint8_t* aData, size_t aSize) : fData(aData), fSize(aSize) {}
    bool atEnd() const { return fPos >= fSize; }
    uint8_t byte() { return fPos < fSize ? fData[fPos++] : 0; }
    // Two bytes, the first the lower.
    int uint16()
    {
        const int low = byte();
        return low | byte() << 8;
    }
    int32_t int32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    QByteArray chunk()
    {
        const size_t length = std::min<size_t>(byte() % 64, fSize - std::min(fPos, fSize));
        QByteArray bytes(reinterpret_cast<const char*>(fData + fPos), static_cast<qsizetype>(length));
        fPos += length;
        return bytes;
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
};

class Edit {
public:
    explicit Edit(const QString& aFile)
    {
        if (sqlite3_open_v2(aFile.toUtf8().constData(), &fDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fuzz::fail("the harness opens its base file", aFile);
    }
    ~Edit() { sqlite3_close_v2(fDb); }
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;

    // The rowid of the row of aTable picked by aPick among the rows there are, or 0.
    sqlite3_int64 row(const QString& aTable, uint8_t aPick)
    {
        const QByteArray sql = QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid LIMIT 1 OFFSET "
                                              "?1 % max(1, (SELECT count(*) FROM %1))")
                                   .arg(aTable)
                                   .toUtf8();
        sqlite3_stmt* s = prepare(sql.constData());
        if (!s)
            return 0;
        sqlite3_bind_int(s, 1, aPick);
        const sqlite3_int64 id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        sqlite3_finalize(s);
        return id;
    }

    // Runs one statement; ?1 is aRow, ?2 a blob and ?3 an integer. Failures (a key that is
    // taken, a column a table does not have) are part of the game and ignored.
    void run(const QString& aSql, sqlite3_int64 aRow, const QByteArray& aBlob, int64_t aNumber)
    {
        const QByteArray sql = aSql.toUtf8();
        sqlite3_stmt* s = prepare(sql.constData());
        if (!s)
            return;
        if (sqlite3_bind_parameter_count(s) >= 1)
            sqlite3_bind_int64(s, 1, aRow);
        if (sqlite3_bind_parameter_count(s) >= 2)
            sqlite3_bind_blob(s, 2, aBlob.constData(), static_cast<int>(aBlob.size()), SQLITE_TRANSIENT);
        if (sqlite3_bind_parameter_count(s) >= 3)
            sqlite3_bind_int64(s, 3, aNumber);
        sqlite3_step(s);
        sqlite3_finalize(s);
    }

    QByteArray data(const QString& aTable, sqlite3_int64 aRow)
    {
        const QByteArray sql = QStringLiteral("SELECT Data FROM %1 WHERE rowid = ?1").arg(aTable).toUtf8();
        sqlite3_stmt* s = prepare(sql.constData());
        QByteArray bytes;
        if (!s)
            return bytes;
        sqlite3_bind_int64(s, 1, aRow);
        if (sqlite3_step(s) == SQLITE_ROW)
            bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                               sqlite3_column_bytes(s, 0));
        sqlite3_finalize(s);
        return bytes;
    }

private:
    sqlite3_stmt* prepare(const char* aSql)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(fDb, aSql, -1, &s, nullptr);
        return s;
    }

    sqlite3* fDb = nullptr;
};

QByteArray editedBaseFile(Script& aScript, const QString& aWorkFile)
{
    static const QByteArray base = fuzz::readFile(QStringLiteral(QUILLON_FUZZ_DIR "/dv_base.Lumavex"));
    fuzz::check(!base.isEmpty(), "the harness finds dv_base.Lumavex");
    fuzz::writeFile(aWorkFile, base);
    {
        Edit edit(aWorkFile);
        for (int step = 0; step < 16 && !aScript.atEnd(); ++step) {
            const uint8_t op = aScript.byte();
            const int t = aScript.byte() % 12;
            const QString table = QLatin1String(TkDVDatabase::kTableNames[t]);
            const QString key = QLatin1String(TkDVDatabase::kKeyNames[t]);
            const sqlite3_int64 row = edit.row(table, aScript.byte());
            const QString where = QStringLiteral(" WHERE rowid = ?1");
            switch (op % 14) {
            case 0:
                edit.run(QStringLiteral("UPDATE %1 SET Data = ?2").arg(table) + where, row,
                         aScript.chunk(), 0);
                break;
            case 1: { // overwrite some bytes of the record, growing it where they pass its end
                QByteArray record = edit.data(table, row);
                const int at = aScript.uint16() % std::max<qsizetype>(1, record.size());
                const QByteArray patch = aScript.chunk();
                record = record.left(at) + patch + record.mid(at + patch.size());
                edit.run(QStringLiteral("UPDATE %1 SET Data = ?2").arg(table) + where, row, record, 0);
                break;
            }
            case 2: {
                const QByteArray record = edit.data(table, row);
                const int keep = aScript.uint16() % std::max<qsizetype>(1, record.size());
                edit.run(QStringLiteral("UPDATE %1 SET Data = ?2").arg(table) + where, row,
                         record.left(keep), 0);
                break;
            }
            case 3: { // a key of other bytes, or text, or a number
                const QByteArray value = aScript.chunk();
                edit.run(QStringLiteral("UPDATE %1 SET %2 = CASE ?3 WHEN 0 THEN ?2 WHEN 1 THEN "
                                        "CAST(?2 AS TEXT) ELSE length(?2) END")
                                 .arg(table, key) +
                             where,
                         row, value, aScript.byte() % 3);
                break;
            }
            case 4:
                edit.run(QStringLiteral("UPDATE %1 SET %2 = zeroblob(16)").arg(table, key) + where,
                         row, {}, 0);
                break;
            case 5:
                edit.run(QStringLiteral("UPDATE %1 SET Version = ?3").arg(table) + where, row, {},
                         aScript.int32());
                break;
            case 6:
                edit.run(QStringLiteral("UPDATE %1 SET deleted = nullif(?3, 3)").arg(table) + where,
                         row, {}, aScript.byte() % 4);
                break;
            case 7:
                edit.run(QStringLiteral("UPDATE %1 SET RowOrder = ?3").arg(table) + where, row, {},
                         aScript.int32() % 8);
                break;
            case 8: // a copy of the row under another key
                edit.run(QStringLiteral("CREATE TEMP TABLE Copied AS SELECT * FROM %1").arg(table) +
                             where,
                         row, {}, 0);
                edit.run(QStringLiteral("UPDATE Copied SET %1 = ?2").arg(key), 0, aScript.chunk(), 0);
                edit.run(QStringLiteral("INSERT INTO %1 SELECT * FROM Copied").arg(table), 0, {}, 0);
                edit.run(QStringLiteral("DROP TABLE IF EXISTS Copied"), 0, {}, 0);
                break;
            case 9:
                edit.run(QStringLiteral("DELETE FROM %1").arg(table) + where, row, {}, 0);
                break;
            case 10: { // the project or image a row refers to
                const QString column =
                    aScript.byte() & 1 ? QStringLiteral("ImageID") : QStringLiteral("ProjectID");
                const QByteArray value = aScript.byte() & 1 ? QByteArray(16, '\0') : aScript.chunk();
                edit.run(QStringLiteral("UPDATE %1 SET %2 = ?2").arg(table, column) + where, row,
                         value, 0);
                break;
            }
            case 11:
                edit.run(QStringLiteral("UPDATE Projects SET ProjectID = zeroblob(16)"), 0, {}, 0);
                edit.run(QStringLiteral("UPDATE %1 SET ProjectID = zeroblob(16)").arg(table), 0, {}, 0);
                break;
            case 12:
                edit.run(QStringLiteral("DROP TABLE %1").arg(table), 0, {}, 0);
                break;
            default:
                edit.run(QStringLiteral("UPDATE _DBInfo SET DBVersion = ?3"), 0, {}, aScript.int32() % 3);
                break;
            }
        }
    }
    fuzz::removeFile(aWorkFile + QStringLiteral("-journal"));
    return fuzz::readFile(aWorkFile);
}

QString describe(const EkException& e)
{
    return e.message() + QStringLiteral(": ") + e.cause();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString folder = fuzz::workFolder() + QStringLiteral("/project");
    fuzz::clearFolder(folder);
    const QString file = folder + QStringLiteral("/Fuzz.Lumavex");
    const QString edited = fuzz::workFolder() + QStringLiteral("/Edited.Lumavex");

    QByteArray bytes;
    if (data[0] & 1) {
        Script script(data + 1, size - 1);
        bytes = editedBaseFile(script, edited);
    } else {
        bytes = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    }
    fuzz::writeFile(file, bytes);

    const fuzz::MemoryWatch memory(static_cast<size_t>(bytes.size()));
    TkDVProjectContainer container(nullptr);
    try {
        container.OpenProject(file);
    } catch (const EkException& e) {
        memory.check();
        fuzz::check(fuzz::readFile(file) == bytes, "a refused file is left byte for byte", describe(e));
        fuzz::check(!QFileInfo::exists(folder + QStringLiteral("/Fuzz.Old")),
                    "a refused file is not taken for an older one");
        return 0;
    }
    memory.check();
    TkDVProject* project = container.Project();
    const fuzz::DVContent loaded = fuzz::dvContent(*project);
    {
        // A copy of the project (the change of a log format works on one) is the project.
        TkDVProject copy(nullptr);
        copy.Clone(project);
        fuzz::checkSameProject(loaded, fuzz::dvContent(copy),
                               "a loaded project copies to the same project");
    }
    try {
        container.SaveProject();
        container.CloseProject();
        container.OpenProject(file);
    } catch (const EkException& e) {
        fuzz::fail("a file that loads saves and reopens", describe(e));
    }
    fuzz::checkSameProject(loaded, fuzz::dvContent(*container.Project()),
                           "a file that loads saves and reloads to the same project");
    // The road a library's log format takes into the project, then a save: the file reopens to
    // the same project.
    try {
        project = container.Project();
        TkLogFormat library;
        library.Clone(project->LogFormat());
        project->CopyLogFormat(&library);
        const fuzz::DVContent copied = fuzz::dvContent(*project);
        container.CloseProject();
        container.OpenProject(file);
        fuzz::checkSameProject(copied, fuzz::dvContent(*container.Project()),
                               "a project given its own log format again reloads to itself");
    } catch (const EkException& e) {
        fuzz::fail("a saved file reopens", describe(e));
    }
    container.CloseProject();
    return 0;
}
