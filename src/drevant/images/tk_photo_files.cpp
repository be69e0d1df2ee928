#include "drevant/images/tk_photo_files.h"

#include "core/ek_exception.h"
#include "drevant/base/tk_photograph_reader.h"

#include <QFileInfo>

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

void kCheckPhotoFolder(const QString& aFolder, const QString& aSubFolder)
{
    if (aFolder.isEmpty())
        return;
    const QString folder = aFolder + QLatin1Char('/') + aSubFolder;
    const QFileInfo info(folder);
    if (!info.isSymLink())
        return;
    const QString root = QFileInfo(aFolder).canonicalFilePath();
    const QString target = info.canonicalFilePath(); // "" when the link leads nowhere
    if (!root.isEmpty() && !target.isEmpty() &&
        (target == root || target.startsWith(root + QLatin1Char('/'))))
        return;
    throw EkFile(QStringLiteral("The folder \"%1\" leads outside the project folder \"%2\".")
                     .arg(folder, aFolder));
}

bool kReadPhotograph(const QString& aFileName, QImage& aImage)
{
    QString error;
    return kDecodePhotograph(aFileName, aImage, error);
}
