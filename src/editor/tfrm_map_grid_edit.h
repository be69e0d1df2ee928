#pragma once
// The card of one map grid (Tfrm_MapGridEdit): its name in the title bar, its
// convergence angle in degrees with the north diagram below it, its origin in
// metres and, in red, whether it is the reference grid; with actions that rename
// it, change its angle and its origin (not on the standard grid) and make it the
// reference grid. Every change goes straight into the model; the card shows what
// the grid and its container transmit (TkMapGridDisplay).
//
// The angle and origin dialogs show the stored values rounded; confirming them
// unchanged leaves the grid exactly as it was.
#include "core/tk_radio.h"
#include "editor/tk_card.h"

#include <memory>

class QAction;
class QLabel;
class QToolBar;
class TkCardTitle;
class TkConvergenceAngleDisplay;
class TkMapGrid;
class TkMapGridContainer;
class TvaGraphicsArea;

// Shows a map grid in the controls of its card: the name in the title bar, the
// angle in degrees with one decimal (and in the north diagram), the origin as
// "( x, y, z )" with two decimals and "Reference Grid" when the container's
// reference grid is this grid. Without a grid: "<No map grid assigned>", "0.0",
// "-/-" and nothing. It follows the grid and the container, and forgets either
// when it is freed.
class TkMapGridDisplay : public TkRadio {
public:
    // The controls are the card's (not owned); the diagram is put on aGraphicsArea.
    TkMapGridDisplay(TvaGraphicsArea* aGraphicsArea, TkCardTitle* aNamePanel,
                     QLabel* aConvergenceAngleLabel, QLabel* aOriginLabel, QLabel* aIsRefGridLabel);
    ~TkMapGridDisplay() override;

    TkMapGrid* MapGrid() const { return fMapGrid; }
    // Follows aValue (nullptr: none) and shows it.
    void setMapGrid(TkMapGrid* aValue);
    TkMapGridContainer* MapGridContainer() const { return fMapGridContainer; }
    // Follows aValue (nullptr: none) for the reference grid, and shows the grid again.
    void setMapGridContainer(TkMapGridContainer* aValue);
    // Shows the grid as it stands.
    void syncMapGrid();
    // Lets go of the grid and the container without showing anything more.
    void Release();

    TkConvergenceAngleDisplay* CADisplay() const { return fCADisplay.get(); }

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    TkMapGrid* fMapGrid = nullptr;
    TkMapGridContainer* fMapGridContainer = nullptr;
    TvaGraphicsArea* fGraphicsArea;
    std::unique_ptr<TkConvergenceAngleDisplay> fCADisplay;
    TkCardTitle* fNamePanel;
    QLabel* fConvergenceAngleLabel;
    QLabel* fOriginLabel;
    QLabel* fIsRefGridLabel;
};

class Tfrm_MapGridEdit : public TkCard {
    Q_OBJECT
public:
    explicit Tfrm_MapGridEdit(QWidget* parent = nullptr);
    ~Tfrm_MapGridEdit() override;

    // The list sets the container first, then the grid.
    void setMapGridContainer(TkMapGridContainer* aValue);
    TkMapGridContainer* MapGridContainer() const;
    void setMapGrid(TkMapGrid* aValue);
    TkMapGrid* MapGrid() const;
    TkMapGridDisplay* MapGridDisplay() const { return fMapGridDisplay.get(); }

    // Rename always; angle and origin unless the grid is the standard grid; the
    // reference grid when the card has a grid and a container.
    void updateActions();

    QToolBar* ToolBar1;
    QAction* actnChangeMapGridName;
    QAction* actnChangeConvergenceAngle;
    QAction* actnChangeOrigin;
    QAction* actnSetAsReferenceGrid;
    QLabel* lblConvergenceAngle;
    TvaGraphicsArea* vaGraphicsArea1;
    QLabel* lblOrigin;
    QLabel* lblIsReferenceGrid;

    static constexpr int kWidth = 265;
    static constexpr int kHeight = 325;
    static constexpr int kDiagramWidth = 218;
    static constexpr int kDiagramHeight = 154;

protected:
    void Refresh() override;
    void Release() override;

private:
    void actnChangeMapGridNameExecute();
    void actnChangeConvergenceAngleExecute();
    void actnChangeOriginExecute();
    void actnSetAsReferenceGridExecute();
    // Whether the grid's angle and origin may change.
    bool canReorient() const;

    std::unique_ptr<TkMapGridDisplay> fMapGridDisplay;
};

// Degrees per radian and radians per degree.
inline constexpr double kMapGridRadToDeg = 57.29577951308232;
inline constexpr double kMapGridDegToRad = 0.017453292519943295;
