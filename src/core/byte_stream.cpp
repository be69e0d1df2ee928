#include "core/byte_stream.h"

#include "core/ek_exception.h"

#include <algorithm>
#include <bit>

namespace {
// Copies the few bytes of a short text in words, in line. The texts of records are mostly a
// few dozen bytes, for which a call of the library's general copy costs several times the
// copy itself (on the build machine the calls took a quarter of loading a central file).
inline void copyShort(char* aTo, const char* aFrom, std::size_t aBytes)
{
    std::size_t i = 0;
    for (; i + 8 <= aBytes; i += 8) {
        quint64 word;
        std::memcpy(&word, aFrom + i, 8);
        std::memcpy(aTo + i, &word, 8);
    }
    for (; i < aBytes; ++i)
        aTo[i] = aFrom[i];
}

constexpr std::size_t kShortCopyBytes = 64;
} // namespace

void ByteWriter::writeDouble(double value)
{
    writeU64(std::bit_cast<quint64>(value));
}

void ByteWriter::writeGuid(const TkGUID& guid)
{
    kGuidToBytes(guid, grow(16));
}

void ByteWriter::writeString(const QString& text)
{
    const qsizetype count = text.size();
    if (count > std::numeric_limits<qint32>::max())
        throw EkPersistent(QStringLiteral("String too long to store"));
    writeI32(static_cast<qint32>(count));
    if (count == 0)
        return;
    char* const start = grow(2 * count);
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(start, units, 2 * static_cast<std::size_t>(count));
    } else {
        auto* out = reinterpret_cast<unsigned char*>(start);
        for (qsizetype i = 0; i < count; ++i) {
            out[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
            out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
        }
    }
}

void ByteReader::seek(qsizetype position)
{
    if (position < 0 || position > fData.size())
        raiseReadError();
    fPos = position;
}

void ByteReader::raiseReadError()
{
    throw EkPersistent(QStringLiteral("Stream read error"));
}

QByteArray ByteReader::readBytes(qsizetype count)
{
    require(count);
    // Always a copy of its own: the bytes read may be a view of a buffer that ends with the
    // read (a column of a row being stepped).
    QByteArray result(fData.constData() + fPos, count);
    fPos += count;
    return result;
}

void ByteReader::readBytes(char* out, qsizetype count)
{
    require(count);
    std::memcpy(out, fData.constData() + fPos, static_cast<std::size_t>(count));
    fPos += count;
}

double ByteReader::readDouble()
{
    return std::bit_cast<double>(readU64());
}

TkGUID ByteReader::readGuid()
{
    require(16);
    const TkGUID guid = kGuidFromBytes(fData.constData() + fPos);
    fPos += 16;
    return guid;
}

QString ByteReader::readString()
{
    const qint32 count = readI32();
    if (count <= 0)
        return {};
    require(2 * static_cast<qsizetype>(count));
    QString text(count, Qt::Uninitialized);
    auto* units = reinterpret_cast<char16_t*>(text.data());
    if constexpr (std::endian::native == std::endian::little) {
        // The stored units are already in the host's order.
        const std::size_t bytes = 2 * static_cast<std::size_t>(count);
        if (bytes <= kShortCopyBytes)
            copyShort(reinterpret_cast<char*>(units), fData.constData() + fPos, bytes);
        else
            std::memcpy(units, fData.constData() + fPos, bytes);
    } else {
        const auto* in = reinterpret_cast<const unsigned char*>(fData.constData() + fPos);
        for (qint32 i = 0; i < count; ++i)
            units[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    }
    fPos += 2 * static_cast<qsizetype>(count);
    return text;
}

qint32 ByteReader::readCount(qsizetype minItemBytes)
{
    const qint32 count = readI32();
    if (count <= 0)
        return 0;
    if (minItemBytes > 0 && static_cast<qsizetype>(count) > remaining() / minItemBytes)
        raiseReadError();
    return count;
}

QString kCleanStringSpecialChars(QString text)
{
    // Most texts hold no such unit: they are handed back as they are, moved, so that a
    // text just read costs neither a copy nor a change of its share count.
    // The lowest unit is looked for without stopping early, which the compiler turns into
    // a few wide comparisons for the short texts of records.
    const char16_t* const units = reinterpret_cast<const char16_t*>(text.constData());
    char16_t lowest = 0xFFFF;
    for (qsizetype i = 0; i < text.size(); ++i)
        lowest = std::min(lowest, units[i]);
    if (lowest >= 32)
        return text;
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= 32)
            result.append(c);
    }
    return result;
}
