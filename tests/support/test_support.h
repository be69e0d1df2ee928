#pragma once
// Small helpers shared by the tests.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <ostream>

struct sqlite3;

// Readable failure messages for Qt's byte arrays and strings.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toHex(' ').constData() << '"';
}
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace testsupport {

// Bytes from a list of byte values: bytes({0x03, 0x00, 0x61}).
QByteArray bytes(std::initializer_list<int> values);

// Bytes from a hex text, blanks ignored: hex("03 00 00 00 61 00").
QByteArray hex(const char* text);

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString& name);

// Replaces the file's content; raises std::runtime_error when it cannot be written.
void writeFile(const QString& name, const QByteArray& bytes);

// The names in a folder, hidden ones included.
QStringList folderEntries(const QString& folder);

// Copies every file and folder below aFrom (hidden ones included) to the same places below aTo,
// making the folders; raises std::runtime_error when a file cannot be copied.
void copyFolder(const QString& aFrom, const QString& aTo);

// Compiles a German locale into aFolder and selects it for C's own formatting (LOCPATH
// and setlocale; the caller restores both); false where the system cannot.
bool selectGermanCLocale(const QString& aFolder);

// Another connection's lock on an SQLite file, from take() (at once unless told otherwise)
// until release() or the end of the object: with writesOnly the file can still be read
// (BEGIN IMMEDIATE), otherwise not even that (BEGIN EXCLUSIVE).
class SQLiteFileLock {
public:
    enum class Kind { writesOnly, everything };
    explicit SQLiteFileLock(const QString& fileName, Kind kind = Kind::everything,
                            bool takeNow = true);
    ~SQLiteFileLock();
    SQLiteFileLock(const SQLiteFileLock&) = delete;
    SQLiteFileLock& operator=(const SQLiteFileLock&) = delete;

    // True when the lock is held (taken now or before).
    bool take();
    void release();
    bool held() const { return fHeld; }

private:
    QString fFileName;
    Kind fKind;
    sqlite3* fDB = nullptr;
    bool fHeld = false;
};

// No file of this process may grow beyond aBytes while the object lives (writes beyond fail
// with EFBIG instead of raising SIGXFSZ): a write that runs out of room, for a test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long aBytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long fSaved = 0;
    void (*fHandler)(int) = nullptr;
};

// While the object lives, file permissions hold for this thread even where the process runs as
// root (as the tests do): the rights to pass them by (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_FOWNER) leave the thread's effective set and come back at the end. A thread started
// meanwhile starts without them too. Nothing for a process that has none of them.
class PermissionsHold {
public:
    PermissionsHold();
    ~PermissionsHold();
    PermissionsHold(const PermissionsHold&) = delete;
    PermissionsHold& operator=(const PermissionsHold&) = delete;

private:
    unsigned fSaved[6] = {}; // the thread's two capability data blocks, as capget gave them
    bool fDropped = false;
};

// A temporary folder that exists for the lifetime of the object.
class TempFolder {
public:
    TempFolder();
    QString path() const { return fDir.path(); }
    QString file(const QString& name) const { return fDir.filePath(name); }

private:
    QTemporaryDir fDir;
};

} // namespace testsupport
