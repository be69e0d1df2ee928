// The record stream reader: one input is one record, read by a log-format container
// (the body of a container stream) or, when it starts with a log format's class GUID,
// by a log format. A record that loads must save to a record that loads again to the
// same bytes, and no record may make memory grow far beyond its size.
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "core/guid.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <memory>

namespace {

template <typename T> void checkRecord(const QByteArray& aInput, const fuzz::MemoryWatch& aMemory)
{
    T first;
    try {
        first.LoadFromBytes(aInput);
    } catch (const EkException&) {
        aMemory.check();
        return;
    }
    aMemory.check();
    const QByteArray saved = first.SaveToBytes();
    T second;
    try {
        second.LoadFromBytes(saved);
    } catch (const EkException& e) {
        fuzz::fail("a record that loads saves to a record that loads", e.message());
    }
    const QByteArray again = second.SaveToBytes();
    fuzz::check(again == saved, "a record that loads saves and reloads to the same content",
                fuzz::describeDifference({saved}, {again}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::MemoryWatch memory(size);
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QByteArray logFormatClass = kGuidToBytes(TkLogFormat::recordInfo().classGUID);
    if (input.startsWith(logFormatClass))
        checkRecord<TkLogFormat>(input, memory);
    else
        checkRecord<TkLogFormatContainer>(input, memory);
    return 0;
}
