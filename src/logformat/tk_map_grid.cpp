/*
 * Places survey positions and directions in map grids and converts them between grids. Each grid
 * is an origin plus a convergence angle about the vertical, which gives it east and north axes in
 * a common standard frame. The container always holds a standard grid at index 0 with zero origin
 * and angle, and names one grid as the reference; conversions between a grid and the reference
 * pass through the standard frame. A declination converter rotates directions about the vertical
 * by a stored angle.
 */
#include "logformat/tk_map_grid.h"

#include "core/ek_exception.h"
#include "maths/maths_misc.h"

#include <cmath>

namespace {

// Degrees per radian, and radians per degree below; for example 90 degrees times kDegToRadFactor
// gives about 1.5708 radians.
constexpr double kRadToDegFactor = 57.29577951308232;
constexpr double kDegToRadFactor = 0.017453292519943295;

// A vertical line through the standard origin; grid and declination direction changes are
// rotations about it.
RkLine zenithLine()
{
    RkLine line;
    line.MakeFromPointAndDirection(vZero, zHat);
    return line;
}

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

// The smallest record a grid can have: envelope, empty name, origin, angle.
constexpr qsizetype kMinMapGridRecordBytes = 36 + 4 + 24 + 8;

} // namespace

// ---- TkMapGrid -----------------------------------------------------------------------------

TkMapGrid::TkMapGrid(TkMapGridContainer* aContainer)
    : fMapGridContainer(aContainer), fZenithLine(zenithLine())
{
}

// The name may change even on the standard grid; only its origin and angle are fixed.
void TkMapGrid::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

void TkMapGrid::setOrigin(const RkVector& Value)
{
    // The standard grid ignores the new origin and does not throw, even for a non-finite value.
    if (fIsStandard)
        return;
    if (!isFinite(Value))
        throw EkException(QStringLiteral("The origin of a map grid must be a finite position."));
    BlockTransmit([&] { fOrigin = Value; });
}

void TkMapGrid::setConvergenceAngleRad(double Value)
{
    if (fIsStandard)
        return;
    if (!std::isfinite(Value))
        throw EkException(QStringLiteral("The convergence angle must be a finite number."));
    // The angle is stored wrapped by kTwoPi, and the east and north axes are worked out again from
    // it.
    BlockTransmit([&] { assignAngle(Value); });
}

void TkMapGrid::assignAngle(double Value)
{
    // North is (sin a, cos a, 0) and east is (cos a, -sin a, 0); for a = pi/2, north is (1,0,0)
    // and east is (0,-1,0), so grid north lies along standard x.
    const double angle = kFloatMod(Value, kTwoPi);
    // A stored angle that is not finite is kept as it is; the axes then follow it.
    fConvergenceAngleRad = std::isfinite(Value) ? angle : Value;
    fNorth = Vect(std::sin(fConvergenceAngleRad), std::cos(fConvergenceAngleRad), 0.0);
    fEast = Vect(std::cos(fConvergenceAngleRad), -std::sin(fConvergenceAngleRad), 0.0);
}

void TkMapGrid::setIsStandard(bool Value)
{
    // Setting false keeps the current origin and angle. Setting true assigns the fields directly,
    // with no notification.
    fIsStandard = Value;
    if (Value) {
        fOrigin = vZero;
        fConvergenceAngleRad = 0.0;
        fEast = xHat;
        fNorth = yHat;
    }
}

RkVector TkMapGrid::GridToStandard(const RkVector& aPosition) const
{
    // With angle 0 and origin (10,0,0), grid (1,2,3) becomes (11,2,3); a grid's Z is the standard
    // Z, shifted only by the origin's Z.
    return fEast * aPosition.X + fNorth * aPosition.Y + zHat * aPosition.Z + fOrigin;
}

RkVector TkMapGrid::StandardToGrid(const RkVector& aPosition) const
{
    // East and north are unit length and at right angles, so dot products undo GridToStandard
    // exactly.
    const RkVector d = aPosition - fOrigin;
    return Vect(d.DotProd(fEast), d.DotProd(fNorth), d.Z);
}

RkVector TkMapGrid::GridToStandardDir(const RkVector& aDirection) const
{
    // Directions ignore the origin; only the convergence rotation applies, with the opposite sign
    // to StandardToGridDir.
    return fZenithLine.RotationOf(aDirection, -fConvergenceAngleRad);
}

RkVector TkMapGrid::StandardToGridDir(const RkVector& aDirection) const
{
    return fZenithLine.RotationOf(aDirection, fConvergenceAngleRad);
}

RkVector TkMapGrid::GridToReference(const RkVector& aPosition) const
{
    return fMapGridContainer->GridToReference(this, aPosition);
}

RkVector TkMapGrid::GridToReferenceDir(const RkVector& aDirection) const
{
    return fMapGridContainer->GridToReferenceDir(this, aDirection);
}

RkVector TkMapGrid::ReferenceToGrid(const RkVector& aPosition) const
{
    return fMapGridContainer->ReferenceToGrid(this, aPosition);
}

RkVector TkMapGrid::ReferenceToGridDir(const RkVector& aDirection) const
{
    return fMapGridContainer->ReferenceToGridDir(this, aDirection);
}

void TkMapGrid::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fName = stream.readString();
    fOrigin = readVector(stream);
    // The stored angle goes through assignAngle so that the east and north axes match it.
    assignAngle(stream.readDouble());
    // The container sets fIsStandard before loading the first grid, so any stored origin and angle
    // for it are replaced by zero.
    if (fIsStandard)
        setIsStandard(true);
}

void TkMapGrid::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    writeVector(stream, fOrigin);
    stream.writeDouble(fConvergenceAngleRad);
}

// ---- TkMapGridContainer --------------------------------------------------------------------

TkGUID TkMapGridContainer::StandardGridGUID()
{
    static const TkGUID guid = kGuid("{FD55F102-6083-424B-A6CE-E536178236BD}");
    return guid;
}

TkMapGridContainer::TkMapGridContainer()
{
    makeStandardGrid();
    setReferenceGrid(fStandardGrid);
}

TkMapGridContainer::~TkMapGridContainer()
{
    // Only the raw pointers are cleared here; the grids themselves are owned and freed by
    // fMapGrids.
    fReferenceGrid = nullptr;
    fStandardGrid = nullptr;
}

std::vector<TkMapGrid*> TkMapGridContainer::MapGrids() const
{
    std::vector<TkMapGrid*> result;
    result.reserve(fMapGrids.size());
    for (const auto& grid : fMapGrids)
        result.push_back(grid.get());
    return result;
}

int TkMapGridContainer::IndexOf(const TkMapGrid* aMapGrid) const
{
    for (std::size_t i = 0; i < fMapGrids.size(); ++i) {
        if (fMapGrids[i].get() == aMapGrid)
            return static_cast<int>(i);
    }
    return -1;
}

TkMapGrid* TkMapGridContainer::addMapGrid()
{
    fMapGrids.push_back(std::make_unique<TkMapGrid>(this));
    TkMapGrid* grid = fMapGrids.back().get();
    // The grid gets a default identity here; every caller then gives it one: a new one, the
    // standard one, or the one Clone copies.
    grid->changeIDGUID(TkGUID());
    return grid;
}

void TkMapGridContainer::makeStandardGrid()
{
    // Being the first grid added, the standard grid sits at index 0, where the move and remove
    // methods keep it.
    fStandardGrid = addMapGrid();
    fStandardGrid->changeIDGUID(StandardGridGUID());
    fStandardGrid->setName(QString::fromLatin1(kStandardGridName));
    fStandardGrid->setIsStandard(true);
}

void TkMapGridContainer::setReferenceGrid(TkMapGrid* Value)
{
    {
        // Both the former and the new reference grid transmit, since whether each one is the
        // reference has changed; the container then transmits once the block has closed.
        TransmitBlock block(*this);
        TkMapGrid* old = fReferenceGrid;
        fReferenceGrid = Value;
        if (old)
            old->Transmit();
        if (Value)
            Value->Transmit();
    }
    Transmit();
}

TkMapGrid* TkMapGridContainer::AddMapGrid(const QString& aName, const RkVector& aOrigin,
                                          double aConvergenceAngleRad)
{
    // Both values are checked before anything is added, so a bad value throws with the list
    // unchanged.
    if (!isFinite(aOrigin))
        throw EkException(QStringLiteral("The origin of a map grid must be a finite position."));
    if (!std::isfinite(aConvergenceAngleRad))
        throw EkException(QStringLiteral("The convergence angle must be a finite number."));
    TkMapGrid* grid = nullptr;
    BlockTransmit([&] {
        grid = addMapGrid();
        grid->MakeNewIDGUID();
        grid->setName(aName);
        grid->setOrigin(aOrigin);
        grid->setConvergenceAngleRad(aConvergenceAngleRad);
    });
    return grid;
}

TkMapGrid* TkMapGridContainer::cloneOne(const TkMapGrid* aMapGrid)
{
    // An existing grid of the same identity is returned unchanged, and no copy is made.
    if (TkMapGrid* existing = FindByGUID(aMapGrid->IDGUID()))
        return existing;
    TkMapGrid* grid = addMapGrid();
    grid->Clone(aMapGrid);
    return grid;
}

TkMapGrid* TkMapGridContainer::CloneByGUID(const TkMapGrid* aMapGrid)
{
    TkMapGrid* grid = nullptr;
    BlockTransmit([&] { grid = cloneOne(aMapGrid); });
    return grid;
}

void TkMapGridContainer::CloneByGUID(const std::vector<TkMapGrid*>& aMapGrids)
{
    BlockTransmit([&] {
        for (const TkMapGrid* grid : aMapGrids)
            cloneOne(grid);
    });
}

bool TkMapGridContainer::FindByGUID(const TkGUID& aGUID, TkMapGrid*& aMapGrid) const
{
    aMapGrid = FindByGUID(aGUID);
    return aMapGrid != nullptr;
}

TkMapGrid* TkMapGridContainer::FindByGUID(const TkGUID& aGUID) const
{
    for (const auto& grid : fMapGrids) {
        if (grid->IDGUID() == aGUID)
            return grid.get();
    }
    return nullptr;
}

RkVector TkMapGridContainer::GridToReference(const TkMapGrid* aGrid,
                                             const RkVector& aPosition) const
{
    // The position goes grid to standard, then standard to reference grid; when aGrid is the
    // reference grid, the result equals the input up to rounding.
    return fReferenceGrid->StandardToGrid(aGrid->GridToStandard(aPosition));
}

RkVector TkMapGridContainer::GridToReferenceDir(const TkMapGrid* aGrid,
                                                const RkVector& aDirection) const
{
    return fReferenceGrid->StandardToGridDir(aGrid->GridToStandardDir(aDirection));
}

RkVector TkMapGridContainer::ReferenceToGrid(const TkMapGrid* aGrid,
                                             const RkVector& aPosition) const
{
    return aGrid->StandardToGrid(fReferenceGrid->GridToStandard(aPosition));
}

RkVector TkMapGridContainer::ReferenceToGridDir(const TkMapGrid* aGrid,
                                                const RkVector& aDirection) const
{
    return aGrid->StandardToGridDir(fReferenceGrid->GridToStandardDir(aDirection));
}

void TkMapGridContainer::MoveMapGridDown(TkMapGrid* aMapGrid)
{
    const int index = IndexOf(aMapGrid);
    // The last grid has nowhere to go; index 0 is also left in place, so the standard grid stays
    // first.
    if (index < 0 || index + 1 >= Count())
        return;
    BlockTransmit([&] {
        if (index != 0)
            std::swap(fMapGrids[static_cast<std::size_t>(index)],
                      fMapGrids[static_cast<std::size_t>(index + 1)]);
    });
}

void TkMapGridContainer::MoveMapGridUp(TkMapGrid* aMapGrid)
{
    const int index = IndexOf(aMapGrid);
    if (index < 0)
        return;
    BlockTransmit([&] {
        // Only indices from 2 up move, so nothing can be swapped into index 0 ahead of the
        // standard grid.
        if (index > 1)
            std::swap(fMapGrids[static_cast<std::size_t>(index)],
                      fMapGrids[static_cast<std::size_t>(index - 1)]);
    });
}

int TkMapGridContainer::RemoveMapGrid(TkMapGrid* Value)
{
    const int index = IndexOf(Value);
    // The standard grid at index 0 can never be removed; the answer is -1, as for an absent grid.
    if (index == 0)
        return -1;
    BlockTransmit([&] {
        if (index < 0)
            return;
        // A removed reference grid hands the reference role to the standard grid before the grid
        // is freed.
        if (Value == fReferenceGrid)
            setReferenceGrid(fStandardGrid);
        fMapGrids.erase(fMapGrids.begin() + index);
    });
    return index;
}

void TkMapGridContainer::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // Everything is read into a fresh list first, so a failed load leaves the grids as
    // they were and the standard and reference grids valid.
    std::vector<std::unique_ptr<TkMapGrid>> grids;
    const qint32 count = stream.readCount(kMinMapGridRecordBytes);
    grids.reserve(static_cast<std::size_t>(count));
    for (qint32 i = 0; i < count; ++i) {
        auto grid = std::make_unique<TkMapGrid>(this);
        // Marking the first grid before it loads makes its origin and angle standard whatever the
        // record holds.
        if (i == 0)
            grid->fIsStandard = true;
        grid->LoadFromStream(stream);
        grids.push_back(std::move(grid));
    }
    // The reference grid is saved as an identity after the grids and is matched once every grid
    // has been read.
    const TkGUID referenceGUID = stream.readGuid();

    // The old pointers are cleared first, so setReferenceGrid finds no former reference and does
    // not call Transmit on a grid that has just been freed.
    fReferenceGrid = nullptr;
    fStandardGrid = nullptr;
    fMapGrids = std::move(grids);
    if (fMapGrids.empty()) {
        // A record without grids: the standard grid is made again.
        makeStandardGrid();
    } else {
        fStandardGrid = fMapGrids.front().get();
        fStandardGrid->setIsStandard(true);
    }
    TkMapGrid* reference = FindByGUID(referenceGUID);
    // An identity that matches no loaded grid, or that was written as a default identity, falls
    // back to the standard grid.
    setReferenceGrid(reference ? reference : fStandardGrid);
}

void TkMapGridContainer::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(static_cast<qint32>(fMapGrids.size()));
    for (const auto& grid : fMapGrids)
        grid->SaveToStream(stream);
    // The order of writing (count, grids, reference identity) is the order doLoadFromStream reads.
    stream.writeGuid(fReferenceGrid ? fReferenceGrid->IDGUID() : TkGUID());
}

// ---- TkDeclinationConverter ----------------------------------------------------------------

double TkDeclinationConverter::getDeclinationDeg() const
{
    return fDeclinationRad * kRadToDegFactor;
}

void TkDeclinationConverter::setDeclinationDeg(double aDeclinationDeg)
{
    // The declination is kept in radians; 10 degrees is stored as about 0.1745.
    BlockTransmit([&] { fDeclinationRad = aDeclinationDeg * kDegToRadFactor; });
}

RkVector TkDeclinationConverter::DeclinedAzimuthToTN(const RkVector& aVector) const
{
    // A declined azimuth becomes true-north based by turning it about the vertical by
    // +declination; TNToDeclinedAzimuth turns it by -declination.
    return zenithLine().RotationOf(aVector, fDeclinationRad);
}

RkVector TkDeclinationConverter::TNToDeclinedAzimuth(const RkVector& aVector) const
{
    return zenithLine().RotationOf(aVector, -fDeclinationRad);
}

void TkDeclinationConverter::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // The record holds radians, the same value that doSaveToStream writes, not degrees.
    fDeclinationRad = stream.readDouble();
}

void TkDeclinationConverter::doSaveToStream(ByteWriter& stream) const
{
    stream.writeDouble(fDeclinationRad);
}
