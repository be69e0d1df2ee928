// Reading photographs: a photograph the decoder finds damaged or whose coded data ends before
// the picture is complete is not read (a file cut short would otherwise come back whole with an
// invented remainder), whatever its coding; large photographs are read within one cap of the
// program's without touching the image reader's process-wide limit, and a file too small for
// the size its header declares, or whose header fails, is refused before the picture is
// allocated and before the rest of the file is read.
#include "drevant/images/tk_image.h"

#include "drevant/base/tk_photograph_reader.h"
#include "dv_test_project.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// A JPEG whose pixels all differ from their neighbours, so that its data cannot be skipped.
QByteArray patternJpeg(int aWidth, int aHeight)
{
    QImage image(aWidth, aHeight, QImage::Format_RGB32);
    for (int y = 0; y < aHeight; ++y)
        for (int x = 0; x < aWidth; ++x)
            image.setPixel(x, y, qRgb(x * 7 & 255, y * 5 & 255, (x ^ y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A JPEG of aImage from the program's image writer.
QByteArray jpegOf(const QImage& aImage, bool aProgressive = false, int aQuality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(aQuality);
    writer.setProgressiveScanWrite(aProgressive);
    writer.write(aImage);
    return bytes;
}

// A picture of aWidth x aHeight pixels of noise, which a JPEG cannot make much smaller.
QImage noise(int aWidth, int aHeight)
{
    QImage image(aWidth, aHeight, QImage::Format_RGB32);
    quint32 seed = 1;
    for (int y = 0; y < aHeight; ++y)
        for (int x = 0; x < aWidth; ++x) {
            seed = seed * 1103515245 + 12345;
            image.setPixel(x, y, seed >> 8);
        }
    return image;
}

// One of the photographs in data/photographs (see its README).
QByteArray fixture(const char* aName)
{
    return testsupport::readFile(QStringLiteral(QUILLON_TEST_DATA "/photographs/") +
                                 QLatin1String(aName));
}

// Where the segments of aJpeg's markers start (at their 0xFF), up to its first scan's data,
// then those of the markers between the scans; -1 for the end of the list.
std::vector<qsizetype> markers(const QByteArray& aJpeg)
{
    std::vector<qsizetype> found;
    const auto* b = reinterpret_cast<const unsigned char*>(aJpeg.constData());
    qsizetype i = 2;
    while (i + 3 < aJpeg.size()) {
        found.push_back(i);
        const int marker = b[i + 1];
        if (marker == 0xD9)
            break;
        i += 2 + (b[i + 2] << 8 | b[i + 3]);
        if (marker != 0xDA)
            continue;
        // The scan's data: to the next marker that is not a stuffed zero or a restart marker.
        while (i + 1 < aJpeg.size() &&
               !(b[i] == 0xFF && b[i + 1] != 0x00 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
            ++i;
    }
    return found;
}

// The offset of the segment of aJpeg's last marker aMarker (its 0xFF); -1 when it has none.
qsizetype lastMarker(const QByteArray& aJpeg, int aMarker)
{
    qsizetype last = -1;
    for (const qsizetype at : markers(aJpeg))
        if (static_cast<unsigned char>(aJpeg[at + 1]) == aMarker)
            last = at;
    return last;
}

// Where the data of aJpeg's last scan starts.
qsizetype lastScanData(const QByteArray& aJpeg)
{
    const qsizetype sos = lastMarker(aJpeg, 0xDA);
    return sos + 2 +
           (static_cast<unsigned char>(aJpeg[sos + 2]) << 8 |
            static_cast<unsigned char>(aJpeg[sos + 3]));
}

const QByteArray kEndMarker("\xFF\xD9", 2);

// aJpeg cut at aAt, its end marker put back.
QByteArray cutAt(const QByteArray& aJpeg, qsizetype aAt)
{
    return aJpeg.left(aAt) + kEndMarker;
}

// aJpeg with the size in its frame header replaced.
QByteArray claimingSize(QByteArray aJpeg, int aWidth, int aHeight)
{
    qsizetype sof = -1;
    for (const int marker : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA})
        sof = std::max(sof, lastMarker(aJpeg, marker));
    if (sof < 0)
        return QByteArray();
    aJpeg[sof + 5] = char(aHeight >> 8);
    aJpeg[sof + 6] = char(aHeight & 0xFF);
    aJpeg[sof + 7] = char(aWidth >> 8);
    aJpeg[sof + 8] = char(aWidth & 0xFF);
    return aJpeg;
}

quint32 crc32(const QByteArray& aBytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char c : aBytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A small PNG whose image header (with its check sum made to fit) claims aWidth x aHeight.
QByteArray pngClaiming(int aWidth, int aHeight)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    noise(16, 16).save(&buffer, "PNG");
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = char(aWidth >> (24 - 8 * i));
        bytes[20 + i] = char(aHeight >> (24 - 8 * i));
    }
    const quint32 crc = crc32(bytes.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char(crc >> (24 - 8 * i));
    return bytes;
}

// The bytes this process has read from files so far.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

TEST(PhotoDecoding, APhotographTheDecoderFindsDamagedIsNotRead)
{
    TempFolder folder;
    const QByteArray whole = patternJpeg(64, 48);
    ASSERT_TRUE(whole.endsWith(QByteArray("\xFF\xD9", 2)));
    const struct {
        const char* name;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"whole", whole, true},
        {"cut in half", whole.left(whole.size() / 2), false},
        {"without its end marker", whole.left(whole.size() - 2), false},
        {"data overwritten",
         whole.left(whole.size() / 2) + QByteArray(40, '\xFF') + whole.mid(whole.size() / 2 + 40),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder.file(QStringLiteral("t.jpg"));
        writeFile(file, c.bytes);
        QImage picture;
        EXPECT_EQ(TkImage::loadJPEG(picture, file), c.readable);
        if (c.readable) {
            EXPECT_EQ(picture.size(), QSize(64, 48));
        }
    }
}

TEST(PhotoDecoding, LargePhotographsAreReadWithoutTouchingTheProcessWideLimit)
{
    TempFolder folder;
    const int limit = QImageReader::allocationLimit();
    // 134 megabytes decoded: above the reader's own default limit, within the program's cap.
    dvtest::writePhoto(folder.file(QStringLiteral("big.jpg")), 6000, 5600);
    QImage picture;
    ASSERT_TRUE(TkImage::loadJPEG(picture, folder.file(QStringLiteral("big.jpg"))));
    EXPECT_EQ(picture.size(), QSize(6000, 5600));
    EXPECT_EQ(QImageReader::allocationLimit(), limit);
}

TEST(PhotoDecoding, ASmallFileClaimingAHugePictureIsRefusedBeforeItIsAllocated)
{
    // Files of a few hundred bytes whose headers claim 3.4 gigabytes (beyond the program's cap)
    // and 1 gigabyte (within it, but more than their bytes can hold).
    TempFolder folder;
    const int limit = QImageReader::allocationLimit();
    for (const int side : {30000, 16000}) {
        SCOPED_TRACE(side);
        const QByteArray claiming = claimingSize(patternJpeg(16, 16), side, side);
        ASSERT_FALSE(claiming.isEmpty());
        ASSERT_LT(claiming.size(), 1000);
        const QString file = folder.file(QStringLiteral("claims.jpg"));
        writeFile(file, claiming);
        QImage picture;
        QString error;
        EXPECT_FALSE(kDecodePhotograph(file, picture, error));
        EXPECT_TRUE(error.contains(QStringLiteral("%1 x %1 pixels").arg(side)))
            << error.toStdString();
        EXPECT_FALSE(TkImage::loadJPEG(picture, file));
        EXPECT_TRUE(picture.isNull());
    }
    EXPECT_EQ(QImageReader::allocationLimit(), limit);
}

TEST(PhotoDecoding, AJpegWhoseCodedDataEndsBeforeThePictureIsCompleteIsNotReadWhateverItsCoding)
{
    TempFolder folder;
    const QByteArray baseline = patternJpeg(64, 48);
    const QImage grey = noise(64, 48).convertToFormat(QImage::Format_Grayscale8);
    const QByteArray progressive = jpegOf(noise(64, 48), true);
    const QByteArray arithmetic = fixture("arithmetic.jpg");
    const QByteArray arithmeticProgressive = fixture("arithmetic-progressive.jpg");
    const QByteArray restarts = fixture("arithmetic-restarts.jpg");
    const QByteArray arithmeticCmyk = fixture("arithmetic-cmyk.jpg");
    for (const QByteArray* whole :
         {&baseline, &progressive, &arithmetic, &arithmeticProgressive, &restarts, &arithmeticCmyk})
        ASSERT_TRUE(whole->endsWith(kEndMarker));
    ASSERT_GT(lastMarker(progressive, 0xDA), lastMarker(progressive, 0xC2) + 100);
    const qsizetype lastRestart = restarts.lastIndexOf(QByteArray("\xFF\xD1", 2));
    ASSERT_GT(lastRestart, lastScanData(restarts));
    const auto halfOfLastScan = [](const QByteArray& aJpeg) {
        return cutAt(aJpeg, (lastScanData(aJpeg) + aJpeg.size() - 2) / 2);
    };
    const struct {
        const char* name;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"baseline", baseline, true},
        {"baseline with bytes after its end marker", baseline + QByteArray(1000, '\x5A'), true},
        {"grey", jpegOf(grey), true},
        {"progressive", progressive, true},
        {"CMYK", fixture("cmyk.jpg"), true},
        {"arithmetic", arithmetic, true},
        {"arithmetic, progressive", arithmeticProgressive, true},
        {"arithmetic, with restart markers", restarts, true},
        {"arithmetic, CMYK", arithmeticCmyk, true},
        {"baseline cut in half, end marker put back", cutAt(baseline, baseline.size() / 2), false},
        {"progressive cut before its last scan", cutAt(progressive, lastMarker(progressive, 0xDA)),
         false},
        {"arithmetic, cut in half", cutAt(arithmetic, arithmetic.size() / 2), false},
        {"arithmetic, cut after three quarters", cutAt(arithmetic, arithmetic.size() * 3 / 4),
         false},
        {"arithmetic, progressive, its last scan cut in half",
         halfOfLastScan(arithmeticProgressive), false},
        {"arithmetic, progressive, cut before its last scan",
         cutAt(arithmeticProgressive, lastMarker(arithmeticProgressive, 0xDA)), false},
        {"arithmetic, CMYK, cut in half", cutAt(arithmeticCmyk, arithmeticCmyk.size() / 2), false},
        {"arithmetic, with restart markers, cut before its last interval",
         cutAt(restarts, lastRestart), false},
        {"arithmetic, with restart markers, cut early in its last interval",
         cutAt(restarts, lastRestart + 2 + (restarts.size() - lastRestart) / 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder.file(QStringLiteral("t.jpg"));
        writeFile(file, c.bytes);
        QImage picture;
        QString error;
        EXPECT_EQ(kDecodePhotograph(file, picture, error), c.readable) << error.toStdString();
        if (c.readable)
            EXPECT_EQ(picture.size(), QSize(64, 48));
        else
            EXPECT_TRUE(picture.isNull());
    }
}

TEST(PhotoDecoding, AFileTooSmallForTheSizeItsHeaderDeclaresIsRefusedWhateverItsCoding)
{
    // Each would pass the decoder's own checks far enough to allocate a picture of a gigabyte
    // and more before it failed (or, arithmetic coding, be read whole with invented pixels).
    TempFolder folder;
    const QByteArray huffman = jpegOf(noise(360, 340));
    ASSERT_GT(huffman.size(), 100'000);
    ASSERT_LT(huffman.size(), 200'000);
    const int limit = QImageReader::allocationLimit();
    const struct {
        const char* name;
        QByteArray bytes;
        int side;
    } cases[] = {
        {"Huffman-coded JPEG", claimingSize(huffman, 16000, 16000), 16000},
        {"arithmetic-coded JPEG", claimingSize(fixture("arithmetic.jpg"), 16000, 16000), 16000},
        {"arithmetic-coded JPEG, larger", claimingSize(fixture("arithmetic.jpg"), 22000, 22000),
         22000},
        {"progressive arithmetic-coded JPEG",
         claimingSize(fixture("arithmetic-progressive.jpg"), 16000, 16000), 16000},
        {"PNG", pngClaiming(20000, 20000), 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString file = folder.file(QStringLiteral("claims"));
        writeFile(file, c.bytes);
        QImage picture;
        QString error;
        EXPECT_FALSE(kDecodePhotograph(file, picture, error));
        EXPECT_TRUE(error.contains(QStringLiteral("cannot hold %1 x %1 pixels").arg(c.side)))
            << error.toStdString();
        EXPECT_TRUE(picture.isNull());
    }
    EXPECT_EQ(QImageReader::allocationLimit(), limit);
}

TEST(PhotoDecoding, AFileWhoseHeaderFailsIsNotReadOnPastIt)
{
    // 256 megabytes each, all but the header a hole in the file that takes no room on the disk.
    TempFolder folder;
    QImage warmUp;
    dvtest::writePhoto(folder.file(QStringLiteral("small.jpg")));
    ASSERT_TRUE(TkImage::loadJPEG(warmUp, folder.file(QStringLiteral("small.jpg"))));
    if (bytesRead() < 0)
        GTEST_SKIP() << "The system does not count the bytes a process reads.";
    const qint64 size = qint64(256) << 20;
    const struct {
        const char* name;
        QByteArray header;
    } cases[] = {
        {"a JPEG claiming more pixels than the cap allows",
         claimingSize(patternJpeg(16, 16), 30000, 30000)},
        {"a PNG claiming more pixels than the cap allows", pngClaiming(30000, 30000)},
        {"a JPEG whose markers are damaged", QByteArray("\xFF\xD8\xFF\xE0\x00\x01", 6)},
        {"a file that is no photograph", QByteArray("BM\x36\x00\x00\x10", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder.file(QStringLiteral("large"));
        writeFile(file, c.header);
        ASSERT_TRUE(QFile::resize(file, size));
        QImage picture;
        QString error;
        const qint64 before = bytesRead();
        EXPECT_FALSE(kDecodePhotograph(file, picture, error));
        EXPECT_LT(bytesRead() - before, 4 << 20) << error.toStdString();
        QFile::remove(file);
    }
}
