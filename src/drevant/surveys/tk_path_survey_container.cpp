/*
 * Owns the path surveys in display order, tracks which one is active and keeps the table of
 * pairwise hole separations, always sorted ascending by separation. Every change to the list or
 * the active survey runs inside BlockTransmit. Any path that frees a survey first clears the
 * active pointer and the separations that refer to it, so no dangling pointer remains. Loading
 * reads the survey records, then the active index and, for old records, a magnetic declination.
 * Only after that is each survey bound to its map grid, which the container needs and keeps
 * hearing about through ListenTo.
 */
#include "drevant/surveys/tk_path_survey_container.h"

#include "core/ek_exception.h"
#include "core/tk_safe_sort.h"
#include "logformat/tk_map_grid.h"
#include "maths/core_orientation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The smallest survey record: envelope, empty name, Magnetic, Color, method, no stations.
constexpr qsizetype kMinPathSurveyRecordBytes = 36 + 4 + 1 + 4 + 4 + 4;

} // namespace

TkGUID TkPathSurveyContainer::MAG_GRID_GUID()
{
    // The static local is built on the first call only, so every later call returns the same
    // identity.
    static const TkGUID guid = kGuid("{19AE1615-14E8-4420-B9AC-DE195ADA250C}");
    return guid;
}

TkPathSurveyContainer::TkPathSurveyContainer(TkMapGridContainer* aMapGridContainer)
    : fMapGridContainer(aMapGridContainer)
{
    // Listening makes the map grid container's departure arrive at doDisconnect, which nulls
    // fMapGridContainer.
    ListenTo(fMapGridContainer);
}

TkPathSurveyContainer::~TkPathSurveyContainer()
{
    StopListeningToAll();
    clearPathSurveys();
}

void TkPathSurveyContainer::doDisconnect(TkRadio* aRadio)
{
    // With the pointer nulled, loading refuses the record and AddPathSurveys copies surveys
    // without grids.
    if (aRadio == fMapGridContainer)
        fMapGridContainer = nullptr;
    TkPersistent::doDisconnect(aRadio);
}

void TkPathSurveyContainer::clearPathSurveys()
{
    // Nothing may point at the surveys once they are freed.
    fActivePathSurvey = nullptr;
    fPathSeps.clear();
    fMaxPathSep = 0.0;
    // The surveys are freed only after the active pointer and the separations that point at them
    // are cleared.
    fPathSurveys.clear();
}

void TkPathSurveyContainer::setActivePathSurvey(TkPathSurvey* aPathSurvey)
{
    if (aPathSurvey == fActivePathSurvey)
        return;
    // A survey from another container is ignored, so the active survey is always nullptr or one of
    // this list's surveys.
    if (aPathSurvey && !fPathSurveys.contains(aPathSurvey))
        return;
    BlockTransmit([&] { fActivePathSurvey = aPathSurvey; });
}

void TkPathSurveyContainer::setActivePathSurveyIdx(int aIndex)
{
    if (fPathSurveys.validIndex(aIndex))
        setActivePathSurvey(fPathSurveys.at(aIndex));
}

TkPathSurvey* TkPathSurveyContainer::AddPathSurvey()
{
    TkPathSurvey* survey = nullptr;
    // The owning list takes the new survey and returns its raw pointer; the survey is built
    // knowing this container.
    BlockTransmit([&] { survey = fPathSurveys.append(std::make_unique<TkPathSurvey>(this)); });
    return survey;
}

TkPathSurvey* TkPathSurveyContainer::MakeNewPathSurvey(const QString& aName,
                                                       double aFirstElementPlungeDeg,
                                                       double aFirstElementTrendDeg)
{
    // The angles are checked before anything is built, so a refused call adds no survey.
    if (!std::isfinite(aFirstElementPlungeDeg) || !std::isfinite(aFirstElementTrendDeg))
        throw EkException(QStringLiteral("The plunge and trend must be finite numbers"));
    auto first = std::make_unique<TkPathElement>();
    PlungeTrendToBoreholeDirection(aFirstElementPlungeDeg, aFirstElementTrendDeg, first->Vector);
    TkPathSurvey* survey = nullptr;
    BlockTransmit([&] {
        survey = AddPathSurvey();
        survey->MakeNewIDGUID();
        // The survey's own transmits are blocked too, so its name, its single station and its
        // interpolants change as one.
        survey->BlockTransmit([&] {
            survey->setName(aName);
            survey->replacePathElements(std::move(first));
            survey->CalculateInterpolants();
        });
    });
    return survey;
}

int TkPathSurveyContainer::RemovePathSurvey(TkPathSurvey* aPathSurvey)
{
    // The index is taken before removal, because it is the value returned.
    const int index = IndexOf(aPathSurvey);
    if (index < 0)
        return -1;
    BlockTransmit([&] {
        if (fActivePathSurvey == aPathSurvey)
            setActivePathSurvey(nullptr);
        // Every separation naming the survey is dropped; otherwise PathSeps would keep a pointer
        // to freed memory.
        std::erase_if(fPathSeps, [aPathSurvey](const RkPathSep& sep) {
            return sep.PathSurveyA == aPathSurvey || sep.PathSurveyB == aPathSurvey;
        });
        // erase_if keeps the ascending order, so the last remaining entry is still the largest:
        // removing the pair at 3.1 from 0.5, 2.0, 3.1 leaves a maximum of 2.0.
        fMaxPathSep = fPathSeps.empty() ? 0.0 : fPathSeps.back().ThousandMSep;
        fPathSurveys.remove(aPathSurvey);
    });
    return index;
}

void TkPathSurveyContainer::MoveUp(TkPathSurvey* aSurvey)
{
    const int index = IndexOf(aSurvey);
    // An index below 1 covers both an absent survey (-1) and the first one (0).
    if (index < 1)
        return;
    BlockTransmit([&] { fPathSurveys.exchange(index, index - 1); });
}

void TkPathSurveyContainer::MoveDown(TkPathSurvey* aSurvey)
{
    const int index = IndexOf(aSurvey);
    // Nothing moves when the survey is absent or is the last one.
    if (index < 0 || index + 1 >= Count())
        return;
    BlockTransmit([&] { fPathSurveys.exchange(index, index + 1); });
}

void TkPathSurveyContainer::AddPathSurveys(const TkPathSurveyContainer* aPathSurveyContainer)
{
    if (!aPathSurveyContainer || aPathSurveyContainer == this)
        return;
    BlockTransmit([&] {
        for (const TkPathSurvey* source : aPathSurveyContainer->PathSurveys()) {
            TkMapGrid* grid = nullptr;
            // CloneByGUID gives this container's grid for the source's grid. The result stays
            // nullptr when the source has no grid or there are no map grids here, and
            // setMapGrid(nullptr) then means the standard grid.
            if (const TkMapGrid* sourceGrid = source->MapGrid(); sourceGrid && fMapGridContainer)
                grid = fMapGridContainer->CloneByGUID(sourceGrid);
            TkPathSurvey* existing = nullptr;
            // A survey whose identity is already present is skipped, so repeating the call adds
            // nothing.
            if (FindPathSurveyByGUID(source->IDGUID(), existing))
                continue;
            TkPathSurvey* survey = AddPathSurvey();
            source->CopyTo(survey, false);
            // The copy names its grid by identity only: it takes the grid here at once.
            survey->setMapGrid(grid);
        }
    });
}

bool TkPathSurveyContainer::FindPathSurveyByGUID(const TkGUID& aGUID,
                                                 TkPathSurvey*& aPathSurvey) const
{
    // The output is nulled first, so a false answer always leaves nullptr; the first matching
    // identity wins.
    aPathSurvey = nullptr;
    for (TkPathSurvey* survey : fPathSurveys.pointers()) {
        if (survey->IDGUID() == aGUID) {
            aPathSurvey = survey;
            return true;
        }
    }
    return false;
}

QString TkPathSurveyContainer::GetUniqueName(const QString& aSurveyName) const
{
    // Names are compared exactly, with case, so "hole" does not block "Hole".
    const auto taken = [this](const QString& aName) {
        for (const auto& survey : fPathSurveys)
            if (survey->Name() == aName)
                return true;
        return false;
    };
    if (!taken(aSurveyName))
        return aSurveyName;
    // If "Hole" and "Hole (1)" are both taken, the answer is "Hole (2)".
    for (int i = 1;; ++i) {
        const QString name = aSurveyName + QStringLiteral(" (%1)").arg(i);
        if (!taken(name))
            return name;
    }
}

void TkPathSurveyContainer::MakePathSeps(const std::vector<TkPathSurvey*>& aSurveys,
                                         std::vector<RkPathSep>& aPathSeps, double& aMaxPathSep)
{
    aPathSeps.clear();
    const std::size_t n = aSurveys.size();
    // There is one pair per unordered couple of surveys: 4 surveys give 4·3/2 = 6 pairs, and fewer
    // than 2 surveys give none.
    const std::size_t pairCount = n > 1 ? n * (n - 1) / 2 : 0;
    // Pair (i, j), i < j, has the place it takes in the order i ascending, then j ascending.
    const auto place = [n](std::size_t i, std::size_t j) {
        // With n = 4, (0,1)→0, (0,3)→2, (1,2)→4−1+0=3 and (2,3)→8−3+0=5, so the six pairs fill
        // places 0 to 5 with no gaps.
        return i * n - i * (i + 1) / 2 + j - i - 1;
    };
    // The pairs are worked out in blocks of a few surveys each, so that the surveys of a block
    // stay in the processor's cache however many there are; NaN marks a pair that cannot be
    // evaluated (a survey of one station), which is left out.
    constexpr std::size_t kBlock = 16;
    std::vector<double> separations(pairCount, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t iBlock = 0; iBlock < n; iBlock += kBlock) {
        const std::size_t iEnd = std::min(iBlock + kBlock, n);
        for (std::size_t jBlock = iBlock; jBlock < n; jBlock += kBlock) {
            const std::size_t jEnd = std::min(jBlock + kBlock, n);
            for (std::size_t i = iBlock; i < iEnd; ++i) {
                // Block columns start at the row block, and j starts past i, so each pair is
                // worked out exactly once.
                for (std::size_t j = std::max(jBlock, i + 1); j < jEnd; ++j) {
                    double separation = 0.0;
                    // A false answer leaves the slot NaN, and the pair is dropped in the gathering
                    // pass.
                    if (aSurveys[i]->TrySeparationAt1000m(aSurveys[j], separation))
                        separations[place(i, j)] = separation;
                }
            }
        }
    }
    aPathSeps.reserve(pairCount);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (const double separation = separations[place(i, j)]; !std::isnan(separation))
                aPathSeps.push_back({aSurveys[i], aSurveys[j], separation});
    // The ascending order is what lets MaxPathSep and RemovePathSurvey read the largest value from
    // the back.
    kSafeSortByKey(aPathSeps, [](const RkPathSep& aSep) { return aSep.ThousandMSep; });
    aMaxPathSep = aPathSeps.empty() ? 0.0 : aPathSeps.back().ThousandMSep;
}

void TkPathSurveyContainer::makePathSeps()
{
    MakePathSeps(PathSurveys(), fPathSeps, fMaxPathSep);
}

TkMapGrid* TkPathSurveyContainer::magneticGrid(const TkDeclinationConverter& aConverter)
{
    // A grid already carrying the magnetic identity is reused, so loading several old records adds
    // only one such grid.
    if (TkMapGrid* grid = fMapGridContainer->FindByGUID(MAG_GRID_GUID()))
        return grid;
    // The new grid is placed at the origin and rotated by the declination in radians.
    TkMapGrid* grid = fMapGridContainer->AddMapGrid(QStringLiteral("Magnetic Grid"), vZero,
                                                    aConverter.DeclinationRad());
    // The fixed identity is what the lookup above finds on the next call.
    grid->changeIDGUID(MAG_GRID_GUID());
    return grid;
}

void TkPathSurveyContainer::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // The refusal comes before clearing, so the surveys already held survive it.
    if (!fMapGridContainer)
        throw EkPersistent(QStringLiteral("Error reading path survey container from file"));
    clearPathSurveys();
    const qint32 count = stream.readCount(kMinPathSurveyRecordBytes);
    for (qint32 i = 0; i < count; ++i)
        AddPathSurvey()->LoadFromStream(stream);
    // The active index follows every survey record; a negative stored index leaves no survey
    // active.
    const qint32 activeIndex = stream.readI32();
    // A stored index past the list refuses the record.
    if (activeIndex >= count)
        throw EkPersistent(QStringLiteral("Error reading path survey container from file"));
    if (activeIndex >= 0)
        setActivePathSurveyIdx(activeIndex);
    TkMapGrid* magnetic = nullptr;
    // Records older than version 2 carry a declination after the index, which becomes the magnetic
    // grid.
    if (aVersion < 2) {
        TkDeclinationConverter converter;
        converter.LoadFromStream(stream);
        magnetic = magneticGrid(converter);
    }
    // Version 1 magnetic surveys take that grid. Every other survey looks up its stored grid
    // identity, and a missing grid leaves it on the standard grid.
    for (const auto& survey : fPathSurveys) {
        if (aVersion == 1 && survey->Magnetic())
            survey->setMapGrid(magnetic);
        else
            survey->setMapGrid(fMapGridContainer->FindByGUID(survey->MapGridGUID()));
    }
}

void TkPathSurveyContainer::doSaveToStream(ByteWriter& stream) const
{
    // The layout mirrors loading: count, records, then active index, with no declination after it.
    stream.writeI32(Count());
    for (const auto& survey : fPathSurveys)
        survey->SaveToStream(stream);
    stream.writeI32(ActivePathSurveyIdx());
}
