/*
 * Holds the element editors beside the log-format tree, in one horizontal layout, and shows at
 * most one of them. ShowEditorFor binds the editor of the chosen kind to the log format's
 * container, or to the template, and makes it the only visible one. HideEditors unbinds the
 * data-marker, lookup-table and map-grid editors and hides all. The log format and template shown
 * are held in observed pointers whose OnGone calls HideEditors when either is freed. The map-grid
 * editor and its binder come from outside through SetMapGridEditor and may be absent, which is why
 * every loop over the editors checks for null.
 */
#include "editor/tk_element_editor_panel.h"

#include "editor/controls/exception_guard.h"
#include "editor/tfrm_core_diam_list_display.h"
#include "editor/tfrm_data_marker_list_display.h"
#include "editor/tfrm_frame_list_display.h"
#include "editor/tfrm_lookup_table_list_display.h"
#include "editor/tfrm_template_edit.h"
#include "editor/tfrm_template_list_display.h"
#include "logformat/tk_log_format.h"

#include <QHBoxLayout>

TkElementEditorPanel::TkElementEditorPanel(QWidget* parent) : QWidget(parent)
{
    // Zero margins and spacing let the editors fill the panel edge to edge.
    setObjectName(QStringLiteral("pnlEditLPItems"));
    fLayout = new QHBoxLayout(this);
    fLayout->setContentsMargins(0, 0, 0, 0);
    fLayout->setSpacing(0);
    frm_FrameListDisplay = new Tfrm_FrameListDisplay(this);
    frm_CoreDiamListDisplay = new Tfrm_CoreDiamListDisplay(this);
    frm_DataMarkerListDisplay = new Tfrm_DataMarkerListDisplay(this);
    frm_TemplateListDisplay = new Tfrm_TemplateListDisplay(this);
    frm_TemplateEdit = new Tfrm_TemplateEdit(this);
    frm_LookupTableListDisplay = new Tfrm_LookupTableListDisplay(this);
    // The two lists are narrow and stand at the left; the others fill the panel.
    fLayout->addWidget(frm_FrameListDisplay, 1, Qt::AlignLeft);
    fLayout->addWidget(frm_CoreDiamListDisplay, 1, Qt::AlignLeft);
    fLayout->addWidget(frm_DataMarkerListDisplay, 1);
    fLayout->addWidget(frm_TemplateListDisplay, 1);
    fLayout->addWidget(frm_TemplateEdit, 1);
    fLayout->addWidget(frm_LookupTableListDisplay, 1);
    // Every editor starts hidden until a selection calls ShowEditorFor.
    hideAll();
    // Freeing the shown log format or template hides the editors. kRunGuarded wraps the call,
    // since it runs from the object's teardown rather than from the panel.
    fLogFormat.OnGone = [this] { kRunGuarded([this] { HideEditors(); }); };
    fTemplate.OnGone = [this] { kRunGuarded([this] { HideEditors(); }); };
}

TkElementEditorPanel::~TkElementEditorPanel()
{
    // The callbacks are cleared first, so a log format freed during teardown cannot call into a
    // panel that is being destroyed.
    fLogFormat.OnGone = nullptr;
    fTemplate.OnGone = nullptr;
    // The editors let go of the model before the panel's children go.
    if (fBindMapGrids)
        fBindMapGrids(nullptr);
    fBindMapGrids = nullptr;
    // The six editors are deleted explicitly, in reverse order of creation. A map-grid editor is
    // left to QWidget's destructor, as the panel is its parent.
    delete frm_LookupTableListDisplay;
    delete frm_TemplateEdit;
    delete frm_TemplateListDisplay;
    delete frm_DataMarkerListDisplay;
    delete frm_CoreDiamListDisplay;
    delete frm_FrameListDisplay;
}

void TkElementEditorPanel::hideAll()
{
    for (QWidget* editor : std::initializer_list<QWidget*>{
             frm_FrameListDisplay, frm_CoreDiamListDisplay, frm_DataMarkerListDisplay,
             frm_TemplateListDisplay, frm_TemplateEdit, frm_LookupTableListDisplay,
             frm_MapGridListDisplay.data()}) {
        // The map-grid entry is null before SetMapGridEditor, or after its editor was deleted
        // elsewhere.
        if (editor)
            editor->hide();
    }
}

void TkElementEditorPanel::HideEditors()
{
    // Resetting the observed pointers ensures a later free of the old log format or template no
    // longer triggers OnGone. The frame, core-diameter and template editors keep their bindings.
    fLogFormat.reset();
    fTemplate.reset();
    frm_DataMarkerListDisplay->setDMContainer(nullptr);
    frm_LookupTableListDisplay->setLTContainer(nullptr);
    if (fBindMapGrids)
        fBindMapGrids(nullptr);
    hideAll();
}

void TkElementEditorPanel::ShowEditorFor(TkLogFormat* aLogFormat, TkElementKind aKind,
                                         TkTemplate* aTemplate)
{
    // Each of these cases shows nothing and clears everything, the same as deselecting.
    if (!aLogFormat || aKind == TkElementKind::LogFormat ||
        (aKind == TkElementKind::Template && !aTemplate)) {
        HideEditors();
        return;
    }
    fLogFormat.set(aLogFormat);
    // Only a Template selection tracks the template, so freeing some other template does not hide
    // the panel.
    fTemplate.set(aKind == TkElementKind::Template ? aTemplate : nullptr);
    QWidget* shown = nullptr;

    // The kinds exclude one another, so at most one branch sets shown. The else branches unbind
    // the data-marker and lookup-table editors for every other kind. For Templates, for example,
    // the template list gets both the template and data-marker containers, those two editors are
    // unbound, and the binder gets nullptr.
    if (aKind == TkElementKind::FrameDims) {
        frm_FrameListDisplay->setFrameDimContainer(aLogFormat->FrameDimContainer());
        shown = frm_FrameListDisplay;
    }
    if (aKind == TkElementKind::CoreDiams) {
        frm_CoreDiamListDisplay->setCoreDiamContainer(aLogFormat->CoreDiamContainer());
        shown = frm_CoreDiamListDisplay;
    }
    if (aKind == TkElementKind::DataMarkers) {
        frm_DataMarkerListDisplay->setDMContainer(aLogFormat->DataMarkerContainer());
        shown = frm_DataMarkerListDisplay;
    } else {
        frm_DataMarkerListDisplay->setDMContainer(nullptr);
    }
    if (aKind == TkElementKind::Templates) {
        frm_TemplateListDisplay->setTemplateContainer(aLogFormat->TemplateContainer());
        frm_TemplateListDisplay->setDataMarkerContainer(aLogFormat->DataMarkerContainer());
        shown = frm_TemplateListDisplay;
    }
    if (aKind == TkElementKind::Template) {
        frm_TemplateEdit->setTemplate(aTemplate);
        shown = frm_TemplateEdit;
    }
    if (aKind == TkElementKind::LookupTables) {
        frm_LookupTableListDisplay->setLTContainer(aLogFormat->LookupTableContainer());
        shown = frm_LookupTableListDisplay;
    } else {
        frm_LookupTableListDisplay->setLTContainer(nullptr);
    }
    if (fBindMapGrids) {
        // The binder runs on every call: with the log format only for MapGrids with an editor
        // present, otherwise with nullptr, so the grid editor is unbound whenever it is hidden.
        const bool mapGrids = aKind == TkElementKind::MapGrids && frm_MapGridListDisplay;
        fBindMapGrids(mapGrids ? aLogFormat : nullptr);
        if (mapGrids)
            shown = frm_MapGridListDisplay;
    }

    for (QWidget* editor : std::initializer_list<QWidget*>{
             frm_FrameListDisplay, frm_CoreDiamListDisplay, frm_DataMarkerListDisplay,
             frm_TemplateListDisplay, frm_TemplateEdit, frm_LookupTableListDisplay,
             frm_MapGridListDisplay.data()}) {
        // When shown stays null, as for MapGrids with no editor, every editor is hidden, but the
        // log format is still tracked.
        if (editor)
            editor->setVisible(editor == shown);
    }
}

QWidget* TkElementEditorPanel::VisibleEditor() const
{
    for (QWidget* editor : std::initializer_list<QWidget*>{
             frm_FrameListDisplay, frm_CoreDiamListDisplay, frm_DataMarkerListDisplay,
             frm_TemplateListDisplay, frm_TemplateEdit, frm_LookupTableListDisplay,
             frm_MapGridListDisplay.data()}) {
        // isHidden reads the editor's own hidden flag, so the answer holds even while the panel
        // itself is not on screen. The first editor in list order wins.
        if (editor && !editor->isHidden())
            return editor;
    }
    return nullptr;
}

void TkElementEditorPanel::SetMapGridEditor(QWidget* aEditor, TkMapGridBinder aBind)
{
    // The old editor is unbound before it is deleted. Deleting a null QPointer target does
    // nothing.
    if (fBindMapGrids)
        fBindMapGrids(nullptr);
    delete frm_MapGridListDisplay.data();
    frm_MapGridListDisplay = aEditor;
    fBindMapGrids = std::move(aBind);
    if (aEditor) {
        // Adding the editor to the layout makes the panel its parent. It stays hidden until
        // ShowEditorFor selects MapGrids.
        fLayout->addWidget(aEditor, 1);
        aEditor->hide();
    }
}
