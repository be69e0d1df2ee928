#pragma once
// The radio that holds at most one open project of class T and offers new, open,
// save, save as and close. Each of these that changes the open project transmits
// once; closing never saves.
//
// Failures never leave a half-made project behind: a project that failed to open,
// to be made or to be saved under a new name is freed, and the listeners know that no
// project is open.
#include "core/ek_exception.h"
#include "core/lock_file.h"
#include "core/tk_project.h"
#include "core/tk_radio.h"

#include <QString>
#include <QtGlobal>

#include <exception>
#include <memory>
#include <type_traits>

template <typename T> class TkProjectContainer : public TkRadio {
public:
    TkProjectContainer() { static_assert(std::is_base_of_v<TkProject, T>); }
    ~TkProjectContainer() override;

    T* Project() const { return fProject.get(); }
    bool ProjectIsOpen() const { return fProject != nullptr; }

    // Closes any open project, then opens aProjectName (the file the project derives
    // from it: its folder and name with the project's extension), locks it and loads
    // it. On failure no project is open and EkPersistent is raised: an EkPersistent
    // unchanged, any other error as "Error opening file.".
    void OpenProject(const QString& aProjectName);
    // Closes any open project, then replaces the file aProjectName names by a new,
    // empty project file (locked before it is deleted). On failure no project is open
    // and the error is raised again.
    void MakeNewProject(const QString& aProjectName);
    // Saves the open project into its file; nothing without a project. No broadcast.
    void SaveProject();
    // Saves the open project into the file aProjectName names and goes on with that
    // file; nothing without a project. The file that is open is refused, and so is a
    // file locked by anyone else: both before anything changed. A failure after that
    // closes the project (its unsaved state is lost, the old file is as it was last
    // saved), tells the listeners, and raises the error again.
    void SaveProjectAs(const QString& aProjectName);
    // Frees the open project while no radio of the process transmits, then transmits
    // once, whether or not a project was open. Never saves.
    void CloseProject();

protected:
    // A new, empty project object.
    virtual std::unique_ptr<T> makeProject() = 0;
    // Called after a successful save as, with the folders and names before and after.
    virtual void doAfterProjectSaveAs(const QString& aOldPath, const QString& aNewPath,
                                      const QString& aOldName, const QString& aNewName)
    {
        Q_UNUSED(aOldPath);
        Q_UNUSED(aNewPath);
        Q_UNUSED(aOldName);
        Q_UNUSED(aNewName);
    }

private:
    // Frees the project under BlockAll, without a broadcast.
    void discardProject() noexcept;

    std::unique_ptr<T> fProject;
};

template <typename T> TkProjectContainer<T>::~TkProjectContainer()
{
    try {
        CloseProject();
    } catch (const std::exception& e) {
        qCritical("Closing the project failed: %s", e.what());
    } catch (...) {
        qCritical("Closing the project failed");
    }
}

template <typename T> void TkProjectContainer<T>::discardProject() noexcept
{
    BlockAllGuard blockAll;
    std::unique_ptr<T> project = std::move(fProject); // the field is empty from here on
    project.reset();
}

template <typename T> void TkProjectContainer<T>::CloseProject()
{
    discardProject();
    Transmit();
}

template <typename T> void TkProjectContainer<T>::OpenProject(const QString& aProjectName)
{
    CloseProject();
    {
        TransmitBlock block(*this);
        try {
            fProject = makeProject();
            fProject->setFileName(aProjectName);
            fProject->OpenAndLoad(fProject->FileName());
        } catch (const EkPersistent&) {
            discardProject();
            throw;
        } catch (const std::exception& e) {
            discardProject();
            throw EkPersistent(QStringLiteral("Error opening file."), kDescribeException(e));
        } catch (...) {
            discardProject();
            throw;
        }
    }
    Transmit();
}

template <typename T> void TkProjectContainer<T>::MakeNewProject(const QString& aProjectName)
{
    CloseProject();
    {
        TransmitBlock block(*this);
        try {
            fProject = makeProject();
            fProject->setFileName(aProjectName);
            fProject->MakeNewIDGUID();
            fProject->OpenNewFile(fProject->FileName());
            fProject->Save();
        } catch (...) {
            discardProject();
            throw;
        }
    }
    Transmit();
}

template <typename T> void TkProjectContainer<T>::SaveProject()
{
    if (fProject)
        fProject->Save();
}

template <typename T> void TkProjectContainer<T>::SaveProjectAs(const QString& aProjectName)
{
    if (!fProject)
        return;
    T& project = *fProject;
    const QString newFileName = project.FileNameFor(aProjectName);
    if (project.IsOpenFile(newFileName))
        throw EkPersistent(QStringLiteral("Cannot save the project over its own open file."));
    // The new file's folder is made and the file locked before the open one is let go,
    // so that a file in use elsewhere refuses the save while everything is still as
    // it was.
    project.CreateFolderFor(aProjectName);
    TkLockFile newLock;
    newLock.Acquire(project.LockFileNameFor(newFileName));

    std::exception_ptr failure;
    {
        TransmitBlock block(*this);
        try {
            const QString oldPath = project.FilePath();
            const QString oldName = project.Name();
            project.setFileName(aProjectName);
            project.OpenNewFile(project.FileName(), std::move(newLock));
            project.Save();
            doAfterProjectSaveAs(oldPath, project.FilePath(), oldName, project.Name());
        } catch (...) {
            failure = std::current_exception();
            discardProject();
        }
    }
    Transmit();
    if (failure)
        std::rethrow_exception(failure);
}
