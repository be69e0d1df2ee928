#pragma once
// Map grids: local survey grids given by an origin and a convergence angle in the
// coordinates of the fixed standard grid, and the container that owns the grids of
// one log format (the standard grid first, one grid the reference grid).
#include "core/tk_persistent.h"
#include "maths/lines_planes.h"
#include "maths/rk_vector.h"

#include <memory>
#include <vector>

class TkMapGridContainer;

class TkMapGrid : public TkPersistent {
    TK_RECORD_INFO("{B8E53EF3-25DA-437A-84F7-64862531E2DF}", 1, "TkMapGrid")
public:
    explicit TkMapGrid(TkMapGridContainer* aContainer);

    TkMapGridContainer* MapGridContainer() const { return fMapGridContainer; }
    const QString& Name() const { return fName; }
    void setName(const QString& Value);
    const RkVector& Origin() const { return fOrigin; }
    // Ignored on the standard grid; a non-finite coordinate is refused.
    void setOrigin(const RkVector& Value);
    double ConvergenceAngleRad() const { return fConvergenceAngleRad; }
    // Kept in [0, 2 pi). Ignored on the standard grid; a non-finite angle is refused.
    void setConvergenceAngleRad(double Value);
    const RkVector& North() const { return fNorth; }
    const RkVector& East() const { return fEast; }
    bool IsStandard() const { return fIsStandard; }

    RkVector GridToStandard(const RkVector& aPosition) const;
    RkVector StandardToGrid(const RkVector& aPosition) const;
    RkVector GridToStandardDir(const RkVector& aDirection) const;
    RkVector StandardToGridDir(const RkVector& aDirection) const;
    RkVector GridToReference(const RkVector& aPosition) const;
    RkVector GridToReferenceDir(const RkVector& aDirection) const;
    RkVector ReferenceToGrid(const RkVector& aPosition) const;
    RkVector ReferenceToGridDir(const RkVector& aDirection) const;

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkMapGridContainer;
    void setIsStandard(bool Value);
    // The angle and axes without the checks of the setter (loading keeps what it reads).
    void assignAngle(double Value);

    TkMapGridContainer* fMapGridContainer;
    QString fName;
    RkVector fOrigin;
    double fConvergenceAngleRad = 0.0;
    RkVector fNorth = yHat;
    RkVector fEast = xHat;
    bool fIsStandard = false;
    RkLine fZenithLine;
};

class TkMapGridContainer : public TkPersistent {
    TK_RECORD_INFO("{69B07172-3AA0-4DE9-AB7D-0F157B8AA252}", 1, "TkMapGridContainer")
public:
    static constexpr const char* kStandardGridName = "Standard Grid";
    static TkGUID StandardGridGUID();

    TkMapGridContainer();
    ~TkMapGridContainer() override;

    int Count() const { return static_cast<int>(fMapGrids.size()); }
    TkMapGrid* MapGrid(int aIndex) const
    {
        return fMapGrids.at(static_cast<std::size_t>(aIndex)).get();
    }
    std::vector<TkMapGrid*> MapGrids() const;
    int IndexOf(const TkMapGrid* aMapGrid) const;

    TkMapGrid* StandardGrid() const { return fStandardGrid; }
    TkMapGrid* ReferenceGrid() const { return fReferenceGrid; }
    // Value must be one of this container's grids.
    void setReferenceGrid(TkMapGrid* Value);

    TkMapGrid* AddMapGrid(const QString& aName, const RkVector& aOrigin,
                          double aConvergenceAngleRad);
    // Adds a copy of aMapGrid, identity included, unless a grid has its identity; returns
    // this container's grid with that identity either way.
    TkMapGrid* CloneByGUID(const TkMapGrid* aMapGrid);
    void CloneByGUID(const std::vector<TkMapGrid*>& aMapGrids);
    bool FindByGUID(const TkGUID& aGUID, TkMapGrid*& aMapGrid) const;
    TkMapGrid* FindByGUID(const TkGUID& aGUID) const;

    RkVector GridToReference(const TkMapGrid* aGrid, const RkVector& aPosition) const;
    RkVector GridToReferenceDir(const TkMapGrid* aGrid, const RkVector& aDirection) const;
    RkVector ReferenceToGrid(const TkMapGrid* aGrid, const RkVector& aPosition) const;
    RkVector ReferenceToGridDir(const TkMapGrid* aGrid, const RkVector& aDirection) const;

    // The standard grid never moves and nothing moves above it; a grid that is not in the
    // list, or a move past the end, changes nothing.
    void MoveMapGridDown(TkMapGrid* aMapGrid);
    void MoveMapGridUp(TkMapGrid* aMapGrid);
    // The standard grid is never removed (-1). Returns the former index, -1 when absent.
    int RemoveMapGrid(TkMapGrid* Value);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkMapGrid* addMapGrid();
    void makeStandardGrid();
    TkMapGrid* cloneOne(const TkMapGrid* aMapGrid);

    std::vector<std::unique_ptr<TkMapGrid>> fMapGrids;
    TkMapGrid* fStandardGrid = nullptr;
    TkMapGrid* fReferenceGrid = nullptr;
};

// Turns azimuths between true north and a magnetically declined north; read from old
// survey data.
class TkDeclinationConverter : public TkPersistent {
    TK_RECORD_INFO("{86CE4467-52A0-4416-91DC-1C376DB28CC0}", 1, "TkDeclinationConverter")
public:
    double getDeclinationDeg() const;
    void setDeclinationDeg(double aDeclinationDeg);
    double DeclinationRad() const { return fDeclinationRad; }

    RkVector DeclinedAzimuthToTN(const RkVector& aVector) const;
    RkVector TNToDeclinedAzimuth(const RkVector& aVector) const;

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    double fDeclinationRad = 0.0;
};
