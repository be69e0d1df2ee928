#pragma once
// Photograph files of a project: which names may become paths, and reading a photograph.
#include <QImage>
#include <QString>

// True when aName is one path component that stays inside its folder: not empty, not "."
// or "..", and without '/', '\' or NUL. Names that fail are never made into paths: their
// files count as missing.
bool kIsSafePathComponent(const QString& aName);

// aFolder + "/" + aSubFolder + "/" + aName, or "" when aFolder is empty or aName is not a
// safe path component.
QString kPhotoFileName(const QString& aFolder, const QString& aSubFolder, const QString& aName);

// Reads a photograph as it is stored (no rotation from its metadata), raising the reader's
// allocation limit for photographs above 32 megapixels. False for a missing file and any
// failure to decode; never raises.
bool kReadPhotograph(const QString& aFileName, QImage& aImage);
