// The image container: adding, duplicating, removing, merging, sorting and navigating images,
// its record of both versions and its rows.
#include "drevant/images/tk_image_container.h"

#include "core/ek_exception.h"
#include "dv_test_elements.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using dvtest::imageNames;
using dvtest::TestProject;
using lftest::Bytes;
using lftest::Listener;
using testsupport::TempFolder;

namespace {

// Class identifier that opens the container's record envelope; the expected bytes in the record
// test are built with it, so the comparison covers the header as well as the body.
const char* const kContainerClass = "{E3B6B33B-2621-4B8F-922D-4BD6348ED208}";

// Adds photos named aNames from a camera folder.
std::vector<TkImage*> addPhotos(TestProject& aProject, const TempFolder& aFolder,
                                const QStringList& aNames)
{
    // Each name is first written as a photo under camera/ and then added, so the result holds one
    // entry per name in the same order; an AddImage that refuses a name leaves nullptr in its
    // slot, and an exception ends the loop and passes straight to the caller.
    std::vector<TkImage*> result;
    for (const QString& name : aNames) {
        const QString file = aFolder.file(QStringLiteral("camera/") + name);
        dvtest::writePhoto(file);
        result.push_back(aProject.ImageContainer()->AddImage(file));
    }
    return result;
}

} // namespace

TEST(ImageContainer, AddImageCopiesSavesAndRefusesATakenName)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    // The listener counts the container's notifications from here on, one for each of the two
    // adds.
    Listener heard(&images);
    const std::vector<TkImage*> added = addPhotos(project, folder, {"a.jpg", "b.jpg"});
    EXPECT_EQ(heard.count, 2);
    // The first image added becomes active, and the second add leaves it there.
    EXPECT_EQ(images.ActiveImage(), added[0]);
    // The photograph is copied byte for byte into the project's Raw folder under its own name.
    EXPECT_EQ(testsupport::readFile(folder.file(QStringLiteral("Raw/b.jpg"))),
              testsupport::readFile(folder.file(QStringLiteral("camera/b.jpg"))));
    // A file with the same name from another folder is refused with nullptr, so the name alone
    // decides, not the full path.
    EXPECT_EQ(images.AddImage(folder.file(QStringLiteral("elsewhere/a.jpg"))), nullptr);
    EXPECT_EQ(images.Count(), 2);
    // Rows are keyed by ImageID, and their row order follows the container's order, so the second
    // image has row order 1.
    const auto stored =
        dvtest::rows(project.db(), QStringLiteral("Images"), QStringLiteral("ImageID"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].key, added[1]->IDGUID());
    EXPECT_EQ(stored[1].rowOrder, 1);

    // A save that fails takes the new image out again.
    project.db().Execute(QStringLiteral("DELETE FROM Images; DELETE FROM Projects;"));
    // addPhotos passes the EkSQLite3 from the failed save through without returning, and the count
    // staying at 2 shows the image is gone again.
    EXPECT_THROW(addPhotos(project, folder, {"c.jpg"}), EkSQLite3);
    EXPECT_EQ(images.Count(), 2);
}

TEST(ImageContainer, AddImageOfAPhotographThatCannotBeCopiedAddsNoImageAndNamesTheFile)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    addPhotos(project, folder, {"a.jpg"});
    const QString camera = folder.file(QStringLiteral("camera/"));
    ASSERT_TRUE(QDir().mkpath(camera + QStringLiteral("b.jpg"))); // a folder: it cannot be read
    // Each case pairs a trace label with a source path, and the loop expects both to fail in the
    // same way.
    const struct {
        const char* name;
        QString source;
    } cases[] = {
        {"the source is missing", camera + QStringLiteral("missing.jpg")},
        {"the source cannot be read", camera + QStringLiteral("b.jpg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh listener for each case keeps the counts from mixing between cases.
        Listener heard(&images);
        // AddImage must throw EkFile naming the source path; returning normally is reported as a
        // failure.
        try {
            images.AddImage(c.source);
            ADD_FAILURE() << "No error";
        } catch (const EkFile& e) {
            EXPECT_TRUE(e.message().contains(c.source)) << e.message().toStdString();
        }
        // After the failure nothing has changed: no notification, one image, one row, and Raw
        // holds only a.jpg with no partial copy.
        EXPECT_EQ(heard.count, 0);
        EXPECT_EQ(images.Count(), 1);
        EXPECT_EQ(
            dvtest::rows(project.db(), QStringLiteral("Images"), QStringLiteral("ImageID")).size(),
            1u);
        EXPECT_EQ(testsupport::folderEntries(folder.file(QStringLiteral("Raw"))),
                  QStringList{QStringLiteral("a.jpg")});
    }
}

TEST(ImageContainer, AddImageCopiesAPhotographWhoseNameIsNotUtf8)
{
    // File names are bytes; one that is not UTF-8 reaches the program with U+FFFD in place of
    // what it cannot show, and the file bearing it is found in its folder all the same.
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    // The folder path is kept as local 8-bit bytes so the files below can be created with names
    // made of raw bytes that Qt never converts.
    const QByteArray camera = QFile::encodeName(folder.file(QStringLiteral("camera")));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(camera)));
    const auto create = [&](const QByteArray& aName, const QByteArray& aContent) {
        const QByteArray path = camera + '/' + aName;
        // POSIX open is used so the byte name reaches the file system unchanged; O_TRUNC makes a
        // repeated create replace the content.
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, aContent.constData(), aContent.size()), aContent.size());
        ::close(fd);
    };
    create("Kern\xe9 1.jpg", "first photograph");
    // Decoding the raw name puts U+FFFD in place of the lone byte, and the assertion checks this
    // premise before anything relies on it.
    const QString named = QFile::decodeName(camera + "/Kern\xe9 1.jpg");
    ASSERT_TRUE(named.contains(QChar(0xFFFD)));
    // AddImage has to find the real file from the lossy name, which the copied content then
    // proves.
    TkImage* image = images.AddImage(named);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(testsupport::readFile(image->getRawImageFileName()), "first photograph");

    // Two files whose names read the same: which one was meant cannot be told.
    create("Kern\xe8 2.jpg", "second photograph");
    create("Kern\xe9 2.jpg", "third photograph");
    // Both byte names decode to the same text with U+FFFD, so the name matches two files; AddImage
    // throws EkFile instead of picking one, and the count stays at 1.
    EXPECT_THROW(images.AddImage(QFile::decodeName(camera + "/Kern\xe8 2.jpg")), EkFile);
    EXPECT_EQ(images.Count(), 1);
}

TEST(ImageContainer, RemoveImageRenumbersMarksItsRowAndRemovesItsItems)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    const std::vector<TkImage*> added = addPhotos(project, folder, {"a.jpg", "b.jpg", "c.jpg"});
    // The navigation leaves b active while the first free item is placed and c active for the
    // second, so each item belongs to a different image, and c ends up active.
    images.GoToImage(added[2]);
    images.GoToImage(added[0]);
    TkFreeItem* onB = nullptr;
    images.GoToImage(added[1]);
    onB = project.FreeItemLog()->PlaceFreeItem(nullptr, FPoint(1, 1));
    images.GoToImage(added[2]);
    project.FreeItemLog()->PlaceFreeItem(nullptr, FPoint(2, 2));
    // The GUID is kept because removing b frees the item object.
    const TkGUID itemOnB = onB->IDGUID();

    // With true, RemoveImage returns 1 here, calls the project's remove hook once and deletes the
    // copy in Raw.
    EXPECT_EQ(images.RemoveImage(added[1], true), 1);
    EXPECT_EQ(project.removeHookCalls, 1);
    // The index after '#' shows c renumbered from 2 to 1.
    EXPECT_EQ(imageNames(images), (QStringList{"a.jpg#0", "c.jpg#1"})); // no shared index
    EXPECT_EQ(images.ActiveImage(), added[2]); // another image removed: the active one stays
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Raw/b.jpg"))));
    // Only the free item placed on b leaves the log, and only its row is marked deleted.
    EXPECT_EQ(project.FreeItemLog()->Count(), 1);
    for (const auto& row :
         dvtest::rows(project.db(), QStringLiteral("FreeItems"), QStringLiteral("FreeItemID")))
        EXPECT_EQ(row.deleted, row.key == itemOnB);
    // Only b's row, which had row order 1, is marked deleted; c now also has row order 1 after
    // renumbering, so the check excludes it by key.
    for (const auto& row :
         dvtest::rows(project.db(), QStringLiteral("Images"), QStringLiteral("ImageID")))
        EXPECT_EQ(row.deleted, row.rowOrder == 1 && row.key != added[2]->IDGUID());

    EXPECT_EQ(images.RemoveImage(added[2], false), 1); // the active one: the first follows
    EXPECT_EQ(images.ActiveImage(), added[0]);
    // With false, the copy in Raw is kept.
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Raw/c.jpg"))));
    // A container made with null arguments does not hold a[0], so RemoveImage returns -1 and the
    // real container is left as it was.
    TkImageContainer other(nullptr, nullptr);
    EXPECT_EQ(other.RemoveImage(added[0], true), -1);
    EXPECT_EQ(images.Count(), 1);
    // An index past the end throws instead of returning null.
    EXPECT_THROW(images.Image(1), EkException);

    // A stored name that is not one safe path component deletes nothing, wherever it points.
    const QString outside = folder.file(QStringLiteral("keep.jpg"));
    dvtest::writePhoto(outside);
    // The saved image record is spliced: the name field is a four-byte length and then two bytes
    // per character, so for "a.jpg" the old field spans bytes 52 to 65 (4 + 2 × 5 = 14 bytes), and
    // everything from byte 66 on is kept after the new name.
    const QByteArray good = added[0]->SaveToBytes();
    const int nameAt = 16 + 4 + 16 + 16; // envelope, then the frame-dimension GUID
    const QString escaping = QStringLiteral("../keep.jpg");
    QByteArray renamed = good.left(nameAt) + Bytes().str(escaping).data() +
                         good.mid(nameAt + 4 + 2 * added[0]->Name().size());
    added[0]->LoadFromBytes(renamed);
    ASSERT_EQ(added[0]->Name(), escaping);
    // RemoveImage returns 0 for the name with a parent-folder component, and the file it points at
    // survives.
    EXPECT_EQ(images.RemoveImage(added[0], true), 0);
    EXPECT_TRUE(QFile::exists(outside));
}

TEST(ImageContainer, DuplicatesFollowTheOriginalWithNewNumberedFiles)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    const std::vector<TkImage*> added = addPhotos(project, folder, {"tray.jpg", "z.jpg"});
    // The original's bytes are kept to check that the duplicates copy it and not the stray 3×3
    // file.
    const QByteArray photo = testsupport::readFile(folder.file(QStringLiteral("Raw/tray.jpg")));
    // A stray file already named with number 1 in Raw makes the duplicates take numbers 2 and 3.
    dvtest::writePhoto(folder.file(QStringLiteral("Raw/tray 1.jpg")), 3, 3);

    // The two copies of tray.jpg are inserted directly after it, so z.jpg moves from index 1 to
    // index 3.
    images.DuplicateImages({added[0]}, 2);
    EXPECT_EQ(imageNames(images),
              (QStringList{"tray.jpg#0", "tray 2.jpg#1", "tray 3.jpg#2", "z.jpg#3"}));
    EXPECT_EQ(testsupport::readFile(folder.file(QStringLiteral("Raw/tray 3.jpg"))), photo);
    // Each duplicate gets an identity of its own.
    EXPECT_NE(images.Image(1)->IDGUID(), added[0]->IDGUID());

    // A name an image already has is passed over, also when its photo is missing; the
    // duplicates still follow the original directly.
    images.GoToFirstImage();
    dvtest::writePhoto(folder.file(QStringLiteral("camera/z 1.jpg")));
    // An image named with number 1 now exists while its Raw file is deleted, so only the name
    // blocks that number for z's duplicates.
    TkImage* named = images.AddImage(folder.file(QStringLiteral("camera/z 1.jpg")));
    ASSERT_NE(named, nullptr);
    ASSERT_TRUE(QFile::remove(folder.file(QStringLiteral("Raw/z 1.jpg")))); // its photo is missing
    images.DuplicateImages({added[1]}, 2);
    // The z duplicates take 2 and 3 and sit at 4 and 5 after z.jpg, pushing the image added last
    // to 6.
    EXPECT_EQ(imageNames(images), (QStringList{"tray.jpg#0", "tray 2.jpg#1", "tray 3.jpg#2",
                                               "z.jpg#3", "z 2.jpg#4", "z 3.jpg#5", "z 1.jpg#6"}));
    // Duplicating does not recreate the missing file of the image that holds number 1.
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Raw/z 1.jpg"))));
}

TEST(ImageContainer, NavigationAndSorting)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    TkImageContainer& images = *project.ImageContainer();
    // On an empty container, GoToNextImage does nothing and the active image stays null.
    images.GoToNextImage();
    EXPECT_EQ(images.ActiveImage(), nullptr);
    EXPECT_FALSE(images.CanGoToPreviousImage());
    const std::vector<TkImage*> a = addPhotos(project, folder, {"a.jpg", "b.jpg", "c.jpg"});
    images.GoToLastImage();
    // Going next from the last image stays on the last.
    images.GoToNextImage();
    EXPECT_EQ(images.ActiveImage(), a[2]);
    EXPECT_FALSE(images.CanGoToNextImage());
    images.GoToPreviousImage();
    EXPECT_EQ(images.getActiveImageIdx(), 1);
    // Index 7 is out of range for three images and is ignored, leaving index 1.
    images.setActiveImageIdx(7);
    EXPECT_EQ(images.getActiveImageIdx(), 1);
    TkImage stranger(folder.path());
    // The listener is attached only now, so it hears nothing for the foreign image and one
    // notification for the sort.
    Listener heard(&images);
    images.GoToImage(&stranger); // not in the container: ignored
    EXPECT_EQ(images.ActiveImage(), a[1]);
    EXPECT_EQ(heard.count, 0);

    images.SortImagesUsingList({a[2], a[0]}); // b is absent and comes first
    // The list {c, a} puts b, which is not in it, first and then follows the list: b, c, a.
    EXPECT_EQ(imageNames(images), (QStringList{"b.jpg#0", "c.jpg#1", "a.jpg#2"}));
    EXPECT_EQ(heard.count, 1);
}

TEST(ImageContainer, RecordOfBothVersions)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    TkImageContainer& images = *project.ImageContainer();
    const std::vector<TkImage*> a = addPhotos(project, folder, {"a.jpg", "b.jpg"});
    images.GoToImage(a[1]);
    // The container gets a fixed GUID so the expected envelope can state it.
    images.changeIDGUID(kGuid("{11111111-0000-0000-0000-000000000001}"));
    const QByteArray imageA = a[0]->SaveToBytes();
    const QByteArray imageB = a[1]->SaveToBytes();
    // The expected layout is the version 2 envelope, the count of images, each image's own record
    // in order, and then the GUID of the active image, which is b.
    const QByteArray record =
        Bytes()
            .envelope(kContainerClass, 2, "{11111111-0000-0000-0000-000000000001}")
            .i32(2)
            .raw(imageA)
            .raw(imageB)
            .raw(kGuidToBytes(a[1]->IDGUID()));
    // Hex strings are compared so that a mismatch shows the differing bytes.
    EXPECT_EQ(images.SaveToBytes().toHex(), record.toHex());

    // A separate container with the same project and frame-dimension container reads the record,
    // and the trailing GUID makes the second image active.
    TkImageContainer loaded(&project, project.LogFormat()->FrameDimContainer());
    loaded.LoadFromBytes(record);
    EXPECT_EQ(imageNames(loaded), (QStringList{"a.jpg#0", "b.jpg#1"}));
    EXPECT_EQ(loaded.ActiveImage(), loaded.Image(1));

    // Version 1 has no active image: the first becomes active; so does an unknown one.
    const QByteArray v1 =
        Bytes().envelope(kContainerClass, 1, nullptr).i32(2).raw(imageA).raw(imageB);
    loaded.LoadFromBytes(v1);
    EXPECT_EQ(loaded.ActiveImage(), loaded.Image(0));
    // The last 16 bytes, which hold the active GUID, are replaced with bytes that match no image.
    QByteArray unknown = record;
    unknown.chop(16);
    unknown.append(QByteArray(16, '\x7F'));
    // Moving to the last image first shows that loading resets the active image to the first one
    // instead of keeping the earlier choice.
    loaded.GoToLastImage();
    loaded.LoadFromBytes(unknown);
    EXPECT_EQ(loaded.ActiveImage(), loaded.Image(0));
}

TEST(ImageContainer, FailedLoadDropsOnlyTheHalfReadImageAndMarksNoRow)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkImageContainer& images = *project.ImageContainer();
    const std::vector<TkImage*> a = addPhotos(project, folder, {"a.jpg", "b.jpg"});
    QByteArray broken = images.SaveToBytes();
    broken.chop(40); // the second image's dividers and the active GUID are cut off
    // The last image is made active beforehand, so the check after the failed load shows the
    // active image is reset to the one that survived.
    images.GoToLastImage();
    EXPECT_THROW(images.LoadFromBytes(broken), EkPersistent);
    // The first image, read in full, is kept; the half-read second one is dropped.
    ASSERT_EQ(images.Count(), 1);
    EXPECT_EQ(images.ActiveImage(), images.Image(0)); // never an image freed by the load
    // Dropping the half-read image is not a removal: no row is marked deleted and the remove hook
    // is never called.
    for (const auto& row :
         dvtest::rows(project.db(), QStringLiteral("Images"), QStringLiteral("ImageID")))
        EXPECT_FALSE(row.deleted);
    EXPECT_EQ(project.removeHookCalls, 0);
}

TEST(ImageContainer, RowsRoundTripInOrderAndHookUpTheirFrames)
{
    TempFolder folder;
    // A fixed project ID lets the reopened project at the same folder find the rows written by the
    // first one.
    const TkGUID projectID = kNewGuid();
    TkGUID frameID;
    {
        // The first project lives only in this block, so it is destroyed before the folder is
        // reopened.
        TestProject project(folder.path(), true, projectID);
        TkFrameDim* frame =
            project.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("t"), 1.0, 0.5, 0.1);
        frameID = frame->IDGUID();
        const std::vector<TkImage*> a = addPhotos(project, folder, {"a.jpg", "b.jpg", "c.jpg"});
        a[2]->setFrameDim(frame);
        // The rows are saved in the order c, b, a; b is then removed with its file kept, and only
        // c and a come back below.
        project.ImageContainer()->SortImagesUsingList({a[2], a[1], a[0]});
        project.ImageContainer()->SaveToDB(project.Database());
        project.ImageContainer()->RemoveImage(a[1], false);
    }
    TestProject reopened(folder.path(), true, projectID);
    TkFrameDim* frame =
        reopened.LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("t"), 1.0, 0.5, 0.1);
    // The reopened project has a new frame object, which takes the old frame's ID so the loaded
    // images can link to it by GUID.
    frame->changeIDGUID(frameID);
    TkImageContainer& images = *reopened.ImageContainer();
    images.LoadFromDB(reopened.Database());
    EXPECT_EQ(imageNames(images), (QStringList{"c.jpg#0", "a.jpg#1"}));
    // c links to the frame, a had none, and the first loaded image becomes active.
    EXPECT_EQ(images.Image(0)->FrameDim(), frame);
    EXPECT_EQ(images.Image(1)->FrameDim(), nullptr);
    EXPECT_EQ(images.ActiveImage(), images.Image(0));
}

TEST(ImageContainer, MergeTakesImagesByIdentityWithTheirFiles)
{
    TempFolder here;
    TempFolder there;
    TestProject project(here.path());
    // The other project lives in its own folder, so a merge has to copy the photos across.
    TestProject other(there.path(), false);
    addPhotos(project, here, {"a.jpg"});
    const std::vector<TkImage*> theirs = addPhotos(other, there, {"x.jpg", "y.jpg"});
    // Placing the frame of x checks that merged images carry their state over, not just their
    // names.
    theirs[0]->RFrame()->Place(FPoint(3, 4));
    // The other project's images are appended after the existing one.
    project.ImageContainer()->AddImages(&other);
    EXPECT_EQ(imageNames(*project.ImageContainer()),
              (QStringList{"a.jpg#0", "x.jpg#1", "y.jpg#2"}));
    TkImage* x = project.ImageContainer()->Image(1);
    // The merged image keeps its identity and placed frame, takes this project's path, and its
    // photo is copied into this project's Raw folder.
    EXPECT_EQ(x->IDGUID(), theirs[0]->IDGUID());
    EXPECT_TRUE(x->RFrame()->Placed());
    EXPECT_EQ(x->ProjectPath(), here.path());
    EXPECT_TRUE(QFile::exists(here.file(QStringLiteral("Raw/y.jpg"))));
    // Merging again updates the same images.
    project.ImageContainer()->AddImages(&other);
    EXPECT_EQ(project.ImageContainer()->Count(), 3);
    EXPECT_EQ(
        dvtest::rows(project.db(), QStringLiteral("Images"), QStringLiteral("ImageID")).size(), 3u);
}
