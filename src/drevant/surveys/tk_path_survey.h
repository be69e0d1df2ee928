#pragma once
// A path survey: the named stations of one borehole (depth along the hole and direction,
// or position for surveys in 3-D coordinates), its collar, the map grid its coordinates are
// expressed in, a display colour and the interpolation method. It answers where the hole is
// and which way it points at any depth, in its own grid ("raw") or in the reference grid of
// the map grids ("ref").
//
// The survey follows its map grid: when the grid goes away (removed, or replaced by a load
// of the map grids) it looks the grid up again by identity, falling back to the standard
// grid, and never keeps a pointer to a freed grid.
#include "core/tk_persistent.h"
#include "drevant/surveys/tk_interpolant.h"
#include "drevant/surveys/tk_piecewise_polynomial.h"
#include "maths/rk_vector.h"

#include <QString>

#include <memory>

class TkMapGrid;
class TkMapGridContainer;
class TkPathSurveyContainer;

class TkPathSurvey : public TkPersistent {
    TK_RECORD_INFO("{DB335B29-A69C-4FEF-AD85-A57BFBC79C8A}", 4, "TkPathSurvey")
public:
    static constexpr quint32 CG_VISIBLE = 1;
    static constexpr quint32 CG_MAPGRID = 2;
    static constexpr quint32 CG_NAME = 4;
    static constexpr quint32 CG_COLOR = 16;
    static constexpr quint32 CG_PATH_ELEMENTS = 32;
    static constexpr quint32 CG_INTERPOLANT = 64;
    static constexpr quint32 CG_COLLAR_POSITION = 128;

    // Method numbers: 0 "Linear", 1 "Tangential", 2 "Cubic", 3 "Balanced tangential".
    static QString InterpTypeToStr(int aInterpType);

    // A new survey has the single station (0, vZero), method 2, the standard grid and the
    // reference grid's origin as collar.
    explicit TkPathSurvey(TkPathSurveyContainer* aPathSurveyContainer);
    ~TkPathSurvey() override;

    TkPathSurveyContainer* PathSurveyContainer() const { return fPathSurveyContainer; }
    TkMapGridContainer* MapGridContainer() const { return fMapGridContainer; }

    // The grid set, or after it went away the grid with its identity, else the standard
    // grid; nullptr only when the map grids themselves are gone.
    TkMapGrid* MapGrid() const;
    // nullptr stands for the standard grid.
    void setMapGrid(TkMapGrid* aMapGrid);
    const TkGUID& MapGridGUID() const { return fMapGridGUID; }

    const QString& Name() const { return fName; }
    void setName(const QString& aName);
    bool Magnetic() const { return fMagnetic; }
    void setMagnetic(bool aMagnetic) { fMagnetic = aMagnetic; }
    quint32 Color() const { return fColor; }
    void setColor(quint32 aColor);
    bool Visible() const { return fVisible; }
    void setVisible(bool aVisible);
    bool Use3DCoordinates() const { return fUse3DCoordinates; }
    void setUse3DCoordinates(bool aUse3DCoordinates) { fUse3DCoordinates = aUse3DCoordinates; }

    int InterpolantType() const { return fInterpolantType; }
    // 0 to 3 recalculate; any other number raises "Error setting interpolant." and changes
    // nothing.
    void setInterpolantType(int aInterpolantType);

    const RkVector& StdGridCollarPosition() const { return fStdGridCollarPosition; }
    // A non-finite coordinate is refused.
    void setStdGridCollarPosition(const RkVector& aVector);
    // The collar as a file holds it, kept as read even when it is no number (the hole then
    // has no position: the Try forms answer false); one change, transmitted once.
    void setStoredStdGridCollarPosition(const RkVector& aVector);
    RkVector getRefGridCollarPosition() const;
    void setRefGridCollarPosition(const RkVector& aVector);

    // Stations, sorted by depth, no two depths near-equal.
    const TkPathElementList& PathElements() const { return fPathElements; }
    // The deepest station added (kept when stations are removed from above it, lowered when
    // the deepest one is removed); 0 after clearing.
    double MaxDepth() const { return fMaxDepth; }
    const TkPolynomialInterpolant& Interpolant() const { return *fInterpolant; }
    const TkPieceWisePolynomial& Derivative() const { return fDerivative; }

    // Takes the station and returns its index; -1 for a negative or non-finite depth or a
    // depth near-equal to a station's, and the station then stays the caller's. The
    // interpolants are not recalculated.
    int AddPathElement(std::unique_ptr<TkPathElement>& aPathElement);
    // Removes and frees the station; its former index, -1 when absent.
    int RemovePathElement(const TkPathElement* aPathElement);
    void ClearPathElements();
    void CalculateInterpolants();

    // Outside the interpolant's domain these raise "X is outside domain" (or "Cannot
    // evaluate polynomial with no pieces"); the Try forms answer false and vZero instead.
    RkVector RawGridPositionAtDepth(double aDepth) const;
    RkVector RawGridDirectionAtDepth(double aDepth) const;
    RkVector RefGridPositionAtDepth(double aDepth) const;
    RkVector RefGridDirectionAtDepth(double aDepth) const;
    // The position forms are also false where the position is no number (a collar kept as
    // read); the direction forms where the hole has no direction (a zero or non-finite
    // vector).
    bool TryRawPositionAtDepth(double aDepth, RkVector& aVector) const;
    bool TryRawDirectionAtDepth(double aDepth, RkVector& aVector) const;
    bool TryRefPositionAtDepth(double aDepth, RkVector& aVector) const;
    bool TryRefDirectionAtDepth(double aDepth, RkVector& aVector) const;

    // Bisection on [0, MaxDepth] for the depth whose reference elevation is within 0.01 of
    // aElevationM; false (aDepthM 0) when none is found, and when the survey cannot be
    // evaluated from 0 to MaxDepth (it never raises for that).
    bool DepthFromElevation(double aElevationM, double& aDepthM) const;
    // How far apart the two holes are per 1000 m of hole, at the smaller maximum depth
    // (at least 1 m).
    double SeparationAt1000m(const TkPathSurvey* aPathSurvey) const;
    // The same, false when either survey cannot be evaluated there.
    bool TrySeparationAt1000m(const TkPathSurvey* aPathSurvey, double& aSeparation) const;

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    friend class TkPathSurveyContainer;
    // Replaces every station by one, leaving the maximum depth as it is.
    void replacePathElements(std::unique_ptr<TkPathElement> aPathElement);
    // The grid to compute with and the reference grid; raise when the map grids are gone.
    const TkMapGrid& grid() const;
    const TkMapGrid& referenceGrid() const;
    RkVector refDisplacement(double aDepth) const;
    bool canCalculate(double aDepth) const;
    double separationDepth(const TkPathSurvey* aPathSurvey) const;

    TkPathSurveyContainer* fPathSurveyContainer;
    TkMapGridContainer* fMapGridContainer;
    TkMapGrid* fMapGrid = nullptr;
    TkGUID fMapGridGUID;
    QString fName;
    bool fMagnetic = false;
    quint32 fColor = 0;
    TkPathElementList fPathElements;
    double fMaxDepth = 0.0;
    std::unique_ptr<TkPolynomialInterpolant> fInterpolant;
    TkPieceWisePolynomial fDerivative;
    int fInterpolantType = 0;
    RkVector fStdGridCollarPosition;
    bool fVisible = false;
    bool fUse3DCoordinates = false;
};
