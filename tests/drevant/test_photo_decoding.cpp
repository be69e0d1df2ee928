// Reading photographs: a photograph the decoder finds damaged is not read (a file cut short
// would otherwise come back whole with a grey remainder), whatever the logging settings say, nor
// is one whose scans leave part of the picture uncoded, which is told from the scans' headers
// before anything is decoded; a bad Huffman code is found wherever it stands in the coded data;
// arithmetic-coded JPEGs, and forms the decoder cannot read, are refused with a message that
// says so and why; large photographs are read within one cap of the program's, which counts
// everything the decoder allocates, without touching the image reader's process-wide limit; a
// file too small for the size its header declares, counting only the bytes of its scans, or
// whose header fails, is refused before the picture is allocated and before the rest of the
// file is read; a device that fails while it is read, and a legal picture of more scans than the
// program reads, make a photograph that cannot be read, not a damaged one; and what cameras write
// around their pictures reads as the picture itself.
#include "drevant/images/tk_image.h"

#include "drevant/base/tk_photograph_reader.h"
#include "drevant/base/tk_photograph_structure.h"
#include "dv_test_project.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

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
QByteArray jpegOf(const QImage& aImage)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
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

// How the JPEG library's compressor codes a picture; what is not set is the library's default.
struct JpegRecipe {
    bool Progressive = false; // the library's progressive script
    bool Arithmetic = false;
    int RestartInterval = 0; // in MCUs
    std::vector<jpeg_scan_info> Script;
    std::vector<std::pair<int, int>> Sampling; // per component: horizontal, vertical

    JpegRecipe& progressive()
    {
        Progressive = true;
        return *this;
    }
    JpegRecipe& arithmetic()
    {
        Arithmetic = true;
        return *this;
    }
    JpegRecipe& restarts(int aInterval)
    {
        RestartInterval = aInterval;
        return *this;
    }
    JpegRecipe& script(std::vector<jpeg_scan_info> aScript)
    {
        Script = std::move(aScript);
        return *this;
    }
    JpegRecipe& sampling(std::vector<std::pair<int, int>> aSampling)
    {
        Sampling = std::move(aSampling);
        return *this;
    }
};

[[noreturn]] void libraryFailed(j_common_ptr aInfo)
{
    char message[JMSG_LENGTH_MAX];
    aInfo->err->format_message(aInfo, message);
    std::fprintf(stderr, "The test's JPEG library failed: %s\n", message);
    std::abort();
}

// aImage (grey or RGB32) coded by the JPEG library at quality 90 as aRecipe says.
QByteArray encodeJpeg(const QImage& aImage, const JpegRecipe& aRecipe)
{
    const bool grey = aImage.format() == QImage::Format_Grayscale8;
    const QImage image = grey ? aImage : aImage.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    errors.error_exit = libraryFailed;
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = static_cast<JDIMENSION>(image.width());
    info.image_height = static_cast<JDIMENSION>(image.height());
    info.input_components = grey ? 1 : 4;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (aRecipe.Progressive)
        jpeg_simple_progression(&info);
    if (!aRecipe.Script.empty()) {
        info.scan_info = aRecipe.Script.data();
        info.num_scans = static_cast<int>(aRecipe.Script.size());
    }
    info.arith_code = aRecipe.Arithmetic ? TRUE : FALSE;
    info.restart_interval = static_cast<unsigned int>(aRecipe.RestartInterval);
    for (std::size_t c = 0; c < aRecipe.Sampling.size(); ++c) {
        info.comp_info[c].h_samp_factor = aRecipe.Sampling[c].first;
        info.comp_info[c].v_samp_factor = aRecipe.Sampling[c].second;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uchar*>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
    std::free(out);
    return bytes;
}

// A progressive script that codes each coefficient in aPasses scans of successive approximation,
// every AC coefficient of each of aComponents components in scans of its own: aPasses x (1 + 63
// x aComponents) scans.
std::vector<jpeg_scan_info> finelySplitScript(int aComponents, int aPasses)
{
    std::vector<jpeg_scan_info> script;
    const auto add = [&](int aCount, int aComponent, int aFrom, int aTo) {
        for (int pass = 0; pass < aPasses; ++pass) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = aCount;
            for (int i = 0; i < aCount; ++i)
                scan.component_index[i] = aComponent + i;
            scan.Ss = aFrom;
            scan.Se = aTo;
            scan.Al = aPasses - 1 - pass;
            scan.Ah = pass == 0 ? 0 : scan.Al + 1;
            script.push_back(scan);
        }
    };
    add(aComponents, 0, 0, 0);
    for (int c = 0; c < aComponents; ++c)
        for (int k = 1; k < 64; ++k)
            add(1, c, k, k);
    return script;
}

// A sequential script with one scan for each of three components.
std::vector<jpeg_scan_info> scanPerComponent()
{
    std::vector<jpeg_scan_info> script(3);
    for (int c = 0; c < 3; ++c) {
        script[std::size_t(c)].comps_in_scan = 1;
        script[std::size_t(c)].component_index[0] = c;
        script[std::size_t(c)].Se = 63;
    }
    return script;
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

const QByteArray kEndMarker("\xFF\xD9", 2);

// aJpeg cut at aAt, its end marker put back.
QByteArray cutAt(const QByteArray& aJpeg, qsizetype aAt)
{
    return aJpeg.left(aAt) + kEndMarker;
}

// aJpeg with aBytes put in at aAt.
QByteArray insertedAt(const QByteArray& aJpeg, qsizetype aAt, const QByteArray& aBytes)
{
    return aJpeg.left(aAt) + aBytes + aJpeg.mid(aAt);
}

// A segment of marker aMarker holding aBody.
QByteArray segment(int aMarker, const QByteArray& aBody)
{
    const int length = int(aBody.size()) + 2;
    return QByteArray(1, '\xFF') + char(aMarker) + char(length >> 8) + char(length & 0xFF) + aBody;
}

// aJpeg with three fill bytes before each of its markers after the start marker.
QByteArray withFillBytes(QByteArray aJpeg)
{
    const std::vector<qsizetype> at = markers(aJpeg);
    for (auto i = at.rbegin(); i != at.rend(); ++i)
        aJpeg.insert(*i, QByteArray(3, '\xFF'));
    return aJpeg;
}

// Writes a scan's coded data: bits first to last, a zero stuffed after every byte 0xFF, the last
// byte filled up with ones.
class ScanBits {
public:
    void put(quint32 aBits, int aCount)
    {
        for (int i = aCount - 1; i >= 0; --i)
            bit(int(aBits >> i & 1));
    }
    QByteArray finish()
    {
        while (fCount != 0)
            bit(1);
        return fBytes;
    }

private:
    void bit(int aBit)
    {
        fByte = fByte << 1 | aBit;
        if (++fCount < 8)
            return;
        fBytes += char(fByte);
        if (fByte == 0xFF)
            fBytes += '\0';
        fByte = 0;
        fCount = 0;
    }

    QByteArray fBytes;
    int fByte = 0;
    int fCount = 0;
};

// A grey sequential JPEG of aColumns x aRows blocks of 8 x 8 pixels, coded here, without restart
// markers: blocks of grey 168 and 88 by turns, every quantisation step 1, and Huffman tables of
// its own: DC differences of category 10 coded "0" and of category 9 "10", the end of block the
// only AC code ("0"). With aBadBlock, that block's DC difference is coded as 17 ones, a code no
// table has; the decoder reads it as a difference of 0 and goes on in step with the data, so that
// every block from there on comes out 80 greys too dark or too light.
QByteArray handCodedStripes(int aColumns, int aRows, int aBadBlock = -1)
{
    const auto twoBytes = [](int aValue) {
        return QByteArray(1, char(aValue >> 8)) + char(aValue);
    };
    QByteArray jpeg("\xFF\xD8", 2);
    jpeg += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    jpeg += segment(0xC0, QByteArray(1, char(8)) + twoBytes(aRows * 8) + twoBytes(aColumns * 8) +
                              QByteArray("\x01\x01\x11\x00", 4));
    QByteArray dc("\x00\x01\x01", 3);
    dc += QByteArray(14, '\0') + char(10) + char(9);
    QByteArray ac("\x10\x01", 2);
    ac += QByteArray(15, '\0') + char(0);
    jpeg += segment(0xC4, dc + ac);
    jpeg += segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    ScanBits bits;
    int previous = 0;
    for (int block = 0; block < aColumns * aRows; ++block) {
        const int value = block % 2 == 0 ? 320 : -320; // 128 + 40 and 128 - 40 greys
        const int difference = value - previous;
        previous = value;
        const int category = std::abs(difference) >= 512 ? 10 : 9;
        if (block == aBadBlock)
            bits.put(0x1FFFF, 17);
        else {
            bits.put(category == 10 ? 0 : 2, category == 10 ? 1 : 2);
            bits.put(quint32(difference > 0 ? difference : difference + (1 << category) - 1),
                     category);
        }
        bits.put(0, 1); // end of block
    }
    return jpeg + bits.finish() + kEndMarker;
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

// What the JPEG library makes of aJpeg through the image reader, which decodes with the
// library's own settings whatever it warns of.
QImage libraryDecoding(const QByteArray& aJpeg)
{
    QBuffer buffer;
    buffer.setData(aJpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    return reader.read();
}

// How many warnings the JPEG library gives while it decodes the whole of aJpeg with its own
// interface.
long libraryWarnings(const QByteArray& aJpeg)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    errors.error_exit = libraryFailed;
    errors.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(aJpeg.constData()),
                 static_cast<unsigned long>(aJpeg.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(std::size_t(info.output_width) * std::size_t(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows = row.data();
        jpeg_read_scanlines(&info, &rows, 1);
    }
    jpeg_finish_decompress(&info);
    const long warnings = errors.num_warnings;
    jpeg_destroy_decompress(&info);
    return warnings;
}

// A device holding aBytes whose reading fails, as a failing disk's does, from aFailAt on.
class FailingDevice : public QBuffer {
public:
    FailingDevice(const QByteArray& aBytes, qint64 aFailAt) : fFailAt(aFailAt)
    {
        setData(aBytes);
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char* aData, qint64 aMaxSize) override
    {
        if (pos() >= fFailAt) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        return QBuffer::readData(aData, std::min(aMaxSize, fFailAt - pos()));
    }

private:
    qint64 fFailAt;
};

// Reads aBytes as a photograph file in aFolder.
bool decode(const TempFolder& aFolder, const QByteArray& aBytes, QImage& aPicture, QString& aError,
            qint64 aCap = kPhotographAllocationCap)
{
    const QString file = aFolder.file(QStringLiteral("t.jpg"));
    writeFile(file, aBytes);
    return kDecodePhotograph(file, aPicture, aError, aCap);
}

// Switches every warning off in the logging rules, as a user's settings may, while it lives.
class WarningsOff {
public:
    WarningsOff() { QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false")); }
    ~WarningsOff() { QLoggingCategory::setFilterRules(QString()); }
    WarningsOff(const WarningsOff&) = delete;
    WarningsOff& operator=(const WarningsOff&) = delete;
};

} // namespace

TEST(PhotoDecoding, WhatCamerasWriteAroundAPictureReadsAsThePictureItself)
{
    TempFolder folder;
    const QImage picture = noise(61, 37);
    const QByteArray baseline = jpegOf(picture);
    const QByteArray thumbnail = jpegOf(noise(16, 12));
    // An unknown JFIF revision: a header the decoder warns of, whose pixels are the same.
    QByteArray laterJfif = baseline;
    ASSERT_EQ(laterJfif.mid(6, 5), QByteArray("JFIF\0", 5));
    laterJfif[11] = 2;
    QByteArray allSegments;
    for (int app = 0xE0; app <= 0xEF; ++app)
        allSegments += segment(app, QByteArray(20, char(app)));
    allSegments += segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + QByteArray(200, 'p'));
    allSegments += segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
    allSegments += segment(0xFE, "a comment");
    const QByteArray dnl = QByteArray("\xFF\xDC\x00\x04\x00", 5) + char(37);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"baseline", baseline},
        {"grey", jpegOf(picture.convertToFormat(QImage::Format_Grayscale8))},
        {"progressive", encodeJpeg(picture, JpegRecipe().progressive())},
        {"one scan per component", encodeJpeg(picture, JpegRecipe().script(scanPerComponent()))},
        {"sampled 2 x 1", encodeJpeg(picture, JpegRecipe().sampling({{2, 1}, {1, 1}, {1, 1}}))},
        {"sampled 1 x 2", encodeJpeg(picture, JpegRecipe().sampling({{1, 2}, {1, 1}, {1, 1}}))},
        {"sampled 4 x 1, progressive",
         encodeJpeg(picture, JpegRecipe().progressive().sampling({{4, 1}, {1, 1}, {1, 1}}))},
        {"CMYK", fixture("cmyk.jpg")},
        {"an EXIF thumbnail",
         insertedAt(baseline, 2,
                    segment(0xE1, QByteArray("Exif\0\0II*\0\x08\0\0\0", 14) + thumbnail))},
        {"a multi-picture file",
         insertedAt(baseline, 2, segment(0xE2, QByteArray("MPF\0II*\0", 8))) +
             jpegOf(noise(200, 150))},
        {"zeros after its end marker", baseline + QByteArray(4096, '\0')},
        {"bytes after its end marker", baseline + QByteArray(1000, '\x5A')},
        {"fill bytes", withFillBytes(baseline)},
        {"fill bytes, progressive", withFillBytes(encodeJpeg(picture, JpegRecipe().progressive()))},
        {"a restart marker after every MCU", encodeJpeg(picture, JpegRecipe().restarts(1))},
        {"a restart marker after every 7 MCUs",
         withFillBytes(encodeJpeg(picture, JpegRecipe().restarts(7)))},
        {"restart markers, progressive",
         encodeJpeg(picture, JpegRecipe().progressive().restarts(3))},
        {"application segments of every kind, ICC, XMP and a comment",
         insertedAt(baseline, 2, allSegments)},
        {"a DNL segment", insertedAt(baseline, baseline.size() - 2, dnl)},
        {"an unknown JFIF revision", laterJfif},
        {"256 scans", encodeJpeg(picture.convertToFormat(QImage::Format_Grayscale8),
                                 JpegRecipe().script(finelySplitScript(1, 4)))},
        {"640 x 480", jpegOf(noise(640, 480))},
        {"640 x 480, grey", jpegOf(noise(640, 480).convertToFormat(QImage::Format_Grayscale8))},
        {"coded by hand", handCodedStripes(64, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage expected = libraryDecoding(c.bytes);
        ASSERT_FALSE(expected.isNull());
        // The pixels as they are coded: a colour profile in the file is applied by neither.
        expected.setColorSpace(QColorSpace());
        QImage read;
        QString error;
        EXPECT_TRUE(decode(folder, c.bytes, read, error)) << error.toStdString();
        EXPECT_EQ(read.format(), expected.format());
        EXPECT_TRUE(read == expected);
    }
}

TEST(PhotoDecoding, AJpegTheDecoderFindsDamagedIsNotRead)
{
    TempFolder folder;
    const QByteArray baseline = jpegOf(noise(64, 48));
    ASSERT_LT(lastMarker(baseline, 0xDA), baseline.size() / 4);
    const QByteArray restarts = encodeJpeg(noise(64, 48), JpegRecipe().restarts(2));
    qsizetype lastRestart = -1; // the last restart marker of the scan's data
    for (qsizetype at = lastMarker(restarts, 0xDA); at + 1 < restarts.size(); ++at)
        if (restarts[at] == '\xFF' && (restarts[at + 1] & 0xF8) == 0xD0)
            lastRestart = at;
    ASSERT_GT(lastRestart, lastMarker(restarts, 0xDA));
    const qsizetype end = baseline.size() - 2;
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut in half, its end marker put back", cutAt(baseline, baseline.size() / 2)},
        {"cut in half", baseline.left(baseline.size() / 2)},
        {"without its end marker", baseline.left(end)},
        {"data overwritten", baseline.left(baseline.size() / 2) + QByteArray(40, '\xFF') +
                                 baseline.mid(baseline.size() / 2 + 40)},
        {"bytes between its coded data and its end marker",
         insertedAt(baseline, end, QByteArray(100, '\x11'))},
        {"cut before its last restart interval", cutAt(restarts, lastRestart)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture;
        QString error;
        EXPECT_FALSE(decode(folder, c.bytes, picture, error));
        EXPECT_TRUE(picture.isNull());
        EXPECT_TRUE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
        // The decoder's own words, whole, and nothing after them.
        EXPECT_FALSE(error.contains(QChar(0)));
        EXPECT_TRUE(error.endsWith(QStringLiteral(").")));
        // The same whatever the user's logging settings say.
        WarningsOff warningsOff;
        EXPECT_FALSE(decode(folder, c.bytes, picture, error));
        EXPECT_TRUE(picture.isNull());
        EXPECT_FALSE(TkImage::loadJPEG(picture, folder.file(QStringLiteral("t.jpg"))));
    }
}

TEST(PhotoDecoding, ABadHuffmanCodeIsFoundWhereverItStandsInTheCodedData)
{
    // Far from the end of the data, in a scan without restart markers: where the decoder is
    // handed enough coded data at once, it decodes through a faster path that reads a bad code as
    // 0 without a word, and the picture would come back whole with every later block wrong.
    TempFolder folder;
    const QByteArray whole = handCodedStripes(64, 8);
    const QByteArray badCode = handCodedStripes(64, 8, 10);
    QImage picture;
    QString error;
    ASSERT_TRUE(decode(folder, whole, picture, error)) << error.toStdString();
    EXPECT_EQ(qGray(picture.pixel(0, 0)), 168);
    EXPECT_EQ(qGray(picture.pixel(8, 0)), 88);
    picture = QImage();
    EXPECT_FALSE(decode(folder, badCode, picture, error));
    EXPECT_TRUE(picture.isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("damaged (Corrupt JPEG data: bad Huffman code).")))
        << error.toStdString();
}

TEST(PhotoDecoding, ScansThatCannotCodeTheWholePictureAreRefusedFromTheirHeadersInOneReading)
{
    // Told from the scans' headers, before anything is decoded. Scans that leave some bits of the
    // coefficients uncoded may be what an encoder wrote, but cannot be told from a file cut
    // between two scans with its end marker put back; scans that refine bits no earlier scan
    // coded, or that code them again, are damaged.
    TempFolder folder;
    const QImage picture = noise(448, 448);
    const QByteArray progressive = encodeJpeg(picture, JpegRecipe().progressive());
    const QByteArray perComponent = encodeJpeg(picture, JpegRecipe().script(scanPerComponent()));
    // The first bits of every coefficient, never the last.
    std::vector<jpeg_scan_info> firstBits(4);
    firstBits[0].comps_in_scan = 3;
    for (int c = 0; c < 3; ++c) {
        firstBits[0].component_index[c] = c;
        jpeg_scan_info& ac = firstBits[std::size_t(c) + 1];
        ac.comps_in_scan = 1;
        ac.component_index[0] = c;
        ac.Ss = 1;
        ac.Se = 63;
    }
    for (jpeg_scan_info& scan : firstBits)
        scan.Al = 1;
    const QByteArray withoutLastBits = encodeJpeg(picture, JpegRecipe().script(firstBits));
    ASSERT_FALSE(libraryDecoding(withoutLastBits).isNull());
    const qsizetype lastScan = lastMarker(progressive, 0xDA);
    const QByteArray refinedTwice = progressive.left(progressive.size() - 2) +
                                    progressive.mid(lastScan, progressive.size() - 2 - lastScan) +
                                    kEndMarker;
    const QString uncoded =
        QStringLiteral("its scans leave part of the picture uncoded, so it may be cut short.");
    const struct {
        const char* name;
        QByteArray bytes;
        QString error;
    } cases[] = {
        {"progressive, cut before its last scan", cutAt(progressive, lastScan), uncoded},
        {"progressive, without the last bit of any coefficient", withoutLastBits, uncoded},
        {"a scan per component, cut before its last scan",
         cutAt(perComponent, lastMarker(perComponent, 0xDA)), uncoded},
        {"progressive, its last scan twice", refinedTwice,
         QStringLiteral("damaged (its scans code the coefficients out of order).")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), 64 * 1024);
        const QString file = folder.file(QStringLiteral("t.jpg"));
        writeFile(file, c.bytes);
        QImage read;
        QString error;
        const qint64 before = bytesRead();
        EXPECT_FALSE(kDecodePhotograph(file, read, error));
        const qint64 bytes = bytesRead() - before;
        EXPECT_TRUE(read.isNull());
        EXPECT_TRUE(error.endsWith(c.error)) << error.toStdString();
        if (before >= 0) {
            EXPECT_LT(bytes, c.bytes.size() * 3 / 2);
        }
    }
}

TEST(PhotoDecoding, AnArithmeticCodedJpegIsNotReadAndTheMessageSaysHowToMakeItReadable)
{
    // Its decoder makes up the data where a cut file ends, so a whole picture cannot be told
    // from a cut one.
    TempFolder folder;
    const QImage picture = noise(64, 48);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"sequential", fixture("arithmetic.jpg")},
        {"progressive", fixture("arithmetic-progressive.jpg")},
        {"with restart markers", fixture("arithmetic-restarts.jpg")},
        {"CMYK", fixture("arithmetic-cmyk.jpg")},
        {"cut in half", cutAt(fixture("arithmetic.jpg"), fixture("arithmetic.jpg").size() / 2)},
        {"grey, made here",
         encodeJpeg(picture.convertToFormat(QImage::Format_Grayscale8), JpegRecipe().arithmetic())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.bytes.startsWith("\xFF\xD8"));
        QImage read;
        QString error;
        EXPECT_FALSE(decode(folder, c.bytes, read, error));
        EXPECT_TRUE(read.isNull());
        EXPECT_TRUE(error.contains(QStringLiteral("arithmetic")) &&
                    error.contains(QStringLiteral("lossless conversion to Huffman coding")))
            << error.toStdString();
    }
}

TEST(PhotoDecoding, TheCapCountsTheDecodersWholePictureBuffersBeforeTheyAreAllocated)
{
    // 640 x 640 pixels take 1.6 MB as a picture; a progressive or multi-scan JPEG of them holds
    // 1.2 MB of coefficients besides while it is decoded (two bytes a sample, 4:2:0).
    TempFolder folder;
    const QImage picture = noise(640, 640);
    const qint64 cap = qint64(2) << 20;
    const struct {
        const char* name;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"baseline", encodeJpeg(picture, JpegRecipe()), true},
        {"progressive", encodeJpeg(picture, JpegRecipe().progressive()), false},
        {"one scan per component", encodeJpeg(picture, JpegRecipe().script(scanPerComponent())),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage read;
        QString error;
        EXPECT_EQ(decode(folder, c.bytes, read, error, cap), c.readable) << error.toStdString();
        if (!c.readable) {
            EXPECT_TRUE(
                error.contains(QStringLiteral("640 x 640 pixels would take more than 2 megabytes")))
                << error.toStdString();
        }
        // Within the program's own cap, all are read.
        EXPECT_TRUE(decode(folder, c.bytes, read, error)) << error.toStdString();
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

TEST(PhotoDecoding, AFileTooSmallForTheSizeItsHeaderDeclaresIsRefused)
{
    // Each would pass the decoder's own checks far enough to allocate a picture of tens of
    // megabytes to a gigabyte before it failed. Bytes after a JPEG's end marker are not its
    // picture's.
    TempFolder folder;
    const QByteArray huffman = jpegOf(noise(360, 340));
    ASSERT_GT(huffman.size(), 100'000);
    ASSERT_LT(huffman.size(), 200'000);
    const QByteArray small = patternJpeg(64, 48);
    ASSERT_LT(small.size(), 20'000);
    const int limit = QImageReader::allocationLimit();
    const struct {
        const char* name;
        QByteArray bytes;
        int side;
    } cases[] = {
        {"JPEG", claimingSize(huffman, 16000, 16000), 16000},
        {"progressive JPEG",
         claimingSize(encodeJpeg(noise(64, 48), JpegRecipe().progressive()), 5000, 5000), 5000},
        {"JPEG padded with zeros after its end marker",
         claimingSize(small, 4000, 4000) + QByteArray(200'000, '\0'), 4000},
        {"JPEG padded with comment segments",
         insertedAt(claimingSize(small, 4000, 4000), 2,
                    segment(0xFE, QByteArray(65'000, 'c')).repeated(3)),
         4000},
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

TEST(PhotoDecoding, AJpegWhoseHeaderTheDecoderRefusesIsNotRead)
{
    TempFolder folder;
    const QByteArray baseline = patternJpeg(64, 48);
    const qsizetype dqt = lastMarker(baseline, 0xDB);
    const qsizetype sof = lastMarker(baseline, 0xC0);
    ASSERT_GT(dqt, 0);
    ASSERT_GT(sof, 0);
    QByteArray badTable = baseline;
    badTable[dqt + 4] = 0x05; // a fifth quantisation table, of four
    QByteArray lossless = baseline;
    lossless[sof + 1] = char(0xC3);
    QByteArray noWidth = claimingSize(baseline, 0, 48);
    QByteArray twelveBits = baseline;
    twelveBits[sof + 1] = char(0xC1);
    twelveBits[sof + 4] = char(12);
    const QByteArray dnl = QByteArray("\xFF\xDC\x00\x04\x00", 5) + char(48);
    const QByteArray heightInDnl =
        insertedAt(claimingSize(baseline, 64, 0), baseline.size() - 2, dnl);
    // Forms the decoder cannot read are not called damaged.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"a damaged quantisation table", badTable, "the photograph is damaged"},
        {"no width", noWidth, "the photograph is damaged"},
        {"lossless", lossless, "its form of JPEG (lossless or hierarchical) cannot be read."},
        {"12-bit samples", twelveBits,
         "its samples of 12 bits cannot be read: only JPEGs of 8-bit samples are."},
        {"its height given by a DNL marker", heightInDnl,
         "its height is given only by a DNL marker after its first scan, which cannot be read."},
        {"a side of 65535 pixels", claimingSize(baseline, 65535, 48),
         "its 65535 x 48 pixels cannot be read: no side may be longer than 65500 pixels."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture;
        QString error;
        EXPECT_FALSE(decode(folder, c.bytes, picture, error));
        EXPECT_TRUE(picture.isNull());
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        EXPECT_EQ(error.contains(QLatin1String("damaged")),
                  QLatin1String(c.error).contains(QLatin1String("damaged")))
            << error.toStdString();
    }
}

TEST(PhotoDecoding, APictureOfMoreScansThanThisProgramReadsIsRefusedInOneReadingAndNotDamaged)
{
    // 380 scans of a few bytes each (successive approximation codes every coefficient in two):
    // a legal progression, which the library decodes without a warning, but every scan would
    // cost the decoder a pass over all the picture's blocks. The file is read once, not decoded.
    TempFolder folder;
    const QByteArray manyScans =
        encodeJpeg(noise(256, 256), JpegRecipe().script(finelySplitScript(3, 2)));
    ASSERT_GT(manyScans.size(), 50'000);
    ASSERT_EQ(libraryWarnings(manyScans), 0);
    const QString file = folder.file(QStringLiteral("scans.jpg"));
    writeFile(file, manyScans);
    QImage picture;
    QString error;
    const qint64 before = bytesRead();
    EXPECT_FALSE(kDecodePhotograph(file, picture, error));
    const qint64 read = bytesRead() - before;
    EXPECT_TRUE(error.endsWith(
        QStringLiteral(": it has more scans than this program reads (more than 256).")))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
    EXPECT_TRUE(picture.isNull());
    if (before >= 0) {
        EXPECT_LT(read, manyScans.size() * 3 / 2);
    }
}

TEST(PhotoDecoding, AReadErrorIsNotTakenForTheEndOfTheFile)
{
    // A device that fails part-way (a failing disk, a network share) makes the photograph one
    // that cannot be read, with the device's reason; only a file that ends there is damaged.
    const QByteArray jpeg = encodeJpeg(noise(400, 400), JpegRecipe().progressive());
    ASSERT_GT(jpeg.size(), 100'000);
    const qsizetype sof = lastMarker(jpeg, 0xC2);
    const qsizetype lastScan = lastMarker(jpeg, 0xDA);
    ASSERT_GT(sof, 0);
    ASSERT_GT(lastScan, 64 * 1024);
    qsizetype scan = -1; // the first scan's header
    for (const qsizetype at : markers(jpeg))
        if (scan < 0 && static_cast<unsigned char>(jpeg[at + 1]) == 0xDA)
            scan = at;
    const struct {
        const char* name;
        qint64 failAt;
    } cases[] = {
        {"at its start", 0},
        {"in its frame header", sof + 5},
        {"in its first scan's data", scan + 40},
        {"at its last scan's header", lastScan + 2},
        {"in its last scan's data, past the first 64 kilobytes", jpeg.size() - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingDevice failing(jpeg, c.failAt);
        TkPhotographStructure structure(failing);
        QString reason;
        EXPECT_FALSE(structure.readHeader(reason) && structure.readRest(reason));
        EXPECT_EQ(reason, QStringLiteral("it cannot be read: Input/output error."));
        if (c.failAt == 0)
            continue;
        // The same bytes, the file ending there.
        QBuffer cut;
        cut.setData(jpeg.left(c.failAt));
        cut.open(QIODevice::ReadOnly);
        TkPhotographStructure cutStructure(cut);
        reason.clear();
        EXPECT_FALSE(cutStructure.readHeader(reason) && cutStructure.readRest(reason));
        EXPECT_EQ(reason, QStringLiteral("the photograph is damaged (it ends before its end "
                                         "marker)."));
    }
    // A device that never fails reads whole.
    FailingDevice whole(jpeg, jpeg.size());
    TkPhotographStructure structure(whole);
    QString reason;
    EXPECT_TRUE(structure.readHeader(reason) && structure.readRest(reason)) << reason.toStdString();
    EXPECT_EQ(structure.codedBytes(), jpeg.size());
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
        {"an arithmetic-coded JPEG", fixture("arithmetic.jpg").left(600)},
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
