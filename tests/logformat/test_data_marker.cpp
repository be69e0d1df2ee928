// Data markers and their container: record versions, finders, removal with the marker's
// templates, and duplicate removal.
#include "logformat/tk_data_marker.h"

#include "core/ek_exception.h"
#include "lf_test_support.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using lftest::Bytes;
using lftest::Listener;
using testsupport::hex;

namespace {

// Fixed identity written into the envelopes built below, so that a saved record can be compared
// byte for byte.
const char* const kIdA = "{11111111-2222-3333-4444-555555555555}";

} // namespace

TEST(DataMarker, DataTypeTexts)
{
    // Types 1 to 8 each have their own text. Type 0 and every value above 8, up to the byte's 255,
    // fall back to "Unknown datatype".
    const std::pair<int, const char*> cases[] = {{0, "Unknown datatype"},
                                                 {1, "Free"},
                                                 {2, "Point"},
                                                 {3, "Structure"},
                                                 {4, "Continuous Interval"},
                                                 {5, "Discrete Interval"},
                                                 {6, "Core Block"},
                                                 {7, "Segment"},
                                                 {8, "Spacer"},
                                                 {9, "Unknown datatype"},
                                                 {255, "Unknown datatype"}};
    // Streaming the type after a failed check names the case that failed.
    for (const auto& [type, text] : cases)
        EXPECT_EQ(TkDataMarker::DataTypeToString(static_cast<quint8>(type)),
                  QString::fromLatin1(text))
            << type;
}

TEST(DataMarker, RecordVersionsTwoAndOne)
{
    // Version 2: name, type, colour, visibility.
    const QByteArray v2 = hex("9A1A91A8 2B6E 2247 8DC94D57DB952561" // class GUID
                              "02000000"                            // version 2
                              "11111111 2222 3333 4444555555555555" // identity
                              "05000000 5600650069006E0073 00"      // "Veins"
                              "03"                                  // Structure
                              "4080FF00"                            // colour 0x00FF8040
                              "01");                                // visible
    TkDataMarker marker;
    marker.LoadFromBytes(v2);
    EXPECT_EQ(marker.Name(), QStringLiteral("Veins"));
    EXPECT_EQ(marker.DataType(), 3);
    EXPECT_EQ(marker.Color(), 0x00FF8040u);
    EXPECT_TRUE(marker.Visible());
    // Saving must give back the version-2 record byte for byte, so reading and writing agree on
    // field order and widths.
    EXPECT_EQ(marker.SaveToBytes().toHex(), v2.toHex());

    // Version 1: name and type only; colour and visibility keep their defaults.
    const QByteArray v1 =
        Bytes().envelope(lftest::kDataMarkerClass, 1, kIdA).str(QStringLiteral("Rock")).u8(2);
    TkDataMarker old;
    old.LoadFromBytes(v1);
    EXPECT_EQ(old.Name(), QStringLiteral("Rock"));
    EXPECT_EQ(old.DataType(), 2);
    EXPECT_EQ(old.Color(), 0u);
    EXPECT_FALSE(old.Visible());
    // A version-1 record is always written back as version 2, with colour 0 and hidden appended,
    // so a load followed by a save upgrades the record.
    EXPECT_EQ(old.SaveToBytes().toHex(), QByteArray(Bytes()
                                                        .envelope(lftest::kDataMarkerClass, 2, kIdA)
                                                        .str(QStringLiteral("Rock"))
                                                        .u8(2)
                                                        .u32(0)
                                                        .u8(0))
                                             .toHex());

    // An odd type byte is kept.
    TkDataMarker odd;
    // The type byte is not checked against the known range; 77 reads back unchanged.
    odd.LoadFromBytes(Bytes().envelope(lftest::kDataMarkerClass, 1, kIdA).str("x").u8(77));
    EXPECT_EQ(odd.DataType(), 77);
}

TEST(DataMarker, ContainerRecord)
{
    TkDataMarkerContainer empty;
    // An empty container still writes its envelope and a zero count. The identity is fixed so the
    // expected bytes can be built.
    empty.changeIDGUID(kGuid(kIdA));
    EXPECT_EQ(
        empty.SaveToBytes().toHex(),
        QByteArray(Bytes().envelope(lftest::kDataMarkerContainerClass, 1, kIdA).i32(0)).toHex());

    // Members of different versions can sit in one container. The first member's envelope carries
    // a null identity.
    const QByteArray two = Bytes()
                               .envelope(lftest::kDataMarkerContainerClass, 1, kIdA)
                               .i32(2)
                               .envelope(lftest::kDataMarkerClass, 1, nullptr)
                               .str(QStringLiteral("Old"))
                               .u8(1)
                               .envelope(lftest::kDataMarkerClass, 2, kIdA)
                               .str(QStringLiteral("New"))
                               .u8(8)
                               .u32(0xFF)
                               .u8(1);
    TkDataMarkerContainer container;
    container.LoadFromBytes(two);
    ASSERT_EQ(container.Count(), 2);
    EXPECT_EQ(container.DataMarker(0)->Name(), QStringLiteral("Old"));
    // A member read with a null identity is given a fresh one on load.
    EXPECT_FALSE(container.DataMarker(0)->IDGUID().isNull());
    EXPECT_EQ(container.DataMarker(1)->DataType(), 8);
    EXPECT_EQ(container.DataMarker(1)->Color(), 0xFFu);
}

TEST(DataMarker, AddFindAndClone)
{
    TkDataMarkerContainer container;
    Listener listener(&container);
    // Adding sends one notice and gives the marker a new non-null identity, colour 0 and hidden.
    TkDataMarker* veins = container.AddDataMarker(QStringLiteral("Veins"), 3);
    EXPECT_EQ(listener.count, 1);
    EXPECT_FALSE(veins->IDGUID().isNull());
    EXPECT_EQ(veins->DataType(), 3);
    EXPECT_EQ(veins->Color(), 0u);
    EXPECT_FALSE(veins->Visible());

    // The LAST marker of a repeated identity is found.
    TkDataMarker* later = container.AddDataMarker(QStringLiteral("later"), 1);
    later->changeIDGUID(veins->IDGUID());
    TkDataMarker* found = nullptr;
    // This finder returns the last marker of a repeated identity, whereas the core-diameter
    // container returns the first.
    EXPECT_TRUE(container.FindByIDGUID(veins->IDGUID(), found));
    EXPECT_EQ(found, later);
    // On a miss the out parameter is reset to nullptr, not left pointing at the earlier match.
    EXPECT_FALSE(container.FindByIDGUID(kGuid(kIdA), found));
    EXPECT_EQ(found, nullptr);

    TkDataMarkerContainer target;
    veins->setColor(0x123456);
    veins->setVisible(true);
    // Cloning copies name, colour and visibility. Both markers share one identity, so only the
    // first, veins, is copied.
    target.CloneDataMarkersByGuid(container.DataMarkers());
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target.DataMarker(0)->Name(), QStringLiteral("Veins"));
    EXPECT_EQ(target.DataMarker(0)->Color(), 0x123456u);
    EXPECT_TRUE(target.DataMarker(0)->Visible());
    // A marker whose identity the target already holds adds nothing.
    target.CloneDataMarkerByGUID(later);
    EXPECT_EQ(target.Count(), 1);
}

TEST(DataMarker, RemovingAMarkerRemovesItsTemplatesFirst)
{
    // The marker and template containers belong to one log format. That link is how removing a
    // marker reaches the templates that use it.
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    TkTemplateContainer* templates = logFormat.TemplateContainer();
    TkDataMarker* rock = markers->AddDataMarker(QStringLiteral("Rock"), 2);
    TkDataMarker* vein = markers->AddDataMarker(QStringLiteral("Vein"), 3);
    templates->AddTemplate(QStringLiteral("R1"), rock);
    TkTemplate* v1 = templates->AddTemplate(QStringLiteral("V1"), vein);
    templates->AddTemplate(QStringLiteral("R2"), rock);

    // A marker of another log format: nothing removed, nothing freed.
    TkLogFormat other;
    TkDataMarker* foreign = other.DataMarkerContainer()->AddDataMarker(QStringLiteral("F"), 1);
    // A marker that is not in this container gives -1, deletes no template and is not freed, so
    // its name can still be read.
    EXPECT_EQ(markers->RemoveDataMarker(foreign), -1);
    EXPECT_EQ(templates->Count(), 3);
    EXPECT_EQ(foreign->Name(), QStringLiteral("F"));

    // Removing rock returns its index 0 and deletes both of its templates, R1 and R2, leaving only
    // V1.
    EXPECT_EQ(markers->RemoveDataMarker(rock), 0);
    EXPECT_EQ(markers->DataMarkers(), (std::vector<TkDataMarker*>{vein}));
    EXPECT_EQ(templates->Templates(), (std::vector<TkTemplate*>{v1}));
}

TEST(DataMarker, MovesWithoutANeighbourDoNothing)
{
    TkDataMarkerContainer container;
    TkDataMarker* a = container.AddDataMarker(QStringLiteral("a"), 1);
    TkDataMarker* b = container.AddDataMarker(QStringLiteral("b"), 1);
    // Moving the first marker up or the last one down changes nothing. Moving b up swaps the pair.
    container.MoveDataMarkerUp(a);
    container.MoveDataMarkerDown(b);
    EXPECT_EQ(container.DataMarkers(), (std::vector<TkDataMarker*>{a, b}));
    container.MoveDataMarkerUp(b);
    EXPECT_EQ(container.DataMarkers(), (std::vector<TkDataMarker*>{b, a}));
}

namespace {

// One row of the duplicate table. Every index refers to the order in which the markers were added.
struct DuplicateCase {
    const char* title;
    std::vector<std::pair<const char*, int>> markers; // name, data type
    std::vector<int> templateMarkers;                 // the marker of each template
    std::vector<std::pair<int, int>> switches;        // expected (duplicate, kept) calls
    std::vector<int> remaining;                       // markers left, by original index
    std::vector<int> templateMarkersAfter;            // marker of each template afterwards
};

} // namespace

// Duplicates are markers of equal name (exactly) and type; each is switched to its nearest
// earlier duplicate and dropped. Only the templates of a dropped marker move: a template of
// a marker that merely shares the name stays with its own marker.
TEST(DataMarker, RemoveDuplicates)
{
    // In "three of a kind", marker 2 is switched to its nearest earlier duplicate 1, then 1 to 0.
    // Calls therefore run from the last marker backwards and only marker 0 remains. In the first
    // case "rock" is not a duplicate of "Rock", because names must match exactly.
    const DuplicateCase cases[] = {
        {"names differ in case",
         {{"Rock", 2}, {"Rock", 2}, {"rock", 2}},
         {0, 1, 2, 1},
         {{1, 0}},
         {0, 2},
         {0, 0, 2, 0}},
        {"three of a kind",
         {{"Rock", 2}, {"Rock", 2}, {"Rock", 2}},
         {2, 1, 0},
         {{2, 1}, {1, 0}},
         {0},
         {0, 0, 0}},
        {"same name, other type",
         {{"Rock", 2}, {"Rock", 3}, {"Rock", 2}},
         {0, 1, 2},
         {{2, 0}},
         {0, 1},
         {0, 1, 0}},
        {"two kinds interleaved",
         {{"A", 1}, {"B", 1}, {"A", 1}, {"B", 1}, {"A", 1}},
         {4, 3, 2, 1, 0},
         {{4, 2}, {3, 1}, {2, 0}},
         {0, 1},
         {0, 1, 0, 1, 0}},
        {"nothing to do", {{"A", 1}, {"B", 1}}, {0, 1}, {}, {0, 1}, {0, 1}},
    };
    for (const DuplicateCase& c : cases) {
        SCOPED_TRACE(c.title);
        TkLogFormat logFormat;
        TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
        std::vector<TkDataMarker*> made;
        for (const auto& [name, type] : c.markers) {
            made.push_back(
                markers->AddDataMarker(QString::fromLatin1(name), static_cast<quint8>(type)));
            // Distinct colours (0x10, 0x20, 0x30, ...) let the template checks tell the markers
            // apart: a moved template must show its new marker's colour.
            made.back()->setColor(0x10 * static_cast<quint32>(made.size()));
        }
        std::vector<TkTemplate*> templates;
        for (int m : c.templateMarkers)
            templates.push_back(logFormat.TemplateContainer()->AddTemplate(
                QStringLiteral("T"), made[static_cast<std::size_t>(m)]));

        std::vector<std::pair<int, int>> switches;
        // Maps a marker pointer back to its index in made by comparing pointers only.
        auto indexOf = [&](TkDataMarker* marker) {
            return static_cast<int>(std::find(made.begin(), made.end(), marker) - made.begin());
        };
        Listener listener(markers);
        markers->RemoveDuplicates([&](TkDataMarker* duplicate, TkDataMarker* kept) {
            switches.emplace_back(indexOf(duplicate), indexOf(kept));
        });
        // One removal sends a single notice however many markers it drops, even in the case where
        // it drops none.
        EXPECT_EQ(listener.count, 1);
        EXPECT_EQ(switches, c.switches);

        std::vector<TkDataMarker*> expected;
        for (int i : c.remaining)
            expected.push_back(made[static_cast<std::size_t>(i)]);
        EXPECT_EQ(markers->DataMarkers(), expected);
        // A moved template must carry the kept marker's pointer, identity and colour, and the
        // template type derived from that marker's type. Stale values from the dropped marker
        // would fail here.
        for (std::size_t t = 0; t < templates.size(); ++t) {
            TkDataMarker* marker = made[static_cast<std::size_t>(c.templateMarkersAfter[t])];
            EXPECT_EQ(templates[t]->DataMarker(), marker) << "template " << t;
            EXPECT_EQ(templates[t]->DataMarkerGUID(), marker->IDGUID());
            EXPECT_EQ(templates[t]->Color(), marker->Color());
            EXPECT_EQ(templates[t]->DataType(),
                      TkTemplate::dmTypeToTemplateDataType(marker->DataType()));
        }
    }
}

// A structure template of a marker that shares its name with point markers keeps its marker,
// its type and its angle columns through duplicate removal and a save and reload.
TEST(DataMarker, RemoveDuplicatesLeavesATemplateOfAnotherTypeWithItsColumns)
{
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    TkDataMarker* pointA = markers->AddDataMarker(QStringLiteral("Rock"), 2);
    // The structure marker shares the name Rock but has type 3, so it is no duplicate. The third
    // marker, type 2, duplicates pointA and is removed.
    TkDataMarker* structure = markers->AddDataMarker(QStringLiteral("Rock"), 3);
    markers->AddDataMarker(QStringLiteral("Rock"), 2);
    TkTemplate* joints =
        logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Joints"), structure);
    joints->AddColumn(TkTemplateColumn::atAlphaLV, QStringLiteral("Alpha"), nullptr);

    // The log format's removal is passed a null callback and still runs.
    logFormat.RemoveDuplicates(nullptr);
    EXPECT_EQ(markers->DataMarkers(), (std::vector<TkDataMarker*>{pointA, structure}));

    TkLogFormat reloaded;
    // A round trip through bytes shows that the template's link to its marker is stored by
    // identity, and that its structure type and angle column survive.
    reloaded.LoadFromBytes(logFormat.SaveToBytes());
    TkTemplate* again = reloaded.TemplateContainer()->Template(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->DataMarker()->IDGUID(), structure->IDGUID());
    EXPECT_EQ(again->DataType(), TkTemplate::dtStructure);
    ASSERT_EQ(again->ColumnCount(), 1);
    EXPECT_EQ(again->Column(0)->AutomaticType(), TkTemplateColumn::atAlphaLV);
}

// Each marker repeating the name and type of an earlier one is switched to that first one,
// and the templates of the removed markers follow. (The time a large container takes is
// measured in lf_duplicates_bench.)
TEST(DataMarker, RemoveDuplicatesOfARepeatingContainer)
{
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    const int kinds = 5;
    const int count = 60;
    const int templateCount = 12;
    std::vector<TkDataMarker*> made;
    made.reserve(count);
    // Cycling through 5 names over 60 markers makes markers 0 to 4 the first of each kind and the
    // other 55 duplicates, hence 55 switches and 5 markers left.
    for (int i = 0; i < count; ++i)
        made.push_back(markers->AddDataMarker(QStringLiteral("M%1").arg(i % kinds), 2));
    std::vector<TkTemplate*> templates;
    // The templates point at markers 59 down to 48, all of them duplicates. Template i must end on
    // marker (59 - i) % 5; for example, template 0 ends on marker 4.
    for (int i = 0; i < templateCount; ++i)
        templates.push_back(logFormat.TemplateContainer()->AddTemplate(
            QStringLiteral("T"), made[static_cast<std::size_t>(count - 1 - i)]));
    int switches = 0;
    markers->RemoveDuplicates([&](TkDataMarker*, TkDataMarker*) { ++switches; });
    EXPECT_EQ(switches, count - kinds);
    ASSERT_EQ(markers->Count(), kinds);
    for (int i = 0; i < templateCount; ++i)
        EXPECT_EQ(templates[static_cast<std::size_t>(i)]->DataMarker(),
                  made[static_cast<std::size_t>((count - 1 - i) % kinds)]);
}
