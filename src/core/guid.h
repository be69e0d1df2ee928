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

// The GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
QString kGuidToString(const TkGUID& guid);
