// The spreadsheet writer: cursor, sheet names, cells and formats as the saved .xlsx holds them,
// column widths, and replacing an existing file.
#include "logformat/tk_excel_exporter.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QXmlStreamReader>
#include <xlsxwriter.h>
#include <zip.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sys/stat.h>

using testsupport::TempFolder;

namespace {

// ---- Reading a saved workbook back ------------------------------------------------------------

QByteArray zipEntry(const QString& zipPath, const QString& entry)
{
    // Returns an empty array when the archive cannot be opened, when the entry is missing, or when
    // the read fails. The XML readers below then see no elements, so a missing part shows up as no
    // sheets, no cells or no widths rather than as an error.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QByteArray data;
    zip_stat_t st;
    const QByteArray name = entry.toUtf8();
    if (zip_stat(archive, name.constData(), 0, &st) == 0) {
        if (zip_file_t* file = zip_fopen(archive, name.constData(), 0)) {
            // The buffer is sized from the entry's stated size and then cut to the bytes actually
            // read. A negative result from zip_fread leaves the array empty.
            data.resize(static_cast<qsizetype>(st.size));
            const zip_int64_t read = zip_fread(file, data.data(), st.size);
            data.resize(read < 0 ? 0 : static_cast<qsizetype>(read));
            zip_fclose(file);
        }
    }
    // Reached on every path once the archive has opened, including when the entry is missing.
    zip_close(archive);
    return data;
}

// One cell as the file shows it.
struct FileCell {
    // Set by SavedWorkbook::cells. It is "text" for a shared-string cell (t="s"), and "empty" for
    // a cell with no t attribute and no v element. A cell of any other type that has a v element
    // becomes "number". A cell with another t value and no v element keeps that t value as
    // written.
    std::string kind;  // "text", "number" or "empty"
    std::string value; // the text, or the number as the file writes it
    // The format code of the cell's style, or "?" when the style names a number format that
    // styles.xml does not define.
    std::string numberFormat;
    // True only when the style's fill has a solid pattern whose foreground colour is FFFF0000.
    bool redFill = false;
    // True only when all four sides of the style's border are thin and coloured FF000000.
    bool thinBlackBorders = false;
};

// Reads a saved .xlsx back from its zip parts. Shared strings and styles are read once, when the
// object is built. Every sheet query opens the archive again.
class SavedWorkbook {
public:
    explicit SavedWorkbook(const QString& path) : fPath(path)
    {
        // Both must be loaded before cells() runs, because cells() resolves string indexes and
        // style indexes through them.
        readSharedStrings();
        readStyles();
    }

    // The sheet names in order, joined by "|".
    std::string sheetNames() const
    {
        QStringList names;
        // Each sheet element adds its name attribute, in the order workbook.xml lists the sheets.
        QXmlStreamReader xml(zipEntry(fPath, QStringLiteral("xl/workbook.xml")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"sheet")
                names << xml.attributes().value(QLatin1String("name")).toString();
        }
        return names.join(QLatin1Char('|')).toStdString();
    }

    QByteArray sheetXml(int sheet) const
    {
        // The sheet number is 1-based, matching the sheetN.xml part names.
        return zipEntry(fPath, QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet));
    }

    // Cells by reference ("B3").
    QMap<QString, FileCell> cells(int sheet) const
    {
        // Reading is event-driven. ref and cell carry over from a c start tag to its v child and
        // its end tag, and the cell is stored only at the end tag.
        QMap<QString, FileCell> result;
        QXmlStreamReader xml(sheetXml(sheet));
        QString ref;
        FileCell cell;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"c") {
                ref = xml.attributes().value(QLatin1String("r")).toString();
                const QString type = xml.attributes().value(QLatin1String("t")).toString();
                cell = FileCell{};
                // For example, t="s" gives "text". No t attribute gives "empty" until a v element
                // turns it into "number".
                cell.kind = type == u"s" ? "text" : type.isEmpty() ? "empty" : type.toStdString();
                // A cell without an s attribute reads as style 0. A style index the maps lack
                // gives an empty format and false flags.
                const int style = xml.attributes().value(QLatin1String("s")).toInt();
                cell.numberFormat = fXfFormats.value(style).toStdString();
                cell.redFill = fXfRed.value(style);
                cell.thinBlackBorders = fXfBorders.value(style);
            } else if (xml.isStartElement() && xml.name() == u"v") {
                const QString v = xml.readElementText();
                if (cell.kind == "text") {
                    // For a shared-string cell, v holds an index into fStrings. An index out of
                    // range gives an empty text.
                    cell.value = fStrings.value(v.toInt()).toStdString();
                } else {
                    cell.kind = "number";
                    cell.value = v.toStdString();
                }
            } else if (xml.isEndElement() && xml.name() == u"c") {
                // Inserting at the end tag makes the value from v part of the stored cell. A
                // repeated reference replaces the earlier entry.
                result.insert(ref, cell);
            }
        }
        return result;
    }

    // Column widths by 1-based column.
    QMap<int, double> columnWidths(int sheet) const
    {
        // A col element covers columns min to max. For example, min=2, max=3, width=12 sets both
        // column 2 and column 3 to 12. A later element overrides an earlier one for the same
        // column.
        QMap<int, double> widths;
        QXmlStreamReader xml(sheetXml(sheet));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"col") {
                const auto a = xml.attributes();
                for (int c = a.value(QLatin1String("min")).toInt();
                     c <= a.value(QLatin1String("max")).toInt(); ++c)
                    widths[c] = a.value(QLatin1String("width")).toDouble();
            }
        }
        return widths;
    }

    const QStringList& sharedStrings() const { return fStrings; }

private:
    void readSharedStrings()
    {
        // Each t element becomes the next index, in document order, which is what the v values of
        // shared-string cells refer to.
        QXmlStreamReader xml(zipEntry(fPath, QStringLiteral("xl/sharedStrings.xml")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"t")
                fStrings << xml.readElementText();
        }
    }

    void readStyles()
    {
        // Seeded with the built-in format ids 0, 1 and 2. numFmt elements in styles.xml add custom
        // ids or replace these.
        QMap<int, QString> formats{
            {0, QStringLiteral("General")}, {1, QStringLiteral("0")}, {2, QStringLiteral("0.00")}};
        // Indexed by fillId and borderId, which count fill and border elements in document order.
        QList<bool> fillIsRed, borderIsThinBlack;
        QXmlStreamReader xml(zipEntry(fPath, QStringLiteral("xl/styles.xml")));
        // Holds the name of the last container element opened and is never cleared. An xf
        // therefore counts only while cellXfs is the latest of these containers, so xf elements
        // under cellStyleXfs are skipped.
        QString section;
        // Reflects the most recent patternFill, so an fgColor counts only inside a solid pattern.
        bool solid = false;
        int thinBlackSides = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            const auto a = xml.attributes();
            if (xml.isStartElement()) {
                const auto n = xml.name();
                // Each fill starts out as not red. Each border resets the side counter. A side can
                // only raise the counter inside the borders section.
                if (n == u"numFmt")
                    formats[a.value(QLatin1String("numFmtId")).toInt()] =
                        a.value(QLatin1String("formatCode")).toString();
                else if (n == u"cellXfs" || n == u"cellStyleXfs" || n == u"fills" ||
                         n == u"borders")
                    section = n.toString();
                else if (n == u"fill")
                    fillIsRed << false;
                else if (n == u"patternFill")
                    solid = a.value(QLatin1String("patternType")) == u"solid";
                else if (n == u"fgColor" && solid)
                    fillIsRed.last() = a.value(QLatin1String("rgb")) == u"FFFF0000";
                else if (n == u"border")
                    thinBlackSides = 0;
                else if (section == u"borders" &&
                         (n == u"left" || n == u"right" || n == u"top" || n == u"bottom")) {
                    // Only a thin side is inspected. Its first child element must be a color with
                    // rgb FF000000 for the side to count.
                    if (a.value(QLatin1String("style")) == u"thin") {
                        xml.readNextStartElement();
                        if (xml.name() == u"color" &&
                            xml.attributes().value(QLatin1String("rgb")) == u"FF000000")
                            ++thinBlackSides;
                    }
                } else if (n == u"xf" && section == u"cellXfs") {
                    // The xf's position among the cellXfs entries seen so far, 0-based. This is
                    // the number a sheet cell gives in its s attribute.
                    const int index = static_cast<int>(fXfFormats.size());
                    fXfFormats[index] = formats.value(a.value(QLatin1String("numFmtId")).toInt(),
                                                      QStringLiteral("?"));
                    // A fillId or borderId outside the lists gives false.
                    fXfRed[index] = fillIsRed.value(a.value(QLatin1String("fillId")).toInt());
                    fXfBorders[index] =
                        borderIsThinBlack.value(a.value(QLatin1String("borderId")).toInt());
                }
            } else if (xml.isEndElement() && xml.name() == u"border") {
                // Closing a border records whether all four sides counted. For example, three thin
                // black sides and one medium side give false.
                borderIsThinBlack << (thinBlackSides == 4);
            }
        }
    }

    QString fPath;
    QStringList fStrings;
    // fXfFormats, fXfRed and fXfBorders are keyed by the same cellXfs index.
    QMap<int, QString> fXfFormats;
    QMap<int, bool> fXfRed;
    QMap<int, bool> fXfBorders;
};

// ---- Cursor and sheets
// ---------------------------------------------------------------------------

TEST(ExcelExporter, CursorMovesAlongTheActiveSheetAndResetsWithIt)
{
    // Save is never called, so the file name is never written. The exporter is built with three
    // sheets.
    TkExcelExporter exporter(QStringLiteral("unused.xlsx"), 3);
    EXPECT_EQ(exporter.XlsFile().SheetCount(), 3);
    EXPECT_EQ(exporter.ActiveSheet(), 1);
    EXPECT_EQ(exporter.CurrentRow(), 1);
    EXPECT_EQ(exporter.CurrentCol(), 1);

    // A title, one empty row, then the next write in A3; every write moves one column right.
    exporter.WriteSheetTitle(QStringLiteral("Title"));
    // The title goes in A1 and row 2 stays empty.
    EXPECT_EQ(exporter.CurrentRow(), 3);
    EXPECT_EQ(exporter.CurrentCol(), 1);
    exporter.WriteColTitle(QStringLiteral("Name"));
    exporter.WriteText(QStringLiteral("x"), true);
    exporter.WriteNumber(1.0, true);
    exporter.WriteNumber(1.0, 2, false);
    exporter.WriteBlankNumber(true);
    exporter.WriteBlankText(false);
    // Six writes starting in column 1 leave the cursor in column 7. Blanks move the cursor too.
    EXPECT_EQ(exporter.CurrentCol(), 7);
    const TkXlsWorkbook& book = exporter.XlsFile();
    ASSERT_NE(book.Cell(1, 1, 1), nullptr);
    EXPECT_EQ(book.Cell(1, 1, 1)->text, QStringLiteral("Title"));
    // The row skipped after the title holds no cell at all.
    EXPECT_EQ(book.Cell(1, 2, 1), nullptr);
    ASSERT_NE(book.Cell(1, 3, 1), nullptr);
    EXPECT_EQ(book.Cell(1, 3, 1)->text, QStringLiteral("Name"));
    ASSERT_NE(book.Cell(1, 3, 6), nullptr);
    // Column 6 is the WriteBlankText(false). It is stored as a cell of kind Empty rather than left
    // absent.
    EXPECT_EQ(book.Cell(1, 3, 6)->kind, TkXlsCell::Kind::Empty);

    // A new line returns to column 1 of the next row.
    exporter.NextLine();
    EXPECT_EQ(exporter.CurrentRow(), 4);
    EXPECT_EQ(exporter.CurrentCol(), 1);

    // The sheet after the last one is the first; every change of sheet puts the cursor on A1.
    exporter.setActiveSheet(3);
    EXPECT_EQ(exporter.CurrentRow(), 1);
    exporter.setCurrentRow(9);
    exporter.setCurrentCol(4);
    // The cursor was at row 9, column 4 of sheet 3. Moving past the last of three sheets wraps to
    // sheet 1 and resets the cursor to A1.
    exporter.IncrementActiveSheet();
    EXPECT_EQ(exporter.ActiveSheet(), 1);
    EXPECT_EQ(exporter.CurrentRow(), 1);
    EXPECT_EQ(exporter.CurrentCol(), 1);
    exporter.IncrementActiveSheet();
    EXPECT_EQ(exporter.ActiveSheet(), 2);

    // Both out-of-range numbers throw and leave sheet 2 active.
    EXPECT_THROW(exporter.setActiveSheet(4), EkExcelExport);
    EXPECT_THROW(exporter.setActiveSheet(0), EkExcelExport);
    EXPECT_EQ(exporter.ActiveSheet(), 2);
    // A workbook must have at least one sheet.
    EXPECT_THROW(TkExcelExporter(QStringLiteral("unused.xlsx"), 0), EkExcelExport);
}

TEST(ExcelExporter, SheetNamesAreCutAndCleanedAndNumberedOnAClash)
{
    // Exactly 31 letters, the length a sheet name is cut to.
    const QString letters31 = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDE");
    // Cutting by UTF-16 units could split this character in two.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    struct Case {
        const char* what;
        QStringList names; // given to sheets 1, 2, ... in turn
        QStringList expected;
    };
    // The surrogate cases, worked through. 30 a's plus the emoji is 32 units, and a cut at 31
    // would split the pair, so the emoji is dropped. Before a number, a name is cut to 28 units,
    // and 27 a's plus the emoji is 29 units. That cut would split the pair too, so 27 a's are kept
    // and " 1" follows.
    const Case cases[] = {
        {"40 characters are cut to 31", {letters31 + QStringLiteral("123456789")}, {letters31}},
        {"forbidden characters become underscores",
         {QStringLiteral("a+b/c\\d*e'f?g[h]i:j")},
         {QStringLiteral("a_b_c_d_e_f_g_h_i_j")}},
        {"a clash is numbered",
         {QStringLiteral("Def - A"), QStringLiteral("Def - A"), QStringLiteral("Def - A")},
         {QStringLiteral("Def - A"), QStringLiteral("Def - A 1"), QStringLiteral("Def - A 2")}},
        {"a clashing 31-character name is cut to 28 before its number",
         {letters31, letters31},
         {letters31, letters31.left(28) + QStringLiteral(" 1")}},
        {"a clash ignores case, ASCII or not",
         {QStringLiteral("lookup TABLES"), QStringLiteral("Lookup Tables"),
          QString::fromUtf8("STRASSE"), QString::fromUtf8("straße"),
          QString::fromUtf8("\xCE\xA3\xCE\xB9\xCF\x83"),
          QString::fromUtf8("\xCF\x83\xCE\xB9\xCF\x82")},
         {QStringLiteral("lookup TABLES"), QStringLiteral("Lookup Tables 1"),
          QString::fromUtf8("STRASSE"), QString::fromUtf8("straße 1"),
          QString::fromUtf8("\xCE\xA3\xCE\xB9\xCF\x83"),
          QString::fromUtf8("\xCF\x83\xCE\xB9\xCF\x82 1")}},
        {"the cut never splits a surrogate pair",
         {QString(30, QLatin1Char('a')) + emoji, QString(30, QLatin1Char('a')) + emoji},
         {QString(30, QLatin1Char('a')), QString(28, QLatin1Char('a')) + QStringLiteral(" 1")}},
        {"a cut before a number never splits a surrogate pair",
         {QString(27, QLatin1Char('a')) + emoji, QString(27, QLatin1Char('a')) + emoji},
         {QString(27, QLatin1Char('a')) + emoji,
          QString(27, QLatin1Char('a')) + QStringLiteral(" 1")}},
        {"characters that XML cannot hold become U+FFFD",
         {QStringLiteral("a\x01"
                         "b")},
         {QString::fromUtf8("a\xEF\xBF\xBD"
                            "b")}},
        {"the reserved name is numbered",
         {QStringLiteral("history")},
         {QStringLiteral("history 1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own exporter, with one sheet for each name.
        TkExcelExporter exporter(QStringLiteral("unused.xlsx"), static_cast<int>(c.names.size()));
        for (const QString& name : c.names) {
            exporter.setSheetName(name);
            // After the last name this wraps back to sheet 1.
            exporter.IncrementActiveSheet();
        }
        // Sheet 1 already holds this name. Giving it again must not count as a clash with itself.
        exporter.setSheetName(c.names.first()); // a sheet may take its own name again
        QStringList names;
        for (int s = 1; s <= exporter.XlsFile().SheetCount(); ++s)
            names << exporter.XlsFile().SheetName(s);
        EXPECT_EQ(names.join(QLatin1Char('|')).toStdString(),
                  c.expected.join(QLatin1Char('|')).toStdString());
    }
}

TEST(ExcelExporter, SheetNameKeptWhenEveryNumberIsTaken)
{
    // Sheet 1 is named "Log" and sheets 2 to 1000 are named "Log 1" to "Log 999". Sheet 1001 is
    // the one left to name.
    TkExcelExporter exporter(QStringLiteral("unused.xlsx"), 1001);
    TkXlsWorkbook& book = exporter.XlsFile();
    ASSERT_TRUE(book.TrySetSheetName(1, QStringLiteral("Log")));
    for (int i = 1; i <= 999; ++i)
        ASSERT_TRUE(book.TrySetSheetName(i + 1, QStringLiteral("Log %1").arg(i)));
    // "LOG" equals "Log" once case is ignored, and every number up to 999 is taken. The sheet
    // therefore keeps its default name "Sheet1001".
    exporter.setActiveSheet(1001);
    exporter.setSheetName(QStringLiteral("LOG"));
    EXPECT_EQ(exporter.SheetName(), QStringLiteral("Sheet1001"));

    // Only a refused name is a refusal; a sheet that does not exist is an error.
    EXPECT_FALSE(book.TrySetSheetName(1, QStringLiteral("Log 5")));
    EXPECT_THROW(book.TrySetSheetName(1002, QStringLiteral("Free")), EkExcelExport);
}

TEST(ExcelExporter, SheetNamesCompareWithFullCaseFolding)
{
    // Each pair must compare equal. The pairs cover ß against SS, the Kelvin sign against K, a
    // letter outside the Basic Multilingual Plane, and the composed and decomposed forms of an
    // accented e.
    const char* const equal[][2] = {
        {"Straße", "STRASSE"},
        {"\xE2\x84\xAA"
         "elvin",
         "kelvin"},                               // KELVIN SIGN
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, // Deseret capital and small long I
        {"caf\xC3\xA9", "CAFE\xCC\x81"},          // composed and decomposed e acute
    };
    for (const auto& pair : equal)
        EXPECT_TRUE(kSheetNamesEqual(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])))
            << pair[0] << " / " << pair[1];
    // A space still makes a difference.
    EXPECT_FALSE(kSheetNamesEqual(QStringLiteral("Sheet1"), QStringLiteral("Sheet 1")));
    // So does an accent: folding does not strip diacritics.
    EXPECT_FALSE(kSheetNamesEqual(QString::fromUtf8("caf\xC3\xA9"), QStringLiteral("cafe")));
}

// ---- Cells and formats in the saved file
// ---------------------------------------------------------

TEST(ExcelExporter, SavedCellsHoldFullValuesWithTheirFormats)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("export.xlsx"));
    TkExcelExporter exporter(path, 2);
    exporter.setSheetName(QStringLiteral("Log - Main"));
    exporter.WriteSheetTitle(QStringLiteral("Log Format - Main"));
    // A column title gets thin black borders (A3 below).
    exporter.WriteColTitle(QStringLiteral("Name"));
    exporter.WriteText(QStringLiteral("fine"), true);
    // A last argument of false gives the cell a red fill, as C3 and the other red cells below
    // show.
    exporter.WriteText(QStringLiteral("wrong"), false);
    exporter.NextLine();
    // With a decimal count the style uses a fixed format ("0" here). Without one, as in C4 and D4,
    // it uses General.
    exporter.WriteNumber(1234.5, 0, true);
    exporter.WriteNumber(1.23456, 2, false);
    exporter.WriteNumber(2.5, true);
    exporter.WriteNumber(-7.25, false);
    // A blank number still gets the "0" format (E4).
    exporter.WriteBlankNumber(false);
    // A blank text that is neither red nor otherwise styled leaves no cell (F4).
    exporter.WriteBlankText(true);
    exporter.WriteBlankText(false);
    // NaN is stored as an empty cell, but it keeps its red fill and its "0.0" format (H4).
    exporter.WriteNumber(std::numeric_limits<double>::quiet_NaN(), 1, false);
    // Infinity with the default look leaves no cell (I4).
    exporter.WriteNumber(std::numeric_limits<double>::infinity(), true);
    exporter.NextLine();
    // Six writes with 0 to 5 decimals give the formats "0" to "0.00000" in A5 to F5. Each cell
    // stores the full value.
    for (int decimals = 0; decimals <= 5; ++decimals)
        exporter.WriteNumber(9.87654321, decimals, true);
    exporter.IncrementActiveSheet();
    exporter.setSheetName(QStringLiteral("Lookup Tables"));
    exporter.WriteText(QStringLiteral("second"), true);
    // Wraps from sheet 2 back to sheet 1 before saving.
    exporter.IncrementActiveSheet();
    exporter.Save();

    const SavedWorkbook saved(path);
    EXPECT_EQ(saved.sheetNames(), "Log - Main|Lookup Tables");
    const auto cells = saved.cells(1);
    struct Expected {
        const char* ref;
        const char* kind;
        const char* value;
        const char* format;
        bool red;
        bool borders;
    };
    const Expected expected[] = {
        {"A1", "text", "Log Format - Main", "General", false, false},
        {"A3", "text", "Name", "General", false, true},
        {"B3", "text", "fine", "General", false, false},
        {"C3", "text", "wrong", "General", true, false},
        {"A4", "number", "1234.5", "0", false, false},
        {"B4", "number", "1.23456", "0.00", true, false},
        {"C4", "number", "2.5", "General", false, false},
        {"D4", "number", "-7.25", "General", true, false},
        {"E4", "empty", "", "0", true, false},
        {"G4", "empty", "", "General", true, false},
        {"H4", "empty", "", "0.0", true, false},
        {"A5", "number", "9.87654321", "0", false, false},
        {"B5", "number", "9.87654321", "0.0", false, false},
        {"C5", "number", "9.87654321", "0.00", false, false},
        {"D5", "number", "9.87654321", "0.000", false, false},
        {"E5", "number", "9.87654321", "0.0000", false, false},
        {"F5", "number", "9.87654321", "0.00000", false, false},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.ref);
        // ASSERT stops the whole test at the first missing cell, so the lookups below never see a
        // default-built cell.
        ASSERT_TRUE(cells.contains(e.ref));
        const FileCell& cell = cells[e.ref];
        EXPECT_EQ(cell.kind, e.kind);
        // The writer keeps 16 significant digits: as many as the spreadsheet program shows,
        // and within a unit in the last place of the value.
        if (cell.kind == "number")
            EXPECT_DOUBLE_EQ(QByteArray(cell.value.c_str()).toDouble(),
                             QByteArray(e.value).toDouble());
        else
            EXPECT_EQ(cell.value, e.value);
        EXPECT_EQ(cell.numberFormat, e.format);
        EXPECT_EQ(cell.redFill, e.red);
        EXPECT_EQ(cell.thinBlackBorders, e.borders);
    }
    // A blank without a look of its own, and a number that is not finite with the default look,
    // leave no cell at all.
    EXPECT_FALSE(cells.contains("F4"));
    EXPECT_FALSE(cells.contains("I4"));
    EXPECT_EQ(saved.cells(2).value("A1").value, "second");
}

TEST(ExcelExporter, DecimalPlacesOutsideTheFormatsAreRefused)
{
    TkExcelExporter exporter(QStringLiteral("unused.xlsx"), 1);
    // Only 0 to 5 decimals have formats. -1, 6 and 100 are each refused, with either fill.
    for (int decimals : {-1, 6, 100}) {
        SCOPED_TRACE(decimals);
        EXPECT_THROW(exporter.WriteNumber(1.0, decimals, true), EkExcelExport);
        EXPECT_THROW(exporter.WriteNumber(1.0, decimals, false), EkExcelExport);
    }
    // Refused writes leave both the cursor and the sheet untouched.
    EXPECT_EQ(exporter.CurrentCol(), 1);
    EXPECT_EQ(exporter.XlsFile().Cell(1, 1, 1), nullptr);
}

TEST(ExcelExporter, TextsReadBackAsWritten)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("texts.xlsx"));
    TkExcelExporter exporter(path, 1);
    // A text that already looks like an escape gets its underscore escaped as _x005F_.
    exporter.WriteText(QStringLiteral("_x0041_"), true);                   // looks like an escape
    // The tab is kept as written. 0x01 is stored as _x0001_.
    exporter.WriteText(QStringLiteral("tab\there\x01"), true);             // a control character
    // NUL is replaced by U+FFFD.
    exporter.WriteText(QString(QChar(u'\0')) + QStringLiteral("x"), true); // NUL
    exporter.WriteText(QString::fromUtf8("Ærø 😀"), true);
    exporter.Save();

    const SavedWorkbook saved(path);
    // The reader does not decode _xHHHH_ escapes, so these checks compare the raw stored text.
    const auto cells = saved.cells(1);
    // As the file stores them: the spreadsheet program decodes "_xHHHH_".
    EXPECT_EQ(cells.value("A1").value, "_x005F_x0041_");
    EXPECT_EQ(cells.value("B1").value, "tab\there_x0001_");
    EXPECT_EQ(cells.value("C1").value, "\xEF\xBF\xBDx");
    EXPECT_EQ(cells.value("D1").value, "Ærø 😀");
}

// ---- Column widths
// -------------------------------------------------------------------------------

TEST(ExcelExporter, AutoFitSetsColumnsToTheirWidestShownContent)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("widths.xlsx"));
    TkExcelExporter exporter(path, 2);
    exporter.WriteSheetTitle(QStringLiteral("A rather long sheet title"));
    exporter.WriteColTitle(QStringLiteral("Id"));
    // Format "0" shows four characters. Column 2's width is checked below to lie in [4, 7).
    exporter.WriteNumber(1234.5678, 0, true); // shows "1235"
    // "1234.56780" is ten characters. Column 3's width is checked to lie in [10, 13).
    exporter.WriteNumber(1234.5678, 5, true); // shows "1234.56780"
    exporter.WriteBlankText(false);           // a red blank gives no width
    // Column 5, beyond the four columns that are fitted.
    exporter.WriteText(QStringLiteral("beyond the fitted columns"), true);
    // Columns 1 to 4 are measured from what they hold at this call. Column 1 is set by the title,
    // the longest text.
    exporter.AutoFitColumns(4);
    // Lands in column 6. Writes after the fit do not change any width.
    exporter.WriteText(QStringLiteral("written after fitting, so not measured"), true);
    exporter.Save();

    const QMap<int, double> widths = SavedWorkbook(path).columnWidths(1);
    ASSERT_TRUE(widths.contains(1));
    ASSERT_TRUE(widths.contains(2));
    ASSERT_TRUE(widths.contains(3));
    // Column 4 holds only a red blank, so it gets no width.
    EXPECT_FALSE(widths.contains(4));
    EXPECT_FALSE(widths.contains(6));
    EXPECT_FALSE(widths.contains(7));
    EXPECT_LT(widths[2], widths[3]);
    EXPECT_LT(widths[3], widths[1]);
    // The number of decimals shown counts, the stored value does not.
    const TkXlsWorkbook& book = exporter.XlsFile();
    EXPECT_GE(book.ColumnWidth(1, 2), 4.0);
    EXPECT_LT(book.ColumnWidth(1, 2), 7.0);
    EXPECT_GE(book.ColumnWidth(1, 3), 10.0);
    EXPECT_LT(book.ColumnWidth(1, 3), 13.0);
    // Sheet 2 received nothing, so its XML has no col elements.
    EXPECT_TRUE(SavedWorkbook(path).columnWidths(2).isEmpty());
}

TEST(ExcelExporter, DisplayWidthCountsWhatShows)
{
    // kDisplayWidth sums the widths of the characters on a line.
    EXPECT_DOUBLE_EQ(kDisplayWidth(QStringLiteral("abc")), 3.0);
    // A multi-line text measures its widest line: "abcd" gives 4.
    EXPECT_DOUBLE_EQ(kDisplayWidth(QStringLiteral("ab\nabcd\nx")), 4.0);
    EXPECT_DOUBLE_EQ(kDisplayWidth(QString::fromUtf8("e\xCC\x81")), 1.0); // combining acute
    // Each of these two CJK characters counts as 2, for a total of 4.
    EXPECT_DOUBLE_EQ(kDisplayWidth(QString::fromUtf8("\xE6\xBC\xA2\xE5\xAD\x97")), 4.0);
    EXPECT_GT(kDisplayWidth(QStringLiteral("WIDTH")), kDisplayWidth(QStringLiteral("width")));
}

// ---- Saving
// ----------------------------------------------------------------------------------------

TEST(ExcelExporter, SavingReplacesAnExistingFileAndKeepsItsPermissions)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("export.xlsx"));
    // An older file with mode 0640 stands at the target path before saving.
    testsupport::writeFile(path, "an older workbook");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    TkExcelExporter exporter(path, 1);
    exporter.WriteText(QStringLiteral("new"), true);
    exporter.Save();

    EXPECT_EQ(SavedWorkbook(path).cells(1).value("A1").value, "new");
    // The folder holds only the workbook afterwards, so no temporary file is left beside it.
    EXPECT_EQ(testsupport::folderEntries(folder.path()), QStringList{"export.xlsx"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The replaced file keeps the permission bits of the file it replaced.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ExcelExporter, AFailedSaveLeavesTheOldFileAndNoTemporary)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("export.xlsx"));
    testsupport::writeFile(path, "an older workbook");

    // A text longer than a cell can hold: the writer's own error, with its own words.
    TkExcelExporter exporter(path, 1);
    // 40000 characters is longer than the writer accepts for a cell, so the failure happens inside
    // Save.
    exporter.WriteText(QString(40000, QLatin1Char('x')), true);
    try {
        exporter.Save();
        ADD_FAILURE() << "saving a too long text succeeded";
    } catch (const EkExcelExport& e) {
        // The message carries libxlsxwriter's own text for this error. The cause names the cell,
        // A1.
        EXPECT_TRUE(e.message().contains(
            QString::fromUtf8(lxw_strerror(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED))))
            << e.message().toStdString();
        EXPECT_TRUE(e.cause().contains(QStringLiteral("A1"))) << e.cause().toStdString();
    }
    // The failed save leaves the older content intact.
    EXPECT_EQ(testsupport::readFile(path), QByteArray("an older workbook"));
    EXPECT_EQ(testsupport::folderEntries(folder.path()), QStringList{"export.xlsx"});

    // A folder in the way of the file, and a folder that does not exist.
    const QString blocked = folder.file(QStringLiteral("blocked.xlsx"));
    // A folder stands where the file would go, so Save must throw and must not remove or rename
    // the folder.
    ASSERT_TRUE(QDir().mkdir(blocked));
    TkExcelExporter onFolder(blocked, 1);
    EXPECT_THROW(onFolder.Save(), EkExcelExport);
    EXPECT_EQ(testsupport::folderEntries(folder.path()),
              (QStringList{"blocked.xlsx", "export.xlsx"}));
    // The parent folder is missing, so Save fails.
    TkExcelExporter nowhere(folder.file(QStringLiteral("missing/export.xlsx")), 1);
    EXPECT_THROW(nowhere.Save(), EkExcelExport);
}

// The workbook's numbers do not follow the user's regional settings. A locale with a decimal
// comma is compiled for the test; where the system cannot, the test is skipped.
TEST(ExcelExporter, SavedNumbersDoNotDependOnTheRegionalSettings)
{
    TempFolder folder;
    const QString locales = folder.file(QStringLiteral("locales"));
    QDir().mkpath(locales);
    // The locale and LOCPATH are saved first so that both can be restored below.
    const QByteArray previous = std::setlocale(LC_ALL, nullptr);
    const QByteArray previousPath = qgetenv("LOCPATH");
    const bool german = testsupport::selectGermanCLocale(locales);
    char printed[16];
    // Written under the German locale before Save, into the first 8 bytes of printed.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);

    const QString path = folder.file(QStringLiteral("numbers.xlsx"));
    TkExcelExporter exporter(path, 1);
    exporter.WriteNumber(1234.5, 1, true);
    exporter.WriteText(QStringLiteral("wide enough to set a width"), true);
    exporter.AutoFitColumns(2);
    exporter.Save();
    // Written into the second 8 bytes after Save. A "1,5" here shows that Save left the C
    // library's locale as it found it.
    std::snprintf(printed + 8, 8, "%.1f", 1.5); // the user's settings are back

    // Restored before any ASSERT or skip below can end the test early, so later tests run in the
    // original locale.
    std::setlocale(LC_ALL, previous.constData());
    if (previousPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", previousPath);
    if (!german)
        GTEST_SKIP() << "cannot select the German locale";
    // Shows that the selected locale really prints a decimal comma.
    ASSERT_STREQ(printed, "1,5");
    EXPECT_STREQ(printed + 8, "1,5");

    const SavedWorkbook saved(path);
    // The stored value uses a point, whatever the regional settings.
    EXPECT_EQ(saved.cells(1).value("A1").value, "1234.5");
    const QByteArray sheet = saved.sheetXml(1);
    // No comma anywhere in the sheet XML, which includes the column width written by
    // AutoFitColumns.
    EXPECT_FALSE(sheet.contains(',')) << sheet.toStdString();
    // A width is in fact written for column 2, which holds the 26-character text.
    EXPECT_GT(saved.columnWidths(1).value(2), 20.0);
}

} // namespace
