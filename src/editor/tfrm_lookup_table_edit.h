#pragma once
// The card of one lookup table (Tfrm_LookupTableEdit): its name in the title bar
// and its values (code and descriptor) in a list, with Rename, Add, Delete, Move
// up, Move down and Edit of values and a paste of rows copied from a spreadsheet.
// Every change goes straight into the table; the card shows what the table
// transmits. Without a table the card shows "No table assigned" and an empty list.
#include "core/tk_sync_list.h"
#include "editor/tk_card.h"
#include "logformat/tk_lookup_table.h"

#include <memory>

class QAction;
class QToolBar;
class QTreeWidgetItem;
class TkElementListView;

class Tfrm_LookupTableEdit : public TkCard {
    Q_OBJECT
public:
    explicit Tfrm_LookupTableEdit(QWidget* parent = nullptr);
    ~Tfrm_LookupTableEdit() override;

    void setLookupTable(TkLookupTable* aLookupTable);
    TkLookupTable* LookupTable() const;
    // The value of the selected row, nullptr when none is selected.
    TkLookupTable::TkTableValue* SelectedValue() const;
    void updateActions();

    QToolBar* ToolBar1;
    TkElementListView* ListView1;
    QAction* actnRenameTable;
    QAction* actnAddValue;
    QAction* actnDeleteValue;
    QAction* actnMoveValueUp;
    QAction* actnMoveValueDown;
    QAction* actnEditValue;
    QAction* actnPasteValues;

    static constexpr int kWidth = 235;
    static constexpr int kHeight = 423;

protected:
    void Refresh() override;

private:
    void actnRenameTableExecute();
    void actnAddValueExecute();
    void actnDeleteValueExecute();
    void actnMoveValueUpExecute();
    void actnMoveValueDownExecute();
    void actnEditValueExecute();
    void actnPasteValuesExecute();

    std::unique_ptr<TkSyncList<TkLookupTable::TkTableValue, QTreeWidgetItem>> fValueSyncList;
};
