/*
 * Loads a depth log by clearing the list, reading a count, and creating one entry per count, each
 * of which reads its own depth. Saving writes nothing for either type.
 */
#include "drevant/drillcore/tk_depth_log.h"

#include "drevant/images/tk_image_frames.h"

void TkDepthLogEntry::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fDepth = stream.readDouble();
}

void TkDepthLogEntry::doSaveToStream(ByteWriter& /*stream*/) const {}

TkDepthLogEntry* TkDepthLog::addEntry()
{
    fEntries.push_back(std::make_unique<TkDepthLogEntry>());
    return fEntries.back().get();
}

TkDepthLogEntry* TkDepthLog::Entry(int aIdx) const
{
    // aIdx is checked against Count before the cast to size_t, where a negative index would
    // otherwise wrap to a huge value.
    kCheckListIndex(aIdx, Count());
    return fEntries[static_cast<std::size_t>(aIdx)].get();
}

void TkDepthLog::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // The list is cleared first, so a second load replaces the entries instead of appending to
    // them.
    fEntries.clear();
    // Each entry: class GUID, version, identity and an 8-byte depth.
    const qint32 count = stream.readCount(44);
    for (qint32 i = 0; i < count; ++i)
        addEntry()->LoadFromStream(stream);
}

void TkDepthLog::doSaveToStream(ByteWriter& /*stream*/) const {}
