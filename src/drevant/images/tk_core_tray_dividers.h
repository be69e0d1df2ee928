#pragma once
// The dividers of a core tray: lines parallel to the tray's top edge that split it into
// channels (rows), each stored as one point on the tray's centre line, and the reading order
// of points on the tray that follows from them.
#include "core/tk_persistent.h"
#include "maths/rk_fpoint.h"

#include <vector>

class TkImage;

class TkCoreTrayDividers : public TkPersistent {
    TK_RECORD_INFO("{5FE66167-DAE0-4ADC-BE4B-21582C4FB761}", 2, "TkCoreTrayDividers")

public:
    // More dividers than this are refused, in records and from callers.
    static constexpr int kMaxDividerCount = 1000;

    explicit TkCoreTrayDividers(TkImage* aImage);

    bool Placed() const { return fPlaced; }
    int getDividerCount() const { return static_cast<int>(fDividerPoints.size()); }
    int getChannelCount() const { return getDividerCount() + 1; }
    // Raises "List index out of bounds (<index>)" outside the list.
    RkFPoint getDividerPoint(int aIdx) const;
    // Moves one divider along the centre line, kept between its neighbours.
    void setDividerPoint(int aIdx, const RkFPoint& aPoint);
    // Spreads aChannelCount - 1 dividers evenly; nothing when placed with that count
    // already. Raises EkException "Too many tray dividers." above kMaxDividerCount.
    void setChannelCount(int aChannelCount);

    const RkFPoint& TopLeftCornerPoint() const { return fTopLeftCornerPoint; }
    const RkFPoint& BottomRightCornerPoint() const { return fBottomRightCornerPoint; }
    const RkFPoint& TopRightCornerPoint() const { return fTopRightCornerPoint; }
    void setBottomRightCornerPoint(const RkFPoint& aPoint);

    // Takes the corners from the image's undistorted frame and spreads the dividers evenly.
    void place();

    // The channel of an image point, 0 to DividerCount.
    int GetChannel(const RkFPoint& aPoint) const;
    // Reading order of two image points: -1 when A comes first, 1 when B does, else 0. Points
    // with a coordinate that is not a number come after all others, equal among themselves.
    int ComparePoints(const RkFPoint& aPointA, const RkFPoint& aPointB) const;

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    int comparePointsUsingChannels(const RkFPoint& aPointA, const RkFPoint& aPointB) const;
    int comparePointsUsingCoreRadius(const RkFPoint& aPointA, const RkFPoint& aPointB) const;

    TkImage* fImage;
    bool fPlaced = false;
    std::vector<RkFPoint> fDividerPoints;
    RkFPoint fTopLeftCornerPoint;
    RkFPoint fBottomRightCornerPoint;
    RkFPoint fTopRightCornerPoint;
};
