#pragma once
// The lookup tables of one log format as cards (Tfrm_LookupTableListDisplay),
// with New, Move left, Move right and Delete. The cards are drag sources: a table
// dropped on another log format is copied there.
#include "editor/tfrm_lookup_table_edit.h"
#include "editor/tk_card_list.h"

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;
class TkFlowControl;
class TkLookupTableContainer;

using TkLTListSyncer = TkCardList<TkLookupTable, Tfrm_LookupTableEdit>;

class Tfrm_LookupTableListDisplay : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_LookupTableListDisplay(QWidget* parent = nullptr);
    ~Tfrm_LookupTableListDisplay() override;

    // The tables shown; nullptr shows none.
    void setLTContainer(TkLookupTableContainer* aContainer);
    TkLookupTableContainer* LTContainer() const;
    TkLTListSyncer* LTListSyncer() const { return fLTListSyncer.get(); }
    TkLookupTable* SelectedLookupTable() const;
    void updateActions();

    QToolBar* ToolBar1;
    TkFlowControl* kFlowControl1;
    QAction* actnLTNew;
    QAction* actnLTMoveLeft;
    QAction* actnLTMoveRight;
    QAction* actnLTDelete;

private:
    void actnLTNewExecute();
    void actnLTMoveLeftExecute();
    void actnLTMoveRightExecute();
    void actnLTDeleteExecute();

    std::unique_ptr<TkLTListSyncer> fLTListSyncer;
};
