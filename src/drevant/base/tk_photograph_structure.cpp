#include "drevant/base/tk_photograph_structure.h"

#include <algorithm>
#include <array>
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

    // The next byte, or -1 at the end of the file and when it cannot be read (failed()).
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
    // Whether the device failed: a -1 of next() or a false of findFF() is then no end of the
    // file. error() is the device's reason.
    bool failed() const { return fFailed; }
    const QString& error() const { return fError; }

private:
    static constexpr qint64 kPiece = 64 * 1024;

    bool fill()
    {
        fStart += fLength;
        fAt = 0;
        fLength = 0;
        if (fFailed || (!fDevice.isSequential() && fStart >= fDevice.size()))
            return false;
        const qint64 n = fDevice.pos() != fStart && !fDevice.seek(fStart)
                             ? -1
                             : fDevice.read(reinterpret_cast<char*>(fBuffer.data()), kPiece);
        if (n < 0) {
            fFailed = true;
            fError = fDevice.errorString();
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
    QString fError;
};

QString damaged(const QString& aWhat)
{
    return QStringLiteral("the photograph is damaged (%1).").arg(aWhat);
}

} // namespace

class TkPhotographStructure::Jpeg {
public:
    explicit Jpeg(QIODevice& aDevice) : fInput(aDevice) {}

    bool readHeader(QString& aReason);
    bool readRest(qint64& aCodedBytes, qint64& aScanBytes, QString& aReason);

private:
    // Why the file gave out where more of it belongs: its device failed, or else it ends there.
    QString endsEarly() const;
    // Reads the marker that must come next (fill bytes before it skipped); -1, with aReason,
    // when none does.
    int nextMarker(QString& aReason);
    // Skips the segment of aMarker, whose marker has been read; false, with aReason, when it
    // is cut short or its length is wrong.
    bool skipSegment(int aMarker, QString& aReason);
    // Reads the segment whose marker has been read into fSegment; false, with aReason, when it
    // is cut short or its length is wrong.
    bool readSegment(QString& aReason);
    // Skips a scan's coded data, adding the bytes that code the picture to aScanBytes: the
    // marker that ends it, or -1, with aReason, at the end of the file.
    int skipScanData(qint64& aScanBytes, QString& aReason);
    // Notes the frame header in fSegment (a frame header the decoder refuses is left to it).
    void noteFrame(int aMarker);
    // Notes what the scan whose header is in fSegment codes; false, with aReason, for a header
    // that is wrong and for a scan that codes bits out of order.
    bool noteScan(QString& aReason);
    // Whether the scans noted have coded every coefficient of every component to its last bit.
    bool complete() const;

    ByteInput fInput;
    int fScans = 0;
    std::vector<unsigned char> fSegment;
    bool fProgressive = false;
    // The components' identities in the frame header; none before it.
    std::vector<int> fComponentIds;
    // For each component of the frame and each of its 64 coefficients, in the order of the
    // scans: the lowest bit the scans so far have coded of it, -1 while none has (the decoder's
    // own count of a progression, kept for a sequential picture too: a component coded is coded
    // to bit 0).
    std::vector<std::array<int, 64>> fCodedDownTo;
};

QString TkPhotographStructure::Jpeg::endsEarly() const
{
    return fInput.failed() ? cannotBeRead(fInput.error())
                           : damaged(QStringLiteral("it ends before its end marker"));
}

int TkPhotographStructure::Jpeg::nextMarker(QString& aReason)
{
    int b = fInput.next();
    if (b != 0xFF) {
        aReason =
            b < 0 ? endsEarly() : damaged(QStringLiteral("it has no marker where one belongs"));
        return -1;
    }
    do
        b = fInput.next();
    while (b == 0xFF);
    if (b <= 0) {
        aReason =
            b < 0 ? endsEarly() : damaged(QStringLiteral("it has no marker where one belongs"));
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
        aReason = endsEarly();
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

bool TkPhotographStructure::Jpeg::readSegment(QString& aReason)
{
    const int high = fInput.next();
    const int low = fInput.next();
    if (low < 0) {
        aReason = endsEarly();
        return false;
    }
    const int length = (high << 8 | low) - 2;
    if (length < 0) {
        aReason = damaged(QStringLiteral("a segment's length is wrong"));
        return false;
    }
    fSegment.resize(static_cast<std::size_t>(length));
    for (unsigned char& byte : fSegment) {
        const int b = fInput.next();
        if (b < 0) {
            aReason = endsEarly();
            return false;
        }
        byte = static_cast<unsigned char>(b);
    }
    return true;
}

int TkPhotographStructure::Jpeg::skipScanData(qint64& aScanBytes, QString& aReason)
{
    // The coded data runs to the next marker: a 0xFF that is not a stuffed zero, a restart
    // marker or a fill byte. A stuffed 0xFF 0x00 is one byte of data.
    qint64 from = fInput.position();
    for (;;) {
        if (!fInput.findFF())
            break;
        aScanBytes += fInput.position() - from;
        fInput.next();
        int b = fInput.next();
        while (b == 0xFF)
            b = fInput.next();
        if (b < 0)
            break;
        from = fInput.position();
        if (b == 0x00)
            ++aScanBytes;
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7))
            continue;
        return b;
    }
    aReason = endsEarly();
    return -1;
}

void TkPhotographStructure::Jpeg::noteFrame(int aMarker)
{
    // Precision, height, width, the number of components, then three bytes a component, its
    // identity first.
    if (fSegment.size() < 6 || fSegment.size() != 6 + 3 * std::size_t(fSegment[5]))
        return;
    fProgressive = aMarker == 0xC2 || aMarker == 0xC6 || aMarker == 0xCA || aMarker == 0xCE;
    fComponentIds.clear();
    for (std::size_t c = 0; c < fSegment[5]; ++c)
        fComponentIds.push_back(fSegment[6 + 3 * c]);
    std::array<int, 64> nothingCoded;
    nothingCoded.fill(-1);
    fCodedDownTo.assign(fComponentIds.size(), nothingCoded);
}

bool TkPhotographStructure::Jpeg::noteScan(QString& aReason)
{
    // The number of components, two bytes a component, its identity first, then the spectral
    // selection (Ss, Se) and the successive approximation (Ah, Al).
    const std::size_t count = fSegment.empty() ? 0 : fSegment[0];
    if (count < 1 || count > 4 || fSegment.size() != 4 + 2 * count || fComponentIds.empty()) {
        aReason = damaged(QStringLiteral("a scan's header is wrong"));
        return false;
    }
    std::vector<std::size_t> components;
    for (std::size_t i = 0; i < count; ++i) {
        const auto found =
            std::find(fComponentIds.begin(), fComponentIds.end(), fSegment[1 + 2 * i]);
        const auto component = static_cast<std::size_t>(found - fComponentIds.begin());
        if (found == fComponentIds.end() ||
            std::find(components.begin(), components.end(), component) != components.end()) {
            aReason = damaged(QStringLiteral("a scan's header is wrong"));
            return false;
        }
        components.push_back(component);
    }
    if (!fProgressive) {
        for (const std::size_t c : components)
            fCodedDownTo[c].fill(0);
        return true;
    }
    const int ss = fSegment[1 + 2 * count];
    const int se = fSegment[2 + 2 * count];
    const int ah = fSegment[3 + 2 * count] >> 4;
    const int al = fSegment[3 + 2 * count] & 15;
    // What the decoder refuses in a scan's header, and the order of scans it warns of.
    const bool valid = (ss == 0 ? se == 0 : ss <= se && se < 64 && count == 1) &&
                       (ah == 0 || al == ah - 1) && al <= 13;
    if (!valid) {
        aReason = damaged(QStringLiteral("a scan's progression is invalid"));
        return false;
    }
    for (const std::size_t c : components) {
        std::array<int, 64>& codedDownTo = fCodedDownTo[c];
        bool inOrder = ss == 0 || codedDownTo[0] >= 0; // a scan of AC coefficients after DC
        for (int k = ss; k <= se; ++k) {
            inOrder = inOrder && ah == std::max(codedDownTo[std::size_t(k)], 0);
            codedDownTo[std::size_t(k)] = al;
        }
        if (!inOrder) {
            aReason = damaged(QStringLiteral("its scans code the coefficients out of order"));
            return false;
        }
    }
    return true;
}

bool TkPhotographStructure::Jpeg::complete() const
{
    for (const std::array<int, 64>& codedDownTo : fCodedDownTo)
        for (const int bit : codedDownTo)
            if (bit != 0)
                return false;
    return true;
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
        // A frame header: SOF0 to SOF15 but for DHT (0xC4), JPG (0xC8) and DAC (0xCC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (!readSegment(aReason))
                return false;
            noteFrame(marker);
        } else if (!skipSegment(marker, aReason)) {
            return false;
        }
    }
}

bool TkPhotographStructure::Jpeg::readRest(qint64& aCodedBytes, qint64& aScanBytes,
                                           QString& aReason)
{
    // One pass: segments are skipped by their lengths, coded data searched for the marker
    // that ends it, so the work is the file's size whatever its scans.
    int marker = 0xDA;
    aScanBytes = 0;
    while (marker != 0xD9) {
        if (marker == 0xDA) {
            if (++fScans > kMostScans) {
                aReason = QStringLiteral("it has more scans than this program reads (more than "
                                         "%1).")
                              .arg(kMostScans);
                return false;
            }
            if (!readSegment(aReason) || !noteScan(aReason))
                return false;
            marker = skipScanData(aScanBytes, aReason);
        } else {
            if (!skipSegment(marker, aReason))
                return false;
            marker = nextMarker(aReason);
        }
        if (marker < 0)
            return false;
    }
    if (!complete()) {
        aReason =
            QStringLiteral("its scans leave part of the picture uncoded, so it may be cut short.");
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
    unsigned char start[33] = {};
    const qint64 got =
        fDevice.seek(0) ? fDevice.read(reinterpret_cast<char*>(start), sizeof start) : -1;
    if (got < 0) {
        aReason = cannotBeRead(fDevice.errorString());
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

QString TkPhotographStructure::cannotBeRead(const QString& aSystemReason)
{
    return aSystemReason.isEmpty() ? QStringLiteral("it cannot be read.")
                                   : QStringLiteral("it cannot be read: %1.").arg(aSystemReason);
}

bool TkPhotographStructure::readRest(QString& aReason)
{
    if (fKind != Kind::Jpeg || !fJpeg)
        return true;
    return fJpeg->readRest(fCodedBytes, fScanBytes, aReason);
}
