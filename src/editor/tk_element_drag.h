#pragma once
// Drag and drop of log-format elements (frames, core diameters, data markers,
// templates, lookup tables, map grids) from the element editors onto a log format
// of the tree.
//
// A drag carries one entry of the private MIME type kElementMimeType whose data is
// the UTF-8 text
//     <kind>;<serial>;<log format>
// kind: the element's record class name (TkFrameDim, TkCoreDiam, TkDataMarker,
// TkTemplate, TkLookupTable, TkMapGrid); serial: its radio serial in decimal
// (TkRadio::serial); log format: the identity of the log format it was dragged
// from, as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (all zeros when unknown). For
// example "TkDataMarker;1234;{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}".
//
// Identities are not unique across log formats, so the serial names the dragged
// object: a drop resolves it with kFindRadio and ignores a drag whose object has
// been freed meanwhile or is not of the kind named.
#include "core/guid.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QDrag;
class QMimeData;
class TkLogFormat;
class TkPersistent;

inline constexpr char kElementMimeType[] = "application/x-lumavex-quillon-element";

struct TkElementDrag {
    QString kind;       // the element's class name
    quint64 serial = 0; // its radio serial
    TkGUID logFormatID; // the log format it came from; null when unknown

    QByteArray encode() const;
    // False (aDrag unchanged) for data that is not one well-formed payload.
    static bool decode(const QByteArray& aData, TkElementDrag& aDrag);
    // Reads the payload of mime data; false without one.
    static bool fromMimeData(const QMimeData* aMimeData, TkElementDrag& aDrag);
};

// Whether elements of the class can be dragged onto a log format.
bool kIsDraggableElementKind(const QString& aKind);

// The mime data of a drag of aElement out of aSourceLogFormat (which may be
// nullptr); nullptr for an element of a kind that cannot be dragged. The caller
// owns the result (a QDrag takes it over).
QMimeData* kMakeElementMimeData(const TkPersistent* aElement, const TkLogFormat* aSourceLogFormat);

// The live element the payload names: nullptr when it was freed or is not of the
// kind named.
TkPersistent* kResolveElementDrag(const TkElementDrag& aDrag);

// Whether the mime data names a live element that can be dropped on a log format.
bool kCanDropElement(const QMimeData* aMimeData);

// Copies the dragged element into aTarget's container of its kind, keeping its
// identity, unless an element of that identity is there already (a template brings
// its data marker and the lookup tables of its columns). True when the drop was
// taken, also when it added nothing; false (nothing changes) for a drag that names
// no live element, a kind that cannot be dropped, or no target.
bool kDropElementOnLogFormat(const QMimeData* aMimeData, TkLogFormat* aTarget);

// Runs a drag that a view has set up (and frees it afterwards); by default
// QDrag::exec with the copy action. Tests put a function of their own in place.
using TkDragExec = std::function<void(QDrag*)>;
void kExecDrag(QDrag* aDrag);
// Sets how drags run (nullptr: QDrag::exec) and returns the function it replaces.
TkDragExec kSetDragExec(TkDragExec aExec);
