// Image elements, core items and segment items: nested record bodies, stamps, automatic
// values, orders, the per-image managers and the segment link.
#include "drevant/images/tk_image_element.h"

#include "core/ek_exception.h"
#include "drevant/images/tk_element_manager.h"
#include "dv_test_elements.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"
#include "logformat/tk_template_row.h"
#include "support/persistent_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using dvtest::TestCoreItem;
using dvtest::TestElement;
using dvtest::TestInterval;
using dvtest::TestProject;
using dvtest::TestSegmentItem;
using lftest::Bytes;
using lftest::Listener;
using testsupport::TempFolder;

namespace {

// Class identifiers and fixed GUIDs for hand-built records; each loaded field is checked against
// the constant written at its place.
const char* const kSegItemClass = "{00000000-0000-0000-0000-0000000000E3}";
const char* const kCoreItemClass = "{00000000-0000-0000-0000-0000000000E2}";
const char* const kItemId = "{11111111-2222-3333-4444-555555555555}";
const char* const kImageId = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char* const kMarkerId = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char* const kSegmentId = "{CCCCCCCC-0000-0000-0000-000000000003}";

const char* const kRowId = "{DDDDDDDD-0000-0000-0000-000000000004}";

// An empty template row record.
Bytes& emptyRow(Bytes& b)
{
    // Template row envelope of version 1 followed by a single zero i32, which is all the empty
    // row's body holds.
    return b.envelope(lftest::kTemplateRowClass, 1, kRowId).i32(0);
}

// The image-element body of version aVersion (stamps from version 2).
Bytes& elementBody(Bytes& b, quint32 aVersion)
{
    // Version 2 and later put the two stamps first, each a date in days followed by a user name,
    // and the test reads them back as created and modified.
    if (aVersion >= 2)
        b.f64(45000.5).str(QStringLiteral("ann")).f64(45001.25).str(QStringLiteral("bob"));
    // The second GUID is read as a template GUID in versions 1 and 2 and as a data-marker GUID in
    // version 3.
    b.guid(kImageId).guid(kMarkerId);
    return emptyRow(b);
}

} // namespace

TEST(ImageElement, SegmentItemRecordsOfEveryVersion)
{
    // Current: segment item 2 > core item 2 > image element 3, then segment and marker.
    Bytes current;
    current.envelope(kSegItemClass, 2, kItemId).u32(2).u32(3);
    // Segment item version 2 follows the element body with the segment GUID and the marker
    // position X and Y.
    elementBody(current, 3).guid(kSegmentId).f64(12.5).f64(-3);
    TestSegmentItem item(nullptr);
    item.LoadFromBytes(current);
    EXPECT_EQ(item.CreationDateTime(), 45000.5);
    EXPECT_EQ(item.CreatedBy(), QStringLiteral("ann"));
    EXPECT_EQ(item.ModifiedBy(), QStringLiteral("bob"));
    EXPECT_EQ(item.ImageIDGUID(), kGuid(kImageId));
    EXPECT_EQ(item.DataMarkerIDGUID(), kGuid(kMarkerId));
    // In version 3 the template GUID is not stored, so it stays null.
    EXPECT_TRUE(item.TemplateIDGUID().isNull());
    EXPECT_EQ(item.SegmentIDGUID(), kGuid(kSegmentId));
    EXPECT_EQ(item.MarkerPosition().X, 12.5);
    // Reading and writing the current version gives back the same bytes.
    EXPECT_EQ(item.SaveToBytes().toHex(), current.data().toHex());

    // Image element version 2: the last GUID is a template's; written back as version 3
    // with the (zero) data-marker GUID.
    Bytes v2;
    v2.envelope(kSegItemClass, 2, kItemId).u32(2).u32(2);
    elementBody(v2, 2).guid(kSegmentId).f64(1).f64(2);
    TestSegmentItem fromV2(nullptr);
    fromV2.LoadFromBytes(v2);
    EXPECT_EQ(fromV2.TemplateIDGUID(), kGuid(kMarkerId));
    EXPECT_TRUE(fromV2.DataMarkerIDGUID().isNull());
    Bytes v2Written;
    v2Written.envelope(kSegItemClass, 2, kItemId).u32(2).u32(3);
    v2Written.f64(45000.5).str(QStringLiteral("ann")).f64(45001.25).str(QStringLiteral("bob"));
    // The zero GUID holds the data-marker slot, and the empty row follows it as before.
    emptyRow(v2Written.guid(kImageId).zeroGuid()).guid(kSegmentId).f64(1).f64(2);
    EXPECT_EQ(fromV2.SaveToBytes().toHex(), v2Written.data().toHex());

    // Segment item version 1: no version words, no marker position; the element body as
    // version 1 is stamped with now and the current user.
    Bytes v1;
    v1.envelope(kSegItemClass, 1, kItemId);
    elementBody(v1, 1).guid(kSegmentId);
    TempFolder folder;
    // A project is needed because a version 1 body is stamped with the project's current user.
    TestProject project(folder.path(), false);
    TestSegmentItem fromV1(project.Core());
    // The time is read before loading so that the creation stamp can be bounded from below.
    const double before = TkImageElement::getCurrentDateTime();
    fromV1.LoadFromBytes(v1);
    EXPECT_GE(fromV1.CreationDateTime(), before);
    EXPECT_EQ(fromV1.ModificationDateTime(), fromV1.CreationDateTime());
    EXPECT_EQ(fromV1.CreatedBy(), QStringLiteral("geologist"));
    EXPECT_EQ(fromV1.ModifiedBy(), QStringLiteral("geologist"));
    EXPECT_EQ(fromV1.TemplateIDGUID(), kGuid(kMarkerId));
    EXPECT_EQ(fromV1.SegmentIDGUID(), kGuid(kSegmentId));
    // Version 1 stores no marker position, so X stays at 0.
    EXPECT_EQ(fromV1.MarkerPosition().X, 0.0);
}

TEST(ImageElement, StampClockHoldReadsTheClockOncePerChange)
{
    // Dates are in days, so 3 ms is about 3.5e-8 of a day; a double near 45000 resolves about
    // 7e-12 of a day, so reads on either side of a pause differ.
    const auto pause = []() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
    const double before = TkImageElement::getCurrentDateTime();
    pause();
    double held = 0.0;
    {
        // Under a hold, the first read fixes the time, and every later read returns it until the
        // outermost hold ends.
        const TkStampClockHold hold;
        held = TkImageElement::getCurrentDateTime();
        EXPECT_GT(held, before);
        pause();
        {
            // A nested hold returns the outer held value and does not read the clock again.
            const TkStampClockHold inner;
            EXPECT_EQ(TkImageElement::getCurrentDateTime(), held);
        }
        pause();
        EXPECT_EQ(TkImageElement::getCurrentDateTime(), held); // the inner end keeps the hold
        TestElement element(nullptr);
        // Both stamps come from the held clock, so creation and modification are exactly equal.
        element.registerCreation();
        element.registerModification();
        EXPECT_EQ(element.CreationDateTime(), held);
        EXPECT_EQ(element.ModificationDateTime(), held);
    }
    // Without a hold, and in the next hold, the clock is read afresh.
    EXPECT_GT(TkImageElement::getCurrentDateTime(), held);
    const TkStampClockHold next;
    EXPECT_GT(TkImageElement::getCurrentDateTime(), held);
}

TEST(ImageElement, NestedVersionWordsAreCheckedWithTheElementsClassName)
{
    Bytes newerCore;
    // The first version word, 3, is the core item's and is newer than this code reads; the error
    // message names the element's own class, not the envelope's class identifier.
    newerCore.envelope(kSegItemClass, 2, kItemId).u32(3).u32(3);
    elementBody(newerCore, 3).guid(kSegmentId).f64(0).f64(0);
    TestSegmentItem item(nullptr);
    EXPECT_EQ(testsupport::persistentError([&]() { item.LoadFromBytes(newerCore); }),
              QStringLiteral("Error loading class TestSegmentItem, Version is later than this "
                             "program can read."));
    Bytes newerElement;
    // A version 2 core item holds a single version word, the element's; 4 is newer than the
    // element's 3.
    newerElement.envelope(kCoreItemClass, 2, kItemId).u32(4);
    elementBody(newerElement, 3);
    TestCoreItem coreItem(nullptr);
    EXPECT_THROW(coreItem.LoadFromBytes(newerElement), EkVersionTooNew);
    // A core item of version 1 reads its element body as version 1.
    Bytes v1;
    // A version 1 core item has no version word, so its element body is read as version 1, with
    // the marker slot taken as the template GUID.
    v1.envelope(kCoreItemClass, 1, kItemId);
    elementBody(v1, 1);
    coreItem.LoadFromBytes(v1);
    EXPECT_EQ(coreItem.TemplateIDGUID(), kGuid(kMarkerId));
}

TEST(ImageElement, AutomaticValuesEveryElementAnswers)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    TestElement element(project.Core());
    QString value;
    // Without an image, the image number and name both answer "-/-" and still report success.
    EXPECT_TRUE(element.getAutomaticValue(TkTemplateColumn::atImageNumber, value));
    EXPECT_EQ(value, QStringLiteral("-/-"));
    EXPECT_TRUE(element.getAutomaticValue(TkTemplateColumn::atImageName, value));
    EXPECT_EQ(value, QStringLiteral("-/-"));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        dvtest::writePhoto(folder.file(QString::fromLatin1(name)));
        project.ImageContainer()->AddImage(folder.file(QString::fromLatin1(name)));
    }
    element.setImage(project.ImageContainer()->Image(2));
    EXPECT_TRUE(element.getAutomaticValue(TkTemplateColumn::atImageNumber, value));
    // The image number counts from 1: Image(2) gives "3".
    EXPECT_EQ(value, QStringLiteral("3"));
    EXPECT_TRUE(element.getAutomaticValue(TkTemplateColumn::atImageName, value));
    EXPECT_EQ(value, QStringLiteral("c.jpg"));
    element.setItemNumber(7);
    EXPECT_TRUE(element.getAutomaticValue(TkTemplateColumn::atItemNumber, value));
    EXPECT_EQ(value, QStringLiteral("7"));
    element.registerCreation();
    EXPECT_TRUE(element.getAutomaticValue(TkTemplateColumn::atCreatedByUser, value));
    EXPECT_EQ(value, QStringLiteral("geologist"));
    // The C locale makes the expected date text independent of the machine's settings.
    lftest::LocaleScope c(QLocale::c());
    EXPECT_TRUE(element.getAutomaticValue(TkTemplateColumn::atCreatedDateTime, value));
    EXPECT_EQ(value, QLocale::c().toString(kOleDateToDateTime(element.CreationDateTime()),
                                           QLocale::ShortFormat));
    // A column kind the element does not answer returns false and sets the value to "Invalid Col
    // Type".
    EXPECT_FALSE(element.getAutomaticValue(TkTemplateColumn::atStdDepth, value));
    EXPECT_EQ(value, QStringLiteral("Invalid Col Type"));

    // Days since 30 December 1899, local time.
    EXPECT_EQ(kOleDateToDateTime(2.25), QDateTime(QDate(1900, 1, 1), QTime(6, 0)));
    EXPECT_EQ(kDateTimeToOleDate(QDateTime(QDate(1900, 1, 1), QTime(6, 0))), 2.25);
}

TEST(ImageElement, OrdersOfElementsAndCoreItems)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    dvtest::writePhoto(folder.file(QStringLiteral("1.jpg")));
    dvtest::writePhoto(folder.file(QStringLiteral("2.jpg")));
    TkImage* one = project.ImageContainer()->AddImage(folder.file(QStringLiteral("1.jpg")));
    TkImage* two = project.ImageContainer()->AddImage(folder.file(QStringLiteral("2.jpg")));
    TestElement a(project.Core()), b(project.Core()), c(project.Core()), d(project.Core());
    a.setImage(two);
    b.setImage(one);
    b.position = FPoint(500, 0);
    // Image order decides first; b's position of 500 does not outweigh b's image coming first.
    EXPECT_EQ(a.CompareToElement(&b), 1); // image 2 after image 1
    EXPECT_EQ(b.CompareToElement(&a), -1);
    // An element without an image sorts after one with an image, and two without images compare
    // equal.
    EXPECT_EQ(c.CompareToElement(&d), 0); // neither has an image
    EXPECT_EQ(c.CompareToElement(&b), 1); // without an image: last
    EXPECT_EQ(b.CompareToElement(&c), -1);
    EXPECT_EQ(c.getChannel(), 0);

    TestInterval interval3(project.Core()), interval4(project.Core());
    interval3.setCoreIdx(3);
    interval4.setCoreIdx(4);
    TestCoreItem early(project.Core()), late(project.Core()), before(project.Core()),
        loose(project.Core());
    early.setCoreInterval(&interval4);
    early.offset = 0.3;
    late.setCoreInterval(&interval4);
    late.offset = 0.5;
    before.setCoreInterval(&interval3);
    before.offset = 0.9;
    // Core items compare by core index first and offset second, so early (core 4, offset 0.3)
    // follows before (core 3, offset 0.9); an item without an interval sorts last.
    EXPECT_EQ(early.CompareTo(&late), -1);
    EXPECT_EQ(late.CompareTo(&early), 1);
    EXPECT_EQ(early.CompareTo(&before), 1);
    EXPECT_EQ(loose.CompareTo(&early), 1);
    EXPECT_EQ(early.CompareTo(&loose), -1);
    interval4.StdDepthInterval().setStartDepthM(10.0);
    interval4.StackedDepthInterval().setStartDepthM(9.5);
    // Depth is the interval's start plus the offset: 10.0 + 0.5 = 10.5 standard, 9.5 + 0.5 = 10.0
    // stacked; without an interval both give -1.
    EXPECT_EQ(late.StdDepthM(), 10.5);
    EXPECT_EQ(late.StackedDepthM(), 10.0);
    EXPECT_EQ(loose.StdDepthM(), -1.0);
    EXPECT_EQ(loose.StackedDepthM(), -1.0);
}

TEST(ImageElement, ManagersFollowTheImageAndAFreedImageDetachesItsElements)
{
    {
        TkElementManager<TkImageElement> manager;
        TestElement loose(nullptr);
        manager.regElement(&loose);
        // Registering twice keeps one entry, and unregistering an element that was never
        // registered does nothing.
        manager.regElement(&loose);
        EXPECT_EQ(manager.Count(), 1);
        TestElement other(nullptr);
        manager.unregElement(&other);
        EXPECT_EQ(manager.Count(), 1);
        manager.unregElement(&loose);
        EXPECT_EQ(manager.Count(), 0);
    }

    // Images held in unique_ptr can be destroyed partway through the test to see what their
    // elements do.
    auto image = std::make_unique<TkImage>(QStringLiteral("/p"));
    auto second = std::make_unique<TkImage>(QStringLiteral("/p"));
    image->MakeNewIDGUID();
    TestElement a(nullptr), b(nullptr);
    a.setImage(image.get());
    b.setImage(image.get());
    EXPECT_EQ(a.ImageIDGUID(), image->IDGUID());
    // Setting an image registers the element with that image's manager in call order and copies
    // the image's GUID.
    EXPECT_EQ(image->IEManager()->Elements(), (std::vector<TkImageElement*>{&a, &b}));
    a.setImage(second.get());
    // The hooks fire once for each real change, null to image and image to second, which makes 2;
    // setting the same image again fires none.
    EXPECT_EQ(a.beforeCalls, 2);
    EXPECT_EQ(a.afterCalls, 2);
    a.setImage(second.get()); // the same image: nothing
    EXPECT_EQ(a.afterCalls, 2);
    EXPECT_EQ(image->IEManager()->Elements(), (std::vector<TkImageElement*>{&b}));
    image.reset();
    // A destroyed image clears both the pointer and the GUID of its elements.
    EXPECT_EQ(b.Image(), nullptr);
    EXPECT_TRUE(b.ImageIDGUID().isNull());
    {
        TestElement gone(nullptr);
        // A destroyed element leaves its image's manager, so only a remains.
        gone.setImage(second.get());
    }
    EXPECT_EQ(second->IEManager()->Elements(), (std::vector<TkImageElement*>{&a}));

    // An element that a second manager of the same kind holds as well is held by both.
    TkElementManager<TkImageElement> spare;
    spare.regElement(&b);
    spare.regElement(&a);
    EXPECT_EQ(spare.Elements(), (std::vector<TkImageElement*>{&b, &a}));
    // Clearing the image takes a out of the image's manager but not out of spare.
    a.setImage(nullptr);
    EXPECT_EQ(second->IEManager()->Count(), 0);
    EXPECT_TRUE(spare.contains(&a));
    a.setImage(second.get());
    // Unregistering from spare leaves the image's manager holding a.
    spare.unregElement(&a);
    EXPECT_FALSE(spare.contains(&a));
    EXPECT_TRUE(second->IEManager()->contains(&a));
    spare.unregElement(&b);
}

TEST(ImageElement, SegmentItemForgetsAFreedSegmentAndKeepsItsIdentity)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    dvtest::writePhoto(folder.file(QStringLiteral("1.jpg")));
    TkImage* image = project.ImageContainer()->AddImage(folder.file(QStringLiteral("1.jpg")));
    TestSegmentItem item(project.Core());
    Listener heard(&item);
    auto segment = std::make_unique<TestInterval>(project.Core());
    segment->MakeNewIDGUID();
    segment->setImage(image);
    // Setting the segment gives the item the segment's image and sends one notification.
    item.setSegment(segment.get());
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(item.Segment(), segment.get());
    // The segment also serves as the item's core interval.
    EXPECT_EQ(item.CoreInterval(), segment.get());
    EXPECT_EQ(item.Image(), image);
    const TkGUID identity = segment->IDGUID();
    EXPECT_EQ(item.SegmentIDGUID(), identity);

    item.setSegment(nullptr); // identity and image stay
    EXPECT_EQ(item.Segment(), nullptr);
    EXPECT_EQ(item.CoreInterval(), nullptr);
    EXPECT_EQ(item.SegmentIDGUID(), identity);
    EXPECT_EQ(item.Image(), image);

    item.setSegment(segment.get());
    // A destroyed segment clears the pointers but keeps the GUID, and with no interval the depth
    // is -1.
    segment.reset();
    EXPECT_EQ(item.Segment(), nullptr);
    EXPECT_EQ(item.CoreInterval(), nullptr);
    EXPECT_EQ(item.SegmentIDGUID(), identity);
    EXPECT_EQ(item.StdDepthM(), -1.0);

    // Placing with a null marker still sets the position and stamps the modification with the
    // current user.
    item.placeMarker(nullptr, image, FPoint(4, 5));
    EXPECT_EQ(item.ImagePosition().Y, 5.0);
    EXPECT_EQ(item.ModifiedBy(), QStringLiteral("geologist"));
}

TEST(ImageElement, ElementFollowsItsDataMarkerAndForgetsAFreedOne)
{
    TempFolder folder;
    TestProject project(folder.path(), false);
    TkDataMarkerContainer& markers = *project.LogFormat()->DataMarkerContainer();
    TkDataMarker* kept = markers.AddDataMarker(QStringLiteral("Note"), 1);
    TkDataMarker* dropped = markers.AddDataMarker(QStringLiteral("Vein"), 3);
    TestElement element(project.Core());
    Listener heard(&element);
    // Setting a marker subscribes the element to it and sends one notification.
    element.setDataMarker(kept);
    EXPECT_EQ(heard.count, 1);
    EXPECT_TRUE(kept->hasSubscriber(&element));
    element.setDataMarker(dropped); // the old marker lets go of it
    EXPECT_FALSE(kept->isConnectedTo(&element));
    EXPECT_TRUE(dropped->hasSubscriber(&element));

    TestSegmentItem item(project.Core());
    // placeMarker links the item to kept, and destroying its segment leaves that link alone.
    item.placeMarker(kept, nullptr, FPoint(1, 2));
    auto segment = std::make_unique<TestInterval>(project.Core());
    segment->MakeNewIDGUID();
    item.setSegment(segment.get());
    segment.reset(); // the segment's going leaves the marker linked
    EXPECT_EQ(item.DataMarker(), kept);
    EXPECT_TRUE(kept->hasSubscriber(&item));

    const TkGUID identity = dropped->IDGUID();
    // The bytes are saved before the marker is freed, to show that the record does not change.
    const QByteArray before = element.SaveToBytes();
    markers.RemoveDataMarker(dropped); // frees the marker
    // A freed marker clears the pointer but keeps the GUID, so the element saves the same bytes.
    EXPECT_EQ(element.DataMarker(), nullptr);
    EXPECT_EQ(element.DataMarkerIDGUID(), identity);
    EXPECT_EQ(element.SaveToBytes().toHex(), before.toHex());
    EXPECT_EQ(item.DataMarker(), kept);

    {
        TestElement gone(project.Core());
        gone.setDataMarker(kept);
        // Each linked element counts as one connection, and destroying gone disconnects it,
        // bringing the count from 2 to 1.
        EXPECT_EQ(kept->connectionCount(), 2);
    }
    EXPECT_EQ(kept->connectionCount(), 1);
    // Clearing the marker on purpose also clears its GUID, unlike a marker that is freed.
    item.setDataMarker(nullptr);
    EXPECT_EQ(kept->connectionCount(), 0);
    EXPECT_TRUE(item.DataMarkerIDGUID().isNull());
}
