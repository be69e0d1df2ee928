#include "drevant/base/tk_photograph_structure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Reads a device in pieces; skips without reading. Whoever else reads the device may move it:
// the next piece is read from where this input stands.
class ByteInput {
public:
    explicit ByteInput(QIODevice& aDevice) : fDevice(aDevice) {}

    // The next byte, or -1 at the end of the file (or when it cannot be read: failed()).
    int next()
    {
        if (fAt == fLength && !fill())
            return -1;
        return fBuffer[static_cast<std::size_t>(fAt++)];
    }
    qint64 position() const { return fStart + fAt; }
    void seek(qint64 aPosition)
    {
        if (aPosition >= fStart && aPosition <= fStart + fLength) {
            fAt = aPosition - fStart;
            return;
        }
        fStart = aPosition;
        fLength = 0;
        fAt = 0;
    }
    void skip(qint64 aCount) { seek(position() + aCount); }
    // Moves to the next byte 0xFF, which next() then gives: false at the end of the file.
    bool findFF()
    {
        for (;;) {
            if (fAt == fLength && !fill())
                return false;
            const unsigned char* from = fBuffer.data() + fAt;
            const void* ff = std::memchr(from, 0xFF, static_cast<std::size_t>(fLength - fAt));
            if (ff) {
                fAt += static_cast<const unsigned char*>(ff) - from;
                return true;
            }
            fAt = fLength;
        }
    }
    bool failed() const { return fFailed; }

private:
    static constexpr qint64 kPiece = 64 * 1024;

    bool fill()
    {
        fStart += fLength;
        fAt = 0;
        fLength = 0;
        if (fFailed || (!fDevice.isSequential() && fStart >= fDevice.size()))
            return false;
        if (fDevice.pos() != fStart && !fDevice.seek(fStart)) {
            fFailed = true;
            return false;
        }
        const qint64 n = fDevice.read(reinterpret_cast<char*>(fBuffer.data()), kPiece);
        if (n < 0) {
            fFailed = true;
            return false;
        }
        fLength = n;
        return n > 0;
    }

    QIODevice& fDevice;
    std::vector<unsigned char> fBuffer = std::vector<unsigned char>(kPiece);
    qint64 fStart = 0;
    qint64 fLength = 0;
    qint64 fAt = 0;
    bool fFailed = false;
};

QString damaged(const QString& aWhat)
{
    return QStringLiteral("the photograph is damaged (%1).").arg(aWhat);
}

const QString kEndsEarly = QStringLiteral("it ends before its end marker");

} // namespace

class TkPhotographStructure::Jpeg {
public:
    explicit Jpeg(QIODevice& aDevice) : fInput(aDevice) {}

    bool readHeader(QString& aReason);
    bool readRest(qint64& aCodedBytes, QString& aReason);

private:
    // Reads the marker that must come next (fill bytes before it skipped); -1, with aReason,
    // when none does.
    int nextMarker(QString& aReason);
    // Skips the segment of aMarker, whose marker has been read; false, with aReason, when it
    // is cut short or its length is wrong.
    bool skipSegment(int aMarker, QString& aReason);
    // Skips a scan's coded data: the marker that ends it, or -1, with aReason, at the end of
    // the file.
    int skipScanData(QString& aReason);

    ByteInput fInput;
    int fScans = 0;
};

int TkPhotographStructure::Jpeg::nextMarker(QString& aReason)
{
    int b = fInput.next();
    if (b != 0xFF) {
        aReason =
            damaged(b < 0 ? kEndsEarly : QStringLiteral("it has no marker where one belongs"));
        return -1;
    }
    do
        b = fInput.next();
    while (b == 0xFF);
    if (b <= 0) {
        aReason =
            damaged(b < 0 ? kEndsEarly : QStringLiteral("it has no marker where one belongs"));
        return -1;
    }
    return b;
}

bool TkPhotographStructure::Jpeg::skipSegment(int aMarker, QString& aReason)
{
    if (aMarker == 0x01 || (aMarker >= 0xD0 && aMarker <= 0xD8))
        return true; // markers without a segment
    const int high = fInput.next();
    const int low = fInput.next();
    if (low < 0) {
        aReason = damaged(kEndsEarly);
        return false;
    }
    const qint64 length = (qint64(high) << 8 | low) - 2;
    if (length < 0) {
        aReason = damaged(QStringLiteral("a segment's length is wrong"));
        return false;
    }
    fInput.skip(length);
    return true;
}

int TkPhotographStructure::Jpeg::skipScanData(QString& aReason)
{
    // The coded data runs to the next marker: a 0xFF that is not a stuffed zero, a restart
    // marker or a fill byte.
    for (;;) {
        if (!fInput.findFF())
            break;
        fInput.next();
        int b = fInput.next();
        while (b == 0xFF)
            b = fInput.next();
        if (b < 0)
            break;
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7))
            continue;
        return b;
    }
    aReason = damaged(kEndsEarly);
    return -1;
}

bool TkPhotographStructure::Jpeg::readHeader(QString& aReason)
{
    fInput.seek(2); // after the start marker
    for (;;) {
        const int marker = nextMarker(aReason);
        if (marker < 0)
            return false;
        if (marker == 0xDA)
            return true; // readRest goes on from the first scan's header
        if (marker == 0xD9) {
            aReason = damaged(QStringLiteral("it ends before its first scan"));
            return false;
        }
        if (!skipSegment(marker, aReason))
            return false;
    }
}

bool TkPhotographStructure::Jpeg::readRest(qint64& aCodedBytes, QString& aReason)
{
    // One pass: segments are skipped by their lengths, coded data searched for the marker
    // that ends it, so the work is the file's size whatever its scans.
    int marker = 0xDA;
    while (marker != 0xD9) {
        if (!skipSegment(marker, aReason))
            return false;
        if (marker == 0xDA) {
            if (++fScans > kMostScans) {
                aReason = damaged(QStringLiteral("it has more than %1 scans").arg(kMostScans));
                return false;
            }
            marker = skipScanData(aReason);
        } else {
            marker = nextMarker(aReason);
        }
        if (marker < 0)
            return false;
    }
    if (fInput.failed()) {
        aReason = QStringLiteral("it cannot be read.");
        return false;
    }
    aCodedBytes = fInput.position();
    return true;
}

TkPhotographStructure::TkPhotographStructure(QIODevice& aDevice) : fDevice(aDevice) {}

TkPhotographStructure::~TkPhotographStructure() = default;

const char* TkPhotographStructure::format() const
{
    return fKind == Kind::Jpeg ? "jpeg" : "png";
}

bool TkPhotographStructure::readHeader(QString& aReason)
{
    if (!fDevice.seek(0)) {
        aReason = QStringLiteral("it cannot be read.");
        return false;
    }
    unsigned char start[33] = {};
    const qint64 got = fDevice.read(reinterpret_cast<char*>(start), sizeof start);
    if (got < 0) {
        aReason = fDevice.errorString();
        return false;
    }
    if (got >= 2 && start[0] == 0xFF && start[1] == 0xD8) {
        fKind = Kind::Jpeg;
        fJpeg = std::make_unique<Jpeg>(fDevice);
        return fJpeg->readHeader(aReason);
    }
    static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 8 && std::memcmp(start, kPngSignature, 8) == 0) {
        fKind = Kind::Png;
        const auto number = [&](int aAt) {
            return qint64(start[aAt]) << 24 | start[aAt + 1] << 16 | start[aAt + 2] << 8 |
                   start[aAt + 3];
        };
        if (got < 33 || number(8) != 13 || std::memcmp(start + 12, "IHDR", 4) != 0) {
            aReason = damaged(QStringLiteral("its image header is damaged"));
            return false;
        }
        const qint64 width = number(16);
        const qint64 height = number(20);
        const int depth = start[24];
        const int colourType = start[25];
        int channels = 0;
        switch (colourType) {
        case 0: // grey
            channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
            break;
        case 3: // palette
            channels = depth == 1 || depth == 2 || depth == 4 || depth == 8;
            break;
        case 2: // RGB
            channels = depth == 8 || depth == 16 ? 3 : 0;
            break;
        case 4: // grey and alpha
            channels = depth == 8 || depth == 16 ? 2 : 0;
            break;
        case 6: // RGBA
            channels = depth == 8 || depth == 16 ? 4 : 0;
            break;
        default:
            break;
        }
        if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || channels == 0) {
            aReason = damaged(QStringLiteral("its image header is damaged"));
            return false;
        }
        fSize = QSize(static_cast<int>(width), static_cast<int>(height));
        // The pixels are deflated, and deflate packs at most 1032 bytes into one: its longest
        // match (258 bytes) takes a one-bit length code and a one-bit distance code at best.
        // The filter byte of each line only adds to the bytes packed.
        const double lineBytes = std::ceil(double(width) * channels * depth / 8);
        fLeastBytes = static_cast<qint64>(std::min(std::ceil(lineBytes * double(height) / 1032),
                                                   double(std::numeric_limits<qint64>::max())));
        return true;
    }
    aReason = QStringLiteral("it is neither a JPEG nor a PNG picture.");
    return false;
}

bool TkPhotographStructure::readRest(QString& aReason)
{
    if (fKind != Kind::Jpeg || !fJpeg)
        return true;
    return fJpeg->readRest(fCodedBytes, aReason);
}
