/*
 * Implements a log format's lifetime, merging, identity changes and storage. The constructor makes
 * the element containers, and the destructor frees them in a fixed order. Include and
 * RemoveDuplicates pass the work on to the containers, and the identity changers keep template
 * links in step with the element they rename. The record is the name followed by the containers,
 * with map grids present from version 2. The database methods keep that record as the Data of one
 * _LogFormats row keyed by identity, and they mark rows deleted instead of removing them.
 */
#include "logformat/tk_log_format.h"

#include "core/tk_database.h"

TkLogFormat::TkLogFormat()
{
    // Every container except the map grids gets this log format; the lookup table container uses
    // it to reach template columns when it removes or merges tables.
    fFrameDimContainer = std::make_unique<TkFrameDimContainer>(this);
    fCoreDiamContainer = std::make_unique<TkCoreDiamContainer>(this);
    fDataMarkerContainer = std::make_unique<TkDataMarkerContainer>(this);
    fLookupTableContainer = std::make_unique<TkLookupTableContainer>(this);
    fTemplateContainer = std::make_unique<TkTemplateContainer>(this);
    fMapGridContainer = std::make_unique<TkMapGridContainer>();
}

TkLogFormat::~TkLogFormat()
{
    // These resets free the templates before the lookup tables. Under the members' declaration
    // order the lookup tables would be freed first, while template columns still link to them.
    fMapGridContainer.reset();
    fTemplateContainer.reset();
    fLookupTableContainer.reset();
    fDataMarkerContainer.reset();
    fCoreDiamContainer.reset();
    fFrameDimContainer.reset();
}

void TkLogFormat::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

void TkLogFormat::Include(const TkLogFormat* aLogFormat)
{
    // A null source, or this log format itself, leaves everything unchanged.
    if (!aLogFormat || aLogFormat == this)
        return;
    BlockTransmit([&] {
        fFrameDimContainer->CloneFrameDimsByGUID(aLogFormat->FrameDimContainer()->Frames());
        fCoreDiamContainer->CloneCoreDiamsByGUID(aLogFormat->CoreDiamContainer()->CoreDiams());
        fDataMarkerContainer->CloneDataMarkersByGuid(
            aLogFormat->DataMarkerContainer()->DataMarkers());
        fLookupTableContainer->CloneTablesByGUID(aLogFormat->LookupTableContainer()->Tables());
        fTemplateContainer->CloneTemplatesByGUID(aLogFormat->TemplateContainer()->Templates());
        fMapGridContainer->CloneByGUID(aLogFormat->MapGridContainer()->MapGrids());
    });
}

void TkLogFormat::RemoveDuplicates(const TkSwitchDataMarkerProc& aSwitchDataMarkerProc)
{
    // Markers are collapsed before tables. The table pass also moves the columns of dropped tables
    // to their survivors.
    fDataMarkerContainer->RemoveDuplicates(aSwitchDataMarkerProc);
    fLookupTableContainer->RemoveDuplicates();
}

void TkLogFormat::ChangeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID)
{
    if (!aDataMarker)
        return;
    // Templates are matched by comparing the marker object each one returns. They are updated
    // while the marker still holds its old identity, and the marker itself changes last.
    for (TkTemplate* aTemplate : fTemplateContainer->Templates())
        if (aTemplate->DataMarker() == aDataMarker)
            aTemplate->setDataMarkerGUID(aNewIDGUID);
    aDataMarker->changeIDGUID(aNewIDGUID);
}

void TkLogFormat::ChangeLookupTableIDGUID(TkLookupTable* aLookupTable, const TkGUID& aNewIDGUID)
{
    if (!aLookupTable)
        return;
    // Every column of every template is checked, so a table used by several columns is updated in
    // each of them.
    for (TkTemplate* aTemplate : fTemplateContainer->Templates())
        for (TkTemplateColumn* column : aTemplate->Columns())
            if (column->LookupTable() == aLookupTable)
                column->setLookupTableGUID(aNewIDGUID);
    aLookupTable->changeIDGUID(aNewIDGUID);
}

// Markers and tables are read before the templates that link to them.
void TkLogFormat::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // The reads must follow doSaveToStream field by field.
    fName = stream.readString();
    fFrameDimContainer->LoadFromStream(stream);
    fCoreDiamContainer->LoadFromStream(stream);
    fDataMarkerContainer->LoadFromStream(stream);
    fLookupTableContainer->LoadFromStream(stream);
    fTemplateContainer->LoadFromStream(stream);
    if (aVersion >= 2) {
        // doSaveToStream always writes the grids last, so only records older than version 2 lack
        // them.
        fMapGridContainer->LoadFromStream(stream);
    } else {
        // A record of version 1 has no map grids: the standard grid alone.
        const TkMapGridContainer standardOnly;
        fMapGridContainer->Clone(&standardOnly);
    }
}

void TkLogFormat::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    fFrameDimContainer->SaveToStream(stream);
    fCoreDiamContainer->SaveToStream(stream);
    fDataMarkerContainer->SaveToStream(stream);
    fLookupTableContainer->SaveToStream(stream);
    fTemplateContainer->SaveToStream(stream);
    fMapGridContainer->SaveToStream(stream);
}

void TkLogFormat::doLoadFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doLoadFromDB(aDB);
    // The row's key is the identity: whatever identity the record holds (an all-zero one, or
    // another after a copy), the next save must write this same row again.
    const TkGUID rowKey = IDGUID();
    // Kept prepared on the connection: a file's every log format is read through it.
    TkCachedStatement select(
        aDB->SQLiteDB(),
        QStringLiteral("SELECT Data, Version FROM _LogFormats WHERE LogFormatID = @idguid AND "
                       "deleted IS NULL"));
    aDB->BindGUID(*select, QStringLiteral("@idguid"), rowKey);
    // When there is no live row, nothing is read. TkLogFormatContainer turns a false RowFound into
    // a load error.
    fRowFound = select->StepRow();
    if (fRowFound) {
        aDB->ColumnPersistent(*select, 0, this);
        changeIDGUID(rowKey);
    }
}

void TkLogFormat::doSaveToDB(TkDatabase* aDB)
{
    TkDBPersistent::doSaveToDB(aDB);
    TkScopedStatement insert(
        aDB->SQLiteDB(),
        QStringLiteral("INSERT OR REPLACE INTO _LogFormats (LogFormatID, Data, Version, deleted) "
                       "VALUES (@idguid, @data, @version, @deleted)"));
    aDB->BindGUID(*insert, QStringLiteral("@idguid"), IDGUID());
    aDB->BindPersistent(*insert, QStringLiteral("@data"), this);
    insert->BindInt(QStringLiteral("@version"), static_cast<int>(GetVersion()));
    // Writing deleted as NULL makes a row that was marked deleted live again when its log format
    // is saved.
    insert->BindNull(QStringLiteral("@deleted"));
    insert->StepDone();
}

void TkLogFormat::doDeleteFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doDeleteFromDB(aDB);
    // The row is kept and only marked. Loads select rows where deleted IS NULL, so the row no
    // longer appears.
    TkScopedStatement update(
        aDB->SQLiteDB(),
        QStringLiteral("UPDATE _LogFormats SET deleted = 1 WHERE LogFormatID = @LogFormatID;"));
    aDB->BindGUID(*update, QStringLiteral("@LogFormatID"), IDGUID());
    update->StepDone();
}
