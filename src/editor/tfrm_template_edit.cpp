/*
 * A widget that edits one template. A header shows the template's name and its data marker's name
 * and colour, and a flow control holds one card per column, made through TkCardList. Observed
 * pointers to the template and the marker call syncTemplate or syncDataMarker when the object
 * changes or goes; syncTemplate also takes the marker again from the template. The tool bar
 * actions change the template, and the syncer's selection and sync callbacks recompute which
 * actions are enabled. setTemplate sets fTemplate before the syncer builds cards, because the card
 * factory reads it.
 */
#include "editor/tfrm_template_edit.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/tk_elided_label.h"
#include "editor/dialog_exec.h"
#include "editor/dialog_layout.h"
#include "editor/editor_actions.h"
#include "editor/tfrm_template_column_add.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_template.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

Tfrm_TemplateEdit::Tfrm_TemplateEdit(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_TemplateEdit"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    // The header's height is fixed at 49; the flow control below takes the rest.
    header->setFixedHeight(49);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(2, 2, 2, 2);
    pnlDMColor = new QFrame(header);
    pnlDMColor->setFrameShape(QFrame::Box);
    pnlDMColor->setAutoFillBackground(true);
    pnlDMColor->setFixedWidth(56);
    headerLayout->addWidget(pnlDMColor);
    auto* names = new QGridLayout;
    names->setVerticalSpacing(2);
    lblTemplateName = new TkElidedLabel(header);
    QFont bold = lblTemplateName->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    lblTemplateName->setFont(bold);
    names->addWidget(lblTemplateName, 0, 0, 1, 2);
    names->addWidget(new QLabel(QStringLiteral("Data marker:"), header), 1, 0);
    lblDMName = new TkElidedLabel(header);
    names->addWidget(lblDMName, 1, 1);
    names->setColumnStretch(1, 1);
    headerLayout->addLayout(names, 1);

    ToolBar1 = kMakeToolBar(header, 39, 38, false);
    actnAddColumn = kMakeAction(this, QStringLiteral("Add column"), QStringLiteral("Add column"),
                                TkEditorIcon::Add, [this] { actnAddColumnExecute(); });
    actnDeleteColumn =
        kMakeAction(this, QStringLiteral("Delete column"), QStringLiteral("Delete column"),
                    TkEditorIcon::Delete, [this] { actnDeleteColumnExecute(); });
    actnMoveColUp =
        kMakeAction(this, QStringLiteral("Move column left"), QStringLiteral("Move column left"),
                    TkEditorIcon::MoveLeft, [this] { actnMoveColUpExecute(); });
    actnMoveColDown =
        kMakeAction(this, QStringLiteral("Move column right"), QStringLiteral("Move column right"),
                    TkEditorIcon::MoveRight, [this] { actnMoveColDownExecute(); });
    ToolBar1->addAction(actnAddColumn);
    ToolBar1->addAction(actnDeleteColumn);
    ToolBar1->addAction(actnMoveColUp);
    ToolBar1->addAction(actnMoveColDown);
    // The tool bar keeps its width: every action stays in reach, the names take what is left.
    ToolBar1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    headerLayout->addWidget(ToolBar1);
    layout->addWidget(header);

    kFlowControl1 = new TkFlowControl(this);
    layout->addWidget(kFlowControl1, 1);

    // Each card is made for one column and is handed the template current at the time of making.
    fColumnSyncer =
        std::make_unique<TkTemplateColumnSyncer>(kFlowControl1, [this](TkTemplateColumn* aColumn) {
            auto* card = new Tfrm_TemplateColumnEdit;
            card->setColumn(aColumn);
            card->setTemplate(fTemplate.get());
            return card;
        });
    // Enabling depends on the selected column's position, so both a selection change and a resync
    // recompute it.
    fColumnSyncer->OnSelectionChange = [this] { updateActions(); };
    fColumnSyncer->OnAfterSync = [this] { updateActions(); };

    fTemplate.OnChange = [this] { kRunGuarded([this] { syncTemplate(); }); };
    // A freed template runs the same sync as a change, which leaves the header empty and the
    // actions disabled.
    fTemplate.OnGone = [this] { kRunGuarded([this] { syncTemplate(); }); };
    fDataMarker.OnChange = [this] { kRunGuarded([this] { syncDataMarker(); }); };
    fDataMarker.OnGone = [this] { kRunGuarded([this] { syncDataMarker(); }); };
    // With no template yet, the header shows its placeholders and every action is disabled.
    syncTemplate();
}

Tfrm_TemplateEdit::~Tfrm_TemplateEdit()
{
    fTemplate.OnChange = nullptr;
    fTemplate.OnGone = nullptr;
    fDataMarker.OnChange = nullptr;
    fDataMarker.OnGone = nullptr;
    fColumnSyncer.reset();
}

void Tfrm_TemplateEdit::setTemplate(TkTemplate* aTemplate)
{
    // The cards made for the template's columns take their template from fTemplate.
    fTemplate.set(aTemplate);
    // The syncer builds cards from the template's Columns list.
    fColumnSyncer->setContainer(aTemplate, &TkTemplate::Columns);
    syncTemplate();
}

TkTemplateColumn* Tfrm_TemplateEdit::SelectedColumn() const
{
    return fColumnSyncer ? fColumnSyncer->SelectedElement() : nullptr;
}

void Tfrm_TemplateEdit::syncTemplate()
{
    const TkTemplate* aTemplate = fTemplate.get();
    lblTemplateName->setText(aTemplate ? aTemplate->Name()
                                       : QStringLiteral("<no template assigned>"));
    // Only a live template names the marker; a marker that goes is forgotten
    // through its own pointer.
    fDataMarker.set(aTemplate ? aTemplate->DataMarker() : nullptr);
    syncDataMarker();
    updateActions();
}

void Tfrm_TemplateEdit::syncDataMarker()
{
    if (const TkDataMarker* marker = fDataMarker.get()) {
        lblDMName->setText(marker->Name());
        kPaintPanel(pnlDMColor, kColorFromTk(marker->Color()));
        return;
    }
    lblDMName->setText(QStringLiteral("<no data marker assigned>"));
    kPaintPanel(pnlDMColor, QApplication::palette().color(QPalette::Dark));
}

void Tfrm_TemplateEdit::updateActions()
{
    const TkTemplate* aTemplate = fTemplate.get();
    TkTemplateColumn* column = SelectedColumn();
    // The index is -1 when there is no template or no selection, or when the column is not among
    // the template's columns.
    const int index = aTemplate && column ? aTemplate->IndexOfColumn(column) : -1;
    actnAddColumn->setEnabled(aTemplate != nullptr);
    actnDeleteColumn->setEnabled(index >= 0);
    actnMoveColUp->setEnabled(index > 0);
    // index >= 0 implies a template. With 3 columns, index 2 disables Right and index 0 disables
    // Left.
    actnMoveColDown->setEnabled(index >= 0 && index < aTemplate->ColumnCount() - 1);
}

void Tfrm_TemplateEdit::actnAddColumnExecute()
{
    if (!fTemplate)
        return;
    Tfrm_TemplateColumnAdd dialog(this);
    dialog.setTemplate(fTemplate.get());
    // The dialog is modal; the template is read again afterwards because it may have been freed
    // meanwhile.
    kExecDialog(&dialog);
    TkTemplate* aTemplate = fTemplate.get();
    if (!aTemplate || !dialog.TemplateColNameChosen())
        return;
    TkLookupTable* table = dialog.LookupTable();
    // The currently selected column is passed to AddColumn along with the chosen type and name.
    TkTemplateColumn* column = aTemplate->AddColumn(dialog.TemplateColumnType(),
                                                    dialog.TemplateColumnName(), SelectedColumn());
    // A table is set only when one was chosen and a column was made; the new column is then
    // selected.
    if (table && column)
        column->setLookupTable(table);
    fColumnSyncer->Select(column);
}

void Tfrm_TemplateEdit::actnDeleteColumnExecute()
{
    // The user confirms first, and the selection is read again afterwards.
    if (!SelectedColumn() || !kConfirmDelete(QStringLiteral("column"), this))
        return;
    TkTemplateColumn* column = SelectedColumn();
    if (TkTemplate* aTemplate = fTemplate.get(); aTemplate && column)
        aTemplate->RemoveColumn(column);
}

void Tfrm_TemplateEdit::actnMoveColUpExecute()
{
    TkTemplateColumn* column = SelectedColumn();
    TkTemplate* aTemplate = fTemplate.get();
    if (column && aTemplate && aTemplate->IndexOfColumn(column) > 0)
        aTemplate->MoveColumnLeft(column);
}

void Tfrm_TemplateEdit::actnMoveColDownExecute()
{
    TkTemplateColumn* column = SelectedColumn();
    TkTemplate* aTemplate = fTemplate.get();
    if (!column || !aTemplate)
        return;
    // The column must not be the last one: with 4 columns, index 3 stays where it is.
    const int index = aTemplate->IndexOfColumn(column);
    if (index >= 0 && index < aTemplate->ColumnCount() - 1)
        aTemplate->MoveColumnRight(column);
}
