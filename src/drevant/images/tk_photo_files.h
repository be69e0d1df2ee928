#pragma once
// Photograph files of a project: which names may become paths, reading a photograph, and the
// photographs a change stages until it has committed.
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include <sys/types.h>

// True when aName is one path component that stays inside its folder: not empty, not "."
// or "..", and without '/', '\' or NUL. Names that fail are never made into paths: their
// files count as missing.
bool kIsSafePathComponent(const QString& aName);

// aFolder + "/" + aSubFolder + "/" + aName, or "" when aFolder is empty or aName is not a
// safe path component.
QString kPhotoFileName(const QString& aFolder, const QString& aSubFolder, const QString& aName);

// Raises EkFile "The folder \"<aFolder>/<aSubFolder>\" leads outside the project folder
// \"<aFolder>\"." when that photograph folder is a symbolic link that leads outside aFolder (or
// nowhere): nothing may be written, moved or deleted through it. A real folder, a missing one and
// a link to a folder inside aFolder pass; so does everything when aFolder is empty.
void kCheckPhotoFolder(const QString& aFolder, const QString& aSubFolder);

// A file as it is on disk (the file a link leads to): what tells it from another file that took
// its name since. A file rewritten in place changes its size or modification time; one put in
// its place is another file; a rename keeps it.
struct TkFileIdentity {
    bool known = false; // false: never looked at
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modified = 0; // nanoseconds since the epoch
    bool operator==(const TkFileIdentity&) const = default;
};
// aFileName's file as it is now (known; not existing for an empty name or no such file).
TkFileIdentity kFileIdentity(const QString& aFileName);

// Reads a photograph as it is stored (kDecodePhotograph: within the program's allocation cap, and
// not when the decoder finds it damaged). False for a missing file and any failure to decode;
// never raises.
bool kReadPhotograph(const QString& aFileName, QImage& aImage);

// The photographs a change brings into a project (a merge's), kept out of the places where the
// project's photographs are read until the change has committed: each is staged beside its place
// (TkStagedFile), and the change's own transaction records it in the project file's table
// _StagedPhotographs, one row per photograph: StagedID (INTEGER PRIMARY KEY), Photograph, its
// path below the project folder ("Raw/<name>" or "Undistorted/<name>"), Staged, the staged
// file's name in that folder, and Digest, the staged file's digest (kStagedDigestOf), by which
// the photograph is known once it has taken its place.
// Once the outermost change running on the database has committed, the photographs take their
// places and their rows go, and the table with the last of them; should the change fail, or any
// it belongs to, they go. A program killed meanwhile leaves them to the next open of the
// project, which reads from the file whether the change committed (kSettleStagedPhotographs);
// a backup and a Save As settle them first too.
// What waits on the change's end holds it: it lives in a std::shared_ptr.
class TkDatabase;

class TkStagedPhotographs : public std::enable_shared_from_this<TkStagedPhotographs> {
public:
    // aDB may be closed (a project without a file: nothing is recorded, and the photographs
    // take their places once the change is over) or null.
    static std::shared_ptr<TkStagedPhotographs> make(TkDatabase* aDB, const QString& aProjectPath);
    ~TkStagedPhotographs();
    TkStagedPhotographs(const TkStagedPhotographs&) = delete;
    TkStagedPhotographs& operator=(const TkStagedPhotographs&) = delete;

    // Stages a copy of aSource as the photograph aTarget (a file of the folder aSubFolder of the
    // project folder) and records it, within the change running on the database; when no change
    // is running it takes its place at once. Nothing for an empty aTarget, a source that is no
    // file and a source that is the target itself. Raises EkFile when the photograph folder
    // leads outside the project (kCheckPhotoFolder), and what recording it raises; a copy that
    // fails adds aSource to aFailedCopies (when given) and stages nothing. The staged file's
    // path ("" when nothing was staged): the file that is to take aTarget's place.
    QString stage(const QString& aSource, const QString& aTarget, const QString& aSubFolder,
                  QStringList* aFailedCopies);

private:
    struct Entry;
    TkStagedPhotographs(TkDatabase* aDB, const QString& aProjectPath);
    // Puts every photograph staged so far in its place, makes the folders durable, then forgets
    // their rows and, with the last row, the table. Raises EkFile naming the photographs that
    // could not be put in place: they stay staged and recorded, for the next settle (the next
    // open, backup or Save As of the project).
    void settle();
    void forgetRows(const std::vector<std::shared_ptr<Entry>>& aEntries) noexcept;

    TkDatabase* fDB;
    QString fProjectPath;
    std::vector<std::shared_ptr<Entry>> fEntries;
};

// What kSettleStagedPhotographs did, and what it found in the way.
struct TkStagedReport {
    // A photograph took its place.
    bool moved = false;
    // Recorded photographs ("Raw/<name>") whose staged file was gone, while the file in their
    // place is not what was staged (a copy of the project folder without the staged files, say):
    // their records went.
    QStringList missing;
    // Recorded photographs still staged that a live program holds: that program's change puts
    // them in their places.
    QStringList held;
    // Recorded photographs that could not be put in their places, each as "\"<photograph>\":
    // <why>" (a rename that failed, a photograph folder that leads outside the project, the file
    // locked by another program's write or inside a transaction of this connection, a file that
    // cannot be written); then no record went, and no file was removed.
    QStringList failed;
    // The project file or its folder cannot be written: nothing was settled (no photograph
    // moved, no record or staged file went), the records were only read.
    bool notWritable = false;
};

// Finishes what changes that are over left staged in the project folder aProjectFolder's Raw
// and Undistorted folders, as the open database aDB of the project's file records it: a
// photograph whose row the file holds takes its place (its change committed) and its row goes,
// and the table with the last; a row whose staged file is gone goes (when the photograph in its
// place is not the one staged, it is reported missing; a row without a digest, as an earlier
// version wrote them, counts any photograph in its place as the one staged); a staged
// photograph that no row names goes (its change did not commit). Whatever a live program holds
// is its own to finish, and stays. Runs in one write transaction of its own, so that no change
// commits in between; when a recorded photograph cannot be put in its place, that transaction
// is rolled back (what was renamed meanwhile is known as in place by its digest at the next
// settle). Writes nothing when nothing is staged. On a file that cannot be written
// (TkDatabase::FileWritable) nothing is settled and nothing written: the rows are only read, a
// photograph in its place counts as settled, one whose staged file is gone and that is not in
// its place as missing, and one still staged that nobody holds (it would have to take its place)
// as failed; the rows stay for an open that can write the file. Never raises.
TkStagedReport kSettleStagedPhotographs(TkDatabase& aDB, const QString& aProjectFolder);

// The staged files that the open database aDB records for photographs of the project folder
// aProjectFolder and that are there ("Raw/<name>" -> the staged file's path): the files that
// take those photographs' places once they are settled. Read in the transaction the caller is
// in; empty when nothing is recorded or the records cannot be read. Never raises.
QHash<QString, QString> kRecordedStagedFiles(TkDatabase& aDB, const QString& aProjectFolder);

// Whether the open database aDB records staged photographs. Never raises.
bool kRecordsStagedPhotographs(TkDatabase& aDB);
