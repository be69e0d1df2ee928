#pragma once
// The panel beside the log-format tree that shows the editor of the selected node
// (TkElementEditorPanel). It owns one editor of each kind and shows at most one at
// a time, bound to the selected log format's container of that kind, or to the
// selected template:
//
//     kind            editor                          bound to
//     LogFormat       none
//     FrameDims       Tfrm_FrameListDisplay           FrameDimContainer
//     CoreDiams       Tfrm_CoreDiamListDisplay        CoreDiamContainer
//     DataMarkers     Tfrm_DataMarkerListDisplay      DataMarkerContainer
//     Templates       Tfrm_TemplateListDisplay        TemplateContainer (+ its markers)
//     Template        Tfrm_TemplateEdit               the template given
//     LookupTables    Tfrm_LookupTableListDisplay     LookupTableContainer
//     MapGrids        the map-grid editor, once one is set (SetMapGridEditor)
//
// The tree calls ShowEditorFor whenever its selection changes, and HideEditors when
// nothing is selected. A hidden data-marker, lookup-table or map-grid editor is
// bound to nothing; the other editors keep their binding while hidden. The panel
// follows the log format (and template) it shows: when it is freed every editor is
// hidden and those above unbound.
#include "editor/tk_element_kind.h"
#include "editor/tk_observed_ptr.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class Tfrm_CoreDiamListDisplay;
class Tfrm_DataMarkerListDisplay;
class Tfrm_FrameListDisplay;
class Tfrm_LookupTableListDisplay;
class Tfrm_TemplateEdit;
class Tfrm_TemplateListDisplay;
class TkLogFormat;
class TkTemplate;

class TkElementEditorPanel : public QWidget {
    Q_OBJECT
public:
    // Binds the map-grid editor to a log format's grids (nullptr: to nothing).
    using TkMapGridBinder = std::function<void(TkLogFormat*)>;

    explicit TkElementEditorPanel(QWidget* parent = nullptr);
    ~TkElementEditorPanel() override;

    // Shows the editor of aKind for aLogFormat (for Template: of aTemplate) and hides
    // the others. LogFormat, a nullptr log format, and Template without a template show
    // nothing.
    void ShowEditorFor(TkLogFormat* aLogFormat, TkElementKind aKind,
                       TkTemplate* aTemplate = nullptr);
    // Hides every editor (what a selection that leaves the tree does).
    void HideEditors();

    // The editor shown, nullptr when none.
    QWidget* VisibleEditor() const;
    // The log format and template shown (nullptr when none, or freed).
    TkLogFormat* LogFormat() const { return fLogFormat.get(); }
    TkTemplate* Template() const { return fTemplate.get(); }

    // The panel takes aEditor (it becomes its parent) as the map-grid editor; aBind
    // binds it. Until one is set, map grids show nothing.
    void SetMapGridEditor(QWidget* aEditor, TkMapGridBinder aBind);

    Tfrm_FrameListDisplay* FrameListDisplay() const { return frm_FrameListDisplay; }
    Tfrm_CoreDiamListDisplay* CoreDiamListDisplay() const { return frm_CoreDiamListDisplay; }
    Tfrm_DataMarkerListDisplay* DataMarkerListDisplay() const { return frm_DataMarkerListDisplay; }
    Tfrm_TemplateListDisplay* TemplateListDisplay() const { return frm_TemplateListDisplay; }
    Tfrm_TemplateEdit* TemplateEdit() const { return frm_TemplateEdit; }
    Tfrm_LookupTableListDisplay* LookupTableListDisplay() const
    {
        return frm_LookupTableListDisplay;
    }
    QWidget* MapGridListDisplay() const { return frm_MapGridListDisplay; }

private:
    void hideAll();

    QHBoxLayout* fLayout;
    Tfrm_FrameListDisplay* frm_FrameListDisplay;
    Tfrm_CoreDiamListDisplay* frm_CoreDiamListDisplay;
    Tfrm_DataMarkerListDisplay* frm_DataMarkerListDisplay;
    Tfrm_TemplateListDisplay* frm_TemplateListDisplay;
    Tfrm_TemplateEdit* frm_TemplateEdit;
    Tfrm_LookupTableListDisplay* frm_LookupTableListDisplay;
    QPointer<QWidget> frm_MapGridListDisplay;
    TkMapGridBinder fBindMapGrids;
    TkObservedPtr<TkLogFormat> fLogFormat;
    TkObservedPtr<TkTemplate> fTemplate;
};
