/*
 * Shows the error report for exceptions passed to the sink that InitializeHandler installs.
 * Reports raised off the main thread are queued onto it, errors raised while painting wait until
 * painting is over, and route keeps to one report dialog at a time, falling back to one plain
 * message box per dialog and to the log after that. ShowException makes the dialog through
 * frm_JCLExceptionClass, fills its summary and first details with PrepareReport, and frees it
 * after exec. When the dialog first appears, CreateDetails appends stacks, threads, system and
 * module lines; the report can then be copied with Ctrl+C or appended to a log file through the
 * replaceable hooks.
 */
#include "editor/tfrm_jcl_exception.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "editor/controls/forms_misc.h"
#include "editor/controls/prompts.h"
#include "editor/system_report.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

// Factory for the report dialog, so a subclass can be shown instead; ShowException makes a plain
// Tfrm_JCLException when it is empty.
std::function<Tfrm_JCLException*()> frm_JCLExceptionClass = [] { return new Tfrm_JCLException; };
// A QPointer, so it reads null once the dialog is deleted; ShowException makes one on demand and
// clears it when done.
QPointer<Tfrm_JCLException> frm_JCLException;
// True while route has a report dialog open; further exceptions then get a plain message box
// instead of a second dialog.
bool ExceptionShowing = false;

namespace {

// The arrow characters stripped from and put back around the Details caption to show whether the
// details are open.
const QString kDirectionChars = QStringLiteral("<>");

// Makes repeated calls of InitializeHandler and UnInitializeHandler do nothing.
bool gInstalled = false;
bool gPlainShowing = false;        // the plain message box is open
bool gPlainShownForDialog = false; // the open dialog already had its plain message box
bool gPaintReportPending = false;  // an error from painting waits to be shown

QString applicationTitle()
{
    return QCoreApplication::applicationName();
}

// Ensures a final full stop: "Disk full" becomes "Disk full.", while "Done." stays as it is.
QString withFullStop(QString text)
{
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

// CRLF is converted before lone CR, so "a\r\nb" gets one line break rather than two.
QString normalisedLineBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// What the user reads of an exception: its message, or the class of an object
// that is no exception.
QString shownMessage(const TkExceptionInfo& aException)
{
    return aException.isException ? aException.message : aException.className;
}

QString dateTimeText(const QDateTime& time)
{
    return QLocale().toString(time, QLocale::ShortFormat);
}

// Used wherever showing anything would open a box inside a box; the exception goes only to
// qCritical.
void logOnly(const TkExceptionInfo& aException, const char* aWhy)
{
    qCritical("%s: %s: %s", aWhy, qPrintable(aException.className),
              qPrintable(shownMessage(aException)));
}

// One plain message box at most per shown dialog; never one inside another.
void showPlainMessage(const TkExceptionInfo& aException)
{
    // The first flag stops recursion when the box itself raises an error; the second limits each
    // report dialog to a single plain box.
    if (gPlainShowing || gPlainShownForDialog) {
        logOnly(aException, "Further exception while the exception report is shown");
        return;
    }
    gPlainShowing = true;
    // A plain box shown while no dialog is open does not use up the next dialog's allowance.
    if (ExceptionShowing)
        gPlainShownForDialog = true;
    // Any error from the hook is swallowed, so gPlainShowing is reset even when the box fails.
    try {
        const auto& show = kExceptionDialogHooks().showPlainMessage;
        if (show)
            show(applicationTitle(), withFullStop(normalisedLineBreaks(shownMessage(aException))));
        else
            logOnly(aException, "Exception");
    } catch (...) {
        qCritical("The plain message box failed");
    }
    gPlainShowing = false;
}

void queueToMainThread(const TkExceptionInfo& aException)
{
    // Without an application there is no event loop to queue to, so the exception is only logged.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        logOnly(aException, "Exception without application");
        return;
    }
    // The copied exception runs later on the main thread through ExceptionThreadHandler, which
    // marks it as coming from a thread.
    QMetaObject::invokeMethod(
        app, [aException] { Tfrm_JCLException::ExceptionThreadHandler(aException); },
        Qt::QueuedConnection);
}

// Errors reported while painting are shown once the paint event is over; while
// one waits, further ones only go to the log.
bool queuedFromPaint(const TkExceptionInfo& aException, bool aFromThread)
{
    // Outside a paint event nothing waits, and the caller goes on to show the report at once.
    if (!kInPaint())
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (gPaintReportPending || !app) {
        logOnly(aException, "Further exception while painting");
        return true;
    }
    // Set before queueing and cleared when the queued call runs, so at most one deferred paint
    // report waits at a time.
    gPaintReportPending = true;
    QMetaObject::invokeMethod(
        app,
        [aException, aFromThread] {
            gPaintReportPending = false;
            // The thread flag is kept, so the deferred report reads as it would have done at once.
            if (aFromThread)
                Tfrm_JCLException::ExceptionThreadHandler(aException);
            else
                Tfrm_JCLException::ExceptionHandler(aException);
        },
        Qt::QueuedConnection);
    return true;
}

void route(const TkExceptionInfo& aException, bool aFromThread)
{
    // Paint-time errors are deferred first; after that, an exception while a dialog is open gets a
    // plain box instead of a nested dialog.
    if (queuedFromPaint(aException, aFromThread))
        return;
    if (ExceptionShowing) {
        showPlainMessage(aException);
        return;
    }
    // Both flags hold for the whole modal run, so exceptions raised inside the dialog's own event
    // loop are treated as nested.
    ExceptionShowing = true;
    gPlainShownForDialog = false;
    try {
        Tfrm_JCLException::ShowException(aException, aFromThread);
    } catch (...) {
        // ExceptionShowing is still true here, so this plain box for the dialog's own failure uses
        // up that dialog's single allowance.
        showPlainMessage(kCaptureCurrentException());
    }
    // Reset on both paths, so the next exception can open a fresh dialog.
    ExceptionShowing = false;
    gPlainShownForDialog = false;
}

// "Log Files (*.log);;All files (*.*)" as the file types of a file request.
QList<Prompts::FileType> fileTypesOf(const QString& filter)
{
    QList<Prompts::FileType> types;
    // For "Log Files (*.log)" the name is "Log Files" and the pattern "*.log", taken between the
    // last parentheses.
    for (const QString& entry : filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const qsizetype open = entry.lastIndexOf(QLatin1Char('('));
        const qsizetype close = entry.lastIndexOf(QLatin1Char(')'));
        // An entry without usable parentheses keeps its trimmed text as the name and matches "*".
        if (open < 0 || close < open)
            types.append({entry.trimmed(), QStringLiteral("*")});
        else
            types.append({entry.left(open).trimmed(), entry.mid(open + 1, close - open - 1)});
    }
    return types;
}

// The report asks through the program's prompts like every other form. Shutting
// down leaves the event loops at once: the windows are not asked to close, so a
// window that cannot save cannot hold the program open.
TkExceptionDialogHooks defaultHooks()
{
    TkExceptionDialogHooks hooks;
    hooks.showPlainMessage = [](const QString& caption, const QString& text) {
        Prompts::instance().showMessage(caption, text, Prompts::Icon::Error);
    };
    hooks.chooseSaveFile = [](QWidget* parent, const QString& title, const QString& proposedFile,
                              const QString& filter) {
        Prompts::FileRequest request;
        request.mode = Prompts::FileRequest::Mode::Save;
        request.caption = title;
        request.types = fileTypesOf(filter);
        request.fileName = proposedFile;
        request.confirmOverwrite = false; // the report is appended
        request.parent = parent;
        QString chosen;
        if (!Prompts::instance().chooseFile(request, chosen))
            return QString();
        return chosen;
    };
    // Ends the event loop with code 0; btnShutDownClick then rejects the dialog once the hook
    // returns.
    hooks.shutDown = [] { QCoreApplication::exit(0); };
    return hooks;
}

QPushButton* makeButton(const QString& caption, const QString& hint, const char* name)
{
    auto* button = new QPushButton(caption);
    button->setToolTip(hint);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

// A function-local static, built from defaultHooks on first use; callers may replace a hook
// through the returned reference.
TkExceptionDialogHooks& kExceptionDialogHooks()
{
    static TkExceptionDialogHooks hooks = defaultHooks();
    return hooks;
}

// Installs ExceptionHandler as the sink; a second call has no effect.
void InitializeHandler()
{
    if (gInstalled)
        return;
    gInstalled = true;
    kSetExceptionSink(&Tfrm_JCLException::ExceptionHandler);
}

void UnInitializeHandler()
{
    if (!gInstalled)
        return;
    gInstalled = false;
    // Clearing the sink stops further exceptions from reaching this dialog code.
    kSetExceptionSink(nullptr);
}

// --- Tfrm_JCLException --------------------------------------------------------------

Tfrm_JCLException::Tfrm_JCLException(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_JCLException"));
    setWindowTitle(QStringLiteral("%1 - application error").arg(applicationTitle()));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    IconLabel = new QLabel;
    // The style's critical message-box icon at the style's message-box icon size.
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    IconLabel->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(iconSize));
    IconLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    IconLabel->setContentsMargins(4, 4, 8, 0);

    TextMemo = new QPlainTextEdit;
    TextMemo->setObjectName(QStringLiteral("TextMemo"));
    TextMemo->setReadOnly(true);
    TextMemo->setFrameShape(QFrame::NoFrame);
    TextMemo->setToolTip(QStringLiteral("Use Ctrl+C to copy the report to the clipboard"));
    TextMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TextMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TextMemo->viewport()->setAutoFillBackground(false);
    {
        QPalette colors = TextMemo->palette();
        // The summary is painted in the window colour so it reads like a label while its text
        // stays selectable.
        colors.setColor(QPalette::Base, colors.color(QPalette::Window));
        TextMemo->setPalette(colors);
    }
    // Wide enough for the two sentences on a line each; as tall as seven lines,
    // the details below take any further height.
    TextMemo->setMinimumWidth(TextMemo->fontMetrics().averageCharWidth() * 66);
    TextMemo->setFixedHeight(TextMemo->fontMetrics().lineSpacing() * 7 + 8);
    TextMemo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    OkBtn = makeButton(QStringLiteral("&OK"), QString(), "OkBtn");
    btnShutDown = makeButton(QStringLiteral("Shut Down"), QString(), "btnShutDown");
    SaveBtn = makeButton(QStringLiteral("&Save"), QStringLiteral("Save bug report"), "SaveBtn");
    DetailsBtn = makeButton(QStringLiteral("&Details"),
                            QStringLiteral("Show or hide additional information"), "DetailsBtn");
    // Details stays disabled until CreateDetails has built the full report and re-enabled it.
    DetailsBtn->setEnabled(false);

    BevelDetails = new QFrame;
    BevelDetails->setObjectName(QStringLiteral("BevelDetails"));
    BevelDetails->setFrameShape(QFrame::HLine);
    BevelDetails->setFrameShadow(QFrame::Sunken);

    DetailsMemo = new QPlainTextEdit;
    DetailsMemo->setObjectName(QStringLiteral("DetailsMemo"));
    DetailsMemo->setReadOnly(true);
    DetailsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    DetailsMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    DetailsMemo->setMinimumHeight(60);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    for (QPushButton* button : {OkBtn, btnShutDown, SaveBtn, DetailsBtn})
        buttons->addWidget(button);
    buttons->addStretch(1);

    auto* top = new QHBoxLayout;
    top->addWidget(IconLabel);
    top->addWidget(TextMemo, 1);
    top->addLayout(buttons);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(8, 8, 8, 8);
    main->addLayout(top);
    main->addWidget(BevelDetails);
    main->addWidget(DetailsMemo, 1);

    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    kSetDefaultButton(this, OkBtn);
    connect(btnShutDown, &QPushButton::clicked, this,
            [this] { kRunGuarded([this] { btnShutDownClick(); }); });
    connect(SaveBtn, &QPushButton::clicked, this,
            [this] { kRunGuarded([this] { SaveBtnClick(); }); });
    connect(DetailsBtn, &QPushButton::clicked, this,
            [this] { kRunGuarded([this] { DetailsBtnClick(); }); });

    // Ctrl+C anywhere in the dialog copies the whole report.
    installEventFilter(this);
    // Key presses go to the focused widget, so each child that can take focus needs the filter as
    // well.
    for (QWidget* child : {static_cast<QWidget*>(TextMemo), static_cast<QWidget*>(DetailsMemo),
                           static_cast<QWidget*>(OkBtn), static_cast<QWidget*>(btnShutDown),
                           static_cast<QWidget*>(SaveBtn), static_cast<QWidget*>(DetailsBtn)})
        child->installEventFilter(this);

    // Activating the layout first makes minimumSize include the widgets' limits, such as the
    // summary's 66 average characters, before the sizes below are derived.
    layout()->activate();
    setMinimumWidth(std::max(200, main->minimumSize().width()));
    // Starts at least 600 pixels wide and 440 tall; FFullHeight keeps this height as the one to
    // return to when details are opened.
    resize(std::max(600, main->minimumSize().width()), 440);
    FFullHeight = height();
    // Starts collapsed; the first call also measures FNonDetailsHeight.
    SetDetailsVisible(false);
}

Tfrm_JCLException::~Tfrm_JCLException() = default;

void Tfrm_JCLException::ExceptionHandler(const TkExceptionInfo& aException)
{
    // Nothing is shown off the main thread: the report is queued to it and arrives there as a
    // thread exception.
    if (!kIsMainThread()) {
        queueToMainThread(aException);
        return;
    }
    // An exception captured on another thread but delivered on the main thread still reports its
    // own thread.
    route(aException, !aException.mainThread);
}

void Tfrm_JCLException::ExceptionThreadHandler(const TkExceptionInfo& aException)
{
    if (!kIsMainThread()) {
        queueToMainThread(aException);
        return;
    }
    route(aException, true);
}

void Tfrm_JCLException::ShowException(const TkExceptionInfo& aException, bool aFromThread)
{
    // An existing dialog is reused; otherwise the factory, or a plain Tfrm_JCLException, makes
    // one.
    if (!frm_JCLException)
        frm_JCLException = frm_JCLExceptionClass ? frm_JCLExceptionClass() : new Tfrm_JCLException;
    QPointer<Tfrm_JCLException> dialog = frm_JCLException;
    // FreeDialog deletes the dialog and clears frm_JCLException when ShowException leaves, also
    // when PrepareReport or exec throws, so the next report gets a new dialog.
    struct FreeDialog {
        QPointer<Tfrm_JCLException>& dialog;
        ~FreeDialog()
        {
            delete dialog.data();
            frm_JCLException = nullptr;
        }
    } freeDialog{dialog};
    // Must run before exec, so the summary and first details are in place when showEvent starts
    // building the rest.
    dialog->PrepareReport(aException, aFromThread);
    dialog->exec();
}

void Tfrm_JCLException::PrepareReport(const TkExceptionInfo& aException, bool aFromThread)
{
    fException = aException;
    fFromThread = aFromThread;
    // The thread reported is the exception's own when it came from a thread, and the main thread
    // otherwise.
    FThreadID = aFromThread ? aException.threadId : kMainThreadId();
    // Prefers the control recorded with the exception; otherwise the widget that has focus now is
    // used.
    FLastActiveControl =
        aException.activeControl ? aException.activeControl.data() : QApplication::focusWidget();

    TextMemo->setPlainText(
        QStringLiteral("There was an error during the execution of the program.\n"
                       "It's recommended that you save your work and close this application.\n\n") +
        withFullStop(normalisedLineBreaks(shownMessage(aException))));

    // Begins with a delimiter line, so each block of details is framed by one line above and one
    // below.
    fDetails.clear();
    NextDetailBlock();
    addDetails(
        {QStringLiteral("Exception log with detailed tech info. Generated on %1.")
             .arg(dateTimeText(QDateTime::currentDateTime())),
         QStringLiteral("You may send it to the application vendor, helping him to "
                        "understand what had happened."),
         QStringLiteral(" Application title: %1").arg(applicationTitle()),
         QStringLiteral(" Application file: %1").arg(QCoreApplication::applicationFilePath())});
    NextDetailBlock();
    addDetail(QStringLiteral("Exception class: %1").arg(aException.className));
    // Objects that are not exceptions carry no message; their class name, above, is their only
    // text.
    if (aException.isException)
        addDetail(QStringLiteral("Exception message: %1")
                      .arg(withFullStop(normalisedLineBreaks(aException.message))));
    if (!aException.cause.isEmpty())
        addDetail(QStringLiteral("Exception cause: %1").arg(aException.cause));
    if (aFromThread)
        addDetail(QStringLiteral("Thread: %1 \"%2\"")
                      .arg(aException.threadId)
                      .arg(aException.threadName));
    NextDetailBlock();
    // This first view lacks the stacks and system lines, which CreateDetails appends later.
    DetailsMemo->setPlainText(fDetails.join(QLatin1Char('\n')));
}

void Tfrm_JCLException::CreateDetails()
{
    // Runs once per dialog, even if showEvent queued it more than once.
    if (fDetailsCreated)
        return;
    fDetailsCreated = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Re-enables OK and Details, focuses OK and restores the cursor however CreateReport ends,
    // also by an exception.
    struct Finally {
        Tfrm_JCLException* form;
        ~Finally()
        {
            form->OkBtn->setEnabled(true);
            form->DetailsBtn->setEnabled(true);
            form->OkBtn->setFocus();
            QApplication::restoreOverrideCursor();
        }
    } finally{this};
    // Appends to fDetails, which still holds PrepareReport's lines.
    CreateReport();
    DetailsMemo->setPlainText(fDetails.join(QLatin1Char('\n')));
    DetailsMemo->moveCursor(QTextCursor::Start);
    DetailsMemo->ensureCursorVisible();
    // Only reached when the report was built; after a failure Save stays disabled.
    AfterCreateDetails();
}

void Tfrm_JCLException::CreateReport()
{
    // Each part stands alone: one that cannot be had leaves a line saying so.
    auto part = [this](const QString& what, const std::function<void()>& build) {
        try {
            build();
        } catch (const std::exception& e) {
            // The failure line is closed with a delimiter, so any lines the part had already added
            // fall into the same block.
            addDetail(QStringLiteral("(%1 unavailable: %2)").arg(what, kDescribeException(e)));
            NextDetailBlock();
        } catch (...) {
            addDetail(QStringLiteral("(%1 unavailable)").arg(what));
            NextDetailBlock();
        }
    };

    addDetail(QStringLiteral("Main thread ID = %1").arg(kMainThreadId()));
    addDetail(QStringLiteral("Exception thread ID = %1").arg(FThreadID));
    NextDetailBlock();

    // The stack captured with the exception, if there is one, comes first, stamped with its
    // capture time.
    if (!fException.stack.isEmpty()) {
        addDetail(QStringLiteral("Exception stack"));
        addDetail(
            QStringLiteral("Stack list, generated %1").arg(dateTimeText(fException.stackTime)));
        addDetails(fException.stack);
        NextDetailBlock();
    }
    // This stack is taken now, on the main thread while the report is built, not where the
    // exception arose.
    part(QStringLiteral("Call stack for main thread"), [this] {
        const QStringList stack = kCurrentStack();
        addDetail(QStringLiteral("Call stack for main thread"));
        addDetail(QStringLiteral("Stack list, generated %1")
                      .arg(dateTimeText(QDateTime::currentDateTime())));
        addDetails(stack);
        NextDetailBlock();
    });
    part(QStringLiteral("List of threads"), [this] {
        const QStringList threads = kReportThreadLines(kMainThreadId(), FThreadID);
        addDetail(QStringLiteral("List of threads:"));
        addDetails(threads);
        NextDetailBlock();
    });
    part(QStringLiteral("System information"), [this] {
        addDetails(kReportSystemLines());
        NextDetailBlock();
    });
    part(QStringLiteral("List of loaded modules"), [this] {
        const QStringList modules = kReportModuleLines();
        addDetail(QStringLiteral("List of loaded modules:"));
        addDetails(modules);
        NextDetailBlock();
    });
    if (FLastActiveControl) {
        addDetail(QStringLiteral("Active Controls hierarchy:"));
        // Walks from the active control up through its parents, one line each, such as QLineEdit
        // "edtFrLen", and stops above the top-level window.
        for (QWidget* widget = FLastActiveControl; widget; widget = widget->parentWidget()) {
            addDetail(
                QStringLiteral("%1 \"%2\"")
                    .arg(QLatin1String(widget->metaObject()->className()), widget->objectName()));
        }
        NextDetailBlock();
    }
}

void Tfrm_JCLException::NextDetailBlock()
{
    // One line of ReportMaxColumns characters, each the block delimiter character.
    addDetail(QString(ReportMaxColumns(), ReportNewBlockDelimiterChar()));
}

void Tfrm_JCLException::addDetail(const QString& aLine)
{
    fDetails << aLine;
}

void Tfrm_JCLException::addDetails(const QStringList& aLines)
{
    fDetails << aLines;
}

void Tfrm_JCLException::BeforeCreateDetails()
{
    // Save stays disabled while the report is built, so a partial report cannot be saved.
    SaveBtn->setEnabled(false);
}

void Tfrm_JCLException::AfterCreateDetails()
{
    SaveBtn->setEnabled(true);
}

void Tfrm_JCLException::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show starts the build.
    if (fDetailsCreated)
        return;
    BeforeCreateDetails();
    QApplication::beep();
    // The report is built once the dialog has appeared.
    QMetaObject::invokeMethod(
        this,
        [this] {
            kRunGuarded([this] {
                // Queued so the dialog appears before the slow gathering starts; repaint draws it
                // at once, before CreateDetails blocks the event loop.
                repaint();
                CreateDetails();
            });
        },
        Qt::QueuedConnection);
}

bool Tfrm_JCLException::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Exactly Ctrl: Ctrl+Shift+C and other combinations pass through. Within the memos this
        // takes the place of copying a selection, and the whole report is copied.
        if (key->key() == Qt::Key_C && key->modifiers() == Qt::ControlModifier) {
            CopyReportToClipboard();
            QApplication::beep();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Tfrm_JCLException::DetailsBtnClick()
{
    SetDetailsVisible(!FDetailsVisible);
}

void Tfrm_JCLException::SetDetailsVisible(bool aValue)
{
    FDetailsVisible = aValue;
    // The caption is stripped of arrows and rebuilt, so "&Details >>" becomes "<< &Details" when
    // the details open.
    QString caption = DetailsBtn->text();
    for (const QChar ch : kDirectionChars)
        caption.remove(ch);
    caption = caption.trimmed();
    if (aValue) {
        // Opened, the dialog is at least 100 pixels taller than collapsed and may grow to the
        // available screen height, or without limit when no screen is known.
        setMinimumHeight(FNonDetailsHeight + 100);
        const QScreen* display = screen();
        setMaximumHeight(display ? display->availableGeometry().height() : QWIDGETSIZE_MAX);
        caption = QStringLiteral("<< ") + caption;
        BevelDetails->show();
        DetailsMemo->show();
        // Returns to the last opened height, but never below that minimum.
        resize(width(), std::max(FFullHeight, FNonDetailsHeight + 100));
    } else {
        // Keeps the opened height before collapsing, so reopening restores it.
        FFullHeight = height();
        caption += QStringLiteral(" >>");
        BevelDetails->hide();
        DetailsMemo->hide();
        // Measured once, with the details hidden; it then fixes both the minimum and the maximum
        // height, so the collapsed dialog cannot be resized vertically.
        if (FNonDetailsHeight == 0) {
            layout()->activate();
            FNonDetailsHeight = layout()->totalMinimumSize().height();
        }
        setMinimumHeight(FNonDetailsHeight);
        setMaximumHeight(FNonDetailsHeight);
        resize(width(), FNonDetailsHeight);
    }
    DetailsBtn->setText(caption);
    DetailsMemo->setEnabled(aValue);
}

void Tfrm_JCLException::btnShutDownClick()
{
    // Calls the shutdown hook if one is set, then rejects the dialog so its modal exec returns.
    const auto& shutDown = kExceptionDialogHooks().shutDown;
    if (shutDown)
        shutDown();
    reject();
}

QString Tfrm_JCLException::ProposedLogFileName(const QString& aProgramFile, const QDate& aDate)
{
    // The program's file name, then "-exception-", the date as year-month-day, then ".log".
    return QFileInfo(aProgramFile).fileName() + QStringLiteral("-exception-") +
           aDate.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QString Tfrm_JCLException::ProposedLogFolder()
{
    // A fresh account may have no documents folder yet: it is made, and where that
    // fails the home folder is proposed, so the dialog never opens on a missing path.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (kForceDirectories(documents))
        return documents;
    return QDir::homePath();
}

void Tfrm_JCLException::SaveBtnClick()
{
    const auto& choose = kExceptionDialogHooks().chooseSaveFile;
    if (!choose)
        return;
    const QString name =
        ProposedLogFileName(QCoreApplication::applicationFilePath(), QDate::currentDate());
    const QString proposed = QDir(ProposedLogFolder()).filePath(name);
    QString fileName = choose(this, QStringLiteral("Save log as..."), proposed,
                              QStringLiteral("Log Files (*.log);;All files (*.*)"));
    // An empty name means the file request was cancelled.
    if (fileName.isEmpty())
        return;
    // Adds .log only when the name has no extension, so "report" becomes "report.log" while
    // "report.txt" stays.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".log");
    SaveToLogFile(fileName);
}

void Tfrm_JCLException::SaveToLogFile(const QString& aLogFileName) const
{
    // Writes a banner of two rule lines around a dated line, then the report, as UTF-8 appended to
    // the file; failures throw EkFile to the caller.
    const int width = ReportMaxColumns();
    const QString rule(width, QLatin1Char('='));
    QString text = rule + QLatin1Char('\n');
    // The dated line is padded so its closing "=" falls in the last column: with a width of 80, "=
    // " and the date are padded to 78 characters and " =" makes 80.
    text += (QStringLiteral("= ") + dateTimeText(QDateTime::currentDateTime()))
                .leftJustified(width - 2, QLatin1Char(' ')) +
            QStringLiteral(" =\n");
    text += rule + QLatin1Char('\n');
    text += GetReportAsText();
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();

    // Appended: an earlier report in the same file stays.
    QFile file(aLogFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EkFile(QStringLiteral("Cannot write the report to %1: %2")
                         .arg(aLogFileName, file.errorString()));
    // A short write or a failed flush counts as failure; the error text is read before close can
    // change it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        throw EkFile(QStringLiteral("Cannot write the report to %1: %2").arg(aLogFileName, error));
    }
    file.close();
}

QString Tfrm_JCLException::GetReportAsText() const
{
    // The summary and the details are separated by one blank line, whether or not the summary ends
    // with a line break.
    QString text = TextMemo->toPlainText();
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    text += QLatin1Char('\n');
    text += DetailsMemo->toPlainText();
    return text;
}

void Tfrm_JCLException::CopyReportToClipboard() const
{
    // Nothing is copied when there is no clipboard.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(GetReportAsText());
}
