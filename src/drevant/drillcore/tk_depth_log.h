/*
 * Declares two persistent record types: an entry holding one depth, and a log that owns its
 * entries through unique_ptr. Because entries sit behind unique_ptr, pointers from addEntry and
 * Entry stay valid as the vector grows, until a load clears the list or the log is destroyed.
 */
#pragma once
// The depth log of old project files: read and dropped, never written with content.
#include "core/tk_persistent.h"

#include <memory>
#include <vector>

class TkDepthLogEntry : public TkPersistent {
    TK_RECORD_INFO("{58D8B4B5-AF3B-47A6-9482-4C76ADA13B7B}", 1, "TkDepthLogEntry")

public:
    double Depth() const { return fDepth; }

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    // Writes nothing.
    void doSaveToStream(ByteWriter& stream) const override;

private:
    // Stays 0 until a load reads it.
    double fDepth = 0.0;
};

class TkDepthLog : public TkPersistent {
    TK_RECORD_INFO("{15D503D9-5270-442F-9CF1-886A71F168DD}", 1, "TkDepthLog")

public:
    TkDepthLogEntry* addEntry();
    int Count() const { return static_cast<int>(fEntries.size()); }
    TkDepthLogEntry* Entry(int aIdx) const;

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    // Writes nothing.
    void doSaveToStream(ByteWriter& stream) const override;

private:
    // A load clears this, which invalidates every pointer handed out before.
    std::vector<std::unique_ptr<TkDepthLogEntry>> fEntries;
};
