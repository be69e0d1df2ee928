#pragma once
// The ordered log formats of one ".LogFormats" file (one row each), or of a record in the
// older model file when the container has no database.
#include "core/tk_db_persistent.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_owning_list.h"

class TkDatabase;

class TkLogFormatContainer : public TkDBPersistent {
    TK_RECORD_INFO("{0BD005FC-21D5-4C0F-84E7-F49DA825EAD6}", 1, "TkLogFormatContainer")

public:
    // aDatabase is the file the container belongs to (not owned), or nullptr.
    explicit TkLogFormatContainer(TkDatabase* aDatabase = nullptr);
    ~TkLogFormatContainer() override;

    TkDatabase* Database() const { return fDatabase; }
    int Count() const { return fLogFormats.Count(); }
    TkLogFormat* LogFormat(int aIndex) const { return fLogFormats.at(aIndex); }
    std::vector<TkLogFormat*> LogFormats() const { return fLogFormats.pointers(); }
    int IndexOf(const TkLogFormat* aLogFormat) const { return fLogFormats.IndexOf(aLogFormat); }

    // A new log format with the name, a new identity, empty containers and the standard grid.
    TkLogFormat* AddLogFormat(const QString& aName);
    // A copy of aLogFormat through its record: same identity, name and element identities.
    TkLogFormat* CopyLogFormat(const TkLogFormat* aLogFormat);
    // Merges every log format of aSource into the one of equal identity, or appends a copy.
    void Include(const TkLogFormatContainer* aSource);

    int FindIndexOfGUID(const TkGUID& aGUID) const;
    bool FindByGUID(const TkGUID& aGUID, TkLogFormat*& aLogFormat) const;

    // Moves without a neighbour, and moves of a log format not in the list, do nothing.
    void MoveLogFormatDown(TkLogFormat* aLogFormat);
    void MoveLogFormatUp(TkLogFormat* aLogFormat);
    // Marks the log format's row deleted in the file at once, then frees it. Returns its
    // former index, or -1 (and frees nothing) when it is not in the list.
    int RemoveLogFormat(TkLogFormat* aLogFormat);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;

private:
    TkLogFormat* addLogFormat();

    TkOwningList<TkLogFormat> fLogFormats;
    TkDatabase* fDatabase;
};
