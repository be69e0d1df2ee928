/*
 * Implements lookup tables whose values load lazily, together with the values and the container of
 * a log format's tables. A table's load checks the value records and keeps their bytes in a
 * TkPendingValues. The texts are parsed into a shared snapshot of code/descriptor pairs only when
 * something asks for them. Value objects are made from that snapshot only when a caller asks for
 * one or a value changes. Saving writes the kept bytes back unchanged when it can, and otherwise
 * writes the snapshot or the objects. The container clones tables by identity, unlinks columns
 * from removed tables and folds same-named tables into the earliest one.
 */
#include "logformat/tk_lookup_table.h"

#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"
#include "logformat/tk_template_column.h"

#include <QHash>

#include <algorithm>

#include <unordered_map>
#include <unordered_set>

namespace {

// This is the size of the head that every value and table record starts with (walked in
// giveIdentitiesIfWritable). It is passed to readCount as the least size of a record.
constexpr qsizetype kMinRecordBytes = 36;

} // namespace

// ---------------------------------------------------------------------------------------
// TkLookupTable::TkTableValue

void TkLookupTable::TkTableValue::setCode(const QString& Value)
{
    // Each setter tells the owning table, which makes all value objects and drops its cached
    // snapshot, so the next snapshot shows the change.
    BlockTransmit([&] {
        fCode = Value;
        if (fOwner)
            fOwner->valuesChanged();
    });
}

void TkLookupTable::TkTableValue::setDescriptor(const QString& Value)
{
    BlockTransmit([&] {
        fDescriptor = Value;
        if (fOwner)
            fOwner->valuesChanged();
    });
}

void TkLookupTable::TkTableValue::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // Texts are cleaned on load but written as they are held. TkPendingValues::read cleans them
    // the same way, so a lazy load and an object load agree.
    fCode = kCleanStringSpecialChars(stream.readString());
    fDescriptor = kCleanStringSpecialChars(stream.readString());
}

void TkLookupTable::TkTableValue::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fCode);
    stream.writeString(fDescriptor);
}

// ---------------------------------------------------------------------------------------
// TkLookupTable::TkPendingValues

TkLookupTable::TkPendingValues::TkPendingValues(QByteArray aRecords, qint32 aCount)
    : fRecords(std::move(aRecords)), fCount(aCount)
{
}

const std::shared_ptr<const TkLookupTable::TkValueSnapshot>&
TkLookupTable::TkPendingValues::snapshot()
{
    // The records are parsed only once, and later calls share the same snapshot.
    if (!fSnapshot)
        read();
    return fSnapshot;
}

std::vector<TkGUID> TkLookupTable::TkPendingValues::takeIdentities()
{
    if (!fSnapshot)
        read();
    // The identities are moved out, so they are handed over only once.
    return std::move(fIdentities);
}

// The records passed every check of a value's load when the table was read: reading them
// again cannot fail.
void TkLookupTable::TkPendingValues::read()
{
    // Each record is read the way a value's load reads it: the head with its identity, then the
    // code and descriptor, both cleaned.
    ByteReader stream(fRecords);
    auto values = std::make_shared<TkValueSnapshot>();
    values->reserve(static_cast<std::size_t>(fCount));
    fIdentities.reserve(static_cast<std::size_t>(fCount));
    for (qint32 i = 0; i < fCount; ++i) {
        TkGUID identity;
        ReadRecordHead(stream, TkTableValue::recordInfo(), identity);
        QString code = kCleanStringSpecialChars(stream.readString());
        QString descriptor = kCleanStringSpecialChars(stream.readString());
        values->emplace_back(std::move(code), std::move(descriptor));
        fIdentities.push_back(identity);
    }
    fSnapshot = std::move(values);
    // Once the records are parsed their bytes are let go, and from then on writableAsKept answers
    // false.
    fRecords = QByteArray();
}

bool TkLookupTable::TkPendingValues::writableAsKept()
{
    if (fSnapshot)
        return false; // read already: the records are let go
    // The check runs only once and its answer is kept. All-zero identities therefore get new GUIDs
    // once, and every later save writes the same bytes.
    if (fKept == Kept::Unchecked)
        fKept = giveIdentitiesIfWritable() ? Kept::Writable : Kept::NotWritable;
    return fKept == Kept::Writable;
}

// Walks the records, which passed the reading checks when the table was read.
bool TkLookupTable::TkPendingValues::giveIdentitiesIfWritable()
{
    const char* const data = fRecords.constData();
    const qsizetype size = fRecords.size();
    // Reads four bytes as a little-endian number: the bytes 2A 00 00 00 give 42.
    const auto u32At = [data](qsizetype aPos) {
        quint32 value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<quint32>(static_cast<unsigned char>(data[aPos + i])) << (8 * i);
        return value;
    };
    std::vector<qsizetype> unnamed; // where all-zero identities are
    qsizetype pos = 0;
    for (qint32 i = 0; i < fCount; ++i) {
        // Each record is a 36-byte head, with the version in bytes 16–19 and the identity in bytes
        // 20–35. Two texts follow, each a 4-byte unit count and then that many 2-byte units. A
        // code "A" with an empty descriptor takes 36 + 4 + 2 + 4 = 46 bytes.
        if (pos + 36 > size)
            return false;
        // A record of an older version is not kept, so the save rewrites it with the current head.
        if (u32At(pos + 16) != TkTableValue::recordInfo().version)
            return false;
        const char* const identity = data + pos + 20;
        // All-zero identities are only noted here. They are filled in after the whole walk
        // succeeds, so records that fail the walk are left untouched.
        if (std::all_of(identity, identity + 16, [](char c) { return c == 0; }))
            unnamed.push_back(pos + 20);
        pos += 36;
        for (int text = 0; text < 2; ++text) {
            if (pos + 4 > size)
                return false;
            const auto count = static_cast<qint32>(u32At(pos));
            pos += 4;
            if (count < 0 || pos + 2 * static_cast<qsizetype>(count) > size)
                return false;
            for (qint32 unit = 0; unit < count; ++unit) {
                // A UTF-16 unit with a zero high byte and a low byte below 32 is a control
                // character. Texts holding one are written from the cleaned snapshot instead.
                if (data[pos + 1] == 0 && static_cast<unsigned char>(data[pos]) < 32)
                    return false;
                pos += 2;
            }
        }
    }
    // Bytes left over after the last record also rule out keeping the records.
    if (pos != size)
        return false;
    if (!unnamed.empty()) {
        char* const writable = fRecords.data();
        // The new identities are written into the kept bytes themselves, so a later parse of those
        // bytes gives the GUIDs that were saved.
        for (const qsizetype at : unnamed)
            kGuidToBytes(kNewGuid(), writable + at);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// TkLookupTable

void TkLookupTable::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

int TkLookupTable::ValueCount() const
{
    if (!fValuesPending)
        return fTableValues.Count();
    // Counting never parses: unread records give their count, and parsed ones give the snapshot's
    // size.
    return fPendingRecords ? fPendingRecords->count() : static_cast<int>(fSnapshot->size());
}

TkLookupTable::TkTableValue* TkLookupTable::TableValue(int index) const
{
    // Asking for any value object makes all of them and ends the pending state.
    makeValues();
    return fTableValues.at(index);
}

std::vector<TkLookupTable::TkTableValue*> TkLookupTable::TableValues() const
{
    makeValues();
    return fTableValues.pointers();
}

int TkLookupTable::IndexOf(const TkTableValue* aTableValue) const
{
    // While the values are pending no value object of this table exists.
    return fTableValues.IndexOf(aTableValue);
}

void TkLookupTable::valuesChanged()
{
    // The objects are made first because, while values are pending and parsed, they exist only in
    // the snapshot. Dropping the snapshot first would lose them.
    makeValues();
    fSnapshot.reset();
}

const TkGUID& TkLookupTable::pendingIdentity(std::size_t aIndex) const
{
    TkGUID& identity = fPendingIdentities[aIndex];
    // An all-zero identity gets a new GUID on first use and keeps it, so a save and later value
    // objects carry the same identity.
    if (identity.isNull())
        identity = kNewGuid();
    return identity;
}

void TkLookupTable::readPendingRecords() const
{
    if (!fPendingRecords)
        return;
    // Afterwards the table is still pending, but its values now live in fSnapshot and
    // fPendingIdentities instead of the records.
    fSnapshot = fPendingRecords->snapshot();
    fPendingIdentities = fPendingRecords->takeIdentities();
    fPendingRecords.reset();
}

void TkLookupTable::makeValues() const
{
    if (!fValuesPending)
        return;
    readPendingRecords();
    const TkValueSnapshot& values = *fSnapshot;
    TkOwningList<TkTableValue> made;
    made.reserve(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto value = std::make_unique<TkTableValue>();
        value->fOwner = const_cast<TkLookupTable*>(this);
        value->fCode = values[i].first;
        value->fDescriptor = values[i].second;
        // Identities come from pendingIdentity, so any GUID a save already gave out is reused.
        value->changeIDGUID(pendingIdentity(i));
        made.append(std::move(value));
    }
    // fSnapshot is kept, because it still matches the new objects until one of them changes.
    fTableValues.swap(made);
    fValuesPending = false;
    fPendingIdentities = std::vector<TkGUID>();
}

TkLookupTable::TkTableValue* TkLookupTable::addTableValue()
{
    // Pending values become objects first, so the new value is appended after them and the stale
    // snapshot is dropped.
    valuesChanged();
    TkTableValue* value = fTableValues.append(std::make_unique<TkTableValue>());
    value->fOwner = this;
    return value;
}

std::shared_ptr<const TkLookupTable::TkValueSnapshot> TkLookupTable::ValuesSnapshot() const
{
    // Pending values always have their snapshot once their records are read.
    readPendingRecords();
    // A snapshot is built from the objects only when none is cached. Callers holding an older
    // snapshot keep it alive after later changes.
    if (!fSnapshot) {
        auto snapshot = std::make_shared<TkValueSnapshot>();
        snapshot->reserve(static_cast<std::size_t>(fTableValues.Count()));
        for (const auto& value : fTableValues)
            snapshot->emplace_back(value->Code(), value->Descriptor());
        fSnapshot = std::move(snapshot);
    }
    return fSnapshot;
}

void TkLookupTable::ShareValues(std::shared_ptr<const TkValueSnapshot>& aSnapshot,
                                std::shared_ptr<TkPendingValues>& aPending) const
{
    // Unread records are shared as they stand, so this table never has to parse them. Otherwise
    // the snapshot is shared. Exactly one of the two outputs is set.
    if (fPendingRecords) {
        aSnapshot.reset();
        aPending = fPendingRecords;
        return;
    }
    aPending.reset();
    aSnapshot = ValuesSnapshot();
}

TkLookupTable::TkTableValue* TkLookupTable::AddTableValue(const QString& aCode,
                                                          const QString& aDescriptor)
{
    TkTableValue* value = nullptr;
    BlockTransmit([&] {
        value = addTableValue();
        // Code and descriptor go through the notifying setters, each of which calls valuesChanged.
        value->setCode(aCode);
        value->setDescriptor(aDescriptor);
    });
    return value;
}

QSet<QString> TkLookupTable::codes() const
{
    // Codes come from the snapshot, so asking for them makes no value objects.
    const std::shared_ptr<const TkValueSnapshot> values = ValuesSnapshot();
    QSet<QString> result;
    result.reserve(static_cast<qsizetype>(values->size()));
    for (const auto& value : *values)
        result.insert(value.first);
    return result;
}

void TkLookupTable::includeValues(const TkLookupTable* aLookupTable, QSet<QString>& aCodes)
{
    // The target takes the source's name. Callers in RemoveDuplicates pass namesakes, so there the
    // name stays the same.
    fName = aLookupTable->Name();
    // A snapshot of the source: including a table into itself adds nothing, but must not
    // walk a list that grows.
    const std::shared_ptr<const TkValueSnapshot> sources = aLookupTable->ValuesSnapshot();
    for (const auto& [code, descriptor] : *sources) {
        // A code that is already present is skipped, whether it was there before or was added
        // earlier in this loop. With codes {x, y} and source values y, z, only z is added, and y
        // keeps the target's descriptor.
        if (aCodes.contains(code))
            continue;
        TkTableValue* value = addTableValue();
        // The fields are set directly, skipping the setters' per-value notification. The
        // valuesChanged call below covers them all.
        value->fCode = code;
        value->fDescriptor = descriptor;
        aCodes.insert(code);
    }
    valuesChanged();
}

void TkLookupTable::Include(const TkLookupTable* aLookupTable)
{
    if (!aLookupTable)
        return;
    BlockTransmit([&] {
        QSet<QString> present = codes();
        includeValues(aLookupTable, present);
    });
}

void TkLookupTable::MoveTableValueDown(TkTableValue* aTableValue)
{
    BlockTransmit([&] {
        const int index = fTableValues.IndexOf(aTableValue);
        // Nothing moves when the value is not in the list or is already last.
        if (index >= 0 && index + 1 < fTableValues.Count()) {
            fTableValues.exchange(index, index + 1);
            valuesChanged();
        }
    });
}

void TkLookupTable::MoveTableValueUp(TkTableValue* aTableValue)
{
    BlockTransmit([&] {
        const int index = fTableValues.IndexOf(aTableValue);
        if (index > 0) {
            fTableValues.exchange(index, index - 1);
            valuesChanged();
        }
    });
}

int TkLookupTable::RemoveTableValue(TkTableValue* aTableValue)
{
    int index = -1;
    BlockTransmit([&] {
        // The former index is returned, and valuesChanged runs whether or not the value was found.
        index = fTableValues.remove(aTableValue);
        valuesChanged();
    });
    return index;
}

// The values' records are checked here as a value object's load checks them, and kept as
// they are; their texts are read when first asked for (TkPendingValues), their objects
// made when those are asked for (see makeValues).
void TkLookupTable::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fName = stream.readString();
    fTableValues.clear();
    fSnapshot.reset();
    fPendingRecords.reset();
    fPendingIdentities = std::vector<TkGUID>();
    fValuesPending = false;
    const qint32 count = stream.readCount(kMinRecordBytes);
    const qsizetype start = stream.position();
    // This pass checks each value's head as a value load would and steps over its texts. A damaged
    // table therefore fails here and not on first use.
    for (qint32 i = 0; i < count; ++i) {
        TkGUID identity;
        ReadRecordHead(stream, TkTableValue::recordInfo(), identity);
        stream.skipString();
        stream.skipString();
    }
    // With zero values the table is not pending and its list is empty.
    if (count > 0) {
        const qsizetype end = stream.position();
        // The checked span is read back as raw bytes, which leaves the stream just after it, as if
        // the values had been read.
        stream.seek(start);
        fPendingRecords = std::make_shared<TkPendingValues>(stream.readBytes(end - start), count);
        fValuesPending = true;
    }
}

void TkLookupTable::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    stream.writeI32(ValueCount());
    if (fValuesPending) {
        // The kept bytes follow the count, which is their own record count through ValueCount.
        if (fPendingRecords && fPendingRecords->writableAsKept()) {
            stream.writeBytes(fPendingRecords->records());
            return;
        }
        // Pending values that cannot be kept are written from the snapshot, with the current head
        // and stable identities, without making objects.
        readPendingRecords();
        const TkValueSnapshot& values = *fSnapshot;
        for (std::size_t i = 0; i < values.size(); ++i) {
            WriteRecordHead(stream, TkTableValue::recordInfo(), pendingIdentity(i));
            stream.writeString(values[i].first);
            stream.writeString(values[i].second);
        }
        return;
    }
    for (const auto& value : fTableValues)
        value->SaveToStream(stream);
}

// ---------------------------------------------------------------------------------------
// TkLookupTableContainer

TkLookupTableContainer::TkLookupTableContainer(TkLogFormat* aLogFormat) : fLogFormat(aLogFormat) {}

TkLookupTable* TkLookupTableContainer::addTable()
{
    return fTables.append(std::make_unique<TkLookupTable>());
}

TkLookupTable* TkLookupTableContainer::AddTable(const QString& aName)
{
    TkLookupTable* table = nullptr;
    BlockTransmit([&] {
        table = addTable();
        table->setName(aName);
        // A table added by name gets a new identity, whereas addTable(aIDGUID) takes the identity
        // it is given.
        table->MakeNewIDGUID();
    });
    return table;
}

TkLookupTable* TkLookupTableContainer::addTable(const TkGUID& aIDGUID)
{
    TkLookupTable* table = nullptr;
    BlockTransmit([&] {
        table = addTable();
        table->changeIDGUID(aIDGUID);
    });
    return table;
}

void TkLookupTableContainer::CloneTableByGUID(const TkLookupTable* aTable)
{
    BlockTransmit([&] {
        TkLookupTable* found = nullptr;
        // A table whose identity is already present is neither copied nor merged.
        if (aTable && !FindByGUID(aTable->IDGUID(), found))
            addTable()->Clone(aTable);
    });
}

void TkLookupTableContainer::CloneTablesByGUID(const std::vector<TkLookupTable*>& aTables)
{
    BlockTransmit([&] {
        // The present identities are gathered once, so each source is checked by a set lookup
        // instead of a scan.
        std::unordered_set<TkGUID, TkGUIDHash> present;
        for (const auto& table : fTables)
            present.insert(table->IDGUID());
        for (const TkLookupTable* source : aTables) {
            if (!source || present.count(source->IDGUID()))
                continue;
            TkLookupTable* copy = addTable();
            copy->Clone(source);
            // The copy's identity is added, so a later source in aTables with the same identity is
            // skipped as well.
            present.insert(copy->IDGUID());
        }
    });
}

bool TkLookupTableContainer::FindByGUID(const TkGUID& aGUID, TkLookupTable*& aLookupTable) const
{
    for (const auto& table : fTables) {
        if (table->IDGUID() == aGUID) {
            aLookupTable = table.get();
            return true;
        }
    }
    // On a miss the output is set to null.
    aLookupTable = nullptr;
    return false;
}

void TkLookupTableContainer::MoveTableDown(TkLookupTable* aLookupTable)
{
    BlockTransmit([&] {
        const int index = fTables.IndexOf(aLookupTable);
        if (index >= 0)
            fTables.exchange(index, index + 1);
    });
}

void TkLookupTableContainer::MoveTableUp(TkLookupTable* aLookupTable)
{
    BlockTransmit([&] {
        const int index = fTables.IndexOf(aLookupTable);
        if (index >= 0)
            fTables.exchange(index, index - 1);
    });
}

int TkLookupTableContainer::RemoveTable(TkLookupTable* aTable)
{
    int index = -1;
    BlockTransmit([&] {
        if (!fTables.contains(aTable))
            return;
        // Columns linked to the table are unlinked before the table is freed. A container without
        // a log format unlinks nothing.
        if (TkTemplateContainer* templates =
                fLogFormat ? fLogFormat->TemplateContainer() : nullptr) {
            for (TkTemplate* aTemplate : templates->Templates())
                for (TkTemplateColumn* column : aTemplate->Columns())
                    if (column->LookupTable() == aTable)
                        column->setLookupTable(nullptr);
        }
        index = fTables.remove(aTable);
    });
    return index;
}

namespace {

// Blocks the transmission of radios as they are added and unblocks them all at the end,
// also when something throws.
class TransmitBlocks {
public:
    TransmitBlocks() = default;
    ~TransmitBlocks()
    {
        // Runs on every exit from the scope, including a throw from includeValues, so no survivor
        // stays blocked.
        for (TkRadio* radio : fRadios)
            radio->UnblockTransmission();
    }
    TransmitBlocks(const TransmitBlocks&) = delete;
    TransmitBlocks& operator=(const TransmitBlocks&) = delete;

    void add(TkRadio* radio)
    {
        radio->BlockTransmission();
        fRadios.push_back(radio);
    }

private:
    std::vector<TkRadio*> fRadios;
};

} // namespace

// Tables are duplicates when their names are equal (exactly, case-sensitive); values are
// not compared. The earliest table of each name survives with the union of the codes of
// all its namesakes; a code held by several keeps the descriptor of the earliest table
// that holds it. Every column of a dropped table is switched to the survivor, which copies
// the survivor's values into the column, and the dropped tables are freed.
//
// Folding every later namesake into its nearest earlier one, from the last table to the
// second, gives exactly the survivor's values that including the namesakes into the
// earliest one in list order gives: its own values, then the new codes of the second, then
// those of the third, and so on. That is what is done here, with the survivor's codes kept
// in a set and the columns grouped by table once, so the work grows with the number of
// tables, values and columns, not with their product. Each survivor transmits once.
void TkLookupTableContainer::RemoveDuplicates()
{
    BlockTransmit([&] {
        const int count = fTables.Count();
        // survivorOf[i] is the earliest table with table i's name, or null when table i is the
        // first of its name. For the names A, B, A it is {null, null, table 0}.
        std::vector<TkLookupTable*> survivorOf(static_cast<std::size_t>(count), nullptr);
        QHash<QString, TkLookupTable*> firstOfName;
        firstOfName.reserve(count);
        bool anyDuplicate = false;
        for (int i = 0; i < count; ++i) {
            TkLookupTable* table = fTables.at(i);
            const auto found = firstOfName.constFind(table->Name());
            if (found == firstOfName.constEnd()) {
                firstOfName.insert(table->Name(), table);
            } else {
                survivorOf[static_cast<std::size_t>(i)] = found.value();
                anyDuplicate = true;
            }
        }
        // Without namesakes nothing changes and nothing is transmitted.
        if (!anyDuplicate)
            return;

        std::vector<TkLookupTable*> survivors;
        {
            TransmitBlocks blocks;
            std::unordered_map<TkLookupTable*, QSet<QString>> codesOf;
            for (int i = 0; i < count; ++i) {
                TkLookupTable* survivor = survivorOf[static_cast<std::size_t>(i)];
                if (!survivor)
                    continue;
                auto codes = codesOf.find(survivor);
                if (codes == codesOf.end()) {
                    // Each survivor is blocked the first time it is met, before it takes any
                    // values, and its codes are read only then.
                    blocks.add(survivor);
                    survivors.push_back(survivor);
                    codes = codesOf.emplace(survivor, survivor->codes()).first;
                }
                // includeValues adds the new codes to the survivor's set, so the next namesake
                // sees them.
                survivor->includeValues(fTables.at(i), codes->second);
            }
        }
        // The blocks are lifted when the scope above ends, before these single transmissions.
        for (TkLookupTable* survivor : survivors)
            survivor->Transmit();

        // Maps each dropped table to its survivor. Survivors are not keys, so their own columns
        // stay as they are.
        std::unordered_map<const TkLookupTable*, TkLookupTable*> replacement;
        for (int i = 0; i < count; ++i)
            if (TkLookupTable* survivor = survivorOf[static_cast<std::size_t>(i)])
                replacement.emplace(fTables.at(i), survivor);
        if (TkTemplateContainer* templates =
                fLogFormat ? fLogFormat->TemplateContainer() : nullptr) {
            for (TkTemplate* aTemplate : templates->Templates()) {
                for (TkTemplateColumn* column : aTemplate->Columns()) {
                    const auto found = replacement.find(column->LookupTable());
                    if (found != replacement.end())
                        column->setLookupTable(found->second);
                }
            }
        }
        // Dropped tables are freed only after no column links to them any more.
        fTables.removeIf([&](TkLookupTable* table) { return replacement.count(table) > 0; });
    });
}

void TkLookupTableContainer::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // The list is emptied first, and each table is appended before it is loaded.
    fTables.clear();
    const qint32 count = stream.readCount(kMinRecordBytes);
    fTables.reserve(count);
    for (qint32 i = 0; i < count; ++i)
        addTable()->LoadFromStream(stream);
}

void TkLookupTableContainer::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(fTables.Count());
    for (const auto& table : fTables)
        table->SaveToStream(stream);
}
