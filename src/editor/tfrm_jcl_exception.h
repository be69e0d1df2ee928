#pragma once
// The exception report. Every exception that is not handled where it arises ends
// here: the dialog tells the user in two sentences that an error happened and
// recommends saving and closing; on request it shows a technical report (the
// exception and its stack, the threads, system, processor, memory, display, the
// loaded modules, the chain of focused widgets) that can be copied (Ctrl+C) or
// appended to a log file, and it offers to shut the program down.
//
// InitializeHandler installs it as the exception sink of kRunGuarded and of the
// application's notify (call it at start-up, before any window exists);
// UnInitializeHandler removes it.
//
// It never cascades: an exception while the dialog is showing goes to one plain
// message box at most (later ones only to the log), and exceptions reported while
// painting are queued and shown after the paint event.
#include "editor/controls/exception_guard.h"

#include <QDate>
#include <QDialog>
#include <QPointer>

#include <functional>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// How the report asks and tells the user outside its own window. The defaults
// ask through Prompts::instance() (an error message, a save dialog) and end the
// program with QCoreApplication::exit, which leaves the event loops without asking
// the windows to close; the program and the tests may replace them.
struct TkExceptionDialogHooks {
    // The plain message box for an exception while the dialog is showing.
    std::function<void(const QString& caption, const QString& text)> showPlainMessage;
    // A file to save the report to ("" when cancelled). No overwrite question:
    // the report is appended.
    std::function<QString(QWidget* parent, const QString& title, const QString& proposedFile,
                          const QString& filter)>
        chooseSaveFile;
    // Asks the application to end.
    std::function<void()> shutDown;
};
TkExceptionDialogHooks& kExceptionDialogHooks();

class Tfrm_JCLException : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_JCLException(QWidget* parent = nullptr);
    ~Tfrm_JCLException() override;

    // The sink: routes one exception (main thread: at once or, while painting,
    // queued; another thread: queued to the main thread).
    static void ExceptionHandler(const TkExceptionInfo& aException);
    // An exception of another thread, on the main thread.
    static void ExceptionThreadHandler(const TkExceptionInfo& aException);
    // Builds the dialog for the exception and shows it modally; frees it afterwards.
    static void ShowException(const TkExceptionInfo& aException, bool aFromThread);

    // Fills the compact text and the report's head for the exception.
    void PrepareReport(const TkExceptionInfo& aException, bool aFromThread);
    // Builds the report's body (once) and enables Save and Details.
    void CreateDetails();
    void SetDetailsVisible(bool aValue);
    bool DetailsVisible() const { return FDetailsVisible; }

    // The compact text, a line break, an empty line, then the details.
    QString GetReportAsText() const;
    void CopyReportToClipboard() const;
    // Appends a time stamp and the report to the file (made when missing).
    // Raises EkFile when it cannot be written.
    void SaveToLogFile(const QString& aLogFileName) const;
    // "<program file>-exception-<yyyy-mm-dd>.log"
    static QString ProposedLogFileName(const QString& aProgramFile, const QDate& aDate);
    // The folder Save proposes: the documents folder (made when missing), else home.
    static QString ProposedLogFolder();

    virtual int ReportMaxColumns() const { return 78; }
    virtual QChar ReportNewBlockDelimiterChar() const { return QLatin1Char('-'); }

    // The dialog's widgets.
    QLabel* IconLabel = nullptr;
    QPlainTextEdit* TextMemo = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* btnShutDown = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* DetailsBtn = nullptr;
    QFrame* BevelDetails = nullptr;
    QPlainTextEdit* DetailsMemo = nullptr;

protected:
    virtual void BeforeCreateDetails();
    virtual void AfterCreateDetails();
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateReport();
    void NextDetailBlock();
    void addDetail(const QString& aLine);
    void addDetails(const QStringList& aLines);
    void DetailsBtnClick();
    void SaveBtnClick();
    void btnShutDownClick();

    bool FDetailsVisible = true;
    qint64 FThreadID = 0;
    QPointer<QWidget> FLastActiveControl;
    int FNonDetailsHeight = 0;
    int FFullHeight = 0;
    TkExceptionInfo fException;
    bool fFromThread = false;
    bool fDetailsCreated = false;
    QStringList fDetails;
};

// The dialog class to create (a factory, so a program may show its own subclass).
extern std::function<Tfrm_JCLException*()> frm_JCLExceptionClass;
// The one live dialog, nullptr when none is shown.
extern QPointer<Tfrm_JCLException> frm_JCLException;
// True while an exception is being shown.
extern bool ExceptionShowing;

void InitializeHandler();
void UnInitializeHandler();
