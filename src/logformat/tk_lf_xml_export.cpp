/*
 * Writes one log format as XML, either to a file or to a string, and both paths go through
 * writeDocument. The root LogFormats element holds one LogFormat element. Its child lists hold one
 * element per frame, core, marker, grid, lookup table and template, with the values as attributes.
 * Templates name their data marker, and columns their lookup table, by IDGUID, so a reader can
 * match them against the lists written earlier. The file path writes through TkSafeFile and
 * commits only once the writer reports no error. File failures come out as EkXMLExport naming the
 * target file.
 */
#include "logformat/tk_lf_xml_export.h"

#include "core/guid.h"
#include "core/tk_safe_file.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_xls_workbook.h"
#include "maths/number_text.h"

#include <QXmlStreamWriter>

namespace {

// Attribute writers: texts as stored (characters XML cannot hold become U+FFFD), GUIDs in the
// registry form, numbers in the user's number format.
void textAttribute(QXmlStreamWriter& aWriter, const char* aName, const QString& aText)
{
    aWriter.writeAttribute(QLatin1String(aName), kWithXmlCharsOnly(aText));
}

void guidAttribute(QXmlStreamWriter& aWriter, const char* aName, const TkGUID& aGUID)
{
    aWriter.writeAttribute(QLatin1String(aName), kGuidToString(aGUID));
}

void numberAttribute(QXmlStreamWriter& aWriter, const char* aName, double aNumber)
{
    // NumberText::general is used for every plain number attribute, while the grid origin uses its
    // own ToString.
    aWriter.writeAttribute(QLatin1String(aName), NumberText::general(aNumber));
}

void boolAttribute(QXmlStreamWriter& aWriter, const char* aName, bool aValue)
{
    aWriter.writeAttribute(QLatin1String(aName),
                           aValue ? QStringLiteral("True") : QStringLiteral("False"));
}

void startElement(QXmlStreamWriter& aWriter, const char* aName)
{
    aWriter.writeStartElement(QLatin1String(aName));
}

} // namespace

TkLogFormatXMLExporter::TkLogFormatXMLExporter(const TkLogFormat* aLogFormat)
    : fLogFormat(aLogFormat)
{
    if (!fLogFormat)
        throw EkInvalidPointer(QStringLiteral("Log format not assigned"));
}

QString TkLogFormatXMLExporter::XMLFileName(const QString& aFileName)
{
    // The extension is replaced only when its dot falls inside the last name part.
    // "/a/log.v2.LogFormats" becomes "/a/log.v2.xml", while "/dir.d/report" and "/a/.hidden" just
    // get ".xml" appended.
    const qsizetype nameStart = aFileName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = aFileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > nameStart ? aFileName.left(dot) : aFileName;
    return stem + QStringLiteral(".xml");
}

QString TkLogFormatXMLExporter::ExportToDocument(const QString& aFileName) const
{
    // An empty name is refused before any file is touched.
    if (aFileName.isEmpty())
        throw EkXMLExport(QStringLiteral("No file name given for the XML export."));
    const QString fileName = XMLFileName(aFileName);
    // fail always throws, so no code after a call to it runs.
    const auto fail = [&](const QString& aCause) {
        throw EkXMLExport(QStringLiteral("Cannot write file \"%1\".").arg(fileName), aCause);
    };

    // Written beside the target and renamed over it once complete.
    try {
        TkSafeFile file(fileName);
        QXmlStreamWriter writer(&file.file());
        writeDocument(writer);
        // The file's own error text is preferred when the device has one; otherwise a generic
        // writer message is used.
        if (writer.hasError())
            fail(file.file().error() != QFileDevice::NoError
                     ? file.file().errorString()
                     : QStringLiteral("The XML writer failed."));
        // commit is the last step, so any throw above it skips it.
        file.commit();
    } catch (const EkFile& e) {
        // File errors from opening or committing are rethrown as EkXMLExport with the target name,
        // keeping their cause.
        fail(e.cause());
    }
    return fileName;
}

QString TkLogFormatXMLExporter::ExportToString() const
{
    QByteArray bytes;
    // QXmlStreamWriter writes UTF-8 by default, which is why the bytes are decoded with fromUtf8.
    QXmlStreamWriter writer(&bytes);
    writeDocument(writer);
    if (writer.hasError())
        throw EkXMLExport(QStringLiteral("The XML writer failed."));
    return QString::fromUtf8(bytes);
}

void TkLogFormatXMLExporter::writeDocument(QXmlStreamWriter& aWriter) const
{
    // The XML declaration comes first, then the single root element wrapping the one log format.
    aWriter.writeStartDocument();
    startElement(aWriter, "LogFormats");
    ExportLogFormat(aWriter);
    aWriter.writeEndElement();
    aWriter.writeEndDocument();
}

void TkLogFormatXMLExporter::ExportLogFormat(QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "LogFormat");
    textAttribute(aWriter, "Name", fLogFormat->Name());
    guidAttribute(aWriter, "IDGUID", fLogFormat->IDGUID());
    exportFrames(aWriter);
    exportCores(aWriter);
    exportDataMarkers(aWriter);
    exportMapGrids(aWriter);
    exportLookupTables(aWriter);
    exportTemplates(aWriter);
    aWriter.writeEndElement();
}

void TkLogFormatXMLExporter::exportFrames(QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "Frames");
    for (const TkFrameDim* frame : fLogFormat->FrameDimContainer()->Frames()) {
        startElement(aWriter, "Frame");
        guidAttribute(aWriter, "IDGUID", frame->IDGUID());
        textAttribute(aWriter, "Name", frame->Name());
        numberAttribute(aWriter, "LengthM", frame->LengthM());
        numberAttribute(aWriter, "WidthM", frame->WidthM());
        numberAttribute(aWriter, "BlockHeightM", frame->BlockHeightM());
        aWriter.writeEndElement();
    }
    aWriter.writeEndElement();
}

void TkLogFormatXMLExporter::exportCores(QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "Cores");
    for (const TkCoreDiam* core : fLogFormat->CoreDiamContainer()->CoreDiams()) {
        startElement(aWriter, "Core");
        guidAttribute(aWriter, "IDGUID", core->IDGUID());
        textAttribute(aWriter, "Name", core->Name());
        numberAttribute(aWriter, "DiamM", core->DiamM());
        aWriter.writeEndElement();
    }
    aWriter.writeEndElement();
}

void TkLogFormatXMLExporter::exportDataMarkers(QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "DataMarkers");
    for (const TkDataMarker* marker : fLogFormat->DataMarkerContainer()->DataMarkers()) {
        startElement(aWriter, "DataMarker");
        guidAttribute(aWriter, "IDGUID", marker->IDGUID());
        textAttribute(aWriter, "Name", marker->Name());
        textAttribute(aWriter, "DataType", TkDataMarker::DataTypeToString(marker->DataType()));
        // The colour's bits (0x00BBGGRR) as a signed number.
        aWriter.writeAttribute(QStringLiteral("Color"),
                               QString::number(static_cast<qint32>(marker->Color())));
        aWriter.writeEndElement();
    }
    aWriter.writeEndElement();
}

void TkLogFormatXMLExporter::exportMapGrids(QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "MapGrids");
    for (const TkMapGrid* grid : fLogFormat->MapGridContainer()->MapGrids()) {
        startElement(aWriter, "MapGrid");
        guidAttribute(aWriter, "IDGUID", grid->IDGUID());
        textAttribute(aWriter, "Name", grid->Name());
        // The origin goes out as one attribute in its vector's own text form, not as three
        // numbers.
        aWriter.writeAttribute(QStringLiteral("Origin"), grid->Origin().ToString(-1));
        numberAttribute(aWriter, "ConvergenceAngleRad", grid->ConvergenceAngleRad());
        aWriter.writeEndElement();
    }
    aWriter.writeEndElement();
}

void TkLogFormatXMLExporter::exportLookupTables(QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "LookupTables");
    for (const TkLookupTable* table : fLogFormat->LookupTableContainer()->Tables()) {
        startElement(aWriter, "LookupTable");
        guidAttribute(aWriter, "IDGUID", table->IDGUID());
        textAttribute(aWriter, "Name", table->Name());
        for (const TkLookupTable::TkTableValue* value : table->TableValues()) {
            startElement(aWriter, "TableValue");
            textAttribute(aWriter, "Code", value->Code());
            textAttribute(aWriter, "Descriptor", value->Descriptor());
            aWriter.writeEndElement();
        }
        aWriter.writeEndElement();
    }
    aWriter.writeEndElement();
}

void TkLogFormatXMLExporter::exportTemplates(QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "Templates");
    for (const TkTemplate* aTemplate : fLogFormat->TemplateContainer()->Templates())
        exportTemplate(aTemplate, aWriter);
    aWriter.writeEndElement();
}

void TkLogFormatXMLExporter::exportTemplate(const TkTemplate* aTemplate,
                                            QXmlStreamWriter& aWriter) const
{
    startElement(aWriter, "Template");
    guidAttribute(aWriter, "IDGUID", aTemplate->IDGUID());
    textAttribute(aWriter, "Name", aTemplate->Name());
    // A template that could not be tied to a marker names the marker identity it stores.
    const TkDataMarker* marker = aTemplate->DataMarker();
    // A linked marker's identity is used first, so a template tied to a marker always names that
    // marker's current GUID.
    guidAttribute(aWriter, "DataMarkerIDGUID",
                  marker ? marker->IDGUID() : aTemplate->DataMarkerGUID());
    for (const TkTemplateColumn* column : aTemplate->Columns()) {
        startElement(aWriter, "TemplateColumn");
        guidAttribute(aWriter, "IDGUID", column->IDGUID());
        textAttribute(aWriter, "Name", column->Name());
        textAttribute(aWriter, "AutoType",
                      TkTemplateColumn::AutoTypeToString(column->AutomaticType()));
        boolAttribute(aWriter, "IsNumeric", column->IsNumeric());
        // DecimalPlaces appears only on numeric columns; text columns omit it.
        if (column->IsNumeric())
            aWriter.writeAttribute(QStringLiteral("DecimalPlaces"),
                                   QString::number(column->DecimalPlaces()));
        // Default, NotNull and the lookup-table reference are written only for manual columns, as
        // on the workbook's template sheets.
        if (column->AutomaticType() == TkTemplateColumn::atManual) {
            textAttribute(aWriter, "DefaultValue", column->DefaultValue());
            boolAttribute(aWriter, "NotNull", column->IsNotNull());
            if (const TkLookupTable* table = column->LookupTable())
                guidAttribute(aWriter, "LookupTableIDGUID", table->IDGUID());
        }
        aWriter.writeEndElement();
    }
    aWriter.writeEndElement();
}
