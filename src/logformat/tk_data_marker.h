#pragma once
// Data markers: named, coloured kinds of logged data, each of one of eight data types,
// and the ordered list of them that a log format owns. Every template is tied to one
// marker; items logged in a Drevant project find their marker by its identity.
#include "core/tk_persistent.h"
#include "logformat/tk_owning_list.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TkLogFormat;

class TkDataMarker : public TkPersistent {
    TK_RECORD_INFO("{A8911A9A-6E2B-4722-8DC9-4D57DB952561}", 2, "TkDataMarker")

public:
    // 1 Free, 2 Point, 3 Structure, 4 Continuous Interval, 5 Discrete Interval,
    // 6 Core Block, 7 Segment, 8 Spacer. Records may hold other values; they are kept.
    using TkDataType = quint8;

    TkDataMarker() = default;

    // "Free" ... "Spacer"; "Unknown datatype" for any other value.
    static QString DataTypeToString(TkDataType aDataType);

    const QString& Name() const { return fName; }
    void setName(const QString& Value);
    // Set once, when the marker is added or loaded.
    TkDataType DataType() const { return fDataType; }
    // 0x00BBGGRR; templates of the marker take this colour.
    quint32 Color() const { return fColor; }
    void setColor(quint32 Value);
    bool Visible() const { return fVisible; }
    void setVisible(bool Value);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkDataMarkerContainer;

    QString fName;
    TkDataType fDataType = 0;
    quint32 fColor = 0;
    bool fVisible = false;
};

// Called with (duplicate, kept) for every marker that duplicate removal drops, before it
// is dropped, so that an owner can move its own references over.
using TkSwitchDataMarkerProc = std::function<void(TkDataMarker*, TkDataMarker*)>;

class TkDataMarkerContainer : public TkPersistent {
    TK_RECORD_INFO("{A0126DDE-ED61-4077-9DF2-DEAF735685EC}", 1, "TkDataMarkerContainer")

public:
    explicit TkDataMarkerContainer(TkLogFormat* aLogFormat = nullptr);

    TkLogFormat* LogFormat() const { return fLogFormat; }

    int Count() const { return fDataMarkers.Count(); }
    TkDataMarker* DataMarker(int index) const { return fDataMarkers.at(index); }
    std::vector<TkDataMarker*> DataMarkers() const { return fDataMarkers.pointers(); }
    int IndexOf(const TkDataMarker* aDataMarker) const { return fDataMarkers.IndexOf(aDataMarker); }

    // Appends a new marker with a new identity, black and not visible. The type is not
    // checked.
    TkDataMarker* AddDataMarker(const QString& aName, TkDataMarker::TkDataType aDataType);
    // Appends a copy (same identity and values) unless a marker of that identity is here.
    void CloneDataMarkerByGUID(const TkDataMarker* aDataMarker);
    void CloneDataMarkersByGuid(const std::vector<TkDataMarker*>& aDataMarkers);
    // The LAST marker of that identity.
    bool FindByIDGUID(const TkGUID& aGUID, TkDataMarker*& aDataMarker) const;
    void MoveDataMarkerDown(TkDataMarker* aDataMarker);
    void MoveDataMarkerUp(TkDataMarker* aDataMarker);
    // Removes and frees the templates of the marker, then the marker; its former index, or
    // -1 (nothing removed or freed) when the marker is not in this container.
    int RemoveDataMarker(TkDataMarker* aDataMarker);
    // Collapses markers of equal name and data type into the earliest of them; see the
    // implementation for the exact rules.
    void RemoveDuplicates(const TkSwitchDataMarkerProc& aSwitchDataMarkerProc);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkDataMarker* addDataMarker();

    TkLogFormat* fLogFormat;
    TkOwningList<TkDataMarker> fDataMarkers;
};
