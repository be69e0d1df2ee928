#pragma once
// The templates of one log format as cards (Tfrm_TemplateListDisplay), with New,
// Move left, Move right and Delete. The cards are drag sources: a template dropped
// on another log format is copied there with its data marker and lookup tables.
#include "editor/tfrm_template_edit_small.h"
#include "editor/tk_card_list.h"

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;
class TkDataMarkerContainer;
class TkFlowControl;
class TkTemplate;
class TkTemplateContainer;

using TkTemplateListSyncer = TkCardList<TkTemplate, Tfrm_TemplateEditSmall>;

class Tfrm_TemplateListDisplay : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_TemplateListDisplay(QWidget* parent = nullptr);
    ~Tfrm_TemplateListDisplay() override;

    // The templates shown; nullptr shows none.
    void setTemplateContainer(TkTemplateContainer* aContainer);
    TkTemplateContainer* TemplateContainer() const;
    // The markers the New dialog offers (those of the same log format).
    void setDataMarkerContainer(TkDataMarkerContainer* aContainer);
    TkDataMarkerContainer* DataMarkerContainer() const { return fDataMarkerContainer.get(); }
    TkTemplateListSyncer* TLSyncer() const { return fTLSyncer.get(); }
    TkTemplate* SelectedTemplate() const;
    void updateActions();

    QToolBar* ToolBar1;
    TkFlowControl* kFlowControl1;
    QAction* actnTemplateNew;
    QAction* actnTemplateMoveLeft;
    QAction* actnTemplateMoveRight;
    QAction* actnTemplateDelete;

private:
    void actnTemplateNewExecute();
    void actnTemplateMoveLeftExecute();
    void actnTemplateMoveRightExecute();
    void actnTemplateDeleteExecute();

    TkObservedPtr<TkDataMarkerContainer> fDataMarkerContainer;
    std::unique_ptr<TkTemplateListSyncer> fTLSyncer;
};
