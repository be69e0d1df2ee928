#pragma once
// A segment: one continuous piece of recovered core traced on a core-tray photograph, from a
// start point to an end point along the core, with a mid point whose offset across the core
// says where the traced line lies on it. From the image's geometry the segment builds the
// core's cylinder in metres, the two visible edges of the core, its axis length and the
// conversions from image points to the core surface and to depths.
//
// Geometry needs an image with a usable scale: without an image every geometry call raises
// "Image not assigned" (an unusable scale raises the geometry's own error). The depth passes
// and the statistics read DepthLengthM instead, which counts such a segment as 0 m long, and
// the items on a segment that cannot be measured (CanMeasure) measure nothing either.
#include "drevant/drillcore/tk_core_interval.h"
#include "maths/core_orientation.h"
#include "maths/lines_planes.h"

class TkGeometry;
class TkItemTable;
class TkSegmentLog;

class TkSegment : public TkCoreInterval {
    TK_RECORD_INFO("{9EFB2687-E801-479B-B1F3-C298B130710F}", 4, "TkSegment")

public:
    static constexpr quint32 CURRENT_VERSION = 4;
    // The segments' table: a segment's own row and the log's one-pass read go through it.
    static const TkItemTable& RowTable();

    enum TkSolidity : quint8 { segSolid = 0, segMatrixRubble = 1 };
    enum TkCoreBreak : quint8 { cbMechanical = 0, cbNatural = 1, cbNone = 2 };

    explicit TkSegment(TkCore* aCore);
    ~TkSegment() override;

    TkSegmentLog* SegmentLog() const { return fSegmentLog; }
    // Final: the kind is what tells a segment among intervals (kseg::asSegment).
    TkIntervalKind IntervalKind() const final { return TkIntervalKind::ikSegment; }

    const RkFPoint& StartPoint() const { return fStartPoint; }
    const RkFPoint& EndPoint() const { return fEndPoint; }
    const RkFPoint& MidPoint() const { return fMidPoint; }
    const RkCylinder& Cylinder() const { return fCylinder; }
    const RkFPoint& TopEdgeStart() const { return fTopEdgeStart; }
    const RkFPoint& TopEdgeEnd() const { return fTopEdgeEnd; }
    const RkFPoint& BottomEdgeStart() const { return fBottomEdgeStart; }
    const RkFPoint& BottomEdgeEnd() const { return fBottomEdgeEnd; }

    TkCoreOrientation CoreOrientation() const { return fCoreOrientation; }
    TkSolidity Solidity() const { return fSolidity; }
    TkCoreBreak CoreBreak() const { return fCoreBreak; }
    // Each stores the value, stamps the modification and transmits once; nothing is saved.
    void setCoreOrientation(TkCoreOrientation aValue);
    void setSolidity(TkSolidity aValue);
    void setCoreBreak(TkCoreBreak aValue);

    // Written by the core's RQD passes only (no notification).
    bool RQDMContributor() const { return fRQDMContributor; }
    bool RQDM_MechContributor() const { return fRQDM_MechContributor; }
    void setRQDMContributor(bool aValue);
    void setRQDM_MechContributor(bool aValue);

    // Image, marker, all three points at aPosition, cylinder, place in core order, stamps;
    // one transmission.
    void place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition);
    // Moving an end puts the mid point back halfway on the traced line.
    void setStartPoint(const RkFPoint& aValue);
    void setEndPoint(const RkFPoint& aValue);
    // Keeps only the offset of aValue across the core: the mid point lies on the
    // perpendicular bisector of start and end.
    void setMidPoint(const RkFPoint& aValue);

    void calculateCylinder();
    void calculateEdges();

    RkVector getAxisRWStartVector() const;
    RkVector getAxisRWEndVector() const;
    RkVector AxisRWStartVector() const { return getAxisRWStartVector(); }
    RkVector AxisRWEndVector() const { return getAxisRWEndVector(); }
    // The segment lies on an image whose scale converts pixels to metres: its geometry can be
    // computed.
    bool CanMeasure() const;
    // The axis length in metres.
    double getLengthM() const;
    RkVector getDirection() const;
    RkVector getOrientationLineDirection() const;
    RkVector OrientationLineDirection() const { return getOrientationLineDirection(); }
    // Where the sight line through aPoint first meets the core's surface, in metres.
    RkVector ImagePointToCylinderRWVector(const RkFPoint& aPoint) const;
    double ImagePointToStdDepth(const RkFPoint& aPoint) const;
    double ImagePointToStackedDepth(const RkFPoint& aPoint) const;

    // Where the sight lines through the start and end points meet the core's surface, in
    // metres: what ImagePointToCylinderRWVector answers for them, from the core while a full
    // calculation holds them.
    RkVector StartCylinderRWVector() const;
    RkVector EndCylinderRWVector() const;

    // The vectors of the start and end points DepthLengthM measures from, unless they could
    // not be had.
    struct RkEndVectors {
        bool measured = false;
        RkVector start;
        RkVector end;
    };
    // getLengthM, or 0 without an image, with an unusable scale or a non-finite length. A
    // class that answers the length otherwise overrides depthLengthAndEnds.
    double DepthLengthM() const final
    {
        RkEndVectors ends;
        return depthLengthAndEnds(ends);
    }
    // DepthLengthM, giving in aEnds the vectors it was measured from when they were measured.
    double DepthLengthAndEnds(RkEndVectors& aEnds) const
    {
        aEnds.measured = false;
        return depthLengthAndEnds(aEnds);
    }

    // (start X, mid Y).
    RkFPoint ImagePosition() const override { return FPoint(fStartPoint.X, fMidPoint.Y); }
    // Swaps start and end when start X > end X, recomputes (where the image's scale is
    // usable) and saves; when the save fails the ends stay as they were.
    void FixDirection();
    // The same in memory only, as the core's calculation does it to a segment whose ends were
    // moved: the next save writes it, and a load of the file turns it round alike. True when
    // the segment was turned round.
    bool TurnRoundIfBackwards();
    // On a photograph, with its start right of its end.
    bool RunsBackwards() const { return Image() && fStartPoint.X > fEndPoint.X; }

    // Runs aProc with the hold count raised by one (lowered also when aProc fails).
    template <typename F> void holdAnglesPerform(F&& aProc);
    bool ShouldHoldAngles() const { return fHoldStructureAnglesCount > 0; }

    // The automatic column value of the segment's row; empty for types it does not answer.
    QString automaticValue(const TkTemplateColumn* aCol) const;

protected:
    // The measure behind DepthLengthM, which leaves aEnds as it is when it measures nothing.
    virtual double depthLengthAndEnds(RkEndVectors& aEnds) const;
    void doReceive(TkRadio* aSender) override;
    void doBeforeSetImage() override;
    void doAfterSetImage() override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    friend class TkSegmentLog;
    template <typename> friend class TkCoreIntervalLog;
    const TkGeometry& geometry() const;
    void storeMidPoint(const RkFPoint& aValue);
    void recalculateIfScaled();
    TkDatabase* database() const;
    int getRowOrder() const;

    TkSegmentLog* fSegmentLog = nullptr;
    RkFPoint fStartPoint;
    RkFPoint fEndPoint;
    RkFPoint fMidPoint;
    RkCylinder fCylinder;
    RkFPoint fTopEdgeStart;
    RkFPoint fTopEdgeEnd;
    RkFPoint fBottomEdgeStart;
    RkFPoint fBottomEdgeEnd;
    TkCoreOrientation fCoreOrientation = TkCoreOrientation::coBottomside;
    TkSolidity fSolidity = segSolid;
    TkCoreBreak fCoreBreak = cbMechanical;
    bool fRQDMContributor = false;
    bool fRQDM_MechContributor = false;
    int fHoldStructureAnglesCount = 0;
    TkRadio* fGeometryListened = nullptr;
    int fSavingRowOrder = -1;
};

template <typename F> void TkSegment::holdAnglesPerform(F&& aProc)
{
    struct Hold {
        int& count;
        explicit Hold(int& aCount) : count(aCount) { ++count; }
        ~Hold() { --count; }
    } hold(fHoldStructureAnglesCount);
    aProc();
}
