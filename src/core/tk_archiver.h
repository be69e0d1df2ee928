#pragma once
// Packs the files of a folder tree into one ".zip" archive and restores such an archive
// into a folder (the logging project's backup).
//
// Every Archive builds a fresh archive beside the target and replaces the previous one
// only once the new one is complete, so a failed backup keeps the last good one and files
// deleted since never come back from it. Photographs (".jpg", ".jpeg", ".png") and
// archives (".zip") are stored as they are, everything else is deflated.
//
// Masks: elements separated by ";", with the wildcards "*" (any run of characters) and
// "?" (one character), compared ignoring case. An element without "/" is matched against
// the file name, one with "/" (or "\") against the path relative to the folder, where "*"
// also crosses folders. "*.*" stands for every file, names without a dot included; an
// empty element matches nothing, so an empty mask is no mask.
#include <QString>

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

    // Packs every regular file under aSourceFolder that ExclusionMask leaves, then those
    // that InclusionMask names, into ArchiveFileName (caption "Archive progress").
    // Links to folders are not followed; the archive itself and its temporaries are left
    // out when they lie inside the folder. A folder with nothing to pack gives a valid
    // empty archive. Raises EkFile naming the folder or file that could not be read, or
    // the archive that could not be written; the previous archive is then kept.
    void Archive(const QString& aSourceFolder);

    // Restores the entries of ArchiveFileName that ExclusionMask leaves into aTargetFolder,
    // created with its missing parents (caption "Restore progress"). Each file is replaced
    // whole, never written through a link. Raises EkFile when the folder cannot be created,
    // when the archive cannot be read, or when an entry names a link, an absolute path, a
    // ".." step or a place outside the folder; entries are checked before any is written.
    void RestoreToFolder(const QString& aTargetFolder);

private:
    TkArchiveProgress* fProgress;
    QString fArchiveFileName;
    QString fExclusionMask;
    QString fInclusionMask;
};

// Whether aRelativePath (a path relative to the archived folder, "/" between folders)
// matches aMask as described above.
bool kMatchesFileMask(const QString& aMask, const QString& aRelativePath);
