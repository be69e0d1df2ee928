// Packing a folder tree into a ".zip" archive and restoring it: the archive's content and
// choices, the masks, and what happens to broken, hostile or unreadable input.
#include "core/ek_exception.h"
#include "core/temporary_files.h"
#include "core/tk_archive_progress.h"
#include "core/tk_archive_restore.h"
#include "core/tk_archiver.h"
#include "support/folder_snapshot.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

using Tree = QMap<QString, QByteArray>; // relative path -> content

QByteArray randomBytes(int aSize, quint32 aSeed)
{
    QRandomGenerator generator(aSeed);
    QByteArray bytes(aSize, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), aSize / 4);
    return bytes;
}

void makeTree(const QString& aFolder, const Tree& aTree)
{
    for (auto it = aTree.begin(); it != aTree.end(); ++it) {
        const QString path = aFolder + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, it.value());
    }
}

// Every regular file under aFolder (hidden ones too), links not followed.
Tree readTree(const QString& aFolder)
{
    Tree tree;
    QDirIterator it(aFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(aFolder).relativeFilePath(path), readFile(path));
    }
    return tree;
}

struct Entry {
    QString name;
    quint16 method;
};

// The entries of an archive in their order; fails the test when it cannot be opened.
std::vector<Entry> entriesOf(const QString& aArchive)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(aArchive).constData(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << "zip_open error " << error;
    std::vector<Entry> entries;
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        entries.push_back({QString::fromUtf8(st.name), st.comp_method});
    }
    zip_discard(archive);
    return entries;
}

QStringList namesOf(const QString& aArchive)
{
    QStringList names;
    for (const Entry& entry : entriesOf(aArchive))
        names << entry.name;
    return names;
}

// Message and cause of the EkFile a call raises ("" when it raises none).
QString fileError(const std::function<void()>& aCall)
{
    try {
        aCall();
    } catch (const EkFile& e) {
        return e.message() + QLatin1Char(' ') + e.cause();
    }
    return QString();
}

// Writes an archive entry by entry with libzip alone, for archives this system never makes.
void writeRawArchive(const QString& aArchive,
                     const std::vector<std::pair<QByteArray, QByteArray>>& aEntries,
                     const QByteArray& aLinkName = QByteArray())
{
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(aArchive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    std::vector<QByteArray> keep; // libzip reads the buffers on close
    for (const auto& [name, content] : aEntries) {
        keep.push_back(content);
        zip_source_t* source = zip_source_buffer(archive, keep.back().constData(),
                                                 static_cast<zip_uint64_t>(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        if (name == aLinkName)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Sets the modification time of aPath to aSeconds after the epoch.
void setModified(const QString& aPath, time_t aSeconds)
{
    const timespec times[2] = {{aSeconds, 0}, {aSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(aPath).constData(), times, 0), 0);
}

// Sets a field of the central directory record of the entry aName: a 32-bit value at
// aOffset from the record's start (14 CRC, 20 compressed size, 24 size).
void patchCentralRecord(QByteArray& aArchive, const QByteArray& aName, int aOffset, quint32 aValue)
{
    for (qsizetype at = aArchive.indexOf("PK\x01\x02"); at >= 0;
         at = aArchive.indexOf("PK\x01\x02", at + 4)) {
        const auto length = static_cast<quint8>(aArchive[at + 28]) |
                            static_cast<quint8>(aArchive[at + 29]) << 8;
        if (aArchive.mid(at + 46, length) != aName)
            continue;
        for (int i = 0; i < 4; ++i)
            aArchive[at + aOffset + i] = static_cast<char>(aValue >> (8 * i));
        return;
    }
    ADD_FAILURE() << "no entry " << aName.constData();
}

// The files of a logging project, names with spaces and non-ASCII characters among them.
Tree projectTree()
{
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "Depth " + QByteArray::number(i * 0.01) + " m; structure logged\n";
    return {
        {QStringLiteral("Project.Lumavex"), text + randomBytes(100'000, 1)},
        {QStringLiteral("Raw/Kern 01.JPG"), randomBytes(200'000, 2)},
        {QStringLiteral("Raw/Bohrkern ä ö ü €.jpeg"), randomBytes(50'000, 3)},
        {QStringLiteral("Undistorted/sub folder/Ø image.png"), randomBytes(30'000, 4)},
        {QStringLiteral("Undistorted/older backup.Zip"), randomBytes(10'000, 5)},
        {QStringLiteral("notes with spaces.txt"), text},
        {QStringLiteral("empty.dat"), QByteArray()},
        {QStringLiteral("README"), "no extension"},
        {QStringLiteral(".hidden"), "hidden"},
        {QStringLiteral("deep/a/b/c/d.txt"), text.left(500)},
    };
}

struct ArchiverTest : ::testing::Test {
    TempFolder temp;
    QString source = temp.file(QStringLiteral("Project"));
    QString archiveName = temp.file(QStringLiteral("Backups/Project.zip"));
    TkArchiver archiver;

    ArchiverTest()
    {
        QDir().mkpath(source);
        QDir().mkpath(temp.file(QStringLiteral("Backups")));
        archiver.setArchiveFileName(archiveName);
    }

    // aCount photographs of aSize bytes under Raw, packed into the archive.
    Tree packPhotographs(int aCount, int aSize)
    {
        Tree tree;
        for (int i = 0; i < aCount; ++i)
            tree.insert(QStringLiteral("Raw/image %1.jpg").arg(i),
                        randomBytes(aSize, static_cast<quint32>(i)));
        makeTree(source, tree);
        archiver.Archive(source);
        return tree;
    }
};

TEST(ArchiverNameTest, ExtensionBecomesZip)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"/b/Project.Lumavex", "/b/Project.zip"},
        {"/b/Backup", "/b/Backup.zip"},
        {"/b.d/Backup", "/b.d/Backup.zip"},
        {"/b/Backup.tar.gz", "/b/Backup.tar.zip"},
        {"Backup.ZIP", "Backup.zip"},
    };
    TkArchiver archiver;
    for (const auto& [given, stored] : cases) {
        archiver.setArchiveFileName(given);
        EXPECT_EQ(archiver.ArchiveFileName(), stored) << given.toStdString();
    }
}

TEST(ArchiverMaskTest, MatchesNamesAndRelativePaths)
{
    struct Case {
        const char* mask;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"", "a.jpg", false},
        {"*.*", "README", true}, // every file, names without a dot too
        {"*.*", "sub/a.jpg", true},
        {"*.jpg", "sub/Photo.JPG", true}, // case ignored, any depth
        {"*.jpg", "sub/photo.jpeg", false},
        {"*.jpg;;", "README", false}, // empty elements match nothing
        {";", "a.txt", false},
        {";*.png", "a.png", true},
        {"*.jpg; *.png", "a.png", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbc", false},
        {"Kern ä*.txt", "Raw/KERN Ä 1.txt", true},
        {"Project.Lumavex", "old/Project.Lumavex", true},
        {"Raw/*", "Raw/a.jpg", true}, // a mask with "/" matches the relative path
        {"Raw/*", "Raw/deep/a.jpg", true},
        {"Raw/*", "Other/Raw/a.jpg", false},
        {"Raw/*", "Raw", false},
        {"Raw\\*.jpg", "Raw/a.jpg", true},
        {"/Raw/*.jpg", "Raw/a.jpg", true},
        // A closing ".*" takes names without a dot too, in every element.
        {"Raw/*.*", "Raw/README", true},
        {"Raw/*.*", "Raw/sub/README", true},
        {"Raw/*.*", "Other/README", false},
        {"x;Raw/*.*", "Raw/README", true},
        {"Kern.*", "Kern", true},
        {"Kern.*", "Kernel", false},
        {"Kern?.*", "Kern.jpg", false},
        {"*.jpg", "README", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kMatchesFileMask(QString::fromUtf8(c.mask), QString::fromUtf8(c.path)), c.matches)
            << "mask \"" << c.mask << "\" path \"" << c.path << '"';
}

TEST_F(ArchiverTest, RoundTripsATreeByteForByte)
{
    const Tree tree = projectTree();
    makeTree(source, tree);
    writeFile(archiveName, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')); // empty archive
    ASSERT_EQ(::chmod(QFile::encodeName(archiveName).constData(), 0640), 0);

    archiver.Archive(source);

    QStringList expectedNames = tree.keys();
    std::sort(expectedNames.begin(), expectedNames.end());
    QStringList names = namesOf(archiveName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expectedNames);
    for (const Entry& entry : entriesOf(archiveName)) {
        const QString suffix = QFileInfo(entry.name).suffix().toLower();
        const bool photograph = QStringList{"jpg", "jpeg", "png", "zip"}.contains(suffix);
        if (!tree.value(entry.name).isEmpty()) {
            EXPECT_EQ(entry.method, photograph ? ZIP_CM_STORE : ZIP_CM_DEFLATE)
                << entry.name.toStdString();
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(archiveName).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the replaced archive keeps its permissions
    EXPECT_EQ(testsupport::folderEntries(temp.file(QStringLiteral("Backups"))),
              QStringList{QStringLiteral("Project.zip")}); // no temporaries left

    const QString target = temp.file(QStringLiteral("Restored/into/new folder"));
    archiver.RestoreToFolder(target);
    EXPECT_EQ(readTree(target), tree);
}

TEST_F(ArchiverTest, ABackupFreshensThePreviousOneAndKeepsDeletedFiles)
{
    makeTree(source, {{"keep.txt", "kept"},
                      {"Raw/deleted.jpg", "a photograph deleted by mistake"},
                      {"Raw/changed.jpg", "a photograph"},
                      {"changed.txt", "first"}});
    archiver.Archive(source);
    ASSERT_TRUE(QFile::remove(source + QStringLiteral("/Raw/deleted.jpg")));
    writeFile(source + QStringLiteral("/changed.txt"), "second, longer");
    writeFile(source + QStringLiteral("/Raw/changed.jpg"), "a photograph, retouched");
    writeFile(source + QStringLiteral("/new.txt"), "new");
    archiver.Archive(source);
    // A changed file's entry is made anew, after those that stay.
    QStringList names = namesOf(archiveName);
    EXPECT_EQ(names.mid(0, 2), (QStringList{"Raw/deleted.jpg", "keep.txt"}));
    names.sort();
    EXPECT_EQ(names, (QStringList{"Raw/changed.jpg", "Raw/deleted.jpg", "changed.txt", "keep.txt",
                                  "new.txt"}));
    for (const Entry& entry : entriesOf(archiveName))
        EXPECT_EQ(entry.method, entry.name.endsWith(QLatin1String(".jpg")) ? ZIP_CM_STORE
                                                                            : ZIP_CM_DEFLATE)
            << entry.name.toStdString();
    const Tree expected{{"keep.txt", "kept"},
                        {"Raw/deleted.jpg", "a photograph deleted by mistake"},
                        {"Raw/changed.jpg", "a photograph, retouched"},
                        {"changed.txt", "second, longer"},
                        {"new.txt", "new"}};
    const QString restored = temp.file(QStringLiteral("Restored"));
    archiver.RestoreToFolder(restored);
    EXPECT_EQ(readTree(restored), expected);

    // Nothing changed: the archive stays the file it was.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(archiveName).constData(), &before), 0);
    archiver.Archive(source);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(archiveName).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A change of content that keeps the size is told by the modification time.
    const QString changed = source + QStringLiteral("/changed.txt");
    writeFile(changed, "second, LONGER");
    setModified(changed, 1'700'000'000);
    archiver.Archive(source);
    QDir(restored).removeRecursively();
    archiver.RestoreToFolder(restored);
    EXPECT_EQ(readFile(restored + QStringLiteral("/changed.txt")), "second, LONGER");

    // A restore replaces files and brings the deleted one back.
    writeFile(source + QStringLiteral("/keep.txt"), "edited since the backup");
    archiver.RestoreToFolder(source);
    EXPECT_EQ(readFile(source + QStringLiteral("/keep.txt")), "kept");
    EXPECT_EQ(readFile(source + QStringLiteral("/Raw/deleted.jpg")),
              "a photograph deleted by mistake");

    // A file of the archive's name that is no archive is refused and kept.
    writeFile(archiveName, "not an archive");
    const QString error = fileError([&] { archiver.Archive(source); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot read archive"))) << error.toStdString();
    EXPECT_EQ(readFile(archiveName), "not an archive");
}

TEST_F(ArchiverTest, MasksChooseWhatIsPackedAndRestored)
{
    makeTree(source, {{"Project.Lumavex", "project"},
                      {"Project.Lumavex-journal", "journal"},
                      {"old/Other.Lumavex", "other"},
                      {"Raw/a.jpg", "a"},
                      {"notes.txt", "notes"}});
    // The project file is left out of the folder pass and comes back in the second.
    archiver.setExclusionMask(QStringLiteral("*.Lumavex;*.Lumavex-journal"));
    archiver.setInclusionMask(QStringLiteral("Project.Lumavex"));
    archiver.Archive(source);
    EXPECT_EQ(namesOf(archiveName), (QStringList{"Raw/a.jpg", "notes.txt", "Project.Lumavex"}));

    archiver.setExclusionMask(QStringLiteral("*.txt"));
    const QString target = temp.file(QStringLiteral("Restored"));
    archiver.RestoreToFolder(target);
    EXPECT_EQ(readTree(target), (Tree{{"Project.Lumavex", "project"}, {"Raw/a.jpg", "a"}}));
}

// SQLite's journal and log files beside a database are never packed, whatever the masks say, and
// entries of them that an earlier backup took go, where the folder or the archive holds their
// database; a file of such a name beside no database is a file like any other. A stand-in is
// packed in its file's place, which is not read.
TEST_F(ArchiverTest, ADatabasesJournalIsNeverPackedAndAStandInTakesItsFilesPlace)
{
    const QByteArray database = QByteArray("SQLite format 3\0", 16) + "pages";
    writeRawArchive(archiveName,
                    {{"Project.Lumavex", "an older state"},
                     {"Project.Lumavex-journal", "an older journal"},
                     {"Old.Lumavex", database},
                     {"Old.Lumavex-wal", "the log of a database only the archive holds"},
                     {"Gone.Lumavex-wal", "the log of a database nobody holds"},
                     {"Raw/old.jpg", "kept"}});
    makeTree(source, {{"Project.Lumavex", "the file, mid-write"},
                      {"Project.Lumavex-journal", "its journal"},
                      {"Project.Lumavex-wal", "its log"},
                      {"Project.Lumavex-shm", "its log's index"},
                      {"Other.Lumavex", database},
                      {"Other.Lumavex-journal", "another database's journal"},
                      {"Raw/a.jpg", "a"},
                      {"Raw/a.jpg-journal", "a note beside a photograph"},
                      {"notes-journal", "a file of its own"}});
    const QString standIn = temp.file(QStringLiteral("committed"));
    writeFile(standIn, "one committed state");
    archiver.setExclusionMask(QStringLiteral("*.Lumavex"));
    archiver.setStandIn(QStringLiteral("Project.Lumavex"), standIn);
    archiver.Archive(source);
    QStringList names = namesOf(archiveName);
    names.sort();
    EXPECT_EQ(names, (QStringList{"Gone.Lumavex-wal", "Old.Lumavex", "Project.Lumavex", "Raw/a.jpg",
                                  "Raw/a.jpg-journal", "Raw/old.jpg", "notes-journal"}));

    const QString target = temp.file(QStringLiteral("Restored"));
    archiver.setExclusionMask(QString());
    archiver.RestoreToFolder(target);
    EXPECT_EQ(readFile(target + QStringLiteral("/Project.Lumavex")), "one committed state");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Project.Lumavex-journal")));
}

TEST_F(ArchiverTest, ArchiveInsideTheFolderLeavesItselfAndItsTemporariesOut)
{
    makeTree(source, {{"a.txt", "a"}, {"Raw/b.jpg", "b"}});
    archiver.setArchiveFileName(source + QStringLiteral("/Backup"));
    // Temporaries of the archive: one a killed backup left, one a live backup writes.
    const QString left = kTemporaryNameFor(archiver.ArchiveFileName());
    writeFile(left, "partial");
    const QString live = kTemporaryNameFor(archiver.ArchiveFileName());
    writeFile(live, "being written");
    const int holder = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    archiver.Archive(source);
    writeFile(source + QStringLiteral("/c.txt"), "c");
    archiver.Archive(source); // now the archive itself lies in the folder
    ::close(holder);
    EXPECT_EQ(namesOf(source + QStringLiteral("/Backup.zip")),
              (QStringList{"Raw/b.jpg", "a.txt", "c.txt"}));
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_EQ(readFile(live), "being written");
    EXPECT_EQ(testsupport::folderEntries(source).size(), 5); // nothing new but the archive
}

TEST_F(ArchiverTest, NothingToPackGivesAValidEmptyArchive)
{
    for (const QString& exclusion : {QString(), QStringLiteral("*.*")}) {
        SCOPED_TRACE(exclusion.toStdString());
        if (!exclusion.isEmpty())
            makeTree(source, {{"README", "excluded"}});
        QFile::remove(archiveName);
        archiver.setExclusionMask(exclusion);
        archiver.Archive(source);
        ASSERT_TRUE(QFile::exists(archiveName));
        EXPECT_TRUE(entriesOf(archiveName).empty());

        archiver.setExclusionMask(QString());
        const QString target = temp.file(QStringLiteral("Restored") + exclusion);
        archiver.RestoreToFolder(target);
        EXPECT_TRUE(QFileInfo(target).isDir());
        EXPECT_TRUE(readTree(target).isEmpty());
    }
}

TEST_F(ArchiverTest, FolderLinksAreNotFollowedFileLinksArePackedAsFiles)
{
    const QString outside = temp.file(QStringLiteral("Outside"));
    makeTree(outside, {{"secret.txt", "not part of the project"}});
    makeTree(source, {{"a.txt", "a"}});
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(source + QStringLiteral("/linked folder")).constData()),
              0);
    ASSERT_EQ(::symlink(".", QFile::encodeName(source + QStringLiteral("/loop")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/secret.txt")).constData(),
                        QFile::encodeName(source + QStringLiteral("/file link.txt")).constData()),
              0);
    archiver.Archive(source);
    EXPECT_EQ(namesOf(archiveName), (QStringList{"a.txt", "file link.txt"}));

    const QString target = temp.file(QStringLiteral("Restored"));
    archiver.RestoreToFolder(target);
    EXPECT_EQ(readTree(target),
              (Tree{{"a.txt", "a"}, {"file link.txt", "not part of the project"}}));
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/file link.txt")).isSymLink());
}

// A progress that runs the work here and, once libzip has started writing, does something
// to the folder.
class MeddlingProgress : public TkArchiveProgress {
public:
    explicit MeddlingProgress(std::function<void()> aMeddle) : fMeddle(std::move(aMeddle)) {}
    void run(const QString&, const Work& aWork) override
    {
        aWork([this](double aFraction) {
            if (aFraction > 0 && aFraction < 1 && fMeddle) {
                fMeddle();
                fMeddle = nullptr;
            }
        });
    }

private:
    std::function<void()> fMeddle;
};

TEST_F(ArchiverTest, FileThatCannotBeReadFailsNamingItAndKeepsThePreviousArchive)
{
    const Tree tree = packPhotographs(5, 100'000);
    const QByteArray previous = readFile(archiveName);
    const QString last = source + QStringLiteral("/Raw/image 4.jpg");

    struct Case {
        const char* name;
        std::function<void()> before; // changes the folder before the archive starts
        std::function<void()> during; // while libzip writes
        QString named;                // what the message must name
    };
    const QString dangling = source + QStringLiteral("/Raw/gone.jpg");
    std::vector<Case> cases = {
        {"dangling link",
         [&] { ASSERT_EQ(::symlink("nowhere.jpg", QFile::encodeName(dangling).constData()), 0); },
         nullptr, dangling},
        {"file cut short while packing", nullptr, [&] { QFile(last).resize(10); }, last},
        {"missing folder", [&] { QDir(source).removeRecursively(); }, nullptr, source},
    };
    if (::geteuid() != 0) { // permissions do not hold for root
        const QString locked = source + QStringLiteral("/Raw/image 2.jpg");
        cases.push_back({"file without read permission",
                         [locked] { QFile::setPermissions(locked, QFileDevice::WriteOwner); },
                         nullptr, locked});
        const QString lockedFolder = source + QStringLiteral("/Locked");
        cases.push_back({"folder without read permission",
                         [lockedFolder] {
                             QDir().mkpath(lockedFolder);
                             QFile::setPermissions(lockedFolder, QFileDevice::WriteOwner);
                         },
                         nullptr, lockedFolder});
    }
    time_t modified = 1'600'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(source).removeRecursively();
        makeTree(source, tree);
        // Changed since the last backup, so the files are read again.
        ++modified;
        for (const QString& name : tree.keys())
            setModified(source + QLatin1Char('/') + name, modified);
        if (c.before)
            c.before();
        MeddlingProgress progress(c.during);
        TkArchiver meddled(&progress);
        meddled.setArchiveFileName(archiveName);
        const QString error = fileError([&] { meddled.Archive(source); });
        EXPECT_TRUE(error.contains(QLatin1Char('"') + c.named + QLatin1Char('"')))
            << error.toStdString();
        EXPECT_EQ(readFile(archiveName), previous);
        EXPECT_EQ(testsupport::folderEntries(temp.file(QStringLiteral("Backups"))),
                  QStringList{QStringLiteral("Project.zip")});
        QFile::setPermissions(source + QStringLiteral("/Locked"), QFileDevice::ReadOwner |
                                                                      QFileDevice::WriteOwner |
                                                                      QFileDevice::ExeOwner);
    }
}

// The caller's check runs once the folder is packed, on the calling thread (the work on a thread
// of its own): when it raises, the new archive is dropped, the previous one kept byte for byte,
// and none is made where there was none; when it passes, the archive takes its place.
TEST_F(ArchiverTest, ACheckBeforeReplacingThatRaisesKeepsThePreviousArchive)
{
    struct OnAThreadOfItsOwn : TkArchiveProgress {
        bool ended = false;
        void run(const QString&, const Work& aWork) override
        {
            std::exception_ptr error;
            std::thread([&] {
                try {
                    runSilently(aWork);
                } catch (...) {
                    error = std::current_exception();
                }
            }).join();
            ended = true;
            if (error)
                std::rethrow_exception(error);
        }
    };
    const std::thread::id caller = std::this_thread::get_id();
    makeTree(source, {{"a.txt", "a"}, {"Raw/b.jpg", "b"}});
    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "previous archive" : "none");
        QFile::remove(archiveName);
        if (previous)
            archiver.Archive(source);
        const QByteArray before = readFile(archiveName);
        writeFile(source + QStringLiteral("/c.txt"), "c");
        for (const bool passes : {false, true}) {
            OnAThreadOfItsOwn progress;
            TkArchiver checked(&progress);
            checked.setArchiveFileName(archiveName);
            int checks = 0;
            checked.setCheckBeforeReplacing([&] {
                ++checks;
                EXPECT_TRUE(progress.ended) << "checked before the packing ended";
                EXPECT_EQ(std::this_thread::get_id(), caller);
                if (!passes)
                    throw EkFile(QStringLiteral("Changed meanwhile."));
            });
            const QString error = fileError([&] { checked.Archive(source); });
            EXPECT_EQ(checks, 1);
            if (passes) {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                EXPECT_EQ(namesOf(archiveName), (QStringList{"Raw/b.jpg", "a.txt", "c.txt"}));
            } else {
                EXPECT_TRUE(error.contains(QStringLiteral("Changed meanwhile.")))
                    << error.toStdString();
                EXPECT_EQ(readFile(archiveName), before);
                EXPECT_EQ(testsupport::folderEntries(temp.file(QStringLiteral("Backups"))),
                          previous ? QStringList{QStringLiteral("Project.zip")} : QStringList{});
            }
        }
        QFile::remove(source + QStringLiteral("/c.txt"));
    }
}

// A backup of a folder another program is writing to: what that program writes through
// temporaries is archived once it is in place, never half-written, and a file that goes
// between the listing and its reading is left out of this backup with its earlier entry kept.
TEST_F(ArchiverTest, ABackupOfAFolderInUseLeavesOutTemporariesAndFilesThatVanish)
{
    // An earlier backup that holds a temporary (as backups of earlier versions may).
    writeRawArchive(archiveName, {{"Raw/.tray.0123456789abcdef.tmp.jpg", "half a photograph"},
                                  {"Raw/old.jpg", "kept"}});
    makeTree(source, {{"Project.Lumavex", "project"}, {"Raw/tray.jpg", "tray"}});
    // Temporaries of writers at work and of writers killed: a photograph being copied (held),
    // one a killed copy left, a project file being written with its journal, the folder a
    // restore extracts into.
    const QString writing = kTemporaryNameFor(source + QStringLiteral("/Raw/new.jpg"));
    writeFile(writing, "half written");
    const int holder = ::open(QFile::encodeName(writing).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    writeFile(kTemporaryNameFor(source + QStringLiteral("/Raw/tray.jpg")), "half");
    const QString database = kTemporaryNameFor(source + QStringLiteral("/Project.Lumavex"));
    writeFile(database, "half a database");
    writeFile(database + QStringLiteral("-journal"), "its journal");
    const QString staging = kTemporaryNameFor(source + QStringLiteral("/Project"));
    makeTree(staging, {{"0", "extracted"}});
    archiver.Archive(source);
    ::close(holder);
    QStringList names = namesOf(archiveName);
    names.sort();
    EXPECT_EQ(names, (QStringList{"Project.Lumavex", "Raw/old.jpg", "Raw/tray.jpg"}));

    // Files that go while the backup reads the others: one with an earlier entry, one new, and
    // one that a folder replaced.
    QDir(source).removeRecursively();
    QFile::remove(archiveName);
    const Tree earlier = packPhotographs(5, 100'000);
    Tree changed;
    for (auto it = earlier.begin(); it != earlier.end(); ++it)
        changed.insert(it.key(), randomBytes(100'000, 100 + static_cast<quint32>(changed.size())));
    changed.insert(QStringLiteral("Raw/image 5.jpg"), randomBytes(100'000, 99));
    makeTree(source, changed);
    const QString last = source + QStringLiteral("/Raw/image 4.jpg");
    const QString added = source + QStringLiteral("/Raw/image 5.jpg");
    const QString replaced = source + QStringLiteral("/Raw/image 3.jpg");
    MeddlingProgress progress([&] {
        QFile::remove(last);
        QFile::remove(added);
        QFile::remove(replaced);
        QDir().mkpath(replaced);
    });
    TkArchiver meddled(&progress);
    meddled.setArchiveFileName(archiveName);
    EXPECT_EQ(fileError([&] { meddled.Archive(source); }), QString());
    Tree expected = changed;
    expected.remove(QStringLiteral("Raw/image 5.jpg"));
    for (const char* gone : {"Raw/image 3.jpg", "Raw/image 4.jpg"})
        expected[QLatin1String(gone)] = earlier.value(QLatin1String(gone));
    const QString target = temp.file(QStringLiteral("Restored"));
    archiver.RestoreToFolder(target);
    EXPECT_EQ(readTree(target), expected);
}

TEST_F(ArchiverTest, RestoreRefusesHostileEntriesBeforeWritingAny)
{
    const QString target = temp.file(QStringLiteral("Target/inner"));
    struct Case {
        QByteArray name;
        bool link;
    };
    const Case cases[] = {
        {"../evil.txt", false},
        {"/tmp/absolute.txt", false},
        {"a/../../evil.txt", false},
        {"a/..\\..\\evil.txt", false},
        {"..", false},
        {"link to elsewhere", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.constData());
        writeRawArchive(archiveName, {{"good.txt", "good"}, {c.name, "bad"}},
                        c.link ? c.name : QByteArray());
        const QString error = fileError([&] { archiver.RestoreToFolder(target); });
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot restore \""))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(target + QStringLiteral("/good.txt")));
        EXPECT_FALSE(QFile::exists(temp.file(QStringLiteral("Target/evil.txt"))));
        EXPECT_FALSE(QFile::exists(temp.file(QStringLiteral("evil.txt"))));
        EXPECT_TRUE(readTree(target).isEmpty());
    }
}

TEST_F(ArchiverTest, RestoreNeverWritesThroughLinks)
{
    const QString outside = temp.file(QStringLiteral("Outside"));
    makeTree(outside, {{"victim.txt", "keep"}});
    const QString target = temp.file(QStringLiteral("Target"));
    QDir().mkpath(target);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(target + QStringLiteral("/inside")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/victim.txt")).constData(),
                        QFile::encodeName(target + QStringLiteral("/leaf.txt")).constData()),
              0);

    // A folder on the way that is a link leads outside: refused.
    writeRawArchive(archiveName, {{"inside/new.txt", "bad"}});
    const QString error = fileError([&] { archiver.RestoreToFolder(target); });
    EXPECT_TRUE(error.contains(QStringLiteral("link"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/new.txt")));

    // A link in the place of a file is replaced by the file, not written through.
    writeRawArchive(archiveName, {{"leaf.txt", "restored"}});
    archiver.RestoreToFolder(target);
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/leaf.txt")).isSymLink());
    EXPECT_EQ(readFile(target + QStringLiteral("/leaf.txt")), "restored");
    EXPECT_EQ(readFile(outside + QStringLiteral("/victim.txt")), "keep");
}

TEST_F(ArchiverTest, RestoreRaisesOnAFolderItCannotMakeOrAnArchiveItCannotRead)
{
    makeTree(source, {{"a.jpg", "stored photograph bytes"}});
    archiver.Archive(source);
    QByteArray corrupt = readFile(archiveName);
    const qsizetype at = corrupt.indexOf("stored photograph bytes");
    ASSERT_GE(at, 0);
    corrupt[at] = 'S';

    const QString target = temp.file(QStringLiteral("Target"));
    makeTree(target, {{"a.jpg", "old"}});
    const QString plainFile = temp.file(QStringLiteral("plain"));
    writeFile(plainFile, "a file, not a folder");

    struct Case {
        const char* name;
        QByteArray archive; // empty: no archive file
        QString target;
        const char* message;
    };
    const Case cases[] = {
        {"folder below a file", corrupt, plainFile + QStringLiteral("/sub"),
         "Cannot create folder"},
        {"no archive", QByteArray(), target, "Cannot read archive"},
        {"not an archive", "just text, no zip", target, "Cannot read archive"},
        {"checksum wrong", corrupt, target, "Cannot restore \"a.jpg\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(archiveName);
        if (!c.archive.isEmpty())
            writeFile(archiveName, c.archive);
        const QString error = fileError([&] { archiver.RestoreToFolder(c.target); });
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.message))) << error.toStdString();
        EXPECT_EQ(readTree(target), (Tree{{"a.jpg", "old"}})); // the file is whole as it was
    }
}

// A backup killed while it writes keeps the previous archive; what it leaves beside it is
// known as the archive's and goes with the next backup.
TEST_F(ArchiverTest, AKilledBackupKeepsThePreviousArchiveAndTheNextOneClearsWhatItLeft)
{
    packPhotographs(4, 300'000);
    const QByteArray previous = readFile(archiveName);
    writeFile(source + QStringLiteral("/notes.txt"), randomBytes(400'000, 9));

    const pid_t child = ::fork();
    if (child == 0) {
        MeddlingProgress progress([] { ::kill(::getpid(), SIGKILL); });
        TkArchiver killed(&progress);
        killed.setArchiveFileName(archiveName);
        try {
            killed.Archive(source);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the backup ended by itself";

    EXPECT_EQ(readFile(archiveName), previous);
    const QString backups = temp.file(QStringLiteral("Backups"));
    QStringList left = testsupport::folderEntries(backups);
    left.removeAll(QStringLiteral("Project.zip"));
    EXPECT_FALSE(left.isEmpty());
    for (const QString& name : left)
        EXPECT_TRUE(kIsTemporaryNameOf(archiveName, name)) << name.toStdString();

    archiver.Archive(source);
    EXPECT_EQ(testsupport::folderEntries(backups), QStringList{QStringLiteral("Project.zip")});
    EXPECT_EQ(namesOf(archiveName).size(), 5);
}

// Whatever makes a restore fail, found before or while extracting, the folder stays as it
// was and nothing is left beside it.
TEST_F(ArchiverTest, ARestoreThatFailsLeavesTheFolderAsItWas)
{
    const QString target = temp.file(QStringLiteral("Target"));
    const QString outside = temp.file(QStringLiteral("outside.txt"));
    writeFile(outside, "outside");
    makeTree(target, {{"a.txt", "old a"}, {"Raw/b.jpg", "old b"}, {"notes/n.txt", "old n"}});
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(target + QStringLiteral("/link.txt")).constData()),
              0);
    const Tree before = testsupport::folderSnapshot(target);
    const QStringList beside = testsupport::folderEntries(temp.path());

    const QByteArray photograph = randomBytes(200'000, 7);
    // The first entry always replaces a file, the second is the one that fails.
    const auto archiveWith = [&](const QByteArray& aSecond, const QByteArray& aContent) {
        writeRawArchive(archiveName, {{"a.txt", "new a"}, {aSecond, aContent}});
        return readFile(archiveName);
    };
    struct Case {
        const char* name;
        QByteArray archive;
        std::function<void()> around; // set up before the restore; undone by its return
    };
    std::vector<Case> cases;
    {
        QByteArray bytes = archiveWith("Raw/c.jpg", photograph);
        bytes[bytes.indexOf(photograph) + 1000] ^= 1;
        cases.push_back({"damaged data", bytes, nullptr});
    }
    cases.push_back({"a file where a folder is", archiveWith("notes", "n"), nullptr});
    cases.push_back({"a file and a folder of one name", archiveWith("a.txt/inner.txt", "x"), nullptr});
    cases.push_back({"a file on the way", archiveWith("Raw/b.jpg/c.jpg", "x"), nullptr});
    cases.push_back(
        {"the same entry twice", archiveWith("a.txu", "again").replace("a.txu", "a.txt"), nullptr});
    {
        QByteArray bytes = archiveWith("Raw/c.jpg", photograph);
        patchCentralRecord(bytes, "Raw/c.jpg", 24, 1000);
        cases.push_back({"an entry longer than it says", bytes, nullptr});
    }
    {
        QByteArray bytes = archiveWith("Raw/c.jpg", photograph);
        patchCentralRecord(bytes, "Raw/c.jpg", 24, 300'000);
        cases.push_back({"an entry shorter than it says", bytes, nullptr});
    }
    cases.push_back({"a full disk", archiveWith("Raw/c.jpg", photograph), [] {
                         // Files may not grow beyond 100 kB: the second entry's write fails.
                         rlimit limit{};
                         ::getrlimit(RLIMIT_FSIZE, &limit);
                         const rlimit small{100'000, limit.rlim_max};
                         ::signal(SIGXFSZ, SIG_IGN);
                         ::setrlimit(RLIMIT_FSIZE, &small);
                     }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(archiveName, c.archive);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        if (c.around)
            c.around();
        const QString error = fileError([&] { archiver.RestoreToFolder(target); });
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot restore \""))) << error.toStdString();
        EXPECT_EQ(testsupport::folderSnapshot(target), before);
        EXPECT_EQ(testsupport::folderEntries(temp.path()), beside);
        EXPECT_EQ(readFile(outside), "outside");
    }

    // The same archive, whole, restores; also where the folder's parent may not be written.
    writeRawArchive(archiveName, {{"a.txt", "new a"}, {"Raw/c.jpg", photograph}});
    archiver.RestoreToFolder(target);
    EXPECT_EQ(readFile(target + QStringLiteral("/a.txt")), "new a");
    EXPECT_EQ(readFile(target + QStringLiteral("/Raw/c.jpg")), photograph);
    EXPECT_EQ(testsupport::folderEntries(temp.path()), beside);
    if (::geteuid() != 0) { // permissions do not hold for root
        writeRawArchive(archiveName, {{"a.txt", "newer a"}});
        ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0555), 0);
        archiver.RestoreToFolder(target);
        ::chmod(QFile::encodeName(temp.path()).constData(), 0755);
        EXPECT_EQ(readFile(target + QStringLiteral("/a.txt")), "newer a");
        EXPECT_EQ(testsupport::folderEntries(target),
                  (QStringList{"a.txt", "link.txt", "notes", "Raw"}));
    }
}

// A progress that tells the test, through a pipe, when a restore has extracted everything and
// starts putting the files in their places; it may do something to the folder first.
class PlacingProgress : public TkArchiveProgress {
public:
    PlacingProgress(int aPipe, std::function<void()> aMeddle)
        : fPipe(aPipe), fMeddle(std::move(aMeddle))
    {
    }
    void run(const QString&, const Work& aWork) override
    {
        aWork([this](double aFraction) {
            if (aFraction >= 0.95 && fPipe >= 0) {
                if (fMeddle)
                    fMeddle();
                (void)::write(fPipe, "p", 1);
                fPipe = -1;
            }
        });
    }

private:
    int fPipe;
    std::function<void()> fMeddle;
};

// A restore killed at any moment leaves the folder as it was, or restored whole once the next
// restore into it has finished what the killed one started: the files it replaced are put
// back or stay replaced, never lost with the folder it kept them in. So does one killed while
// it undoes what it placed, having found a folder where a file goes.
TEST_F(ArchiverTest, ARestoreKilledAtAnyMomentIsUndoneOrFinishedByTheNextRestore)
{
    // In a file system in memory where there is one: what is killed does not depend on the
    // disk, and syncing to a disk that other tests keep busy would take the test's budget.
    const QString memory = QStringLiteral("/dev/shm");
    const QTemporaryDir root((QFileInfo(memory).isDir() && QFileInfo(memory).isWritable()
                                  ? memory
                                  : QDir::tempPath()) +
                             QStringLiteral("/test_archiver-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString target = root.filePath(QStringLiteral("Target"));
    archiveName = root.filePath(QStringLiteral("Project.zip"));
    archiver.setArchiveFileName(archiveName);
    Tree before{{"notes.txt", "old notes"}, {"keep/me.txt", "not in the archive"}};
    Tree archived{{"notes.txt", "new notes"}};
    for (int i = 0; i < 4; ++i) {
        before.insert(QStringLiteral("Raw/tray %1.jpg").arg(i), "old tray " + QByteArray::number(i));
        archived.insert(QStringLiteral("Raw/tray %1.jpg").arg(i), randomBytes(3000, 10 + i));
        archived.insert(QStringLiteral("New %1/sub/tray.jpg").arg(i), randomBytes(3000, 20 + i));
    }
    makeTree(source, archived);
    archiver.Archive(source);
    const QString nothing = root.filePath(QStringLiteral("Nothing.zip"));
    writeFile(nothing, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    const auto reset = [&] {
        QDir(target).removeRecursively();
        makeTree(target, before);
    };
    // Makes the place of the fourth new file a folder once everything is extracted: placing
    // fails there, after three new files and their folders.
    const QString inTheWay = target + QStringLiteral("/New 3/sub/tray.jpg");
    const auto blockPlacing = [&] { QDir().mkpath(inTheWay); };
    reset();
    const Tree asItWas = testsupport::folderSnapshot(target);
    blockPlacing();
    const Tree asItWasBlocked = testsupport::folderSnapshot(target);
    const QStringList beside = testsupport::folderEntries(root.path());

    // Restores in a child and kills it aDelay microseconds after it started or, when aAimed,
    // after it began putting files in place (no kill when aDelay < 0). Returns how long the
    // child ran and placed.
    struct Run {
        qint64 total = 0;
        qint64 placing = 0;
        bool killed = false;
        bool failed = false;
    };
    const auto restoreInAChild = [&](qint64 aDelay, bool aAimed, bool aBlocked) {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        QElapsedTimer clock;
        clock.start();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            PlacingProgress progress(report[1], aBlocked ? blockPlacing : std::function<void()>());
            TkArchiver restoring(&progress);
            restoring.setArchiveFileName(archiveName);
            try {
                restoring.RestoreToFolder(target);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        qint64 placingFrom = -1;
        if (aDelay >= 0 && !aAimed) {
            ::usleep(static_cast<useconds_t>(aDelay));
        } else {
            pollfd wait{report[0], POLLIN, 0};
            if (::poll(&wait, 1, 5000) == 1) {
                placingFrom = clock.nsecsElapsed() / 1000;
                if (aDelay >= 0)
                    ::usleep(static_cast<useconds_t>(aDelay));
            }
        }
        if (aDelay >= 0)
            ::kill(child, SIGKILL);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        ::close(report[0]);
        Run run;
        run.total = clock.nsecsElapsed() / 1000;
        run.placing = placingFrom < 0 ? 0 : run.total - placingFrom;
        run.killed = WIFSIGNALED(status);
        run.failed = WIFEXITED(status) && WEXITSTATUS(status) != 0;
        return run;
    };

    // How long a whole restore takes, and its placing.
    qint64 total = 0;
    qint64 placing = 0;
    for (int i = 0; i < 3; ++i) {
        reset();
        const Run run = restoreInAChild(-1, false, false);
        ASSERT_FALSE(run.failed || run.killed);
        Tree after = before;
        after.insert(archived);
        ASSERT_EQ(readTree(target), after);
        ASSERT_EQ(testsupport::folderEntries(root.path()), beside);
        total = std::max(total, run.total);
        placing = std::max(placing, run.placing);
    }
    const Tree restored = testsupport::folderSnapshot(target);
    reset();
    ASSERT_TRUE(restoreInAChild(-1, false, true).failed);
    ASSERT_EQ(testsupport::folderSnapshot(target), asItWasBlocked);
    ASSERT_EQ(testsupport::folderEntries(root.path()), beside);

    // Kills at random moments, then aimed at the placing of a restore that succeeds and of
    // one that fails and undoes.
    QRandomGenerator random(35);
    QElapsedTimer budget;
    budget.start();
    int rounds = 0;
    int mixed = 0;
    // Three seconds, longer only on a machine so busy that no kill has fallen while placing.
    for (; rounds < 400 && budget.elapsed() < (mixed > 0 ? 3000 : 10000); ++rounds) {
        reset();
        const bool aimed = rounds % 3 != 0;
        const bool blocked = rounds % 3 == 2;
        const qint64 span = aimed ? placing / 2 + 1 : total + total / 4 + 1;
        const Run run =
            restoreInAChild(static_cast<qint64>(random.bounded(span)), aimed, blocked);
        const Tree killed = testsupport::folderSnapshot(target);
        if (killed != asItWas && killed != asItWasBlocked && killed != restored)
            ++mixed;
        // The next restore, of an archive with nothing in it, finishes what this one started.
        TkArchiver next;
        next.setArchiveFileName(nothing);
        ASSERT_EQ(fileError([&] { next.RestoreToFolder(target); }), QString())
            << "round " << rounds;
        const Tree now = testsupport::folderSnapshot(target);
        const bool whole = blocked ? now == asItWasBlocked || (now == asItWas && killed == asItWas)
                                   : now == restored || (now == asItWas && killed == asItWas);
        ASSERT_TRUE(whole) << "round " << rounds << (run.killed ? ", killed: " : ", not killed: ")
                           << now.size() << " entries, " << killed.size() << " after the kill";
        ASSERT_EQ(testsupport::folderEntries(root.path()), beside) << "round " << rounds;
    }
    EXPECT_GT(mixed, 0) << "no kill in " << rounds << " rounds fell while files were placed";
}

// What a killed restore left beside the folder, built by hand: its staging folder with the
// files it extracted ("0", "1"), the one it replaced ("o0") and its journal. The next restore,
// and kFinishStoppedRestores alone (what a project's open runs), finish it as the journal says,
// or leave it alone when they cannot tell.
TEST_F(ArchiverTest, TheNextRestoreFinishesWhatAKilledOneLeftAsItsJournalSays)
{
    const QString target = temp.file(QStringLiteral("Target"));
    const QString staging = temp.file(QStringLiteral(".Target.0123456789abcdef.tmp"));
    const QString nothing = temp.file(QStringLiteral("Backups/Nothing.zip"));
    writeFile(nothing, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    archiver.setArchiveFileName(nothing);
    // The journal of a restore that puts "a.txt" and "New/b.txt" in place, making "New".
    const auto journal = [&](const QString& aOf) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(aOf).constData(), &st), 0);
        return QByteArray("Quillon restore journal 1\0", 26) +
               QByteArray::number(static_cast<qulonglong>(st.st_dev)) + '\0' +
               QByteArray::number(static_cast<qulonglong>(st.st_ino)) + '\0' +
               QByteArray("1\0New\0" "2\0" "0\0a.txt\0" "1\0New/b.txt\0", 28);
    };
    const Tree before{{"a.txt", "old a"}, {"c.txt", "c"}};
    const Tree placed{{"a.txt", "new a"}, {"c.txt", "c"}, {"New/b.txt", "new b"}};
    // Killed after "a.txt" moved and before "New/b.txt" did; the journal of the folder as it
    // is now or of another one, damaged or not.
    const auto leave = [&](const char* aJournalName, bool aOfThisFolder, bool aDamaged) {
        QDir(target).removeRecursively();
        QDir(staging).removeRecursively();
        makeTree(target, {{"a.txt", "new a"}, {"c.txt", "c"}});
        makeTree(staging, {{"o0", "old a"}, {"1", "new b"}});
        QByteArray bytes = journal(aOfThisFolder ? target : temp.path());
        if (aDamaged)
            bytes.replace("New/b.txt", "../b.txt");
        if (aJournalName != nullptr)
            writeFile(staging + QLatin1Char('/') + QLatin1String(aJournalName), bytes);
    };
    struct Case {
        const char* name;
        const char* journalName; // none: killed before placing began
        bool ofThisFolder;
        bool damaged;
        Tree finished; // what the folder holds after the next restore
        bool stagingStays;
    };
    const Case cases[] = {
        {"killed while placing", "placing", true, false, placed, false},
        {"killed while undoing", "undoing", true, false, before, false},
        {"killed while extracting", nullptr, true, false, {{"a.txt", "new a"}, {"c.txt", "c"}}, false},
        {"a journal of another folder of that name", "placing", false, false,
         {{"a.txt", "new a"}, {"c.txt", "c"}}, true},
        {"a damaged journal", "placing", true, true, {{"a.txt", "new a"}, {"c.txt", "c"}}, true},
    };
    const std::pair<const char*, std::function<void()>> finishers[] = {
        {"the next restore", [&] { archiver.RestoreToFolder(target); }},
        {"kFinishStoppedRestores", [&] { kFinishStoppedRestores(target); }},
    };
    for (const auto& [finisherName, finish] : finishers) {
        SCOPED_TRACE(finisherName);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            leave(c.journalName, c.ofThisFolder, c.damaged);
            const QString error = fileError(finish);
            EXPECT_EQ(error.isEmpty(), !c.damaged) << error.toStdString();
            EXPECT_EQ(readTree(target), c.finished);
            EXPECT_EQ(QFileInfo(target + QStringLiteral("/New")).exists(),
                      c.finished.contains("New/b.txt"));
            EXPECT_EQ(QFileInfo::exists(staging), c.stagingStays);
            EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("b.txt"))));
        }

        // One that a restore at work holds is left alone.
        leave("placing", true, false);
        const int holder =
            ::open(QFile::encodeName(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        finish();
        ::close(holder);
        EXPECT_EQ(readTree(target), (Tree{{"a.txt", "new a"}, {"c.txt", "c"}}));
        EXPECT_EQ(readTree(staging).keys(), (QStringList{"1", "o0", "placing"}));
    }
}

TEST_F(ArchiverTest, ARestoreThatDoesNotFitOnTheDiskIsRefusedBeforeWriting)
{
    const QString target = temp.file(QStringLiteral("Target/inner"));
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(temp.path()).constData(), &disk), 0);
    const quint64 free = static_cast<quint64>(disk.f_bavail) * disk.f_frsize;
    // Entries of a few bytes, each saying it holds 4 GB: more of them than the disk holds.
    const quint64 entries = free / 0xFFFFFFFEull + 2;
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (quint64 i = 0; i < entries; ++i)
        files.emplace_back("big " + QByteArray::number(i), "small");
    writeRawArchive(archiveName, files);
    QByteArray bytes = readFile(archiveName);
    for (const auto& file : files)
        patchCentralRecord(bytes, file.first, 24, 0xFFFFFFFEu);
    writeFile(archiveName, bytes);

    const QString error = fileError([&] { archiver.RestoreToFolder(target); });
    EXPECT_TRUE(error.contains(QStringLiteral("free"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

// One rule names an entry, for looking it up, adding it and restoring it: UTF-8 where the
// archive says so or where its bytes are UTF-8, CP437 otherwise (as Windows stores names).
TEST_F(ArchiverTest, ABackupAndItsRestoreGiveBackTheSameNamesOrTheBackupRefusesTheFile)
{
    // An archive made on Windows: code-page names, no UTF-8 flag ("Ç" is 0x80, "ö" 0x94 and
    // "ü" 0x81 in CP437), restored into the folder, is freshened under the names it restored.
    writeRawArchive(archiveName,
                    {{"\x80ire.txt", "c"}, {"Ordner \x94/\x81.txt", "b"}, {"plain.txt", "p"}});
    archiver.RestoreToFolder(source);
    Tree tree{{QStringLiteral("Çire.txt"), "c"},
              {QStringLiteral("Ordner ö/ü.txt"), "b"},
              {QStringLiteral("plain.txt"), "p"}};
    EXPECT_EQ(readTree(source), tree);
    writeFile(source + QStringLiteral("/Ordner ö/ü.txt"), "b, edited");
    tree[QStringLiteral("Ordner ö/ü.txt")] = "b, edited";
    archiver.Archive(source);
    archiver.Archive(source);
    QStringList names = namesOf(archiveName);
    names.sort();
    EXPECT_EQ(names, tree.keys());
    const QString again = temp.file(QStringLiteral("Again"));
    archiver.RestoreToFolder(again);
    EXPECT_EQ(readTree(again), tree);

    // A name that is not UTF-8 would come back as another one: the backup refuses it, naming
    // the file, and keeps the previous archive. Latin-1 "café.jpg"; byte 0x80 beside "Ç".
    writeFile(source + QStringLiteral("/Ç.txt"), "utf-8");
    archiver.Archive(source);
    const QByteArray previous = readFile(archiveName);
    for (const QByteArray& name : {QByteArray("caf\xE9.jpg"), QByteArray("\x80.txt")}) {
        SCOPED_TRACE(name.toHex().constData());
        const QByteArray path = QFile::encodeName(source) + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "photo", 5), 5);
        ::close(fd);
        const QString error = fileError([&] { archiver.Archive(source); });
        EXPECT_TRUE(error.contains(QLatin1Char('"') + QFile::decodeName(path) + QLatin1Char('"')))
            << error.toStdString();
        EXPECT_EQ(readFile(archiveName), previous);
        ASSERT_EQ(::unlink(path.constData()), 0);
    }

    // Archives made on Windows are restored as their makers meant.
    writeRawArchive(archiveName, {{"Bohrkern \x84.jpg", "a"}, {"Ordner \x94/\x81.txt", "b"}});
    const QString windows = temp.file(QStringLiteral("Windows"));
    archiver.RestoreToFolder(windows);
    EXPECT_EQ(readTree(windows), (Tree{{QStringLiteral("Bohrkern ä.jpg"), "a"},
                                       {QStringLiteral("Ordner ö/ü.txt"), "b"}}));
}

// A freshened archive holds no entry that the folder now contradicts: a file that became a
// folder, or a folder that became a file, leaves no entry of its old kind behind, so the archive
// restores into the folder itself and into an empty one.
TEST_F(ArchiverTest, AFileThatBecameAFolderOrAFolderThatBecameAFileLeavesNoEntryOfItsOldKind)
{
    struct Case {
        const char* name;
        Tree first;
        Tree then;
        QString emptyFolder; // made in the folder beside "then"
        Tree restored;
    };
    const Case cases[] = {
        {"a file became a folder",
         {{"notes", "a file"}, {"gone.txt", "deleted since"}},
         {{"notes/a.txt", "a"}},
         QString(),
         {{"notes/a.txt", "a"}, {"gone.txt", "deleted since"}}},
        {"a folder became a file",
         {{"Raw/x/a.jpg", "a"}, {"Raw/x/deep/b.jpg", "b"}, {"Raw/y.jpg", "y"}},
         {{"Raw/x", "a file now"}, {"Raw/y.jpg", "y"}},
         QString(),
         {{"Raw/x", "a file now"}, {"Raw/y.jpg", "y"}}},
        {"a file became an empty folder",
         {{"a", "a file"}, {"b.txt", "b"}},
         {{"b.txt", "b"}},
         QStringLiteral("a"),
         {{"b.txt", "b"}}},
        {"a folder on the way became a file",
         {{"deep/x/y/z.txt", "z"}, {"deep/w.txt", "w"}},
         {{"deep/x", "a file"}, {"deep/w.txt", "w"}},
         QString(),
         {{"deep/x", "a file"}, {"deep/w.txt", "w"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(archiveName);
        QDir(source).removeRecursively();
        makeTree(source, c.first);
        archiver.Archive(source);
        QDir(source).removeRecursively();
        QDir().mkpath(source);
        makeTree(source, c.then);
        if (!c.emptyFolder.isEmpty())
            QDir().mkpath(source + QLatin1Char('/') + c.emptyFolder);
        archiver.Archive(source);

        const QString target = temp.file(QStringLiteral("Restored"));
        QDir(target).removeRecursively();
        EXPECT_EQ(fileError([&] { archiver.RestoreToFolder(target); }), QString());
        EXPECT_EQ(readTree(target), c.restored);
        EXPECT_EQ(fileError([&] { archiver.RestoreToFolder(source); }), QString());
        EXPECT_EQ(readTree(source), c.restored);
    }
}

} // namespace
