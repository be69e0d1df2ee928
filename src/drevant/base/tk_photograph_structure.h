#pragma once
// What a photograph file's structure tells before it is decoded: what it is and, for a PNG, the
// size its header declares and the fewest bytes a whole file of that size can have; for a JPEG,
// where its coded data ends and how many scans it has. Everything else (the JPEG's frame, its
// tables and coded data) is the decoder's to read and to judge.
//
// The file is read from its device in small pieces and never held whole: the header first
// (readHeader), the rest only when the caller has accepted the header (readRest).
#include <QIODevice>
#include <QSize>
#include <QString>

#include <memory>

class TkPhotographStructure {
public:
    enum class Kind { Jpeg, Png };

    // The most scans a JPEG may have. Encoders write one scan for a sequential picture, one a
    // component when they code the components apart, and 10 for a progressive colour picture
    // (libjpeg's and its descendants' scripts; others write fewer). A script that coded every
    // coefficient of every component of a four-component picture in a scan of its own would
    // write 4 x 64 = 256: no encoder goes beyond that. Every scan costs the decoder a pass over
    // the blocks of its components, however few bytes it has, so thousands of tiny scans would
    // only make the decoder slow.
    static constexpr int kMostScans = 256;

    // aDevice is open for reading; it is read from the start. The structure may move it: a
    // caller that reads it too puts it where it needs it.
    explicit TkPhotographStructure(QIODevice& aDevice);
    ~TkPhotographStructure();
    TkPhotographStructure(const TkPhotographStructure&) = delete;
    TkPhotographStructure& operator=(const TkPhotographStructure&) = delete;

    // Reads the header: a JPEG's markers up to its first scan, a PNG's signature and image
    // header. False, with aReason (a sentence without its subject, as "it is damaged (...)."),
    // for a file that is neither and one whose header is damaged.
    bool readHeader(QString& aReason);

    Kind kind() const { return fKind; }
    // A PNG's size as its header declares it, and the fewest bytes a whole file of its coding and
    // size has (see the source for the bound and why it holds).
    QSize size() const { return fSize; }
    qint64 leastBytes() const { return fLeastBytes; }
    // The decoder's name of the format ("jpeg", "png").
    const char* format() const;

    // After readHeader: reads the rest of a JPEG, through its scans to its end marker. False,
    // with aReason, for one that ends before its end marker, has no marker where one belongs or
    // has more than kMostScans scans. A PNG has nothing more to read here: its decoder finds a
    // file cut short.
    bool readRest(QString& aReason);
    // The bytes of a JPEG up to the end of its coded data: through the end marker that readRest
    // found. What follows it (a second picture, padding) is not the picture's.
    qint64 codedBytes() const { return fCodedBytes; }

private:
    class Jpeg;

    QIODevice& fDevice;
    Kind fKind = Kind::Jpeg;
    QSize fSize;
    qint64 fLeastBytes = 0;
    qint64 fCodedBytes = 0;
    std::unique_ptr<Jpeg> fJpeg;
};
