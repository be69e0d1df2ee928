#pragma once
// A logging project: one drill hole's core-tray photographs with everything logged on them
// (images, core intervals and items, path surveys, the collar) and its own copy of the log
// format, stored in one SQLite ".Lumavex" file beside its photograph folders, one row per
// object. Older program versions stored the whole project as one record in a file of the same
// name; opening such a file converts it, keeping the older file as ".Old". The record stream
// stays the project's copy format.
#include "core/scope_exit.h"
#include "core/tk_db_persistent.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_guid_index.h"
#include "logformat/tk_owning_list.h"
#include "maths/rk_vector.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>
#include <utility>
#include <vector>

class TkDataMarker;
class TkDBPathSurveyContainer;
class TkDVDatabase;
class TkDVModelContext;
class TkMapGrid;

class TkDVProject : public TkDBPersistent, public TkDVProjectContext {
    TK_RECORD_INFO("{B90E77F1-8C09-4A3F-B113-DAB78B27AFC0}", 7, "TkDVProject")
public:
    static constexpr const char* kFileExtension = ".Lumavex";
    static constexpr int kOpaqueBytes = 32;

    explicit TkDVProject(TkDVModelContext* aModel);
    ~TkDVProject() override;

    TkDVModelContext* Model() const { return fModel; }

    // fFilePath + "/" + fName + the extension: ".Lumavex", or the spelling of the file named
    // to setFileName where that differs from it only in case.
    QString FileName() const;
    // Closes the database, then takes the folder, the name without extension and the
    // extension's spelling (see FileName) of aValue (the folder is created with its missing
    // parents); transmits once. The photographs are copied into a new folder, never over an
    // entry that is not the same photograph (EkFile, see TkImage::setProjectPath), unless
    // aCopyPhotographs is false (a Save As that failed goes back to the folder it left); the
    // source names of those that could not be are added to aFailedCopies when given.
    void setFileName(const QString& aValue, QStringList* aFailedCopies = nullptr,
                     bool aCopyPhotographs = true);
    QString FilePath() const { return fFilePath; }
    void setFilePath(const QString& aValue, QStringList* aFailedCopies = nullptr,
                     bool aCopyPhotographs = true);
    QString Name() const { return fName; }
    QString ArchiveName() const { return fArchiveName; }
    // The file part of aValue with the extension ".zip".
    void setArchiveName(const QString& aValue);

    // Finishes or undoes a restore into the file's folder that was stopped (kFinishStoppedRestores)
    // and converts an older single-record file of that name first, then opens the project's
    // database on it (a missing file is created). Raises EkPersistent "Error opening file."
    // with the cause when the file cannot be opened (not SQLite, not a logging project, of a
    // newer schema, missing tables, damaged, its indexes disagreeing with their tables), a
    // stopped restore can be neither finished nor undone, or an older file cannot be
    // converted; the file is then left as it was, and a later Save raises rather than silently
    // writing nothing.
    void OpenFile(const QString& aFileName);
    // OpenFile, then Load, with what opening changes in the file (tables made, an older
    // schema upgraded) committed only once everything loaded: a file refused by either is
    // left byte for byte, and the database is closed (a later Save raises). Then what changes
    // that are over left staged in the photograph folders is finished as the file records it
    // (kSettleStagedPhotographs), and the project is loaded again when a photograph took its
    // place. A photograph the file records that cannot take its place (its rename fails, the
    // file is locked by another program's write) refuses the open, raising EkPersistent "Error
    // opening file." naming it and the cause; nothing is removed, and the next open tries
    // again. A file that cannot be written (the file or its folder read-only) is settled by no
    // open here: its records stay, and the open is refused only when a recorded photograph would
    // have to take its place, saying that the file or its folder cannot be written. The
    // photographs that were missing (kSettleStagedPhotographs; their records went, unless the
    // file cannot be written) are returned, for the caller to say so.
    QStringList OpenAndLoad(const QString& aFileName);
    // Before a copy of the project (a backup, a Save As) is taken: what the file records as
    // staged takes its place (kSettleStagedPhotographs). Raises EkFile with aRefusal as its
    // message, naming the photographs and why, when any stays recorded (another live program
    // holds it, or it cannot be put in its place) or was missing (its record went; on a file
    // that cannot be written, whose open named them, the missing ones refuse nothing). True when
    // a photograph took its place. Nothing while the database is closed.
    bool SettleBeforeCopy(const QString& aRefusal);
    // Closes the database; until the next OpenFile the project lives in memory only.
    void CloseFile();
    bool IsFileOpen() const;
    // LoadFromDB with the project's database.
    void Load();
    // SaveToDB with the project's database. Nothing happens between CloseFile and the next
    // OpenFile (a project without a file); raises EkPersistent "Database file not open."
    // when the database should be open and is not (its open failed).
    //
    // Logging projects have no lock file, so another program may change the file meanwhile.
    // A save refuses, raising EkPersistent naming the file and changing neither the file nor
    // memory, when another connection committed to the file since this project loaded it or
    // last saved it (PRAGMA data_version of the open connection, taken inside the load's read
    // transaction and compared inside the save's write transaction), or, when the database was
    // closed and opened again since, while it was closed: another file in its place, or the
    // same file changed (the header's change counter; in WAL mode, where commits need not move
    // it, a digest of what the file holds).
    //
    // Every other change that writes to the file (a change of several rows in one savepoint, a
    // placement, one object's own save) checks the same way before it writes anything: the
    // database runs the check at the savepoint that begins the change's transaction, after
    // taking the file's write lock; changes nested in another, and loads, are not checked. A
    // change refused so raises the save's refusal and changes neither the file nor memory; the
    // project's saves are refused from then on, as after a refused save.
    //
    // A save (outside any change) with nothing changed since memory and the file last agreed (a
    // load, a save) writes nothing: the file is left byte for byte, its change counter too, so
    // that another program holding it open is not refused after a mere look; it is refused
    // only when another program changed the file meanwhile. What a load or an open had to make
    // up (a segment turned round, the library's log format) is written with the next save that
    // writes. A file that cannot be written (the file or its folder read-only) opens, loads and
    // closes; a change or a save that would write to it is refused with EkPersistent saying so,
    // before anything changes, and saves are refused from then on as after another program's
    // change.
    void Save();
    // Save for a close: with nothing changed since memory and the file last agreed it writes
    // nothing and refuses nothing, also where another program changed the file meanwhile (what
    // that program left is kept, and nothing of this project's is lost by closing).
    void SaveIfChanged();
    // What memory holds now counts as loaded from the open file, when nothing was written since
    // the load: what opening added in memory (the library's log format, which the project
    // container ties the project to) is written with the next save that writes, not by a save
    // or a close with nothing changed since.
    void CountAsLoaded();

    // Whether saves are refused, the project then being closed, and a file opened, without
    // saving it (as the refusal told): a save was refused because another program changed the
    // file (its changes here since the last save are dropped), or a change failed and could not
    // be put back in memory, so that the database refuses every save (what memory holds is
    // dropped). Cleared by a load that succeeds, and the first also by a save that succeeds.
    bool SaveRefused() const;
    // Closes the file and gives aCopy, a copy of this project that goes on with the same file,
    // what a reopen compares: the file as this project left it.
    void HandOverFile(TkDVProject& aCopy);

    // Saves, settles what the file records as staged (SettleBeforeCopy, refusing as it does;
    // memory is loaded again when a photograph took its place), copies the project file as one
    // committed state of it beside the archive, closes the database, archives the project folder
    // into aFileName with the extension ".zip" (raw photographs only with aIncludeRawFiles; no
    // project file but this one, which is the copy; no SQLite journal) and reopens the database
    // in every case; an archiving error then propagates. Where another program committed to the
    // file from before the copy until the folder was packed, the archive could hold the rows from
    // before its change with its photographs after it: the backup is then refused with EkFile
    // saying so, an earlier archive of that name kept as it was. The archive's name is memory's
    // alone: a backup writes nothing to the file, and memory and file agree after it as before.
    void BackupToFile(const QString& aFileName, bool aIncludeRawFiles);
    // Copies in by identity the frames, map grids, images with their photographs, items and
    // surveys of aMergeProject, and saves, all in one savepoint. Photographs that could not
    // be copied are reported at the end with EkFile naming them.
    void MergeDataFrom(TkDVProject* aMergeProject);
    void SnapToSegmentLine();
    // The collar at aCoordinates in aMapGrid (nullptr: the origin of the standard grid);
    // coordinates that are not finite numbers are refused ("The collar position must be a
    // finite number") and nothing changes.
    void SetCollarCoordinates(const RkVector& aCoordinates, TkMapGrid* aMapGrid);
    // Every survey's collar becomes the project's, in the standard grid. A collar loaded from
    // a file is passed on as read, a number or not.
    void UpdatePathSurveyCollarCoordinates();
    // Moves the items of one marker to another in memory; nothing is saved.
    void switchDuplicateDataMarker(TkDataMarker* aFromDataMarker, TkDataMarker* aToDataMarker);
    // Gives a data marker a new identity and re-keys every item of it, saving the log-format
    // row and the items in one savepoint.
    void changeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID);

    // The project's log format becomes a copy of aLogFormat, keeping aLogFormat's identity:
    // the markers of templates that aLogFormat holds too (by template identity) first take
    // the identity of aLogFormat's marker of that template, then every item links again, by
    // the identities it carries, to the new copy; depths and numbers are worked out again.
    // Memory only: the project's file changes with the next save, in one savepoint.
    void CopyLogFormat(const TkLogFormat* aLogFormat);

    // Whether aFileName holds an older single-record project (its first 16 bytes are the
    // project's class GUID). Only those 16 bytes are read.
    static bool IsOlderProjectFile(const QString& aFileName);

    RkVector CollarCoordinates() const { return fCollarCoordinates; }
    // The map grid of the log format with the collar's grid identity; nullptr when none.
    TkMapGrid* CollarMapGrid() const;
    const TkGUID& CollarMapGridID() const { return fCollarMapGridID; }
    TkDVDatabase* DVDatabase() const { return fDatabase.get(); }
    const QByteArray& OpaqueBlock() const { return fOpaque; }

    // The project context.
    TkDatabase* Database() const override;
    TkGUID ProjectIDGUID() const override { return IDGUID(); }
    TkLogFormat* LogFormat() const override { return fLogFormat.get(); }
    TkCore* Core() const override { return fCore.get(); }
    TkImageContainer* ImageContainer() const override { return fImageContainer.get(); }
    TkFreeItemLog* FreeItemLog() const override { return fFreeItemLog.get(); }
    TkSegmentLog* SegmentLog() const override { return fSegmentLog.get(); }
    TkCoreBlockLog* CoreBlockLog() const override { return fCoreBlockLog.get(); }
    TkSpacerLog* SpacerLog() const override { return fSpacerLog.get(); }
    TkStructureLog* StructureLog() const override { return fStructureLog.get(); }
    TkPointItemLog* PointItemLog() const override { return fPointItemLog.get(); }
    TkContIntervalEndPointLog* ContIntervalLog() const override
    {
        return fContinuousIntervalLog.get();
    }
    TkDiscreteIntervalLog* DiscIntervalLog() const override { return fDiscreteIntervalLog.get(); }
    TkDiscreteIntervalLog* DiscreteIntervalLog() const { return fDiscreteIntervalLog.get(); }
    TkContIntervalEndPointLog* ContinuousIntervalLog() const
    {
        return fContinuousIntervalLog.get();
    }
    TkPathSurveyContainer* PathSurveyContainer() const override;
    TkDBPathSurveyContainer* DBPathSurveyContainer() const { return fPathSurveyContainer.get(); }
    QString CurrentUserName() const override;
    void RemoveItemsFromImage(TkImage* aImage) override;
    void RemoveItemsFromSegment(TkSegment* aSegment) override;
    void RemoveItemsFromSegments(const std::vector<TkSegment*>& aSegments) override;
    TkImage* FindImage(const TkGUID& aGUID) const override;
    TkSegment* FindSegment(const TkGUID& aGUID) const override;

protected:
    // A copy of a project (the change of its log format works on one) is the same project:
    // its rows are keyed by the identities it holds, an all-zero one read from a file
    // included, so none of them may change on the way.
    bool copiesKeepIdentities() const override { return true; }
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;

private:
    void openFile(const QString& aFileName, bool aHoldSchema);
    // Closes the database, keeping what a reopen needs to tell another program's change.
    void closeDatabase();
    // After OpenFile: whether the file changed while it was closed; memory and file agree as they
    // did when this project closed it (a change made meanwhile elsewhere refuses saves that write).
    void noteOpened();
    // Whether another connection committed since memory and file last agreed, or another file
    // took the open file's name.
    bool changedSinceInSync();
    // After another connection committed (the file's data_version is now aDataVersion): whether
    // it only settled staged photographs, what else the file holds being as it was when memory
    // and file last agreed; memory and file then agree at aDataVersion.
    bool onlyStagingSettledSince(qint64 aDataVersion);
    // Raises the refusal of saves, and refuses saves from then on, when another program changed
    // the file since memory and file last agreed; run inside the write transaction.
    void refuseWhenChangedElsewhere();
    // The database's change check: run by the savepoint that begins a change's transaction.
    void checkChange();
    // Save, or with aOnlyChanges SaveIfChanged.
    void save(bool aOnlyChanges);
    // Raises, and refuses saves from then on, when the open file cannot be written (the file or
    // its folder read-only): nothing is written to it, and the caller hears so in plain words.
    void refuseWhenNotWritable();
    // Memory and the open file agree from now on, memory's record digest being aRecord.
    void noteInSync(const QByteArray& aRecord);
    // Whether memory and the open file agreed at some point and the connection has written no
    // row since.
    bool writtenNothingSinceInSync() const;
    // Whether, besides, memory's record digest then was aRecord.
    bool inSync(const QByteArray& aRecord) const;
    void ensureCollarMapGridIsSet();
    // SetCollarCoordinates without its check, for what a file holds.
    void setCollar(const RkVector& aCoordinates, TkMapGrid* aMapGrid);
    void loadFromDB(TkDatabase* aDB);
    QByteArray projectRowData() const;
    void readProjectRowData(const QByteArray& aData, int aVersion);
    // Converts an older single-record file named aFileName into a database of that name,
    // keeping the older file as ".Old"; does nothing for any other file.
    void convertOlderFile(const QString& aFileName);
    void matchToLibrary(TkLogFormat* aLibraryLogFormat);
    void saveProjectRow(TkDatabase* aDB);
    // While a load runs, the images and segments by identity, indexed as soon as their part
    // is read, so that each item's hook-up is one look-up; empty outside a load.
    void indexImages();
    void indexSegments();
    void clearIndex();

    std::unique_ptr<TkDVDatabase> fDatabase;
    QString fFilePath;
    QString fName;
    QString fExtension = QLatin1String(kFileExtension);
    QString fArchiveName;
    TkDVModelContext* fModel;
    std::unique_ptr<TkLogFormat> fLogFormat;
    std::unique_ptr<TkCore> fCore;
    std::unique_ptr<TkImageContainer> fImageContainer;
    std::unique_ptr<TkFreeItemLog> fFreeItemLog;
    std::unique_ptr<TkSegmentLog> fSegmentLog;
    std::unique_ptr<TkCoreBlockLog> fCoreBlockLog;
    std::unique_ptr<TkSpacerLog> fSpacerLog;
    std::unique_ptr<TkStructureLog> fStructureLog;
    std::unique_ptr<TkPointItemLog> fPointItemLog;
    std::unique_ptr<TkContIntervalEndPointLog> fContinuousIntervalLog;
    std::unique_ptr<TkDiscreteIntervalLog> fDiscreteIntervalLog;
    std::unique_ptr<TkDBPathSurveyContainer> fPathSurveyContainer;
    RkVector fCollarCoordinates;
    TkGUID fCollarMapGridID;
    QByteArray fOpaque;
    // Set by OpenFile, cleared by CloseFile: a Save meanwhile needs the database open.
    bool fFileExpected = false;
    // What a save checks for another program's change: the open connection's data_version
    // when memory and file last agreed (-1 when not known; the load's own until Load takes it),
    // a change already seen, a save refused for it, and the files this project closed since
    // memory and a file last agreed, each as it was left (its name and identity, the header's
    // change counter and journal mode, and in WAL mode a digest of what it holds).
    struct FileState {
        QString name;
        dev_t device = 0;
        ino_t inode = 0;
        quint32 counter = 0;
        bool wal = false;
        QByteArray digest;
        bool changedElsewhere = false;
        // The project's record digest when memory and the file last agreed, when it did so as
        // the file was left (no row written since); empty otherwise.
        QByteArray syncedRecord;
    };
    // The open file as it is now, and whether another connection committed since memory and
    // file last agreed.
    FileState describeFile();
    qint64 fDataVersion = -1;
    qint64 fLoadedDataVersion = -1;
    // While the file records staged photographs, a digest of everything else it held when memory
    // and file last agreed (digestBesideStaging), taken by a load or a save and dropped by any
    // other change; and the load's own until Load takes it.
    QByteArray fBesideStaging;
    QByteArray fLoadedBesideStaging;
    bool fChangedElsewhere = false;
    bool fSaveRefused = false;
    std::vector<FileState> fClosedFiles;
    // While a record stream is read, a copy of a log format re-keys the items, or a load puts in
    // order what it read, the items see no database: none of these writes the file.
    bool fMemoryOnly = false;
    // fMemoryOnly until the object returned goes, then as it was.
    [[nodiscard]] auto memoryOnly()
    {
        const bool was = std::exchange(fMemoryOnly, true);
        return ScopeExit([this, was] { fMemoryOnly = was; });
    }
    // While the database is read by a load, which makes memory what the file holds and writes
    // nothing: its transaction is checked by nobody.
    bool fLoading = false;
    // When memory and the open file last agreed (a load, a save that committed, an open whose
    // additions count as loaded): the project's record digest then, and the count of rows the
    // connection had written. A save finding both as they were writes nothing. Empty and -1 when
    // not known.
    QByteArray fSyncedRecord;
    qint64 fSyncedWrites = -1;
    TkGUIDIndex<TkImage> fImageIndex;
    TkGUIDIndex<TkSegment> fSegmentIndex;
};
