// Every dialog, list and card shows its labels and column headings whole in the
// default font: nothing cut off at the edge of its control.
#include "editor/tfrm_core_diam_list_display.h"
#include "editor/tfrm_data_marker_edit.h"
#include "editor/tfrm_frame_list_display.h"
#include "editor/tfrm_lookup_table_edit.h"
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

#include <memory>

using namespace edtest;

namespace {

void expectWhole(const QWidget* aWindow, const QString& aState = QString())
{
    const QStringList clipped = clippedTexts(aWindow);
    EXPECT_TRUE(clipped.isEmpty())
        << aWindow->metaObject()->className() << " " << aState.toStdString() << ":\n  "
        << clipped.join(QStringLiteral("\n  ")).toStdString();
}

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
