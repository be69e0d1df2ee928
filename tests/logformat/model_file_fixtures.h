/*
 * Record fixtures are assembled byte by byte with lftest::Bytes. Each element builder writes an
 * envelope (class GUID, version, identity) and then its fields. Each container builder writes an
 * envelope with an all-zero identity, an i32 count and its children's bytes back to back.
 * modelFileV1, modelFileV2 and modelFileV3 nest these pieces under one model envelope, so a test
 * can feed all three file versions to the reader. describe turns each loaded log format into lines
 * of text, and describeAll does this for a list of formats. A test compares that output with
 * expectedV1, expectedV2 or expectedV3, which hold one QStringList per log format, in order.
 */
#pragma once
// Hand-built records of the older model file "Drevant.Model" in its three versions, and a
// readable description of a log format to compare what was read against.
#include "lf_test_support.h"
#include "logformat/tk_log_format.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace modelfixtures {

using lftest::Bytes;

// These class GUIDs add to the ones in lftest. kDefaultLogFormat is the identity that guidName
// prints as DEFAULT, and the expected V1 and V2 descriptions give that identity to their single
// log format.
inline constexpr const char* kModelClass = "{2D5391F7-4A46-4B89-A9D0-760B8D91FDD6}";
inline constexpr const char* kLogFormatContainerClass = "{0BD005FC-21D5-4C0F-84E7-F49DA825EAD6}";
inline constexpr const char* kProjectTemplatesClass = "{6EC8BDE8-4D9F-49E1-A6BF-4E63E12CB5BC}";
inline constexpr const char* kDefaultLogFormat = "{67B7D66C-752C-43E8-B66E-F752FF202121}";

// Identities of the fixtures.
inline constexpr const char* kModelId = "{0D000000-0000-0000-0000-000000000001}";
// Each of these identities has a short label in guidName, so the expected lines can name them. An
// identity the loader makes itself has no label and prints as "new".
inline constexpr const char* kF1 = "{0F000000-0000-0000-0000-000000000001}";
inline constexpr const char* kD1 = "{0D100000-0000-0000-0000-000000000001}";
inline constexpr const char* kD2 = "{0D100000-0000-0000-0000-000000000002}";
inline constexpr const char* kT1 = "{07000000-0000-0000-0000-000000000001}";
inline constexpr const char* kT2 = "{07000000-0000-0000-0000-000000000002}";
inline constexpr const char* kC1 = "{0C000000-0000-0000-0000-000000000001}";
inline constexpr const char* kC2 = "{0C000000-0000-0000-0000-000000000002}";
inline constexpr const char* kC3 = "{0C000000-0000-0000-0000-000000000003}";
inline constexpr const char* kTabRock = "{0A000000-0000-0000-0000-000000000001}";
inline constexpr const char* kTabOther = "{0A000000-0000-0000-0000-000000000002}";
inline constexpr const char* kM1 = "{0E000000-0000-0000-0000-000000000001}";
inline constexpr const char* kM2 = "{0E000000-0000-0000-0000-000000000002}";
inline constexpr const char* kM3 = "{0E000000-0000-0000-0000-000000000003}";
inline constexpr const char* kM4 = "{0E000000-0000-0000-0000-000000000004}";
inline constexpr const char* kNorth = "{01000000-0000-0000-0000-00000000000A}";
inline constexpr const char* kSouth = "{01000000-0000-0000-0000-00000000000B}";
// No fixture writes a map grid, yet every expected description ends with a grid of this identity
// named "Standard Grid".
inline constexpr const char* kStandardGrid = "{FD55F102-6083-424B-A6CE-E536178236BD}";

// The two strings are written as two str fields. Version 1 columns write them bare, while table
// values wrap them in a record envelope first.
struct Pair {
    const char* code;
    const char* descriptor;
};

// ---- element records -----------------------------------------------------------------

inline QByteArray frameContainer(const std::vector<QByteArray>& frames)
{
    // Containers use version 1 and no identity. For one frame the header is 16 class bytes, 4
    // version bytes, 16 zero bytes and a 4-byte count, so 40 bytes come before the frame's own
    // bytes.
    Bytes b;
    b.envelope(lftest::kFrameDimContainerClass, 1, nullptr).i32(static_cast<qint32>(frames.size()));
    for (const QByteArray& f : frames)
        b.raw(f);
    return b;
}

// The name is an i32 count plus UTF-16LE units, followed by three little-endian doubles. For "Tray
// 1m" that is 36 envelope bytes, 4 + 14 name bytes and 24 number bytes, 78 in all.
inline QByteArray frame(const char* id, const char* name, double length, double width, double block)
{
    return Bytes()
        .envelope(lftest::kFrameDimClass, 1, id)
        .str(QString::fromUtf8(name))
        .f64(length)
        .f64(width)
        .f64(block);
}

inline QByteArray coreContainer(const std::vector<QByteArray>& cores)
{
    Bytes b;
    b.envelope(lftest::kCoreDiamContainerClass, 1, nullptr).i32(static_cast<qint32>(cores.size()));
    for (const QByteArray& c : cores)
        b.raw(c);
    return b;
}

// After the name comes a single double, the diameter, which describe prints through DiamM.
inline QByteArray core(const char* id, const char* name, double diameter)
{
    return Bytes()
        .envelope(lftest::kCoreDiamClass, 1, id)
        .str(QString::fromUtf8(name))
        .f64(diameter);
}

// Markers are version 2. The type and the bool each take one byte (true becomes 1), and the colour
// goes in as a u32 LE, so 0x000000FF is written FF 00 00 00.
inline QByteArray marker(const char* id, const char* name, int type, quint32 colour, bool visible)
{
    return Bytes()
        .envelope(lftest::kDataMarkerClass, 2, id)
        .str(QString::fromUtf8(name))
        .u8(type)
        .u32(colour)
        .u8(visible);
}

inline QByteArray markerContainer(const std::vector<QByteArray>& markers)
{
    Bytes b;
    b.envelope(lftest::kDataMarkerContainerClass, 1, nullptr)
        .i32(static_cast<qint32>(markers.size()));
    for (const QByteArray& m : markers)
        b.raw(m);
    return b;
}

// Unlike columnV1's inline pairs, each table value here is a full record with its own TableValue
// envelope (version 1, zero identity) before its code and descriptor.
inline QByteArray table(const char* id, const char* name, const std::vector<Pair>& values)
{
    Bytes b;
    b.envelope(lftest::kLookupTableClass, 1, id)
        .str(QString::fromUtf8(name))
        .i32(static_cast<qint32>(values.size()));
    for (const Pair& v : values)
        b.envelope(lftest::kTableValueClass, 1, nullptr)
            .str(QString::fromUtf8(v.code))
            .str(QString::fromUtf8(v.descriptor));
    return b;
}

inline QByteArray tableContainer(const std::vector<QByteArray>& tables)
{
    Bytes b;
    b.envelope(lftest::kLookupTableContainerClass, 1, nullptr)
        .i32(static_cast<qint32>(tables.size()));
    for (const QByteArray& t : tables)
        b.raw(t);
    return b;
}

// The oldest column: its list values inline as code and descriptor strings.
inline QByteArray columnV1(const char* id, const char* name, const char* defaultValue, bool numeric,
                           bool notNull, bool list, const std::vector<Pair>& values)
{
    // The field order is name, default, then the numeric, not-null and list bytes, then a count of
    // bare string pairs. The expected V1 lines show each list column coming back as a table named
    // after the column, with a new identity.
    Bytes b;
    b.envelope(lftest::kColumnClass, 1, id)
        .str(QString::fromUtf8(name))
        .str(QString::fromUtf8(defaultValue))
        .u8(numeric)
        .u8(notNull)
        .u8(list)
        .i32(static_cast<qint32>(values.size()));
    for (const Pair& v : values)
        b.str(QString::fromUtf8(v.code)).str(QString::fromUtf8(v.descriptor));
    return b;
}

// Version 5: list values as records, automatic type, a visibility byte, the table identity.
inline QByteArray columnV5(const char* id, const char* name, bool numeric, bool list,
                           int automaticType, const char* tableId)
{
    // The default is always empty, not-null is always 0 and the inline value count is always 0,
    // because values live in the linked table. The automatic type follows, then a visibility byte
    // fixed at 1, then the table identity or 16 zero bytes.
    Bytes b;
    b.envelope(lftest::kColumnClass, 5, id)
        .str(QString::fromUtf8(name))
        .str(QString())
        .u8(numeric)
        .u8(0)
        .u8(list)
        .i32(0)
        .u8(automaticType)
        .u8(1);
    return tableId ? b.guid(tableId) : b.zeroGuid();
}

// The current version 8.
inline QByteArray columnV8(const char* id, const char* name, int automaticType, int decimals,
                           const char* tableId)
{
    // There is no value count here. The list byte is 1 exactly when tableId is given, and the
    // decimals go in as an i32 after the automatic type.
    Bytes b;
    b.envelope(lftest::kColumnClass, 8, id)
        .str(QString::fromUtf8(name))
        .str(QString())
        .u8(0)
        .u8(0)
        .u8(tableId != nullptr)
        .u8(automaticType)
        .i32(decimals);
    return tableId ? b.guid(tableId) : b.zeroGuid();
}

// Version 1: name, colour and columns only.
inline QByteArray templateV1(const char* id, const char* name, quint32 colour,
                             const std::vector<QByteArray>& columns)
{
    // The colour is a u32, and the count is followed by the column records exactly as the caller
    // built them.
    Bytes b;
    b.envelope(lftest::kTemplateClass, 1, id)
        .str(QString::fromUtf8(name))
        .u32(colour)
        .i32(static_cast<qint32>(columns.size()));
    for (const QByteArray& c : columns)
        b.raw(c);
    return b;
}

// Version 5: with the data type and a symbol column (none here).
inline QByteArray templateV5(const char* id, const char* name, quint32 colour, int dataType,
                             const std::vector<QByteArray>& columns)
{
    Bytes b;
    b.envelope(lftest::kTemplateClass, 5, id)
        .str(QString::fromUtf8(name))
        .u32(colour)
        .u8(dataType)
        .i32(static_cast<qint32>(columns.size()));
    for (const QByteArray& c : columns)
        b.raw(c);
    // The trailing 16 zero bytes stand for the absent symbol column. They come after the columns,
    // so the column count must still match the records before them.
    return b.zeroGuid();
}

// Version 8: with the marker identity.
inline QByteArray templateV8(const char* id, const char* name, quint32 colour, int dataType,
                             const char* markerId, const std::vector<QByteArray>& columns)
{
    // The marker identity goes between the data type and the column count. The trailing zero GUID
    // is kept just as in version 5.
    Bytes b;
    b.envelope(lftest::kTemplateClass, 8, id)
        .str(QString::fromUtf8(name))
        .u32(colour)
        .u8(dataType)
        .guid(markerId)
        .i32(static_cast<qint32>(columns.size()));
    for (const QByteArray& c : columns)
        b.raw(c);
    return b.zeroGuid();
}

inline QByteArray templateContainer(const std::vector<QByteArray>& templates)
{
    Bytes b;
    b.envelope(lftest::kTemplateContainerClass, 1, nullptr)
        .i32(static_cast<qint32>(templates.size()));
    for (const QByteArray& t : templates)
        b.raw(t);
    return b;
}

// A log-format record of version 1: no map grids.
inline QByteArray logFormatV1(const char* id, const char* name, const QByteArray& frames,
                              const QByteArray& cores, const QByteArray& markers,
                              const QByteArray& tables, const QByteArray& templates)
{
    // Each child container is passed in already built and appended in a fixed order: frames,
    // cores, markers, tables, templates. The argument order is therefore the order a reader meets
    // them.
    return Bytes()
        .envelope(lftest::kLogFormatClass, 1, id)
        .str(QString::fromUtf8(name))
        .raw(frames)
        .raw(cores)
        .raw(markers)
        .raw(tables)
        .raw(templates);
}

// Every model file gets the same identity, kModelId, and only the version number tells the reader
// how to parse the body that follows.
inline QByteArray model(quint32 version, const QByteArray& body)
{
    return Bytes().envelope(kModelClass, version, kModelId).raw(body);
}

// ---- the three model files -------------------------------------------------------------

// Version 1: templates whose list columns hold their values, one frame, two core diameters.
inline QByteArray modelFileV1()
{
    // A version 1 body holds templates, frames and cores, with no markers and no tables. The
    // expected lines show that loading makes one marker per template, with a new identity, type 1
    // and the template's colour, and one table per list column.
    const QByteArray templates = templateContainer({
        templateV1(kT1, "Lithology", 0x000000FF,
                   {columnV1(kC1, "Rock", "SST", false, true, true,
                             {{"SST", "Sandstone"}, {"SHL", "Shale"}}),
                    columnV1(kC2, "Comment", "", false, false, false, {})}),
        templateV1(
            kT2, "Alteration", 0x0000FF00,
            {columnV1(kC3, "Grade", "", false, false, true, {{"W", "Weak"}, {"S", "Strong"}})}),
    });
    return model(1, Bytes()
                        .raw(templates)
                        .raw(frameContainer({frame(kF1, "Tray 1m", 1.0, 0.3, 0.05)}))
                        .raw(coreContainer({core(kD1, "NQ", 0.0476), core(kD2, "HQ", 0.0635)})));
}

// Version 2: a lookup table, templates with data types that link to it by identity.
inline QByteArray modelFileV2()
{
    // Column Rock links to kTabRock by identity, so the expected table keeps the label TR instead
    // of "new".
    const QByteArray tables = tableContainer(
        {table(kTabRock, "Rock", {{"SST", "Sandstone"}, {"SHL", "Shale"}, {"GRN", "Granite"}})});
    const QByteArray templates = templateContainer({
        templateV5(kT1, "Lithology", 0x000000FF, 3,
                   {columnV5(kC1, "Rock", false, true, 0, kTabRock),
                    columnV5(kC2, "From", true, false, 3, nullptr)}),
        templateV5(kT2, "Joints", 0x00FF0000, 2, {columnV5(kC3, "Alpha", true, false, 7, nullptr)}),
    });
    // A version 2 body holds tables, templates, frames and cores. Its markers are still made on
    // loading: templates of data type 3 and 2 are expected to get markers of type 4 and 3.
    return model(2, Bytes()
                        .raw(tables)
                        .raw(templates)
                        .raw(frameContainer({frame(kF1, "Tray 1m", 1.0, 0.3, 0.05)}))
                        .raw(coreContainer({core(kD1, "NQ", 0.0476)})));
}

// Version 3: two log formats, each with two markers of one name and type (and the first
// also with two tables of one name) that duplicate removal collapses.
inline QByteArray modelFileV3()
{
    // M1 and M2 share a name and type but differ in colour and visibility, and T1 links to M2. The
    // expected lines keep M1 alone and show T1 linking to it. For the two tables named Rock, the
    // expected result keeps TR's identity with TO's values, and Kind, which linked to TO, then
    // shows table Rock TR.
    const QByteArray north =
        logFormatV1(kNorth, "North", frameContainer({frame(kF1, "Tray 1m", 1.0, 0.3, 0.05)}),
                    coreContainer({core(kD1, "NQ", 0.0476)}),
                    markerContainer({marker(kM1, "Rock", 2, 0x000000FF, true),
                                     marker(kM2, "Rock", 2, 0x0000FF00, false)}),
                    tableContainer({table(kTabRock, "Rock", {{"A", "Alpha"}}),
                                    table(kTabOther, "Rock", {{"A", "Other"}, {"B", "Beta"}})}),
                    templateContainer({templateV8(kT1, "Rock points", 0x000000FF, 1, kM2,
                                                  {columnV8(kC1, "Kind", 0, 0, kTabOther)}),
                                       templateV8(kT2, "More points", 0x000000FF, 1, kM1, {})}));
    // South has empty frame, core and table containers, so its description has no such lines. It
    // reuses kT1 for its template, so both log formats describe a template as T1. M3 and M4 are
    // identical, and Veins, which linked to M4, is expected to link to M3.
    const QByteArray south =
        logFormatV1(kSouth, "South", frameContainer({}), coreContainer({}),
                    markerContainer({marker(kM3, "Vein", 3, 0x00FF0000, true),
                                     marker(kM4, "Vein", 3, 0x00FF0000, true)}),
                    tableContainer({}),
                    templateContainer({templateV8(kT1, "Veins", 0x00FF0000, 2, kM4,
                                                  {columnV8(kC3, "Alpha", 7, 1, nullptr)})}));
    // The log-format container envelope is written inline, and its count of 2 must match the two
    // records appended after it.
    return model(
        3, Bytes().envelope(kLogFormatContainerClass, 1, nullptr).i32(2).raw(north).raw(south));
}

// ---- description -------------------------------------------------------------------------

// A GUID as the fixture names it: "new" for one made on loading, "zero" for none.
inline QString guidName(const TkGUID& guid)
{
    // The map is built once, on the first call. Its keys pass through kGuidToString just as the
    // lookup below does, so both sides are compared in one text form.
    static const QMap<QString, QString> names = [] {
        QMap<QString, QString> m;
        const std::pair<const char*, const char*> known[] = {{kDefaultLogFormat, "DEFAULT"},
                                                             {kF1, "F1"},
                                                             {kD1, "D1"},
                                                             {kD2, "D2"},
                                                             {kT1, "T1"},
                                                             {kT2, "T2"},
                                                             {kC1, "C1"},
                                                             {kC2, "C2"},
                                                             {kC3, "C3"},
                                                             {kTabRock, "TR"},
                                                             {kTabOther, "TO"},
                                                             {kM1, "M1"},
                                                             {kM2, "M2"},
                                                             {kM3, "M3"},
                                                             {kM4, "M4"},
                                                             {kNorth, "NORTH"},
                                                             {kSouth, "SOUTH"},
                                                             {kStandardGrid, "STD"}};
        for (const auto& [text, name] : known)
            m.insert(kGuidToString(kGuid(text)), QString::fromLatin1(name));
        return m;
    }();
    // A null GUID prints as "zero" and any identity missing from the map prints as "new". Two
    // different generated identities therefore describe alike.
    if (guid.isNull())
        return QStringLiteral("zero");
    return names.value(kGuidToString(guid), QStringLiteral("new"));
}

// Everything of a log format that a person or the logging program sees, with links given
// by the target's name.
inline QStringList describe(const TkLogFormat* f)
{
    QStringList d;
    // Numbers go through QString::arg with its default double format, so 1.0 prints as 1 and
    // 0.0476 as 0.0476, as in "frame Tray 1m F1 1/0.3/0.05".
    d << QStringLiteral("log format %1 %2").arg(f->Name(), guidName(f->IDGUID()));
    for (const TkFrameDim* x : f->FrameDimContainer()->Frames())
        d << QStringLiteral("frame %1 %2 %3/%4/%5")
                 .arg(x->Name(), guidName(x->IDGUID()))
                 .arg(x->LengthM())
                 .arg(x->WidthM())
                 .arg(x->BlockHeightM());
    for (const TkCoreDiam* x : f->CoreDiamContainer()->CoreDiams())
        d << QStringLiteral("core %1 %2 %3").arg(x->Name(), guidName(x->IDGUID())).arg(x->DiamM());
    // Colours print in lower-case hex without padding: 0x000000FF gives "ff" and 0x0000FF00 gives
    // "ff00".
    for (const TkDataMarker* x : f->DataMarkerContainer()->DataMarkers())
        d << QStringLiteral("marker %1 %2 type %3 colour %4 %5")
                 .arg(x->Name(), guidName(x->IDGUID()))
                 .arg(x->DataType())
                 .arg(x->Color(), 0, 16)
                 .arg(x->Visible() ? QStringLiteral("visible") : QStringLiteral("hidden"));
    // Values are joined as code=descriptor with "; ". An empty table leaves nothing after the
    // colon.
    for (const TkLookupTable* x : f->LookupTableContainer()->Tables()) {
        QStringList values;
        for (const auto* v : x->TableValues())
            values << v->Code() + QLatin1Char('=') + v->Descriptor();
        d << QStringLiteral("table %1 %2: %3")
                 .arg(x->Name(), guidName(x->IDGUID()), values.join(QStringLiteral("; ")));
    }
    for (const TkTemplate* t : f->TemplateContainer()->Templates()) {
        // A template's marker is shown by its name and label, or as "none" when DataMarker returns
        // null.
        d << QStringLiteral("template %1 %2 type %3 colour %4 marker %5")
                 .arg(t->Name(), guidName(t->IDGUID()))
                 .arg(t->DataType())
                 .arg(t->Color(), 0, 16)
                 .arg(t->DataMarker() ? t->DataMarker()->Name() + QLatin1Char(' ') +
                                            guidName(t->DataMarker()->IDGUID())
                                      : QStringLiteral("none"));
        for (const TkTemplateColumn* c : t->Columns()) {
            QStringList values;
            for (const auto* v : c->ListValues())
                values << v->Code() + QLatin1Char('=') + v->Descriptor();
            // The not-null and list parts each begin with a space and are empty when their flag is
            // off. A plain column with no table and no values therefore ends "default '' table
            // none: ", keeping the space after the colon.
            d << QStringLiteral("  column %1 %2 auto %3 default '%4'%5%6 table %7: %8")
                     .arg(c->Name(), guidName(c->IDGUID()))
                     .arg(c->AutomaticType())
                     .arg(c->DefaultValue(),
                          c->IsNotNull() ? QStringLiteral(" not-null") : QString(),
                          c->IsList() ? QStringLiteral(" list") : QString())
                     .arg(c->LookupTable() ? c->LookupTable()->Name() + QLatin1Char(' ') +
                                                 guidName(c->LookupTable()->IDGUID())
                                           : QStringLiteral("none"))
                     .arg(values.join(QStringLiteral("; ")));
        }
    }
    // Grids come last, after every template and its columns, matching the last line of each
    // expected list.
    for (const TkMapGrid* g : f->MapGridContainer()->MapGrids())
        d << QStringLiteral("grid %1 %2").arg(g->Name(), guidName(g->IDGUID()));
    return d;
}

// What the three model files hold, as described above, log format by log format.
inline std::vector<QStringList> expectedV1()
{
    // Version 1 yields a single log format, so there is only one list. Its markers and tables all
    // carry "new" because the file had neither.
    return {{
        "log format Default DEFAULT",
        "frame Tray 1m F1 1/0.3/0.05",
        "core NQ D1 0.0476",
        "core HQ D2 0.0635",
        "marker Lithology new type 1 colour ff visible",
        "marker Alteration new type 1 colour ff00 visible",
        "table Rock new: SST=Sandstone; SHL=Shale",
        "table Grade new: W=Weak; S=Strong",
        "template Lithology T1 type 0 colour ff marker Lithology new",
        "  column Rock C1 auto 0 default 'SST' not-null list table Rock new: SST=Sandstone; "
        "SHL=Shale",
        "  column Comment C2 auto 0 default '' table none: ",
        "template Alteration T2 type 0 colour ff00 marker Alteration new",
        "  column Grade C3 auto 0 default '' list table Grade new: W=Weak; S=Strong",
        "grid Standard Grid STD",
    }};
}

// Only TR keeps a known label among the derived parts here, and there is no version 1 style table
// per list column, because Rock links to an existing table.
inline std::vector<QStringList> expectedV2()
{
    return {{
        "log format Default DEFAULT",
        "frame Tray 1m F1 1/0.3/0.05",
        "core NQ D1 0.0476",
        "marker Lithology new type 4 colour ff visible",
        "marker Joints new type 3 colour ff0000 visible",
        "table Rock TR: SST=Sandstone; SHL=Shale; GRN=Granite",
        "template Lithology T1 type 3 colour ff marker Lithology new",
        "  column Rock C1 auto 0 default '' list table Rock TR: SST=Sandstone; SHL=Shale; "
        "GRN=Granite",
        "  column From C2 auto 3 default '' table none: ",
        "template Joints T2 type 2 colour ff0000 marker Joints new",
        "  column Alpha C3 auto 7 default '' table none: ",
        "grid Standard Grid STD",
    }};
}

// There is one list per log format, North before South, matching the order in modelFileV3's
// container.
inline std::vector<QStringList> expectedV3()
{
    return {
        {
            "log format North NORTH",
            "frame Tray 1m F1 1/0.3/0.05",
            "core NQ D1 0.0476",
            "marker Rock M1 type 2 colour ff visible",
            "table Rock TR: A=Alpha; B=Beta",
            "template Rock points T1 type 1 colour ff marker Rock M1",
            "  column Kind C1 auto 0 default '' list table Rock TR: A=Alpha; B=Beta",
            "template More points T2 type 1 colour ff marker Rock M1",
            "grid Standard Grid STD",
        },
        {
            "log format South SOUTH",
            "marker Vein M3 type 3 colour ff0000 visible",
            "template Veins T1 type 2 colour ff0000 marker Vein M3",
            "  column Alpha C3 auto 7 default '' table none: ",
            "grid Standard Grid STD",
        },
    };
}

// Descriptions keep the order of the input, so a comparison with the expected vectors also checks
// the order of the log formats.
inline std::vector<QStringList> describeAll(const std::vector<TkLogFormat*>& logFormats)
{
    std::vector<QStringList> result;
    for (const TkLogFormat* f : logFormats)
        result.push_back(describe(f));
    return result;
}

} // namespace modelfixtures
