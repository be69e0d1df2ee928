#pragma once
// What a photograph file's structure tells before it is decoded: what it is and, for a PNG, the
// size its header declares and the fewest bytes a whole file of that size can have; for a JPEG,
// where its coded data ends, how many bytes its scans hold, and, from its frame header and its
// scans' headers, whether its scans code the whole picture. Everything else (the JPEG's tables and
// coded data, and whether the decoder reads its form) is the decoder's to read and to judge.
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

    // The most scans of a JPEG this program reads; a JPEG of more is refused as one it cannot
    // read, not as a damaged one. Encoders' own scripts write one scan for a sequential picture,
    // one a component when they code the components apart, and 10 for a progressive colour
    // picture; but a legal progression may write many more, since successive approximation
    // codes each coefficient of each component in up to 14 scans, its high bits and then a bit
    // a scan (up to 4 x 64 x 14 = 3584 scans). Every scan costs the decoder a pass over the
    // blocks of its components, however few bytes it has, so thousands of tiny scans would only
    // make the decoder slow: this program stops at 256, as many as coding every coefficient of
    // every component of a four-component picture in a scan of its own takes.
    static constexpr int kMostScans = 256;

    // aDevice is open for reading; it is read from the start. The structure may move it: a
    // caller that reads it too puts it where it needs it.
    explicit TkPhotographStructure(QIODevice& aDevice);
    ~TkPhotographStructure();
    TkPhotographStructure(const TkPhotographStructure&) = delete;
    TkPhotographStructure& operator=(const TkPhotographStructure&) = delete;

    // Reads the header: a JPEG's markers up to its first scan, a PNG's signature and image
    // header. False, with aReason (a sentence without its subject, as "it is damaged (...)."),
    // for a file that is neither, one whose header is damaged and one that cannot be read (the
    // device fails: cannotBeRead).
    bool readHeader(QString& aReason);

    Kind kind() const { return fKind; }
    // A PNG's size as its header declares it, and the fewest bytes a whole file of its coding and
    // size has (see the source for the bound and why it holds).
    QSize size() const { return fSize; }
    qint64 leastBytes() const { return fLeastBytes; }
    // The decoder's name of the format ("jpeg", "png").
    const char* format() const;

    // After readHeader: reads the rest of a JPEG, through its scans to its end marker. False,
    // with aReason, for one that ends before its end marker, has no marker where one belongs,
    // has a scan header that is wrong or more than kMostScans scans, one that cannot be read
    // (cannotBeRead: a read error is never taken for the file's end), and for one whose scans do
    // not code the whole picture: a progression that codes coefficients out of order, or that
    // leaves some bits of them uncoded (an encoder may write that, but it cannot be told from a
    // file cut between two scans, its end marker put back), or sequential scans that leave a
    // component uncoded. So such a picture is refused before anything of it is decoded. A PNG
    // has nothing more to read here: its decoder finds a file cut short.
    bool readRest(QString& aReason);
    // The bytes of a JPEG up to the end of its coded data: through the end marker that readRest
    // found. What follows it (a second picture, padding) is not the picture's.
    qint64 codedBytes() const { return fCodedBytes; }
    // The bytes of a JPEG's scans: their coded data without the markers in it, stuffed zeros and
    // fill bytes. Only these code the picture; metadata segments (comments, profiles, previews)
    // hold none of it.
    qint64 scanBytes() const { return fScanBytes; }

    // Why a photograph whose device failed while it was read cannot be read, with aSystemReason,
    // the device's own reason (its errorString).
    static QString cannotBeRead(const QString& aSystemReason);

private:
    class Jpeg;

    QIODevice& fDevice;
    Kind fKind = Kind::Jpeg;
    QSize fSize;
    qint64 fLeastBytes = 0;
    qint64 fCodedBytes = 0;
    qint64 fScanBytes = 0;
    std::unique_ptr<Jpeg> fJpeg;
};
