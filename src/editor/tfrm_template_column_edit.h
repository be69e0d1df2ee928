#pragma once
// The card of one template column (Tfrm_TemplateColumnEdit): the column heading in
// the title bar, the column type, numeric or text, the decimal places, the
// must-enter flag, the default value (red while the column would refuse it), the
// assigned lookup table and its values. Each control writes its one property of
// the column at once; the card shows what the column transmits.
//
// A manual column (automatic type 0) offers everything; a computed column shows
// its type only.
#include "core/tk_sync_list.h"
#include "editor/tk_card.h"

#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QRadioButton;
class QToolBar;
class QTreeWidgetItem;
class TkElementListView;
class TkElidedLabel;
class TkTemplate;
class TkTemplateColumn;
class TkTemplateColumnValue;
class TkValidatedEdit;

class Tfrm_TemplateColumnEdit : public TkCard {
    Q_OBJECT
public:
    explicit Tfrm_TemplateColumnEdit(QWidget* parent = nullptr);
    ~Tfrm_TemplateColumnEdit() override;

    void setColumn(TkTemplateColumn* aColumn);
    TkTemplateColumn* Column() const;
    // The template of the column, whose lookup tables the assign dialog offers.
    void setTemplate(TkTemplate* aTemplate);
    TkTemplate* Template() const { return fTemplate.get(); }

    // Shows the column as it stands.
    void updateDisplay();
    void updateActions();

    QToolBar* ToolBar1;
    QAction* actnColTitleEdit;
    QAction* actnAssignLookupTable;
    QAction* actnMoreDecimals;
    QAction* actnLessDecimals;
    QLabel* lblColType;
    QRadioButton* rbNumeric;
    QRadioButton* rbText;
    QLabel* lblDecimalPlaces;
    QCheckBox* ckNotNull;
    QLabel* lblDefaultValue;
    TkValidatedEdit* edtDefaultValue;
    QLabel* lblAssignedLookupLabel;
    // The table's name, shortened to the card's width.
    TkElidedLabel* lblLookupTableName;
    TkElementListView* lvLookupTableView;

    static constexpr int kWidth = 200;
    static constexpr int kHeight = 359;

protected:
    void Refresh() override;
    void Release() override;

private:
    void setRbNumeric();
    void setCkNotNull();
    void setEdtDefaultValue();
    void setLblLookup();
    void setLblDecimalPlaces();
    void updateListView();
    void updateControlVisibility();
    template <typename F> void guarded(F&& aStep);

    void rbClick();
    void ckNotNullClick();
    void edtDefaultValueChange();
    void actnColTitleEditExecute();
    void actnAssignLookupTableExecute();
    void actnMoreDecimalsExecute();
    void actnLessDecimalsExecute();

    TkObservedPtr<TkTemplate> fTemplate;
    std::unique_ptr<TkSyncList<TkTemplateColumnValue, QTreeWidgetItem>> fValSyncList;
    bool fUpdating = false;
};
