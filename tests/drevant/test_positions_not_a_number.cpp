// Positions that are not numbers (as old records may hold) come after every position that is
// one in the reading order of a tray, with the tray's dividers placed or not.
#include "drevant/items/tk_free_item.h"

#include "dv_test_project.h"

#include <gtest/gtest.h>

#include <limits>

using dvtest::TestProject;
using testsupport::TempFolder;

TEST(PositionsNotANumber, FreeItemsAtNaNAreNumberedLast)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (bool placed : {false, true}) {
        for (bool inX : {true, false}) {
            SCOPED_TRACE(QStringLiteral("dividers placed %1, NaN in %2")
                             .arg(placed)
                             .arg(inX ? "X" : "Y")
                             .toStdString());
            TempFolder folder;
            TestProject project(folder.path(), false);
            TkImage* image = dvtest::addScaledImage(project, folder.file(QStringLiteral("a.jpg")));
            if (placed) {
                image->UFrame()->Place(
                    {FPoint(0, 0), FPoint(1000, 0), FPoint(1000, 500), FPoint(0, 500)});
                image->CoreTrayDividers()->setChannelCount(2);
            }
            project.ImageContainer()->setActiveImageIdx(0);
            TkDataMarker* notes = project.LogFormat()->DataMarkerContainer()->AddDataMarker(
                QStringLiteral("Notes"), 1);
            // Placed first, and first again among the numbers: NaN, 30, 10, 20.
            TkFreeItemLog& log = *project.FreeItemLog();
            TkFreeItem* odd = log.PlaceFreeItem(notes, inX ? FPoint(kNaN, 100) : FPoint(15, kNaN));
            TkFreeItem* c = log.PlaceFreeItem(notes, FPoint(30, 100));
            TkFreeItem* a = log.PlaceFreeItem(notes, FPoint(10, 100));
            TkFreeItem* b = log.PlaceFreeItem(notes, FPoint(20, 100));
            project.Core()->DoFullCalculation();
            EXPECT_EQ(a->ItemNumber(), 1);
            EXPECT_EQ(b->ItemNumber(), 2);
            EXPECT_EQ(c->ItemNumber(), 3);
            EXPECT_EQ(odd->ItemNumber(), 4);
        }
    }
}
