#pragma once
// Structures: planar structures crossing the core, drawn on the image through three plane
// points. Seen on the segment's core cylinder the points define a plane whose pole in the
// core-axis frame gives the angles to the core axis and, with a path survey, the in-situ dip
// and dip direction. The project's owning list of them keeps their rows in Structures.
#include "drevant/images/tk_core_item.h"
#include "drevant/items/tk_item_log.h"
#include "maths/lines_planes.h"
#include "maths/rk_vector.h"

#include <array>

class TkDVProjectContext;
class TkSegment;

class TkStructure : public TkSegmentItem {
    TK_RECORD_INFO("{22E3F428-502B-4C9E-AB19-27091F3D1DC1}", 3, "TkStructure")

public:
    static constexpr quint32 CURRENT_VERSION = 3;

    explicit TkStructure(TkDVProjectContext* aProject);
    ~TkStructure() override;

    TkDVProjectContext* Project() const { return fProject; }
    // Raises "List index out of bounds (<index>)" outside 0..2.
    RkFPoint getPlanePoint(int aIdx) const;
    void setPlanePoint(int aIdx, const RkFPoint& aPoint);
    double Depth() const { return fDepth; }
    const RkVector& AxisPlanePole() const { return fAxisPlanePole; }

    // The pole from the plane points on the segment's cylinder; nothing without a segment or
    // image (the segment's or the structure's own).
    void calculateAxisPlanePole();
    // A new plane straight across aSegment through aPosition.
    void place(TkDataMarker* aDataMarker, TkSegment* aSegment, const RkFPoint& aPosition);
    void Reset();
    // Draws the plane across aSegment at aPosition, keeping the marker position.
    void DropOnSegment(TkSegment* aSegment, const RkFPoint& aPosition);
    // Re-draws the plane from an offset along the axis and a pole.
    void SetOffsetPole(double aOffsetM, const RkVector& aAxisPlanePole);

    // Along the core axis where the plane cuts it; -1 without a segment.
    double intervalOffsetM() const override;
    // False (both 0) without a segment that can be measured.
    bool GetAlphaBetaLV(double& aAlphaLV, double& aBetaLV) const;
    bool GetInSituPlanePole(bool aUseStdDepth, RkVector& aPole) const;
    bool GetInSituPosition(bool aUseStdDepth, RkVector& aPosition) const;
    // Always written; true with a segment that can be measured.
    bool GetTerzaghiWeight(double& aTerzaghiWeight) const;

protected:
    void doSetSegment() override;
    void doReceive(TkRadio* aSender) override;
    void doBeforeSetImage() override;
    void doAfterSetImage() override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    // The segment when it and both images can give geometry (kseg::measurable).
    const TkSegment* geometrySegment() const;
    // The plane through the plane points on aSegment's cylinder. Measured once while the core
    // holds a full calculation's facts: the item sort and the recompute of the calculation
    // read the same plane.
    RkPlane planeOnCylinder(const TkSegment* aSegment) const;
    void onGetAutomaticValue(const TkTemplateColumn* aCol, QString& aValue) const;
    bool onValidate(const TkTemplateColumn* aCol) const;

    TkDVProjectContext* fProject;
    std::array<RkFPoint, 3> fPlanePoints{};
    double fDepth = 0.0;
    RkVector fAxisPlanePole;
    // planeOnCylinder's plane, for the segment and the core's held-facts serial it was
    // measured with; any change of the plane points forgets it (serial 0).
    mutable RkPlane fHeldPlane;
    mutable const TkSegment* fHeldPlaneSegment = nullptr;
    mutable quint64 fHeldPlaneSerial = 0;
};

// 1 / sin of the angle between the plane of a pole in the core-axis frame and the core axis,
// at most 1 / sin(5 degrees).
double kTerzaghiWeight(const RkVector& aAxisPlanePole);

class TkStructureLog : public TkItemLog<TkStructure> {
    TK_RECORD_INFO("{C7D7F99B-34EF-4BE7-A38E-65F731F65D3D}", 1, "TkStructureLog")

public:
    explicit TkStructureLog(TkDVProjectContext* aProject);

    std::vector<TkStructure*> Structures() const { return Items(); }
    // On the image without a segment, selected; saved at once.
    TkStructure* PlaceStructure(TkDataMarker* aDataMarker, TkImage* aImage,
                                const RkFPoint& aPosition);
    // Across the segment, not selected; saved at once.
    TkStructure* PlaceStructure(TkDataMarker* aDataMarker, TkSegment* aSegment,
                                const RkFPoint& aPosition);
    int RemoveStructure(TkStructure* aStructure) { return removeItem(aStructure); }
    void RemoveStructures(const std::vector<TkStructure*>& aStructures)
    {
        removeItems(aStructures);
    }
    bool FindStructureByGUID(const TkGUID& aGUID, TkStructure*& aStructure) const
    {
        return findByGUID(aGUID, aStructure);
    }
    void AddStructures(TkDVProjectContext* aMergeProject);
    void SnapToSegmentLine();
    void hookup(TkStructure* aStructure) override;

protected:
    std::unique_ptr<TkStructure> makeItem() override;
    const TkItemTable& rowTable() const override;
};
