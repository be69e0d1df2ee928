/*
 * Holds named core diameters in an owned, ordered list and reads and writes them as records. The
 * container creates every entry through addCoreDiam, and each change to the list or to a name runs
 * inside BlockTransmit. Load and save mirror each other: a count, then each record as a name
 * followed by a diameter, so the field orders of the two must stay in step.
 */
#include "logformat/tk_core_diam.h"

#include "logformat/tk_finite.h"

#include <unordered_set>

namespace {

constexpr qsizetype kMinRecordBytes = 36;

} // namespace

void TkCoreDiam::setName(const QString& Value)
{
    BlockTransmit([&] { fName = Value; });
}

void TkCoreDiam::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // Reads the fields in the order doSaveToStream writes them; the version argument is not used.
    fName = stream.readString();
    fDiamM = stream.readDouble();
}

void TkCoreDiam::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fName);
    stream.writeDouble(fDiamM);
}

TkCoreDiamContainer::TkCoreDiamContainer(TkLogFormat* aLogFormat) : fLogFormat(aLogFormat) {}

TkCoreDiam* TkCoreDiamContainer::addCoreDiam()
{
    return fCoreDiams.append(std::make_unique<TkCoreDiam>());
}

TkCoreDiam* TkCoreDiamContainer::AddCoreDiam(const QString& aName, double aDiamM)
{
    // Checked before BlockTransmit, so a refused diameter leaves the list untouched.
    kRequireFinite(aDiamM, "Core diameter");
    TkCoreDiam* result = nullptr;
    BlockTransmit([&] {
        result = addCoreDiam();
        result->fName = aName;
        result->fDiamM = aDiamM;
        result->MakeNewIDGUID();
    });
    return result;
}

void TkCoreDiamContainer::ClearCoreDiams()
{
    BlockTransmit([&] { fCoreDiams.clear(); });
}

void TkCoreDiamContainer::CloneCoreDiamByGUID(const TkCoreDiam* aCoreDiam)
{
    BlockTransmit([&] {
        TkCoreDiam* found = nullptr;
        // A null source, or one whose identity is already present, adds nothing.
        if (aCoreDiam && !FindCoreDiamByGUID(aCoreDiam->IDGUID(), found))
            addCoreDiam()->Clone(aCoreDiam);
    });
}

void TkCoreDiamContainer::CloneCoreDiamsByGUID(const std::vector<TkCoreDiam*>& aCoreDiams)
{
    BlockTransmit([&] {
        std::unordered_set<TkGUID, TkGUIDHash> present;
        for (const auto& core : fCoreDiams)
            present.insert(core->IDGUID());
        for (const TkCoreDiam* source : aCoreDiams) {
            if (!source || present.count(source->IDGUID()))
                continue;
            TkCoreDiam* copy = addCoreDiam();
            copy->Clone(source);
            // Recording the copy's identity makes repeats within the input count once: [A, A] with
            // A absent adds a single copy.
            present.insert(copy->IDGUID());
        }
    });
}

bool TkCoreDiamContainer::FindCoreDiamByGUID(const TkGUID& aGUID, TkCoreDiam*& aCoreDiam) const
{
    for (const auto& core : fCoreDiams) {
        if (core->IDGUID() == aGUID) {
            aCoreDiam = core.get();
            return true;
        }
    }
    // On a miss the out pointer is reset as well, so a caller never keeps a stale value from an
    // earlier search.
    aCoreDiam = nullptr;
    return false;
}

void TkCoreDiamContainer::MoveCoreDiamDown(TkCoreDiam* aCoreDiam)
{
    BlockTransmit([&] {
        const int index = fCoreDiams.IndexOf(aCoreDiam);
        // An entry not in the list has index -1 and is left alone.
        if (index >= 0)
            fCoreDiams.exchange(index, index + 1);
    });
}

void TkCoreDiamContainer::MoveCoreDiamUp(TkCoreDiam* aCoreDiam)
{
    BlockTransmit([&] {
        const int index = fCoreDiams.IndexOf(aCoreDiam);
        if (index >= 0)
            fCoreDiams.exchange(index, index - 1);
    });
}

int TkCoreDiamContainer::RemoveCoreDiam(TkCoreDiam* aCoreDiam)
{
    int index = -1;
    BlockTransmit([&] { index = fCoreDiams.remove(aCoreDiam); });
    return index;
}

void TkCoreDiamContainer::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // Emptied first, so loading replaces the list instead of appending to it.
    fCoreDiams.clear();
    const qint32 count = stream.readCount(kMinRecordBytes);
    fCoreDiams.reserve(count);
    for (qint32 i = 0; i < count; ++i)
        addCoreDiam()->LoadFromStream(stream);
}

void TkCoreDiamContainer::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(fCoreDiams.Count());
    for (const auto& core : fCoreDiams)
        core->SaveToStream(stream);
}
