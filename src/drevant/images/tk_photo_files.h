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

// Raises EkFile "The folder \"<aFolder>/<aSubFolder>\" leads outside the project folder
// \"<aFolder>\"." when that photograph folder is a symbolic link that leads outside aFolder (or
// nowhere): nothing may be written, moved or deleted through it. A real folder, a missing one and
// a link to a folder inside aFolder pass; so does everything when aFolder is empty.
void kCheckPhotoFolder(const QString& aFolder, const QString& aSubFolder);

// Reads a photograph as it is stored (kDecodePhotograph: within the program's allocation cap, and
// not when the decoder finds it damaged). False for a missing file and any failure to decode;
// never raises.
bool kReadPhotograph(const QString& aFileName, QImage& aImage);
