// A project opened from a folder into which a restore of its backup was killed while it put
// the files in place: the open finishes or undoes that restore first, as the restore's journal
// says, so that it reads the whole restored project or the whole old one, never the restored
// project file with the old photographs; one it can neither finish nor undo refuses the open.
// A project open while a restore replaces its file refuses its next save.
#include "core/ek_exception.h"
#include "core/temporary_files.h"
#include "core/tk_archive_progress.h"
#include "core/tk_archiver.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_project.h"
#include "dv_test_project.h"
#include "logformat/tk_log_format.h"
#include "support/folder_snapshot.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <csignal>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::folderEntries;
using testsupport::folderSnapshot;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

using Photographs = std::map<QString, QByteArray>; // image name -> its raw photograph's bytes
using Tree = QMap<QString, QByteArray>;            // as folderSnapshot gives it

// Kills its own process at a counted step of a restore: once aPlaced files have taken their
// places, or, for 0, once every file is extracted and none has moved yet.
class KillingProgress : public TkArchiveProgress {
public:
    explicit KillingProgress(int aPlaced) : fKillAfter(aPlaced) {}
    void run(const QString&, const Work& aWork) override
    {
        aWork([this](double aFraction) {
            if (aFraction < 0.95)
                return; // still extracting
            if (aFraction > 0.95)
                ++fPlaced;
            if (fPlaced == fKillAfter)
                ::kill(::getpid(), SIGKILL);
        });
    }

private:
    int fKillAfter;
    int fPlaced = 0;
};

struct StoppedRestoreTest : ::testing::Test {
    TempFolder temp;
    QString folder = temp.file(QStringLiteral("Hole"));
    QString fileName = folder + QStringLiteral("/Hole.Lumavex");
    QString archive = temp.file(QStringLiteral("Hole.zip"));

    // What a project opened from the folder reads.
    Photographs opened() const
    {
        TkDVProjectContainer container(nullptr);
        container.OpenProject(fileName);
        Photographs result;
        for (TkImage* image : container.Project()->ImageContainer()->Images())
            result[image->Name()] = readFile(image->getRawImageFileName());
        return result;
    }

    // A restore of the backup into the folder, in a child process killed at aPlaced (see
    // KillingProgress); fails the test unless the kill ended it.
    void restoreKilledAt(int aPlaced) const
    {
        const pid_t child = ::fork();
        if (child == 0) {
            KillingProgress progress(aPlaced);
            TkArchiver restoring(&progress);
            restoring.setArchiveFileName(archive);
            try {
                restoring.RestoreToFolder(folder);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the restore ended by itself at " << aPlaced;
    }

    // A new project in the folder holding one photograph, backed up into the archive; it stays
    // open in aContainer.
    void makeBackedUpProject(TkDVProjectContainer& aContainer) const
    {
        TkLogFormat logFormat;
        logFormat.MakeNewIDGUID();
        aContainer.MakeNewProject(fileName, &logFormat);
        dvtest::writePhoto(temp.file(QStringLiteral("in/tray.jpg")));
        aContainer.Project()->ImageContainer()->AddImage(temp.file(QStringLiteral("in/tray.jpg")));
        aContainer.Project()->BackupToFile(archive, true);
    }

    // The staging folder the killed restore left beside the folder; empty when there is none.
    QString staging() const
    {
        for (const QString& name : folderEntries(temp.path()))
            if (kIsTemporaryNameOf(folder, name))
                return temp.file(name);
        return QString();
    }
};

} // namespace

TEST_F(StoppedRestoreTest, TheOpenReadsTheWholeRestoredProjectOrTheWholeOldOne)
{
    // The backup: three images. Then the folder moves on: a fourth image, and the photographs
    // of the first three replaced by others.
    TkLogFormat logFormat;
    logFormat.MakeNewIDGUID();
    {
        TkDVProjectContainer container(nullptr);
        container.MakeNewProject(fileName, &logFormat);
        for (int i = 0; i < 4; ++i) {
            const QString source = temp.file(QStringLiteral("in/tray %1.jpg").arg(i));
            dvtest::writePhoto(source, 40, 30, 0xFF000000u | static_cast<QRgb>(0x102030 * (i + 1)));
            if (i == 3) {
                container.Project()->BackupToFile(archive, true);
                for (TkImage* image : container.Project()->ImageContainer()->Images())
                    dvtest::writePhoto(image->getRawImageFileName(), 40, 30, 0xFFFFFFFFu);
            }
            container.Project()->ImageContainer()->AddImage(source);
        }
        container.SaveProject();
    }
    const Tree old = folderSnapshot(folder);
    const QStringList beside = folderEntries(temp.path());
    const Photographs oldReads = opened();
    ASSERT_EQ(oldReads.size(), 4u);
    ASSERT_TRUE(folderSnapshot(folder) == old) << "opening changed the folder";
    const auto reset = [&] {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (auto entry = old.begin(); entry != old.end(); ++entry)
            if (entry.value() == "folder")
                QDir().mkpath(folder + QLatin1Char('/') + entry.key());
            else
                writeFile(folder + QLatin1Char('/') + entry.key(), entry.value());
    };

    // The whole restore, not killed, for what it gives.
    TkArchiver restoring;
    restoring.setArchiveFileName(archive);
    restoring.RestoreToFolder(folder);
    const Tree restored = folderSnapshot(folder);
    const Photographs restoredReads = opened();
    ASSERT_EQ(restoredReads.size(), 3u);
    ASSERT_NE(restoredReads.begin()->second, oldReads.begin()->second);

    // Killed before any file moved, after each file (the project file first), after the last.
    const int files = 4; // the project file and three photographs
    for (int placed = 0; placed <= files; ++placed) {
        SCOPED_TRACE(placed);
        reset();
        restoreKilledAt(placed);
        ASSERT_FALSE(staging().isEmpty());
        const Photographs reads = opened();
        EXPECT_TRUE(reads == (placed == 0 ? oldReads : restoredReads));
        EXPECT_TRUE(folderSnapshot(folder) == (placed == 0 ? old : restored));
        EXPECT_EQ(folderEntries(temp.path()), beside);
    }
}

TEST_F(StoppedRestoreTest, OneThatCanBeNeitherFinishedNorUndoneRefusesTheOpen)
{
    {
        TkDVProjectContainer container(nullptr);
        makeBackedUpProject(container);
    }
    restoreKilledAt(1);
    const QString left = staging();
    ASSERT_FALSE(left.isEmpty());
    const QString journal = left + QStringLiteral("/placing");
    const QByteArray journalBytes = readFile(journal);
    ASSERT_FALSE(journalBytes.isEmpty());

    // A damaged journal, or one that cannot be read (a folder in its place): the open is
    // refused, saying so of the journal, and nothing in the folder or beside it changes.
    struct Damage {
        const char* name;
        std::function<void()> damage;
        QString said;
    };
    const Damage damages[] = {
        {"damaged", [&] { writeFile(journal, "damaged"); },
         QStringLiteral("Its journal in \"%1\" is damaged.").arg(left)},
        {"a folder",
         [&] {
             QFile::remove(journal);
             QDir().mkpath(journal);
         },
         QStringLiteral("Its journal \"%1\" cannot be read").arg(journal)},
    };
    TkDVProjectContainer container(nullptr);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        d.damage();
        const Tree before = folderSnapshot(folder);
        const Tree leftBefore = folderSnapshot(left);
        try {
            container.OpenProject(fileName);
            ADD_FAILURE() << "the open was not refused";
        } catch (const EkPersistent& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Error opening file."));
            EXPECT_TRUE(e.cause().contains(QStringLiteral("Cannot finish the restore into")))
                << e.cause().toStdString();
            EXPECT_TRUE(e.cause().contains(d.said)) << e.cause().toStdString();
        }
        EXPECT_EQ(container.Project(), nullptr);
        EXPECT_TRUE(folderSnapshot(folder) == before);
        EXPECT_TRUE(folderSnapshot(left) == leftBefore);
    }

    // A restore at work (its staging folder held) is left alone; once it is not, the open
    // finishes it.
    QDir(journal).removeRecursively();
    writeFile(journal, journalBytes);
    const int holder =
        ::open(QFile::encodeName(left).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_NO_THROW(opened());
    EXPECT_TRUE(QFileInfo::exists(journal));
    ::close(holder);
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(left));
}

// A restore of a backup over the folder of a project open here puts another file in the project
// file's place: the next save here is refused as after any other program's change, naming the
// file, and the restored project stays as it was restored.
TEST_F(StoppedRestoreTest, ASaveAfterAnotherProgramRestoredOverTheProjectIsRefused)
{
    TkDVProjectContainer container(nullptr);
    makeBackedUpProject(container);
    dvtest::writePhoto(temp.file(QStringLiteral("in/second.jpg")));
    container.Project()->ImageContainer()->AddImage(temp.file(QStringLiteral("in/second.jpg")));

    TkArchiver restoring;
    restoring.setArchiveFileName(archive);
    restoring.RestoreToFolder(folder);
    const QByteArray restored = readFile(fileName);
    try {
        container.SaveProject();
        ADD_FAILURE() << "the save was not refused";
    } catch (const EkPersistent& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("was changed by another program")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(fileName)) << e.message().toStdString();
    }
    EXPECT_TRUE(readFile(fileName) == restored);
    container.CloseProject();
    EXPECT_EQ(opened().size(), 1u);
}
