#pragma once
// What a folder holds, to compare it before and after a change: every entry below it by its
// relative path, files with their content, folders as "folder", links (never followed) as
// "link to " and where they lead. Header only: the fuzz harnesses use it too.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

namespace testsupport {

inline QMap<QString, QByteArray> folderSnapshot(const QString& aFolder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(aFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(aFolder).relativeFilePath(path);
        if (info.isSymLink()) {
            entries.insert(name, "link to " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            entries.insert(name, "folder");
        } else {
            QFile file(path);
            entries.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
    }
    return entries;
}

} // namespace testsupport
