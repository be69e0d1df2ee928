#pragma once
// What packing a folder into an archive (tk_archiver.cpp) and restoring an archive into a folder
// (tk_archive_restore.cpp) share: the one reading of an entry's name and its steps below the
// folder, libzip's archive handle, descriptors that close themselves, whole writes, and the
// parts of their messages. For those two files only.
#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <cstddef>
#include <memory>
#include <utility>

#include <unistd.h>
#include <zip.h>

namespace archive_detail {

// The system's text for an errno value.
QString errnoText(int aError);
// aText between double quotes, as messages name files.
QString quoted(const QString& aText);

class UniqueFd {
public:
    explicit UniqueFd(int aFd = -1) : fFd(aFd) {}
    ~UniqueFd()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    UniqueFd(UniqueFd&& aOther) noexcept : fFd(std::exchange(aOther.fFd, -1)) {}
    UniqueFd& operator=(UniqueFd&& aOther) noexcept
    {
        std::swap(fFd, aOther.fFd);
        return *this;
    }
    int get() const { return fFd; }

private:
    int fFd;
};

// Writes the whole of aData to aFd; false with errno set when the system refuses.
bool writeAll(int aFd, const char* aData, std::size_t aSize);

struct ZipDiscard {
    void operator()(zip_t* aArchive) const { zip_discard(aArchive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// An entry's name as this system reads it, for looking it up, adding and restoring it alike:
// UTF-8 where the archive says so or where its bytes are UTF-8, CP437 otherwise (as archives
// made on Windows store names). libzip compares names this way when it adds an entry. Null
// when libzip cannot give it.
QByteArray entryName(zip_t* aArchive, zip_uint64_t aIndex);

// The reason splitEntryName gives for a name that is not UTF-8.
inline const QLatin1String kNotText("The entry's name is not valid text.");

// The steps of aName (UTF-8), or a reason to refuse it.
QString splitEntryName(const QByteArray& aName, QList<QByteArray>& aSteps);

// aSteps joined by "/".
QByteArray joined(const QList<QByteArray>& aSteps);

} // namespace archive_detail
