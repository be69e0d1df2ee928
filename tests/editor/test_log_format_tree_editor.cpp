// The log-format tree editor: the tree following the model (captions, counts,
// order, identity of the nodes), the tool bar's actions and their enabled states,
// the element editor panel's factory, exporting one log format, and drops of
// elements onto log formats.
#include "core/ek_exception.h"
#include "editor/controls/exception_guard.h"
#include "editor/controls/scripted_prompts.h"
#include "editor/editor_test_support.h"
#include "editor/log_format_export.h"
#include "editor/tfrm_frame_list_display.h"
#include "editor/tfrm_log_format_edit.h"
#include "editor/tfrm_log_format_merge.h"
#include "editor/tfrm_map_grid_list_display.h"
#include "editor/tfrm_template_edit.h"
#include "editor/tk_element_drag.h"
#include "editor/tk_element_editor_panel.h"
#include "editor/tk_log_format_tree_view.h"
#include "editor/tk_lp_tree_syncer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

using edtest::captionsOf;
using edtest::logFormatNames;

namespace {

// Each test gets a fresh editor and an empty container, and it scripts answers on prompts before
// triggering an action. The scope member is initialised from prompts, which is declared before it.
class TreeEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor = std::make_unique<Tfrm_LogFormatEdit>();
        editor->resize(900, 600);
    }
    void TearDown() override
    {
        // Every scripted answer must have been asked for, so an action that skipped its question
        // fails the test.
        EXPECT_EQ(prompts.unusedAnswers(), 0);
        // The editor is freed before the container, and then events still queued are run before
        // the next test starts.
        editor.reset();
        container.reset();
        edtest::flushEvents();
    }

    TkTree* tree() const { return editor->TreeSyncer()->Tree(); }
    TkTreeNode* root() const { return tree()->RootNode(); }
    // Root children follow the container's order, so child i holds log format i.
    TkTreeNode* logFormatNode(int i) const { return root()->GetChild(i); }
    // Category nodes: 0 Frames, 1 Cores, 2 Data Markers, 3 Templates, 4 Lookup Tables,
    // 5 Map Grids.
    TkTreeNode* categoryNode(int logFormat, int category) const
    {
        return logFormatNode(logFormat)->GetChild(category);
    }
    void select(TkTreeNode* node) const
    {
        // Enabled states are recomputed by updateActions, so each selection is followed by it
        // before the checks read isEnabled.
        node->SetSelected(true);
        editor->updateActions();
    }
    // Binding is kept separate so a test can fill the container first and then see the tree built
    // from it.
    void bind() { editor->setLogFormatContainer(container.get()); }

    // "Logging": two frames, a core, a marker, a template of it, a table; "Mapping" empty.
    void makeTwoLogFormats()
    {
        TkLogFormat* logging = container->AddLogFormat(QStringLiteral("Logging"));
        logging->FrameDimContainer()->AddFrame(QStringLiteral("Short"), 1.0, 0.5, 0.1);
        logging->FrameDimContainer()->AddFrame(QStringLiteral("Long"), 1.5, 0.5, 0.1);
        logging->CoreDiamContainer()->AddCoreDiam(QStringLiteral("HQ"), 0.0635);
        TkDataMarker* marker = logging->DataMarkerContainer()->AddDataMarker(
            QStringLiteral("Joint"), TkDataMarker::TkDataType(3));
        // The template is built on the marker above, and a drop of the template relies on that
        // link to bring the marker along.
        logging->TemplateContainer()->AddTemplate(QStringLiteral("Joints"), marker);
        logging->LookupTableContainer()->AddTable(QStringLiteral("Rock types"));
        container->AddLogFormat(QStringLiteral("Mapping"));
    }

    ScriptedPrompts prompts;
    PromptsScope scope{prompts};
    // The container is created eagerly so tests can fill it before binding and free it early to
    // check a vanished container.
    std::unique_ptr<TkLogFormatContainer> container = std::make_unique<TkLogFormatContainer>();
    std::unique_ptr<Tfrm_LogFormatEdit> editor;
};

} // namespace

TEST_F(TreeEditorTest, EveryLogFormatIsABranchWithItsSixCategories)
{
    makeTwoLogFormats();
    bind();
    // captionsOf lists the captions of a node's children, and the root's children are the log
    // formats.
    ASSERT_EQ(captionsOf(root()),
              QStringList({QStringLiteral("Logging"), QStringLiteral("Mapping")}));
    // Each category caption carries its container's count in brackets, in the fixed category
    // order.
    EXPECT_EQ(captionsOf(logFormatNode(0)),
              QStringList({QStringLiteral("Frames (2)"), QStringLiteral("Cores (1)"),
                           QStringLiteral("Data Markers (1)"), QStringLiteral("Templates (1)"),
                           QStringLiteral("Lookup Tables (1)"), QStringLiteral("Map Grids (1)")}));
    EXPECT_EQ(captionsOf(categoryNode(0, 3)), QStringList({QStringLiteral("Joints")}));
    EXPECT_EQ(categoryNode(1, 0)->Caption(), QStringLiteral("Frames (0)"));

    // Images, objects and expansion as the tree shows them.
    TkLogFormat* logging = container->LogFormat(0);
    EXPECT_EQ(logFormatNode(0)->ImageIndex(), kImageLogFormat);
    EXPECT_EQ(logFormatNode(0)->Data(), logging);
    // Pairs of image index and container object, in category order 0 to 5.
    const std::vector<std::pair<int, TkRadio*>> categories = {
        {kImageFrames, logging->FrameDimContainer()},
        {kImageCores, logging->CoreDiamContainer()},
        {kImageDataMarkers, logging->DataMarkerContainer()},
        {kImageTemplates, logging->TemplateContainer()},
        {kImageLookupTables, logging->LookupTableContainer()},
        {kImageMapGrids, logging->MapGridContainer()}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(categoryNode(0, i)->ImageIndex(), categories[i].first);
        EXPECT_EQ(categoryNode(0, i)->Data(), categories[i].second);
        // Categories start collapsed.
        EXPECT_FALSE(editor->VirtualStringTree1->isExpanded(tree()->IndexOf(categoryNode(0, i))));
    }
    TkTreeNode* templateNode = categoryNode(0, 3)->GetChild(0);
    // A template node gets its own image and holds the template itself.
    EXPECT_EQ(templateNode->ImageIndex(), kImageTemplate);
    EXPECT_EQ(templateNode->Data(), logging->TemplateContainer()->Template(0));

    // No container: an empty tree.
    editor->setLogFormatContainer(nullptr);
    EXPECT_EQ(root()->GetChildCount(), 0);
}

TEST_F(TreeEditorTest, CaptionsCountsAndOrderFollowTheModel)
{
    makeTwoLogFormats();
    bind();
    TkLogFormat* logging = container->LogFormat(0);

    logging->FrameDimContainer()->AddFrame(QStringLiteral("Third"), 2.0, 0.5, 0.1);
    // The count in the caption follows an add without any rebinding.
    EXPECT_EQ(categoryNode(0, 0)->Caption(), QStringLiteral("Frames (3)"));
    logging->setName(QStringLiteral("Logging 2"));
    EXPECT_EQ(logFormatNode(0)->Caption(), QStringLiteral("Logging 2"));

    TkTemplateContainer* templates = logging->TemplateContainer();
    TkDataMarker* marker = logging->DataMarkerContainer()->DataMarker(0);
    // Renaming, adding, moving and removing templates each show under the Templates node in model
    // order, and its count follows.
    templates->Template(0)->setName(QStringLiteral("Open joints"));
    TkTemplate* added = templates->AddTemplate(QStringLiteral("Veins"), marker);
    EXPECT_EQ(captionsOf(categoryNode(0, 3)),
              QStringList({QStringLiteral("Open joints"), QStringLiteral("Veins")}));
    EXPECT_EQ(categoryNode(0, 3)->Caption(), QStringLiteral("Templates (2)"));
    templates->MoveTemplateUp(added);
    EXPECT_EQ(captionsOf(categoryNode(0, 3)),
              QStringList({QStringLiteral("Veins"), QStringLiteral("Open joints")}));
    templates->RemoveTemplate(added);
    EXPECT_EQ(captionsOf(categoryNode(0, 3)), QStringList({QStringLiteral("Open joints")}));
    EXPECT_EQ(categoryNode(0, 3)->Caption(), QStringLiteral("Templates (1)"));

    // The moved log format's node goes with it, so the node at index 1 now holds Logging.
    container->MoveLogFormatDown(logging);
    EXPECT_EQ(captionsOf(root()),
              QStringList({QStringLiteral("Mapping"), QStringLiteral("Logging 2")}));
    EXPECT_EQ(logFormatNode(1)->Data(), logging);
}

TEST_F(TreeEditorTest, AddingALogFormatKeepsEveryNodeAsItWas)
{
    // Five log formats give 5 × 7 = 35 nodes besides the root.
    for (int i = 0; i < 5; ++i)
        container->AddLogFormat(QStringLiteral("Format %1").arg(i));
    bind();
    editor->show();
    QTreeView* view = editor->VirtualStringTree1;
    // Expansion and selection are set before the add, so the checks below can show that the add
    // leaves them alone.
    logFormatNode(1)->SetExpanded(true);
    categoryNode(1, 3)->SetExpanded(true);
    select(categoryNode(3, 0));

    std::vector<TkTreeNode*> before;
    // Node pointers are recorded so identities can be compared, not just captions.
    root()->Recurse([&before](TkTreeNode* node) { before.push_back(node); });
    before.pop_back(); // the root

    prompts.answerText(QStringLiteral("Added"));
    editor->actnAddLogFormat->trigger();

    const ScriptedPrompts::Question& asked = prompts.lastQuestion();
    EXPECT_EQ(asked.caption, QStringLiteral("Create log format"));
    EXPECT_EQ(asked.text, QStringLiteral("Log format name:"));
    EXPECT_EQ(asked.value1, QStringLiteral("New Log Format"));
    ASSERT_EQ(root()->GetChildCount(), 6);
    EXPECT_EQ(logFormatNode(5)->Caption(), QStringLiteral("Added"));
    // The new branch is last and holds the new log format.
    EXPECT_EQ(logFormatNode(5)->Data(), container->LogFormat(5));

    std::vector<TkTreeNode*> after;
    root()->Recurse([&after](TkTreeNode* node) { after.push_back(node); });
    after.pop_back();
    // The new branch's seven nodes come after the old ones in the post-order walk.
    ASSERT_EQ(after.size(), before.size() + 7);
    // The first 35 pointers are unchanged and in the same order, so the old nodes were kept rather
    // than rebuilt.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_TRUE(view->isExpanded(tree()->IndexOf(logFormatNode(1))));
    EXPECT_TRUE(view->isExpanded(tree()->IndexOf(categoryNode(1, 3))));
    // Branch 2 was never expanded and stays collapsed.
    EXPECT_FALSE(view->isExpanded(tree()->IndexOf(logFormatNode(2))));
    EXPECT_EQ(tree()->SelectedNodes(), QList<TkTreeNode*>({categoryNode(3, 0)}));
    EXPECT_TRUE(view->selectionModel()->isSelected(tree()->IndexOf(categoryNode(3, 0))));

    // Cancelling adds nothing; an empty name is taken as typed.
    prompts.cancelText();
    editor->actnAddLogFormat->trigger();
    prompts.answerText(QString());
    editor->actnAddLogFormat->trigger();
    // Five, plus "Added", plus the empty-named one make seven: the cancelled prompt added none.
    EXPECT_EQ(container->Count(), 7);
    EXPECT_EQ(logFormatNode(6)->Caption(), QString());
    editor->hide();
}

TEST_F(TreeEditorTest, ActionsAreEnabledByWhatIsSelected)
{
    makeTwoLogFormats();
    bind();
    // The states are read in a fixed order: add, delete, up, down, rename, copy, merge, export.
    const auto states = [this] {
        return std::vector<bool>{
            editor->actnAddLogFormat->isEnabled(),   editor->actnDelete->isEnabled(),
            editor->actnMoveUp->isEnabled(),         editor->actnMoveDown->isEnabled(),
            editor->actnRename->isEnabled(),         editor->actnCopy->isEnabled(),
            editor->actnMergeLogFormat->isEnabled(), editor->actnExportLogFormat->isEnabled()};
    };
    using S = std::vector<bool>;
    // With nothing selected, only adding and merging are possible.
    EXPECT_EQ(states(), S({true, false, false, false, false, false, true, false}));
    select(logFormatNode(0));
    // The first log format cannot move up, and every other action applies to it.
    EXPECT_EQ(states(), S({true, true, false, true, true, true, true, true}));
    select(logFormatNode(1));
    // The last log format cannot move down.
    EXPECT_EQ(states(), S({true, true, true, false, true, true, true, true}));
    select(categoryNode(0, 3));
    // A category node enables no per-node action.
    EXPECT_EQ(states(), S({true, false, false, false, false, false, true, false}));
    select(categoryNode(0, 3)->GetChild(0)); // a template
    // A template can be renamed, but delete, the moves, copy and export stay off.
    EXPECT_EQ(states(), S({true, false, false, false, true, false, true, false}));
    // One node at a time.
    EXPECT_EQ(tree()->SelectedNodes().size(), 1);
}

TEST_F(TreeEditorTest, MovingKeepsTheSelectedLogFormatSelected)
{
    for (const char* name : {"A", "B", "C"})
        container->AddLogFormat(QString::fromLatin1(name));
    bind();
    TkLogFormat* a = container->LogFormat(0);
    select(logFormatNode(0));
    // A goes from index 0 to 1, and the container and the tree agree.
    editor->actnMoveDown->trigger();
    EXPECT_EQ(logFormatNames(*container), QStringList({"B", "A", "C"}));
    EXPECT_EQ(captionsOf(root()), QStringList({"B", "A", "C"}));
    editor->actnMoveDown->trigger();
    EXPECT_EQ(captionsOf(root()), QStringList({"B", "C", "A"}));
    ASSERT_EQ(tree()->SelectedNodes().size(), 1);
    // The one selected node still holds A, now at index 2, so it can go up but not down.
    EXPECT_EQ(tree()->SelectedNodes().first()->Data(), a);
    EXPECT_EQ(tree()->SelectedNodes().first()->GetParentIndex(), 2);
    EXPECT_FALSE(editor->actnMoveDown->isEnabled());
    EXPECT_TRUE(editor->actnMoveUp->isEnabled());
    editor->actnMoveUp->trigger();
    EXPECT_EQ(captionsOf(root()), QStringList({"B", "A", "C"}));
}

TEST_F(TreeEditorTest, DeleteAsksAndNoKeepsTheLogFormat)
{
    makeTwoLogFormats();
    bind();
    select(logFormatNode(0));
    prompts.answerNo();
    // Answering No keeps both log formats.
    editor->actnDelete->trigger();
    EXPECT_EQ(container->Count(), 2);
    EXPECT_EQ(prompts.lastQuestion().text, QStringLiteral("Delete selected log format?"));
    EXPECT_EQ(prompts.lastQuestion().icon, Prompts::Icon::Confirmation);

    prompts.answerYes();
    editor->actnDelete->trigger();
    EXPECT_EQ(logFormatNames(*container), QStringList({QStringLiteral("Mapping")}));
    EXPECT_EQ(captionsOf(root()), QStringList({QStringLiteral("Mapping")}));
    // The deleted node's selection is gone, so delete is disabled.
    EXPECT_TRUE(tree()->SelectedNodes().isEmpty());
    EXPECT_FALSE(editor->actnDelete->isEnabled());
}

TEST_F(TreeEditorTest, RenameAsksByTheClassOfTheSelectedObject)
{
    makeTwoLogFormats();
    bind();
    struct Case {
        TkTreeNode* node;
        QString caption;
        QString oldName;
        QString newName;
    };
    // A log format and a template each get their own caption. The template is given an empty name,
    // which is accepted.
    const std::vector<Case> cases = {
        {logFormatNode(1), QStringLiteral("Rename log format"), QStringLiteral("Mapping"),
         QStringLiteral("Mapping 2")},
        {categoryNode(0, 3)->GetChild(0), QStringLiteral("Rename Template"),
         QStringLiteral("Joints"), QString()},
    };
    for (const Case& c : cases) {
        select(c.node);
        prompts.answerText(c.newName);
        editor->actnRename->trigger();
        const ScriptedPrompts::Question& asked = prompts.lastQuestion();
        EXPECT_EQ(asked.caption, c.caption);
        EXPECT_EQ(asked.text, QStringLiteral("New name:"));
        EXPECT_EQ(asked.value1, c.oldName);
        // The node's caption follows the new name.
        EXPECT_EQ(c.node->Caption(), c.newName);
    }
    // Cancel keeps the name.
    prompts.cancelText();
    // The template is still selected, so cancelling keeps the empty name it got in the second
    // case.
    editor->actnRename->trigger();
    EXPECT_EQ(container->LogFormat(0)->TemplateContainer()->Template(0)->Name(), QString());
}

TEST_F(TreeEditorTest, CopyGivesTheCopyItsOwnIdentityAndKeepsTheElements)
{
    makeTwoLogFormats();
    bind();
    TkLogFormat* source = container->LogFormat(0);
    select(logFormatNode(0));
    editor->actnCopy->trigger();

    // The copy is appended at the end with " - Copy" after the source's name.
    ASSERT_EQ(logFormatNames(*container),
              QStringList({QStringLiteral("Logging"), QStringLiteral("Mapping"),
                           QStringLiteral("Logging - Copy")}));
    TkLogFormat* copy = container->LogFormat(2);
    // The copy's own GUID is new and not null, while each element inside keeps the GUID of the
    // element it was copied from.
    EXPECT_NE(copy->IDGUID(), source->IDGUID());
    EXPECT_FALSE(copy->IDGUID().isNull());
    ASSERT_EQ(copy->FrameDimContainer()->Count(), 2);
    EXPECT_EQ(copy->FrameDimContainer()->Frame(1)->IDGUID(),
              source->FrameDimContainer()->Frame(1)->IDGUID());
    EXPECT_EQ(copy->TemplateContainer()->Template(0)->IDGUID(),
              source->TemplateContainer()->Template(0)->IDGUID());
    EXPECT_EQ(copy->DataMarkerContainer()->DataMarker(0)->IDGUID(),
              source->DataMarkerContainer()->DataMarker(0)->IDGUID());
    // The copy's branch has the same category captions as the source's, counts included.
    EXPECT_EQ(captionsOf(logFormatNode(2)), captionsOf(logFormatNode(0)));
    EXPECT_EQ(logFormatNode(2)->Caption(), QStringLiteral("Logging - Copy"));
    EXPECT_EQ(captionsOf(categoryNode(2, 3)), QStringList({QStringLiteral("Joints")}));
}

TEST_F(TreeEditorTest, MergeActionShowsTheMergeDialogOnTheContainer)
{
    makeTwoLogFormats();
    bind();
    // This answer names the merged log format, and TearDown fails if the merge never asked for it.
    prompts.answerText(QStringLiteral("All of it"));
    edtest::ModalHandler handler([](QWidget* modal) {
        // The handler gets the modal widget, which must be the merge dialog listing both log
        // formats.
        auto* dialog = qobject_cast<Tfrm_LogFormatMerge*>(modal);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->lvSourceLogFormats->count(), 2);
        // Only Logging is checked, so the merged format gets its two frames.
        dialog->lvSourceLogFormats->item(0)->setCheckState(Qt::Checked);
        dialog->actnMergeLogFormatsExecute();
    });
    editor->actnMergeLogFormat->trigger();
    EXPECT_TRUE(handler.handled());
    ASSERT_EQ(container->Count(), 3);
    // The merged format is appended as the third branch.
    EXPECT_EQ(logFormatNode(2)->Caption(), QStringLiteral("All of it"));
    EXPECT_EQ(categoryNode(2, 0)->Caption(), QStringLiteral("Frames (2)"));
}

TEST_F(TreeEditorTest, TheFactoryShowsTheEditorOfEveryKindOfNode)
{
    makeTwoLogFormats();
    bind();
    TkLogFormat* logging = container->LogFormat(0);
    // There is one label per kind, made on first use through the reference into the map, so a kind
    // seen again gets the same widget.
    std::map<TkElementKind, QLabel*> editors;
    // Each call is recorded as entered or left, with its kind, log format and object. A null
    // selection is recorded as a leave with no objects.
    std::vector<std::tuple<bool, TkElementKind, TkLogFormat*, TkRadio*>> calls;
    QStackedWidget* const expectedPanel = editor->pnlEditLPItems;
    editor->setElementEditorFactory(
        [&](QStackedWidget* panel, const TkLogFormatTreeSelection* selection) -> QWidget* {
            EXPECT_EQ(panel, expectedPanel);
            if (!selection) {
                calls.emplace_back(false, TkElementKind::LogFormat, nullptr, nullptr);
                return nullptr;
            }
            calls.emplace_back(true, selection->kind, selection->logFormat, selection->object);
            if (selection->kind == TkElementKind::LogFormat)
                return nullptr; // no editor for a log format
            QLabel*& label = editors[selection->kind];
            if (!label)
                label = new QLabel;
            return label;
        });
    // Calls made while the factory was being set are dropped, so each check sees only the calls of
    // its own selection.
    calls.clear();

    using K = TkElementKind;
    // Each row gives a node, the kind it must report and the object its selection must carry. The
    // log format's own node carries the log format.
    const std::vector<std::tuple<TkTreeNode*, K, TkRadio*>> table = {
        {logFormatNode(0), K::LogFormat, logging},
        {categoryNode(0, 0), K::FrameDims, logging->FrameDimContainer()},
        {categoryNode(0, 1), K::CoreDiams, logging->CoreDiamContainer()},
        {categoryNode(0, 2), K::DataMarkers, logging->DataMarkerContainer()},
        {categoryNode(0, 3), K::Templates, logging->TemplateContainer()},
        {categoryNode(0, 3)->GetChild(0), K::Template, logging->TemplateContainer()->Template(0)},
        {categoryNode(0, 4), K::LookupTables, logging->LookupTableContainer()},
        {categoryNode(0, 5), K::MapGrids, logging->MapGridContainer()},
    };
    for (const auto& [node, kind, object] : table) {
        calls.clear();
        select(node);
        // The node before leaves the selection first, then this one enters it.
        ASSERT_FALSE(calls.empty());
        // Only the last call is checked, the entering one for the node just selected.
        const auto& [entered, seenKind, seenLogFormat, seenObject] = calls.back();
        EXPECT_TRUE(entered);
        EXPECT_EQ(seenKind, kind);
        EXPECT_EQ(seenLogFormat, logging);
        EXPECT_EQ(seenObject, object);
        QWidget* shown = editor->pnlEditLPItems->currentWidget();
        // The factory gives nothing for a log format, so the panel falls back to the empty page.
        if (kind == K::LogFormat)
            EXPECT_EQ(shown, editor->TreeSyncer()->EmptyPage());
        else
            EXPECT_EQ(shown, editors[kind]);
    }
    // The panel keeps one page per editor given.
    EXPECT_EQ(editor->pnlEditLPItems->count(), 1 + 7);

    // A selected node that goes away leaves the panel empty and tells the factory.
    calls.clear();
    // Removing Logging removes the selected Map Grids node, which must end in a leave call and the
    // empty page.
    container->RemoveLogFormat(logging);
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(std::get<0>(calls.back()));
    EXPECT_EQ(editor->pnlEditLPItems->currentWidget(), editor->TreeSyncer()->EmptyPage());

    // A factory that is replaced is told to let go first.
    select(categoryNode(0, 0));
    calls.clear();
    // Replacing the factory first calls the old one once with no selection. After the removal, the
    // selected node is Mapping's Frames node.
    editor->setElementEditorFactory(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(std::get<0>(calls.back()));
    EXPECT_EQ(editor->pnlEditLPItems->currentWidget(), editor->TreeSyncer()->EmptyPage());
}

TEST_F(TreeEditorTest, TheElementEditorsShowBesideTheTree)
{
    makeTwoLogFormats();
    bind();
    TkLogFormat* logging = container->LogFormat(0);
    auto panelShown = [&]() {
        // dynamic_cast gives null when the current page is not an element editor panel, so each
        // ASSERT_NE checks that the panel is shown.
        return dynamic_cast<TkElementEditorPanel*>(editor->pnlEditLPItems->currentWidget());
    };
    select(categoryNode(0, 0));
    ASSERT_NE(panelShown(), nullptr);
    // The Frames category shows the panel's frame list for Logging.
    EXPECT_EQ(panelShown()->VisibleEditor(), panelShown()->FrameListDisplay());
    EXPECT_EQ(panelShown()->LogFormat(), logging);
    select(categoryNode(0, 3)->GetChild(0));
    ASSERT_NE(panelShown(), nullptr);
    // A template node switches the same panel to its template editor on that template.
    EXPECT_EQ(panelShown()->VisibleEditor(), panelShown()->TemplateEdit());
    EXPECT_EQ(panelShown()->Template(), logging->TemplateContainer()->Template(0));
    select(categoryNode(0, 5));
    ASSERT_NE(panelShown(), nullptr);
    auto* mapGrids = dynamic_cast<Tfrm_MapGridListDisplay*>(panelShown()->VisibleEditor());
    ASSERT_NE(mapGrids, nullptr);
    EXPECT_EQ(mapGrids, panelShown()->MapGridListDisplay());
    EXPECT_EQ(mapGrids->MapGridContainer(), logging->MapGridContainer());
    // The map grid list is bound to Logging's container, and its syncer holds one entry per grid.
    EXPECT_EQ(mapGrids->MGSyncer()->Count(), logging->MapGridContainer()->Count());
    // A log format itself has no editor: the quiet hint shows.
    select(logFormatNode(1));
    EXPECT_EQ(editor->pnlEditLPItems->currentWidget(), editor->TreeSyncer()->EmptyPage());
}

TEST_F(TreeEditorTest, AFreedContainerEmptiesTheTree)
{
    makeTwoLogFormats();
    bind();
    select(categoryNode(0, 3)->GetChild(0));
    // The container is freed while it is bound and while a template is selected.
    container.reset();
    EXPECT_EQ(root()->GetChildCount(), 0);
    EXPECT_EQ(editor->LogFormatContainer(), nullptr);
    EXPECT_TRUE(tree()->SelectedNodes().isEmpty());
    editor->updateActions();
    // With no container, there is nothing to add a log format to.
    EXPECT_FALSE(editor->actnAddLogFormat->isEnabled());
}

// --- exporting one log format ---------------------------------------------------------------

TEST(LogFormatExportName, ReplacesOnlyTheExportEndings)
{
    using T = TkLogFormatFileType;
    // Only a ".xlsx" or ".xml" ending, in any case, is replaced. Any other ending, like ".2" or
    // ".LogFormats", stays and gets the chosen ending appended, and dots in folder names are left
    // alone.
    const std::vector<std::tuple<QString, T, QString>> table = {
        {"Logging v1.2", T::Workbook, "Logging v1.2.xlsx"},
        {"Logging v1.2", T::XML, "Logging v1.2.xml"},
        {"/data/Logging.xlsx", T::XML, "/data/Logging.xml"},
        {"/data/Logging.XML", T::Workbook, "/data/Logging.xlsx"},
        {"/data/Logging.xml", T::XML, "/data/Logging.xml"},
        {"/data/Logging.LogFormats", T::Workbook, "/data/Logging.LogFormats.xlsx"},
        {"/data/v2.0/Logging", T::XML, "/data/v2.0/Logging.xml"},
    };
    for (const auto& [chosen, type, expected] : table)
        EXPECT_EQ(kLogFormatExportFileName(chosen, type), expected) << chosen.toStdString();
}

// The proposed name is one file name, never a path into folders.
TEST(LogFormatExportName, ProposesTheNameWithoutCharactersAFileNameCannotHold)
{
    // Slashes, backslashes, the characters : * ? " < > |, tabs and newlines each become "_". ".."
    // becomes "__", while ".hidden" keeps its dot and an empty name stays empty.
    const std::vector<std::pair<QString, QString>> table = {
        {"Site 3/North", "Site 3_North"},
        {"Logging v1.2", "Logging v1.2"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {QStringLiteral("Tab\tand\nline"), "Tab_and_line"},
        {"..", "__"},
        {".hidden", ".hidden"},
        {"", ""},
    };
    for (const auto& [name, expected] : table)
        EXPECT_EQ(kLogFormatExportProposedName(name), expected) << name.toStdString();
}

TEST_F(TreeEditorTest, ExportProposesAFileNameOfTheLogFormatsName)
{
    makeTwoLogFormats();
    bind();
    container->LogFormat(0)->setName(QStringLiteral("Site 3/North"));
    select(logFormatNode(0));
    // Cancelling the file prompt still records the request, so the proposed name can be checked
    // without writing anything.
    prompts.cancelFile();
    editor->actnExportLogFormat->trigger();
    // The slash in the name became an underscore.
    EXPECT_EQ(prompts.lastQuestion().file.fileName, QStringLiteral("Site 3_North"));
}

TEST_F(TreeEditorTest, ExportWritesTheChosenTypeUnderTheSettledName)
{
    makeTwoLogFormats();
    bind();
    struct Written {
        QString writer;
        QString fileName;
        const TkLogFormat* logFormat;
    };
    std::vector<Written> written;
    // The writers are global, so they are saved here and put back at the end of the test.
    const TkLogFormatFileWriters saved = kLogFormatFileWriters();
    // Both writers only record which writer ran, the file name and the log format they were given.
    kLogFormatFileWriters().writeWorkbook = [&written](const TkLogFormat& lf, const QString& f) {
        written.push_back({QStringLiteral("workbook"), f, &lf});
    };
    kLogFormatFileWriters().writeXML = [&written](const TkLogFormat& lf, const QString& f) {
        written.push_back({QStringLiteral("xml"), f, &lf});
    };
    testsupport::TempFolder folder;
    container->LogFormat(0)->setName(QStringLiteral("Logging v1.2"));
    select(logFormatNode(0));

    // Type 0 is the Excel type, so ".xlsx" is appended to "Logging v1.2", because ".2" is not an
    // export ending.
    prompts.answerFile(folder.file(QStringLiteral("Logging v1.2")), 0);
    editor->actnExportLogFormat->trigger();
    const Prompts::FileRequest request = prompts.lastQuestion().file;
    EXPECT_EQ(request.fileName, QStringLiteral("Logging v1.2"));
    // The offered types come in a fixed order: index 0 is Excel and index 1 is XML.
    EXPECT_EQ(request.types, QList<Prompts::FileType>(
                                 {{QStringLiteral("Excel Files *.xlsx"), QStringLiteral("*.xlsx")},
                                  {QStringLiteral("XML Files *.xml"), QStringLiteral("*.xml")}}));
    EXPECT_EQ(request.selectedType, 0);

    // The typed ".xlsx" with the XML type chosen is replaced, so "Logging.xlsx" is written as
    // "Logging.xml".
    prompts.answerFile(folder.file(QStringLiteral("Logging.xlsx")), 1);
    editor->actnExportLogFormat->trigger();
    // Cancel writes nothing, so two writes are recorded.
    prompts.cancelFile();
    editor->actnExportLogFormat->trigger();

    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].writer, QStringLiteral("workbook"));
    EXPECT_EQ(written[0].fileName, folder.file(QStringLiteral("Logging v1.2.xlsx")));
    EXPECT_EQ(written[0].logFormat, container->LogFormat(0));
    EXPECT_EQ(written[1].writer, QStringLiteral("xml"));
    EXPECT_EQ(written[1].fileName, folder.file(QStringLiteral("Logging.xml")));

    // A file of the settled name is replaced only when the user agrees; No asks again.
    QFile existing(folder.file(QStringLiteral("Old.xml")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // One trigger takes four answers. "Old" settles to the existing "Old.xml", No brings back the
    // file prompt, the same name is chosen again, and Yes lets the file be written.
    prompts.answerFile(folder.file(QStringLiteral("Old")), 1);
    prompts.answerNo();
    prompts.answerFile(folder.file(QStringLiteral("Old")), 1);
    prompts.answerYes();
    editor->actnExportLogFormat->trigger();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2].fileName, folder.file(QStringLiteral("Old.xml")));
    // The last yes/no question names the settled file.
    EXPECT_EQ(prompts.questionsOf(ScriptedPrompts::Kind::YesNo).last().text,
              QStringLiteral("Old.xml already exists.\nDo you want to replace it?"));

    kLogFormatFileWriters() = saved;
}

TEST(LogFormatExport, ChoosesTheWriterByTheLowerCasedExtension)
{
    // The writers are saved and restored because kLogFormatFileWriters is shared by every test.
    const TkLogFormatFileWriters saved = kLogFormatFileWriters();
    QStringList calls;
    kLogFormatFileWriters().writeWorkbook = [&calls](const TkLogFormat&, const QString& f) {
        calls << QStringLiteral("workbook ") + f;
    };
    kLogFormatFileWriters().writeXML = [&calls](const TkLogFormat&, const QString& f) {
        calls << QStringLiteral("xml ") + f;
    };
    TkLogFormat logFormat;
    for (const char* name : {"a.xlsx", "b.XLSX", "c.xml", "d.xlsx.bak", "e"})
        kExportLogFormatToFile(logFormat, QString::fromLatin1(name));
    // The lower-cased last extension decides. ".XLSX" goes to the workbook writer, while
    // "d.xlsx.bak" ends in ".bak" and "e" has no extension, so both go to the XML writer.
    EXPECT_EQ(calls, QStringList({"workbook a.xlsx", "workbook b.XLSX", "xml c.xml",
                                  "xml d.xlsx.bak", "xml e"}));
    kLogFormatFileWriters() = saved;

    // The program's own XML writer is in place.
    testsupport::TempFolder folder;
    logFormat.setName(QStringLiteral("Logging v1.2"));
    const QString xml = folder.file(QStringLiteral("Logging v1.2.xml"));
    // With the saved writers back, the program's XML writer runs and the file holds the log
    // format's name.
    kExportLogFormatToFile(logFormat, xml);
    EXPECT_TRUE(testsupport::readFile(xml).contains("Logging v1.2"));

    // Without writers, exporting raises instead of pretending to have written.
    kLogFormatFileWriters() = {};
    EXPECT_THROW(kExportLogFormatToFile(logFormat, QStringLiteral("f.xml")), EkException);
    kLogFormatFileWriters() = saved;
}

// --- drag and drop ------------------------------------------------------------------------

namespace {

// Every drop test starts with the two log formats bound and the editor shown, so rows have real
// positions. logging and mapping keep the two formats for the tests.
class TreeDropTest : public TreeEditorTest {
protected:
    void SetUp() override
    {
        TreeEditorTest::SetUp();
        makeTwoLogFormats();
        bind();
        editor->show();
        logging = container->LogFormat(0);
        mapping = container->LogFormat(1);
    }
    void TearDown() override
    {
        editor->hide();
        TreeEditorTest::TearDown();
    }

    QPoint centreOf(TkTreeNode* node) const
    {
        // visualRect is in viewport coordinates, the same coordinates as the events sent to the
        // viewport.
        return editor->VirtualStringTree1->visualRect(tree()->IndexOf(node)).center();
    }
    QPoint topEdgeOf(TkTreeNode* node) const
    {
        // A point one pixel below the row's top edge and 20 pixels in, near the edge rather than
        // in the middle. The tests expect a drop there to be refused.
        return editor->VirtualStringTree1->visualRect(tree()->IndexOf(node)).topLeft() +
               QPoint(20, 1);
    }

    // Sends a drag over the point and drops there; true when the drag was accepted
    // over it. The drop itself is always sent, as a careless drag source might.
    bool dragAndDrop(const QMimeData& data, const QPoint& at)
    {
        QWidget* viewport = editor->VirtualStringTree1->viewport();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        // Acceptance is taken from the move event, before the drop is sent.
        const bool accepted = move.isAccepted();
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        // Runs anything the drop queued before the caller checks the model.
        QCoreApplication::processEvents();
        return accepted;
    }

    std::unique_ptr<QMimeData> dragOf(const TkPersistent* element) const
    {
        // The drag names Logging as its source, and the caller owns the mime data.
        return std::unique_ptr<QMimeData>(kMakeElementMimeData(element, logging));
    }

    TkLogFormat* logging = nullptr;
    TkLogFormat* mapping = nullptr;
};

} // namespace

TEST_F(TreeDropTest, AnElementDroppedOnAnotherLogFormatIsCopiedThereOnce)
{
    TkDataMarker* marker = logging->DataMarkerContainer()->DataMarker(0);
    const auto data = dragOf(marker);
    // A drop on Mapping's node copies the marker there.
    EXPECT_TRUE(dragAndDrop(*data, centreOf(logFormatNode(1))));
    ASSERT_EQ(mapping->DataMarkerContainer()->Count(), 1);
    // The copy keeps the marker's GUID but is a separate object.
    EXPECT_EQ(mapping->DataMarkerContainer()->DataMarker(0)->IDGUID(), marker->IDGUID());
    EXPECT_NE(mapping->DataMarkerContainer()->DataMarker(0), marker);
    EXPECT_EQ(categoryNode(1, 2)->Caption(), QStringLiteral("Data Markers (1)"));

    // A second drop adds nothing, nor does a drop on the log format it came from.
    EXPECT_TRUE(dragAndDrop(*data, centreOf(logFormatNode(1))));
    // The drag is still accepted over both nodes; only the copy is skipped.
    EXPECT_TRUE(dragAndDrop(*data, centreOf(logFormatNode(0))));
    EXPECT_EQ(mapping->DataMarkerContainer()->Count(), 1);
    EXPECT_EQ(logging->DataMarkerContainer()->Count(), 1);
}

TEST_F(TreeDropTest, EveryKindOfElementGoesIntoItsOwnContainer)
{
    // Each element is paired with the index of the category it belongs to.
    const std::vector<std::pair<TkPersistent*, int>> elements = {
        {logging->FrameDimContainer()->Frame(1), 0},
        {logging->CoreDiamContainer()->CoreDiam(0), 1},
        {logging->LookupTableContainer()->Table(0), 4},
    };
    for (const auto& [element, category] : elements)
        EXPECT_TRUE(dragAndDrop(*dragOf(element), centreOf(logFormatNode(1))));
    // Logging's second frame becomes Mapping's first.
    EXPECT_EQ(mapping->FrameDimContainer()->Frame(0)->IDGUID(),
              logging->FrameDimContainer()->Frame(1)->IDGUID());
    EXPECT_EQ(mapping->CoreDiamContainer()->Count(), 1);
    EXPECT_EQ(mapping->LookupTableContainer()->Count(), 1);

    // A template brings its data marker along.
    TkTemplate* joints = logging->TemplateContainer()->Template(0);
    // Mapping had no marker before this drop, so the template must bring its own.
    EXPECT_TRUE(dragAndDrop(*dragOf(joints), centreOf(logFormatNode(1))));
    ASSERT_EQ(mapping->TemplateContainer()->Count(), 1);
    EXPECT_EQ(mapping->TemplateContainer()->Template(0)->IDGUID(), joints->IDGUID());
    EXPECT_EQ(mapping->DataMarkerContainer()->Count(), 1);
    EXPECT_EQ(captionsOf(categoryNode(1, 3)), QStringList({QStringLiteral("Joints")}));
}

TEST_F(TreeDropTest, OnlyALogFormatNodeTakesADrop)
{
    const auto data = dragOf(logging->DataMarkerContainer()->DataMarker(0));
    // A category node of Logging, where the drag came from, refuses it.
    EXPECT_FALSE(dragAndDrop(*data, centreOf(categoryNode(0, 2))));
    logFormatNode(1)->SetExpanded(true);
    // Mapping is expanded so its categories have rows, and they refuse the drag too.
    EXPECT_FALSE(dragAndDrop(*data, centreOf(categoryNode(1, 2))));
    EXPECT_FALSE(dragAndDrop(*data, topEdgeOf(logFormatNode(1))));
    // A point two pixels above the viewport's bottom edge.
    EXPECT_FALSE(
        dragAndDrop(*data, QPoint(10, editor->VirtualStringTree1->viewport()->height() - 2)));
    // None of the refused drops added anything.
    EXPECT_EQ(mapping->DataMarkerContainer()->Count(), 0);
    EXPECT_EQ(logging->DataMarkerContainer()->Count(), 1);
}

TEST_F(TreeDropTest, AnythingThatIsNotOneOfOurLiveElementsIsIgnored)
{
    const QPoint target = centreOf(logFormatNode(1));
    QMimeData text;
    // Plain text is not the element mime type, even when it reads like an element.
    text.setText(QStringLiteral("TkDataMarker 1 -"));
    EXPECT_FALSE(dragAndDrop(text, target));

    // Our type, but not well formed.
    for (const char* payload :
         {"", "TkDataMarker", "TkDataMarker;x;", "TkDataMarker;0;", "TkNothing;5;",
          "TkDataMarker;5;not-a-guid", "TkDataMarker;5;;extra"}) {
        // Each payload of the element mime type is malformed in one way: empty or missing fields,
        // a serial that is not a number or is 0, an unknown kind, a bad GUID, or an extra field.
        QMimeData broken;
        broken.setData(QString::fromLatin1(kElementMimeType), QByteArray(payload));
        EXPECT_FALSE(dragAndDrop(broken, target)) << payload;
    }

    // The serial of a log format, or of an element of another kind than named.
    TkDataMarker* marker = logging->DataMarkerContainer()->DataMarker(0);
    QMimeData wrongKind;
    // A marker's serial named as a frame. Acceptance is not checked here; the final counts show
    // that nothing was added.
    wrongKind.setData(QString::fromLatin1(kElementMimeType),
                      QStringLiteral("TkFrameDim;%1;").arg(marker->serial()).toUtf8());
    dragAndDrop(wrongKind, target);
    QMimeData logFormat;
    // A log format's serial named as a marker.
    logFormat.setData(QString::fromLatin1(kElementMimeType),
                      QStringLiteral("TkDataMarker;%1;").arg(logging->serial()).toUtf8());
    dragAndDrop(logFormat, target);

    // An element freed since the drag began.
    const auto stale = dragOf(logging->FrameDimContainer()->Frame(0));
    // The frame is removed after its drag data was made, so the serial no longer finds it.
    logging->FrameDimContainer()->RemoveFrame(logging->FrameDimContainer()->Frame(0));
    dragAndDrop(*stale, target);

    // Nothing reached Mapping, and no log format was added.
    EXPECT_EQ(mapping->DataMarkerContainer()->Count(), 0);
    EXPECT_EQ(mapping->FrameDimContainer()->Count(), 0);
    EXPECT_EQ(container->Count(), 2);
    // A log format itself gives no drag data.
    EXPECT_EQ(kMakeElementMimeData(logging, nullptr), nullptr);
}
