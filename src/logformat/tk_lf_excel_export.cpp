/*
 * Writes a log format into a TkExcelExporter workbook one sheet at a time: a cover sheet, a
 * lookup-table sheet, then one sheet per template. Each cover section writes a heading cell, a row
 * of column headings, one row per item and a closing empty row, all through the writer's moving
 * cursor. finishSheet fits the columns and steps to the next sheet. IncrementActiveSheet wraps
 * after the last sheet, so the sheet count is checked before writing begins, and the three export
 * steps must run in the order SheetsNeeded counts.
 */
#include "logformat/tk_lf_excel_export.h"

#include "logformat/tk_log_format.h"

namespace {

// Enough for every section written here; the widest is the map-grid table with five columns.
constexpr int kColumnsToFit = 12;
// This is 180/π. A convergence of 0.5 rad becomes 28.648 degrees, shown with one decimal as 28.6.
constexpr double kDegreesPerRadian = 57.29577951308232;

// Uses the same words as the XML export's boolean attributes.
QString trueFalse(bool aValue)
{
    return aValue ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

TkLogFormatExcelExporter::TkLogFormatExcelExporter(const TkLogFormat* aLogFormat)
    : fLogFormat(aLogFormat)
{
    if (!fLogFormat)
        throw EkInvalidPointer(QStringLiteral("Log format not assigned"));
}

int TkLogFormatExcelExporter::SheetsNeeded() const
{
    // For example, three templates need five sheets.
    return fLogFormat->TemplateContainer()->Count() + 2;
}

void TkLogFormatExcelExporter::ExportLogFormat()
{
    if (!fExporter)
        throw EkInvalidPointer(QStringLiteral("Workbook writer not assigned"));
    // With too few sheets the last ones would wrap round and overwrite the first.
    if (fExporter->XlsFile().SheetCount() < SheetsNeeded())
        throw EkExcelExport(QStringLiteral("The workbook has %1 sheets; the log format needs %2.")
                                .arg(fExporter->XlsFile().SheetCount())
                                .arg(SheetsNeeded()));
    // setActiveSheet also puts the cursor on row 1, column 1, so a writer used before still starts
    // at the top of the cover sheet.
    fExporter->setActiveSheet(1);
    exportCoverPage();
    exportLookupTables();
    exportTemplates();
}

void TkLogFormatExcelExporter::finishSheet()
{
    // Columns are fitted before the move because AutoFitColumns works on the active sheet. After
    // the last template the active sheet wraps back to sheet 1, and nothing more is written there.
    fExporter->AutoFitColumns(kColumnsToFit);
    fExporter->IncrementActiveSheet();
}

// ---- Cover sheet -------------------------------------------------------------------------------

void TkLogFormatExcelExporter::exportCoverPage()
{
    // setSheetName cuts names to 31 code units, so the prefix leaves 25 for the log-format name. A
    // clashing name gets a number suffix.
    fExporter->setSheetName(QStringLiteral("Log - ") + fLogFormat->Name());
    // The sheet title leaves one empty row before the first section.
    fExporter->WriteSheetTitle(QStringLiteral("Log Format - ") + fLogFormat->Name());
    exportFrames();
    exportCores();
    exportDataMarkers();
    exportLookupTableSummary();
    exportTemplateSummary();
    exportMapGrids();
    finishSheet();
}

void TkLogFormatExcelExporter::exportFrames()
{
    TkExcelExporter& x = *fExporter;
    x.WriteColTitle(QStringLiteral("Frames"));
    x.NextLine();
    x.WriteColTitle(QStringLiteral("Name"));
    x.WriteColTitle(QStringLiteral("Length (mm)"));
    x.WriteColTitle(QStringLiteral("Width (mm)"));
    x.WriteColTitle(QStringLiteral("Block Height (mm)"));
    x.NextLine();
    for (const TkFrameDim* frame : fLogFormat->FrameDimContainer()->Frames()) {
        x.WriteText(frame->Name(), true);
        // Metres are multiplied into millimetres. A length of 1.2345 m is stored as 1234.5 and
        // shown with no decimals.
        x.WriteNumber(frame->LengthM() * 1000.0, 0, true);
        x.WriteNumber(frame->WidthM() * 1000.0, 0, true);
        x.WriteNumber(frame->BlockHeightM() * 1000.0, 0, true);
        x.NextLine();
    }
    x.NextLine();
}

void TkLogFormatExcelExporter::exportCores()
{
    TkExcelExporter& x = *fExporter;
    x.WriteColTitle(QStringLiteral("Cores"));
    x.NextLine();
    x.WriteColTitle(QStringLiteral("Name"));
    x.WriteColTitle(QStringLiteral("Core Diameter (mm)"));
    x.NextLine();
    for (const TkCoreDiam* core : fLogFormat->CoreDiamContainer()->CoreDiams()) {
        x.WriteText(core->Name(), true);
        // Diameters show one decimal: 0.0476 m is stored as 47.6.
        x.WriteNumber(core->DiamM() * 1000.0, 1, true);
        x.NextLine();
    }
    x.NextLine();
}

void TkLogFormatExcelExporter::exportDataMarkers()
{
    TkExcelExporter& x = *fExporter;
    x.WriteColTitle(QStringLiteral("Data Markers"));
    x.NextLine();
    x.WriteColTitle(QStringLiteral("Name"));
    x.WriteColTitle(QStringLiteral("DataType"));
    x.NextLine();
    for (const TkDataMarker* marker : fLogFormat->DataMarkerContainer()->DataMarkers()) {
        x.WriteText(marker->Name(), true);
        x.WriteText(TkDataMarker::DataTypeToString(marker->DataType()), true);
        x.NextLine();
    }
    x.NextLine();
}

void TkLogFormatExcelExporter::exportLookupTableSummary()
{
    TkExcelExporter& x = *fExporter;
    x.WriteColTitle(QStringLiteral("Lookup Tables"));
    x.NextLine();
    x.WriteColTitle(QStringLiteral("Name"));
    x.NextLine();
    for (const TkLookupTable* table : fLogFormat->LookupTableContainer()->Tables()) {
        x.WriteText(table->Name(), true);
        x.NextLine();
    }
    x.NextLine();
}

void TkLogFormatExcelExporter::exportTemplateSummary()
{
    TkExcelExporter& x = *fExporter;
    x.WriteColTitle(QStringLiteral("Templates"));
    x.NextLine();
    x.WriteColTitle(QStringLiteral("Name"));
    x.WriteColTitle(QStringLiteral("Data Marker"));
    x.NextLine();
    for (const TkTemplate* aTemplate : fLogFormat->TemplateContainer()->Templates()) {
        x.WriteText(aTemplate->Name(), true);
        // A template that could not be tied to a marker shows an empty marker name.
        const TkDataMarker* marker = aTemplate->DataMarker();
        x.WriteText(marker ? marker->Name() : QString(), true);
        x.NextLine();
    }
    x.NextLine();
}

void TkLogFormatExcelExporter::exportMapGrids()
{
    TkExcelExporter& x = *fExporter;
    const TkMapGridContainer* grids = fLogFormat->MapGridContainer();
    // A missing standard or reference grid shows as an empty cell instead of failing.
    const auto gridName = [](const TkMapGrid* aGrid) { return aGrid ? aGrid->Name() : QString(); };
    x.WriteColTitle(QStringLiteral("Map Grids"));
    x.NextLine();
    // Each label is a bordered heading, with its grid's name beside it on the same row.
    x.WriteColTitle(QStringLiteral("Standard Grid:"));
    x.WriteText(gridName(grids->StandardGrid()), true);
    x.NextLine();
    x.WriteColTitle(QStringLiteral("Reference Grid:"));
    x.WriteText(gridName(grids->ReferenceGrid()), true);
    x.NextLine();
    x.WriteColTitle(QStringLiteral("Name"));
    x.WriteColTitle(QStringLiteral("Conv. Angle (Deg)"));
    x.WriteColTitle(QStringLiteral("Origin X"));
    x.WriteColTitle(QStringLiteral("Origin Y"));
    x.WriteColTitle(QStringLiteral("Origin Z"));
    x.NextLine();
    for (const TkMapGrid* grid : grids->MapGrids()) {
        x.WriteText(grid->Name(), true);
        x.WriteNumber(grid->ConvergenceAngleRad() * kDegreesPerRadian, 1, true);
        // Origin coordinates are written as stored, with no unit change, and show two decimals.
        x.WriteNumber(grid->Origin().X, 2, true);
        x.WriteNumber(grid->Origin().Y, 2, true);
        x.WriteNumber(grid->Origin().Z, 2, true);
        x.NextLine();
    }
    x.NextLine();
}

// ---- Lookup tables -----------------------------------------------------------------------------

void TkLogFormatExcelExporter::exportLookupTables()
{
    TkExcelExporter& x = *fExporter;
    // Every table is stacked on this one sheet: a name row, a heading row, its code and descriptor
    // rows, then an empty row.
    x.setSheetName(QStringLiteral("Lookup Tables"));
    x.WriteSheetTitle(QStringLiteral("Lookup Tables"));
    for (const TkLookupTable* table : fLogFormat->LookupTableContainer()->Tables()) {
        x.WriteColTitle(QStringLiteral("Table Name:"));
        x.WriteColTitle(table->Name());
        x.NextLine();
        x.WriteColTitle(QStringLiteral("Code"));
        x.WriteColTitle(QStringLiteral("Descriptor"));
        x.NextLine();
        for (const TkLookupTable::TkTableValue* value : table->TableValues()) {
            x.WriteText(value->Code(), true);
            x.WriteText(value->Descriptor(), true);
            x.NextLine();
        }
        x.NextLine();
    }
    finishSheet();
}

// ---- Templates ---------------------------------------------------------------------------------

void TkLogFormatExcelExporter::exportTemplates()
{
    // Each exportTemplate ends with finishSheet, so every template fills its own sheet in
    // container order.
    for (const TkTemplate* aTemplate : fLogFormat->TemplateContainer()->Templates())
        exportTemplate(aTemplate);
}

void TkLogFormatExcelExporter::exportTemplate(const TkTemplate* aTemplate)
{
    TkExcelExporter& x = *fExporter;
    // Template sheets have no sheet title; each column block starts on row 1.
    x.setSheetName(QStringLiteral("Def - ") + aTemplate->Name());
    for (const TkTemplateColumn* column : aTemplate->Columns()) {
        x.WriteColTitle(QStringLiteral("Column name:"));
        x.WriteColTitle(column->Name());
        x.NextLine();
        x.WriteText(QStringLiteral("Data type:"), true);
        x.WriteText(TkTemplateColumn::AutoTypeToString(column->AutomaticType()), true);
        x.NextLine();
        x.WriteText(QStringLiteral("Visible:"), true);
        x.WriteText(trueFalse(column->Visible()), true);
        x.NextLine();
        // Only manual columns have a user-entered value, so only they list type, default,
        // nullability and lookup table.
        if (column->AutomaticType() == TkTemplateColumn::atManual) {
            x.WriteText(QStringLiteral("Numeric/Text:"), true);
            x.WriteText(column->IsNumeric() ? QStringLiteral("Numeric") : QStringLiteral("Text"),
                        true);
            x.NextLine();
            x.WriteText(QStringLiteral("Default value:"), true);
            // A default that fails the column's own basic check is written with a red fill.
            x.WriteText(column->DefaultValue(),
                        column->PassesBasicValidityCheck(column->DefaultValue()));
            x.NextLine();
            x.WriteText(QStringLiteral("User must enter a value:"), true);
            x.WriteText(trueFalse(column->IsNotNull()), true);
            x.NextLine();
            if (const TkLookupTable* table = column->LookupTable()) {
                x.WriteText(QStringLiteral("Lookup Table:"), true);
                x.WriteColTitle(table->Name());
                x.NextLine();
            }
        }
        // An empty row separates one column's block from the next.
        x.NextLine();
    }
    finishSheet();
}
