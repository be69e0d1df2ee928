#pragma once
// Writes one log format as an XML document for other programs: every frame, core diameter,
// data marker, map grid, lookup table with its values and template with its columns, each with
// its identity GUID so that links can be followed. All values are attributes, written in a fixed
// order:
//
//   <LogFormats>
//     <LogFormat Name IDGUID>
//       <Frames>       <Frame IDGUID Name LengthM WidthM BlockHeightM/>...
//       <Cores>        <Core IDGUID Name DiamM/>...
//       <DataMarkers>  <DataMarker IDGUID Name DataType Color/>...
//       <MapGrids>     <MapGrid IDGUID Name Origin ConvergenceAngleRad/>...   (standard first)
//       <LookupTables> <LookupTable IDGUID Name> <TableValue Code Descriptor/>... </LookupTable>
//       <Templates>    <Template IDGUID Name DataMarkerIDGUID>
//                        <TemplateColumn IDGUID Name AutoType IsNumeric [DecimalPlaces]
//                                        [DefaultValue NotNull [LookupTableIDGUID]]/>...
//
// DecimalPlaces is written for numeric columns only; DefaultValue and NotNull for manual columns
// only, and LookupTableIDGUID for manual columns linked to a table. List elements are written
// also when empty.
//
// Numbers follow the user's regional settings (the shared number text: the general format with
// the locale's decimal separator); lengths in metres and angles in radians, unscaled. Texts are
// written as stored, except that characters XML cannot hold become U+FFFD.
#include "core/ek_exception.h"

#include <QString>

class QXmlStreamWriter;
class TkLogFormat;
class TkTemplate;

// Errors of writing the document.
QUILLON_DECLARE_EXCEPTION(EkXMLExport, EkException)

class TkLogFormatXMLExporter {
public:
    // Refuses a missing log format (EkInvalidPointer). The log format is not owned and is not
    // changed.
    explicit TkLogFormatXMLExporter(const TkLogFormat* aLogFormat);
    TkLogFormatXMLExporter(const TkLogFormatXMLExporter&) = delete;
    TkLogFormatXMLExporter& operator=(const TkLogFormatXMLExporter&) = delete;

    const TkLogFormat* LogFormat() const { return fLogFormat; }

    // Writes the "LogFormat" element with its whole content where aWriter stands (inside the
    // element that is to hold it).
    void ExportLogFormat(QXmlStreamWriter& aWriter) const;

    // Writes the whole document (UTF-8, with an XML declaration) to aFileName with its extension
    // replaced by ".xml" (XMLFileName) and returns the name written. An existing file is
    // replaced only once the new one is complete: a failure raises EkXMLExport and leaves it
    // as it was.
    QString ExportToDocument(const QString& aFileName) const;
    // The text ExportToDocument writes.
    QString ExportToString() const;

    // aFileName with the extension of its last part replaced by ".xml", or ".xml" appended when
    // it has none. A leading dot starts a name, not an extension.
    static QString XMLFileName(const QString& aFileName);

private:
    void writeDocument(QXmlStreamWriter& aWriter) const;
    void exportFrames(QXmlStreamWriter& aWriter) const;
    void exportCores(QXmlStreamWriter& aWriter) const;
    void exportDataMarkers(QXmlStreamWriter& aWriter) const;
    void exportMapGrids(QXmlStreamWriter& aWriter) const;
    void exportLookupTables(QXmlStreamWriter& aWriter) const;
    void exportTemplates(QXmlStreamWriter& aWriter) const;
    void exportTemplate(const TkTemplate* aTemplate, QXmlStreamWriter& aWriter) const;

    const TkLogFormat* fLogFormat;
};
