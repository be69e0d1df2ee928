#pragma once
// The path surveys of a project, in display order, with the active survey and the
// separations between every pair of holes.
#include "core/tk_persistent.h"
#include "drevant/surveys/tk_path_survey.h"
#include "logformat/tk_owning_list.h"

#include <QString>

#include <vector>

class TkDeclinationConverter;
class TkMapGrid;
class TkMapGridContainer;

class TkPathSurveyContainer : public TkPersistent {
    TK_RECORD_INFO("{F629B092-9F6F-4142-BA9E-E4EF3F13480F}", 2, "TkPathSurveyContainer")
public:
    // The identity of the grid made from an older container's magnetic declination.
    static TkGUID MAG_GRID_GUID();

    // Two holes and how far apart they are per 1000 m of hole.
    struct RkPathSep {
        TkPathSurvey* PathSurveyA = nullptr;
        TkPathSurvey* PathSurveyB = nullptr;
        double ThousandMSep = 0.0;
    };

    explicit TkPathSurveyContainer(TkMapGridContainer* aMapGridContainer);
    ~TkPathSurveyContainer() override;

    TkMapGridContainer* MapGridContainer() const { return fMapGridContainer; }

    int Count() const { return fPathSurveys.Count(); }
    // nullptr outside the list.
    TkPathSurvey* PathSurvey(int aIndex) const { return fPathSurveys.at(aIndex); }
    std::vector<TkPathSurvey*> PathSurveys() const { return fPathSurveys.pointers(); }
    int IndexOf(const TkPathSurvey* aPathSurvey) const { return fPathSurveys.IndexOf(aPathSurvey); }

    TkPathSurvey* ActivePathSurvey() const { return fActivePathSurvey; }
    // nullptr or one of this container's surveys; anything else is ignored.
    void setActivePathSurvey(TkPathSurvey* aPathSurvey);
    int ActivePathSurveyIdx() const { return IndexOf(fActivePathSurvey); }
    // An index outside the list is ignored.
    void setActivePathSurveyIdx(int aIndex);

    const std::vector<RkPathSep>& PathSeps() const { return fPathSeps; }
    double MaxPathSep() const { return fMaxPathSep; }

    TkPathSurvey* AddPathSurvey();
    // A survey with a new identity and the single station (0, the direction of the plunge
    // and trend in degrees); non-finite angles are refused.
    TkPathSurvey* MakeNewPathSurvey(const QString& aName, double aFirstElementPlungeDeg,
                                    double aFirstElementTrendDeg);
    // Deactivates it and drops its separations first; its former index, -1 when absent.
    int RemovePathSurvey(TkPathSurvey* aPathSurvey);
    // Exchange with the previous / next survey; without one nothing happens.
    void MoveUp(TkPathSurvey* aSurvey);
    void MoveDown(TkPathSurvey* aSurvey);
    // Copies in, by identity, the surveys this container lacks and the map grids they use.
    void AddPathSurveys(const TkPathSurveyContainer* aPathSurveyContainer);
    bool FindPathSurveyByGUID(const TkGUID& aGUID, TkPathSurvey*& aPathSurvey) const;
    // aSurveyName, or the first free "aSurveyName (i)".
    QString GetUniqueName(const QString& aSurveyName) const;

    // One separation per pair of surveys that can be evaluated, ascending; aMaxPathSep the
    // largest, 0 without pairs.
    static void MakePathSeps(const std::vector<TkPathSurvey*>& aSurveys,
                             std::vector<RkPathSep>& aPathSeps, double& aMaxPathSep);
    // The same for this container's surveys, into PathSeps and MaxPathSep.
    void makePathSeps();

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;
    void doDisconnect(TkRadio* aRadio) override;

private:
    void clearPathSurveys();
    TkMapGrid* magneticGrid(const TkDeclinationConverter& aConverter);

    TkMapGridContainer* fMapGridContainer;
    TkOwningList<TkPathSurvey> fPathSurveys;
    TkPathSurvey* fActivePathSurvey = nullptr;
    std::vector<RkPathSep> fPathSeps;
    double fMaxPathSep = 0.0;
};

using RkPathSep = TkPathSurveyContainer::RkPathSep;
