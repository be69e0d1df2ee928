// Free items and their log: records, placing and removing with their rows, hook-up, merging.
#include "drevant/items/tk_free_item.h"

#include "core/ek_exception.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"
#include "logformat/tk_template_row.h"

#include <gtest/gtest.h>

using dvtest::TestProject;
using lftest::Bytes;
using lftest::Listener;
using testsupport::TempFolder;

namespace {

// Class identity written at the head of every free-item envelope built in this file; the item,
// image, marker and row identities after it are fixed, so a saved record can be compared byte for
// byte with a freshly built one.
const char* const kFreeItemClass = "{EB3D7383-8C61-4399-9E15-F21A8437CA4F}";
const char* const kItemId = "{11111111-2222-3333-4444-555555555555}";
const char* const kImageId = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char* const kMarkerId = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char* const kRowId = "{DDDDDDDD-0000-0000-0000-000000000004}";

// A free item of version 2 at (7.5, 8.25) on kImageId with marker kMarkerId.
QByteArray freeItemV2()
{
    // Layout after the envelope: a u32, two date-and-name stamps (CreatedBy reads back "ann", so
    // the first pair is the creation stamp), the image and marker identities, then a nested
    // template-row envelope holding an i32 and the position 7.5, 8.25 that Position() and
    // ImagePosition() both report.
    return Bytes()
        .envelope(kFreeItemClass, 2, kItemId)
        .u32(3)
        .f64(45000.5)
        .str(QStringLiteral("ann"))
        .f64(45001.25)
        .str(QStringLiteral("bob"))
        .guid(kImageId)
        .guid(kMarkerId)
        .envelope(lftest::kTemplateRowClass, 1, kRowId)
        .i32(0)
        .f64(7.5)
        .f64(8.25);
}

} // namespace

// A version 2 record carries its own stamps and round-trips exactly; a version 1 record holds only
// the image identity, one more identity and the row, so the load must fill in the missing creator
// and dates itself.
TEST(FreeItem, RecordsOfBothVersions)
{
    // No core is needed here: everything the checks read comes from the record itself.
    TkFreeItem item(nullptr);
    item.LoadFromBytes(freeItemV2());
    EXPECT_EQ(item.Position().X, 7.5);
    EXPECT_EQ(item.ImagePosition().Y, 8.25);
    EXPECT_EQ(item.CreatedBy(), QStringLiteral("ann"));
    EXPECT_EQ(item.DataMarkerIDGUID(), kGuid(kMarkerId));
    // Comparing as hex makes a failing byte show up readably in the test output.
    EXPECT_EQ(item.SaveToBytes().toHex(), freeItemV2().toHex());

    TempFolder folder;
    TestProject project(folder.path(), false);
    // This item is given the project's core, and the creator it reports is the "geologist" checked
    // below, not anything read from the record.
    TkFreeItem old(project.Core());
    const QByteArray v1 = Bytes()
                              .envelope(kFreeItemClass, 1, kItemId)
                              .guid(kImageId)
                              .guid(kMarkerId)
                              .envelope(lftest::kTemplateRowClass, 1, kRowId)
                              .i32(0)
                              .f64(1)
                              .f64(2);
    old.LoadFromBytes(v1);
    // In a version 1 record the second identity is read as a template identity, not a marker
    // identity; the hook-up test below resolves it to the template's marker.
    EXPECT_EQ(old.TemplateIDGUID(), kGuid(kMarkerId));
    EXPECT_EQ(old.CreatedBy(), QStringLiteral("geologist"));
    // The creation date is set during the load, so only a lower bound can be checked.
    EXPECT_GT(old.CreationDateTime(), 45000.0);
    EXPECT_EQ(old.Position().Y, 2.0);
}

// Placing notifies once, sets both date stamps, attaches the item to an image if the project has
// one and writes its row at once, with no separate save.
TEST(FreeItem, PlacedOnTheActiveImageOrNoneAndSavedAtOnce)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkFreeItemLog& log = *project.FreeItemLog();
    Listener heard(&log);
    TkDataMarker* marker =
        project.LogFormat()->DataMarkerContainer()->AddDataMarker(QStringLiteral("Note"), 1);
    TkFreeItem* loose = log.PlaceFreeItem(marker, FPoint(3, 4));
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(loose->Image(), nullptr);
    EXPECT_EQ(loose->DataMarker(), marker);
    EXPECT_EQ(loose->CreatedBy(), QStringLiteral("geologist"));
    // Stamped one after the other: the same moment to within a second, even on a busy machine.
    EXPECT_NEAR(loose->ModificationDateTime(), loose->CreationDateTime(), 1.0 / 86400.0);
    // An item on no image answers "-/-" for the image-name and image-number columns; a depth
    // column is a type this row cannot answer at all.
    TkTemplateColumn column;
    for (auto type : {TkTemplateColumn::atImageName, TkTemplateColumn::atImageNumber}) {
        column.setAutomaticType(type);
        EXPECT_EQ(loose->TemplateRow()->ValueAtCol(&column), QStringLiteral("-/-"));
    }
    column.setAutomaticType(TkTemplateColumn::atStdDepth);
    EXPECT_EQ(loose->TemplateRow()->ValueAtCol(&column), QStringLiteral("Invalid Col Type"));

    const QString photo = folder.file(QStringLiteral("camera/t.jpg"));
    dvtest::writePhoto(photo);
    TkImage* image = project.ImageContainer()->AddImage(photo);
    // This is the only image in the project, so the second placement lands on it and its free-item
    // manager holds exactly this item.
    TkFreeItem* onImage = log.PlaceFreeItem(marker, FPoint(5, 6));
    EXPECT_EQ(onImage->Image(), image);
    EXPECT_EQ(image->FreeItemManager()->Elements(), std::vector<TkFreeItem*>{onImage});
    // The rows are read straight from the database, so they show what placement itself wrote.
    const auto rows =
        dvtest::rows(project.db(), QStringLiteral("FreeItems"), QStringLiteral("FreeItemID"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].hasImage);
    EXPECT_TRUE(rows[1].hasImage);
    // The second placement gets row order 1, after the loose item's 0.
    EXPECT_EQ(rows[1].rowOrder, 1);

    // Detaching from the image must also take the item off that image's manager.
    onImage->setImage(nullptr);
    EXPECT_EQ(image->FreeItemManager()->Count(), 0);
}

// With the project row gone, writing the item's row fails; the throw must not leave a half-made
// item in the log or among the core's image elements.
TEST(FreeItem, PlacingWhoseSaveFailsLeavesNoItem)
{
    TempFolder folder;
    TestProject project(folder.path());
    project.db().Execute(QStringLiteral("DELETE FROM Projects;")); // the row's parent is gone
    EXPECT_THROW(project.FreeItemLog()->PlaceFreeItem(nullptr, FPoint(1, 1)), EkSQLite3);
    EXPECT_EQ(project.FreeItemLog()->Count(), 0);
    EXPECT_EQ(project.Core()->ImageElementCount(), 0);
}

// Removal flags the item's row as deleted rather than erasing it, and only the later full save
// closes the gap in the remaining row orders.
TEST(FreeItem, RemovingMarksRowsAndAFullSaveRenumbers)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkFreeItemLog& log = *project.FreeItemLog();
    TkFreeItem* a = log.PlaceFreeItem(nullptr, FPoint(1, 1));
    TkFreeItem* b = log.PlaceFreeItem(nullptr, FPoint(2, 2));
    TkFreeItem* c = log.PlaceFreeItem(nullptr, FPoint(3, 3));
    const TkGUID middle = b->IDGUID();
    Listener heard(&log);
    // The result is the index the item held: 1 for b, the middle of three; a second removal of the
    // same item finds nothing and gives -1.
    EXPECT_EQ(log.RemoveFreeItem(b), 1);
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(log.RemoveFreeItem(b), -1); // no longer here: nothing
    log.SaveToDB(project.Database());
    for (const auto& row :
         dvtest::rows(project.db(), QStringLiteral("FreeItems"), QStringLiteral("FreeItemID"))) {
        if (row.key == middle) {
            EXPECT_TRUE(row.deleted);
        } else {
            EXPECT_FALSE(row.deleted);
            // After the save a keeps order 0 and c moves from 2 to 1.
            EXPECT_EQ(row.rowOrder, row.key == a->IDGUID() ? 0 : 1);
        }
    }
    EXPECT_EQ(log.FreeItems(), (std::vector<TkFreeItem*>{a, c}));
    EXPECT_EQ(log.FreeItem(1), c);
    // FreeItem throws for any index outside 0 to Count() - 1; after the removal 2 is one past the
    // end.
    EXPECT_THROW(log.FreeItem(2), EkException);
    EXPECT_THROW(log.FreeItem(-1), EkException);
}

// The list holds repeats, an item of another project's log and a null; only a and c are removed,
// each once, and nothing else is touched.
TEST(FreeItem, RemoveFreeItemsFreesEachOfItsOwnItemsOnce)
{
    TempFolder folder;
    TestProject project(folder.path());
    TestProject other(folder.file(QStringLiteral("other")), false);
    TkFreeItemLog& log = *project.FreeItemLog();
    TkFreeItem* a = log.PlaceFreeItem(nullptr, FPoint(1, 1));
    TkFreeItem* b = log.PlaceFreeItem(nullptr, FPoint(2, 2));
    TkFreeItem* c = log.PlaceFreeItem(nullptr, FPoint(3, 3));
    TkFreeItem* foreign = other.FreeItemLog()->PlaceFreeItem(nullptr, FPoint(0, 0));
    log.RemoveFreeItems({a, c, a, foreign, c, nullptr});
    EXPECT_EQ(log.FreeItems(), std::vector<TkFreeItem*>{b});
    // The foreign item stays in its own log.
    EXPECT_EQ(other.FreeItemLog()->Count(), 1);
    EXPECT_EQ(project.Core()->ImageElementCount(), 1);
    int deleted = 0;
    for (const auto& row :
         dvtest::rows(project.db(), QStringLiteral("FreeItems"), QStringLiteral("FreeItemID")))
        deleted += row.deleted ? 1 : 0;
    // Two rows are flagged, one each for a and c, despite a and c each appearing twice in the
    // list.
    EXPECT_EQ(deleted, 2);
}

// Hook-up finds the marker directly by identity, or for a version 1 record through the template it
// names, and finds the image by identity; identities it cannot resolve leave null pointers but are
// kept.
TEST(FreeItem, HookupFindsMarkerByIdentityOrLegacyTemplateAndImage)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    TkLogFormat& lf = *project.LogFormat();
    TkDataMarker* marker = lf.DataMarkerContainer()->AddDataMarker(QStringLiteral("Note"), 1);
    TkTemplate* tmpl = lf.TemplateContainer()->AddTemplate(QStringLiteral("T"), marker);
    const QString photo = folder.file(QStringLiteral("camera/t.jpg"));
    dvtest::writePhoto(photo);
    TkImage* image = project.ImageContainer()->AddImage(photo);

    // A version 1 item naming the real image and template; its marker is reached through the
    // template.
    QByteArray byTemplate = Bytes()
                                .envelope(kFreeItemClass, 1, kItemId)
                                .raw(kGuidToBytes(image->IDGUID()))
                                .raw(kGuidToBytes(tmpl->IDGUID()))
                                .envelope(lftest::kTemplateRowClass, 1, kRowId)
                                .i32(0)
                                .f64(1)
                                .f64(2);
    // A log record: an envelope, an i32 item count of 2, then the two item records one after the
    // other.
    const QByteArray logRecord =
        Bytes()
            .envelope("{C83A25ED-0606-40F8-9A21-936393860592}", 1, nullptr)
            .i32(2)
            .raw(byTemplate)
            .raw(freeItemV2()); // names an image and a marker that are not here
    TkFreeItemLog& log = *project.FreeItemLog();
    log.LoadFromBytes(logRecord);
    ASSERT_EQ(log.Count(), 2);
    EXPECT_EQ(log.FreeItem(0)->DataMarker(), marker);
    // After hook-up the item holds the marker's own identity in place of the template identity it
    // was read with.
    EXPECT_EQ(log.FreeItem(0)->DataMarkerIDGUID(), marker->IDGUID());
    EXPECT_EQ(log.FreeItem(0)->Image(), image);
    EXPECT_EQ(log.FreeItem(1)->Image(), nullptr);
    EXPECT_EQ(log.FreeItem(1)->DataMarker(), nullptr);
    // The stored identities stay and are written back.
    EXPECT_EQ(log.FreeItem(1)->SaveToBytes().toHex(), freeItemV2().toHex());

    // Switching markers saves nothing; re-keying saves at once.
    TkDataMarker* other = lf.DataMarkerContainer()->AddDataMarker(QStringLiteral("Other"), 1);
    log.SwitchDataMarker(marker, other);
    EXPECT_EQ(log.FreeItem(0)->DataMarker(), other);
    const TkGUID newKey = kNewGuid();
    // Re-keying the marker rewrites the stored identity of each item that points at it, and the
    // items keep pointing at the same marker.
    log.changeDataMarkerIDGUID(other, newKey);
    EXPECT_EQ(log.FreeItem(0)->DataMarker(), other);
    EXPECT_EQ(log.FreeItem(0)->DataMarkerIDGUID(), newKey);
}

// Rows reload sorted by row order with the deleted row left out; merging the same project twice
// adds each item only once.
TEST(FreeItem, RowsLoadInRowOrderAndMergeByIdentity)
{
    TempFolder folder;
    const TkGUID projectID = kNewGuid();
    std::vector<TkGUID> order;
    {
        // The same project identity is used both times so the reopened project reads the rows
        // written here.
        TestProject project(folder.path(), true, projectID);
        TkFreeItemLog& log = *project.FreeItemLog();
        for (int i = 0; i < 4; ++i)
            order.push_back(log.PlaceFreeItem(nullptr, FPoint(i, i))->IDGUID());
        // The first item's row is only flagged deleted and there is no full save, so the remaining
        // row orders keep their gap (1, 2, 3); the load must still sort by them.
        log.RemoveFreeItem(log.FreeItem(0));
        order.erase(order.begin());
    }
    TestProject reopened(folder.path(), true, projectID);
    TkFreeItemLog& log = *reopened.FreeItemLog();
    log.LoadFromDB(reopened.Database());
    ASSERT_EQ(log.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.FreeItem(i)->IDGUID(), order[static_cast<std::size_t>(i)]);
    // The last item is the one placed at (3, 3).
    EXPECT_EQ(log.FreeItem(2)->Position().X, 3.0);

    TestProject merged(folder.file(QStringLiteral("m")), true);
    merged.FreeItemLog()->AddFreeItems(&reopened);
    // The second merge finds every identity already present and adds nothing, so both the log and
    // the table stay at three.
    merged.FreeItemLog()->AddFreeItems(&reopened);
    EXPECT_EQ(merged.FreeItemLog()->Count(), 3);
    EXPECT_EQ(merged.FreeItemLog()->FreeItem(1)->IDGUID(), order[1]);
    EXPECT_EQ(
        dvtest::rows(merged.db(), QStringLiteral("FreeItems"), QStringLiteral("FreeItemID")).size(),
        3u);
}

// When row orders tie, the load falls back to the order the rows were written in.
TEST(FreeItem, RowsOfTheSameRowOrderLoadInTheOrderTheyWereWritten)
{
    TempFolder folder;
    TestProject project(folder.path());
    TkFreeItemLog& log = *project.FreeItemLog();
    std::vector<TkGUID> written;
    for (int i = 0; i < 3; ++i)
        written.push_back(log.PlaceFreeItem(nullptr, FPoint(i, i))->IDGUID());
    // Every row gets order 0, so only the tie rule decides the order on load.
    TkScopedStatement(project.db().SQLiteDB(), QStringLiteral("UPDATE FreeItems SET RowOrder = 0"))
        ->StepDone();
    // A fresh log on the same project reads the table without disturbing the project's own log.
    TkFreeItemLog reloaded(&project);
    reloaded.LoadFromDB(project.Database());
    ASSERT_EQ(reloaded.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reloaded.FreeItem(i)->IDGUID(), written[static_cast<std::size_t>(i)]);
}
