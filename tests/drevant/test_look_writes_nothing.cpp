// Opening a logging project and closing it with nothing changed writes nothing: the file is
// left byte for byte (its change counter too), so another program holding it open goes on
// saving. A load puts in order what it must in memory only (a segment traced right to left is
// turned round), and that is written with the next change. A project whose file cannot be
// written, the file or its folder being read-only, opens and closes; a change or a save that
// would write to it is refused in plain words, and nothing changes.
#include "core/ek_exception.h"
#include "drevant/model/tk_dv_project_container.h"
#include "dv_test_change_table.h"
#include "support/persistent_error.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

using namespace dvtest;
using testsupport::readFile;
using testsupport::TempFolder;

namespace {

// The project built() makes in aFolder, its first segment stored traced right to left; its file
// closed. Returns the file's name.
QString projectWithABackwardsSegment(const QString& aFolder)
{
    Model model;
    auto p = built(model, aFolder);
    TkSegment* first = p->SegmentLog()->Segment(0);
    first->setStartPoint(FPoint(first->EndPoint().X + 50, 200));
    p->Save();
    return p->FileName();
}

// The Data of the Segments row keyed aSegment's identity, as the file holds it.
QByteArray storedRecord(const QString& aFileName, const TkSegment* aSegment)
{
    TkSQLiteDatabase db;
    db.OpenForReading(aFileName);
    QByteArray data;
    {
        TkScopedStatement select(db, QStringLiteral("SELECT Data FROM Segments WHERE "
                                                    "SegmentID = @SegmentID"));
        char key[16];
        kGuidToBytes(aSegment->IDGUID(), key);
        select->BindBlob(QStringLiteral("@SegmentID"), key, 16);
        if (select->StepRow())
            data = select->ColumnByteArray(0);
    }
    db.Close();
    return data;
}

} // namespace

// Another program holds the project open while it is looked at here (opened, saved and closed
// with nothing changed): the file is left byte for byte, though the load turned a segment round,
// and the other program's change and save go through.
TEST(LookWritesNothing, AnOpenASaveAndACloseWithNothingChangedLeaveTheFileAsItWas)
{
    TempFolder folder;
    const QString fileName = projectWithABackwardsSegment(folder.path());
    Model model;
    auto other = open(model, fileName);
    const QByteArray bytes = readFile(fileName);

    TkDVProjectContainer container(nullptr);
    container.OpenProject(fileName);
    const TkSegment* turned = container.Project()->SegmentLog()->Segment(0);
    EXPECT_LT(turned->StartPoint().X, turned->EndPoint().X);
    EXPECT_TRUE(readFile(fileName) == bytes) << "the load wrote to the file";
    container.Project()->Save();
    EXPECT_TRUE(readFile(fileName) == bytes) << "the save wrote to the file";
    container.CloseProject();
    EXPECT_TRUE(readFile(fileName) == bytes) << "the close wrote to the file";

    EXPECT_NO_THROW(other->FreeItemLog()->PlaceFreeItem(markersOf(*other)[1], FPoint(40, 40)));
    EXPECT_NO_THROW(other->Save());
    EXPECT_EQ(freshLoad(fileName), held(*other));
}

// What a load makes up (a segment traced right to left, turned round) is written with the next
// change.
TEST(LookWritesNothing, WhatALoadPutInOrderIsWrittenWithTheNextChange)
{
    TempFolder folder;
    const QString fileName = projectWithABackwardsSegment(folder.path());
    Model model;
    auto p = open(model, fileName);
    const TkSegment* segment = p->SegmentLog()->Segment(0);
    EXPECT_NE(storedRecord(fileName, segment), segment->SaveToBytes());
    p->FreeItemLog()->PlaceFreeItem(markersOf(*p)[1], FPoint(50, 50));
    p->Save();
    EXPECT_EQ(storedRecord(fileName, segment), segment->SaveToBytes());
    EXPECT_EQ(freshLoad(fileName), held(*p));
}

namespace {

struct NotWritable {
    std::string name;
    bool folder; // the folder read-only, else the file
};

class FileNotWritable : public testing::TestWithParam<NotWritable> {};

} // namespace

// A project whose file cannot be written, the file or its folder being read-only, opens and
// closes, also with a segment to turn round; the file is left byte for byte. A save of what
// changed in memory, and a change that writes rows, are refused saying that the file cannot be
// written, and leave memory as it was; the project then closes without saving, as the refusal
// says.
TEST_P(FileNotWritable, OpensAndClosesAndRefusesChangesInPlainWords)
{
    TempFolder folder;
    const QString fileName = projectWithABackwardsSegment(folder.path());
    const QByteArray bytes = readFile(fileName);
    const QString locked = GetParam().folder ? folder.path() : fileName;
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(locked).constData(), &info), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), GetParam().folder ? 0555 : 0444), 0);
    {
        const testsupport::PermissionsHold permissions;
        TkDVProjectContainer container(nullptr);
        ASSERT_NO_THROW(container.OpenProject(fileName));
        ASSERT_NO_THROW(container.CloseProject());
        EXPECT_TRUE(readFile(fileName) == bytes) << "the file changed";

        container.OpenProject(fileName);
        TkDVProject* p = container.Project();
        p->SetCollarCoordinates(RkVector{11.0, 21.0, 301.0}, p->CollarMapGrid());
        const QString refusal = testsupport::persistentError([&] { p->Save(); });
        EXPECT_TRUE(refusal.contains(QStringLiteral("cannot be written"))) << refusal.toStdString();
        EXPECT_TRUE(p->SaveRefused());
        ASSERT_NO_THROW(container.CloseProject());
        EXPECT_EQ(container.Project(), nullptr);

        container.OpenProject(fileName);
        p = container.Project();
        const QStringList before = held(*p);
        EXPECT_EQ(testsupport::persistentError(
                      [&] { p->FreeItemLog()->PlaceFreeItem(markersOf(*p)[1], FPoint(9, 9)); }),
                  refusal);
        EXPECT_EQ(testsupport::persistentError(
                      [&] { p->SegmentLog()->RemoveSegment(p->SegmentLog()->Segment(1)); }),
                  refusal);
        EXPECT_EQ(held(*p), before);
        EXPECT_TRUE(p->Database()->SQLiteDB().InAutocommit());
        ASSERT_NO_THROW(container.CloseProject());
        EXPECT_TRUE(readFile(fileName) == bytes) << "the file changed";
    }
    ::chmod(QFile::encodeName(locked).constData(), info.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(ReadOnly, FileNotWritable,
                         testing::Values(NotWritable{"File", false}, NotWritable{"Folder", true}),
                         [](const testing::TestParamInfo<NotWritable>& aInfo) {
                             return aInfo.param.name;
                         });
