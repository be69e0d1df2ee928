/*
 * Collects cells, formats, sheet names and column widths in memory and writes them to an xlsx
 * workbook only when Save is called. Each sheet appends its cells as they come; cellsInOrder sorts
 * them lazily and drops duplicates, and Cell, AutofitCols and writeFile all read through it.
 * Format 0 is the default format, and fDecimals runs parallel to fFormats. Save writes through
 * libxlsxwriter into a TkSafeFile's temporary file under the C locale, reopens that file with
 * libzip to check that every part was written to its end, and only then commits. Failures from
 * both libraries, the locale and the file layer all surface as EkExcelExport.
 */
#include "logformat/tk_xls_workbook.h"

#include "core/tk_safe_file.h"

#include <QFile>
#include <QRegularExpression>

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>
#include <string_view>

namespace {

QString lxwText(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

// where names the place (sheet, cell or column) and becomes the exception's second text.
[[noreturn]] void raiseLxw(lxw_error error, const QString& where = QString())
{
    throw EkExcelExport(QStringLiteral("Error writing workbook: %1").arg(lxwText(error)), where);
}

void checkLxw(lxw_error error, const QString& where = QString())
{
    if (error != LXW_NO_ERROR)
        raiseLxw(error, where);
}

// errorNumber is passed in rather than read here, so the caller can capture errno before anything
// else changes it.
[[noreturn]] void raiseSystem(const QString& message, int errorNumber)
{
    throw EkExcelExport(message, QString::fromLocal8Bit(std::strerror(errorNumber)));
}

// Characters that XML 1.0 cannot hold: controls other than tab, line feed and carriage return,
// the non-characters U+FFFE and U+FFFF and halves of surrogate pairs without their other half.
bool isXmlChar(char32_t c)
{
    // Below space only the three whitespace controls pass: U+0009 is accepted, U+0001 is not.
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    // Surrogates get here only as lone halves, because forEachCodePoint joins valid pairs first.
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// Walks aText by code points; a lone surrogate comes through as itself.
template <typename F> void forEachCodePoint(const QString& aText, F&& visit)
{
    const qsizetype n = aText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = aText.at(i);
        // A pair is joined only when a high half comes first and a low half follows. visit
        // receives the code point, its start index and its unit count, so U+1F600 at index i gives
        // (U+1F600, i, 2).
        if (c.isHighSurrogate() && i + 1 < n && aText.at(i + 1).isLowSurrogate()) {
            visit(QChar::surrogateToUcs4(c, aText.at(i + 1)), i, 2);
            ++i;
        } else {
            visit(char32_t(c.unicode()), i, 1);
        }
    }
}

// Keeps visiting after the first failure; once any character fails, the result stays false.
bool holdsOnlyXmlChars(const QString& aText)
{
    bool ok = true;
    forEachCodePoint(aText, [&](char32_t c, qsizetype, int) { ok = ok && isXmlChar(c); });
    return ok;
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Whether aText holds the escape "_xHHHH_" at aIndex.
bool escapeAt(const QString& aText, qsizetype aIndex)
{
    // Needs seven units from aIndex: the underscore the caller already found, 'x', four hex digits
    // and '_'. The length test comes first so that the index reads stay inside the text.
    if (aIndex + 7 > aText.size() || aText.at(aIndex + 1) != u'x' || aText.at(aIndex + 6) != u'_')
        return false;
    for (qsizetype i = aIndex + 2; i < aIndex + 6; ++i)
        if (!isHexDigit(aText.at(i).unicode()))
            return false;
    return true;
}

// Standard UTF-8: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4. U+00E9, for
// example, gives C3 A9.
void appendUtf8(std::string& aOut, char32_t c)
{
    if (c < 0x80) {
        aOut += static_cast<char>(c);
    } else if (c < 0x800) {
        aOut += static_cast<char>(0xC0 | (c >> 6));
        aOut += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        aOut += static_cast<char>(0xE0 | (c >> 12));
        aOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        aOut += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        aOut += static_cast<char>(0xF0 | (c >> 18));
        aOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        aOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        aOut += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A cell text as the file holds it, in UTF-8, into aOut. The writer turns control characters
// into the escape "_xHHHH_" that the spreadsheet program reads back; so every underscore that
// starts such an escape in the text itself is escaped ("_x005F_"), and the text reads back as
// written. Characters that neither XML nor the escape can carry (NUL, U+FFFE, U+FFFF, lone
// surrogates) become U+FFFD.
void cellTextUtf8(const QString& aText, std::string& aOut)
{
    // One buffer serves every cell, so it is cleared first.
    aOut.clear();
    const qsizetype n = aText.size();
    // Reads UTF-16 units directly, so ASCII goes byte by byte without the code point walk.
    const char16_t* units = reinterpret_cast<const char16_t*>(aText.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = units[i];
        // NUL is kept out of this branch so that it falls through to the replacement.
        if (u < 0x80 && u != 0) {
            // The text "_x0041_" is written as "_x005F_x0041_", which reads back as "_x0041_" and
            // not as "A".
            if (u == u'_' && escapeAt(aText, i))
                aOut += "_x005F";
            aOut += static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            // A valid pair becomes one 4-byte sequence.
            appendUtf8(aOut, QChar::surrogateToUcs4(u, units[i + 1]));
            ++i;
        } else if (u == 0 || u == 0xFFFE || u == 0xFFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            appendUtf8(aOut, QChar::ReplacementCharacter);
        } else {
            // Other BMP characters from 0x80 upward become 2 or 3 bytes.
            appendUtf8(aOut, u);
        }
    }
}

// Decimals shown by a number format of the form "0", "0.0", "0.00" ...; -1 for any other.
int decimalsOf(const QString& aNumberFormat)
{
    // Accepts "0" and "0." followed by one or more zeros. "0.000" gives 3; "0" gives 0, because
    // the unmatched group has length 0; "#,##0" gives -1.
    static const QRegularExpression plain(QStringLiteral("^0(?:\\.(0+))?$"));
    const auto match = plain.match(aNumberFormat);
    if (!match.hasMatch())
        return -1;
    return static_cast<int>(match.capturedLength(1));
}

// A number as the general format shows it: at most ten significant digits.
QString generalText(double aNumber)
{
    // 'g' with 10 digits turns 1234.5 into "1234.5" and 1e20 into "1e+20"; toUpper then makes the
    // exponent "1E+20".
    QString text = QString::number(aNumber, 'g', 10);
    return text.toUpper();
}

// Number formatting in C's own locale for as long as it lives, on this thread only: the writer
// prints numbers with printf, which would otherwise follow the user's regional settings and
// write "1234,5" where the file format needs "1234.5".
class CNumericLocale {
public:
    CNumericLocale()
    {
        // A separate C locale object; uselocale swaps it in for this thread only and returns the
        // previous locale for the destructor.
        fLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        if (fLocale == locale_t(nullptr)) {
            // errno is copied at once, before building the message can change it.
            const int error = errno;
            raiseSystem(QStringLiteral("Cannot select the C locale."), error);
        }
        fPrevious = uselocale(fLocale);
    }
    ~CNumericLocale()
    {
        // Restores the previous locale before freeing, so the thread is never left on a freed
        // locale.
        uselocale(fPrevious);
        freelocale(fLocale);
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t fLocale;
    locale_t fPrevious;
};

struct LxwWorkbookFree {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

struct ZipClose {
    // Discards instead of closing, because the archive is opened read-only and nothing is to be
    // written back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Whether an XML part holds its whole document: it ends with the end tag of the element it
// starts with (or that element closes itself at the very end).
bool xmlPartComplete(std::string_view aXml)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t pos = 0;
    while (true) {
        // Skips "<?" and "<!" items to reach the first element. An item with no '>' sets pos to
        // npos, so the next search fails and the result is false.
        pos = aXml.find('<', pos);
        if (pos == std::string_view::npos || pos + 1 >= aXml.size())
            return false;
        if (aXml[pos + 1] != '?' && aXml[pos + 1] != '!')
            break;
        pos = aXml.find('>', pos);
    }
    // The root's name runs up to a blank, '>' or '/', so "<workbook xmlns=...>" gives "workbook".
    size_t nameEnd = pos + 1;
    while (nameEnd < aXml.size() && !isBlank(aXml[nameEnd]) && aXml[nameEnd] != '>' &&
           aXml[nameEnd] != '/')
        ++nameEnd;
    const std::string_view root = aXml.substr(pos + 1, nameEnd - pos - 1);
    size_t end = aXml.size();
    // Trailing whitespace is ignored, but the end is never moved back past the root's name.
    while (end > nameEnd && isBlank(aXml[end - 1]))
        --end;
    const std::string_view tail = aXml.substr(0, end);
    const std::string closing = "</" + std::string(root) + ">";
    // A part that starts with "<Types ...>" counts as complete only if it ends in "</Types>", so a
    // part cut off in mid-write fails.
    if (!root.empty() && tail.size() >= closing.size() &&
        tail.substr(tail.size() - closing.size()) == closing)
        return true;
    // <root .../> as the whole document.
    return tail.size() >= 2 && tail.substr(tail.size() - 2) == "/>" &&
           tail.find('<', nameEnd) == std::string_view::npos;
}

QString cellName(int aRow, int aCol)
{
    QString letters;
    // Bijective base 26: column 1 is A, 26 is Z and 27 is AA. Row 5, column 28 gives "AB5" ('B'
    // from 27 % 26 = 1, then 'A').
    for (int c = aCol; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(aRow);
}

} // namespace

// ------------------------------------------------------------------------------------------------

namespace {

// What sheet names are compared by. Qt folds case one character at a time; the full
// upper-casing in between brings in the expansions of full case folding ("ß" -> "SS",
// "ﬀ" -> "FF").
QString sheetNameKey(const QString& aName)
{
    // NFC first, so the composed and decomposed forms of the same letters give the same key.
    return aName.normalized(QString::NormalizationForm_C).toCaseFolded().toUpper().toCaseFolded();
}

} // namespace

bool kSheetNamesEqual(const QString& a, const QString& b)
{
    return sheetNameKey(a) == sheetNameKey(b);
}

QString kCutToUnits(const QString& aText, int aMaxUnits)
{
    if (aMaxUnits <= 0)
        return {};
    if (aText.size() <= aMaxUnits)
        return aText;
    // Cuts to at most aMaxUnits UTF-16 units without splitting a pair; when a pair straddles the
    // limit, its high half is dropped as well. A limit of 3 on "ab😀" (4 units) gives "ab".
    qsizetype end = aMaxUnits;
    if (end > 0 && aText.at(end - 1).isHighSurrogate() && aText.at(end).isLowSurrogate())
        --end;
    return aText.left(end);
}

QString kWithXmlCharsOnly(const QString& aText)
{
    // In the common case the text is returned unchanged and no copy is built.
    if (holdsOnlyXmlChars(aText))
        return aText;
    QString text;
    text.reserve(aText.size());
    // Each bad code point, lone surrogates included, becomes one U+FFFD; good pairs are copied as
    // both of their units.
    forEachCodePoint(aText, [&](char32_t c, qsizetype i, int units) {
        if (isXmlChar(c))
            text += aText.mid(i, units);
        else
            text += QChar(QChar::ReplacementCharacter);
    });
    return text;
}

double kDisplayWidth(const QString& aText)
{
    // Estimates the widest line in character units: capitals count 1.2, other printable characters
    // 1, wide East Asian ranges and emoji 2, and marks and controls 0. "Ab\nxyz" gives max(2.2, 3)
    // = 3.
    double widest = 0.0;
    double line = 0.0;
    forEachCodePoint(aText, [&](char32_t c, qsizetype, int) {
        if (c == U'\n') {
            line = 0.0;
            return;
        }
        double w = 1.0;
        if (c < 0x80) {
            // Controls take no room, capitals a little more than the rest.
            if (c < 0x20 || c == 0x7F)
                w = 0.0;
            else if (c >= U'A' && c <= U'Z')
                w = 1.2;
            line += w;
            widest = std::max(widest, line);
            return;
        }
        // Beyond ASCII, zero-width categories are tested first, then the double-width ranges, then
        // capitals.
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Other_Format || category == QChar::Other_Control)
            w = 0.0;
        else if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                 (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                 (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                 (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                 (c >= 0x20000 && c <= 0x3FFFD))
            w = 2.0;
        else if (category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase)
            w = 1.2;
        line += w;
        widest = std::max(widest, line);
    });
    return widest;
}

// ------------------------------------------------------------------------------------------------

TkXlsWorkbook::TkXlsWorkbook(int aNumberOfSheets)
{
    // Format 0 is the default format and has a decimals entry of -1, so every format index has an
    // fDecimals entry. The sheets are named Sheet1 to SheetN, and their keys are set so that
    // renames are compared against them.
    if (aNumberOfSheets < 1)
        throw EkExcelExport(QStringLiteral("A workbook needs at least one sheet."));
    fFormats.push_back(TkXlsFormat{});
    fDecimals.push_back(-1);
    fSheets.resize(static_cast<size_t>(aNumberOfSheets));
    for (int i = 0; i < aNumberOfSheets; ++i) {
        Sheet& s = fSheets[static_cast<size_t>(i)];
        s.name = QStringLiteral("Sheet%1").arg(i + 1);
        s.key = sheetNameKey(s.name);
    }
}

int TkXlsWorkbook::AddFormat(const TkXlsFormat& aFormat)
{
    // The format is checked before the duplicate search, so an unsupported format never gets an
    // index. Equal formats share one index, and the default format returns 0.
    if (!aFormat.numberFormat.isEmpty() && decimalsOf(aFormat.numberFormat) < 0)
        throw EkExcelExport(
            QStringLiteral("Unsupported number format \"%1\".").arg(aFormat.numberFormat));
    for (size_t i = 0; i < fFormats.size(); ++i)
        if (fFormats[i] == aFormat)
            return static_cast<int>(i);
    fFormats.push_back(aFormat);
    // fDecimals stays parallel to fFormats, where -1 means the general display.
    fDecimals.push_back(aFormat.numberFormat.isEmpty() ? -1 : decimalsOf(aFormat.numberFormat));
    return FormatCount() - 1;
}

const TkXlsFormat& TkXlsWorkbook::Format(int aIndex) const
{
    if (aIndex < 0 || aIndex >= FormatCount())
        throw EkExcelExport(QStringLiteral("Cell format %1 does not exist.").arg(aIndex));
    return fFormats[static_cast<size_t>(aIndex)];
}

TkXlsWorkbook::Sheet& TkXlsWorkbook::sheet(int aSheet)
{
    // The const_cast only undoes the as_const on the same line; it lets this overload reuse the
    // range check.
    return const_cast<Sheet&>(std::as_const(*this).sheet(aSheet));
}

const TkXlsWorkbook::Sheet& TkXlsWorkbook::sheet(int aSheet) const
{
    if (aSheet < 1 || aSheet > SheetCount())
        throw EkExcelExport(QStringLiteral("Sheet %1 does not exist; the workbook has %2 sheets.")
                                .arg(aSheet)
                                .arg(SheetCount()));
    return fSheets[static_cast<size_t>(aSheet - 1)];
}

void TkXlsWorkbook::setActiveSheet(int aSheet)
{
    // Called only for its range check, so a bad number throws before fActiveSheet changes.
    sheet(aSheet);
    fActiveSheet = aSheet;
}

QString TkXlsWorkbook::SheetName(int aSheet) const
{
    return sheet(aSheet).name;
}

bool TkXlsWorkbook::TrySetSheetName(int aSheet, const QString& aName)
{
    Sheet& target = sheet(aSheet);
    static const QRegularExpression forbidden(QStringLiteral("[:\\\\/?*\\[\\]]"));
    if (aName.isEmpty() || aName.size() > kMaxSheetNameLength || aName.contains(forbidden) ||
        !holdsOnlyXmlChars(aName) || aName.startsWith(QLatin1Char('\'')) ||
        aName.endsWith(QLatin1Char('\'')))
        return false;
    // "History" is refused in any case form, because the comparison is by key.
    static const QString reserved = sheetNameKey(QStringLiteral("History"));
    const QString key = sheetNameKey(aName);
    if (key == reserved)
        return false;
    // Clashes are tested against every other sheet only, so renaming a sheet to a case variant of
    // its own name succeeds.
    for (const Sheet& other : fSheets)
        if (&other != &target && other.key == key)
            return false;
    target.name = aName;
    target.key = key;
    return true;
}

void TkXlsWorkbook::setCell(int aSheet, int aRow, int aCol, TkXlsCell aCell)
{
    Sheet& s = sheet(aSheet);
    if (aRow < 1 || aRow > kMaxRows || aCol < 1 || aCol > kMaxCols)
        throw EkExcelExport(
            QStringLiteral("Error writing workbook: %1")
                .arg(lxwText(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)),
            QStringLiteral("Sheet \"%1\", row %2, column %3").arg(s.name).arg(aRow).arg(aCol));
    // Called only for its check, so an unknown format index throws here and not at Save.
    Format(aCell.format);
    // A write at or before the place of the last write marks the list unsorted. (2,1) after (1,5)
    // keeps the order; (1,3) after (1,5), or a second (1,5), does not.
    if (!s.cells.empty() &&
        std::make_pair(s.cells.back().row, s.cells.back().col) >= std::make_pair(aRow, aCol))
        s.inOrder = false;
    s.cells.push_back({aRow, aCol, std::move(aCell)});
}

// Sorts and merges the sheet's cells in place the first time it is needed, even when reached from
// const methods such as Cell, and marks them sorted so that later calls return at once.
const std::vector<TkXlsWorkbook::PlacedCell>& TkXlsWorkbook::cellsInOrder(const Sheet& aSheet)
{
    if (aSheet.inOrder)
        return aSheet.cells;
    // stable_sort keeps repeated writes to one place in call order, so the merge below keeps the
    // last of them.
    std::stable_sort(aSheet.cells.begin(), aSheet.cells.end(),
                     [](const PlacedCell& a, const PlacedCell& b) {
                         return std::make_pair(a.row, a.col) < std::make_pair(b.row, b.col);
                     });
    // Of the writes of one cell the last one counts.
    std::vector<PlacedCell> merged;
    merged.reserve(aSheet.cells.size());
    for (PlacedCell& placed : aSheet.cells) {
        if (!merged.empty() && merged.back().row == placed.row && merged.back().col == placed.col)
            merged.back() = std::move(placed);
        else
            merged.push_back(std::move(placed));
    }
    aSheet.cells.swap(merged);
    aSheet.inOrder = true;
    return aSheet.cells;
}

void TkXlsWorkbook::SetCellText(int aSheet, int aRow, int aCol, const QString& aText, int aFormat)
{
    setCell(aSheet, aRow, aCol, TkXlsCell{TkXlsCell::Kind::Text, aText, 0.0, aFormat});
}

void TkXlsWorkbook::SetCellNumber(int aSheet, int aRow, int aCol, double aNumber, int aFormat)
{
    // NaN and infinities cannot be stored as numbers, so they become an empty cell that keeps the
    // format.
    if (!std::isfinite(aNumber))
        SetCellEmpty(aSheet, aRow, aCol, aFormat);
    else
        setCell(aSheet, aRow, aCol, TkXlsCell{TkXlsCell::Kind::Number, {}, aNumber, aFormat});
}

void TkXlsWorkbook::SetCellEmpty(int aSheet, int aRow, int aCol, int aFormat)
{
    setCell(aSheet, aRow, aCol, TkXlsCell{TkXlsCell::Kind::Empty, {}, 0.0, aFormat});
}

const TkXlsCell* TkXlsWorkbook::Cell(int aSheet, int aRow, int aCol) const
{
    // Binary search by (row, column) over the sorted cells. A place written as empty returns an
    // Empty cell; only a place never written gives null.
    const std::vector<PlacedCell>& cells = cellsInOrder(sheet(aSheet));
    const auto found = std::lower_bound(cells.begin(), cells.end(), std::make_pair(aRow, aCol),
                                        [](const PlacedCell& a, std::pair<int, int> b) {
                                            return std::make_pair(a.row, a.col) < b;
                                        });
    if (found == cells.end() || found->row != aRow || found->col != aCol)
        return nullptr;
    return &found->cell;
}

QString TkXlsWorkbook::DisplayText(const TkXlsCell& aCell) const
{
    switch (aCell.kind) {
    case TkXlsCell::Kind::Text:
        return aCell.text;
    case TkXlsCell::Kind::Number: {
        // Checks the index before it is used in fDecimals.
        Format(aCell.format);
        const int decimals = fDecimals[static_cast<size_t>(aCell.format)];
        // 3.14159 with the format "0.00" gives "3.14"; with the general format it gives "3.14159".
        return decimals < 0 ? generalText(aCell.number)
                            : QString::number(aCell.number, 'f', decimals);
    }
    case TkXlsCell::Kind::Empty:
        break;
    }
    return {};
}

double TkXlsWorkbook::ColumnWidth(int aSheet, int aCol) const
{
    const Sheet& s = sheet(aSheet);
    const auto found = s.widths.find(aCol);
    // -1 means that no width was set for the column.
    return found == s.widths.end() ? -1.0 : found->second;
}

void TkXlsWorkbook::setColumnWidth(int aSheet, int aCol, double aWidth)
{
    Sheet& s = sheet(aSheet);
    if (aCol < 1 || aCol > kMaxCols)
        throw EkExcelExport(QStringLiteral("Error writing workbook: %1")
                                .arg(lxwText(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)),
                            QStringLiteral("Sheet \"%1\", column %2").arg(s.name).arg(aCol));
    // A negative or non-finite width removes the setting, so the column keeps the default; any
    // other width is capped at kMaxColumnWidth.
    if (!std::isfinite(aWidth) || aWidth < 0.0)
        s.widths.erase(aCol);
    else
        s.widths[aCol] = std::min(aWidth, kMaxColumnWidth);
}

void TkXlsWorkbook::AutofitCols(int aSheet, int aFirstCol, int aLastCol)
{
    std::map<int, double> widest;
    // Only non-empty cells in aFirstCol to aLastCol count, and numbers are measured by their
    // displayed text.
    for (const PlacedCell& placed : cellsInOrder(sheet(aSheet))) {
        const int col = placed.col;
        const TkXlsCell& cell = placed.cell;
        if (col < aFirstCol || col > aLastCol || cell.kind == TkXlsCell::Kind::Empty)
            continue;
        const double width = cell.kind == TkXlsCell::Kind::Text ? kDisplayWidth(cell.text)
                                                                : kDisplayWidth(DisplayText(cell));
        // A column whose content measures 0 keeps its width. A widest text of "Depth" measures 1.2
        // + 4 = 5.2, which gives a width of 6.2.
        if (width > 0.0)
            widest[col] = std::max(widest[col], width);
    }
    // One digit's room besides the content, as the spreadsheet program leaves.
    for (const auto& [col, width] : widest)
        setColumnWidth(aSheet, col, width + 1.0);
}

// ------------------------------------------------------------------------------------------------

void TkXlsWorkbook::Save(const QString& aFileName) const
{
    try {
        // commit is reached only when writeFile and checkWrittenFile both return without throwing.
        TkSafeFile file(aFileName);
        // The writer writes by name.
        file.file().close();
        // encodeName gives the name in the file system's 8-bit encoding, which the C libraries
        // expect.
        const QByteArray temporary = QFile::encodeName(file.temporaryName());
        writeFile(temporary);
        checkWrittenFile(temporary);
        file.commit();
    } catch (const EkFile& e) {
        // File-layer errors are rethrown as EkExcelExport with their message and cause; the steps'
        // own EkExcelExport errors pass through untouched.
        throw EkExcelExport(e.message(), e.cause());
    }
}

void TkXlsWorkbook::checkWrittenFile(const QByteArray& aNativeFileName)
{
    // incomplete always throws, so each call ends the check.
    const auto incomplete = [](const QString& aCause) {
        throw EkExcelExport(QStringLiteral("Error writing workbook: the written file is "
                                           "incomplete. The disk or the temporary folder may be "
                                           "full."),
                            aCause);
    };
    int openError = 0;
    // Opened read-only; the unique_ptr discards the archive on every exit, the throws included.
    std::unique_ptr<zip_t, ZipClose> archive(
        zip_open(aNativeFileName.constData(), ZIP_RDONLY, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const QString cause = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        incomplete(cause);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // An archive with no entries, or whose count cannot be read (-1), counts as incomplete.
    if (count <= 0)
        incomplete(QStringLiteral("The file holds no parts."));
    std::string data;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(index), 0, &st) != 0)
            incomplete(QString::fromUtf8(zip_strerror(archive.get())));
        const QString part = QString::fromUtf8(st.name);
        zip_file_t* file = zip_fopen_index(archive.get(), zip_uint64_t(index), 0);
        if (!file)
            incomplete(QStringLiteral("Part \"%1\": %2")
                           .arg(part, QString::fromUtf8(zip_strerror(archive.get()))));
        // One buffer is reused for every part, sized to the length the archive directory records.
        data.resize(static_cast<size_t>(st.size));
        // Reading to the end also checks the part's checksum.
        const zip_int64_t read = zip_fread(file, data.data(), st.size);
        char more = 0;
        // One more byte after the recorded size means the part is longer than stated; this read is
        // tried only when the first one did not fail.
        const zip_int64_t beyond = read < 0 ? 0 : zip_fread(file, &more, 1);
        // The error text is taken before zip_fclose releases the handle.
        const QString readError = QString::fromUtf8(zip_file_strerror(file));
        zip_fclose(file);
        if (read < 0 || beyond != 0 || zip_uint64_t(read) != st.size)
            incomplete(QStringLiteral("Part \"%1\": %2").arg(part, readError));
        // Only .xml and .rels parts are checked for a closed root; other parts pass on size and
        // checksum alone.
        if ((part.endsWith(QLatin1String(".xml")) || part.endsWith(QLatin1String(".rels"))) &&
            !xmlPartComplete(data))
            incomplete(QStringLiteral("Part \"%1\" ends before its document does.").arg(part));
    }
}

void TkXlsWorkbook::writeFile(const QByteArray& aNativeFileName) const
{
    // Stays active for the whole write, including workbook_close, where the file is actually
    // produced.
    const CNumericLocale cLocale;
    std::unique_ptr<lxw_workbook, LxwWorkbookFree> workbook(
        workbook_new(aNativeFileName.constData()));
    if (!workbook)
        raiseLxw(LXW_ERROR_MEMORY_MALLOC_FAILED);

    // Index 0 stays null, so cells with the default format are written without a format.
    std::vector<lxw_format*> formats(fFormats.size(), nullptr);
    for (size_t i = 1; i < fFormats.size(); ++i) {
        const TkXlsFormat& f = fFormats[i];
        lxw_format* format = workbook_add_format(workbook.get());
        if (!format)
            raiseLxw(LXW_ERROR_MEMORY_MALLOC_FAILED);
        if (f.thinBorders) {
            format_set_border(format, LXW_BORDER_THIN);
            format_set_border_color(format, LXW_COLOR_BLACK);
        }
        // A negative solidFillRGB means no fill.
        if (f.solidFillRGB >= 0) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            // The writer takes 0 for "no colour"; black has a value of its own.
            format_set_fg_color(format, f.solidFillRGB == 0 ? lxw_color_t(LXW_COLOR_BLACK)
                                                            : lxw_color_t(f.solidFillRGB));
        }
        // Any number format here has already passed AddFormat's check.
        if (!f.numberFormat.isEmpty())
            format_set_num_format(format, f.numberFormat.toUtf8().constData());
        formats[i] = format;
    }

    std::string text; // one buffer for every cell text
    for (int index = 1; index <= SheetCount(); ++index) {
        const Sheet& s = sheet(index);
        const QByteArray name = s.name.toUtf8();
        // A name the writer refuses fails here with the sheet named, before the sheet is added.
        checkLxw(workbook_validate_sheet_name(workbook.get(), name.constData()),
                 QStringLiteral("Sheet \"%1\"").arg(s.name));
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook.get(), name.constData());
        if (!worksheet)
            raiseLxw(LXW_ERROR_MEMORY_MALLOC_FAILED);
        // Cells arrive in row-then-column order, with one write per place.
        for (const PlacedCell& placed : cellsInOrder(s)) {
            const TkXlsCell& cell = placed.cell;
            // The 1-based places become the writer's 0-based rows and columns.
            const lxw_row_t row = lxw_row_t(placed.row - 1);
            const lxw_col_t col = lxw_col_t(placed.col - 1);
            lxw_format* format = formats[static_cast<size_t>(cell.format)];
            lxw_error error = LXW_NO_ERROR;
            switch (cell.kind) {
            case TkXlsCell::Kind::Text:
                cellTextUtf8(cell.text, text);
                error = worksheet_write_string(worksheet, row, col, text.c_str(), format);
                break;
            case TkXlsCell::Kind::Number:
                error = worksheet_write_number(worksheet, row, col, cell.number, format);
                break;
            case TkXlsCell::Kind::Empty:
                // Without a format the writer leaves the cell out, which is what empty means.
                error = worksheet_write_blank(worksheet, row, col, format);
                break;
            }
            // The place is put into words only for an error: this runs for every cell.
            if (error != LXW_NO_ERROR)
                raiseLxw(error, QStringLiteral("Sheet \"%1\", cell %2")
                                    .arg(s.name, cellName(placed.row, placed.col)));
        }
        // Widths are set after the cells, one column at a time, with no format.
        for (const auto& [col, width] : s.widths)
            checkLxw(worksheet_set_column(worksheet, lxw_col_t(col - 1), lxw_col_t(col - 1), width,
                                          nullptr),
                     QStringLiteral("Sheet \"%1\", column %2").arg(s.name).arg(col));
        if (index == fActiveSheet)
            worksheet_activate(worksheet);
    }

    // Closing writes the file and frees the workbook, also when it fails.
    checkLxw(workbook_close(workbook.release()));
}
