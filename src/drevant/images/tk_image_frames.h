#pragma once
// The frames placed on a core-tray photograph: the raw frame (eight handles marking the tray
// on the raw photo), the extent frame (the minimum and maximum corners on the undistorted
// image) and the undistorted frame (the tray's four corners on the undistorted image).
// Indexes outside a frame raise "List index out of bounds (<index>)"; the setters raise
// EkException "Frame points must be finite numbers." for a coordinate that is not (nothing
// changed). Records keep what they hold.
#include "core/tk_persistent.h"
#include "maths/fixed_arrays.h"

class TkRFrame : public TkPersistent {
    TK_RECORD_INFO("{F2BA3BE2-2540-4412-9EEC-21526A4D64E7}", 1, "TkRFrame")

public:
    // Corners at the even indexes (0 top-left, 2 top-right, 4 bottom-right, 6 bottom-left),
    // edge midpoints at the odd ones.
    RkFPoint getPoints(int aIdx) const;
    // Moves one handle; a locked frame dragged by its bottom-right corner stays an
    // axis-parallel rectangle anchored at point 0, any other move unlocks it.
    void setPoints(int aIdx, const RkFPoint& aPoint);
    // All eight handles on one point, placed and locked.
    void Place(const RkFPoint& aPosition);
    TkFPointArray8 PointsArray() const { return fPoints; }
    bool Locked() const { return fLocked; }
    bool Placed() const { return fPlaced; }

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkFPointArray8 fPoints{};
    bool fLocked = false;
    bool fPlaced = false;
};

class TkEFrame : public TkPersistent {
    TK_RECORD_INFO("{C2C27672-AE5F-4447-949B-D99FD9437892}", 1, "TkEFrame")

public:
    RkFPoint getPoints(int aIdx) const;
    // Sets one corner; the point being set gives way so that point 0 never exceeds point 1.
    void setPoints(int aIdx, const RkFPoint& aPoint);
    // Both points as given, no reordering.
    void Place(const TkFPointArray2& aInitialPosition);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkFPointArray2 fPoints{};
};

class TkUFrame : public TkPersistent {
    TK_RECORD_INFO("{2A25AC93-834B-4CE6-BE37-E47B33B02FA0}", 1, "TkUFrame")

public:
    // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
    RkFPoint getPoints(int aIdx) const;
    // Stores the point only, without notification.
    void setPoints(int aIdx, const RkFPoint& aPoint);
    void Place(const TkFPointArray4& aInitialPosition);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkFPointArray4 fPoints{};
};

// Raises EkException "List index out of bounds (<aIdx>)" unless 0 <= aIdx < aCount.
void kCheckListIndex(int aIdx, int aCount);

// Two doubles X, Y.
RkFPoint kReadFPoint(ByteReader& stream);
void kWriteFPoint(ByteWriter& stream, const RkFPoint& aPoint);
