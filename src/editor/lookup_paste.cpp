/*
 * Splits pasted text into lookup rows and appends them to a table. kParseLookupRows cuts the text
 * into lines and hands each to appendRow, which divides it at the first tab and keeps it only when
 * its cleaned code is not empty; kPasteLookupRows adds the kept rows inside one BlockTransmit
 * call.
 */
#include "editor/lookup_paste.h"

#include "core/byte_stream.h"
#include "logformat/tk_lookup_table.h"

namespace {

void appendRow(std::vector<TkLookupRow>& aRows, QStringView aRow)
{
    const qsizetype tab = aRow.indexOf(QLatin1Char('\t'));
    QString codePart;
    QString descriptorPart;
    // With the tab last, nothing is left to describe and the whole row is the code.
    // "A1\tNorth\tEast" gives code part "A1\t" and descriptor "North East".
    if (tab >= 0 && tab < aRow.size() - 1) {
        codePart = aRow.left(tab + 1).toString();
        descriptorPart = aRow.mid(tab + 1).toString();
        descriptorPart.replace(QLatin1Char('\t'), QLatin1Char(' '));
    } else {
        codePart = aRow.toString();
    }
    TkLookupRow row{kCleanStringSpecialChars(codePart), kCleanStringSpecialChars(descriptorPart)};
    if (!row.code.isEmpty())
        aRows.push_back(std::move(row));
}

} // namespace

std::vector<TkLookupRow> kParseLookupRows(const QString& aText)
{
    std::vector<TkLookupRow> rows;
    const QStringView text(aText);
    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
            ++end;
        appendRow(rows, text.mid(start, end - start));
        // CR LF counts as one end; text that finishes with an end starts no further row.
        if (end < size && text[end] == QLatin1Char('\r') && end + 1 < size &&
            text[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return rows;
}

int kPasteLookupRows(TkLookupTable* aTable, const QString& aText)
{
    // A missing table adds nothing and returns 0.
    if (!aTable)
        return 0;
    const std::vector<TkLookupRow> rows = kParseLookupRows(aText);
    if (rows.empty())
        return 0;
    aTable->BlockTransmit([&] {
        for (const TkLookupRow& row : rows)
            aTable->AddTableValue(row.code, row.descriptor);
    });
    return static_cast<int>(rows.size());
}
