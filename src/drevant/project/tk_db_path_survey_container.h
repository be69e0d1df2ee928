#pragma once
// The path surveys of a logging project, stored in the project's database: one PathSurveys
// row per survey, rewritten as a whole on every save.
#include "drevant/surveys/tk_path_survey_container.h"

class TkDatabase;
class TkDVProjectContext;

class TkDBPathSurveyContainer : public TkPathSurveyContainer {
public:
    explicit TkDBPathSurveyContainer(TkMapGridContainer* aMapGridContainer)
        : TkPathSurveyContainer(aMapGridContainer)
    {
    }

    void setProject(TkDVProjectContext* aProject) { fProject = aProject; }
    TkDVProjectContext* Project() const { return fProject; }
    // True while the container loads from or saves to the database.
    bool StoreIsDB() const { return fStoreIsDB; }

    // Replaces the surveys by the project's rows (in RowOrder, ties by rowid), each given the
    // map grid its record names or the standard grid; transmits once on success.
    void LoadFromDB(TkDatabase* aDB);
    // Deletes the project's rows and writes every survey in list order, in one savepoint.
    // Does nothing when aDB is not open.
    void SaveToDB(TkDatabase* aDB);

    void LoadPathSurveyFromDB(TkDatabase* aDB, TkPathSurvey* aPathSurvey);
    void SavePathSurveyToDB(TkDatabase* aDB, TkPathSurvey* aPathSurvey, int aRowOrder);

private:
    TkDVProjectContext* fProject = nullptr;
    bool fStoreIsDB = false;
};
