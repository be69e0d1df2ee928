#include "drevant/images/tk_image_element.h"

#include "core/files_misc.h"
#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"
#include "logformat/tk_data_marker.h"
#include "logformat/tk_template_row.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

const QDate kOleEpoch(1899, 12, 30);
constexpr double kMSecsPerDay = 86400000.0;

// The clock held by the TkStampClockHold guards of this thread.
thread_local int tHoldDepth = 0;
thread_local double tHeldDateTime = 0.0;

double readClock()
{
    return kDateTimeToOleDate(QDateTime::currentDateTime());
}

} // namespace

TkStampClockHold::TkStampClockHold()
{
    if (tHoldDepth == 0)
        tHeldDateTime = readClock();
    ++tHoldDepth;
}

TkStampClockHold::~TkStampClockHold()
{
    --tHoldDepth;
}

QDateTime kOleDateToDateTime(double aDays)
{
    if (!std::isfinite(aDays))
        return QDateTime();
    const double whole = std::trunc(aDays);
    const double fraction = std::fabs(aDays - whole);
    const QDate date = kOleEpoch.addDays(static_cast<qint64>(whole));
    const int msecs = static_cast<int>(
        std::min(std::llround(fraction * kMSecsPerDay), static_cast<long long>(kMSecsPerDay - 1)));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs));
}

double kDateTimeToOleDate(const QDateTime& aDateTime)
{
    const qint64 days = kOleEpoch.daysTo(aDateTime.date());
    const double fraction = aDateTime.time().msecsSinceStartOfDay() / kMSecsPerDay;
    return days >= 0 ? days + fraction : days - fraction;
}

TkImageElement::TkImageElement(TkCore* aCore) : fCore(aCore)
{
    fTemplateRow.OnSetValueAtCol = [this](TkTemplateRow*) { Transmit(); };
    if (fCore)
        fCore->registerImageElement(this);
}

TkImageElement::~TkImageElement()
{
    if (fImage)
        fImage->IEManager()->unregElement(this);
    if (fCore)
        fCore->unregisterImageElement(this);
}

void TkImageElement::setImage(TkImage* aImage)
{
    if (aImage == fImage)
        return;
    doBeforeSetImage();
    if (fImage)
        fImage->IEManager()->unregElement(this);
    fImage = aImage;
    fImageIDGUID = aImage ? aImage->IDGUID() : TkGUID();
    if (fImage)
        fImage->IEManager()->regElement(this);
    doAfterSetImage();
}

void TkImageElement::registerCreation()
{
    fCreationDateTime = getCurrentDateTime();
    fCreatedBy = fCore ? fCore->CurrentUserName() : kGetCurrentWindowsUser();
}

void TkImageElement::registerModification()
{
    fModificationDateTime = getCurrentDateTime();
    fModifiedBy = fCore ? fCore->CurrentUserName() : kGetCurrentWindowsUser();
}

void TkImageElement::restoreStamps(const RkStamps& aStamps)
{
    fCreationDateTime = aStamps.creation;
    fCreatedBy = aStamps.createdBy;
    fModificationDateTime = aStamps.modification;
    fModifiedBy = aStamps.modifiedBy;
}

double TkImageElement::getCurrentDateTime()
{
    return tHoldDepth > 0 ? tHeldDateTime : readClock();
}

void TkImageElement::setSelected(bool aSelected)
{
    BlockTransmit([&]() { fSelected = aSelected; });
}

void TkImageElement::setDataMarker(TkDataMarker* aDataMarker)
{
    BlockTransmit([&]() {
        if (aDataMarker != fDataMarker) {
            if (fDataMarker)
                StopListeningTo(fDataMarker);
            fDataMarker = aDataMarker;
            ListenTo(aDataMarker);
        }
        fDataMarkerIDGUID = aDataMarker ? aDataMarker->IDGUID() : TkGUID();
    });
}

void TkImageElement::doDisconnect(TkRadio* aRadio)
{
    // The marker is going (removed from its log format, or freed with it): the element
    // forgets the object and keeps its identity, which its row still names.
    if (fDataMarker && aRadio == fDataMarker)
        fDataMarker = nullptr;
    TkDBPersistent::doDisconnect(aRadio);
}

void TkImageElement::setItemNumber(int aItemNumber)
{
    // Nothing between the change and the broadcast can transmit: no block is needed.
    fItemNumber = aItemNumber;
    Transmit();
}

bool TkImageElement::getAutomaticValue(TkTemplateColumn::TkAutomaticType aColType,
                                       QString& aValue) const
{
    const QString noValue = QStringLiteral("-/-");
    switch (aColType) {
    case TkTemplateColumn::atCreatedDateTime:
        aValue = QLocale().toString(kOleDateToDateTime(fCreationDateTime), QLocale::ShortFormat);
        return true;
    case TkTemplateColumn::atModifiedDateTime:
        aValue =
            QLocale().toString(kOleDateToDateTime(fModificationDateTime), QLocale::ShortFormat);
        return true;
    case TkTemplateColumn::atCreatedByUser:
        aValue = fCreatedBy;
        return true;
    case TkTemplateColumn::atModifiedByUser:
        aValue = fModifiedBy;
        return true;
    case TkTemplateColumn::atImageName:
        aValue = fImage ? fImage->Name() : noValue;
        return true;
    case TkTemplateColumn::atImageNumber:
        aValue = fImage ? QString::number(fImage->getNumber()) : noValue;
        return true;
    case TkTemplateColumn::atItemNumber:
        aValue = QString::number(fItemNumber);
        return true;
    default:
        aValue = QStringLiteral("Invalid Col Type");
        return false;
    }
}

int TkImageElement::CompareToElement(const TkImageElement* aImageElement) const
{
    const TkImage* a = fImage;
    const TkImage* b = aImageElement->fImage;
    if (!a || !b)
        return (!a && !b) ? 0 : (!a ? 1 : -1);
    if (a->ContainerIdx() != b->ContainerIdx())
        return a->ContainerIdx() < b->ContainerIdx() ? -1 : 1;
    return a->CoreTrayDividers()->ComparePoints(ImagePosition(), aImageElement->ImagePosition());
}

int TkImageElement::getChannel() const
{
    return fImage ? fImage->CoreTrayDividers()->GetChannel(ImagePosition()) : 0;
}

void TkImageElement::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    if (aVersion >= 2) {
        fCreationDateTime = stream.readDouble();
        fCreatedBy = stream.readString();
        fModificationDateTime = stream.readDouble();
        fModifiedBy = stream.readString();
    } else {
        // An old record carries no stamps: it is created and modified now, at one moment (two
        // reads of the clock may fall either side of a millisecond).
        registerCreation();
        fModificationDateTime = fCreationDateTime;
        fModifiedBy = fCreatedBy;
    }
    fImageIDGUID = stream.readGuid();
    // The record names the marker by identity alone. Read into an element linked to a marker
    // (a merge, a record put back), it lets go of that object, whatever identity it names: the
    // element's log then links the marker the identity names (or its legacy template's), else
    // none, as a load of the file does. So memory never shows a marker the stored identity does
    // not find. Its number goes with the marker: the core's next calculation numbers it again
    // if a marker is linked, and one left without keeps none, as after a load.
    forgetDataMarker();
    fItemNumber = 0;
    if (aVersion >= 3)
        fDataMarkerIDGUID = stream.readGuid();
    else
        fTemplateIDGUID = stream.readGuid();
    fTemplateRow.LoadFromStream(stream);
}

void TkImageElement::forgetDataMarker()
{
    if (TkDataMarker* marker = fDataMarker) {
        fDataMarker = nullptr;
        StopListeningTo(marker);
    }
}

void TkImageElement::doSaveToStream(ByteWriter& stream) const
{
    stream.writeDouble(fCreationDateTime);
    stream.writeString(fCreatedBy);
    stream.writeDouble(fModificationDateTime);
    stream.writeString(fModifiedBy);
    stream.writeGuid(fImageIDGUID);
    stream.writeGuid(fDataMarkerIDGUID);
    fTemplateRow.SaveToStream(stream);
}
