#pragma once
// The editor of one template (Tfrm_TemplateEdit): a header with the template's
// name and its data marker's name and colour, and one card per column in column
// order, with Add column, Delete column and moves. Everything follows the
// template's transmissions; a template that is freed leaves the editor empty.
#include "editor/tfrm_template_column_edit.h"
#include "editor/tk_card_list.h"

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;
class TkDataMarker;
class TkElidedLabel;
class TkFlowControl;
class TkTemplate;
class TkTemplateColumn;

using TkTemplateColumnSyncer = TkCardList<TkTemplateColumn, Tfrm_TemplateColumnEdit>;

class Tfrm_TemplateEdit : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_TemplateEdit(QWidget* parent = nullptr);
    ~Tfrm_TemplateEdit() override;

    void setTemplate(TkTemplate* aTemplate);
    TkTemplate* Template() const { return fTemplate.get(); }
    TkDataMarker* DataMarker() const { return fDataMarker.get(); }
    TkTemplateColumnSyncer* ColumnSyncer() const { return fColumnSyncer.get(); }
    TkTemplateColumn* SelectedColumn() const;
    void updateActions();

    QFrame* pnlDMColor;
    // The names shorten to the room the tool bar leaves them.
    TkElidedLabel* lblTemplateName;
    TkElidedLabel* lblDMName;
    QToolBar* ToolBar1;
    TkFlowControl* kFlowControl1;
    QAction* actnAddColumn;
    QAction* actnDeleteColumn;
    QAction* actnMoveColUp;
    QAction* actnMoveColDown;

private:
    void syncTemplate();
    void syncDataMarker();
    void actnAddColumnExecute();
    void actnDeleteColumnExecute();
    void actnMoveColUpExecute();
    void actnMoveColDownExecute();

    TkObservedPtr<TkTemplate> fTemplate;
    TkObservedPtr<TkDataMarker> fDataMarker;
    std::unique_ptr<TkTemplateColumnSyncer> fColumnSyncer;
};
