#pragma once
// Little-endian reading and writing of records. Records are built and parsed in
// memory; a reader never reads past its end and refuses a count whose items could
// not fit in what remains before anything is allocated.
#include "core/guid.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

class ByteWriter {
public:
    // Takes the bytes a writer hands on (see the constructor with a drain).
    using Drain = std::function<void(const char* aBytes, qsizetype aCount)>;

    ByteWriter() = default;
    // A writer that hands what it holds to aDrain whenever its buffer of aChunk bytes is full,
    // and goes on from an empty buffer: a long stream is taken in piece by piece (hashed, say)
    // without ever being held whole. drain() hands on the rest. Such a writer holds only what
    // it has not handed on yet (data(), size()).
    ByteWriter(Drain aDrain, qsizetype aChunk) : fDrain(std::move(aDrain))
    {
        fData.resize(std::max<qsizetype>(aChunk, 1));
    }
    // Hands what the writer holds to its drain and starts again from nothing; nothing without a
    // drain.
    void drain()
    {
        if (fDrain && fSize > 0)
            fDrain(fData.constData(), fSize);
        fSize = 0;
    }

    const QByteArray& data() const
    {
        trim();
        return fData;
    }
    QByteArray takeData()
    {
        trim();
        fSize = 0;
        return std::move(fData);
    }
    qsizetype size() const { return fSize; }
    // The bytes written, valid until the next write.
    const char* constData() const { return fData.constData(); }
    // Starts again from nothing, keeping the buffer for the next record.
    void rewind() { fSize = 0; }
    void clear()
    {
        fData.clear();
        fSize = 0;
    }
    void reserve(qsizetype bytes)
    {
        if (bytes > fData.size())
            fData.resize(bytes);
    }

    void writeBytes(const char* bytes, qsizetype count)
    {
        if (count > 0)
            std::memcpy(grow(count), bytes, static_cast<std::size_t>(count));
    }
    void writeBytes(const QByteArray& bytes) { writeBytes(bytes.constData(), bytes.size()); }
    void writeU8(quint8 value) { *grow(1) = static_cast<char>(value); }
    void writeBool(bool value) { writeU8(value ? 1 : 0); }
    void writeU16(quint16 value) { writeLE(value); }
    void writeI16(qint16 value) { writeLE(static_cast<quint16>(value)); }
    void writeU32(quint32 value) { writeLE(value); }
    void writeI32(qint32 value) { writeLE(static_cast<quint32>(value)); }
    void writeU64(quint64 value) { writeLE(value); }
    void writeI64(qint64 value) { writeLE(static_cast<quint64>(value)); }
    void writeDouble(double value);
    void writeGuid(const TkGUID& guid);
    // i32 count of UTF-16 code units, then the units little-endian.
    void writeString(const QString& text);

private:
    // Extends the data by count bytes and returns where they start. The buffer runs ahead
    // of the data written (fSize) and at least doubles each time it runs out, so a record
    // of many small fields is neither copied over and over nor resized field by field.
    char* grow(qsizetype count)
    {
        qsizetype start = fSize;
        if (start + count > fData.size()) [[unlikely]] {
            if (fDrain) {
                drain();
                start = 0;
            }
            if (start + count > fData.size())
                fData.resize(std::max(start + count, 2 * fData.size() + 256));
        }
        fSize = start + count;
        return fData.data() + start;
    }
    // Cuts the buffer back to the data written.
    void trim() const
    {
        if (fData.size() != fSize)
            fData.resize(fSize);
    }

    template <typename T> void writeLE(T value)
    {
        char* out = grow(sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i)
            out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    mutable QByteArray fData;
    qsizetype fSize = 0;
    Drain fDrain;
};

class ByteReader {
public:
    // The reader shares the bytes (QByteArray is implicitly shared); it may be given a view
    // (QByteArray::fromRawData) of bytes that outlive it: nothing it hands out refers to them.
    explicit ByteReader(const QByteArray& data) : fData(data) {}

    qsizetype position() const { return fPos; }
    void seek(qsizetype position);
    qsizetype size() const { return fData.size(); }
    qsizetype remaining() const { return fData.size() - fPos; }
    bool atEnd() const { return fPos >= fData.size(); }

    // Raises EkPersistent "Stream read error" when fewer than count bytes remain.
    void require(qsizetype count) const
    {
        if (count < 0 || count > remaining()) [[unlikely]]
            raiseReadError();
    }

    QByteArray readBytes(qsizetype count);
    void readBytes(char* out, qsizetype count);
    quint8 readU8()
    {
        require(1);
        return static_cast<quint8>(fData.constData()[fPos++]);
    }
    bool readBool() { return readU8() != 0; }
    quint16 readU16() { return readLE<quint16>(); }
    qint16 readI16() { return static_cast<qint16>(readLE<quint16>()); }
    quint32 readU32() { return readLE<quint32>(); }
    qint32 readI32() { return static_cast<qint32>(readLE<quint32>()); }
    quint64 readU64() { return readLE<quint64>(); }
    qint64 readI64() { return static_cast<qint64>(readLE<quint64>()); }
    double readDouble();
    TkGUID readGuid();
    // A count of 0 or less is the empty string and consumes only the count.
    QString readString();
    // Reads past a string as readString reads it, with the same checks, making no text.
    void skipString()
    {
        const qint32 count = readI32();
        if (count <= 0)
            return;
        require(2 * static_cast<qsizetype>(count));
        fPos += 2 * static_cast<qsizetype>(count);
    }
    // An i32 list count; negative counts read as 0. A count whose items, each at least
    // minItemBytes long, cannot fit in what remains raises before anything is allocated.
    qint32 readCount(qsizetype minItemBytes);

private:
    [[noreturn]] static void raiseReadError();

    template <typename T> T readLE()
    {
        require(sizeof(T));
        T value = 0;
        const char* const p = fData.constData() + fPos;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&value, p, sizeof(T));
        } else {
            const auto* bytes = reinterpret_cast<const unsigned char*>(p);
            for (std::size_t i = 0; i < sizeof(T); ++i)
                value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
        }
        fPos += static_cast<qsizetype>(sizeof(T));
        return value;
    }

    QByteArray fData;
    qsizetype fPos = 0;
};

// The record string routines under their traditional names.
inline void WriteString(ByteWriter& stream, const QString& text)
{
    stream.writeString(text);
}
inline void ReadString(ByteReader& stream, QString& text)
{
    text = stream.readString();
}

// The text without the UTF-16 code units below 32 (the text itself when it holds none).
QString kCleanStringSpecialChars(QString text);
