#pragma once
// Decoding photographs, for the image model and the undistortion worker alike.
//
// One cap on the memory a decoded photograph may take serves the whole program. It is checked
// per photograph against the size the file's header claims, and a photograph within it is
// decoded into a picture allocated here; the image reader's process-wide allocation limit is
// never changed (it stays the guard of every other reader).
//
// Photographs are JPEG and PNG files. The file's header is read first (TkPhotographStructure):
// a file that is neither, or too small for the size its header declares whatever its coding, is
// refused before the rest of it is read and before a picture is allocated. A JPEG is then read
// through to its end marker, in pieces, and one whose coded data ends before the picture is
// complete is damaged (a file cut short and closed with an end marker, which the arithmetic
// decoder would hand back whole with an invented remainder, or which lacks its last scans).
// Whatever the decoder warns of while it reads (a file cut short, which it would otherwise hand
// back whole with a grey remainder, data it had to skip) makes the photograph damaged: it is
// not read. Warnings are told apart per thread, so decoders may run on several threads.
#include <QImage>
#include <QString>

// The most a decoded photograph may take: 500 megapixels at four bytes a pixel, with room.
inline constexpr int kPhotographAllocationCapMB = 2048;
inline constexpr qint64 kPhotographAllocationCap = qint64(kPhotographAllocationCapMB) << 20;

// Reads a photograph as it is stored (its orientation tag is not applied). False, with aError
// saying why, for a missing file, one that is not a JPEG or PNG, one that cannot be decoded, one
// that is damaged and one larger than the cap (aCapBytes: the program's, unless a test takes a
// smaller one); aImage is then unchanged. Never raises.
bool kDecodePhotograph(const QString& aFileName, QImage& aImage, QString& aError,
                       qint64 aCapBytes = kPhotographAllocationCap);
