#pragma once
// The core diameters of one log format in a list (Tfrm_CoreDiamListDisplay), with
// Add, Remove, MoveUp and MoveDown, and the binder that keeps the list in step with
// the container (TkCoreDiamListView). Diameters are listed and typed in
// millimetres. The list is a drag source: a core diameter dropped on another log
// format is copied there.
#include "editor/tk_element_list_binder.h"

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;
class TkCoreDiam;
class TkCoreDiamContainer;
class TkElementListView;

// Mirrors a core-diameter container into the rows of a list: name, then the
// diameter in millimetres with one decimal. Forgets the container when it is freed.
class TkCoreDiamListView : public TkElementListBinder<TkCoreDiam, TkCoreDiamContainer> {
public:
    explicit TkCoreDiamListView(TkElementListView* aListView);
    ~TkCoreDiamListView() override;

    void setCoreDiamContainer(TkCoreDiamContainer* aContainer);
    TkCoreDiamContainer* CoreDiamContainer() const { return Container(); }
    TkCoreDiam* SelectedCoreDiam() const;
};

class Tfrm_CoreDiamListDisplay : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_CoreDiamListDisplay(QWidget* parent = nullptr);
    ~Tfrm_CoreDiamListDisplay() override;

    void setCoreDiamContainer(TkCoreDiamContainer* aContainer);
    TkCoreDiamContainer* CoreDiamContainer() const;
    TkCoreDiam* SelectedCoreDiam() const;
    void updateActions();

    QToolBar* ToolBar1;
    TkElementListView* ListView1;
    QAction* actnCoreDiamAdd;
    QAction* actnCoreDiamRemove;
    QAction* actnCoreDiamMoveUp;
    QAction* actnCoreDiamMoveDown;

    static constexpr int kWidth = 308;

private:
    void actnCoreDiamAddExecute();
    void actnCoreDiamRemoveExecute();
    void actnCoreDiamMoveUpExecute();
    void actnCoreDiamMoveDownExecute();

    std::unique_ptr<TkCoreDiamListView> fCoreDiamListView;
};
