#pragma once
// Frames: named sizes of the rectangular frame laid over a core-tray photograph, and
// the ordered list of them that a log format owns.
#include "core/tk_persistent.h"
#include "logformat/tk_owning_list.h"
#include "maths/rk_vector.h"

#include <QString>

#include <memory>
#include <vector>

class TkLogFormat;

class TkFrameDim : public TkPersistent {
    TK_RECORD_INFO("{2999900B-A180-4805-822B-132315580712}", 1, "TkFrameDim")

public:
    TkFrameDim() = default;

    // A new frame with a new identity and the given sizes in metres; refuses sizes that
    // are not finite numbers.
    static std::unique_ptr<TkFrameDim> Make(const QString& aName, double aLengthM, double aWidthM,
                                            double aBlockHeightM);

    const QString& Name() const { return fName; }
    void setName(const QString& Value);
    double LengthM() const { return fLengthM; }
    double WidthM() const { return fWidthM; }
    double BlockHeightM() const { return fBlockHeightM; }

    // (LengthM, WidthM, BlockHeightM).
    RkVector AsVectorM() const { return Vect(fLengthM, fWidthM, fBlockHeightM); }

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkFrameDimContainer;
    void assign(const QString& aName, double aLengthM, double aWidthM, double aBlockHeightM);

    QString fName;
    double fLengthM = 0.0;
    double fWidthM = 0.0;
    double fBlockHeightM = 0.0;
};

class TkFrameDimContainer : public TkPersistent {
    TK_RECORD_INFO("{3499F846-3941-4CF8-A1CD-BD1E61F28D71}", 1, "TkFrameDimContainer")

public:
    explicit TkFrameDimContainer(TkLogFormat* aLogFormat = nullptr);

    TkLogFormat* LogFormat() const { return fLogFormat; }

    int Count() const { return fFrames.Count(); }
    // The frame at index, nullptr outside the list.
    TkFrameDim* Frame(int index) const { return fFrames.at(index); }
    std::vector<TkFrameDim*> Frames() const { return fFrames.pointers(); }
    int IndexOf(const TkFrameDim* aFrameDim) const { return fFrames.IndexOf(aFrameDim); }

    // Appends a new frame with a new identity; refuses sizes that are not finite.
    TkFrameDim* AddFrame(const QString& aName, double aLengthM, double aWidthM,
                         double aBlockHeightM);
    void ClearFrameDims();
    // Appends a copy (same identity and values) unless a frame of that identity is here.
    void CloneFrameDimByGUID(const TkFrameDim* aFrameDim);
    void CloneFrameDimsByGUID(const std::vector<TkFrameDim*>& aFrameDims);
    // The first frame of that identity.
    bool FindFrameDimByGUID(const TkGUID& aGUID, TkFrameDim*& aFrameDim) const;
    // Exchange with the next or previous frame; nothing happens without a neighbour.
    void MoveFrameDown(TkFrameDim* aFrameDim);
    void MoveFrameUp(TkFrameDim* aFrameDim);
    // Removes and frees the frame; its former index, or -1 (nothing freed) when absent.
    int RemoveFrame(TkFrameDim* aFrameDim);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkFrameDim* addFrame();

    TkLogFormat* fLogFormat;
    TkOwningList<TkFrameDim> fFrames;
};
