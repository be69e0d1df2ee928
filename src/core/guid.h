#pragma once
// GUIDs in records and database blobs: 16 bytes in the Windows memory layout
// (Data1 u32 LE, Data2 u16 LE, Data3 u16 LE, Data4 8 bytes in order).
#include <QByteArray>
#include <QUuid>

using TkGUID = QUuid;

// The 16 bytes of a GUID in the Windows layout.
QByteArray kGuidToBytes(const TkGUID& guid);
void kGuidToBytes(const TkGUID& guid, char out[16]);

// A GUID from 16 bytes in the Windows layout.
TkGUID kGuidFromBytes(const char bytes[16]);

// A GUID from text such as "{70D0A8BD-C5AE-47D3-93B0-EF7CF5070ECA}"; aborts on malformed text,
// since such texts are constants of the program.
TkGUID kGuid(const char* text);

// A new random GUID.
TkGUID kNewGuid();

// For tests that replay a run from a seed only (the program never calls it): from now on,
// kNewGuid on the calling thread gives the identities of a generator seeded with aSeed, the same
// sequence on every run, so that whatever identities decide (the order of items at one place)
// is decided alike. Identities made so may repeat those of another run with the same seed.
void kSeedNewGuidsForTests(quint64 aSeed);

// The GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
QString kGuidToString(const TkGUID& guid);
