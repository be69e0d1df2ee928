#pragma once
// The project's ordered list of images and its active image. Adds photos, merges and
// duplicates images, removes them with their logged items, sorts and navigates them, and
// stores them as rows of the Images table and as part of the project record.
//
// Every image's ContainerIdx equals its list index after each change of the list.
#include "core/tk_db_persistent.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TkDVProjectContext;
class TkFrameDimContainer;
class TkImage;

class TkImageContainer : public TkDBPersistent {
    TK_RECORD_INFO("{E3B6B33B-2621-4B8F-922D-4BD6348ED208}", 2, "TkImageContainer")

public:
    TkImageContainer(TkDVProjectContext* aProject, TkFrameDimContainer* aFrameDimContainer);
    ~TkImageContainer() override;

    TkDVProjectContext* Project() const { return fProject; }
    TkFrameDimContainer* FrameDimContainer() const { return fFrameDimContainer; }

    int Count() const { return static_cast<int>(fImages.size()); }
    // The image at aIdx; raises "List index out of bounds (<index>)" outside the list.
    TkImage* Image(int aIdx) const;
    std::vector<TkImage*> Images() const;
    int IndexOf(const TkImage* aImage) const;

    TkImage* ActiveImage() const { return fActiveImage; }
    int getActiveImageIdx() const { return IndexOf(fActiveImage); }
    // Nothing unless 0 <= aImageIdx < Count.
    void setActiveImageIdx(int aImageIdx);
    const QString& ProjectPath() const { return fProjectPath; }
    // Every image copies its files into the folder and takes it (see TkImage::setProjectPath).
    void setProjectPath(const QString& aProjectPath, QStringList* aFailedCopies = nullptr,
                        bool aCopyPhotographs = true);

    // Adds a photo file as a new, saved image; nullptr when an image of that name exists. When
    // a step fails the image goes again, and so does the photograph the call copied; a photo
    // that cannot be copied into Raw is such a step (EkFile naming the file).
    TkImage* AddImage(const QString& aFileName);
    // Merges the images of another project by identity, with their files. An image's name stays
    // unique: a merged image whose name another image here has, or an entry of the photograph
    // folders that is not its own, takes the first free "<name> <k><extension>" (k = 1 ... 100;
    // kept from an earlier merge when that is still free) before any photograph is copied, and
    // its photographs are copied under that name. Raises when no name is free. Each image's row
    // is saved in a savepoint of its own, within the change this is part of; its photographs are
    // staged and take their places only once the outermost change has committed (see
    // TkStagedPhotographs). The source names of photographs that could not be copied are added
    // to aFailedCopies when given, else not reported.
    void AddImages(TkDVProjectContext* aMergeProject, QStringList* aFailedCopies = nullptr);
    // Copies the photos of aImages into new images placed right after each original. A name is
    // free only when neither an image nor an entry of the photograph folders has it. When a step
    // fails the copy it made goes again and the images are renumbered before the error passes.
    void DuplicateImages(const std::vector<TkImage*>& aImages, int aNumberOfDuplicates);
    // Marks the image's row and the rows of its logged items removed (one savepoint), then
    // frees them and renumbers the rest once the outermost change has committed (nothing is
    // freed when a step fails); the index it had, or -1 when it is not here. With aDeleteFiles
    // the photographs' entries are removed (never what a link leads to); a photograph folder
    // that leads outside the project raises EkFile before anything changes.
    int RemoveImage(TkImage* aImage, bool aDeleteFiles);
    // Whether an image other than aExcept is named aName.
    bool hasImageNamed(const QString& aName, const TkImage* aExcept = nullptr) const;
    bool FindImageByGUID(const TkGUID& aGUID, TkImage*& aImage) const;
    // Links the image to the frame dimension it names.
    void hookup(TkImage* aImage);

    void GoToFirstImage();
    void GoToLastImage();
    // Ignores an image that is not in this container.
    void GoToImage(TkImage* aImage);
    void GoToNextImage();
    void GoToPreviousImage();
    bool CanGoToNextImage() const;
    bool CanGoToPreviousImage() const;

    // Orders the images by their position in aImageList (absent ones first).
    void SortImagesUsingList(const std::vector<TkImage*>& aImageList);

    // Takes the image out of the list and frees it, nothing else (no row is marked, no file
    // deleted): for a change whose rows rolled back. The active image moves to the first one
    // when it was this.
    void dropImage(TkImage* aImage);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;

private:
    TkImage* addImage();
    // Adds aFileName, whose name no image has, as a new saved image; see AddImage. A copy of
    // the photograph that fails raises, unless aCopyMayFail (the image is then added without).
    TkImage* addPhoto(const QString& aFileName, bool aCopyMayFail = false);
    void clearImages();
    void renumber();
    bool imageNameIsNotDuplicate(const QString& aFileName) const;
    void setActive(TkImage* aImage);
    TkDatabase* database() const;

    TkDVProjectContext* fProject;
    TkFrameDimContainer* fFrameDimContainer;
    std::vector<std::unique_ptr<TkImage>> fImages;
    TkImage* fActiveImage = nullptr;
    QString fProjectPath;
};
