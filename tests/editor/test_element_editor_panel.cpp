// The panel beside the tree: the editor for each kind of node, what stays bound
// while hidden, and a log format that goes while its editor is shown.
#include "editor/tfrm_core_diam_list_display.h"
#include "editor/tfrm_data_marker_list_display.h"
#include "editor/tfrm_frame_list_display.h"
#include "editor/tfrm_lookup_table_list_display.h"
#include "editor/tfrm_template_edit.h"
#include "editor/tfrm_template_list_display.h"
#include "editor/tk_element_editor_panel.h"
#include "logformat/tk_log_format_container.h"

#include "element_editor_test_support.h"

#include <QLabel>

using namespace edtest;

namespace {

// Fixture: the first log format holds one template, "Joint log", on the marker "Joints", and the
// second is empty. The panel is sized and shown before each test.
struct PanelTest : EditorTest {
    TkLogFormatContainer container;
    TkLogFormat* first = container.AddLogFormat(QStringLiteral("First"));
    TkLogFormat* second = container.AddLogFormat(QStringLiteral("Second"));
    TkTemplate* aTemplate = first->TemplateContainer()->AddTemplate(
        QStringLiteral("Joint log"),
        first->DataMarkerContainer()->AddDataMarker(QStringLiteral("Joints"), 3));
    TkElementEditorPanel panel;

    void SetUp() override
    {
        EditorTest::SetUp();
        panel.resize(1000, 600);
        panel.show();
    }
};

} // namespace

// Each row names the node shown and the editor expected to be visible, or none. Map grids without
// a set editor, a log-format node, a template node without a template and a missing log format all
// leave no editor visible.
TEST_F(PanelTest, EachKindOfNodeShowsItsEditor)
{
    struct Case {
        const char* what;
        TkLogFormat* logFormat;
        TkElementKind kind;
        TkTemplate* aTemplate;
        QWidget* shown;
    };
    const std::vector<Case> cases = {
        {"frames", first, TkElementKind::FrameDims, nullptr, panel.FrameListDisplay()},
        {"core diameters", first, TkElementKind::CoreDiams, nullptr, panel.CoreDiamListDisplay()},
        {"data markers", first, TkElementKind::DataMarkers, nullptr, panel.DataMarkerListDisplay()},
        {"templates", first, TkElementKind::Templates, nullptr, panel.TemplateListDisplay()},
        {"one template", first, TkElementKind::Template, aTemplate, panel.TemplateEdit()},
        {"lookup tables", first, TkElementKind::LookupTables, nullptr,
         panel.LookupTableListDisplay()},
        {"map grids: no editor yet", first, TkElementKind::MapGrids, nullptr, nullptr},
        {"a log format", first, TkElementKind::LogFormat, nullptr, nullptr},
        {"a template node without template", first, TkElementKind::Template, nullptr, nullptr},
        {"no log format", nullptr, TkElementKind::FrameDims, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel.ShowEditorFor(c.logFormat, c.kind, c.aTemplate);
        EXPECT_EQ(panel.VisibleEditor(), c.shown);
    }

    // Showing an editor binds it to the matching container of the given log format. The frame list
    // keeps a fixed width at the left edge, while the card lists take the panel's full width.
    panel.ShowEditorFor(first, TkElementKind::FrameDims);
    EXPECT_EQ(panel.FrameListDisplay()->FrameDimContainer(), first->FrameDimContainer());
    EXPECT_EQ(panel.FrameListDisplay()->width(), Tfrm_FrameListDisplay::kWidth);
    EXPECT_EQ(panel.FrameListDisplay()->x(), 0) << "the frame list stands at the left";
    panel.ShowEditorFor(second, TkElementKind::CoreDiams);
    EXPECT_EQ(panel.CoreDiamListDisplay()->CoreDiamContainer(), second->CoreDiamContainer());
    panel.ShowEditorFor(first, TkElementKind::Templates);
    EXPECT_EQ(panel.TemplateListDisplay()->TemplateContainer(), first->TemplateContainer());
    EXPECT_EQ(panel.TemplateListDisplay()->DataMarkerContainer(), first->DataMarkerContainer());
    // The one template of the first log format gives one card.
    EXPECT_EQ(panel.TemplateListDisplay()->TLSyncer()->Count(), 1);
    EXPECT_EQ(panel.TemplateListDisplay()->width(), panel.width()) << "the card lists fill it";
    panel.ShowEditorFor(first, TkElementKind::Template, aTemplate);
    EXPECT_EQ(panel.TemplateEdit()->Template(), aTemplate);
    // The template editor's label shows the bound template's name.
    EXPECT_EQ(panel.TemplateEdit()->lblTemplateName->text(), QStringLiteral("Joint log"));
}

// The data-marker and lookup-table lists are unbound as soon as another editor is shown, which
// empties their cards. The frame list keeps its container even after HideEditors.
TEST_F(PanelTest, HiddenMarkerAndTableListsAreBoundToNothing)
{
    panel.ShowEditorFor(first, TkElementKind::DataMarkers);
    EXPECT_EQ(panel.DataMarkerListDisplay()->DMContainer(), first->DataMarkerContainer());
    EXPECT_EQ(panel.DataMarkerListDisplay()->DMListSyncer()->Count(), 1);

    panel.ShowEditorFor(second, TkElementKind::LookupTables);
    EXPECT_TRUE(panel.DataMarkerListDisplay()->isHidden());
    EXPECT_EQ(panel.DataMarkerListDisplay()->DMContainer(), nullptr);
    EXPECT_EQ(panel.DataMarkerListDisplay()->DMListSyncer()->Count(), 0);
    EXPECT_EQ(panel.LookupTableListDisplay()->LTContainer(), second->LookupTableContainer());

    panel.ShowEditorFor(first, TkElementKind::FrameDims);
    EXPECT_EQ(panel.LookupTableListDisplay()->LTContainer(), nullptr);
    panel.HideEditors();
    EXPECT_EQ(panel.VisibleEditor(), nullptr);
    EXPECT_EQ(panel.FrameListDisplay()->FrameDimContainer(), first->FrameDimContainer())
        << "the frame list keeps its binding while hidden";
}

// Removing the log format whose editor is shown hides that editor, clears the panel's log format
// and unbinds the list. Removing the shown template likewise hides the template editor and clears
// its template.
TEST_F(PanelTest, ALogFormatThatGoesTakesItsEditorAlong)
{
    panel.ShowEditorFor(second, TkElementKind::DataMarkers);
    second->DataMarkerContainer()->AddDataMarker(QStringLiteral("Veins"), 4);
    // The card for a marker added after binding shows that the list follows its container.
    EXPECT_EQ(panel.DataMarkerListDisplay()->DMListSyncer()->Count(), 1);
    container.RemoveLogFormat(second);
    EXPECT_EQ(panel.VisibleEditor(), nullptr);
    EXPECT_EQ(panel.LogFormat(), nullptr);
    EXPECT_EQ(panel.DataMarkerListDisplay()->DMContainer(), nullptr);
    EXPECT_EQ(panel.DataMarkerListDisplay()->DMListSyncer()->Count(), 0);

    panel.ShowEditorFor(first, TkElementKind::Template, aTemplate);
    first->TemplateContainer()->RemoveTemplate(aTemplate);
    EXPECT_EQ(panel.VisibleEditor(), nullptr);
    EXPECT_EQ(panel.TemplateEdit()->Template(), nullptr);
}

// A map-grid editor set later is shown for map-grid nodes. Its binder gets the log format when the
// editor is shown and nullptr when it is hidden, so it is called at least twice.
TEST_F(PanelTest, AMapGridEditorCanBeSetLater)
{
    auto* mapGrids = new QLabel(QStringLiteral("map grids"));
    TkLogFormat* bound = nullptr;
    int binds = 0;
    panel.SetMapGridEditor(mapGrids, [&](TkLogFormat* logFormat) {
        bound = logFormat;
        ++binds;
    });
    panel.ShowEditorFor(first, TkElementKind::MapGrids);
    EXPECT_EQ(panel.VisibleEditor(), mapGrids);
    EXPECT_EQ(bound, first);
    panel.ShowEditorFor(first, TkElementKind::LookupTables);
    EXPECT_TRUE(mapGrids->isHidden());
    EXPECT_EQ(bound, nullptr) << "hidden, it is bound to nothing";
    EXPECT_GE(binds, 2);
    panel.SetMapGridEditor(nullptr, nullptr); // the binder uses this test's locals
}
