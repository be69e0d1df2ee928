#pragma once
// Decoding photographs, for the image model and the undistortion worker alike.
//
// One cap on the memory a decoded photograph may take serves the whole program. It is checked
// per photograph against the size the file's header claims, and a photograph within it is
// decoded into a picture allocated here; the image reader's process-wide allocation limit is
// never changed (it stays the guard of every other reader).
//
// Whatever the decoder warns of while it reads (a file cut short, which it would otherwise hand
// back whole with a grey remainder, data it had to skip) makes the photograph damaged: it is
// not read. Warnings are told apart per thread, so decoders may run on several threads. A JPEG
// that ends before its end marker, or whose bytes are too few for the size its header claims, is
// damaged too, and is refused before anything is decoded or allocated.
#include <QImage>
#include <QString>

// The most a decoded photograph may take: 500 megapixels at four bytes a pixel, with room.
inline constexpr int kPhotographAllocationCapMB = 2048;

// Reads a photograph as it is stored (its orientation tag is not applied). False, with aError
// saying why, for a missing file, one that cannot be decoded, one the decoder finds damaged and
// one larger than the cap; aImage is then unchanged. Never raises.
bool kDecodePhotograph(const QString& aFileName, QImage& aImage, QString& aError);
