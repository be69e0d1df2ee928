#include "logformat/tk_log_format_container.h"

#include "core/ek_exception.h"
#include "core/tk_database.h"

namespace {
// The smallest log-format record any accepted version can hold: a version-1 record (it has no
// map grids) with an empty name and five empty containers, each an envelope and a count.
constexpr qsizetype kMinContainerRecordBytes = 36 + 4;
constexpr qsizetype kMinLogFormatRecordBytes = 36 + 4 + 5 * kMinContainerRecordBytes;
} // namespace

TkLogFormatContainer::TkLogFormatContainer(TkDatabase* aDatabase) : fDatabase(aDatabase) {}

TkLogFormatContainer::~TkLogFormatContainer()
{
    fLogFormats.clear();
}

TkLogFormat* TkLogFormatContainer::addLogFormat()
{
    return fLogFormats.append(std::make_unique<TkLogFormat>());
}

TkLogFormat* TkLogFormatContainer::AddLogFormat(const QString& aName)
{
    TkLogFormat* logFormat = nullptr;
    BlockTransmit([&] {
        logFormat = addLogFormat();
        logFormat->setName(aName);
        logFormat->MakeNewIDGUID();
    });
    return logFormat;
}

TkLogFormat* TkLogFormatContainer::CopyLogFormat(const TkLogFormat* aLogFormat)
{
    TkLogFormat* copy = nullptr;
    BlockTransmit([&] {
        auto made = std::make_unique<TkLogFormat>();
        aLogFormat->CopyTo(made.get(), false);
        copy = fLogFormats.append(std::move(made));
    });
    return copy;
}

void TkLogFormatContainer::Include(const TkLogFormatContainer* aSource)
{
    if (!aSource || aSource == this)
        return;
    for (TkLogFormat* source : aSource->LogFormats()) {
        TkLogFormat* target = nullptr;
        if (FindByGUID(source->IDGUID(), target))
            target->Include(source);
        else
            CopyLogFormat(source);
    }
}

int TkLogFormatContainer::FindIndexOfGUID(const TkGUID& aGUID) const
{
    for (int i = 0; i < fLogFormats.Count(); ++i) {
        if (fLogFormats.at(i)->IDGUID() == aGUID)
            return i;
    }
    return -1;
}

bool TkLogFormatContainer::FindByGUID(const TkGUID& aGUID, TkLogFormat*& aLogFormat) const
{
    aLogFormat = fLogFormats.at(FindIndexOfGUID(aGUID));
    return aLogFormat != nullptr;
}

void TkLogFormatContainer::MoveLogFormatDown(TkLogFormat* aLogFormat)
{
    const int index = IndexOf(aLogFormat);
    if (index < 0 || index + 1 >= Count())
        return;
    BlockTransmit([&] { fLogFormats.exchange(index, index + 1); });
}

void TkLogFormatContainer::MoveLogFormatUp(TkLogFormat* aLogFormat)
{
    const int index = IndexOf(aLogFormat);
    if (index <= 0)
        return;
    BlockTransmit([&] { fLogFormats.exchange(index, index - 1); });
}

int TkLogFormatContainer::RemoveLogFormat(TkLogFormat* aLogFormat)
{
    const int index = IndexOf(aLogFormat);
    if (index < 0)
        return -1;
    BlockTransmit([&] {
        if (fDatabase)
            aLogFormat->DeleteFromDB(fDatabase);
        fLogFormats.remove(aLogFormat);
    });
    return index;
}

// Everything is read into a list of its own first: a load that fails leaves the log
// formats as they were.
void TkLogFormatContainer::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    TkOwningList<TkLogFormat> loaded;
    const qint32 count = stream.readCount(kMinLogFormatRecordBytes);
    loaded.reserve(count);
    const TkSwitchDataMarkerProc switchNothing = [](TkDataMarker*, TkDataMarker*) {};
    for (qint32 i = 0; i < count; ++i) {
        TkLogFormat* logFormat = loaded.append(std::make_unique<TkLogFormat>());
        logFormat->LoadFromStream(stream);
        logFormat->RemoveDuplicates(switchNothing);
    }
    fLogFormats.swap(loaded);
}

void TkLogFormatContainer::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(static_cast<qint32>(fLogFormats.Count()));
    for (const auto& logFormat : fLogFormats)
        logFormat->SaveToStream(stream);
}

// Every row the key query lists must be read whole: a key that is not a GUID, or a row the
// keyed read then does not find, makes the file a damaged one. Showing such a log format
// empty or without its identity would let the next save write it over the real row, or
// beside it under the zero GUID.
void TkLogFormatContainer::doLoadFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doLoadFromDB(aDB);
    TkOwningList<TkLogFormat> loaded;
    {
        // Rows that tie on RowOrder (it is never written) come in the order they were saved.
        TkScopedStatement select(aDB->SQLiteDB(),
                                 QStringLiteral("Select LogFormatID FROM _LogFormats WHERE "
                                                "deleted IS NULL ORDER BY RowOrder, rowid"));
        while (select->StepRow()) {
            const TkGUID key = aDB->ColumnKeyGUID(*select, 0, QStringLiteral("_LogFormats"));
            TkLogFormat* logFormat = loaded.append(std::make_unique<TkLogFormat>());
            logFormat->setIDGUID(key);
        }
    }
    for (const auto& logFormat : loaded) {
        logFormat->LoadFromDB(aDB);
        if (!logFormat->fRowFound)
            throw EkPersistent(QStringLiteral("Error opening file."),
                               QStringLiteral("The row of log format %1 cannot be read.")
                                   .arg(kGuidToString(logFormat->IDGUID())));
    }
    fLogFormats.swap(loaded);
}

void TkLogFormatContainer::doSaveToDB(TkDatabase* aDB)
{
    TkDBPersistent::doSaveToDB(aDB);
    for (const auto& logFormat : fLogFormats)
        logFormat->SaveToDB(aDB);
}
