#pragma once
// The map grids of one log format as cards (Tfrm_MapGridListDisplay), side by side
// in a flow control, with New, Move left, Move right and Delete. The standard grid
// is always the first card: it cannot move or be deleted, and nothing moves left of
// it. The cards are drag sources: a grid dropped on another log format of the tree
// is copied there.
#include "editor/tfrm_map_grid_edit.h"
#include "editor/tk_card_list.h"
#include "editor/tk_observed_ptr.h"

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;
class TkFlowControl;
class TkLogFormat;
class TkMapGrid;
class TkMapGridContainer;

using TkMapGridListSyncer = TkCardList<TkMapGrid, Tfrm_MapGridEdit>;

class Tfrm_MapGridListDisplay : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_MapGridListDisplay(QWidget* parent = nullptr);
    ~Tfrm_MapGridListDisplay() override;

    // The grids shown; nullptr shows none. aSourceLogFormat (which may be nullptr) is
    // named in the drags of the cards as the log format they come from.
    void setMapGridContainer(TkMapGridContainer* aValue, TkLogFormat* aSourceLogFormat = nullptr);
    // The grids of aLogFormat (nullptr: none).
    void setLogFormat(TkLogFormat* aLogFormat);
    TkMapGridContainer* MapGridContainer() const;
    TkMapGridListSyncer* MGSyncer() const { return fMGSyncer.get(); }
    TkMapGrid* SelectedMapGrid() const;
    void updateActions();

    QToolBar* ToolBar1;
    TkFlowControl* kFlowControl1;
    QAction* actnMapGridNew;
    QAction* actnMapGridMoveLeft;
    QAction* actnMapGridMoveRight;
    QAction* actnMapGridDelete;

private:
    void actnMapGridNewExecute();
    void actnMapGridMoveLeftExecute();
    void actnMapGridMoveRightExecute();
    void actnMapGridDeleteExecute();

    std::unique_ptr<TkMapGridListSyncer> fMGSyncer;
    TkObservedPtr<TkLogFormat> fSourceLogFormat;
};
