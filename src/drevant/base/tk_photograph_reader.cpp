#include "drevant/base/tk_photograph_reader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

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

// What the markers of a JPEG file tell before it is decoded.
struct JpegOutline {
    // The markers run whole from the start to the end marker (which the decoder does not miss:
    // a file that stops right after its last scan decodes without a word). Data after the end
    // marker is allowed. Files that do not start as a JPEG are left to their decoder.
    bool whole = true;
    // Coded with Huffman tables (every form but the arithmetic one), and the size its frame
    // header gives (empty when it gives none).
    bool huffman = false;
    QSize size;
};

JpegOutline outlineJpeg(const QByteArray& aBytes)
{
    JpegOutline outline;
    const auto* b = reinterpret_cast<const unsigned char*>(aBytes.constData());
    const qsizetype n = aBytes.size();
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8)
        return outline;
    outline.whole = false;
    qsizetype i = 2;
    while (i + 1 < n) {
        if (b[i] != 0xFF)
            return outline; // no marker where one belongs
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) { // fill byte before a marker
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0xD9) {
            outline.whole = true;
            return outline;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a segment
        if (i + 1 >= n)
            return outline;
        const qsizetype length = (qsizetype(b[i]) << 8) | b[i + 1];
        if (length < 2)
            return outline;
        // A frame header (any SOF but the table markers among them): precision, height, width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC && length >= 7 && i + 6 < n) {
            outline.huffman = marker < 0xC8;
            outline.size = QSize((b[i + 5] << 8) | b[i + 6], (b[i + 3] << 8) | b[i + 4]);
        }
        i += length;
        if (marker != 0xDA)
            continue;
        // A scan's coded data runs to the next marker: a 0xFF that is not a stuffed zero, a
        // restart marker or a fill byte.
        while (i + 1 < n) {
            const void* ff = std::memchr(b + i, 0xFF, static_cast<std::size_t>(n - i - 1));
            if (!ff) {
                i = n;
                break;
            }
            i = static_cast<const unsigned char*>(ff) - b;
            const unsigned char next = b[i + 1];
            if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                break;
            ++i;
        }
    }
    return outline;
}

// Whether aBytes can hold a Huffman-coded picture of aSize. Every 8 x 8 block of a component
// takes at least one bit (its DC code), and the smallest component has at least a sixteenth of
// the blocks of the whole picture: a file below that cannot be whole, whatever its header
// claims, and is refused before a picture of that size is allocated.
bool canHoldHuffmanPicture(const QByteArray& aBytes, QSize aSize)
{
    const qint64 blocks = (qint64(aSize.width()) + 7) / 8 * ((qint64(aSize.height()) + 7) / 8);
    return qint64(aBytes.size()) * 8 * 16 >= blocks;
}

// The bytes a picture of aSize in aFormat takes, lines padded to 32 bits as QImage pads them.
qint64 pictureBytes(QSize aSize, QImage::Format aFormat)
{
    const qint64 depth = QImage::toPixelFormat(aFormat).bitsPerPixel();
    return (qint64(aSize.width()) * depth + 31) / 32 * 4 * aSize.height();
}

} // namespace

bool kDecodePhotograph(const QString& aFileName, QImage& aImage, QString& aError)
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
        QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return failed(file.errorString());
        file.close();
        const JpegOutline outline = outlineJpeg(content);
        if (!outline.whole)
            return failed(QStringLiteral("the photograph is damaged (it ends before its end "
                                         "marker)."));
        QBuffer buffer(&content);
        buffer.open(QIODevice::ReadOnly);
        DecoderMessages messages;
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        QImage image;
        // Allocated here, within the program's cap: the reader decodes into a picture of the
        // size and format it needs without asking its own limit.
        const QSize size = reader.size();
        const QImage::Format format = reader.imageFormat();
        if (size.isValid() && !size.isEmpty() && format != QImage::Format_Invalid) {
            if (pictureBytes(size, format) > qint64(kPhotographAllocationCapMB) * 1024 * 1024)
                return failed(QStringLiteral("its %1 x %2 pixels would take more than %3 "
                                             "megabytes.")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(kPhotographAllocationCapMB));
            if (outline.huffman && outline.size == size && !canHoldHuffmanPicture(content, size))
                return failed(QStringLiteral("the photograph is damaged (%1 bytes cannot hold "
                                             "%2 x %3 pixels).")
                                  .arg(content.size())
                                  .arg(size.width())
                                  .arg(size.height()));
            image = QImage(size, format);
            if (image.isNull())
                return failed(QStringLiteral("not enough memory for %1 x %2 pixels.")
                                  .arg(size.width())
                                  .arg(size.height()));
        }
        if (!reader.read(&image) || image.isNull())
            return failed(reader.errorString());
        if (!messages.messages().isEmpty())
            return failed(QStringLiteral("the photograph is damaged (%1).")
                              .arg(messages.messages().join(QStringLiteral("; "))));
        aImage = std::move(image);
        return true;
    } catch (const std::bad_alloc&) {
        return failed(QStringLiteral("not enough memory."));
    }
}
