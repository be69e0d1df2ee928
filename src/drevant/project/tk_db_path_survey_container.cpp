/*
 * Stores the project's path surveys as rows of the PathSurveys table, each keyed by the project's
 * ID. Loading empties the container, reads the live keys in row order, then creates each survey,
 * loads its data and attaches its map grid. Saving deletes every row of the project and inserts
 * each survey again with its position as RowOrder, all in one nested transaction. fStoreIsDB is
 * true throughout both and is reset by a ScopeExit, also when an exception is thrown.
 */
#include "drevant/project/tk_db_path_survey_container.h"

#include "core/scope_exit.h"
#include "core/tk_database.h"
#include "drevant/base/tk_dv_project_context.h"
#include "logformat/tk_map_grid.h"

namespace {

TkGUID projectID(const TkDVProjectContext* aProject)
{
    return aProject ? aProject->ProjectIDGUID() : TkGUID();
}

} // namespace

void TkDBPathSurveyContainer::LoadFromDB(TkDatabase* aDB)
{
    {
        // The block ends before Transmit, so listeners hear one transmission after the whole
        // reload rather than one per removal or addition.
        TransmitBlock block(*this);
        fStoreIsDB = true;
        ScopeExit clearFlag([this] { fStoreIsDB = false; });
        while (Count() > 0)
            RemovePathSurvey(PathSurvey(Count() - 1));
        // All keys are collected and the select is finished before each survey's own query runs.
        std::vector<TkGUID> keys;
        {
            TkScopedStatement select(
                aDB->SQLiteDB(),
                QStringLiteral("SELECT PathSurveyID FROM PathSurveys WHERE ProjectID = @ProjectID "
                               "AND deleted IS NULL ORDER BY RowOrder, rowid"));
            aDB->BindGUID(*select, QStringLiteral("@ProjectID"), projectID(fProject));
            while (select->StepRow())
                keys.push_back(aDB->ColumnKeyGUID(*select, 0, QStringLiteral("PathSurveys")));
        }
        for (const TkGUID& key : keys) {
            TkPathSurvey* survey = AddPathSurvey();
            // The key is set before loading because LoadPathSurveyFromDB looks the row up by the
            // survey's IDGUID.
            survey->changeIDGUID(key);
            LoadPathSurveyFromDB(aDB, survey);
        }
        TkMapGridContainer* grids = MapGridContainer();
        for (TkPathSurvey* survey : PathSurveys()) {
            // An unknown grid GUID falls back to the standard grid; without a grid container the
            // survey gets nullptr.
            TkMapGrid* grid = grids ? grids->FindByGUID(survey->MapGridGUID()) : nullptr;
            if (!grid && grids)
                grid = grids->StandardGrid();
            survey->setMapGrid(grid);
        }
    }
    Transmit();
}

void TkDBPathSurveyContainer::LoadPathSurveyFromDB(TkDatabase* aDB, TkPathSurvey* aPathSurvey)
{
    TkCachedStatement select(
        aDB->SQLiteDB(),
        QStringLiteral("SELECT Data FROM PathSurveys WHERE PathSurveyID = @PathSurveyID;"));
    const TkGUID key = aPathSurvey->IDGUID();
    aDB->BindGUID(*select, QStringLiteral("@PathSurveyID"), key);
    // With no matching row the survey keeps its current state and key.
    if (select->StepRow()) {
        aDB->ColumnPersistent(*select, 0, aPathSurvey);
        // The stored data may carry another ID, so the row key is restored after reading.
        aPathSurvey->changeIDGUID(key);
    }
}

void TkDBPathSurveyContainer::SavePathSurveyToDB(TkDatabase* aDB, TkPathSurvey* aPathSurvey,
                                                 int aRowOrder)
{
    TkCachedStatement insert(
        aDB->SQLiteDB(),
        QStringLiteral("INSERT OR REPLACE INTO PathSurveys (PathSurveyID, Data, Version, "
                       "RowOrder, ProjectID, deleted) VALUES (@PathSurveyID, @Data, @Version, "
                       "@RowOrder, @ProjectID, @deleted);"));
    aDB->BindGUID(*insert, QStringLiteral("@PathSurveyID"), aPathSurvey->IDGUID());
    aDB->BindPersistent(*insert, QStringLiteral("@Data"), aPathSurvey);
    insert->BindInt(QStringLiteral("@Version"), static_cast<int>(aPathSurvey->GetVersion()));
    insert->BindInt(QStringLiteral("@RowOrder"), aRowOrder);
    aDB->BindGUID(*insert, QStringLiteral("@ProjectID"), projectID(fProject));
    // A null deleted marks the row live, so LoadFromDB finds it.
    insert->BindNull(QStringLiteral("@deleted"));
    insert->StepDone();
}

void TkDBPathSurveyContainer::SaveToDB(TkDatabase* aDB)
{
    // A null or closed database saves nothing and raises nothing.
    if (!aDB || !aDB->IsOpen())
        return;
    fStoreIsDB = true;
    ScopeExit clearFlag([this] { fStoreIsDB = false; });
    // The delete and every insert commit together; any exception abandons them, so the project's
    // previous rows remain.
    aDB->BeginNested();
    try {
        {
            TkCachedStatement remove(
                aDB->SQLiteDB(),
                QStringLiteral("DELETE FROM PathSurveys WHERE ProjectID = @ProjectID;"));
            aDB->BindGUID(*remove, QStringLiteral("@ProjectID"), projectID(fProject));
            remove->StepDone();
        }
        const std::vector<TkPathSurvey*> surveys = PathSurveys();
        // RowOrder is the container index: the third survey gets 2, so a later load restores this
        // order.
        for (std::size_t i = 0; i < surveys.size(); ++i)
            SavePathSurveyToDB(aDB, surveys[i], static_cast<int>(i));
        aDB->CommitNested();
    } catch (...) {
        aDB->AbandonNested();
        throw;
    }
}
