#pragma once
// Packs the files of a folder tree into one ".zip" archive and restores such an archive
// into a folder (the logging project's backup). Packing is tk_archiver.cpp, restoring
// tk_archive_restore.cpp; what both read alike is tk_archive_entries.h.
//
// Archive freshens an existing archive: entries of files still there are replaced when the
// file changed (its size or modification time, which each entry keeps to 100 ns), new files
// are added, and entries of files no longer there are kept, so a file deleted by mistake is
// still in the backup; only entries that the folder now contradicts go (a file that became a
// folder or a folder that became a file), so that every archive it writes restores, and
// entries of writers' temporaries that earlier backups took. The new
// archive is written beside the old one and replaces it only once complete: a failed or
// killed backup keeps the last good one. Photographs (".jpg", ".jpeg", ".png") and archives
// (".zip") are stored as they are, everything else is deflated.
//
// SQLite's own files beside a database (the database's name followed by "-journal", "-wal" or
// "-shm", beside a file of that name that begins as an SQLite database does, or a stand-in) are
// never packed: they belong to no committed state of it, and restored beside it SQLite would play
// them back into it. Entries of them that earlier archives hold go, where the folder or the
// archive holds their database. A database that is in use is packed from a copy of one committed
// state of it (setStandIn).
//
// Names: an entry's name is UTF-8 where the archive says so or where its bytes are UTF-8, and
// CP437 otherwise (as archives made on Windows store names); entries are looked up, added and
// restored by that one rule, and a restore gives every archived file back under its name.
//
// RestoreToFolder extracts every entry beside the target folder and checks it first; only
// then do the files take their places. A restore that fails leaves the folder as it was; one
// that is killed leaves it as it was, or restored whole once the next restore into the folder
// has finished what it started.
//
// Masks: elements separated by ";", with the wildcards "*" (any run of characters) and
// "?" (one character), compared ignoring case. An element without "/" is matched against
// the file name, one with "/" (or "\") against the path relative to the folder, where "*"
// also crosses folders. An element ending in ".*" also matches a name without a dot, so
// "*.*" stands for every file and "Raw/*.*" for every file under Raw; an empty element
// matches nothing, so an empty mask is no mask.
#include <QString>

#include <functional>
#include <map>
#include <utility>

class TkArchiveProgress;

class TkArchiver {
public:
    // aProgress shows the work and runs it (not owned; it must outlive the archiver). Without
    // one the work runs on the calling thread and shows nothing.
    explicit TkArchiver(TkArchiveProgress* aProgress = nullptr);

    const QString& ArchiveFileName() const { return fArchiveFileName; }
    // Stores aFileName with its extension replaced by ".zip" (added when it has none).
    void setArchiveFileName(const QString& aFileName);

    // Files the folder pass leaves out.
    const QString& ExclusionMask() const { return fExclusionMask; }
    void setExclusionMask(const QString& aMask) { fExclusionMask = aMask; }
    // Files added in a second pass whatever ExclusionMask says.
    const QString& InclusionMask() const { return fInclusionMask; }
    void setInclusionMask(const QString& aMask) { fInclusionMask = aMask; }

    // Packs aFileName (a file elsewhere) as the file aRelativePath of the folder ("/" between
    // folders), whatever the masks say, in place of the file there, which is not read: a copy of
    // one committed state of a database in use, whose file may be mid-write and may not be opened
    // a second time by the process that uses it.
    void setStandIn(const QString& aRelativePath, const QString& aFileName)
    {
        fStandIns[aRelativePath] = aFileName;
    }

    // Run by Archive on the calling thread once the folder is packed, before the new archive
    // takes the previous one's place: what it raises refuses the archive, which is then dropped,
    // the previous one kept as it was (and none made where there was none). The caller's last
    // look at what was packed, such as a file that another program may have changed meanwhile.
    void setCheckBeforeReplacing(std::function<void()> aCheck)
    {
        fCheckBeforeReplacing = std::move(aCheck);
    }

    // Packs every regular file under aSourceFolder that ExclusionMask leaves, then those
    // that InclusionMask names, and the stand-ins, into ArchiveFileName (caption "Archive
    // progress"), freshening it when it exists. Links to folders are not followed; the archive
    // itself is left out when it lies inside the folder, and so are the temporaries of every writer
    // (named after their targets, see temporary_files.h): what another program writes is archived
    // once it is in place. A file that goes between the folder's listing and its reading is left
    // out of this backup, its earlier entry kept. What killed backups to the same archive left
    // goes. A folder with nothing to pack gives a valid empty archive. Raises EkFile naming the
    // folder or file that could not be read, the file whose name a restore could not give
    // back (a name that is not UTF-8), or the archive that could not be read or written; the
    // previous archive is then kept.
    void Archive(const QString& aSourceFolder);

    // Restores the entries of ArchiveFileName that ExclusionMask leaves into aTargetFolder,
    // created with its missing parents (caption "Restore progress"), after finishing what a
    // killed restore into the folder started. Each file is replaced whole, as an entry: never
    // written through a link. Raises EkFile, and leaves the folder as it was, when the folder
    // cannot be created, the archive cannot be read, an entry names a link, an absolute path, a
    // ".." step, a place outside the folder or one taken by a folder, the files would not fit
    // on the folder's disk, or an entry's data is damaged or longer or shorter than the
    // archive says; and when a killed restore can be neither finished nor undone.
    void RestoreToFolder(const QString& aTargetFolder);

private:
    TkArchiveProgress* fProgress;
    QString fArchiveFileName;
    QString fExclusionMask;
    QString fInclusionMask;
    std::map<QString, QString> fStandIns;
    std::function<void()> fCheckBeforeReplacing;
};

// Whether aRelativePath (a path relative to the archived folder, "/" between folders)
// matches aMask as described above.
bool kMatchesFileMask(const QString& aMask, const QString& aRelativePath);
