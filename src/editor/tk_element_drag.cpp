/*
 * Builds, reads and acts on the payload of an element drag. kMakeElementMimeData encodes an
 * element's class name, serial and source log format into one MIME entry. On the drop side,
 * fromMimeData and decode parse it, kResolveElementDrag looks the serial up with kFindRadio and
 * checks the class, and kDropElementOnLogFormat clones the element into the target's container of
 * that kind. kExecDrag runs a drag through a replaceable function shared with kSetDragExec.
 */
#include "editor/tk_element_drag.h"

#include "logformat/tk_log_format.h"

#include <QDrag>
#include <QList>
#include <QMimeData>
#include <QStringList>

namespace {

// The draggable kinds. Each one also needs a branch in kDropElementOnLogFormat; without it
// kCanDropElement accepts the drag but the drop returns false.
const char* const kKinds[] = {"TkFrameDim", "TkCoreDiam",    "TkDataMarker",
                              "TkTemplate", "TkLookupTable", "TkMapGrid"};

// A function-local static, empty until kSetDragExec fills it. An empty function makes kExecDrag
// fall back to QDrag::exec.
TkDragExec& dragExec()
{
    static TkDragExec exec;
    return exec;
}

} // namespace

// Kind "TkCoreDiam" with serial 42 gives "TkCoreDiam;42;" followed by the braced identity. A null
// identity is written in the same braced form, which decode accepts back.
QByteArray TkElementDrag::encode() const
{
    return (kind + QLatin1Char(';') + QString::number(serial) + QLatin1Char(';') +
            logFormatID.toString(QUuid::WithBraces))
        .toUtf8();
}

bool TkElementDrag::decode(const QByteArray& aData, TkElementDrag& aDrag)
{
    const QStringList parts = QString::fromUtf8(aData).split(QLatin1Char(';'));
    // The payload must have exactly three fields and a non-empty kind.
    if (parts.size() != 3 || parts[0].isEmpty())
        return false;
    bool ok = false;
    const quint64 serial = parts[1].toULongLong(&ok);
    // The serial must parse as an unsigned decimal and be non-zero.
    if (!ok || serial == 0)
        return false;
    const TkGUID id = QUuid::fromString(parts[2]);
    // fromString yields a null identity for unparsable text. A null result is therefore taken only
    // when the text is exactly the null identity's braced form.
    if (id.isNull() && parts[2] != TkGUID().toString(QUuid::WithBraces))
        return false;
    // aDrag is written only after every check passes, so a rejected payload leaves it unchanged.
    aDrag.kind = parts[0];
    aDrag.serial = serial;
    aDrag.logFormatID = id;
    return true;
}

bool TkElementDrag::fromMimeData(const QMimeData* aMimeData, TkElementDrag& aDrag)
{
    const QString type = QString::fromLatin1(kElementMimeType);
    if (!aMimeData || !aMimeData->hasFormat(type))
        return false;
    return decode(aMimeData->data(type), aDrag);
}

bool kIsDraggableElementKind(const QString& aKind)
{
    for (const char* kind : kKinds) {
        if (aKind == QLatin1String(kind))
            return true;
    }
    return false;
}

QMimeData* kMakeElementMimeData(const TkPersistent* aElement, const TkLogFormat* aSourceLogFormat)
{
    if (!aElement || !kIsDraggableElementKind(aElement->ClassName()))
        return nullptr;
    TkElementDrag drag;
    drag.kind = aElement->ClassName();
    drag.serial = aElement->serial();
    // Without a source log format the identity stays null.
    if (aSourceLogFormat)
        drag.logFormatID = aSourceLogFormat->IDGUID();
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kElementMimeType), drag.encode());
    return data;
}

TkPersistent* kResolveElementDrag(const TkElementDrag& aDrag)
{
    if (!kIsDraggableElementKind(aDrag.kind) || aDrag.serial == 0)
        return nullptr;
    auto* element = dynamic_cast<TkPersistent*>(kFindRadio(aDrag.serial));
    // The live object must still have the class the payload named; otherwise the drag resolves to
    // nothing.
    if (!element || element->ClassName() != aDrag.kind)
        return nullptr;
    return element;
}

bool kCanDropElement(const QMimeData* aMimeData)
{
    TkElementDrag drag;
    return TkElementDrag::fromMimeData(aMimeData, drag) && kResolveElementDrag(drag) != nullptr;
}

bool kDropElementOnLogFormat(const QMimeData* aMimeData, TkLogFormat* aTarget)
{
    TkElementDrag drag;
    if (!aTarget || !TkElementDrag::fromMimeData(aMimeData, drag))
        return false;
    TkPersistent* element = kResolveElementDrag(drag);
    if (!element)
        return false;
    // The first matching cast picks the container, and each container clones while keeping the
    // element's identity.
    if (auto* frame = dynamic_cast<TkFrameDim*>(element)) {
        aTarget->FrameDimContainer()->CloneFrameDimByGUID(frame);
    } else if (auto* coreDiam = dynamic_cast<TkCoreDiam*>(element)) {
        aTarget->CoreDiamContainer()->CloneCoreDiamByGUID(coreDiam);
    } else if (auto* marker = dynamic_cast<TkDataMarker*>(element)) {
        aTarget->DataMarkerContainer()->CloneDataMarkerByGUID(marker);
    } else if (auto* table = dynamic_cast<TkLookupTable*>(element)) {
        aTarget->LookupTableContainer()->CloneTableByGUID(table);
    } else if (auto* grid = dynamic_cast<TkMapGrid*>(element)) {
        aTarget->MapGridContainer()->CloneByGUID(grid);
    } else if (auto* aTemplate = dynamic_cast<TkTemplate*>(element)) {
        // The container rebuilds every template it holds when it clones one; a template
        // that is there already needs nothing, so the others are left alone.
        TkTemplate* present = nullptr;
        TkTemplateContainer* templates = aTarget->TemplateContainer();
        if (!templates->FindTemplateByGUID(aTemplate->IDGUID(), present))
            templates->CloneTemplateByGUID(aTemplate);
    } else {
        return false;
    }
    return true;
}

void kExecDrag(QDrag* aDrag)
{
    if (!aDrag)
        return;
    // exec is a copy of the stored function, so the running call keeps its own copy even if
    // kSetDragExec replaces it. The drag is freed later, after exec returns.
    if (const TkDragExec exec = dragExec()) {
        exec(aDrag);
        aDrag->deleteLater();
    } else {
        aDrag->exec(Qt::CopyAction, Qt::CopyAction); // Qt frees the drag afterwards
    }
}

TkDragExec kSetDragExec(TkDragExec aExec)
{
    // The old function is moved out before the new one is stored, so the caller gets it back
    // intact.
    TkDragExec previous = std::move(dragExec());
    dragExec() = std::move(aExec);
    return previous;
}
