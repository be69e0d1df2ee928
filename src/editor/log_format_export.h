#pragma once
// Exporting one log format to a file: a workbook (".xlsx") or an XML document
// (every other name). The two writers are installed by the program; each writes
// the whole file or raises, and the workbook writer also opens the written
// workbook with the desktop.
#include <QString>

#include <functional>

class TkLogFormat;

using TkLogFormatFileWriter =
    std::function<void(const TkLogFormat& aLogFormat, const QString& aFileName)>;

struct TkLogFormatFileWriters {
    TkLogFormatFileWriter writeWorkbook;
    TkLogFormatFileWriter writeXML;
};

// The writers the export uses: by default the workbook writer (which then opens the
// workbook in the spreadsheet program) and the XML writer. Tests put their own in
// place; an empty writer raises EkException "Exporting a log format to this file type
// is not available.".
TkLogFormatFileWriters& kLogFormatFileWriters();

// The file types the export offers, in this order.
enum class TkLogFormatFileType { Workbook = 0, XML = 1 };

// The file name the export proposes for a log format: its name with each character
// that a file name cannot hold (on this system or where the file may be copied to:
// / \ : * ? " < > | and the control characters) replaced by "_", as the workbook's
// sheet names have theirs; a name of dots alone ("..") has its dots replaced too.
// "Site 3/North" gives "Site 3_North".
QString kLogFormatExportProposedName(const QString& aLogFormatName);

// The name the export writes for a name chosen with a file type: an ending ".xlsx"
// or ".xml" (in any case) is replaced by the type's extension, and any other name
// gets the extension appended ("Logging v1.2" gives "Logging v1.2.xlsx").
QString kLogFormatExportFileName(const QString& aChosenName, TkLogFormatFileType aType);

// Writes the log format into the file: with the workbook writer when the name's
// lower-cased extension is exactly ".xlsx", else with the XML writer.
void kExportLogFormatToFile(const TkLogFormat& aLogFormat, const QString& aFileName);
