#pragma once
// Photograph files of a project: which names may become paths, reading a photograph, and the
// photographs a change stages until it has committed.
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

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

// Reads a photograph as it is stored (kDecodePhotograph: within the program's allocation cap, and
// not when the decoder finds it damaged). False for a missing file and any failure to decode;
// never raises.
bool kReadPhotograph(const QString& aFileName, QImage& aImage);

// The photographs a change brings into a project (a merge's), kept out of the places where the
// project's photographs are read until the change has committed: each is staged beside its place
// (TkStagedFile), and the change's own transaction records it in the project file's table
// _StagedPhotographs, one row per photograph: StagedID (INTEGER PRIMARY KEY), Photograph, its
// path below the project folder ("Raw/<name>" or "Undistorted/<name>"), and Staged, the staged
// file's name in that folder.
// Once the outermost change running on the database has committed, the photographs take their
// places and their rows go, and the table with the last of them; should the change fail, or any
// it belongs to, they go. A program killed meanwhile leaves them to the next open of the
// project, which reads from the file whether the change committed (kSettleStagedPhotographs).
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
    // fails adds aSource to aFailedCopies (when given) and stages nothing.
    void stage(const QString& aSource, const QString& aTarget, const QString& aSubFolder,
               QStringList* aFailedCopies);

private:
    struct Entry;
    TkStagedPhotographs(TkDatabase* aDB, const QString& aProjectPath);
    // Puts every photograph staged so far in its place, makes the folders durable, then forgets
    // their rows and, with the last row, the table. Raises EkFile naming the photographs that
    // could not be put in place: they stay staged and recorded, for the next open.
    void settle();
    void forgetRows(const std::vector<std::shared_ptr<Entry>>& aEntries) noexcept;

    TkDatabase* fDB;
    QString fProjectPath;
    std::vector<std::shared_ptr<Entry>> fEntries;
};

// Finishes what changes that are over left staged in the project folder aProjectFolder's Raw
// and Undistorted folders, as the open database aDB of the project's file records it: a
// photograph whose row the file holds takes its place (its change committed) and its row goes,
// and the table with the last; a staged photograph that no row names goes (its change did not
// commit). Whatever a live program holds is its own to finish, and stays. Runs in one write
// transaction of its own, so that no change commits in between; when another program is
// writing, or the connection is inside a transaction, nothing happens now. Never raises; true
// when a photograph took its place.
bool kSettleStagedPhotographs(TkDatabase& aDB, const QString& aProjectFolder);
