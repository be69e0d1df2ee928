#include "drevant/base/tk_photograph_reader.h"

#include "drevant/base/tk_photograph_structure.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

QString damaged(const QString& aWhat)
{
    return QStringLiteral("the photograph is damaged (%1).").arg(aWhat);
}

QString tooLarge(QSize aSize, qint64 aCap)
{
    return QStringLiteral("its %1 x %2 pixels would take more than %3 megabytes.")
        .arg(aSize.width())
        .arg(aSize.height())
        .arg(aCap >> 20);
}

// aBytes: how many bytes of what ("123 bytes").
QString tooSmall(const QString& aBytes, QSize aSize)
{
    return damaged(QStringLiteral("%1 cannot hold %2 x %3 pixels")
                       .arg(aBytes)
                       .arg(aSize.width())
                       .arg(aSize.height()));
}

// The bytes a picture of aSize in aFormat takes, lines padded to 32 bits as QImage pads them.
qint64 pictureBytes(QSize aSize, QImage::Format aFormat)
{
    const qint64 depth = QImage::toPixelFormat(aFormat).bitsPerPixel();
    return (qint64(aSize.width()) * depth + 31) / 32 * 4 * aSize.height();
}

// ----- PNG, through the image reader -----

// The messages the image readers give while this thread decodes a photograph; null when it
// decodes none.
thread_local QStringList* tDecoderMessages = nullptr;
std::atomic<QtMessageHandler> gPreviousHandler{nullptr};

// The image readers log what they find wrong with a file: their messages are collected for the
// decoding that caused them and go nowhere else; every other message goes on as before.
void collectDecoderMessages(QtMsgType aType, const QMessageLogContext& aContext,
                            const QString& aMessage)
{
    if (tDecoderMessages && aType != QtDebugMsg && aType != QtInfoMsg && aContext.category &&
        qstrncmp(aContext.category, "qt.gui.imageio", 14) == 0) {
        tDecoderMessages->append(aMessage);
        return;
    }
    if (const QtMessageHandler previous = gPreviousHandler.load())
        previous(aType, aContext, aMessage);
}

// Collects the decoders' messages on this thread while it lives.
class DecoderMessages {
public:
    DecoderMessages()
    {
        static std::once_flag installed;
        std::call_once(installed,
                       [] { gPreviousHandler = qInstallMessageHandler(collectDecoderMessages); });
        fOuter = tDecoderMessages;
        tDecoderMessages = &fMessages;
    }
    ~DecoderMessages() { tDecoderMessages = fOuter; }
    DecoderMessages(const DecoderMessages&) = delete;
    DecoderMessages& operator=(const DecoderMessages&) = delete;

    const QStringList& messages() const { return fMessages; }

private:
    QStringList fMessages;
    QStringList* fOuter = nullptr;
};

bool decodePng(QFile& aFile, const TkPhotographStructure& aStructure, qint64 aCap, QImage& aImage,
               QString& aReason)
{
    const QSize declared = aStructure.size();
    if (aFile.size() < aStructure.leastBytes()) {
        aReason = tooSmall(QStringLiteral("%1 bytes").arg(aFile.size()), declared);
        return false;
    }
    DecoderMessages messages;
    // The picture the decoder would make, against the cap. A reader whose header failed tells
    // nothing more.
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    {
        aFile.seek(0);
        QImageReader probe(&aFile, aStructure.format());
        probe.setAutoDetectImageFormat(false);
        size = probe.size();
        if (!size.isValid() || size.isEmpty()) {
            aReason = probe.errorString();
            return false;
        }
        format = probe.imageFormat();
    }
    if (format != QImage::Format_Invalid && pictureBytes(size, format) > aCap) {
        aReason = tooLarge(size, aCap);
        return false;
    }
    aFile.seek(0);
    QImageReader reader(&aFile, aStructure.format());
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    QImage image;
    // Allocated here, within the program's cap: the reader decodes into a picture of the size
    // and format it needs without asking its own limit.
    if (format != QImage::Format_Invalid && reader.size() == size &&
        reader.imageFormat() == format) {
        image = QImage(size, format);
        if (image.isNull()) {
            aReason = QStringLiteral("not enough memory for %1 x %2 pixels.")
                          .arg(size.width())
                          .arg(size.height());
            return false;
        }
    }
    if (!reader.read(&image) || image.isNull()) {
        aReason = reader.errorString();
        return false;
    }
    if (!messages.messages().isEmpty()) {
        aReason = damaged(messages.messages().join(QStringLiteral("; ")));
        return false;
    }
    aImage = std::move(image);
    return true;
}

// ----- JPEG, through libjpeg-turbo -----

// libjpeg-turbo's decoder with the reader's own error manager and source.
//
// The decoder is C code: it gives up on an error by calling the error manager, which returns to
// the setjmp of run() with longjmp, past the decoder's frames. So that the jump skips no C++
// object, whatever the decoder uses lives in this object, made before it runs and destroyed
// after; the steps run() takes hold no object that needs destroying, and no callback lets an
// exception out. Every warning the decoder gives ends the decoding the same way, but for a
// header's warning that changes no pixel: a warning means the coded data are damaged (a marker
// where data belong, the file ending early, bytes it skipped, a bad Huffman code), and the
// decoder would otherwise make up the rest of the picture.
class JpegDecoder {
public:
    explicit JpegDecoder(QIODevice& aDevice) : fDevice(aDevice), fEnd(aDevice.size())
    {
        fInfo.err = jpeg_std_error(&fErrors);
        fErrors.error_exit = &JpegDecoder::giveUp;
        fErrors.emit_message = &JpegDecoder::message;
        fErrors.output_message = [](j_common_ptr) {};
        fInfo.client_data = this;
        fSource.init_source = [](j_decompress_ptr) {};
        fSource.fill_input_buffer = &JpegDecoder::fill;
        fSource.skip_input_data = &JpegDecoder::skip;
        fSource.resync_to_restart = jpeg_resync_to_restart;
        fSource.term_source = [](j_decompress_ptr) {};
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&fInfo); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Makes the decoder; false, with reason(), when it cannot be made.
    bool create()
    {
        return run([this](j_decompress_ptr aInfo) {
            jpeg_create_decompress(aInfo);
            aInfo->src = &fSource;
        });
    }

    // Runs aStep with the decoder; false, with reason(), when the decoder gave up.
    template <class Step> bool run(const Step& aStep)
    {
        if (setjmp(fJump))
            return false;
        aStep(&fInfo);
        return true;
    }

    // Why the decoder gave up; aCap is the cap it worked within.
    QString reason(qint64 aCap) const
    {
        if (fReadFailed)
            return TkPhotographStructure::cannotBeRead(fDevice.errorString());
        switch (fErrors.msg_code) {
        case JERR_SOF_UNSUPPORTED:
            return QStringLiteral("its form of JPEG (lossless or hierarchical) cannot be read.");
        case JERR_BAD_PRECISION:
            return QStringLiteral("its samples of %1 bits cannot be read: only JPEGs of 8-bit "
                                  "samples are.")
                .arg(fInfo.data_precision);
        case JERR_EMPTY_IMAGE: // a height of 0 leaves it to a DNL marker; no width is damage
            if (fInfo.image_height == 0 && fInfo.image_width > 0 && fInfo.num_components > 0)
                return QStringLiteral("its height is given only by a DNL marker after its first "
                                      "scan, which cannot be read.");
            break;
        case JERR_IMAGE_TOO_BIG:
            return QStringLiteral("its %1 x %2 pixels cannot be read: no side may be longer than "
                                  "%3 pixels.")
                .arg(fInfo.image_width)
                .arg(fInfo.image_height)
                .arg(JPEG_MAX_DIMENSION);
        case JERR_NO_BACKING_STORE: // more than the memory it was given
            return tooLarge(QSize(int(fInfo.image_width), int(fInfo.image_height)), aCap);
        case JERR_OUT_OF_MEMORY:
            return QStringLiteral("not enough memory.");
        default:
            break;
        }
        // The library's message ends at its first NUL; the rest of the buffer is not text.
        return damaged(QString::fromLatin1(fMessage.data()));
    }

    jpeg_decompress_struct& info() { return fInfo; }

    // The decoder reads nothing of the device from aEnd on.
    void setEnd(qint64 aEnd) { fEnd = aEnd; }

private:
    // The device is read in pieces of kPiece bytes, and each piece handed to the decoder in
    // windows of kWindow bytes. The windows are what keeps a bad Huffman code from passing
    // unseen: while the decoder has at least 512 bytes (DCTSIZE2 * 8) for each block of an MCU
    // at hand, libjpeg-turbo decodes a sequential scan without restart markers through a faster
    // path that reads a bad code as 0 without a warning, and goes on with a picture that is
    // wrong from there on. With fewer at hand it decodes through the path that warns, which
    // decodes every whole picture to the same pixels, a little more slowly.
    static constexpr qint64 kPiece = 16 * 1024;
    static constexpr std::size_t kWindow = 256;
    static_assert(kWindow < DCTSIZE2 * 8, "a window must be shorter than the fast path needs");

    static JpegDecoder& self(j_common_ptr aInfo)
    {
        return *static_cast<JpegDecoder*>(aInfo->client_data);
    }
    static JpegDecoder& self(j_decompress_ptr aInfo)
    {
        return *static_cast<JpegDecoder*>(aInfo->client_data);
    }

    [[noreturn]] static void giveUp(j_common_ptr aInfo)
    {
        JpegDecoder& decoder = self(aInfo);
        aInfo->err->format_message(aInfo, decoder.fMessage.data());
        std::longjmp(decoder.fJump, 1);
    }

    static void message(j_common_ptr aInfo, int aLevel)
    {
        // Levels 0 and up are traces; -1 is a warning.
        if (aLevel >= 0 || aInfo->err->msg_code == JWRN_JFIF_MAJOR)
            return;
        giveUp(aInfo);
    }

    // Reads the next piece of the device into the buffer; false when nothing more can be read
    // (fReadFailed set when reading failed).
    bool readPiece()
    {
        qint64 got = 0;
        bool failed = false;
        const qint64 want = std::min(kPiece, fEnd - fPosition);
        if (want > 0) {
            try {
                if (fDevice.pos() != fPosition && !fDevice.seek(fPosition))
                    failed = true;
                else
                    got = fDevice.read(reinterpret_cast<char*>(fBuffer.data()), want);
            } catch (...) {
                failed = true;
            }
        }
        fReadFailed = failed || got < 0;
        if (fReadFailed || got <= 0)
            return false;
        fPosition += got;
        fBuffered = std::size_t(got);
        fHanded = 0;
        return true;
    }

    static boolean fill(j_decompress_ptr aInfo)
    {
        JpegDecoder& decoder = self(aInfo);
        if (decoder.fHanded == decoder.fBuffered && !decoder.readPiece()) {
            // As the library's own sources do: warn (which ends the decoding here), and else end
            // the data with an end marker.
            decoder.fBuffer[0] = 0xFF;
            decoder.fBuffer[1] = JPEG_EOI;
            decoder.fBuffered = decoder.fHanded = 0;
            decoder.fSource.next_input_byte = decoder.fBuffer.data();
            decoder.fSource.bytes_in_buffer = 2;
            WARNMS(aInfo, JWRN_JPEG_EOF);
            return TRUE;
        }
        const std::size_t window = std::min(kWindow, decoder.fBuffered - decoder.fHanded);
        decoder.fSource.next_input_byte = decoder.fBuffer.data() + decoder.fHanded;
        decoder.fSource.bytes_in_buffer = window;
        decoder.fHanded += window;
        return TRUE;
    }

    static void skip(j_decompress_ptr aInfo, long aCount)
    {
        JpegDecoder& decoder = self(aInfo);
        if (aCount <= 0)
            return;
        if (std::size_t(aCount) <= decoder.fSource.bytes_in_buffer) {
            decoder.fSource.next_input_byte += aCount;
            decoder.fSource.bytes_in_buffer -= std::size_t(aCount);
            return;
        }
        // Past the window, then past the rest of the buffer, then on in the device.
        std::size_t count = std::size_t(aCount) - decoder.fSource.bytes_in_buffer;
        decoder.fSource.bytes_in_buffer = 0;
        const std::size_t buffered = decoder.fBuffered - decoder.fHanded;
        if (count <= buffered) {
            decoder.fHanded += count;
            return;
        }
        decoder.fHanded = decoder.fBuffered;
        decoder.fPosition += qint64(count - buffered);
    }

    QIODevice& fDevice;
    jpeg_decompress_struct fInfo{};
    jpeg_error_mgr fErrors{};
    jpeg_source_mgr fSource{};
    std::jmp_buf fJump{};
    std::array<char, JMSG_LENGTH_MAX> fMessage{};
    std::array<JOCTET, kPiece> fBuffer{};
    std::size_t fBuffered = 0; // bytes of the last piece in fBuffer
    std::size_t fHanded = 0;   // of which those before this have been handed to the decoder
    qint64 fPosition = 0;      // where the next piece is read in the device
    qint64 fEnd = 0;
    bool fReadFailed = false;
};

// What decoding aInfo's picture takes besides the picture: for a picture of several scans the
// coefficients of the whole picture (64 of two bytes a block, in whole MCUs), which the decoder
// keeps until its last scan; for every picture, with room, the rows of each component's samples
// it works on and its tables.
qint64 decoderBytes(const jpeg_decompress_struct& aInfo, bool aMultiScan)
{
    const auto roundUp = [](qint64 aCount, qint64 aStep) {
        return (aCount + aStep - 1) / aStep * aStep;
    };
    qint64 bytes = 64 * 1024;
    for (int c = 0; c < aInfo.num_components; ++c) {
        const jpeg_component_info& component = aInfo.comp_info[c];
        const qint64 widthInBlocks = roundUp(component.width_in_blocks, component.h_samp_factor);
        const qint64 heightInBlocks = roundUp(component.height_in_blocks, component.v_samp_factor);
        if (aMultiScan)
            bytes += widthInBlocks * heightInBlocks * qint64(sizeof(JBLOCK));
        bytes += widthInBlocks * DCTSIZE * component.v_samp_factor * DCTSIZE * 4;
    }
    return bytes;
}

// The fewest bytes the scans of a whole JPEG of aInfo's header hold, counted in blocks of 8 x 8
// samples of each component. Huffman codes are one bit long at least. A sequential picture codes
// every block once, with a code for its DC difference and at least one more for its first AC
// coefficient or its end of block: two bits a block. A progressive one codes every block's DC
// difference in its first DC scan: one bit a block.
qint64 leastJpegBytes(const jpeg_decompress_struct& aInfo)
{
    qint64 blocks = 0;
    for (int c = 0; c < aInfo.num_components; ++c)
        blocks += qint64(aInfo.comp_info[c].width_in_blocks) * aInfo.comp_info[c].height_in_blocks;
    return (blocks * (aInfo.progressive_mode ? 1 : 2) + 7) / 8;
}

bool decodeJpeg(QFile& aFile, TkPhotographStructure& aStructure, qint64 aCap, QImage& aImage,
                QString& aReason)
{
    JpegDecoder decoder(aFile);
    jpeg_decompress_struct& info = decoder.info();
    if (!decoder.create() ||
        !decoder.run([](j_decompress_ptr aInfo) { jpeg_read_header(aInfo, TRUE); })) {
        aReason = decoder.reason(aCap);
        return false;
    }
    if (info.arith_code) {
        aReason = QStringLiteral("it is an arithmetic-coded JPEG, which cannot be read, since "
                                 "its decoder makes up the rest of a cut file; a lossless "
                                 "conversion to Huffman coding (jpegtran makes one) makes it "
                                 "readable.");
        return false;
    }
    const QSize size(int(info.image_width), int(info.image_height));
    QImage::Format format = QImage::Format_RGB32;
    switch (info.num_components) {
    case 1:
        info.out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case 3:
        info.out_color_space =
            QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
        break;
    case 4:
        info.out_color_space = JCS_CMYK;
        break;
    default:
        aReason =
            QStringLiteral("its %1 colour components cannot be read.").arg(info.num_components);
        return false;
    }
    // The cap, before anything large is allocated.
    const bool multiScan = info.progressive_mode || info.comps_in_scan < info.num_components;
    const qint64 picture = pictureBytes(size, format);
    if (picture + decoderBytes(info, multiScan) > aCap) {
        aReason = tooLarge(size, aCap);
        return false;
    }
    // Then the rest of the file, to where its coded data end.
    if (!aStructure.readRest(aReason))
        return false;
    if (aStructure.scanBytes() < leastJpegBytes(info)) {
        aReason = tooSmall(QStringLiteral("its scans' %1 bytes").arg(aStructure.scanBytes()), size);
        return false;
    }
    decoder.setEnd(aStructure.codedBytes());
    // The decoder's own limit stands behind the figure above: it refuses its whole-picture
    // buffers before it allocates them when they would take more.
    info.mem->max_memory_to_use = long(aCap - picture);
    // A picture of several scans is read whole here.
    if (!decoder.run([](j_decompress_ptr aInfo) { jpeg_start_decompress(aInfo); })) {
        aReason = decoder.reason(aCap);
        return false;
    }
    QImage image(size, format);
    if (image.isNull()) {
        aReason = QStringLiteral("not enough memory for %1 x %2 pixels.")
                      .arg(size.width())
                      .arg(size.height());
        return false;
    }
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::vector<JSAMPLE> cmyk(info.num_components == 4 ? std::size_t(size.width()) * 4 : 0);
    JSAMPLE* const cmykRow = cmyk.empty() ? nullptr : cmyk.data();
    const bool read = decoder.run([=](j_decompress_ptr aInfo) {
        while (aInfo->output_scanline < aInfo->output_height) {
            uchar* const line = bits + qsizetype(aInfo->output_scanline) * stride;
            JSAMPROW row = cmykRow ? cmykRow : line;
            jpeg_read_scanlines(aInfo, &row, 1);
            if (!cmykRow)
                continue;
            // Inverted CMYK, as Adobe writes it (and the image reader reads it).
            auto* pixel = reinterpret_cast<QRgb*>(line);
            for (const JSAMPLE* in = cmykRow; in != cmykRow + 4 * aInfo->output_width; in += 4)
                *pixel++ = qRgb(in[3] * in[0] / 255, in[3] * in[1] / 255, in[3] * in[2] / 255);
        }
        jpeg_finish_decompress(aInfo);
    });
    if (!read) {
        aReason = decoder.reason(aCap);
        return false;
    }
    aImage = std::move(image);
    return true;
}

} // namespace

bool kDecodePhotograph(const QString& aFileName, QImage& aImage, QString& aError, qint64 aCapBytes)
{
    const auto failed = [&](const QString& aReason) {
        aError = QStringLiteral("Cannot read photograph \"%1\": %2").arg(aFileName, aReason);
        return false;
    };
    if (aFileName.isEmpty() || !QFileInfo(aFileName).isFile())
        return failed(QStringLiteral("the file does not exist."));
    try {
        QFile file(aFileName);
        if (!file.open(QIODevice::ReadOnly))
            return failed(file.errorString());
        // The header first: nothing more is read, and nothing allocated, for a file that is no
        // photograph.
        TkPhotographStructure structure(file);
        QString reason;
        if (!structure.readHeader(reason))
            return failed(reason);
        QImage image;
        const bool decoded = structure.kind() == TkPhotographStructure::Kind::Jpeg
                                 ? decodeJpeg(file, structure, aCapBytes, image, reason)
                                 : decodePng(file, structure, aCapBytes, image, reason);
        if (!decoded)
            return failed(reason);
        if (file.error() != QFileDevice::NoError)
            return failed(TkPhotographStructure::cannotBeRead(file.errorString()));
        aImage = std::move(image);
        return true;
    } catch (const std::bad_alloc&) {
        return failed(QStringLiteral("not enough memory."));
    }
}
