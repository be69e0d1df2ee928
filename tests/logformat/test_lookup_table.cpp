// Lookup tables: records, merging by code, removal and duplicate removal with the columns
// that use them.
#include "logformat/tk_lookup_table.h"

#include "core/ek_exception.h"
#include "lf_test_support.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"
#include "logformat/tk_template_column.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using lftest::Bytes;
using lftest::Listener;
using testsupport::hex;
using Value = TkLookupTable::TkTableValue;

namespace {

// Fixed identities let the byte records below be compared exactly, and let the same identity go
// both into an object and into the envelope that is expected for it.
const char* const kIdA = "{11111111-2222-3333-4444-555555555555}";
const char* const kIdB = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

using Pairs = std::vector<std::pair<QString, QString>>;

// Flattens a table's values into (code, descriptor) pairs in list order, so one EXPECT_EQ checks
// both texts and order. It goes through TableValues, so on a loaded table it asks for the value
// objects.
Pairs valuesOf(const TkLookupTable* table)
{
    Pairs result;
    for (const Value* value : table->TableValues())
        result.emplace_back(value->Code(), value->Descriptor());
    return result;
}

// Flattens a column's list values the same way, so a column can be checked against the table it is
// linked to.
Pairs valuesOf(const TkTemplateColumn* column)
{
    Pairs result;
    for (const TkTemplateColumnValue* value : column->ListValues())
        result.emplace_back(value->Code(), value->Descriptor());
    return result;
}

// Adds a named table and appends each pair in the order given. Repeated codes are passed through
// unchanged, because AddTableValue does not check codes, which the duplicate and merge tests rely
// on.
TkLookupTable* makeTable(TkLookupTableContainer* container, const QString& name,
                         const Pairs& values)
{
    TkLookupTable* table = container->AddTable(name);
    for (const auto& [code, descriptor] : values)
        table->AddTableValue(code, descriptor);
    return table;
}

// A log format with one marker, for the templates and columns of a test.
struct Format {
    // Declared before marker on purpose: members are built in declaration order, and marker's
    // initializer calls into logFormat, so swapping the two would use logFormat before it exists.
    TkLogFormat logFormat;
    TkDataMarker* marker =
        logFormat.DataMarkerContainer()->AddDataMarker(QStringLiteral("Rock"), 1);

    TkLookupTableContainer* tables() { return logFormat.LookupTableContainer(); }
    // Each call adds a new template "T" holding one manual column "C", so every column sits in its
    // own template. Linking the table through setLookupTable is what fills the column's list
    // values from the table.
    TkTemplateColumn* listColumn(TkLookupTable* table)
    {
        TkTemplate* aTemplate =
            logFormat.TemplateContainer()->AddTemplate(QStringLiteral("T"), marker);
        TkTemplateColumn* column =
            aTemplate->AddColumn(TkTemplateColumn::atManual, QStringLiteral("C"), nullptr);
        column->setLookupTable(table);
        return column;
    }
};

} // namespace

TEST(LookupTable, TableRecordWithItsValuesByteForByte)
{
    // Values are written with an all-zero identity.
    const QByteArray record = hex("C148BD62 76E2 DD48 A06F251114FFD677" // TkLookupTable
                                  "01000000"
                                  "11111111 2222 3333 4444555555555555"
                                  "02000000 4C005400"                   // "LT"
                                  "01000000"                            // one value
                                  "E775C851 1C34 0243 95913594682742AF" // TkTableValue
                                  "01000000"
                                  "00000000 0000 0000 0000000000000000"
                                  "01000000 4100"             // "A"
                                  "03000000 4100 6C00 7400"); // "Alt"
    // The table identity is fixed so its envelope matches the record. The value keeps whatever
    // identity AddTableValue gives it, yet the record expects zeros there.
    TkLookupTable table;
    table.changeIDGUID(kGuid(kIdA));
    table.setName(QStringLiteral("LT"));
    table.AddTableValue(QStringLiteral("A"), QStringLiteral("Alt"));
    // Hex strings are compared rather than raw bytes so that a failure prints readable output.
    EXPECT_EQ(table.SaveToBytes().toHex(), record.toHex());

    TkLookupTable loaded;
    loaded.LoadFromBytes(record);
    EXPECT_EQ(loaded.Name(), QStringLiteral("LT"));
    EXPECT_EQ(valuesOf(&loaded), (Pairs{{"A", "Alt"}}));
    // Every load gives the values a new identity.
    const TkGUID first = loaded.TableValue(0)->IDGUID();
    // A null identity here would mean the load left the value without one.
    EXPECT_FALSE(first.isNull());
    // Loading the same record a second time replaces the values, and the new value object draws a
    // different identity.
    loaded.LoadFromBytes(record);
    EXPECT_NE(loaded.TableValue(0)->IDGUID(), first);

    // The expected container record is its own envelope (class, version 1, kIdB), a count of 1,
    // and then the table record byte for byte. A container therefore embeds each table's record
    // unchanged.
    TkLookupTableContainer container;
    container.changeIDGUID(kGuid(kIdB));
    // addTable takes the identity given, unlike AddTable, which is what lets the embedded table
    // record match.
    TkLookupTable* same = container.addTable(kGuid(kIdA));
    same->setName(QStringLiteral("LT"));
    same->AddTableValue(QStringLiteral("A"), QStringLiteral("Alt"));
    EXPECT_EQ(
        container.SaveToBytes().toHex(),
        QByteArray(Bytes().envelope(lftest::kLookupTableContainerClass, 1, kIdB).i32(1).raw(record))
            .toHex());
}

// The tab and newline are removed on reading but the space is kept: "A\tB" becomes "AB" and
// "line\nfeed\r end" becomes "linefeed end".
TEST(LookupTable, ValuesLoseControlCharactersOnReading)
{
    const QByteArray record = Bytes()
                                  .envelope(lftest::kTableValueClass, 1, nullptr)
                                  .str(QStringLiteral("A\tB"))
                                  .str(QStringLiteral("line\nfeed\r end"));
    Value value;
    value.LoadFromBytes(record);
    EXPECT_EQ(value.Code(), QStringLiteral("AB"));
    EXPECT_EQ(value.Descriptor(), QStringLiteral("linefeed end"));
    // The identity is cleared so the saved envelope matches the one built without an identity. The
    // save writes the cleaned texts, so a load and save does not bring the control characters
    // back.
    value.changeIDGUID(TkGUID());
    EXPECT_EQ(value.SaveToBytes().toHex(),
              QByteArray(Bytes()
                             .envelope(lftest::kTableValueClass, 1, nullptr)
                             .str(QStringLiteral("AB"))
                             .str(QStringLiteral("linefeed end")))
                  .toHex());
}

// A loaded table keeps its values' texts and identities until their objects are asked
// for: counting, listing, saving and changes see the same values before and after.
TEST(LookupTable, LoadedValuesAreTheSameBeforeAndAfterTheirObjectsAreMade)
{
    // Two value records: the first with identity kIdB and a tab after its code, the second stored
    // without an identity and with a newline in its descriptor.
    const QByteArray record = Bytes()
                                  .envelope(lftest::kLookupTableClass, 1, kIdA)
                                  .str(QStringLiteral("LT"))
                                  .i32(2)
                                  .envelope(lftest::kTableValueClass, 1, kIdB)
                                  .str(QStringLiteral("A\t"))
                                  .str(QStringLiteral("Alt"))
                                  .envelope(lftest::kTableValueClass, 1, nullptr)
                                  .str(QStringLiteral("B"))
                                  .str(QStringLiteral("Be\nta"));
    TkLookupTable table;
    table.LoadFromBytes(record);
    // Count and snapshot already show cleaned texts, "A\t" as "A" and "Be\nta" as "Beta", before
    // any value object is asked for.
    EXPECT_EQ(table.ValueCount(), 2);
    EXPECT_EQ(*table.ValuesSnapshot(), (Pairs{{"A", "Alt"}, {"B", "Beta"}}));
    TkLookupTable other;
    // A value owned by another table is not found here: IndexOf and RemoveTableValue both give -1,
    // and the count stays at 2.
    Value* foreign = other.AddTableValue(QStringLiteral("F"), QString());
    EXPECT_EQ(table.IndexOf(foreign), -1);
    EXPECT_EQ(table.RemoveTableValue(foreign), -1);
    EXPECT_EQ(table.ValueCount(), 2);

    // The value stored without an identity gets one, the same in every save.
    const QByteArray saved = table.SaveToBytes();
    // Two saves before the values are listed must agree, so the identity given to the second value
    // is chosen once and not per save.
    EXPECT_EQ(table.SaveToBytes(), saved);
    EXPECT_EQ(valuesOf(&table), (Pairs{{"A", "Alt"}, {"B", "Beta"}}));
    // The stored identity is kept as it was read. The value stored without one gets a non-null
    // identity, and the later save shows it is the one already written.
    EXPECT_EQ(table.TableValue(0)->IDGUID(), kGuid(kIdB));
    EXPECT_FALSE(table.TableValue(1)->IDGUID().isNull());
    EXPECT_EQ(table.SaveToBytes(), saved);

    TkLookupTable grown;
    grown.LoadFromBytes(record);
    // A value added to a freshly loaded table goes after the loaded ones, and the snapshot then
    // lists the same three pairs as the objects.
    grown.AddTableValue(QStringLiteral("C"), QStringLiteral("Gamma"));
    EXPECT_EQ(valuesOf(&grown), (Pairs{{"A", "Alt"}, {"B", "Beta"}, {"C", "Gamma"}}));
    EXPECT_EQ(*grown.ValuesSnapshot(), valuesOf(&grown));
}

// A loaded table saved before its values are read writes what it writes once they are read:
// its kept records where they are in that form already, with each value stored without an
// identity given its new one, the one its object gets.
TEST(LookupTable, ALoadedTableSavesTheSameBeforeAndAfterItsValuesAreRead)
{
    const QByteArray named = Bytes()
                                 .envelope(lftest::kTableValueClass, 1, kIdB)
                                 .str(QStringLiteral("A"))
                                 .str(QStringLiteral("Alt"));
    // Default expectation for the cases: both values read back with clean texts.
    const Pairs values{{"A", "Alt"}, {"B", "Beta"}};
    // Each case varies only the second value record: current form, a control character in the
    // descriptor, version 0, or a negative length where the descriptor's unit count goes. That
    // last case reads as an empty descriptor.
    const struct {
        const char* what;
        QByteArray second; // the second value's record
        Pairs values;
    } cases[] = {
        {"as a save writes it",
         Bytes().envelope(lftest::kTableValueClass, 1, nullptr).str(QStringLiteral("B")).str(
             QStringLiteral("Beta")),
         values},
        {"with a control character",
         Bytes().envelope(lftest::kTableValueClass, 1, nullptr).str(QStringLiteral("B")).str(
             QStringLiteral("Be\x1Fta")),
         values},
        {"of an older version",
         Bytes().envelope(lftest::kTableValueClass, 0, nullptr).str(QStringLiteral("B")).str(
             QStringLiteral("Beta")),
         values},
        {"with a negative count",
         Bytes().envelope(lftest::kTableValueClass, 1, nullptr).str(QStringLiteral("B")).i32(-1),
         Pairs{{"A", "Alt"}, {"B", ""}}},
    };
    // SCOPED_TRACE labels any failure with the case it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray record = Bytes()
                                      .envelope(lftest::kLookupTableClass, 1, kIdA)
                                      .str(QStringLiteral("LT"))
                                      .i32(2)
                                      .raw(named)
                                      .raw(c.second);
        TkLookupTable table;
        table.LoadFromBytes(record);
        // Saved before anything asks for the value objects, then saved again to show the unread
        // save is stable.
        const QByteArray unread = table.SaveToBytes();
        EXPECT_EQ(table.SaveToBytes(), unread);
        EXPECT_EQ(valuesOf(&table), c.values);
        // The identity the second value's object carries, which the unread save must already have
        // written.
        const TkGUID given = table.TableValue(1)->IDGUID();
        ASSERT_FALSE(given.isNull());
        EXPECT_EQ(table.TableValue(0)->IDGUID(), kGuid(kIdB));
        // Reading the values does not change what a save writes.
        EXPECT_EQ(table.SaveToBytes().toHex(), unread.toHex());
        // The expected record keeps the named first value byte for byte, but rewrites the second
        // in current form: version 1, the given identity as text, and the cleaned code and
        // descriptor. A version-0 or control-character record is therefore not copied as it was
        // stored.
        const QByteArray givenText = given.toString().toLatin1();
        const QByteArray expected = Bytes()
                                        .envelope(lftest::kLookupTableClass, 1, kIdA)
                                        .str(QStringLiteral("LT"))
                                        .i32(2)
                                        .raw(named)
                                        .envelope(lftest::kTableValueClass, 1, givenText.constData())
                                        .str(c.values[1].first)
                                        .str(c.values[1].second);
        EXPECT_EQ(unread.toHex(), expected.toHex());
    }
}

// A value record of another class or of a newer version, or one whose text runs past the
// record, is refused as a value object's own load refuses it, when the table is read.
TEST(LookupTable, ValueRecordsAreCheckedAsTheyAreRead)
{
    // Each case breaks the value record in one way and names the exact message the table load must
    // throw.
    const struct {
        const char* valueClass;
        quint32 version;
        qint32 descriptorUnits; // as the record states it; "Alt" has 3
        QString message;
    } cases[] = {
        {lftest::kColumnValueClass, 1, 3,
         QStringLiteral("Error loading class TkTableValue, Class GUID mismatch.")},
        {lftest::kTableValueClass, 2, 3,
         QStringLiteral("Error loading class TkTableValue, Version is later than this program "
                        "can read.")},
        {lftest::kTableValueClass, 1, 4, QStringLiteral("Stream read error")},
    };
    for (const auto& c : cases) {
        // Only three units of descriptor text follow the stated count, so a count of 4 runs past
        // the end of the record.
        const QByteArray record = Bytes()
                                      .envelope(lftest::kLookupTableClass, 1, kIdA)
                                      .str(QStringLiteral("LT"))
                                      .i32(1)
                                      .envelope(c.valueClass, c.version, nullptr)
                                      .str(QStringLiteral("A"))
                                      .i32(c.descriptorUnits)
                                      .raw(hex("41006C007400"));
        TkLookupTable table;
        try {
            table.LoadFromBytes(record);
            // Reaching this line means a bad record was accepted, and the output names which case.
            ADD_FAILURE() << "loaded " << c.message.toStdString();
        } catch (const EkPersistent& e) {
            // The message is compared exactly, so changing the wording of a load error breaks this
            // test.
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(LookupTable, IncludeMergesByExactCode)
{
    TkLookupTableContainer container;
    // Mine holds A and B; Other holds B, two records with code C, and a lower-case a.
    TkLookupTable* table = makeTable(&container, "Mine", {{"A", "a"}, {"B", "mine"}});
    TkLookupTable* other = makeTable(
        &container, "Other", {{"B", "other"}, {"C", "first"}, {"C", "second"}, {"a", "lower"}});
    Listener listener(table);
    // Codes already present keep their own descriptor (B stays "mine"). The first C is added and
    // the second skipped once C is present. "a" is added because codes match case-sensitively. The
    // table also takes Other's name, and listeners hear one notification for the whole merge.
    table->Include(other);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(table->Name(), QStringLiteral("Other"));
    EXPECT_EQ(valuesOf(table), (Pairs{{"A", "a"}, {"B", "mine"}, {"C", "first"}, {"a", "lower"}}));

    // Including a table into itself changes nothing.
    table->Include(table);
    // Still the four values from the merge above.
    EXPECT_EQ(table->ValueCount(), 4);
}

TEST(LookupTable, ValueListOperations)
{
    TkLookupTable table;
    Value* a = table.AddTableValue(QStringLiteral("A"), QStringLiteral("1"));
    Value* b = table.AddTableValue(QStringLiteral("B"), QStringLiteral("2"));
    Value* again = table.AddTableValue(QStringLiteral("A"), QStringLiteral("3"));
    // The repeated code "A" is appended like any other value.
    EXPECT_EQ(table.TableValues(), (std::vector<Value*>{a, b, again})); // codes not checked

    Listener listener(&table);
    // again is last and a is first, so neither moves, yet each call still notifies once.
    table.MoveTableValueDown(again);
    table.MoveTableValueUp(a);
    EXPECT_EQ(table.TableValues(), (std::vector<Value*>{a, b, again}));
    EXPECT_EQ(listener.count, 2); // notifies in any case
    table.MoveTableValueUp(again);
    // Moving up swaps with the previous value: [a, b, again] becomes [a, again, b].
    EXPECT_EQ(table.TableValues(), (std::vector<Value*>{a, again, b}));

    TkLookupTable other;
    Value* foreign = other.AddTableValue(QStringLiteral("F"), QString());
    // A value of another table is neither removed nor changed. Removing one that belongs here
    // returns its index before removal.
    EXPECT_EQ(table.RemoveTableValue(foreign), -1);
    EXPECT_EQ(foreign->Code(), QStringLiteral("F"));
    EXPECT_EQ(table.RemoveTableValue(again), 1);
    EXPECT_EQ(table.TableValues(), (std::vector<Value*>{a, b}));
}

TEST(LookupTable, ContainerAddCloneFindAndMove)
{
    TkLookupTableContainer container;
    Listener listener(&container);
    // AddTable gives a fresh identity. addTable takes the given identity and leaves the name
    // empty. Each add notifies once.
    TkLookupTable* a = container.AddTable(QStringLiteral("A"));
    EXPECT_FALSE(a->IDGUID().isNull());
    TkLookupTable* kept = container.addTable(kGuid(kIdA));
    EXPECT_EQ(kept->IDGUID(), kGuid(kIdA));
    EXPECT_TRUE(kept->Name().isEmpty());
    EXPECT_EQ(listener.count, 2);

    TkLookupTable* found = nullptr;
    TkLookupTable* later = container.AddTable(QStringLiteral("later"));
    later->changeIDGUID(kGuid(kIdA));
    // Two tables now share kIdA. FindByGUID returns true, fills found through its reference
    // parameter, and picks the earlier one in list order.
    EXPECT_TRUE(container.FindByGUID(kGuid(kIdA), found));
    EXPECT_EQ(found, kept); // the first

    TkLookupTableContainer target;
    makeTable(&container, "D", {{"1", "one"}});
    // The source holds a, kept, later and D. later is skipped because a table with its identity is
    // already cloned, which leaves three, with D third and its values copied.
    target.CloneTablesByGUID(container.Tables());
    ASSERT_EQ(target.Count(), 3); // "later" shares kept's identity
    EXPECT_EQ(target.Table(2)->Name(), QStringLiteral("D"));
    EXPECT_EQ(valuesOf(target.Table(2)), (Pairs{{"1", "one"}}));
    // a's identity is already in target, so nothing is added.
    target.CloneTableByGUID(a);
    EXPECT_EQ(target.Count(), 3);

    // a is first and the table at index 3 is last, so neither call moves anything. Moving a down
    // then swaps it with kept.
    container.MoveTableUp(a);
    container.MoveTableDown(container.Table(3));
    EXPECT_EQ(container.Table(0), a);
    container.MoveTableDown(a);
    EXPECT_EQ(container.Table(1), a);
}

TEST(LookupTable, RemovingATableUnlinksItsColumns)
{
    Format f;
    TkLookupTable* table = makeTable(f.tables(), "Rock", {{"1", "x"}, {"2", "y"}});
    TkTemplateColumn* c1 = f.listColumn(table);
    TkTemplateColumn* c2 = f.listColumn(table);
    // The column's list values mirror the table's two values.
    ASSERT_EQ(c1->ListValueCount(), 2);

    TkLookupTableContainer other;
    TkLookupTable* foreign = other.AddTable(QStringLiteral("F"));
    // A table of another container is refused with -1 and stays in its own container.
    EXPECT_EQ(f.tables()->RemoveTable(foreign), -1);
    EXPECT_EQ(other.Count(), 1);

    // Returns the removed table's index, 0.
    EXPECT_EQ(f.tables()->RemoveTable(table), 0);
    EXPECT_EQ(f.tables()->Count(), 0);
    for (TkTemplateColumn* column : {c1, c2}) {
        // Removal clears every part of each linked column: table pointer, list flag, stored table
        // identity and list values.
        EXPECT_EQ(column->LookupTable(), nullptr);
        EXPECT_FALSE(column->IsList());
        EXPECT_TRUE(column->LookupTableGUID().isNull());
        EXPECT_EQ(column->ListValueCount(), 0);
    }
}

TEST(LookupTable, RemoveDuplicatesKeepsTheEarliestOfEachNameWithTheUnionOfCodes)
{
    Format f;
    // Names match case-sensitively, so "rock" is not a duplicate of "Rock". Codes overlap between
    // the three "Rock" tables.
    TkLookupTable* rock1 = makeTable(f.tables(), "Rock", {{"1", "first"}, {"2", "first"}});
    TkLookupTable* other = makeTable(f.tables(), "rock", {{"9", "nine"}});
    TkLookupTable* rock2 = makeTable(f.tables(), "Rock", {{"2", "second"}, {"3", "second"}});
    TkLookupTable* rock3 =
        makeTable(f.tables(), "Rock", {{"4", "third"}, {"3", "third"}, {"1", "third"}});
    TkTemplateColumn* c1 = f.listColumn(rock1);
    TkTemplateColumn* c2 = f.listColumn(rock2);
    TkTemplateColumn* c3 = f.listColumn(rock3);
    TkTemplateColumn* cOther = f.listColumn(other);

    Listener listener(f.tables());
    // rock1 survives and gains only codes it lacks, in table order. From rock2, 2 is present and 3
    // is added with "second". From rock3, 4 is added with "third", while 3 and 1 are present. The
    // result is 1, 2, 3, 4.
    f.tables()->RemoveDuplicates();
    // One notification for the whole pass, not one per removed table.
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(f.tables()->Tables(), (std::vector<TkLookupTable*>{rock1, other}));
    const Pairs merged{{"1", "first"}, {"2", "first"}, {"3", "second"}, {"4", "third"}};
    EXPECT_EQ(valuesOf(rock1), merged);
    // Columns of the removed tables are relinked to rock1, with their stored identity and list
    // values updated to match.
    for (TkTemplateColumn* column : {c1, c2, c3}) {
        EXPECT_EQ(column->LookupTable(), rock1);
        EXPECT_EQ(column->LookupTableGUID(), rock1->IDGUID());
        EXPECT_EQ(valuesOf(column), merged);
    }
    // The table with a different name and its column are untouched.
    EXPECT_EQ(cOther->LookupTable(), other);
    EXPECT_EQ(valuesOf(cOther), (Pairs{{"9", "nine"}}));
}

// Repeated names collapse onto the first table of each name, which gains the codes of the
// others; a column of a removed table follows its survivor. (The time a large container takes
// is measured in lf_duplicates_bench.)
TEST(LookupTable, RemoveDuplicatesOfARepeatingContainer)
{
    Format f;
    const int names = 4;
    const int count = 20;
    for (int i = 0; i < count; ++i) {
        // Names cycle T0..T3, and table i gets code i / names. Table 5 is named T1 with code "1",
        // so each name collects five distinct codes 0..4 across its five tables.
        TkLookupTable* table = f.tables()->AddTable(QStringLiteral("T%1").arg(i % names));
        table->AddTableValue(QString::number(i / names), QString());
    }
    // Table 19 is named T3, because 19 % 4 = 3. Its first table of that name is Table(3).
    TkTemplateColumn* column = f.listColumn(f.tables()->Table(count - 1));
    f.tables()->RemoveDuplicates();
    ASSERT_EQ(f.tables()->Count(), names);
    // The first table of each name survives at the front, holding 20 / 4 = 5 codes.
    EXPECT_EQ(f.tables()->Table(0)->ValueCount(), count / names);
    EXPECT_EQ(column->LookupTable(), f.tables()->Table(names - 1));
    EXPECT_EQ(column->ListValueCount(), count / names);
}
