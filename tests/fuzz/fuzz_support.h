#pragma once
// What the fuzz harnesses share: one-time setup (a Qt core application, a private
// temporary home so nothing touches the user's files), property checks that end the
// run with a message, a watch on how much memory one input makes the program take,
// the reading of edit scripts and their edits of SQLite files, and the content of a
// log-format container for comparisons.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class EkException;
class TkLogFormatContainer;
class TkLogFormat;

namespace fuzz {

// Once per process, from LLVMFuzzerInitialize (or a program's main).
void initialise(int* argc, char*** argv);
// A private folder for the files of one process; HOME and the XDG homes point into it.
QString workFolder();

// Ends the run (abort, so that libFuzzer keeps the input) when a property fails.
[[noreturn]] void fail(const char* property, const QString& detail = QString());
inline void check(bool holds, const char* property, const QString& detail = QString())
{
    if (!holds)
        fail(property, detail);
}

// Measures the memory taken while one input is read (peak bytes allocated beyond what
// was allocated at the start) and fails when it grows far beyond the input's size.
class MemoryWatch {
public:
    explicit MemoryWatch(std::size_t aInputSize);
    // Call at the end of the input's run.
    void check() const;

private:
    std::size_t fInputSize;
    long long fStart;
};

// Reads an edit script: bytes, numbers and short chunks, zeros past the end.
class Script {
public:
    Script(const uint8_t* aData, size_t aSize) : fData(aData), fSize(aSize) {}
    bool atEnd() const { return fPos >= fSize; }
    uint8_t byte() { return fPos < fSize ? fData[fPos++] : 0; }
    // Two bytes, the first the lower.
    int uint16();
    int32_t int32();
    // A length byte (below 64), then that many bytes, or those there are.
    QByteArray chunk();

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
};

// Edits an SQLite file as a script says, through a connection of its own (no foreign keys,
// no checks).
class SQLiteEdit {
public:
    explicit SQLiteEdit(const QString& aFile);
    ~SQLiteEdit();
    SQLiteEdit(const SQLiteEdit&) = delete;
    SQLiteEdit& operator=(const SQLiteEdit&) = delete;

    // The rowid of the row of aTable picked by aPick among the rows there are, or 0.
    int64_t row(const QString& aTable, uint8_t aPick);
    // Runs one statement; ?1 is aRow, ?2 a blob and ?3 an integer, where it has them. Failures
    // (a key that is taken, a column a table does not have) are part of the game and ignored.
    void run(const QString& aSql, int64_t aRow, const QByteArray& aBlob, int64_t aNumber);
    void run(const char* aSql, int64_t aRow, const QByteArray& aBlob, int64_t aNumber)
    {
        run(QString::fromUtf8(aSql), aRow, aBlob, aNumber);
    }
    // The Data of aTable's row aRow.
    QByteArray data(const QString& aTable, int64_t aRow);

private:
    sqlite3_stmt* prepare(const QString& aSql);

    sqlite3* fDb = nullptr;
};

// The file an input of a whole-file harness makes. With an even first byte the rest is the
// file; with an odd one the rest is an edit script that aEdit runs on a copy of aBase (a file
// of the tests/fuzz folder) in aWorkFile, whose bytes are then the file.
QByteArray fileFromInput(const uint8_t* aData, size_t aSize, const char* aBase,
                         const QString& aWorkFile,
                         const std::function<void(Script&, SQLiteEdit&)>& aEdit);

// The message and the cause of an error, for failure messages.
QString describe(const EkException& aError);
// After aError refused aFile: memory stayed near the input's size and the file holds aBytes
// still ("a refused file is left byte for byte").
void checkRefused(const MemoryWatch& aMemory, const QString& aFile, const QByteArray& aBytes,
                  const EkException& aError);

QByteArray readFile(const QString& aName);
void writeFile(const QString& aName, const QByteArray& aBytes);
void removeFile(const QString& aName);

// Each log format of the container as its record, in the container's order.
std::vector<QByteArray> logFormatRecords(const TkLogFormatContainer& aContainer);
// The same, with the identities of each log format's element containers cleared: those
// are not kept when log formats are copied into another container. With aSource, the
// bytes the container was read from, every identity that aSource does not hold is also
// cleared wherever it appears (references included): a record stored without an identity
// (table values always are) gets a new one on every load, so two loads of one file
// differ there and nowhere else.
std::vector<QByteArray> logFormatContents(const TkLogFormatContainer& aContainer,
                                          const QByteArray* aSource = nullptr);
// Where two lists of records first differ, for failure messages.
QString describeDifference(const std::vector<QByteArray>& aExpected,
                           const std::vector<QByteArray>& aActual);
// Whether no two log formats of the container share an identity.
bool identitiesAreDistinct(const TkLogFormatContainer& aContainer);

// Gives a log format one element of every kind (variant picks names and values), so
// that seeds reach every record class.
void fillLogFormat(TkLogFormat& aLogFormat, int aVariant);

} // namespace fuzz
