#pragma once
// Dragging an element of a log format (a frame, core diameter, data marker,
// template, lookup table or map grid) onto a log format of the tree. The drag
// carries a private MIME type whose data name the element's kind, its radio serial
// and the identity of the log format it comes from. Identities repeat across log
// formats, so the serial names the dragged object; the drop looks it up with
// kFindRadio and ignores the drag when the object is gone or of another kind.
#include "core/guid.h"

#include <QString>
#include <QtGlobal>

class QMimeData;
class TkRadio;

enum class TkElementKind { FrameDim, CoreDiam, DataMarker, Template, LookupTable, MapGrid };

// "application/x-lumavex-quillon-element"
QString kElementMimeType();

struct TkElementDragData {
    TkElementKind kind = TkElementKind::FrameDim;
    quint64 serial = 0;
    TkGUID sourceLogFormat; // null when the source log format is not known
};

// The kind of a model object, false when it is no element that can be dragged.
bool kElementKindOf(const TkRadio* aElement, TkElementKind& aKind);

// The drag data of an element (nullptr when aElement is no such element); the
// caller owns the result (QDrag takes it).
QMimeData* kMakeElementMimeData(const TkRadio* aElement, const TkGUID& aSourceLogFormat = {});

// Reads the drag data; false for data that is not ours or not well formed.
bool kReadElementDragData(const QMimeData* aMimeData, TkElementDragData& aData);

// The live element the drag data names, nullptr when it is gone or is not of the
// kind named.
TkRadio* kFindDraggedElement(const TkElementDragData& aData);
