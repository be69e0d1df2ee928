// Template columns: the automatic-type vocabulary, number formatting, the validity check,
// the link to a lookup table and every record version.
#include "logformat/tk_template_column.h"

#include "core/ek_exception.h"
#include "lf_test_support.h"
#include "logformat/tk_lookup_table.h"
#include "support/test_support.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

using lftest::Bytes;
using lftest::Listener;
using lftest::LocaleScope;
using testsupport::hex;
using AT = TkTemplateColumn::TkAutomaticType;

namespace {

const char* const kIdA = "{11111111-2222-3333-4444-555555555555}";
const char* const kTableId = "{0A0B0C0D-1111-2222-3333-444455556666}";

AT at(int value)
{
    return static_cast<AT>(value);
}

} // namespace

// Each of the 49 automatic types is checked for its display name, its default decimals and the
// numeric flag it forces. Types beyond 49 and the manual type are checked after that.
TEST(TemplateColumn, AutomaticTypeVocabulary)
{
    // One expected entry per automatic type. The array index plus one is the type's value, so
    // rows[0] describes type 1.
    struct Row {
        const char* text;
        int decimals;
        bool numeric;
    };
    // Types 1 to 49, as the exports and the logging program know them.
    const Row rows[] = {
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
    };
    // The loop below indexes rows by type − 1, so the table must hold exactly 49 entries or the
    // mapping shifts.
    static_assert(std::size(rows) == 49);
    for (int type = 1; type <= 49; ++type) {
        const Row& row = rows[type - 1];
        EXPECT_EQ(TkTemplateColumn::AutoTypeToString(at(type)), QString::fromLatin1(row.text))
            << type;
        EXPECT_EQ(TkTemplateColumn::AutoTypeDecPlaces(at(type)), row.decimals) << type;
        TkTemplateColumn column;
        // The flag is first set to the opposite of the expected value, so the check below only
        // passes if setAutomaticType overwrites it.
        column.setIsNumeric(!row.numeric);
        column.setAutomaticType(at(type));
        EXPECT_EQ(column.IsNumeric(), row.numeric) << type;
    }
    EXPECT_EQ(TkTemplateColumn::AutoTypeToString(TkTemplateColumn::atManual),
              QStringLiteral("User defined"));
    EXPECT_EQ(TkTemplateColumn::AutoTypeDecPlaces(TkTemplateColumn::atManual), 0);
    // Values past the last known type get an empty name and zero decimals. They also clear a
    // numeric flag that was set beforehand.
    for (int beyond : {50, 200, 255}) {
        EXPECT_TRUE(TkTemplateColumn::AutoTypeToString(at(beyond)).isEmpty());
        EXPECT_EQ(TkTemplateColumn::AutoTypeDecPlaces(at(beyond)), 0);
        TkTemplateColumn column;
        column.setIsNumeric(true);
        column.setAutomaticType(at(beyond));
        EXPECT_FALSE(column.IsNumeric());
    }
    // A manual column keeps its own numeric flag.
    for (bool numeric : {false, true}) {
        TkTemplateColumn column;
        column.setIsNumeric(numeric);
        column.setAutomaticType(TkTemplateColumn::atManual);
        EXPECT_EQ(column.IsNumeric(), numeric);
    }
}

// AllowedAutomaticTypes is compared as an ordered list, so both the members and their order must
// match for each template data type from 0 to 8.
TEST(TemplateColumn, AllowedAutomaticTypesPerTemplateDataType)
{
    // The common types lead every list in this exact order, with 0 (manual) first and then 19, 21,
    // 20, 22, 36, 37, 38.
    const std::vector<int> common{0, 19, 21, 20, 22, 36, 37, 38};
    const std::vector<int> point{1, 2, 44, 45, 46, 47, 48, 49};
    const std::vector<int> interval{3,  4,  5,  6,  17, 18, 27, 28, 39,
                                    30, 31, 29, 40, 41, 32, 33, 42, 43};
    // Builds one expected list: the common types, then each part appended in the given order. For
    // example, join({point}) gives 0, 19, 21, 20, 22, 36, 37, 38, 1, 2, 44 and onward.
    auto join = [&](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all = common;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::vector<std::vector<int>> expected{
        join({}),                                             // free
        join({point}),                                        // point
        join({point, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}), // structure
        join({interval}),                                     // continuous interval
        join({interval}),                                     // discrete interval
        join({{24, 35}, interval}),                           // core block
        join({{25, 26, 34, 23, 3, 4, 5, 6}}),                 // segment
        join({{23, 3, 4, 5, 6}}),                             // spacer
        join({}),                                             // anything else
    };
    // Index 8 stands for any data type outside 0–7, which gets only the common types.
    for (int dataType = 0; dataType < 9; ++dataType) {
        std::vector<int> got;
        for (AT type : TkTemplateColumn::AllowedAutomaticTypes(static_cast<quint8>(dataType)))
            got.push_back(type);
        EXPECT_EQ(got, expected[static_cast<std::size_t>(dataType)]) << dataType;
    }
}

TEST(TemplateColumn, DecimalPlacesAndNumberFormatting)
{
    // FormatNumber follows the locale in force, as the German case below shows. The C locale is
    // pinned here so '.' is the decimal separator.
    LocaleScope c(QLocale::c());
    TkTemplateColumn column;
    column.setDecimalPlaces(3);
    EXPECT_EQ(column.DecimalFormatString(), QStringLiteral("%.3f"));
    EXPECT_EQ(column.FormatNumber(2.5), QStringLiteral("2.500"));
    EXPECT_EQ(column.FormatNumber(-1234567.25), QStringLiteral("-1234567.250"));
    column.setDecimalPlaces(2);
    // 0.125 is exactly representable in binary, so this is a true tie. It rounds to 0.13, and the
    // negative tie goes to -0.13.
    EXPECT_EQ(column.FormatNumber(0.125), QStringLiteral("0.13")); // ties away from zero
    EXPECT_EQ(column.FormatNumber(-0.125), QStringLiteral("-0.13"));
    {
        LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(column.FormatNumber(1234.5), QStringLiteral("1234,50")); // no group separator
    }
    // DecimalFormatString is not clamped: 19 still gives "%.19f". Only FormatNumber limits the
    // digits.
    for (const int decimals : {0, 9, 10, 18, 19}) {
        column.setDecimalPlaces(decimals);
        EXPECT_EQ(column.DecimalFormatString(), QStringLiteral("%.%1f").arg(decimals));
    }
    // Whatever a file holds is kept; formatting stays within 0 to 18 decimals.
    column.setDecimalPlaces(1000000);
    EXPECT_EQ(column.DecimalPlaces(), 1000000);
    // The format string reflects the stored count unchanged, even though formatting itself is
    // capped.
    EXPECT_EQ(column.DecimalFormatString(), QStringLiteral("%.1000000f"));
    // Formatting is capped at 18 decimals: "1.5" followed by 17 zeros.
    EXPECT_EQ(column.FormatNumber(1.5), QStringLiteral("1.500000000000000000"));
    column.setDecimalPlaces(-7);
    EXPECT_EQ(column.DecimalPlaces(), -7);
    // A negative count formats with 0 decimals. 1.5 then rounds away from zero to "2".
    EXPECT_EQ(column.FormatNumber(1.5), QStringLiteral("2"));
}

TEST(TemplateColumn, BasicValidityCheck)
{
    LocaleScope c(QLocale::c());
    // A numeric, not-null list column whose table holds the codes "1" and "2". Its checks run in
    // turn: not null, then number, then membership of the list.
    TkTemplateColumn listColumn;
    listColumn.setIsNumeric(true);
    listColumn.setIsNotNull(true);
    TkLookupTable table;
    table.AddTableValue(QStringLiteral("1"), QStringLiteral("one"));
    table.AddTableValue(QStringLiteral("2"), QStringLiteral("two"));
    listColumn.setLookupTable(&table);

    // Linking then unlinking the table checks that unlinking clears the list state, so plain is
    // judged as a nullable numeric column.
    TkTemplateColumn plain; // not a list, even with values
    plain.setIsNumeric(true);
    plain.setLookupTable(&table);
    plain.setLookupTable(nullptr);
    TkLookupTable other;
    other.AddTableValue(QStringLiteral("5"), QString());

    // Each case gives a column, the text tried and whether PassesBasicValidityCheck should accept
    // it.
    const struct {
        TkTemplateColumn* column;
        const char* value;
        bool valid;
    } cases[] = {
        {&listColumn, "", false},    // not null
        {&listColumn, "1", true},    // in the list
        {&listColumn, "3", false},   // not in the list
        {&listColumn, "x", false},   // not a number
        {&listColumn, "1,0", false}, // group or foreign separator
        {&plain, "", true},          // empty passes when null is allowed
        {&plain, "3.5", true},       {&plain, "1e3", true},
        {&plain, "inf", false},      {&plain, "nan", false},
    };
    // The text is streamed on failure so the failing case can be identified.
    for (const auto& check : cases)
        EXPECT_EQ(check.column->PassesBasicValidityCheck(QString::fromLatin1(check.value)),
                  check.valid)
            << check.value;

    // A column that is not a list accepts any text in the list check.
    TkTemplateColumn text;
    EXPECT_TRUE(text.PassesBasicValidityCheck(QStringLiteral("anything")));
    // IndexOfCode gives the zero-based position in table order. "2" was added second, so it is at
    // 1, and an absent code gives -1.
    EXPECT_EQ(listColumn.IndexOfCode(QStringLiteral("2")), 1);
    EXPECT_EQ(listColumn.IndexOfCode(QStringLiteral("3")), -1);
}

// A linked column mirrors its table's values while linked. It stops following the table once
// unlinked.
TEST(TemplateColumn, ListColumnFollowsItsTable)
{
    TkLookupTable table;
    table.changeIDGUID(kGuid(kTableId));
    for (const char* code : {"A", "B", "C"})
        table.AddTableValue(QString::fromLatin1(code), QStringLiteral("d"));
    TkTemplateColumn column;
    // The listener is attached before linking, so its count of 1 is the single notification from
    // setLookupTable.
    Listener listener(&column);
    column.setLookupTable(&table);
    EXPECT_EQ(listener.count, 1);
    EXPECT_TRUE(column.IsList());
    EXPECT_EQ(column.LookupTableGUID(), kGuid(kTableId));
    EXPECT_EQ(column.ListValueCount(), 3);

    // Adding to the table reaches the column without any call on the column. The new value is
    // appended as index 3.
    table.AddTableValue(QStringLiteral("D"), QStringLiteral("new")); // transmits
    ASSERT_EQ(column.ListValueCount(), 4);
    EXPECT_EQ(column.ListValue(3)->Descriptor(), QStringLiteral("new"));
    // The code of an existing value is changed and then the table's Transmit is called. After
    // that, the column's first value reads "Z".
    table.TableValue(0)->setCode(QStringLiteral("Z")); // the value transmits, not the table
    table.Transmit();
    EXPECT_EQ(column.ListValue(0)->Code(), QStringLiteral("Z"));

    // Unlinking clears the table pointer, the list flag, the stored table identity and the values
    // together.
    column.setLookupTable(nullptr);
    EXPECT_EQ(column.LookupTable(), nullptr);
    EXPECT_FALSE(column.IsList());
    EXPECT_TRUE(column.LookupTableGUID().isNull());
    EXPECT_EQ(column.ListValueCount(), 0);
    // The table still holds its values and gains one more, yet the column stays at 0. The link is
    // gone in both directions.
    table.AddTableValue(QStringLiteral("E"), QString()); // no longer listened to
    EXPECT_EQ(column.ListValueCount(), 0);
}

// The table is destroyed inside the block while the column is still linked to it.
TEST(TemplateColumn, ATableFreedWhileLinkedLeavesNoDanglingLink)
{
    TkTemplateColumn column;
    {
        TkLookupTable table;
        table.changeIDGUID(kGuid(kTableId));
        table.AddTableValue(QStringLiteral("A"), QString());
        column.setLookupTable(&table);
    }
    // The column drops its pointer when the table goes, but keeps the identity and the list flag.
    EXPECT_EQ(column.LookupTable(), nullptr);
    EXPECT_EQ(column.LookupTableGUID(), kGuid(kTableId)); // can be linked again by identity
    EXPECT_TRUE(column.IsList());
    // Clears the remaining link before the test ends.
    column.setLookupTable(nullptr);
}

TEST(TemplateColumn, CurrentRecordByteForByte)
{
    // Layout in order: a 16-byte class GUID, a u32 version, the identity GUID, and two strings
    // each written as a u32 character count followed by two bytes per character. These are
    // followed by three flag bytes, the automatic type byte, the i32 decimals and the table GUID.
    // In the GUIDs, the first group is stored byte-reversed, so 0A0B0C0D is written as 0D0C0B0A.
    const QByteArray record = hex("D72CAABE C047 0442 B973070F10A44F5D"   // class GUID
                                  "08000000"                              // version 8
                                  "11111111 2222 3333 4444555555555555"   // identity
                                  "02000000 44006500"                     // "De"
                                  "01000000 3500"                         // "5"
                                  "01 00 01"                              // numeric, null, list
                                  "01"                                    // Std Depth
                                  "03000000"                              // 3 decimals
                                  "0D0C0B0A 1111 2222 3333444455556666"); // table
    TkLookupTable table;
    table.changeIDGUID(kGuid(kTableId));
    table.AddTableValue(QStringLiteral("x"), QString());
    // numeric is never set directly here. The 01 numeric flag in the record comes from
    // setAutomaticType(atStdDepth), since type 1 is numeric.
    TkTemplateColumn column;
    column.changeIDGUID(kGuid(kIdA));
    column.setName(QStringLiteral("De"));
    column.setDefaultValue(QStringLiteral("5"));
    column.setAutomaticType(TkTemplateColumn::atStdDepth);
    column.setDecimalPlaces(3);
    column.setLookupTable(&table);
    EXPECT_EQ(column.SaveToBytes(), record);

    // Loaded by itself (outside a template) a list column has no values yet.
    TkTemplateColumn loaded;
    // Loaded alone, the column can only keep the table identity. Nothing is there to resolve it to
    // a table, so LookupTable stays null.
    loaded.LoadFromBytes(record);
    EXPECT_TRUE(loaded.IsList());
    EXPECT_EQ(loaded.LookupTableGUID(), kGuid(kTableId));
    EXPECT_EQ(loaded.LookupTable(), nullptr);
    EXPECT_EQ(loaded.ListValueCount(), 0);
    EXPECT_EQ(loaded.DecimalPlaces(), 3);
    EXPECT_EQ(loaded.DecimalFormatString(), QStringLiteral("%.3f"));
    // Version 8 carries no visibility byte, yet the loaded column is visible.
    EXPECT_TRUE(loaded.Visible());
    // The table identity is saved even without a resolved table, so the unlinked column
    // round-trips to the exact same bytes.
    EXPECT_EQ(loaded.SaveToBytes(), record);

    // A newer version is refused with the class's own name.
    QByteArray newer = record;
    // Byte 16 is the low byte of the little-endian version that follows the 16-byte class GUID.
    // This turns version 8 into 9.
    newer[16] = 9;
    // LoadFromBytes must throw EkPersistent. Returning normally reaches FAIL.
    try {
        loaded.LoadFromBytes(newer);
        FAIL() << "a version 9 column loaded";
    } catch (const EkPersistent& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Error loading class TkTemplateColumn, Version is "
                                              "later than this program can read."));
    }
}

namespace {

// One older column layout. numericStored is the byte written, and numeric is the flag expected
// after loading. The two can differ because an automatic type sets the flag.
struct ColumnVersionCase {
    quint32 version;
    QByteArray afterFlags; // the bytes after name, default and the three flags
    bool numericStored;
    std::vector<std::pair<const char*, const char*>> values;
    int automaticType;
    int decimals;
    bool numeric;
    bool hasTableGuid;
};

QByteArray valueRecord(quint32 version, const char* code, const char* descriptor)
{
    Bytes bytes;
    bytes.envelope(lftest::kColumnValueClass, version, nullptr)
        .str(QString::fromLatin1(code))
        .str(QString::fromLatin1(descriptor));
    // Version 1 carries one extra byte and a u32 after the strings. The loader must consume both
    // to end exactly at the record's end.
    if (version == 1)
        bytes.u8(3).u32(0x00FF00FF); // a symbol and a colour, read and dropped
    return bytes;
}

} // namespace

// Every older column layout, from hand-built bytes: each is read to its last byte.
TEST(TemplateColumn, EveryOlderRecordVersionLoads)
{
    // The raw bytes of kTableId, spliced into the layouts from version 5 onward.
    const QByteArray tableGuid = Bytes().guid(kTableId);
    // Worked cases. In v2, the code "K\t" loads as "K". In v3, type 1 gives 2 decimals and turns
    // the stored non-numeric flag into numeric. In v4, type 19 clears a stored numeric flag.
    // Versions before 7 take their decimals from the type.
    const ColumnVersionCase cases[] = {
        // v0: the flags alone; no list values.
        {0, Bytes(), true, {}, 0, 0, true, false},
        // v1: list values as code/descriptor pairs.
        {1,
         Bytes().i32(2).str("A").str("alpha").str("B").str("beta"),
         true,
         {{"A", "alpha"}, {"B", "beta"}},
         0,
         0,
         true,
         false},
        // v2: list values as records (here of the oldest value version).
        {2,
         Bytes().i32(1).raw(valueRecord(1, "K\t", "kilo")),
         false,
         {{"K", "kilo"}},
         0,
         0,
         false,
         false},
        // v3: the automatic type follows; decimals come from it.
        {3,
         Bytes().i32(1).raw(valueRecord(2, "X", "x")).u8(1),
         false,
         {{"X", "x"}},
         1,
         2,
         true,
         false},
        // v4: a visibility byte follows the type.
        {4, Bytes().i32(0).u8(19).u8(0), true, {}, 19, 0, false, false},
        // v5: the table identity follows.
        {5, Bytes().i32(0).u8(7).u8(1).raw(tableGuid), false, {}, 7, 1, true, true},
        // v6: no list values any more.
        {6, Bytes().u8(1).u8(1).raw(tableGuid), false, {}, 1, 2, true, true},
        // v7: the decimals are stored, before the visibility byte.
        {7, Bytes().u8(0).i32(4).u8(0).raw(tableGuid), true, {}, 0, 4, true, true},
        // v8: no visibility byte.
        {8, Bytes().u8(0).i32(5).raw(tableGuid), false, {}, 0, 5, false, true},
    };
    for (const ColumnVersionCase& c : cases) {
        SCOPED_TRACE(c.version);
        // Every record shares the prefix of name, default and three flag bytes: numeric as given,
        // not-null 1, list 1. The 8 bytes of "trailing" after it prove the loader stops at its own
        // record's end.
        const QByteArray record = Bytes()
                                      .envelope(lftest::kColumnClass, c.version, kIdA)
                                      .str(QStringLiteral("Col"))
                                      .str(QStringLiteral("dflt"))
                                      .u8(c.numericStored)
                                      .u8(1)
                                      .u8(1)
                                      .raw(c.afterFlags)
                                      .raw("trailing");
        ByteReader reader(record);
        TkTemplateColumn column;
        column.LoadFromStream(reader);
        // 8 is the length of "trailing", so every byte of the column record was consumed and
        // nothing more.
        EXPECT_EQ(reader.remaining(), 8);
        EXPECT_EQ(column.Name(), QStringLiteral("Col"));
        EXPECT_EQ(column.DefaultValue(), QStringLiteral("dflt"));
        EXPECT_TRUE(column.IsNotNull());
        EXPECT_TRUE(column.IsList());
        // Visible is expected in every case, including v4 and v7 whose stored visibility byte is
        // 0.
        EXPECT_TRUE(column.Visible());
        EXPECT_EQ(column.AutomaticType(), c.automaticType);
        EXPECT_EQ(column.DecimalPlaces(), c.decimals);
        EXPECT_EQ(column.DecimalFormatString(), QStringLiteral("%.%1f").arg(c.decimals));
        EXPECT_EQ(column.IsNumeric(), c.numeric);
        // Versions before 5 have no table identity and load with a null one.
        EXPECT_EQ(column.LookupTableGUID(), c.hasTableGuid ? kGuid(kTableId) : TkGUID());
        ASSERT_EQ(column.ListValueCount(), static_cast<int>(c.values.size()));
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(column.ListValue(static_cast<int>(i))->Code(),
                      QString::fromLatin1(c.values[i].first));
            EXPECT_EQ(column.ListValue(static_cast<int>(i))->Descriptor(),
                      QString::fromLatin1(c.values[i].second));
        }
        // Only the v1 case has two values. Its pairs carry no identities, so loading must create
        // non-null and different ones.
        if (c.values.size() == 2) { // new, distinct identities
            EXPECT_FALSE(column.ListValue(0)->IDGUID().isNull());
            EXPECT_NE(column.ListValue(0)->IDGUID(), column.ListValue(1)->IDGUID());
        }
    }
}

TEST(TemplateColumn, ColumnValueRecords)
{
    TkTemplateColumnValue value;
    value.setCode(QStringLiteral("C"));
    value.setDescriptor(QStringLiteral("desc"));
    // A freshly saved value is written as version 2: code and descriptor only.
    EXPECT_EQ(value.SaveToBytes(), valueRecord(2, "C", "desc"));

    TkTemplateColumnValue old;
    // The version-1 record carries "A\r\n" and "\tB". Loading removes the tab, carriage return and
    // line feed, and consumes the two dropped fields, so the reader ends at the end.
    ByteReader reader(valueRecord(1, "A\r\n", "\tB"));
    old.LoadFromStream(reader);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(old.Code(), QStringLiteral("A"));
    EXPECT_EQ(old.Descriptor(), QStringLiteral("B"));

    Listener listener(&value);
    // Assign copies code and descriptor from the other value and raises exactly one notification.
    value.Assign(&old);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(value.Code(), QStringLiteral("A"));
    EXPECT_EQ(value.Descriptor(), QStringLiteral("B"));
}
