#pragma once
// Radios that let a window follow a project container without knowing its details.
// TkProjectChangeNotifier<T> fires OnProjectChange whenever the container's open
// project changes (opened, replaced, closed); TkCaptionSyncer<T> is such a notifier
// that also keeps a window caption showing the program name and the open project's
// name. The caption is written through a function, so model code needs no widgets.
#include "core/tk_project_container.h"
#include "core/tk_radio.h"

#include <QString>

#include <functional>
#include <utility>

template <typename T> class TkProjectChangeNotifier : public TkRadio {
public:
    TkProjectChangeNotifier() = default;

    TkProjectContainer<T>* ProjectContainer() const { return fProjectContainer; }
    // Follows aValue (nullptr: none). Fires OnProjectContainerChange when the container
    // changes, then OnProjectChange when the project seen changes with it.
    void setProjectContainer(TkProjectContainer<T>* aValue);
    // The container's open project as last seen, or nullptr.
    T* Project() const { return fProject; }

    // Sender is the notifier.
    NotifyEvent OnProjectContainerChange;
    NotifyEvent OnProjectChange;

protected:
    // A broadcast of the followed container updates the project seen; nothing else
    // (OnReceive is not fired).
    void doReceive(TkRadio* sender) override;
    // A followed container or project that goes away is forgotten.
    void doDisconnect(TkRadio* aRadio) override;
    virtual void doProjectContainerChange();
    virtual void doProjectChange();
    // Stores aProject and calls doProjectChange when it is another project than the
    // one seen (compared by radio serial, so a new project at a freed one's address
    // still counts as a change).
    void setProject(T* aProject);

private:
    TkProjectContainer<T>* fProjectContainer = nullptr;
    T* fProject = nullptr;
    quint64 fProjectSerial = 0;
};

template <typename T> class TkCaptionSyncer : public TkProjectChangeNotifier<T> {
public:
    using CaptionWriter = std::function<void(QString)>;

    // Writes the first caption at once: "Generic Program: No project assigned".
    explicit TkCaptionSyncer(CaptionWriter aSetCaption);

    QString ProgramName() const { return fProgramName; }
    void setProgramName(const QString& aValue);
    // The caption last written.
    QString Caption() const { return fCaption; }

protected:
    void doReceive(TkRadio* sender) override;
    void doProjectChange() override;

private:
    // ProgramName + ": " + the project's Name, or ProgramName + ": No project assigned".
    void setCaption();

    CaptionWriter fSetCaption;
    QString fProgramName = QStringLiteral("Generic Program");
    QString fCaption;
    TkRadio* fListenedProject = nullptr;
};

// ---------------------------------------------------------------------------------------

template <typename T>
void TkProjectChangeNotifier<T>::setProjectContainer(TkProjectContainer<T>* aValue)
{
    if (aValue == fProjectContainer)
        return;
    TkProjectContainer<T>* const old = fProjectContainer;
    fProjectContainer = aValue; // first, so that leaving the old one is no loss of it
    StopListeningTo(old);
    ListenTo(aValue);
    doProjectContainerChange();
    setProject(aValue ? aValue->Project() : nullptr);
}

template <typename T> void TkProjectChangeNotifier<T>::setProject(T* aProject)
{
    const quint64 serial = aProject ? aProject->serial() : 0;
    if (aProject == fProject && serial == fProjectSerial)
        return;
    fProject = aProject;
    fProjectSerial = serial;
    doProjectChange();
}

template <typename T> void TkProjectChangeNotifier<T>::doReceive(TkRadio* sender)
{
    if (sender && sender == fProjectContainer)
        setProject(fProjectContainer->Project());
}

template <typename T> void TkProjectChangeNotifier<T>::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (aRadio && aRadio == fProjectContainer) {
        fProjectContainer = nullptr;
        setProject(nullptr);
    } else if (aRadio && aRadio == fProject && aRadio->serial() == fProjectSerial) {
        setProject(nullptr);
    }
}

template <typename T> void TkProjectChangeNotifier<T>::doProjectContainerChange()
{
    if (OnProjectContainerChange)
        OnProjectContainerChange(this);
}

template <typename T> void TkProjectChangeNotifier<T>::doProjectChange()
{
    if (OnProjectChange)
        OnProjectChange(this);
}

template <typename T>
TkCaptionSyncer<T>::TkCaptionSyncer(CaptionWriter aSetCaption) : fSetCaption(std::move(aSetCaption))
{
    setCaption();
}

template <typename T> void TkCaptionSyncer<T>::setProgramName(const QString& aValue)
{
    fProgramName = aValue;
    setCaption();
}

template <typename T> void TkCaptionSyncer<T>::setCaption()
{
    T* const project = this->Project();
    fCaption = project ? fProgramName + QStringLiteral(": ") + project->Name()
                       : fProgramName + QStringLiteral(": No project assigned");
    if (fSetCaption)
        fSetCaption(fCaption);
}

template <typename T> void TkCaptionSyncer<T>::doProjectChange()
{
    TkProjectChangeNotifier<T>::doProjectChange();
    // The project last followed is left if it still is (a freed one has left already).
    if (fListenedProject && this->isConnectedTo(fListenedProject) &&
        fListenedProject != this->Project())
        this->StopListeningTo(fListenedProject);
    fListenedProject = this->Project();
    this->ListenTo(this->Project());
    setCaption();
}

template <typename T> void TkCaptionSyncer<T>::doReceive(TkRadio* sender)
{
    TkProjectChangeNotifier<T>::doReceive(sender);
    if (sender && sender == this->Project())
        setCaption();
}
