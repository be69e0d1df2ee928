#pragma once
// The main window. It owns the container of the one open log-format file, opens the
// central file shared with Lumavex Drevant when it is first activated, and shows the
// log-format tree editor whenever a file is open. Its tool bar and menus save,
// import log formats from another file, export chosen log formats to a new file,
// exit, open the two documents and show the About box. One more action, in no menu or
// tool bar, gives a logging project another log format of the central file.
//
// Closing the window saves the open file; when that save fails the window stays
// open and the error is reported, so no edit is lost silently.
#include "core/tk_notifiers.h"
#include "logformat/tk_lf_project.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QCloseEvent;
class QToolBar;
class Tfrm_LogFormatEdit;

class Tfrm_Main : public QMainWindow {
    Q_OBJECT
public:
    explicit Tfrm_Main(QWidget* parent = nullptr);
    ~Tfrm_Main() override;

    // On the first activation only: maximises the window and opens the central file.
    // Later calls do nothing.
    void FormActivate();
    bool Activated() const { return fActivated; }

    // The notifier's event: binds and shows the editor on the open file, or hides it.
    void onProjectChange();

    // An open dialog for one file type; true with the chosen path when confirmed
    // (aFileName is emptied first).
    bool userSelectsFileToOpen(const QString& aFileTypeName, const QString& aFileExt,
                               QString& aFileName);
    // A save dialog for log-format files; true with the path when confirmed.
    bool userSelectsNewFileName(QString& aFileName);
    // Opens the central file. On failure tells the user "Cannot load LogFormats file.
    // Please close Lumavex Drevant" and raises the error again.
    void tryLoadDrevantFile();

    // The action handlers.
    void actnFileSaveExecute();
    void actnFileExitExecute();
    void actnFileMergeFromFileExecute();
    void actnExportLogFormatsExecute();
    void actnHelpManualExecute();
    void actnHelpAboutExecute();
    void actnHelpLicenceTermsExecute();
    void actnDeleteAllLogFormatsExecute();
    void actnFileSaveAsExecute();
    // Asks for a logging project and gives it another log format of the central file: the
    // editor saves and lets go of the central file, a model of the logging program opens
    // it with the project, the change dialog runs, the model is freed and the central file
    // opens in the editor again, in every case. A file that is not a logging project is
    // refused with a message before anything changes. An error of the change is raised
    // after all that; one of reopening the central file is reported as well.
    void actnDVChangeLogFormatExecute();
    // Enables the actions that need an open file exactly while one is open.
    void updateActions();

    TkLFProjectContainer* ProjectContainer() const { return fProjectContainer.get(); }
    Tfrm_LogFormatEdit* LogFormatEditor() const { return frm_LogFormatEdit; }
    QString CaptionText() const;

    // A document beside the program: its folder followed by the name.
    static QString DocumentPath(const QString& aName);

    QToolBar* ToolBar1 = nullptr;
    QWidget* pnlEditor = nullptr;

    QAction* actnFileSave = nullptr;
    QAction* actnFileExit = nullptr;
    QAction* actnFileMergeFromFile = nullptr;
    QAction* actnHelpManual = nullptr;
    QAction* actnHelpAbout = nullptr;
    QAction* actnHelpLicenceTerms = nullptr;
    QAction* actnDeleteAllLogFormats = nullptr;
    QAction* actnExportLogFormats = nullptr;
    QAction* actnDVChangeLogFormat = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The model's part of the change action, with the central file closed in the editor.
    void changeDrevantLogFormat(const QString& aFileName);

    bool fActivated = false;
    bool fActivationPending = false;
    std::unique_ptr<TkLFProjectContainer> fProjectContainer;
    std::unique_ptr<TkCaptionSyncer<TkLFProject>> fCaptionSyncer;
    std::unique_ptr<TkProjectChangeNotifier<TkLFProject>> fChangeNotifier;
    Tfrm_LogFormatEdit* frm_LogFormatEdit = nullptr;
};
