#pragma once
// Holds the one open logging project of a model and offers opening, creating, saving, saving
// under another name and closing it, and changing the project's log format to another of the
// model's log-format library. It transmits once after each completed open, create, save,
// save-as and close.
//
// Opening ties the project's copy of its log format to the library: the library's log format
// of the same identity takes in what only the project's copy holds, and the project's copy
// becomes a copy of it (or, when the library has none, a copy of the project's log format is
// added to the library). Both happen in memory only: the project's file changes with the next
// save, in one savepoint, and the library is saved by whoever owns it.
//
// Destroying the container frees an open project without saving it.
#include "core/ek_exception.h"
#include "core/tk_radio.h"

#include <QString>

#include <memory>

class TkDVProject;
class TkLogFormat;
class TkModel;

// The report of OpenProject that photographs of a merge are missing: an EkFile (and shown as
// one) raised once the project is open, so that a caller can tell it from a failed open.
class EkMissingPhotographs : public EkFile {
public:
    using EkFile::EkFile;
};

class TkDVProjectContainer : public TkRadio {
public:
    explicit TkDVProjectContainer(TkModel* aModel);
    ~TkDVProjectContainer() override;

    TkDVProject* Project() const { return fProject.get(); }
    TkModel* Model() const { return fModel; }

    // Closes the open project, then opens aFileName (converting an older project file) and
    // ties its log format to the library. On failure no project is open and the error
    // propagates; the failed project is freed unsaved. Photographs of a merge that the file
    // records and that were missing (see TkDVProject::OpenAndLoad) are reported at the end with
    // EkMissingPhotographs naming them; the project then is open.
    void OpenProject(const QString& aFileName);
    // Saves and frees the open project, then transmits (also without a project). A project
    // with nothing changed since it was loaded or saved writes nothing and is closed
    // (TkDVProject::SaveIfChanged), so a look leaves its file untouched, also a file that cannot
    // be written or that another program changed meanwhile. When the save fails the project
    // stays open, nothing is transmitted and the error propagates. A project whose saves are
    // refused (TkDVProject::SaveRefused) is freed without saving.
    void CloseProject();
    // Closes the open project and makes a new project file aFileName with a copy of
    // aLogFormat. The file is built under a temporary name beside the target and replaces it
    // only once it is complete; on failure the previous file is left as it was, no project is
    // open and the error propagates.
    void MakeNewProject(const QString& aFileName, TkLogFormat* aLogFormat);
    // Saves the open project; on failure closes it (saving what it can) and re-raises. A
    // refused save leaves the project open.
    void SaveProject();
    // Writes the open project to aFileName (a new file, or one that replaces the target
    // atomically) and goes on with it. Before anything is written, what the project file
    // records as staged takes its place, or the Save As is refused naming it
    // (TkDVProject::SettleBeforeCopy); and a photograph that is no longer the one the project's
    // rows were made on (another program replaced it, see TkImage::photographsReplaced) refuses
    // it with EkFile naming the photograph. The new folder may hold other projects: where an entry
    // stands in the way of one of the project's photographs (one of other bytes, a link, a
    // folder, or any entry for a photograph the project lacks), the Save As is refused before
    // anything is written, with EkFile naming it, and the project stays as it was. A
    // photograph there already (the same file, or the same bytes) is not copied again. The file
    // is written under a temporary name beside the target, the photographs are copied into the
    // new folder, never replacing an entry, and only then does the file take its name: killed
    // at any moment, the Save As leaves the old project, every project of the new folder with
    // its own photographs, and at most copies there. When the file cannot be written or take
    // its name, or an entry turns up in a photograph's way meanwhile, the open project stays as
    // it was, on its old file, and the error propagates. Photographs that could not be copied
    // otherwise are reported at the end with EkFile naming them; the project then is open on
    // its new file.
    void SaveProjectAs(const QString& aFileName);
    // Gives the open project aLogFormat, a log format of the model's library: the project is
    // copied, its items re-keyed to aLogFormat's data markers (matched by template identity),
    // the copy written over the project file and the project opened again. Nothing happens
    // when the project has that log format already (same identity) or no project is open.
    // Errors propagate; after the old project was closed an error leaves no project open, and
    // the file then holds either the old or the new project whole.
    void ChangeProjectLogFormat(TkLogFormat* aLogFormat);

private:
    // Ties the open project's log format to the model's library (memory only).
    void tieToLibrary();
    // Frees the open project without saving it.
    void discardProject() noexcept;

    TkModel* fModel;
    std::unique_ptr<TkDVProject> fProject;
};
