/*
 * Encodes a dragged log-format element as one line of text under a private MIME type and decodes
 * it again at the drop. kElementKindOf classifies a model object by its dynamic type, and
 * kMakeElementMimeData writes the kind word, serial and source identity. kReadElementDragData
 * checks and parses that line, and kFindDraggedElement turns the parsed serial back into a live
 * object of the expected kind. The kKindWords table is the only mapping between kinds and words in
 * either direction.
 */
#include "editor/element_drag.h"

#include "core/tk_radio.h"
#include "logformat/tk_core_diam.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template.h"

#include <QMimeData>
#include <QStringList>

#include <array>
#include <utility>

namespace {

// The words the data uses for the kinds.
const std::array<std::pair<TkElementKind, const char*>, 6> kKindWords{{
    {TkElementKind::FrameDim, "TkFrameDim"},
    {TkElementKind::CoreDiam, "TkCoreDiam"},
    {TkElementKind::DataMarker, "TkDataMarker"},
    {TkElementKind::Template, "TkTemplate"},
    {TkElementKind::LookupTable, "TkLookupTable"},
    {TkElementKind::MapGrid, "TkMapGrid"},
}};

QString wordOf(TkElementKind aKind)
{
    // All six kinds have a word in the table, so the empty result is not reached for any value of
    // the enum.
    for (const auto& [kind, word] : kKindWords)
        if (kind == aKind)
            return QString::fromLatin1(word);
    return {};
}

bool kindOfWord(const QString& aWord, TkElementKind& aKind)
{
    for (const auto& [kind, word] : kKindWords) {
        // Matching is exact and case-sensitive; any other word makes the drag data unreadable.
        if (aWord == QLatin1String(word)) {
            aKind = kind;
            return true;
        }
    }
    return false;
}

} // namespace

QString kElementMimeType()
{
    return QStringLiteral("application/x-lumavex-quillon-element");
}

bool kElementKindOf(const TkRadio* aElement, TkElementKind& aKind)
{
    // A null aElement fails every cast and so returns false, leaving aKind untouched.
    if (dynamic_cast<const TkFrameDim*>(aElement))
        aKind = TkElementKind::FrameDim;
    else if (dynamic_cast<const TkCoreDiam*>(aElement))
        aKind = TkElementKind::CoreDiam;
    else if (dynamic_cast<const TkDataMarker*>(aElement))
        aKind = TkElementKind::DataMarker;
    else if (dynamic_cast<const TkTemplate*>(aElement))
        aKind = TkElementKind::Template;
    else if (dynamic_cast<const TkLookupTable*>(aElement))
        aKind = TkElementKind::LookupTable;
    else if (dynamic_cast<const TkMapGrid*>(aElement))
        aKind = TkElementKind::MapGrid;
    else
        return false;
    return true;
}

// The data is one line of text: the kind, the serial and the source log format's
// identity (or "-"), separated by blanks: "TkDataMarker 4711 {...}".
QMimeData* kMakeElementMimeData(const TkRadio* aElement, const TkGUID& aSourceLogFormat)
{
    TkElementKind kind;
    if (!kElementKindOf(aElement, kind))
        return nullptr;
    const QString source = aSourceLogFormat.isNull()
                               ? QStringLiteral("-")
                               : aSourceLogFormat.toString(QUuid::WithBraces).toUpper();
    const QString text = wordOf(kind) + QLatin1Char(' ') + QString::number(aElement->serial()) +
                         QLatin1Char(' ') + source;
    auto* data = new QMimeData;
    data->setData(kElementMimeType(), text.toUtf8());
    return data;
}

bool kReadElementDragData(const QMimeData* aMimeData, TkElementDragData& aData)
{
    if (!aMimeData || !aMimeData->hasFormat(kElementMimeType()))
        return false;
    const QByteArray bytes = aMimeData->data(kElementMimeType());
    // The line written by kMakeElementMimeData is far shorter, so anything over 200 bytes is
    // refused before parsing.
    if (bytes.size() > 200)
        return false;
    const QStringList parts = QString::fromUtf8(bytes).split(QLatin1Char(' '));
    // The split is on single blanks: a doubled blank or a missing field gives another count, and
    // the data is refused.
    if (parts.size() != 3)
        return false;
    TkElementDragData read;
    if (!kindOfWord(parts[0], read.kind))
        return false;
    bool ok = false;
    read.serial = parts[1].toULongLong(&ok);
    // Serial 0 is refused, as is any text that is not a whole unsigned number.
    if (!ok || read.serial == 0)
        return false;
    if (parts[2] != QLatin1String("-")) {
        read.sourceLogFormat = TkGUID::fromString(parts[2]);
        if (read.sourceLogFormat.isNull())
            return false;
    }
    // aData is written only on full success; a failed read leaves it as it was.
    aData = read;
    return true;
}

TkRadio* kFindDraggedElement(const TkElementDragData& aData)
{
    TkRadio* radio = kFindRadio(aData.serial);
    TkElementKind kind;
    if (!radio || !kElementKindOf(radio, kind) || kind != aData.kind)
        return nullptr;
    return radio;
}
