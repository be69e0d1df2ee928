#pragma once
// A log format: the complete set of definitions a logger works with on one project, a name
// and its element containers (frames, core diameters, data markers, lookup tables,
// templates and map grids). Elements are identified by identity GUID throughout: merging
// adds what is missing by identity and merges templates of equal identity; copying keeps
// every identity.
#include "core/tk_db_persistent.h"
#include "logformat/tk_core_diam.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template.h"

#include <QString>

#include <memory>

// Stored as one row of the table _LogFormats: its identity as the key, its whole record as
// the data.
class TkLogFormat : public TkDBPersistent {
    TK_RECORD_INFO("{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}", 2, "TkLogFormat")

public:
    // Makes the containers in the order frames, core diameters, data markers, lookup
    // tables, templates (which take the lookup tables), map grids.
    TkLogFormat();
    // Frees them in the reverse order.
    ~TkLogFormat() override;

    const QString& Name() const { return fName; }
    void setName(const QString& Value);
    // Sets the identity; no notification.
    void setIDGUID(const TkGUID& aGUID) { changeIDGUID(aGUID); }

    TkFrameDimContainer* FrameDimContainer() const { return fFrameDimContainer.get(); }
    TkCoreDiamContainer* CoreDiamContainer() const { return fCoreDiamContainer.get(); }
    TkDataMarkerContainer* DataMarkerContainer() const { return fDataMarkerContainer.get(); }
    TkTemplateContainer* TemplateContainer() const { return fTemplateContainer.get(); }
    TkLookupTableContainer* LookupTableContainer() const { return fLookupTableContainer.get(); }
    TkMapGridContainer* MapGridContainer() const { return fMapGridContainer.get(); }

    // Merges aLogFormat into this one: the elements whose identity is missing are copied
    // (markers and tables before the templates that link to them), templates of equal
    // identity are merged. The name stays.
    void Include(const TkLogFormat* aLogFormat);
    // Whether the last LoadFromDB found the row of the log format's identity (it loads
    // nothing otherwise).
    bool RowFound() const { return fRowFound; }
    // Collapses duplicate data markers (same name and type), then same-named lookup tables.
    void RemoveDuplicates(const TkSwitchDataMarkerProc& aSwitchDataMarkerProc);
    // Gives the marker a new identity and every template of it the new marker identity; no
    // notification.
    void ChangeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aNewIDGUID);
    // Gives the table a new identity and every column of it the new table identity; no
    // notification.
    void ChangeLookupTableIDGUID(TkLookupTable* aLookupTable, const TkGUID& aNewIDGUID);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    friend class TkLogFormatContainer;

    QString fName;
    // Whether the last doLoadFromDB found the row of the identity.
    bool fRowFound = false;
    std::unique_ptr<TkFrameDimContainer> fFrameDimContainer;
    std::unique_ptr<TkCoreDiamContainer> fCoreDiamContainer;
    std::unique_ptr<TkDataMarkerContainer> fDataMarkerContainer;
    std::unique_ptr<TkTemplateContainer> fTemplateContainer;
    std::unique_ptr<TkLookupTableContainer> fLookupTableContainer;
    std::unique_ptr<TkMapGridContainer> fMapGridContainer;
};
