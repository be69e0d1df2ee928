#pragma once
// The dialog that asks for a new template: its name ("Custom Template" at first)
// and one of the log format's data markers. OK stays disabled until both are given.
// The dialog only asks; the template list adds the template.
#include "editor/tk_observed_ptr.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;
class TkDataMarker;
class TkDataMarkerContainer;

class Tfrm_TemplateAdd : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_TemplateAdd(QWidget* parent = nullptr);

    // Offers the container's markers in its order, none chosen.
    void setDataMarkerContainer(TkDataMarkerContainer* aContainer);
    void updateOK();

    // The answers, once OK was pressed.
    bool UserWantsToCreateNewTemplate() const { return fUserWantsToCreateNewTemplate; }
    QString TemplateName() const { return fTemplateName; }
    // The chosen marker, nullptr when none was chosen or it was freed since.
    TkDataMarker* DataMarker() const { return fDataMarker.get(); }

    QLineEdit* edtTemplateName;
    QComboBox* cbxDataType;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    TkDataMarker* chosenMarker() const;
    void actnReturnExecute();

    TkObservedPtr<TkDataMarkerContainer> fDataMarkerContainer;
    TkObservedPtr<TkDataMarker> fDataMarker;
    QString fTemplateName;
    bool fUserWantsToCreateNewTemplate = false;
};
