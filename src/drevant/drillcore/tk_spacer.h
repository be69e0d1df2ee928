#pragma once
// Spacers: stretches of core that are not in the tray (lost in drilling or taken out), shown
// by a spacer block on a photograph and given a length. In the depth passes a spacer advances
// the running depth by its length, in the RQD passes it closes a group of solid segments, and
// in the statistics its length is assigned core loss. The project's spacer log owns them and
// keeps their rows in the Spacers table.
#include "core/tk_db_persistent.h"
#include "drevant/drillcore/tk_core_interval.h"
#include "drevant/drillcore/tk_core_interval_log.h"

#include <memory>
#include <vector>

class TkDVProjectContext;
class TkSpacerLog;

class TkSpacer : public TkCoreInterval {
    TK_RECORD_INFO("{E327C917-EF6A-4A61-8CAE-EFB9F6E12936}", 2, "TkSpacer")

public:
    static constexpr quint32 CURRENT_VERSION = 2;

    explicit TkSpacer(TkCore* aCore);
    ~TkSpacer() override;

    TkSpacerLog* SpacerLog() const { return fSpacerLog; }
    TkIntervalKind IntervalKind() const override { return TkIntervalKind::ikSpacer; }

    const RkFPoint& Position() const { return fPosition; }
    void setPosition(const RkFPoint& aValue);
    double LengthM() const { return fLengthM; }
    // Raises EkException "Spacer length must be a finite number." for NaN or infinity
    // (nothing changed). Nothing is saved.
    void setLengthM(double aValue);
    // The length, 0 where a loaded one is not finite.
    double DepthLengthM() const override;

    // Image, marker, position, place in core order, stamps; one transmission.
    void place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition);
    RkFPoint ImagePosition() const override { return fPosition; }
    // The automatic column value of the spacer's row; empty for types it does not answer.
    QString automaticValue(const TkTemplateColumn* aCol) const;

protected:
    void doBeforeSetImage() override;
    void doAfterSetImage() override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    void doDeleteFromDB(TkDatabase* aDB) override;

private:
    friend class TkSpacerLog;
    template <typename> friend class TkCoreIntervalLog;
    int getRowOrder() const;

    TkSpacerLog* fSpacerLog = nullptr;
    RkFPoint fPosition;
    double fLengthM = 0.0;
    int fSavingRowOrder = -1;
};

class TkSpacerLog : public TkCoreIntervalLog<TkSpacer> {
    TK_RECORD_INFO("{4F17F02A-0C40-41D6-9E14-7E24458A86C1}", 1, "TkSpacerLog")

public:
    explicit TkSpacerLog(TkDVProjectContext* aProject);
    ~TkSpacerLog() override;

    // Raises "List index out of bounds (<index>)" outside the list.
    TkSpacer* Spacer(int aIdx) const { return item(aIdx); }
    std::vector<TkSpacer*> Spacers() const { return items(); }
    int IndexOf(const TkSpacer* aSpacer) const;

    // A new spacer on the core, appended; no identity is made.
    TkSpacer* addSpacer();
    // A new spacer with a new identity, placed and saved; when that fails it is gone again.
    TkSpacer* PlaceSpacer(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
    {
        return placeNew(aDataMarker, aImage, aPosition);
    }
    // Marks the row and frees the spacer; its former index, or -1 (nothing changed) for a
    // spacer not in this log.
    int RemoveSpacer(TkSpacer* aSpacer);
    void RemoveSpacers(const std::vector<TkSpacer*>& aSpacers) { removeEach(aSpacers); }
    bool FindSpacerByGUID(const TkGUID& aGUID, TkSpacer*& aSpacer) const
    {
        return findByGUID(aGUID, aSpacer);
    }
    void AddSpacers(TkDVProjectContext* aMergeProject);

protected:
    TkSpacer* newItem() override { return addSpacer(); }
    const TkItemTable& rowTable() const override;
};
