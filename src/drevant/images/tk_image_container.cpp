#include "drevant/images/tk_image_container.h"

#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "core/tk_safe_file.h"
#include "core/tk_safe_sort.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_photo_files.h"
#include "logformat/tk_frame_dim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <memory>
#include <unordered_map>


namespace {

// The file name part of a path (after the last '/').
QString fileNamePart(const QString& aFileName)
{
    const qsizetype slash = aFileName.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? aFileName.mid(slash + 1) : aFileName;
}

// Whether an entry (a dangling link included) bears aFileName.
bool entryExists(const QString& aFileName)
{
    const QFileInfo info(aFileName);
    return !aFileName.isEmpty() && (info.exists() || info.isSymLink());
}

// The names taken in a project: those of its images (counted: older projects may repeat one)
// and the entries of its photograph folders, each folder read once.
class TakenNames {
public:
    TakenNames(const std::vector<std::unique_ptr<TkImage>>& aImages, const QString& aProjectPath)
    {
        for (const auto& image : aImages)
            ++fImages[image->Name()];
        if (aProjectPath.isEmpty())
            return;
        for (const char* folder : {"Raw", "Undistorted"}) {
            const QDir dir(aProjectPath + QLatin1Char('/') + QLatin1String(folder));
            for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot))
                fEntries.insert(entry);
        }
    }

    // No image but aOwner has aName and, unless aOwner has it, no entry of a photograph folder.
    bool isFree(const QString& aName, const TkImage* aOwner) const
    {
        const bool own = aOwner && aOwner->Name() == aName;
        return fImages.value(aName) == (own ? 1 : 0) && (own || !fEntries.contains(aName));
    }
    // "<base> <k><ext>" for the first k in aFirst ... 100 that is free; "" when none is. aFirst
    // becomes the k after the one taken (101 when none was): names are only ever taken while
    // this list lives, so a caller that asks again for the same name may start there.
    QString numbered(const QString& aName, const TkImage* aOwner, int& aFirst) const
    {
        const QString suffix = QFileInfo(aName).suffix();
        const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
        const QString base = aName.left(aName.size() - extension.size()) + QLatin1Char(' ');
        for (; aFirst <= 100; ++aFirst) {
            const QString candidate = base + QString::number(aFirst) + extension;
            if (isFree(candidate, aOwner)) {
                ++aFirst;
                return candidate;
            }
        }
        return QString();
    }
    void add(const QString& aName) { ++fImages[aName]; }
    void rename(const QString& aOld, const QString& aNew)
    {
        if (aOld == aNew)
            return;
        if (--fImages[aOld] <= 0)
            fImages.remove(aOld);
        ++fImages[aNew];
    }
    void addEntry(const QString& aName) { fEntries.insert(aName); }

private:
    QHash<QString, int> fImages;
    QSet<QString> fEntries;
};

} // namespace

TkImageContainer::TkImageContainer(TkDVProjectContext* aProject,
                                   TkFrameDimContainer* aFrameDimContainer)
    : fProject(aProject), fFrameDimContainer(aFrameDimContainer)
{
}

TkImageContainer::~TkImageContainer()
{
    clearImages();
}

TkDatabase* TkImageContainer::database() const
{
    return fProject ? fProject->Database() : nullptr;
}

TkImage* TkImageContainer::Image(int aIdx) const
{
    kCheckListIndex(aIdx, Count());
    return fImages[static_cast<std::size_t>(aIdx)].get();
}

std::vector<TkImage*> TkImageContainer::Images() const
{
    std::vector<TkImage*> result;
    result.reserve(fImages.size());
    for (const auto& image : fImages)
        result.push_back(image.get());
    return result;
}

int TkImageContainer::IndexOf(const TkImage* aImage) const
{
    if (!aImage)
        return -1;
    for (std::size_t i = 0; i < fImages.size(); ++i)
        if (fImages[i].get() == aImage)
            return static_cast<int>(i);
    return -1;
}

void TkImageContainer::renumber()
{
    for (std::size_t i = 0; i < fImages.size(); ++i)
        fImages[i]->setContainerIdx(static_cast<int>(i));
}

void TkImageContainer::setActive(TkImage* aImage)
{
    fActiveImage = aImage;
}

TkImage* TkImageContainer::addImage()
{
    auto image = std::make_unique<TkImage>(fProjectPath);
    image->setContainerIdx(Count());
    image->setContainer(this);
    TkImage* raw = image.get();
    fImages.push_back(std::move(image));
    if (!fActiveImage)
        fActiveImage = raw;
    return raw;
}

void TkImageContainer::dropImage(TkImage* aImage)
{
    const int index = IndexOf(aImage);
    if (index < 0)
        return;
    std::unique_ptr<TkImage> taken = std::move(fImages[static_cast<std::size_t>(index)]);
    fImages.erase(fImages.begin() + index);
    if (fActiveImage == aImage)
        fActiveImage = fImages.empty() ? nullptr : fImages.front().get();
    renumber();
    taken.reset();
}

void TkImageContainer::clearImages()
{
    fActiveImage = nullptr;
    std::vector<std::unique_ptr<TkImage>> old;
    old.swap(fImages);
    while (!old.empty())
        old.pop_back();
}

bool TkImageContainer::imageNameIsNotDuplicate(const QString& aFileName) const
{
    const QString name = fileNamePart(aFileName);
    for (const auto& image : fImages)
        if (image->Name() == name)
            return false;
    return true;
}

bool TkImageContainer::hasImageNamed(const QString& aName, const TkImage* aExcept) const
{
    for (const auto& image : fImages)
        if (image.get() != aExcept && image->Name() == aName)
            return true;
    return false;
}

TkImage* TkImageContainer::AddImage(const QString& aFileName)
{
    TkImage* image = nullptr;
    {
        TransmitBlock block(*this);
        if (!imageNameIsNotDuplicate(aFileName))
            return nullptr;
        image = addPhoto(aFileName);
    }
    Transmit();
    return image;
}

TkImage* TkImageContainer::addPhoto(const QString& aFileName, bool aCopyMayFail)
{
    TkImage* image = nullptr;
    // One change of its own, whose undo step is there before anything can fail: when a step
    // fails, or a change this one belongs to, the image goes again with the photograph the call
    // copied (the raw photograph it made; none when one was there already).
    kRunInSavepoint(database(), [&]() {
        image = addImage();
        const auto copied = std::make_shared<QString>();
        kUndoOnRollback(database(), [this, image, copied]() {
            dropImage(image);
            if (!copied->isEmpty())
                QFile::remove(*copied);
        });
        image->MakeNewIDGUID();
        image->setName(aFileName);
        const QString raw = image->getRawImageFileName();
        const bool existed = entryExists(raw);
        // A photograph that cannot be copied is no image of the project.
        image->CopyRawFileToRawFolder(aFileName, !aCopyMayFail);
        if (!existed && entryExists(raw))
            *copied = raw;
        image->SaveToDB(database());
    });
    return image;
}

void TkImageContainer::AddImages(TkDVProjectContext* aMergeProject, QStringList* aFailedCopies)
{
    if (!aMergeProject || !aMergeProject->ImageContainer())
        return;
    BlockTransmit([&]() {
        TakenNames taken(fImages, fProjectPath);
        const auto photographs = TkStagedPhotographs::make(database(), fProjectPath);
        for (TkImage* source : aMergeProject->ImageContainer()->Images()) {
            TkImage* target = nullptr;
            FindImageByGUID(source->IDGUID(), target);
            // The name first, so that no photograph of another image is ever overwritten. One
            // that cannot be a path has no photographs to copy, and keeps its name.
            QString name = source->Name();
            int first = 1;
            if (target != source && kIsSafePathComponent(name) && !taken.isFree(name, target)) {
                if (target && target->Name() != name && taken.isFree(target->Name(), target))
                    name = target->Name();
                else
                    name = taken.numbered(name, target, first);
                if (name.isEmpty())
                    throw EkException(
                        QStringLiteral("No free name for the image \"%1\".").arg(source->Name()));
            }
            if (!target) {
                target = addImage();
                taken.add(name);
            } else {
                taken.rename(target->Name(), name);
            }
            if (target != source)
                source->CopyTo(target, false);
            if (target->Name() != name)
                target->setName(name);
            // Each image with its photographs: the rows commit together (with the change this
            // is part of), and the photographs take their places once they have.
            kRunInSavepoint(database(), [&]() {
                // The rows are made on the staged photographs: the image knows its photographs
                // by them, or, should the change fail, as before.
                kUndoOnRollback(database(), [target, noted = target->notedPhotographs()]() {
                    target->setNotedPhotographs(noted);
                });
                const QString raw =
                    photographs->stage(source->getRawImageFileName(), target->getRawImageFileName(),
                                       QStringLiteral("Raw"), aFailedCopies);
                const QString undistorted = photographs->stage(
                    source->getUndistortedImageFileName(), target->getUndistortedImageFileName(),
                    QStringLiteral("Undistorted"), aFailedCopies);
                target->noteStagedPhotographs(raw, undistorted);
                hookup(target);
                target->SaveToDB(database());
            });
        }
    });
}

void TkImageContainer::DuplicateImages(const std::vector<TkImage*>& aImages,
                                       int aNumberOfDuplicates)
{
    BlockTransmit([&]() {
        TakenNames taken(fImages, fProjectPath);
        try {
            for (TkImage* original : aImages) {
                if (IndexOf(original) < 0)
                    continue;
                const QString source = original->getRawImageFileName();
                if (source.isEmpty())
                    continue;
                original->checkPhotoFolders();
                const QString folder = QFileInfo(source).path() + QLatin1Char('/');
                int inserted = 0;
                int first = 1;
                for (int j = 0; j < aNumberOfDuplicates; ++j) {
                    const QString name = taken.numbered(original->Name(), nullptr, first);
                    if (name.isEmpty())
                        break; // every name is taken: the remaining duplicates are skipped
                    const QString copy = folder + name;
                    bool copied = false;
                    try {
                        kCopyFileSafely(source, copy, TkSafeFile::KeepTarget);
                        copied = true;
                    } catch (const EkException&) {
                        // Not reported: the duplicate's photo is missing. Something that took
                        // the name meanwhile is never made its photograph.
                        if (entryExists(copy)) {
                            taken.addEntry(name);
                            continue;
                        }
                    }
                    taken.addEntry(name);
                    try {
                        addPhoto(copy, true);
                    } catch (...) {
                        if (copied)
                            QFile::remove(copy);
                        throw;
                    }
                    taken.add(name);
                    // The duplicates follow the original in order, counting only those made.
                    const int to = IndexOf(original) + inserted + 1;
                    std::unique_ptr<TkImage> moved = std::move(fImages.back());
                    fImages.pop_back();
                    fImages.insert(fImages.begin() + to, std::move(moved));
                    ++inserted;
                }
            }
        } catch (...) {
            renumber();
            throw;
        }
        renumber();
    });
}

int TkImageContainer::RemoveImage(TkImage* aImage, bool aDeleteFiles)
{
    const int index = IndexOf(aImage);
    if (index < 0)
        return -1;
    if (aDeleteFiles)
        aImage->checkPhotoFolders();
    const QString rawFile = aImage->getRawImageFileName();
    const QString undistortedFile = aImage->getUndistortedImageFileName();
    // The image's row, then the rows of everything on it, under a block of the container. The
    // logs free their items once the whole removal has committed, and so does the image, before
    // its files go; the container transmits then, outside the block, to every listener whatever
    // one of them or of a log raises.
    kRunInSavepoint(database(), [&]() {
        const TransmitBlock block(*this);
        aImage->DeleteFromDB(database());
        if (fProject)
            fProject->RemoveItemsFromImage(aImage);
        kFreeAfterCommit(database(), [=, this]() {
            BlockTransmit([&]() { dropImage(aImage); });
            if (aDeleteFiles) {
                if (!rawFile.isEmpty())
                    QFile::remove(rawFile);
                if (!undistortedFile.isEmpty())
                    QFile::remove(undistortedFile);
            }
        });
    });
    return index;
}

bool TkImageContainer::FindImageByGUID(const TkGUID& aGUID, TkImage*& aImage) const
{
    for (const auto& image : fImages) {
        if (image->IDGUID() == aGUID) {
            aImage = image.get();
            return true;
        }
    }
    aImage = nullptr;
    return false;
}

void TkImageContainer::hookup(TkImage* aImage)
{
    TkFrameDim* frameDim = nullptr;
    if (fFrameDimContainer)
        fFrameDimContainer->FindFrameDimByGUID(aImage->FrameDimIDGUID(), frameDim);
    aImage->setFrameDim(frameDim);
}

void TkImageContainer::GoToFirstImage()
{
    BlockTransmit([&]() { setActive(fImages.empty() ? nullptr : fImages.front().get()); });
}

void TkImageContainer::GoToLastImage()
{
    BlockTransmit([&]() { setActive(fImages.empty() ? nullptr : fImages.back().get()); });
}

void TkImageContainer::GoToImage(TkImage* aImage)
{
    if (IndexOf(aImage) < 0)
        return;
    BlockTransmit([&]() { setActive(aImage); });
}

void TkImageContainer::GoToNextImage()
{
    BlockTransmit([&]() {
        const int i = getActiveImageIdx();
        if (i < Count() - 1)
            setActive(fImages[static_cast<std::size_t>(i + 1)].get());
        else
            setActive(fImages.empty() ? nullptr : fImages.back().get());
    });
}

void TkImageContainer::GoToPreviousImage()
{
    BlockTransmit([&]() {
        const int i = getActiveImageIdx();
        if (i > 0)
            setActive(fImages[static_cast<std::size_t>(i - 1)].get());
        else
            setActive(fImages.empty() ? nullptr : fImages.front().get());
    });
}

bool TkImageContainer::CanGoToNextImage() const
{
    return getActiveImageIdx() < Count() - 1;
}

bool TkImageContainer::CanGoToPreviousImage() const
{
    return getActiveImageIdx() > 0;
}

void TkImageContainer::setActiveImageIdx(int aImageIdx)
{
    if (aImageIdx >= 0 && aImageIdx < Count())
        GoToImage(fImages[static_cast<std::size_t>(aImageIdx)].get());
}

void TkImageContainer::setProjectPath(const QString& aProjectPath, QStringList* aFailedCopies,
                                      bool aCopyPhotographs)
{
    BlockTransmit([&]() {
        fProjectPath = aProjectPath;
        for (const auto& image : fImages)
            image->setProjectPath(aProjectPath, aFailedCopies, aCopyPhotographs);
    });
}

void TkImageContainer::SortImagesUsingList(const std::vector<TkImage*>& aImageList)
{
    BlockTransmit([&]() {
        std::unordered_map<const TkImage*, int> position;
        for (std::size_t i = 0; i < aImageList.size(); ++i)
            position.try_emplace(aImageList[i], static_cast<int>(i));
        kSafeSortByKey(fImages, [&](const std::unique_ptr<TkImage>& aImage) {
            const auto it = position.find(aImage.get());
            return it == position.end() ? -1.0 : static_cast<double>(it->second);
        });
        renumber();
    });
}

void TkImageContainer::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    clearImages();
    const qint32 count = stream.readCount(36);
    for (qint32 i = 0; i < count; ++i) {
        TkImage* image = addImage();
        try {
            image->LoadFromStream(stream);
            hookup(image);
        } catch (...) {
            // Only the half-read image goes; nothing is marked in any file.
            dropImage(image);
            throw;
        }
    }
    fActiveImage = nullptr;
    if (aVersion > 1)
        FindImageByGUID(stream.readGuid(), fActiveImage);
    if (!fActiveImage && !fImages.empty())
        fActiveImage = fImages.front().get();
}

void TkImageContainer::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(Count());
    for (const auto& image : fImages)
        image->SaveToStream(stream);
    stream.writeGuid(fActiveImage ? fActiveImage->IDGUID() : TkGUID());
}

void TkImageContainer::doLoadFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doLoadFromDB(aDB);
    clearImages();
    TkItemRowReader rows(aDB, TkImage::RowTable(), fProject ? fProject->ProjectIDGUID() : TkGUID());
    // The photographs the rows were made on: those in their places, or the staged ones that are
    // to take them, as the file records them.
    const QHash<QString, QString> staged =
        aDB ? kRecordedStagedFiles(*aDB, fProjectPath) : QHash<QString, QString>();
    while (rows.Next()) {
        TkImage* image = addImage();
        try {
            image->changeIDGUID(rows.Key());
            image->LoadFromDB(aDB);
            image->noteStagedPhotographs(
                staged.value(QStringLiteral("Raw/") + image->Name()),
                staged.value(QStringLiteral("Undistorted/") + image->Name()));
            hookup(image);
        } catch (...) {
            dropImage(image);
            throw;
        }
    }
}

void TkImageContainer::doSaveToDB(TkDatabase* aDB)
{
    TkDBPersistent::doSaveToDB(aDB);
    for (const auto& image : fImages)
        image->SaveToDB(aDB);
}
