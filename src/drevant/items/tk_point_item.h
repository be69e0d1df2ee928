#pragma once
// Point items: point observations kept on their segment's centre line, with a depth and an
// in-situ position, and the project's owning list of them with their rows in PointItems.
#include "drevant/images/tk_core_item.h"
#include "drevant/items/tk_item_log.h"

class TkDVProjectContext;
class TkSegment;

class TkPointItem : public TkSegmentItem {
    TK_RECORD_INFO("{D1C5A612-A498-4F77-AC6E-6792ED2A6A01}", 2, "TkPointItem")

public:
    static constexpr quint32 CURRENT_VERSION = 2;

    explicit TkPointItem(TkCore* aCore);
    ~TkPointItem() override;

    TkDVProjectContext* Project() const { return fProject; }
    void setProject(TkDVProjectContext* aProject) { fProject = aProject; }
    const RkFPoint& Position() const { return fPosition; }
    void setPosition(const RkFPoint& aPosition);
    // Puts the item on aSegment at aPosition (kept on the segment's centre line).
    void place(TkDataMarker* aDataMarker, TkSegment* aSegment, const RkFPoint& aPosition);
    // Keeps the position on the segment's line between its start and end point.
    void calculatePosition();

    // Along the core axis from the segment's start; 0 without a segment or where the image
    // cannot give metres.
    double intervalOffsetM() const override;
    bool GetInSituPosition(bool aUseStdDepth, RkVector& aPosition) const;

protected:
    void doReceive(TkRadio* aSender) override;
    void doBeforeSetImage() override;
    void doAfterSetImage() override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

    // The answers of the depth and reference-grid columns; false for other types.
    bool getPointValue(TkTemplateColumn::TkAutomaticType aType, const TkTemplateColumn* aCol,
                       QString& aValue) const;
    TkSegment* segment() const;

private:
    TkDVProjectContext* fProject = nullptr;
    RkFPoint fPosition;
};

class TkPointItemLog : public TkItemLog<TkPointItem> {
    TK_RECORD_INFO("{E51CA51E-473C-4586-883C-0D27861934C0}", 1, "TkPointItemLog")

public:
    explicit TkPointItemLog(TkDVProjectContext* aProject);

    std::vector<TkPointItem*> PointItems() const { return Items(); }
    // On the image without a segment, selected; saved at once.
    TkPointItem* PlacePointItem(TkDataMarker* aDataMarker, TkImage* aImage,
                                const RkFPoint& aPosition);
    // On the segment, not selected; saved at once.
    TkPointItem* PlacePointItem(TkDataMarker* aDataMarker, TkSegment* aSegment,
                                const RkFPoint& aPosition);
    int RemovePointItem(TkPointItem* aPointItem) { return removeItem(aPointItem); }
    void RemovePointItems(const std::vector<TkPointItem*>& aPointItems)
    {
        removeItems(aPointItems);
    }
    bool FindPointItemByGUID(const TkGUID& aGUID, TkPointItem*& aPointItem) const
    {
        return findByGUID(aGUID, aPointItem);
    }
    void AddPointItems(TkDVProjectContext* aMergeProject);
    void SnapToSegmentLine();
    void hookup(TkPointItem* aPointItem) override;

protected:
    std::unique_ptr<TkPointItem> makeItem() override;
    const TkItemTable& rowTable() const override;
};
