// The workbook export of one log format, read back from the saved .xlsx: sheet names and order,
// every cell with its type, value, number format, fill and borders, whatever the user's regional
// settings; values only old records hold; and replacing a file.
#include "logformat/tk_lf_excel_export.h"

#include "logformat/tk_log_format.h"

#include "lf_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <zip.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <limits>
#include <numbers>
#include <sys/resource.h>

using lftest::LocaleScope;
using testsupport::TempFolder;

namespace {

// ---- Reading a saved workbook back -------------------------------------------------------------

class SavedWorkbook {
public:
    // Opens the saved file read-only through libzip and reads shared strings and styles at once,
    // because render needs both for every cell. A file that does not open is a test failure, and
    // every later read then yields empty data.
    explicit SavedWorkbook(const QString& aPath)
    {
        int error = 0;
        // The path goes through QFile::encodeName so that libzip receives it in the file system's
        // encoding.
        fZip = zip_open(QFile::encodeName(aPath).constData(), ZIP_RDONLY, &error);
        if (!fZip)
            ADD_FAILURE() << "not a zip file: " << aPath.toStdString();
        readSharedStrings();
        readStyles();
    }
    ~SavedWorkbook()
    {
        if (fZip)
            zip_close(fZip);
    }
    // The object owns the zip handle and closes it in the destructor, so a copy would close the
    // same handle twice.
    SavedWorkbook(const SavedWorkbook&) = delete;
    SavedWorkbook& operator=(const SavedWorkbook&) = delete;

    // Returns an entry's whole contents, or an empty array when the archive did not open or has no
    // such entry. Callers parsing XML then just see no elements.
    QByteArray entry(const QString& aName) const
    {
        QByteArray data;
        zip_stat_t st;
        const QByteArray name = aName.toUtf8();
        if (!fZip || zip_stat(fZip, name.constData(), 0, &st) != 0)
            return data;
        if (zip_file_t* file = zip_fopen(fZip, name.constData(), 0)) {
            // The buffer is sized from zip_stat's uncompressed size, then cut to the bytes
            // zip_fread actually returned, or to nothing on a read error.
            data.resize(static_cast<qsizetype>(st.size));
            const zip_int64_t read = zip_fread(file, data.data(), st.size);
            data.resize(read < 0 ? 0 : static_cast<qsizetype>(read));
            zip_fclose(file);
        }
        return data;
    }

    // Names come back in workbook.xml order, which is the order the sheets appear in the workbook.
    QStringList sheetNames() const
    {
        QStringList names;
        QXmlStreamReader xml(entry(QStringLiteral("xl/workbook.xml")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"sheet")
                names << xml.attributes().value(QLatin1String("name")).toString();
        }
        return names;
    }

    // The sheet one row to a line: "3: #"Name" | 1234.5{0} | "abc"! | _". A text is quoted, a
    // number shows its stored value to 15 digits, "_" is an empty cell and "." no cell at all;
    // "#" marks thin black borders, "!" a solid red fill, {code} a number format.
    QString render(int aSheet) const
    {
        // Rows and columns are map keys, so the output is sorted by position whatever order the
        // XML lists its cells in.
        QMap<int, QMap<int, QString>> rows;
        QXmlStreamReader xml(entry(QStringLiteral("xl/worksheets/sheet%1.xml").arg(aSheet)));
        // These carry one cell's reference, type and style from its start tag to its end tag.
        int row = 0, col = 0, style = 0;
        QString kind, value;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"c") {
                const auto a = xml.attributes();
                parseRef(a.value(QLatin1String("r")).toString(), row, col);
                kind = a.value(QLatin1String("t")).toString();
                style = a.value(QLatin1String("s")).toInt();
                // Without this clear, a cell with no v element would show the previous cell's
                // value.
                value.clear();
            } else if (xml.isStartElement() && xml.name() == u"v") {
                value = xml.readElementText();
            } else if (xml.isEndElement() && xml.name() == u"c") {
                QString text;
                // A t of "s" makes the value an index into the shared strings. Any other t, such
                // as an inline string, shows as "?" plus the type so it stands out. No t means a
                // number, or an empty cell when there is no v.
                if (kind == u"s")
                    text = QLatin1Char('"') + fStrings.value(value.toInt()) + QLatin1Char('"');
                else if (!kind.isEmpty())
                    text = QStringLiteral("?") + kind;
                else if (value.isEmpty())
                    text = QStringLiteral("_");
                else
                    text = QString::asprintf("%.15g", value.toDouble());
                // A style index that readStyles never saw gets a default Xf: General format, no
                // red fill, no borders.
                const Xf xf = fXfs.value(style);
                if (xf.borders)
                    text.prepend(QLatin1Char('#'));
                if (xf.numberFormat != u"General")
                    text += QLatin1Char('{') + xf.numberFormat + QLatin1Char('}');
                if (xf.red)
                    text += QLatin1Char('!');
                rows[row][col] = text;
            }
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        QStringList lines;
        for (auto r = rows.cbegin(); r != rows.cend(); ++r) {
            QStringList cells;
            // Columns run from 1 to the last one present in the row, so gaps show as ".". A row
            // with cells only in B and C renders as ". | x | y".
            const int last = r.value().lastKey();
            for (int c = 1; c <= last; ++c)
                cells << r.value().value(c, QStringLiteral("."));
            lines << QString::number(r.key()) + QStringLiteral(": ") +
                         cells.join(QStringLiteral(" | "));
        }
        return lines.join(QLatin1Char('\n'));
    }

    // The stored text of one number cell ("B5").
    QString numberText(int aSheet, const QString& aRef) const
    {
        QXmlStreamReader xml(entry(QStringLiteral("xl/worksheets/sheet%1.xml").arg(aSheet)));
        bool inCell = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"c")
                inCell = xml.attributes().value(QLatin1String("r")) == aRef &&
                         xml.attributes().value(QLatin1String("t")).isEmpty();
            else if (inCell && xml.isStartElement() && xml.name() == u"v")
                return xml.readElementText();
        }
        return {};
    }

    // The widths the sheet's columns were given, by 1-based column.
    QMap<int, double> columnWidths(int aSheet) const
    {
        QMap<int, double> widths;
        QXmlStreamReader xml(entry(QStringLiteral("xl/worksheets/sheet%1.xml").arg(aSheet)));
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

    // The texts as the spreadsheet program reads them: "_xHHHH_" is the character HHHH.
    QStringList decodedStrings() const
    {
        // Matches never overlap, because the underscore that ends one escape cannot also start the
        // next. In "_x0041_x0042_" only the first escape is decoded, and the rest is copied as it
        // stands.
        static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
        QStringList decoded;
        for (const QString& text : fStrings) {
            QString out;
            qsizetype from = 0;
            for (auto it = escape.globalMatch(text); it.hasNext();) {
                const auto match = it.next();
                out += text.mid(from, match.capturedStart() - from);
                // The four hex digits become a single UTF-16 code unit.
                out += QChar(static_cast<char16_t>(match.captured(1).toUShort(nullptr, 16)));
                from = match.capturedEnd();
            }
            decoded << out + text.mid(from);
        }
        return decoded;
    }

private:
    // The parts of one cellXfs entry that render shows: its number format code, whether its fill
    // is solid red, and whether all four sides of its border are thin black.
    struct Xf {
        QString numberFormat = QStringLiteral("General");
        bool red = false;
        bool borders = false;
    };

    // Letters give a base-26 column with A as 1, and the rest gives the row: "AB12" is column
    // 1*26+2 = 28, row 12. Only capital letters give these numbers.
    static void parseRef(const QString& aRef, int& aRow, int& aCol)
    {
        aCol = 0;
        qsizetype i = 0;
        for (; i < aRef.size() && aRef.at(i).isLetter(); ++i)
            aCol = aCol * 26 + (aRef.at(i).unicode() - u'A' + 1);
        aRow = aRef.mid(i).toInt();
    }

    // The t texts are collected in document order, so a position in fStrings is the shared-string
    // index that cells store.
    void readSharedStrings()
    {
        QXmlStreamReader xml(entry(QStringLiteral("xl/sharedStrings.xml")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"t")
                fStrings << xml.readElementText();
        }
    }

    // One pass over styles.xml that collects custom number formats, then fills, then borders, and
    // resolves each cellXfs xf through them. This works because the schema puts numFmts, fills and
    // borders before cellXfs.
    void readStyles()
    {
        // Only built-in format 0 is known by name. An xf that uses any other id without a numFmt
        // element shows as "?".
        QMap<int, QString> formats{{0, QStringLiteral("General")}};
        QList<bool> redFills, thinBlackBorders;
        QXmlStreamReader xml(entry(QStringLiteral("xl/styles.xml")));
        QString section;
        bool solid = false;
        int thinBlackSides = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            // A border's result is appended at its end tag, after its sides are counted, so list
            // positions line up with borderId.
            if (xml.isEndElement() && xml.name() == u"border")
                thinBlackBorders << (thinBlackSides == 4);
            if (!xml.isStartElement())
                continue;
            const auto a = xml.attributes();
            const auto n = xml.name();
            if (n == u"numFmt") {
                formats[a.value(QLatin1String("numFmtId")).toInt()] =
                    a.value(QLatin1String("formatCode")).toString();
            } else if (n == u"cellXfs" || n == u"cellStyleXfs" || n == u"fills" ||
                       n == u"borders") {
                // section tracks which list the following elements belong to, so xf entries under
                // cellStyleXfs and side elements outside borders are ignored.
                section = n.toString();
            } else if (n == u"fill") {
                // Every fill adds false, and a solid pattern whose fgColor has the red ARGB value
                // turns it true, so positions line up with fillId.
                redFills << false;
            } else if (n == u"patternFill") {
                solid = a.value(QLatin1String("patternType")) == u"solid";
            } else if (n == u"fgColor" && solid) {
                redFills.last() = a.value(QLatin1String("rgb")) == u"FFFF0000";
            } else if (n == u"border") {
                thinBlackSides = 0;
            } else if (section == u"borders" &&
                       (n == u"left" || n == u"right" || n == u"top" || n == u"bottom") &&
                       a.value(QLatin1String("style")) == u"thin") {
                // The side's first child is read as its colour, and the side counts only when that
                // colour is the black ARGB value.
                xml.readNextStartElement();
                if (xml.name() == u"color" &&
                    xml.attributes().value(QLatin1String("rgb")) == u"FF000000")
                    ++thinBlackSides;
            } else if (n == u"xf" && section == u"cellXfs") {
                Xf xf;
                xf.numberFormat =
                    formats.value(a.value(QLatin1String("numFmtId")).toInt(), QStringLiteral("?"));
                xf.red = redFills.value(a.value(QLatin1String("fillId")).toInt());
                xf.borders = thinBlackBorders.value(a.value(QLatin1String("borderId")).toInt());
                // Entries are numbered in the order they appear, which is the style index that
                // cells give in their s attribute.
                fXfs[static_cast<int>(fXfs.size())] = xf;
            }
        }
    }

    // Stays null when opening failed, which makes entry return nothing.
    zip_t* fZip = nullptr;
    QStringList fStrings;
    QMap<int, Xf> fXfs;
};

// ---- The log format ---------------------------------------------------------------------------

TkTemplateColumn* addColumn(TkTemplate* aTemplate, TkTemplateColumn::TkAutomaticType aType,
                            const QString& aName)
{
    return aTemplate->AddColumn(aType, aName, aTemplate->Column(aTemplate->ColumnCount() - 1));
}

// Two templates of the same name; a numeric column whose default is not a number, an automatic
// column, a column linked to a lookup table, a required column without a default.
std::unique_ptr<TkLogFormat> makeLogFormat()
{
    auto lf = std::make_unique<TkLogFormat>();
    lf->setName(QStringLiteral("Site 7"));
    // 1.2345 m shows as 1234.5 mm under the whole-number format, so the stored value and the
    // displayed one differ.
    lf->FrameDimContainer()->AddFrame(QStringLiteral("Tray"), 1.2345, 0.5, 0.05);
    // 0.0635 m becomes 63.5 mm, shown with one decimal.
    lf->CoreDiamContainer()->AddCoreDiam(QStringLiteral("HQ"), 0.0635);
    TkDataMarker* rock = lf->DataMarkerContainer()->AddDataMarker(QStringLiteral("Rock"), 2);
    TkDataMarker* joint = lf->DataMarkerContainer()->AddDataMarker(QStringLiteral("Joint"), 3);
    TkLookupTable* lith = lf->LookupTableContainer()->AddTable(QStringLiteral("Lith"));
    lith->AddTableValue(QStringLiteral("GR"), QStringLiteral("Granite"));
    lith->AddTableValue(QStringLiteral("BS"), QStringLiteral("Basalt"));
    // A table with no values still gets its name row and header row on the lookup sheet.
    lf->LookupTableContainer()->AddTable(QStringLiteral("Empty"));

    TkTemplate* points = lf->TemplateContainer()->AddTemplate(QStringLiteral("Points"), rock);
    TkTemplateColumn* depth =
        addColumn(points, TkTemplateColumn::atManual, QStringLiteral("Depth"));
    depth->setIsNumeric(true);
    // A numeric column whose default is not a number; the points sheet marks this default red.
    depth->setDefaultValue(QStringLiteral("abc"));
    addColumn(points, TkTemplateColumn::atStdDepth, QStringLiteral("Std"));
    TkTemplateColumn* code = addColumn(points, TkTemplateColumn::atManual, QStringLiteral("Code"));
    code->setLookupTable(lith);
    code->setDefaultValue(QStringLiteral("GR"));
    TkTemplateColumn* note = addColumn(points, TkTemplateColumn::atManual, QStringLiteral("Note"));
    // A required column with no default; its empty default cell is marked red.
    note->setIsNotNull(true);

    // A second template with the same name gets the sheet "Def - Points 1", so sheet names stay
    // distinct.
    TkTemplate* again = lf->TemplateContainer()->AddTemplate(QStringLiteral("Points"), joint);
    addColumn(again, TkTemplateColumn::atStdDip, QStringLiteral("Dip"))->setVisible(false);

    TkMapGrid* mine = lf->MapGridContainer()->AddMapGrid(
        QStringLiteral("Mine"), Vect(1000.125, 2000.5, -3.25), std::numbers::pi / 2);
    // With a reference grid set, the cover names "Mine" on the Reference Grid row.
    lf->MapGridContainer()->setReferenceGrid(mine);
    return lf;
}

// The cover sheet in render's notation. A blank row separates sections, header rows are bordered
// and data rows are not, and sizes appear in millimetres, metres times 1000.
const char* const kCoverSheet = R"x(1: "Log Format - Site 7"
3: #"Frames"
4: #"Name" | #"Length (mm)" | #"Width (mm)" | #"Block Height (mm)"
5: "Tray" | 1234.5{0} | 500{0} | 50{0}
7: #"Cores"
8: #"Name" | #"Core Diameter (mm)"
9: "HQ" | 63.5{0.0}
11: #"Data Markers"
12: #"Name" | #"DataType"
13: "Rock" | "Point"
14: "Joint" | "Structure"
16: #"Lookup Tables"
17: #"Name"
18: "Lith"
19: "Empty"
21: #"Templates"
22: #"Name" | #"Data Marker"
23: "Points" | "Rock"
24: "Points" | "Joint"
26: #"Map Grids"
27: #"Standard Grid:" | "Standard Grid"
28: #"Reference Grid:" | "Mine"
29: #"Name" | #"Conv. Angle (Deg)" | #"Origin X" | #"Origin Y" | #"Origin Z"
30: "Standard Grid" | 0{0.0} | 0{0.00} | 0{0.00} | 0{0.00}
31: "Mine" | 90{0.0} | 1000.125{0.00} | 2000.5{0.00} | -3.25{0.00})x";

// Each table has a bordered name row and header row, then one row per code. The empty table stops
// after its header.
const char* const kLookupSheet = R"x(1: "Lookup Tables"
3: #"Table Name:" | #"Lith"
4: #"Code" | #"Descriptor"
5: "GR" | "Granite"
6: "BS" | "Basalt"
8: #"Table Name:" | #"Empty"
9: #"Code" | #"Descriptor")x";

// The invalid default of the numeric column and the missing value of the required one are red.
const char* const kPointsSheet = R"x(1: #"Column name:" | #"Depth"
2: "Data type:" | "User defined"
3: "Visible:" | "True"
4: "Numeric/Text:" | "Numeric"
5: "Default value:" | "abc"!
6: "User must enter a value:" | "False"
8: #"Column name:" | #"Std"
9: "Data type:" | "Std Depth"
10: "Visible:" | "True"
12: #"Column name:" | #"Code"
13: "Data type:" | "User defined"
14: "Visible:" | "True"
15: "Numeric/Text:" | "Text"
16: "Default value:" | "GR"
17: "User must enter a value:" | "False"
18: "Lookup Table:" | #"Lith"
20: #"Column name:" | #"Note"
21: "Data type:" | "User defined"
22: "Visible:" | "True"
23: "Numeric/Text:" | "Text"
24: "Default value:" | _!
25: "User must enter a value:" | "True")x";

// An automatic column shows only its name, type and visibility, like "Std" on the first template
// sheet.
const char* const kSecondPointsSheet = R"x(1: #"Column name:" | #"Dip"
2: "Data type:" | "Std Dip"
3: "Visible:" | "False")x";

// Exports as the editor does: writer with the sheets needed, export, save.
void exportWorkbook(const TkLogFormat& aLogFormat, const QString& aPath)
{
    // The writer is created with exactly as many sheets as the exporter asks for.
    TkLogFormatExcelExporter exporter(&aLogFormat);
    TkExcelExporter writer(aPath, exporter.SheetsNeeded());
    exporter.setExporter(&writer);
    exporter.ExportLogFormat();
    // The export finishes with the first sheet active.
    EXPECT_EQ(writer.ActiveSheet(), 1);
    // The file is written only here, after all cells are in place.
    writer.Save();
}

// Shared by the default-locale and decimal-comma tests, so both check the same workbook contents.
void expectTheWholeWorkbook(const QString& aPath)
{
    const SavedWorkbook saved(aPath);
    EXPECT_EQ(saved.sheetNames(),
              (QStringList{"Log - Site 7", "Lookup Tables", "Def - Points", "Def - Points 1"}));
    EXPECT_EQ(saved.render(1), QString::fromUtf8(kCoverSheet));
    EXPECT_EQ(saved.render(2), QString::fromUtf8(kLookupSheet));
    EXPECT_EQ(saved.render(3), QString::fromUtf8(kPointsSheet));
    EXPECT_EQ(saved.render(4), QString::fromUtf8(kSecondPointsSheet));

    // Numbers keep their value; only the format rounds what shows.
    EXPECT_DOUBLE_EQ(saved.numberText(1, QStringLiteral("B5")).toDouble(), 1.2345 * 1000.0);
    EXPECT_DOUBLE_EQ(saved.numberText(1, QStringLiteral("B9")).toDouble(), 0.0635 * 1000.0);
    EXPECT_DOUBLE_EQ(saved.numberText(1, QStringLiteral("B31")).toDouble(),
                     std::numbers::pi / 2 * 57.29577951308232);

    // Every sheet's columns are fitted to their content, the longest texts widest.
    for (int sheet = 1; sheet <= 4; ++sheet) {
        const QMap<int, double> widths = saved.columnWidths(sheet);
        EXPECT_TRUE(widths.contains(1) && widths.contains(2)) << "sheet " << sheet;
    }
    // On a template sheet, column 1 holds labels such as "User must enter a value:", which are
    // longer than any value in column 2.
    EXPECT_GT(saved.columnWidths(3).value(1), saved.columnWidths(3).value(2));
    // The map grid header is the cover's widest row, at five columns, so five widths are set.
    EXPECT_EQ(saved.columnWidths(1).size(), 5);
}

} // namespace

TEST(LogFormatExcelExport, WorkbookHoldsEverySheetAsWritten)
{
    const auto lf = makeLogFormat();
    // Two fixed sheets, cover and lookup tables, plus one sheet per template: 2 + 2 = 4.
    EXPECT_EQ(TkLogFormatExcelExporter(lf.get()).SheetsNeeded(), 4);
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("site.xlsx"));
    exportWorkbook(*lf, path);
    expectTheWholeWorkbook(path);
}

// The workbook's numbers are numbers, not text in the user's format: a decimal comma in the
// user's settings (Qt's and C's own) changes nothing in the file.
TEST(LogFormatExcelExport, WorkbookIsTheSameUnderADecimalComma)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("site.xlsx"));
    const auto lf = makeLogFormat();
    {
        // Qt's default locale is German for this block.
        LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        // setlocale with nullptr only queries, which saves the C locale so it can be restored
        // below.
        const QByteArray previous = std::setlocale(LC_ALL, nullptr);
        const QByteArray previousPath = qgetenv("LOCPATH");
        const QString locales = folder.file(QStringLiteral("locales"));
        QDir().mkpath(locales);
        // This may fail where no German C locale can be provided, and then only Qt's locale is
        // exercised.
        const bool cGerman = testsupport::selectGermanCLocale(locales);
        char printed[16] = "";
        // Printing 1.5 before the export shows whether the C locale really uses a decimal comma
        // while the export runs.
        std::snprintf(printed, sizeof printed, "%.1f", 1.5);
        exportWorkbook(*lf, path);
        // The C locale and LOCPATH go back to what they were, with LOCPATH removed if it was
        // unset, so later tests run in the usual locale.
        std::setlocale(LC_ALL, previous.constData());
        if (previousPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", previousPath);
        if (cGerman)
            EXPECT_STREQ(printed, "1,5");
        else
            std::printf("C's German locale is not available; only Qt's is tested\n");
    }
    // The workbook must match exactly what the default locale produces.
    expectTheWholeWorkbook(path);
    const SavedWorkbook saved(path);
    for (int sheet = 1; sheet <= 4; ++sheet) {
        const QByteArray xml = saved.entry(QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet));
        // A number written with the user's decimal separator would leave a comma, and none of this
        // data contains one.
        EXPECT_FALSE(xml.contains(',')) << xml.toStdString();
    }
}

TEST(LogFormatExcelExport, EmptyLogFormatStillShowsEverySection)
{
    TkLogFormat lf;
    lf.setName(QStringLiteral("Bare"));
    TkLogFormatExcelExporter exporter(&lf);
    // With no templates, the workbook needs only the cover and the lookup sheet.
    EXPECT_EQ(exporter.SheetsNeeded(), 2);
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("bare.xlsx"));
    TkExcelExporter writer(path, exporter.SheetsNeeded());
    exporter.setExporter(&writer);
    exporter.ExportLogFormat();
    writer.Save();

    const SavedWorkbook saved(path);
    EXPECT_EQ(saved.sheetNames(), (QStringList{"Log - Bare", "Lookup Tables"}));
    // Every section keeps its title and header rows with nothing under them. With no reference
    // grid set, the standard grid is named as the reference.
    EXPECT_EQ(saved.render(1), QStringLiteral(R"x(1: "Log Format - Bare"
3: #"Frames"
4: #"Name" | #"Length (mm)" | #"Width (mm)" | #"Block Height (mm)"
6: #"Cores"
7: #"Name" | #"Core Diameter (mm)"
9: #"Data Markers"
10: #"Name" | #"DataType"
12: #"Lookup Tables"
13: #"Name"
15: #"Templates"
16: #"Name" | #"Data Marker"
18: #"Map Grids"
19: #"Standard Grid:" | "Standard Grid"
20: #"Reference Grid:" | "Standard Grid"
21: #"Name" | #"Conv. Angle (Deg)" | #"Origin X" | #"Origin Y" | #"Origin Z"
22: "Standard Grid" | 0{0.0} | 0{0.00} | 0{0.00} | 0{0.00})x"));
    // With no tables, the lookup sheet holds only its title.
    EXPECT_EQ(saved.render(2), QStringLiteral(R"x(1: "Lookup Tables")x"));
}

// Values an old record may hold that no setter lets in: sizes that are not finite become empty
// cells, a template whose marker is missing shows no marker name.
TEST(LogFormatExcelExport, ValuesOnlyOldRecordsHoldAreWritten)
{
    TkLogFormat lf;
    lf.setName(QStringLiteral("Old"));
    // Loaded from bytes because AddFrame rejects non-finite sizes; this record has a NaN length
    // and an infinite width.
    lf.FrameDimContainer()->LoadFromBytes(
        lftest::Bytes()
            .envelope(lftest::kFrameDimContainerClass, 1, "{20000000-0000-0000-0000-0000000000FF}")
            .i32(1)
            .envelope(lftest::kFrameDimClass, 1, "{20000000-0000-0000-0000-000000000003}")
            .str(QStringLiteral("Broken"))
            .f64(std::numeric_limits<double>::quiet_NaN())
            .f64(std::numeric_limits<double>::infinity())
            .f64(2.0));
    TkTemplateContainer* templates = lf.TemplateContainer();
    // A template added without a data marker, so its cover row has no marker cell.
    templates->AddTemplate(templates->MakeTemplate())->setName(QStringLiteral("Orphan"));

    TempFolder folder;
    const QString path = folder.file(QStringLiteral("old.xlsx"));
    exportWorkbook(lf, path);
    const SavedWorkbook saved(path);
    EXPECT_EQ(saved.sheetNames(), (QStringList{"Log - Old", "Lookup Tables", "Def - Orphan"}));
    const QStringList cover = saved.render(1).split(QLatin1Char('\n'));
    // NaN and infinity become empty cells that keep the millimetre format, and 2.0 m becomes 2000.
    EXPECT_TRUE(cover.contains(QStringLiteral(R"x(5: "Broken" | _{0} | _{0} | 2000{0})x")))
        << saved.render(1).toStdString();
    EXPECT_TRUE(cover.contains(QStringLiteral(R"x(18: "Orphan")x")))
        << saved.render(1).toStdString();
}

// Names hold what people type or paste; each reads back as it was, also a text that looks like
// the file's own escapes, several of them in a row.
TEST(LogFormatExcelExport, TextsReadBackAsTyped)
{
    // These read back unchanged only if the writer escapes any text that would otherwise be taken
    // for an escape. A raw \x01 is not allowed in XML 1.0, and the emoji lies outside the BMP.
    const QStringList texts{QStringLiteral("_x0041_"), QStringLiteral("_x0041_x0042_"),
                            QStringLiteral("a_x_b__x0043__"), QStringLiteral("tab\there\x01"),
                            QString::fromUtf8("Ærø 😀")};
    TkLogFormat lf;
    lf.setName(QStringLiteral("Texts"));
    TkLookupTable* table = lf.LookupTableContainer()->AddTable(QStringLiteral("T"));
    for (const QString& text : texts)
        table->AddTableValue(text, QStringLiteral("d"));
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("texts.xlsx"));
    exportWorkbook(lf, path);
    // decodedStrings applies the reader's unescaping, so finding each typed text checks the whole
    // round trip.
    const QStringList decoded = SavedWorkbook(path).decodedStrings();
    for (const QString& text : texts)
        EXPECT_TRUE(decoded.contains(text)) << text.toStdString();
}

// The workbook keeps its cells in one list in the order written: a writer that goes down the
// columns, or back to a cell it wrote, still saves every cell in its place with its last value.
TEST(XlsWorkbookCells, CellsWrittenInAnyOrderLandInPlace)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("order.xlsx"));
    TkExcelExporter writer(path, 1);
    // Cells are written column by column, against row order, and the saved sheet must still put
    // each one in its row.
    for (int col = 1; col <= 3; ++col) {
        for (int row = 1; row <= 3; ++row) {
            writer.setCurrentRow(row);
            writer.setCurrentCol(col);
            // Each value names its place: 23 is row 2, column 3.
            writer.WriteNumber(row * 10 + col, 0, true);
        }
    }
    writer.setCurrentRow(2);
    writer.setCurrentCol(2);
    // Writing text to B2 replaces its number, and the cell keeps its position.
    writer.WriteText(QStringLiteral("again"), false);
    writer.setCurrentRow(1);
    writer.setCurrentCol(1);
    // After this blank write, A1 renders as ".", so no cell is saved there and the number written
    // earlier is gone.
    writer.WriteBlankText(true);
    // The in-memory workbook already holds the replaced text before anything is saved.
    ASSERT_NE(writer.XlsFile().Cell(1, 2, 2), nullptr);
    EXPECT_EQ(writer.XlsFile().Cell(1, 2, 2)->text, QStringLiteral("again"));
    writer.setCurrentRow(3);
    writer.setCurrentCol(1);
    writer.WriteText(QStringLiteral("last"), true);
    writer.Save();
    EXPECT_EQ(SavedWorkbook(path).render(1), QStringLiteral(R"x(1: . | 12{0} | 13{0}
2: 21{0} | "again"! | 23{0}
3: "last" | 32{0} | 33{0})x"));
}

TEST(LogFormatExcelExport, WriterMustBeAssignedAndLargeEnough)
{
    // A null log format is refused at construction, and exporting before setExporter is refused
    // too.
    EXPECT_THROW(TkLogFormatExcelExporter(nullptr), EkInvalidPointer);
    const auto lf = makeLogFormat();
    TkLogFormatExcelExporter exporter(lf.get());
    EXPECT_THROW(exporter.ExportLogFormat(), EkInvalidPointer);

    // One sheet short: the last template would wrap round onto the cover sheet.
    TkExcelExporter writer(QStringLiteral("unused.xlsx"), exporter.SheetsNeeded() - 1);
    exporter.setExporter(&writer);
    EXPECT_THROW(exporter.ExportLogFormat(), EkExcelExport);
    // The sheet count is checked before any cell is written, so the first cell is still absent.
    EXPECT_EQ(writer.XlsFile().Cell(1, 1, 1), nullptr);
}

// An existing workbook is replaced only by a complete one.
TEST(LogFormatExcelExport, AFailedExportLeavesTheOldWorkbook)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("site.xlsx"));
    // A file already at the path, whose bytes must survive both failed exports.
    testsupport::writeFile(path, "an older workbook");
    auto lf = makeLogFormat();
    TkLookupTable* big = lf->LookupTableContainer()->AddTable(QStringLiteral("Big"));
    // 3000 rows of text make the workbook larger than the 16 KiB limit set below.
    for (int i = 0; i < 3000; ++i)
        big->AddTableValue(QString::number(i),
                           QStringLiteral("A value %1 to fill the disk").arg(i));

    // A disk that fills up: files may not grow beyond 16 KiB.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the old one can be restored without privileges.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        exportWorkbook(*lf, path);
    } catch (const EkExcelExport& e) {
        raised = true;
        std::printf("%s / %s\n", qPrintable(e.message()), qPrintable(e.cause()));
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    // The old file is unchanged, and no other file is left beside it in the folder.
    EXPECT_EQ(testsupport::readFile(path), QByteArray("an older workbook"));
    EXPECT_EQ(testsupport::folderEntries(folder.path()), QStringList{"site.xlsx"});

    // A text longer than a cell can hold: the writer's own error.
    lf->LookupTableContainer()->Table(0)->AddTableValue(QStringLiteral("X"),
                                                        QString(40000, QLatin1Char('x')));
    EXPECT_THROW(exportWorkbook(*lf, path), EkExcelExport);
    EXPECT_EQ(testsupport::readFile(path), QByteArray("an older workbook"));
    EXPECT_EQ(testsupport::folderEntries(folder.path()), QStringList{"site.xlsx"});
}
