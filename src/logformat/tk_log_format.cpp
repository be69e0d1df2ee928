#include "logformat/tk_log_format.h"

TkLogFormat::TkLogFormat()
{
    fFrameDimContainer = std::make_unique<TkFrameDimContainer>(this);
    fCoreDiamContainer = std::make_unique<TkCoreDiamContainer>(this);
    fDataMarkerContainer = std::make_unique<TkDataMarkerContainer>(this);
    fLookupTableContainer = std::make_unique<TkLookupTableContainer>(this);
    fTemplateContainer = std::make_unique<TkTemplateContainer>(this);
    // map grids: the map-grid container, made by its own constructor (no owner), holding
    // the standard grid.
}

TkLogFormat::~TkLogFormat()
{
    // map grids: freed first.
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
    if (!aLogFormat || aLogFormat == this)
        return;
    BlockTransmit([&] {
        fFrameDimContainer->CloneFrameDimsByGUID(aLogFormat->FrameDimContainer()->Frames());
        fCoreDiamContainer->CloneCoreDiamsByGUID(aLogFormat->CoreDiamContainer()->CoreDiams());
        fDataMarkerContainer->CloneDataMarkersByGuid(
            aLogFormat->DataMarkerContainer()->DataMarkers());
        fLookupTableContainer->CloneTablesByGUID(aLogFormat->LookupTableContainer()->Tables());
        fTemplateContainer->CloneTemplatesByGUID(aLogFormat->TemplateContainer()->Templates());
        // map grids: fMapGridContainer->CloneByGUID(aLogFormat's map grids).
    });
}

void TkLogFormat::RemoveDuplicates(const TkSwitchDataMarkerProc& aSwitchDataMarkerProc)
{
    fDataMarkerContainer->RemoveDuplicates(aSwitchDataMarkerProc);
    fLookupTableContainer->RemoveDuplicates();
}

void TkLogFormat::ChangeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID)
{
    if (!aDataMarker)
        return;
    for (TkTemplate* aTemplate : fTemplateContainer->Templates())
        if (aTemplate->DataMarker() == aDataMarker)
            aTemplate->setDataMarkerGUID(aNewIDGUID);
    aDataMarker->changeIDGUID(aNewIDGUID);
}

void TkLogFormat::ChangeLookupTableIDGUID(TkLookupTable* aLookupTable, const TkGUID& aNewIDGUID)
{
    if (!aLookupTable)
        return;
    for (TkTemplate* aTemplate : fTemplateContainer->Templates())
        for (TkTemplateColumn* column : aTemplate->Columns())
            if (column->LookupTable() == aLookupTable)
                column->setLookupTableGUID(aNewIDGUID);
    aLookupTable->changeIDGUID(aNewIDGUID);
}

// Markers and tables are read before the templates that link to them.
void TkLogFormat::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    fName = stream.readString();
    fFrameDimContainer->LoadFromStream(stream);
    fCoreDiamContainer->LoadFromStream(stream);
    fDataMarkerContainer->LoadFromStream(stream);
    fLookupTableContainer->LoadFromStream(stream);
    fTemplateContainer->LoadFromStream(stream);
    if (aVersion >= 2) {
        // map grids: fMapGridContainer->LoadFromStream(stream); a record of version 1 keeps
        // the standard grid alone.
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
    // map grids: fMapGridContainer->SaveToStream(stream);
}
