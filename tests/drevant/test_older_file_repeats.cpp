// An older single-record project file that holds two objects of one class under one identity
// cannot become a project database, whose rows are keyed by identity: one of them would be
// lost (and what lies on it moved to the other). Opening it refuses the conversion, naming the
// class and the identity, and leaves the older file as it is.
#include "core/ek_exception.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>

#include <functional>

using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

template <typename T> std::vector<TkPersistent*> persistents(const std::vector<T*>& aObjects)
{
    return std::vector<TkPersistent*>(aObjects.begin(), aObjects.end());
}

} // namespace

TEST(OlderFileRepeats, AnOlderFileRepeatingAnIdentityIsNotConverted)
{
    struct Case {
        const char* className;
        std::function<std::vector<TkPersistent*>(const TkDVProject&)> objects;
    };
    const Case cases[] = {
        {"TkImage", [](const TkDVProject& p) { return persistents(p.ImageContainer()->Images()); }},
        {"TkFreeItem", [](const TkDVProject& p) { return persistents(p.FreeItemLog()->FreeItems()); }},
        {"TkSegment", [](const TkDVProject& p) { return persistents(p.SegmentLog()->Segments()); }},
        {"TkCoreBlock",
         [](const TkDVProject& p) { return persistents(p.CoreBlockLog()->CoreBlocks()); }},
        {"TkSpacer", [](const TkDVProject& p) { return persistents(p.SpacerLog()->Spacers()); }},
        {"TkStructure",
         [](const TkDVProject& p) { return persistents(p.StructureLog()->Structures()); }},
        {"TkPointItem", [](const TkDVProject& p) { return persistents(p.PointItemLog()->Items()); }},
        {"TkContinuousIntervalEndPoint",
         [](const TkDVProject& p) { return persistents(p.ContIntervalLog()->EndPoints()); }},
        {"TkDiscreteInterval",
         [](const TkDVProject& p) { return persistents(p.DiscIntervalLog()->DiscreteIntervals()); }},
        {"TkPathSurvey",
         [](const TkDVProject& p) { return persistents(p.PathSurveyContainer()->PathSurveys()); }},
    };
    TempFolder folder;
    dvtest::Model model;
    auto built = dvtest::built(model, folder.file(QStringLiteral("built")));
    TkDVProject& p = *built;
    p.PathSurveyContainer()->MakeNewPathSurvey(QStringLiteral("Planned"), -70.0, 100.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const std::vector<TkPersistent*> objects = c.objects(p);
        ASSERT_GE(objects.size(), 2u);
        ASSERT_EQ(objects[1]->ClassName(), QLatin1String(c.className));
        const TkGUID own = objects[1]->IDGUID();
        const TkGUID repeated = objects[0]->IDGUID();
        objects[1]->changeIDGUID(repeated);
        const QByteArray record = p.SaveToBytes();
        objects[1]->changeIDGUID(own);

        TempFolder older;
        const QString name = older.file(QStringLiteral("Hole.Lumavex"));
        writeFile(name, record);
        TkDVProject opened(&model);
        opened.setFileName(name);
        try {
            opened.OpenFile(name);
            ADD_FAILURE() << "converted";
        } catch (const EkPersistent& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Error opening file."));
            EXPECT_TRUE(e.cause().contains(QLatin1String(c.className)) &&
                        e.cause().contains(kGuidToString(repeated)))
                << e.cause().toStdString();
        }
        EXPECT_FALSE(opened.IsFileOpen());
        EXPECT_TRUE(readFile(name) == record);
        EXPECT_EQ(folderEntries(older.path()), QStringList{QStringLiteral("Hole.Lumavex")});
    }

    // Without a repeated identity the same file converts, every object kept.
    TempFolder older;
    const QString name = older.file(QStringLiteral("Hole.Lumavex"));
    writeFile(name, p.SaveToBytes());
    const QStringList before = dvtest::held(p);
    EXPECT_EQ(dvtest::freshLoad(name).size(), before.size());
}
