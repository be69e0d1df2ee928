// Worked structures: the angles a structure reports for its pole in the core-axis frame (alpha
// and beta, top- and bottom-stick) and, under an active path survey, its in-situ dip and dip
// direction, against values worked out independently of the code.
#include "drevant/drillcore/tk_segment.h"
#include "drevant/surveys/tk_path_survey.h"
#include "drevant/surveys/tk_path_survey_container.h"
#include "logformat/tk_map_grid.h"
#include "logformat/tk_template_row.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <cstring>

using dvtest::ItemsProject;
using testsupport::TempFolder;

namespace {

// A project with one active survey: a straight hole plunging 60 degrees, trending 30 degrees,
// stations at 0 and 100 m.
class SurveyedProject : public ItemsProject {
public:
    explicit SurveyedProject(const QString& aFolder) : ItemsProject(aFolder)
    {
        TkPathSurvey* survey = fSurveys.AddPathSurvey();
        survey->ClearPathElements();
        const double plunge = -60.0 * M_PI / 180.0;
        const double trend = 30.0 * M_PI / 180.0;
        const RkVector down = Vect(std::cos(plunge) * std::sin(trend),
                                   std::cos(plunge) * std::cos(trend), std::sin(plunge));
        for (double depth : {0.0, 100.0}) {
            auto element = std::make_unique<TkPathElement>();
            element->Depth = depth;
            element->Vector = down;
            survey->AddPathElement(element);
        }
        survey->setInterpolantType(0);
        fSurveys.setActivePathSurvey(survey);
    }
    ~SurveyedProject() override { fSurveys.setActivePathSurvey(nullptr); }
    TkPathSurveyContainer* PathSurveyContainer() const override
    {
        return const_cast<TkPathSurveyContainer*>(&fSurveys);
    }

private:
    TkMapGridContainer fGrids;
    TkPathSurveyContainer fSurveys{&fGrids};
};

double automaticNumber(TkStructure* aStructure, TkTemplateColumn::TkAutomaticType aType)
{
    TkTemplateColumn col;
    col.setAutomaticType(aType);
    col.setDecimalPlaces(9);
    QString text;
    aStructure->TemplateRow()->OnGetAutomaticValue(aStructure->TemplateRow(), &col, text);
    bool ok = false;
    const double value = QLocale().toDouble(text, &ok);
    EXPECT_TRUE(ok) << text.toStdString() << " for type " << aType;
    return value;
}

// The difference of two angles in degrees, between -180 and 180.
double angleDifference(double a, double b)
{
    return std::remainder(a - b, 360.0);
}

} // namespace

// The expected angles were worked out with a short script, apart from the program, from the
// conversions as the model defines them: n is the unit pole, negated when its X (along the
// core axis) is positive; alpha = asin(-n.X); beta = 180 - atan2(n.Y, n.Z), modulo 360; the
// top-stick beta is 360 - beta, the bottom-stick beta is beta + 180 (alphas below 90 stay).
// In situ: e1 is the hole's direction down, (cos p sin t, cos p cos t, sin p) for plunge
// p = -60 and trend t = 30 degrees; e2 is e1 x Z for a mark on the bottom side and Z x e1 for
// one on the top side; e3 = e1 x e2; the pole is X e1 + Y e2 + Z e3; turned upwards, its dip
// is acos(Z) and its direction atan2(X, Y), clockwise from north.
TEST(StructureAngles, WorkedStructures)
{
    struct Case {
        TkCoreOrientation orientation;
        RkVector pole;
        double alpha, beta, alphaT, betaT, alphaB, betaB, dip, dipDirection;
    } const cases[] = {
        {TkCoreOrientation::coTopside, {-0.5, 0.0, std::sqrt(3.0) / 2.0},
         30.0, 180.0, 30.0, 180.0, 30.0, 0.0, 30.0, 30.0},
        {TkCoreOrientation::coBottomside, {-0.5, 0.5, std::sqrt(0.5)},
         30.0, 144.735610, 30.0, 215.264390, 30.0, 324.735610, 85.442512, 179.895018},
        {TkCoreOrientation::coBottomside, {-0.6, 0.48, -0.64},
         36.869898, 36.869898, 36.869898, 323.130102, 36.869898, 216.869898, 32.900488,
         92.089807},
        {TkCoreOrientation::coTopside, {0.3, -0.4, 0.5}, // X > 0: the pole is turned first
         25.104090, 38.659808, 25.104090, 321.340192, 25.104090, 218.659808, 89.205278,
         244.453683},
        {TkCoreOrientation::coBottomside, {-0.1, -0.7, 0.3},
         7.480509, 246.801409, 7.480509, 113.198591, 7.480509, 66.801409, 85.265623, 96.126666},
    };
    TempFolder folder;
    SurveyedProject project(folder.path());
    TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
    TkSegment* segment =
        project.SegmentLog()->PlaceSegment(project.marker(7), image, FPoint(100, 200));
    segment->setEndPoint(FPoint(900, 200));
    TkStructure* structure =
        project.StructureLog()->PlaceStructure(project.marker(3), segment, FPoint(400, 200));
    project.Core()->DoFullCalculation();
    using T = TkTemplateColumn;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("pole %1 %2 %3").arg(c.pole.X).arg(c.pole.Y).arg(c.pole.Z)
                         .toStdString());
        segment->setCoreOrientation(c.orientation);
        // The pole as a record holds it (its last 24 bytes), the structure on its segment.
        QByteArray record = structure->SaveToBytes();
        const double pole[3] = {c.pole.X, c.pole.Y, c.pole.Z};
        std::memcpy(record.data() + record.size() - 24, pole, 24);
        structure->LoadFromBytes(record);
        ASSERT_EQ(structure->Segment(), segment);
        const struct {
            T::TkAutomaticType type;
            double expected;
        } angles[] = {
            {T::atAlphaLV, c.alpha},   {T::atBetaLV, c.beta},
            {T::atAlphaT, c.alphaT},   {T::atBetaT, c.betaT},
            {T::atAlphaB, c.alphaB},   {T::atBetaB, c.betaB},
            {T::atStdDip, c.dip},      {T::atStdDipDirection, c.dipDirection},
            {T::atStackedDip, c.dip},  {T::atStackedDipDirection, c.dipDirection},
        };
        for (const auto& a : angles)
            EXPECT_NEAR(angleDifference(automaticNumber(structure, a.type), a.expected), 0.0,
                        1e-5)
                << "type " << a.type;
    }
}
