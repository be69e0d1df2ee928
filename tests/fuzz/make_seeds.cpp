// Writes the fuzz harnesses' seed corpus through the program's own API:
//   fuzz_make_seeds <tests/fuzz folder>
// It replaces corpus/<harness>/seed-*, lf_base.LogFormats and dv_base.Lumavex; inputs that
// once made a harness fail (corpus/<harness>/crash-*) are left as they are.
#include "fuzz_dv_support.h"
#include "fuzz_support.h"
#include "support/sqlite_damage.h"

#include "core/byte_stream.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"

#include "core/tk_archiver.h"
#include "logformat/tk_drevant_model.h"
#include "logformat/tk_lf_project.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

QString gFolder;

void writeSeed(const char* aHarness, const char* aName, const QByteArray& aBytes)
{
    const QString folder = gFolder + QStringLiteral("/corpus/") + QLatin1String(aHarness);
    QDir().mkpath(folder);
    fuzz::writeFile(folder + QStringLiteral("/seed-") + QLatin1String(aName), aBytes);
}

// Runs SQL on a file through a plain connection.
void runSQL(const QString& aFileName, const QString& aSQL)
{
    TkSQLiteDatabase db;
    db.Open(aFileName);
    db.Execute(aSQL);
    db.Close();
}

QByteArray prefixed(char aMode, const QByteArray& aRest)
{
    return QByteArray(1, aMode) + aRest;
}

QByteArray lfFile(int aLogFormats)
{
    const QString name = fuzz::workFolder() + QStringLiteral("/Seed.LogFormats");
    TkLFProjectContainer files;
    files.MakeNewProject(name);
    for (int i = 0; i < aLogFormats; ++i)
        fuzz::fillLogFormat(*files.Project()->LogFormatContainer()->AddLogFormat(
                                QStringLiteral("Log format %1").arg(i)),
                            i);
    files.SaveProject();
    files.CloseProject();
    const QByteArray bytes = fuzz::readFile(name);
    fuzz::removeFile(name);
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Archives to restore: backups the archiver makes, and archives it never makes, written
// entry by entry with libzip (names as given, no UTF-8 flag unless they say so).

using Entries = std::vector<std::pair<QByteArray, QByteArray>>;

QByteArray zipOf(const Entries& aEntries, const QByteArray& aLink = QByteArray(),
                 zip_int32_t aMethod = ZIP_CM_STORE)
{
    const QByteArray name = QFile::encodeName(fuzz::workFolder() + QStringLiteral("/seed.zip"));
    ::unlink(name.constData());
    int error = 0;
    zip_t* archive = zip_open(name.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        fuzz::fail("the seed archive can be made", QString::number(error));
    for (const auto& [entry, content] : aEntries) {
        zip_source_t* source = zip_source_buffer(archive, content.constData(),
                                                 static_cast<zip_uint64_t>(content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.constData(), source, ZIP_FL_ENC_RAW);
        if (index < 0)
            fuzz::fail("the seed archive can be made", QString::fromUtf8(zip_strerror(archive)));
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), aMethod, 0);
        if (entry == aLink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    if (zip_close(archive) != 0)
        fuzz::fail("the seed archive can be made", QString::fromUtf8(zip_strerror(archive)));
    return fuzz::readFile(QFile::decodeName(name));
}

// Sets a little-endian field of the central record of aEntry (8 flags: 16 bits; 24 size:
// 32 bits), and with aLocalOffset the same field of its local header.
void patch(QByteArray& aArchive, const QByteArray& aEntry, int aOffset, quint32 aValue, int aWidth,
           int aLocalOffset = -1)
{
    const struct {
        const char* signature;
        int nameLength;
        int name;
        int offset;
    } records[] = {{"PK\x01\x02", 28, 46, aOffset}, {"PK\x03\x04", 26, 30, aLocalOffset}};
    for (const auto& record : records) {
        if (record.offset < 0)
            continue;
        for (qsizetype at = aArchive.indexOf(record.signature); at >= 0;
             at = aArchive.indexOf(record.signature, at + 4)) {
            const int length = static_cast<quint8>(aArchive[at + record.nameLength]) |
                               static_cast<quint8>(aArchive[at + record.nameLength + 1]) << 8;
            if (aArchive.mid(at + record.name, length) != aEntry)
                continue;
            for (int i = 0; i < aWidth; ++i)
                aArchive[at + record.offset + i] = static_cast<char>(aValue >> (8 * i));
        }
    }
}

// A backup of a small project folder made by the archiver; aExtra adds a file whose name is
// given as the system's bytes.
QByteArray backupOf(const Entries& aFiles, const QByteArray& aExtra = QByteArray())
{
    const QString folder = fuzz::workFolder() + QStringLiteral("/seed-folder");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const auto& [name, content] : aFiles) {
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        fuzz::writeFile(path, content);
    }
    if (!aExtra.isEmpty()) {
        const int fd = ::open((QFile::encodeName(folder) + '/' + aExtra).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "photo", 5) != 5)
            fuzz::fail("the seed folder can be made");
        ::close(fd);
    }
    const QString name = fuzz::workFolder() + QStringLiteral("/seed-backup.zip");
    fuzz::removeFile(name);
    TkArchiver archiver;
    archiver.setArchiveFileName(name);
    archiver.Archive(folder);
    if (!aExtra.isEmpty()) // a name Qt cannot spell
        ::unlink((QFile::encodeName(folder) + '/' + aExtra).constData());
    QDir(folder).removeRecursively();
    return fuzz::readFile(name);
}

void writeArchiveSeeds()
{
    const auto seed = [](const char* aName, const QByteArray& aBytes) {
        writeSeed("fuzz_archive_restore", aName, aBytes);
    };
    QByteArray photograph;
    for (int i = 0; i < 3000; ++i)
        photograph.append(static_cast<char>((i * 7919) >> 3));
    const Entries project = {{"Hole.Lumavex", "project file"},
                             {"Raw/Core box 1.jpg", photograph},
                             {"Raw/README", "no extension"},
                             {"Undistorted/sub/Kern ä.png", "photo"},
                             {"a.txt", "new a"},
                             {"empty.dat", ""}};
    seed("backup", backupOf(project));
    seed("backup-empty", backupOf({}));
    seed("backup-name-not-utf8", backupOf({{"a.txt", "a"}}, "Kern \xE4.jpg"));
    seed("replaces-link", zipOf({{"link.txt", "replaces the link"}, {"notes/m.txt", "m"}}));

    // Names that lead out of the folder or are links.
    seed("dotdot", zipOf({{"a.txt", "a"}, {"../escape.txt", "x"}}));
    seed("absolute", zipOf({{"/tmp/absolute.txt", "x"}}));
    seed("backslash-dotdot", zipOf({{"a\\..\\..\\escape.txt", "x"}}));
    seed("through-link", zipOf({{"a.txt", "a"}, {"linked/x.txt", "x"}, {"up/x.txt", "x"}}));
    seed("link-entry", zipOf({{"a.txt", "a"}, {"new link", "/etc/passwd"}}, "new link"));

    // Found only while extracting: damaged data at the second entry, sizes that lie, a
    // small archive that says it holds far more than any disk.
    {
        QByteArray bytes = zipOf({{"a.txt", "new a"}, {"Raw/c.jpg", photograph}});
        bytes[bytes.indexOf(photograph) + 100] ^= 1;
        seed("crc-second", bytes);
    }
    {
        QByteArray bytes = zipOf({{"a.txt", "new a"}, {"Raw/c.jpg", photograph}});
        patch(bytes, "Raw/c.jpg", 24, 100, 4, 22);
        seed("longer-than-said", bytes);
        patch(bytes, "Raw/c.jpg", 24, 5000, 4, 22);
        seed("shorter-than-said", bytes);
    }
    {
        Entries big;
        for (int i = 0; i < 16; ++i)
            big.emplace_back("big " + QByteArray::number(i), "small");
        QByteArray bytes = zipOf(big);
        for (const auto& entry : big)
            patch(bytes, entry.first, 24, 0xFFFFFFFEu, 4, 22);
        seed("says-64-gigabytes", bytes);
        QByteArray zeros(256 * 1024, '\0');
        QByteArray bomb = zipOf({{"zeros.dat", zeros}}, QByteArray(), ZIP_CM_DEFLATE);
        patch(bomb, "zeros.dat", 24, 1000, 4, 22);
        seed("deflated-beyond-its-size", bomb);
    }

    // Places taken: a file where the folder has a folder, a folder where it has a file, a
    // file and a folder of one name in the archive, one entry twice.
    seed("file-over-folder", zipOf({{"a.txt", "a"}, {"notes", "n"}}));
    seed("file-on-path", zipOf({{"a.txt", "a"}, {"Raw/b.jpg/c.jpg", "c"}}));
    seed("file-and-folder", zipOf({{"x", "x"}, {"x/y", "y"}}));
    {
        QByteArray bytes = zipOf({{"a.txt", "a"}, {"a.txu", "again"}});
        seed("twice", bytes.replace("a.txu", "a.txt"));
    }

    // Names from Windows: code-page names without the UTF-8 flag, and a flag that lies.
    seed("cp437-names", zipOf({{"Bohrkern \x84.jpg", "a"}, {"Ordner \x94/\x81.txt", "b"}}));
    {
        QByteArray bytes = zipOf({{"Bohrkern \x84.jpg", "a"}});
        patch(bytes, "Bohrkern \x84.jpg", 8, 0x0800, 2, 6);
        seed("utf8-flag-on-cp437", bytes);
    }
}

QByteArray script(std::initializer_list<int> aBytes)
{
    QByteArray bytes;
    for (int b : aBytes)
        bytes.append(static_cast<char>(b));
    return bytes;
}

// A filled project file changed through the model or SQLite by aChange, which gets the file's
// name.
template <typename Change>
QByteArray changedProjectFile(Change aChange)
{
    const QString folder = fuzz::workFolder() + QStringLiteral("/changed");
    fuzz::clearFolder(folder);
    const QString name = folder + QStringLiteral("/Hole.Lumavex");
    fuzz::writeFile(name, fuzz::dvProjectFile(true, 0));
    aChange(name);
    const QByteArray bytes = fuzz::readFile(name);
    QDir(folder).removeRecursively();
    return bytes;
}

// A survey whose first station lies 1e-13 m below the top.
void stationNextToTheTop(const QString& aFileName)
{
    TkDVProjectContainer container(nullptr);
    container.OpenProject(aFileName);
    TkPathSurvey* survey = container.Project()->PathSurveyContainer()->PathSurvey(0);
    survey->ClearPathElements();
    for (double depth : {1e-13, 80.0}) {
        auto element = std::make_unique<TkPathElement>();
        element->Depth = depth;
        element->Vector = Vect(0.0, 0.5, -1.0);
        survey->AddPathElement(element);
    }
    survey->CalculateInterpolants();
    container.CloseProject();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <tests/fuzz folder>\n", argv[0]);
        return 2;
    }
    fuzz::initialise(&argc, &argv);
    gFolder = QString::fromLocal8Bit(argv[1]);

    // Record streams: containers of none, one and two log formats, and one log format.
    for (int count : {0, 1, 2}) {
        TkLogFormatContainer container;
        for (int i = 0; i < count; ++i)
            fuzz::fillLogFormat(*container.AddLogFormat(QStringLiteral("LF %1").arg(i)), i + 1);
        writeSeed("fuzz_record_stream", QStringLiteral("container-%1").arg(count).toLatin1().constData(),
                  container.SaveToBytes());
    }
    {
        TkLogFormat logFormat;
        logFormat.MakeNewIDGUID();
        fuzz::fillLogFormat(logFormat, 3);
        writeSeed("fuzz_record_stream", "log-format", logFormat.SaveToBytes());
    }

    // The older model file: one with the log format "Default", one empty.
    for (int count : {0, 1}) {
        TkDrevantModel model;
        if (count)
            fuzz::fillLogFormat(*model.LogFormatContainer()->AddLogFormat(QStringLiteral("Default")), 0);
        writeSeed("fuzz_model_file", count ? "default" : "empty", model.SaveToBytes());
    }

    // Whole files: the base file the edit scripts work on, raw files, and a few scripts.
    const QByteArray base = lfFile(2);
    fuzz::writeFile(gFolder + QStringLiteral("/lf_base.LogFormats"), base);
    writeSeed("fuzz_lf_file", "raw-two", prefixed(0, base));
    writeSeed("fuzz_lf_file", "raw-empty", prefixed(0, lfFile(0)));
    {
        // The key index lacks the first row, and a second row of its key went in beside it.
        const QString name = fuzz::workFolder() + QStringLiteral("/Twice.LogFormats");
        fuzz::writeFile(name, base);
        testsupport::dropFirstRowFromKeyIndex(name, QStringLiteral("_LogFormats"),
                                              QStringLiteral("LogFormatID"));
        runSQL(name, QStringLiteral("INSERT INTO _LogFormats SELECT * FROM _LogFormats WHERE "
                                    "rowid = 1"));
        writeSeed("fuzz_lf_file", "raw-key-twice", prefixed(0, fuzz::readFile(name)));
        fuzz::removeFile(name);
    }
    const std::initializer_list<int> scripts[] = {
        {8, 0, 7, 0, 0, 0},                    // _DBInfo version 7
        {1, 1, 20, 0, 4, 'a', 'b', 'c', 'd'},  // bytes of the second record overwritten
        {2, 0, 40, 0},                         // the first record cut short
        {3, 1, 4, 1, 2, 3, 4},                 // a key that is not a GUID
        {4, 0, 9, 0, 0, 0},                    // a newer row version
        {6, 0, 16, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, // a copy under another key
    };
    int n = 0;
    for (const auto& script : scripts) {
        QByteArray bytes;
        for (int b : script)
            bytes.append(static_cast<char>(b));
        writeSeed("fuzz_lf_file", QStringLiteral("edit-%1").arg(n++).toLatin1().constData(),
                  prefixed(1, bytes));
    }

    // Logging project files: the base file the edit scripts work on, raw files, files the
    // program once took wrongly, and scripts. A script step is an operation, a table (0
    // _LogFormats, 1 Projects, 2 Images, 3 FreeItems, 4 Segments, 5 CoreBlocks, 6 Spacers, 7
    // Structures, 8 PointItems, 9 ContIntervals, 10 DiscIntervals, 11 PathSurveys), a row, then
    // what the operation reads (fuzz_dv_file.cpp).
    const QByteArray dvBase = fuzz::dvProjectFile(true, 0);
    fuzz::writeFile(gFolder + QStringLiteral("/dv_base.Lumavex"), dvBase);
    writeSeed("fuzz_dv_file", "raw-filled", prefixed(0, dvBase));
    writeSeed("fuzz_dv_file", "raw-filled-1", prefixed(0, fuzz::dvProjectFile(true, 1)));
    writeSeed("fuzz_dv_file", "raw-empty", prefixed(0, fuzz::dvProjectFile(false, 0)));
    writeSeed("fuzz_dv_file", "raw-station-next-to-the-top",
              prefixed(0, changedProjectFile(stationNextToTheTop)));
    writeSeed("fuzz_dv_file", "raw-key-index-lacking-a-row",
              prefixed(0, changedProjectFile([](const QString& aFileName) {
                  testsupport::dropFirstRowFromKeyIndex(aFileName, QStringLiteral("Structures"),
                                                        QStringLiteral("StructureID"));
              })));
    writeSeed("fuzz_dv_file", "raw-column-renamed",
              prefixed(0, changedProjectFile([](const QString& aFileName) {
                  runSQL(aFileName,
                         QStringLiteral("ALTER TABLE Structures RENAME COLUMN Version TO Revision"));
              })));
    writeSeed("fuzz_dv_file", "raw-foreign-key-to-a-missing-table",
              prefixed(0, changedProjectFile([](const QString& aFileName) {
                  runSQL(aFileName, QStringLiteral("PRAGMA writable_schema = ON; UPDATE "
                                                   "sqlite_master SET sql = replace(sql, "
                                                   "'Images(ImageID)', 'Photos(ImageID)') WHERE "
                                                   "name = 'Spacers'"));
              })));
    const std::pair<const char*, QByteArray> dvScripts[] = {
        // The collar's Z no number (active indexes, opaque block, collar grid, X, Y, then Z).
        {"collar-no-number", script({1, 1, 0, 72, 0, 8, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F})},
        {"key-of-15-bytes", script({3, 7, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0})},
        {"key-of-17-bytes",
         script({3, 2, 0, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0})},
        {"key-a-number", script({3, 8, 0, 3, 7, 7, 7, 2})},
        {"key-a-text", script({3, 11, 0, 3, 'a', 'b', 'c', 1})},
        {"key-all-zero", script({4, 7, 1})},
        {"project-all-zero", script({11, 7, 0, 11, 2, 0, 11, 4, 0, 11, 11, 0})},
        {"table-missing", script({12, 6, 0})},
        {"table-and-project-row-missing", script({12, 6, 0, 9, 1, 0})},
        {"older-schema-damaged-record", script({13, 0, 0, 0, 0, 0, 0, 0, 7, 0, 2, 1, 2})},
        {"record-cut-short", script({2, 4, 1, 40, 0})},
        {"deleted-project-row", script({6, 1, 0, 1})},
        {"copy-under-another-key", script({8, 5, 0, 16, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})},
    };
    for (const auto& [name, bytes] : dvScripts)
        writeSeed("fuzz_dv_file", (QStringLiteral("edit-") + QLatin1String(name)).toLatin1().constData(),
                  prefixed(1, bytes));

    // Older single-record project files, without the class GUID the harness writes first.
    for (int variant : {0, 1})
        writeSeed("fuzz_dv_older_file", QStringLiteral("record-%1").arg(variant).toLatin1().constData(),
                  fuzz::dvOlderRecord(variant).mid(16));

    // Number texts (mode byte: bit 0 German, bit 1 a double's bytes, above the decimals).
    const std::pair<char, const char*> texts[] = {
        {0, "0"}, {0, "-1.5"}, {1, " 3,25 "}, {0, "1E-6"}, {8, "123456789012345678"},
        {0, "1.5e20"}, {1, "-0,000012"}, {0, "1,000"},
    };
    n = 0;
    for (const auto& [mode, text] : texts)
        writeSeed("fuzz_number_text", QStringLiteral("text-%1").arg(n++).toLatin1().constData(),
                  prefixed(mode, QByteArray(text)));
    n = 0;
    for (double value : {0.1, -2.5, 1e300, 4.9e-324, 0.125}) {
        QByteArray bytes(sizeof value, 0);
        std::memcpy(bytes.data(), &value, sizeof value);
        writeSeed("fuzz_number_text", QStringLiteral("double-%1").arg(n).toLatin1().constData(),
                  prefixed(char(2 | (n << 2)), bytes));
        ++n;
    }

    writeArchiveSeeds();
    return 0;
}
