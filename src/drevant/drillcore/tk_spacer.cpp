#include "drevant/drillcore/tk_spacer.h"

#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/items/tk_item_rows.h"
#include "drevant/project/tk_dv_project_context.h"
#include "drevant/project/tk_outer_savepoint.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template_row.h"

#include <cmath>
#include <unordered_set>

namespace {

const TkItemTable kSpacers{"Spacers", "SpacerID"};

} // namespace

TkSpacer::TkSpacer(TkCore* aCore) : TkCoreInterval(aCore)
{
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        aValue = automaticValue(aCol);
    };
}

TkSpacer::~TkSpacer()
{
    if (Image())
        Image()->SpacerManager()->unregElement(this);
}

int TkSpacer::getRowOrder() const
{
    if (fSavingRowOrder >= 0)
        return fSavingRowOrder;
    return fSpacerLog ? fSpacerLog->IndexOf(this) : -1;
}

void TkSpacer::setPosition(const RkFPoint& aValue)
{
    BlockTransmit([&]() {
        fPosition = aValue;
        registerModification();
    });
}

void TkSpacer::setLengthM(double aValue)
{
    if (!std::isfinite(aValue))
        throw EkException(QStringLiteral("Spacer length must be a finite number."));
    BlockTransmit([&]() {
        fLengthM = aValue;
        registerModification();
    });
}

double TkSpacer::DepthLengthM() const
{
    return std::isfinite(fLengthM) ? fLengthM : 0.0;
}

void TkSpacer::place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
{
    BlockTransmit([&]() {
        setImage(aImage);
        setDataMarker(aDataMarker);
        fPosition = aPosition;
        if (Core())
            Core()->InsertCoreInterval(this);
        registerCreation();
        registerModification();
    });
}

QString TkSpacer::automaticValue(const TkTemplateColumn* aCol) const
{
    QString value;
    if (!aCol || getAutomaticValue(aCol->AutomaticType(), value))
        return value;
    switch (aCol->AutomaticType()) {
    case TkTemplateColumn::atStdDepthFrom:
        return aCol->FormatNumber(StdDepthInterval().fStartDepthM);
    case TkTemplateColumn::atStdDepthTo:
        return aCol->FormatNumber(StdDepthInterval().fEndDepthM);
    case TkTemplateColumn::atStackedDepthFrom:
        return aCol->FormatNumber(StackedDepthInterval().fStartDepthM);
    case TkTemplateColumn::atStackedDepthTo:
        return aCol->FormatNumber(StackedDepthInterval().fEndDepthM);
    case TkTemplateColumn::atLength:
        return aCol->FormatNumber(fLengthM);
    default:
        return QString();
    }
}

void TkSpacer::doBeforeSetImage()
{
    TkCoreInterval::doBeforeSetImage();
    if (Image())
        Image()->SpacerManager()->unregElement(this);
}

void TkSpacer::doAfterSetImage()
{
    TkCoreInterval::doAfterSetImage();
    if (Image())
        Image()->SpacerManager()->regElement(this);
}

void TkSpacer::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkCoreInterval::CURRENT_VERSION) : 1;
    TkCoreInterval::doLoadFromStream(stream, base);
    fPosition = kReadFPoint(stream);
    fLengthM = stream.readDouble();
}

void TkSpacer::doSaveToStream(ByteWriter& stream) const
{
    writeVersionToStream(stream, TkCoreInterval::CURRENT_VERSION);
    TkCoreInterval::doSaveToStream(stream);
    kWriteFPoint(stream, fPosition);
    stream.writeDouble(fLengthM);
}

void TkSpacer::doLoadFromDB(TkDatabase* aDB)
{
    TkCoreInterval::doLoadFromDB(aDB);
    kLoadItemRow(aDB, kSpacers, this);
}

void TkSpacer::doSaveToDB(TkDatabase* aDB)
{
    TkCoreInterval::doSaveToDB(aDB);
    const TkDVProjectContext* project = fSpacerLog ? fSpacerLog->Project() : nullptr;
    const TkGUID projectID = project ? project->ProjectIDGUID() : TkGUID();
    kSaveItemRow(aDB, kSpacers, this, project ? &projectID : nullptr, Image(), getRowOrder());
}

void TkSpacer::doDeleteFromDB(TkDatabase* aDB)
{
    TkCoreInterval::doDeleteFromDB(aDB);
    kDeleteItemRow(aDB, kSpacers, this);
}

// ---- TkSpacerLog -----------------------------------------------------------------------------

TkSpacerLog::TkSpacerLog(TkDVProjectContext* aProject) : fProject(aProject) {}

TkSpacerLog::~TkSpacerLog()
{
    while (!fSpacers.empty())
        fSpacers.pop_back();
}

TkCore* TkSpacerLog::Core() const
{
    return fProject ? fProject->Core() : nullptr;
}

TkDatabase* TkSpacerLog::database() const
{
    return fProject ? fProject->Database() : nullptr;
}

TkSpacer* TkSpacerLog::Spacer(int aIdx) const
{
    kCheckListIndex(aIdx, Count());
    return fSpacers[static_cast<std::size_t>(aIdx)].get();
}

std::vector<TkSpacer*> TkSpacerLog::Spacers() const
{
    std::vector<TkSpacer*> result;
    result.reserve(fSpacers.size());
    for (const auto& spacer : fSpacers)
        result.push_back(spacer.get());
    return result;
}

int TkSpacerLog::IndexOf(const TkSpacer* aSpacer) const
{
    if (!aSpacer || aSpacer->fSpacerLog != this)
        return -1;
    for (std::size_t i = 0; i < fSpacers.size(); ++i)
        if (fSpacers[i].get() == aSpacer)
            return static_cast<int>(i);
    return -1;
}

TkSpacer* TkSpacerLog::addSpacer()
{
    auto spacer = std::make_unique<TkSpacer>(Core());
    spacer->fSpacerLog = this;
    fSpacers.push_back(std::move(spacer));
    return fSpacers.back().get();
}

void TkSpacerLog::removeAt(int aIdx)
{
    std::unique_ptr<TkSpacer> removed = std::move(fSpacers[static_cast<std::size_t>(aIdx)]);
    fSpacers.erase(fSpacers.begin() + aIdx);
    removed.reset();
}

void TkSpacerLog::RemoveSpacers(const std::vector<TkSpacer*>& aSpacers)
{
    BlockTransmit([&]() {
        kRunInSavepoint(database(), [&]() {
            std::unordered_set<const TkSpacer*> seen;
            for (TkSpacer* spacer : aSpacers)
                if (seen.insert(spacer).second)
                    RemoveSpacer(spacer);
        });
    });
}

void TkSpacerLog::RemoveItemsFromImage(TkImage* aImage)
{
    std::vector<TkSpacer*> onImage;
    for (std::size_t i = fSpacers.size(); i-- > 0;)
        if (fSpacers[i]->Image() == aImage)
            onImage.push_back(fSpacers[i].get());
    BlockTransmit([&]() {
        kRunInSavepoint(database(), [&]() {
            for (TkSpacer* spacer : onImage)
                RemoveSpacer(spacer);
        });
    });
}

bool TkSpacerLog::FindSpacerByGUID(const TkGUID& aGUID, TkSpacer*& aSpacer) const
{
    for (const auto& spacer : fSpacers) {
        if (spacer->IDGUID() == aGUID) {
            aSpacer = spacer.get();
            return true;
        }
    }
    aSpacer = nullptr;
    return false;
}

void TkSpacerLog::hookup(TkSpacer* aSpacer)
{
    TkDataMarker* marker = nullptr;
    TkLogFormat* logFormat = fProject ? fProject->LogFormat() : nullptr;
    if (logFormat &&
        !logFormat->DataMarkerContainer()->FindByIDGUID(aSpacer->DataMarkerIDGUID(), marker)) {
        TkTemplate* tmpl = nullptr;
        if (logFormat->TemplateContainer()->FindTemplateByGUID(aSpacer->TemplateIDGUID(),
                                                               tmpl))
            marker = tmpl->DataMarker();
    }
    TkImage* image = fProject ? fProject->FindImage(aSpacer->ImageIDGUID()) : nullptr;
    aSpacer->setImage(image);
    if (marker)
        aSpacer->setDataMarker(marker);
}

void TkSpacerLog::changeDataMarkerIDGUID(TkDataMarker* aDataMarker, const TkGUID& aIDGUID)
{
    kRunInSavepoint(database(), [&]() {
        for (const auto& spacer : fSpacers) {
            if (spacer->DataMarker() == aDataMarker) {
                spacer->changeDataMarkerIDGUID(aIDGUID);
                spacer->SaveToDB(database());
            }
        }
    });
}

void TkSpacerLog::SwitchDataMarker(TkDataMarker* aFromDataMarker,
                                      TkDataMarker* aToDataMarker)
{
    for (const auto& spacer : fSpacers)
        if (spacer->DataMarker() == aFromDataMarker)
            spacer->setDataMarker(aToDataMarker);
}

void TkSpacerLog::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(Count());
    for (const auto& spacer : fSpacers)
        spacer->SaveToStream(stream);
}

void TkSpacerLog::doSaveToDB(TkDatabase* aDB)
{
    TkDBPersistent::doSaveToDB(aDB);
    for (std::size_t i = 0; i < fSpacers.size(); ++i) {
        TkSpacer* spacer = fSpacers[i].get();
        spacer->fSavingRowOrder = static_cast<int>(i);
        try {
            spacer->SaveToDB(aDB);
        } catch (...) {
            spacer->fSavingRowOrder = -1;
            throw;
        }
        spacer->fSavingRowOrder = -1;
    }
}

TkSpacer* TkSpacerLog::PlaceSpacer(TkDataMarker* aDataMarker, TkImage* aImage,
                                  const RkFPoint& aPosition)
{
    TkSpacer* spacer = nullptr;
    BlockTransmit([&]() {
        spacer = addSpacer();
        try {
            spacer->MakeNewIDGUID();
            spacer->place(aDataMarker, aImage, aPosition);
            spacer->SaveToDB(database());
        } catch (...) {
            removeAt(Count() - 1);
            throw;
        }
    });
    return spacer;
}

int TkSpacerLog::RemoveSpacer(TkSpacer* aSpacer)
{
    const int index = IndexOf(aSpacer);
    if (index < 0)
        return -1;
    BlockTransmit([&]() {
        aSpacer->DeleteFromDB(database());
        removeAt(index);
    });
    return index;
}

void TkSpacerLog::AddSpacers(TkDVProjectContext* aMergeProject)
{
    if (!aMergeProject || !aMergeProject->SpacerLog() || aMergeProject->SpacerLog() == this)
        return;
    BlockTransmit([&]() {
        kRunInSavepoint(database(), [&]() {
            for (TkSpacer* source : aMergeProject->SpacerLog()->Spacers()) {
                TkSpacer* target = nullptr;
                if (!FindSpacerByGUID(source->IDGUID(), target))
                    target = addSpacer();
                source->CopyTo(target, false);
                hookup(target);
                target->SaveToDB(database());
            }
        });
    });
}

void TkSpacerLog::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fSpacers.clear();
    const qint32 count = stream.readCount(36);
    for (qint32 i = 0; i < count; ++i) {
        TkSpacer* spacer = addSpacer();
        try {
            spacer->LoadFromStream(stream);
            hookup(spacer);
        } catch (...) {
            removeAt(Count() - 1);
            throw;
        }
    }
}

void TkSpacerLog::doLoadFromDB(TkDatabase* aDB)
{
    TkDBPersistent::doLoadFromDB(aDB);
    fSpacers.clear();
    std::vector<TkGUID> keys;
    {
        TkScopedStatement select(
            aDB->SQLiteDB(),
            QStringLiteral("SELECT SpacerID FROM Spacers WHERE ProjectID = @ProjectID AND "
                           "deleted IS NULL ORDER BY RowOrder, rowid;"));
        aDB->BindGUID(*select, QStringLiteral("@ProjectID"),
                      fProject ? fProject->ProjectIDGUID() : TkGUID());
        while (select->StepRow())
            keys.push_back(aDB->ColumnGUID(*select, 0));
    }
    for (const TkGUID& key : keys) {
        TkSpacer* spacer = addSpacer();
        try {
            spacer->changeIDGUID(key);
            spacer->LoadFromDB(aDB);
            hookup(spacer);
        } catch (...) {
            removeAt(Count() - 1);
            throw;
        }
    }
}
