// Dragging elements onto another log format: the payload's text, and the drop that
// copies the element there by identity, once.
#include "editor/tk_element_drag.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <gtest/gtest.h>

#include <QMimeData>

#include <functional>
#include <memory>

namespace {

// Builds drag data that carries raw text under the element MIME type. Tests use it to try payloads
// the normal maker would not write.
std::unique_ptr<QMimeData> payload(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kElementMimeType), text.toUtf8());
    return data;
}

} // namespace

// The payload text is the kind, the serial and the log-format GUID joined by semicolons. Decoding
// accepts upper-case hex, and encoding writes the GUID in lower case with braces.
TEST(ElementDragPayload, ReadsAndWritesTheText)
{
    TkElementDrag drag;
    ASSERT_TRUE(
        TkElementDrag::decode("TkDataMarker;1234;{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}", drag));
    EXPECT_EQ(drag.kind, QStringLiteral("TkDataMarker"));
    EXPECT_EQ(drag.serial, 1234u);
    EXPECT_EQ(drag.logFormatID, kGuid("{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}"));
    EXPECT_EQ(drag.encode(),
              QByteArray("TkDataMarker;1234;{70d0a8bd-c5ae-47d3-93b0-ef7cf5070eca}"));

    ASSERT_TRUE(TkElementDrag::decode("TkFrameDim;7;{00000000-0000-0000-0000-000000000000}", drag));
    EXPECT_TRUE(drag.logFormatID.isNull());

    // Each of these is rejected: empty text, a missing field, a serial that is not a number or is
    // 0, an empty kind, a GUID that cannot be read, and a fourth field. A failed decode leaves the
    // target unchanged, as the kept kind shows.
    for (const char* bad :
         {"", "TkDataMarker;12", "TkDataMarker;x;{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}",
          "TkDataMarker;0;{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}",
          ";12;{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}", "TkDataMarker;12;nonsense",
          "TkDataMarker;12;{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA};more"}) {
        SCOPED_TRACE(bad);
        TkElementDrag untouched;
        untouched.kind = QStringLiteral("kept");
        EXPECT_FALSE(TkElementDrag::decode(bad, untouched));
        EXPECT_EQ(untouched.kind, QStringLiteral("kept"));
    }

    // Only the element MIME type counts; the same text given as plain text is not read as a drag.
    QMimeData other;
    other.setText(QStringLiteral("TkDataMarker;1234;{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}"));
    EXPECT_FALSE(TkElementDrag::fromMimeData(&other, drag)) << "plain text is no element drag";
}

namespace {

// Two log formats in one container: a source to drag from and a target to drop on.
struct ElementDropTest : ::testing::Test {
    TkLogFormatContainer container;
    TkLogFormat* source = container.AddLogFormat(QStringLiteral("Source"));
    TkLogFormat* target = container.AddLogFormat(QStringLiteral("Target"));
};

// One row per element kind. make adds one element of that kind to a log format, and count counts
// those elements.
struct DropCase {
    const char* kind;
    std::function<TkPersistent*(TkLogFormat*)> make;
    std::function<int(TkLogFormat*)> count;
};

} // namespace

// For each kind, the first drop on the target adds one copy. A repeat adds nothing, and so does a
// drop on the element's own log format, yet all three drops report true.
TEST_F(ElementDropTest, ADropCopiesTheElementByIdentityOnce)
{
    const std::vector<DropCase> cases = {
        {"TkFrameDim",
         [](TkLogFormat* lf) { return lf->FrameDimContainer()->AddFrame("F", 1, 0.3, 0.1); },
         [](TkLogFormat* lf) { return lf->FrameDimContainer()->Count(); }},
        {"TkCoreDiam",
         [](TkLogFormat* lf) { return lf->CoreDiamContainer()->AddCoreDiam("NQ", 0.0476); },
         [](TkLogFormat* lf) { return lf->CoreDiamContainer()->Count(); }},
        {"TkDataMarker",
         [](TkLogFormat* lf) { return lf->DataMarkerContainer()->AddDataMarker("M", 3); },
         [](TkLogFormat* lf) { return lf->DataMarkerContainer()->Count(); }},
        {"TkLookupTable",
         [](TkLogFormat* lf) {
             TkLookupTable* table = lf->LookupTableContainer()->AddTable("Rock");
             table->AddTableValue("GR", "Granite");
             return table;
         },
         [](TkLogFormat* lf) { return lf->LookupTableContainer()->Count(); }},
        {"TkMapGrid",
         [](TkLogFormat* lf) {
             return lf->MapGridContainer()->AddMapGrid("Mine", RkVector(), 0.1);
         },
         [](TkLogFormat* lf) { return lf->MapGridContainer()->Count(); }},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.kind);
        TkPersistent* element = c.make(source);
        const int before = c.count(target);
        // The payload is built from the element and the log format it lives in.
        std::unique_ptr<QMimeData> data(kMakeElementMimeData(element, source));
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(kCanDropElement(data.get()));

        EXPECT_TRUE(kDropElementOnLogFormat(data.get(), target));
        EXPECT_EQ(c.count(target), before + 1);
        EXPECT_TRUE(kDropElementOnLogFormat(data.get(), target));
        EXPECT_EQ(c.count(target), before + 1) << "a second drop adds nothing";
        const int inSource = c.count(source);
        EXPECT_TRUE(kDropElementOnLogFormat(data.get(), source));
        EXPECT_EQ(c.count(source), inSource) << "its own log format has it already";
    }
    // The copy keeps the element's GUID, and a copied lookup table brings its values along.
    EXPECT_EQ(target->FrameDimContainer()->Frame(0)->IDGUID(),
              source->FrameDimContainer()->Frame(0)->IDGUID());
    EXPECT_EQ(target->LookupTableContainer()->Table(0)->TableValue(0)->Descriptor(),
              QStringLiteral("Granite"));
}

// Dropping a template also copies the data marker and the lookup table it uses, and the copy
// points at the target's marker rather than the source's. A second drop leaves the existing copy
// in place.
TEST_F(ElementDropTest, ATemplateBringsItsMarkerAndTables)
{
    TkDataMarker* marker = source->DataMarkerContainer()->AddDataMarker("Joints", 3);
    TkLookupTable* table = source->LookupTableContainer()->AddTable("Fill");
    TkTemplate* aTemplate = source->TemplateContainer()->AddTemplate("Joint log", marker);
    aTemplate->AddColumn(TkTemplateColumn::atManual, "Fill", nullptr)->setLookupTable(table);
    std::unique_ptr<QMimeData> data(kMakeElementMimeData(aTemplate, source));

    EXPECT_TRUE(kDropElementOnLogFormat(data.get(), target));
    ASSERT_EQ(target->TemplateContainer()->Count(), 1);
    TkTemplate* copy = target->TemplateContainer()->Template(0);
    EXPECT_EQ(copy->IDGUID(), aTemplate->IDGUID());
    EXPECT_EQ(target->DataMarkerContainer()->Count(), 1);
    EXPECT_EQ(copy->DataMarker(), target->DataMarkerContainer()->DataMarker(0));
    ASSERT_EQ(target->LookupTableContainer()->Count(), 1);
    EXPECT_EQ(target->LookupTableContainer()->Table(0)->IDGUID(), table->IDGUID());

    EXPECT_TRUE(kDropElementOnLogFormat(data.get(), target));
    EXPECT_EQ(target->TemplateContainer()->Count(), 1);
    EXPECT_EQ(target->TemplateContainer()->Template(0), copy)
        << "a template that is there already is left as it is";
    EXPECT_EQ(target->DataMarkerContainer()->Count(), 1);
}

// A drop is refused in four cases: the kind does not match the class of the object the serial
// names, the kind is a log format, there is no target, or the named element has been freed.
TEST_F(ElementDropTest, ADropThatNamesNoLiveElementOfItsKindChangesNothing)
{
    TkDataMarker* marker = source->DataMarkerContainer()->AddDataMarker("M", 1);
    TkFrameDim* frame = source->FrameDimContainer()->AddFrame("F", 1, 1, 1);
    // The GUID is written with braces, the form decode reads.
    const QString id = source->IDGUID().toString(QUuid::WithBraces);

    // The kind must be the class of the object the serial names.
    auto wrongKind = payload(QStringLiteral("TkDataMarker;%1;%2").arg(frame->serial()).arg(id));
    EXPECT_FALSE(kCanDropElement(wrongKind.get()));
    EXPECT_FALSE(kDropElementOnLogFormat(wrongKind.get(), target));
    // A kind that cannot be dropped, even when it names a live object.
    auto logFormat = payload(QStringLiteral("TkLogFormat;%1;%2").arg(source->serial()).arg(id));
    EXPECT_FALSE(kDropElementOnLogFormat(logFormat.get(), target));

    std::unique_ptr<QMimeData> data(kMakeElementMimeData(marker, source));
    EXPECT_FALSE(kDropElementOnLogFormat(data.get(), nullptr));
    source->DataMarkerContainer()->RemoveDataMarker(marker);
    EXPECT_FALSE(kCanDropElement(data.get()));
    EXPECT_FALSE(kDropElementOnLogFormat(data.get(), target)) << "the marker was freed";
    EXPECT_EQ(target->DataMarkerContainer()->Count(), 0);
    EXPECT_EQ(target->FrameDimContainer()->Count(), 0);
    // A log format itself yields no drag data.
    EXPECT_EQ(kMakeElementMimeData(source, nullptr), nullptr) << "log formats are not dragged";
}
