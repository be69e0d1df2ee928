// What killed writers of a project file (a new project, a save as, a conversion) leave beside
// it goes when the project is next opened or written; a writer that still lives keeps its own.
#include "core/temporary_files.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_log_format.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/file.h>
#include <unistd.h>

using testsupport::folderEntries;
using testsupport::TempFolder;
using testsupport::writeFile;

TEST(ProjectTemporaries, OpeningOrWritingAProjectRemovesWhatKilledWritersLeft)
{
    TempFolder folder;
    const QString fileName = folder.file(QStringLiteral("Hole.Lumavex"));
    TkLogFormat logFormat;
    logFormat.MakeNewIDGUID();
    TkDVProjectContainer container(nullptr);
    container.MakeNewProject(fileName, &logFormat);
    container.CloseProject();
    const auto leaveTemporaries = [&] {
        const QString database = kTemporaryNameFor(fileName);
        writeFile(database, "half a database");
        writeFile(database + QStringLiteral("-journal"), "its hot journal");
    };
    const auto hiddenEntries = [&] {
        QStringList hidden;
        for (const QString& name : folderEntries(folder.path()))
            if (name.startsWith(QLatin1Char('.')))
                hidden << name;
        return hidden;
    };

    leaveTemporaries();
    // Photographs' temporaries that copies killed part-way left (the copies themselves do not
    // read those folders).
    QStringList photoTemporaries;
    for (const char* photo : {"Raw/tray.jpg", "Undistorted/tray.jpg"}) {
        QDir().mkpath(QFileInfo(folder.file(QLatin1String(photo))).absolutePath());
        photoTemporaries << kTemporaryNameFor(folder.file(QLatin1String(photo)));
        writeFile(photoTemporaries.back(), "half a photograph");
    }
    // One held by a writer that still lives stays.
    const QString held = kTemporaryNameFor(fileName);
    writeFile(held, "being written");
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    container.OpenProject(fileName);
    EXPECT_EQ(hiddenEntries(), QStringList{QFileInfo(held).fileName()});
    for (const QString& name : photoTemporaries)
        EXPECT_FALSE(QFileInfo::exists(name)) << name.toStdString();
    ::close(holder);

    container.CloseProject();
    leaveTemporaries();
    container.MakeNewProject(fileName, &logFormat);
    EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString();
}
