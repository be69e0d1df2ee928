#include "drevant/images/tk_photo_files.h"

#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

bool kIsSafePathComponent(const QString& aName)
{
    if (aName.isEmpty() || aName == QLatin1String(".") || aName == QLatin1String(".."))
        return false;
    return !aName.contains(QLatin1Char('/')) && !aName.contains(QLatin1Char('\\')) &&
           !aName.contains(QChar(0));
}

QString kPhotoFileName(const QString& aFolder, const QString& aSubFolder, const QString& aName)
{
    if (aFolder.isEmpty() || !kIsSafePathComponent(aName))
        return QString();
    return aFolder + QLatin1Char('/') + aSubFolder + QLatin1Char('/') + aName;
}

bool kReadPhotograph(const QString& aFileName, QImage& aImage)
{
    if (aFileName.isEmpty() || !QFileInfo(aFileName).isFile())
        return false;
    try {
        QImageReader reader(aFileName);
        reader.setAutoTransform(false);
        const QSize size = reader.size();
        if (size.isValid()) {
            // Four bytes a pixel once decoded; the reader's default limit stops near 32
            // megapixels.
            const qint64 megabytes = (qint64(size.width()) * size.height() * 4) / (1024 * 1024) + 1;
            if (megabytes > QImageReader::allocationLimit())
                QImageReader::setAllocationLimit(
                    static_cast<int>(std::min<qint64>(megabytes, 1 << 30)));
        }
        QImage image;
        if (!reader.read(&image))
            return false;
        aImage = std::move(image);
        return true;
    } catch (...) {
        return false;
    }
}
