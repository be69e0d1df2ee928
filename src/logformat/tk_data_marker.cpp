#include "logformat/tk_data_marker.h"

#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"

#include <QHash>
#include <QPair>

#include <unordered_map>
#include <unordered_set>

namespace {

constexpr qsizetype kMinRecordBytes = 36;

} // namespace

QString TkDataMarker::DataTypeToString(TkDataType aDataType)
{
    switch (aDataType) {
    case 1:
        return QStringLiteral("Free");
    case 2:
        return QStringLiteral("Point");
    case 3:
        return QStringLiteral("Structure");
    case 4:
        return QStringLiteral("Continuous Interval");
    case 5:
        return QStringLiteral("Discrete Interval");
    case 6:
        return QStringLiteral("Core Block");
    case 7:
        return QStringLiteral("Segment");
    case 8:
        return QStringLiteral("Spacer");
    default:
        return QStringLiteral("Unknown datatype");
    }
}

void TkDataMarker::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

void TkDataMarker::setColor(quint32 Value)
{
    BlockTransmit([&] { fColor = Value; });
}

void TkDataMarker::setVisible(bool Value)
{
    BlockTransmit([&] { fVisible = Value; });
}

void TkDataMarker::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    fName = stream.readString();
    fDataType = stream.readU8();
    if (aVersion >= 2) {
        fColor = stream.readU32();
        fVisible = stream.readBool();
    }
}

void TkDataMarker::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    stream.writeU8(fDataType);
    stream.writeU32(fColor);
    stream.writeBool(fVisible);
}

TkDataMarkerContainer::TkDataMarkerContainer(TkLogFormat* aLogFormat) : fLogFormat(aLogFormat) {}

TkDataMarker* TkDataMarkerContainer::addDataMarker()
{
    return fDataMarkers.append(std::make_unique<TkDataMarker>());
}

TkDataMarker* TkDataMarkerContainer::AddDataMarker(const QString& aName,
                                                   TkDataMarker::TkDataType aDataType)
{
    TkDataMarker* result = nullptr;
    BlockTransmit([&] {
        result = addDataMarker();
        result->fName = aName;
        result->fDataType = aDataType;
        result->MakeNewIDGUID();
    });
    return result;
}

void TkDataMarkerContainer::CloneDataMarkerByGUID(const TkDataMarker* aDataMarker)
{
    BlockTransmit([&] {
        TkDataMarker* found = nullptr;
        if (aDataMarker && !FindByIDGUID(aDataMarker->IDGUID(), found))
            addDataMarker()->Clone(aDataMarker);
    });
}

void TkDataMarkerContainer::CloneDataMarkersByGuid(const std::vector<TkDataMarker*>& aDataMarkers)
{
    BlockTransmit([&] {
        std::unordered_set<TkGUID, TkGUIDHash> present;
        for (const auto& marker : fDataMarkers)
            present.insert(marker->IDGUID());
        for (const TkDataMarker* source : aDataMarkers) {
            if (!source || present.count(source->IDGUID()))
                continue;
            TkDataMarker* copy = addDataMarker();
            copy->Clone(source);
            present.insert(copy->IDGUID());
        }
    });
}

bool TkDataMarkerContainer::FindByIDGUID(const TkGUID& aGUID, TkDataMarker*& aDataMarker) const
{
    for (int i = fDataMarkers.Count() - 1; i >= 0; --i) {
        TkDataMarker* marker = fDataMarkers.at(i);
        if (marker->IDGUID() == aGUID) {
            aDataMarker = marker;
            return true;
        }
    }
    aDataMarker = nullptr;
    return false;
}

void TkDataMarkerContainer::MoveDataMarkerDown(TkDataMarker* aDataMarker)
{
    BlockTransmit([&] {
        const int index = fDataMarkers.IndexOf(aDataMarker);
        if (index >= 0)
            fDataMarkers.exchange(index, index + 1);
    });
}

void TkDataMarkerContainer::MoveDataMarkerUp(TkDataMarker* aDataMarker)
{
    BlockTransmit([&] {
        const int index = fDataMarkers.IndexOf(aDataMarker);
        if (index >= 0)
            fDataMarkers.exchange(index, index - 1);
    });
}

int TkDataMarkerContainer::RemoveDataMarker(TkDataMarker* aDataMarker)
{
    int index = -1;
    BlockTransmit([&] {
        if (!fDataMarkers.contains(aDataMarker))
            return;
        // The templates of the marker go first, from the last to the first.
        if (TkTemplateContainer* templates =
                fLogFormat ? fLogFormat->TemplateContainer() : nullptr) {
            for (int i = templates->Count() - 1; i >= 0; --i) {
                TkTemplate* aTemplate = templates->Template(i);
                if (aTemplate && aTemplate->DataMarker() == aDataMarker)
                    templates->RemoveTemplate(aTemplate);
            }
        }
        index = fDataMarkers.remove(aDataMarker);
    });
    return index;
}

// Markers are duplicates when their names (exactly, case-sensitive) and data types are
// equal. Walking from the last marker to the second, each marker that has an earlier
// duplicate is handed with its nearest earlier duplicate to aSwitchDataMarkerProc, its
// templates move to the earliest marker of its kind (they would reach it through the chain
// of nearer duplicates anyway) and it is dropped. Only the templates of the dropped marker
// itself move: a template of another marker that merely shares the name (of another data
// type, say) stays where it is.
//
// One pass over the markers finds every nearest earlier duplicate and one pass over the
// templates groups them by marker, so the work grows with the number of markers and
// templates, not with their product. The dropped markers are freed together at the end,
// from the last to the first.
void TkDataMarkerContainer::RemoveDuplicates(const TkSwitchDataMarkerProc& aSwitchDataMarkerProc)
{
    BlockTransmit([&] {
        const int count = fDataMarkers.Count();
        std::vector<int> nearest(static_cast<std::size_t>(count), -1);
        std::vector<int> earliest(static_cast<std::size_t>(count), -1);
        QHash<QPair<QString, int>, int> lastSeen;
        lastSeen.reserve(count);
        for (int i = 0; i < count; ++i) {
            const TkDataMarker* marker = fDataMarkers.at(i);
            const QPair<QString, int> key(marker->Name(), marker->DataType());
            const auto found = lastSeen.constFind(key);
            if (found != lastSeen.constEnd()) {
                nearest[static_cast<std::size_t>(i)] = found.value();
                earliest[static_cast<std::size_t>(i)] =
                    earliest[static_cast<std::size_t>(found.value())];
            } else {
                earliest[static_cast<std::size_t>(i)] = i;
            }
            lastSeen.insert(key, i);
        }

        std::unordered_map<const TkDataMarker*, std::vector<TkTemplate*>> templatesOf;
        if (TkTemplateContainer* templates =
                fLogFormat ? fLogFormat->TemplateContainer() : nullptr) {
            for (TkTemplate* aTemplate : templates->Templates())
                templatesOf[aTemplate->DataMarker()].push_back(aTemplate);
        }

        std::unordered_set<const TkDataMarker*> dropped;
        for (int a = count - 1; a >= 1; --a) {
            const int i = nearest[static_cast<std::size_t>(a)];
            if (i < 0)
                continue;
            TkDataMarker* duplicate = fDataMarkers.at(a);
            TkDataMarker* kept = fDataMarkers.at(i);
            TkDataMarker* first = fDataMarkers.at(earliest[static_cast<std::size_t>(a)]);
            if (aSwitchDataMarkerProc)
                aSwitchDataMarkerProc(duplicate, kept);
            const auto group = templatesOf.find(duplicate);
            if (group != templatesOf.end()) {
                for (TkTemplate* aTemplate : group->second)
                    aTemplate->setDataMarker(first);
            }
            dropped.insert(duplicate);
        }
        if (!dropped.empty())
            fDataMarkers.removeIf([&](TkDataMarker* marker) { return dropped.count(marker) > 0; });
    });
}

void TkDataMarkerContainer::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fDataMarkers.clear();
    const qint32 count = stream.readCount(kMinRecordBytes);
    fDataMarkers.reserve(count);
    for (qint32 i = 0; i < count; ++i)
        addDataMarker()->LoadFromStream(stream);
}

void TkDataMarkerContainer::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(fDataMarkers.Count());
    for (const auto& marker : fDataMarkers)
        marker->SaveToStream(stream);
}
