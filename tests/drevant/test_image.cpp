// Images: file names and files, the record of every version, frames, scales, the observer and
// the tray dividers.
#include "drevant/images/tk_image.h"

#include "core/ek_exception.h"
#include "dv_test_project.h"
#include "logformat/lf_test_support.h"
#include "support/persistent_error.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <limits>

using dvtest::TestProject;
using lftest::Bytes;
using lftest::Listener;
using testsupport::TempFolder;

namespace {

// Class identities for the image record and its nested parts; each opens an envelope of 16
// identity bytes, a 4-byte version and a 16-byte part identity, which is why byte 16 of a record
// is its version.
const char* const kImageClass = "{504B0E9C-C6FC-4ECE-BA10-4592C8FD4863}";
const char* const kRFrameClass = "{F2BA3BE2-2540-4412-9EEC-21526A4D64E7}";
const char* const kEFrameClass = "{C2C27672-AE5F-4447-949B-D99FD9437892}";
const char* const kUFrameClass = "{2A25AC93-834B-4CE6-BE37-E47B33B02FA0}";
const char* const kGeometryClass = "{C12994F3-FAD2-40B5-B986-6A2B4676856F}";
const char* const kDividersClass = "{5FE66167-DAE0-4ADC-BE4B-21582C4FB761}";
const char* const kImageId = "{11111111-2222-3333-4444-555555555555}";
const char* const kFrameDimId = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const char* const kPartId = "{01020304-0506-0708-090A-0B0C0D0E0F10}";

// Returns the builder, so calls nest: point(point(b, 10, 20), 110, 220) writes (10, 20) and then
// (110, 220).
Bytes& point(Bytes& b, double x, double y)
{
    return b.f64(x).f64(y);
}

// An image "tray.jpg" of record version aVersion: raw frame placed and locked at (1, 2) ...,
// extent (10, 20)-(110, 220), undistorted frame (10, 20) (110, 20) (110, 220) (10, 220),
// geometry of aGeometryVersion, dividers of aDividerVersion with one divider at (60, 120).
// The opaque fields hold 0x5A and 100, 101, ... 131 unless aOpaqueZero.
QByteArray imageRecord(quint32 aVersion, quint32 aGeometryVersion = 2, quint32 aDividerVersion = 2,
                       bool aDividersPlaced = true, bool aOpaqueZero = false)
{
    Bytes b;
    b.envelope(kImageClass, aVersion, kImageId).guid(kFrameDimId).str(QStringLiteral("tray.jpg"));
    b.envelope(kRFrameClass, 1, kPartId);
    // Eight raw-frame points (i + 1, 2i), so point 7 is (8, 14), followed by two flag bytes read
    // back as placed and locked.
    for (int i = 0; i < 8; ++i)
        point(b, i + 1, 2 * i);
    b.u8(1).u8(1);
    b.envelope(kEFrameClass, 1, kPartId);
    point(point(b, 10, 20), 110, 220);
    b.envelope(kUFrameClass, 1, kPartId);
    point(point(point(point(b, 10, 20), 110, 20), 110, 220), 10, 220);
    // The lone byte appears from version 2 on and the 32-byte block from version 3 on; older
    // records simply end their frames without them.
    if (aVersion >= 2)
        b.u8(aOpaqueZero ? 0 : 0x5A);
    if (aVersion >= 3)
        for (int i = 0; i < 32; ++i)
            b.u8(aOpaqueZero ? 0 : i + 100);
    b.envelope(kGeometryClass, aGeometryVersion, kPartId);
    // A version 2 geometry stores separate X and Y scales; version 1 stores one value for both.
    if (aGeometryVersion >= 2)
        b.f64(500).f64(400);
    else
        b.f64(500);
    // The first byte is the scale-set flag, read back as false; the two doubles are the core
    // offset 0.01 and core diameter 0.06.
    b.u8(0).f64(0.01).u8(1).f64(0.06).u8(1).u8(0);
    // Placed flag, three corner points, an i32 divider count of 1, then that divider; the count
    // therefore sits 4 bytes before the last 16-byte point.
    b.envelope(kDividersClass, aDividerVersion, kPartId).u8(aDividersPlaced ? 1 : 0);
    point(point(point(b, 10, 20), 110, 220), 110, 20);
    b.i32(1);
    point(b, 60, 120);
    return b;
}

void placeUFrame(TkImage& aImage, double x0, double y0, double x1, double y1)
{
    // Corners go top-left, top-right, bottom-right, bottom-left.
    aImage.UFrame()->Place({FPoint(x0, y0), FPoint(x1, y0), FPoint(x1, y1), FPoint(x0, y1)});
}

} // namespace

// setName keeps only the file part of a path, and the getters join the project folder, the Raw or
// Undistorted folder and that name with "/".
TEST(Image, FileNamesAreJoinedWithSlashAndOnlyForSafeNames)
{
    TkImage image(QStringLiteral("/data/Proj"));
    image.setName(QStringLiteral("/home/me/photos/tray.jpg"));
    EXPECT_EQ(image.Name(), QStringLiteral("tray.jpg"));
    EXPECT_EQ(image.getRawImageFileName(), QStringLiteral("/data/Proj/Raw/tray.jpg"));
    EXPECT_EQ(image.getUndistortedImageFileName(QStringLiteral("/other")),
              QStringLiteral("/other/Undistorted/tray.jpg"));
    EXPECT_EQ(image.getNumber(), 1);
    // An empty folder gives an empty path, not "/Raw/tray.jpg".
    EXPECT_EQ(image.getRawImageFileName(QString()), QString()); // no folder, no path

    // Names from records may be anything: they are kept, but never become paths.
    for (const char* name : {"", ".", "..", "a\\b.jpg", "../../etc/passwd"}) {
        // Splice a new name into the record: keep the first 52 bytes (class 16, version 4, image
        // identity 16, frame-dimension identity 16), then skip the old name's 4-byte length and 16
        // bytes of text.
        const QByteArray record = Bytes()
                                      .raw(imageRecord(3).left(16 + 4 + 16 + 16))
                                      .str(QString::fromLatin1(name))
                                      .raw(imageRecord(3).mid(16 + 4 + 16 + 16 + 4 + 16));
        TkImage loaded(QStringLiteral("/data/Proj"));
        loaded.LoadFromBytes(record);
        EXPECT_EQ(loaded.Name(), QString::fromLatin1(name));
        // A name like these is still loaded and kept, but both getters return an empty path and
        // the undistorted file is never looked for.
        EXPECT_EQ(loaded.getRawImageFileName(), QString()) << name;
        EXPECT_EQ(loaded.getUndistortedImageFileName(), QString()) << name;
        EXPECT_FALSE(loaded.UndistortedImageExists());
    }
}

// Every field of a version 3 record loads into its part and the save writes the same bytes back.
TEST(Image, Version3RecordIsReadAndWrittenByteForByte)
{
    TkImage image(QStringLiteral("/p"));
    image.LoadFromBytes(imageRecord(3));
    EXPECT_EQ(image.Name(), QStringLiteral("tray.jpg"));
    EXPECT_EQ(image.FrameDimIDGUID(), kGuid(kFrameDimId));
    EXPECT_TRUE(image.RFrame()->Placed());
    EXPECT_TRUE(image.RFrame()->Locked());
    // Point 7 of the raw frame was written as (8, 14).
    EXPECT_EQ(image.RFrame()->getPoints(7).X, 8.0);
    EXPECT_EQ(image.EFrame()->getPoints(1).Y, 220.0);
    EXPECT_EQ(image.Geometry()->XPixPerMetre(), 500.0);
    EXPECT_EQ(image.Geometry()->YPixPerMetre(), 400.0);
    EXPECT_FALSE(image.Geometry()->PixPerMetreSet());
    EXPECT_EQ(image.Geometry()->CoreOffsetM(), 0.01);
    EXPECT_EQ(image.Geometry()->CoreDiamM(), 0.06);
    EXPECT_EQ(image.Geometry()->CalibrationMode(), TkGeometry::cmCalculateObserverPosition);
    EXPECT_EQ(image.CoreTrayDividers()->getDividerCount(), 1);
    EXPECT_EQ(image.CoreTrayDividers()->getDividerPoint(0).Y, 120.0);
    // The opaque bytes travel unchanged.
    EXPECT_EQ(image.SaveToBytes().toHex(), imageRecord(3).toHex());
}

// Older records load, and the save always writes version 3, filling fields the older record lacked
// with zero bytes.
TEST(Image, OlderRecordsLoadAndAreWrittenAsVersion3)
{
    // Version 1 lacks both opaque fields, version 2 the block; both are written as zeros.
    for (quint32 version : {1u, 2u}) {
        TkImage image(QStringLiteral("/p"));
        image.LoadFromBytes(imageRecord(version));
        EXPECT_EQ(image.Name(), QStringLiteral("tray.jpg"));
        // For version 1 the expectation is the full record with all opaque bytes zero, its version
        // byte raised to 3 below.
        QByteArray expected = imageRecord(3, 2, 2, true, true);
        if (version == 2)
            expected =
                imageRecord(2).insert(imageRecord(2).indexOf(char(0x5A)) + 1, QByteArray(32, '\0'));
        expected[16] = 3;
        EXPECT_EQ(image.SaveToBytes().toHex(), expected.toHex()) << version;
    }
    // A version 1 geometry has one scale for both axes; its stored "set" byte wins.
    TkImage image(QStringLiteral("/p"));
    // A version 1 geometry with the single scale 500, which then serves for both axes.
    image.LoadFromBytes(imageRecord(3, 1));
    EXPECT_EQ(image.Geometry()->XPixPerMetre(), 500.0);
    EXPECT_EQ(image.Geometry()->YPixPerMetre(), 500.0);
    EXPECT_FALSE(image.Geometry()->PixPerMetreSet());
}

TEST(Image, DividersOfVersion1OrUnplacedBesideAnUndistortedFileArePlacedAnew)
{
    TempFolder folder;
    // Version 1: re-placed from the undistorted frame whatever its stored points.
    TkImage v1(folder.path());
    // A version 1 divider block is placed again from the undistorted frame (10, 20) to (110, 220):
    // with one divider it sits at the centre line x 60, halfway down at y 120, and the
    // bottom-right corner takes the frame's 220.
    v1.LoadFromBytes(imageRecord(3, 2, 1));
    const TkCoreTrayDividers* d = v1.CoreTrayDividers();
    EXPECT_TRUE(d->Placed());
    EXPECT_EQ(d->getDividerPoint(0).X, 60.0);
    EXPECT_EQ(d->getDividerPoint(0).Y, 120.0); // halfway down 20..220
    EXPECT_EQ(d->BottomRightCornerPoint().Y, 220.0);

    // Unplaced version 2: kept as stored without an undistorted file, placed with one.
    TkImage unplaced(folder.path());
    unplaced.LoadFromBytes(imageRecord(3, 2, 2, false));
    EXPECT_FALSE(unplaced.CoreTrayDividers()->Placed());
    // Writing the undistorted photo under the project folder is what makes the next load place the
    // unplaced dividers.
    dvtest::writePhoto(folder.file(QStringLiteral("Undistorted/tray.jpg")));
    TkImage withFile(folder.path());
    withFile.LoadFromBytes(imageRecord(3, 2, 2, false));
    EXPECT_TRUE(withFile.CoreTrayDividers()->Placed());
}

TEST(Image, StoredCountsAndNestedRecordsAreChecked)
{
    TkImage image(QStringLiteral("/p"));
    QByteArray tooMany = imageRecord(3);
    // The divider count is the i32 just before the last 16-byte point.
    const int countAt = tooMany.size() - 16 - 4;
    tooMany.replace(countAt, 4, QByteArray("\xE9\x03\x00\x00", 4)); // 1001 dividers
    // 1000 more points are appended so the stream holds enough bytes, and the load can only fail
    // on the count limit, not on running out of data.
    tooMany.append(QByteArray(16 * 1000, '\0'));
    EXPECT_EQ(testsupport::persistentError([&]() { image.LoadFromBytes(tooMany); }),
              QStringLiteral("Too many tray dividers."));

    QByteArray huge = imageRecord(3);
    huge.replace(countAt, 4, QByteArray("\xFF\xFF\xFF\x7F", 4)); // more than the bytes left
    EXPECT_EQ(testsupport::persistentError([&]() { image.LoadFromBytes(huge); }),
              QStringLiteral("Stream read error"));

    QByteArray newer = imageRecord(3);
    newer[16] = 4;
    // A record version that is too new throws the typed exception directly; a nested part's
    // too-new version instead surfaces with the part's class named.
    EXPECT_THROW(image.LoadFromBytes(newer), EkVersionTooNew);
    QByteArray newerGeometry = imageRecord(3);
    // Find the geometry envelope by its class identity bytes; 16 bytes past them is its version.
    const int geometryAt = newerGeometry.indexOf(Bytes().guid(kGeometryClass).data());
    newerGeometry[geometryAt + 16] = 3;
    EXPECT_EQ(testsupport::persistentError([&]() { image.LoadFromBytes(newerGeometry); }),
              QStringLiteral("Error loading class TkGeometry, Version is later than this "
                             "program can read."));
}

// Each part checks its indexes: the raw frame has points 0 to 7, the extent frame 0 to 1, the
// undistorted frame 0 to 3, and a new divider set has none.
TEST(Image, PointAndDividerIndexesAreChecked)
{
    TkImage image(QStringLiteral("/p"));
    // Returns the exception's message, or an empty string when the call throws nothing.
    const auto outOfBounds = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const EkException& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(outOfBounds([&]() { image.RFrame()->setPoints(8, pZero); }),
              QStringLiteral("List index out of bounds (8)"));
    EXPECT_EQ(outOfBounds([&]() { image.RFrame()->getPoints(-1); }),
              QStringLiteral("List index out of bounds (-1)"));
    EXPECT_FALSE(outOfBounds([&]() { image.EFrame()->setPoints(2, pZero); }).isEmpty());
    EXPECT_FALSE(outOfBounds([&]() { image.UFrame()->getPoints(4); }).isEmpty());
    EXPECT_EQ(outOfBounds([&]() { image.CoreTrayDividers()->getDividerPoint(0); }),
              QStringLiteral("List index out of bounds (0)"));
    EXPECT_FALSE(
        outOfBounds([&]() { image.CoreTrayDividers()->setDividerPoint(0, pZero); }).isEmpty());
    // 1002 channels need 1001 dividers, the same count the load refuses.
    EXPECT_EQ(outOfBounds([&]() { image.CoreTrayDividers()->setChannelCount(1002); }),
              QStringLiteral("Too many tray dividers."));
}

TEST(Image, RawFrameHandles)
{
    TkRFrame frame;
    Listener heard(&frame);
    // Placing at one point puts all eight points there and locks the frame.
    frame.Place(FPoint(10, 10));
    EXPECT_TRUE(frame.Placed());
    EXPECT_TRUE(frame.Locked());
    // Locked: the bottom-right handle keeps a rectangle anchored at point 0.
    frame.setPoints(4, FPoint(30, 20));
    const TkFPointArray8 p = frame.PointsArray();
    EXPECT_EQ(p[2].X, 30.0);
    EXPECT_EQ(p[2].Y, 10.0);
    EXPECT_EQ(p[6].X, 10.0);
    EXPECT_EQ(p[6].Y, 20.0);
    EXPECT_EQ(p[3].X, 30.0);
    EXPECT_EQ(p[3].Y, 15.0);
    EXPECT_EQ(p[7].X, 10.0);
    EXPECT_EQ(p[7].Y, 15.0);
    EXPECT_TRUE(frame.Locked());
    // Dragged left of and above point 0 it collapses onto point 0.
    frame.setPoints(4, FPoint(0, 0));
    for (const RkFPoint& q : frame.PointsArray())
        EXPECT_TRUE(q.X == 10.0 && q.Y == 10.0);
    // Three notifications: the Place and the two setPoints calls.
    EXPECT_EQ(heard.count, 3);

    // A midpoint unlocks and moves alone; a corner then moves its two midpoints.
    frame.setPoints(4, FPoint(30, 20));
    // Moving a midpoint unlocks the frame and moves only that point.
    frame.setPoints(3, FPoint(40, 15));
    EXPECT_FALSE(frame.Locked());
    EXPECT_EQ(frame.getPoints(3).X, 40.0);
    EXPECT_EQ(frame.getPoints(2).X, 30.0);
    // Corner 6 moves to (0, 40), so midpoint 5 becomes ((30 + 0) / 2, (20 + 40) / 2) = (15, 30)
    // and midpoint 7 becomes ((0 + 10) / 2, (40 + 10) / 2) = (5, 25).
    frame.setPoints(6, FPoint(0, 40));
    EXPECT_EQ(frame.getPoints(5).X, 15.0); // between 4 (30, 20) and 6 (0, 40)
    EXPECT_EQ(frame.getPoints(5).Y, 30.0);
    EXPECT_EQ(frame.getPoints(7).X, 5.0); // between 6 and 0 (10, 10)
    EXPECT_EQ(frame.getPoints(7).Y, 25.0);
    EXPECT_FALSE(frame.Locked());
}

TEST(Image, ExtentFrameKeepsPoint0BelowPoint1)
{
    TkEFrame frame;
    frame.Place({FPoint(10, 2), FPoint(20, 20)});
    // Point 0 is (10, 2): X 5 would put point 1 left of it and is raised to 10, while Y 5 is
    // already below 2 and stays.
    frame.setPoints(1, FPoint(5, 5));
    EXPECT_EQ(frame.getPoints(1).X, 10.0);
    EXPECT_EQ(frame.getPoints(1).Y, 5.0);
    // Now point 1 is (10, 5): X 50 would pass it and drops to 10, while Y 1 is above 5 and stays.
    frame.setPoints(0, FPoint(50, 1));
    EXPECT_EQ(frame.getPoints(0).X, 10.0); // gives way to point 1
    EXPECT_EQ(frame.getPoints(0).Y, 1.0);
}

TEST(Image, FrameDimensionGivesTheScalesAndAMissingOneKeepsThem)
{
    TkLogFormat logFormat;
    TkFrameDim* frame =
        logFormat.FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.1);
    TkFrameDim* flat = logFormat.FrameDimContainer()->AddFrame(QStringLiteral("flat"), 1.0, 0, 0);
    TkImage image(QStringLiteral("/p"));
    // An undistorted frame 1000 pixels wide and 500 high; with frame sizes 1.0 and 0.5 both scales
    // come out at 1000 pixels per metre.
    placeUFrame(image, 100, 50, 1100, 550);
    Listener heard(&image);
    image.setFrameDim(frame);
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(image.FrameDimIDGUID(), frame->IDGUID());
    EXPECT_EQ(image.Geometry()->XPixPerMetre(), 1000.0);
    EXPECT_EQ(image.Geometry()->YPixPerMetre(), 1000.0);
    EXPECT_FALSE(image.Geometry()->PixPerMetreSet());
    // Whether the image can be undistorted follows whether the raw frame is placed.
    EXPECT_TRUE(image.CanUndistort() == image.RFrame()->Placed());

    // A hook-up that finds no frame dimension keeps the scales (and the identity); the
    // observer goes back where a load that finds none leaves it.
    image.Geometry()->setPixPerMetre(1000.0);
    ASSERT_EQ(image.Geometry()->ObserverPositionM().Z, -2.0);
    // A null frame dimension clears the pointer but keeps scales and identity, and puts the
    // observer back to Z 0.
    image.setFrameDim(nullptr);
    EXPECT_EQ(image.FrameDim(), nullptr);
    EXPECT_EQ(image.Geometry()->XPixPerMetre(), 1000.0);
    EXPECT_EQ(image.FrameDimIDGUID(), frame->IDGUID());
    EXPECT_EQ(image.Geometry()->ObserverPositionM().Z, 0.0);

    // Sizes that are not positive zero them; the observer keeps its place.
    image.setFrameDim(frame);
    const RkVector observer = image.Geometry()->ObserverPositionM();
    ASSERT_EQ(observer.Z, -2.0);
    // Zero sizes give zero scales; the image keeps the previous frame dimension's identity.
    image.setFrameDim(flat);
    EXPECT_EQ(image.Geometry()->XPixPerMetre(), 0.0);
    EXPECT_EQ(image.Geometry()->YPixPerMetre(), 0.0);
    EXPECT_EQ(image.FrameDimIDGUID(), frame->IDGUID());
    EXPECT_EQ(image.Geometry()->ObserverPositionM().X, observer.X);

    // A frame dimension that goes is forgotten; its identity stays for a later hook-up.
    image.setFrameDim(frame);
    // Removing the frame dimension from its container clears the image's pointer.
    logFormat.FrameDimContainer()->RemoveFrame(frame);
    EXPECT_EQ(image.FrameDim(), nullptr);
    EXPECT_FALSE(image.FrameDimIDGUID().isNull());
}

TEST(Image, ObserverIsFixedOrCalculatedFromTheFrames)
{
    TkLogFormat logFormat;
    TkFrameDim* frame =
        logFormat.FrameDimContainer()->AddFrame(QStringLiteral("tray"), 1.0, 0.5, 0.2);
    TkImage image(QStringLiteral("/p"));
    TkGeometry& g = *image.Geometry();
    EXPECT_EQ(g.CalibrationMode(), TkGeometry::cmUseFixedObserverPosition);
    placeUFrame(image, 100, 100, 1100, 600);
    image.setFrameDim(frame);
    // With the frame dimension set but no scale, the fixed observer is not placed yet and Z stays
    // 0.
    EXPECT_EQ(g.ObserverPositionM().Z, 0.0); // the scale is not set yet
    g.setPixPerMetre(1000.0);
    EXPECT_EQ(g.ObserverPositionM().X, 1.0);
    EXPECT_EQ(g.ObserverPositionM().Y, 1.0);
    EXPECT_EQ(g.ObserverPositionM().Z, -2.0);

    // Extent equal to the undistorted corners: no perspective to work from, fixed position.
    g.setCalibrationMode(TkGeometry::cmCalculateObserverPosition);
    // An extent equal to the undistorted corners leaves no offset between frames to compute from,
    // so the fixed position remains.
    image.EFrame()->Place({FPoint(100, 100), FPoint(1100, 600)});
    EXPECT_EQ(g.ObserverPositionM().Z, -2.0);

    // Extent 0..1200 x 0..700: x1 0, x2 1.2, dx1 dx2 0.1; y1 0, y2 0.7, dy1 dy2 0.1.
    image.EFrame()->Place({FPoint(0, 0), FPoint(1200, 700)});
    // The observer sits over the extent's centre: (0 + 1.2) / 2 = 0.6 and (0 + 0.7) / 2 = 0.35,
    // with Z = 0.6 × -0.2 / 0.1 = -1.2.
    EXPECT_NEAR(g.ObserverPositionM().X, 0.6, 1e-12);
    EXPECT_NEAR(g.ObserverPositionM().Y, 0.35, 1e-12);
    EXPECT_NEAR(g.ObserverPositionM().Z, (1.2 - 0.6) * -0.2 / 0.1, 1e-12);
}

TEST(Image, PixelsToMetresNeedAPositiveFiniteScale)
{
    TkImage image(QStringLiteral("/p"));
    TkGeometry& g = *image.Geometry();
    // Such scales come from records and frame dimensions (the setter refuses them).
    for (double scale : {0.0, -5.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        // storeScales writes the value without the check setPixPerMetre makes.
        g.storeScales(scale, scale);
        try {
            g.ImagePointToRWVectorM(FPoint(10, 10));
            ADD_FAILURE() << scale;
        } catch (const EkException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Image scale not set."));
        }
        EXPECT_THROW(g.ImagePointToCylinderAxisPlaneM(FPoint(1, 1)), EkException);
    }
    g.setPixPerMetre(200.0);
    const RkVector v = g.ImagePointToRWVectorM(FPoint(100, 50));
    // At 200 pixels per metre the point (100, 50) is (0.5, 0.25) metres.
    EXPECT_EQ(v.X, 0.5);
    EXPECT_EQ(v.Y, 0.25);

    // The sight line from the fixed observer (1, 1, -2) through (0.5, 0.25, 0) projects back.
    TkLogFormat logFormat;
    image.setFrameDim(logFormat.FrameDimContainer()->AddFrame(QStringLiteral("t"), 1, 1, 0.1));
    image.Geometry()->setPixPerMetre(200.0);
    const RkFPoint back = g.RWVectorMToImagePoint(v);
    EXPECT_NEAR(back.X, 100.0, 1e-9);
    EXPECT_NEAR(back.Y, 50.0, 1e-9);
    g.setCoreDiamM(0.06);
    const RkVector onAxis = g.ImagePointToCylinderAxisPlaneM(FPoint(100, 50));
    // With a core diameter of 0.06 the point on the axis plane lies at Z 0.03, half the diameter.
    EXPECT_NEAR(onAxis.Z, 0.03, 1e-12);
}

TEST(Image, DividersSplitTheTrayIntoEqualChannels)
{
    TkImage image(QStringLiteral("/p"));
    // A tray 100 wide and 300 high.
    placeUFrame(image, 0, 0, 100, 300);
    TkCoreTrayDividers& d = *image.CoreTrayDividers();
    Listener heard(&d);
    // Three channels need two dividers, on the centre line x 50 at a third and two thirds of the
    // height: y 100 and 200.
    d.setChannelCount(3);
    EXPECT_EQ(heard.count, 1);
    ASSERT_EQ(d.getDividerCount(), 2);
    EXPECT_EQ(d.getDividerPoint(0).X, 50.0);
    EXPECT_EQ(d.getDividerPoint(0).Y, 100.0);
    EXPECT_EQ(d.getDividerPoint(1).Y, 200.0);
    EXPECT_EQ(d.GetChannel(FPoint(5, 50)), 0);
    EXPECT_EQ(d.GetChannel(FPoint(5, 150)), 1);
    EXPECT_EQ(d.GetChannel(FPoint(5, 299)), 2);
    // By channel, then by X.
    EXPECT_EQ(d.ComparePoints(FPoint(90, 50), FPoint(10, 150)), -1);
    EXPECT_EQ(d.ComparePoints(FPoint(90, 150), FPoint(10, 160)), 1);
    EXPECT_EQ(d.ComparePoints(FPoint(10, 150), FPoint(10, 190)), 0);

    d.setChannelCount(3); // placed with that count already: nothing
    EXPECT_EQ(heard.count, 1);

    // A divider stays between its neighbours on the centre line.
    d.setDividerPoint(0, FPoint(7, 250));
    // Divider 0 must stay between the top edge and divider 1 at 200, so 250 drops to 200, and X is
    // forced back to the centre line.
    EXPECT_EQ(d.getDividerPoint(0).X, 50.0);
    EXPECT_EQ(d.getDividerPoint(0).Y, 200.0);
    d.setDividerPoint(1, FPoint(0, 900));
    // Divider 1 is held at the bottom edge, 300.
    EXPECT_EQ(d.getDividerPoint(1).Y, 300.0);

    // A bottom-right corner above the top edge moves onto the edge: channels of height 0.
    d.setBottomRightCornerPoint(FPoint(100, -50));
    // Y -50 lies above the top edge 0, so the corner moves to 0 and the divider below it follows.
    EXPECT_EQ(d.BottomRightCornerPoint().Y, 0.0);
    EXPECT_EQ(d.getDividerPoint(1).Y, 0.0);

    d.setChannelCount(1);
    // One channel needs no divider, so every point falls in channel 0.
    EXPECT_EQ(d.getDividerCount(), 0);
    EXPECT_EQ(d.GetChannel(FPoint(5, 250)), 0);
}

TEST(Image, UnplacedDividersCompareByRowsOneCoreDiameterHigh)
{
    TkImage image(QStringLiteral("/p"));
    image.Geometry()->setPixPerMetre(500.0);
    // 0.06 m at 500 pixels per metre gives rows 30 pixels high.
    image.Geometry()->setCoreDiamM(0.06); // 30 pixels
    const TkCoreTrayDividers& d = *image.CoreTrayDividers();
    EXPECT_EQ(d.ComparePoints(FPoint(50, 100), FPoint(20, 110)), 1); // same row: by X
    EXPECT_EQ(d.ComparePoints(FPoint(20, 100), FPoint(50, 110)), -1);
    // 100 and 110 fall in one row and compare by X; 131 lies in the next row, so it comes later
    // whatever its X.
    EXPECT_EQ(d.ComparePoints(FPoint(50, 100), FPoint(20, 131)), -1); // next row
    EXPECT_EQ(d.ComparePoints(FPoint(20, 131), FPoint(50, 100)), 1);
}

TEST(Image, ChangeNameMovesBothFilesOrNothing)
{
    TempFolder folder;
    const QString raw = folder.file(QStringLiteral("Raw/a.jpg"));
    const QString undistorted = folder.file(QStringLiteral("Undistorted/a.jpg"));
    dvtest::writePhoto(raw);
    dvtest::writePhoto(undistorted, 4, 4);
    const QByteArray rawBytes = testsupport::readFile(raw);
    TkImage image(folder.path());
    image.setName(QStringLiteral("a.jpg"));
    Listener heard(&image);

    // Both the raw and undistorted files are renamed, with one notification.
    image.ChangeName(QStringLiteral("b.jpg"));
    EXPECT_EQ(heard.count, 1);
    EXPECT_FALSE(QFile::exists(raw));
    EXPECT_FALSE(QFile::exists(undistorted));
    EXPECT_EQ(testsupport::readFile(folder.file(QStringLiteral("Raw/b.jpg"))), rawBytes);
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Undistorted/b.jpg"))));

    // A file of the new name stops it before anything is touched.
    dvtest::writePhoto(folder.file(QStringLiteral("Undistorted/c.jpg")));
    try {
        image.ChangeName(QStringLiteral("c.jpg"));
        ADD_FAILURE();
    } catch (const EkException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Undistorted image file already exists!"));
    }
    EXPECT_EQ(image.Name(), QStringLiteral("b.jpg"));
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Raw/b.jpg"))));
    EXPECT_EQ(heard.count, 1);

    // The second move fails (an entry of that name, a dangling link, is in the way): the
    // first is undone, nothing is deleted and the name stays.
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("nowhere")),
                            folder.file(QStringLiteral("Undistorted/d.jpg"))));
    EXPECT_THROW(image.ChangeName(QStringLiteral("d.jpg")), EkFile);
    EXPECT_EQ(image.Name(), QStringLiteral("b.jpg"));
    EXPECT_EQ(testsupport::readFile(folder.file(QStringLiteral("Raw/b.jpg"))), rawBytes);
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Raw/d.jpg"))));
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Undistorted/b.jpg"))));

    // A name that cannot be a path is refused and moves nothing.
    EXPECT_THROW(image.ChangeName(QStringLiteral("../escape.jpg")), EkException);
    EXPECT_EQ(image.Name(), QStringLiteral("b.jpg"));
    EXPECT_EQ(testsupport::readFile(folder.file(QStringLiteral("Raw/b.jpg"))), rawBytes);
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("escape.jpg"))));
}

TEST(Image, CopiesIntoTheProjectFoldersAndOntoItselfKeepTheFile)
{
    TempFolder folder;
    const QString source = folder.file(QStringLiteral("camera/t.jpg"));
    dvtest::writePhoto(source);
    const QByteArray bytes = testsupport::readFile(source);
    TkImage image(folder.file(QStringLiteral("proj")));
    image.setName(source);
    image.CopyRawFileToRawFolder(source);
    EXPECT_EQ(testsupport::readFile(image.getRawImageFileName()), bytes);
    // Copying the raw file onto itself leaves its bytes intact.
    image.CopyRawFileToRawFolder(image.getRawImageFileName()); // onto itself
    EXPECT_EQ(testsupport::readFile(image.getRawImageFileName()), bytes);
    // A missing source is not reported as an error; the only trace is that no undistorted file
    // exists.
    image.CopyUndistortedFileToUndistortedFolder(folder.file(QStringLiteral("missing.jpg")));
    EXPECT_FALSE(image.UndistortedImageExists()); // a failed copy is not reported

    // Another project folder gets copies; the old files stay.
    QDir().mkpath(folder.file(QStringLiteral("moved/Raw")));
    image.setProjectPath(folder.file(QStringLiteral("moved")));
    EXPECT_EQ(image.ProjectPath(), folder.file(QStringLiteral("moved")));
    EXPECT_EQ(testsupport::readFile(folder.file(QStringLiteral("moved/Raw/t.jpg"))), bytes);
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("proj/Raw/t.jpg"))));
}

TEST(Image, PhotographsAreReadAsStoredAndLargeOnesToo)
{
    TempFolder folder;
    TkImage image(folder.path());
    image.setName(QStringLiteral("t.jpg"));
    QImage picture;
    // A missing file and a file that does not decode both give false, not an exception.
    EXPECT_FALSE(image.GetRawImageAsJPEG(picture)); // missing
    QDir().mkpath(folder.file(QStringLiteral("Raw")));
    testsupport::writeFile(image.getRawImageFileName(), QByteArray("not a jpeg"));
    EXPECT_FALSE(image.GetRawImageAsJPEG(picture)); // undecodable
    dvtest::writePhoto(image.getRawImageFileName(), 12, 7);
    ASSERT_TRUE(image.GetRawImageAsJPEG(picture));
    EXPECT_EQ(picture.size(), QSize(12, 7));

    // Above 32 megapixels the reader's default allocation limit would refuse the photo.
    dvtest::writePhoto(folder.file(QStringLiteral("big.jpg")), 6000, 5600);
    ASSERT_TRUE(TkImage::loadJPEG(picture, folder.file(QStringLiteral("big.jpg"))));
    EXPECT_EQ(picture.size(), QSize(6000, 5600));
}
