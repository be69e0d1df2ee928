#pragma once
// Helpers of the editor tests: a data folder of its own for each test (where the
// central file lives), log-format files made on disk, and short ways to the tree.
#include "editor/controls/tk_tree.h"
#include "editor/controls/tk_tree_node.h"
#include "logformat/tk_lf_project.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"
#include "support/test_support.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <ostream>

namespace edtest {

// Points the user's data folder (XDG_DATA_HOME) at a fresh folder for the
// lifetime of the object, so every test starts without a central file.
class DataFolderScope {
public:
    DataFolderScope() : fOld(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", fFolder.path().toLocal8Bit());
    }
    ~DataFolderScope() { qputenv("XDG_DATA_HOME", fOld); }
    DataFolderScope(const DataFolderScope&) = delete;
    DataFolderScope& operator=(const DataFolderScope&) = delete;

    QString path() const { return fFolder.path(); }
    QString centralFile() const
    {
        return fFolder.path() + QStringLiteral("/Lumavex Drevant 3/Drevant.LogFormats");
    }

private:
    testsupport::TempFolder fFolder;
    QByteArray fOld;
};

// Opens a log-format file in a container of its own (for checking what was written).
inline std::unique_ptr<TkLFProjectContainer> openFile(const QString& aFileName)
{
    auto container = std::make_unique<TkLFProjectContainer>();
    container->OpenProject(aFileName);
    return container;
}

// Makes a new log-format file holding what aFill puts into its container.
inline void makeFile(const QString& aFileName,
                     const std::function<void(TkLogFormatContainer&)>& aFill)
{
    TkLFProjectContainer container;
    container.MakeNewProject(aFileName);
    aFill(*container.Project()->LogFormatContainer());
    container.SaveProject();
    container.CloseProject();
}

inline QStringList logFormatNames(const TkLogFormatContainer& aContainer)
{
    QStringList names;
    for (const TkLogFormat* logFormat : aContainer.LogFormats())
        names << logFormat->Name();
    return names;
}

inline QStringList captionsOf(const TkTreeNode* aParent)
{
    QStringList captions;
    for (int i = 0; i < aParent->GetChildCount(); ++i)
        captions << aParent->GetChild(i)->Caption();
    return captions;
}

// Runs aBody on the application's modal widget as soon as one shows (for actions
// that open a modal dialog), failing the test when none shows.
class ModalHandler {
public:
    explicit ModalHandler(std::function<void(QWidget*)> aBody) : fBody(std::move(aBody))
    {
        fTimer.setInterval(5);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { poll(); });
        fTimer.start();
    }
    bool handled() const { return fHandled; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || fHandled)
            return;
        fHandled = true;
        fTimer.stop();
        fBody(modal);
        if (modal->isVisible())
            modal->close();
    }

    std::function<void(QWidget*)> fBody;
    QTimer fTimer;
    bool fHandled = false;
};

// Lets the deferred deletions and queued calls run.
inline void flushEvents()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace edtest
