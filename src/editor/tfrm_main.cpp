/*
 * Main window of the log-format editor: it owns the project container, a log-format editor that is
 * shown only while a project is open, a caption syncer that writes the window title, and a change
 * notifier that calls onProjectChange. The first activation, queued through the event loop,
 * maximises the window and opens the central file; closing the window saves the file without
 * asking. Each action runs inside kRunGuarded and then calls updateActions, so the buttons follow
 * whether a project is open. Changing the log format of a logging project saves and closes the
 * file, runs a model and a dialog on that project, and then loads the file again.
 */
#include "editor/tfrm_main.h"

#include "drevant/model/tk_dv_project_container.h"
#include "drevant/model/tk_model.h"
#include "drevant/project/tk_dv_project.h"
#include "editor/controls/archive_progress_dialog.h"
#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/controls/prompts.h"
#include "editor/dialog_exec.h"
#include "editor/editor_icons.h"
#include "editor/tfrm_change_log_format.h"
#include "editor/tfrm_export_log_formats.h"
#include "editor/tfrm_help_about.h"
#include "editor/tfrm_log_format_edit.h"
#include "editor/undistortion_progress_window.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

// File names of the Help documents; DocumentPath resolves them in the program's folder.
const QString kManualName = QStringLiteral("Lumavex Quillon Help Manual.pdf");
const QString kLicenceName = QStringLiteral("Lumavex Quillon License.rtf");

// Asks the desktop to open a document beside the program; a missing one is passed
// over without a word.
void openDocument(const QString& aName)
{
    const QString path = Tfrm_Main::DocumentPath(aName);
    if (QFileInfo::exists(path))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Whether aFileName names an existing file with the logging project extension (in any case);
// another name would make a project open a new file beside it.
bool isDrevantProjectFileName(const QString& aFileName)
{
    const QFileInfo file(aFileName);
    // The constant carries a leading dot and suffix() has none, so mid(1) drops the dot: with
    // ".ext", a file "a.EXT" matches. isFile also turns away folders and paths that do not exist.
    return file.isFile() && file.suffix().compare(QLatin1String(TkDVProject::kFileExtension).mid(1),
                                                  Qt::CaseInsensitive) == 0;
}

} // namespace

Tfrm_Main::Tfrm_Main(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frm_Main"));
    setWindowIcon(kEditorIcon(TkEditorIcon::TreeLogFormat));

    // The hint, when given, becomes both the tooltip and the status tip. Triggering the action
    // runs the member inside kRunGuarded and then calls updateActions, even when the member threw.
    const auto makeAction = [this](const QString& aCaption, const QString& aHint,
                                   const QIcon& aIcon, void (Tfrm_Main::*aExecute)()) {
        auto* action = new QAction(aIcon, aCaption, this);
        if (!aHint.isEmpty()) {
            action->setToolTip(aHint);
            action->setStatusTip(aHint);
        }
        connect(action, &QAction::triggered, this, [this, aExecute] {
            kRunGuarded([&] { (this->*aExecute)(); });
            updateActions();
        });
        return action;
    };
    actnFileSave = makeAction(QStringLiteral("&Save"), QStringLiteral("Save file"),
                              kEditorIcon(TkEditorIcon::Save), &Tfrm_Main::actnFileSaveExecute);
    actnFileExit = makeAction(QStringLiteral("E&xit"), QString(), kEditorIcon(TkEditorIcon::Exit),
                              &Tfrm_Main::actnFileExitExecute);
    actnFileMergeFromFile =
        makeAction(QStringLiteral("Import"), QStringLiteral("Import log formats from another file"),
                   kEditorIcon(TkEditorIcon::Import), &Tfrm_Main::actnFileMergeFromFileExecute);
    actnHelpManual =
        makeAction(QStringLiteral("Open Manual"), QString(), kEditorIcon(TkEditorIcon::Manual),
                   &Tfrm_Main::actnHelpManualExecute);
    actnHelpAbout = makeAction(QStringLiteral("About"), QString(), kEditorIcon(TkEditorIcon::About),
                               &Tfrm_Main::actnHelpAboutExecute);
    actnHelpLicenceTerms = makeAction(QStringLiteral("Licence Terms"), QString(), QIcon(),
                                      &Tfrm_Main::actnHelpLicenceTermsExecute);
    actnDeleteAllLogFormats =
        makeAction(QStringLiteral("Delete All LogFormats"), QStringLiteral("Delete All LogFormats"),
                   kEditorIcon(TkEditorIcon::Delete), &Tfrm_Main::actnDeleteAllLogFormatsExecute);
    actnExportLogFormats = makeAction(
        QStringLiteral("Export Log Formats"), QStringLiteral("Export Log Formats"),
        kEditorIcon(TkEditorIcon::ExportLogFormats), &Tfrm_Main::actnExportLogFormatsExecute);
    actnDVChangeLogFormat = makeAction(
        QStringLiteral("Change Drevant LogFormat"), QStringLiteral("Change Drevant LogFormat"),
        kEditorIcon(TkEditorIcon::ChangeLogFormat), &Tfrm_Main::actnDVChangeLogFormatExecute);

    // The toolbar shows icons only, and it cannot be moved.
    ToolBar1 = addToolBar(QStringLiteral("Tool bar"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(24, 24));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->addAction(actnFileSave);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnFileMergeFromFile);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnExportLogFormats);

    QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu->addAction(actnFileSave);
    fileMenu->addSeparator();
    fileMenu->addAction(actnFileExit);
    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    helpMenu->addAction(actnHelpManual);
    helpMenu->addSeparator();
    helpMenu->addAction(actnHelpAbout);
    helpMenu->addAction(actnHelpLicenceTerms);

    statusBar()->setObjectName(QStringLiteral("StatusBar1"));

    pnlEditor = new QWidget;
    pnlEditor->setObjectName(QStringLiteral("pnlEditor"));
    auto* editorLayout = new QVBoxLayout(pnlEditor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(pnlEditor);
    // Until the first activation maximises it, the window stands in the middle of the screen.
    resize(900, 600);
    // Subtracting the window's own centre from the centre of the free screen area gives the
    // top-left corner that centres the window.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // FormCreate: the container, the hidden editor, the caption and the notifier.
    fProjectContainer = std::make_unique<TkLFProjectContainer>();
    // The editor lives in pnlEditor and stays hidden until onProjectChange finds an open project.
    frm_LogFormatEdit = new Tfrm_LogFormatEdit(pnlEditor);
    editorLayout->addWidget(frm_LogFormatEdit);
    frm_LogFormatEdit->hide();
    fCaptionSyncer = std::make_unique<TkCaptionSyncer<TkLFProject>>(
        [this](const QString& aCaption) { setWindowTitle(aCaption); });
    fCaptionSyncer->setProjectContainer(fProjectContainer.get());
    fCaptionSyncer->setProgramName(QStringLiteral("LogFormat editor"));
    fChangeNotifier = std::make_unique<TkProjectChangeNotifier<TkLFProject>>();
    fChangeNotifier->setProjectContainer(fProjectContainer.get());
    // Each project change shows or hides the editor and then updates the actions.
    fChangeNotifier->OnProjectChange = [this](TkRadio*) { onProjectChange(); };
    updateActions();
}

Tfrm_Main::~Tfrm_Main()
{
    // FormDestroy: the notifier, the caption syncer, the editor, then the container
    // (which closes the file without saving it).
    fChangeNotifier.reset();
    fCaptionSyncer.reset();
    // The editor is deleted before the container, so it does not outlive the log formats it was
    // given.
    delete frm_LogFormatEdit;
    frm_LogFormatEdit = nullptr;
    fProjectContainer.reset();
}

QString Tfrm_Main::CaptionText() const
{
    // This is empty once the syncer has been released.
    return fCaptionSyncer ? fCaptionSyncer->Caption() : QString();
}

QString Tfrm_Main::DocumentPath(const QString& aName)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(aName);
}

void Tfrm_Main::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A desktop without a window manager never activates the window: the first
    // showing counts as the first activation then. The call is queued, so the window
    // is on the screen before the file opens.
    if (fActivated || fActivationPending)
        return;
    // The flag is cleared only inside the queued call, so showEvent and changeEvent cannot queue a
    // second one meanwhile.
    fActivationPending = true;
    QTimer::singleShot(0, this, [this] {
        fActivationPending = false;
        kRunGuarded([this] { FormActivate(); });
    });
}

void Tfrm_Main::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // This applies the same guard as showEvent, for window managers that do activate the window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !fActivated &&
        !fActivationPending) {
        fActivationPending = true;
        QTimer::singleShot(0, this, [this] {
            fActivationPending = false;
            kRunGuarded([this] { FormActivate(); });
        });
    }
}

void Tfrm_Main::FormActivate()
{
    // fActivated makes the maximise and the load happen only once, whichever event queued the
    // call.
    if (fActivated)
        return;
    fActivated = true;
    setWindowState(windowState() | Qt::WindowMaximized);
    tryLoadDrevantFile();
}

void Tfrm_Main::tryLoadDrevantFile()
{
    try {
        // After the message the exception goes on to the caller, which decides how it is reported.
        fProjectContainer->OpenDrevantFile();
    } catch (...) {
        Prompts::instance().showMessage(
            QStringLiteral("Error"),
            QStringLiteral("Cannot load LogFormats file. Please close Lumavex Drevant"),
            Prompts::Icon::Error, this);
        throw;
    }
}

void Tfrm_Main::onProjectChange()
{
    TkLFProject* project = fProjectContainer ? fProjectContainer->Project() : nullptr;
    // Without a project the editor is hidden before its container is cleared.
    if (project) {
        frm_LogFormatEdit->setLogFormatContainer(project->LogFormatContainer());
        frm_LogFormatEdit->show();
    } else {
        frm_LogFormatEdit->hide();
        frm_LogFormatEdit->setLogFormatContainer(nullptr);
    }
    updateActions();
}

void Tfrm_Main::updateActions()
{
    // These five actions need an open project; Exit and the Help actions stay enabled.
    const bool open = fProjectContainer && fProjectContainer->ProjectIsOpen();
    for (QAction* action : {actnFileSave, actnFileMergeFromFile, actnDeleteAllLogFormats,
                            actnExportLogFormats, actnDVChangeLogFormat})
        action->setEnabled(open);
}

void Tfrm_Main::closeEvent(QCloseEvent* event)
{
    // The open file is saved without asking. A save that fails keeps the window
    // open: the error is reported and the edits are still there to be saved.
    const bool saved = kRunGuarded([this] {
        if (fProjectContainer->ProjectIsOpen())
            fProjectContainer->SaveProject();
    });
    if (!saved) {
        event->ignore();
        return;
    }
    // The default handler accepts the close only after a save that succeeded or was not needed.
    QMainWindow::closeEvent(event);
}

bool Tfrm_Main::userSelectsFileToOpen(const QString& aFileTypeName, const QString& aFileExt,
                                      QString& aFileName)
{
    // The name is cleared first, so a cancelled dialog leaves it empty.
    aFileName.clear();
    Prompts::FileRequest request;
    request.mode = Prompts::FileRequest::Mode::Open;
    request.caption = QStringLiteral("Open");
    // With the name "LogFormat" and the extension ".ext", the filter reads "LogFormat Files *.ext"
    // with the pattern "*.ext".
    request.types = {
        {aFileTypeName + QStringLiteral(" Files *") + aFileExt, QStringLiteral("*") + aFileExt}};
    request.parent = this;
    QString chosen;
    if (!Prompts::instance().chooseFile(request, chosen))
        return false;
    aFileName = chosen;
    return true;
}

bool Tfrm_Main::userSelectsNewFileName(QString& aFileName)
{
    return kUserChooseFileNew(this, QStringLiteral("LogFormat"), TkLFProject::FileExtension(),
                              aFileName);
}

void Tfrm_Main::actnFileSaveExecute()
{
    fProjectContainer->SaveProject();
}

void Tfrm_Main::actnFileExitExecute()
{
    close();
}

void Tfrm_Main::actnFileMergeFromFileExecute()
{
    TkLFProject* project = fProjectContainer->Project();
    if (!project)
        return;
    QString fileName;
    if (!userSelectsFileToOpen(QStringLiteral("LogFormat"), TkLFProject::FileExtension(), fileName))
        return;
    // Importing the file that is open is refused with a message, and the project is left
    // unchanged.
    if (project->IsOpenFile(fileName)) {
        Prompts::instance().showMessage(
            QStringLiteral("Import"),
            QStringLiteral("%1 is the file being edited: its log formats are here already.")
                .arg(QFileInfo(fileName).fileName()),
            Prompts::Icon::Information, this);
        return;
    }
    // The other file is read in a container of its own, freed in every case.
    auto source = std::make_unique<TkLFProjectContainer>();
    source->OpenProject(fileName);
    // Include takes the log formats of the other file into the open one; the source container is
    // released when this method ends.
    project->LogFormatContainer()->Include(source->Project()->LogFormatContainer());
}

void Tfrm_Main::actnExportLogFormatsExecute()
{
    TkLFProject* project = fProjectContainer->Project();
    if (!project)
        return;
    Tfrm_ExportLogFormats dialog(this);
    dialog.setLFContainer(project->LogFormatContainer());
    // The dialog works on the open project's log formats while it runs modally.
    dialog.exec();
}

void Tfrm_Main::actnHelpManualExecute()
{
    openDocument(kManualName);
}

void Tfrm_Main::actnHelpLicenceTermsExecute()
{
    openDocument(kLicenceName);
}

void Tfrm_Main::actnHelpAboutExecute()
{
    Tfrm_HelpAbout dialog(this);
    dialog.exec();
}

void Tfrm_Main::actnDeleteAllLogFormatsExecute()
{
    TkLFProject* project = fProjectContainer->Project();
    if (!project)
        return;
    if (!Prompts::instance().askYesNo(
            QStringLiteral("Warning"),
            QStringLiteral("Delete ALL Log Formats? Please save a BACKUP file first!"),
            Prompts::Icon::Warning, this))
        return;
    TkLogFormatContainer* container = project->LogFormatContainer();
    // Removing from the end keeps the indices still to be visited valid: with Count 3 it removes
    // 2, then 1, then 0.
    for (int i = container->Count() - 1; i >= 0; --i)
        container->RemoveLogFormat(container->LogFormat(i));
    // The empty file is saved at once, so the deletion reaches the disk without a separate Save.
    fProjectContainer->SaveProject();
}

void Tfrm_Main::actnFileSaveAsExecute()
{
    if (!fProjectContainer->ProjectIsOpen())
        return;
    QString fileName;
    if (!userSelectsNewFileName(fileName))
        return;
    // The copy is written under the new name; then the project is closed and the central file is
    // opened again in its place.
    fProjectContainer->SaveProjectAs(fileName);
    fProjectContainer->CloseProject();
    fProjectContainer->OpenDrevantFile();
}

void Tfrm_Main::actnDVChangeLogFormatExecute()
{
    QString fileName;
    if (!userSelectsFileToOpen(QStringLiteral("Drevant"),
                               QString::fromLatin1(TkDVProject::kFileExtension), fileName))
        return;
    // A name that is not an existing project file stops here, before anything is saved or closed.
    if (!isDrevantProjectFileName(fileName)) {
        Prompts::instance().showMessage(
            QStringLiteral("Change Drevant LogFormat"),
            QStringLiteral("%1 is not a Drevant project.").arg(QFileInfo(fileName).fileName()),
            Prompts::Icon::Warning, this);
        return;
    }
    // The model opens the central file itself: the editor saves its edits first, so that
    // none is lost and the dialog lists the log formats as the user sees them.
    fProjectContainer->SaveProject();
    fProjectContainer->CloseProject();

    // A failure of the change is held back so that the file is loaded again in every case. If only
    // the reload fails, that error is thrown. If both fail, the reload's error is reported here
    // and the change's error is rethrown.
    std::exception_ptr failure;
    try {
        changeDrevantLogFormat(fileName);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        tryLoadDrevantFile();
    } catch (...) {
        if (!failure)
            throw;
        kReportCurrentException();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Tfrm_Main::changeDrevantLogFormat(const QString& aFileName)
{
    // Freed in the reverse order: the dialog, the model, then what the model shows through.
    TkArchiveProgressWindow backupProgress(this);
    TkModelUIHooks hooks;
    // The hooks give the model its progress views and its error message box; the model takes them
    // by move.
    hooks.UndistortionProgressView = Tfrm_TSUndistortProgress::factory(this);
    hooks.UndistortionError = [this](const QString& aMessage) {
        Prompts::instance().showMessage(QStringLiteral("Error"), aMessage, Prompts::Icon::Error,
                                        this);
    };
    hooks.BackupProgress = &backupProgress;
    TkModel model(std::move(hooks));
    // The model is loaded before it opens the project.
    model.Load();
    try {
        model.ProjectContainer()->OpenProject(aFileName);
    } catch (const EkMissingPhotographs& e) {
        // The project is open, with the photographs that are in their places: the user is told,
        // and the change goes on with it.
        Prompts::instance().showMessage(QStringLiteral("Change Drevant LogFormat"),
                                        e.message() + QStringLiteral("\n\n") + e.cause(),
                                        Prompts::Icon::Warning, this);
    }

    Tfrm_ChangeLogFormat dialog(this);
    dialog.setModel(&model);
    kExecDialog(&dialog);
    // An exception recorded by the dialog is rethrown only after the dialog has closed, so the
    // caller can reload the file and then report it.
    if (const std::exception_ptr failure = dialog.Failure())
        std::rethrow_exception(failure);
}
