// Reading photographs: a photograph the decoder finds damaged is not read (a file cut short
// would otherwise come back whole with a grey remainder), and large photographs are read within
// one cap of the program's without touching the image reader's process-wide limit.
#include "drevant/images/tk_image.h"

#include "drevant/base/tk_photograph_reader.h"
#include "dv_test_project.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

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

// aJpeg with the size in its frame header replaced.
QByteArray claimingSize(QByteArray aJpeg, int aWidth, int aHeight)
{
    const qsizetype sof = aJpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return QByteArray();
    aJpeg[sof + 5] = char(aHeight >> 8);
    aJpeg[sof + 6] = char(aHeight & 0xFF);
    aJpeg[sof + 7] = char(aWidth >> 8);
    aJpeg[sof + 8] = char(aWidth & 0xFF);
    return aJpeg;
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
