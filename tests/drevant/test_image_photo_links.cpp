// Symbolic links inside a project's photograph folders: a link that bears a photograph's name is
// replaced as an entry, never written through, and a photograph folder that leads outside the
// project is refused before anything is written, moved or deleted.
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"

#include "core/ek_exception.h"
#include "core/temporary_files.h"
#include "drevant/model/tk_dv_project_container.h"
#include "dv_test_project.h"
#include "logformat/tk_log_format.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using dvtest::TestProject;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// A file outside the project that no call may change.
struct Outside {
    explicit Outside(const TempFolder& aFolder, const QString& aName)
        : path(aFolder.file(QStringLiteral("outside/") + aName))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, "not the project's");
    }
    bool untouched() const { return readFile(path) == "not the project's"; }
    QString path;
};

bool isLink(const QString& aPath)
{
    return QFileInfo(aPath).isSymLink();
}

} // namespace

TEST(PhotoLinks, ALinkBearingAPhotographsNameIsReplacedNeverWrittenThrough)
{
    TempFolder folder;
    const QString here = folder.file(QStringLiteral("here"));
    const QString there = folder.file(QStringLiteral("there"));
    TestProject project(here);
    TestProject other(there, false);
    const Outside raw(folder, QStringLiteral("raw.jpg"));
    const Outside merged(folder, QStringLiteral("merged.jpg"));
    const Outside undistorted(folder, QStringLiteral("undistorted.jpg"));

    // Adding a photograph whose Raw entry is a link.
    QDir().mkpath(here + QStringLiteral("/Raw"));
    ASSERT_TRUE(QFile::link(raw.path, here + QStringLiteral("/Raw/tray.jpg")));
    const QString camera = folder.file(QStringLiteral("camera/tray.jpg"));
    dvtest::writePhoto(camera);
    ASSERT_NE(project.ImageContainer()->AddImage(camera), nullptr);
    EXPECT_TRUE(raw.untouched());
    EXPECT_FALSE(isLink(here + QStringLiteral("/Raw/tray.jpg")));
    EXPECT_EQ(readFile(here + QStringLiteral("/Raw/tray.jpg")), readFile(camera));

    // Merging an image again after its entries were made links.
    const QString theirs = folder.file(QStringLiteral("camera/y.jpg"));
    dvtest::writePhoto(theirs);
    other.ImageContainer()->AddImage(theirs);
    dvtest::writePhoto(there + QStringLiteral("/Undistorted/y.jpg"));
    project.ImageContainer()->AddImages(&other);
    for (const char* entry : {"/Raw/y.jpg", "/Undistorted/y.jpg"})
        QFile::remove(here + QLatin1String(entry));
    ASSERT_TRUE(QFile::link(merged.path, here + QStringLiteral("/Raw/y.jpg")));
    ASSERT_TRUE(QFile::link(undistorted.path, here + QStringLiteral("/Undistorted/y.jpg")));
    project.ImageContainer()->AddImages(&other);
    EXPECT_TRUE(merged.untouched());
    EXPECT_TRUE(undistorted.untouched());
    EXPECT_EQ(readFile(here + QStringLiteral("/Raw/y.jpg")), readFile(theirs));
    EXPECT_FALSE(isLink(here + QStringLiteral("/Undistorted/y.jpg")));

    // Removing an image with its files removes the link, not what it leads to.
    TkImage* y = project.ImageContainer()->Image(1);
    QFile::remove(here + QStringLiteral("/Raw/y.jpg"));
    ASSERT_TRUE(QFile::link(merged.path, here + QStringLiteral("/Raw/y.jpg")));
    project.ImageContainer()->RemoveImage(y, true);
    EXPECT_TRUE(merged.untouched());
    EXPECT_FALSE(isLink(here + QStringLiteral("/Raw/y.jpg")));
}

TEST(PhotoLinks, APhotographFolderLeadingOutsideTheProjectIsRefusedBeforeAnythingChanges)
{
    TempFolder folder;
    const QString here = folder.file(QStringLiteral("here"));
    TestProject project(here);
    TkImageContainer& images = *project.ImageContainer();
    const QString camera = folder.file(QStringLiteral("camera/tray.jpg"));
    dvtest::writePhoto(camera);
    TkImage* tray = images.AddImage(camera);
    ASSERT_NE(tray, nullptr);

    // Raw becomes a link to a folder outside that holds a photograph of the same name.
    const Outside photograph(folder, QStringLiteral("tray.jpg"));
    ASSERT_TRUE(QDir(here + QStringLiteral("/Raw")).removeRecursively());
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("outside")), here + QStringLiteral("/Raw")));
    const QStringList outsideBefore = QDir(folder.file(QStringLiteral("outside"))).entryList();

    EXPECT_THROW(images.RemoveImage(tray, true), EkFile);
    EXPECT_EQ(images.Count(), 1);
    EXPECT_FALSE(dvtest::rows(project.db(), QStringLiteral("Images"), QStringLiteral("ImageID"))
                     .front()
                     .deleted);
    EXPECT_THROW(tray->ChangeName(QStringLiteral("moved.jpg")), EkFile);
    EXPECT_EQ(tray->Name(), QStringLiteral("tray.jpg"));
    const QString other = folder.file(QStringLiteral("camera/new.jpg"));
    dvtest::writePhoto(other);
    EXPECT_THROW(images.AddImage(other), EkFile);
    EXPECT_EQ(images.Count(), 1);
    EXPECT_THROW(images.DuplicateImages({tray}, 1), EkFile);
    EXPECT_EQ(images.Count(), 1);
    EXPECT_TRUE(photograph.untouched());
    EXPECT_EQ(QDir(folder.file(QStringLiteral("outside"))).entryList(), outsideBefore);

    // A link that leads nowhere is refused as well; one to a folder inside the project is not.
    QFile::remove(here + QStringLiteral("/Raw"));
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("gone")), here + QStringLiteral("/Raw")));
    EXPECT_THROW(images.AddImage(other), EkFile);
    QFile::remove(here + QStringLiteral("/Raw"));
    QDir().mkpath(here + QStringLiteral("/photos"));
    ASSERT_TRUE(QFile::link(here + QStringLiteral("/photos"), here + QStringLiteral("/Raw")));
    ASSERT_NE(images.AddImage(other), nullptr);
    EXPECT_EQ(readFile(here + QStringLiteral("/photos/new.jpg")), readFile(other));
}

// A photograph folder that is a link to a folder inside the project is written through, so
// the project's open sweeps what killed writers left there; one that leads outside is never
// written to, and nothing is removed there.
TEST(PhotoLinks, TheOpenSweepsAPhotographFolderLinkedInsideTheProjectAndNoneLeadingOutside)
{
    TempFolder folder;
    const QString here = folder.file(QStringLiteral("here"));
    const QString fileName = here + QStringLiteral("/Hole.Lumavex");
    TkLogFormat logFormat;
    logFormat.MakeNewIDGUID();
    TkDVProjectContainer container(nullptr);
    container.MakeNewProject(fileName, &logFormat);
    container.CloseProject();

    QDir().mkpath(here + QStringLiteral("/photos/raw"));
    QDir(here + QStringLiteral("/Raw")).removeRecursively();
    ASSERT_TRUE(QFile::link(QStringLiteral("photos/raw"), here + QStringLiteral("/Raw")));
    const QString inside = kTemporaryNameFor(here + QStringLiteral("/photos/raw/tray.jpg"));
    writeFile(inside, "half a photograph");
    const Outside photograph(folder, QStringLiteral("tray.jpg"));
    QDir(here + QStringLiteral("/Undistorted")).removeRecursively();
    ASSERT_TRUE(
        QFile::link(folder.file(QStringLiteral("outside")), here + QStringLiteral("/Undistorted")));
    const QString outside = kTemporaryNameFor(photograph.path);
    writeFile(outside, "not the project's either");

    container.OpenProject(fileName);
    EXPECT_FALSE(QFileInfo::exists(inside));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(photograph.untouched());
    EXPECT_TRUE(isLink(here + QStringLiteral("/Raw")));
}
