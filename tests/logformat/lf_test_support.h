#pragma once
// Helpers for the log-format model tests: a byte builder for hand-made record fixtures
// (independent of the record writer under test) and a listener that counts broadcasts.
#include "core/tk_radio.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <cstring>
#include <ostream>
#include <stdexcept>

namespace lftest {

// Builds record bytes field by field, little-endian, GUIDs in the Windows layout.
class Bytes {
public:
    Bytes& u8(int value)
    {
        fData.append(static_cast<char>(value & 0xFF));
        return *this;
    }
    Bytes& u32(quint32 value)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<int>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& i32(qint32 value) { return u32(static_cast<quint32>(value)); }
    Bytes& f64(double value)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i)
            u8(static_cast<int>((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    // i32 count of UTF-16 units, then the units.
    Bytes& str(const QString& text)
    {
        i32(static_cast<qint32>(text.size()));
        for (const QChar c : text) {
            u8(c.unicode() & 0xFF);
            u8(c.unicode() >> 8);
        }
        return *this;
    }
    // "{0BD005FC-21D5-4C0F-84E7-F49DA825EAD6}" as Data1 LE, Data2 LE, Data3 LE, Data4.
    Bytes& guid(const char* text)
    {
        QByteArray digits(text);
        digits.replace('{', QByteArray()).replace('}', QByteArray()).replace('-', QByteArray());
        if (digits.size() != 32)
            throw std::invalid_argument("bad GUID text in a fixture");
        const QByteArray raw = QByteArray::fromHex(digits);
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int index : order)
            fData.append(raw[index]);
        return *this;
    }
    Bytes& zeroGuid()
    {
        fData.append(QByteArray(16, '\0'));
        return *this;
    }
    // Class GUID, version, identity GUID (all-zero for nullptr).
    Bytes& envelope(const char* classGuid, quint32 version, const char* idGuid)
    {
        guid(classGuid);
        u32(version);
        return idGuid ? guid(idGuid) : zeroGuid();
    }
    Bytes& raw(const QByteArray& bytes)
    {
        fData.append(bytes);
        return *this;
    }

    const QByteArray& data() const { return fData; }
    operator QByteArray() const { return fData; }

private:
    QByteArray fData;
};

// Counts the broadcasts of one radio.
class Listener : public TkRadio {
public:
    explicit Listener(TkRadio* radio)
    {
        OnReceive = [this](TkRadio*) { ++count; };
        ListenTo(radio);
    }
    int count = 0;
};

// Sets the default locale for the span of a test.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) : fOld(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(fOld); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale fOld;
};

// Class GUIDs of the records, as the fixtures spell them.
inline constexpr const char* kFrameDimClass = "{2999900B-A180-4805-822B-132315580712}";
inline constexpr const char* kFrameDimContainerClass = "{3499F846-3941-4CF8-A1CD-BD1E61F28D71}";
inline constexpr const char* kCoreDiamClass = "{BBB985AB-2310-417C-97A1-A62017B85C22}";
inline constexpr const char* kCoreDiamContainerClass = "{6DBA0E4C-2EC9-4119-98BC-936A3E257320}";
inline constexpr const char* kDataMarkerClass = "{A8911A9A-6E2B-4722-8DC9-4D57DB952561}";
inline constexpr const char* kDataMarkerContainerClass = "{A0126DDE-ED61-4077-9DF2-DEAF735685EC}";
inline constexpr const char* kTableValueClass = "{51C875E7-341C-4302-9591-3594682742AF}";
inline constexpr const char* kLookupTableClass = "{62BD48C1-E276-48DD-A06F-251114FFD677}";
inline constexpr const char* kLookupTableContainerClass = "{07B6F499-B120-4E0D-B63D-D7A396AF29C5}";
inline constexpr const char* kColumnValueClass = "{168256AF-C498-45D5-A858-1A52FF8C3FAC}";
inline constexpr const char* kColumnClass = "{BEAA2CD7-47C0-4204-B973-070F10A44F5D}";
inline constexpr const char* kTemplateClass = "{4EECCA1A-8326-4591-BE6A-286F76887E28}";
inline constexpr const char* kTemplateContainerClass = "{C2291FAE-FB8E-451E-A46D-76496A3D5336}";
inline constexpr const char* kTemplateRowClass = "{B5B242CA-C88F-49C9-8C32-D620C38E6F5F}";
inline constexpr const char* kLogFormatClass = "{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}";

} // namespace lftest
