// The undistorter of a loaded model with the program's own rectifier: a photograph of a tray
// whose frame was dragged out on whole pixels is rectified, written and applied; a twisted frame
// is reported and writes nothing.
#include "drevant/images/tk_image.h"
#include "drevant/images/tk_image_container.h"
#include "drevant/images/tk_image_frames.h"
#include "drevant/images/tk_image_geometry.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/model/tk_model.h"
#include "drevant/model/tk_program_settings.h"
#include "drevant/project/tk_dv_project.h"
#include "drevant/undistortion/tk_photo_rectifier.h"
#include "logformat/tk_frame_dim.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"
#include "support/test_support.h"
#include "dv_test_project.h"
#include "test_undistorter_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

using testsupport::TempFolder;

namespace {

// A 140 x 70 photograph in four coloured quarters split at (70, 35).
void writeQuarters(const QString& aFileName)
{
    QImage image(140, 70, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           y < 35 ? (x < 70 ? qRgb(220, 30, 30) : qRgb(30, 200, 30))
                                  : (x < 70 ? qRgb(30, 30, 220) : qRgb(230, 220, 30)));
    QDir().mkpath(QFileInfo(aFileName).absolutePath());
    ASSERT_TRUE(image.save(aFileName, "JPEG", 95));
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
           std::abs(qBlue(a) - qBlue(b)) <= 24;
}

// A loaded model with a new project in aFolder whose log format has a 0.1 x 0.05 m frame
// "tray"; the undistorter's errors are collected, and aRectifier (when given) stands in for
// the program's rectifier.
struct TrayModel {
    explicit TrayModel(TempFolder& aFolder,
                       std::function<std::unique_ptr<TkPhotoRectifier>()> aRectifier = {})
        : folder(aFolder), model(hooks(std::move(aRectifier)))
    {
        QDir(TkProgramSettings::SettingsFolder()).removeRecursively();
        model.Load();
        TkLogFormat* format = model.getLogFormatContainer()->AddLogFormat(QStringLiteral("T"));
        model.ProjectContainer()->MakeNewProject(folder.file(QStringLiteral("Hole.Lumavex")),
                                                 format);
        project = model.ProjectContainer()->Project();
        frame = project->LogFormat()->FrameDimContainer()->AddFrame(QStringLiteral("tray"), 0.1,
                                                                    0.05, 0.02);
    }

    // A photograph of quarters added as aName, its frame dragged out from (20, 10) to
    // (120, 60): 100 x 50 pixels for 0.1 x 0.05 m.
    TkImage* addTray(const QString& aName)
    {
        writeQuarters(folder.file(QStringLiteral("camera/") + aName));
        TkImage* tray =
            project->ImageContainer()->AddImage(folder.file(QStringLiteral("camera/") + aName));
        tray->setFrameDim(frame);
        tray->RFrame()->Place(FPoint(20, 10));
        tray->RFrame()->setPoints(4, FPoint(120, 60));
        return tray;
    }

    // Queues aImage and waits for the undistorter to finish.
    bool undistort(TkImage* aImage)
    {
        TkFlatUndistorter* undistorter = model.Undistorter();
        undistorter->AddImageToQueue(aImage->IDGUID());
        return undistortertest::waitFor(
            [&] { return !undistorter->ThreadWorking() && undistorter->Queue().empty(); });
    }

    TempFolder& folder;
    std::vector<QString> errors;
    TkModel model;
    TkDVProject* project = nullptr;
    TkFrameDim* frame = nullptr;

private:
    TkModelUIHooks hooks(std::function<std::unique_ptr<TkPhotoRectifier>()> aRectifier)
    {
        TkModelUIHooks made;
        made.UndistortionError = [this](const QString& aMessage) { errors.push_back(aMessage); };
        made.MakeRectifier = std::move(aRectifier);
        return made;
    }
};

} // namespace

TEST(UndistortionEndToEnd, ATrayPhotographIsRectifiedWrittenAndApplied)
{
    TempFolder folder;
    TrayModel trays(folder);
    std::vector<QString>& errors = trays.errors;
    TkModel& model = trays.model;
    TkImage* tray = trays.addTray(QStringLiteral("tray.jpg"));
    // Its undistorted entry is a link to a file outside the project, which must stay as it is.
    const QString outside = folder.file(QStringLiteral("outside.jpg"));
    testsupport::writeFile(outside, "not the project's");
    QDir().mkpath(folder.file(QStringLiteral("Undistorted")));
    ASSERT_TRUE(QFile::link(outside, tray->getUndistortedImageFileName()));

    // A second tray whose frame crosses itself.
    TkImage* twisted = trays.addTray(QStringLiteral("twisted.jpg"));
    const RkFPoint corners[4] = {FPoint(20, 10), FPoint(120, 60), FPoint(120, 10), FPoint(20, 60)};
    for (int k = 0; k < 4; ++k)
        twisted->RFrame()->setPoints(2 * k, corners[k]);

    TkFlatUndistorter* undistorter = model.Undistorter();
    undistorter->AddImageToQueue(tray->IDGUID());
    undistorter->AddImageToQueue(twisted->IDGUID());
    ASSERT_TRUE(undistortertest::waitFor(
        [&] { return !undistorter->ThreadWorking() && undistorter->Queue().empty(); }));

    EXPECT_EQ(testsupport::readFile(outside), "not the project's");
    EXPECT_FALSE(QFileInfo(tray->getUndistortedImageFileName()).isSymLink());
    QImage rectified;
    ASSERT_TRUE(tray->GetUndistortedImageAsJPEG(rectified));
    EXPECT_EQ(rectified.size(), QSize(120, 60));
    // Output pixel (i, j) shows raw pixel (i + 10, j + 5).
    EXPECT_TRUE(near(rectified.pixel(30, 15), qRgb(220, 30, 30)));
    EXPECT_TRUE(near(rectified.pixel(90, 15), qRgb(30, 200, 30)));
    EXPECT_TRUE(near(rectified.pixel(30, 45), qRgb(30, 30, 220)));
    EXPECT_TRUE(near(rectified.pixel(90, 45), qRgb(230, 220, 30)));
    EXPECT_TRUE(near(rectified.pixel(2, 1), qRgb(220, 30, 30)));
    EXPECT_TRUE(near(rectified.pixel(117, 57), qRgb(230, 220, 30)));
    EXPECT_NEAR(tray->UFrame()->getPoints(0).X, 10.0, 1e-9);
    EXPECT_NEAR(tray->UFrame()->getPoints(2).Y, 55.0, 1e-9);
    EXPECT_NEAR(tray->Geometry()->XPixPerMetre(), 1000.0, 1e-9);

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("twisted.jpg"))) << errors[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(twisted->getUndistortedImageFileName()));
    EXPECT_EQ(QDir(folder.file(QStringLiteral("Undistorted")))
                  .entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("tray.jpg")});
}

namespace {

// Gives back the photograph itself with the frame's corners and a scale of 1000 px/m, or a scale
// no image may take.
class FixedRectifier : public TkPhotoRectifier {
public:
    explicit FixedRectifier(double aPixPerMetre) : fPixPerMetre(aPixPerMetre) {}
    bool rectify(const QImage& aRaw, const TkFPointArray8& /*aRFrame*/,
                 const RkVector& /*aFrDimM*/, TkRectifiedPhoto& aResult, const Halt& /*aHalt*/,
                 const Progress& /*aProgress*/) const override
    {
        aResult.Image = aRaw;
        aResult.UFrame = {FPoint(1, 1), FPoint(9, 1), FPoint(9, 5), FPoint(1, 5)};
        aResult.EFrame = {FPoint(0, 0), FPoint(10, 6)};
        aResult.PixPerMetre = fPixPerMetre;
        return true;
    }

private:
    double fPixPerMetre;
};

} // namespace

// A result the image cannot take, or whose row cannot be saved, is reported and leaves the
// image's frames and scale as the file holds them; a refused one writes no photograph either.
TEST(UndistortionEndToEnd, AResultThatCannotBeAppliedChangesNothingOfTheImage)
{
    struct Case {
        const char* name;
        double pixPerMetre;
        bool rowFails;
    };
    for (const Case& c : {Case{"scale not finite", std::numeric_limits<double>::infinity(), false},
                          Case{"row not saved", 1000.0, true}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        TrayModel trays(folder,
                        [&c] { return std::make_unique<FixedRectifier>(c.pixPerMetre); });
        TkDVProject* project = trays.project;
        TkImage* tray = trays.addTray(QStringLiteral("tray.jpg"));
        tray->Geometry()->setPixPerMetre(500.0);
        tray->SaveToDB(project->Database());
        const QByteArray frames = tray->EFrame()->SaveToBytes() + tray->UFrame()->SaveToBytes() +
                                  tray->Geometry()->SaveToBytes();
        std::optional<dvtest::FailingWrites> failing;
        if (c.rowFails)
            failing.emplace(*project->Database(), QStringLiteral("Images"),
                            QStringLiteral("INSERT"));

        ASSERT_TRUE(trays.undistort(tray));

        // (A failing row fails the save that follows the queue's end too.)
        EXPECT_FALSE(trays.errors.empty());
        EXPECT_EQ(tray->EFrame()->SaveToBytes() + tray->UFrame()->SaveToBytes() +
                      tray->Geometry()->SaveToBytes(),
                  frames);
        EXPECT_DOUBLE_EQ(tray->Geometry()->XPixPerMetre(), 500.0);
        if (!c.rowFails) {
            EXPECT_FALSE(QFileInfo::exists(tray->getUndistortedImageFileName()));
        }
    }
}
