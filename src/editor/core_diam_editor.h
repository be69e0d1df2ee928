#pragma once
// The core diameters of one log format in a list (Tfrm_CoreDiamListDisplay), with
// Add, Remove, MoveUp and MoveDown, and the binder that keeps the list in step with
// the container (TkCoreDiamListView). Diameters are listed and typed in
// millimetres. The list is a drag source: a core diameter dropped on another log
// format is copied there.
#include "core/tk_radio.h"
#include "core/tk_sync_list.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QToolBar;
class QTreeWidgetItem;
class TkCoreDiam;
class TkCoreDiamContainer;
class TkElementListView;

// Mirrors a core-diameter container into the rows of a list: name, then the
// diameter in millimetres with one decimal. Forgets the container when it is freed.
class TkCoreDiamListView : public TkRadio {
public:
    explicit TkCoreDiamListView(TkElementListView* aListView);
    ~TkCoreDiamListView() override;

    void setCoreDiamContainer(TkCoreDiamContainer* aContainer);
    TkCoreDiamContainer* CoreDiamContainer() const { return fCoreDiamContainer; }
    TkCoreDiam* SelectedCoreDiam() const;

    std::function<void()> OnSync;

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    void sync();

    QPointer<TkElementListView> fListView;
    TkCoreDiamContainer* fCoreDiamContainer = nullptr;
    std::unique_ptr<TkSyncList<TkCoreDiam, QTreeWidgetItem>> fSyncList;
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
    void selectCoreDiam(TkCoreDiam* aCoreDiam);

    std::unique_ptr<TkCoreDiamListView> fCoreDiamListView;
};
