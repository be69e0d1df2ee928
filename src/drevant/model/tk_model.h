#pragma once
// The top of the logging program's model: its settings, the log-format library (the central
// ".LogFormats" file in a container of its own), the project container with the open project,
// the undistorter of the open project's photographs and a tab controller; and the name of the
// person logging, stamped on what they create and change.
//
// The model knows no window. What it shows goes through the hooks its creator gives it: the
// undistorter's progress window and error report, and the backups' archive progress. Without
// hooks it works silently.
//
// kblModel names the model while it lives. A model registers itself only when no other is
// registered, and clears the registration only when it is its own, so a second model never
// takes or clears the first one's. Nothing in the model reads kblModel: projects reach their
// model through the context they were made with.
#include "core/tk_radio.h"
#include "drevant/project/tk_dv_model_context.h"
#include "drevant/undistortion/tk_flat_undistorter.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class TkArchiveProgress;
class TkDataMarker;
class TkDVProjectContainer;
class TkLFProjectContainer;
class TkLogFormatContainer;
class TkPhotoRectifier;
class TkProgramSettings;

// What the model shows through the user interface; every member may be left empty.
struct TkModelUIHooks {
    // Makes the undistorter's progress window over the main window.
    TkFlatUndistorter::ProgressViewFactory UndistortionProgressView;
    // Told when an image could not be undistorted.
    TkFlatUndistorter::ErrorReport UndistortionError;
    // Where project backups show their progress; nullptr runs them silently.
    TkArchiveProgress* BackupProgress = nullptr;
    // The undistorter's rectifier; empty gives the program's own.
    std::function<std::unique_ptr<TkPhotoRectifier>()> MakeRectifier;
};

class TkModel : public TkRadio, public TkDVModelContext {
public:
    // Switches the user interface's pages and tells it of the active data marker. It is made
    // empty: a user interface attaches its pages and handlers; until then it does nothing.
    class TkTabController {
    public:
        // The page control: makes the page the active one.
        std::function<void(QObject* aPage)> OnActivatePage;
        std::function<void(TkDataMarker* aDataMarker)> OnSetActiveDataMarker;

        QObject* SummaryTab = nullptr;
        QObject* RawImageTab = nullptr;
        QObject* DataInputTab = nullptr;
        QObject* DepthLogTab = nullptr;
        QObject* LogTab = nullptr;
        QObject* StereonetTab = nullptr;
        QObject* BoreholePathTab = nullptr;

        // Makes aTab the active page; nullptr (or no page control) does nothing.
        void SwitchToTab(QObject* aTab);
        // Calls OnSetActiveDataMarker when it is assigned.
        void SetActiveDataMarker(TkDataMarker* aDataMarker);
    };

    explicit TkModel(TkModelUIHooks aHooks = {});
    // Frees the tab controller, the undistorter, the project container (an open project
    // unsaved), the library container and the settings, in this order.
    ~TkModel() override;
    TkModel(const TkModel&) = delete;
    TkModel& operator=(const TkModel&) = delete;

    // Loads the settings, then opens the central log-format file in the library container.
    void Load();
    // Saves the settings, then the library.
    void Save();

    // The log formats of the open library; raises EkException "Log format library not open."
    // when Load has not opened it.
    TkLogFormatContainer* getLogFormatContainer() const;
    TkLFProjectContainer* LFProjectContainer() const { return fLFProjectContainer.get(); }
    TkProgramSettings* Settings() const { return fSettings.get(); }
    TkDVProjectContainer* ProjectContainer() const { return fProjectContainer.get(); }
    TkFlatUndistorter* Undistorter() const { return fUndistorter.get(); }
    TkTabController* TabController() const { return fTabController.get(); }

    // Under a block of the model's transmission; transmits once.
    void setCurrentUserName(const QString& aValue);

    // The project context.
    TkLogFormatContainer* LogFormatLibrary() const override;
    TkArchiveProgress* BackupProgress() const override { return fHooks.BackupProgress; }
    QString CurrentUserName() const override { return fCurrentUserName; }

protected:
    void doReceive(TkRadio* aSender) override;

private:
    class UndistortionImages;

    // Makes the undistorter listen to the open project's image container.
    void followOpenProject();

    TkModelUIHooks fHooks;
    std::unique_ptr<TkTabController> fTabController;
    std::unique_ptr<TkProgramSettings> fSettings;
    std::unique_ptr<TkLFProjectContainer> fLFProjectContainer;
    std::unique_ptr<TkDVProjectContainer> fProjectContainer;
    std::unique_ptr<UndistortionImages> fUndistortionImages;
    std::unique_ptr<TkFlatUndistorter> fUndistorter;
    QString fCurrentUserName;
    // The project whose image container the undistorter follows.
    quint64 fFollowedProject = 0;
};

// The model while it lives (the first, when a second one is made meanwhile); nullptr otherwise.
extern TkModel* kblModel;
