// The container of log formats: adding, copying, merging, moving and removing, and its rows
// in a database and its record in a stream.
#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "logformat/tk_log_format_container.h"

#include "lf_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Data-marker types as stored: 2 point, 3 structure.
constexpr TkDataMarker::TkDataType kPointMarker = 2;
// Structure markers allow columns that point markers do not, which is why the helper builds a
// structure template.
constexpr TkDataMarker::TkDataType kStructureMarker = 3;

// A database with the log-format table only.
class FormatsDatabase : public TkDatabase {
protected:
    void doMakeTables() override
    {
        // A minimal schema; SQLite allows columns without declared types.
        Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS _LogFormats (LogFormatID PRIMARY KEY "
                               "NOT NULL, Data, Version, RowOrder, deleted);"));
    }
    // The schema is fixed at version 1, so upgrading only stamps that version.
    void upgradeDB() override { writeDBVersion(1); }
    int GetVersion() const override { return 1; }
};

// One row as the tests check it: its key, its record version, and whether RowOrder and deleted are
// still NULL.
struct Row {
    TkGUID id;
    int version;
    bool rowOrderNull;
    bool deletedNull;
};

std::vector<Row> rows(TkDatabase& db)
{
    std::vector<Row> result;
    // Ordering by rowid gives the order in which rows were inserted.
    TkScopedStatement select(db.SQLiteDB(),
                             QStringLiteral("SELECT LogFormatID, Version, RowOrder IS NULL, "
                                            "deleted IS NULL FROM _LogFormats ORDER BY rowid"));
    while (select->StepRow())
        result.push_back({db.ColumnGUID(*select, 0), select->ColumnInt(1),
                          select->ColumnInt(2) != 0, select->ColumnInt(3) != 0});
    return result;
}

QStringList names(const TkLogFormatContainer& container)
{
    QStringList result;
    for (const TkLogFormat* logFormat : container.LogFormats())
        result << logFormat->Name();
    return result;
}

// A log format with a frame, a marker with a template of two columns, and a table.
TkLogFormat* addFilled(TkLogFormatContainer& container, const QString& name)
{
    TkLogFormat* logFormat = container.AddLogFormat(name);
    logFormat->FrameDimContainer()->AddFrame(QStringLiteral("Tray"), 1.0, 0.5, 0.1);
    TkDataMarker* marker =
        logFormat->DataMarkerContainer()->AddDataMarker(QStringLiteral("Joint"), kStructureMarker);
    TkTemplate* aTemplate =
        logFormat->TemplateContainer()->AddTemplate(QStringLiteral("Joints"), marker);
    aTemplate->AddColumn(TkTemplateColumn::atManual, QStringLiteral("Fill"), nullptr);
    logFormat->LookupTableContainer()->AddTable(QStringLiteral("Rock"));
    return logFormat;
}

// Everything a log format holds that a person or the logging program can see, with the
// identities; the containers' own record identities are left out (they are made anew when a
// record stores none).
QStringList describe(const TkLogFormat* f)
{
    QStringList d;
    // Identities are added to the names, so two log formats compare equal only if the identities
    // of every element match too.
    d << f->Name() + QLatin1Char(' ') + kGuidToString(f->IDGUID());
    for (const TkFrameDim* x : f->FrameDimContainer()->Frames())
        d << QStringLiteral("frame ") + x->Name() + kGuidToString(x->IDGUID());
    for (const TkCoreDiam* x : f->CoreDiamContainer()->CoreDiams())
        d << QStringLiteral("core ") + x->Name() + kGuidToString(x->IDGUID());
    for (const TkDataMarker* x : f->DataMarkerContainer()->DataMarkers())
        d << QStringLiteral("marker ") + x->Name() + kGuidToString(x->IDGUID());
    for (const TkLookupTable* x : f->LookupTableContainer()->Tables())
        d << QStringLiteral("table ") + x->Name() + kGuidToString(x->IDGUID());
    for (const TkTemplate* t : f->TemplateContainer()->Templates()) {
        d << QStringLiteral("template ") + t->Name() + kGuidToString(t->IDGUID()) +
                 kGuidToString(t->DataMarkerGUID());
        for (const TkTemplateColumn* c : t->Columns())
            d << QStringLiteral("column %1 %2 %3 %4")
                     .arg(c->Name(), kGuidToString(c->IDGUID()))
                     .arg(c->DecimalPlaces())
                     .arg(kGuidToString(c->LookupTableGUID()));
    }
    for (const TkMapGrid* g : f->MapGridContainer()->MapGrids())
        d << QStringLiteral("grid ") + g->Name() + kGuidToString(g->IDGUID());
    return d;
}

struct DatabaseFixture : ::testing::Test {
    testsupport::TempFolder folder;
    FormatsDatabase db;
    // Each test opens its database file in a fresh temporary folder.
    void SetUp() override { db.Open(folder.file(QStringLiteral("f.LogFormats"))); }
};

TEST(LogFormatContainer, AddGivesANewIdentityEmptyElementsAndTheStandardGrid)
{
    TkLogFormatContainer container;
    lftest::Listener listener(&container);
    TkLogFormat* a = container.AddLogFormat(QStringLiteral("A"));
    TkLogFormat* b = container.AddLogFormat(QStringLiteral("B"));
    // Each added log format sends one notification and gets its own identity.
    EXPECT_EQ(listener.count, 2);
    EXPECT_FALSE(a->IDGUID().isNull());
    EXPECT_NE(a->IDGUID(), b->IDGUID());
    EXPECT_EQ(a->TemplateContainer()->Count(), 0);
    ASSERT_EQ(a->MapGridContainer()->Count(), 1);
    EXPECT_EQ(a->MapGridContainer()->StandardGrid()->Name(), QStringLiteral("Standard Grid"));
    EXPECT_EQ(container.FindIndexOfGUID(b->IDGUID()), 1);
    TkLogFormat* found = nullptr;
    // For an unknown identity FindByGUID returns false and leaves the output pointer null.
    EXPECT_FALSE(container.FindByGUID(kNewGuid(), found));
    EXPECT_EQ(found, nullptr);
}

TEST(LogFormatContainer, CopyKeepsEveryIdentityAndIncludingItBackAddsNothing)
{
    TkLogFormatContainer container;
    TkLogFormat* original = addFilled(container, QStringLiteral("Original"));
    original->TemplateContainer()->AddTemplate(QStringLiteral("More"),
                                               original->DataMarkerContainer()->DataMarker(0));
    const QStringList before = describe(original);

    // The copy is added to the same container with the original's identities. Its templates link
    // to the copy's own marker, not the original's.
    TkLogFormat* copy = container.CopyLogFormat(original);
    EXPECT_EQ(copy->IDGUID(), original->IDGUID());
    EXPECT_EQ(copy->Name(), QStringLiteral("Original"));
    ASSERT_EQ(copy->TemplateContainer()->Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(copy->TemplateContainer()->Template(i)->IDGUID(),
                  original->TemplateContainer()->Template(i)->IDGUID());
    EXPECT_EQ(copy->TemplateContainer()->Template(0)->DataMarker(),
              copy->DataMarkerContainer()->DataMarker(0));

    EXPECT_EQ(describe(copy), before);
    // Including the copy back into the original adds nothing, because every identity is already
    // present.
    original->Include(copy);
    EXPECT_EQ(describe(original), before);
}

TEST(LogFormatContainer, IncludeMergesKnownLogFormatsAndCopiesNewOnes)
{
    TkLogFormatContainer target;
    TkLogFormat* a = addFilled(target, QStringLiteral("A"));
    TkLogFormatContainer source;
    TkLogFormat* sourceA = source.CopyLogFormat(a);
    sourceA->setName(QStringLiteral("A elsewhere"));
    sourceA->FrameDimContainer()->AddFrame(QStringLiteral("Long tray"), 1.5, 0.5, 0.1);
    TkLogFormat* b = addFilled(source, QStringLiteral("B"));

    // A is known by identity and is merged into the target's A: it keeps its name and gains the
    // extra frame. B is new and is copied in with its identity.
    target.Include(&source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(names(target), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(a->FrameDimContainer()->Count(), 2);
    EXPECT_EQ(target.LogFormat(1)->IDGUID(), b->IDGUID());

    // A container never includes itself.
    target.Include(&target);
    EXPECT_EQ(target.Count(), 2);
}

TEST(LogFormatContainer, MovesAndRemovalsOutsideTheListDoNothing)
{
    TkLogFormatContainer container;
    TkLogFormat* a = container.AddLogFormat(QStringLiteral("A"));
    TkLogFormat* b = container.AddLogFormat(QStringLiteral("B"));
    lftest::Listener listener(&container);
    // Moving the first item up or the last item down, and moving or removing a log format from
    // outside the list, change nothing and send no notification. The removal returns -1.
    container.MoveLogFormatUp(a);
    container.MoveLogFormatDown(b);
    TkLogFormat stranger;
    container.MoveLogFormatDown(&stranger);
    EXPECT_EQ(container.RemoveLogFormat(&stranger), -1);
    EXPECT_EQ(listener.count, 0);
    container.MoveLogFormatDown(a);
    EXPECT_EQ(names(container), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    // RemoveLogFormat returns the index the log format had: A is at 1 after the move.
    EXPECT_EQ(container.RemoveLogFormat(a), 1);
    // Two notifications: one for the move, one for the removal.
    EXPECT_EQ(listener.count, 2);
    EXPECT_EQ(names(container), QStringList{QStringLiteral("B")});
}

TEST(LogFormatContainer, StreamRecordsCollapseDuplicateMarkersOnLoad)
{
    TkLogFormatContainer container;
    TkLogFormat* logFormat = container.AddLogFormat(QStringLiteral("Old"));
    TkDataMarkerContainer* markers = logFormat->DataMarkerContainer();
    TkDataMarker* first = markers->AddDataMarker(QStringLiteral("Rock"), kPointMarker);
    TkDataMarker* second = markers->AddDataMarker(QStringLiteral("Rock"), kPointMarker);
    logFormat->TemplateContainer()->AddTemplate(QStringLiteral("T1"), first);
    logFormat->TemplateContainer()->AddTemplate(QStringLiteral("T2"), second);

    TkLogFormatContainer back;
    // The stream record still holds both markers. Loading collapses them onto the first, keeps its
    // identity, and relinks both templates to it.
    back.LoadFromBytes(container.SaveToBytes());
    ASSERT_EQ(back.Count(), 1);
    TkLogFormat* loaded = back.LogFormat(0);
    ASSERT_EQ(loaded->DataMarkerContainer()->Count(), 1);
    TkDataMarker* kept = loaded->DataMarkerContainer()->DataMarker(0);
    EXPECT_EQ(kept->IDGUID(), first->IDGUID());
    for (TkTemplate* aTemplate : loaded->TemplateContainer()->Templates())
        EXPECT_EQ(aTemplate->DataMarker(), kept);
}

TEST(LogFormatContainer, AFailedStreamLoadKeepsTheLogFormats)
{
    TkLogFormatContainer container;
    container.AddLogFormat(QStringLiteral("Kept"));
    TkLogFormatContainer other;
    addFilled(other, QStringLiteral("Cut"));
    const QByteArray record = other.SaveToBytes();
    // The last 20 bytes are cut off, so the load fails with EkPersistent and the log formats
    // already there remain.
    EXPECT_THROW(container.LoadFromBytes(record.left(record.size() - 20)), EkPersistent);
    EXPECT_EQ(names(container), QStringList{QStringLiteral("Kept")});
}

TEST_F(DatabaseFixture, RowsAreWrittenInListOrderAndReadBackInIt)
{
    TkLogFormatContainer container(&db);
    addFilled(container, QStringLiteral("First"));
    container.AddLogFormat(QStringLiteral("Second"));
    container.AddLogFormat(QStringLiteral("Third"));
    // Moving Third up gives First, Third, Second; this order must survive the database.
    container.MoveLogFormatUp(container.LogFormat(2));
    container.SaveToDB(&db);

    const std::vector<Row> written = rows(db);
    ASSERT_EQ(written.size(), 3u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Rows follow the list order and are written at version 2. RowOrder and deleted stay NULL,
        // so the order comes from insertion alone.
        EXPECT_EQ(written[i].id, container.LogFormat(static_cast<int>(i))->IDGUID());
        EXPECT_EQ(written[i].version, 2);
        EXPECT_TRUE(written[i].rowOrderNull);
        EXPECT_TRUE(written[i].deletedNull);
    }

    TkLogFormatContainer back(&db);
    lftest::Listener listener(&back);
    back.LoadFromDB(&db);
    // LoadFromDB sends one notification for the whole load.
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(names(back), (QStringList{QStringLiteral("First"), QStringLiteral("Third"),
                                        QStringLiteral("Second")}));
    EXPECT_EQ(describe(back.LogFormat(0)), describe(container.LogFormat(0)));
}

TEST_F(DatabaseFixture, RemovalMarksTheRowDeletedAtOnce)
{
    TkLogFormatContainer container(&db);
    TkLogFormat* gone = container.AddLogFormat(QStringLiteral("Gone"));
    container.AddLogFormat(QStringLiteral("Stays"));
    container.SaveToDB(&db);
    const TkGUID goneId = gone->IDGUID();
    // With a database, removal marks the row deleted at once, without SaveToDB; the row itself
    // stays.
    container.RemoveLogFormat(gone);
    ASSERT_EQ(rows(db).size(), 2u);
    EXPECT_EQ(rows(db)[0].id, goneId);
    EXPECT_FALSE(rows(db)[0].deletedNull);

    TkLogFormatContainer back(&db);
    back.LoadFromDB(&db);
    EXPECT_EQ(names(back), QStringList{QStringLiteral("Stays")});
    // Saving after the load does not bring the deleted row back.
    back.SaveToDB(&db);
    back.LoadFromDB(&db);
    EXPECT_EQ(names(back), QStringList{QStringLiteral("Stays")});
}

TEST_F(DatabaseFixture, TwoLogFormatsOfOneIdentityShareTheirRow)
{
    TkLogFormatContainer container(&db);
    TkLogFormat* a = container.AddLogFormat(QStringLiteral("Earlier"));
    // The copy shares the original's identity, so both map to one row. The copy is later in the
    // list and is saved last, so its name is the one read back.
    TkLogFormat* copy = container.CopyLogFormat(a);
    copy->setName(QStringLiteral("Saved last"));
    container.SaveToDB(&db);
    EXPECT_EQ(rows(db).size(), 1u);
    TkLogFormatContainer back(&db);
    back.LoadFromDB(&db);
    EXPECT_EQ(names(back), QStringList{QStringLiteral("Saved last")});
}

TEST_F(DatabaseFixture, TheRowKeyIsTheIdentityWhateverTheRecordHolds)
{
    // A row whose record carries another identity (all zero, or that of another row).
    TkLogFormat inner;
    inner.setName(QStringLiteral("Inner"));
    for (const TkGUID& stored : {TkGUID(), kNewGuid()}) {
        inner.changeIDGUID(stored);
        const TkGUID key = kNewGuid();
        // Rows are inserted by hand with a key that differs from the identity stored in the
        // record.
        TkScopedStatement insert(db.SQLiteDB(),
                                 QStringLiteral("INSERT INTO _LogFormats (LogFormatID, Data, "
                                                "Version) VALUES (@id, @data, 2)"));
        db.BindGUID(*insert, QStringLiteral("@id"), key);
        // BindPersistent stores the log format's record bytes in the Data column.
        db.BindPersistent(*insert, QStringLiteral("@data"), &inner);
        insert->StepDone();
    }
    TkLogFormatContainer container(&db);
    container.LoadFromDB(&db);
    ASSERT_EQ(container.Count(), 2);
    const std::vector<Row> before = rows(db);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(container.LogFormat(i)->IDGUID(), before[static_cast<std::size_t>(i)].id);
    // Because the identities now match the keys, saving updates the two rows instead of adding
    // more.
    container.SaveToDB(&db);
    EXPECT_EQ(rows(db).size(), 2u);
}

TEST_F(DatabaseFixture, ACorruptRowStopsTheLoadAndKeepsWhatWasThere)
{
    TkLogFormatContainer container(&db);
    container.AddLogFormat(QStringLiteral("Fine"));
    container.SaveToDB(&db);
    // A row whose Data cannot be read as a log-format record.
    db.Execute(QStringLiteral("INSERT INTO _LogFormats (LogFormatID, Data) VALUES "
                              "(X'00112233445566778899AABBCCDDEEFF', X'0102')"));
    TkLogFormatContainer back(&db);
    back.AddLogFormat(QStringLiteral("Before"));
    // The load throws, and the container keeps the log format it held before.
    EXPECT_THROW(back.LoadFromDB(&db), EkPersistent);
    EXPECT_EQ(names(back), QStringList{QStringLiteral("Before")});
}

} // namespace
