#pragma once
// Splitting a file name into folder, name and the extension a file type gets.
#include <QString>

struct FileParts {
    QString path;
    QString name;
    QString extension;
};

// Folder (without trailing '/', "/" for the root, empty when aValue has none), name without
// its last extension, and the extension a file of the type aTypeExtension (".xyz") gets: its
// own where it differs from aTypeExtension only in case, so that the file is opened, not a
// new file beside it; aTypeExtension otherwise.
inline FileParts splitFileName(const QString& aValue, const QString& aTypeExtension)
{
    FileParts parts;
    const qsizetype slash = aValue.lastIndexOf(QLatin1Char('/'));
    if (slash == 0) {
        parts.path = QStringLiteral("/");
    } else if (slash > 0) {
        parts.path = aValue.left(slash);
        while (parts.path.size() > 1 && parts.path.endsWith(QLatin1Char('/')))
            parts.path.chop(1);
    }
    const QString file = aValue.mid(slash + 1);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    parts.name = dot < 0 ? file : file.left(dot);
    const QString extension = dot < 0 ? QString() : file.mid(dot);
    parts.extension = extension.compare(aTypeExtension, Qt::CaseInsensitive) == 0
                          ? extension
                          : aTypeExtension;
    return parts;
}
