#pragma once
// Decoding photographs, for the image model and the undistortion worker alike.
//
// One cap on the memory decoding a photograph may take serves the whole program. It is checked
// per photograph, before anything large is allocated, against what the file's header says the
// decoding needs: the picture, allocated here, and for a JPEG also what the decoder holds while
// it reads (the coefficients of the whole picture for a progressive or multi-scan one); the image
// reader's process-wide allocation limit is never changed (it stays the guard of every other
// reader).
//
// Photographs are JPEG and PNG files. The file's structure is read first
// (TkPhotographStructure): a file that is neither is refused before the rest of it is read and
// before a picture is allocated, and so is one too small for the size its header declares,
// whatever its coding (for a JPEG, counting only the bytes of its scans), and a JPEG whose scans
// do not code the whole picture (a file cut between two scans, its end marker put back, cannot
// be told from one whose encoder left the last bits of its coefficients uncoded).
//
// JPEGs are decoded through libjpeg-turbo's own interface, with an error manager of the
// reader's own: every warning the decoder gives of the coded data (a file cut short, data it
// had to skip, a bad Huffman code) makes the photograph damaged, whatever the logging settings
// say; a warning that concerns only the header and changes no pixel (an unknown JFIF revision)
// does not. The decoder is fed so that it never takes its faster path, which reads a bad Huffman
// code without a warning. Arithmetic-coded JPEGs are not read: their decoder invents the data
// where a cut file ends, so a whole picture cannot be told from a cut one; nor are forms the
// decoder cannot read (lossless or hierarchical, samples of more than 8 bits, a height given
// only after the first scan, a side longer than its limit). Decoders may run on several threads.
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
