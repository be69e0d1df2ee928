#pragma once
// Template columns: the columns of a template, either manual (typed or picked by the
// logger, optionally numeric, required or drawn from a lookup table) or automatic (one of
// the computed kinds whose value the logged item supplies). A list column lists its
// table's values as they were when the table last transmitted (or when it was linked).
#include "core/tk_persistent.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_owning_list.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One code and descriptor of a list column. Written with an all-zero identity; every load
// gives it a new one.
class TkTemplateColumnValue : public TkPersistent {
    TK_RECORD_INFO("{168256AF-C498-45D5-A858-1A52FF8C3FAC}", CURRENT_VERSION,
                   "TkTemplateColumnValue")

public:
    static constexpr quint32 CURRENT_VERSION = 2;

    TkTemplateColumnValue() = default;

    const QString& Code() const { return fCode; }
    void setCode(const QString& Value);
    const QString& Descriptor() const { return fDescriptor; }
    void setDescriptor(const QString& Value);
    // Takes the code and descriptor of aValue; one notification.
    void Assign(const TkTemplateColumnValue* aValue);

protected:
    // Characters below 32 are removed from both texts on reading.
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkTemplateColumn;

    QString fCode;
    QString fDescriptor;
};

class TkTemplateColumn : public TkPersistent {
    TK_RECORD_INFO("{BEAA2CD7-47C0-4204-B973-070F10A44F5D}", CURRENT_VERSION, "TkTemplateColumn")

public:
    static constexpr quint32 CURRENT_VERSION = 8;

    // How a column gets its value: 0 by hand, 1 to 49 computed by the logged item. Records
    // may hold other byte values; they are kept (no text, no decimals, not numeric).
    enum TkAutomaticType : quint8 {
        atManual = 0,
        atStdDepth = 1,
        atStackedDepth = 2,
        atStdDepthFrom = 3,
        atStdDepthTo = 4,
        atStackedDepthFrom = 5,
        atStackedDepthTo = 6,
        atAlphaLV = 7,
        atBetaLV = 8,
        atAlphaT = 9,
        atBetaT = 10,
        atAlphaB = 11,
        atBetaB = 12,
        atStdDip = 13,
        atStdDipDirection = 14,
        atStackedDip = 15,
        atStackedDipDirection = 16,
        atStdLength = 17,
        atStackedLength = 18,
        atCreatedDateTime = 19,
        atModifiedDateTime = 20,
        atCreatedByUser = 21,
        atModifiedByUser = 22,
        atLength = 23,
        atCoreBlockDepth = 24,
        atCoreOrientation = 25,
        atMatrixRubble = 26,
        atSolidCoreRecovered = 27,
        atTotalCoreRecovered = 28,
        atAssignedCoreLoss = 29,
        atRockQualityDesignationM = 30,
        atRockQualityDesignationM_Mechanical = 31,
        atStdTotalCoreLoss = 32,
        atStackedTotalCoreLoss = 33,
        atCoreBreak = 34,
        atAdvance = 35,
        atImageName = 36,
        atImageNumber = 37,
        atItemNumber = 38,
        atMatrixRubbleLength = 39,
        atUnassignedCoreLossMStd = 40,
        atUnassignedCoreLossMStacked = 41,
        atFracCount = 42,
        atFracCount_Mech = 43,
        atRefGridXPositionStd = 44,
        atRefGridYPositionStd = 45,
        atRefGridZPositionStd = 46,
        atRefGridXPositionStacked = 47,
        atRefGridYPositionStacked = 48,
        atRefGridZPositionStacked = 49,
    };
    static constexpr int kAutomaticTypeCount = 50;

    TkTemplateColumn();

    // Display text of a type ("Std Depth"); empty for 50 and above.
    static QString AutoTypeToString(TkAutomaticType aAutoType);
    // Default decimal places of a type; 0 for 50 and above.
    static int AutoTypeDecPlaces(TkAutomaticType aAutoType);
    // The automatic types a template of the given data type (0 free ... 7 spacer) allows, in
    // the order a template collects them: manual first, then the kinds every template has,
    // then those of the data type. A data type above 7 has only the common ones.
    static std::vector<TkAutomaticType> AllowedAutomaticTypes(quint8 aTemplateDataType);

    const QString& Name() const { return fName; }
    void setName(const QString& Value);
    const QString& DefaultValue() const { return fDefaultValue; }
    void setDefaultValue(const QString& Value);
    bool IsNumeric() const { return fIsNumeric; }
    void setIsNumeric(bool Value);
    bool IsNotNull() const { return fIsNotNull; }
    void setIsNotNull(bool Value);
    // True with a lookup table; also as read from a record or taken over by a merge, so it
    // can be true while no table is linked yet.
    bool IsList() const { return fIsList; }
    bool Visible() const { return fVisible; }
    void setVisible(bool Value);
    // The owning template's colour, pushed by the template; not stored.
    quint32 TemplateColor() const { return fTemplateColor; }
    void setTemplateColor(quint32 Value);
    TkAutomaticType AutomaticType() const { return fAutomaticType; }
    // Also makes IsNumeric what the type says (kept as it is for a manual column).
    void setAutomaticType(TkAutomaticType Value);
    int DecimalPlaces() const { return fDecimalPlaces; }
    // Any integer is kept; formatting shows at most 18 decimals.
    void setDecimalPlaces(int Value);
    // "%.<decimals>f", rebuilt by setDecimalPlaces.
    const QString& DecimalFormatString() const { return fDecimalFormatString; }

    TkLookupTable* LookupTable() const { return fLookupTable; }
    const TkGUID& LookupTableGUID() const { return fLookupTableGUID; }
    // Only the stored identity (when the linked table's identity changes); no notification.
    void setLookupTableGUID(const TkGUID& aGUID) { fLookupTableGUID = aGUID; }
    // Links the column to a table (listening to it, copying its values, IsList true) or,
    // with nullptr, unlinks it (no values, IsList false, all-zero table GUID).
    void setLookupTable(TkLookupTable* Value);

    int ListValueCount() const;
    // The value objects of the list. The list values taken from a table are shared with it
    // until these are asked for: the column then makes value objects of its own from them.
    TkTemplateColumnValue* ListValue(int index) const;
    std::vector<TkTemplateColumnValue*> ListValues() const;
    // The table's values the column lists, shared with the table and its other columns;
    // null once the column keeps a list of its own (its value objects were asked for, a
    // merge changed them, or they came from an older record).
    std::shared_ptr<const TkLookupTable::TkValueSnapshot> SharedListValues() const
    {
        return sharedListValues();
    }

    // The number in fixed notation with DecimalPlaces decimals (clamped to 0..18), the
    // user's decimal separator and no group separators.
    QString FormatNumber(double aNumber) const;
    // Index of the first list value whose code equals aCode exactly; -1 if none.
    int IndexOfCode(const QString& aCode) const;
    // Not-null, numeric and list checks, in that order; the automatic type is not looked at.
    bool PassesBasicValidityCheck(const QString& aValue) const;

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkTemplate;

    bool autoTypeIsNumeric(TkAutomaticType aAutoType) const;
    // Takes aColumn's identity and name.
    void copyHeaderInformationFrom(const TkTemplateColumn* aColumn);
    // Takes the default, the flags, the merged list values and the automatic type (without
    // recomputing IsNumeric); neither decimals nor the table link.
    void copyValuesFrom(const TkTemplateColumn* aColumn);
    void syncListValues(const TkTemplateColumn* aColumn);
    void syncLookupTableValues();
    TkTemplateColumnValue* addListValue();
    TkTemplateColumnValue* addListValue(const QString& aCode, const QString& aDescriptor);
    // Calls aFn(code, descriptor) for each list value in order, making no value objects.
    template <typename F> void forEachListValue(F&& aFn) const
    {
        if (const auto& shared = sharedListValues()) {
            for (const auto& [code, descriptor] : *shared)
                aFn(code, descriptor);
            return;
        }
        for (const auto& value : fListValues)
            aFn(value->Code(), value->Descriptor());
    }
    // Makes value objects of the shared list values: from then on the list is the column's own.
    void makePendingListValues() const;
    // The shared list values, read from the table's pending value records when these are
    // what the column was given.
    const std::shared_ptr<const TkLookupTable::TkValueSnapshot>& sharedListValues() const
    {
        if (fPendingListValues) {
            fSharedListValues = fPendingListValues->snapshot();
            fPendingListValues.reset();
        }
        return fSharedListValues;
    }

    QString fName;
    QString fDefaultValue;
    bool fIsNumeric = false;
    bool fIsNotNull = false;
    bool fIsList = false;
    // The list values: either the table's snapshot, shared (a table of M values listed by N
    // columns is held once, not N times), or the column's own value objects, never both.
    // Value objects are made from the snapshot, in the same order, the first time they are
    // asked for.
    mutable TkOwningList<TkTemplateColumnValue> fListValues;
    mutable std::shared_ptr<const TkLookupTable::TkValueSnapshot> fSharedListValues;
    // In place of fSharedListValues while the table's values are still the records it read.
    mutable std::shared_ptr<TkLookupTable::TkPendingValues> fPendingListValues;
    quint32 fTemplateColor = 0;
    TkAutomaticType fAutomaticType = atManual;
    bool fVisible = true;
    TkLookupTable* fLookupTable = nullptr;
    TkGUID fLookupTableGUID;
    int fDecimalPlaces = 0;
    QString fDecimalFormatString;
};
