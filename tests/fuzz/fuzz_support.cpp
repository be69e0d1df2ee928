/*
 * Sets up each fuzz process once, with a private temporary folder as its home and a Qt core
 * application, and then counts live heap bytes through the sanitizer's allocator hooks. A
 * MemoryWatch resets the shared peak to the live count when it is made, and its check compares the
 * growth since then with an allowance. Script and SQLiteEdit together turn the input's bytes into
 * SQL edits of a copy of a base file, and fileFromInput picks between those edits and the raw
 * bytes. The log-format helpers turn containers into lists of records so that two loads can be
 * compared byte for byte. initialise must run before workFolder or any MemoryWatch, since both
 * depend on what it sets up.
 */
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "logformat/tk_core_diam.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template.h"
#include "logformat/tk_template_column.h"
#include "maths/rk_vector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sanitizer/allocator_interface.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace fuzz {

namespace {

// Bytes allocated through malloc and new, as the sanitizer's allocator reports them.
std::atomic<long long> gLive{0};
// Highest value gLive has reached since the last MemoryWatch was made.
std::atomic<long long> gPeak{0};

// The live count is raised first, and then the peak is raised by a compare-and-swap loop: on
// failure compare_exchange_weak reloads peak, so the loop ends once peak is at least live (live
// 100, peak 80: peak becomes 100).
void onAllocate(const volatile void*, std::size_t aSize)
{
    const long long live = gLive.fetch_add(static_cast<long long>(aSize)) + static_cast<long long>(aSize);
    long long peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live))
        ;
}

// The free hook is given no size, so the allocator is asked for the block's size; blocks it does
// not own are not counted.
void onFree(const volatile void* aPointer)
{
    void* const pointer = const_cast<void*>(aPointer);
    if (__sanitizer_get_ownership(pointer))
        gLive.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(pointer)));
}

// Its presence marks setup as done, and workFolder dereferences it, so workFolder is only valid
// after initialise.
std::unique_ptr<QTemporaryDir> gFolder;
// Never freed: the process ends with it, after Qt's own statics are gone.
QCoreApplication* gApplication = nullptr;
// QCoreApplication keeps the argc and argv it is given, so these live as statics for the whole
// process.
int gArgc = 1;
char gArg0[] = "quillon-fuzz";
char* gArgv[] = {gArg0, nullptr};

} // namespace

void initialise(int*, char***)
{
    // Repeated calls keep the first folder and application.
    if (gFolder)
        return;
    // A memory-backed folder when the system has one: the harnesses check what files
    // hold, not that they reach the disk, and syncing every save to a disk would take
    // most of their time.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    // QTemporaryDir replaces the XXXXXX with a unique name, so processes running side by side get
    // separate folders.
    gFolder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/quillon-fuzz-XXXXXX"));
    if (!gFolder->isValid()) {
        std::fprintf(stderr, "No temporary folder for the fuzz run\n");
        std::abort();
    }
    const QString root = gFolder->path();
    // The folders exist before HOME and the XDG variables are pointed at them.
    for (const char* sub : {"home", "data", "config", "documents"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    gApplication = new QCoreApplication(gArgc, gArgv);
    // Counting starts only here, and each MemoryWatch measures from the live count at its
    // construction, so only the growth during one input matters.
    __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
}

QString workFolder()
{
    return gFolder->path();
}

// stderr is flushed before abort, because abort does not flush stdio; the abort is what makes
// libFuzzer keep the input.
void fail(const char* property, const QString& detail)
{
    std::fprintf(stderr, "\n*** Property failed: %s\n", property);
    if (!detail.isEmpty())
        std::fprintf(stderr, "*** %s\n", detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

// gPeak is shared, so making a watch restarts the peak for every watch; only the most recent watch
// measures correctly.
MemoryWatch::MemoryWatch(std::size_t aInputSize) : fInputSize(aInputSize), fStart(gLive.load())
{
    gPeak.store(fStart);
}

void MemoryWatch::check() const
{
    // Reading a file takes its own buffers, SQLite's page cache and the model's objects:
    // a fixed allowance and a generous multiple of the input, far below what a record
    // that makes memory explode (counts multiplied by counts) takes.
    const long long grown = gPeak.load() - fStart;
    // For a 1000-byte input the allowance is 67,108,864 + 256,000 = 67,364,864 bytes.
    const long long allowed = 64ll * 1024 * 1024 + 256ll * static_cast<long long>(fInputSize);
    if (grown > allowed)
        fail("no input makes memory grow far beyond its size",
             QStringLiteral("%1 bytes of input took %2 bytes").arg(fInputSize).arg(grown));
}

// The low byte is read in its own statement because the order of two byte() calls within one
// expression is unspecified; bytes 0x34 then 0x12 give 0x1234 = 4660.
int Script::uint16()
{
    const int low = byte();
    return low | byte() << 8;
}

// Little-endian, so bytes FF FF FF FF give -1; past the end of the script the bytes read as 0.
int32_t Script::int32()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(byte()) << (8 * i);
    return static_cast<int32_t>(v);
}

QByteArray Script::chunk()
{
    // The length byte is taken modulo 64 (70 gives 6) and cut down to the bytes the script still
    // has.
    const size_t length = std::min<size_t>(byte() % 64, fSize - std::min(fPos, fSize));
    QByteArray bytes(reinterpret_cast<const char*>(fData + fPos), static_cast<qsizetype>(length));
    fPos += length;
    return bytes;
}

SQLiteEdit::SQLiteEdit(const QString& aFile)
{
    // The file is opened read-write without create, so a missing base file fails here instead of
    // becoming a new empty database.
    if (sqlite3_open_v2(aFile.toUtf8().constData(), &fDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail("the harness opens its base file", aFile);
}

SQLiteEdit::~SQLiteEdit()
{
    sqlite3_close_v2(fDb);
}

// sqlite3_prepare_v2 leaves s null on an error, and callers treat null as nothing to do.
sqlite3_stmt* SQLiteEdit::prepare(const QString& aSql)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(fDb, aSql.toUtf8().constData(), -1, &s, nullptr);
    return s;
}

int64_t SQLiteEdit::row(const QString& aTable, uint8_t aPick)
{
    // The offset is aPick modulo the row count; max(1, ...) avoids a modulo by zero on an empty
    // table, which then gives no row and 0. With 5 rows, aPick 7 gives offset 2, the third-lowest
    // rowid.
    sqlite3_stmt* s = prepare(QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid LIMIT 1 OFFSET "
                                             "?1 % max(1, (SELECT count(*) FROM %1))")
                                  .arg(aTable));
    if (!s)
        return 0;
    sqlite3_bind_int(s, 1, aPick);
    const sqlite3_int64 id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    return id;
}

void SQLiteEdit::run(const QString& aSql, int64_t aRow, const QByteArray& aBlob, int64_t aNumber)
{
    sqlite3_stmt* s = prepare(aSql);
    if (!s)
        return;
    // SQLite counts parameters up to the highest index, so a statement with only ?1 and ?3 reports
    // 3, and binding a blob to the unused ?2 is harmless.
    const int parameters = sqlite3_bind_parameter_count(s);
    if (parameters >= 1)
        sqlite3_bind_int64(s, 1, aRow);
    if (parameters >= 2)
        sqlite3_bind_blob(s, 2, aBlob.constData(), static_cast<int>(aBlob.size()), SQLITE_TRANSIENT);
    if (parameters >= 3)
        sqlite3_bind_int64(s, 3, aNumber);
    // The step's result is ignored, so a failed statement simply leaves the table as it was.
    sqlite3_step(s);
    sqlite3_finalize(s);
}

QByteArray SQLiteEdit::data(const QString& aTable, int64_t aRow)
{
    sqlite3_stmt* s = prepare(QStringLiteral("SELECT Data FROM %1 WHERE rowid = ?1").arg(aTable));
    QByteArray bytes;
    if (!s)
        return bytes;
    sqlite3_bind_int64(s, 1, aRow);
    // With no matching row the result stays empty.
    if (sqlite3_step(s) == SQLITE_ROW)
        bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                           sqlite3_column_bytes(s, 0));
    sqlite3_finalize(s);
    return bytes;
}

QByteArray fileFromInput(const uint8_t* aData, size_t aSize, const char* aBase,
                         const QString& aWorkFile,
                         const std::function<void(Script&, SQLiteEdit&)>& aEdit)
{
    if (aSize == 0)
        return QByteArray();
    // An even first byte means the rest of the input is the file as it stands.
    if (!(aData[0] & 1))
        return QByteArray(reinterpret_cast<const char*>(aData + 1), static_cast<qsizetype>(aSize - 1));
    // The cache is keyed by base name, so each base is read once per process; an empty entry is
    // read again and then fails the check.
    static std::map<std::string, QByteArray> bases; // read once
    QByteArray& base = bases[aBase];
    if (base.isEmpty())
        base = readFile(QStringLiteral(QUILLON_FUZZ_DIR "/") + QLatin1String(aBase));
    check(!base.isEmpty(), "the harness finds its base file", QLatin1String(aBase));
    // The edits work on this copy, so the base file in the tests folder is never changed.
    writeFile(aWorkFile, base);
    {
        // The scope closes the SQLite connection before the work file is read back, so the edits
        // are finished when its bytes are taken.
        Script script(aData + 1, aSize - 1);
        SQLiteEdit edit(aWorkFile);
        aEdit(script, edit);
    }
    removeFile(aWorkFile + QStringLiteral("-journal"));
    return readFile(aWorkFile);
}

QString describe(const EkException& aError)
{
    return aError.message() + QStringLiteral(": ") + aError.cause();
}

void checkRefused(const MemoryWatch& aMemory, const QString& aFile, const QByteArray& aBytes,
                  const EkException& aError)
{
    aMemory.check();
    check(readFile(aFile) == aBytes, "a refused file is left byte for byte", describe(aError));
}

QByteArray readFile(const QString& aName)
{
    QFile file(aName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFile(const QString& aName, const QByteArray& aBytes)
{
    QFile file(aName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(aBytes) != aBytes.size())
        fail("the harness can write its files", aName);
}

void removeFile(const QString& aName)
{
    QFile::remove(aName);
}

std::vector<QByteArray> logFormatRecords(const TkLogFormatContainer& aContainer)
{
    std::vector<QByteArray> records;
    for (const TkLogFormat* logFormat : aContainer.LogFormats())
        records.push_back(logFormat->SaveToBytes());
    return records;
}

namespace {

// The identities of a log format and of everything it holds.
std::vector<TkGUID> identitiesOf(const TkLogFormat& aLogFormat)
{
    // The log format's own identity comes first; each lookup table and template adds its own
    // identity before those of its values or columns.
    std::vector<TkGUID> identities{aLogFormat.IDGUID()};
    const auto add = [&](const auto& aElements) {
        for (const TkPersistent* element : aElements)
            identities.push_back(element->IDGUID());
    };
    add(aLogFormat.FrameDimContainer()->Frames());
    add(aLogFormat.CoreDiamContainer()->CoreDiams());
    add(aLogFormat.DataMarkerContainer()->DataMarkers());
    add(aLogFormat.MapGridContainer()->MapGrids());
    for (const TkLookupTable* table : aLogFormat.LookupTableContainer()->Tables()) {
        identities.push_back(table->IDGUID());
        add(table->TableValues());
    }
    for (const TkTemplate* aTemplate : aLogFormat.TemplateContainer()->Templates()) {
        identities.push_back(aTemplate->IDGUID());
        add(aTemplate->Columns());
    }
    return identities;
}

} // namespace

std::vector<QByteArray> logFormatContents(const TkLogFormatContainer& aContainer,
                                          const QByteArray* aSource)
{
    // Replacement for identities that aSource does not hold.
    static const QByteArray cleared(16, '\0');
    std::vector<QByteArray> records;
    for (const TkLogFormat* logFormat : aContainer.LogFormats()) {
        // The work is done on a clone, so resetting the part identities leaves the container's log
        // format unchanged.
        TkLogFormat copy;
        copy.Clone(logFormat);
        for (TkPersistent* part : std::initializer_list<TkPersistent*>{
                 copy.FrameDimContainer(), copy.CoreDiamContainer(), copy.DataMarkerContainer(),
                 copy.TemplateContainer(), copy.LookupTableContainer(), copy.MapGridContainer()})
            part->changeIDGUID(TkGUID());
        QByteArray record = copy.SaveToBytes();
        if (aSource) {
            // The identities are taken from the original, and replace() clears every occurrence in
            // the copy's record, references included.
            for (const TkGUID& identity : identitiesOf(*logFormat)) {
                const QByteArray bytes = kGuidToBytes(identity);
                if (!identity.isNull() && !aSource->contains(bytes))
                    record.replace(bytes, cleared);
            }
        }
        records.push_back(record);
    }
    return records;
}

QString describeDifference(const std::vector<QByteArray>& aExpected,
                           const std::vector<QByteArray>& aActual)
{
    // A difference in count is reported before any difference in content.
    if (aExpected.size() != aActual.size())
        return QStringLiteral("%1 log formats, expected %2").arg(aActual.size()).arg(aExpected.size());
    for (std::size_t i = 0; i < aExpected.size(); ++i) {
        const QByteArray& a = aExpected[i];
        const QByteArray& b = aActual[i];
        if (a == b)
            continue;
        qsizetype at = 0;
        // The first index that differs, "abc" against "abd" gives 2; up to 24 bytes from there are
        // shown in hex.
        while (at < a.size() && at < b.size() && a[at] == b[at])
            ++at;
        return QStringLiteral("log format %1 (%2 bytes, expected %3) differs from byte %4: %5 / expected %6")
            .arg(i)
            .arg(b.size())
            .arg(a.size())
            .arg(at)
            .arg(QString::fromLatin1(b.mid(at, 24).toHex(' ')))
            .arg(QString::fromLatin1(a.mid(at, 24).toHex(' ')));
    }
    return QString();
}

bool identitiesAreDistinct(const TkLogFormatContainer& aContainer)
{
    // The container fails at the first identity it has already seen; an empty container counts as
    // distinct.
    std::set<QByteArray> seen;
    for (const TkLogFormat* logFormat : aContainer.LogFormats())
        if (!seen.insert(kGuidToBytes(logFormat->IDGUID())).second)
            return false;
    return true;
}

void fillLogFormat(TkLogFormat& aLogFormat, int aVariant)
{
    const QString suffix = QString::number(aVariant);
    aLogFormat.FrameDimContainer()->AddFrame(QStringLiteral("Box ") + suffix, 1.0 + aVariant, 0.5,
                                             0.05);
    aLogFormat.CoreDiamContainer()->AddCoreDiam(QStringLiteral("NQ"), 0.0476);
    // The table is created before the column that refers to it, and the marker before the template
    // that uses it.
    TkLookupTable* table = aLogFormat.LookupTableContainer()->AddTable(QStringLiteral("Rock"));
    table->AddTableValue(QStringLiteral("GR"), QStringLiteral("Granite"));
    table->AddTableValue(QStringLiteral("BA") + suffix, QStringLiteral("Basalt"));
    TkDataMarker* marker = aLogFormat.DataMarkerContainer()->AddDataMarker(
        QStringLiteral("Joints"), static_cast<TkDataMarker::TkDataType>(aVariant % 4));
    TkTemplate* joints = aLogFormat.TemplateContainer()->AddTemplate(QStringLiteral("Joints"), marker);
    TkTemplateColumn* rock = joints->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr);
    rock->setLookupTable(table);
    joints->AddColumn(TkTemplateColumn::atStdDepth, QStringLiteral("Depth"), rock);
    aLogFormat.MapGridContainer()->AddMapGrid(QStringLiteral("Mine grid"), RkVector{100.0, 200.0, 0.0},
                                             0.01 * aVariant);
}

} // namespace fuzz
