// The older model file: its record in every version, its refusals and its file name; and
// the templates and tables of old project records merged into a log format.
#include "logformat/tk_drevant_model.h"

#include "core/ek_exception.h"
#include "logformat/tk_project_template_container.h"
#include "model_file_fixtures.h"
#include "support/persistent_error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <functional>

using lftest::Bytes;
using lftest::Listener;
using namespace modelfixtures;

using testsupport::persistentError;

namespace {

// Runs call and returns the EkPersistent message it raised ("" when none).

std::vector<QStringList> contentOf(const TkDrevantModel& model)
{
    // Flattens every log format into text lines, so whole models compare with one EXPECT_EQ and a
    // mismatch prints readable lines.
    return describeAll(model.LogFormatContainer()->LogFormats());
}

} // namespace

TEST(DrevantModel, ReadsEveryVersionOfTheModelFile)
{
    struct Case {
        const char* what;
        QByteArray record;
        std::vector<QStringList> expected;
    };
    const Case cases[] = {
        {"version 1: tables made from the list columns", modelFileV1(), expectedV1()},
        {"version 2: tables read first, linked by identity", modelFileV2(), expectedV2()},
        {"version 3: log formats with their duplicates removed", modelFileV3(), expectedV3()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TkDrevantModel model;
        Listener listener(&model);
        model.LoadFromBytes(c.record);
        // Loading sends exactly one notice, whatever the version.
        EXPECT_EQ(listener.count, 1);
        // The model takes its identity from the record's envelope.
        EXPECT_EQ(model.IDGUID(), kGuid(kModelId));
        EXPECT_EQ(contentOf(model), c.expected);
    }
}

// The oldest versions run no duplicate removal: templates of one name and type each keep
// the marker made from them, and tables of one name stay apart.
TEST(DrevantModel, OldestVersionsKeepTheirDuplicates)
{
    // A version-2 model with two tables both named Rock and two templates both named Same, of
    // equal colour and type, plus empty frame and core containers.
    const QByteArray record =
        model(2, Bytes()
                     .raw(tableContainer({table(kTabRock, "Rock", {{"A", "Alpha"}}),
                                          table(kTabOther, "Rock", {{"B", "Beta"}})}))
                     .raw(templateContainer({templateV5(kT1, "Same", 0xFF, 1, {}),
                                             templateV5(kT2, "Same", 0xFF, 1, {})}))
                     .raw(frameContainer({}))
                     .raw(coreContainer({})));
    TkDrevantModel drevantModel;
    drevantModel.LoadFromBytes(record);
    const TkLogFormat* f = drevantModel.LogFormatContainer()->LogFormat(0);
    ASSERT_NE(f, nullptr);
    // Nothing is merged here: each template got its own marker, and both tables stay.
    EXPECT_EQ(f->DataMarkerContainer()->Count(), 2);
    EXPECT_EQ(f->LookupTableContainer()->Count(), 2);
    EXPECT_NE(f->TemplateContainer()->Template(0)->DataMarker(),
              f->TemplateContainer()->Template(1)->DataMarker());
}

TEST(DrevantModel, RefusedRecordsLeaveTheModelAsItWas)
{
    TkDrevantModel drevantModel;
    drevantModel.LoadFromBytes(modelFileV3());
    // Snapshot of a loaded version-3 model that every refused record below must leave unchanged.
    const std::vector<QStringList> before = contentOf(drevantModel);

    QByteArray truncatedV2 = modelFileV2();
    // Chopping the end makes the body fail only after some of its parts were read. This checks
    // that those parts are not kept.
    truncatedV2.chop(20); // inside the core diameters, after the templates were read
    QByteArray truncatedV3 = modelFileV3();
    truncatedV3.chop(30);
    const struct {
        const char* what;
        QByteArray record;
        QString message;
    } cases[] = {
        {"another class", Bytes().envelope(kLogFormatContainerClass, 1, nullptr).i32(0),
         QStringLiteral("Error loading class TkDrevantModel, Class GUID mismatch.")},
        {"a newer version", model(4, QByteArray()),
         QStringLiteral("Error loading class TkDrevantModel, Version is later than this program "
                        "can read.")},
        {"a truncated version 2 body", truncatedV2, QStringLiteral("Stream read error")},
        {"a truncated version 3 body", truncatedV3, QStringLiteral("Stream read error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each refusal must raise an EkPersistent with its own message.
        EXPECT_EQ(persistentError([&] { drevantModel.LoadFromBytes(c.record); }), c.message);
        // Loading is all or nothing: a refusal keeps the earlier content even when part of the new
        // record was already read.
        EXPECT_EQ(contentOf(drevantModel), before);
    }
}

// A log format of version 1 with a short name and nothing in it is 254 bytes: smaller than a
// version-2 record can be, and still a legal member of a log-format container.
TEST(DrevantModel, ReadsNearlyEmptyVersion1LogFormats)
{
    const QByteArray logFormat =
        logFormatV1(kDefaultLogFormat, "Default", frameContainer({}), coreContainer({}),
                    markerContainer({}), tableContainer({}), templateContainer({}));
    // The size is 36 bytes of envelope (16 class, 4 version, 16 identity), a 4-byte count plus 7
    // two-byte characters for "Default", and five empty containers of 40 bytes each (envelope plus
    // zero count): 36 + 4 + 14 + 200 = 254.
    ASSERT_EQ(logFormat.size(), 36 + 4 + 2 * 7 + 5 * 40);
    const QByteArray record = model(
        3, Bytes().envelope(kLogFormatContainerClass, 1, nullptr).i32(1).raw(logFormat));

    TkDrevantModel drevantModel;
    drevantModel.LoadFromBytes(record);
    // The description lists the standard grid, although the version-1 record holds no grid.
    EXPECT_EQ(contentOf(drevantModel), (std::vector<QStringList>{
                                           {"log format Default DEFAULT", "grid Standard Grid STD"}}));
}

TEST(DrevantModel, SavesItsLogFormatsAsOneVersion3Record)
{
    TkDrevantModel drevantModel;
    drevantModel.changeIDGUID(kGuid(kModelId));
    TkLogFormat* north = drevantModel.LogFormatContainer()->AddLogFormat(QStringLiteral("North"));
    north->setIDGUID(kGuid(kNorth));
    north->FrameDimContainer()
        ->AddFrame(QStringLiteral("Tray 1m"), 1.0, 0.3, 0.05)
        ->changeIDGUID(kGuid(kF1));

    // Class identities of the grid container and the grid, needed only to build the expected
    // bytes.
    const char* mapGridContainerClass = "{69B07172-3AA0-4DE9-AB7D-0F157B8AA252}";
    const char* mapGridClass = "{B8E53EF3-25DA-437A-84F7-64862531E2DF}";
    // The model is written as version 3 and its log format as version 2. After the five containers
    // comes a grid container holding the standard grid, which this model never added and which
    // ends with its own identity again.
    const QByteArray expected =
        Bytes()
            .envelope(kModelClass, 3, kModelId)
            .envelope(kLogFormatContainerClass, 1, nullptr)
            .i32(1)
            .envelope(lftest::kLogFormatClass, 2, kNorth)
            .str(QStringLiteral("North"))
            .raw(frameContainer({frame(kF1, "Tray 1m", 1.0, 0.3, 0.05)}))
            .raw(coreContainer({}))
            .raw(markerContainer({}))
            .raw(tableContainer({}))
            .raw(templateContainer({}))
            .envelope(mapGridContainerClass, 1, nullptr)
            .i32(1)
            .envelope(mapGridClass, 1, kStandardGrid)
            .str(QStringLiteral("Standard Grid"))
            .f64(0.0)
            .f64(0.0)
            .f64(0.0)
            .f64(0.0)
            .guid(kStandardGrid);
    const QByteArray saved = drevantModel.SaveToBytes();
    EXPECT_EQ(saved.toHex(), expected.toHex());

    TkDrevantModel reread;
    reread.LoadFromBytes(saved);
    // Reading the saved bytes back gives the same description, so save and load agree.
    EXPECT_EQ(contentOf(reread), contentOf(drevantModel));
}

TEST(DrevantModel, TheModelFileLivesInTheRoamingDataFolderAndIsReadOnlyWhenThere)
{
    const QString roaming = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // A non-empty location keeps the folder removed below from being built on an empty path.
    ASSERT_FALSE(roaming.isEmpty());
    EXPECT_EQ(TkDrevantModel::appDataDir(), roaming + QStringLiteral("/Lumavex Drevant 3"));
    EXPECT_EQ(TkDrevantModel::getFileName(),
              roaming + QStringLiteral("/Lumavex Drevant 3/Drevant.Model"));
    QDir(TkDrevantModel::appDataDir()).removeRecursively();

    TkDrevantModel missing;
    // With no file present, Load leaves the model empty rather than raising.
    missing.Load();
    EXPECT_EQ(missing.LogFormatContainer()->Count(), 0);

    ASSERT_TRUE(QDir().mkpath(TkDrevantModel::appDataDir()));
    {
        QFile file(TkDrevantModel::getFileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(modelFileV2());
    }
    TkDrevantModel present;
    present.Load();
    EXPECT_EQ(contentOf(present), expectedV2());
    // Removes the folder so later tests start without a model file.
    QDir(TkDrevantModel::appDataDir()).removeRecursively();
}

// ---------------------------------------------------------------------------------------
// Templates and tables of old project records

namespace {

// Builds an old project-templates record: the envelope, then from version 2 on a counted list of
// tables, then a counted list of templates. Version 1 has no table list.
QByteArray projectRecord(quint32 version, const std::vector<QByteArray>& tables,
                         const std::vector<QByteArray>& templates)
{
    Bytes b;
    b.envelope(kProjectTemplatesClass, version, nullptr);
    if (version >= 2) {
        b.i32(static_cast<qint32>(tables.size()));
        for (const QByteArray& t : tables)
            b.raw(t);
    }
    b.i32(static_cast<qint32>(templates.size()));
    for (const QByteArray& t : templates)
        b.raw(t);
    return b;
}

// A log format with the structure marker M1, the table TR (A=Alpha) and the template T1
// "Joints" of one column C1.
struct Format {
    // The log format owns the marker, table and template; joints and rock point into it.
    TkLogFormat logFormat;
    TkTemplate* joints = nullptr;
    TkLookupTable* rock = nullptr;

    Format()
    {
        TkDataMarker* marker =
            logFormat.DataMarkerContainer()->AddDataMarker(QStringLiteral("Joint"), 3);
        // Fixed identities let the records below refer to these objects.
        marker->changeIDGUID(kGuid(kM1));
        rock = logFormat.LookupTableContainer()->AddTable(QStringLiteral("Rock"));
        rock->changeIDGUID(kGuid(kTabRock));
        rock->AddTableValue(QStringLiteral("A"), QStringLiteral("Alpha"));
        joints = logFormat.TemplateContainer()->AddTemplate(QStringLiteral("Joints"), marker);
        joints->changeIDGUID(kGuid(kT1));
        joints->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Fill"), nullptr)
            ->changeIDGUID(kGuid(kC1));
    }
};

} // namespace

TEST(ProjectTemplateContainer, TemplatesOfARecordMergeIntoTheLogFormat)
{
    Format f;
    TkProjectTemplateContainer project(&f.logFormat);
    // Three template records: T1 twice (the first renamed and with an extra column C2) and T2,
    // whose marker M3 this log format does not have.
    const QByteArray record = projectRecord(
        1, {},
        {templateV8(
             kT1, "Joints renamed", 0x00112233, 2, kM1,
             {columnV8(kC1, "Fill", 0, 0, nullptr), columnV8(kC2, "Aperture", 0, 2, nullptr)}),
         templateV8(kT2, "Veins", 0x00FF0000, 2, kM3, {columnV8(kC3, "Alpha", 7, 1, nullptr)}),
         templateV8(kT1, "Joints", 0x00112233, 2, kM1, {})});
    project.LoadFromBytes(record);

    TkTemplateContainer* templates = f.logFormat.TemplateContainer();
    ASSERT_EQ(templates->Count(), 2);
    // T1's records merge into the existing template in order. The last one sets the name back to
    // "Joints" but, having no columns, removes none, so C2 stays.
    EXPECT_EQ(templates->Template(0), f.joints);           // merged into, not replaced
    EXPECT_EQ(f.joints->Name(), QStringLiteral("Joints")); // the last record of it merged
    QStringList columns;
    for (const TkTemplateColumn* c : f.joints->Columns())
        columns << c->Name();
    EXPECT_EQ(columns, (QStringList{"Fill", "Aperture"}));

    TkTemplate* veins = templates->Template(1);
    EXPECT_EQ(veins->IDGUID(), kGuid(kT2));
    ASSERT_NE(veins->DataMarker(), nullptr);
    // No marker M3 exists, so one is made from the template, taking its name and colour.
    EXPECT_EQ(veins->DataMarker()->Name(), QStringLiteral("Veins")); // made from the template
    EXPECT_EQ(veins->DataMarker()->DataType(), 3);
    EXPECT_EQ(veins->DataMarker()->Color(), 0x00FF0000u);
    EXPECT_EQ(f.logFormat.DataMarkerContainer()->Count(), 2);

    // The own list names the log format's templates, each once, in record order.
    EXPECT_EQ(project.Templates(), (std::vector<TkTemplate*>{f.joints, veins}));
    TkTemplate* found = nullptr;
    EXPECT_TRUE(project.FindTemplateByGUID(kGuid(kT2), found));
    EXPECT_EQ(found, veins);
    EXPECT_FALSE(
        project.FindTemplateByGUID(kGuid("{07000000-0000-0000-0000-0000000000FF}"), found));
    // A miss resets found to nullptr.
    EXPECT_EQ(found, nullptr);
}

TEST(ProjectTemplateContainer, TablesOfARecordMergeByIdentity)
{
    Format f;
    TkProjectTemplateContainer project(&f.logFormat);
    // TR already exists, so its record merges into it: the table takes the new name, keeps its own
    // A=Alpha over the record's A=Other, and gains B. TO is new and is added, and the column of T2
    // links to it by identity.
    const QByteArray record = projectRecord(
        2,
        {table(kTabRock, "Rock types", {{"A", "Other"}, {"B", "Beta"}}),
         table(kTabOther, "Grain", {{"F", "Fine"}})},
        {templateV8(kT2, "Grains", 0xFF, 1, kM1, {columnV8(kC3, "Size", 0, 0, kTabOther)})});
    project.LoadFromBytes(record);

    const std::vector<QStringList> expected = {{
        "log format  zero",
        "marker Joint M1 type 3 colour 0 hidden",
        "table Rock types TR: A=Alpha; B=Beta",
        "table Grain TO: F=Fine",
        "template Joints T1 type 2 colour 0 marker Joint M1",
        "  column Fill C1 auto 0 default '' table none: ",
        "template Grains T2 type 2 colour 0 marker Joint M1",
        "  column Size C3 auto 0 default '' list table Grain TO: F=Fine",
        "grid Standard Grid STD",
    }};
    EXPECT_EQ(describeAll({&f.logFormat}), expected);
    // The merged table stays the same object rather than being replaced.
    EXPECT_EQ(f.logFormat.LookupTableContainer()->Table(0), f.rock);
}

TEST(ProjectTemplateContainer, AFailingTemplateRecordPropagatesAndAddsNothingOfIt)
{
    Format f;
    TkProjectTemplateContainer project(&f.logFormat);
    QByteArray record = projectRecord(
        1, {}, {templateV8(kT2, "Veins", 0xFF, 2, kM3, {columnV8(kC3, "Alpha", 7, 1, nullptr)})});
    // Chopping 20 bytes makes the only template record fail partway through.
    record.chop(20);
    EXPECT_EQ(persistentError([&] { project.LoadFromBytes(record); }),
              QStringLiteral("Stream read error"));
    // The error propagates, the log format still holds only Joints, and the project list gains
    // nothing.
    EXPECT_EQ(f.logFormat.TemplateContainer()->Count(), 1);
    EXPECT_TRUE(project.Templates().empty());
}

TEST(ProjectTemplateContainer, WritingRaisesAndFreedTemplatesLeaveIt)
{
    Format f;
    TkProjectTemplateContainer project(&f.logFormat);
    // The container can only be read, so saving raises.
    EXPECT_EQ(persistentError([&] { (void)project.SaveToBytes(); }),
              QStringLiteral("Error saving class TkProjectTemplateContainer, the class can only "
                             "be read."));

    project.LoadFromBytes(projectRecord(1, {}, {templateV8(kT1, "Joints", 0, 2, kM1, {})}));
    ASSERT_EQ(project.Templates(), (std::vector<TkTemplate*>{f.joints}));
    Listener listener(&project);
    // Setting the active template sends one notice.
    project.setActiveTemplate(f.joints);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(project.ActiveTemplate(), f.joints);

    // Removing the template from the log format also drops it from the project container's list
    // and clears its active template, so no pointer to the freed template remains.
    f.logFormat.TemplateContainer()->RemoveTemplate(f.joints);
    EXPECT_EQ(project.ActiveTemplate(), nullptr);
    EXPECT_TRUE(project.Templates().empty());

    TkProjectTemplateContainer unassigned(nullptr);
    // Without a log format, loading raises EkInvalidPointer even for a record with no templates.
    EXPECT_THROW(unassigned.LoadFromBytes(projectRecord(1, {}, {})), EkInvalidPointer);
}
