// Discrete intervals: their record of two point records, registration with the images of
// their points (and leaving every one of them), rows, removal by image, merging.
#include "drevant/items/tk_discrete_interval.h"

#include "core/ek_exception.h"
#include "logformat/lf_test_support.h"
#include "logformat/tk_template_row.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

using dvtest::CommitCounter;
using dvtest::ItemsProject;
using lftest::Bytes;
using lftest::Listener;
using testsupport::TempFolder;

namespace {

// These are the class identities of the interval and point records, and the fixed identities of
// the item, its two points, the marker and the template row. The test compares the loaded
// identities against them.
const char* const kIntervalClass = "{4266A5C8-3CCF-4F9D-8C12-2B76DDB13B24}";
const char* const kPointItemClass = "{D1C5A612-A498-4F77-AC6E-6792ED2A6A01}";
const char* const kItemId = "{11111111-2222-3333-4444-555555555555}";
const char* const kStartId = "{11111111-0000-0000-0000-00000000000A}";
const char* const kEndId = "{11111111-0000-0000-0000-00000000000B}";
const char* const kMarkerId = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char* const kRowId = "{DDDDDDDD-0000-0000-0000-000000000004}";
TkImage* const kNoImage = nullptr;

// Appends one point-item record to b and returns b, so calls can chain. The record holds the point
// class envelope with identity aId, three fixed 32-bit values, a creation time with the creator
// "ann", then the given modification time and user. After those come the marker identity and a
// template-row envelope whose doubles are aX, 1, aX, 1.
Bytes& pointRecord(Bytes& b, const char* aId, double aModified, const char* aUser, double aX)
{
    return b.envelope(kPointItemClass, 2, aId)
        .u32(2)
        .u32(2)
        .u32(3)
        .f64(45000.5)
        .str(QStringLiteral("ann"))
        .f64(aModified)
        .str(QString::fromLatin1(aUser))
        .zeroGuid()
        .guid(kMarkerId)
        .envelope(lftest::kTemplateRowClass, 1, kRowId)
        .i32(0)
        .zeroGuid()
        .f64(aX)
        .f64(1)
        .f64(aX)
        .f64(1);
}

// Builds the interval envelope followed by two point records. The start point is modified at 45001
// by "bob" at x 10. The end point is modified at 45002 by "cid" at x 20.
QByteArray intervalRecord()
{
    Bytes b;
    b.envelope(kIntervalClass, 1, kItemId);
    pointRecord(b, kStartId, 45001.0, "bob", 10);
    pointRecord(b, kEndId, 45002.0, "cid", 20);
    return b;
}

// Writes a photograph under camera/ in the temporary folder and adds it to the project's images.
TkImage* addImage(ItemsProject& aProject, TempFolder& aFolder, const QString& aName)
{
    const QString photo = aFolder.file(QStringLiteral("camera/") + aName);
    dvtest::writePhoto(photo);
    return aProject.ImageContainer()->AddImage(photo);
}

} // namespace

// Loads a record and saves it back. The saved bytes must equal the input, so nothing read is
// dropped or reordered.
TEST(DiscreteIntervalItem, RecordOfTwoPointRecords)
{
    TempFolder folder;
    ItemsProject project(folder.path(), false);
    TkDiscreteInterval interval(&project);
    interval.LoadFromBytes(intervalRecord());
    // The start point takes its identity from the first point record.
    EXPECT_EQ(interval.StartPoint()->IDGUID(), kGuid(kStartId));
    EXPECT_EQ(interval.EndPoint()->MarkerPosition().X, 20.0);
    EXPECT_EQ(interval.ModifiedBy(), QStringLiteral("cid")); // the later point's
    // The interval reports the later of its points' modification times: 45002 rather than 45001.
    EXPECT_EQ(interval.ModificationDateTime(), 45002.0);
    EXPECT_EQ(interval.CreatedBy(), QStringLiteral("ann"));
    // The comparison uses hex so that a mismatch prints readable bytes.
    EXPECT_EQ(interval.SaveToBytes().toHex(), intervalRecord().toHex());
}

TEST(DiscreteIntervalItem, LeavesEveryImageItRegisteredWith)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkImage* one = addImage(project, folder, QStringLiteral("1.jpg"));
    TkImage* two = addImage(project, folder, QStringLiteral("2.jpg"));
    TkImage* three = addImage(project, folder, QStringLiteral("3.jpg"));
    TkDataMarker* marker = project.marker(5);
    TkDiscreteIntervalLog& log = *project.DiscIntervalLog();
    // The start point is on image one and the end point on image two. The placed interval comes
    // back selected and is registered with the interval manager of each image.
    TkDiscreteInterval* d = log.PlaceInterval(marker, nullptr, one, FPoint(1, 1), nullptr, two,
                                              FPoint(2, 2));
    EXPECT_TRUE(d->Selected());
    EXPECT_EQ(one->DiscIntervalManager()->Elements(), std::vector<TkDiscreteInterval*>{d});
    EXPECT_EQ(two->DiscIntervalManager()->Elements(), std::vector<TkDiscreteInterval*>{d});
    EXPECT_EQ(one->PointItemManager()->Count(), 0); // the points never register themselves

    // A point moving on leaves its old image's registry.
    d->EndPoint()->placeMarker(marker, three, FPoint(3, 3));
    // After the end point moves to image three, image two holds no interval and image three holds
    // one.
    EXPECT_EQ(two->DiscIntervalManager()->Count(), 0);
    EXPECT_EQ(three->DiscIntervalManager()->Count(), 1);

    // A freed image drops the interval, and the interval forgets the image.
    project.ImageContainer()->RemoveImage(three, false);
    // Only image one is left in RegisteredImages: image two was already dropped when the end point
    // moved, and image three has now been removed.
    EXPECT_EQ(d->RegisteredImages(), std::vector<TkImage*>{one});

    // Removal by an image either point lies on; the interval leaves every registry.
    TkDiscreteInterval* other = log.PlaceInterval(marker, two, FPoint(5, 5));
    {
        // CommitCounter counts the commits on the project database while it lives. The whole
        // removal must take exactly one commit.
        CommitCounter counter(project.db());
        log.RemoveItemsFromImage(one);
        EXPECT_EQ(counter.commits, 1);
    }
    EXPECT_EQ(log.DiscreteIntervals(), std::vector<TkDiscreteInterval*>{other});
    EXPECT_EQ(one->DiscIntervalManager()->Count(), 0);
    // The removed interval's row is kept and marked deleted rather than erased. The surviving row
    // still records an image.
    const auto rows = dvtest::rows(project.db(), QStringLiteral("DiscIntervals"),
                                   QStringLiteral("DiscIntervalID"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].deleted);
    EXPECT_FALSE(rows[1].deleted);
    EXPECT_TRUE(rows[1].hasImage);
}

TEST(DiscreteIntervalItem, ReloadMergeAndMarkers)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkImage* image = addImage(project, folder, QStringLiteral("1.jpg"));
    TkDataMarker* marker = project.marker(5);
    TkDataMarker* another = project.marker(5, QStringLiteral("another"));
    TkDiscreteInterval* d =
        project.DiscIntervalLog()->PlaceInterval(marker, image, FPoint(4, 4));
    // Moving the end point reaches the interval's listeners as exactly one broadcast.
    Listener heard(d);
    d->EndPoint()->setMarkerPosition(FPoint(6, 6));
    EXPECT_EQ(heard.count, 1);

    // A second log reads the same database. Its copy has d's identity and resolves the same marker
    // object.
    TkDiscreteIntervalLog reloaded(&project);
    reloaded.LoadFromDB(project.Database());
    ASSERT_EQ(reloaded.Count(), 1);
    TkDiscreteInterval* r = reloaded.Item(0);
    EXPECT_EQ(r->IDGUID(), d->IDGUID());
    EXPECT_EQ(r->DataMarker(), marker);
    EXPECT_EQ(r->EndPoint()->Image(), image);
    // The reloaded copy registers with the image as well, so the image now lists both d and r.
    EXPECT_EQ(image->DiscIntervalManager()->Count(), 2);

    // Switching the marker also switches the points: the end point now reports another.
    project.DiscIntervalLog()->SwitchDataMarker(marker, another);
    EXPECT_EQ(d->EndPoint()->DataMarker(), another);
    const TkGUID key = kNewGuid();
    // Re-keying the marker identity updates the identity the points store. d still resolves to the
    // same marker object.
    project.DiscIntervalLog()->changeDataMarkerIDGUID(another, key);
    EXPECT_EQ(d->EndPoint()->DataMarkerIDGUID(), key);
    EXPECT_EQ(d->DataMarker(), another);

    ItemsProject other(folder.path() + QStringLiteral("/other"), false);
    // A separate project loads a log record that carries intervalRecord() as its content.
    other.DiscIntervalLog()->LoadFromBytes(Bytes()
                                               .envelope("{429457FA-4F05-461B-AEAD-F8B36A664C31}",
                                                         1, kItemId)
                                               .i32(1)
                                               .raw(intervalRecord()));
    project.DiscIntervalLog()->AddDiscreteIntervals(&other);
    // The same log is merged twice, yet the count is 2: d plus a single merged interval. The
    // interval at index 1 is the merged one, with its end at x 20.
    project.DiscIntervalLog()->AddDiscreteIntervals(&other);
    ASSERT_EQ(project.DiscIntervalLog()->Count(), 2);
    EXPECT_EQ(project.DiscIntervalLog()->Item(1)->EndPoint()->MarkerPosition().X, 20.0);
}
