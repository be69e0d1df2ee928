#pragma once
// A spreadsheet workbook held in memory and written as an Office Open XML file (.xlsx) on Save.
//
// Sheets are named and renamed while the workbook is being filled, which the file writer
// (libxlsxwriter) cannot do once a sheet exists; so sheet names, cells, their formats and the
// column widths are kept here and handed to the writer only when the file is saved.
//
// Sheets, rows and columns are 1-based. A new workbook has the sheets "Sheet1", "Sheet2", ...
// and one registered format, the default one (index 0).
#include "core/ek_exception.h"

#include <QString>

#include <map>
#include <utility>
#include <vector>

// Errors of the workbook and of writing it.
QUILLON_DECLARE_EXCEPTION(EkExcelExport, EkException)

// The look of a cell. A copy of GetDefaultFormat() with one aspect changed is registered with
// AddFormat.
struct TkXlsFormat {
    // Thin black borders on all four sides.
    bool thinBorders = false;
    // Solid fill; the colour as 0xRRGGBB, or -1 for no fill.
    int solidFillRGB = -1;
    // Number format code ("0", "0.00"); empty for the general format.
    QString numberFormat;

    bool operator==(const TkXlsFormat&) const = default;
};

struct TkXlsCell {
    enum class Kind { Text, Number, Empty };
    Kind kind = Kind::Empty;
    QString text;
    double number = 0.0;
    int format = 0;
};

class TkXlsWorkbook {
public:
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxCols = 16384;
    // Sheet names are at most this many UTF-16 code units long.
    static constexpr int kMaxSheetNameLength = 31;
    // The widest column a workbook can hold, in characters.
    static constexpr double kMaxColumnWidth = 255.0;

    // A workbook of aNumberOfSheets sheets (at least one), the first one active.
    explicit TkXlsWorkbook(int aNumberOfSheets);

    // Formats.
    TkXlsFormat GetDefaultFormat() const { return fFormats.front(); }
    // Registers a format and returns its index; an equal format registered before keeps its
    // index.
    int AddFormat(const TkXlsFormat& aFormat);
    int FormatCount() const { return static_cast<int>(fFormats.size()); }
    const TkXlsFormat& Format(int aIndex) const;

    // Sheets.
    int SheetCount() const { return static_cast<int>(fSheets.size()); }
    int ActiveSheet() const { return fActiveSheet; }
    void setActiveSheet(int aSheet);
    QString SheetName(int aSheet) const;
    // Gives sheet aSheet the name aName, or returns false when the workbook refuses it: a name
    // that is empty, longer than kMaxSheetNameLength, holds a character that sheet names
    // cannot hold (: \ / ? * [ ] or one that XML cannot hold), starts or ends with an
    // apostrophe, is the reserved "History", or is taken by another sheet (kSheetNamesEqual).
    // Any other fault (a sheet that does not exist) raises.
    bool TrySetSheetName(int aSheet, const QString& aName);

    // Cells. A number that is not finite is stored as an empty cell with the same format.
    void SetCellText(int aSheet, int aRow, int aCol, const QString& aText, int aFormat = 0);
    void SetCellNumber(int aSheet, int aRow, int aCol, double aNumber, int aFormat = 0);
    void SetCellEmpty(int aSheet, int aRow, int aCol, int aFormat = 0);
    // The cell, or nullptr when nothing was written there; valid until the next write.
    const TkXlsCell* Cell(int aSheet, int aRow, int aCol) const;
    // What the cell shows: its text, or its number as its number format displays it ("" for an
    // empty cell).
    QString DisplayText(const TkXlsCell& aCell) const;

    // Columns. Widths are in characters of the default font's digits; a column without a
    // width of its own (-1) keeps the default.
    double ColumnWidth(int aSheet, int aCol) const;
    void setColumnWidth(int aSheet, int aCol, double aWidth);
    // Sets each of the columns aFirstCol..aLastCol of sheet aSheet to the width of its widest
    // shown content (kDisplayWidth); a column without content keeps its width.
    void AutofitCols(int aSheet, int aFirstCol, int aLastCol);

    // Writes the workbook to aFileName, replacing an existing file only once the new one is
    // complete: a failed save leaves the previous file as it was and no temporary file behind.
    // The file does not depend on the regional settings of the user.
    void Save(const QString& aFileName) const;

private:
    struct PlacedCell {
        int row;
        int col;
        TkXlsCell cell;
    };
    struct Sheet {
        QString name;
        QString key; // the name as names are compared
        // In the order written; put in order of (row, column), later writes of a cell replacing
        // earlier ones, when it is read (cellsInOrder). A writer going along the rows keeps it
        // in order all the time.
        mutable std::vector<PlacedCell> cells;
        mutable bool inOrder = true;
        std::map<int, double> widths; // by column
    };

    Sheet& sheet(int aSheet);
    const Sheet& sheet(int aSheet) const;
    void setCell(int aSheet, int aRow, int aCol, TkXlsCell aCell);
    static const std::vector<PlacedCell>& cellsInOrder(const Sheet& aSheet);
    void writeFile(const QByteArray& aNativeFileName) const;
    // Reads the written file back and raises when a part of it is missing or incomplete: the
    // writer does not notice when its temporary files cannot be written (a full disk).
    static void checkWrittenFile(const QByteArray& aNativeFileName);

    std::vector<TkXlsFormat> fFormats;
    std::vector<int> fDecimals; // decimals each format shows; -1 for the general format
    std::vector<Sheet> fSheets;
    int fActiveSheet = 1;
};

// Sheet names compared as the spreadsheet program compares them: ignoring case over all of
// Unicode (full case folding, so "ß" equals "SS") and ignoring the difference between composed
// and decomposed characters.
bool kSheetNamesEqual(const QString& a, const QString& b);

// aText cut to at most aMaxUnits UTF-16 code units, never between the two halves of a
// surrogate pair.
QString kCutToUnits(const QString& aText, int aMaxUnits);

// aText with every character that XML 1.0 cannot hold (controls other than tab, line feed and
// carriage return, U+FFFE, U+FFFF, halves of surrogate pairs) replaced by U+FFFD.
QString kWithXmlCharsOnly(const QString& aText);

// How wide aText shows, in characters of the default font's digits: its longest line, wide East
// Asian characters counting two, capitals a little more than one, combining marks nothing.
double kDisplayWidth(const QString& aText);
