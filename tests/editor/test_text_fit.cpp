// Every dialog, list and card shows its labels and column headings whole in the
// default font: nothing cut off at the edge of its control. A name as long as users
// give them shows whole, or shortened with all of it in its tooltip, and never
// widens its panel beyond the window nor pushes a tool-bar button out of reach.
#include "editor/controls/scripted_prompts.h"
#include "editor/controls/tk_elided_label.h"
#include "editor/editor_test_support.h"
#include "editor/tfrm_core_diam_list_display.h"
#include "editor/tfrm_data_marker_edit.h"
#include "editor/tfrm_frame_list_display.h"
#include "editor/tfrm_log_format_edit.h"
#include "editor/tfrm_lookup_table_edit.h"
#include "editor/tfrm_main.h"
#include "editor/tfrm_map_grid_edit.h"
#include "editor/tfrm_template_column_edit.h"
#include "editor/tfrm_template_edit.h"
#include "editor/tfrm_template_edit_small.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template.h"
#include "maths/rk_vector.h"

#include "editor_dialogs_support.h"
#include "text_fit_support.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>

#include <functional>
#include <memory>
#include <vector>

using namespace edtest;

namespace {

void expectWhole(const QWidget* aWindow, const QString& aState = QString())
{
    const QStringList clipped = clippedTexts(aWindow);
    EXPECT_TRUE(clipped.isEmpty())
        << aWindow->metaObject()->className() << " " << aState.toStdString() << ":\n  "
        << clipped.join(QStringLiteral("\n  ")).toStdString();
}

// A name of the model as users give them: a short one, and one of 60 characters or more.
struct Name {
    QString shortName;
    QString longName;
    std::function<void(const QString&)> set;
};

const QString kLongMarkerName =
    QStringLiteral("Lithology and alteration of the host rock, logged per interval");

// The main window on the central file holding one log format with an element of each
// kind: a frame, a core, a data marker, a template of it with a column of a lookup
// table, and a map grid. Frames, cores and table values, which the user names when
// making them, have long names; the others' names change between short and long.
class NamesWindow {
public:
    NamesWindow()
    {
        window.FormActivate();
        TkLogFormat* logFormat = container()->AddLogFormat(QStringLiteral("Logging"));
        logFormat->FrameDimContainer()->AddFrame(
            QStringLiteral("Standard three-row HQ core tray, as photographed on the bench"), 1.5,
            0.3, 0.0955);
        logFormat->CoreDiamContainer()->AddCoreDiam(
            QStringLiteral("HQ3 triple-tube core from the diamond rigs of the 2019 season"),
            0.0635);
        marker = logFormat->DataMarkerContainer()->AddDataMarker(QStringLiteral("Lithology"), 4);
        aTemplate = logFormat->TemplateContainer()->AddTemplate(QStringLiteral("Rocks"), marker);
        column = aTemplate->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr);
        TkLookupTable* table =
            logFormat->LookupTableContainer()->AddTable(QStringLiteral("Rock types"));
        table->AddTableValue(
            QStringLiteral("GR-MCG-FP"),
            QStringLiteral("Granite, medium to coarse grained, with feldspar phenocrysts"));
        column->setLookupTable(table);
        TkMapGrid* grid = logFormat->MapGridContainer()->AddMapGrid(QStringLiteral("Mine Grid"),
                                                                    Vect(1000.0, 2000.0, 0.0), 0.5);
        names = {
            {logFormat->Name(),
             QStringLiteral("Northern tenements exploration drilling, logging standard 2019"),
             [logFormat](const QString& aName) { logFormat->setName(aName); }},
            {marker->Name(), kLongMarkerName,
             [this](const QString& aName) { marker->setName(aName); }},
            {aTemplate->Name(),
             QStringLiteral("Lithology and alteration logs of the northern tenement holes"),
             [this](const QString& aName) { aTemplate->setName(aName); }},
            {column->Name(),
             QStringLiteral("Dominant alteration mineral assemblage seen in each interval"),
             [this](const QString& aName) { column->setName(aName); }},
            {table->Name(),
             QStringLiteral("Rock types from the 2019 regional mapping programme, revised"),
             [table](const QString& aName) { table->setName(aName); }},
            {grid->Name(),
             QStringLiteral("Local mine grid of the northern tenements, rotated to strike"),
             [grid](const QString& aName) { grid->setName(aName); }},
        };
    }

    void setNames(bool aLong) const
    {
        for (const Name& name : names)
            name.set(aLong ? name.longName : name.shortName);
        QCoreApplication::processEvents();
    }

    Tfrm_LogFormatEdit* editor() const { return window.LogFormatEditor(); }
    TkLogFormatContainer* container() const
    {
        return window.ProjectContainer()->Project()->LogFormatContainer();
    }
    TkTreeNode* logFormatNode() const
    {
        return editor()->TreeSyncer()->Tree()->RootNode()->GetChild(0);
    }
    // Category nodes: 0 Frames, 1 Cores, 2 Data Markers, 3 Templates, 4 Lookup Tables,
    // 5 Map Grids.
    TkTreeNode* categoryNode(int aCategory) const { return logFormatNode()->GetChild(aCategory); }
    TkTreeNode* templateNode() const { return categoryNode(3)->GetChild(0); }
    void select(TkTreeNode* aNode) const
    {
        aNode->SetSelected(true);
        QCoreApplication::processEvents();
    }
    // The window at its size as it opened (0 x 0), or at aSize.
    void showAt(QSize aSize)
    {
        if (!aSize.isEmpty()) {
            window.setWindowState(Qt::WindowNoState);
            window.resize(aSize);
        }
        window.show();
        QCoreApplication::processEvents();
    }

    DataFolderScope data;
    ScriptedPrompts prompts;
    PromptsScope scope{prompts};
    Tfrm_Main window;
    TkDataMarker* marker = nullptr;
    TkTemplate* aTemplate = nullptr;
    TkTemplateColumn* column = nullptr;
    std::vector<Name> names;
};

} // namespace

// At the size a dialog opens with, and at the least size it can be given.
TEST(TextFit, DialogsShowTheirTextsWhole)
{
    for (const EditorDialog& editorDialog : editorDialogs()) {
        const std::unique_ptr<QDialog> dialog = editorDialog.make();
        showSettled(dialog.get());
        expectWhole(dialog.get(), QStringLiteral("as opened"));
        dialog->resize(1, 1);
        QCoreApplication::processEvents();
        expectWhole(dialog.get(), QStringLiteral("at its least size"));
        dialog->hide();
    }
}

TEST(TextFit, ListsShowTheirHeadingsWhole)
{
    TkLogFormat logFormat;
    TkLookupTable* table = logFormat.LookupTableContainer()->AddTable(QStringLiteral("Rock"));
    table->AddTableValue(QStringLiteral("GR"), QStringLiteral("Granite"));

    Tfrm_FrameListDisplay frames;
    frames.setFrameDimContainer(logFormat.FrameDimContainer());
    Tfrm_CoreDiamListDisplay cores;
    cores.setCoreDiamContainer(logFormat.CoreDiamContainer());
    Tfrm_LookupTableEdit tableCard;
    tableCard.setLookupTable(table);
    for (QWidget* list : std::initializer_list<QWidget*>{&frames, &cores, &tableCard}) {
        list->resize(list->width(), 300);
        showSettled(list);
        expectWhole(list);
    }
}

// Each card in every state whose texts are fixed: all data types, all column types.
TEST(TextFit, CardsShowTheirTextsWhole)
{
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    TkDataMarker* marker = markers->AddDataMarker(QStringLiteral("Joints"), 1);
    TkTemplate* aTemplate =
        logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Joints"), marker);
    TkTemplateColumn* column =
        aTemplate->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Infill"), nullptr);
    TkMapGridContainer* grids = logFormat.MapGridContainer();
    grids->AddMapGrid(QStringLiteral("Mine Grid"), Vect(1000.0, 2000.0, 0.0), 0.5);

    Tfrm_DataMarkerEdit markerCard;
    markerCard.setDataMarker(marker);
    showSettled(&markerCard);
    for (int type = 1; type <= 8; ++type) {
        TkDataMarker* typed = markers->AddDataMarker(QStringLiteral("Marker"),
                                                     static_cast<TkDataMarker::TkDataType>(type));
        markerCard.setDataMarker(typed);
        expectWhole(&markerCard, TkDataMarker::DataTypeToString(typed->DataType()));
    }

    Tfrm_TemplateColumnEdit columnCard;
    columnCard.setTemplate(aTemplate);
    showSettled(&columnCard);
    for (int type = 0; type < TkTemplateColumn::kAutomaticTypeCount; ++type) {
        column->setAutomaticType(static_cast<TkTemplateColumn::TkAutomaticType>(type));
        columnCard.setColumn(column);
        QCoreApplication::processEvents();
        expectWhole(&columnCard, TkTemplateColumn::AutoTypeToString(column->AutomaticType()));
    }

    Tfrm_TemplateEditSmall templateCard;
    showSettled(&templateCard);
    expectWhole(&templateCard, QStringLiteral("without template"));

    Tfrm_MapGridEdit gridCard;
    gridCard.setMapGridContainer(grids);
    gridCard.setMapGrid(grids->MapGrid(1));
    showSettled(&gridCard);
    expectWhole(&gridCard);

    Tfrm_TemplateEdit templateEditor;
    templateEditor.setTemplate(aTemplate);
    templateEditor.resize(800, 400);
    showSettled(&templateEditor);
    expectWhole(&templateEditor);
}

TEST(TextFit, ALongMarkerNameLeavesTheTemplateEditorsToolBarInReachAt800x600)
{
    NamesWindow names;
    names.showAt(QSize(800, 600));
    names.select(names.logFormatNode());
    const int treeWidth = names.editor()->Panel1->width();
    names.marker->setName(kLongMarkerName);
    names.select(names.templateNode());

    const auto* editor = names.window.findChild<Tfrm_TemplateEdit*>();
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_EQ(unreachableButtons(&names.window), QStringList());
    EXPECT_EQ(names.editor()->Panel1->width(), treeWidth) << "the tree panel kept its width";
    EXPECT_EQ(editor->lblDMName->text(), kLongMarkerName);
    EXPECT_EQ(editor->lblDMName->toolTip(), kLongMarkerName);
    expectWhole(editor);
    names.window.hide();
}

// A card shows the name of an element it follows whole or shortened, with the whole
// name in the tooltip, whatever name the element had when the card was made.
TEST(TextFit, CardsShowTheNamesTheyFollowWholeOrInTheirTooltips)
{
    TkLogFormat logFormat;
    TkDataMarker* marker =
        logFormat.DataMarkerContainer()->AddDataMarker(QStringLiteral("Lithology"), 4);
    TkTemplate* aTemplate =
        logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Rocks"), marker);
    TkTemplateColumn* column =
        aTemplate->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Rock"), nullptr);
    TkLookupTable* table = logFormat.LookupTableContainer()->AddTable(QStringLiteral("Rocks"));
    column->setLookupTable(table);

    Tfrm_TemplateEditSmall templateCard;
    templateCard.setTemplate(aTemplate);
    Tfrm_TemplateColumnEdit columnCard;
    columnCard.setTemplate(aTemplate);
    columnCard.setColumn(column);
    struct Case {
        const char* what;
        QWidget* card;
        TkElidedLabel* label;
        std::function<void(const QString&)> rename;
        QString longName;
    };
    const Case cases[] = {
        {"template card: data marker", &templateCard, templateCard.lblDataMarkerName,
         [marker](const QString& aName) { marker->setName(aName); }, kLongMarkerName},
        {"column card: lookup table", &columnCard, columnCard.lblLookupTableName,
         [table](const QString& aName) { table->setName(aName); },
         QStringLiteral("Rock types from the 2019 regional mapping programme")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showSettled(c.card);
        const QSize size = c.card->size();
        for (const QString& name : {c.longName, QStringLiteral("Rocks"), c.longName}) {
            c.rename(name);
            QCoreApplication::processEvents();
            EXPECT_EQ(c.label->text(), name);
            EXPECT_EQ(c.label->toolTip(), name);
            const QString shown = c.label->ShownText();
            EXPECT_TRUE(name == c.longName ? shown.endsWith(QChar(0x2026)) : shown == name)
                << shown.toStdString();
            expectWhole(c.card, name);
            EXPECT_EQ(c.card->size(), size) << "the card keeps its size in its list";
        }
        c.card->hide();
    }
}

// Every name at 60 characters or more, given before its editor shows and while it
// shows, with each node of the tree selected in turn, with the window as it opens and
// at 800 x 600: the texts show whole or shortened with their tooltips, every tool-bar
// button is in reach and the tree keeps its width.
TEST(TextFit, LongNamesKeepEveryEditorInTheWindow)
{
    NamesWindow names;
    for (const Name& name : names.names)
        ASSERT_GE(name.longName.size(), 60) << name.longName.toStdString();
    const std::vector<std::pair<const char*, std::function<TkTreeNode*()>>> nodes = {
        {"log format", [&] { return names.logFormatNode(); }},
        {"frames", [&] { return names.categoryNode(0); }},
        {"cores", [&] { return names.categoryNode(1); }},
        {"data markers", [&] { return names.categoryNode(2); }},
        {"templates", [&] { return names.categoryNode(3); }},
        {"one template", [&] { return names.templateNode(); }},
        {"lookup tables", [&] { return names.categoryNode(4); }},
        {"map grids", [&] { return names.categoryNode(5); }},
    };
    for (const QSize size : {QSize(), QSize(800, 600)}) {
        names.showAt(size);
        names.setNames(false);
        names.select(names.logFormatNode());
        const int treeWidth = names.editor()->Panel1->width();
        for (const auto& [what, node] : nodes) {
            for (const bool longBefore : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << what << (longBefore ? ", long before" : ", long while shown")
                             << " at " << names.window.width() << " x " << names.window.height());
                names.setNames(longBefore);
                names.select(names.logFormatNode());
                names.select(node());
                names.setNames(true);
                expectWhole(&names.window, QString::fromLatin1(what));
                EXPECT_EQ(unreachableButtons(&names.window), QStringList());
                EXPECT_EQ(names.editor()->Panel1->width(), treeWidth);
                const QWidget* editors = names.editor()->pnlEditLPItems;
                EXPECT_LE(editors->mapTo(&names.window, QPoint(editors->width(), 0)).x(),
                          names.window.width())
                    << "the editor ends inside the window";
            }
        }
    }
    names.window.hide();
}

// The dialogs that offer the names show their texts whole and stay on an 800 x 600
// screen.
TEST(TextFit, DialogsOfferingLongNamesFitTheScreen)
{
    NamesWindow names;
    names.setNames(true);
    TkLogFormat* logFormat = names.container()->LogFormat(0);
    Tfrm_TemplateAdd templateAdd;
    templateAdd.setDataMarkerContainer(logFormat->DataMarkerContainer());
    Tfrm_TemplateColumnAdd columnAdd;
    columnAdd.setTemplate(names.aTemplate);
    Tfrm_TemplateColAssignLTable assign;
    assign.setLookupTableContainer(logFormat->LookupTableContainer());
    assign.setTemplateColumn(names.column);
    Tfrm_LogFormatMerge merge;
    merge.setLogFormatContainer(names.container());
    Tfrm_ExportLogFormats exportDialog;
    exportDialog.setLFContainer(names.container());
    for (QDialog* dialog : std::initializer_list<QDialog*>{&templateAdd, &columnAdd, &assign,
                                                           &merge, &exportDialog}) {
        showSettled(dialog);
        expectWhole(dialog);
        EXPECT_LE(dialog->frameGeometry().width(), 800) << dialog->metaObject()->className();
        dialog->hide();
    }
}
