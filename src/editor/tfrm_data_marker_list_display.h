#pragma once
// The data markers of one log format as cards (Tfrm_DataMarkerListDisplay), with
// New, Move left, Move right and Delete. The cards are drag sources: a marker
// dropped on another log format is copied there.
#include "editor/tfrm_data_marker_edit.h"
#include "editor/tk_card_list.h"

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;
class TkDataMarker;
class TkDataMarkerContainer;
class TkFlowControl;

using TkDMListSyncer = TkCardList<TkDataMarker, Tfrm_DataMarkerEdit>;

class Tfrm_DataMarkerListDisplay : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_DataMarkerListDisplay(QWidget* parent = nullptr);
    ~Tfrm_DataMarkerListDisplay() override;

    // The markers shown; nullptr shows none.
    void setDMContainer(TkDataMarkerContainer* aContainer);
    TkDataMarkerContainer* DMContainer() const;
    TkDMListSyncer* DMListSyncer() const { return fDMListSyncer.get(); }
    TkDataMarker* SelectedDataMarker() const;
    void updateActions();

    QToolBar* ToolBar1;
    TkFlowControl* kFlowControl1;
    QAction* actnDataMarkerNew;
    QAction* actnDataMarkerLeft;
    QAction* actnDataMarkerRight;
    QAction* actnDataMarkerDelete;

private:
    void actnDataMarkerNewExecute();
    void actnDataMarkerLeftExecute();
    void actnDataMarkerRightExecute();
    void actnDataMarkerDeleteExecute();

    std::unique_ptr<TkDMListSyncer> fDMListSyncer;
};
