#include "logformat/tk_template.h"

#include "core/ek_exception.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_lookup_table.h"

#include <QColor>

#include <array>
#include <unordered_set>

namespace {

constexpr qsizetype kMinRecordBytes = 36;

// 0x00BBGGRR as a colour.
QColor colorFromBGR(quint32 aColor)
{
    return QColor(static_cast<int>(aColor & 0xFF), static_cast<int>((aColor >> 8) & 0xFF),
                  static_cast<int>((aColor >> 16) & 0xFF));
}

// Points a template at a link index for the span of one step.
class LinkIndexScope {
public:
    LinkIndexScope(TkTemplateLinkIndex*& slot, TkTemplateLinkIndex* index) : fSlot(slot)
    {
        fSlot = index;
    }
    ~LinkIndexScope() { fSlot = nullptr; }
    LinkIndexScope(const LinkIndexScope&) = delete;
    LinkIndexScope& operator=(const LinkIndexScope&) = delete;

private:
    TkTemplateLinkIndex*& fSlot;
};

} // namespace

// ---------------------------------------------------------------------------------------
// TkTemplateLinkIndex

TkTemplateLinkIndex::TkTemplateLinkIndex(TkLookupTableContainer* aTables,
                                         TkDataMarkerContainer* aMarkers)
    : fTables(aTables), fMarkers(aMarkers)
{
}

TkLookupTable* TkTemplateLinkIndex::findTable(const TkGUID& aGUID)
{
    if (!fTables)
        return nullptr;
    if (!fTablesIndexed) {
        fTableOf.reserve(static_cast<std::size_t>(fTables->Count()));
        for (TkLookupTable* table : fTables->Tables())
            fTableOf.emplace(table->IDGUID(), table); // keeps the first
        fTablesIndexed = true;
    }
    const auto found = fTableOf.find(aGUID);
    return found == fTableOf.end() ? nullptr : found->second;
}

void TkTemplateLinkIndex::tableAdded(TkLookupTable* aTable)
{
    if (fTablesIndexed)
        fTableOf.emplace(aTable->IDGUID(), aTable);
}

TkDataMarker* TkTemplateLinkIndex::findMarker(const TkGUID& aGUID)
{
    if (!fMarkers)
        return nullptr;
    if (!fMarkersIndexed) {
        fMarkerOf.reserve(static_cast<std::size_t>(fMarkers->Count()));
        for (TkDataMarker* marker : fMarkers->DataMarkers())
            fMarkerOf[marker->IDGUID()] = marker; // keeps the last
        fMarkersIndexed = true;
    }
    const auto found = fMarkerOf.find(aGUID);
    return found == fMarkerOf.end() ? nullptr : found->second;
}

void TkTemplateLinkIndex::markerAdded(TkDataMarker* aMarker)
{
    if (fMarkersIndexed)
        fMarkerOf[aMarker->IDGUID()] = aMarker;
}

// ---------------------------------------------------------------------------------------
// TkTemplate

TkTemplate::TkTemplate(TkLookupTableContainer* aLookupTableContainer)
    : fLookupTableContainer(aLookupTableContainer)
{
}

TkTemplate::TkDataType TkTemplate::dmTypeToTemplateDataType(TkDataMarker::TkDataType aDMType)
{
    if (aDMType >= 2 && aDMType <= 8)
        return static_cast<TkDataType>(aDMType - 1);
    return dtFree;
}

const QImage& TkTemplate::Bitmap() const
{
    if (fBitmapStale) {
        if (fBitmap.isNull())
            fBitmap = QImage(kBitmapSize, kBitmapSize, QImage::Format_ARGB32);
        fBitmap.fill(colorFromBGR(fColor));
        fBitmapStale = false;
    }
    return fBitmap;
}

void TkTemplate::paintBitmap()
{
    fBitmapStale = true;
}

void TkTemplate::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

void TkTemplate::setColor(quint32 aColor)
{
    BlockTransmit([&] {
        fColor = aColor;
        paintBitmap();
        for (const auto& column : fColumns)
            column->setTemplateColor(aColor);
    });
}

void TkTemplate::setDataType(TkDataType aDataType)
{
    BlockTransmit([&] {
        if (aDataType > dtSpacer)
            throw EkException(QStringLiteral("Invalid data type"));
        fDataType = aDataType;
    });
}

void TkTemplate::setVisible(bool Value)
{
    BlockTransmit([&] { fVisible = Value; });
}

void TkTemplate::setSymbolColumn(TkTemplateColumn* Value)
{
    BlockTransmit([&] { fSymbolColumn = fColumns.contains(Value) ? Value : nullptr; });
}

void TkTemplate::setDataMarker(TkDataMarker* aDataMarker)
{
    if (!aDataMarker)
        throw EkException(QStringLiteral("Template data marker not assigned"));
    BlockTransmit([&] {
        if (fDataMarker && fDataMarker != aDataMarker)
            StopListeningTo(fDataMarker);
        fDataMarker = aDataMarker;
        ListenTo(aDataMarker);
        fDataMarkerGUID = aDataMarker->IDGUID();
        setDataType(dmTypeToTemplateDataType(aDataMarker->DataType()));
        setColor(aDataMarker->Color());
    });
}

TkTemplateColumn* TkTemplate::addColumn(int Index)
{
    auto column = std::make_unique<TkTemplateColumn>();
    column->fTemplateColor = fColor; // nothing listens to the new column yet
    if (Index < 0)
        return fColumns.append(std::move(column));
    return fColumns.insert(Index, std::move(column));
}

TkTemplateColumn* TkTemplate::AddColumn(TkAutomaticType aAutomaticType, const QString& aName,
                                        TkTemplateColumn* aColToInsertBehind)
{
    TkTemplateColumn* column = nullptr;
    BlockTransmit([&] {
        const int behind = fColumns.IndexOf(aColToInsertBehind);
        column = addColumn(behind < 0 ? 0 : behind + 1);
        column->setName(aName);
        column->setAutomaticType(aAutomaticType);
        column->setDecimalPlaces(TkTemplateColumn::AutoTypeDecPlaces(aAutomaticType));
        column->MakeNewIDGUID();
    });
    return column;
}

int TkTemplate::RemoveColumn(TkTemplateColumn* aCol)
{
    int index = -1;
    BlockTransmit([&] {
        if (!fColumns.contains(aCol))
            return;
        if (aCol == fSymbolColumn)
            setSymbolColumn(nullptr);
        index = fColumns.remove(aCol);
    });
    return index;
}

void TkTemplate::MoveColumnLeft(TkTemplateColumn* aCol)
{
    BlockTransmit([&] {
        const int index = fColumns.IndexOf(aCol);
        if (index >= 0)
            fColumns.exchange(index, index - 1);
    });
}

void TkTemplate::MoveColumnRight(TkTemplateColumn* aCol)
{
    BlockTransmit([&] {
        const int index = fColumns.IndexOf(aCol);
        if (index >= 0)
            fColumns.exchange(index, index + 1);
    });
}

bool TkTemplate::findColWithMatchingGUID(const TkGUID& aGUID, TkTemplateColumn*& aCol) const
{
    for (const auto& column : fColumns) {
        if (column->IDGUID() == aGUID) {
            aCol = column.get();
            return true;
        }
    }
    aCol = nullptr;
    return false;
}

void TkTemplate::MakeAutomaticColumns()
{
    BlockTransmit([&] {
        std::array<bool, 256> allowed{};
        for (const TkAutomaticType type : fAutomaticColumnTypes)
            allowed[type] = true;
        for (const TkAutomaticType type : TkTemplateColumn::AllowedAutomaticTypes(fDataType)) {
            if (!allowed[type]) {
                allowed[type] = true;
                fAutomaticColumnTypes.push_back(type);
            }
        }
        for (int i = fColumns.Count() - 1; i >= 0; --i) {
            TkTemplateColumn* column = fColumns.at(i);
            if (!allowed[column->AutomaticType()])
                RemoveColumn(column);
        }
    });
}

void TkTemplate::pruneToDataType()
{
    BlockTransmit([&] {
        fAutomaticColumnTypes.clear();
        MakeAutomaticColumns();
    });
}

TkLookupTable* TkTemplate::findTable(const TkGUID& aGUID) const
{
    if (aGUID.isNull())
        return nullptr;
    if (fLinkIndex)
        return fLinkIndex->findTable(aGUID);
    TkLookupTable* table = nullptr;
    if (fLookupTableContainer)
        fLookupTableContainer->FindByGUID(aGUID, table);
    return table;
}

// Merges aOriginal, a template of the same identity, into this one:
// 1. The name and colour of aOriginal. The data type stays that of the template's own
//    marker, so that pruning after the merge follows the marker the template keeps; a
//    template without a marker takes aOriginal's (when it is a valid one).
// 2. Each column C of aOriginal, in order, unless C is automatic and a column of this
//    template (as it is at that moment) already has C's type: a column of C's identity
//    takes C's values (default, flags, merged list values, automatic type; not its
//    decimals); otherwise a new column takes C's identity, name, values and decimal places.
//    A list column keeps the table it has; one that has none takes C's table when a table
//    of that identity is here, and else a new table named after it holding the values it
//    took. A column's values are stored in its table alone, so a list column left without
//    one would come back from the next save empty.
// 3. The symbol column of aOriginal by identity, or none.
// The data marker link is not changed.
void TkTemplate::Include(const TkTemplate* aOriginal)
{
    if (!aOriginal)
        return;
    BlockTransmit([&] {
        setName(aOriginal->Name());
        setColor(aOriginal->Color());
        if (fDataMarker)
            setDataType(dmTypeToTemplateDataType(fDataMarker->DataType()));
        else if (aOriginal->DataType() <= dtSpacer)
            setDataType(aOriginal->DataType());

        std::unordered_map<TkGUID, TkTemplateColumn*, TkGUIDHash> columnOf;
        std::array<int, 256> typeCount{};
        for (const auto& column : fColumns) {
            columnOf.emplace(column->IDGUID(), column.get());
            ++typeCount[column->AutomaticType()];
        }
        for (const TkTemplateColumn* source : aOriginal->Columns()) {
            const TkAutomaticType type = source->AutomaticType();
            if (type != TkTemplateColumn::atManual && typeCount[type] > 0)
                continue;
            const auto found = columnOf.find(source->IDGUID());
            if (found != columnOf.end()) {
                TkTemplateColumn* column = found->second;
                --typeCount[column->AutomaticType()];
                column->copyValuesFrom(source);
                keepListTable(column, source);
                ++typeCount[column->AutomaticType()];
            } else {
                TkTemplateColumn* column = addColumn(-1);
                column->copyHeaderInformationFrom(source);
                column->copyValuesFrom(source);
                column->setDecimalPlaces(source->DecimalPlaces());
                keepListTable(column, source);
                columnOf.emplace(column->IDGUID(), column);
                ++typeCount[column->AutomaticType()];
            }
        }

        TkTemplateColumn* symbol = nullptr;
        if (const TkTemplateColumn* originalSymbol = aOriginal->SymbolColumn())
            findColWithMatchingGUID(originalSymbol->IDGUID(), symbol);
        setSymbolColumn(symbol);
    });
}

void TkTemplate::doReceive(TkRadio* sender)
{
    TkPersistent::doReceive(sender);
    if (sender && sender == fDataMarker)
        setColor(fDataMarker->Color());
}

// A marker freed while the template still links to it: the template forgets the object
// and keeps the marker's identity.
void TkTemplate::doDisconnect(TkRadio* aRadio)
{
    TkPersistent::doDisconnect(aRadio);
    if (aRadio && aRadio == fDataMarker)
        fDataMarker = nullptr;
}

void TkTemplate::keepListTable(TkTemplateColumn* aCol, const TkTemplateColumn* aSource)
{
    if (aCol->LookupTable() || !aCol->IsList())
        return;
    if (TkLookupTable* table = findTable(aSource->LookupTableGUID()))
        aCol->setLookupTable(table);
    else
        linkLookupTable(aCol);
}

// Links a loaded column to the table of its identity; a list column whose table is not
// here gets a new table named after it and holding its values; any other column none.
void TkTemplate::linkLookupTable(TkTemplateColumn* aCol)
{
    if (TkLookupTable* table = findTable(aCol->LookupTableGUID())) {
        aCol->setLookupTable(table);
    } else if (aCol->IsList()) {
        if (!fLookupTableContainer)
            return; // nowhere to keep a table: the column stays as it was read
        TkLookupTable* created = fLookupTableContainer->AddTable(aCol->Name());
        for (const TkTemplateColumnValue* value : aCol->ListValues())
            created->AddTableValue(value->Code(), value->Descriptor());
        if (fLinkIndex)
            fLinkIndex->tableAdded(created);
        aCol->setLookupTable(created);
    } else {
        aCol->setLookupTable(nullptr);
    }
}

void TkTemplate::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    fSymbolColumn = nullptr;
    fColumns.clear();
    fName = stream.readString();
    fColor = stream.readU32();
    if (aVersion == 2)
        stream.readU8(); // an old symbol, no longer used
    if (aVersion >= 5)
        fDataType = static_cast<TkDataType>(stream.readU8());
    else
        fDataType = dtFree;
    if (aVersion >= 8)
        fDataMarkerGUID = stream.readGuid();

    const qint32 count = stream.readCount(kMinRecordBytes);
    fColumns.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        TkTemplateColumn* column = addColumn(-1);
        column->LoadFromStream(stream);
        linkLookupTable(column);
    }

    if (aVersion >= 4) {
        const TkGUID symbolGUID = stream.readGuid();
        TkTemplateColumn* symbol = nullptr;
        findColWithMatchingGUID(symbolGUID, symbol);
        if (symbol && symbol->AutomaticType() != TkTemplateColumn::atManual)
            symbol = nullptr;
        fSymbolColumn = symbol;
    }

    MakeAutomaticColumns();
    // The columns were made with the colour read above; the icon is painted anew.
    paintBitmap();
}

void TkTemplate::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    stream.writeU32(fColor);
    stream.writeU8(fDataType);
    stream.writeGuid(fDataMarkerGUID);
    stream.writeI32(fColumns.Count());
    for (const auto& column : fColumns)
        column->SaveToStream(stream);
    stream.writeGuid(fSymbolColumn ? fSymbolColumn->IDGUID() : TkGUID());
}

// ---------------------------------------------------------------------------------------
// TkTemplateContainer

TkTemplateContainer::TkTemplateContainer(TkLogFormat* aLogFormat)
    : fLogFormat(aLogFormat),
      fLookupTableContainer(aLogFormat ? aLogFormat->LookupTableContainer() : nullptr)
{
}

TkDataMarkerContainer* TkTemplateContainer::dataMarkerContainer() const
{
    return fLogFormat ? fLogFormat->DataMarkerContainer() : nullptr;
}

std::unique_ptr<TkTemplate> TkTemplateContainer::MakeTemplate() const
{
    return std::make_unique<TkTemplate>(fLookupTableContainer);
}

TkTemplate* TkTemplateContainer::addTemplate()
{
    return fTemplates.append(MakeTemplate());
}

TkTemplate* TkTemplateContainer::AddTemplate(const QString& aTemplateName,
                                             TkDataMarker* aDataMarker)
{
    if (!aDataMarker)
        throw EkException(QStringLiteral("Template data marker not assigned"));
    TkTemplate* result = nullptr;
    BlockTransmit([&] {
        result = addTemplate();
        result->MakeNewIDGUID();
        result->setName(aTemplateName);
        result->setDataMarker(aDataMarker);
        result->MakeAutomaticColumns();
    });
    return result;
}

TkTemplate* TkTemplateContainer::AddTemplate(std::unique_ptr<TkTemplate> aTemplate)
{
    TkTemplate* result = aTemplate.get();
    BlockTransmit([&] {
        if (!result)
            return;
        if (fTemplates.contains(result))
            (void)aTemplate.release(); // already owned here
        else
            fTemplates.append(std::move(aTemplate));
    });
    return result;
}

void TkTemplateContainer::assignDataMarker(TkTemplate* aTemplate)
{
    assignDataMarker(aTemplate, nullptr);
}

void TkTemplateContainer::assignDataMarker(TkTemplate* aTemplate, TkTemplateLinkIndex* aIndex)
{
    TkDataMarkerContainer* markers = dataMarkerContainer();
    if (!aTemplate || !markers)
        return;
    TkDataMarker* marker = nullptr;
    if (aIndex)
        marker = aIndex->findMarker(aTemplate->DataMarkerGUID());
    else
        markers->FindByIDGUID(aTemplate->DataMarkerGUID(), marker);
    if (!marker) {
        const quint8 dataType = aTemplate->DataType();
        const TkDataMarker::TkDataType markerType =
            dataType <= TkTemplate::dtSpacer ? static_cast<TkDataMarker::TkDataType>(dataType + 1)
                                             : TkDataMarker::TkDataType(1);
        marker = markers->AddDataMarker(aTemplate->Name(), markerType);
        marker->setColor(aTemplate->Color());
        marker->setVisible(aTemplate->Visible());
        if (aIndex)
            aIndex->markerAdded(marker);
    }
    const TkTemplate::TkDataType stored = aTemplate->DataType();
    aTemplate->setDataMarker(marker);
    // A template linked to a marker of another type than the one it was read with is saved
    // with the marker's type, and the next load keeps only that type's automatic columns:
    // prune them now, so that what is shown is what a save keeps.
    if (aTemplate->DataType() != stored)
        aTemplate->pruneToDataType();
}

void TkTemplateContainer::reload()
{
    Clone(this);
}

void TkTemplateContainer::CloneTemplateByGUID(const TkTemplate* aTemplate)
{
    BlockTransmit([&] {
        TkTemplate* found = nullptr;
        if (aTemplate && !FindTemplateByGUID(aTemplate->IDGUID(), found)) {
            if (TkDataMarkerContainer* markers = dataMarkerContainer())
                markers->CloneDataMarkerByGUID(aTemplate->DataMarker());
            if (fLookupTableContainer) {
                for (const TkTemplateColumn* column : aTemplate->Columns())
                    if (column->LookupTable())
                        fLookupTableContainer->CloneTableByGUID(column->LookupTable());
            }
            TkTemplate* copy = addTemplate();
            copy->Clone(aTemplate);
            // The copy takes the data type of the marker it links to here, which may differ
            // from the source's: the reload below prunes its columns to that type.
            assignDataMarker(copy);
        }
        reload();
    });
}

void TkTemplateContainer::CloneTemplatesByGUID(const std::vector<TkTemplate*>& aTemplates)
{
    BlockTransmit([&] {
        TkTemplateLinkIndex index(fLookupTableContainer, dataMarkerContainer());
        std::unordered_map<TkGUID, TkTemplate*, TkGUIDHash> templateOf;
        for (const auto& existing : fTemplates)
            templateOf.emplace(existing->IDGUID(), existing.get());
        for (const TkTemplate* source : aTemplates) {
            if (!source)
                continue;
            const auto found = templateOf.find(source->IDGUID());
            if (found != templateOf.end()) {
                TkTemplate* target = found->second;
                LinkIndexScope scope(target->fLinkIndex, &index);
                target->Include(source);
            } else {
                TkTemplate* copy = addTemplate();
                {
                    LinkIndexScope scope(copy->fLinkIndex, &index);
                    copy->Clone(source);
                }
                // As a merged template does, the copy takes the data type of the marker it
                // links to here (another, maybe): the reload below prunes its columns to it.
                assignDataMarker(copy, &index);
                templateOf.emplace(copy->IDGUID(), copy);
            }
        }
        reload();
    });
}

bool TkTemplateContainer::FindTemplateByGUID(const TkGUID& aGUID, TkTemplate*& aTemplate) const
{
    for (const auto& existing : fTemplates) {
        if (existing->IDGUID() == aGUID) {
            aTemplate = existing.get();
            return true;
        }
    }
    aTemplate = nullptr;
    return false;
}

void TkTemplateContainer::MoveTemplateDown(TkTemplate* aTemplate)
{
    BlockTransmit([&] {
        const int index = fTemplates.IndexOf(aTemplate);
        if (index >= 0)
            fTemplates.exchange(index, index + 1);
    });
}

void TkTemplateContainer::MoveTemplateUp(TkTemplate* aTemplate)
{
    BlockTransmit([&] {
        const int index = fTemplates.IndexOf(aTemplate);
        if (index >= 0)
            fTemplates.exchange(index, index - 1);
    });
}

int TkTemplateContainer::RemoveTemplate(TkTemplate* aTemplate)
{
    int index = -1;
    BlockTransmit([&] { index = fTemplates.remove(aTemplate); });
    return index;
}

// Every template is made anew from its record, linked to its tables (by identity, or a
// new table for a list column whose table is not here) and to the last marker of its
// marker identity (or a new marker made from it); a template whose identity an earlier
// record already had is dropped. A marker made for a dropped template stays.
void TkTemplateContainer::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fTemplates.clear();
    const qint32 count = stream.readCount(kMinRecordBytes);
    fTemplates.reserve(count);
    TkTemplateLinkIndex index(fLookupTableContainer, dataMarkerContainer());
    std::unordered_set<TkGUID, TkGUIDHash> seen;
    for (qint32 i = 0; i < count; ++i) {
        TkTemplate* loaded = addTemplate();
        {
            LinkIndexScope scope(loaded->fLinkIndex, &index);
            loaded->LoadFromStream(stream);
        }
        assignDataMarker(loaded, &index);
        if (!seen.insert(loaded->IDGUID()).second)
            fTemplates.takeAt(fTemplates.Count() - 1).reset(); // the one just loaded
    }
}

void TkTemplateContainer::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(fTemplates.Count());
    for (const auto& existing : fTemplates)
        existing->SaveToStream(stream);
}
