// A merge replaces the photographs of the project's images that the other project holds under
// the same identity with other photographs, and brings those of the images it adds. Until its
// rows have committed, no photograph of it is where the project's photographs are read: each is
// staged beside its place, and the merge's own transaction records it. Once the merge has
// committed they take their places; killed at any moment, the program leaves the project to its
// next open, which finishes or drops them as the file says. An open that cannot put one in its
// place is refused, and one that finds one missing says so. A backup and a Save As put them in
// place first, or are refused while another program holds them; a Save As copies no photograph
// that another program's merge replaced under this program's rows. (A merge that fails at any of
// its writes or at its commit is a change of the failed-change table.)
#include "core/ek_exception.h"
#include "core/sqlite_statement.h"
#include "core/temporary_files.h"
#include "core/tk_archiver.h"
#include "drevant/model/tk_dv_project_container.h"
#include "dv_test_logged_project.h"
#include "support/failing_file_steps.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using testsupport::TempFolder;

namespace {

// The merge pair of dvtest::mergePair, made once for the tests here.
QString pairFolder()
{
    static TempFolder folder;
    static const bool made = [] {
        dvtest::Model model;
        dvtest::mergePair(model, folder.path());
        return true;
    }();
    Q_UNUSED(made);
    return folder.path();
}

// The tables of a project file.
QStringList tablesOf(const QString& aFileName)
{
    TkSQLiteDatabase db;
    db.OpenForReading(aFileName);
    QStringList tables;
    {
        TkScopedStatement select(
            db,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
        while (select->StepRow())
            tables << select->ColumnText(0);
    }
    db.Close();
    return tables;
}

// Steps of this process, counted: each call of the file steps (passed on to those in use
// before), and each statement that SQLite starts and ends on a database attached. At the aKillAt-th
// step (none for 0), when a commit starts (aAt = atCommit) or when the statement that committed has
// ended (afterCommit) the process is killed.
class KillPoint : public TkFileSteps {
public:
    enum When { atStep, atCommit, afterCommit };
    explicit KillPoint(long aKillAt, When aAt = atStep)
        : fKillAt(aKillAt), fWhen(aAt), fNext(TkFileSteps::current()), fOverride(*this)
    {
    }
    ~KillPoint() override
    {
        if (fHandle) {
            sqlite3_trace_v2(fHandle, 0, nullptr, nullptr);
            sqlite3_commit_hook(fHandle, nullptr, nullptr);
        }
    }
    KillPoint(const KillPoint&) = delete;
    KillPoint& operator=(const KillPoint&) = delete;

    void attach(TkDatabase& aDB)
    {
        fHandle = aDB.SQLiteDB().handle();
        sqlite3_trace_v2(fHandle, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &KillPoint::traced,
                         this);
        sqlite3_commit_hook(fHandle, &KillPoint::committing, this);
    }
    long steps() const { return fSteps; }
    // The steps counted when the first commit started (0 before it).
    long commitStep() const { return fCommitStep; }

    bool link(const QString& aFrom, const QString& aTo) override
    {
        step();
        return fNext.link(aFrom, aTo);
    }
    bool rename(const QString& aFrom, const QString& aTo) override
    {
        step();
        return fNext.rename(aFrom, aTo);
    }
    bool renameNoReplace(const QString& aFrom, const QString& aTo) override
    {
        step();
        return fNext.renameNoReplace(aFrom, aTo);
    }

private:
    static void die() { ::kill(::getpid(), SIGKILL); }
    void step()
    {
        if (++fSteps == fKillAt && fWhen == atStep)
            die();
    }
    static int traced(unsigned aType, void* aSelf, void*, void*)
    {
        auto* self = static_cast<KillPoint*>(aSelf);
        if (aType == SQLITE_TRACE_PROFILE && self->fCommitted && self->fWhen == afterCommit)
            die();
        self->step();
        return 0;
    }
    static int committing(void* aSelf)
    {
        auto* self = static_cast<KillPoint*>(aSelf);
        if (self->fWhen == atCommit)
            die();
        if (!self->fCommitted)
            self->fCommitStep = self->fSteps;
        self->fCommitted = true;
        return 0;
    }

    long fKillAt;
    When fWhen;
    sqlite3* fHandle = nullptr;
    long fSteps = 0;
    long fCommitStep = 0;
    bool fCommitted = false;
    TkFileSteps& fNext; // the steps in use before, which do the work
    Override fOverride;
};

// A copy of the pair in a folder of its own.
struct PairCopy {
    PairCopy()
    {
        testsupport::copyFolder(pairFolder(), folder.path());
        targetFolder = folder.file(QStringLiteral("target"));
        fileName = targetFolder + QStringLiteral("/Hole.Lumavex");
    }
    // Opens both projects and merges the source into the target, its steps counted by a
    // KillPoint(aKillAt, aWhen), which counts the target's statements too with aStatements;
    // aBefore runs on the target first. The steps counted (and in aCommitStep those counted when
    // the merge's commit started).
    long merge(long aKillAt = 0, KillPoint::When aWhen = KillPoint::atStep,
               bool aStatements = false, const std::function<void(TkDVProject&)>& aBefore = {},
               long* aCommitStep = nullptr) const
    {
        dvtest::Model model;
        auto source = dvtest::open(model, folder.file(QStringLiteral("source/Hole.Lumavex")));
        auto target = dvtest::open(model, fileName);
        if (aBefore)
            aBefore(*target);
        KillPoint kill(aKillAt, aWhen);
        if (aStatements || aWhen != KillPoint::atStep)
            kill.attach(*target->DVDatabase());
        target->MergeDataFrom(source.get());
        if (aCommitStep)
            *aCommitStep = kill.commitStep();
        return kill.steps();
    }
    TempFolder folder;
    QString targetFolder;
    QString fileName;
};

// What the next open of the target project finds: its objects with their links (their records
// and the identities of the points of intervals left out: a merge gives the parts of the records
// it adds, and such points, identities of their own, which differ from one merge to the next),
// every entry of its photograph folders (staged ones included) with
// its content, and the tables of its file.
struct Found {
    QStringList held;
    QStringList photographs;
    QStringList tables;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& aFound, std::ostream* aOut)
{
    for (const QStringList* list : {&aFound.held, &aFound.photographs, &aFound.tables})
        *aOut << "\n  " << list->join(QStringLiteral("\n  ")).toStdString() << "\n";
}

// The same of the project file aFileName in the folder aFolder.
Found openAndLook(const QString& aFileName, const QString& aFolder)
{
    Found found;
    {
        TkDVProjectContainer container(nullptr);
        container.OpenProject(aFileName);
        found.held =
            dvtest::held(*container.Project())
                .replaceInStrings(QRegularExpression(QStringLiteral(" [0-9a-f]{16}\\b")), QString())
                .replaceInStrings(QRegularExpression(QStringLiteral("point \\{[^}]*\\}")),
                                  QStringLiteral("point"));
    }
    found.photographs = dvtest::photographs(aFolder);
    found.tables = tablesOf(aFileName);
    return found;
}

Found openAndLook(const PairCopy& aCopy)
{
    return openAndLook(aCopy.fileName, aCopy.targetFolder);
}

// The target project as it is before the merge, and as a merge that ran to its end leaves it.
const Found& before()
{
    static const Found found = openAndLook(PairCopy());
    return found;
}

const Found& merged()
{
    static const Found found = [] {
        const PairCopy copy;
        copy.merge();
        return openAndLook(copy);
    }();
    return found;
}

// Runs aWork in a child process; true when the child was killed, false when it ended by itself
// (which must be without an error).
bool killedInChild(const std::function<void()>& aWork)
{
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            aWork();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed by itself";
    return false;
}

// Only the entries that are not hidden: where the project's photographs are read.
QStringList visible(const QStringList& aPhotographs)
{
    return aPhotographs.filter(QRegularExpression(QStringLiteral("^\\w+/[^.]")));
}

// A merge of a pair copy in a child process that waits, until it is told to go on, before the
// statement that commits it (with beforeCommit) and once it has committed, before its first
// photograph takes its place (with afterCommit): its staged photographs held, as another
// program's are. A merge still running when the object goes is killed.
class WaitingMerge {
public:
    enum Pause { beforeCommit = 1, afterCommit = 2 };

    WaitingMerge(const PairCopy& aCopy, int aPauses)
    {
        EXPECT_EQ(::pipe(sReady), 0);
        EXPECT_EQ(::pipe(sGo), 0);
        fChild = ::fork();
        if (fChild == 0) {
            ::close(sReady[0]);
            ::close(sGo[1]);
            try {
                Waiting steps(aPauses & afterCommit);
                const TkFileSteps::Override use(steps);
                aCopy.merge(0, KillPoint::atStep, false, [aPauses](TkDVProject& aTarget) {
                    if (aPauses & beforeCommit)
                        waitBeforeCommit(aTarget);
                });
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(sReady[1]);
        ::close(sGo[0]);
    }
    ~WaitingMerge()
    {
        if (fChild > 0)
            kill();
        ::close(sReady[0]);
        ::close(sGo[1]);
    }
    WaitingMerge(const WaitingMerge&) = delete;
    WaitingMerge& operator=(const WaitingMerge&) = delete;

    // Waits for the merge's next pause; false when it ended instead.
    bool nextPause()
    {
        char byte = 0;
        return ::read(sReady[0], &byte, 1) == 1;
    }
    void goOn()
    {
        const char byte = 1;
        (void)!::write(sGo[1], &byte, 1);
    }
    // Lets the merge run to its end; true when it ended without an error.
    bool finish()
    {
        goOn();
        int status = 0;
        ::waitpid(std::exchange(fChild, 0), &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Kills the program that merges where it waits.
    void kill()
    {
        ::kill(fChild, SIGKILL);
        int status = 0;
        ::waitpid(std::exchange(fChild, 0), &status, 0);
    }

private:
    static void wait()
    {
        char byte = 1;
        (void)!::write(sReady[1], &byte, 1);
        (void)!::read(sGo[0], &byte, 1);
    }
    // The statement that ends the outermost savepoint commits: the merge waits before it runs
    // (its rows written, the file not locked for reading yet).
    static void waitBeforeCommit(TkDVProject& aTarget)
    {
        sqlite3_trace_v2(
            aTarget.DVDatabase()->SQLiteDB().handle(), SQLITE_TRACE_STMT,
            [](unsigned, void*, void*, void* aSQL) {
                static int depth = 0;
                static bool waited = false;
                const QByteArray sql(static_cast<const char*>(aSQL));
                if (sql == "SAVEPOINT Nested;")
                    ++depth;
                else if (sql == "RELEASE Nested;" && --depth == 0 && !waited) {
                    waited = true;
                    wait();
                }
                return 0;
            },
            nullptr);
    }
    // Waits at the first rename: the first photograph taking its place.
    class Waiting : public TkFileSteps {
    public:
        explicit Waiting(bool aWait) : fWaited(!aWait) {}
        bool rename(const QString& aFrom, const QString& aTo) override
        {
            if (!std::exchange(fWaited, true))
                wait();
            return TkFileSteps::rename(aFrom, aTo);
        }

    private:
        bool fWaited;
    };

    static inline int sReady[2];
    static inline int sGo[2];
    pid_t fChild = 0;
};

// Makes a copy of the container's open project in the new folder aFolder: a backup of it restored
// there, or a Save As to it.
using Copier = std::function<void(TkDVProjectContainer& aContainer, const QString& aFolder)>;

const std::pair<const char*, Copier> kCopiers[] = {
    {"a backup, restored",
     [](TkDVProjectContainer& aContainer, const QString& aFolder) {
         const QString archive = aFolder + QStringLiteral(".zip");
         aContainer.Project()->BackupToFile(archive, true);
         TkArchiver restoring;
         restoring.setArchiveFileName(archive);
         restoring.RestoreToFolder(aFolder);
     }},
    {"a Save As",
     [](TkDVProjectContainer& aContainer, const QString& aFolder) {
         aContainer.SaveProjectAs(aFolder + QStringLiteral("/Hole.Lumavex"));
     }},
};

// The message and cause of the EkException aCall raises ("" when none).
QString errorOf(const std::function<void()>& aCall)
{
    try {
        aCall();
    } catch (const EkException& e) {
        return e.message() + QLatin1Char('\n') + e.cause();
    }
    return QString();
}

} // namespace

TEST(MergePhotographs, AMergeReplacesThePhotographsOfTheSameIdentityAndLeavesNothingStaged)
{
    const PairCopy copy;
    dvtest::Model model;
    auto source = dvtest::open(model, copy.folder.file(QStringLiteral("source/Hole.Lumavex")));
    auto target = dvtest::open(model, copy.fileName);
    target->MergeDataFrom(source.get());
    for (const char* photo : {"Raw/a.jpg", "Undistorted/a.jpg", "Raw/c.jpg", "Undistorted/c.jpg"})
        EXPECT_EQ(
            testsupport::readFile(copy.targetFolder + QLatin1Char('/') + QLatin1String(photo)),
            testsupport::readFile(source->FilePath() + QLatin1Char('/') + QLatin1String(photo)))
            << photo;
    const QStringList after = dvtest::photographs(copy.targetFolder);
    EXPECT_EQ(after.size(), before().photographs.size() + 2)
        << after.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(visible(after), after);
    EXPECT_EQ(dvtest::held(*target), dvtest::freshLoad(copy.fileName));
    target.reset();
    // The file holds no table more than before.
    EXPECT_EQ(tablesOf(copy.fileName), before().tables);
    EXPECT_EQ(openAndLook(copy), merged());
}

// Killed at a named moment of the merge (and for one of them again while the next open puts
// the photographs in their places), the program leaves to the next open of the project the rows
// and photographs from before, or the merged rows with the merged photographs, and nothing
// staged or recorded of the merge.
TEST(MergePhotographs, AMergeKilledAtANamedMomentLeavesOneStateOrTheOtherToTheNextOpen)
{
    struct Moment {
        const char* name;
        KillPoint::When when;
        long fileStep;     // with atStep: the call of the file steps at which the merge is killed
        long openFileStep; // unless 0: the next open is killed at this call of the file steps
        const Found& (*expected)();
    };
    const Moment moments[] = {
        {"at its commit", KillPoint::atCommit, 0, 0, before},
        {"after its commit", KillPoint::afterCommit, 0, 0, merged},
        {"with one photograph in its place", KillPoint::atStep, 2, 0, merged},
        {"after its commit, and the next open with one photograph in its place",
         KillPoint::afterCommit, 0, 2, merged},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        const PairCopy copy;
        ASSERT_TRUE(killedInChild([&] { copy.merge(moment.fileStep, moment.when); }));
        if (moment.openFileStep > 0) {
            EXPECT_TRUE(killedInChild([&] {
                const KillPoint kill(moment.openFileStep);
                TkDVProjectContainer container(nullptr);
                container.OpenProject(copy.fileName);
            }));
        }
        EXPECT_EQ(openAndLook(copy), moment.expected());
    }
}

// Killed at random moments of the merge (counted in statements and file steps; several seeds),
// any moment and, as often, one after its commit started, the program leaves to the next open
// the rows and photographs from before, or the merged rows with the merged photographs, and
// nothing staged or recorded of the merge.
TEST(MergePhotographs, AMergeKilledAtRandomMomentsLeavesOneStateOrTheOther)
{
    long commitStep = 0;
    const long steps = PairCopy().merge(0, KillPoint::atStep, true, {}, &commitStep);
    ASSERT_GT(commitStep, 0);
    ASSERT_GT(steps, commitStep);
    int stood = 0;
    for (const unsigned seed : {40u, 4110u, 4131u}) {
        std::mt19937 random(seed);
        for (int round = 0; round < 16; ++round) {
            const long first = round % 2 == 0 ? 1 : commitStep;
            const long step = std::uniform_int_distribution<long>(first, steps)(random);
            SCOPED_TRACE(QStringLiteral("seed %1, step %2 of %3 (the commit starts after %4)")
                             .arg(seed)
                             .arg(step)
                             .arg(steps)
                             .arg(commitStep)
                             .toStdString());
            const PairCopy copy;
            ASSERT_TRUE(killedInChild([&] { copy.merge(step, KillPoint::atStep, true); }));
            const Found found = openAndLook(copy);
            if (found.held == before().held) {
                EXPECT_EQ(found, before());
            } else {
                EXPECT_EQ(found, merged());
                ++stood;
            }
        }
    }
    RecordProperty("KillsAfterWhichTheMergeStood", stood);
}

// While a merge waits at its commit, another program that holds the project reads only the
// photographs of the rows it has: where photographs are read there is nothing of the merge, and
// a Save As there copies the project's own photographs. Once the merge has committed, and
// before its photographs have taken their places, another program's open of the project leaves
// them to the merge, which then puts every one of them in its place.
TEST(MergePhotographs, AnotherProgramNeverReadsAMergesPhotographsBeforeItsCommitNorTakesItsWork)
{
    const PairCopy copy;
    TkDVProjectContainer other(nullptr);
    other.OpenProject(copy.fileName);
    WaitingMerge merge(copy, WaitingMerge::beforeCommit | WaitingMerge::afterCommit);

    ASSERT_TRUE(merge.nextPause()); // before the commit
    EXPECT_EQ(visible(dvtest::photographs(copy.targetFolder)), before().photographs);
    const QString elsewhere = copy.folder.file(QStringLiteral("elsewhere"));
    other.SaveProjectAs(elsewhere + QStringLiteral("/Hole.Lumavex"));
    EXPECT_EQ(dvtest::photographs(elsewhere), before().photographs);
    merge.goOn();

    ASSERT_TRUE(merge.nextPause()); // committed, the photographs still staged
    {
        TkDVProjectContainer another(nullptr);
        another.OpenProject(copy.fileName);
        EXPECT_EQ(another.Project()->ImageContainer()->Count(), 3);
    }
    EXPECT_TRUE(merge.finish()) << "the merge failed";
    EXPECT_EQ(openAndLook(copy), merged());
}

// A photograph that cannot take its place once the merge has committed (its rename fails, at
// each rename in turn) is reported, and the merge stands: memory holds the merged rows, as the
// file does, and the next open of the project puts the photograph in its place.
TEST(MergePhotographs, APhotographThatCannotTakeItsPlaceIsReportedAndPutThereByTheNextOpen)
{
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE(failing);
        ASSERT_LE(failing, 10) << "more renames than photographs";
        const PairCopy copy;
        dvtest::Model model;
        auto source = dvtest::open(model, copy.folder.file(QStringLiteral("source/Hole.Lumavex")));
        auto target = dvtest::open(model, copy.fileName);
        bool reported = false;
        {
            testsupport::FailingFileSteps steps({failing});
            const TkFileSteps::Override use(steps);
            try {
                target->MergeDataFrom(source.get());
            } catch (const EkFile&) {
                reported = true;
            }
        }
        EXPECT_EQ(dvtest::held(*target), dvtest::freshLoad(copy.fileName));
        target.reset();
        EXPECT_EQ(openAndLook(copy), merged());
        if (!reported) {
            EXPECT_GT(failing, 2) << "no rename of a photograph went through the file steps";
            break;
        }
    }
}

// Recording a staged photograph is one of the merge's writes: when one of those fails, the
// merge fails as a whole and leaves nothing staged. When forgetting the records, once the
// photographs are in their places, fails, the merge stands and the next open forgets them.
TEST(MergePhotographs, AFailingRecordOfAStagedPhotographFailsTheMergeAndAFailingForgettingDoesNot)
{
    struct Refusal {
        int action; // what the authorizer refuses on the table of staged photographs
        int at;     // the how-many-th of them
    };
    static Refusal refusal;
    static int seen;
    const auto refuse = [](void*, int aAction, const char* aTable, const char*, const char*,
                           const char*) {
        if (aAction == refusal.action && aTable && qstrcmp(aTable, "_StagedPhotographs") == 0 &&
            ++seen == refusal.at)
            return SQLITE_DENY;
        return SQLITE_OK;
    };
    for (int at = 1;; ++at) {
        SCOPED_TRACE(at);
        ASSERT_LE(at, 10) << "more records than photographs";
        refusal = {SQLITE_INSERT, at};
        seen = 0;
        const PairCopy copy;
        dvtest::Model model;
        auto source = dvtest::open(model, copy.folder.file(QStringLiteral("source/Hole.Lumavex")));
        auto target = dvtest::open(model, copy.fileName);
        const QStringList held = dvtest::held(*target);
        sqlite3_set_authorizer(target->DVDatabase()->SQLiteDB().handle(), refuse, nullptr);
        bool failed = false;
        try {
            target->MergeDataFrom(source.get());
        } catch (const EkException&) {
            failed = true;
        }
        sqlite3_set_authorizer(target->DVDatabase()->SQLiteDB().handle(), nullptr, nullptr);
        if (!failed) {
            EXPECT_GT(at, 2) << "no record of a staged photograph was refused";
            break;
        }
        EXPECT_EQ(dvtest::held(*target), held);
        EXPECT_EQ(dvtest::freshLoad(copy.fileName), held);
        target.reset();
        EXPECT_EQ(dvtest::photographs(copy.targetFolder), before().photographs);
        EXPECT_EQ(openAndLook(copy), before());
    }

    refusal = {SQLITE_DELETE, 1};
    seen = 0;
    const PairCopy copy;
    dvtest::Model model;
    auto source = dvtest::open(model, copy.folder.file(QStringLiteral("source/Hole.Lumavex")));
    auto target = dvtest::open(model, copy.fileName);
    sqlite3_set_authorizer(target->DVDatabase()->SQLiteDB().handle(), refuse, nullptr);
    EXPECT_NO_THROW(target->MergeDataFrom(source.get()));
    sqlite3_set_authorizer(target->DVDatabase()->SQLiteDB().handle(), nullptr, nullptr);
    EXPECT_EQ(dvtest::held(*target), dvtest::freshLoad(copy.fileName));
    EXPECT_EQ(visible(dvtest::photographs(copy.targetFolder)), merged().photographs);
    target.reset();
    EXPECT_TRUE(tablesOf(copy.fileName).contains(QStringLiteral("_StagedPhotographs")));
    EXPECT_EQ(openAndLook(copy), merged());
}

// A program whose own merge could not put its photographs in their places (every rename
// refused) goes on with the merged rows; a backup of the project, restored, and a Save As each
// hold the merged rows with the merged photographs: the copy puts them in their places first.
TEST(MergePhotographs, AProgramWhoseMergeLeftItsPhotographsStagedCopiesThemInTheirPlaces)
{
    for (const auto& [name, copyTo] : kCopiers) {
        SCOPED_TRACE(name);
        const PairCopy copy;
        dvtest::Model model;
        auto source = dvtest::open(model, copy.folder.file(QStringLiteral("source/Hole.Lumavex")));
        TkDVProjectContainer container(nullptr);
        container.OpenProject(copy.fileName);
        {
            testsupport::FailingFileSteps steps({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
            const TkFileSteps::Override use(steps);
            EXPECT_THROW(container.Project()->MergeDataFrom(source.get()), EkFile);
        }
        ASSERT_NE(visible(dvtest::photographs(copy.targetFolder)), merged().photographs);
        const QString copied = copy.folder.file(QStringLiteral("copy"));
        copyTo(container, copied);
        EXPECT_EQ(openAndLook(copied + QStringLiteral("/Hole.Lumavex"), copied), merged());
    }
}

// A program that opened the project after another program's merge committed and before that
// program put the photographs in their places reads the merged rows. While the merging program
// lives (holding its photographs), a backup and a Save As are refused naming them; once it was
// killed, they put the photographs in their places first and hold the merged rows with the
// merged photographs.
TEST(MergePhotographs, AProgramThatOpenedBeforeTheMergesPhotographsWereInPlaceCopiesThemInPlace)
{
    for (const auto& [name, copyTo] : kCopiers) {
        SCOPED_TRACE(name);
        const PairCopy copy;
        WaitingMerge merge(copy, WaitingMerge::afterCommit);
        ASSERT_TRUE(merge.nextPause());
        TkDVProjectContainer container(nullptr);
        container.OpenProject(copy.fileName);
        const QString copied = copy.folder.file(QStringLiteral("copy"));
        const QString refusal = errorOf([&] { copyTo(container, copied); });
        EXPECT_TRUE(refusal.contains(QStringLiteral("\"Raw/a.jpg\""))) << refusal.toStdString();
        EXPECT_TRUE(refusal.contains(QStringLiteral("another program"))) << refusal.toStdString();
        EXPECT_FALSE(QFileInfo::exists(copied + QStringLiteral("/Hole.Lumavex")));

        merge.kill();
        copyTo(container, copied);
        EXPECT_EQ(openAndLook(copied + QStringLiteral("/Hole.Lumavex"), copied), merged());
        container.CloseProject();
        EXPECT_EQ(openAndLook(copy), merged());
    }
}

// When the merging program ends normally, the records of its photographs go: a program that
// opened the project in between, with the merged rows, still saves (no other change was made
// to the file), and is refused once another program does change the file.
TEST(MergePhotographs, TheSettlingOfAnotherProgramsMergeIsNoChangeThatRefusesASave)
{
    const PairCopy copy;
    WaitingMerge merge(copy, WaitingMerge::afterCommit);
    ASSERT_TRUE(merge.nextPause());
    TkDVProjectContainer container(nullptr);
    container.OpenProject(copy.fileName);
    ASSERT_TRUE(merge.finish());
    ASSERT_FALSE(tablesOf(copy.fileName).contains(QStringLiteral("_StagedPhotographs")));
    container.Project()->ImageContainer()->GoToLastImage();
    EXPECT_NO_THROW(container.SaveProject());
    EXPECT_NO_THROW(container.SaveProject());

    {
        TkSQLiteDatabase other;
        other.Open(copy.fileName);
        other.Execute(QStringLiteral("UPDATE FreeItems SET deleted = 1 WHERE rowid = (SELECT "
                                     "min(rowid) FROM FreeItems);"));
    }
    EXPECT_THROW(container.SaveProject(), EkPersistent);
}

namespace {

// A copy of the pair whose merge was killed once it had committed: its photographs staged and
// recorded, nobody holding them.
struct KilledAfterCommit : PairCopy {
    KilledAfterCommit()
    {
        EXPECT_TRUE(killedInChild([this] { merge(0, KillPoint::afterCommit); }));
    }
    // The staged files in the photograph folders.
    QStringList staged() const
    {
        return dvtest::photographs(targetFolder).filter(QStringLiteral(".staged"));
    }
};

} // namespace

// An open whose settling of another program's merge cannot put a photograph in its place (its
// rename fails, or another program's write keeps the file locked) is refused naming the
// photograph and the cause, and leaves every staged photograph and its record; the next open
// puts them in their places.
TEST(MergePhotographs, AnOpenThatCannotPutAMergesPhotographInItsPlaceIsRefused)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>(const QString& aFileName)> obstruct;
        const char* cause;
    };
    const Case cases[] = {
        {"a rename that fails",
         [](const QString&) {
             auto steps = std::make_shared<testsupport::FailingFileSteps>(std::set<int>{1});
             return std::shared_ptr<void>(
                 std::make_shared<std::pair<std::shared_ptr<testsupport::FailingFileSteps>,
                                            TkFileSteps::Override>>(steps, *steps));
         },
         "Input/output error"},
        {"the file locked by another program's write",
         [](const QString& aFileName) {
             return std::shared_ptr<void>(std::make_shared<testsupport::SQLiteFileLock>(
                 aFileName, testsupport::SQLiteFileLock::Kind::writesOnly));
         },
         "database is locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KilledAfterCommit copy;
        const QStringList staged = copy.staged();
        ASSERT_FALSE(staged.isEmpty());
        TkDVProjectContainer container(nullptr);
        {
            const std::shared_ptr<void> obstruction = c.obstruct(copy.fileName);
            try {
                container.OpenProject(copy.fileName);
                ADD_FAILURE() << "the open was not refused";
            } catch (const EkPersistent& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Error opening file."));
                EXPECT_TRUE(e.cause().contains(QStringLiteral("Raw/a.jpg")))
                    << e.cause().toStdString();
                EXPECT_TRUE(e.cause().contains(QLatin1String(c.cause))) << e.cause().toStdString();
            }
        }
        EXPECT_EQ(container.Project(), nullptr);
        // Nothing went: the photograph that could not take its place is still staged.
        EXPECT_EQ(copy.staged().filter(QStringLiteral("Raw/.a.")),
                  staged.filter(QStringLiteral("Raw/.a.")));
        EXPECT_TRUE(tablesOf(copy.fileName).contains(QStringLiteral("_StagedPhotographs")));
        EXPECT_EQ(openAndLook(copy), merged());
    }
}

// A merge's photographs that are missing (the project folder copied without its staged files)
// are named by the open, which goes on with the photographs that are there and forgets their
// records; one that is in its place already (the merging program renamed it and was killed
// before it forgot the record) is no missing one.
TEST(MergePhotographs, AnOpenSaysWhichPhotographsOfAMergeAreMissing)
{
    const KilledAfterCommit copy;
    ASSERT_EQ(copy.staged().filter(QStringLiteral("/.a.")).size(), 2);
    // The raw a.jpg took its place before the kill; the others are lost.
    const QString raw = copy.targetFolder + QStringLiteral("/Raw/");
    for (const QString& name :
         QDir(raw).entryList({QStringLiteral(".a.*")}, QDir::Hidden | QDir::Files))
        ASSERT_EQ(::rename(QFile::encodeName(raw + name).constData(),
                           QFile::encodeName(raw + QStringLiteral("a.jpg")).constData()),
                  0);
    for (const QString& sub : {QStringLiteral("Raw"), QStringLiteral("Undistorted")})
        for (const QString& name :
             QDir(copy.targetFolder + QLatin1Char('/') + sub)
                 .entryList({QStringLiteral(".*.staged*")}, QDir::Hidden | QDir::Files))
            QFile::remove(copy.targetFolder + QLatin1Char('/') + sub + QLatin1Char('/') + name);

    TkDVProjectContainer container(nullptr);
    try {
        container.OpenProject(copy.fileName);
        ADD_FAILURE() << "the open did not say it";
    } catch (const EkFile& e) {
        for (const char* missing :
             {"\"Raw/c.jpg\"", "\"Undistorted/a.jpg\"", "\"Undistorted/c.jpg\""})
            EXPECT_TRUE(e.message().contains(QLatin1String(missing))) << e.message().toStdString();
        // In its place, or the same bytes there.
        for (const char* there : {"Raw/a.jpg", "Raw/b.jpg"})
            EXPECT_FALSE(e.message().contains(QLatin1String(there))) << e.message().toStdString();
    }
    ASSERT_NE(container.Project(), nullptr);
    EXPECT_EQ(container.Project()->ImageContainer()->Count(), 3);
    container.CloseProject();
    EXPECT_FALSE(tablesOf(copy.fileName).contains(QStringLiteral("_StagedPhotographs")));
    EXPECT_NO_THROW(container.OpenProject(copy.fileName));
}

// Another program merges into the project while it is open here: the save here is refused, and
// a Save As, as the refusal advises, is refused too, naming the photograph the merge replaced:
// the copy would hold the rows from before the merge with the merge's photograph. Nothing is
// written where it was to go, and the project stays on its file.
TEST(MergePhotographs, ASaveAsAfterAnotherProgramsMergeCopiesNoPhotographItsRowsWereNotMadeOn)
{
    const PairCopy copy;
    TkDVProjectContainer container(nullptr);
    container.OpenProject(copy.fileName);
    container.Project()->ImageContainer()->GoToLastImage();
    copy.merge();
    EXPECT_THROW(container.SaveProject(), EkPersistent);

    const QString elsewhere = copy.folder.file(QStringLiteral("elsewhere"));
    try {
        container.SaveProjectAs(elsewhere + QStringLiteral("/Hole.Lumavex"));
        ADD_FAILURE() << "the Save As was not refused";
    } catch (const EkFile& e) {
        EXPECT_TRUE(e.message().contains(copy.targetFolder + QStringLiteral("/Raw/a.jpg")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("replaced by another program")));
        EXPECT_TRUE(e.cause().contains(copy.targetFolder + QStringLiteral("/Undistorted/a.jpg")))
            << e.cause().toStdString();
    }
    EXPECT_TRUE(testsupport::folderSnapshot(elsewhere).isEmpty());
    EXPECT_EQ(container.Project()->FileName(), copy.fileName);
    // Opened again, the project reads the merge, and its Save As goes through.
    container.OpenProject(copy.fileName);
    container.SaveProjectAs(elsewhere + QStringLiteral("/Hole.Lumavex"));
    container.CloseProject();
    EXPECT_EQ(openAndLook(elsewhere + QStringLiteral("/Hole.Lumavex"), elsewhere), merged());
}

// A project file whose table of staged photographs an earlier version made (its rows without
// digests), the rows naming photographs that are in their places (their staged files gone, as
// that version left them once it had put them there): the open counts each one as in its place,
// as that version did, names only one that is not there, and forgets the rows.
TEST(MergePhotographs, RecordsWithoutDigestsOfPhotographsInTheirPlacesNameNoneMissing)
{
    const char* const recorded[] = {"Raw/a.jpg", "Undistorted/a.jpg", "Raw/c.jpg",
                                    "Undistorted/c.jpg"};
    const struct {
        const char* lost; // a photograph not in its place, or none
    } cases[] = {{nullptr}, {"Undistorted/c.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost ? c.lost : "all in place");
        const PairCopy copy;
        copy.merge();
        {
            TkSQLiteDatabase db;
            db.Open(copy.fileName);
            db.Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS _StagedPhotographs (StagedID "
                                      "INTEGER PRIMARY KEY, Photograph NOT NULL, Staged NOT "
                                      "NULL);"));
            for (const char* photograph : recorded) {
                TkScopedStatement insert(db, QStringLiteral("INSERT INTO _StagedPhotographs "
                                                            "(Photograph, Staged) VALUES "
                                                            "(@Photograph, @Staged);"));
                insert->BindText(QStringLiteral("@Photograph"), QLatin1String(photograph));
                insert->BindText(QStringLiteral("@Staged"),
                                 QFileInfo(kStagedNameFor(copy.targetFolder + QLatin1Char('/') +
                                                          QLatin1String(photograph)))
                                     .fileName());
                insert->StepDone();
            }
            db.Close();
        }
        if (c.lost) {
            ASSERT_TRUE(
                QFile::remove(copy.targetFolder + QLatin1Char('/') + QLatin1String(c.lost)));
        }

        TkDVProjectContainer container(nullptr);
        const QString report = errorOf([&] { container.OpenProject(copy.fileName); });
        QStringList named;
        for (const QRegularExpressionMatch& match :
             QRegularExpression(QStringLiteral("\"(Raw|Undistorted)/[^\"]*\"")).globalMatch(report))
            named << match.captured(0);
        EXPECT_EQ(named, c.lost ? QStringList{QStringLiteral("\"%1\"").arg(QLatin1String(c.lost))}
                                : QStringList())
            << report.toStdString();
        ASSERT_NE(container.Project(), nullptr);
        EXPECT_EQ(container.Project()->ImageContainer()->Count(), 3);
        container.CloseProject();
        EXPECT_FALSE(tablesOf(copy.fileName).contains(QStringLiteral("_StagedPhotographs")));
        if (!c.lost) {
            EXPECT_EQ(openAndLook(copy), merged());
        }
    }
}

namespace {

// Puts the staged photographs that the project file aFileName records in their places, as the
// merging program does, but for those of aLost, whose staged files go (a copy of the folder
// without them): the file keeps its records.
void putInPlace(const QString& aFileName, const QStringList& aLost = {})
{
    const QString folder = QFileInfo(aFileName).path() + QLatin1Char('/');
    TkSQLiteDatabase db;
    db.OpenForReading(aFileName);
    {
        TkScopedStatement select(
            db, QStringLiteral("SELECT Photograph, Staged FROM _StagedPhotographs"));
        while (select->StepRow()) {
            const QString photograph = select->ColumnText(0);
            const QString staged =
                folder + QFileInfo(photograph).path() + QLatin1Char('/') + select->ColumnText(1);
            if (aLost.contains(photograph))
                EXPECT_TRUE(QFile::remove(staged)) << staged.toStdString();
            else
                EXPECT_EQ(::rename(QFile::encodeName(staged).constData(),
                                   QFile::encodeName(folder + photograph).constData()),
                          0)
                    << staged.toStdString();
        }
    }
    db.Close();
}

} // namespace

// A project that still records a merge's photographs, and whose file cannot be written (the
// file, or the folder that holds it, read-only): while a photograph would still have to take its
// place, the open is refused saying that the file or its folder cannot be written (no later open
// there does better); once every photograph is in its place, or missing, it opens as any such
// project does, saying which are missing, and a Save As of it goes through. Nothing in the
// project's folder changes: the records stay for the first open that can write the file, which
// forgets them.
TEST(MergePhotographs, AProjectThatCannotBeWrittenOpensWhenItsMergesPhotographsNeedNoMove)
{
    for (const bool folderReadOnly : {false, true}) {
        SCOPED_TRACE(folderReadOnly ? "the folder read-only" : "the file read-only");
        const KilledAfterCommit copy;
        const QStringList staged = copy.staged();
        ASSERT_FALSE(staged.isEmpty());
        const QByteArray bytes = testsupport::readFile(copy.fileName);
        const QString locked = folderReadOnly ? copy.targetFolder : copy.fileName;
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(locked).constData(), &info), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), folderReadOnly ? 0555 : 0444), 0);
        const QString elsewhere = copy.folder.file(QStringLiteral("elsewhere"));
        {
            const testsupport::PermissionsHold permissions;
            TkDVProjectContainer container(nullptr);
            const QString refusal = errorOf([&] { container.OpenProject(copy.fileName); });
            EXPECT_TRUE(refusal.startsWith(QStringLiteral("Error opening file.\n")))
                << refusal.toStdString();
            EXPECT_TRUE(refusal.contains(QStringLiteral("cannot be written")))
                << refusal.toStdString();
            EXPECT_TRUE(refusal.contains(QStringLiteral("\"Raw/a.jpg\""))) << refusal.toStdString();
            EXPECT_FALSE(refusal.contains(QStringLiteral("tries again"))) << refusal.toStdString();
            EXPECT_EQ(container.Project(), nullptr);
            EXPECT_EQ(copy.staged(), staged);

            putInPlace(copy.fileName, {QStringLiteral("Undistorted/c.jpg")});
            const QStringList photographs = dvtest::photographs(copy.targetFolder);
            try {
                container.OpenProject(copy.fileName);
                ADD_FAILURE() << "the open did not say what is missing";
            } catch (const EkMissingPhotographs& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral(": \"Undistorted/c.jpg\".")))
                    << e.message().toStdString();
            }
            ASSERT_NE(container.Project(), nullptr);
            EXPECT_EQ(container.Project()->ImageContainer()->Count(), 3);
            // Its records stay in a backup too, for an open that can write the restored file.
            const QString archive = copy.folder.file(QStringLiteral("Backup.zip"));
            EXPECT_EQ(errorOf([&] { container.Project()->BackupToFile(archive, true); }),
                      QString());
            EXPECT_TRUE(QFileInfo(archive).isFile());
            EXPECT_NO_THROW(container.SaveProjectAs(elsewhere + QStringLiteral("/Hole.Lumavex")));
            container.CloseProject();
            EXPECT_TRUE(testsupport::readFile(copy.fileName) == bytes) << "the file changed";
            EXPECT_EQ(dvtest::photographs(copy.targetFolder), photographs);
        }
        ::chmod(QFile::encodeName(locked).constData(), info.st_mode & 07777);
        EXPECT_FALSE(tablesOf(elsewhere + QStringLiteral("/Hole.Lumavex"))
                         .contains(QStringLiteral("_StagedPhotographs")));
        EXPECT_EQ(errorOf([&] {
                      TkDVProjectContainer container(nullptr);
                      container.OpenProject(elsewhere + QStringLiteral("/Hole.Lumavex"));
                  }),
                  QString());
        EXPECT_THROW(TkDVProjectContainer(nullptr).OpenProject(copy.fileName),
                     EkMissingPhotographs);
        EXPECT_FALSE(tablesOf(copy.fileName).contains(QStringLiteral("_StagedPhotographs")));
        EXPECT_EQ(errorOf([&] { TkDVProjectContainer(nullptr).OpenProject(copy.fileName); }),
                  QString());
    }
}
