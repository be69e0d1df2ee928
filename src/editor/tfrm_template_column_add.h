#pragma once
// The dialog that asks for a new template column: its heading, its type (manual
// entry or one of the computed kinds that the template's data type allows) and,
// for a manual column, a lookup table. Picking a type puts its name into the
// heading and clears the table; picking a table puts the table's name into the
// heading. OK stays disabled while the heading is empty. The dialog only asks; the
// template editor adds the column.
#include "editor/tk_observed_ptr.h"
#include "logformat/tk_template_column.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class TkLookupTable;
class TkLookupTableContainer;
class TkTemplate;

class Tfrm_TemplateColumnAdd : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_TemplateColumnAdd(QWidget* parent = nullptr);

    void setTemplate(TkTemplate* aTemplate);
    void updateOK();

    // The types offered, in the order of the type box.
    const std::vector<TkTemplateColumn::TkAutomaticType>& OfferedTypes() const
    {
        return fOfferedTypes;
    }

    // The answers, once OK was pressed.
    bool TemplateColNameChosen() const { return fTemplateColNameChosen; }
    QString TemplateColumnName() const;
    TkTemplateColumn::TkAutomaticType TemplateColumnType() const;
    // The chosen table, nullptr when none was chosen (or it was freed since).
    TkLookupTable* LookupTable() const;

    QLineEdit* edtColumnName;
    QComboBox* cbxColumnType;
    QComboBox* cbxLookupTable;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void cbxColumnTypeSelect();
    void cbxLookupTableSelect();
    void actnOKExecute();

    TkObservedPtr<TkTemplate> fTemplate;
    TkObservedPtr<TkLookupTableContainer> fLookupTableContainer;
    std::vector<TkTemplateColumn::TkAutomaticType> fOfferedTypes;
    bool fTemplateColNameChosen = false;
};
