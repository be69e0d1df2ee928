/*
 * Writes a workbook cell by cell through a cursor of active sheet, row and column. The constructor
 * registers every cell format once and keeps the handles, so each write only picks a handle:
 * plain, bordered title, red invalid, and one number pattern per decimal count with and without
 * red fill. Each write puts a cell at the cursor and moves one column right; NextLine starts the
 * next row at the first column, and choosing a sheet resets both.
 */
#include "logformat/tk_excel_exporter.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Red as the spreadsheet program stores colours (0xRRGGBB).
constexpr int kInvalidFillRGB = 0xFF0000;

QString numberFormatCode(int aDecimalPlaces)
{
    // Builds the display pattern from the decimal count: 0 gives "0", 3 gives "0.000".
    if (aDecimalPlaces == 0)
        return QStringLiteral("0");
    return QStringLiteral("0.") + QString(aDecimalPlaces, QLatin1Char('0'));
}

} // namespace

TkExcelExporter::TkExcelExporter(const QString& aFileName, int aNumberOfSheets)
    : fXlsFile(aNumberOfSheets), fFileName(aFileName)
{
    TkXlsFormat titleFormat = fXlsFile.GetDefaultFormat();
    titleFormat.thinBorders = true;
    fColTitleFormat = fXlsFile.AddFormat(titleFormat);

    TkXlsFormat invalidFormat = fXlsFile.GetDefaultFormat();
    invalidFormat.solidFillRGB = kInvalidFillRGB;
    fInvalidCellFormat = fXlsFile.AddFormat(invalidFormat);

    // Handles are indexed by decimal count, so index 2 holds the two-decimal pattern; both loops
    // cover 0 to kMaxDecimalPlaces inclusive.
    for (int decimals = 0; decimals <= kMaxDecimalPlaces; ++decimals) {
        TkXlsFormat numberFormat = fXlsFile.GetDefaultFormat();
        numberFormat.numberFormat = numberFormatCode(decimals);
        fNumberFormats[static_cast<size_t>(decimals)] = fXlsFile.AddFormat(numberFormat);
    }
    for (int decimals = 0; decimals <= kMaxDecimalPlaces; ++decimals) {
        TkXlsFormat numberFormat = fXlsFile.GetDefaultFormat();
        numberFormat.numberFormat = numberFormatCode(decimals);
        numberFormat.solidFillRGB = kInvalidFillRGB;
        fInvalidNumberFormats[static_cast<size_t>(decimals)] = fXlsFile.AddFormat(numberFormat);
    }
    // Sheets are numbered from 1, so this starts on the first sheet with the cursor reset.
    setActiveSheet(1);
}

void TkExcelExporter::setActiveSheet(int aSheetIdx)
{
    fXlsFile.setActiveSheet(aSheetIdx);
    ResetCurrentRow();
    ResetCurrentCol();
}

void TkExcelExporter::IncrementActiveSheet()
{
    // Wraps round among 1-based sheets: with 3 sheets, sheet 2 goes to 3 and sheet 3 back to 1.
    setActiveSheet(ActiveSheet() % fXlsFile.SheetCount() + 1);
}

void TkExcelExporter::setSheetName(const QString& aName)
{
    static const QRegularExpression forbidden(QStringLiteral("[+/\\\\*'?[\\]:]"));
    QString base = kCutToUnits(aName, TkXlsWorkbook::kMaxSheetNameLength);
    base.replace(forbidden, QStringLiteral("_"));
    // The workbook stores sheet names as XML text.
    base = kWithXmlCharsOnly(base);

    const int sheet = ActiveSheet();
    if (fXlsFile.TrySetSheetName(sheet, base))
        return;
    // When the plain name is refused, suffixes " 1" to " 999" are tried in turn, each with the
    // name cut so that name and suffix fit: " 12" takes 3 units, leaving kMaxSheetNameLength - 4
    // for the name.
    for (int i = 1; i <= 999; ++i) {
        const QString suffix = QStringLiteral(" %1").arg(i);
        const int room = TkXlsWorkbook::kMaxSheetNameLength - 1 - static_cast<int>(suffix.size());
        if (fXlsFile.TrySetSheetName(sheet, kCutToUnits(base, room) + suffix))
            return;
    }
    // Every name was refused: the sheet keeps the one it has.
}

void TkExcelExporter::NextLine()
{
    ResetCurrentCol();
    IncrementCurrentRow();
}

void TkExcelExporter::writeCell(const TkXlsCell& aCell)
{
    const int sheet = ActiveSheet();
    switch (aCell.kind) {
    case TkXlsCell::Kind::Text:
        fXlsFile.SetCellText(sheet, fCurrentRow, fCurrentCol, aCell.text, aCell.format);
        break;
    case TkXlsCell::Kind::Number:
        fXlsFile.SetCellNumber(sheet, fCurrentRow, fCurrentCol, aCell.number, aCell.format);
        break;
    case TkXlsCell::Kind::Empty:
        fXlsFile.SetCellEmpty(sheet, fCurrentRow, fCurrentCol, aCell.format);
        break;
    }
    IncrementCurrentCol();
}

void TkExcelExporter::checkDecimalPlaces(int aDecimalPlaces)
{
    // Checked before the value indexes the format arrays, which hold only 0 to kMaxDecimalPlaces.
    if (aDecimalPlaces < 0 || aDecimalPlaces > kMaxDecimalPlaces)
        throw EkExcelExport(QStringLiteral("Cannot show a number with %1 decimal places; "
                                           "0 to %2 are possible.")
                                .arg(aDecimalPlaces)
                                .arg(kMaxDecimalPlaces));
}

void TkExcelExporter::WriteSheetTitle(const QString& aTitle)
{
    writeCell({TkXlsCell::Kind::Text, aTitle, 0.0, 0});
    // Two line breaks leave one empty row between the title and what follows.
    NextLine();
    NextLine();
}

void TkExcelExporter::WriteColTitle(const QString& aTitle)
{
    writeCell({TkXlsCell::Kind::Text, aTitle, 0.0, fColTitleFormat});
}

void TkExcelExporter::WriteText(const QString& aText, bool aValid)
{
    writeCell({TkXlsCell::Kind::Text, aText, 0.0, aValid ? 0 : fInvalidCellFormat});
}

void TkExcelExporter::WriteNumber(double aNumber, bool aValid)
{
    // Without a decimal count, a valid number gets format 0, not one of the number patterns.
    writeCell({TkXlsCell::Kind::Number, {}, aNumber, aValid ? 0 : fInvalidCellFormat});
}

void TkExcelExporter::WriteNumber(double aNumber, int aDecimalPlaces, bool aValid)
{
    checkDecimalPlaces(aDecimalPlaces);
    const auto index = static_cast<size_t>(aDecimalPlaces);
    writeCell({TkXlsCell::Kind::Number,
               {},
               aNumber,
               aValid ? fNumberFormats[index] : fInvalidNumberFormats[index]});
}

void TkExcelExporter::WriteBlankNumber(bool aValid)
{
    // An empty cell still carries the zero-decimal pattern, and the red fill when invalid.
    writeCell(
        {TkXlsCell::Kind::Empty, {}, 0.0, aValid ? fNumberFormats[0] : fInvalidNumberFormats[0]});
}

void TkExcelExporter::WriteBlankText(bool aValid)
{
    writeCell({TkXlsCell::Kind::Empty, {}, 0.0, aValid ? 0 : fInvalidCellFormat});
}

void TkExcelExporter::AutoFitColumns(int aNumberOfColsToFit)
{
    // Columns are counted from 1, so 3 fits the first three columns of the active sheet.
    fXlsFile.AutofitCols(ActiveSheet(), 1, aNumberOfColsToFit);
}

void TkExcelExporter::Save()
{
    fXlsFile.Save(fFileName);
}

void TkExcelExporter::OpenExportedFileInExcel() const
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(fFileName));
}
