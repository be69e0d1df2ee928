#pragma once
// What the fuzz harnesses share: one-time setup (a Qt core application, a private
// temporary home so nothing touches the user's files), property checks that end the
// run with a message, a watch on how much memory one input makes the program take,
// and the content of a log-format container for comparisons.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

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
