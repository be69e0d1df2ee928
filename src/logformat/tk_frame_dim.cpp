/*
 * Builds, edits, copies, reorders and streams frames and the list that owns them. Public changes
 * to a frame or to the list run inside BlockTransmit, and a multi-field change such as assign or a
 * batch clone sits inside a single call. Sizes are checked for finiteness before anything changes,
 * so a refused value leaves the object as it was. The stream form of a frame is its name, then
 * length, width and block height. The list's stream form is a 32-bit count followed by each
 * frame's own record.
 */
#include "logformat/tk_frame_dim.h"

#include "logformat/tk_finite.h"

#include <unordered_set>

namespace {

// The smallest record: class GUID, version, identity.
constexpr qsizetype kMinRecordBytes = 36;

} // namespace

std::unique_ptr<TkFrameDim> TkFrameDim::Make(const QString& aName, double aLengthM, double aWidthM,
                                             double aBlockHeightM)
{
    auto frame = std::make_unique<TkFrameDim>();
    // assign runs before MakeNewIDGUID, so a refused size throws before any identity is made, and
    // the unique_ptr frees the partly built frame.
    frame->assign(aName, aLengthM, aWidthM, aBlockHeightM);
    frame->MakeNewIDGUID();
    return frame;
}

void TkFrameDim::assign(const QString& aName, double aLengthM, double aWidthM, double aBlockHeightM)
{
    // All three checks come before BlockTransmit, so a NaN in the width alone still leaves the
    // name and every size unchanged.
    kRequireFinite(aLengthM, "Frame length");
    kRequireFinite(aWidthM, "Frame width");
    kRequireFinite(aBlockHeightM, "Frame block height");
    BlockTransmit([&] {
        fName = aName;
        fLengthM = aLengthM;
        fWidthM = aWidthM;
        fBlockHeightM = aBlockHeightM;
    });
}

void TkFrameDim::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

void TkFrameDim::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // Fields are read in exactly the order doSaveToStream writes them, and the version argument is
    // not used.
    fName = stream.readString();
    fLengthM = stream.readDouble();
    fWidthM = stream.readDouble();
    fBlockHeightM = stream.readDouble();
}

void TkFrameDim::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    stream.writeDouble(fLengthM);
    stream.writeDouble(fWidthM);
    stream.writeDouble(fBlockHeightM);
}

TkFrameDimContainer::TkFrameDimContainer(TkLogFormat* aLogFormat) : fLogFormat(aLogFormat) {}

TkFrameDim* TkFrameDimContainer::addFrame()
{
    // Appends a default frame without BlockTransmit, so callers wrap it themselves or are loading.
    return fFrames.append(std::make_unique<TkFrameDim>());
}

TkFrameDim* TkFrameDimContainer::AddFrame(const QString& aName, double aLengthM, double aWidthM,
                                          double aBlockHeightM)
{
    // Checked before anything changes.
    auto frame = TkFrameDim::Make(aName, aLengthM, aWidthM, aBlockHeightM);
    TkFrameDim* result = nullptr;
    // Make runs outside BlockTransmit, so a refused size throws before the block starts.
    BlockTransmit([&] { result = fFrames.append(std::move(frame)); });
    return result;
}

void TkFrameDimContainer::ClearFrameDims()
{
    BlockTransmit([&] { fFrames.clear(); });
}

void TkFrameDimContainer::CloneFrameDimByGUID(const TkFrameDim* aFrameDim)
{
    BlockTransmit([&] {
        TkFrameDim* found = nullptr;
        // A null aFrameDim does nothing, and found serves only as the out-parameter.
        if (aFrameDim && !FindFrameDimByGUID(aFrameDim->IDGUID(), found))
            addFrame()->Clone(aFrameDim);
    });
}

void TkFrameDimContainer::CloneFrameDimsByGUID(const std::vector<TkFrameDim*>& aFrameDims)
{
    BlockTransmit([&] {
        // The set of identities is built once and grows with each copy, so repeats inside
        // aFrameDims are copied only once. For example, with A already here, [A, B, B] appends a
        // single B.
        std::unordered_set<TkGUID, TkGUIDHash> present;
        for (const auto& frame : fFrames)
            present.insert(frame->IDGUID());
        for (const TkFrameDim* source : aFrameDims) {
            if (!source || present.count(source->IDGUID()))
                continue;
            TkFrameDim* copy = addFrame();
            copy->Clone(source);
            present.insert(copy->IDGUID());
        }
    });
}

bool TkFrameDimContainer::FindFrameDimByGUID(const TkGUID& aGUID, TkFrameDim*& aFrameDim) const
{
    // This is a linear scan. On a miss the out-parameter is set to nullptr, so callers never see a
    // stale pointer.
    for (const auto& frame : fFrames) {
        if (frame->IDGUID() == aGUID) {
            aFrameDim = frame.get();
            return true;
        }
    }
    aFrameDim = nullptr;
    return false;
}

void TkFrameDimContainer::MoveFrameDown(TkFrameDim* aFrameDim)
{
    BlockTransmit([&] {
        const int index = fFrames.IndexOf(aFrameDim);
        // An absent frame gives a negative index, and nothing moves.
        if (index >= 0)
            fFrames.exchange(index, index + 1);
    });
}

void TkFrameDimContainer::MoveFrameUp(TkFrameDim* aFrameDim)
{
    BlockTransmit([&] {
        const int index = fFrames.IndexOf(aFrameDim);
        if (index >= 0)
            fFrames.exchange(index, index - 1);
    });
}

int TkFrameDimContainer::RemoveFrame(TkFrameDim* aFrameDim)
{
    int index = -1;
    BlockTransmit([&] { index = fFrames.remove(aFrameDim); });
    return index;
}

void TkFrameDimContainer::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // The list is cleared first, so a load replaces the frames instead of appending to them.
    fFrames.clear();
    const qint32 count = stream.readCount(kMinRecordBytes);
    fFrames.reserve(count);
    for (qint32 i = 0; i < count; ++i)
        addFrame()->LoadFromStream(stream);
}

void TkFrameDimContainer::doSaveToStream(ByteWriter& stream) const
{
    // The count is written before the records, which matches readCount on load.
    stream.writeI32(fFrames.Count());
    for (const auto& frame : fFrames)
        frame->SaveToStream(stream);
}
