#pragma once
// What a photograph file's structure tells before it is decoded: what it is, the size its header
// declares, the fewest bytes a whole file of that coding and size can have and, for a JPEG,
// whether its coded data makes a complete picture.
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

    // aDevice is open for reading; it is read from the start. The structure may move it: a
    // caller that reads it too puts it where it needs it.
    explicit TkPhotographStructure(QIODevice& aDevice);
    ~TkPhotographStructure();
    TkPhotographStructure(const TkPhotographStructure&) = delete;
    TkPhotographStructure& operator=(const TkPhotographStructure&) = delete;

    // Reads the header: a JPEG's markers up to its first scan, a PNG's signature and image
    // header. False, with aReason (a sentence without its subject, as "it is damaged (...)."),
    // for a file that is neither, one whose header is damaged and a JPEG coding the decoder does
    // not read (lossless, hierarchical).
    bool readHeader(QString& aReason);

    Kind kind() const { return fKind; }
    // The picture's size as its header declares it.
    QSize size() const { return fSize; }
    // The fewest bytes a whole file of this coding and size has; see the source for each
    // coding's bound and why it holds.
    qint64 leastBytes() const { return fLeastBytes; }
    // The decoder's name of the format ("jpeg", "png").
    const char* format() const;

    // After readHeader: reads the rest of a JPEG, through its scans to the end marker. False,
    // with aReason, for one that ends before its end marker, whose scans leave a component or
    // coefficient uncoded or fall short of their restart intervals, and for an arithmetic-coded
    // one whose coded data runs out before its last row of blocks (see the source). A PNG has
    // nothing more to read here: its decoder finds a file cut short.
    bool readRest(QString& aReason);

private:
    class Jpeg;

    QIODevice& fDevice;
    Kind fKind = Kind::Jpeg;
    QSize fSize;
    qint64 fLeastBytes = 0;
    std::unique_ptr<Jpeg> fJpeg;
};
