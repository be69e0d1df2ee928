/*
 * Implements template columns and their list values: the table of automatic types, which types
 * each template data type allows, and how a column reads and writes its records across versions. A
 * column holds its list values in one of three forms: a snapshot shared from its lookup table, a
 * pending share that is only counted, or values it owns. Read-only queries use the snapshot as it
 * stands. Calls that hand out or add values turn it into owned values first. Linking or re-syncing
 * a table drops every value and asks the table to share its values again.
 */
#include "logformat/tk_template_column.h"

#include "logformat/tk_lookup_table.h"
#include "maths/number_text.h"

#include <QHash>

#include <array>

namespace {

// The least number of bytes one full value record takes in versions 2 to 5; it is passed to
// readCount with each list count read from such a record.
constexpr qsizetype kMinRecordBytes = 36;
// Code and descriptor strings of the oldest column records, each at least its count.
constexpr qsizetype kMinPairBytes = 8;

// One entry per automatic type: the name shown for it, the decimal places a column of that type
// gets when its record is older than version 7, and whether its values are numeric.
struct AutoTypeInfo {
    const char* text;
    int decimals;
    bool numeric;
};

// Indexed by the automatic type.
constexpr std::array<AutoTypeInfo, TkTemplateColumn::kAutomaticTypeCount> kAutoTypes{{
    {"User defined", 0, false}, // numeric: the column's own flag
    {"Std Depth", 2, true},
    {"Stacked Depth", 2, true},
    {"Std Depth From", 2, true},
    {"Std Depth To", 2, true},
    {"Stacked Depth From", 2, true},
    {"Stacked Depth To", 2, true},
    {"Alpha LV", 1, true},
    {"Beta LV", 1, true},
    {"Alpha T", 1, true},
    {"Beta T", 1, true},
    {"Alpha B", 1, true},
    {"Beta B", 1, true},
    {"Std Dip", 1, true},
    {"Std Dip Dir", 1, true},
    {"Stacked Dip", 1, true},
    {"Stacked Dip Dir", 1, true},
    {"Std Interval Length", 2, true},
    {"Stacked Interval Length", 2, true},
    {"Created", 0, false},
    {"Modified", 0, false},
    {"Created By", 0, false},
    {"Modified By", 0, false},
    {"Length", 2, true},
    {"Core Block Depth", 2, true},
    {"Core Orientation", 0, false},
    {"Matrix/Rubble", 0, false},
    {"Solid Core Recovered", 2, true},
    {"Total Core Recovered", 2, true},
    {"Assigned Core Loss/Gain", 2, true},
    {"RQDm", 2, true},
    {"RDQm_Mechanical", 2, true},
    {"Std Total Core Loss/Gain", 2, true},
    {"Stacked Total Core Loss/Gain", 2, true},
    {"Fracture", 0, false},
    {"Advance", 2, true},
    {"Image Name", 0, false},
    {"Image Number", 0, true},
    {"Item Number", 0, true},
    {"Matrix/Rubble Length", 2, true},
    {"Unassigned Core Loss Std", 2, true},
    {"Unassigned Core Loss Stacked", 2, true},
    {"Natural fracture count", 2, true},
    {"Mechanical fracture count", 2, true},
    {"Easting Std", 2, true},
    {"Northing Std", 2, true},
    {"Elevation Std", 2, true},
    {"Easting Stacked", 2, true},
    {"Northing Stacked", 2, true},
    {"Elevation Stacked", 2, true},
}};

using AT = TkTemplateColumn::TkAutomaticType;

// What every template allows besides manual columns.
constexpr std::array<AT, 7> kCommonTypes{
    TkTemplateColumn::atCreatedDateTime,  TkTemplateColumn::atCreatedByUser,
    TkTemplateColumn::atModifiedDateTime, TkTemplateColumn::atModifiedByUser,
    TkTemplateColumn::atImageName,        TkTemplateColumn::atImageNumber,
    TkTemplateColumn::atItemNumber};

// Point templates get these; structure templates get them too, ahead of the structure types.
constexpr std::array<AT, 8> kPointTypes{TkTemplateColumn::atStdDepth,
                                        TkTemplateColumn::atStackedDepth,
                                        TkTemplateColumn::atRefGridXPositionStd,
                                        TkTemplateColumn::atRefGridYPositionStd,
                                        TkTemplateColumn::atRefGridZPositionStd,
                                        TkTemplateColumn::atRefGridXPositionStacked,
                                        TkTemplateColumn::atRefGridYPositionStacked,
                                        TkTemplateColumn::atRefGridZPositionStacked};

constexpr std::array<AT, 10> kStructureTypes{
    TkTemplateColumn::atAlphaLV,    TkTemplateColumn::atBetaLV,
    TkTemplateColumn::atAlphaT,     TkTemplateColumn::atBetaT,
    TkTemplateColumn::atAlphaB,     TkTemplateColumn::atBetaB,
    TkTemplateColumn::atStdDip,     TkTemplateColumn::atStdDipDirection,
    TkTemplateColumn::atStackedDip, TkTemplateColumn::atStackedDipDirection};

// Shared by continuous and discrete intervals, and by core blocks after the two core-block types.
constexpr std::array<AT, 18> kIntervalTypes{TkTemplateColumn::atStdDepthFrom,
                                            TkTemplateColumn::atStdDepthTo,
                                            TkTemplateColumn::atStackedDepthFrom,
                                            TkTemplateColumn::atStackedDepthTo,
                                            TkTemplateColumn::atStdLength,
                                            TkTemplateColumn::atStackedLength,
                                            TkTemplateColumn::atSolidCoreRecovered,
                                            TkTemplateColumn::atTotalCoreRecovered,
                                            TkTemplateColumn::atMatrixRubbleLength,
                                            TkTemplateColumn::atRockQualityDesignationM,
                                            TkTemplateColumn::atRockQualityDesignationM_Mechanical,
                                            TkTemplateColumn::atAssignedCoreLoss,
                                            TkTemplateColumn::atUnassignedCoreLossMStd,
                                            TkTemplateColumn::atUnassignedCoreLossMStacked,
                                            TkTemplateColumn::atStdTotalCoreLoss,
                                            TkTemplateColumn::atStackedTotalCoreLoss,
                                            TkTemplateColumn::atFracCount,
                                            TkTemplateColumn::atFracCount_Mech};

constexpr std::array<AT, 2> kCoreBlockTypes{TkTemplateColumn::atCoreBlockDepth,
                                            TkTemplateColumn::atAdvance};

// Segments and spacers both take the length and the four depth-from/to types; segments also take
// orientation, matrix/rubble and the core break.
constexpr std::array<AT, 8> kSegmentTypes{
    TkTemplateColumn::atCoreOrientation,  TkTemplateColumn::atMatrixRubble,
    TkTemplateColumn::atCoreBreak,        TkTemplateColumn::atLength,
    TkTemplateColumn::atStdDepthFrom,     TkTemplateColumn::atStdDepthTo,
    TkTemplateColumn::atStackedDepthFrom, TkTemplateColumn::atStackedDepthTo};

constexpr std::array<AT, 5> kSpacerTypes{
    TkTemplateColumn::atLength, TkTemplateColumn::atStdDepthFrom, TkTemplateColumn::atStdDepthTo,
    TkTemplateColumn::atStackedDepthFrom, TkTemplateColumn::atStackedDepthTo};

// One by one: a range insert here sets off a false overflow warning of g++ 12 at -O3.
template <std::size_t N> void appendTypes(std::vector<AT>& list, const std::array<AT, N>& types)
{
    for (const AT type : types)
        list.push_back(type);
}

// "%.<decimals>f". The usual ones are texts of the program itself, which a column takes
// without a copy and without counting its users (every loaded column takes one).
QString decimalFormatString(int aDecimals)
{
    // Each entry has room for five characters plus the terminator. "%.0f" to "%.9f" are four
    // characters long and "%.10f" to "%.18f" are five, so the length passed below depends on
    // whether the index is below 10.
    static constexpr char16_t kCommon[19][6] = {
        u"%.0f",  u"%.1f",  u"%.2f",  u"%.3f",  u"%.4f",  u"%.5f",  u"%.6f",
        u"%.7f",  u"%.8f",  u"%.9f",  u"%.10f", u"%.11f", u"%.12f", u"%.13f",
        u"%.14f", u"%.15f", u"%.16f", u"%.17f", u"%.18f"};
    // Built once, on the first call. fromRawData points straight into the static array above, so
    // the array must outlive every QString that shares it.
    static const std::array<QString, 19> common = [] {
        std::array<QString, 19> texts;
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i] = QString::fromRawData(reinterpret_cast<const QChar*>(kCommon[i]),
                                            i < 10 ? 4 : 5);
        return texts;
    }();
    // Any other count, such as 20 or a negative one, builds a new string each time, for example
    // "%.20f".
    if (aDecimals >= 0 && aDecimals < static_cast<int>(common.size()))
        return common[static_cast<std::size_t>(aDecimals)];
    return QStringLiteral("%.") + QString::number(aDecimals) + QStringLiteral("f");
}

} // namespace

// ---------------------------------------------------------------------------------------
// TkTemplateColumnValue

void TkTemplateColumnValue::setCode(const QString& Value)
{
    BlockTransmit([&] { fCode = Value; });
}

void TkTemplateColumnValue::setDescriptor(const QString& Value)
{
    BlockTransmit([&] { fDescriptor = Value; });
}

void TkTemplateColumnValue::Assign(const TkTemplateColumnValue* aValue)
{
    BlockTransmit([&] {
        fCode = aValue->Code();
        fDescriptor = aValue->Descriptor();
    });
}

// Strings are cleaned of special characters when loaded but written back unchanged.
void TkTemplateColumnValue::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    fCode = kCleanStringSpecialChars(stream.readString());
    fDescriptor = kCleanStringSpecialChars(stream.readString());
    // Records older than version 2 carry a symbol byte and a colour word after the two strings.
    // Both are read and dropped so the stream stays aligned for whatever follows.
    if (aVersion < 2) {
        stream.readU8();  // a symbol, no longer used
        stream.readU32(); // a colour, no longer used
    }
}

void TkTemplateColumnValue::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fCode);
    stream.writeString(fDescriptor);
}

// ---------------------------------------------------------------------------------------
// TkTemplateColumn

TkTemplateColumn::TkTemplateColumn() = default;

// A type past the end of the table gives an empty string here and 0 decimal places below, so a
// corrupt type byte read from a record does not index out of range.
QString TkTemplateColumn::AutoTypeToString(TkAutomaticType aAutoType)
{
    if (aAutoType >= kAutomaticTypeCount)
        return QString();
    return QString::fromLatin1(kAutoTypes[aAutoType].text);
}

int TkTemplateColumn::AutoTypeDecPlaces(TkAutomaticType aAutoType)
{
    if (aAutoType >= kAutomaticTypeCount)
        return 0;
    return kAutoTypes[aAutoType].decimals;
}

// A member function, not static, because a manual column's numeric flag is the column's own
// setting rather than a fixed property of its type.
bool TkTemplateColumn::autoTypeIsNumeric(TkAutomaticType aAutoType) const
{
    if (aAutoType == atManual)
        return fIsNumeric;
    if (aAutoType >= kAutomaticTypeCount)
        return false;
    return kAutoTypes[aAutoType].numeric;
}

// The list always starts with atManual, followed by the seven common types, followed by the data
// type's own types. For example, a structure (2) gives 1 + 7 + 8 + 10 = 26 entries, and free (0)
// or any unknown value gives 8.
std::vector<TkTemplateColumn::TkAutomaticType>
TkTemplateColumn::AllowedAutomaticTypes(quint8 aTemplateDataType)
{
    std::vector<AT> types;
    types.reserve(kAutomaticTypeCount);
    types.push_back(atManual);
    appendTypes(types, kCommonTypes);
    switch (aTemplateDataType) {
    case 1: // point
        appendTypes(types, kPointTypes);
        break;
    case 2: // structure
        appendTypes(types, kPointTypes);
        appendTypes(types, kStructureTypes);
        break;
    case 3: // continuous interval
    case 4: // discrete interval
        appendTypes(types, kIntervalTypes);
        break;
    case 5: // core block
        appendTypes(types, kCoreBlockTypes);
        appendTypes(types, kIntervalTypes);
        break;
    case 6: // segment
        appendTypes(types, kSegmentTypes);
        break;
    case 7: // spacer
        appendTypes(types, kSpacerTypes);
        break;
    default: // free, and anything a record may hold
        break;
    }
    return types;
}

void TkTemplateColumn::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

void TkTemplateColumn::setDefaultValue(const QString& Value)
{
    BlockTransmit([&] { fDefaultValue = Value; });
}

void TkTemplateColumn::setIsNumeric(bool Value)
{
    BlockTransmit([&] { fIsNumeric = Value; });
}

void TkTemplateColumn::setIsNotNull(bool Value)
{
    BlockTransmit([&] { fIsNotNull = Value; });
}

void TkTemplateColumn::setVisible(bool Value)
{
    BlockTransmit([&] { fVisible = Value; });
}

void TkTemplateColumn::setTemplateColor(quint32 Value)
{
    BlockTransmit([&] { fTemplateColor = Value; });
}

// The numeric flag follows the new type. For atManual, autoTypeIsNumeric returns the current
// fIsNumeric, so switching to manual keeps whatever flag the column already had.
void TkTemplateColumn::setAutomaticType(TkAutomaticType Value)
{
    BlockTransmit([&] {
        fAutomaticType = Value;
        fIsNumeric = autoTypeIsNumeric(Value);
    });
}

// The format string is rebuilt together with the decimal count, so the two never disagree.
void TkTemplateColumn::setDecimalPlaces(int Value)
{
    BlockTransmit([&] {
        fDecimalPlaces = Value;
        fDecimalFormatString = decimalFormatString(Value);
    });
}

// The column stops listening to the old table only when it is a different table. The table's
// identity and the list flag follow the new value: nullptr clears both. Any values held before are
// then replaced by the table's own.
void TkTemplateColumn::setLookupTable(TkLookupTable* Value)
{
    BlockTransmit([&] {
        if (fLookupTable && fLookupTable != Value)
            StopListeningTo(fLookupTable);
        fLookupTable = Value;
        ListenTo(Value);
        if (Value) {
            fLookupTableGUID = Value->IDGUID();
            fIsList = true;
        } else {
            fLookupTableGUID = TkGUID();
            fIsList = false;
        }
        syncLookupTableValues();
    });
}

// Formats with NumberText::fixed and the decimal count; the stored format string is not used here.
QString TkTemplateColumn::FormatNumber(double aNumber) const
{
    return NumberText::fixed(aNumber, fDecimalPlaces);
}

// Counts in whichever form the values are held at the moment, pending share first, without turning
// a snapshot into owned values.
int TkTemplateColumn::ListValueCount() const
{
    if (fPendingListValues)
        return fPendingListValues->count();
    if (fSharedListValues)
        return static_cast<int>(fSharedListValues->size());
    return fListValues.Count();
}

// Turns a snapshot into owned values first, so the pointer returned belongs to fListValues.
TkTemplateColumnValue* TkTemplateColumn::ListValue(int index) const
{
    makePendingListValues();
    return fListValues.at(index);
}

std::vector<TkTemplateColumnValue*> TkTemplateColumn::ListValues() const
{
    makePendingListValues();
    return fListValues.pointers();
}

// Runs only when sharedListValues() yields a snapshot. The snapshot in fSharedListValues is moved
// out and cleared, and each (code, descriptor) pair becomes an owned value. The fields are set
// directly, bypassing the setters, and the original order is kept.
void TkTemplateColumn::makePendingListValues() const
{
    if (!sharedListValues())
        return;
    const std::shared_ptr<const TkLookupTable::TkValueSnapshot> shared =
        std::move(fSharedListValues);
    fSharedListValues.reset();
    fListValues.reserve(static_cast<int>(shared->size()));
    for (const auto& [code, descriptor] : *shared) {
        auto value = std::make_unique<TkTemplateColumnValue>();
        value->fCode = code;
        value->fDescriptor = descriptor;
        fListValues.append(std::move(value));
    }
}

// Returns the index of the first value with that code, taken from the shared snapshot when there
// is one and from the owned values otherwise; returns -1 when no value has that code.
int TkTemplateColumn::IndexOfCode(const QString& aCode) const
{
    if (const auto& shared = sharedListValues()) {
        const auto& values = *shared;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i].first == aCode)
                return static_cast<int>(i);
        return -1;
    }
    for (int i = 0; i < fListValues.Count(); ++i)
        if (fListValues.at(i)->Code() == aCode)
            return i;
    return -1;
}

// An empty value fails only when the column is not-null; otherwise it passes the numeric and list
// checks. For example, "abc" fails in a numeric column, and "X" fails in a list column that has no
// code "X".
bool TkTemplateColumn::PassesBasicValidityCheck(const QString& aValue) const
{
    if (fIsNotNull && aValue.isEmpty())
        return false;
    if (fIsNumeric && !aValue.isEmpty()) {
        double number = 0.0;
        if (!NumberText::tryParse(aValue, number))
            return false;
    }
    if (fIsList && !aValue.isEmpty() && IndexOfCode(aValue) < 0)
        return false;
    return true;
}

// Takes only the identity and the name; the values are copied separately by copyValuesFrom.
void TkTemplateColumn::copyHeaderInformationFrom(const TkTemplateColumn* aColumn)
{
    BlockTransmit([&] {
        changeIDGUID(aColumn->IDGUID());
        fName = aColumn->Name();
    });
}

// Decimal places and the table link are not copied. The automatic type is assigned directly rather
// than through setAutomaticType, so the numeric flag stays the copied one. List values are merged
// rather than replaced.
void TkTemplateColumn::copyValuesFrom(const TkTemplateColumn* aColumn)
{
    BlockTransmit([&] {
        fDefaultValue = aColumn->DefaultValue();
        fIsNumeric = aColumn->IsNumeric();
        fIsNotNull = aColumn->IsNotNull();
        fIsList = aColumn->IsList();
        fVisible = aColumn->Visible();
        syncListValues(aColumn);
        fAutomaticType = aColumn->AutomaticType();
    });
}

// Merges aColumn's values into the own list: a code already here takes aColumn's
// descriptor (the first own value of that code does), any other is appended.
void TkTemplateColumn::syncListValues(const TkTemplateColumn* aColumn)
{
    BlockTransmit([&] {
        makePendingListValues();
        if (aColumn == this)
            return; // every code is here already, with its own descriptor
        // Maps each code to its first own value, so where codes repeat, only that first value is
        // updated.
        QHash<QString, TkTemplateColumnValue*> byCode;
        byCode.reserve(fListValues.Count());
        for (const auto& value : fListValues)
            if (!byCode.contains(value->Code()))
                byCode.insert(value->Code(), value.get());
        // For example, own values A, B merged with B', C give A, then B carrying B''s descriptor,
        // then C appended. Each appended code is added to the map, so a code that appears twice in
        // aColumn is appended only once and its later descriptor overwrites the first.
        aColumn->forEachListValue([&](const QString& aCode, const QString& aDescriptor) {
            if (TkTemplateColumnValue* own = byCode.value(aCode, nullptr)) {
                own->setDescriptor(aDescriptor);
            } else {
                TkTemplateColumnValue* value = addListValue(aCode, aDescriptor);
                byCode.insert(value->Code(), value);
            }
        });
    });
}

// Every form of value is dropped before the table is asked to share its values, so the column
// never ends up holding both owned and shared values. Without a table the list ends up empty.
void TkTemplateColumn::syncLookupTableValues()
{
    BlockTransmit([&] {
        fListValues.clear();
        fSharedListValues.reset();
        fPendingListValues.reset();
        if (fLookupTable)
            fLookupTable->ShareValues(fSharedListValues, fPendingListValues);
    });
}

// Turns a snapshot into owned values first, so the new value is appended behind all the table's
// values rather than to an empty owned list.
TkTemplateColumnValue* TkTemplateColumn::addListValue()
{
    makePendingListValues();
    return fListValues.append(std::make_unique<TkTemplateColumnValue>());
}

TkTemplateColumnValue* TkTemplateColumn::addListValue(const QString& aCode,
                                                      const QString& aDescriptor)
{
    TkTemplateColumnValue* value = addListValue();
    value->setCode(aCode);
    value->setDescriptor(aDescriptor);
    return value;
}

// When the linked table broadcasts a change, the column takes the table's values afresh.
void TkTemplateColumn::doReceive(TkRadio* sender)
{
    TkPersistent::doReceive(sender);
    if (sender && sender == fLookupTable)
        syncLookupTableValues();
}

// A table freed while the column still links to it: the column forgets the object but
// keeps the table's identity, so the link can be made again by identity.
void TkTemplateColumn::doDisconnect(TkRadio* aRadio)
{
    TkPersistent::doDisconnect(aRadio);
    if (aRadio && aRadio == fLookupTable)
        fLookupTable = nullptr;
}

void TkTemplateColumn::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // A column is loaded fresh: whatever it linked or listed before is let go, so a record
    // read into a used column never leaves it listening to a table it no longer names.
    if (fLookupTable)
        StopListeningTo(fLookupTable);
    fLookupTable = nullptr;
    fLookupTableGUID = TkGUID();
    fListValues.clear();
    fSharedListValues.reset();
    fPendingListValues.reset();

    fName = stream.readString();
    fDefaultValue = stream.readString();
    fIsNumeric = stream.readBool();
    fIsNotNull = stream.readBool();
    fIsList = stream.readBool();
    // Version 1 stores bare code/descriptor pairs; each value gets a new identity here.
    if (aVersion == 1) {
        const qint32 count = stream.readCount(kMinPairBytes);
        for (qint32 i = 0; i < count; ++i) {
            const QString code = stream.readString();
            const QString descriptor = stream.readString();
            TkTemplateColumnValue* value = addListValue(code, descriptor);
            value->MakeNewIDGUID();
        }
    } else if (aVersion >= 2 && aVersion <= 5) {
        const qint32 count = stream.readCount(kMinRecordBytes);
        for (qint32 i = 0; i < count; ++i)
            addListValue()->LoadFromStream(stream);
    }
    auto automaticType = atManual;
    // The automatic type byte is cast without a range check; an out-of-range type ends up with 0
    // decimals and not numeric.
    if (aVersion >= 3)
        automaticType = static_cast<TkAutomaticType>(stream.readU8());
    // Records before version 7 carry no decimal count, so the column takes its type's default, for
    // example 2 for "Std Depth".
    int decimals = 0;
    if (aVersion >= 7)
        decimals = stream.readI32();
    else
        decimals = AutoTypeDecPlaces(automaticType);
    // Versions 4 to 7 store a visibility byte that is skipped; fVisible is always set to true
    // after the load.
    if (aVersion >= 4 && aVersion <= 7)
        stream.readU8(); // a visibility flag, no longer stored
    if (aVersion >= 5)
        fLookupTableGUID = stream.readGuid();

    // What setAutomaticType and setDecimalPlaces would set; the load's own block holds back
    // their transmissions anyway.
    fVisible = true;
    fAutomaticType = automaticType;
    // This overwrites the numeric flag read above, except for atManual, where autoTypeIsNumeric
    // returns the flag just read.
    fIsNumeric = autoTypeIsNumeric(automaticType);
    fDecimalPlaces = decimals;
    fDecimalFormatString = decimalFormatString(decimals);
}

// Writes the layout that the load reads for version 8 and later: no list values, no visibility
// byte, then the automatic type, the decimal count and the table identity.
void TkTemplateColumn::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    stream.writeString(fDefaultValue);
    stream.writeBool(fIsNumeric);
    stream.writeBool(fIsNotNull);
    stream.writeBool(fIsList);
    stream.writeU8(fAutomaticType);
    stream.writeI32(fDecimalPlaces);
    stream.writeGuid(fLookupTableGUID);
}
