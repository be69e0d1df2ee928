/*
 * Implements a core interval that carries an image position and a length in metres, and the log
 * that creates, indexes, merges and removes such intervals. A spacer fills automatic template
 * columns from its depth intervals and its length. It joins the spacer manager of the image it
 * sits on after each image change, and leaves it before the next change and on destruction. It
 * stores its position and length after the base interval's data, both in the stream and in the
 * Spacers row table. The log gives each new spacer a back pointer to itself, and IndexOf checks
 * that pointer before it looks up the position.
 */
#include "drevant/drillcore/tk_spacer.h"

#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "drevant/base/tk_dv_project_context.h"
#include "drevant/base/tk_item_rows.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_template_row.h"

#include <cmath>
#include <unordered_set>

namespace {

const TkItemTable kSpacers{"Spacers", "SpacerID"};

} // namespace

TkSpacer::TkSpacer(TkCore* aCore) : TkCoreInterval(aCore)
{
    // Each automatic column of the spacer's template row is filled through automaticValue.
    TemplateRow()->OnGetAutomaticValue = [this](TkTemplateRow*, const TkTemplateColumn* aCol,
                                                QString& aValue) {
        aValue = automaticValue(aCol);
    };
}

TkSpacer::~TkSpacer()
{
    // Leaving the manager here means the image keeps no pointer to a spacer that is being
    // destroyed.
    if (Image())
        Image()->SpacerManager()->unregElement(this);
}

int TkSpacer::getRowOrder() const
{
    // A saving order of 0 or more overrides the live index. Otherwise the result is the spacer's
    // place in its own log, or -1 when it has no log.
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
    // The check comes before any step, so NaN or infinity leaves both the length and the derived
    // facts untouched.
    if (!std::isfinite(aValue))
        throw EkException(QStringLiteral("Spacer length must be a finite number."));
    factsMayHaveChanged();
    BlockTransmit([&]() {
        fLengthM = aValue;
        registerModification();
    });
}

double TkSpacer::DepthLengthM() const
{
    // Loading reads the length unchecked, so a stored NaN counts as 0 in the depth passes, while
    // LengthM still returns NaN.
    return std::isfinite(fLengthM) ? fLengthM : 0.0;
}

void TkSpacer::place(TkDataMarker* aDataMarker, TkImage* aImage, const RkFPoint& aPosition)
{
    // Image first, so the spacer is registered with that image's manager before it takes its
    // marker, its position and its place in the core order; creation is stamped before
    // modification.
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
    // The base class answers first and returns true when it has filled value; a null column yields
    // an empty string.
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
        // The raw length is formatted, so a non-finite loaded length shows as it is, unlike
        // DepthLengthM.
        return aCol->FormatNumber(fLengthM);
    default:
        return QString();
    }
}

void TkSpacer::doBeforeSetImage()
{
    TkCoreInterval::doBeforeSetImage();
    // The spacer leaves the old image's manager before the image changes; doAfterSetImage
    // registers it with the new one.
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
    // From stream version 2 on, the base interval's version precedes its data; version 1 records
    // have none, and the base is read as version 1.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkCoreInterval::CURRENT_VERSION) : 1;
    TkCoreInterval::doLoadFromStream(stream, base);
    factsMayHaveChanged();
    // Position and length follow the base data, in the order doSaveToStream writes them.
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
    // A spacer in no log is saved with a null project ID and, unless a saving order is set, row
    // order -1.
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

TkSpacerLog::TkSpacerLog(TkDVProjectContext* aProject) : TkCoreIntervalLog(aProject) {}

TkSpacerLog::~TkSpacerLog()
{
    clearItems();
}

const TkItemTable& TkSpacerLog::rowTable() const
{
    return kSpacers;
}

int TkSpacerLog::IndexOf(const TkSpacer* aSpacer) const
{
    // A null spacer, or one belonging to another log, gives -1 without a search.
    if (!aSpacer || aSpacer->fSpacerLog != this)
        return -1;
    return indexInList(aSpacer);
}

TkSpacer* TkSpacerLog::addSpacer()
{
    auto spacer = std::make_unique<TkSpacer>(Core());
    // The back pointer is set before adoption, so IndexOf and getRowOrder work as soon as the
    // spacer is in the list.
    spacer->fSpacerLog = this;
    return adopt(std::move(spacer));
}

int TkSpacerLog::RemoveSpacer(TkSpacer* aSpacer)
{
    // The index is taken before removal, which is why the result is the former index.
    return removeAfterCommit(aSpacer, IndexOf(aSpacer));
}

void TkSpacerLog::AddSpacers(TkDVProjectContext* aMergeProject)
{
    // A project without a spacer log, or the same log merged into itself, leaves everything as it
    // was.
    if (!aMergeProject || !aMergeProject->SpacerLog() || aMergeProject->SpacerLog() == this)
        return;
    mergeFrom(aMergeProject->SpacerLog());
}
