#include "drevant/items/tk_continuous_interval.h"

#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/items/tk_segment_access.h"
#include "drevant/surveys/tk_path_survey.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template_row.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace {

const TkItemTable kContIntervals{"ContIntervals", "ContIntervalID"};
constexpr TkDataMarker::TkDataType kContinuousIntervalType = 4;

} // namespace

TkContinuousIntervalEndPoint::TkContinuousIntervalEndPoint(TkCore* aCore)
    : TkPointItem(aCore), fIntervalStats(std::make_unique<TkItemStats>(this))
{
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        onGetAutomaticValue(aCol, aValue);
    };
}

TkContinuousIntervalEndPoint::~TkContinuousIntervalEndPoint()
{
    if (Image())
        Image()->ContIntervalManager()->unregElement(this);
    // While this is still an end point, so that its own disconnect runs.
    StopListeningToAll();
}

void TkContinuousIntervalEndPoint::setStartPoint(TkContinuousIntervalEndPoint* aStartPoint)
{
    if (aStartPoint == fStartPoint)
        return;
    BlockTransmit([&]() {
        if (fStartPoint)
            StopListeningTo(fStartPoint);
        fStartPoint = aStartPoint;
        fIntervalStats->setStartItem(aStartPoint);
        fIntervalStats->CalculateStats();
        if (aStartPoint)
            ListenTo(aStartPoint);
    });
}

void TkContinuousIntervalEndPoint::doReceive(TkRadio* aSender)
{
    {
        // The point item's handling may broadcast, and a listener may free this end point.
        const TkFreedRadios freed;
        TkPointItem::doReceive(aSender);
        if (freed.wasFreed(this))
            return;
    }
    if (!aSender)
        return;
    if (aSender == fStartPoint) {
        // One step only: a change the start point merely passed on goes no further.
        if (fStartPoint->FlagsAreSet(CG_RELAYED))
            return;
        setFlags(CG_RELAYED);
        Transmit();
    } else if (Core() && aSender == Core()) {
        fIntervalStats->CalculateStats();
        Transmit();
    }
}

void TkContinuousIntervalEndPoint::doDisconnect(TkRadio* aRadio)
{
    if (aRadio && aRadio == fStartPoint) {
        fStartPoint = nullptr;
        fIntervalStats->setStartItem(nullptr);
    }
    if (aRadio && aRadio == Core())
        fListensToCore = false;
    TkPointItem::doDisconnect(aRadio);
}

void TkContinuousIntervalEndPoint::doSetSegment()
{
    TkPointItem::doSetSegment();
    if (Segment() && Core() && !fListensToCore) {
        ListenTo(Core());
        fListensToCore = true;
    }
}

void TkContinuousIntervalEndPoint::doBeforeSetImage()
{
    // Not the point item's manager: an end point is registered as an end point only.
    TkSegmentItem::doBeforeSetImage();
    if (Image())
        Image()->ContIntervalManager()->unregElement(this);
}

void TkContinuousIntervalEndPoint::doAfterSetImage()
{
    TkSegmentItem::doAfterSetImage();
    if (Image())
        Image()->ContIntervalManager()->regElement(this);
}

void TkContinuousIntervalEndPoint::onGetAutomaticValue(const TkTemplateColumn* aCol,
                                                       QString& aValue) const
{
    aValue.clear();
    if (!aCol)
        return;
    const auto type = aCol->AutomaticType();
    if (getAutomaticValue(type, aValue))
        return;
    const TkItemStats& s = *fIntervalStats;
    double value = 0.0;
    switch (type) {
    case TkTemplateColumn::atStdDepthFrom: value = s.StdStartDepthM(); break;
    case TkTemplateColumn::atStdDepthTo: value = s.StdEndDepthM(); break;
    case TkTemplateColumn::atStackedDepthFrom: value = s.StackedStartDepthM(); break;
    case TkTemplateColumn::atStackedDepthTo: value = s.StackedEndDepthM(); break;
    case TkTemplateColumn::atStdLength: value = s.StdAdvanceM(); break;
    case TkTemplateColumn::atStackedLength: value = s.StackedAdvanceM(); break;
    default:
        if (!kItemStatsValue(type, s, value)) {
            aValue.clear();
            return;
        }
    }
    aValue = kseg::measurable(this) ? aCol->FormatNumber(value) : QStringLiteral("-/-");
}

void TkContinuousIntervalEndPoint::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkPointItem::CURRENT_VERSION) : 1;
    TkPointItem::doLoadFromStream(stream, base);
    // Read into an end point that has a start point (a merge, a record put back), the record
    // lets go of it, as a load has none: the log's assignment gives it one again where its
    // marker is a continuous interval's.
    setStartPoint(nullptr);
}

void TkContinuousIntervalEndPoint::doSaveToStream(ByteWriter& stream) const
{
    writeVersionToStream(stream, TkPointItem::CURRENT_VERSION);
    TkPointItem::doSaveToStream(stream);
}

// The point item's own rows are not touched: an end point is a row of ContIntervals.
void TkContinuousIntervalEndPoint::doLoadFromDB(TkDatabase* aDB)
{
    kLoadItemRow(aDB, kContIntervals, this);
}

void TkContinuousIntervalEndPoint::doSaveToDB(TkDatabase* aDB)
{
    kSaveItemRow(aDB, kContIntervals, this, Project() ? Project()->ProjectIDGUID() : TkGUID(),
                 Image());
}

void TkContinuousIntervalEndPoint::doDeleteFromDB(TkDatabase* aDB)
{
    kDeleteItemRow(aDB, kContIntervals, this);
}

// ---- the placement walk ---------------------------------------------------------------------

std::vector<double> kPlacementDepths(double aStartDepth, double aEndDepth, double aSpacing)
{
    if (!std::isfinite(aStartDepth) || !std::isfinite(aEndDepth))
        return {};
    const double span = std::fabs(aEndDepth - aStartDepth);
    const double spacing = std::fabs(aSpacing);
    if (!(spacing > 0.0) || !std::isfinite(spacing) || span == 0.0)
        return {aStartDepth};
    // Rounding noise of the quotient (2.9999999999999996 steps) counts as the whole step; a
    // spacing that does not divide the range stops before its end, never beyond.
    const double quotient = span / spacing;
    const double nearest = std::round(quotient);
    const bool reachesEnd = std::fabs(quotient - nearest) <= 1e-9 * std::max(1.0, quotient);
    const double count = reachesEnd ? nearest : std::floor(quotient);
    if (!(count < TkContIntervalEndPointLog::kMaxPlacements))
        throw EkException(QStringLiteral("Too many positions to place (more than 100,000)."));
    const double step = aEndDepth > aStartDepth ? spacing : -spacing;
    const int n = static_cast<int>(count);
    std::vector<double> depths;
    depths.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i)
        depths.push_back(aStartDepth + i * step);
    // A walk that reaches its end places the end as asked: the steps' rounding would put it a
    // little beside it (0.49 - 7 x 0.07 is -5.6e-17, where no segment starts).
    if (reachesEnd)
        depths.back() = aEndDepth;
    return depths;
}

// ---- TkContIntervalEndPointLog --------------------------------------------------------------

TkContIntervalEndPointLog::TkContIntervalEndPointLog(TkDVProjectContext* aProject)
    : TkItemLog<TkContinuousIntervalEndPoint>(aProject)
{
    if (fProject && fProject->Core())
        ListenTo(fProject->Core());
}

TkContIntervalEndPointLog::~TkContIntervalEndPointLog()
{
    StopListeningToAll();
    clearItems();
}

std::unique_ptr<TkContinuousIntervalEndPoint> TkContIntervalEndPointLog::makeItem()
{
    auto item =
        std::make_unique<TkContinuousIntervalEndPoint>(fProject ? fProject->Core() : nullptr);
    item->setProject(fProject);
    return item;
}

const TkItemTable& TkContIntervalEndPointLog::rowTable() const
{
    return kContIntervals;
}

void TkContIntervalEndPointLog::doReceive(TkRadio* aSender)
{
    TkItemLog<TkContinuousIntervalEndPoint>::doReceive(aSender);
    if (fProject && aSender == fProject->Core())
        AssignStartPoints();
}

void TkContIntervalEndPointLog::afterRemoval()
{
    AssignStartPoints();
}

void TkContIntervalEndPointLog::AssignStartPoints()
{
    TkCore* core = fProject ? fProject->Core() : nullptr;
    TkLogFormat* logFormat = fProject ? fProject->LogFormat() : nullptr;
    if (!core || !logFormat || fAssigning)
        return;
    fAssigning = true;
    try {
        // The previous end point of each continuous-interval marker, walking core order once.
        // An item's marker is read before its type is asked: most core items are structures
        // and point items of other markers, and a failing cast compares type names.
        std::vector<std::pair<const TkDataMarker*, TkContinuousIntervalEndPoint*>> previous;
        const TkDataMarkerContainer* markers = logFormat->DataMarkerContainer();
        for (int i = 0; i < markers->Count(); ++i) {
            const TkDataMarker* marker = markers->DataMarker(i);
            if (marker->DataType() == kContinuousIntervalType &&
                std::none_of(previous.begin(), previous.end(),
                             [&](const auto& entry) { return entry.first == marker; }))
                previous.emplace_back(marker, nullptr);
        }
        if (!previous.empty()) {
            // setStartPoint creates and frees no core item.
            core->forEachCoreItem([&](TkCoreItem* item) {
                const TkDataMarker* marker = item->DataMarker();
                const auto it = std::find_if(previous.begin(), previous.end(),
                                             [&](const auto& entry) { return entry.first == marker; });
                if (it == previous.end())
                    return;
                auto* endPoint = dynamic_cast<TkContinuousIntervalEndPoint*>(item);
                if (!endPoint)
                    return;
                endPoint->setStartPoint(it->second);
                it->second = endPoint;
            });
        }
    } catch (...) {
        fAssigning = false;
        throw;
    }
    fAssigning = false;
}

TkContinuousIntervalEndPoint* TkContIntervalEndPointLog::PlaceEndPoint(TkDataMarker* aDataMarker,
                                                                       TkImage* aImage,
                                                                       const RkFPoint& aPosition)
{
    return placeItem([&](TkContinuousIntervalEndPoint* aItem) {
        aItem->registerCreation();
        aItem->placeMarker(aDataMarker, aImage, aPosition);
        AssignStartPoints();
        aItem->setSelected(true);
        aItem->SaveToDB(database());
    });
}

TkContinuousIntervalEndPoint* TkContIntervalEndPointLog::PlaceEndPoint(TkDataMarker* aDataMarker,
                                                                       TkSegment* aSegment,
                                                                       const RkFPoint& aPosition)
{
    return placeItem([&](TkContinuousIntervalEndPoint* aItem) {
        aItem->registerCreation();
        aItem->place(aDataMarker, aSegment, aPosition);
        AssignStartPoints();
        aItem->SaveToDB(database());
    });
}

void TkContIntervalEndPointLog::RemoveAllItems(TkDataMarker* aDataMarker)
{
    removeWhere([aDataMarker](const TkContinuousIntervalEndPoint* aItem) {
        return aItem->DataMarker() == aDataMarker;
    });
}

void TkContIntervalEndPointLog::AddEndPoints(TkDVProjectContext* aMergeProject)
{
    if (aMergeProject)
        mergeFrom(aMergeProject->ContIntervalLog());
}

void TkContIntervalEndPointLog::SnapToSegmentLine()
{
    // One change, one broadcast: a listener that frees the end point finds it done.
    snapItems([](TkContinuousIntervalEndPoint* aItem, TkSegment* aClosest) {
        aItem->BlockTransmit([&]() {
            aItem->setSegment(kseg::asInterval(aClosest));
            aItem->setPosition(aItem->MarkerPosition());
        });
    });
}

void TkContIntervalEndPointLog::hookup(TkContinuousIntervalEndPoint* aEndPoint)
{
    TkDataMarker* marker = kFindItemDataMarker(fProject, aEndPoint->DataMarkerIDGUID(),
                                               aEndPoint->TemplateIDGUID());
    TkSegment* segment = kseg::findSegmentByGUID(fProject, aEndPoint->SegmentIDGUID());
    TkImage* image = fProject ? fProject->FindImage(aEndPoint->ImageIDGUID()) : nullptr;
    if (marker)
        aEndPoint->setDataMarker(marker);
    aEndPoint->setImage(image);
    aEndPoint->setSegment(kseg::asInterval(segment));
    aEndPoint->calculatePosition();
}

void TkContIntervalEndPointLog::PlaceDataMarkerByBHDepth(TkDataMarker* aDataMarker,
                                                         bool aUseStdDepth, double aStartDepth,
                                                         double aEndDepth, double aSpacing)
{
    placeAtDepths(aDataMarker, aUseStdDepth, kPlacementDepths(aStartDepth, aEndDepth, aSpacing));
}

void TkContIntervalEndPointLog::PlaceDataMarkerByTVDDepth(TkDataMarker* aDataMarker,
                                                          bool aUseStdDepth, double aStartDepth,
                                                          double aEndDepth, double aSpacing,
                                                          const TkPathSurvey* aPathSurvey)
{
    std::vector<double> depths;
    if (aPathSurvey) {
        for (double elevation : kPlacementDepths(aStartDepth, aEndDepth, aSpacing)) {
            double depth = 0.0;
            if (aPathSurvey->DepthFromElevation(elevation, depth))
                depths.push_back(depth);
        }
    }
    placeAtDepths(aDataMarker, aUseStdDepth, depths);
}

void TkContIntervalEndPointLog::placeAtDepths(TkDataMarker* aDataMarker, bool aUseStdDepth,
                                              const std::vector<double>& aDepths)
{
    TkCore* core = fProject ? fProject->Core() : nullptr;
    if (!core || aDepths.empty() || !kseg::sortSegments(fProject))
        return;
    struct Place {
        TkSegment* segment;
        RkFPoint point;
    };
    std::vector<Place> places;
    places.reserve(aDepths.size());
    for (double depth : aDepths) {
        Place place{nullptr, pZero};
        if (kseg::mapDepth(fProject, aUseStdDepth, depth, place.segment, place.point) &&
            place.segment)
            places.push_back(place);
    }
    if (places.empty())
        return;
    // Every end point of the placement carries the same stamps: the clock is read once.
    const TkStampClockHold clock;
    BlockTransmit([&]() {
        {
            TkDepthAssignmentBlock depthBlock(*core);
            kRunInSavepoint(database(), [&]() {
                // Should the placement fail, or a change it belongs to, the new end points go
                // again.
                auto added = std::make_shared<std::vector<TkContinuousIntervalEndPoint*>>();
                added->reserve(places.size());
                kUndoOnRollback(database(), [this, added]() { freeItems(*added); });
                // The rows of one savepoint, written with one prepared statement.
                TkItemRowWriter rows(database(), kContIntervals);
                fItems.reserve(fItems.size() + places.size());
                for (const Place& place : places) {
                    TkContinuousIntervalEndPoint* item = addItem();
                    added->push_back(item);
                    item->MakeNewIDGUID();
                    item->registerCreation();
                    item->place(aDataMarker, place.segment, place.point);
                    rows.write(item, projectID(), item->Image());
                }
            });
        }
        AssignStartPoints();
        // The core's broadcast at the end of the calculation finds the chain assigned already.
        fAssigning = true;
        try {
            kseg::fullCalculation(core);
        } catch (...) {
            fAssigning = false;
            throw;
        }
        fAssigning = false;
    });
}
