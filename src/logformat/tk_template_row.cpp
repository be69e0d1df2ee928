/*
 * Keeps one logged item's values in a map keyed by column identity, and leaves automatic values,
 * extra validation and change notices to the owner's callbacks. ValueAtCol fills a manual column
 * that has no stored text with the column's default. setValueAtCol and CopyFrom do their work
 * inside BlockTransmit. The stream methods write a count followed by identity and text pairs.
 */
#include "logformat/tk_template_row.h"

#include "logformat/tk_template_column.h"

namespace {

// Identity and the count of an empty string.
constexpr qsizetype kMinEntryBytes = 20;

} // namespace

QString TkTemplateRow::ValueAtCol(const TkTemplateColumn* aCol)
{
    if (aCol->AutomaticType() != TkTemplateColumn::atManual) {
        QString value;
        doGetAutomaticValue(aCol, value);
        return value;
    }
    // A stored text wins over the default, even when it is empty.
    const auto found = fGUIDDic.find(aCol->IDGUID());
    if (found != fGUIDDic.end())
        return found->second;
    // The default is stored on the first read, so a later change to the column's default leaves
    // this row's value as it was.
    fGUIDDic.emplace(aCol->IDGUID(), aCol->DefaultValue());
    return aCol->DefaultValue();
}

void TkTemplateRow::setValueAtCol(const TkTemplateColumn* aCol, const QString& aValue)
{
    BlockTransmit([&] {
        fGUIDDic[aCol->IDGUID()] = aValue;
        // The owner hears of the change only after the map already holds the new text.
        doSetValueAtCol();
    });
}

bool TkTemplateRow::ValidAtCol(const TkTemplateColumn* aCol)
{
    bool valid = true;
    doValidate(aCol, valid);
    if (aCol->AutomaticType() == TkTemplateColumn::atManual)
        valid = aCol->PassesBasicValidityCheck(ValueAtCol(aCol)) && valid;
    return valid;
}

void TkTemplateRow::CopyFrom(const TkTemplateRow* aTemplateRow)
{
    BlockTransmit([&] {
        // A null row, or the row itself, leaves the values as they are.
        if (!aTemplateRow || aTemplateRow == this)
            return;
        fGUIDDic = aTemplateRow->fGUIDDic;
    });
}

void TkTemplateRow::doGetAutomaticValue(const TkTemplateColumn* aCol, QString& aValue)
{
    // Cleared first, so an owner that never sets aValue yields an empty text.
    aValue.clear();
    if (OnGetAutomaticValue)
        OnGetAutomaticValue(this, aCol, aValue);
    else
        aValue = QStringLiteral("-/-");
}

void TkTemplateRow::doValidate(const TkTemplateColumn* aCol, bool& aValid)
{
    if (OnValidate)
        OnValidate(this, aCol, aValid);
    else
        aValid = true;
}

void TkTemplateRow::doSetValueAtCol()
{
    if (OnSetValueAtCol)
        OnSetValueAtCol(this);
}

void TkTemplateRow::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    fGUIDDic.clear();
    const qint32 count = stream.readCount(kMinEntryBytes);
    for (qint32 i = 0; i < count; ++i) {
        const TkGUID column = stream.readGuid();
        // operator[] lets a repeated identity overwrite the earlier entry.
        fGUIDDic[column] = kCleanStringSpecialChars(stream.readString());
    }
}

void TkTemplateRow::doSaveToStream(ByteWriter& stream) const
{
    stream.writeI32(static_cast<qint32>(fGUIDDic.size()));
    for (const auto& [column, value] : fGUIDDic) {
        stream.writeGuid(column);
        stream.writeString(value);
    }
}
