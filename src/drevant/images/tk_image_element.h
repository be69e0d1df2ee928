#pragma once
// Image elements: everything logged on a core-tray image. An element links to its image and
// to a data marker of the project's log format (both by object and by identity), carries the
// row of logged values, creation and modification stamps and its item number within its
// data marker, and answers the automatic column values every element can answer.
//
// Record bodies nest: a level whose own record version is at least 2 first carries the
// version of its base's body (TkPersistent::readVersionFromStream), then the base's body.
#include "core/tk_db_persistent.h"
#include "logformat/tk_template_column.h"
#include "logformat/tk_template_row.h"
#include "maths/rk_fpoint.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

class TkCore;
class TkCoreInterval;
class TkCoreItem;
class TkDataMarker;
class TkImage;

class TkImageElement : public TkDBPersistent {
public:
    static constexpr quint32 CURRENT_VERSION = 3;
    static constexpr std::uintptr_t kCacheLine = 64;

    // Registers the element with aCore (which may be nullptr for a free-standing element).
    explicit TkImageElement(TkCore* aCore);
    ~TkImageElement() override;

    TkCore* Core() const { return fCore; }
    TkImage* Image() const { return fImage; }
    // Moves the element to aImage (unregistering from the old image's managers and
    // registering with the new one's); sends no notification.
    void setImage(TkImage* aImage);
    const TkGUID& ImageIDGUID() const { return fImageIDGUID; }
    const TkGUID& TemplateIDGUID() const { return fTemplateIDGUID; }

    // Stamps: local date and time as days since 30 December 1899, and user names.
    double CreationDateTime() const { return fCreationDateTime; }
    double ModificationDateTime() const { return fModificationDateTime; }
    const QString& CreatedBy() const { return fCreatedBy; }
    const QString& ModifiedBy() const { return fModifiedBy; }
    void registerCreation();
    void registerModification();
    static double getCurrentDateTime();
    // The four stamps, to put back when a change that stamped the element is undone.
    struct RkStamps {
        double creation = 0.0;
        QString createdBy;
        double modification = 0.0;
        QString modifiedBy;
    };
    RkStamps Stamps() const
    {
        return {fCreationDateTime, fCreatedBy, fModificationDateTime, fModifiedBy};
    }
    void restoreStamps(const RkStamps& aStamps);

    TkTemplateRow* TemplateRow() const { return &fTemplateRow; }
    bool Selected() const { return fSelected; }
    void setSelected(bool aSelected);
    // The element listens to its data marker, so it never keeps one that was freed: the
    // object is then forgotten and its identity kept. Reading a record into the element
    // forgets the object too; its log links it again by the identity read.
    TkDataMarker* DataMarker() const { return fDataMarker; }
    void setDataMarker(TkDataMarker* aDataMarker);
    const TkGUID& DataMarkerIDGUID() const { return fDataMarkerIDGUID; }
    // Stores another data-marker identity while the marker object stays linked (re-keying).
    void changeDataMarkerIDGUID(const TkGUID& aNewIDGUID) { fDataMarkerIDGUID = aNewIDGUID; }
    int ItemNumber() const { return fItemNumber; }
    void setItemNumber(int aItemNumber);

    // The element's position on its image in pixels.
    virtual RkFPoint ImagePosition() const = 0;
    // The element as a core item (core interval), nullptr when it is none: what a
    // dynamic_cast answers, without comparing type names on the way.
    virtual TkCoreItem* asCoreItem() { return nullptr; }
    virtual TkCoreInterval* asCoreInterval() { return nullptr; }
    // The value of the automatic columns every element answers (stamps, users, image name
    // and number, item number); "Invalid Col Type" and false for any other type.
    virtual bool getAutomaticValue(TkTemplateColumn::TkAutomaticType aColType,
                                   QString& aValue) const;

    // Order of elements, negative when this one comes first: by image position in the
    // container, then by tray position; elements without an image last.
    int CompareToElement(const TkImageElement* aImageElement) const;
    // The tray channel of ImagePosition on the image's dividers; 0 without an image.
    int getChannel() const;

    // The element's places in the registries that hold it (TkSlottedRegistry): the core's
    // elements and core items, its image's manager of all elements and its image's manager
    // of the element's kind. Only those registries use them.
    struct RegistrySlots {
        int core = -1;
        int coreItem = -1;
        int image = -1;
        int kind = -1;
    };
    RegistrySlots& registrySlots() const { return fRegistrySlots; }

    // Asks the processor to start loading, without waiting for it, parts of the element that a
    // pass over many elements reads: aParts (PrefetchPart flags) of the element's own, and
    // aFollowingLines cache lines of what its class adds after the element's members. A pass
    // over hundreds of thousands of elements calls it a few elements ahead, so that the loads
    // of several elements overlap instead of each waiting for memory in turn. Only the parts
    // the pass reads are asked for: the processor tracks few loads at a time. It reads nothing
    // and changes nothing.
    enum PrefetchPart : unsigned {
        pfType = 1,      // the object's type (virtual calls) and its block counters
        pfListeners = 2, // its listeners, which its broadcasts read
        pfMarker = 4,    // its data marker, number and place in the core's registry
    };
    void prefetch(unsigned aParts, int aFollowingLines = 0) const
    {
        const auto self = reinterpret_cast<std::uintptr_t>(this);
        if (aParts & pfType)
            __builtin_prefetch(reinterpret_cast<const void*>(self));
        if (aParts & pfListeners)
            __builtin_prefetch(reinterpret_cast<const void*>(self + kCacheLine));
        if (aParts & pfMarker)
            __builtin_prefetch(&fDataMarker);
        const std::uintptr_t tail = self + sizeof(TkImageElement);
        for (int i = 0; i < aFollowingLines; ++i)
            __builtin_prefetch(reinterpret_cast<const void*>(tail + kCacheLine * i));
    }

protected:
    void doDisconnect(TkRadio* aRadio) override;
    virtual void doBeforeSetImage() {}
    virtual void doAfterSetImage() {}

    // The image element's body as the given version.
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    // Unlinks the marker object, keeping the stored identity; no notification.
    void forgetDataMarker();

    TkCore* fCore;
    TkImage* fImage = nullptr;
    TkGUID fImageIDGUID;
    TkGUID fTemplateIDGUID;
    double fCreationDateTime = 0.0;
    double fModificationDateTime = 0.0;
    QString fCreatedBy;
    QString fModifiedBy;
    // Part of the element: one allocation less for each of the many elements.
    mutable TkTemplateRow fTemplateRow;
    bool fSelected = false;
    TkDataMarker* fDataMarker = nullptr;
    TkGUID fDataMarkerIDGUID;
    int fItemNumber = 0;
    mutable RegistrySlots fRegistrySlots;
};

// Holds the clock for a bulk change: while a hold lives on this thread, the stamps taken there
// carry the local date and time read when the outermost hold began, one reading of the clock
// (and of the time zone) for the whole change instead of one per element. Nested holds keep
// the outer reading; the next change reads the clock afresh.
class TkStampClockHold {
public:
    TkStampClockHold();
    ~TkStampClockHold();
    TkStampClockHold(const TkStampClockHold&) = delete;
    TkStampClockHold& operator=(const TkStampClockHold&) = delete;
};

// Days since 30 December 1899 (local time) to a date-time and back.
QDateTime kOleDateToDateTime(double aDays);
double kDateTimeToOleDate(const QDateTime& aDateTime);
