/*
 * Holds one hole's path survey: stations sorted by depth, an interpolant over them, the map grid
 * they are given in, and a collar kept in standard coordinates. Most changes run inside
 * BlockTransmit and set a change flag. The interpolant is rebuilt only through
 * CalculateInterpolants, so station edits need that call before the geometry shows them. Positions
 * come from the stations either integrated as directions plus the collar, or read directly as 3D
 * coordinates. They are turned into the reference grid on request. Records are read per version
 * and always saved whole.
 */
#include "drevant/surveys/tk_path_survey.h"

#include "core/ek_exception.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_map_grid.h"
#include "maths/near_equal.h"

#include <cmath>

namespace {

using TkType = TkPolynomialInterpolant::TkInterpolantType;

// Bisection steps before DepthFromElevation gives up: far more than halving any hole to
// 0.01 m takes, so only a range that floating point cannot split any further meets it.
constexpr int kMaxBisectionSteps = 200;
// Serves both as the elevation match in metres and as the narrowest depth range the bisection
// works on before it gives up.
constexpr double kElevationTolerance = 0.01;

// Depth (8) and vector (24) of one stored station.
constexpr qsizetype kStationBytes = 32;

bool isFinite(const RkVector& v)
{
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

void writeVector(ByteWriter& stream, const RkVector& v)
{
    stream.writeDouble(v.X);
    stream.writeDouble(v.Y);
    stream.writeDouble(v.Z);
}

RkVector readVector(ByteReader& stream)
{
    RkVector v;
    v.X = stream.readDouble();
    v.Y = stream.readDouble();
    v.Z = stream.readDouble();
    return v;
}

} // namespace

// Types 0 to 3 have names, the same range setInterpolantType accepts; anything else reads as
// Unknown.
QString TkPathSurvey::InterpTypeToStr(int aInterpType)
{
    switch (aInterpType) {
    case 0:
        return QStringLiteral("Linear");
    case 1:
        return QStringLiteral("Tangential");
    case 2:
        return QStringLiteral("Cubic");
    case 3:
        return QStringLiteral("Balanced tangential");
    default:
        return QStringLiteral("Unknown");
    }
}

TkPathSurvey::TkPathSurvey(TkPathSurveyContainer* aPathSurveyContainer)
    : fPathSurveyContainer(aPathSurveyContainer),
      fMapGridContainer(aPathSurveyContainer ? aPathSurveyContainer->MapGridContainer() : nullptr),
      fInterpolant(std::make_unique<TkPolynomialInterpolant>(&fPathElements))
{
    ListenTo(fMapGridContainer);
    // This selects cubic and calculates at once, which through the interpolant's preparation
    // leaves the empty station list holding the single station (0, vZero).
    setInterpolantType(2);
    setMapGrid(nullptr);
    // With a container the collar starts at the reference grid's origin, stored in standard
    // coordinates; this throws if the container has no reference grid.
    if (fMapGridContainer)
        fStdGridCollarPosition = referenceGrid().GridToStandard(vZero);
}

TkPathSurvey::~TkPathSurvey()
{
    StopListeningToAll();
}

// ---- map grid ------------------------------------------------------------------------------

TkMapGrid* TkPathSurvey::MapGrid() const
{
    // Resolution order: the cached grid, then the grid with the kept identity, then the
    // container's standard grid.
    if (fMapGrid)
        return fMapGrid;
    if (!fMapGridContainer)
        return nullptr;
    TkMapGrid* grid = fMapGridContainer->FindByGUID(fMapGridGUID);
    return grid ? grid : fMapGridContainer->StandardGrid();
}

void TkPathSurvey::setMapGrid(TkMapGrid* aMapGrid)
{
    // A null argument means the standard grid; the identity is refreshed and the flag set even
    // when the grid does not change.
    BlockTransmit([&] {
        TkMapGrid* grid = aMapGrid;
        if (!grid && fMapGridContainer)
            grid = fMapGridContainer->StandardGrid();
        if (fMapGrid != grid) {
            if (fMapGrid)
                StopListeningTo(fMapGrid);
            fMapGrid = grid;
            ListenTo(fMapGrid);
        }
        if (fMapGrid)
            fMapGridGUID = fMapGrid->IDGUID();
        setFlags(CG_MAPGRID);
    });
}

void TkPathSurvey::doReceive(TkRadio* sender)
{
    // The map grids changed: a grid that went away is found again by identity.
    if (sender == fMapGridContainer && !fMapGrid && fMapGridContainer)
        setMapGrid(MapGrid());
    TkPersistent::doReceive(sender);
}

void TkPathSurvey::doDisconnect(TkRadio* aRadio)
{
    // Only pointers are cleared here: the grid or container may be half destroyed.
    if (aRadio == fMapGrid)
        fMapGrid = nullptr;
    if (aRadio == fMapGridContainer) {
        fMapGridContainer = nullptr;
        fMapGrid = nullptr;
    }
    TkPersistent::doDisconnect(aRadio);
}

const TkMapGrid& TkPathSurvey::grid() const
{
    // This is the grid the raw positions and directions are expressed in; with no grid it throws
    // rather than return null.
    const TkMapGrid* grid = MapGrid();
    if (!grid)
        throw EkInvalidPointer(QStringLiteral("Path survey has no map grid"));
    return *grid;
}

const TkMapGrid& TkPathSurvey::referenceGrid() const
{
    // The container's reference grid, used for every Ref result and for the collar's default.
    const TkMapGrid* grid = fMapGridContainer ? fMapGridContainer->ReferenceGrid() : nullptr;
    if (!grid)
        throw EkInvalidPointer(QStringLiteral("Path survey has no map grid"));
    return *grid;
}

// ---- plain setters -------------------------------------------------------------------------

void TkPathSurvey::setName(const QString& aName)
{
    BlockTransmit([&] {
        fName = aName;
        setFlags(CG_NAME);
    });
}

void TkPathSurvey::setColor(quint32 aColor)
{
    BlockTransmit([&] {
        fColor = aColor;
        setFlags(CG_COLOR);
    });
}

void TkPathSurvey::setVisible(bool aVisible)
{
    BlockTransmit([&] {
        fVisible = aVisible;
        setFlags(CG_VISIBLE);
    });
}

void TkPathSurvey::setInterpolantType(int aInterpolantType)
{
    // The range is checked before BlockTransmit, so a bad value changes nothing. Only 2 selects
    // the cubic spline; 0, 1 and 3 are kept as given for the record and all interpolate linearly.
    if (aInterpolantType < 0 || aInterpolantType > 3)
        throw EkException(QStringLiteral("Error setting interpolant."));
    BlockTransmit([&] {
        fInterpolantType = aInterpolantType;
        fInterpolant->setInterpolantType(aInterpolantType == 2 ? TkType::itCubic
                                                               : TkType::itLinear);
        CalculateInterpolants();
        setFlags(CG_INTERPOLANT);
    });
}

void TkPathSurvey::setStdGridCollarPosition(const RkVector& aVector)
{
    if (!isFinite(aVector))
        throw EkException(QStringLiteral("The collar position must be a finite number"));
    setStoredStdGridCollarPosition(aVector);
}

void TkPathSurvey::setStoredStdGridCollarPosition(const RkVector& aVector)
{
    BlockTransmit([&] {
        fStdGridCollarPosition = aVector;
        setFlags(CG_COLLAR_POSITION);
    });
}

RkVector TkPathSurvey::getRefGridCollarPosition() const
{
    return referenceGrid().StandardToGrid(fStdGridCollarPosition);
}

void TkPathSurvey::setRefGridCollarPosition(const RkVector& aVector)
{
    if (!isFinite(aVector))
        throw EkException(QStringLiteral("The collar position must be a finite number"));
    // The value is stored in standard coordinates, so the kept collar does not depend on which
    // grid is the reference.
    setStdGridCollarPosition(referenceGrid().GridToStandard(aVector));
}

// ---- stations ------------------------------------------------------------------------------

int TkPathSurvey::AddPathElement(std::unique_ptr<TkPathElement>& aPathElement)
{
    // Returns the new station's index or -1; on rejection aPathElement still owns the station,
    // since it is moved only on insertion.
    if (!aPathElement)
        return -1;
    const double depth = aPathElement->Depth;
    if (!std::isfinite(depth) || depth < 0.0)
        return -1;
    int result = -1;
    BlockTransmit([&] {
        // The flag is set before the checks, so a near-equal rejection still marks the stations
        // changed.
        setFlags(CG_PATH_ELEMENTS);
        if (fPathElements.isEmpty()) {
            fPathElements.append(std::move(aPathElement));
            fMaxDepth = depth;
            result = 0;
            return;
        }
        // The last station whose depth is <= the new one; it and the station after it are
        // the only ones that can be near-equal to the new depth.
        int low = 0;
        int high = fPathElements.Count() - 1;
        while (high >= low) {
            const int mid = (low + high) / 2;
            if (fPathElements.at(mid)->Depth > depth)
                high = mid - 1;
            else
                low = mid + 1;
        }
        // low is the first station deeper than the new one; low − 1 is −1 at the shallow end and
        // low is Count at the deep end, which the null checks cover. For depths 0, 10, 20 and a
        // new 15 the search ends at low = 2, so 15 goes between 10 and 20.
        const TkPathElement* before = fPathElements.at(low - 1);
        const TkPathElement* after = fPathElements.at(low);
        if ((before && kNearEqual(before->Depth, depth)) ||
            (after && kNearEqual(after->Depth, depth)))
            return;
        // Inserting at low keeps the list sorted. Nothing is recalculated here, so
        // CalculateInterpolants must follow before evaluations include the station.
        fMaxDepth = std::max(fMaxDepth, depth);
        fPathElements.insert(low, std::move(aPathElement));
        result = low;
    });
    return result;
}

int TkPathSurvey::RemovePathElement(const TkPathElement* aPathElement)
{
    int result = -1;
    BlockTransmit([&] {
        result = fPathElements.remove(aPathElement);
        if (result >= 0) {
            // The deepest remaining station, so that evaluations up to it stay in range.
            double deepest = 0.0;
            for (const auto& element : fPathElements)
                deepest = std::max(deepest, element->Depth);
            fMaxDepth = std::min(fMaxDepth, deepest);
        }
        setFlags(CG_PATH_ELEMENTS);
    });
    return result;
}

void TkPathSurvey::ClearPathElements()
{
    BlockTransmit([&] {
        fPathElements.clear();
        fMaxDepth = 0.0;
        setFlags(CG_PATH_ELEMENTS);
    });
}

// Unlike ClearPathElements, this runs outside BlockTransmit and leaves fMaxDepth as it was.
void TkPathSurvey::replacePathElements(std::unique_ptr<TkPathElement> aPathElement)
{
    fPathElements.clear();
    fPathElements.append(std::move(aPathElement));
    setFlags(CG_PATH_ELEMENTS);
}

void TkPathSurvey::CalculateInterpolants()
{
    BlockTransmit([&] {
        // The derivative polynomial is taken from the rebuilt pieces; refDisplacement integrates
        // it in 3D mode.
        fInterpolant->Calculate();
        fInterpolant->Polynomial().MakeDerivative(fDerivative);
    });
}

// ---- geometry ------------------------------------------------------------------------------

bool TkPathSurvey::canCalculate(double aDepth) const
{
    return fInterpolant->Polynomial().CanCalculate(aDepth);
}

RkVector TkPathSurvey::RawGridDirectionAtDepth(double aDepth) const
{
    // In 3D mode the stations hold positions, so the direction is the derivative; otherwise they
    // hold directions and the interpolated vector is normalised.
    if (fUse3DCoordinates)
        return fInterpolant->DerivativeAtX(aDepth).UnitVector();
    return fInterpolant->ValueAtX(aDepth).UnitVector();
}

RkVector TkPathSurvey::RawGridPositionAtDepth(double aDepth) const
{
    if (fUse3DCoordinates)
        return fInterpolant->ValueAtX(aDepth);
    // Otherwise the position is the integral of the directions from depth 0 plus the collar in
    // this survey's grid.
    return fInterpolant->IntegralAtX(aDepth) + grid().StandardToGrid(fStdGridCollarPosition);
}

RkVector TkPathSurvey::RefGridDirectionAtDepth(double aDepth) const
{
    return grid().GridToReferenceDir(RawGridDirectionAtDepth(aDepth));
}

RkVector TkPathSurvey::refDisplacement(double aDepth) const
{
    // Integrating the derivative from 0 gives the position minus the one at the depth-0 station, a
    // displacement that the collar is added to.
    if (fUse3DCoordinates)
        return fDerivative.IntegralVectorAtXFromX_0(aDepth, 0.0);
    return fInterpolant->IntegralAtX(aDepth);
}

RkVector TkPathSurvey::RefGridPositionAtDepth(double aDepth) const
{
    const RkVector displacement = refDisplacement(aDepth);
    // The displacement is turned into the reference grid as a direction, then the collar is placed
    // in the reference grid from standard coordinates.
    return grid().GridToReferenceDir(displacement) +
           referenceGrid().StandardToGrid(fStdGridCollarPosition);
}

bool TkPathSurvey::TryRawPositionAtDepth(double aDepth, RkVector& aVector) const
{
    aVector = vZero;
    if (!canCalculate(aDepth))
        return false;
    // A collar kept as read from a file may be no number: the hole then has no position.
    const RkVector position = RawGridPositionAtDepth(aDepth);
    if (!isFinite(position))
        return false;
    aVector = position;
    return true;
}

bool TkPathSurvey::TryRawDirectionAtDepth(double aDepth, RkVector& aVector) const
{
    aVector = vZero;
    if (!canCalculate(aDepth))
        return false;
    const RkVector direction = RawGridDirectionAtDepth(aDepth);
    // UnitVector gives vZero where the hole has no direction.
    if (!isFinite(direction) || direction.Norm() == 0.0)
        return false;
    aVector = direction;
    return true;
}

bool TkPathSurvey::TryRefPositionAtDepth(double aDepth, RkVector& aVector) const
{
    aVector = vZero;
    if (!canCalculate(aDepth))
        return false;
    const RkVector position = RefGridPositionAtDepth(aDepth);
    if (!isFinite(position))
        return false;
    aVector = position;
    return true;
}

bool TkPathSurvey::TryRefDirectionAtDepth(double aDepth, RkVector& aVector) const
{
    aVector = vZero;
    RkVector raw;
    if (!TryRawDirectionAtDepth(aDepth, raw))
        return false;
    aVector = grid().GridToReferenceDir(raw);
    return true;
}

bool TkPathSurvey::DepthFromElevation(double aElevationM, double& aDepthM) const
{
    aDepthM = 0.0;
    if (!std::isfinite(fMaxDepth) || !std::isfinite(aElevationM))
        return false;
    // A survey that cannot be evaluated over the whole range (one station, stations added
    // since the last calculation, a collar that is not a number) has no answer; every depth
    // between the two ends lies in the interpolant's domain when both ends do.
    if (!canCalculate(0.0) || !canCalculate(fMaxDepth))
        return false;
    // f is zero where the reference Z of the hole equals aElevationM.
    const auto f = [&](double aDepth) { return RefGridPositionAtDepth(aDepth).Z - aElevationM; };
    double low = 0.0;
    double high = fMaxDepth;
    // The ends are evaluated once each and carried along as they move.
    double fLow = f(low);
    double fHigh = f(high);
    if (!std::isfinite(fLow) || !std::isfinite(fHigh))
        return false;
    // Each step halves the range and keeps a sign change. For a vertical hole with Z = 50 − depth,
    // a 100 m maximum and a target of 20, f is 30 at 0 and −70 at 100. Mid 50 gives −20, so high
    // moves to 50; mid 25 gives 5, so low moves to 25, closing in on 30.
    for (int step = 0; step < kMaxBisectionSteps; ++step) {
        const double mid = (high + low) / 2.0;
        const double fMid = f(mid);
        // The ends are tested before the midpoint, so a match at either end wins over one in the
        // middle.
        if (std::fabs(fLow) < kElevationTolerance) {
            aDepthM = low;
            return true;
        }
        if (std::fabs(fHigh) < kElevationTolerance) {
            aDepthM = high;
            return true;
        }
        if (std::fabs(fMid) < kElevationTolerance) {
            aDepthM = mid;
            return true;
        }
        // Without a sign change, including ends of the same sign, low moves up; the range then
        // shrinks under 0.01 m and no depth is reported.
        if (fLow * fMid < 0.0) {
            high = mid;
            fHigh = fMid;
        } else {
            low = mid;
            fLow = fMid;
        }
        if (std::fabs(high - low) < kElevationTolerance)
            return false;
    }
    return false;
}

double TkPathSurvey::separationDepth(const TkPathSurvey* aPathSurvey) const
{
    // This is the shallower of the two maximum depths, but at least 1 m, so SeparationAt1000m
    // never divides by less than 1.
    const double depth = std::min(fMaxDepth, aPathSurvey->fMaxDepth);
    return depth > 1.0 ? depth : 1.0;
}

double TkPathSurvey::SeparationAt1000m(const TkPathSurvey* aPathSurvey) const
{
    const double depth = separationDepth(aPathSurvey);
    // The distance at that depth is scaled to 1000 m of depth: holes 5 m apart at 500 m give 10.
    return (RefGridPositionAtDepth(depth) - aPathSurvey->RefGridPositionAtDepth(depth)).Norm() /
           depth * 1000.0;
}

bool TkPathSurvey::TrySeparationAt1000m(const TkPathSurvey* aPathSurvey, double& aSeparation) const
{
    aSeparation = 0.0;
    const double depth = separationDepth(aPathSurvey);
    if (!canCalculate(depth) || !aPathSurvey->canCalculate(depth))
        return false;
    const double separation = SeparationAt1000m(aPathSurvey);
    if (!std::isfinite(separation))
        return false;
    aSeparation = separation;
    return true;
}

// ---- records -------------------------------------------------------------------------------

void TkPathSurvey::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    setName(stream.readString());
    fMagnetic = stream.readBool();
    fColor = static_cast<quint32>(stream.readI32());
    // An out-of-range type throws and ends the load. This call also recalculates over the old
    // stations, which the final CalculateInterpolants redoes for the stations read.
    setInterpolantType(stream.readI32());
    // Records before version 2 have no grid identity and keep the current one. Before version 3
    // the collar is the reference grid's origin, and before version 4 the survey is not 3D. A
    // collar read from the file is assigned without a finiteness check.
    if (aVersion > 1)
        fMapGridGUID = stream.readGuid();
    if (aVersion >= 3)
        fStdGridCollarPosition = readVector(stream);
    else
        fStdGridCollarPosition = referenceGrid().GridToStandard(vZero);
    fUse3DCoordinates = aVersion >= 4 ? stream.readBool() : false;
    // Each station takes 32 bytes: one depth and three vector components, as doSaveToStream writes
    // them.
    const qint32 count = stream.readCount(kStationBytes);
    // Clearing also removes the depth-0 station an earlier calculation may have inserted, so a
    // file station at depth 0 is not rejected as near-equal to it.
    ClearPathElements();
    for (qint32 i = 0; i < count; ++i) {
        auto element = std::make_unique<TkPathElement>();
        element->Depth = stream.readDouble();
        element->Vector = readVector(stream);
        // Stations pass through AddPathElement, so a negative, non-finite or near-equal depth
        // fails the whole record, and stations are sorted as they are added.
        if (AddPathElement(element) < 0)
            throw EkPersistent(QStringLiteral("Error reading path survey from file"));
    }
    CalculateInterpolants();
}

void TkPathSurvey::doSaveToStream(ByteWriter& stream) const
{
    // Every field is always written, in the order the loader reads them for version 4 and later.
    stream.writeString(fName);
    stream.writeBool(fMagnetic);
    stream.writeI32(static_cast<qint32>(fColor));
    stream.writeI32(fInterpolantType);
    stream.writeGuid(fMapGridGUID);
    writeVector(stream, fStdGridCollarPosition);
    stream.writeBool(fUse3DCoordinates);
    stream.writeI32(fPathElements.Count());
    for (const auto& element : fPathElements) {
        stream.writeDouble(element->Depth);
        writeVector(stream, element->Vector);
    }
}
