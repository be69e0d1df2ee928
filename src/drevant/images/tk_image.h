#pragma once
// One core-tray photograph of a project: the raw photo in the project folder's "Raw"
// subfolder, its undistorted version in "Undistorted", the frames and tray dividers placed on
// them, the geometry that turns pixels into metres, and one registry per kind of logged
// element placed on it.
//
// The name becomes a file path only when it is one safe path component; otherwise the
// image's files count as missing and nothing is written, moved or deleted for them.
#include "core/tk_db_persistent.h"
#include "drevant/images/tk_core_tray_dividers.h"
#include "drevant/images/tk_element_manager.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/images/tk_image_geometry.h"
#include "drevant/images/tk_photo_files.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

class TkContinuousIntervalEndPoint;
class TkCoreBlock;
class TkDiscreteInterval;
class TkFrameDim;
class TkFreeItem;
class TkImageContainer;
class TkItemTable;
class TkImageElement;
class TkPointItem;
class TkSegment;
class TkSpacer;
class TkStructure;

class TkImage : public TkDBPersistent {
    TK_RECORD_INFO("{504B0E9C-C6FC-4ECE-BA10-4592C8FD4863}", 3, "TkImage")

public:
    // The images' table: an image's own row and the container's one-pass read go through it.
    static const TkItemTable& RowTable();
    static constexpr quint32 CURRENT_VERSION = 3;

    explicit TkImage(const QString& aProjectPath);
    // Detaches every element on the image first (last to first).
    ~TkImage() override;

    TkImageContainer* Container() const { return fContainer; }
    void setContainer(TkImageContainer* aContainer) { fContainer = aContainer; }

    const QString& Name() const { return fName; }
    // The file-name part of aName (after the last '/').
    void setName(const QString& aName);
    // Renames the image and moves its files to the new name. Raises EkException, with nothing
    // changed, for a name that is not one plain file name (see kIsSafePathComponent) or that
    // another image of the container has, and "Raw image file already exists!" or "Undistorted
    // image file already exists!"; EkFile for a photograph folder that leads outside the project
    // (see checkPhotoFolders) and when a move fails: the files are moved back and the name kept
    // (should moving the raw photograph back fail too, the error says where each one is).
    void ChangeName(const QString& aNewName);
    const QString& ProjectPath() const { return fProjectPath; }
    // Copies the files to the other project folder (creating its photograph folders), then
    // takes it. A photograph there already (the same file, or a plain file of the same bytes)
    // is not copied again, and no entry of the folder is ever replaced: where one that is not
    // the photograph stands in the way, or turns up while the copy is written, EkFile names it
    // and the image keeps its folder (photographs copied before stay). The source names of the
    // copies that failed otherwise are added to aFailedCopies when given, else not reported.
    // Without aCopyPhotographs the folder is taken as it is (the photographs are there
    // already, or were never copied away from it).
    void setProjectPath(const QString& aProjectPath, QStringList* aFailedCopies = nullptr,
                        bool aCopyPhotographs = true);
    // An entry of a photograph folder that stands where a photograph of this image would go and
    // is not that photograph: its path, and what it is.
    struct InTheWay {
        QString entry;
        QString what; // "a different photograph of that name", "a symbolic link", ...
    };
    // The entries of aProjectPath's photograph folders that stand where setProjectPath would
    // put this image's photographs and are not them: a symbolic link, a folder or anything but
    // a plain file, a file of other bytes, or any entry where the image has no such photograph
    // (it would show another one's). Nothing is in the way of a photograph that is there
    // already (see setProjectPath). Raises EkFile for a photograph folder of aProjectPath that
    // leads outside it (kCheckPhotoFolder).
    std::vector<InTheWay> photographsInTheWay(const QString& aProjectPath) const;

    // The photographs as this program last knew them on disk (their files' identities): noted
    // when the image was read from the project file, and whenever this program wrote or moved
    // them (copied one in, renamed the image, took it into another folder, undistorted it, or
    // staged a merge's photograph to take its place). Unknown for an image that was neither.
    struct NotedPhotographs {
        TkFileIdentity raw;
        TkFileIdentity undistorted;
    };
    const NotedPhotographs& notedPhotographs() const { return fNoted; }
    void setNotedPhotographs(const NotedPhotographs& aNoted) { fNoted = aNoted; }
    // Notes both photographs as they are now.
    void notePhotographs();
    // Notes a photograph for which a staged file is given (aRawStaged, aUndistortedStaged) as
    // that file is: it is to take the photograph's place (or has taken it already); a photograph
    // for which none is given keeps what was noted, or is noted as it is now when nothing was.
    void noteStagedPhotographs(const QString& aRawStaged, const QString& aUndistortedStaged);
    // Notes the undistorted photograph as it is now (the undistorter wrote it).
    void noteUndistortedPhotograph();
    // The photographs whose file is no longer the one noted, by their file names: another
    // program replaced, removed or added one since (nothing for an unknown photograph).
    QStringList photographsReplaced() const;

    // <path>/Raw/<Name> and <path>/Undistorted/<Name>; "" for an unsafe name or no folder.
    QString getRawImageFileName(const QString& aPath) const;
    QString getRawImageFileName() const { return getRawImageFileName(fProjectPath); }
    QString getUndistortedImageFileName(const QString& aPath) const;
    QString getUndistortedImageFileName() const
    {
        return getUndistortedImageFileName(fProjectPath);
    }
    // Raises EkFile when the Raw or the Undistorted folder is a symbolic link that leads outside
    // the project folder (kCheckPhotoFolder): no photograph is written, moved or deleted there.
    void checkPhotoFolders() const;
    // Copies a photo into the Raw (Undistorted) folder, creating it. An entry of the target's
    // name is replaced as an entry (a symbolic link is never written through). Raises EkFile for
    // a folder that leads outside the project; failures of the copy itself are not reported,
    // unless aRaiseOnFailure: then they raise EkFile naming aFileName, as does an image without
    // a project folder or whose name cannot be a file name.
    void CopyRawFileToRawFolder(const QString& aFileName, bool aRaiseOnFailure = false);
    void CopyUndistortedFileToUndistortedFolder(const QString& aFileName);
    bool GetRawImageAsJPEG(QImage& aJPEGImage) const;
    bool GetUndistortedImageAsJPEG(QImage& aJPEGImage) const;
    static bool loadJPEG(QImage& aJPEGImage, const QString& aFileName);
    bool UndistortedImageExists() const;
    bool CanUndistort() const;

    TkFrameDim* FrameDim() const { return fFrameDim; }
    const TkGUID& FrameDimIDGUID() const { return fFrameDimIDGUID; }
    // Links the frame dimension and derives the scales from it and the undistorted frame.
    // Without a frame dimension the scales stay; one whose sizes are not positive zeroes
    // them (and the observer keeps its place: nothing can be measured). Otherwise the
    // geometry's observer starts again where a load starts it. The geometry transmits, so
    // that what is measured on the image measures with what a load of the image gives it.
    void setFrameDim(TkFrameDim* aFrameDim);
    // What the undistorter sets once the rectified photograph has replaced the undistorted
    // file, as one change of the image: the extent and undistorted frames placed, both scales
    // aPixPerMetre (as setPixPerMetre, which raises for a scale that is not a positive finite
    // number), the tray dividers placed again and the image's row saved; then one transmission.
    // All or nothing: should it fail, or a change it belongs to, the frames, the scale and the
    // dividers take back what they held, as the file does, and what is measured on the image
    // measures with them again.
    void applyUndistortion(const TkFPointArray2& aEFrame, const TkFPointArray4& aUFrame,
                           double aPixPerMetre);

    TkRFrame* RFrame() const { return fRFrame.get(); }
    TkEFrame* EFrame() const { return fEFrame.get(); }
    TkUFrame* UFrame() const { return fUFrame.get(); }
    TkGeometry* Geometry() const { return fGeometry.get(); }
    TkCoreTrayDividers* CoreTrayDividers() const { return fCoreTrayDividers.get(); }

    int ContainerIdx() const { return fContainerIdx; }
    void setContainerIdx(int aIdx) { fContainerIdx = aIdx; }
    int getNumber() const { return fContainerIdx + 1; }

    TkElementManager<TkImageElement>* IEManager() const { return fIEManager.get(); }
    TkElementManager<TkCoreBlock>* CoreBlockManager() const { return fCoreBlockManager.get(); }
    TkElementManager<TkSegment>* SegmentManager() const { return fSegmentManager.get(); }
    TkElementManager<TkSpacer>* SpacerManager() const { return fSpacerManager.get(); }
    TkElementManager<TkFreeItem>* FreeItemManager() const { return fFreeItemManager.get(); }
    TkElementManager<TkPointItem>* PointItemManager() const { return fPointItemManager.get(); }
    TkElementManager<TkContinuousIntervalEndPoint>* ContIntervalManager() const
    {
        return fContIntervalManager.get();
    }
    TkElementManager<TkStructure>* StructureManager() const { return fStructureManager.get(); }
    TkElementManager<TkDiscreteInterval>* DiscIntervalManager() const
    {
        return fDiscIntervalManager.get();
    }

protected:
    void doDisconnect(TkRadio* aRadio) override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    // The database of the project the image belongs to, or none.
    TkDatabase* database() const;
    void copyIntoFolder(const QString& aFrom, const QString& aTarget, const QString& aSubFolder,
                        bool aRaiseOnFailure);

    TkImageContainer* fContainer = nullptr;
    QString fName;
    QString fProjectPath;
    TkFrameDim* fFrameDim = nullptr;
    TkGUID fFrameDimIDGUID;
    std::unique_ptr<TkRFrame> fRFrame;
    std::unique_ptr<TkEFrame> fEFrame;
    std::unique_ptr<TkUFrame> fUFrame;
    std::unique_ptr<TkGeometry> fGeometry;
    std::unique_ptr<TkCoreTrayDividers> fCoreTrayDividers;
    NotedPhotographs fNoted;
    // Carried unchanged between the record and the object.
    quint8 fOpaqueByte = 0;
    std::array<char, 32> fOpaqueBlock{};
    int fContainerIdx = 0;
    std::unique_ptr<TkElementManager<TkImageElement>> fIEManager;
    std::unique_ptr<TkElementManager<TkCoreBlock>> fCoreBlockManager;
    std::unique_ptr<TkElementManager<TkSegment>> fSegmentManager;
    std::unique_ptr<TkElementManager<TkSpacer>> fSpacerManager;
    std::unique_ptr<TkElementManager<TkFreeItem>> fFreeItemManager;
    std::unique_ptr<TkElementManager<TkPointItem>> fPointItemManager;
    std::unique_ptr<TkElementManager<TkContinuousIntervalEndPoint>> fContIntervalManager;
    std::unique_ptr<TkElementManager<TkStructure>> fStructureManager;
    std::unique_ptr<TkElementManager<TkDiscreteInterval>> fDiscIntervalManager;
};

// Removes what killed writers of photographs left in the project folder aProjectFolder's Raw
// and Undistorted folders (temporaries nobody holds); the writes themselves do not read those
// folders. A folder that is a link to one inside the project is swept where it leads; one that
// leads outside the project is left alone. Never raises.
void kRemoveStalePhotoTemporaries(const QString& aProjectFolder);
