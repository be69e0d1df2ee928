// The XML export of one log format: the document against a golden text, numbers under the
// user's regional settings, texts XML cannot hold, the file name and replacing a file.
#include "logformat/tk_lf_xml_export.h"

#include "logformat/tk_log_format.h"

#include "lf_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <csignal>
#include <limits>
#include <numbers>
#include <sys/resource.h>

using lftest::LocaleScope;
using testsupport::TempFolder;

namespace {

// Builds identities whose first group is the kind digit followed by seven zeros and whose last
// group is the number padded to twelve digits, so the golden text can be read by eye. For example,
// guid(7, 3) gives "{70000000-0000-0000-0000-000000000003}". aKind must be a single digit for the
// first group to keep its eight characters.
TkGUID guid(int aKind, int aNumber)
{
    const QString text = QStringLiteral("{") + QString::number(aKind) +
                         QStringLiteral("0000000-0000-0000-0000-") +
                         QStringLiteral("%1}").arg(aNumber, 12, 10, QLatin1Char('0'));
    // Latin-1 is enough because the text holds only braces, dashes and digits.
    return kGuid(text.toLatin1().constData());
}

// Appends a column behind the template's last one, with a fixed identity.
TkTemplateColumn* addColumn(TkTemplate* aTemplate, TkTemplateColumn::TkAutomaticType aType,
                            const QString& aName, int aNumber)
{
    TkTemplateColumn* column =
        aTemplate->AddColumn(aType, aName, aTemplate->Column(aTemplate->ColumnCount() - 1));
    // Fixes the column's identity so that the exported text is the same on every run and can be
    // compared with the golden file.
    column->changeIDGUID(guid(7, aNumber));
    return column;
}

// A log format that meets every attribute rule once: numbers in fixed and exponent form, zero
// and negative numbers, colours with the high bit set, an unknown data type, empty lists of
// every depth, automatic columns numeric and not, manual columns with and without a table.
std::unique_ptr<TkLogFormat> makeLogFormat()
{
    auto lf = std::make_unique<TkLogFormat>();
    // Quotes, angle brackets and an ampersand in the name make the golden text check how attribute
    // values are escaped.
    lf->setName(QStringLiteral("Pit \"North\" <A&B>"));
    lf->setIDGUID(guid(1, 1));

    TkFrameDimContainer* frames = lf->FrameDimContainer();
    // 0.000001 is small enough to be written in exponent form; the German test expects it as
    // "1E-6", with no decimal separator to change.
    frames->AddFrame(QStringLiteral("Tray"), 1.2, 0.5, 0.000001)->changeIDGUID(guid(2, 1));
    // This length has more digits than the export keeps. The German test expects
    // "1,23456789012346E17", which is fifteen significant digits. The zero length and the negative
    // block height cover the other sign cases.
    frames->AddFrame(QStringLiteral("Odd"), 0.0, 123456789012345678.0, -0.25)
        ->changeIDGUID(guid(2, 2));

    TkDataMarkerContainer* markers = lf->DataMarkerContainer();
    TkDataMarker* red = markers->AddDataMarker(QStringLiteral("Red"), 2);
    red->setColor(0x000000FF);
    // The identity is changed through the log format rather than on the marker, the call that in
    // the log-format tests also moves the templates' links to the new identity.
    lf->ChangeDataMarkerIDGUID(red, guid(3, 1));
    TkDataMarker* blue = markers->AddDataMarker(QStringLiteral("Blue"), 3);
    blue->setColor(0x00FF0000);
    lf->ChangeDataMarkerIDGUID(blue, guid(3, 2));
    TkDataMarker* odd = markers->AddDataMarker(QStringLiteral("Odd"), 9);
    // Only this colour has its top bit set. Type 9 is neither the point type 2 nor the structure
    // type 3 used by the other markers.
    odd->setColor(0xFF000000);
    lf->ChangeDataMarkerIDGUID(odd, guid(3, 3));

    TkMapGridContainer* grids = lf->MapGridContainer();
    TkMapGrid* mine =
        grids->AddMapGrid(QStringLiteral("Mine"), Vect(1.5, -2.25, 1e-6), std::numbers::pi / 2);
    mine->changeIDGUID(guid(4, 1));
    // Makes the added grid the reference instead of the standard grid, so the export shows a
    // reference that is not the default.
    grids->setReferenceGrid(mine);

    TkLookupTableContainer* tables = lf->LookupTableContainer();
    TkLookupTable* lith = tables->AddTable(QStringLiteral("Lith"));
    lith->AddTableValue(QStringLiteral("GR"), QStringLiteral("Granite"));
    lith->AddTableValue(QStringLiteral("A&B"), QStringLiteral("two \"parts\" over 'lines'"));
    lf->ChangeLookupTableIDGUID(lith, guid(5, 1));
    // A table with no values, so the export writes an empty value list.
    lf->ChangeLookupTableIDGUID(tables->AddTable(QStringLiteral("Empty")), guid(5, 2));

    TkTemplateContainer* templates = lf->TemplateContainer();
    TkTemplate* points = templates->AddTemplate(QStringLiteral("Points"), red);
    points->changeIDGUID(guid(6, 1));
    addColumn(points, TkTemplateColumn::atStdDepth, QStringLiteral("Depth"), 1);
    addColumn(points, TkTemplateColumn::atCreatedByUser, QStringLiteral("By"), 2);
    // Note is a manual column without a table, with a default value and a not-null flag.
    TkTemplateColumn* note =
        addColumn(points, TkTemplateColumn::atManual, QStringLiteral("Note"), 3);
    note->setDefaultValue(QStringLiteral("n/a"));
    note->setIsNotNull(true);
    // Grade is numeric, with decimal places, a default and a lookup table. Rock below shares that
    // table and is hidden.
    TkTemplateColumn* grade =
        addColumn(points, TkTemplateColumn::atManual, QStringLiteral("Grade"), 4);
    grade->setIsNumeric(true);
    grade->setDecimalPlaces(3);
    grade->setDefaultValue(QStringLiteral("1.5"));
    grade->setLookupTable(lith);
    TkTemplateColumn* rock =
        addColumn(points, TkTemplateColumn::atManual, QStringLiteral("Rock"), 5);
    rock->setLookupTable(lith);
    rock->setVisible(false);
    // A template with no columns, so its column list is empty in the export.
    templates->AddTemplate(QStringLiteral("Planes"), blue)->changeIDGUID(guid(6, 2));
    return lf;
}

// The document as written, kept one element to a line in the fixture folder whose log-format
// file holds this same log format; the file has no line breaks but the one that ends it.
QString golden()
{
    // The path is joined by string-literal concatenation, so QUILLON_TEST_DATA must expand to a
    // string literal.
    const QByteArray indented = testsupport::readFile(
        QStringLiteral(QUILLON_TEST_DATA "/xml-export-every-attribute/expected.xml"));
    // An empty read means the fixture was not found. The comparison would then be made against a
    // lone "\n" and fail.
    EXPECT_FALSE(indented.isEmpty());
    QString text;
    // Each line is trimmed and the lines are joined with nothing, so the fixture's indentation and
    // line breaks vanish. Spaces at the start or end of a fixture line are lost too, so the
    // fixture must not break inside an attribute value.
    for (const QString& line : QString::fromUtf8(indented).split(QLatin1Char('\n')))
        text += line.trimmed();
    // Adds back the single line break that ends the exporter's output.
    return text + QLatin1Char('\n');
}

// The attribute values of every element of a name, in document order.
QStringList attributeValues(const QString& aXml, const QString& aElement, const QString& aName)
{
    QStringList values;
    QXmlStreamReader xml(aXml);
    while (!xml.atEnd()) {
        xml.readNext();
        // A missing attribute yields an empty string, so the list always has one entry per
        // matching element.
        if (xml.isStartElement() && xml.name() == aElement)
            values << xml.attributes().value(aName).toString();
    }
    // Also checks that the whole document parses, which the character-replacement test depends on.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return values;
}

} // namespace

TEST(LogFormatXMLExport, DocumentMatchesTheGoldenText)
{
    // In US English the golden text's numbers are written with a decimal point.
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto lf = makeLogFormat();
    const TkLogFormatXMLExporter exporter(lf.get());
    // The string export and the file export must produce the same text.
    EXPECT_EQ(exporter.ExportToString(), golden());

    TempFolder folder;
    // ExportToDocument returns the path it actually wrote; a name that already ends in .xml is
    // kept as given.
    const QString written = exporter.ExportToDocument(folder.file(QStringLiteral("pit.xml")));
    EXPECT_EQ(written, folder.file(QStringLiteral("pit.xml")));
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(written)), golden());
}

TEST(LogFormatXMLExport, EmptyLogFormatKeepsEveryListElement)
{
    TkLogFormat lf;
    lf.setName(QStringLiteral("Bare"));
    lf.setIDGUID(guid(1, 2));
    // Even an empty log format writes every list element, as a self-closing tag. Its map-grid list
    // still holds the standard grid with that grid's fixed identity, name and zero origin and
    // angle.
    EXPECT_EQ(TkLogFormatXMLExporter(&lf).ExportToString(),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><LogFormats>"
                             "<LogFormat Name=\"Bare\" IDGUID=\"{10000000-0000-0000-0000-"
                             "000000000002}\"><Frames/><Cores/><DataMarkers/><MapGrids>"
                             "<MapGrid IDGUID=\"{FD55F102-6083-424B-A6CE-E536178236BD}\" "
                             "Name=\"Standard Grid\" Origin=\"(0,0,0)\" "
                             "ConvergenceAngleRad=\"0\"/></MapGrids><LookupTables/>"
                             "<Templates/></LogFormat></LogFormats>\n"));
}

// Numbers follow the user's decimal separator, also inside the origin, whose own separators
// stay commas.
TEST(LogFormatXMLExport, NumbersFollowTheRegionalSettings)
{
    // German writes a comma as the decimal separator.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    const auto lf = makeLogFormat();
    const QString xml = TkLogFormatXMLExporter(lf.get()).ExportToString();
    // Values come in document order. The second frame's length 0 has no fraction, so it reads "0"
    // in any locale.
    EXPECT_EQ(attributeValues(xml, QStringLiteral("Frame"), QStringLiteral("LengthM")),
              (QStringList{"1,2", "0"}));
    EXPECT_EQ(attributeValues(xml, QStringLiteral("Frame"), QStringLiteral("BlockHeightM")),
              (QStringList{"1E-6", "-0,25"}));
    // In the German origin the comma serves both as the coordinate separator and as the decimal
    // separator: 1.5 and -2.25 become "1,5" and "-2,25" between the commas that split the
    // coordinates.
    EXPECT_EQ(attributeValues(xml, QStringLiteral("MapGrid"), QStringLiteral("Origin")),
              (QStringList{"(0,0,0)", "(1,5,-2,25,1E-6)"}));
    EXPECT_EQ(
        attributeValues(xml, QStringLiteral("MapGrid"), QStringLiteral("ConvergenceAngleRad")),
        (QStringList{"0", "1,5707963267949"}));
    // Nothing else changes: the English document with these numbers in German.
    QString expected = golden();
    // Each pattern includes its quotes or parentheses, so the same digits inside an identity, a
    // name or a longer number are left untouched.
    expected.replace(QStringLiteral("\"1.2\""), QStringLiteral("\"1,2\""))
        .replace(QStringLiteral("\"0.5\""), QStringLiteral("\"0,5\""))
        .replace(QStringLiteral("\"1.23456789012346E17\""),
                 QStringLiteral("\"1,23456789012346E17\""))
        .replace(QStringLiteral("\"-0.25\""), QStringLiteral("\"-0,25\""))
        .replace(QStringLiteral("(1.5,-2.25,1E-6)"), QStringLiteral("(1,5,-2,25,1E-6)"))
        .replace(QStringLiteral("\"1.5707963267949\""), QStringLiteral("\"1,5707963267949\""));
    // Comparing the whole document shows that nothing besides these numbers depends on the locale.
    EXPECT_EQ(xml, expected);
}

// Values an old record may hold that no setter lets in: numbers that are not finite, a template
// whose marker is missing.
TEST(LogFormatXMLExport, ValuesOnlyOldRecordsHoldAreWritten)
{
    TkLogFormat lf;
    lf.setIDGUID(guid(1, 3));
    // A frame container record holding one frame with a NaN length and infinite sizes.
    const QByteArray frames =
        lftest::Bytes()
            .envelope(lftest::kFrameDimContainerClass, 1, "{20000000-0000-0000-0000-0000000000FF}")
            .i32(1)
            .envelope(lftest::kFrameDimClass, 1, "{20000000-0000-0000-0000-000000000003}")
            .str(QStringLiteral("Broken"))
            .f64(std::numeric_limits<double>::quiet_NaN())
            .f64(std::numeric_limits<double>::infinity())
            .f64(-std::numeric_limits<double>::infinity());
    // The frame count, then one frame: its name, then length, width and block height, in the same
    // order as the attributes. NaN and the infinities go in through the record because the setters
    // reject them.
    lf.FrameDimContainer()->LoadFromBytes(frames);
    TkTemplateContainer* templates = lf.TemplateContainer();
    // MakeTemplate builds a template outside the container, and AddTemplate takes it in. The
    // marker identity set next belongs to no marker, so DataMarker() resolves to null, as the
    // assertion confirms.
    TkTemplate* orphan = templates->AddTemplate(templates->MakeTemplate());
    orphan->changeIDGUID(guid(6, 3));
    orphan->setName(QStringLiteral("Orphan"));
    orphan->setDataMarkerGUID(guid(3, 9));
    ASSERT_EQ(orphan->DataMarker(), nullptr);

    const QString xml = TkLogFormatXMLExporter(&lf).ExportToString();
    // Non-finite numbers are written as NAN, INF and -INF.
    EXPECT_TRUE(xml.contains(
        QStringLiteral("<Frame IDGUID=\"{20000000-0000-0000-0000-000000000003}\" Name=\"Broken\" "
                       "LengthM=\"NAN\" WidthM=\"INF\" BlockHeightM=\"-INF\"/>")))
        << xml.toStdString();
    // A template whose marker cannot be found still writes the marker identity it holds. It has no
    // columns, so the element closes itself.
    EXPECT_TRUE(xml.contains(QStringLiteral(
        "<Template IDGUID=\"{60000000-0000-0000-0000-000000000003}\" Name=\"Orphan\" "
        "DataMarkerIDGUID=\"{30000000-0000-0000-0000-000000000009}\"/>")))
        << xml.toStdString();
}

// Control characters pasted into a name, lone surrogates and non-characters cannot be written in
// XML 1.0; they become U+FFFD and the document stays readable. Tabs and line breaks survive.
TEST(LogFormatXMLExport, CharactersXmlCannotHoldBecomeReplacementCharacters)
{
    TkLogFormat lf;
    // The literal is split after "\x01" because a hex escape takes every hex digit that follows,
    // and "\x01b" would become a single character. The lone surrogate, U+FFFF and the NUL each
    // become one replacement character.
    lf.setName(QStringLiteral("a\x01"
                              "b") +
               QChar(0xD800) + QStringLiteral("c") + QChar(0xFFFF) + QString(QChar(u'\0')));
    TkLookupTable* table = lf.LookupTableContainer()->AddTable(QStringLiteral("T\x1F"));
    // Tab, CR and LF are allowed in XML 1.0, but the vertical tab is not. The emoji is a valid
    // surrogate pair and must survive whole.
    table->AddTableValue(QStringLiteral("tab\tcr\rlf\n"), QString::fromUtf8("Ærø 😀\x0B"));

    TempFolder folder;
    const QString path =
        TkLogFormatXMLExporter(&lf).ExportToDocument(folder.file(QStringLiteral("odd.xml")));
    const QString xml = QString::fromUtf8(testsupport::readFile(path));
    const QString r(QChar::ReplacementCharacter);
    EXPECT_EQ(attributeValues(xml, QStringLiteral("LogFormat"), QStringLiteral("Name")),
              QStringList{QStringLiteral("a") + r + QStringLiteral("b") + r + QStringLiteral("c") +
                          r + r});
    EXPECT_EQ(attributeValues(xml, QStringLiteral("LookupTable"), QStringLiteral("Name")),
              QStringList{QStringLiteral("T") + r});
    // Under XML attribute-value normalisation a reader turns a literal tab, CR or LF into a space.
    // These characters coming back intact therefore shows they were written as character
    // references.
    EXPECT_EQ(attributeValues(xml, QStringLiteral("TableValue"), QStringLiteral("Code")),
              QStringList{QStringLiteral("tab\tcr\rlf\n")});
    EXPECT_EQ(attributeValues(xml, QStringLiteral("TableValue"), QStringLiteral("Descriptor")),
              QStringList{QString::fromUtf8("Ærø 😀") + r});
}

TEST(LogFormatXMLExport, FileNameGetsTheXmlExtension)
{
    // Whatever extension the name has is replaced by .xml. Only the last suffix counts, so a dot
    // inside a folder name is not an extension. A trailing dot is replaced, a name that starts
    // with a dot gets .xml appended, and a relative name stays relative.
    const char* const cases[][2] = {
        {"/data/pit.txt", "/data/pit.xml"},
        {"/data/pit", "/data/pit.xml"},
        {"/data/pit.xlsx", "/data/pit.xml"},
        {"/data/pit.xml", "/data/pit.xml"},
        {"/data/pit.v2.txt", "/data/pit.v2.xml"},
        {"/data/v2.d/pit", "/data/v2.d/pit.xml"},
        {"/data/pit.", "/data/pit.xml"},
        {"/data/.pit", "/data/.pit.xml"},
        {"pit.txt", "pit.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TkLogFormatXMLExporter::XMLFileName(QString::fromUtf8(c[0])),
                  QString::fromUtf8(c[1]))
            << c[0];

    TempFolder folder;
    TkLogFormat lf;
    const QString written =
        TkLogFormatXMLExporter(&lf).ExportToDocument(folder.file(QStringLiteral("pit.txt")));
    // Exporting to "pit.txt" writes "pit.xml"; the folder listing shows no .txt file and no
    // temporary file.
    EXPECT_EQ(written, folder.file(QStringLiteral("pit.xml")));
    EXPECT_EQ(testsupport::folderEntries(folder.path()), QStringList{"pit.xml"});
}

TEST(LogFormatXMLExport, ExportToAnOpenWriterAppendsOneLogFormat)
{
    TkLogFormat lf;
    lf.setName(QStringLiteral("Inner"));
    lf.setIDGUID(guid(1, 4));
    QString text;
    // No start of document is written, so the text has no XML declaration. ExportLogFormat writes
    // one LogFormat element inside whatever element is open.
    QXmlStreamWriter writer(&text);
    writer.writeStartElement(QStringLiteral("Outer"));
    TkLogFormatXMLExporter(&lf).ExportLogFormat(writer);
    writer.writeEndElement();
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "<Outer><LogFormat Name=\"Inner\" IDGUID=\"{10000000-0000-0000-0000-000000000004}\">"
        "<Frames/><Cores/><DataMarkers/><MapGrids>")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("<Templates/></LogFormat></Outer>")));
}

// Replacing a file happens only once the new document is complete.
TEST(LogFormatXMLExport, AFailedExportLeavesTheOldFileAndNoTemporary)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("pit.xml"));
    testsupport::writeFile(path, "an older document");
    auto lf = makeLogFormat();
    // 2000 table values make the document larger than the 16 KiB limit set below, so writing must
    // fail partway through.
    TkLookupTable* big = lf->LookupTableContainer()->AddTable(QStringLiteral("Big"));
    for (int i = 0; i < 2000; ++i)
        big->AddTableValue(QString::number(i), QStringLiteral("A value to fill the disk"));

    // A disk that fills up: files may not grow beyond 16 KiB.
    rlimit old{};
    // The current limits are kept so they can be restored after the export.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, and the exporter can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the old soft limit can be set back
    // later.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        TkLogFormatXMLExporter(lf.get()).ExportToDocument(path);
    } catch (const EkXMLExport& e) {
        raised = true;
        // The error names the target path and carries a non-empty cause.
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        EXPECT_FALSE(e.cause().isEmpty());
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    // The older file is unchanged, and no temporary file is left beside it.
    EXPECT_EQ(testsupport::readFile(path), QByteArray("an older document"));
    EXPECT_EQ(testsupport::folderEntries(folder.path()), QStringList{"pit.xml"});

    // A folder in the way, a folder that does not exist, no name at all.
    const QString blocked = folder.file(QStringLiteral("blocked.xml"));
    // A folder sits at the target path, so nothing can be written there.
    ASSERT_TRUE(QDir().mkdir(blocked));
    EXPECT_THROW(TkLogFormatXMLExporter(lf.get()).ExportToDocument(blocked), EkXMLExport);
    EXPECT_THROW(TkLogFormatXMLExporter(lf.get()).ExportToDocument(
                     folder.file(QStringLiteral("missing/pit.xml"))),
                 EkXMLExport);
    // An empty file name is rejected with the same exception.
    EXPECT_THROW(TkLogFormatXMLExporter(lf.get()).ExportToDocument(QString()), EkXMLExport);
    // None of the failed exports left a file behind; blocked.xml is only the folder made above.
    EXPECT_EQ(testsupport::folderEntries(folder.path()), (QStringList{"blocked.xml", "pit.xml"}));
    // A null log format is rejected when the exporter is constructed.
    EXPECT_THROW(TkLogFormatXMLExporter(nullptr), EkInvalidPointer);
}
