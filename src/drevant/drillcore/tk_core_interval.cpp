/*
 * Each core interval registers with its core when made and unregisters when destroyed, so the
 * core's interval list holds only live intervals. factsMayHaveChanged makes the core drop its held
 * interval lengths. CompareTo defines core order, and the stream methods wrap the image element's
 * body in its own version word.
 */
#include "drevant/drillcore/tk_core_interval.h"

#include "drevant/drillcore/tk_core.h"
#include "drevant/images/tk_image.h"

// A null core registers nothing, so such an interval is never in a core's list.
TkCoreInterval::TkCoreInterval(TkCore* aCore) : TkImageElement(aCore)
{
    if (aCore)
        aCore->registerCoreInterval(this);
}

TkCoreInterval::~TkCoreInterval()
{
    if (Core())
        Core()->unregisterCoreInterval(this);
}

void TkCoreInterval::factsMayHaveChanged()
{
    if (Core())
        Core()->dropIntervalLengths();
}

int TkCoreInterval::CompareTo(const TkCoreInterval* aCoreInterval) const
{
    const TkImage* a = Image();
    const TkImage* b = aCoreInterval->Image();
    if (a && b) {
        // Container index decides first; tray position only compares points within one container.
        if (a->ContainerIdx() != b->ContainerIdx())
            return a->ContainerIdx() < b->ContainerIdx() ? -1 : 1;
        const int place =
            a->CoreTrayDividers()->ComparePoints(ImagePosition(), aCoreInterval->ImagePosition());
        if (place != 0)
            return place;
        // At one place: by identity, so that every session and every load order them alike.
        const TkGUID& other = aCoreInterval->IDGUID();
        return IDGUID() < other ? -1 : (other < IDGUID() ? 1 : 0);
    }
    // With neither on an image, the core index keeps their previous order: CoreIdx 2 against 5
    // gives -1.
    if (!a && !b)
        return fCoreIdx < aCoreInterval->fCoreIdx ? -1
                                                  : (fCoreIdx > aCoreInterval->fCoreIdx ? 1 : 0);
    // With only one on an image, that one comes first.
    return a ? -1 : 1;
}

void TkCoreInterval::doLoadFromStream(ByteReader& stream, quint32 aVersion)
{
    // Version 1 streams carry no word, so the image element reads them as its version 1.
    const quint32 base =
        aVersion >= 2 ? readVersionFromStream(stream, TkImageElement::CURRENT_VERSION) : 1;
    TkImageElement::doLoadFromStream(stream, base);
}

void TkCoreInterval::doSaveToStream(ByteWriter& stream) const
{
    writeVersionToStream(stream, TkImageElement::CURRENT_VERSION);
    TkImageElement::doSaveToStream(stream);
}
