#pragma once
// "Change Log Format": asks which log format of the model's library a logging project is
// to get, and has the model's project container rewrite the project with it. The main
// window's change action shows it modally with a loaded model whose project is open.
//
// An error of the change never reaches the event loop from here: the dialog keeps it,
// closes, and its caller raises it again once the dialog and the model are gone.
#include "editor/tk_observed_ptr.h"

#include <QDialog>

#include <exception>

class QComboBox;
class QLabel;
class QPushButton;
class TkDVProject;
class TkLogFormat;
class TkModel;

class Tfrm_ChangeLogFormat : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_ChangeLogFormat(QWidget* parent = nullptr);
    ~Tfrm_ChangeLogFormat() override;

    // Stores the model (not owned), lists the log formats of its library in library
    // order, then shows the project open in its project container (setProject).
    void setModel(TkModel* aModel);
    // Stores the project (not owned), shows its name and selects its log format in the
    // list, found by identity; nothing is selected when the library lacks it.
    void setProject(TkDVProject* aProject);

    TkModel* Model() const { return fModel.get(); }
    TkDVProject* Project() const { return fProject.get(); }
    // The log format of the selected entry; nullptr when none is selected.
    TkLogFormat* SelectedLogFormat() const;

    // Gives the project the selected log format, tells the user "Log Format successfully
    // changed" and closes the dialog. Nothing happens while no log format is selected.
    // Raises what the change raised; the OK button keeps that error in Failure().
    void btnOKClick();
    // The error the OK button ran into (the dialog closed on it); empty when none.
    std::exception_ptr Failure() const { return fFailure; }

    QLabel* lblProjectName = nullptr;
    QComboBox* cbxLogFormat = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void updateOK();

    TkObservedPtr<TkModel> fModel;
    TkObservedPtr<TkDVProject> fProject;
    std::exception_ptr fFailure;
};
