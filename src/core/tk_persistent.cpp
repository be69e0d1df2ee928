/*
 * Reads and writes an object's record: a head of class GUID, version and identity GUID, then the
 * class's own data from doSaveToStream and doLoadFromStream. Each load runs inside a TransmitBlock
 * and transmits once when it is done. Copy and Clone save the source to bytes and load those bytes
 * into the target. A thread-local counter decides whether a loaded null identity gets a fresh one.
 * File loads read the whole file before parsing, and file saves go through kWriteFileSafely.
 */
#include "core/tk_persistent.h"

#include "core/ek_exception.h"
#include "core/tk_safe_file.h"

#include <QFile>
#include <QHashFunctions>

#include <cstddef>

namespace {

[[noreturn]] void raiseClassMismatch(const QString& aClassName)
{
    throw EkPersistent(QStringLiteral("Error loading class ") + aClassName +
                       QStringLiteral(", Class GUID mismatch."));
}

[[noreturn]] void raiseVersionTooNew(const QString& aClassName)
{
    throw EkVersionTooNew(QStringLiteral("Error loading class ") + aClassName +
                          QStringLiteral(", Version is later than this program can read."));
}

// Set while a copy whose records keep their identities is read on this thread.
thread_local int tKeepingIdentities = 0;

class KeepingIdentities {
public:
    // Only a guard that raised the count lowers it again, so a guard made with false leaves the
    // count alone.
    explicit KeepingIdentities(bool aKeep) : fKeep(aKeep)
    {
        if (fKeep)
            ++tKeepingIdentities;
    }
    ~KeepingIdentities()
    {
        if (fKeep)
            --tKeepingIdentities;
    }
    KeepingIdentities(const KeepingIdentities&) = delete;
    KeepingIdentities& operator=(const KeepingIdentities&) = delete;

private:
    bool fKeep;
};

} // namespace

bool TkPersistent::readingCopy()
{
    return tKeepingIdentities > 0;
}

void TkPersistent::LoadFromStream(ByteReader& stream)
{
    {
        TransmitBlock block(*this);
        const TkGUID storedClass = stream.readGuid();
        if (storedClass != GetClassGUID())
            raiseClassMismatch(ClassName());
        // A stored version above GetVersion raises EkVersionTooNew before any data is read; a
        // lower one is handed to doLoadFromStream.
        const quint32 version = readVersionFromStream(stream, GetVersion());
        fIDGUID = stream.readGuid();
        // A null identity is replaced only outside an identity-keeping copy; RestoreFromBytes
        // keeps it null.
        if (fIDGUID.isNull() && tKeepingIdentities == 0)
            MakeNewIDGUID();
        doLoadFromStream(stream, version);
    }
    // Outside the block, so listeners hear one Transmit for the whole load; an exception skips it.
    Transmit();
}

// Checks the head of a nested record as LoadFromStream does, but against aInfo. It returns the
// stored version and hands the identity back through aIdentity.
quint32 TkPersistent::ReadRecordHead(ByteReader& stream, const TkRecordInfo& aInfo,
                                     TkGUID& aIdentity)
{
    if (stream.readGuid() != aInfo.classGUID)
        raiseClassMismatch(QString::fromLatin1(aInfo.className));
    const quint32 version = stream.readU32();
    if (version > aInfo.version)
        raiseVersionTooNew(QString::fromLatin1(aInfo.className));
    aIdentity = stream.readGuid();
    return version;
}

void TkPersistent::WriteRecordHead(ByteWriter& stream, const TkRecordInfo& aInfo,
                                   const TkGUID& aIdentity)
{
    stream.writeGuid(aInfo.classGUID);
    writeVersionToStream(stream, aInfo.version);
    stream.writeGuid(aIdentity);
}

quint32 TkPersistent::readVersionFromStream(ByteReader& stream, quint32 aMaxVersion) const
{
    const quint32 version = stream.readU32();
    if (version > aMaxVersion)
        raiseVersionTooNew(ClassName());
    return version;
}

void TkPersistent::writeVersionToStream(ByteWriter& stream, quint32 aVersion)
{
    stream.writeU32(aVersion);
}

void TkPersistent::SaveToStream(ByteWriter& stream) const
{
    stream.writeGuid(GetClassGUID());
    writeVersionToStream(stream, GetVersion());
    stream.writeGuid(fIDGUID);
    doSaveToStream(stream);
}

QByteArray TkPersistent::SaveToBytes() const
{
    ByteWriter writer;
    SaveToStream(writer);
    return writer.takeData();
}

QByteArray TkPersistent::RecordDigest() const
{
    // Two 64-bit hashes of the record's bytes with seeds of their own, each chained from piece
    // to piece (Qt's hash of bytes: fast enough to follow a large project's record).
    constexpr qsizetype kPiece = 64 * 1024;
    // Each hash is chained over the pieces, so digests compare equal only when the bytes are cut
    // into the same kPiece pieces. The result is 16 bytes: two 64-bit values.
    std::size_t hashes[2] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL};
    ByteWriter writer(
        [&hashes](const char* aBytes, qsizetype aCount) {
            for (std::size_t& hash : hashes)
                hash = qHashBits(aBytes, static_cast<std::size_t>(aCount), hash);
        },
        kPiece);
    SaveToStream(writer);
    // Hands the last, partial piece to the hashing function, so the tail of the record counts too.
    writer.drain();
    ByteWriter digest;
    for (const std::size_t hash : hashes)
        digest.writeU64(static_cast<quint64>(hash));
    return digest.takeData();
}

void TkPersistent::LoadFromBytes(const QByteArray& bytes)
{
    ByteReader reader(bytes);
    LoadFromStream(reader);
}

void TkPersistent::RestoreFromBytes(const QByteArray& bytes)
{
    const KeepingIdentities keep(true);
    LoadFromBytes(bytes);
}

void TkPersistent::CopyTo(TkPersistent* aPersistent, bool aMakeNewIDGUID) const
{
    {
        TransmitBlock block(*aPersistent);
        const QByteArray record = SaveToBytes();
        {
            // Whether identities are kept depends on the source's copiesKeepIdentities, not on the
            // target's.
            const KeepingIdentities keep(copiesKeepIdentities());
            aPersistent->LoadFromBytes(record);
        }
        // The new identity is made inside the block, so the single Transmit reports it too.
        if (aMakeNewIDGUID)
            aPersistent->MakeNewIDGUID();
    }
    aPersistent->Transmit();
}

void TkPersistent::Clone(const TkPersistent* aPersistent)
{
    {
        TransmitBlock block(*this);
        aPersistent->CopyTo(this, false);
    }
    Transmit();
}

void TkFilePersistent::LoadFromFile(const QString& aFileName)
{
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EkPersistent(
            QStringLiteral("Cannot open file \"%1\". %2").arg(aFileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll reports no failure by itself, so a short read is caught by checking the device's
    // error here.
    if (file.error() != QFileDevice::NoError)
        throw EkPersistent(
            QStringLiteral("Cannot read file \"%1\". %2").arg(aFileName, file.errorString()));
    file.close();
    LoadFromBytes(bytes);
}

void TkFilePersistent::SaveToFile(const QString& aFileName) const
{
    const QByteArray bytes = SaveToBytes();
    try {
        kWriteFileSafely(aFileName, bytes);
    } catch (const EkFile& e) {
        // Files of records report as records do: "Cannot write file "<name>". <reason>".
        throw EkPersistent(e.message() + QLatin1Char(' ') + e.cause());
    }
}
