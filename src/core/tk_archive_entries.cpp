/*
 * Helpers that packing and restoring share: system error text, quoting, whole writes, reading an
 * entry's name through libzip, and splitting a name into checked steps that joined puts back
 * together with "/".
 */
#include "core/tk_archive_entries.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace archive_detail {

QString errnoText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

QString quoted(const QString& aText)
{
    return QLatin1Char('"') + aText + QLatin1Char('"');
}

bool writeAll(int aFd, const char* aData, std::size_t aSize)
{
    while (aSize > 0) {
        // write may take less than asked, so the rest is written from where it stopped, and an
        // interrupted call is retried.
        const ssize_t n = ::write(aFd, aData, aSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A write of nothing would loop forever; EIO gives the caller an errno to report.
            errno = EIO;
            return false;
        }
        aData += n;
        aSize -= static_cast<std::size_t>(n);
    }
    return true;
}

QByteArray entryName(zip_t* aArchive, zip_uint64_t aIndex)
{
    return QByteArray(zip_get_name(aArchive, aIndex, ZIP_FL_ENC_GUESS));
}

// The steps of aName (UTF-8), or a reason to refuse it.
QString splitEntryName(const QByteArray& aName, QList<QByteArray>& aSteps)
{
    if (aName.isEmpty())
        return QStringLiteral("The entry has no name.");
    // Bytes that are not UTF-8 decode to replacement characters, so they do not survive the round
    // trip.
    if (QString::fromUtf8(aName).toUtf8() != aName)
        return kNotText;
    if (aName.startsWith('/') || aName.startsWith('\\'))
        return QStringLiteral("The entry's path is absolute.");
    for (const QByteArray& step : aName.split('/')) {
        // Archives made on Windows may separate folders by "\" as well: a ".." between
        // those is refused too.
        for (const QByteArray& part : step.split('\\'))
            if (part == "..")
                return QStringLiteral("The entry's path leads out of the folder.");
        if (step.size() > NAME_MAX)
            return QStringLiteral("The entry's name is too long.");
        // Empty and "." steps are dropped: "a//./b/" gives a, b.
        if (!step.isEmpty() && step != ".")
            aSteps.append(step);
    }
    return QString();
}

QByteArray joined(const QList<QByteArray>& aSteps)
{
    QByteArray path;
    for (const QByteArray& step : aSteps)
        path += (path.isEmpty() ? QByteArray() : QByteArray("/")) + step;
    return path;
}

} // namespace archive_detail
