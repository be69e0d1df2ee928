// A change that fails is put back in memory step by step, and every step finishes whatever a
// listener of its broadcasts does: every record goes back, every listener hears it. Where
// putting memory back met an error (a listener's, or a step's own), nobody can vouch for what
// memory holds: the caller hears both errors, and the project refuses to save until it is
// loaded again. The frees of a change that committed likewise each run, and each tells every
// listener.
#include "core/ek_exception.h"
#include "drevant/base/tk_bulk_changes.h"
#include "drevant/base/tk_outer_savepoint.h"
#include "dv_test_logged_project.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using testsupport::TempFolder;

namespace {

// Listens to many radios; once armed it raises on every broadcast it hears (a view, say,
// that fails to show what it is told).
class RaisingListener : public TkRadio {
public:
    ~RaisingListener() override { StopListeningToAll(); }
    bool armed = false;
    int raised = 0;

protected:
    void doReceive(TkRadio*) override
    {
        if (!armed)
            return;
        ++raised;
        throw EkException(QStringLiteral("A listener failed."));
    }
};

// Counts what it hears.
class CountingListener : public TkRadio {
public:
    ~CountingListener() override { StopListeningToAll(); }
    int heard = 0;

protected:
    void doReceive(TkRadio*) override { ++heard; }
};

// Every image, log and logged object of a project, and the project's containers.
std::vector<TkRadio*> radiosOf(const TkDVProject& p)
{
    std::vector<TkRadio*> radios = {p.ImageContainer(), p.FreeItemLog(),     p.SegmentLog(),
                                    p.CoreBlockLog(),   p.SpacerLog(),       p.StructureLog(),
                                    p.PointItemLog(),   p.ContIntervalLog(), p.DiscIntervalLog(),
                                    p.PathSurveyContainer()};
    const auto add = [&radios](const auto& aObjects) {
        for (auto* object : aObjects)
            radios.push_back(object);
    };
    add(p.ImageContainer()->Images());
    add(p.FreeItemLog()->FreeItems());
    add(p.SegmentLog()->Segments());
    add(p.CoreBlockLog()->CoreBlocks());
    add(p.SpacerLog()->Spacers());
    add(p.StructureLog()->Structures());
    add(p.PointItemLog()->Items());
    add(p.ContIntervalLog()->EndPoints());
    add(p.DiscIntervalLog()->DiscreteIntervals());
    add(p.PathSurveyContainer()->PathSurveys());
    return radios;
}

// The message and cause of the EkException aCall raises.
struct Raised {
    bool raised = false;
    QString className;
    QString message;
    QString cause;
};

Raised raisedBy(const std::function<void()>& aCall)
{
    Raised r;
    try {
        aCall();
    } catch (const EkException& e) {
        r = {true, QLatin1String(e.className()), e.message(), e.cause()};
    }
    return r;
}

// A record of one number, for the steps that put a merge back: one that is told to refuses
// to be read back (a restore that raises).
class Tally : public TkDBPersistent {
    TK_RECORD_INFO("{6D3A1F0E-92B4-4C7A-8E15-3B0C7D9A2E41}", 1, "Tally")
public:
    int value = 0;
    bool refusesRestore = false;

protected:
    void doLoadFromStream(ByteReader& stream, quint32) override
    {
        if (refusesRestore)
            throw EkPersistent(QStringLiteral("The record cannot be read back."));
        value = stream.readI32();
    }
    void doSaveToStream(ByteWriter& stream) const override { stream.writeI32(value); }
};

std::unique_ptr<Tally> tally(const TkGUID& aID, int aValue)
{
    auto t = std::make_unique<Tally>();
    t->changeIDGUID(aID);
    t->value = aValue;
    return t;
}

const QString kNotPutBack = QStringLiteral(
    "The change failed, and the project could not be put back in memory as its file holds it. "
    "It is not saved until it is opened again: closing it or opening a file goes on without "
    "saving it, and what memory holds is then dropped.");

} // namespace

// Each undo step of a failed change runs, also after one raised; the caller hears the change's
// error and the step's, and from then on every save through the database is refused.
TEST(UndoWithRaisingListeners, AStepThatRaisesMakesTheDatabaseRefuseSaves)
{
    TempFolder folder;
    dvtest::TestProject project(folder.path());
    TkDatabase* db = project.Database();
    std::vector<int> ran;
    const Raised r = raisedBy([&] {
        kRunInSavepoint(db, [&]() {
            kUndoOnRollback(db, [&] { ran.push_back(1); });
            kUndoOnRollback(db, [&] {
                ran.push_back(2);
                throw EkException(QStringLiteral("The step failed."));
            });
            kUndoOnRollback(db, [&] { ran.push_back(3); });
            throw EkException(QStringLiteral("The write failed."));
        });
    });
    EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(r.className, QStringLiteral("EkPersistent"));
    EXPECT_EQ(r.message, kNotPutBack);
    EXPECT_TRUE(r.cause.contains(QStringLiteral("The write failed."))) << r.cause.toStdString();
    EXPECT_TRUE(r.cause.contains(QStringLiteral("The step failed."))) << r.cause.toStdString();

    const Raised refused = raisedBy([&] { project.FreeItemLog()->SaveToDB(db); });
    EXPECT_EQ(refused.className, QStringLiteral("EkPersistent"));
    EXPECT_TRUE(refused.message.contains(QStringLiteral("is not saved"))) << refused.message.toStdString();
}

// A merge of three objects of the same identity and a new one fails, and putting the second
// back raises: the other two take back their records all the same, the new one goes, and the
// caller hears both errors.
TEST(UndoWithRaisingListeners, AMergeThatFailsPutsBackEveryRecordWhateverOneRaises)
{
    TempFolder folder;
    dvtest::TestProject project(folder.path());
    TkDatabase* db = project.Database();
    std::vector<std::unique_ptr<Tally>> items;
    std::vector<std::unique_ptr<Tally>> sources;
    std::vector<Tally*> named;
    for (int i = 0; i < 4; ++i) {
        const TkGUID id = kNewGuid();
        if (i < 3)
            items.push_back(tally(id, i));
        sources.push_back(tally(id, 10 + i));
        named.push_back(sources.back().get());
    }
    std::vector<Tally*> takenOut;
    const Raised r = raisedBy([&] {
        kRunInSavepoint(db, [&]() {
            kMergeByIdentity(
                db, items, named,
                [&]() {
                    items.push_back(std::make_unique<Tally>());
                    return items.back().get();
                },
                [](Tally*) {}, [](Tally*) {},
                [&](const std::vector<Tally*>& aAdded) { takenOut = aAdded; });
            items[1]->refusesRestore = true;
            throw EkException(QStringLiteral("The write failed."));
        });
    });
    EXPECT_EQ(items[0]->value, 0);
    EXPECT_EQ(items[2]->value, 2);
    EXPECT_EQ(takenOut, std::vector<Tally*>{items[3].get()});
    EXPECT_EQ(r.message, kNotPutBack);
    EXPECT_TRUE(r.cause.contains(QStringLiteral("The record cannot be read back.")))
        << r.cause.toStdString();
}

// A merge, a re-key and a removal of segments fail at their commit while a listener of every
// object raises on what it hears. Memory goes back whole, as the file holds it. Where the
// listener raised, the project refuses to save (the file stays as it was) until it is loaded
// again.
TEST(UndoWithRaisingListeners, AFailedChangeIsPutBackWholeWhateverAListenerRaises)
{
    struct Case {
        const char* name;
        std::function<void(dvtest::MergePair&)> change;
    };
    const Case cases[] = {
        {"merge", [](dvtest::MergePair& p) { p.target->MergeDataFrom(p.source.get()); }},
        {"re-key",
         [](dvtest::MergePair& p) {
             p.target->changeDataMarkerIDGUID(dvtest::markersOf(*p.target)[3], kNewGuid());
         }},
        {"removal of segments",
         [](dvtest::MergePair& p) {
             p.target->SegmentLog()->RemoveSegments(p.target->SegmentLog()->Segments());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        dvtest::Model model;
        dvtest::MergePair pair = dvtest::mergePair(model, folder.path());
        TkDVProject& target = *pair.target;
        const QStringList before = dvtest::held(target);
        RaisingListener listener;
        for (TkRadio* radio : radiosOf(target))
            listener.ListenTo(radio);
        Raised r;
        {
            dvtest::WriteFaults failure(*target.DVDatabase(), 0,
                                        dvtest::WriteFaults::Commits::fail);
            failure.onFailure = [&] { listener.armed = true; };
            r = raisedBy([&] { c.change(pair); });
        }
        listener.armed = false;
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(dvtest::held(target), before);
        EXPECT_EQ(dvtest::freshLoad(target.FileName()), before);
        if (listener.raised == 0) {
            target.Save();
            continue;
        }
        EXPECT_EQ(r.message, kNotPutBack);
        EXPECT_TRUE(r.cause.contains(QStringLiteral("A listener failed."))) << r.cause.toStdString();
        const Raised refused = raisedBy([&] { target.Save(); });
        EXPECT_EQ(refused.className, QStringLiteral("EkPersistent"));
        EXPECT_TRUE(refused.message.contains(target.FileName())) << refused.message.toStdString();
        EXPECT_EQ(dvtest::freshLoad(target.FileName()), before);
        target.Load();
        target.Save();
        EXPECT_EQ(dvtest::held(target), before);
    }
}

// Once a removal has committed, its objects are freed and every log that freed some tells its
// listeners: a listener that raises stops neither the frees nor any log's broadcast
// nor the other listeners, and its error reaches the caller afterwards. Memory holds what the
// file holds, and saves go on.
TEST(UndoWithRaisingListeners, TheFreesOfACommittedRemovalTellEveryListener)
{
    struct Case {
        const char* name;
        // The logs that free objects in the removal.
        std::function<std::vector<TkRadio*>(TkDVProject&)> logs;
        std::function<void(TkDVProject&)> removal;
        // What is left once it is over.
        std::function<void(const TkDVProject&)> left;
    };
    const Case cases[] = {
        {"segments",
         [](TkDVProject& p) { return std::vector<TkRadio*>{p.StructureLog(), p.SegmentLog()}; },
         [](TkDVProject& p) { p.SegmentLog()->RemoveSegments(p.SegmentLog()->Segments()); },
         [](const TkDVProject& p) {
             EXPECT_EQ(p.SegmentLog()->Count(), 0);
             EXPECT_EQ(p.StructureLog()->Count(), 0);
         }},
        {"an image",
         [](TkDVProject& p) {
             return std::vector<TkRadio*>{p.StructureLog(), p.SegmentLog(), p.ImageContainer()};
         },
         [](TkDVProject& p) { p.ImageContainer()->RemoveImage(p.ImageContainer()->Image(0), false); },
         [](const TkDVProject& p) {
             EXPECT_EQ(p.ImageContainer()->Count(), 1);
             EXPECT_EQ(p.SegmentLog()->Count(), 2);
             EXPECT_EQ(p.StructureLog()->Count(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        dvtest::Model model;
        auto project = dvtest::built(model, folder.path());
        TkDVProject& p = *project;
        const std::vector<TkRadio*> logs = c.logs(p);
        // The raising listener hears each log first; a counting one per log hears it after.
        RaisingListener raising;
        std::vector<std::unique_ptr<CountingListener>> counting;
        for (TkRadio* log : logs) {
            raising.ListenTo(log);
            counting.push_back(std::make_unique<CountingListener>());
            counting.back()->ListenTo(log);
        }
        // Armed once the removal has committed, before its frees; what was heard before does
        // not count.
        struct Listeners {
            RaisingListener* raising;
            std::vector<std::unique_ptr<CountingListener>>* counting;
        } listeners{&raising, &counting};
        sqlite3_commit_hook(
            p.DVDatabase()->SQLiteDB().handle(),
            [](void* aListeners) {
                auto* l = static_cast<Listeners*>(aListeners);
                l->raising->armed = true;
                for (auto& listener : *l->counting)
                    listener->heard = 0;
                return 0;
            },
            &listeners);
        const Raised r = raisedBy([&] { c.removal(p); });
        sqlite3_commit_hook(p.DVDatabase()->SQLiteDB().handle(), nullptr, nullptr);
        raising.armed = false;
        EXPECT_EQ(r.message, QStringLiteral("A listener failed."));
        int heard = 0;
        for (std::size_t i = 0; i < logs.size(); ++i) {
            EXPECT_GE(counting[i]->heard, 1) << "log " << i;
            heard += counting[i]->heard;
        }
        EXPECT_EQ(raising.raised, heard);
        c.left(p);
        EXPECT_EQ(dvtest::held(p), dvtest::freshLoad(p.FileName()));
        p.Save();
    }
}
