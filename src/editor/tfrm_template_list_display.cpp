/*
 * Shows the templates of one container as cards and turns the tool-bar actions into edits of that
 * container. The TkTemplateListSyncer makes one Tfrm_TemplateEditSmall per template and keeps the
 * cards in the container's order. Its selection and sync callbacks, and the loss of the marker
 * container, all lead to updateActions, so the buttons follow the model. Each action handler reads
 * the container and the selection again before it changes anything.
 */
#include "editor/tfrm_template_list_display.h"

#include "editor/dialog_exec.h"
#include "editor/editor_actions.h"
#include "editor/tfrm_template_add.h"
#include "editor/tk_element_drag.h"
#include "logformat/tk_template.h"

#include <QAction>
#include <QToolBar>
#include <QVBoxLayout>

Tfrm_TemplateListDisplay::Tfrm_TemplateListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_TemplateListDisplay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = kMakeToolBar(this, 39, 38, false);
    actnTemplateNew = kMakeAction(this, QStringLiteral("New"), QStringLiteral("New template"),
                                  TkEditorIcon::Add, [this] { actnTemplateNewExecute(); });
    actnTemplateMoveLeft =
        kMakeAction(this, QStringLiteral("Move left"), QStringLiteral("Move template left"),
                    TkEditorIcon::MoveLeft, [this] { actnTemplateMoveLeftExecute(); });
    actnTemplateMoveRight =
        kMakeAction(this, QStringLiteral("Move right"), QStringLiteral("Move template right"),
                    TkEditorIcon::MoveRight, [this] { actnTemplateMoveRightExecute(); });
    actnTemplateDelete =
        kMakeAction(this, QStringLiteral("Delete"), QStringLiteral("Delete template"),
                    TkEditorIcon::Delete, [this] { actnTemplateDeleteExecute(); });
    ToolBar1->addAction(actnTemplateNew);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnTemplateMoveLeft);
    ToolBar1->addAction(actnTemplateMoveRight);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnTemplateDelete);
    layout->addWidget(ToolBar1);

    kFlowControl1 = new TkFlowControl(this);
    layout->addWidget(kFlowControl1, 1);

    // The card maker builds an unparented card for each new template; the list then puts it in the
    // flow control and wires it.
    fTLSyncer = std::make_unique<TkTemplateListSyncer>(kFlowControl1, [](TkTemplate* aTemplate) {
        auto* card = new Tfrm_TemplateEditSmall;
        card->setTemplate(aTemplate);
        return card;
    });
    // Setting this makes every card a drag source; the payload carries the template and its
    // container's log format, or nullptr for the format once the list is unbound.
    fTLSyncer->OnDragData = [this](TkTemplate* aTemplate) {
        const TkTemplateContainer* container = TemplateContainer();
        return kMakeElementMimeData(aTemplate, container ? container->LogFormat() : nullptr);
    };
    fTLSyncer->OnSelectionChange = [this] { updateActions(); };
    fTLSyncer->OnAfterSync = [this] { updateActions(); };
    // Losing the marker container only changes what the New dialog can offer, so the actions are
    // recomputed.
    fDataMarkerContainer.OnGone = [this] { updateActions(); };
    updateActions();
}

Tfrm_TemplateListDisplay::~Tfrm_TemplateListDisplay()
{
    // Resetting the list here, in the body, frees its cards while the flow control and the actions
    // that its callbacks touch still stand.
    fTLSyncer.reset();
    // Cleared so that the marker container's later destruction no longer calls updateActions on
    // this object.
    fDataMarkerContainer.OnGone = nullptr;
}

void Tfrm_TemplateListDisplay::setTemplateContainer(TkTemplateContainer* aContainer)
{
    fTLSyncer->setContainer(aContainer, &TkTemplateContainer::Templates);
    updateActions();
}

TkTemplateContainer* Tfrm_TemplateListDisplay::TemplateContainer() const
{
    return fTLSyncer ? static_cast<TkTemplateContainer*>(fTLSyncer->Container()) : nullptr;
}

void Tfrm_TemplateListDisplay::setDataMarkerContainer(TkDataMarkerContainer* aContainer)
{
    fDataMarkerContainer.set(aContainer);
    updateActions();
}

TkTemplate* Tfrm_TemplateListDisplay::SelectedTemplate() const
{
    return fTLSyncer ? fTLSyncer->SelectedElement() : nullptr;
}

void Tfrm_TemplateListDisplay::updateActions()
{
    const TkTemplateContainer* container = TemplateContainer();
    TkTemplate* aTemplate = SelectedTemplate();
    // The index is -1 when nothing is selected, when the list is unbound or when the container no
    // longer holds the template, which disables all three element actions.
    const int index = aTemplate && container ? container->IndexOf(aTemplate) : -1;
    actnTemplateNew->setEnabled(container != nullptr);
    actnTemplateMoveLeft->setEnabled(index > 0);
    // With 3 templates and index 2 selected, Move left is enabled (2 > 0) and Move right is
    // disabled (2 < 2 fails).
    actnTemplateMoveRight->setEnabled(index >= 0 && index < container->Count() - 1);
    actnTemplateDelete->setEnabled(index >= 0);
}

void Tfrm_TemplateListDisplay::actnTemplateNewExecute()
{
    if (!TemplateContainer())
        return;
    Tfrm_TemplateAdd dialog(this);
    dialog.setDataMarkerContainer(fDataMarkerContainer.get());
    // The modal dialog runs the event loop, so the container can be unbound while it is open.
    kExecDialog(&dialog);
    // The container is read again after the dialog, and a template is added only when the user
    // confirmed and chose a data marker.
    TkTemplateContainer* container = TemplateContainer();
    if (container && dialog.UserWantsToCreateNewTemplate() && dialog.DataMarker())
        container->AddTemplate(dialog.TemplateName(), dialog.DataMarker());
}

void Tfrm_TemplateListDisplay::actnTemplateMoveLeftExecute()
{
    TkTemplate* aTemplate = SelectedTemplate();
    TkTemplateContainer* container = TemplateContainer();
    // The enabled state can lag behind the model, so the index is checked again before the move.
    if (aTemplate && container && container->IndexOf(aTemplate) > 0)
        container->MoveTemplateUp(aTemplate);
}

void Tfrm_TemplateListDisplay::actnTemplateMoveRightExecute()
{
    TkTemplate* aTemplate = SelectedTemplate();
    TkTemplateContainer* container = TemplateContainer();
    if (!aTemplate || !container)
        return;
    const int index = container->IndexOf(aTemplate);
    if (index >= 0 && index < container->Count() - 1)
        container->MoveTemplateDown(aTemplate);
}

void Tfrm_TemplateListDisplay::actnTemplateDeleteExecute()
{
    if (!SelectedTemplate() || !kConfirmDelete(QStringLiteral("template"), this))
        return;
    // The selection is read again after the confirmation, because the template may have been freed
    // or deselected while the question was open.
    TkTemplate* aTemplate = SelectedTemplate();
    if (TkTemplateContainer* container = TemplateContainer(); aTemplate && container)
        container->RemoveTemplate(aTemplate);
}
