// Records: the envelope, strings, versions, copies and whole files.
#include "core/ek_exception.h"
#include "core/tk_persistent.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <vector>

using testsupport::hex;

namespace {

// A record of class {01020304-0506-0708-090A-0B0C0D0E0F10}, version 3: a name,
// then (from version 2 on) a 32-bit number.
class TestRecord : public TkFilePersistent {
    // The class GUID and version 3 written into every record, and the class name that load errors
    // quote, as in "Error loading class TkTestRecord".
    TK_RECORD_INFO("{01020304-0506-0708-090A-0B0C0D0E0F10}", 3, "TkTestRecord")
public:
    QString name;
    qint32 number = 0;
    // Each load sets this to the version found in the envelope, so tests can see which version the
    // body was read with.
    quint32 versionRead = 0;

protected:
    // Version 1 bodies hold only the name, and the number follows from version 2 on. An older body
    // leaves number at -1, so a version 1 load of "x" gives -1.
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override
    {
        versionRead = aVersion;
        name = stream.readString();
        number = aVersion >= 2 ? stream.readI32() : -1;
    }
    // Always writes the current layout, name then number, whatever version was loaded.
    void doSaveToStream(ByteWriter& stream) const override
    {
        stream.writeString(name);
        stream.writeI32(number);
    }
};

// Writes half a body and then fails, when asked to.
class FailingRecord : public TestRecord {
public:
    bool failWhileWriting = false;

protected:
    // Writes the whole body first and only then throws, so the failure strikes with bytes already
    // written. The error is a std::runtime_error, not EkPersistent.
    void doSaveToStream(ByteWriter& stream) const override
    {
        TestRecord::doSaveToStream(stream);
        if (failWhileWriting)
            throw std::runtime_error("disk full");
    }
};

// Same GUID as TestRecord except the first group, so envelopes of the two classes differ only
// there; it reads and writes an empty body.
class OtherRecord : public TkPersistent {
    TK_RECORD_INFO("{AAAAAAAA-0506-0708-090A-0B0C0D0E0F10}", 1, "TkOtherRecord")
protected:
    void doLoadFromStream(ByteReader&, quint32) override {}
    void doSaveToStream(ByteWriter&) const override {}
};

// The class GUID as it appears in a record: the first three groups byte-reversed, the last eight
// bytes in written order.
const char* const kClassBytes = "04030201 0605 0807 090A0B0C0D0E0F10";
const char* const kIdentity = "{11223344-5566-7788-99AA-BBCCDDEEFF00}";
// The identity in the same stored order as the class GUID.
const char* const kIdentityBytes = "44332211 6655 8877 99AABBCCDDEEFF00";

// Builds an envelope from hex pieces in stored order: class GUID, 32-bit version, identity, then
// the body.
QByteArray record(const char* version, const char* identity, const char* body)
{
    return hex(kClassBytes) + hex(version) + hex(identity) + hex(body);
}

// Counts the transmissions radio makes while action runs, through a listener that lives only
// during this call. If action throws, the exception leaves here and no count is returned.
int broadcasts(TkRadio& radio, const std::function<void()>& action)
{
    int count = 0;
    TkRadio listener;
    listener.OnReceive = [&](TkRadio*) { ++count; };
    listener.ListenTo(&radio);
    action();
    return count;
}

TEST(RecordStrings, AreCountedUtf16LittleEndian)
{
    ByteWriter w;
    WriteString(w, QStringLiteral("abc"));
    WriteString(w, QString());
    EXPECT_EQ(w.data(), hex("03000000 610062006300 00000000"));

    // A negative count, then a count of two followed by two UTF-16 units, low byte first.
    ByteReader r(hex("FBFFFFFF 02000000 E9003D26"));
    // Preset so the test shows that a negative count replaces the text with an empty string
    // instead of leaving it.
    QString text = QStringLiteral("stale");
    ReadString(r, text);
    EXPECT_TRUE(text.isEmpty());
    // Only the four count bytes were consumed; a negative count reads no units.
    EXPECT_EQ(r.position(), 4);
    EXPECT_EQ(r.readString(), QString::fromUtf16(u"\u00E9\u263D"));
}

// A record may be read in place from a buffer that ends with the read (a row being stepped):
// the bytes handed out, the whole rest included, must stay when that buffer goes.
TEST(RecordBytes, AreCopiedOutOfABufferReadInPlace)
{
    // fromRawData gives readers that use buffer's bytes without copying them, so filling the
    // buffer afterwards shows whether readBytes handed out copies.
    QByteArray buffer = hex("01020304");
    ByteReader whole(QByteArray::fromRawData(buffer.constData(), buffer.size()));
    // Reading all four bytes is the case where the result could simply be the whole buffer.
    const QByteArray all = whole.readBytes(4);
    ByteReader part(QByteArray::fromRawData(buffer.constData(), buffer.size()));
    part.readU8();
    const QByteArray rest = part.readBytes(3);
    buffer.fill('\xEE');
    EXPECT_EQ(all, hex("01020304"));
    EXPECT_EQ(rest, hex("020304"));
}

// Short and long texts are copied differently: every length up to past the longest short
// one reads back unit for unit, with both bytes of each unit, and skipping a text moves
// exactly as far as reading it.
TEST(RecordStrings, EveryLengthReadsBackUnitForUnitAndSkipsAlike)
{
    QByteArray bytes;
    std::vector<QString> texts;
    // Lengths 1 to 40 run from short texts to long ones. Each unit lies above 0x2600, so its high
    // byte is never zero and a lost or swapped byte changes the text. Each text is stored as a
    // four-byte count, which fits in its low byte, then its units low byte first.
    for (int length = 1; length <= 40; ++length) {
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar(static_cast<char16_t>(0x2601 + 37 * i + length));
        texts.push_back(text);
        bytes += QByteArray(1, static_cast<char>(length)) + QByteArray(3, '\0');
        for (const QChar unit : text)
            bytes += QByteArray(1, static_cast<char>(unit.unicode() & 0xFF)) +
                     QByteArray(1, static_cast<char>(unit.unicode() >> 8));
    }
    ByteReader reader(bytes);
    // A second reader over the same bytes skips where the first reads, so their positions can be
    // compared after each text.
    ByteReader skipper(bytes);
    for (const QString& text : texts) {
        EXPECT_EQ(reader.readString(), text);
        skipper.skipString();
        EXPECT_EQ(skipper.position(), reader.position());
    }
    EXPECT_TRUE(reader.atEnd());

    // The count claims three units but only two follow, so skipping must raise instead of moving
    // past the end.
    ByteReader beyond(hex("03000000 61006200"));
    EXPECT_THROW(beyond.skipString(), EkPersistent);
    // A negative count skips only its own four bytes, as reading does.
    ByteReader empty(hex("F6FFFFFF 6100"));
    empty.skipString();
    EXPECT_EQ(empty.position(), 4);
}

TEST(RecordStrings, CountsBeyondTheDataAreRefusedBeforeAllocating)
{
    // A count near the 32-bit maximum with two bytes left must raise before a buffer of that size
    // is made.
    ByteReader huge(hex("FFFFFF7F 6100"));
    EXPECT_THROW(huge.readString(), EkPersistent);
    // Counts are weighed against the bytes that follow: 0x10000000 is refused with four bytes
    // left, two is accepted with eight, and a negative count gives zero.
    ByteReader list(hex("00000010 01020304"));
    EXPECT_THROW(list.readCount(4), EkPersistent);
    ByteReader fits(hex("02000000 0102030405060708"));
    EXPECT_EQ(fits.readCount(4), 2);
    ByteReader negative(hex("F6FFFFFF"));
    EXPECT_EQ(negative.readCount(4), 0);
    ByteReader shortRead(hex("010203"));
    // Three bytes cannot make a 32-bit value; a short read raises rather than padding.
    EXPECT_THROW(shortRead.readU32(), EkPersistent);
}

TEST(RecordStrings, CleaningDropsControlCharactersOnly)
{
    // Tab, newline and 0x1F must go; the space and the accented 0xE9 must stay.
    const QString dirty =
        QStringLiteral("a\tb\nc") + QChar(0x1F) + QStringLiteral("d e") + QChar(0xE9);
    EXPECT_EQ(kCleanStringSpecialChars(dirty), QStringLiteral("abcd e") + QChar(0xE9));
}

TEST(RecordEnvelope, IsClassGuidVersionIdentityThenBody)
{
    TestRecord rec;
    // A fixed identity makes the written bytes predictable.
    rec.changeIDGUID(kGuid(kIdentity));
    rec.name = QStringLiteral("abc");
    // 258 is 0x102, written little-endian as 02 01 00 00 after the name's count and units.
    rec.number = 258;
    EXPECT_EQ(rec.SaveToBytes(),
              record("03000000", kIdentityBytes, "03000000 610062006300 02010000"));
}

TEST(RecordEnvelope, OlderAndCurrentVersionsLoadWithTheirStoredVersion)
{
    TestRecord rec;
    // A version 1 body holding only the name "x".
    rec.LoadFromBytes(record("01000000", kIdentityBytes, "01000000 7800"));
    EXPECT_EQ(rec.versionRead, 1u);
    EXPECT_EQ(rec.name, QStringLiteral("x"));
    EXPECT_EQ(rec.number, -1);
    EXPECT_EQ(rec.IDGUID(), kGuid(kIdentity));
    // A current body: an empty name, then the number 7.
    rec.LoadFromBytes(record("03000000", kIdentityBytes, "00000000 07000000"));
    EXPECT_EQ(rec.versionRead, 3u);
    EXPECT_EQ(rec.number, 7);
}

TEST(RecordEnvelope, RefusesNewerVersionsAndOtherClasses)
{
    struct Case {
        QByteArray bytes;
        const char* message;
    };
    // Version 4 is one past the class's 3. FFFFFFFF is refused too, so the version is not taken as
    // signed, where it would pass as older. The last case carries OtherRecord's class GUID with
    // that same version and gets the GUID message, so the class is checked before the version.
    const Case cases[] = {
        {record("04000000", kIdentityBytes, ""),
         "Error loading class TkTestRecord, Version is later than this program can read."},
        {record("FFFFFFFF", kIdentityBytes, ""),
         "Error loading class TkTestRecord, Version is later than this program can read."},
        {hex("AAAAAAAA 0605 0807 090A0B0C0D0E0F10 FFFFFFFF") + hex(kIdentityBytes),
         "Error loading class TkTestRecord, Class GUID mismatch."},
    };
    for (const Case& c : cases) {
        TestRecord rec;
        int heard = 0;
        try {
            heard = broadcasts(rec, [&] { rec.LoadFromBytes(c.bytes); });
            ADD_FAILURE() << "loaded " << c.message;
        } catch (const EkPersistent& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
        EXPECT_EQ(heard, 0);
        // A failed load must not leave the record's transmitter blocked.
        EXPECT_FALSE(rec.TransmitterIsBlocked());
    }
}

TEST(RecordEnvelope, AZeroIdentityIsReplacedByANewOne)
{
    TestRecord rec;
    rec.LoadFromBytes(record("03000000", "00000000000000000000000000000000", "00000000 00000000"));
    EXPECT_FALSE(rec.IDGUID().isNull());
}

TEST(RecordEnvelope, ATruncatedBodyRaisesAndTransmitsNothing)
{
    TestRecord rec;
    int heard = 0;
    TkRadio listener;
    listener.OnReceive = [&](TkRadio*) { ++heard; };
    listener.ListenTo(&rec);
    // The body claims five units but holds one. The load raises partway, yet no listener hears of
    // it and the transmitter is not left blocked.
    EXPECT_THROW(rec.LoadFromBytes(record("03000000", kIdentityBytes, "05000000 6100")),
                 EkPersistent);
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(rec.TransmitterIsBlocked());
}

TEST(RecordCopies, CopyToAndCloneBroadcastOnceAndHandleIdentity)
{
    TestRecord source;
    source.MakeNewIDGUID();
    source.name = QStringLiteral("Rock");
    source.number = 5;

    TestRecord copy;
    // With true, the copy gets the source's fields but an identity of its own, and exactly one
    // broadcast announces it.
    EXPECT_EQ(broadcasts(copy, [&] { source.CopyTo(&copy, true); }), 1);
    EXPECT_EQ(copy.name, source.name);
    EXPECT_EQ(copy.number, 5);
    EXPECT_NE(copy.IDGUID(), source.IDGUID());

    TestRecord clone;
    // Clone keeps the source's identity, also with one broadcast.
    EXPECT_EQ(broadcasts(clone, [&] { clone.Clone(&source); }), 1);
    EXPECT_EQ(clone.IDGUID(), source.IDGUID());

    OtherRecord other;
    try {
        // Copying into a record of another class raises, and the message names the target class,
        // TkOtherRecord.
        source.CopyTo(&other, false);
        ADD_FAILURE() << "copied across classes";
    } catch (const EkPersistent& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Error loading class TkOtherRecord, Class GUID mismatch."));
    }
}

TEST(RecordFiles, SaveAndLoadWholeFiles)
{
    testsupport::TempFolder folder;
    const QString path = folder.file(QStringLiteral("record.bin"));
    TestRecord rec;
    rec.MakeNewIDGUID();
    rec.name = QStringLiteral("North");
    // A round trip through a file keeps both the fields and the identity.
    rec.SaveToFile(path);
    TestRecord back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.name, QStringLiteral("North"));
    EXPECT_EQ(back.IDGUID(), rec.IDGUID());
    // A missing file raises EkPersistent rather than loading nothing.
    EXPECT_THROW(back.LoadFromFile(folder.file(QStringLiteral("missing.bin"))), EkPersistent);
}

TEST(RecordFiles, AFailedSaveKeepsThePreviousFile)
{
    testsupport::TempFolder folder;
    const QString path = folder.file(QStringLiteral("record.bin"));
    FailingRecord rec;
    rec.name = QStringLiteral("kept");
    // A first, successful save gives the bytes that the failing save must not disturb.
    rec.SaveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    rec.name = QStringLiteral("replacement");
    rec.failWhileWriting = true;
    // The body writer's own exception reaches the caller unchanged.
    EXPECT_THROW(rec.SaveToFile(path), std::runtime_error);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Only record.bin remains, so the failed save leaves no other file in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("record.bin")});
    // A target that cannot be written at all is refused.
    rec.failWhileWriting = false;
    // With the folder itself as the target, the save raises some std::exception.
    EXPECT_THROW(rec.SaveToFile(folder.path()), std::exception);
}

} // namespace
