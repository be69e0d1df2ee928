#pragma once
// A cursor-style writer of one new workbook: cells are written one after another at a moving
// cursor (row, column) of the active sheet — headings with borders, plain or invalid (red) texts,
// numbers with a fixed count of decimals — and the workbook is written to its file on Save.
//
// Numbers go into the workbook as numbers holding their full value; the number format only
// chooses how many decimals are shown.
#include "logformat/tk_xls_workbook.h"

#include <QString>

#include <array>

class TkExcelExporter {
public:
    // Numbers can be shown with 0 to kMaxDecimalPlaces decimals.
    static constexpr int kMaxDecimalPlaces = 5;

    // A workbook of aNumberOfSheets sheets, to be saved as aFileName; sheet 1 is active and the
    // cursor is on row 1, column 1.
    TkExcelExporter(const QString& aFileName, int aNumberOfSheets);
    TkExcelExporter(const TkExcelExporter&) = delete;
    TkExcelExporter& operator=(const TkExcelExporter&) = delete;

    TkXlsWorkbook& XlsFile() { return fXlsFile; }
    const TkXlsWorkbook& XlsFile() const { return fXlsFile; }
    const QString& FileName() const { return fFileName; }

    // Sheets, 1-based. Changing the active sheet puts the cursor on row 1, column 1.
    int ActiveSheet() const { return fXlsFile.ActiveSheet(); }
    void setActiveSheet(int aSheetIdx);
    // The sheet after the active one; after the last comes the first.
    void IncrementActiveSheet();
    // Name of the active sheet.
    QString SheetName() const { return fXlsFile.SheetName(fXlsFile.ActiveSheet()); }
    // Names the active sheet: aName cut to 31 code units, the characters + / \ * ' ? [ ] :
    // replaced by "_". When the workbook refuses that name (another sheet bears it), the
    // names followed by " 1", " 2", ... " 999" are tried, each at most 30 code units long; when
    // every one is refused the sheet keeps its name.
    void setSheetName(const QString& aName);

    // The cursor, 1-based.
    int CurrentRow() const { return fCurrentRow; }
    int CurrentCol() const { return fCurrentCol; }
    void setCurrentRow(int aRow) { fCurrentRow = aRow; }
    void setCurrentCol(int aCol) { fCurrentCol = aCol; }
    void ResetCurrentRow() { fCurrentRow = 1; }
    void ResetCurrentCol() { fCurrentCol = 1; }
    void IncrementCurrentRow() { ++fCurrentRow; }
    void IncrementCurrentCol() { ++fCurrentCol; }
    // Column 1 of the next row.
    void NextLine();

    // Writing. Each write sets the cell under the cursor and moves the cursor one column to the
    // right; a cell marked not valid gets a solid red fill. A number that is not finite is
    // written as an empty cell.
    // A plain text, then the cursor moves to column 1 two rows down (one empty row between).
    void WriteSheetTitle(const QString& aTitle);
    // A heading: text with thin black borders.
    void WriteColTitle(const QString& aTitle);
    void WriteText(const QString& aText, bool aValid);
    // A number in the general format.
    void WriteNumber(double aNumber, bool aValid);
    // A number shown with aDecimalPlaces decimals (0 to kMaxDecimalPlaces; others raise
    // EkExcelExport and write nothing).
    void WriteNumber(double aNumber, int aDecimalPlaces, bool aValid);
    // The decimals overload needs its validity: a call without it would be taken for the
    // general one.
    void WriteNumber(double aNumber, int aDecimalPlaces) = delete;
    // An empty cell with the format of numbers without decimals.
    void WriteBlankNumber(bool aValid);
    void WriteBlankText(bool aValid);

    // Sets each of the columns 1 to aNumberOfColsToFit of the active sheet to the width of its
    // widest shown content so far.
    void AutoFitColumns(int aNumberOfColsToFit);

    // Writes the workbook to the file name given at construction. An existing file is
    // replaced, but only once the new one is complete: a failed save leaves it as it was.
    void Save();
    // Opens the saved file in the program the desktop has for it; failure is ignored.
    void OpenExportedFileInExcel() const;

private:
    void writeCell(const TkXlsCell& aCell);
    static void checkDecimalPlaces(int aDecimalPlaces);

    TkXlsWorkbook fXlsFile;
    QString fFileName;
    int fCurrentRow = 1;
    int fCurrentCol = 1;
    int fColTitleFormat = 0;
    int fInvalidCellFormat = 0;
    std::array<int, kMaxDecimalPlaces + 1> fNumberFormats{};
    std::array<int, kMaxDecimalPlaces + 1> fInvalidNumberFormats{};
};
