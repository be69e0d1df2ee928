#pragma once
// Rows copied from a spreadsheet into a lookup table. The text holds one row a
// line, its cells separated by tabs; a line ends with CR LF, LF or CR (spreadsheets
// on different systems put different ends on the clipboard). The first cell is
// the code, the rest of the row the descriptor, its further tabs turned into
// blanks; characters below 32 are dropped from both. A row whose code comes out
// empty is skipped; codes already in the table are added again.
#include <QString>

#include <vector>

class TkLookupTable;

struct TkLookupRow {
    QString code;
    QString descriptor;
    friend bool operator==(const TkLookupRow&, const TkLookupRow&) = default;
};

// The rows of the text, in order, without the skipped ones.
std::vector<TkLookupRow> kParseLookupRows(const QString& aText);

// Appends the rows of the text to the table as one change: the table transmits
// once when rows were added, not at all otherwise. Returns how many were added.
int kPasteLookupRows(TkLookupTable* aTable, const QString& aText);
