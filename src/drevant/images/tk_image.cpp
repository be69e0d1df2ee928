#include "drevant/images/tk_image.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/tk_database.h"
#include "core/tk_file_steps.h"
#include "core/temporary_files.h"
#include "core/tk_safe_file.h"
#include "drevant/base/tk_bulk_changes.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/images/tk_core_item.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_element.h"
#include "drevant/images/tk_photo_files.h"
#include "logformat/tk_frame_dim.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

const QString kRawFolder = QStringLiteral("Raw");
const QString kUndistortedFolder = QStringLiteral("Undistorted");

bool fileExists(const QString& aFileName)
{
    return !aFileName.isEmpty() && QFileInfo::exists(aFileName);
}

// Whether anything bears the name aFileName (a dangling link included).
bool entryExists(const QString& aFileName)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(aFileName).constData(), &st) == 0;
}

bool sameBytes(const QString& aFileA, const QString& aFileB)
{
    QFile a(aFileA);
    QFile b(aFileB);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    for (;;) {
        const QByteArray chunkA = a.read(kChunk);
        const QByteArray chunkB = b.read(kChunk);
        if (chunkA != chunkB || a.error() != QFileDevice::NoError ||
            b.error() != QFileDevice::NoError)
            return false;
        if (chunkA.isEmpty())
            return true;
    }
}

// Whether the entry aTo holds the photograph aFrom already: it is the same entry or file (by
// device and inode), or a plain file of the same bytes. A symbolic link never does: whatever it
// leads to may change under it.
bool holdsPhotograph(const QString& aTo, const QString& aFrom)
{
    struct stat to {};
    if (::lstat(QFile::encodeName(aTo).constData(), &to) != 0)
        return false;
    struct stat from {};
    if (::lstat(QFile::encodeName(aFrom).constData(), &from) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino)
        return true;
    return S_ISREG(to.st_mode) && sameBytes(aFrom, aTo);
}

} // namespace

// Images are read as item rows are (their container reads them all in one pass); they are
// written by an upsert of their own.
const TkItemTable& TkImage::RowTable()
{
    static const TkItemTable table{"Images", "ImageID", true};
    return table;
}

TkImage::TkImage(const QString& aProjectPath)
    : fProjectPath(aProjectPath), fRFrame(std::make_unique<TkRFrame>()),
      fEFrame(std::make_unique<TkEFrame>()), fUFrame(std::make_unique<TkUFrame>()),
      fGeometry(std::make_unique<TkGeometry>(this)),
      fCoreTrayDividers(std::make_unique<TkCoreTrayDividers>(this)),
      fIEManager(std::make_unique<TkElementManager<TkImageElement>>()),
      fCoreBlockManager(std::make_unique<TkElementManager<TkCoreBlock>>()),
      fSegmentManager(std::make_unique<TkElementManager<TkSegment>>()),
      fSpacerManager(std::make_unique<TkElementManager<TkSpacer>>()),
      fFreeItemManager(std::make_unique<TkElementManager<TkFreeItem>>()),
      fPointItemManager(std::make_unique<TkElementManager<TkPointItem>>()),
      fContIntervalManager(std::make_unique<TkElementManager<TkContinuousIntervalEndPoint>>()),
      fStructureManager(std::make_unique<TkElementManager<TkStructure>>()),
      fDiscIntervalManager(std::make_unique<TkElementManager<TkDiscreteInterval>>())
{
}

TkImage::~TkImage()
{
    const std::vector<TkImageElement*> elements = fIEManager->Elements();
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        (*it)->setImage(nullptr);
    StopListeningToAll();
}

void TkImage::doDisconnect(TkRadio* aRadio)
{
    if (fFrameDim && aRadio == fFrameDim)
        fFrameDim = nullptr; // the identity stays for a later hook-up
    TkDBPersistent::doDisconnect(aRadio);
}

void TkImage::setName(const QString& aName)
{
    BlockTransmit([&]() {
        const qsizetype slash = aName.lastIndexOf(QLatin1Char('/'));
        fName = slash >= 0 ? aName.mid(slash + 1) : aName;
    });
}

void TkImage::ChangeName(const QString& aNewName)
{
    if (aNewName == fName)
        return;
    // Anything but one plain file name would part the image from its photographs for good.
    if (!kIsSafePathComponent(aNewName))
        throw EkException(QStringLiteral("\"%1\" is not a valid image file name.").arg(aNewName));
    if (fContainer && fContainer->hasImageNamed(aNewName, this))
        throw EkException(QStringLiteral("An image named \"%1\" already exists.").arg(aNewName));
    checkPhotoFolders();
    const QString oldName = fName;
    const QString oldRaw = getRawImageFileName();
    const QString oldUndistorted = getUndistortedImageFileName();
    {
        TransmitBlock block(*this);
        fName = aNewName;
        try {
            const QString newRaw = getRawImageFileName();
            const QString newUndistorted = getUndistortedImageFileName();
            if (fileExists(newRaw))
                throw EkException(QStringLiteral("Raw image file already exists!"));
            if (fileExists(newUndistorted))
                throw EkException(QStringLiteral("Undistorted image file already exists!"));
            // An old name that could not be a path has no files: nothing is moved from it.
            const bool moveRaw = fileExists(oldRaw);
            const bool moveUndistorted = fileExists(oldUndistorted);
            if (moveRaw)
                kMoveFileNoReplace(oldRaw, newRaw);
            if (moveUndistorted) {
                try {
                    kMoveFileNoReplace(oldUndistorted, newUndistorted);
                } catch (const EkException& e) {
                    if (moveRaw) {
                        try {
                            kMoveFileNoReplace(newRaw, oldRaw);
                        } catch (const EkException&) {
                            // The photographs are parted: say where each one is.
                            throw EkFile(e.message() +
                                             QStringLiteral(" The raw photograph could not be "
                                                            "moved back: it is now \"%1\"; the "
                                                            "undistorted photograph is still "
                                                            "\"%2\".")
                                                 .arg(newRaw, oldUndistorted),
                                         e.cause());
                        }
                    }
                    throw;
                }
            }
        } catch (...) {
            fName = oldName;
            throw;
        }
        notePhotographs();
    }
    Transmit();
}

void TkImage::setProjectPath(const QString& aProjectPath, QStringList* aFailedCopies,
                             bool aCopyPhotographs)
{
    if (aProjectPath == fProjectPath)
        return;
    if (!aCopyPhotographs) {
        fProjectPath = aProjectPath;
        notePhotographs();
        return;
    }
    // The target folder may hold other projects' photographs: an entry of the photograph's name
    // that is not this photograph is never replaced.
    const auto copy = [&](const QString& aFrom, const QString& aTo, const QString& aSubFolder) {
        if (!fileExists(aFrom) || aTo.isEmpty())
            return;
        try {
            kCheckPhotoFolder(aProjectPath, aSubFolder);
            if (holdsPhotograph(aTo, aFrom))
                return;
            kForceDirectories(QFileInfo(aTo).absolutePath());
            kCopyFileSafely(aFrom, aTo, TkSafeFile::KeepEntry);
        } catch (const EkException& e) {
            if (entryExists(aTo) && !holdsPhotograph(aTo, aFrom))
                throw EkFile(e.message(),
                             QStringLiteral("\"%1\" is there already and is not the same "
                                            "photograph.")
                                 .arg(aTo));
            // The old file stays where it was.
            if (aFailedCopies)
                aFailedCopies->append(aFrom);
        }
    };
    copy(getRawImageFileName(), getRawImageFileName(aProjectPath), kRawFolder);
    copy(getUndistortedImageFileName(), getUndistortedImageFileName(aProjectPath),
         kUndistortedFolder);
    fProjectPath = aProjectPath;
    notePhotographs();
}

std::vector<TkImage::InTheWay> TkImage::photographsInTheWay(const QString& aProjectPath) const
{
    std::vector<InTheWay> result;
    const auto check = [&](const QString& aFrom, const QString& aTo, const QString& aSubFolder) {
        if (aTo.isEmpty())
            return;
        kCheckPhotoFolder(aProjectPath, aSubFolder);
        struct stat to {};
        if (::lstat(QFile::encodeName(aTo).constData(), &to) != 0)
            return;
        const bool has = fileExists(aFrom);
        if (has && holdsPhotograph(aTo, aFrom))
            return;
        QString what;
        if (S_ISLNK(to.st_mode))
            what = QStringLiteral("a symbolic link");
        else if (S_ISDIR(to.st_mode))
            what = QStringLiteral("a folder");
        else if (!S_ISREG(to.st_mode))
            what = QStringLiteral("no plain file");
        else if (has)
            what = QStringLiteral("a different photograph of that name");
        else
            what = QStringLiteral("a photograph of that name, which the project does not have");
        result.push_back({aTo, what});
    };
    check(getRawImageFileName(), getRawImageFileName(aProjectPath), kRawFolder);
    check(getUndistortedImageFileName(), getUndistortedImageFileName(aProjectPath),
          kUndistortedFolder);
    return result;
}

void TkImage::notePhotographs()
{
    fNoted.raw = kFileIdentity(getRawImageFileName());
    fNoted.undistorted = kFileIdentity(getUndistortedImageFileName());
}

void TkImage::noteStagedPhotographs(const QString& aRawStaged, const QString& aUndistortedStaged)
{
    const auto note = [](TkFileIdentity& aNoted, const QString& aPhotograph,
                         const QString& aStaged) {
        // A staged file that has taken its place already is the photograph now.
        if (!aStaged.isEmpty())
            aNoted = kFileIdentity(QFileInfo::exists(aStaged) ? aStaged : aPhotograph);
        else if (!aNoted.known)
            aNoted = kFileIdentity(aPhotograph);
    };
    note(fNoted.raw, getRawImageFileName(), aRawStaged);
    note(fNoted.undistorted, getUndistortedImageFileName(), aUndistortedStaged);
}

void TkImage::noteUndistortedPhotograph()
{
    fNoted.undistorted = kFileIdentity(getUndistortedImageFileName());
}

QStringList TkImage::photographsReplaced() const
{
    QStringList replaced;
    const auto check = [&](const TkFileIdentity& aNoted, const QString& aFileName) {
        if (aNoted.known && kFileIdentity(aFileName) != aNoted)
            replaced << aFileName;
    };
    check(fNoted.raw, getRawImageFileName());
    check(fNoted.undistorted, getUndistortedImageFileName());
    return replaced;
}

QString TkImage::getRawImageFileName(const QString& aPath) const
{
    return kPhotoFileName(aPath, kRawFolder, fName);
}

QString TkImage::getUndistortedImageFileName(const QString& aPath) const
{
    return kPhotoFileName(aPath, kUndistortedFolder, fName);
}

void TkImage::copyIntoFolder(const QString& aFrom, const QString& aTarget,
                             const QString& aSubFolder, bool aRaiseOnFailure)
{
    if (aTarget.isEmpty()) {
        if (aRaiseOnFailure)
            throw EkFile(
                QStringLiteral("Cannot copy file \"%1\" to the %2 folder.").arg(aFrom, aSubFolder),
                fProjectPath.isEmpty() ? QStringLiteral("The image has no project folder.")
                                       : QStringLiteral("\"%1\" is not a file name.").arg(fName));
        return;
    }
    kCheckPhotoFolder(fProjectPath, aSubFolder);
    kForceDirectories(fProjectPath + QLatin1Char('/') + aSubFolder);
    try {
        kCopyFileSafely(aFrom, aTarget, TkSafeFile::ReplaceEntry);
    } catch (const EkException&) {
        if (aRaiseOnFailure)
            throw;
        // Not reported: the target stays missing (or as it was).
    }
    (aSubFolder == kRawFolder ? fNoted.raw : fNoted.undistorted) = kFileIdentity(aTarget);
}

void TkImage::checkPhotoFolders() const
{
    kCheckPhotoFolder(fProjectPath, kRawFolder);
    kCheckPhotoFolder(fProjectPath, kUndistortedFolder);
}

void TkImage::CopyRawFileToRawFolder(const QString& aFileName, bool aRaiseOnFailure)
{
    copyIntoFolder(aFileName, getRawImageFileName(), kRawFolder, aRaiseOnFailure);
}

void TkImage::CopyUndistortedFileToUndistortedFolder(const QString& aFileName)
{
    copyIntoFolder(aFileName, getUndistortedImageFileName(), kUndistortedFolder, false);
}

bool TkImage::loadJPEG(QImage& aJPEGImage, const QString& aFileName)
{
    return kReadPhotograph(aFileName, aJPEGImage);
}

bool TkImage::GetRawImageAsJPEG(QImage& aJPEGImage) const
{
    return loadJPEG(aJPEGImage, getRawImageFileName());
}

bool TkImage::GetUndistortedImageAsJPEG(QImage& aJPEGImage) const
{
    return loadJPEG(aJPEGImage, getUndistortedImageFileName());
}

bool TkImage::UndistortedImageExists() const
{
    return fileExists(getUndistortedImageFileName());
}

bool TkImage::CanUndistort() const
{
    return fRFrame->Placed() && fFrameDim;
}

void TkImage::setFrameDim(TkFrameDim* aFrameDim)
{
    {
        TransmitBlock block(*this);
        if (fFrameDim != aFrameDim) {
            if (fFrameDim)
                StopListeningTo(fFrameDim);
            fFrameDim = aFrameDim;
            ListenTo(fFrameDim);
        }
        fGeometry->BlockTransmit([&]() {
            if (!aFrameDim) {
                // A load that finds no frame dimension works out no observer.
                fGeometry->restartObserverPosition();
            } else if (aFrameDim->LengthM() > 0.0 && aFrameDim->WidthM() > 0.0) {
                fFrameDimIDGUID = aFrameDim->IDGUID();
                const RkFPoint u0 = fUFrame->getPoints(0);
                const RkFPoint u1 = fUFrame->getPoints(1);
                const RkFPoint u2 = fUFrame->getPoints(2);
                const double x = std::fabs(u1.X - u0.X) / aFrameDim->LengthM();
                const double y = std::fabs(u2.Y - u1.Y) / aFrameDim->WidthM();
                // A dimension too small to divide by gives no scale, not an infinite one.
                if (std::isfinite(x) && std::isfinite(y))
                    fGeometry->storeScales(x, y);
                else
                    fGeometry->storeScales(0.0, 0.0);
                fGeometry->restartObserverPosition();
            } else {
                fGeometry->storeScales(0.0, 0.0);
            }
        });
    }
    Transmit();
}

void TkImage::applyUndistortion(const TkFPointArray2& aEFrame, const TkFPointArray4& aUFrame,
                                double aPixPerMetre)
{
    TkDatabase* db = database();
    kRunInSavepoint(db, [&]() {
        // Should it fail, the image takes back its frames, scale and dividers first (the
        // geometry, read back after the frames, works out its observer with them and tells the
        // segments on the image), and then the items on its segments their records: a change of
        // the geometry moves the plane points of structures and the points kept on segments.
        if (const TkDVProjectContext* project = fContainer ? fContainer->Project() : nullptr) {
            std::vector<TkSegmentItem*> items;
            for (TkImageElement* element : fIEManager->Elements())
                if (auto* item = dynamic_cast<TkSegmentItem*>(element); item && item->Segment())
                    items.push_back(item);
            kUndoOnRollback(db, project->SegmentItemsToRestore(items));
        }
        const std::function<void()> restore =
            kRecordsToRestore(std::vector<TkPersistent*>{fEFrame.get(), fUFrame.get(),
                                                         fGeometry.get(), fCoreTrayDividers.get()},
                              [](TkPersistent*) {});
        kUndoOnRollback(db, [this, restore]() { BlockTransmit(restore); });
        BlockTransmit([&]() {
            fEFrame->Place(aEFrame);
            fUFrame->Place(aUFrame);
            fGeometry->setPixPerMetre(aPixPerMetre);
            fCoreTrayDividers->place();
            SaveToDB(db);
        });
    });
}

TkDatabase* TkImage::database() const
{
    const TkDVProjectContext* project = fContainer ? fContainer->Project() : nullptr;
    return project ? project->Database() : nullptr;
}

void TkImage::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    fFrameDimIDGUID = stream.readGuid();
    fName = stream.readString();
    fRFrame->LoadFromStream(stream);
    fEFrame->LoadFromStream(stream);
    fUFrame->LoadFromStream(stream);
    if (aVersion >= 2)
        fOpaqueByte = stream.readU8();
    if (aVersion >= 3)
        stream.readBytes(fOpaqueBlock.data(), static_cast<qsizetype>(fOpaqueBlock.size()));
    fGeometry->LoadFromStream(stream);
    fCoreTrayDividers->LoadFromStream(stream);
}

void TkImage::doSaveToStream(ByteWriter& stream) const
{
    stream.writeGuid(fFrameDimIDGUID);
    stream.writeString(fName);
    fRFrame->SaveToStream(stream);
    fEFrame->SaveToStream(stream);
    fUFrame->SaveToStream(stream);
    stream.writeU8(fOpaqueByte);
    stream.writeBytes(fOpaqueBlock.data(), static_cast<qsizetype>(fOpaqueBlock.size()));
    fGeometry->SaveToStream(stream);
    fCoreTrayDividers->SaveToStream(stream);
}

void TkImage::doLoadFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doLoadFromDB(aDB);
    // The row's key stays the identity, so the next save writes this same row again.
    kLoadItemRow(aDB, RowTable(), this);
}

void TkImage::doSaveToDB(TkDatabase* aDB)
{
    TkDBPersistent::doSaveToDB(aDB);
    // Every item table refers to Images without an index on ImageID: replacing a row (a delete
    // and an insert) would make SQLite scan each of them for rows of the deleted image. A row
    // that exists is updated in place instead (the key does not change, so nothing is checked)
    // and keeps its rowid.
    TkCachedStatement insert(
        aDB->SQLiteDB(),
        QStringLiteral("INSERT INTO Images (ImageID, Data, Version, RowOrder, ProjectID, "
                       "deleted) VALUES (@ImageID, @Data, @Version, @RowOrder, @ProjectID, "
                       "@deleted) ON CONFLICT(ImageID) DO UPDATE SET Data = excluded.Data, "
                       "Version = excluded.Version, RowOrder = excluded.RowOrder, "
                       "ProjectID = excluded.ProjectID, deleted = excluded.deleted;"));
    aDB->BindGUID(*insert, QStringLiteral("@ImageID"), IDGUID());
    aDB->BindPersistent(*insert, QStringLiteral("@Data"), this);
    insert->BindInt(QStringLiteral("@Version"), static_cast<int>(GetVersion()));
    insert->BindInt(QStringLiteral("@RowOrder"), fContainerIdx);
    const TkDVProjectContext* project = fContainer ? fContainer->Project() : nullptr;
    if (project)
        aDB->BindGUID(*insert, QStringLiteral("@ProjectID"), project->ProjectIDGUID());
    else
        insert->BindNull(QStringLiteral("@ProjectID"));
    insert->BindNull(QStringLiteral("@deleted"));
    insert->StepDone();
}

void TkImage::doDeleteFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doDeleteFromDB(aDB);
    TkCachedStatement update(
        aDB->SQLiteDB(), QStringLiteral("UPDATE Images SET deleted = 1 WHERE ImageID = @ImageID;"));
    aDB->BindGUID(*update, QStringLiteral("@ImageID"), IDGUID());
    update->StepDone();
}

void kRemoveStalePhotoTemporaries(const QString& aProjectFolder)
{
    if (aProjectFolder.isEmpty())
        return;
    for (const QString& folder : {kRawFolder, kUndistortedFolder}) {
        // A folder that is a link to one inside the project is written through, so it is swept
        // where it leads; one that leads outside is never written to, and nothing there goes.
        try {
            kCheckPhotoFolder(aProjectFolder, folder);
        } catch (const EkFile&) {
            continue;
        }
        const QFileInfo info(aProjectFolder + QLatin1Char('/') + folder);
        kRemoveStaleTemporariesIn(info.isSymLink() ? info.canonicalFilePath() : info.filePath());
    }
}
