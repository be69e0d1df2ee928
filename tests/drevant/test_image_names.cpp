// An image's name is unique in its project and always one plain file name: renaming, merging and
// duplicating never give a name that another image or photograph has, and a call that fails
// leaves no photograph of its own behind.
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"

#include "core/ek_exception.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

using dvtest::imageNames;
using dvtest::TestProject;
using lftest::Listener;
using testsupport::readFile;
using testsupport::TempFolder;

namespace {

// Adds a photo aName of aWidth x 6 pixels from a camera folder.
TkImage* addPhoto(TestProject& aProject, const TempFolder& aFolder, const QString& aName,
                  int aWidth = 8)
{
    // The photo is written under camera/ and then added, and the tests later read it back from
    // Raw/ under the image's name, so AddImage copies it into the project's Raw folder.
    const QString file = aFolder.file(QStringLiteral("camera/") + aName);
    dvtest::writePhoto(file, aWidth);
    return aProject.ImageContainer()->AddImage(file);
}

} // namespace

TEST(ImageNames, ChangeNameTakesOnlyAPlainFileNameNoOtherImageHas)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImage* a = addPhoto(project, folder, QStringLiteral("a.jpg"));
    addPhoto(project, folder, QStringLiteral("b.jpg"));
    // An undistorted photograph is written by hand so the test can check that a refused rename
    // leaves it in place and that the accepted one moves it together with the raw photograph.
    dvtest::writePhoto(folder.file(QStringLiteral("Undistorted/a.jpg")));
    // These raw bytes are compared after every refusal and again under the new name, to show that
    // the rename moves the content unchanged.
    const QByteArray raw = readFile(folder.file(QStringLiteral("Raw/a.jpg")));
    // The listener counts what the image reports: after six refusals the count must still be 0,
    // and after the one accepted rename it must be 1.
    Listener heard(a);

    // The refused names are a name with a folder, one leading up out of Raw, an empty name, the
    // two dot names, and "b.jpg", which the second image already holds; each must throw and leave
    // the name and both photographs as they were.
    for (const char* refused : {"sub/new.jpg", "../x.jpg", "", ".", "..", "b.jpg"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(a->ChangeName(QString::fromUtf8(refused)), EkException);
        EXPECT_EQ(a->Name(), QStringLiteral("a.jpg"));
        EXPECT_EQ(readFile(folder.file(QStringLiteral("Raw/a.jpg"))), raw);
        EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Undistorted/a.jpg"))));
    }
    EXPECT_EQ(heard.count, 0);
    // These checks show that no refused name wrote anything, neither a subfolder under Raw nor a
    // file one level above it.
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Raw/sub/new.jpg"))));
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("x.jpg"))));

    // "c.jpg" is free, so the raw photograph arrives with the same bytes and the undistorted one
    // follows it.
    a->ChangeName(QStringLiteral("c.jpg"));
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(readFile(folder.file(QStringLiteral("Raw/c.jpg"))), raw);
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Undistorted/c.jpg"))));
}

TEST(ImageNames, MergedImagesNeverTakeTheNameOrPhotographsOfAnotherImage)
{
    TempFolder here;
    TempFolder there;
    TestProject project(here.path());
    TestProject other(there.path(), false);
    TkImageContainer& images = *project.ImageContainer();
    TkImage* mine = addPhoto(project, here, QStringLiteral("tray.jpg"), 8);
    dvtest::writePhoto(here.file(QStringLiteral("Undistorted/tray.jpg")), 8);
    // A photograph in the folder that no image has is not taken over either.
    dvtest::writePhoto(here.file(QStringLiteral("Raw/loose.jpg")), 5);
    const QByteArray myRaw = readFile(here.file(QStringLiteral("Raw/tray.jpg")));
    const QByteArray myUndistorted = readFile(here.file(QStringLiteral("Undistorted/tray.jpg")));
    const QByteArray loose = readFile(here.file(QStringLiteral("Raw/loose.jpg")));
    // The other project's "tray.jpg" is 16 pixels wide rather than 8, so its bytes differ from
    // this project's and any mix-up shows in the comparisons below.
    addPhoto(other, there, QStringLiteral("tray.jpg"), 16);
    dvtest::writePhoto(there.file(QStringLiteral("Undistorted/tray.jpg")), 16);
    addPhoto(other, there, QStringLiteral("loose.jpg"), 12);
    addPhoto(other, there, QStringLiteral("y.jpg"), 12);

    // The incoming "tray.jpg" becomes "tray 1.jpg" because an image here holds "tray.jpg". The
    // incoming "loose.jpg" becomes "loose 1.jpg" because Raw/loose.jpg exists, even though no
    // image has it. "y.jpg" is free and keeps its name.
    images.AddImages(&other);
    EXPECT_EQ(imageNames(images),
              (QStringList{"tray.jpg#0", "tray 1.jpg#1", "loose 1.jpg#2", "y.jpg#3"}));
    EXPECT_EQ(readFile(here.file(QStringLiteral("Raw/tray.jpg"))), myRaw);
    EXPECT_EQ(readFile(here.file(QStringLiteral("Undistorted/tray.jpg"))), myUndistorted);
    EXPECT_EQ(readFile(here.file(QStringLiteral("Raw/loose.jpg"))), loose);
    // Each merged photograph is copied in under its new name with the other project's bytes, for
    // both the raw and the undistorted photograph.
    EXPECT_EQ(readFile(here.file(QStringLiteral("Raw/tray 1.jpg"))),
              readFile(there.file(QStringLiteral("Raw/tray.jpg"))));
    EXPECT_EQ(readFile(here.file(QStringLiteral("Undistorted/tray 1.jpg"))),
              readFile(there.file(QStringLiteral("Undistorted/tray.jpg"))));
    EXPECT_EQ(readFile(here.file(QStringLiteral("Raw/loose 1.jpg"))),
              readFile(there.file(QStringLiteral("Raw/loose.jpg"))));

    // Merging again updates the same images under the names they were given.
    images.AddImages(&other);
    // The second merge gives the same list and no "tray 2.jpg", so already merged images are
    // matched again rather than named afresh.
    EXPECT_EQ(imageNames(images),
              (QStringList{"tray.jpg#0", "tray 1.jpg#1", "loose 1.jpg#2", "y.jpg#3"}));
    EXPECT_FALSE(QFile::exists(here.file(QStringLiteral("Raw/tray 2.jpg"))));

    // Removing the merged image with its files leaves this project's photograph alone.
    images.RemoveImage(images.Image(1), true);
    // The removed image was "tray 1.jpg"; this project's "tray.jpg" must keep both its bytes and
    // its image.
    EXPECT_EQ(readFile(here.file(QStringLiteral("Raw/tray.jpg"))), myRaw);
    EXPECT_EQ(mine->Name(), QStringLiteral("tray.jpg"));
}

TEST(ImageNames, AMergeThatFailsHasOverwrittenNoPhotographOfThisProject)
{
    TempFolder here;
    TempFolder there;
    TestProject project(here.path());
    TestProject other(there.path(), false);
    addPhoto(project, here, QStringLiteral("tray.jpg"), 8);
    const QByteArray myRaw = readFile(here.file(QStringLiteral("Raw/tray.jpg")));
    addPhoto(other, there, QStringLiteral("tray.jpg"), 16);
    // While this object lives, inserts into the Images table fail, so the merge throws. Whatever
    // it copied before the failure must not have replaced this project's Raw/tray.jpg.
    dvtest::FailingWrites failing(project.db(), QStringLiteral("Images"), QStringLiteral("INSERT"));
    EXPECT_THROW(project.ImageContainer()->AddImages(&other), EkSQLite3);
    EXPECT_EQ(readFile(here.file(QStringLiteral("Raw/tray.jpg"))), myRaw);
}

TEST(ImageNames, DuplicatesTakeOnlyNamesThatNeitherAnImageNorAFileHas)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    TkImage* tray = addPhoto(project, folder, QStringLiteral("tray.jpg"));
    // "tray 1.jpg" is an image without a photograph, "tray 2.jpg" a photograph without an
    // image, "tray 3.jpg" an undistorted photograph without an image.
    dvtest::writePhoto(folder.file(QStringLiteral("camera/tray 1.jpg")));
    ASSERT_NE(images.AddImage(folder.file(QStringLiteral("camera/tray 1.jpg"))), nullptr);
    ASSERT_TRUE(QFile::remove(folder.file(QStringLiteral("Raw/tray 1.jpg"))));
    dvtest::writePhoto(folder.file(QStringLiteral("Raw/tray 2.jpg")), 3);
    dvtest::writePhoto(folder.file(QStringLiteral("Undistorted/tray 3.jpg")), 3);
    const QByteArray stray = readFile(folder.file(QStringLiteral("Raw/tray 2.jpg")));

    // "tray 1" is held by an image, "tray 2" by a raw file and "tray 3" by an undistorted file, so
    // the one copy becomes "tray 4.jpg". The list shows it placed right after its source.
    images.DuplicateImages({tray}, 1);
    EXPECT_EQ(imageNames(images), (QStringList{"tray.jpg#0", "tray 4.jpg#1", "tray 1.jpg#2"}));
    // The duplicate does not bring back the photograph that "tray 1.jpg" lost, and it leaves the
    // stray "tray 2.jpg" with its own bytes.
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Raw/tray 1.jpg"))));
    EXPECT_EQ(readFile(folder.file(QStringLiteral("Raw/tray 2.jpg"))), stray);
    EXPECT_EQ(readFile(folder.file(QStringLiteral("Raw/tray 4.jpg"))),
              readFile(folder.file(QStringLiteral("Raw/tray.jpg"))));
}

TEST(ImageNames, AFailedAddOrDuplicateLeavesNoPhotographItCopied)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    TkImage* tray = addPhoto(project, folder, QStringLiteral("tray.jpg"));
    // A photograph that was in the folder before the call is not the call's to remove.
    dvtest::writePhoto(folder.file(QStringLiteral("Raw/kept.jpg")), 3);
    {
        dvtest::FailingWrites failing(project.db(), QStringLiteral("Images"),
                                      QStringLiteral("INSERT"));
        // A new photograph, one whose name already has a file in Raw, and two duplicates all fail
        // on the insert.
        EXPECT_THROW(addPhoto(project, folder, QStringLiteral("new.jpg")), EkSQLite3);
        EXPECT_THROW(addPhoto(project, folder, QStringLiteral("kept.jpg")), EkSQLite3);
        EXPECT_THROW(images.DuplicateImages({tray}, 2), EkSQLite3);
    }
    // The failed add removes the copy it made, but Raw/kept.jpg existed before the call and must
    // stay. The failed duplicates leave neither "tray 1.jpg" nor any new image.
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Raw/new.jpg"))));
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Raw/kept.jpg"))));
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Raw/tray 1.jpg"))));
    EXPECT_EQ(imageNames(images), (QStringList{"tray.jpg#0"}));
}
