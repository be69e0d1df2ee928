// A Save As into a folder that holds other projects: their photographs are never replaced.
// One that stands in the way of the project's photographs refuses the Save As before anything
// is written; one of the same bytes is the project's photograph already; and a Save As killed
// after any of its file steps leaves every project of the folder with its own photographs.
#include "core/ek_exception.h"
#include "core/tk_file_steps.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_log_format.h"
#include "support/folder_snapshot.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using testsupport::folderSnapshot;
using testsupport::readFile;
using testsupport::TempFolder;

namespace {

// The bytes of one image's raw and undistorted photograph (empty: none).
struct Photograph {
    QByteArray raw;
    QByteArray undistorted;
    bool operator==(const Photograph&) const = default;
};
using Photographs = std::map<QString, Photograph>;

void writeFile(const QString& aFileName, const QByteArray& aBytes)
{
    QDir().mkpath(QFileInfo(aFileName).absolutePath());
    testsupport::writeFile(aFileName, aBytes);
}

// Makes the project file aFileName with one image per photograph, its photographs beside it;
// returns the project's identity.
TkGUID makeProject(const QString& aFileName, const Photographs& aPhotographs)
{
    TkLogFormat logFormat;
    logFormat.MakeNewIDGUID();
    TkDVProjectContainer container(nullptr);
    container.MakeNewProject(aFileName, &logFormat);
    const QString sources = aFileName + QStringLiteral(".sources/");
    for (const auto& [name, photograph] : aPhotographs) {
        writeFile(sources + name, photograph.raw);
        TkImage* image = container.Project()->ImageContainer()->AddImage(sources + name);
        if (!photograph.undistorted.isEmpty())
            writeFile(image->getUndistortedImageFileName(), photograph.undistorted);
    }
    QDir(sources).removeRecursively();
    container.SaveProject();
    return container.Project()->IDGUID();
}

// A project as the next open finds it: its identity and its images' photographs.
struct Found {
    TkGUID id;
    Photographs photographs;
};

Found projectAt(const QString& aFileName)
{
    TkDVProjectContainer container(nullptr);
    container.OpenProject(aFileName);
    Found found{container.Project()->IDGUID(), {}};
    for (TkImage* image : container.Project()->ImageContainer()->Images())
        found.photographs[image->Name()] = {readFile(image->getRawImageFileName()),
                                            readFile(image->getUndistortedImageFileName())};
    return found;
}

ino_t inodeOf(const QString& aFileName)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(aFileName).constData(), &st) == 0 ? st.st_ino : 0;
}

// The project "Hole" that is saved as: a.jpg with an undistorted photograph, b.jpg without.
const Photographs kHole = {{"a.jpg", {"Hole's a", "Hole's a, undistorted"}},
                           {"b.jpg", {"Hole's b", {}}}};

// The folders of one case: A holds Hole, B the other projects.
struct Folders {
    TempFolder root;
    const QString a = root.file(QStringLiteral("A"));
    const QString b = root.file(QStringLiteral("B"));
    const QString hole = a + QStringLiteral("/Hole.Lumavex");
};

} // namespace

// Refused: nothing is written in either folder, and the project stays open on its old file and
// folder, where it goes on saving.
TEST(DVProjectSaveAsOtherProjects, AnEntryInThePhotographsWayRefusesTheSaveAsBeforeAnyWrite)
{
    struct Case {
        const char* name;
        const char* target;                          // in B
        Photographs other;                           // the project B/Other.Lumavex
        std::function<void(const Folders&)> arrange; // more entries of B
        const char* named;                           // the entry the refusal names, in B
        const char* what;                            // what the refusal says it is
    };
    const auto none = [](const Folders&) {};
    const Case cases[] = {
        // Other's a.jpg has as many bytes as Hole's, and other ones.
        {"beside a project, a photograph of other bytes",
         "Hole.Lumavex",
         {{"a.jpg", {"Other's a", {}}}, {"b.jpg", {"Other's b", {}}}},
         none,
         "Raw/a.jpg",
         "a different photograph of that name"},
        {"over a project, a photograph of other bytes",
         "Other.Lumavex",
         {{"a.jpg", {"Other's a", {}}}},
         none,
         "Raw/a.jpg",
         "a different photograph of that name"},
        {"an undistorted photograph of other bytes",
         "Hole.Lumavex",
         {{"a.jpg", {"Hole's a", "Other's a, undistorted"}}},
         none,
         "Undistorted/a.jpg",
         "a different photograph of that name"},
        {"a photograph the project does not have",
         "Hole.Lumavex",
         {{"b.jpg", {"Hole's b", "Other's b, undistorted"}}},
         none,
         "Undistorted/b.jpg",
         "a photograph of that name, which the project does not have"},
        {"a symbolic link to the same photograph",
         "Hole.Lumavex",
         {{"o.jpg", {"Other's o", {}}}},
         [](const Folders& f) {
             ASSERT_EQ(::symlink(QFile::encodeName(f.a + QStringLiteral("/Raw/b.jpg")).constData(),
                                 QFile::encodeName(f.b + QStringLiteral("/Raw/b.jpg")).constData()),
                       0);
         },
         "Raw/b.jpg",
         "a symbolic link"},
        {"a link that leads nowhere",
         "Hole.Lumavex",
         {{"o.jpg", {"Other's o", {}}}},
         [](const Folders& f) {
             ASSERT_EQ(::symlink("nowhere.jpg",
                                 QFile::encodeName(f.b + QStringLiteral("/Raw/a.jpg")).constData()),
                       0);
         },
         "Raw/a.jpg",
         "a symbolic link"},
        {"a folder",
         "Hole.Lumavex",
         {{"o.jpg", {"Other's o", {}}}},
         [](const Folders& f) { QDir().mkpath(f.b + QStringLiteral("/Raw/b.jpg/inside")); },
         "Raw/b.jpg",
         "a folder"},
        // Nothing is written through it.
        {"a photograph folder that leads outside the folder",
         "Hole.Lumavex",
         {{"o.jpg", {"Other's o", {}}}},
         [](const Folders& f) {
             QDir().mkpath(f.root.file(QStringLiteral("elsewhere")));
             ASSERT_EQ(
                 ::symlink("../elsewhere",
                           QFile::encodeName(f.b + QStringLiteral("/Undistorted")).constData()),
                 0);
         },
         "Undistorted",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        makeProject(f.hole, kHole);
        makeProject(f.b + QStringLiteral("/Other.Lumavex"), c.other);
        c.arrange(f);
        const auto a = folderSnapshot(f.a);
        const auto b = folderSnapshot(f.b);

        TkDVProjectContainer container(nullptr);
        container.OpenProject(f.hole);
        TkDVProject* p = container.Project();
        const QString target = f.b + QLatin1Char('/') + QLatin1String(c.target);
        try {
            container.SaveProjectAs(target);
            ADD_FAILURE() << "the Save As was not refused";
        } catch (const EkFile& e) {
            EXPECT_TRUE(e.message().contains(f.b + QLatin1Char('/') + QLatin1String(c.named)))
                << e.message().toStdString();
            if (c.what) {
                EXPECT_TRUE(
                    e.cause().startsWith(QStringLiteral("It is %1,").arg(QLatin1String(c.what))))
                    << e.cause().toStdString();
            }
        }
        EXPECT_TRUE(folderSnapshot(f.a) == a) << "the old project's folder changed";
        EXPECT_TRUE(folderSnapshot(f.b) == b) << "something was written in the target's folder";
        ASSERT_EQ(container.Project(), p);
        EXPECT_EQ(p->FileName(), f.hole);
        for (TkImage* image : p->ImageContainer()->Images())
            EXPECT_EQ(image->ProjectPath(), f.a);
        EXPECT_TRUE(p->IsFileOpen());
        EXPECT_NO_THROW(container.SaveProject());
    }
}

// The refusal names the first photograph in the way and a few more.
TEST(DVProjectSaveAsOtherProjects, TheRefusalNamesThePhotographsInTheWay)
{
    Folders f;
    Photographs many;
    for (int i = 0; i < 14; ++i)
        many[QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))] = {"Hole's", {}};
    makeProject(f.hole, many);
    for (auto& [name, photograph] : many)
        photograph.raw = "Other's";
    makeProject(f.b + QStringLiteral("/Other.Lumavex"), many);
    TkDVProjectContainer container(nullptr);
    container.OpenProject(f.hole);
    try {
        container.SaveProjectAs(f.b + QStringLiteral("/Hole.Lumavex"));
        ADD_FAILURE() << "the Save As was not refused";
    } catch (const EkFile& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot save the project as \"%1/Hole.Lumavex\": "
                                              "\"%1/Raw/p00.jpg\" is there already and is not "
                                              "the project's photograph.")
                                   .arg(f.b));
        for (const char* named : {"p01", "p10"})
            EXPECT_TRUE(e.cause().contains(f.b + QStringLiteral("/Raw/%1.jpg").arg(named)))
                << e.cause().toStdString();
        EXPECT_FALSE(e.cause().contains(QStringLiteral("p11.jpg")));
        EXPECT_TRUE(e.cause().contains(QStringLiteral("and 3 more"))) << e.cause().toStdString();
    }
}

// A Save As back onto the project's earlier file, after the project wrote one of its photographs
// again (as the undistorter does): the refusal says what is there, an older photograph of that
// name, not another project's.
TEST(DVProjectSaveAsOtherProjects, TheRefusalSaysADifferentPhotographOfThatNameIsThere)
{
    Folders f;
    makeProject(f.hole, kHole);
    TkDVProjectContainer container(nullptr);
    container.OpenProject(f.hole);
    container.SaveProjectAs(f.b + QStringLiteral("/Hole.Lumavex"));
    const QString again = f.root.file(QStringLiteral("undistorted again.jpg"));
    writeFile(again, "Hole's a, undistorted again");
    container.Project()->ImageContainer()->Image(0)->CopyUndistortedFileToUndistortedFolder(again);
    try {
        container.SaveProjectAs(f.hole);
        ADD_FAILURE() << "the Save As was not refused";
    } catch (const EkFile& e) {
        EXPECT_TRUE(e.message().contains(f.a + QStringLiteral("/Undistorted/a.jpg")))
            << e.message().toStdString();
        EXPECT_TRUE(
            e.cause().startsWith(QStringLiteral("It is a different photograph of that name")))
            << e.cause().toStdString();
        EXPECT_FALSE(e.cause().contains(QStringLiteral("another project")))
            << e.cause().toStdString();
    }
    EXPECT_EQ(container.Project()->FileName(), f.b + QStringLiteral("/Hole.Lumavex"));
}

// A photograph of the same bytes there already is the project's own: it is left as it is
// (not written again), and both projects open with their photographs.
TEST(DVProjectSaveAsOtherProjects, APhotographOfTheSameBytesIsNoObstacle)
{
    Folders f;
    makeProject(f.hole, kHole);
    const Photographs other = {{"a.jpg", kHole.at("a.jpg")}, {"c.jpg", {"Other's c", {}}}};
    const TkGUID otherID = makeProject(f.b + QStringLiteral("/Other.Lumavex"), other);
    const QString shared = f.b + QStringLiteral("/Raw/a.jpg");
    const ino_t inode = inodeOf(shared);

    TkDVProjectContainer container(nullptr);
    container.OpenProject(f.hole);
    const QString target = f.b + QStringLiteral("/Hole.Lumavex");
    container.SaveProjectAs(target);
    EXPECT_EQ(container.Project()->FileName(), target);
    EXPECT_EQ(inodeOf(shared), inode);
    container.CloseProject();

    const Found saved = projectAt(target);
    EXPECT_TRUE(saved.photographs == kHole);
    const Found found = projectAt(f.b + QStringLiteral("/Other.Lumavex"));
    EXPECT_EQ(found.id, otherID);
    EXPECT_TRUE(found.photographs == other);
    EXPECT_TRUE(projectAt(f.hole).photographs == kHole);
}

namespace {

// Runs aMeddle just before the first file step, as another program would.
class MeddlingFileSteps : public TkFileSteps {
public:
    explicit MeddlingFileSteps(std::function<void()> aMeddle) : fMeddle(std::move(aMeddle)) {}
    bool rename(const QString& aFrom, const QString& aTo) override
    {
        meddle();
        return TkFileSteps::rename(aFrom, aTo);
    }
    bool renameNoReplace(const QString& aFrom, const QString& aTo) override
    {
        meddle();
        return TkFileSteps::renameNoReplace(aFrom, aTo);
    }

private:
    void meddle()
    {
        if (fMeddle)
            std::exchange(fMeddle, nullptr)();
    }
    std::function<void()> fMeddle;
};

} // namespace

// A photograph that another program puts in the way while the Save As copies is not replaced
// either: the Save As fails naming it, the project stays on its old file, and the new project
// file is not made.
TEST(DVProjectSaveAsOtherProjects, APhotographThatTurnsUpWhileTheSaveAsCopiesIsNotReplaced)
{
    Folders f;
    makeProject(f.hole, kHole);
    makeProject(f.b + QStringLiteral("/Other.Lumavex"), {{"o.jpg", {"Other's o", {}}}});
    const QString late = f.b + QStringLiteral("/Raw/b.jpg");
    TkDVProjectContainer container(nullptr);
    container.OpenProject(f.hole);
    const QString target = f.b + QStringLiteral("/Hole.Lumavex");
    {
        MeddlingFileSteps meddling([&] { writeFile(late, "Another program's b"); });
        const TkFileSteps::Override useMeddling(meddling);
        try {
            container.SaveProjectAs(target);
            ADD_FAILURE() << "the Save As went on";
        } catch (const EkFile& e) {
            EXPECT_TRUE(e.cause().contains(late)) << e.cause().toStdString();
        }
    }
    EXPECT_TRUE(readFile(late) == "Another program's b");
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(container.Project()->FileName(), f.hole);
    EXPECT_TRUE(container.Project()->IsFileOpen());
    for (TkImage* image : container.Project()->ImageContainer()->Images())
        EXPECT_EQ(image->ProjectPath(), f.a);
}

namespace {

// Kills the process just before the file step that would follow aStepsDone of them.
class KillingFileSteps : public TkFileSteps {
public:
    explicit KillingFileSteps(int aStepsDone) : fLeft(aStepsDone) {}
    bool link(const QString& aFrom, const QString& aTo) override
    {
        step();
        return TkFileSteps::link(aFrom, aTo);
    }
    bool rename(const QString& aFrom, const QString& aTo) override
    {
        step();
        return TkFileSteps::rename(aFrom, aTo);
    }
    bool renameNoReplace(const QString& aFrom, const QString& aTo) override
    {
        step();
        return TkFileSteps::renameNoReplace(aFrom, aTo);
    }

private:
    void step()
    {
        if (fLeft-- == 0)
            ::kill(::getpid(), SIGKILL);
    }
    int fLeft;
};

} // namespace

// Killed after each of its file steps in turn, and then let run to its end, a Save As beside or
// over another project leaves every project file of the target's folder (and the old one) as
// one of the projects it held, with that project's own photographs. The Save As ends refused
// where a photograph of the other project differs.
TEST(DVProjectSaveAsOtherProjects, ASaveAsKilledAfterAnyStepLeavesEveryProjectItsOwnPhotographs)
{
    struct Case {
        const char* name;
        const char* target;
        QByteArray othersA; // Other's a.jpg; Hole's is "Hole's a"
        bool refused;
    };
    const Case cases[] = {
        {"over a project, sharing a photograph", "Other.Lumavex", "Hole's a", false},
        {"over a project, a photograph of other bytes", "Other.Lumavex", "Other's a", true},
        {"beside a project, a photograph of other bytes", "Hole.Lumavex", "Other's a", true},
        {"beside a project, sharing a photograph", "Hole.Lumavex", "Hole's a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        const Photographs hole = {{"a.jpg", {"Hole's a", {}}},
                                  {"c.jpg", {"Hole's c", "Hole's c, undistorted"}},
                                  {"d.jpg", {"Hole's d", {}}}};
        std::map<TkGUID, Photographs> owned;
        const TkGUID holeID = makeProject(f.hole, hole);
        owned[holeID] = hole;
        const Photographs other = {{"a.jpg", {c.othersA, {}}}, {"b.jpg", {"Other's b", {}}}};
        owned[makeProject(f.b + QStringLiteral("/Other.Lumavex"), other)] = other;
        const Photographs third = {{"t.jpg", {"Third's t", "Third's t, undistorted"}}};
        owned[makeProject(f.b + QStringLiteral("/Third.Lumavex"), third)] = third;
        // Each round starts from these.
        const QString pristine = f.root.file(QStringLiteral("pristine"));
        testsupport::copyFolder(f.b, pristine);
        const QByteArray holeBytes = readFile(f.hole);
        const QString target = f.b + QLatin1Char('/') + QLatin1String(c.target);

        bool ended = false;
        int kills = 0;
        for (int steps = 0; !ended && steps < 40; ++steps) {
            SCOPED_TRACE(steps);
            QDir(f.b).removeRecursively();
            testsupport::copyFolder(pristine, f.b);
            QStringList before = QDir(f.b).entryList({QStringLiteral("*.Lumavex")}, QDir::Files);

            const pid_t child = ::fork();
            if (child == 0) {
                int status = 0;
                try {
                    TkDVProjectContainer container(nullptr);
                    container.OpenProject(f.hole);
                    KillingFileSteps killing(steps);
                    const TkFileSteps::Override useKilling(killing);
                    container.SaveProjectAs(target);
                } catch (const EkFile&) {
                    status = 3;
                } catch (...) {
                    status = 4;
                }
                ::_exit(status);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ended = !WIFSIGNALED(status);
            kills += ended ? 0 : 1;
            if (ended) {
                EXPECT_EQ(WEXITSTATUS(status), c.refused ? 3 : 0);
            }

            EXPECT_TRUE(readFile(f.hole) == holeBytes) << "the old project file changed";
            EXPECT_TRUE(projectAt(f.hole).photographs == hole);
            if (QFileInfo::exists(target))
                before << QLatin1String(c.target);
            before.removeDuplicates();
            before.sort();
            QStringList files = QDir(f.b).entryList({QStringLiteral("*.Lumavex")}, QDir::Files);
            files.sort();
            EXPECT_EQ(files, before);
            for (const QString& file : files) {
                SCOPED_TRACE(file.toStdString());
                const Found found = projectAt(f.b + QLatin1Char('/') + file);
                ASSERT_TRUE(owned.contains(found.id));
                EXPECT_TRUE(found.id != holeID || file == QLatin1String(c.target));
                EXPECT_TRUE(found.photographs == owned[found.id])
                    << "a project shows photographs that are not its own";
            }
        }
        EXPECT_TRUE(ended) << "the Save As never ran to its end";
        if (!c.refused) {
            EXPECT_GT(kills, 0) << "no file step was killed";
        }
        RecordProperty(c.name, kills);
    }
}
