// Archiving a logging project's folder: 200 incompressible photographs of 3 MB (".jpg"),
// a 20 MB project file (".Lumavex") and 200 small text files, made in a temporary folder
// when the benchmark starts.
//
// TkArchiver (walk, masks, a fresh archive through a safe file that is synced before it
// replaces the previous one) runs against libzip alone making the same archive with the
// same choices (photographs stored, the rest deflated at the default level, written
// straight to its name) and against the zip command twice: `zip -r -q`, which deflates the
// photographs too, and `zip -r -q -n .jpg:.jpeg:.png:.zip`, which stores what the archiver
// stores (both skipped with a message when /usr/bin/zip is missing). The summary compares
// medians: TkArchiver at most 1.15 times libzip alone and never slower than either zip
// command.
//
// A backup made again after one photograph changed freshens the previous archive (the entries
// of unchanged files copied as they are, the changed one replaced, a new archive synced and
// renamed over the old): against `zip -r -q -u -n .jpg:.jpeg:.png:.zip`, which freshens in
// the same way but syncs nothing and copies in larger pieces than libzip does. Goal: at most
// twice its time.
#include "bench_summary.h"
#include "core/ek_exception.h"
#include "core/tk_archiver.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

extern char** environ;

namespace {

constexpr int kPhotographs = 200;
constexpr int kPhotographSize = 3 * 1024 * 1024;
constexpr int kProjectSize = 20 * 1024 * 1024;
constexpr int kSmallFiles = 200;
const char* const kZipCommand = "/usr/bin/zip";

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "archive_bench: %s\n", what.c_str());
    std::exit(2);
}

void writeBytes(const QString& aName, const QByteArray& aBytes)
{
    QFile file(aName);
    if (!file.open(QIODevice::WriteOnly) || file.write(aBytes) != aBytes.size())
        fail("cannot write " + aName.toStdString());
}

QByteArray randomBytes(qsizetype aSize, QRandomGenerator& aGenerator)
{
    QByteArray bytes(aSize, Qt::Uninitialized);
    aGenerator.fillRange(reinterpret_cast<quint32*>(bytes.data()), aSize / 4);
    return bytes;
}

// The folder to archive and the folder the archives go to, made once.
struct Folders {
    QTemporaryDir root;
    QString source;
    QString output;
    qint64 bytes = 0;

    Folders()
    {
        if (!root.isValid())
            fail("no temporary folder");
        source = root.filePath(QStringLiteral("Project"));
        output = root.filePath(QStringLiteral("Archives"));
        QDir().mkpath(source + QStringLiteral("/Raw"));
        QDir().mkpath(source + QStringLiteral("/Notes"));
        QDir().mkpath(output);
        QRandomGenerator generator(20240611);
        for (int i = 0; i < kPhotographs; ++i) {
            writeBytes(source +
                           QStringLiteral("/Raw/Core box %1.jpg").arg(i, 3, 10, QLatin1Char('0')),
                       randomBytes(kPhotographSize, generator));
            bytes += kPhotographSize;
        }
        // A database file: pages of records, text and numbers among random blobs.
        QByteArray project;
        project.reserve(kProjectSize);
        int row = 0;
        while (project.size() < kProjectSize) {
            project += "Structure " + QByteArray::number(row) + " depth " +
                       QByteArray::number(row * 0.013, 'f', 3) + " alpha 42.5 beta 117.25 ";
            if (row % 8 == 0)
                project += randomBytes(256, generator);
            ++row;
        }
        project.truncate(kProjectSize);
        writeBytes(source + QStringLiteral("/Project.Lumavex"), project);
        bytes += kProjectSize;
        for (int i = 0; i < kSmallFiles; ++i) {
            QByteArray text;
            for (int line = 0; line < 20 + i % 80; ++line)
                text += "Note " + QByteArray::number(i) + ", line " + QByteArray::number(line) +
                        ": fractured zone, core loss 0.05 m\n";
            writeBytes(source +
                           QStringLiteral("/Notes/Note %1.txt").arg(i, 3, 10, QLatin1Char('0')),
                       text);
            bytes += text.size();
        }
    }

    QString archive(const char* aName) const
    {
        return output + QLatin1Char('/') + QLatin1String(aName);
    }
};

Folders& folders()
{
    static Folders made;
    return made;
}

qint64 fileSize(const QString& aName)
{
    return QFileInfo(aName).size();
}

// A new archive each time: an archive of that name already there would only be freshened.
void BM_TkArchiver(benchmark::State& state)
{
    const Folders& f = folders();
    TkArchiver archiver;
    archiver.setArchiveFileName(f.archive("archiver.zip"));
    for (auto _ : state) {
        QFile::remove(archiver.ArchiveFileName());
        archiver.Archive(f.source);
    }
    if (fileSize(archiver.ArchiveFileName()) < f.bytes * 9 / 10)
        fail("the archive is too small");
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

// One photograph rewritten since the last backup.
void changeOnePhotograph(const Folders& aFolders, int aIteration)
{
    static QRandomGenerator generator(7);
    writeBytes(aFolders.source + QStringLiteral("/Raw/Core box %1.jpg")
                                     .arg(aIteration % kPhotographs, 3, 10, QLatin1Char('0')),
               randomBytes(kPhotographSize, generator));
}

// The backup made again after one photograph changed: the previous archive is freshened.
void BM_TkArchiverFreshening(benchmark::State& state)
{
    const Folders& f = folders();
    TkArchiver archiver;
    archiver.setArchiveFileName(f.archive("freshened.zip"));
    // A backup made and freshened once first: right after a new archive of this size the
    // system is still busy with its pages and the next backup takes twice the time (as it
    // does not when the backups are minutes apart).
    int iteration = 0;
    QFile::remove(archiver.ArchiveFileName());
    archiver.Archive(f.source);
    changeOnePhotograph(f, iteration++);
    archiver.Archive(f.source);
    for (auto _ : state) {
        state.PauseTiming();
        changeOnePhotograph(f, iteration++);
        state.ResumeTiming();
        archiver.Archive(f.source);
    }
    if (fileSize(archiver.ArchiveFileName()) < f.bytes * 9 / 10)
        fail("the archive is too small");
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

bool storedAsIs(const std::string& aName)
{
    const std::size_t dot = aName.rfind('.');
    if (dot == std::string::npos || aName.find('/', dot) != std::string::npos)
        return false;
    std::string extension = aName.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "zip";
}

// The same archive with libzip's own file sources, written by libzip to its name.
void BM_LibzipAlone(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const Folders& f = folders();
    const QByteArray archiveName = QFile::encodeName(f.archive("libzip.zip"));
    const fs::path source(QFile::encodeName(f.source).toStdString());
    for (auto _ : state) {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        int error = 0;
        zip_t* archive = zip_open(archiveName.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive)
            fail("zip_open failed");
        for (const fs::path& file : files) {
            const std::string name = file.lexically_relative(source).generic_string();
            zip_source_t* zipSource = zip_source_file(archive, file.c_str(), 0, -1);
            const zip_int64_t index = zip_file_add(archive, name.c_str(), zipSource, 0);
            if (!zipSource || index < 0)
                fail("zip_file_add failed");
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     storedAsIs(name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        }
        if (zip_close(archive) != 0)
            fail("zip_close failed");
    }
    if (fileSize(QFile::decodeName(archiveName)) < f.bytes * 9 / 10)
        fail("the archive is too small");
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

// Runs `zip -r -q [aOptions...] <aArchive> .` in the folder to archive; an existing archive
// is updated.
void zipFolder(const QString& aArchive, const std::vector<const char*>& aOptions)
{
    const std::string archive = QFile::encodeName(aArchive).toStdString();
    const std::string folder = QFile::encodeName(folders().source).toStdString();
    std::vector<char*> argv = {const_cast<char*>(kZipCommand), const_cast<char*>("-r"),
                               const_cast<char*>("-q")};
    for (const char* option : aOptions)
        argv.push_back(const_cast<char*>(option));
    argv.push_back(const_cast<char*>(archive.c_str()));
    argv.push_back(const_cast<char*>("."));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, kZipCommand, &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start zip");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("zip failed");
}

// The zip command on the folder into a new archive: `zip -r -q`, and with aStoreSuffixes,
// `zip -r -q -n .jpg:.jpeg:.png:.zip`, storing the files the archiver stores.
void runZipCommand(benchmark::State& state, const char* aArchive, bool aStoreSuffixes)
{
    const Folders& f = folders();
    const QString archiveName = f.archive(aArchive);
    std::vector<const char*> options;
    if (aStoreSuffixes)
        options = {"-n", ".jpg:.jpeg:.png:.zip"};
    for (auto _ : state) {
        QFile::remove(archiveName);
        zipFolder(archiveName, options);
    }
    if (fileSize(archiveName) < f.bytes * 9 / 10)
        fail("the archive is too small");
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_ZipCommand(benchmark::State& state)
{
    runZipCommand(state, "command.zip", false);
}

// `zip -r -q -u -n .jpg:.jpeg:.png:.zip` on an archive of the folder after one photograph
// changed: zip's own freshening (changed files replaced, new ones added, the others kept).
void BM_ZipCommandUpdating(benchmark::State& state)
{
    const Folders& f = folders();
    const QString archiveName = f.archive("command-updating.zip");
    const auto run = [&](bool aUpdate) {
        if (aUpdate)
            zipFolder(archiveName, {"-u", "-n", ".jpg:.jpeg:.png:.zip"});
        else
            zipFolder(archiveName, {"-n", ".jpg:.jpeg:.png:.zip"});
    };
    // Made and updated once first, as the archiver's archive is.
    int iteration = 0;
    QFile::remove(archiveName);
    run(false);
    changeOnePhotograph(f, iteration++);
    run(true);
    for (auto _ : state) {
        state.PauseTiming();
        changeOnePhotograph(f, iteration++);
        state.ResumeTiming();
        run(true);
    }
    if (fileSize(archiveName) < f.bytes * 9 / 10)
        fail("the archive is too small");
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_ZipCommandStoring(benchmark::State& state)
{
    runZipCommand(state, "command-storing.zip", true);
}

void configure(benchmark::internal::Benchmark* aBenchmark)
{
    aBenchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    configure(benchmark::RegisterBenchmark("BM_TkArchiver", BM_TkArchiver));
    configure(benchmark::RegisterBenchmark("BM_LibzipAlone", BM_LibzipAlone));
    configure(benchmark::RegisterBenchmark("BM_TkArchiverFreshening", BM_TkArchiverFreshening));
    const bool haveZip = ::access(kZipCommand, X_OK) == 0;
    if (haveZip) {
        configure(benchmark::RegisterBenchmark("BM_ZipCommand", BM_ZipCommand));
        configure(benchmark::RegisterBenchmark("BM_ZipCommandStoring", BM_ZipCommandStoring));
        configure(benchmark::RegisterBenchmark("BM_ZipCommandUpdating", BM_ZipCommandUpdating));
    } else
        std::printf("archive_bench: %s is missing; the zip command is not compared "
                    "(install the Debian package zip).\n",
                    kZipCommand);
    std::printf("archive_bench: making the folder to archive...\n");
    std::fflush(stdout);
    std::printf("archive_bench: %.0f MB in %d files\n", static_cast<double>(folders().bytes) / 1e6,
                kPhotographs + 1 + kSmallFiles);
    TkBenchSummary reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        fail(kDescribeException(e).toStdString());
    }
    std::printf("\nSummary of ratios (medians of real time)\n");
    kPrintRatio(reporter, "archiver / libzip alone", "BM_TkArchiver", "BM_LibzipAlone", 1.15);
    kPrintRatio(reporter, "archiver / zip -r -q", "BM_TkArchiver", "BM_ZipCommand", 1.0);
    kPrintRatio(reporter, "archiver / zip -r -q -n .jpg:...", "BM_TkArchiver",
                "BM_ZipCommandStoring", 1.0);
    kPrintRatio(reporter, "freshening / zip -r -q -u -n .jpg:...", "BM_TkArchiverFreshening",
                "BM_ZipCommandUpdating", 2.0);
    benchmark::Shutdown();
    return 0;
}
