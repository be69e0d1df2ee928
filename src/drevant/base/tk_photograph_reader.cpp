#include "drevant/base/tk_photograph_reader.h"

#include "drevant/base/tk_photograph_structure.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <atomic>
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

// The bytes a picture of aSize in aFormat takes, lines padded to 32 bits as QImage pads them.
qint64 pictureBytes(QSize aSize, QImage::Format aFormat)
{
    const qint64 depth = QImage::toPixelFormat(aFormat).bitsPerPixel();
    return (qint64(aSize.width()) * depth + 31) / 32 * 4 * aSize.height();
}

} // namespace

bool kDecodePhotograph(const QString& aFileName, QImage& aImage, QString& aError,
                       qint64 aCapBytes)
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
        DecoderMessages messages;
        // The header first: nothing more is read, and nothing allocated, for a file that is no
        // photograph or too small for the size its header declares.
        TkPhotographStructure structure(file);
        QString reason;
        if (!structure.readHeader(reason))
            return failed(reason);
        const QSize declared = structure.size();
        if (file.size() < structure.leastBytes())
            return failed(QStringLiteral("the photograph is damaged (%1 bytes cannot hold %2 x %3 "
                                         "pixels).")
                              .arg(file.size())
                              .arg(declared.width())
                              .arg(declared.height()));
        // The picture the decoder would make, against the cap.
        QSize size;
        QImage::Format format = QImage::Format_Invalid;
        {
            file.seek(0);
            QImageReader probe(&file, structure.format());
            probe.setAutoDetectImageFormat(false);
            size = probe.size();
            format = probe.imageFormat();
        }
        if (size.isValid() && !size.isEmpty() && format != QImage::Format_Invalid &&
            pictureBytes(size, format) > aCapBytes)
            return failed(QStringLiteral("its %1 x %2 pixels would take more than %3 megabytes.")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(aCapBytes >> 20));
        // Then the rest, read in pieces and let go.
        if (!structure.readRest(reason))
            return failed(reason);
        if (file.error() != QFileDevice::NoError)
            return failed(file.errorString());
        file.seek(0);
        QImageReader reader(&file, structure.format());
        reader.setAutoDetectImageFormat(false);
        reader.setAutoTransform(false);
        QImage image;
        // Allocated here, within the program's cap: the reader decodes into a picture of the
        // size and format it needs without asking its own limit.
        if (reader.size() == size && reader.imageFormat() == format && size.isValid() &&
            !size.isEmpty() && format != QImage::Format_Invalid) {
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
