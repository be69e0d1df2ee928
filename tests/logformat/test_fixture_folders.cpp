// Files and what the program must make of them, one folder per case under
// tests/logformat/data (see the README.md there): a log-format file or an older model file,
// with the content it opens to, its XML export, or the error it is refused with.
#include "core/ek_exception.h"
#include "core/guid.h"
#include "logformat/tk_lf_project.h"
#include "logformat/tk_lf_xml_export.h"
#include "logformat/tk_log_format.h"

#include "lf_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

using testsupport::readFile;

namespace {

// The data folder comes from the QUILLON_TEST_DATA macro. Each subfolder is one case.
const QString kDataFolder = QStringLiteral(QUILLON_TEST_DATA);
const QString kLogFormatsInput = QStringLiteral("input.LogFormats");
const QString kModelInput = QStringLiteral("Drevant.Model");
const QString kExpectedContent = QStringLiteral("expected.txt");
const QString kExpectedXml = QStringLiteral("expected.xml");
const QString kExpectedError = QStringLiteral("expected-error.txt");

// ---- the content as text -------------------------------------------------------------------

QString quoted(const QString& aText)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : aText) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c.unicode() < 0x20)
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result + QLatin1Char('"');
}

QString number(double aValue)
{
    // The shortest form that reads back to the same double. For example, 0.1 gives "0.1" and 2.0
    // gives "2".
    return QString::number(aValue, 'g', QLocale::FloatingPointShortest);
}

QString yesNo(bool aValue)
{
    return aValue ? QStringLiteral("yes") : QStringLiteral("no");
}

QString colour(quint32 aColour)
{
    // Eight upper-case hex digits. For example, 0xff0000 gives "0x00FF0000".
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(aColour, 8, 16, QLatin1Char('0')).toUpper();
}

template <typename T> QString named(const T* aObject)
{
    // The quoted name, a space and the GUID text, or "none" for a null pointer.
    return aObject ? quoted(aObject->Name()) + QLatin1Char(' ') + kGuidToString(aObject->IDGUID())
                   : QStringLiteral("none");
}

// Every log format of the file, everything of it that is stored (the visibility of templates
// and columns is not), one item to a line.
QString describe(const std::vector<TkLogFormat*>& aLogFormats)
{
    // Lines appear in a fixed order for each format: frames, cores, markers, tables with their
    // values, grids, then templates with their columns. The order within each group is the
    // container's order.
    QStringList d;
    for (const TkLogFormat* f : aLogFormats) {
        d << QStringLiteral("log format %1").arg(named(f));
        for (const TkFrameDim* x : f->FrameDimContainer()->Frames())
            d << QStringLiteral("  frame %1 length %2 width %3 block height %4")
                     .arg(named(x), number(x->LengthM()), number(x->WidthM()),
                          number(x->BlockHeightM()));
        for (const TkCoreDiam* x : f->CoreDiamContainer()->CoreDiams())
            d << QStringLiteral("  core %1 diameter %2").arg(named(x), number(x->DiamM()));
        for (const TkDataMarker* x : f->DataMarkerContainer()->DataMarkers())
            d << QStringLiteral("  marker %1 type %2 colour %3 visible %4")
                     .arg(named(x), quoted(TkDataMarker::DataTypeToString(x->DataType())),
                          colour(x->Color()), yesNo(x->Visible()));
        for (const TkLookupTable* x : f->LookupTableContainer()->Tables()) {
            d << QStringLiteral("  table %1").arg(named(x));
            for (const auto* v : x->TableValues())
                d << QStringLiteral("    value %1 %2")
                         .arg(quoted(v->Code()), quoted(v->Descriptor()));
        }
        const TkMapGridContainer* grids = f->MapGridContainer();
        for (const TkMapGrid* g : grids->MapGrids())
            d << QStringLiteral("  grid %1 origin %2 %3 %4 convergence %5%6%7")
                     .arg(named(g), number(g->Origin().X), number(g->Origin().Y),
                          number(g->Origin().Z), number(g->ConvergenceAngleRad()),
                          g == grids->StandardGrid() ? QStringLiteral(" standard") : QString(),
                          g == grids->ReferenceGrid() ? QStringLiteral(" reference") : QString());
        for (const TkTemplate* t : f->TemplateContainer()->Templates()) {
            // A template's type is its marker's type less one.
            d << QStringLiteral("  template %1 type %2 colour %3 marker %4")
                     .arg(named(t),
                          quoted(TkDataMarker::DataTypeToString(
                              static_cast<TkDataMarker::TkDataType>(t->DataType() + 1))),
                          colour(t->Color()),
                          t->DataMarker() ? named(t->DataMarker())
                                          : QStringLiteral("none, stored ") +
                                                kGuidToString(t->DataMarkerGUID()));
            for (const TkTemplateColumn* c : t->Columns()) {
                d << QStringLiteral("    column %1 type %2 numeric %3 decimals %4 default %5 "
                                    "required %6 list %7 table %8")
                         .arg(named(c),
                              quoted(TkTemplateColumn::AutoTypeToString(c->AutomaticType())),
                              yesNo(c->IsNumeric()), QString::number(c->DecimalPlaces()),
                              quoted(c->DefaultValue()), yesNo(c->IsNotNull()), yesNo(c->IsList()),
                              named(c->LookupTable()));
                for (const auto* v : c->ListValues())
                    d << QStringLiteral("      list value %1 %2")
                             .arg(quoted(v->Code()), quoted(v->Descriptor()));
            }
            // A symbol column line appears only when the template has one.
            if (t->SymbolColumn())
                d << QStringLiteral("    symbol column %1").arg(named(t->SymbolColumn()));
        }
    }
    // The text ends with a newline, even when there are no formats at all.
    return d.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// ---- running a case --------------------------------------------------------------------------

// What one case made of its input: the content, the XML export of the first log format, or
// the error.
struct Outcome {
    QString content;
    QString xml;
    QString error;
};

QString messageOf(const std::exception& e)
{
    // An EkException gives its own message. Any other exception gives what(), decoded as local
    // 8-bit text.
    if (const auto* ek = dynamic_cast<const EkException*>(&e))
        return ek->message();
    return QString::fromLocal8Bit(e.what());
}

Outcome outcomeOf(TkLFProjectContainer& aContainer)
{
    const std::vector<TkLogFormat*> formats =
        aContainer.Project()->LogFormatContainer()->LogFormats();
    Outcome outcome;
    // The content is always described. The XML export exists only when there is at least one
    // format, and it covers only the first.
    outcome.content = describe(formats);
    if (!formats.empty()) {
        // The export runs under US English, so numbers in the XML do not depend on the test
        // machine's locale.
        lftest::LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
        outcome.xml = TkLogFormatXMLExporter(formats.front()).ExportToString();
    }
    return outcome;
}

// Opens a copy of the log-format file (opening stamps the file and takes its lock).
Outcome openLogFormats(const QString& aInput)
{
    testsupport::TempFolder folder;
    const QString copy = folder.file(QStringLiteral("Case.LogFormats"));
    testsupport::writeFile(copy, readFile(aInput));
    TkLFProjectContainer container;
    try {
        container.OpenProject(copy);
    } catch (const std::exception& e) {
        // A refused file gives an outcome with no content and no XML, only the error.
        return {QString(), QString(), messageOf(e)};
    }
    return outcomeOf(container);
}

// Puts the older model file where the logging program keeps it and opens the central file,
// which converts it. The model file is never changed; a refused one leaves nothing beside it.
Outcome convertModel(const QString& aInput)
{
    // The model goes into the Lumavex Drevant 3 folder under the generic data location, which
    // OpenDrevantFile reads.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Lumavex Drevant 3");
    // Cleared first so that files left by an earlier run cannot change the result.
    QDir(folder).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(folder));
    const QByteArray model = readFile(aInput);
    testsupport::writeFile(folder + QStringLiteral("/Drevant.Model"), model);
    Outcome outcome;
    {
        // The container lives in its own block, so it is gone before the folder is checked.
        TkLFProjectContainer container;
        try {
            container.OpenDrevantFile();
            outcome = outcomeOf(container);
        } catch (const std::exception& e) {
            outcome.error = messageOf(e);
        }
    }
    EXPECT_EQ(readFile(folder + QStringLiteral("/Drevant.Model")), model);
    // A successful conversion leaves Drevant.LogFormats beside the model. A refused one leaves
    // only the model.
    EXPECT_EQ(testsupport::folderEntries(folder),
              (outcome.error.isEmpty() ? QStringList{"Drevant.LogFormats", "Drevant.Model"}
                                       : QStringList{"Drevant.Model"}));
    QDir(folder).removeRecursively();
    return outcome;
}

// Identities made while reading differ from one reading to the next: they are written
// "new-1", "new-2", ... in the order of their first appearance.
void nameNewIdentities(Outcome& aFirst, const Outcome& aSecond)
{
    // Matches a GUID in braces, written in upper-case hex.
    static const QRegularExpression guidPattern(
        QStringLiteral("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}"));
    // A GUID that also appears in the second reading came from the file, so it is kept as it
    // stands.
    const QString second = aSecond.content + aSecond.xml;
    QMap<QString, QString> names;
    // Content and XML share one map, so a GUID that appears in both gets the same new-N in each.
    for (QString* text : {&aFirst.content, &aFirst.xml}) {
        QString result;
        qsizetype from = 0;
        for (const QRegularExpressionMatch& m : guidPattern.globalMatch(*text)) {
            result += text->mid(from, m.capturedStart() - from);
            const QString guid = m.captured();
            if (second.contains(guid))
                result += guid;
            else
                result += names.contains(guid)
                              ? names[guid]
                              : (names[guid] = QStringLiteral("new-%1").arg(names.size() + 1));
            from = m.capturedEnd();
        }
        *text = result + text->mid(from);
    }
}

// The expected XML may be indented: line breaks and the blanks around them are dropped.
QString joinedLines(const QString& aXml)
{
    // Each line is trimmed and the lines are joined with nothing between them, so indentation and
    // line breaks in the expected file do not count.
    QString joined;
    for (const QString& line : aXml.split(QLatin1Char('\n')))
        joined += line.trimmed();
    return joined;
}

QString withoutTrailingBlankLines(QString aText)
{
    // CRLF line ends become LF first, so a file saved with Windows line ends still matches. Only
    // trailing newlines are dropped, not trailing spaces.
    aText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (aText.endsWith(QLatin1Char('\n')))
        aText.chop(1);
    return aText;
}

QStringList caseFolders()
{
    // The case subfolders are sorted by name, and each becomes one test.
    return QDir(kDataFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

class FixtureFolders : public ::testing::TestWithParam<QString> {};

} // namespace

TEST_P(FixtureFolders, InputGivesTheExpectedResult)
{
    const QDir folder(kDataFolder + QLatin1Char('/') + GetParam());
    const bool isLogFormats = folder.exists(kLogFormatsInput);
    const bool isModel = folder.exists(kModelInput);
    // Exactly one of the two input files must be present, which decides how the case runs.
    ASSERT_NE(isLogFormats, isModel)
        << "a case holds exactly one of " << kLogFormatsInput.toStdString() << " and "
        << kModelInput.toStdString();
    const QString input = folder.filePath(isLogFormats ? kLogFormatsInput : kModelInput);
    // A lambda, so that the case can be run a second time.
    const auto run = [&] { return isLogFormats ? openLogFormats(input) : convertModel(input); };

    Outcome outcome = run();
    // The second run is used only to tell GUIDs read from the file apart from GUIDs made during
    // reading.
    nameNewIdentities(outcome, run());

    bool checked = false;
    if (folder.exists(kExpectedError)) {
        checked = true;
        EXPECT_EQ(outcome.error, withoutTrailingBlankLines(
                                     QString::fromUtf8(readFile(folder.filePath(kExpectedError)))));
    } else {
        // Without an expected error, any error ends the test here.
        ASSERT_EQ(outcome.error, QString()) << "the input was refused";
    }
    if (folder.exists(kExpectedContent)) {
        checked = true;
        EXPECT_EQ(withoutTrailingBlankLines(outcome.content),
                  withoutTrailingBlankLines(
                      QString::fromUtf8(readFile(folder.filePath(kExpectedContent)))));
    }
    if (folder.exists(kExpectedXml)) {
        checked = true;
        // The export must be a single line ended by one newline.
        EXPECT_TRUE(outcome.xml.endsWith(QLatin1Char('\n')) &&
                    outcome.xml.count(QLatin1Char('\n')) == 1)
            << "the document is one line ended by a line break";
        EXPECT_EQ(joinedLines(outcome.xml),
                  joinedLines(QString::fromUtf8(readFile(folder.filePath(kExpectedXml)))));
    }
    // At least one expected file must exist. Otherwise the content is printed to help write one.
    EXPECT_TRUE(checked) << "the case has no expected result; the input opened to:\n"
                         << outcome.content.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Data, FixtureFolders, ::testing::ValuesIn(caseFolders()),
                         [](const ::testing::TestParamInfo<QString>& aInfo) {
                             QString name = aInfo.param;
                             // Every character that is not an ASCII letter or digit becomes an
                             // underscore in the test name. For example, "bad-guid.1" gives
                             // "bad_guid_1".
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")),
                                          QStringLiteral("_"));
                             return name.toStdString();
                         });
