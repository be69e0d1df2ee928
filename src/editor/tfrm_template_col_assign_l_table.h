#pragma once
// The dialog that assigns a lookup table to a template column
// (Tfrm_TemplateColAssignLTable): a list of the log format's tables with "<none>"
// first, a button that creates a table and assigns it, and the card of the
// assigned table for editing its values. Opening the dialog changes nothing: it
// shows the column's table; only choosing an entry (or creating a table) assigns,
// at once. The binder of the list and the card is TkCbxLTSyncer.
#include "editor/tk_observed_ptr.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QComboBox;
class QGroupBox;
class QPushButton;
class Tfrm_LookupTableEdit;
class TkLookupTable;
class TkLookupTableContainer;
class TkTemplateColumn;

// Keeps the combo box in step with the lookup-table container (it listens to the
// container) and shows the table of the column in the embedded card.
class TkCbxLTSyncer : public TkRadio {
public:
    TkCbxLTSyncer(QComboBox* aComboBox, QGroupBox* aGroupBox);
    ~TkCbxLTSyncer() override;

    void setLTContainer(TkLookupTableContainer* aContainer);
    TkLookupTableContainer* LTContainer() const { return fLTContainer; }
    void setTemplateColumn(TkTemplateColumn* aColumn);
    TkTemplateColumn* TemplateColumn() const { return fTemplateColumn.get(); }

    // Refills the list and shows the column's table; the column is not changed.
    void sync();
    // Shows aTable as the chosen one (nullptr: "<none>") without assigning it.
    void showLookupTable(TkLookupTable* aTable);
    // Assigns aTable to the column (nullptr takes the column's table away) and shows it.
    void setLookupTable(TkLookupTable* aTable);
    // The table shown, nullptr for "<none>".
    TkLookupTable* LookupTable() const { return fLookupTable.get(); }
    Tfrm_LookupTableEdit* FrmLTEdit() const;

protected:
    void doReceive(TkRadio* sender) override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    void onComboBoxSelect(int aIndex);

    QPointer<QComboBox> fComboBox;
    QPointer<QGroupBox> fGroupBox;
    TkLookupTableContainer* fLTContainer = nullptr;
    TkObservedPtr<TkLookupTable> fLookupTable;
    TkObservedPtr<TkTemplateColumn> fTemplateColumn;
    QPointer<Tfrm_LookupTableEdit> fFrmLTEdit;
    bool fSettingLookupTable = false;
};

class Tfrm_TemplateColAssignLTable : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_TemplateColAssignLTable(QWidget* parent = nullptr);
    ~Tfrm_TemplateColAssignLTable() override;

    // The container first, then the column.
    void setLookupTableContainer(TkLookupTableContainer* aContainer);
    void setTemplateColumn(TkTemplateColumn* aColumn);
    TkCbxLTSyncer* CbxLTSyncer() const { return fCbxLTSyncer.get(); }

    QComboBox* cbxLookupTables;
    QPushButton* btnCreateNewLookupTable;
    QGroupBox* gbxLookupTable;
    QPushButton* btnSaveAndClose;

private:
    void btnCreateNewLookupTableClick();

    std::unique_ptr<TkCbxLTSyncer> fCbxLTSyncer;
};
