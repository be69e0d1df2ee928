#pragma once
// Writes one log format as a workbook for people to read: a cover sheet listing its frames,
// core diameters, data markers, lookup tables, templates and map grids; a sheet with the values
// of every lookup table; and one sheet per template describing its columns.
//
// The caller creates the spreadsheet writer with SheetsNeeded() sheets, assigns it, calls
// ExportLogFormat and then saves the writer:
//
//     TkLogFormatExcelExporter exporter(logFormat);
//     TkExcelExporter writer(fileName, exporter.SheetsNeeded());
//     exporter.setExporter(&writer);
//     exporter.ExportLogFormat();
//     writer.Save();
//
// Numbers go into the workbook as numbers holding their full value (a length of 1.2345 m is
// 1234.5 under "Length (mm)"); the number formats only choose the decimals shown.
#include "logformat/tk_excel_exporter.h"

class TkLogFormat;
class TkTemplate;

class TkLogFormatExcelExporter {
public:
    // Refuses a missing log format (EkInvalidPointer). The log format is not owned and is not
    // changed.
    explicit TkLogFormatExcelExporter(const TkLogFormat* aLogFormat);
    TkLogFormatExcelExporter(const TkLogFormatExcelExporter&) = delete;
    TkLogFormatExcelExporter& operator=(const TkLogFormatExcelExporter&) = delete;

    const TkLogFormat* LogFormat() const { return fLogFormat; }

    // The cover sheet, the lookup-table sheet and one sheet per template.
    int SheetsNeeded() const;

    // The writer to write through; not owned.
    TkExcelExporter* Exporter() const { return fExporter; }
    void setExporter(TkExcelExporter* Value) { fExporter = Value; }

    // Writes the whole workbook from sheet 1 on: the cover sheet, the lookup tables, then the
    // templates in container order. Raises EkInvalidPointer without a writer and
    // EkExcelExport when the writer has fewer sheets than SheetsNeeded().
    void ExportLogFormat();

private:
    void exportCoverPage();
    void exportFrames();
    void exportCores();
    void exportDataMarkers();
    void exportLookupTableSummary();
    void exportTemplateSummary();
    void exportMapGrids();
    void exportLookupTables();
    void exportTemplates();
    void exportTemplate(const TkTemplate* aTemplate);
    // Auto-fits the sheet's columns and moves to the next sheet.
    void finishSheet();

    const TkLogFormat* fLogFormat;
    TkExcelExporter* fExporter = nullptr;
};
