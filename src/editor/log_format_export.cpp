/*
 * Exports one log format to a file and offers the names for it. kLogFormatExportProposedName
 * cleans a log format's name, kLogFormatExportFileName gives it the chosen type's extension, and
 * kExportLogFormatToFile hands the file to the workbook or XML writer held in the replaceable
 * kLogFormatFileWriters.
 */
#include "editor/log_format_export.h"

#include "core/ek_exception.h"
#include "logformat/tk_excel_exporter.h"
#include "logformat/tk_lf_excel_export.h"
#include "logformat/tk_lf_xml_export.h"

#include <QFileInfo>

namespace {

const QString kWorkbookExtension = QStringLiteral(".xlsx");
const QString kXMLExtension = QStringLiteral(".xml");

void notAvailable(const TkLogFormat&, const QString&)
{
    throw EkException(QStringLiteral("Exporting a log format to this file type is not available."));
}

// The workbook is written, saved and then opened in the spreadsheet program.
void writeWorkbook(const TkLogFormat& aLogFormat, const QString& aFileName)
{
    TkLogFormatExcelExporter logFormatExporter(&aLogFormat);
    // The workbook is created with its sheet count, so the log-format exporter is asked for that
    // count before setExporter attaches the workbook to it.
    TkExcelExporter exporter(aFileName, logFormatExporter.SheetsNeeded());
    logFormatExporter.setExporter(&exporter);
    logFormatExporter.ExportLogFormat();
    exporter.Save();
    exporter.OpenExportedFileInExcel();
}

void writeXML(const TkLogFormat& aLogFormat, const QString& aFileName)
{
    TkLogFormatXMLExporter(&aLogFormat).ExportToDocument(aFileName);
}

} // namespace

TkLogFormatFileWriters& kLogFormatFileWriters()
{
    // Created on the first call and returned by reference, so writers put in place stay for every
    // later export.
    static TkLogFormatFileWriters writers{&writeWorkbook, &writeXML};
    return writers;
}

QString kLogFormatExportProposedName(const QString& aLogFormatName)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString name = aLogFormatName;
    bool onlyDots = !name.isEmpty();
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c))
            c = QLatin1Char('_');
        onlyDots = onlyDots && c == QLatin1Char('.');
    }
    // Checked after replacement: ".." becomes "__", but "./" gives "._" and keeps its dot; an
    // empty name stays empty.
    if (onlyDots)
        name.fill(QLatin1Char('_'));
    return name;
}

QString kLogFormatExportFileName(const QString& aChosenName, TkLogFormatFileType aType)
{
    QString name = aChosenName;
    // Only one ending is removed: "a.xlsx.xml" asked as a workbook gives "a.xlsx.xlsx".
    for (const QString& ending : {kWorkbookExtension, kXMLExtension}) {
        if (name.endsWith(ending, Qt::CaseInsensitive)) {
            name.chop(ending.size());
            break;
        }
    }
    return name + (aType == TkLogFormatFileType::Workbook ? kWorkbookExtension : kXMLExtension);
}

void kExportLogFormatToFile(const TkLogFormat& aLogFormat, const QString& aFileName)
{
    // suffix() is the text after the last dot, so "Site.v2.XLSX" goes to the workbook writer and a
    // name without a dot goes to the XML writer.
    const QString suffix = QFileInfo(aFileName).suffix();
    const bool workbook =
        !suffix.isEmpty() && QLatin1Char('.') + suffix.toLower() == kWorkbookExtension;
    const TkLogFormatFileWriter& writer =
        workbook ? kLogFormatFileWriters().writeWorkbook : kLogFormatFileWriters().writeXML;
    if (!writer)
        notAvailable(aLogFormat, aFileName);
    else
        writer(aLogFormat, aFileName);
}
