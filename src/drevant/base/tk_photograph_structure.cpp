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
const QString kIncomplete = QStringLiteral("its coded data ends before the picture is complete");

qint64 divideUp(qint64 aNumerator, qint64 aDenominator)
{
    return (aNumerator + aDenominator - 1) / aDenominator;
}

// The probability estimation of the arithmetic decoder: for each state its estimate Qe of the
// less probable symbol, the state after a renormalisation that follows the less (more)
// probable symbol, and whether the less probable symbol then changes sense. The last state is
// the fixed estimate of one half, which never leaves itself.
struct ArithmeticState {
    quint16 qe;
    quint8 afterLps;
    quint8 afterMps;
    quint8 switchSense;
};

constexpr std::array<ArithmeticState, 114> kArithmeticStates{{
    {0x5a1d, 1, 1, 1},     {0x2586, 14, 2, 0},    {0x1114, 16, 3, 0},    {0x080b, 18, 4, 0},
    {0x03d8, 20, 5, 0},    {0x01da, 23, 6, 0},    {0x00e5, 25, 7, 0},    {0x006f, 28, 8, 0},
    {0x0036, 30, 9, 0},    {0x001a, 33, 10, 0},   {0x000d, 35, 11, 0},   {0x0006, 9, 12, 0},
    {0x0003, 10, 13, 0},   {0x0001, 12, 13, 0},   {0x5a7f, 15, 15, 1},   {0x3f25, 36, 16, 0},
    {0x2cf2, 38, 17, 0},   {0x207c, 39, 18, 0},   {0x17b9, 40, 19, 0},   {0x1182, 42, 20, 0},
    {0x0cef, 43, 21, 0},   {0x09a1, 45, 22, 0},   {0x072f, 46, 23, 0},   {0x055c, 48, 24, 0},
    {0x0406, 49, 25, 0},   {0x0303, 51, 26, 0},   {0x0240, 52, 27, 0},   {0x01b1, 54, 28, 0},
    {0x0144, 56, 29, 0},   {0x00f5, 57, 30, 0},   {0x00b7, 59, 31, 0},   {0x008a, 60, 32, 0},
    {0x0068, 62, 33, 0},   {0x004e, 63, 34, 0},   {0x003b, 32, 35, 0},   {0x002c, 33, 9, 0},
    {0x5ae1, 37, 37, 1},   {0x484c, 64, 38, 0},   {0x3a0d, 65, 39, 0},   {0x2ef1, 67, 40, 0},
    {0x261f, 68, 41, 0},   {0x1f33, 69, 42, 0},   {0x19a8, 70, 43, 0},   {0x1518, 72, 44, 0},
    {0x1177, 73, 45, 0},   {0x0e74, 74, 46, 0},   {0x0bfb, 75, 47, 0},   {0x09f8, 77, 48, 0},
    {0x0861, 78, 49, 0},   {0x0706, 79, 50, 0},   {0x05cd, 48, 51, 0},   {0x04de, 50, 52, 0},
    {0x040f, 50, 53, 0},   {0x0363, 51, 54, 0},   {0x02d4, 52, 55, 0},   {0x025c, 53, 56, 0},
    {0x01f8, 54, 57, 0},   {0x01a4, 55, 58, 0},   {0x0160, 56, 59, 0},   {0x0125, 57, 60, 0},
    {0x00f6, 58, 61, 0},   {0x00cb, 59, 62, 0},   {0x00ab, 61, 63, 0},   {0x008f, 61, 32, 0},
    {0x5b12, 65, 65, 1},   {0x4d04, 80, 66, 0},   {0x412c, 81, 67, 0},   {0x37d8, 82, 68, 0},
    {0x2fe8, 83, 69, 0},   {0x293c, 84, 70, 0},   {0x2379, 86, 71, 0},   {0x1edf, 87, 72, 0},
    {0x1aa9, 87, 73, 0},   {0x174e, 72, 74, 0},   {0x1424, 72, 75, 0},   {0x119c, 74, 76, 0},
    {0x0f6b, 74, 77, 0},   {0x0d51, 75, 78, 0},   {0x0bb6, 77, 79, 0},   {0x0a40, 77, 48, 0},
    {0x5832, 80, 81, 1},   {0x4d1c, 88, 82, 0},   {0x438e, 89, 83, 0},   {0x3bdd, 90, 84, 0},
    {0x34ee, 91, 85, 0},   {0x2eae, 92, 86, 0},   {0x299a, 93, 87, 0},   {0x2516, 86, 71, 0},
    {0x5570, 88, 89, 1},   {0x4ca9, 95, 90, 0},   {0x44d9, 96, 91, 0},   {0x3e22, 97, 92, 0},
    {0x3824, 99, 93, 0},   {0x32b4, 99, 94, 0},   {0x2e17, 93, 86, 0},   {0x56a8, 95, 96, 1},
    {0x4f46, 101, 97, 0},  {0x47e5, 102, 98, 0},  {0x41cf, 103, 99, 0},  {0x3c3d, 104, 100, 0},
    {0x375e, 99, 93, 0},   {0x5231, 105, 102, 0}, {0x4c0f, 106, 103, 0}, {0x4639, 107, 104, 0},
    {0x415e, 103, 99, 0},  {0x5627, 105, 106, 1}, {0x50e7, 108, 107, 0}, {0x4b85, 109, 103, 0},
    {0x5597, 110, 109, 0}, {0x504f, 111, 107, 0}, {0x5a10, 110, 111, 1}, {0x5522, 112, 109, 0},
    {0x59eb, 112, 111, 1}, {0x5a1d, 113, 113, 0},
}};

constexpr unsigned char kFixedHalf = 113;

// The binary arithmetic decoder of JPEG, reading one interval of a scan's coded data. It takes
// each byte as the image decoder takes it: a marker ends the data, and from there on it decodes
// from zero bytes, which the encoder may leave out at the end of the data. How many it took so,
// and how many decisions it made after the data ended, is what it tells here.
class ArithmeticDecoder {
public:
    explicit ArithmeticDecoder(ByteInput& aInput) : fInput(aInput) {}

    void start(qint64 aPosition)
    {
        fInput.seek(aPosition);
        fC = 0;
        fA = 0;
        fCt = -16;
        fMarker = -1;
        fZeroBytes = 0;
        fDecisionsAfter = 0;
    }
    // The data ran out: the decoder met a marker (or the end of the file).
    bool ranOut() const { return fMarker >= 0; }
    // The marker met, with the input just after it; -1 when none, 0 for the end of the file.
    int marker() const { return fMarker; }
    // The zero bytes decoded after the data ran out, and the decisions made then.
    qint64 zeroBytes() const { return fZeroBytes; }
    qint64 decisionsAfter() const { return fDecisionsAfter; }

    // Decodes one decision with the statistics bin aBin (its state, the sense of its more
    // probable symbol in the top bit).
    int decode(unsigned char& aBin)
    {
        if (fMarker >= 0)
            ++fDecisionsAfter;
        while (fA < 0x8000) {
            if (--fCt < 0) {
                fC = (fC << 8) | nextByte();
                if ((fCt += 8) < 0 && ++fCt == 0)
                    fA = 0x8000; // the two first bytes are in
            }
            fA <<= 1;
        }
        int sense = aBin;
        const ArithmeticState& state = kArithmeticStates[static_cast<std::size_t>(sense & 0x7F)];
        const qint64 qe = state.qe;
        const int afterLps = state.afterLps | (state.switchSense << 7);
        const int afterMps = state.afterMps;
        qint64 split = fA - qe;
        fA = split;
        split <<= fCt;
        if (fC >= split) {
            fC -= split;
            if (fA < qe) {
                fA = qe;
                aBin = static_cast<unsigned char>((sense & 0x80) ^ afterMps);
            } else {
                fA = qe;
                aBin = static_cast<unsigned char>((sense & 0x80) ^ afterLps);
                sense ^= 0x80;
            }
        } else if (fA < 0x8000) {
            if (fA < qe) {
                aBin = static_cast<unsigned char>((sense & 0x80) ^ afterLps);
                sense ^= 0x80;
            } else {
                aBin = static_cast<unsigned char>((sense & 0x80) ^ afterMps);
            }
        }
        return sense >> 7;
    }

private:
    int nextByte()
    {
        if (fMarker >= 0) {
            ++fZeroBytes;
            return 0;
        }
        int data = fInput.next();
        if (data == 0xFF) {
            do
                data = fInput.next();
            while (data == 0xFF);
            if (data == 0)
                return 0xFF; // a stuffed zero
            fMarker = std::max(data, 0);
            return 0;
        }
        if (data < 0) {
            fMarker = 0;
            return 0;
        }
        return data;
    }

    ByteInput& fInput;
    qint64 fC = 0;
    qint64 fA = 0;
    int fCt = -16;
    int fMarker = -1;
    qint64 fZeroBytes = 0;
    qint64 fDecisionsAfter = 0;
};

struct JpegComponent {
    int id = 0;
    int h = 1;
    int v = 1;
    qint64 widthInBlocks = 0;
    qint64 heightInBlocks = 0;
    // Per coefficient (zig-zag order) the successive-approximation bit its last scan coded down
    // to; -1 before any scan coded it. A complete picture has coded every one down to bit 0.
    std::array<int, 64> codedTo;
};

struct JpegScan {
    int count = 0;
    std::array<int, 4> components{};
    std::array<int, 4> dcTable{};
    std::array<int, 4> acTable{};
    int ss = 0;
    int se = 63;
    int ah = 0;
    int al = 0;
    qint64 restartInterval = 0;
    // The arithmetic conditioning in force: per table the DC bounds L and U and the AC
    // threshold K.
    std::array<quint8, 16> dcL{};
    std::array<quint8, 16> dcU{};
    std::array<quint8, 16> acK{};
    qint64 dataStart = 0;
    qint64 restarts = 0;       // restart markers in its data
    qint64 lastIntervalAt = 0; // where the data after the last of them starts
};

// The most scans a JPEG may have. Encoders write one scan a component or a dozen for a
// progressive picture; many thousands of tiny scans only make the decoder slow.
constexpr int kMostScans = 1000;

// The most blocks one MCU of an interleaved scan may have, as the decoder allows.
constexpr int kMostBlocksInMcu = 10;

} // namespace

class TkPhotographStructure::Jpeg {
public:
    explicit Jpeg(QIODevice& aDevice) : fInput(aDevice) { resetConditioning(); }

    bool readHeader(QSize& aSize, qint64& aLeastBytes, QString& aReason);
    bool readRest(QString& aReason);

private:
    // Reads the marker that must come next (fill bytes before it skipped); -1, with aReason,
    // when none does.
    int nextMarker(QString& aReason);
    // Reads the segment of aMarker (not a scan's); false, with aReason, when it is damaged.
    bool readSegment(int aMarker, QString& aReason);
    bool readFrame(qint64 aLength, int aMarker, QString& aReason);
    bool readScanHeader(qint64 aLength, QString& aReason);
    // Reads a scan's coded data to the marker that ends it; -1, with aReason, at the end of the
    // file.
    int readScanData(JpegScan& aScan, QString& aReason);
    bool readBytes(unsigned char* aBytes, qint64 aCount);
    void resetConditioning();

    qint64 mcusPerRow(const JpegScan& aScan) const;
    qint64 mcuRows(const JpegScan& aScan) const;
    bool checkComplete(QString& aReason);
    bool arithmeticDataLasts(QString& aReason);
    // What decoding the last interval of a scan took after its data ran out.
    struct Shortfall {
        qint64 zeroBytes = 0;
        qint64 decisions = 0;
    };
    // Decodes aScan's coded data from the MCU aFirstMcu on, whose interval starts at
    // aPosition; aNonZero (for AC scans, one bit a coefficient of each block of the scan's
    // component) is updated. False for data the image decoder refuses too.
    bool walkArithmetic(const JpegScan& aScan, qint64 aFirstMcu, qint64 aPosition,
                        std::vector<quint64>* aNonZero, Shortfall& aShortfall);

    ByteInput fInput;
    int fFrameMarker = 0;
    int fWidth = 0;
    int fHeight = 0;
    int fHMax = 1;
    int fVMax = 1;
    bool fArithmetic = false;
    bool fProgressive = false;
    std::vector<JpegComponent> fComponents;
    qint64 fRestartInterval = 0;
    std::array<quint8, 16> fDcL{};
    std::array<quint8, 16> fDcU{};
    std::array<quint8, 16> fAcK{};
    std::vector<JpegScan> fScans;
    int fPendingMarker = -1; // the first scan's marker, read with the header
};

void TkPhotographStructure::Jpeg::resetConditioning()
{
    fDcL.fill(0);
    fDcU.fill(1);
    fAcK.fill(5);
}

bool TkPhotographStructure::Jpeg::readBytes(unsigned char* aBytes, qint64 aCount)
{
    for (qint64 i = 0; i < aCount; ++i) {
        const int b = fInput.next();
        if (b < 0)
            return false;
        aBytes[i] = static_cast<unsigned char>(b);
    }
    return true;
}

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

bool TkPhotographStructure::Jpeg::readHeader(QSize& aSize, qint64& aLeastBytes, QString& aReason)
{
    fInput.seek(2); // after the start marker
    for (;;) {
        const int marker = nextMarker(aReason);
        if (marker < 0)
            return false;
        if (marker == 0xDA) {
            if (!fFrameMarker) {
                aReason = damaged(QStringLiteral("its first scan comes before its frame header"));
                return false;
            }
            fPendingMarker = marker;
            break;
        }
        if (marker == 0xD9) {
            aReason = damaged(QStringLiteral("it ends before its first scan"));
            return false;
        }
        if (!readSegment(marker, aReason))
            return false;
    }
    aSize = QSize(fWidth, fHeight);
    // The fewest bytes of a whole picture, counted in blocks of 8 x 8 samples of each component.
    // Huffman codes are one bit long at least. A sequential picture codes every block once, with
    // a code for its DC difference and at least one more for its first AC coefficient or its
    // end of block: two bits a block. A progressive one codes every block's DC difference in its
    // first DC scan: one bit a block.
    // Arithmetic coding has no useful bound of its own: a decision its statistics foresee costs
    // as little as a thirty-thousandth of a bit, so a flat picture takes a few bytes whatever
    // its size. Photographs are never flat: at quality 1, the coarsest an encoder offers, whole
    // files of photographs took 0.9 bits and more per 64 pixels in our trials (colour and grey,
    // sequential and progressive), and at ordinary qualities a hundred times that. The bound
    // taken, a bit per 256 pixels, stays below those by a factor of three and more.
    qint64 blocks = 0;
    for (const JpegComponent& c : fComponents)
        blocks += c.widthInBlocks * c.heightInBlocks;
    if (fArithmetic)
        aLeastBytes = divideUp(qint64(fWidth) * fHeight, 256 * 8);
    else
        aLeastBytes = divideUp(blocks * (fProgressive ? 1 : 2), 8);
    return true;
}

bool TkPhotographStructure::Jpeg::readSegment(int aMarker, QString& aReason)
{
    if (aMarker == 0x01 || (aMarker >= 0xD0 && aMarker <= 0xD7))
        return true; // markers without a segment; the decoder passes them by
    if (aMarker == 0xD8) {
        aReason = damaged(QStringLiteral("it starts a second time"));
        return false;
    }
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
    const bool frame =
        aMarker >= 0xC0 && aMarker <= 0xCF && aMarker != 0xC4 && aMarker != 0xC8 && aMarker != 0xCC;
    if (frame)
        return readFrame(length, aMarker, aReason);
    if (aMarker == 0xDA)
        return readScanHeader(length, aReason);
    if (aMarker == 0xDD) { // restart interval
        unsigned char b[2];
        if (length != 2 || !readBytes(b, 2)) {
            aReason = damaged(QStringLiteral("its restart interval is damaged"));
            return false;
        }
        fRestartInterval = b[0] << 8 | b[1];
        return true;
    }
    if (aMarker == 0xCC) { // arithmetic conditioning
        if (length % 2 != 0) {
            aReason = damaged(QStringLiteral("its arithmetic conditioning is damaged"));
            return false;
        }
        for (qint64 i = 0; i < length; i += 2) {
            unsigned char b[2];
            if (!readBytes(b, 2)) {
                aReason = damaged(kEndsEarly);
                return false;
            }
            const int table = b[0] & 0x0F;
            if (b[0] >> 4 > 1) {
                aReason = damaged(QStringLiteral("its arithmetic conditioning is damaged"));
                return false;
            }
            if (b[0] >> 4 == 0) {
                fDcL[static_cast<std::size_t>(table)] = b[1] & 0x0F;
                fDcU[static_cast<std::size_t>(table)] = b[1] >> 4;
                if ((b[1] & 0x0F) > (b[1] >> 4)) {
                    aReason = damaged(QStringLiteral("its arithmetic conditioning is damaged"));
                    return false;
                }
            } else {
                if (b[1] < 1 || b[1] > 63) {
                    aReason = damaged(QStringLiteral("its arithmetic conditioning is damaged"));
                    return false;
                }
                fAcK[static_cast<std::size_t>(table)] = b[1];
            }
        }
        return true;
    }
    fInput.skip(length); // tables, application data, comments: the decoder's to read
    return true;
}

bool TkPhotographStructure::Jpeg::readFrame(qint64 aLength, int aMarker, QString& aReason)
{
    if (fFrameMarker) {
        aReason = damaged(QStringLiteral("it has two frame headers"));
        return false;
    }
    // Baseline, extended and progressive, with Huffman or arithmetic coding: what the decoder
    // reads. Lossless and hierarchical JPEGs it does not.
    if (aMarker != 0xC0 && aMarker != 0xC1 && aMarker != 0xC2 && aMarker != 0xC9 &&
        aMarker != 0xCA) {
        aReason = QStringLiteral("its form of JPEG (lossless or hierarchical) cannot be read.");
        return false;
    }
    unsigned char b[6];
    if (aLength < 6 || !readBytes(b, 6)) {
        aReason = damaged(QStringLiteral("its frame header is damaged"));
        return false;
    }
    fFrameMarker = aMarker;
    fArithmetic = aMarker >= 0xC9;
    fProgressive = aMarker == 0xC2 || aMarker == 0xCA;
    fHeight = b[1] << 8 | b[2];
    fWidth = b[3] << 8 | b[4];
    const int count = b[5];
    if (fWidth == 0 || fHeight == 0 || count == 0 || count > 10 || aLength != 6 + 3 * count) {
        aReason = damaged(QStringLiteral("its frame header is damaged"));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        unsigned char c[3];
        if (!readBytes(c, 3)) {
            aReason = damaged(kEndsEarly);
            return false;
        }
        JpegComponent component;
        component.id = c[0];
        component.h = c[1] >> 4;
        component.v = c[1] & 0x0F;
        component.codedTo.fill(-1);
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) {
            aReason = damaged(QStringLiteral("its frame header is damaged"));
            return false;
        }
        fHMax = std::max(fHMax, component.h);
        fVMax = std::max(fVMax, component.v);
        fComponents.push_back(component);
    }
    for (JpegComponent& c : fComponents) {
        c.widthInBlocks = divideUp(qint64(fWidth) * c.h, 8 * fHMax);
        c.heightInBlocks = divideUp(qint64(fHeight) * c.v, 8 * fVMax);
    }
    return true;
}

bool TkPhotographStructure::Jpeg::readScanHeader(qint64 aLength, QString& aReason)
{
    const QString broken = damaged(QStringLiteral("a scan header is damaged"));
    if (fScans.size() >= std::size_t{kMostScans}) {
        aReason = damaged(QStringLiteral("it has more than %1 scans").arg(kMostScans));
        return false;
    }
    JpegScan scan;
    const int count = fInput.next();
    if (count < 1 || count > 4 || aLength != 4 + 2 * count) {
        aReason = broken;
        return false;
    }
    scan.count = count;
    for (int i = 0; i < count; ++i) {
        unsigned char b[2];
        if (!readBytes(b, 2)) {
            aReason = damaged(kEndsEarly);
            return false;
        }
        const auto found = std::find_if(fComponents.begin(), fComponents.end(),
                                        [&](const JpegComponent& c) { return c.id == b[0]; });
        const int index = static_cast<int>(found - fComponents.begin());
        if (found == fComponents.end() ||
            std::find(scan.components.begin(), scan.components.begin() + i, index) !=
                scan.components.begin() + i) {
            aReason = broken;
            return false;
        }
        scan.components[static_cast<std::size_t>(i)] = index;
        scan.dcTable[static_cast<std::size_t>(i)] = b[1] >> 4;
        scan.acTable[static_cast<std::size_t>(i)] = b[1] & 0x0F;
    }
    unsigned char p[3];
    if (!readBytes(p, 3)) {
        aReason = damaged(kEndsEarly);
        return false;
    }
    scan.ss = p[0];
    scan.se = p[1];
    scan.ah = p[2] >> 4;
    scan.al = p[2] & 0x0F;
    // The scans the decoder takes without a word: others it refuses or warns of.
    bool valid = true;
    if (fProgressive) {
        if (scan.ss == 0)
            valid = scan.se == 0;
        else
            valid = scan.se >= scan.ss && scan.se <= 63 && count == 1;
        valid = valid && (scan.ah == 0 || scan.al == scan.ah - 1) && scan.al <= 13;
    } else {
        valid = scan.ss == 0 && scan.se == 63 && scan.ah == 0 && scan.al == 0;
    }
    if (count > 1) {
        int blocks = 0;
        for (int i = 0; i < count; ++i) {
            const JpegComponent& c = fComponents[static_cast<std::size_t>(scan.components[i])];
            blocks += c.h * c.v;
        }
        valid = valid && blocks <= kMostBlocksInMcu;
    }
    if (!valid) {
        aReason = broken;
        return false;
    }
    for (int i = 0; i < count; ++i) {
        JpegComponent& c = fComponents[static_cast<std::size_t>(scan.components[i])];
        for (int k = scan.ss; k <= scan.se; ++k)
            c.codedTo[static_cast<std::size_t>(k)] = scan.al;
    }
    scan.restartInterval = fRestartInterval;
    scan.dcL = fDcL;
    scan.dcU = fDcU;
    scan.acK = fAcK;
    scan.dataStart = fInput.position();
    scan.lastIntervalAt = scan.dataStart;
    fScans.push_back(scan);
    return true;
}

int TkPhotographStructure::Jpeg::readScanData(JpegScan& aScan, QString& aReason)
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
        if (b == 0x00)
            continue;
        if (b >= 0xD0 && b <= 0xD7) {
            ++aScan.restarts;
            aScan.lastIntervalAt = fInput.position();
            continue;
        }
        return b;
    }
    aReason = damaged(kEndsEarly);
    return -1;
}

bool TkPhotographStructure::Jpeg::readRest(QString& aReason)
{
    int marker = fPendingMarker;
    for (;;) {
        if (marker == 0xD9)
            break;
        if (!readSegment(marker, aReason))
            return false;
        if (marker == 0xDA)
            marker = readScanData(fScans.back(), aReason);
        else
            marker = nextMarker(aReason);
        if (marker < 0)
            return false;
    }
    if (fInput.failed()) {
        aReason = QStringLiteral("it cannot be read.");
        return false;
    }
    return checkComplete(aReason) && arithmeticDataLasts(aReason);
}

qint64 TkPhotographStructure::Jpeg::mcusPerRow(const JpegScan& aScan) const
{
    if (aScan.count == 1)
        return fComponents[static_cast<std::size_t>(aScan.components[0])].widthInBlocks;
    return divideUp(fWidth, 8 * fHMax);
}

qint64 TkPhotographStructure::Jpeg::mcuRows(const JpegScan& aScan) const
{
    if (aScan.count == 1)
        return fComponents[static_cast<std::size_t>(aScan.components[0])].heightInBlocks;
    return divideUp(fHeight, 8 * fVMax);
}

bool TkPhotographStructure::Jpeg::checkComplete(QString& aReason)
{
    // Every coefficient of every component coded down to its last bit: a file cut between two
    // scans, its end marker put back, decodes without a word into a blurred or discoloured
    // picture.
    for (const JpegComponent& c : fComponents)
        for (const int bit : c.codedTo)
            if (bit != 0) {
                aReason = damaged(kIncomplete);
                return false;
            }
    // Every restart interval there. (The decoder notices a missing one too, but only while it
    // decodes.)
    for (const JpegScan& scan : fScans) {
        if (scan.restartInterval == 0)
            continue;
        const qint64 intervals = divideUp(mcusPerRow(scan) * mcuRows(scan), scan.restartInterval);
        if (scan.restarts < intervals - 1) {
            aReason = damaged(kIncomplete);
            return false;
        }
    }
    return true;
}

bool TkPhotographStructure::Jpeg::arithmeticDataLasts(QString& aReason)
{
    // A Huffman decoder that runs out of data before the last block says so. The arithmetic
    // decoder cannot: its encoder leaves out the zero bytes that end the data, and the decoder
    // decodes on from zero bytes where the data ends. A file cut short, its end marker put back,
    // decodes without a word into a whole picture whose rest is invented. So the last scan (of a
    // cut file, the one cut: the scans after it are missing, see checkComplete) is decoded here,
    // without its pixels, to count the zero bytes its decoding takes beyond its data.
    //
    // A whole file's last zero bytes were coded too: they are what decisions the statistics
    // foresee well cost, which is little. A statistics bin that has learnt a flat stretch spends
    // a bit on some 30000 decisions; while it learns, a bit on 2 to 40 decisions, some 20 bits
    // in all; a flat stretch uses two bins a table. Besides, the encoder may leave out bytes of
    // its final flush. In our trials whole photographs took at most 2 zero bytes, smooth
    // gradients 1, and pictures ending in hundreds of rows of one colour up to 19 with three
    // components and 38 (over 180000 decisions) with four on tables of their own. A cut file's
    // decoder, meeting zeros where its statistics expect a photograph's detail, spends about a
    // bit a decision: hundreds to hundreds of thousands of zero bytes; only cuts in the last few
    // hundred bytes of the data, or in its last blocks, take fewer. The bound: 32 zero bytes,
    // and one more for every 1024 decisions made on them.
    if (!fArithmetic || fScans.empty())
        return true;
    const JpegScan& last = fScans.back();
    const qint64 total = mcusPerRow(last) * mcuRows(last);
    // An AC refinement needs to know which coefficients earlier scans made non-zero.
    std::vector<quint64> nonZero;
    std::vector<quint64>* track = nullptr;
    if (last.ss > 0 && last.ah > 0) {
        const JpegComponent& c = fComponents[static_cast<std::size_t>(last.components[0])];
        nonZero.assign(static_cast<std::size_t>(c.widthInBlocks * c.heightInBlocks), 0);
        track = &nonZero;
    }
    Shortfall shortfall;
    if (track) {
        for (std::size_t i = 0; i + 1 < fScans.size(); ++i) {
            const JpegScan& earlier = fScans[i];
            if (earlier.ss > 0 && earlier.components[0] == last.components[0] &&
                !walkArithmetic(earlier, 0, earlier.dataStart, track, shortfall)) {
                aReason = damaged(QStringLiteral("its coded data is damaged"));
                return false;
            }
        }
    }
    // The last interval alone: every interval starts the decoder afresh.
    qint64 first = 0;
    qint64 at = last.dataStart;
    if (last.restartInterval > 0 && last.restarts == divideUp(total, last.restartInterval) - 1) {
        first = last.restarts * last.restartInterval;
        at = last.lastIntervalAt;
    }
    if (!walkArithmetic(last, first, at, track, shortfall)) {
        aReason = damaged(QStringLiteral("its coded data is damaged"));
        return false;
    }
    if (shortfall.zeroBytes > 32 + shortfall.decisions / 1024) {
        aReason = damaged(kIncomplete);
        return false;
    }
    return true;
}

bool TkPhotographStructure::Jpeg::walkArithmetic(const JpegScan& aScan, qint64 aFirstMcu,
                                                 qint64 aPosition, std::vector<quint64>* aNonZero,
                                                 Shortfall& aShortfall)
{
    ArithmeticDecoder decoder(fInput);
    std::array<std::array<unsigned char, 64>, 16> dcStats{};
    std::array<std::array<unsigned char, 256>, 16> acStats{};
    std::array<int, 4> dcContext{};
    unsigned char fixed = kFixedHalf;
    const auto startInterval = [&](qint64 aAt) {
        for (auto& s : dcStats)
            s.fill(0);
        for (auto& s : acStats)
            s.fill(0);
        dcContext.fill(0);
        decoder.start(aAt);
    };
    // The next interval starts after the restart marker that ends this one.
    const auto nextInterval = [&]() {
        if (decoder.ranOut()) {
            if (decoder.marker() < 0xD0 || decoder.marker() > 0xD7)
                return false;
            startInterval(fInput.position());
            return true;
        }
        for (;;) {
            if (!fInput.findFF())
                return false;
            fInput.next();
            int b = fInput.next();
            while (b == 0xFF)
                b = fInput.next();
            if (b == 0x00)
                continue;
            if (b < 0xD0 || b > 0xD7)
                return false;
            startInterval(fInput.position());
            return true;
        }
    };

    // One DC difference (sequential and first DC scans), with the conditioning of aScan's
    // component aIndex.
    const auto dcDifference = [&](int aIndex) {
        const auto table =
            static_cast<std::size_t>(aScan.dcTable[static_cast<std::size_t>(aIndex)]);
        auto& stats = dcStats[table];
        int& context = dcContext[static_cast<std::size_t>(aIndex)];
        if (decoder.decode(stats[static_cast<std::size_t>(context)]) == 0) {
            context = 0;
            return true;
        }
        const int sign = decoder.decode(stats[static_cast<std::size_t>(context + 1)]);
        std::size_t bin = static_cast<std::size_t>(context + 2 + sign);
        int m = decoder.decode(stats[bin]);
        if (m != 0) {
            bin = 20;
            while (decoder.decode(stats[bin])) {
                if ((m <<= 1) == 0x8000)
                    return false;
                ++bin;
            }
        }
        if (m < (1 << aScan.dcL[table]) >> 1)
            context = 0;
        else if (m > (1 << aScan.dcU[table]) >> 1)
            context = 12 + sign * 4;
        else
            context = 4 + sign * 4;
        bin += 14;
        while (m >>= 1)
            decoder.decode(stats[bin]);
        return true;
    };
    // AC coefficients aFrom to aTo of one block (sequential and first AC scans).
    const auto acFirst = [&](int aIndex, int aFrom, int aTo, quint64* aBlock) {
        const auto table =
            static_cast<std::size_t>(aScan.acTable[static_cast<std::size_t>(aIndex)]);
        auto& stats = acStats[table];
        for (int k = aFrom; k <= aTo; ++k) {
            std::size_t bin = static_cast<std::size_t>(3 * (k - 1));
            if (decoder.decode(stats[bin]))
                break; // end of block
            while (decoder.decode(stats[bin + 1]) == 0) {
                bin += 3;
                if (++k > aTo)
                    return false;
            }
            decoder.decode(fixed); // sign
            bin += 2;
            int m = decoder.decode(stats[bin]);
            if (m != 0 && decoder.decode(stats[bin])) {
                m <<= 1;
                bin = k <= aScan.acK[table] ? 189 : 217;
                while (decoder.decode(stats[bin])) {
                    if ((m <<= 1) == 0x8000)
                        return false;
                    ++bin;
                }
            }
            bin += 14;
            while (m >>= 1)
                decoder.decode(stats[bin]);
            if (aBlock)
                *aBlock |= quint64(1) << k;
        }
        return true;
    };
    // AC coefficients of one block in a refinement scan.
    const auto acRefine = [&](quint64* aBlock) {
        auto& stats = acStats[static_cast<std::size_t>(aScan.acTable[0])];
        const quint64 earlier = aBlock ? *aBlock : 0;
        int lastEarlier = 0; // the last coefficient up to Se that earlier scans made non-zero
        for (int k = aScan.se; k > 0; --k)
            if (earlier >> k & 1) {
                lastEarlier = k;
                break;
            }
        for (int k = aScan.ss; k <= aScan.se; ++k) {
            std::size_t bin = static_cast<std::size_t>(3 * (k - 1));
            if (k > lastEarlier && decoder.decode(stats[bin]))
                break; // end of block
            for (;;) {
                if (earlier >> k & 1) {
                    decoder.decode(stats[bin + 2]); // a correction bit
                    break;
                }
                if (decoder.decode(stats[bin + 1])) {
                    decoder.decode(fixed); // sign of a newly non-zero coefficient
                    if (aBlock)
                        *aBlock |= quint64(1) << k;
                    break;
                }
                bin += 3;
                if (++k > aScan.se)
                    return false;
            }
        }
        return true;
    };

    const qint64 perRow = mcusPerRow(aScan);
    const qint64 total = perRow * mcuRows(aScan);
    startInterval(aPosition);
    for (qint64 mcu = aFirstMcu; mcu < total; ++mcu) {
        if (aScan.restartInterval > 0 && mcu > aFirstMcu && mcu % aScan.restartInterval == 0 &&
            !nextInterval())
            return false;
        bool ok = true;
        if (aScan.count == 1) {
            quint64* block = aNonZero ? &(*aNonZero)[static_cast<std::size_t>(mcu)] : nullptr;
            if (!fProgressive)
                ok = dcDifference(0) && acFirst(0, 1, 63, nullptr);
            else if (aScan.ss == 0 && aScan.ah == 0)
                ok = dcDifference(0);
            else if (aScan.ss == 0)
                decoder.decode(fixed);
            else if (aScan.ah == 0)
                ok = acFirst(0, aScan.ss, aScan.se, block);
            else
                ok = acRefine(block);
        } else {
            for (int i = 0; i < aScan.count && ok; ++i) {
                const JpegComponent& c = fComponents[static_cast<std::size_t>(
                    aScan.components[static_cast<std::size_t>(i)])];
                for (int b = 0; b < c.h * c.v && ok; ++b) {
                    if (!fProgressive)
                        ok = dcDifference(i) && acFirst(i, 1, 63, nullptr);
                    else if (aScan.ah == 0)
                        ok = dcDifference(i);
                    else
                        decoder.decode(fixed);
                }
            }
        }
        if (!ok)
            return false;
    }
    aShortfall = {decoder.zeroBytes(), decoder.decisionsAfter()};
    return !fInput.failed();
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
        return fJpeg->readHeader(fSize, fLeastBytes, aReason);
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
    return fJpeg->readRest(aReason);
}
