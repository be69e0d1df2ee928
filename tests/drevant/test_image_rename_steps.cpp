// Renaming an image moves its two photographs one after the other: when the second move fails
// the first is undone, and should that fail too, the error says where each photograph is.
#include "drevant/images/tk_image.h"

#include "core/ek_exception.h"
#include "core/tk_file_steps.h"
#include "dv_test_project.h"
#include "support/failing_file_steps.h"

#include <gtest/gtest.h>

#include <QFile>

#include <set>

using testsupport::TempFolder;

TEST(ImageRenameSteps, AFailedSecondMoveIsUndoneOrTheErrorSaysWhereEachPhotographIs)
{
    struct Case {
        const char* name;
        std::set<int> failing;
        bool rawMovedBack;
    };
    for (const Case& c : {Case{"the undistorted move fails", {2}, true},
                          Case{"and so does the raw one's way back", {2, 3}, false}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString oldRaw = folder.file(QStringLiteral("Raw/a.jpg"));
        const QString newRaw = folder.file(QStringLiteral("Raw/b.jpg"));
        const QString oldUndistorted = folder.file(QStringLiteral("Undistorted/a.jpg"));
        dvtest::writePhoto(oldRaw);
        dvtest::writePhoto(oldUndistorted);
        TkImage image(folder.path());
        image.setName(QStringLiteral("a.jpg"));

        testsupport::FailingFileSteps moves(c.failing);
        TkFileSteps::Override useMoves(moves);
        QString message;
        try {
            image.ChangeName(QStringLiteral("b.jpg"));
        } catch (const EkFile& e) {
            message = e.message();
        }
        EXPECT_TRUE(message.contains(oldUndistorted)) << message.toStdString();
        EXPECT_EQ(image.Name(), QStringLiteral("a.jpg"));
        EXPECT_TRUE(QFile::exists(oldUndistorted));
        EXPECT_EQ(QFile::exists(oldRaw), c.rawMovedBack);
        EXPECT_EQ(QFile::exists(newRaw), !c.rawMovedBack);
        // Where the raw photograph went is named when it did not come back.
        EXPECT_EQ(message.contains(newRaw), !c.rawMovedBack) << message.toStdString();
    }
}
