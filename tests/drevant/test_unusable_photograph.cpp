// Elements on a photograph without a usable scale (its frame size not entered yet): they
// measure nothing and raise nothing, and the core computes every other element's values.
#include "drevant/drillcore/tk_core_block.h"
#include "drevant/drillcore/tk_interval_stats.h"
#include "drevant/drillcore/tk_segment.h"
#include "drevant/drillcore/tk_segment_log.h"
#include "drevant/model/tk_dv_project_container.h"
#include "dv_test_logged_project.h"
#include "logformat/tk_template_row.h"
#include "test_end_point_support.h"

#include <gtest/gtest.h>

using dvtest::ItemsProject;
using testsupport::TempFolder;

namespace {

QString automaticValue(TkImageElement* aElement, TkTemplateColumn::TkAutomaticType aType)
{
    TkTemplateColumn col;
    col.setAutomaticType(aType);
    QString value;
    aElement->TemplateRow()->OnGetAutomaticValue(aElement->TemplateRow(), &col, value);
    return value;
}

} // namespace

// The first photograph loses its scale after a segment with a structure, a point item and an
// end point was logged on it. On the second: a block at 10 m, a 0.3 m segment, a 0.05 m
// segment after a natural break, a 0.1 m spacer, a 0.15 m segment and a block at 11 m.
TEST(UnusablePhotograph, ItsElementsMeasureNothingAndTheOthersAreComputed)
{
    TempFolder folder;
    ItemsProject project(folder.path());
    TkImage* unscaled = dvtest::addScaledImage(project, folder.file(QStringLiteral("u.jpg")));
    TkImage* scaled = dvtest::addScaledImage(project, folder.file(QStringLiteral("s.jpg")));
    TkDataMarker* segments = project.marker(7);
    TkDataMarker* blocks = project.marker(6);
    TkDataMarker* spacers = project.marker(8);
    TkDataMarker* joints = project.marker(3);
    TkDataMarker* samples = project.marker(2);
    TkDataMarker* lithology = project.marker(4);
    TkSegmentLog& log = *project.SegmentLog();
    const auto trace = [&](TkImage* aImage, double aFrom, double aTo) {
        TkSegment* s = log.PlaceSegment(segments, aImage, FPoint(aFrom, 200));
        s->setEndPoint(FPoint(aTo, 200));
        return s;
    };
    TkSegment* lost = trace(unscaled, 100, 500);
    project.StructureLog()->PlaceStructure(joints, lost, FPoint(300, 200));
    project.PointItemLog()->PlacePointItem(samples, lost, FPoint(200, 200));
    project.ContIntervalLog()->PlaceEndPoint(lithology, lost, FPoint(400, 200));

    TkCoreBlock* top = project.CoreBlockLog()->PlaceCoreBlock(blocks, scaled, FPoint(50, 200), true);
    top->setCoreBlockDepthM(10.0);
    TkSegment* s1 = trace(scaled, 100, 400);
    TkSegment* s2 = trace(scaled, 450, 500);
    s2->setCoreBreak(TkSegment::cbNatural);
    project.SpacerLog()->PlaceSpacer(spacers, scaled, FPoint(600, 200))->setLengthM(0.1);
    TkSegment* s3 = trace(scaled, 700, 850);
    TkCoreBlock* bottom =
        project.CoreBlockLog()->PlaceCoreBlock(blocks, scaled, FPoint(950, 200), true);
    bottom->setCoreBlockDepthM(11.0);

    // The frame size goes: the photograph keeps its elements but has no scale.
    TkFrameDim* unset = project.LogFormat()->FrameDimContainer()->AddFrame(
        QStringLiteral("not entered"), 1.0, 0.0, 0.1);
    unscaled->setFrameDim(unset);
    ASSERT_EQ(unscaled->Geometry()->XPixPerMetre(), 0.0);
    TkStructure* joint = nullptr;
    ASSERT_NO_THROW(joint = project.StructureLog()->PlaceStructure(joints, lost, FPoint(350, 200)));

    ASSERT_NO_THROW(project.Core()->DoFullCalculation());
    const double l1 = s1->DepthLengthM();
    const double l2 = s2->DepthLengthM();
    const double l3 = s3->DepthLengthM();
    EXPECT_NEAR(l1, 0.3, 0.01);
    EXPECT_EQ(lost->DepthLengthM(), 0.0);
    EXPECT_EQ(s1->StdDepthInterval().fStartDepthM, 10.0);
    EXPECT_DOUBLE_EQ(s3->StdDepthInterval().fEndDepthM, 10.0 + l1 + l2 + 0.1 + l3);
    const TkIntervalStats& run = *bottom->IntervalStats();
    EXPECT_DOUBLE_EQ(run.TotalCoreRecoveredM(), l1 + l2 + l3);
    EXPECT_DOUBLE_EQ(run.AssignedCoreLossM(), 0.1);
    EXPECT_DOUBLE_EQ(run.RockQualityDesignationM(), l1 + l3); // 0.05 m alone is too short

    // Fresh after the next calculation too: without the break the first two form one group.
    s2->setCoreBreak(TkSegment::cbNone);
    ASSERT_NO_THROW(project.Core()->DoFullCalculation());
    EXPECT_DOUBLE_EQ(run.RockQualityDesignationM(), l1 + l2 + l3);

    // The elements on the unusable photograph show no measured values.
    using T = TkTemplateColumn;
    for (auto type : {T::atStdDepth, T::atAlphaLV, T::atBetaLV, T::atAlphaT, T::atStdDip})
        EXPECT_EQ(automaticValue(joint, type), QStringLiteral("-/-")) << type;
    double weight = 0.0;
    EXPECT_FALSE(joint->GetTerzaghiWeight(weight));
    EXPECT_EQ(automaticValue(lost, T::atLength), QStringLiteral("-/-"));
    TkPointItem* sample = project.PointItemLog()->PointItems().front();
    EXPECT_EQ(automaticValue(sample, T::atStdDepth), QStringLiteral("-/-"));
    TkContinuousIntervalEndPoint* end = project.ContIntervalLog()->EndPoints().front();
    EXPECT_EQ(automaticValue(end, T::atStdDepthTo), QStringLiteral("-/-"));
    EXPECT_EQ(automaticValue(end, T::atTotalCoreRecovered), QStringLiteral("-/-"));

    // Its structures load again without raising.
    const QByteArray stored = project.StructureLog()->SaveToBytes();
    EXPECT_NO_THROW(project.StructureLog()->LoadFromBytes(stored));
    EXPECT_EQ(project.StructureLog()->Count(), 2);
}

// A project whose photograph lost its scale after segments and items were logged on it (its
// undistorted frame given no width, the frame chosen again) saves, and opens again as the
// program opens it: the open turns a segment traced right to left there round and raises
// nothing; the segments there measure nothing, those of the other photograph are measured.
TEST(UnusablePhotograph, AProjectWithOneSavesAndOpensAgain)
{
    TempFolder folder;
    dvtest::Model model;
    QString fileName;
    {
        auto project = dvtest::built(model, folder.path());
        TkDVProject& p = *project;
        TkImage* a = p.ImageContainer()->Image(0);
        TkSegment* back =
            p.SegmentLog()->PlaceSegment(dvtest::markersOf(p)[7], a, FPoint(950, 300));
        back->setEndPoint(FPoint(850, 300));
        a->UFrame()->setPoints(1, a->UFrame()->getPoints(0));
        a->setFrameDim(a->FrameDim());
        ASSERT_FALSE(a->Geometry()->ScaleUsable());
        ASSERT_NO_THROW(p.Core()->DoFullCalculation());
        p.Save();
        fileName = p.FileName();
    }
    TkDVProjectContainer container(nullptr);
    ASSERT_NO_THROW(container.OpenProject(fileName));
    const TkDVProject* p = container.Project();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->SegmentLog()->Count(), 5);
    const TkImage* a = p->ImageContainer()->Image(0);
    EXPECT_FALSE(a->Geometry()->ScaleUsable());
    for (const TkSegment* s : p->SegmentLog()->Segments()) {
        EXPECT_LT(s->StartPoint().X, s->EndPoint().X);
        if (s->Image() == a)
            EXPECT_EQ(s->DepthLengthM(), 0.0);
        else
            EXPECT_NEAR(s->DepthLengthM(), 0.3, 0.01);
    }
    EXPECT_EQ(p->StructureLog()->Count(), 2);
    EXPECT_EQ(p->DiscIntervalLog()->Count(), 2);
}
