#pragma once
// Versioned records. A record is: class GUID (16 bytes), version (u32 LE),
// identity GUID (16 bytes), then the body the class writes. Readers accept older
// versions and refuse newer ones.
#include "core/byte_stream.h"
#include "core/guid.h"
#include "core/tk_radio.h"

#include <QString>

// What identifies a record type: its class GUID, the newest version the class
// writes and reads, and the class name that messages use.
struct TkRecordInfo {
    TkGUID classGUID;
    quint32 version;
    const char* className;
};

// Declares a persistent class's record identity in one place:
//   TK_RECORD_INFO("{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}", 2, "TkLogFormat")
#define TK_RECORD_INFO(guidText, versionNumber, nameText)                                          \
public:                                                                                            \
    static const TkRecordInfo& recordInfo()                                                        \
    {                                                                                              \
        static const TkRecordInfo info{kGuid(guidText), versionNumber, nameText};                  \
        return info;                                                                               \
    }                                                                                              \
    TkGUID GetClassGUID() const override                                                           \
    {                                                                                              \
        return recordInfo().classGUID;                                                             \
    }                                                                                              \
    quint32 GetVersion() const override                                                            \
    {                                                                                              \
        return recordInfo().version;                                                               \
    }                                                                                              \
    QString ClassName() const override                                                             \
    {                                                                                              \
        return QString::fromLatin1(recordInfo().className);                                        \
    }                                                                                              \
                                                                                                   \
private:

class TkPersistent : public TkRadio {
public:
    TkPersistent() = default;

    const TkGUID& IDGUID() const { return fIDGUID; }
    void MakeNewIDGUID() { fIDGUID = kNewGuid(); }
    void changeIDGUID(const TkGUID& aIDGUID) { fIDGUID = aIDGUID; }

    // Reads one record into this object; transmits once on success.
    void LoadFromStream(ByteReader& stream);
    // Reads the head of a record of the class aInfo describes (class GUID, version,
    // identity) with the checks and errors of LoadFromStream, for a container that keeps
    // such records' bodies without making their objects. Returns the stored version; the
    // identity is given as stored (all-zero when the record holds none).
    static quint32 ReadRecordHead(ByteReader& stream, const TkRecordInfo& aInfo,
                                  TkGUID& aIdentity);
    // Writes the head of a record, the counterpart of ReadRecordHead.
    static void WriteRecordHead(ByteWriter& stream, const TkRecordInfo& aInfo,
                                const TkGUID& aIdentity);
    // Writes one record of this object; no transmission.
    void SaveToStream(ByteWriter& stream) const;
    // The whole record as bytes.
    QByteArray SaveToBytes() const;
    // A digest of the whole record (16 bytes), worked out piece by piece without holding the
    // record, for telling whether an object changed: the same record gives the same digest,
    // and another record another one but by a chance near 2^-128. Within one process only.
    QByteArray RecordDigest() const;
    // Reads a whole record from bytes.
    void LoadFromBytes(const QByteArray& bytes);
    // Reads back a record this object wrote (SaveToBytes) as a copy reads it: every record in
    // it keeps its stored identity, an all-zero one included. Puts the object back as it was.
    void RestoreFromBytes(const QByteArray& bytes);

    // Makes aPersistent a copy of this object through a record. For a class whose copies
    // keep identities as they are (copiesKeepIdentities), every record read by the copy keeps
    // its stored identity, an all-zero one included, where a load from a file gives such a
    // record a new one.
    void CopyTo(TkPersistent* aPersistent, bool aMakeNewIDGUID) const;
    // Makes this object a copy of aPersistent, identity included.
    void Clone(const TkPersistent* aPersistent);

    virtual TkGUID GetClassGUID() const = 0;
    virtual quint32 GetVersion() const = 0;
    // The class name used in messages ("TkTemplateColumn").
    virtual QString ClassName() const = 0;

protected:
    // Whether the records read by a copy of this object (CopyTo, Clone) keep their stored
    // identities as they are. For objects whose parts are stored under their identities
    // (rows keyed by them), where a part given a new identity by its copy would be stored
    // twice. False unless a descendant says otherwise.
    virtual bool copiesKeepIdentities() const { return false; }
    // Whether the record being read on this thread is a copy of such an object in memory
    // (CopyTo or Clone of a class whose copies keep identities), not one read from a file.
    static bool readingCopy();
    virtual void doLoadFromStream(ByteReader& stream, quint32 aVersion) = 0;
    virtual void doSaveToStream(ByteWriter& stream) const = 0;

    // Reads a version word (of this record, or of a base-class body nested in it) and
    // returns it; a value above aMaxVersion raises EkVersionTooNew "Error loading class
    // <ClassName()>, Version is later than this program can read."
    quint32 readVersionFromStream(ByteReader& stream, quint32 aMaxVersion) const;
    // Writes a version word, the counterpart of readVersionFromStream.
    static void writeVersionToStream(ByteWriter& stream, quint32 aVersion);

private:
    TkGUID fIDGUID;
};

// A persistent object stored as one record in a whole file.
class TkFilePersistent : public TkPersistent {
public:
    void LoadFromFile(const QString& aFileName);
    // Replaces the file atomically: a failed save leaves the previous file as it was.
    void SaveToFile(const QString& aFileName) const;
};
