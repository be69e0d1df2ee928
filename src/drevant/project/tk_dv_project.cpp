#include "drevant/project/tk_dv_project.h"

#include "core/ek_exception.h"
#include "core/file_names.h"
#include "core/files_misc.h"
#include "core/scope_exit.h"
#include "core/tk_archive_restore.h"
#include "core/tk_archiver.h"
#include "core/tk_database.h"
#include "core/tk_safe_file.h"
#include "drevant/base/tk_bulk_changes.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/drillcore/tk_spacer.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_photo_files.h"
#include "drevant/items/tk_continuous_interval.h"
#include "drevant/items/tk_discrete_interval.h"
#include "drevant/items/tk_free_item.h"
#include "drevant/items/tk_point_item.h"
#include "drevant/items/tk_segment_access.h"
#include "drevant/items/tk_structure.h"
#include "drevant/project/tk_db_path_survey_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_model_context.h"
#include "logformat/tk_core_diam.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <memory>
#include <unordered_set>
#include <utility>

namespace {

const QString kOpenError = QStringLiteral("Error opening file.");

qint64 pragmaValue(TkSQLiteDatabase& aDB, const char* aPragma)
{
    TkScopedStatement pragma(aDB, QStringLiteral("PRAGMA %1;").arg(QLatin1String(aPragma)));
    return pragma->StepRow() ? pragma->ColumnInt64(0) : 0;
}

// Runs aStep inside one read transaction of aDB (its own, unless one is open already), so that
// everything it reads comes from one state of the file.
template <typename F> void inReadTransaction(TkSQLiteDatabase& aDB, F&& aStep)
{
    const bool own = aDB.InAutocommit();
    if (own)
        aDB.Execute(QStringLiteral("BEGIN;"));
    ScopeExit endReading([&aDB, own] {
        if (own) {
            try {
                aDB.Execute(QStringLiteral("COMMIT;"));
            } catch (...) {
            }
        }
    });
    {
        // The first read takes the read lock.
        TkScopedStatement touch(aDB, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        touch->StepRow();
    }
    aStep();
}

// What the database header says of the file: its change counter (bytes 24 to 27, big-endian),
// which every write transaction changes in rollback-journal mode, and whether it is in WAL mode
// (byte 18 is 2), where a commit need not change the counter. Read inside a read transaction
// through the connection's own file: a second descriptor on a file SQLite has open would drop
// the connection's locks when it closed. Nothing for a file that holds no header yet.
struct HeaderFacts {
    quint32 counter = 0;
    bool wal = false;
};

HeaderFacts headerFacts(TkSQLiteDatabase& aDB)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(aDB.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        return {};
    unsigned char bytes[10] = {};
    if (file->pMethods->xRead(file, bytes, 10, 18) != SQLITE_OK)
        return {};
    HeaderFacts facts;
    facts.wal = bytes[0] == 2;
    facts.counter = quint32(bytes[6]) << 24 | quint32(bytes[7]) << 16 | quint32(bytes[8]) << 8 |
                    quint32(bytes[9]);
    return facts;
}

// A digest of everything the file holds, read inside a read transaction: the schema, then every
// table's rows in their stored order, each value with its type; what belongs to the table
// aLeftOut (when given) is left out. In WAL mode this tells whether the file changed while it
// was closed here; its bytes would not (they change when the log is copied into the file, which
// changes nothing the file holds).
QByteArray contentDigest(TkSQLiteDatabase& aDB, const QString& aLeftOut = QString())
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto addRows = [&](const QString& aSQL) {
        TkScopedStatement select(aDB, aSQL);
        while (select->StepRow()) {
            const int columns = select->ColumnCount();
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&columns), sizeof columns));
            for (int i = 0; i < columns; ++i) {
                const char type = static_cast<char>(select->ColumnType(i));
                hash.addData(QByteArrayView(&type, 1));
                if (type == SQLITE_INTEGER) {
                    const qint64 value = select->ColumnInt64(i);
                    hash.addData(
                        QByteArrayView(reinterpret_cast<const char*>(&value), sizeof value));
                } else if (type == SQLITE_FLOAT) {
                    const double value = select->ColumnDouble(i);
                    hash.addData(
                        QByteArrayView(reinterpret_cast<const char*>(&value), sizeof value));
                } else if (type != SQLITE_NULL) {
                    const auto* data = static_cast<const char*>(select->ColumnBlob(i));
                    const int size = select->ColumnBytes(i);
                    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
                    if (data && size > 0)
                        hash.addData(QByteArrayView(data, size));
                }
            }
        }
    };
    QStringList tables;
    {
        TkScopedStatement names(aDB, QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                     "'table' ORDER BY name"));
        while (names->StepRow())
            if (names->ColumnText(0) != aLeftOut)
                tables << names->ColumnText(0);
    }
    QString leftOut = aLeftOut;
    addRows(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE tbl_name IS "
                           "NOT '%1' ORDER BY type, name")
                .arg(leftOut.replace(QLatin1Char('\''), QStringLiteral("''"))));
    for (QString table : tables)
        addRows(QStringLiteral("SELECT * FROM \"%1\"")
                    .arg(table.replace(QLatin1Char('"'), QStringLiteral("\"\""))));
    return hash.result();
}

// The table in which changes record their staged photographs (kSettleStagedPhotographs).
const QString kStagedTable = QStringLiteral("_StagedPhotographs");

// While the file records staged photographs: a digest of everything else it holds (read in the
// caller's transaction), by which the settling of those photographs (their records dropped by
// the program that settles them) is told from another program's change. Empty otherwise.
QByteArray digestBesideStaging(TkDatabase& aDB)
{
    return kRecordsStagedPhotographs(aDB) ? contentDigest(aDB.SQLiteDB(), kStagedTable)
                                          : QByteArray();
}

// Whether the file the connection has open is no longer the one its name leads to (another
// program put another file in its place, as a restore does, or removed it).
bool fileMovedAway(TkSQLiteDatabase& aDB)
{
    int moved = 0;
    return sqlite3_file_control(aDB.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
               SQLITE_OK &&
           moved != 0;
}

// Copies the committed state that the read transaction aDB is in sees into the new database
// file aTarget.
void copyCommittedState(TkSQLiteDatabase& aDB, const QString& aTarget)
{
    TkSQLiteDatabase target;
    target.Open(aTarget);
    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", aDB.handle(), "main");
    int result = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(target.handle());
    if (backup) {
        const int finished = sqlite3_backup_finish(backup);
        result = result == SQLITE_DONE ? finished : result;
    }
    if (result != SQLITE_OK)
        throw EkFile(QStringLiteral("Cannot write file \"%1\".").arg(aTarget),
                     QString::fromUtf8(sqlite3_errstr(result)));
}

// What a settle found that keeps a copy of the project from being taken, one line each; empty
// when nothing does.
QString keepsACopy(const TkStagedReport& aReport)
{
    const auto named = [](const QStringList& aPhotographs) {
        QStringList quoted;
        for (const QString& photograph : aPhotographs)
            quoted << QStringLiteral("\"%1\"").arg(photograph);
        return quoted.join(QStringLiteral(", "));
    };
    QStringList lines;
    if (!aReport.held.isEmpty())
        lines << QStringLiteral("Photographs of another program's change are not in their places "
                                "yet; that program puts them there: %1.")
                     .arg(named(aReport.held));
    if (!aReport.failed.isEmpty())
        lines << QStringLiteral("Photographs of a change that the file holds cannot be put in "
                                "their places:")
              << aReport.failed;
    if (!aReport.missing.isEmpty())
        lines << QStringLiteral("Photographs that a merge brought into the project are missing: "
                                "%1. The project shows the photographs that are in their places.")
                     .arg(named(aReport.missing));
    return lines.join(QLatin1Char('\n'));
}

// Raises EkPersistent "Error opening file." with what went wrong as its cause.
[[noreturn]] void raiseOpenError(const std::exception& aError)
{
    if (const auto* persistent = dynamic_cast<const EkPersistent*>(&aError);
        persistent && persistent->message() == kOpenError)
        throw EkPersistent(kOpenError, persistent->cause().isEmpty()
                                           ? QStringLiteral("The file is not a logging project.")
                                           : persistent->cause());
    throw EkPersistent(kOpenError, kDescribeException(aError));
}

} // namespace

TkDVProject::TkDVProject(TkDVModelContext* aModel)
    : fDatabase(std::make_unique<TkDVDatabase>()), fModel(aModel), fOpaque(kOpaqueBytes, '\0')
{
    fLogFormat = std::make_unique<TkLogFormat>();
    // The parts of the project's own log format have identities from the start: a part saved
    // with the all-zero identity (a file without a project row saves an empty log format) would
    // be given a new one by every load, and the file would never read back as it was saved.
    for (TkPersistent* part : std::initializer_list<TkPersistent*>{
             fLogFormat->FrameDimContainer(), fLogFormat->CoreDiamContainer(),
             fLogFormat->DataMarkerContainer(), fLogFormat->LookupTableContainer(),
             fLogFormat->TemplateContainer(), fLogFormat->MapGridContainer()})
        part->MakeNewIDGUID();
    fCore = std::make_unique<TkCore>(this);
    fImageContainer = std::make_unique<TkImageContainer>(this, fLogFormat->FrameDimContainer());
    fFreeItemLog = std::make_unique<TkFreeItemLog>(this);
    fSegmentLog = std::make_unique<TkSegmentLog>(this);
    fCoreBlockLog = std::make_unique<TkCoreBlockLog>(this);
    fSpacerLog = std::make_unique<TkSpacerLog>(this);
    fStructureLog = std::make_unique<TkStructureLog>(this);
    fPointItemLog = std::make_unique<TkPointItemLog>(this);
    fContinuousIntervalLog = std::make_unique<TkContIntervalEndPointLog>(this);
    fDiscreteIntervalLog = std::make_unique<TkDiscreteIntervalLog>(this);
    fPathSurveyContainer =
        std::make_unique<TkDBPathSurveyContainer>(fLogFormat->MapGridContainer());
    fPathSurveyContainer->setProject(this);
    fCollarMapGridID = fLogFormat->MapGridContainer()->StandardGrid()->IDGUID();
    fDatabase->SetChangeCheck([this] { checkChange(); });
}

TkDVProject::~TkDVProject()
{
    fPathSurveyContainer.reset();
    fDiscreteIntervalLog.reset();
    fContinuousIntervalLog.reset();
    fPointItemLog.reset();
    fStructureLog.reset();
    fSpacerLog.reset();
    fCoreBlockLog.reset();
    fSegmentLog.reset();
    fFreeItemLog.reset();
    fImageContainer.reset();
    fCore.reset();
    fLogFormat.reset();
    fDatabase.reset();
}

QString TkDVProject::FileName() const
{
    return fFilePath + QLatin1Char('/') + fName + fExtension;
}

void TkDVProject::setFileName(const QString& aValue, QStringList* aFailedCopies,
                              bool aCopyPhotographs)
{
    CloseFile();
    BlockTransmit([&]() {
        const QFileInfo info(aValue);
        const FileParts parts = splitFileName(info.fileName(), QLatin1String(kFileExtension));
        setFilePath(info.path(), aFailedCopies, aCopyPhotographs);
        fName = parts.name;
        fExtension = parts.extension;
    });
}

void TkDVProject::setFilePath(const QString& aValue, QStringList* aFailedCopies,
                              bool aCopyPhotographs)
{
    BlockTransmit([&]() {
        QString path = aValue;
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        fFilePath = path;
        fImageContainer->setProjectPath(path, aFailedCopies, aCopyPhotographs);
        kForceDirectories(path);
    });
}

void TkDVProject::setArchiveName(const QString& aValue)
{
    BlockTransmit([&]() {
        const QFileInfo info(aValue);
        const QString file = info.fileName();
        const int dot = file.lastIndexOf(QLatin1Char('.'));
        fArchiveName = (dot >= 0 ? file.left(dot) : file) + QStringLiteral(".zip");
    });
}

TkDatabase* TkDVProject::Database() const
{
    return fMemoryOnly ? nullptr : fDatabase.get();
}

TkPathSurveyContainer* TkDVProject::PathSurveyContainer() const
{
    return fPathSurveyContainer.get();
}

QString TkDVProject::CurrentUserName() const
{
    return fModel ? fModel->CurrentUserName() : QString();
}

void TkDVProject::RemoveItemsFromImage(TkImage* aImage)
{
    fFreeItemLog->RemoveItemsFromImage(aImage);
    fPointItemLog->RemoveItemsFromImage(aImage);
    fContinuousIntervalLog->RemoveItemsFromImage(aImage);
    fStructureLog->RemoveItemsFromImage(aImage);
    fDiscreteIntervalLog->RemoveItemsFromImage(aImage);
    fSegmentLog->RemoveItemsFromImage(aImage);
    fCoreBlockLog->RemoveItemsFromImage(aImage);
    fSpacerLog->RemoveItemsFromImage(aImage);
}

void TkDVProject::RemoveItemsFromSegment(TkSegment* aSegment)
{
    TkCoreInterval* interval = kseg::asInterval(aSegment);
    fPointItemLog->RemoveItemsFromSegment(interval);
    fStructureLog->RemoveItemsFromSegment(interval);
    fContinuousIntervalLog->RemoveItemsFromSegment(interval);
    fDiscreteIntervalLog->RemoveItemsFromSegment(interval);
}

void TkDVProject::RemoveItemsFromSegments(const std::vector<TkSegment*>& aSegments)
{
    std::vector<const TkCoreInterval*> intervals;
    intervals.reserve(aSegments.size());
    for (TkSegment* segment : aSegments)
        intervals.push_back(kseg::asInterval(segment));
    fPointItemLog->RemoveItemsFromSegments(intervals);
    fStructureLog->RemoveItemsFromSegments(intervals);
    fContinuousIntervalLog->RemoveItemsFromSegments(intervals);
    fDiscreteIntervalLog->RemoveItemsFromSegments(intervals);
}

TkImage* TkDVProject::FindImage(const TkGUID& aGUID) const
{
    if (fImageIndex.empty())
        return TkDVProjectContext::FindImage(aGUID);
    return fImageIndex.find(aGUID);
}

TkSegment* TkDVProject::FindSegment(const TkGUID& aGUID) const
{
    if (fSegmentIndex.empty())
        return TkDVProjectContext::FindSegment(aGUID);
    return fSegmentIndex.find(aGUID);
}

void TkDVProject::indexImages()
{
    // The first of repeated identities wins, as a search of the list would find it.
    fImageIndex.build(fImageContainer->Images(),
                      [](const TkImage* aImage) { return aImage->IDGUID(); });
}

void TkDVProject::indexSegments()
{
    fSegmentIndex.build(fSegmentLog->Segments(),
                        [](const TkSegment* aSegment) { return aSegment->IDGUID(); });
}

void TkDVProject::clearIndex()
{
    fImageIndex.clear();
    fSegmentIndex.clear();
}

// --- the file -------------------------------------------------------------------------------

void TkDVProject::OpenFile(const QString& aFileName)
{
    openFile(aFileName, false);
    noteOpened();
}

void TkDVProject::openFile(const QString& aFileName, bool aHoldSchema)
{
    closeDatabase();
    fFileExpected = true;
    try {
        // A restore into the folder that was stopped while it put files in place is finished or
        // undone first, as its journal says: until then the folder may hold the restored project
        // file beside the old photographs, or the other way round.
        kFinishStoppedRestores(QFileInfo(aFileName).absolutePath());
        convertOlderFile(aFileName);
        if (aHoldSchema)
            fDatabase->OpenHoldingSchema(aFileName);
        else
            fDatabase->Open(aFileName);
    } catch (const std::exception& e) {
        fDatabase->Close();
        raiseOpenError(e);
    }
}

QStringList TkDVProject::OpenAndLoad(const QString& aFileName)
{
    openFile(aFileName, true);
    TkStagedReport staged;
    try {
        Load();
        fDatabase->CommitSchema();
        // What changes that are over left staged: the photographs of one that committed take
        // their places, as the file says; read again, the images see them. One that cannot take
        // its place refuses the open: the project would show another photograph under its rows.
        staged = kSettleStagedPhotographs(*fDatabase, fFilePath);
        if (!staged.failed.isEmpty()) {
            // A file that cannot be written is settled by no open here: its records stay, and
            // only photographs that would have to take their places refuse the open.
            const QString lead =
                staged.notWritable
                    ? QStringLiteral("Photographs of a change that the file holds are not in their "
                                     "places yet, and cannot be put there: \"%1\" or its folder "
                                     "cannot be written. Nothing was changed; open the project "
                                     "where it can be written.")
                          .arg(QDir::toNativeSeparators(FileName()))
                    : QStringLiteral("Photographs of a change that the file holds cannot be put "
                                     "in their places; nothing was removed, and the next open "
                                     "tries again.");
            throw EkPersistent(kOpenError,
                               (QStringList{lead} + staged.failed).join(QLatin1Char('\n')));
        }
        if (staged.moved)
            Load();
    } catch (...) {
        fDatabase->CloseAfterFailure(std::current_exception());
    }
    return staged.missing;
}

bool TkDVProject::SettleBeforeCopy(const QString& aRefusal)
{
    TkStagedReport staged = kSettleStagedPhotographs(*fDatabase, fFilePath);
    // A file that cannot be written keeps the records of missing photographs, which its open
    // named: the copy, as the project, shows the photographs that are in their places.
    if (staged.notWritable)
        staged.missing.clear();
    const QString trouble = keepsACopy(staged);
    if (!trouble.isEmpty())
        throw EkFile(aRefusal, trouble);
    return staged.moved;
}

void TkDVProject::CloseFile()
{
    closeDatabase();
    fFileExpected = false;
}

void TkDVProject::closeDatabase()
{
    if (fDatabase->IsOpen()) {
        TkSQLiteDatabase& db = fDatabase->SQLiteDB();
        const QString name = QFileInfo(fDatabase->FileName()).absoluteFilePath();
        std::erase_if(fClosedFiles, [&name](const FileState& aFile) { return aFile.name == name; });
        // Within a transaction (a schema held back, which the close rolls back) the file on disk
        // may not be the one it keeps: nothing is known of it then.
        if (db.InAutocommit()) {
            try {
                FileState closed = describeFile();
                closed.changedElsewhere = closed.changedElsewhere || fChangedElsewhere;
                if (writtenNothingSinceInSync())
                    closed.syncedRecord = fSyncedRecord;
                struct stat info {};
                if (::stat(QFile::encodeName(name).constData(), &info) == 0) {
                    closed.name = name;
                    closed.device = info.st_dev;
                    closed.inode = info.st_ino;
                    fClosedFiles.push_back(std::move(closed));
                }
            } catch (...) {
                // Nothing is known of the file as it is left: a reopen cannot tell a change.
            }
        }
    }
    fDatabase->Close();
    fDataVersion = -1;
    fChangedElsewhere = false;
    fSyncedRecord.clear();
    fSyncedWrites = -1;
}

TkDVProject::FileState TkDVProject::describeFile()
{
    TkSQLiteDatabase& db = fDatabase->SQLiteDB();
    FileState state;
    inReadTransaction(db, [&] {
        const HeaderFacts header = headerFacts(db);
        state.counter = header.counter;
        state.wal = header.wal;
        if (header.wal)
            state.digest = contentDigest(db);
        state.changedElsewhere = changedSinceInSync();
    });
    return state;
}

void TkDVProject::noteOpened()
{
    fChangedElsewhere = false;
    fDataVersion = -1;
    if (!fDatabase->IsOpen())
        return;
    TkSQLiteDatabase& db = fDatabase->SQLiteDB();
    const QString name = QFileInfo(fDatabase->FileName()).absoluteFilePath();
    // The file this project closed is known by its identity, also where it now has another name
    // (written under a temporary name and renamed); another file under a name this project
    // closed is another program's.
    struct stat info {};
    const bool found = ::stat(QFile::encodeName(name).constData(), &info) == 0;
    const auto sameFile = [&](const FileState& aFile) {
        return found && aFile.device == info.st_dev && aFile.inode == info.st_ino;
    };
    const auto closedFile = std::find_if(fClosedFiles.begin(), fClosedFiles.end(), sameFile);
    const auto namedFile =
        std::find_if(fClosedFiles.begin(), fClosedFiles.end(),
                     [&name](const FileState& aFile) { return aFile.name == name; });
    inReadTransaction(db, [&] {
        // What the next save compares with: the file as this connection first reads it.
        fDataVersion = pragmaValue(db, "data_version");
        if (closedFile == fClosedFiles.end()) {
            fChangedElsewhere = namedFile != fClosedFiles.end();
        } else {
            try {
                const FileState now = describeFile();
                fChangedElsewhere = closedFile->changedElsewhere || now.wal != closedFile->wal ||
                                    (now.wal ? now.digest != closedFile->digest
                                             : now.counter != closedFile->counter);
            } catch (...) {
                // What the file holds now cannot be compared: it counts as changed.
                fChangedElsewhere = true;
            }
        }
        // Memory and file agree as they did when this project left the file, as after a load: a
        // save or a close with nothing changed since writes nothing; where another program
        // changed the file meanwhile, a save is refused all the same and a close goes on without
        // writing.
        const auto left = closedFile != fClosedFiles.end() ? closedFile : namedFile;
        if (left != fClosedFiles.end() && !left->syncedRecord.isEmpty()) {
            fSyncedRecord = left->syncedRecord;
            fSyncedWrites = db.TotalChanges();
        }
    });
    std::erase_if(fClosedFiles, [&](const FileState& aFile) {
        return aFile.name == name || sameFile(aFile);
    });
}

bool TkDVProject::changedSinceInSync()
{
    if (!fDatabase->IsOpen() || fDataVersion < 0)
        return false;
    if (fileMovedAway(fDatabase->SQLiteDB()))
        return true;
    const qint64 now = pragmaValue(fDatabase->SQLiteDB(), "data_version");
    return now != fDataVersion && !onlyStagingSettledSince(now);
}

bool TkDVProject::onlyStagingSettledSince(qint64 aDataVersion)
{
    if (fBesideStaging.isEmpty() ||
        contentDigest(fDatabase->SQLiteDB(), kStagedTable) != fBesideStaging)
        return false;
    // Only records of staged photographs went (or came): memory and file agree as they did.
    fDataVersion = aDataVersion;
    fBesideStaging = digestBesideStaging(*fDatabase);
    return true;
}

void TkDVProject::refuseWhenChangedElsewhere()
{
    // Another program may have the file open too (logging projects have no lock file): what it
    // wrote since this project was loaded or last saved would be written over.
    if (!fChangedElsewhere && !changedSinceInSync())
        return;
    fChangedElsewhere = true;
    fSaveRefused = true;
    throw EkPersistent(
        QStringLiteral("\"%1\" was changed by another program after it was opened here. It is "
                       "not saved, so that the other program's change is kept. To keep what was "
                       "changed here, save it under another name; to go on with what the file "
                       "holds now, open the file again. Closing the project or opening a file now "
                       "goes on without saving it: what was changed here since it was last saved "
                       "is then dropped.")
            .arg(QDir::toNativeSeparators(FileName())));
}

void TkDVProject::refuseWhenNotWritable()
{
    if (fDatabase->FileWritable())
        return;
    fSaveRefused = true;
    throw EkPersistent(
        QStringLiteral("\"%1\" cannot be written: the file or its folder is read-only, so nothing "
                       "is changed or saved in it. To keep what was changed here, save it under "
                       "another name. Closing the project or opening a file now goes on without "
                       "saving it: what was changed here since it was last saved is then "
                       "dropped.")
            .arg(QDir::toNativeSeparators(FileName())));
}

void TkDVProject::noteInSync(const QByteArray& aRecord)
{
    fSyncedRecord = aRecord;
    fSyncedWrites = fDatabase->SQLiteDB().TotalChanges();
}

bool TkDVProject::writtenNothingSinceInSync() const
{
    return !fSyncedRecord.isEmpty() && fDatabase->SQLiteDB().TotalChanges() == fSyncedWrites;
}

bool TkDVProject::inSync(const QByteArray& aRecord) const
{
    return writtenNothingSinceInSync() && fSyncedRecord == aRecord;
}

void TkDVProject::CountAsLoaded()
{
    if (fDatabase->IsOpen() && writtenNothingSinceInSync())
        noteInSync(RecordDigest());
}

void TkDVProject::checkChange()
{
    // A load makes memory what the file holds; it takes what the next check compares with.
    if (fLoading)
        return;
    refuseWhenNotWritable();
    // First the file's write lock, waiting for another program's commit under way as a save's
    // BEGIN IMMEDIATE does: from here no other connection commits before this change does. The
    // statement writes nothing, and a transaction that writes nothing leaves the file as it was.
    TkCachedStatement lock(fDatabase->SQLiteDB(), QStringLiteral("DELETE FROM _DBInfo WHERE 0;"));
    lock->StepDone();
    refuseWhenChangedElsewhere();
    // The change makes the file differ from what it held when memory and file last agreed.
    fBesideStaging.clear();
}

bool TkDVProject::IsFileOpen() const
{
    return fDatabase->IsOpen();
}

bool TkDVProject::SaveRefused() const
{
    return fSaveRefused || fDatabase->SavesRefused();
}

void TkDVProject::HandOverFile(TkDVProject& aCopy)
{
    CloseFile();
    aCopy.fClosedFiles = fClosedFiles;
}

void TkDVProject::Load()
{
    // Until the load has succeeded, memory agrees with no file.
    fSyncedRecord.clear();
    fSyncedWrites = -1;
    LoadFromDB(fDatabase.get());
    // Memory now holds what the file held when the load read it.
    fChangedElsewhere = false;
    fSaveRefused = false;
    fClosedFiles.clear();
    fDataVersion = fDatabase->IsOpen() ? fLoadedDataVersion : -1;
    fBesideStaging = fLoadedBesideStaging;
    if (fDatabase->IsOpen())
        noteInSync(RecordDigest());
}

void TkDVProject::Save()
{
    save(false);
}

void TkDVProject::SaveIfChanged()
{
    save(true);
}

void TkDVProject::save(bool aOnlyChanges)
{
    if (!fDatabase->IsOpen()) {
        if (fFileExpected)
            throw EkPersistent(QStringLiteral("Database file not open."));
        return;
    }
    TkSQLiteDatabase& db = fDatabase->SQLiteDB();
    const bool outermost = db.InAutocommit();
    // Saves refused after a change that could not be put back stay refused, whatever memory
    // holds now.
    fDatabase->CheckSavesAllowed();
    // Nothing changed since memory and file last agreed: the file is left as it is, byte for
    // byte. (Within a change, the change decides what is written.) Where another program changed
    // the file meanwhile, a save is refused all the same, so that nobody takes the file for what
    // memory shows; a close loses nothing by leaving it.
    const QByteArray record = outermost ? RecordDigest() : QByteArray();
    if (outermost && inSync(record) &&
        (aOnlyChanges || !(fChangedElsewhere || changedSinceInSync())))
        return;
    refuseWhenNotWritable();
    // Outside any transaction the save takes the file's write lock first: no other connection
    // can commit between the check below and the save's writes.
    if (outermost)
        fDatabase->Execute(QStringLiteral("BEGIN IMMEDIATE;"));
    QByteArray besideStaging;
    try {
        refuseWhenChangedElsewhere();
        SaveToDB(fDatabase.get());
        if (outermost) {
            besideStaging = digestBesideStaging(*fDatabase);
            fDatabase->Execute(QStringLiteral("COMMIT;"));
            fBesideStaging = besideStaging;
        }
    } catch (...) {
        if (outermost && !db.InAutocommit()) {
            try {
                fDatabase->Execute(QStringLiteral("ROLLBACK;"));
            } catch (...) {
            }
        }
        throw;
    }
    fSaveRefused = false;
    if (outermost)
        noteInSync(record);
}

// --- the database ---------------------------------------------------------------------------

QByteArray TkDVProject::projectRowData() const
{
    ByteWriter data;
    data.writeI32(fImageContainer->getActiveImageIdx());
    data.writeI32(fPathSurveyContainer->ActivePathSurveyIdx());
    data.writeBytes(fOpaque);
    data.writeGuid(fCollarMapGridID);
    data.writeDouble(fCollarCoordinates.X);
    data.writeDouble(fCollarCoordinates.Y);
    data.writeDouble(fCollarCoordinates.Z);
    return data.takeData();
}

void TkDVProject::saveProjectRow(TkDatabase* aDB)
{
    // Images, items and surveys refer to Projects without an index on ProjectID: the row is
    // updated in place when it exists (no delete, so no scan of those tables), and keeps its
    // rowid, which decides the project a file holding more rows opens. The update clears
    // "deleted" as writing the row anew does.
    TkCachedStatement insert(
        aDB->SQLiteDB(),
        QStringLiteral("INSERT INTO Projects (ProjectID, Data, Version, RowOrder, LogFormatID) "
                       "VALUES (@ProjectID, @Data, @Version, @RowOrder, @LogFormatID) "
                       "ON CONFLICT(ProjectID) DO UPDATE SET Data = excluded.Data, "
                       "Version = excluded.Version, RowOrder = excluded.RowOrder, "
                       "LogFormatID = excluded.LogFormatID, deleted = NULL;"));
    aDB->BindGUID(*insert, QStringLiteral("@ProjectID"), IDGUID());
    aDB->BindMemoryStream(*insert, QStringLiteral("@Data"), projectRowData());
    insert->BindInt(QStringLiteral("@Version"), static_cast<int>(GetVersion()));
    insert->BindInt(QStringLiteral("@RowOrder"), -1);
    aDB->BindGUID(*insert, QStringLiteral("@LogFormatID"), fLogFormat->IDGUID());
    insert->StepDone();
}

void TkDVProject::doSaveToDB(TkDatabase* aDB)
{
    // Each row statement is compiled once for the whole save, not once per row.
    TkSQLiteDatabase::KeepScopedStatements keepStatements(aDB->SQLiteDB());
    TkDBPersistent::doSaveToDB(aDB);
    fLogFormat->SaveToDB(aDB);
    saveProjectRow(aDB);
    fImageContainer->SaveToDB(aDB);
    fFreeItemLog->SaveToDB(aDB);
    fSegmentLog->SaveToDB(aDB);
    fCoreBlockLog->SaveToDB(aDB);
    fSpacerLog->SaveToDB(aDB);
    fStructureLog->SaveToDB(aDB);
    fPointItemLog->SaveToDB(aDB);
    fContinuousIntervalLog->SaveToDB(aDB);
    fDiscreteIntervalLog->SaveToDB(aDB);
    fPathSurveyContainer->SaveToDB(aDB);
}

void TkDVProject::doLoadFromDB(TkDatabase* aDB)
{
    // One read transaction for the whole load: SQLite then takes its lock and checks its cache
    // once, not once per row; and each row statement is compiled once, not once per row.
    TkSQLiteDatabase::KeepScopedStatements keepStatements(aDB->SQLiteDB());
    const bool wasLoading = std::exchange(fLoading, true);
    const ScopeExit loaded([this, wasLoading] { fLoading = wasLoading; });
    kRunInSavepoint(aDB, [&]() {
        // What a save compares with, read in the load's own read transaction: a commit that
        // comes after the load read the file is one the project never saw.
        fLoadedDataVersion = pragmaValue(aDB->SQLiteDB(), "data_version");
        fLoadedBesideStaging = digestBesideStaging(*aDB);
        loadFromDB(aDB);
    });
}

void TkDVProject::loadFromDB(TkDatabase* aDB)
{
    // Memory is about to hold what the file holds: saves refused after a change that could not
    // be put back go through again, unless this load fails too.
    const TkLoadAllowsSaves allowSaves(*aDB);
    TkDBPersistent::doLoadFromDB(aDB);
    TkGUID projectID;
    TkGUID logFormatID;
    QByteArray data;
    int version = 0;
    {
        // One project per file; should a file hold more rows, the first written is the one.
        TkScopedStatement select(aDB->SQLiteDB(),
                                 QStringLiteral("SELECT ProjectID, Data, LogFormatID, Version "
                                                "FROM Projects ORDER BY rowid LIMIT 1"));
        if (!select->StepRow()) {
            // No project in the file: this one is made new, and takes identities of its own.
            // Left all-zero, the first save would make the file's rows of the zero project
            // (such as a damaged file may hold) its own.
            if (IDGUID().isNull())
                MakeNewIDGUID();
            if (fLogFormat->IDGUID().isNull())
                fLogFormat->MakeNewIDGUID();
            return;
        }
        // The identities are kept as read: the project's rows are found by them.
        projectID = aDB->ColumnKeyGUID(*select, 0, QStringLiteral("Projects"));
        data = aDB->ColumnMemoryStream(*select, 1);
        logFormatID = aDB->ColumnKeyGUID(*select, 2, QStringLiteral("Projects"));
        version = select->ColumnInt(3);
    }
    {
        TkDepthAssignmentBlock block(*fCore);
        TkAppendingIntervals appending(*fCore);
        ScopeExit dropIndex([this] { clearIndex(); });
        ByteReader reader(data);
        const qint32 activeImageIdx = reader.readI32();
        const qint32 activePathSurveyIdx = reader.readI32();
        fOpaque = reader.readBytes(kOpaqueBytes);
        if (version >= 7) {
            fCollarMapGridID = reader.readGuid();
            fCollarCoordinates.X = reader.readDouble();
            fCollarCoordinates.Y = reader.readDouble();
            fCollarCoordinates.Z = reader.readDouble();
        }
        changeIDGUID(projectID);
        fLogFormat->setIDGUID(logFormatID);
        fLogFormat->LoadFromDB(aDB);
        // The items refer to the markers of the project's log format: a project row whose log
        // format has no row (removed, or never written) belongs to a damaged file.
        if (!fLogFormat->RowFound())
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("The row of the project's log format %1 cannot be "
                                              "read.")
                                   .arg(kGuidToString(logFormatID)));
        fImageContainer->LoadFromDB(aDB);
        fImageContainer->setActiveImageIdx(activeImageIdx);
        indexImages();
        fFreeItemLog->LoadFromDB(aDB);
        fSegmentLog->LoadFromDB(aDB);
        indexSegments();
        fCoreBlockLog->LoadFromDB(aDB);
        fSpacerLog->LoadFromDB(aDB);
        fStructureLog->LoadFromDB(aDB);
        fPointItemLog->LoadFromDB(aDB);
        fContinuousIntervalLog->LoadFromDB(aDB);
        fDiscreteIntervalLog->LoadFromDB(aDB);
        fPathSurveyContainer->LoadFromDB(aDB);
        fPathSurveyContainer->setActivePathSurveyIdx(activePathSurveyIdx);
    }
    // What is put in order from here on is put in order in memory only: a load writes nothing,
    // and what it had to make up is written by the next save that writes. Segments running
    // backwards are turned round. The calculation then first puts the intervals' points in order
    // (TkDVProjectContext::PutInOrderAsALoadDoes), and orders and numbers the items and works
    // out the statistics with the points where they stay.
    const auto inMemory = memoryOnly();
    fSegmentLog->FixSegmentLineDirections();
    fCore->DoFullCalculation();
    ensureCollarMapGridIsSet();
}

// --- collar ---------------------------------------------------------------------------------

TkMapGrid* TkDVProject::CollarMapGrid() const
{
    return fLogFormat->MapGridContainer()->FindByGUID(fCollarMapGridID);
}

void TkDVProject::SetCollarCoordinates(const RkVector& aCoordinates, TkMapGrid* aMapGrid)
{
    if (aMapGrid && !(std::isfinite(aCoordinates.X) && std::isfinite(aCoordinates.Y) &&
                      std::isfinite(aCoordinates.Z)))
        throw EkException(QStringLiteral("The collar position must be a finite number"));
    setCollar(aCoordinates, aMapGrid);
}

void TkDVProject::setCollar(const RkVector& aCoordinates, TkMapGrid* aMapGrid)
{
    if (aMapGrid) {
        fCollarCoordinates = aCoordinates;
    } else {
        fCollarCoordinates = RkVector();
        aMapGrid = fLogFormat->MapGridContainer()->StandardGrid();
    }
    fCollarMapGridID = aMapGrid->IDGUID();
    UpdatePathSurveyCollarCoordinates();
}

void TkDVProject::UpdatePathSurveyCollarCoordinates()
{
    const TkMapGrid* grid = CollarMapGrid();
    if (!grid)
        grid = fLogFormat->MapGridContainer()->StandardGrid();
    const RkVector standard = grid->GridToStandard(fCollarCoordinates);
    for (TkPathSurvey* survey : fPathSurveyContainer->PathSurveys())
        survey->setStoredStdGridCollarPosition(standard);
}

void TkDVProject::ensureCollarMapGridIsSet()
{
    if (!CollarMapGrid())
        setCollar(fCollarCoordinates, nullptr);
    UpdatePathSurveyCollarCoordinates();
}

// --- changes of the whole project -----------------------------------------------------------

namespace {

// Before the images of aMergeProject are merged into aImages: should the change fail, the
// images the merge added are taken out again. (The photographs it brought were staged, and go
// with it.)
void undoImageMergeOnRollback(TkDatabase* aDB, TkImageContainer* aImages)
{
    auto before = std::make_shared<std::unordered_set<const TkImage*>>();
    for (const TkImage* image : aImages->Images())
        before->insert(image);
    kUndoOnRollback(aDB, [aImages, before]() {
        kRunEach(aImages->Images(), [&](TkImage* aImage) {
            if (!before->count(aImage))
                aImages->dropImage(aImage);
        });
    });
}

// The records of every image and logged object of aProject as they are now, and a step that
// puts them back in the order a load reads them, each linked again, with the active image;
// every part is put back also when one before it failed.
std::function<void()> recordsOfEveryObject(TkDVProject& aProject)
{
    TkImageContainer* images = aProject.ImageContainer();
    TkImage* active = images->ActiveImage();
    const std::function<void()> steps[] = {
        kRecordsToRestore(images->Images(), [images](TkImage* aImage) { images->hookup(aImage); }),
        aProject.FreeItemLog()->recordsToRestore(),
        aProject.SegmentLog()->recordsToRestore(),
        aProject.CoreBlockLog()->recordsToRestore(),
        aProject.SpacerLog()->recordsToRestore(),
        aProject.StructureLog()->recordsToRestore(),
        aProject.PointItemLog()->recordsToRestore(),
        aProject.ContIntervalLog()->recordsToRestore(),
        aProject.DiscIntervalLog()->recordsToRestore(),
        [images, active]() { images->GoToImage(active); },
    };
    return [steps = std::vector<std::function<void()>>(std::begin(steps), std::end(steps))]() {
        kRunEach(steps, [](const std::function<void()>& aStep) { aStep(); });
    };
}

} // namespace

void TkDVProject::switchDuplicateDataMarker(TkDataMarker* aFromDataMarker,
                                            TkDataMarker* aToDataMarker)
{
    fFreeItemLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
    fSegmentLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
    fCoreBlockLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
    fSpacerLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
    fStructureLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
    fPointItemLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
    fContinuousIntervalLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
    fDiscreteIntervalLog->SwitchDataMarker(aFromDataMarker, aToDataMarker);
}

void TkDVProject::changeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID)
{
    if (!aDataMarker || aDataMarker->IDGUID() == aNewIDGUID)
        return;
    TkDatabase* db = Database();
    kRunInSavepoint(db, [&]() {
        // Should the change fail, the marker and its templates take their identities back.
        std::vector<std::pair<TkTemplate*, TkGUID>> templates;
        for (TkTemplate* aTemplate : fLogFormat->TemplateContainer()->Templates())
            if (aTemplate->DataMarker() == aDataMarker)
                templates.emplace_back(aTemplate, aTemplate->DataMarkerGUID());
        kUndoOnRollback(db, [aDataMarker, former = aDataMarker->IDGUID(), templates]() {
            aDataMarker->changeIDGUID(former);
            for (const auto& [aTemplate, marker] : templates)
                aTemplate->setDataMarkerGUID(marker);
        });
        fLogFormat->ChangeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fFreeItemLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fSegmentLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fCoreBlockLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fSpacerLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fStructureLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fPointItemLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fContinuousIntervalLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        fDiscreteIntervalLog->changeDataMarkerIDGUID(aDataMarker, aNewIDGUID);
        // The log format's row names the marker too: it goes with the items or not at all.
        fLogFormat->SaveToDB(db);
    });
}

void TkDVProject::MergeDataFrom(TkDVProject* aMergeProject)
{
    if (!aMergeProject || aMergeProject == this)
        return;
    QStringList failedCopies;
    // What failed once the merge had committed (its photographs taking their places): the merge
    // stands, and its listeners hear of it before the error is raised.
    const auto committed = std::make_shared<bool>(false);
    std::exception_ptr afterCommit;
    try {
        BlockTransmit([&]() {
            TkDatabase* db = Database();
            kRunInSavepoint(db, [&]() {
                kFreeAfterCommit(db, [committed]() { *committed = true; });
                // Should the merge fail, memory goes back with the file: each step takes out what
                // it added, newest first (the frames, map grids and surveys here), and then, last,
                // every object takes back the record it has now. A merge may change any of them
                // (what lies on an overwritten photograph or segment moves with it), and they are
                // put back in the order a load reads them, so that what one puts back is not
                // moved again by the next: the logs' own steps run newest first, and so put an
                // item back while the segment it lies on still holds what the merge made of it.
                kUndoOnRollback(db, recordsOfEveryObject(*this));
                TkFrameDimContainer* frameDims = fLogFormat->FrameDimContainer();
                kUndoAdditions(
                    db, [frameDims]() { return frameDims->Frames(); },
                    [frameDims](TkFrameDim* aFrame) { frameDims->RemoveFrame(aFrame); });
                TkMapGridContainer* grids = fLogFormat->MapGridContainer();
                kUndoAdditions(
                    db, [grids]() { return grids->MapGrids(); },
                    [grids](TkMapGrid* aGrid) { grids->RemoveMapGrid(aGrid); });
                TkPathSurveyContainer* surveys = fPathSurveyContainer.get();
                kUndoAdditions(
                    db, [surveys]() { return surveys->PathSurveys(); },
                    [surveys](TkPathSurvey* aSurvey) { surveys->RemovePathSurvey(aSurvey); });
                std::vector<TkFrameDim*> frames;
                std::unordered_set<const TkFrameDim*> seen;
                for (TkImage* image : aMergeProject->ImageContainer()->Images())
                    if (image->FrameDim() && seen.insert(image->FrameDim()).second)
                        frames.push_back(image->FrameDim());
                fLogFormat->FrameDimContainer()->CloneFrameDimsByGUID(frames);
                fLogFormat->MapGridContainer()->CloneByGUID(
                    aMergeProject->LogFormat()->MapGridContainer()->MapGrids());
                // The rows of the merged items refer to the project's row.
                if (db && db->IsOpen()) {
                    fLogFormat->SaveToDB(db);
                    saveProjectRow(db);
                }
                undoImageMergeOnRollback(db, fImageContainer.get());
                // The image container copies what photographs it can and goes on; what did not
                // arrive is reported once everything else is merged.
                fImageContainer->AddImages(aMergeProject, &failedCopies);
                fSegmentLog->AddSegments(aMergeProject);
                fCoreBlockLog->AddCoreBlocks(aMergeProject);
                fSpacerLog->AddSpacers(aMergeProject);
                fFreeItemLog->AddFreeItems(aMergeProject);
                fPointItemLog->AddPointItems(aMergeProject);
                fStructureLog->AddStructures(aMergeProject);
                fContinuousIntervalLog->AddEndPoints(aMergeProject);
                fDiscreteIntervalLog->AddDiscreteIntervals(aMergeProject);
                fPathSurveyContainer->AddPathSurveys(aMergeProject->fPathSurveyContainer.get());
                // Every survey has the project's collar, the merged ones too, as a load of the
                // file gives it them; should the merge fail, the project's own take theirs back.
                std::vector<std::pair<TkPathSurvey*, RkVector>> collars;
                for (TkPathSurvey* survey : surveys->PathSurveys())
                    collars.emplace_back(survey, survey->StdGridCollarPosition());
                kUndoOnRollback(db, [collars]() {
                    for (const auto& [survey, collar] : collars)
                        survey->setStoredStdGridCollarPosition(collar);
                });
                UpdatePathSurveyCollarCoordinates();
                Save();
            });
        });
    } catch (...) {
        if (!*committed)
            throw;
        afterCommit = std::current_exception();
        Transmit();
    }
    QStringList lines;
    for (const QString& name : failedCopies)
        lines << QStringLiteral("Cannot copy file \"%1\".").arg(name);
    if (afterCommit) {
        if (lines.isEmpty())
            std::rethrow_exception(afterCommit);
        try {
            std::rethrow_exception(afterCommit);
        } catch (const EkException& e) {
            lines << e.message();
            throw EkFile(lines.join(QLatin1Char('\n')), e.cause());
        }
    }
    if (!lines.isEmpty())
        throw EkFile(lines.join(QLatin1Char('\n')));
}

void TkDVProject::SnapToSegmentLine()
{
    fCore->DoFullCalculation();
    fPointItemLog->SnapToSegmentLine();
    fStructureLog->SnapToSegmentLine();
    fContinuousIntervalLog->SnapToSegmentLine();
    fDiscreteIntervalLog->SnapToSegmentLine();
}

void TkDVProject::BackupToFile(const QString& aFileName, bool aIncludeRawFiles)
{
    // The archive's name is memory's alone (the file keeps none): naming it changes nothing that
    // memory and file agree on, and the save then writes nothing for it.
    const bool agreed = fDatabase->IsOpen() && inSync(RecordDigest());
    setArchiveName(aFileName);
    if (agreed)
        fSyncedRecord = RecordDigest();
    Save();
    TkArchiver archiver(fModel ? fModel->BackupProgress() : nullptr);
    archiver.setArchiveFileName(aFileName);
    const QString refusal = QStringLiteral("Cannot back up the project \"%1\" to \"%2\".")
                                .arg(QDir::toNativeSeparators(FileName()),
                                     QDir::toNativeSeparators(archiver.ArchiveFileName()));
    const EkFile changedMeanwhile(
        refusal, QStringLiteral("Another program changed the project during the backup, so the "
                                "backup would not hold one state of it; it was not made. Try "
                                "again."));
    // A backup is of a settled state: what the file records as staged takes its place first
    // (memory then reads the file again), or the backup is refused.
    if (SettleBeforeCopy(refusal))
        Load();
    // Other programs put photographs in their places only once their change has committed: the
    // photographs packed are those of the rows copied when no other program committed from
    // before the copy until the packing has ended. A connection of the backup's own tells so: it
    // stays open while the project's is closed and writes nothing, its data_version moves with
    // every commit of another connection (in WAL mode too, whatever the commit wrote), and it
    // keeps the file it opened, so that another file put in its place is told too.
    const QString fileName = FileName();
    TkSQLiteDatabase watch;
    watch.OpenForReading(fileName);
    qint64 watchedVersion = 0;
    inReadTransaction(watch, [&] { watchedVersion = pragmaValue(watch, "data_version"); });
    const auto unchangedSince = [&] {
        try {
            bool unchanged = false;
            inReadTransaction(watch, [&] {
                unchanged =
                    !fileMovedAway(watch) && pragmaValue(watch, "data_version") == watchedVersion;
            });
            return unchanged;
        } catch (...) {
            // The file cannot be read (another program holds it for longer than a read waits).
            return false;
        }
    };
    // The project file is archived as one committed state of it: a copy read in one read
    // transaction, beside the archive, never the file itself (another program may be writing
    // it, and SQLite's journal beside it belongs to no committed state).
    TkSafeFile committed(archiver.ArchiveFileName());
    committed.file().close();
    inReadTransaction(fDatabase->SQLiteDB(), [&] {
        // Another program's change that committed since recorded photographs of its own. (A
        // file that cannot be written keeps the records of photographs already in their places,
        // which the settle only looked at: those are a settled state, and a copy keeps them for
        // the open that writes it.)
        if (kRecordsStagedPhotographs(*fDatabase)) {
            TkStagedReport pending;
            pending.held = kRecordedStagedFiles(*fDatabase, fFilePath).keys();
            pending.held.sort();
            if (!pending.held.isEmpty())
                throw EkFile(refusal, keepsACopy(pending));
            if (fDatabase->FileWritable())
                throw changedMeanwhile;
        }
        // Both connections read the file of the project's name, in the state copied.
        if (fileMovedAway(fDatabase->SQLiteDB()) || !unchangedSince())
            throw changedMeanwhile;
        copyCommittedState(fDatabase->SQLiteDB(), committed.temporaryName());
    });
    CloseFile();
    std::exception_ptr failure;
    try {
        QString mask = aIncludeRawFiles ? QString() : QStringLiteral("Raw/*.*");
        mask += QStringLiteral(";*") + QLatin1String(kFileExtension);
        archiver.setExclusionMask(mask);
        archiver.setInclusionMask(fName + fExtension);
        archiver.setStandIn(fName + fExtension, committed.temporaryName());
        // A commit of another program meanwhile drops the new archive, the previous one kept.
        archiver.setCheckBeforeReplacing([&] {
            if (!unchangedSince())
                throw changedMeanwhile;
        });
        archiver.Archive(fFilePath);
    } catch (...) {
        failure = std::current_exception();
    }
    watch.Close();
    OpenFile(fileName);
    if (failure)
        std::rethrow_exception(failure);
}
