// Opening a whole ".LogFormats" file as a user does (the project container's open).
// The first byte picks how the rest makes the file:
//   even: the rest is the file (mutated pages);
//   odd:  the rest edits a valid file (lf_base.LogFormats, made by fuzz_make_seeds)
//         through SQLite: rows' records, keys, versions and deleted marks, whole rows,
//         and the _DBInfo version.
// Properties: a refused file is left byte for byte, with no lock file behind; a file
// that loads saves and reopens to the same log formats; memory stays near the size of
// the file.
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "logformat/tk_lf_project.h"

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

    // The rowid of the row picked by aPick among the rows there are, or 0.
    sqlite3_int64 row(uint8_t aPick)
    {
        sqlite3_stmt* s = prepare("SELECT rowid FROM _LogFormats ORDER BY rowid LIMIT 1 OFFSET "
                                  "?1 % max(1, (SELECT count(*) FROM _LogFormats))");
        sqlite3_bind_int(s, 1, aPick);
        const sqlite3_int64 id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        sqlite3_finalize(s);
        return id;
    }

    // Runs one statement; ?1 is aRow, ?2 a blob and ?3 an integer. Failures (a key
    // that is taken, say) are part of the game and ignored.
    void run(const char* aSql, sqlite3_int64 aRow, const QByteArray& aBlob, int64_t aNumber)
    {
        sqlite3_stmt* s = prepare(aSql);
        if (!s)
            return;
        sqlite3_bind_int64(s, 1, aRow);
        sqlite3_bind_blob(s, 2, aBlob.constData(), static_cast<int>(aBlob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, aNumber);
        sqlite3_step(s);
        sqlite3_finalize(s);
    }

    QByteArray data(sqlite3_int64 aRow)
    {
        sqlite3_stmt* s = prepare("SELECT Data FROM _LogFormats WHERE rowid = ?1");
        sqlite3_bind_int64(s, 1, aRow);
        QByteArray bytes;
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
    static const QByteArray base = fuzz::readFile(QStringLiteral(QUILLON_FUZZ_DIR "/lf_base.LogFormats"));
    fuzz::check(!base.isEmpty(), "the harness finds lf_base.LogFormats");
    fuzz::writeFile(aWorkFile, base);
    {
        Edit edit(aWorkFile);
        for (int step = 0; step < 16 && !aScript.atEnd(); ++step) {
            const uint8_t op = aScript.byte();
            const sqlite3_int64 row = edit.row(aScript.byte());
            switch (op % 9) {
            case 0:
                edit.run("UPDATE _LogFormats SET Data = ?2 WHERE rowid = ?1", row, aScript.chunk(), 0);
                break;
            case 1: { // overwrite some bytes of the record, growing it where they pass its end
                QByteArray record = edit.data(row);
                const int at = record.isEmpty() ? 0 : (aScript.byte() | aScript.byte() << 8) % record.size();
                const QByteArray patch = aScript.chunk();
                record = record.left(at) + patch + record.mid(at + patch.size());
                edit.run("UPDATE _LogFormats SET Data = ?2 WHERE rowid = ?1", row, record, 0);
                break;
            }
            case 2: {
                const QByteArray record = edit.data(row);
                const int keep = record.isEmpty() ? 0 : (aScript.byte() | aScript.byte() << 8) % record.size();
                edit.run("UPDATE _LogFormats SET Data = ?2 WHERE rowid = ?1", row, record.left(keep), 0);
                break;
            }
            case 3:
                edit.run("UPDATE _LogFormats SET LogFormatID = ?2 WHERE rowid = ?1", row, aScript.chunk(), 0);
                break;
            case 4:
                edit.run("UPDATE _LogFormats SET Version = ?3 WHERE rowid = ?1", row, {}, aScript.int32());
                break;
            case 5:
                edit.run("UPDATE _LogFormats SET deleted = nullif(?3, 3) WHERE rowid = ?1", row, {},
                         aScript.byte() % 4);
                break;
            case 6:
                edit.run("INSERT INTO _LogFormats (LogFormatID, Data, Version, RowOrder, deleted) "
                         "SELECT ?2, Data, Version, RowOrder, deleted FROM _LogFormats WHERE rowid = ?1",
                         row, aScript.chunk(), 0);
                break;
            case 7:
                edit.run("DELETE FROM _LogFormats WHERE rowid = ?1", row, {}, 0);
                break;
            default:
                edit.run("UPDATE _DBInfo SET DBVersion = ?3", row, {}, aScript.int32());
                break;
            }
        }
    }
    fuzz::removeFile(aWorkFile + QStringLiteral("-journal"));
    return fuzz::readFile(aWorkFile);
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
    const QString file = fuzz::workFolder() + QStringLiteral("/Fuzz.LogFormats");
    const QString edited = fuzz::workFolder() + QStringLiteral("/Edited.LogFormats");
    const QString lock = TkLFProject().LockFileNameFor(file);
    fuzz::removeFile(file + QStringLiteral("-journal"));

    QByteArray bytes;
    if (data[0] & 1) {
        Script script(data + 1, size - 1);
        bytes = editedBaseFile(script, edited);
    } else {
        bytes = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    }
    fuzz::writeFile(file, bytes);

    const fuzz::MemoryWatch memory(static_cast<size_t>(bytes.size()));
    TkLFProjectContainer container;
    try {
        container.OpenProject(file);
    } catch (const EkException& e) {
        memory.check();
        fuzz::check(fuzz::readFile(file) == bytes, "a refused file is left byte for byte",
                    e.message() + QStringLiteral(": ") + e.cause());
        fuzz::check(!QFileInfo::exists(lock), "a refused file leaves no lock file");
        return 0;
    }
    memory.check();
    const std::vector<QByteArray> loaded = fuzz::logFormatRecords(*container.Project()->LogFormatContainer());
    try {
        container.SaveProject();
        container.CloseProject();
        container.OpenProject(file);
    } catch (const EkException& e) {
        fuzz::fail("a file that loads saves and reopens", e.message() + QStringLiteral(": ") + e.cause());
    }
    const std::vector<QByteArray> reloaded =
        fuzz::logFormatRecords(*container.Project()->LogFormatContainer());
    fuzz::check(reloaded == loaded, "a file that loads saves and reloads to the same content",
                fuzz::describeDifference(loaded, reloaded));
    container.CloseProject();
    return 0;
}
