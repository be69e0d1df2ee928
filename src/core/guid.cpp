#include "core/guid.h"

#include <QRandomGenerator>
#include <QtGlobal>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <random>
#include <type_traits>

namespace {
// On a little-endian host QUuid's own memory (Data1, Data2, Data3 in host order, then
// Data4) is the Windows layout byte for byte.
constexpr bool kHostLayoutIsWindowsLayout =
    std::endian::native == std::endian::little && sizeof(TkGUID) == 16 &&
    std::is_trivially_copyable_v<TkGUID> && offsetof(TkGUID, data2) == 4 &&
    offsetof(TkGUID, data3) == 6 && offsetof(TkGUID, data4) == 8;
} // namespace

void kGuidToBytes(const TkGUID& guid, char out[16])
{
    if constexpr (kHostLayoutIsWindowsLayout) {
        std::memcpy(out, &guid, 16);
        return;
    }
    const quint32 d1 = guid.data1;
    out[0] = static_cast<char>(d1 & 0xFF);
    out[1] = static_cast<char>((d1 >> 8) & 0xFF);
    out[2] = static_cast<char>((d1 >> 16) & 0xFF);
    out[3] = static_cast<char>((d1 >> 24) & 0xFF);
    out[4] = static_cast<char>(guid.data2 & 0xFF);
    out[5] = static_cast<char>((guid.data2 >> 8) & 0xFF);
    out[6] = static_cast<char>(guid.data3 & 0xFF);
    out[7] = static_cast<char>((guid.data3 >> 8) & 0xFF);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = static_cast<char>(guid.data4[i]);
}

QByteArray kGuidToBytes(const TkGUID& guid)
{
    QByteArray result(16, Qt::Uninitialized);
    kGuidToBytes(guid, result.data());
    return result;
}

TkGUID kGuidFromBytes(const char bytes[16])
{
    if constexpr (kHostLayoutIsWindowsLayout) {
        TkGUID guid;
        std::memcpy(static_cast<void*>(&guid), bytes, 16);
        return guid;
    }
    const auto b = [bytes](int i) {
        return static_cast<quint32>(static_cast<unsigned char>(bytes[i]));
    };
    const uint d1 = b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
    const auto d2 = static_cast<ushort>(b(4) | (b(5) << 8));
    const auto d3 = static_cast<ushort>(b(6) | (b(7) << 8));
    return TkGUID(d1, d2, d3, static_cast<uchar>(b(8)), static_cast<uchar>(b(9)),
                  static_cast<uchar>(b(10)), static_cast<uchar>(b(11)), static_cast<uchar>(b(12)),
                  static_cast<uchar>(b(13)), static_cast<uchar>(b(14)), static_cast<uchar>(b(15)));
}

TkGUID kGuid(const char* text)
{
    const TkGUID guid = TkGUID::fromString(QLatin1StringView(text));
    if (guid.isNull() && QByteArray(text) != "{00000000-0000-0000-0000-000000000000}")
        qFatal("malformed GUID constant %s", text);
    return guid;
}

namespace {

// The generator of kNewGuid on the calling thread, seeded from the system's random source.
std::mt19937_64& guidGenerator()
{
    thread_local std::mt19937_64 random = [] {
        std::array<quint32, 16> seed{};
        QRandomGenerator::system()->fillRange(seed.data(), static_cast<qsizetype>(seed.size()));
        std::seed_seq sequence(seed.begin(), seed.end());
        return std::mt19937_64(sequence);
    }();
    return random;
}

} // namespace

TkGUID kNewGuid()
{
    // A random (version 4) GUID from a generator of the calling thread, seeded from the
    // system's random source: identities must not repeat, but they guard nothing, and
    // loading a file may make tens of thousands of them (values stored without one), where
    // asking the system's source, or the process's shared generator and its lock, for each
    // costs a good part of the load.
    std::mt19937_64& random = guidGenerator();
    const quint64 high = random();
    const quint64 low = random();
    const auto byte = [](quint64 v, int i) { return static_cast<uchar>((v >> (8 * i)) & 0xFF); };
    return TkGUID(static_cast<uint>(high >> 32), static_cast<ushort>((high >> 16) & 0xFFFF),
                  static_cast<ushort>((high & 0x0FFF) | 0x4000),
                  static_cast<uchar>((byte(low, 7) & 0x3F) | 0x80), byte(low, 6), byte(low, 5),
                  byte(low, 4), byte(low, 3), byte(low, 2), byte(low, 1), byte(low, 0));
}

void kSeedNewGuidsForTests(quint64 aSeed)
{
    guidGenerator().seed(aSeed);
}

QString kGuidToString(const TkGUID& guid)
{
    return guid.toString(QUuid::WithBraces).toUpper();
}
