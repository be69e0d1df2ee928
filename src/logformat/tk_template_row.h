#pragma once
// Template rows: the values that the logger entered for one logged item, one text per
// column keyed by the column's identity. The row does not know its template: callers pass
// the column. Automatic columns store nothing; the row asks its owner for their text.
#include "core/tk_persistent.h"

#include <QString>

#include <functional>
#include <map>

class TkTemplateColumn;
class TkTemplateRow;

// (row, column, value text): the owner computes the text of an automatic column.
using TkGetAutomaticValueEvent =
    std::function<void(TkTemplateRow*, const TkTemplateColumn*, QString&)>;
// (row, column, valid): the owner's own judgement of a value.
using TkValidateEvent = std::function<void(TkTemplateRow*, const TkTemplateColumn*, bool&)>;
using TkRowNotifyEvent = std::function<void(TkTemplateRow*)>;

class TkTemplateRow : public TkPersistent {
    TK_RECORD_INFO("{B5B242CA-C88F-49C9-8C32-D620C38E6F5F}", 1, "TkTemplateRow")

public:
    TkTemplateRow() = default;

    // Automatic column: the owner's text, or "-/-" without an owner (nothing stored).
    // Manual column: the stored text; with none stored, the column's default, which is
    // stored from then on (without notification).
    QString ValueAtCol(const TkTemplateColumn* aCol);
    // Stores aValue as it is under the column's identity; fires OnSetValueAtCol.
    void setValueAtCol(const TkTemplateColumn* aCol, const QString& aValue);
    // The owner's judgement (true without an owner) and, for a manual column, the column's
    // basic check of ValueAtCol.
    bool ValidAtCol(const TkTemplateColumn* aCol);
    // Takes aTemplateRow's values, dropping its own; the events are not copied.
    void CopyFrom(const TkTemplateRow* aTemplateRow);

    // The stored values by column identity, in ascending identity order.
    const std::map<TkGUID, QString>& Values() const { return fGUIDDic; }
    int Count() const { return static_cast<int>(fGUIDDic.size()); }

    TkGetAutomaticValueEvent OnGetAutomaticValue;
    TkValidateEvent OnValidate;
    TkRowNotifyEvent OnSetValueAtCol;

protected:
    void doGetAutomaticValue(const TkTemplateColumn* aCol, QString& aValue);
    void doValidate(const TkTemplateColumn* aCol, bool& aValid);
    void doSetValueAtCol();

    // A record that holds a column identity twice keeps the last value; texts lose their
    // characters below 32.
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    // Entries in ascending identity order, so equal rows give equal bytes.
    void doSaveToStream(ByteWriter& stream) const override;

private:
    std::map<TkGUID, QString> fGUIDDic;
};
