// The undistorter's queue and worker: images worked through one after another, and the races
// between the worker and the user-interface thread (cancel, removal, teardown), with a scripted
// rectifier and tiny JPEGs.
#include "drevant/test_undistorter_support.h"
#include "drevant/undistortion/tk_flat_undistorter.h"
#include "drevant/undistortion/tk_undistortion_thread.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

using namespace undistortertest;

namespace {

using Log = std::vector<std::string>;

// Fixture for the queue tests. It builds an undistorter over fake images, a recording progress
// view and a scripted rectifier, and it keeps the errors and the transmission count, so each test
// can check what the user-interface side saw.
class Undistorter : public ::testing::Test {
protected:
    Undistorter() { restart(); }
    ~Undistorter() override
    {
        // Resetting first makes the undistorter halt its worker before the fixture's members go.
        // Pending events are drained only after that, so a report the worker posted late has no
        // undistorter left to reach.
        undistorter.reset();
        drainEvents();
    }

    void restart()
    {
        // The previous undistorter, with its worker, is destroyed before its replacement is
        // created.
        undistorter.reset();
        // The view factory hands out a new RecordingView on each call, and that view counts
        // creations and releases in views. The rectifier shares script with the fixture, so a test
        // can gate it and read its counters from this thread.
        undistorter = std::make_unique<TkFlatUndistorter>(
            images,
            [this](TkFlatUndistorter&) -> TkUndistortionProgressView* {
                return new RecordingView(views);
            },
            std::make_unique<ScriptedRectifier>(script));
        // Listening to container is how a test's container.Transmit() tells the undistorter that
        // the project's images changed.
        undistorter->ListenTo(&container);
        undistorter->OnError = [this](const QString& aMessage) {
            errors.push_back(aMessage.toStdString());
        };
        // watcher counts the undistorter's own transmissions, and the first test expects at least
        // one as soon as an image is taken.
        watcher.ListenTo(undistorter.get());
        watcher.OnReceive = [this](TkRadio*) { ++transmits; };
    }

    // Idle needs both a free worker and an empty queue. Either test alone could pass in the gap
    // between one image and the next.
    bool idle() const { return !undistorter->ThreadWorking() && undistorter->Queue().empty(); }
    bool waitIdle()
    {
        // Returns false if waitFor gives up before the undistorter becomes idle, and the tests
        // turn that into an assertion failure.
        return waitFor([this] { return idle(); });
    }
    // Temporaries left in the undistorted folder.
    QStringList temporaries() const
    {
        // Temporaries are dot-prefixed names containing .tmp, with or without a further suffix.
        // QDir::Hidden is needed because such names count as hidden files.
        return QDir(folder.path() + "/Undistorted")
            .entryList(QStringList{".*.tmp", ".*.tmp.*"}, QDir::Files | QDir::Hidden);
    }
    void holdTheWorker(bool aIgnoreHalt = false)
    {
        // With Gate set, the scripted rectifier waits until release(). IgnoreHalt makes it finish
        // its image even after an abort, which is how the tests get a result that arrives after
        // its run is over.
        script->Gate = true;
        script->IgnoreHalt = aIgnoreHalt;
    }
    bool waitStarted(int aCount)
    {
        // Started counts the rectifier calls that have begun. It is atomic because the worker
        // thread increments it.
        return waitFor([&] { return script->Started.load() >= aCount; });
    }

    testsupport::TempFolder folder;
    // Declared after folder, so member initialisation runs in that order and folder.path() is
    // already valid here.
    FakeImages images{folder.path()};
    std::shared_ptr<RectifierScript> script = std::make_shared<RectifierScript>();
    ViewLog views;
    TkRadio container; // stands for the project's image container
    TkRadio watcher;
    int transmits = 0;
    std::vector<std::string> errors;
    // Declared last, so even without the explicit reset it would be destroyed before the views,
    // script and counters its callbacks touch.
    std::unique_ptr<TkFlatUndistorter> undistorter;
};

TEST_F(Undistorter, WorksThroughTheQueueWritingSavingAndShowingProgress)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    holdTheWorker();
    undistorter->AddImageToQueue(a);
    // Taken at once: the worker counts as busy before it has even woken.
    EXPECT_TRUE(undistorter->ThreadWorking());
    EXPECT_EQ(undistorter->ImageCurrentlyBeingUndistorted(), a);
    undistorter->AddImageToQueue(b);
    EXPECT_EQ(undistorter->Queue(), std::vector<TkGUID>{b});
    // A single view serves the whole run. It is not one per image.
    EXPECT_EQ(views.Created, 1);
    EXPECT_GT(transmits, 0);
    script->release();
    ASSERT_TRUE(waitIdle());

    // Each image gets one apply and one save, and one more save follows the second image's.
    EXPECT_EQ(images.Log, (Log{"apply a.jpg", "save", "apply b.jpg", "save", "save"}));
    for (const TkGUID& id : {a, b}) {
        const FakeImages::Image& image = images.image(id);
        EXPECT_EQ(image.AppliedCount, 1);
        EXPECT_EQ(image.Applied.PixPerMetre, 1000.0);
        EXPECT_EQ(image.Applied.EFrame[1].X, 3.0);
        QImageReader reader(images.undistortedFile(image.Name));
        EXPECT_EQ(reader.format(), "jpeg");
        const QImage written = reader.read();
        // 40 by 30 is the scripted rectifier's output size. The centre pixel must carry the
        // written red.
        ASSERT_EQ(written.size(), QSize(40, 30));
        EXPECT_GT(qRed(written.pixel(20, 15)), 200);
        EXPECT_LT(qGreen(written.pixel(20, 15)), 60);
    }
    EXPECT_TRUE(undistorter->ImageCurrentlyBeingUndistorted().isNull());
    EXPECT_EQ(views.Created, 1);
    EXPECT_EQ(views.Released, 1);
    // One reset per image and three steps each give the 2 and 6 checked here.
    EXPECT_EQ(views.count("reset"), 2);
    EXPECT_EQ(views.count("step"), 6);
    EXPECT_EQ(views.count("failed"), 0);
    EXPECT_TRUE(temporaries().isEmpty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Undistorter, QueuesOnlyNewUndistortableImagesOfTheProject)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    const TkGUID noPhotograph = images.add("c.jpg", false);
    const TkGUID noFrameSize = images.add("d.jpg");
    images.image(noFrameSize).HasFrameSize = false;
    holdTheWorker();
    undistorter->AddImageToQueue(a);
    undistorter->AddImageToQueue(a); // the one being undistorted
    undistorter->AddImageToQueue(b);
    undistorter->AddImageToQueue(b);
    undistorter->AddImageToQueue(QUuid::createUuid()); // not of this project
    undistorter->AddImageToQueue(TkGUID());
    undistorter->AddImageToQueue(noPhotograph);
    undistorter->AddImageToQueue(noFrameSize);
    EXPECT_EQ(undistorter->ImageCurrentlyBeingUndistorted(), a);
    // Of eight requests only b is queued. Dropped are the duplicates, the image in progress, the
    // foreign id, the null id, the image without a photograph and the one without a frame size.
    EXPECT_EQ(undistorter->Queue(), std::vector<TkGUID>{b});

    undistorter->RemoveImageFromQueue(a); // not in the queue: the run goes on
    undistorter->RemoveImageFromQueue(b);
    EXPECT_TRUE(undistorter->Queue().empty());
    EXPECT_EQ(undistorter->ImageCurrentlyBeingUndistorted(), a);
    script->release();
    ASSERT_TRUE(waitIdle());
    // Removing a from the queue left its run alone, so a is still applied.
    EXPECT_EQ(images.Log, (Log{"apply a.jpg", "save", "save"}));
}

// Cancelling and switching the project both clear everything at once, but the worker's
// temporary is freed only when the worker reports that it has stopped; a result the worker
// produces after all is never applied.
class UndistorterCancel : public Undistorter, public ::testing::WithParamInterface<bool> {};

// The parameter picks the way out: true switches the project, false cancels. Both must behave the
// same.
TEST_P(UndistorterCancel, OnlyRaisesTheAbortFlagAndAFreshRunFollows)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    holdTheWorker(true); // a worker that finishes its image despite the abort
    undistorter->AddImageToQueue(a);
    undistorter->AddImageToQueue(b);
    // Waiting until the rectifier has begun makes the cancel land while the worker is busy rather
    // than before it starts.
    ASSERT_TRUE(waitStarted(1));
    if (GetParam())
        undistorter->ProjectChanged();
    else
        undistorter->CancelUndistortion();
    EXPECT_TRUE(undistorter->Queue().empty());
    EXPECT_TRUE(undistorter->ImageCurrentlyBeingUndistorted().isNull());
    EXPECT_EQ(views.Released, 1);
    EXPECT_TRUE(undistorter->ThreadWorking()); // the worker still has the image in hand
    // The worker's temporary stays until the worker reports that it has stopped.
    EXPECT_EQ(temporaries().size(), 1);

    undistorter->AddImageToQueue(a); // waits for the worker to stop
    EXPECT_EQ(undistorter->Queue(), std::vector<TkGUID>{a});
    // Still one call: the fresh run cannot begin while the old worker holds its image.
    EXPECT_EQ(script->Started.load(), 1);
    script->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(script->Started.load(), 2);
    // Once, from the fresh run; the result the cancelled run produced after all was discarded.
    EXPECT_EQ(images.image(a).AppliedCount, 1);
    EXPECT_EQ(images.image(b).AppliedCount, 0);
    EXPECT_EQ(images.Log, (Log{"apply a.jpg", "save", "save"}));
    // The fresh run gets a second view, and both runs release theirs.
    EXPECT_EQ(views.Created, 2);
    EXPECT_EQ(views.Released, 2);
    EXPECT_TRUE(temporaries().isEmpty());
}

// ::testing::Bool() runs the test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(CancelOrProjectSwitch, UndistorterCancel, ::testing::Bool());

TEST_F(Undistorter, RemovedImagesLeaveTheQueueAndTheRunOfOneIsAborted)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    const TkGUID c = images.add("c.jpg");
    holdTheWorker();
    for (const TkGUID& id : {a, b, c})
        undistorter->AddImageToQueue(id);
    ASSERT_TRUE(waitStarted(1));
    images.remove(a);
    images.remove(b);
    // The transmission announces the removals. a is the image in progress, so its run is aborted;
    // b is dropped from the queue; c stays.
    container.Transmit();
    EXPECT_EQ(undistorter->Queue(), std::vector<TkGUID>{c});
    EXPECT_TRUE(undistorter->ImageCurrentlyBeingUndistorted().isNull());
    // Releasing only after the rectifier has seen the halt makes sure the abort reached the worker
    // and did not just outrun it.
    ASSERT_TRUE(waitFor([&] { return script->SawHalt.load() == 1; }));
    script->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(images.Log, (Log{"apply c.jpg", "save", "save"}));
    // The aborted image leaves no output file behind.
    EXPECT_FALSE(QFileInfo::exists(images.undistortedFile("a.jpg")));
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(Undistorter, ResultForAVanishedImageIsDiscardedAndTheNextStarts)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    holdTheWorker(true);
    undistorter->AddImageToQueue(a);
    undistorter->AddImageToQueue(b);
    ASSERT_TRUE(waitStarted(1));
    images.remove(a); // nobody told the undistorter
    script->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(QFileInfo::exists(images.undistortedFile("a.jpg")));
    EXPECT_EQ(images.Log, (Log{"apply b.jpg", "save", "save"}));
    // The vanished image's result is counted as failed, and b is then worked through normally.
    EXPECT_EQ(views.count("failed"), 1);
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(Undistorter, FailingImagesCountAsFailedAndTheNextStarts)
{
    const TkGUID refused = images.add("refused.jpg");
    const TkGUID photographGone = images.add("gone.jpg");
    const TkGUID notAJpeg = images.add("garbage.jpg");
    testsupport::writeFile(images.rawFileName("garbage.jpg"), "not a photograph");
    const TkGUID raising = images.add("raising.jpg");
    const TkGUID good = images.add("good.jpg");
    // Only three images reach the rectifier: refused, raising and good. gone.jpg is deleted and
    // garbage.jpg cannot be read. So call 0 is refused's and fails, call 1 is raising's and
    // throws, and call 2 lets good through.
    script->FailOnCall = 0;
    script->ThrowOnCall = 1;
    holdTheWorker();
    for (const TkGUID& id : {refused, photographGone, notAJpeg, raising, good})
        undistorter->AddImageToQueue(id);
    // Deleted after queueing but before release, so the file is already missing when the worker
    // comes to it.
    QFile::remove(images.rawFileName("gone.jpg"));
    script->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(images.Log, (Log{"apply good.jpg", "save", "save"}));
    EXPECT_EQ(views.count("failed"), 4);
    EXPECT_EQ(views.Created, 1);
    EXPECT_EQ(views.Released, 1);
    // One error for each of the four failing images. The view still counts as one run.
    EXPECT_EQ(errors.size(), 4u); // refused, vanished, unreadable and raising
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(Undistorter, DamagedPhotographsAreReportedAndReplaceNothing)
{
    const TkGUID cut = images.add("cut.jpg");
    const TkGUID endless = images.add("endless.jpg");
    const TkGUID ended = images.add("ended.jpg");
    writeJpeg(images.rawFileName("cut.jpg"), QSize(64, 48), Qt::blue);
    const QByteArray whole = testsupport::readFile(images.rawFileName("cut.jpg"));
    // cut keeps the first half of the file, and endless loses its last two bytes, the JPEG end
    // marker.
    testsupport::writeFile(images.rawFileName("cut.jpg"), whole.left(whole.size() / 2));
    testsupport::writeFile(images.rawFileName("endless.jpg"), whole.left(whole.size() - 2));
    // Cut in its coded data, its end marker put back: refused in the decoder's own words.
    testsupport::writeFile(images.rawFileName("ended.jpg"),
                           whole.left(whole.size() - 12) + QByteArray("\xFF\xD9", 2));
    const char* const names[] = {"cut.jpg", "endless.jpg", "ended.jpg"};
    QDir().mkpath(folder.path() + "/Undistorted");
    for (const char* name : names)
        testsupport::writeFile(images.undistortedFile(name), "previous");
    undistorter->AddImageToQueue(cut);
    undistorter->AddImageToQueue(endless);
    undistorter->AddImageToQueue(ended);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(errors.size(), 3u);
    // None of the damaged photographs gets as far as the rectifier.
    EXPECT_EQ(script->Started.load(), 0);
    for (const std::string& error : errors) {
        // Every message must be free of NUL bytes and end in a closing parenthesis and full stop.
        EXPECT_EQ(error.find('\0'), std::string::npos) << error;
        EXPECT_EQ(error.substr(error.size() - 2), ").") << error;
    }
    EXPECT_NE(errors[2].find("Corrupt JPEG data"), std::string::npos) << errors[2];
    for (const char* name : names)
        EXPECT_EQ(testsupport::readFile(images.undistortedFile(name)), "previous") << name;
    EXPECT_EQ(images.image(cut).AppliedCount + images.image(endless).AppliedCount +
                  images.image(ended).AppliedCount,
              0);
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(Undistorter, TheResultOfAnImageRenamedMeanwhileIsDiscardedAndReported)
{
    const TkGUID a = images.add("a.jpg");
    holdTheWorker(true);
    undistorter->AddImageToQueue(a);
    ASSERT_TRUE(waitStarted(1));
    // Renamed while the worker holds the image, so the result's file name no longer matches it.
    images.image(a).Name = "renamed.jpg";
    script->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(images.image(a).AppliedCount, 0);
    EXPECT_FALSE(QFileInfo::exists(images.undistortedFile("a.jpg")));
    ASSERT_EQ(errors.size(), 1u);
    // The report names the image as it is now called.
    EXPECT_NE(errors[0].find("renamed.jpg"), std::string::npos) << errors[0];
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(Undistorter, FailedWriteKeepsThePreviousFileAndFrames)
{
    const TkGUID encodeFails = images.add("wide.jpg");
    const TkGUID renameFails = images.add("folder.jpg");
    QDir().mkpath(folder.path() + "/Undistorted");
    testsupport::writeFile(images.undistortedFile("wide.jpg"), "previous");
    // A folder at the output path makes the final move of the temporary fail after the encode has
    // succeeded.
    QDir().mkpath(images.undistortedFile("folder.jpg")); // a folder where the file goes
    script->OutputSize = QSize(70000, 1);                // more than a JPEG can hold
    undistorter->AddImageToQueue(encodeFails);
    ASSERT_TRUE(waitIdle());
    // Back to an encodable size, so the second image fails only at the move.
    script->OutputSize = QSize(40, 30);
    undistorter->AddImageToQueue(renameFails);
    ASSERT_TRUE(waitIdle());

    // Neither failure touches what was already at the output path.
    EXPECT_EQ(testsupport::readFile(images.undistortedFile("wide.jpg")), "previous");
    EXPECT_TRUE(QFileInfo(images.undistortedFile("folder.jpg")).isDir());
    EXPECT_EQ(images.image(encodeFails).AppliedCount, 0);
    EXPECT_EQ(images.image(renameFails).AppliedCount, 0);
    EXPECT_EQ(views.count("failed"), 2);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(Undistorter, ApplyThatRaisesCountsAsFailedAndTheQueueGoesOn)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    images.ThrowOnApply = true;
    holdTheWorker();
    undistorter->AddImageToQueue(a);
    undistorter->AddImageToQueue(b);
    script->release();
    ASSERT_TRUE(waitIdle());
    // Each failing apply reports the exception's own message.
    EXPECT_EQ(errors, (std::vector<std::string>(2, "database is locked")));
    EXPECT_EQ(views.count("failed"), 2);
    // Both failures happen within one run, so only one view is released.
    EXPECT_EQ(views.Released, 1);
}

TEST_F(Undistorter, TeardownHaltsAndJoinsTheBusyWorkerBeforeFreeingItsFiles)
{
    const TkGUID a = images.add("a.jpg");
    const TkGUID b = images.add("b.jpg");
    holdTheWorker();
    undistorter->AddImageToQueue(a);
    undistorter->AddImageToQueue(b);
    ASSERT_TRUE(waitStarted(1));
    // Destroyed while the rectifier is still gated; its destructor must halt and join the worker.
    undistorter.reset();
    // Inside is already false once reset returns, so the join finished before the files were
    // freed.
    EXPECT_FALSE(script->Inside.load());
    EXPECT_EQ(script->SawHalt.load(), 1);
    EXPECT_EQ(views.Released, 1);
    EXPECT_TRUE(temporaries().isEmpty());
    drainEvents(); // the worker's report of its end goes nowhere
    // Nothing was applied or saved, not even after the drain.
    EXPECT_TRUE(images.Log.empty());
}

TEST_F(Undistorter, TeardownWithAResultOnItsWayAppliesNothing)
{
    const TkGUID a = images.add("a.jpg");
    undistorter->AddImageToQueue(a);
    // Finished means the rectifier has returned, but the result may still be on its way.
    ASSERT_TRUE(waitFor([&] { return script->Finished.load() == 1; }));
    QThread::msleep(50); // let the worker write and post its result
    undistorter.reset();
    drainEvents();
    // The posted result must not be applied once the undistorter is gone, and its file must not
    // remain.
    EXPECT_TRUE(images.Log.empty());
    EXPECT_TRUE(temporaries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(images.undistortedFile("a.jpg")));
}

// The worker on its own: an abort is tied to its job's ticket.
class UndistortionThread : public ::testing::Test {
protected:
    // Every job shares one raw file and writes to an output named after its ticket, so each run's
    // file can be checked on its own.
    TkUndistortionJob job(quint64 aTicket)
    {
        TkUndistortionJob result;
        result.Ticket = aTicket;
        result.RawFileName = folder.file("raw.jpg");
        result.OutputFileName = folder.file(QStringLiteral("out%1.jpg").arg(aTicket));
        return result;
    }
    // The lock is needed because the end callback runs on the worker thread.
    bool waitEnds(std::size_t aCount)
    {
        return waitFor([&] {
            std::lock_guard lock(fLock);
            return ends.size() >= aCount;
        });
    }
    std::unique_ptr<TkUndistortionThread> makeThread()
    {
        // The end callback appends each outcome under fLock.
        return std::make_unique<TkUndistortionThread>(
            std::make_shared<ScriptedRectifier>(script), nullptr,
            [this](const TkUndistortionOutcome& aOutcome) {
                std::lock_guard lock(fLock);
                ends.push_back(aOutcome);
            });
    }

    testsupport::TempFolder folder;
    std::shared_ptr<RectifierScript> script = std::make_shared<RectifierScript>();
    // Guards ends between the worker and the test thread.
    std::mutex fLock;
    std::vector<TkUndistortionOutcome> ends;
};

TEST_F(UndistortionThread, AnAbortIsNeverLostAndStopsOnlyItsOwnTicket)
{
    writeJpeg(folder.file("raw.jpg"));
    auto thread = makeThread();
    // The abort comes before Start, and it must still stop ticket 1.
    thread->Abort(1); // before the worker could even see the job
    ASSERT_TRUE(thread->Start(job(1)));
    ASSERT_TRUE(waitEnds(1));
    ASSERT_TRUE(waitFor([&] { return !thread->Working(); }));
    // The abort for ticket 1 must not carry over to ticket 2.
    ASSERT_TRUE(thread->Start(job(2))); // the old ticket's abort does not touch it
    ASSERT_TRUE(waitEnds(2));
    std::lock_guard lock(fLock);
    EXPECT_EQ(ends[0].Ticket, 1u);
    EXPECT_EQ(ends[0].Result, TkUndistortionOutcome::Halted);
    EXPECT_EQ(ends[1].Ticket, 2u);
    EXPECT_EQ(ends[1].Result, TkUndistortionOutcome::Done);
    // Only ticket 2 reached the rectifier; the aborted job ended before calling it.
    EXPECT_EQ(script->Started.load(), 1);
    // Ticket 2 wrote its own 40 by 30 output.
    EXPECT_EQ(QImageReader(folder.file("out2.jpg")).size(), QSize(40, 30));
}

TEST_F(UndistortionThread, IsWorkingFromTheStartAndTakesNoSecondJob)
{
    writeJpeg(folder.file("raw.jpg"));
    script->Gate = true;
    auto thread = makeThread();
    ASSERT_TRUE(thread->Start(job(1)));
    // The worker counts as working as soon as Start returns, before it runs.
    EXPECT_TRUE(thread->Working());
    // A second Start is refused while a job is in hand.
    EXPECT_FALSE(thread->Start(job(2)));
    script->release();
    ASSERT_TRUE(waitEnds(1));
    thread.reset();
    // The refused job produced no outcome; only the first one ended.
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].Result, TkUndistortionOutcome::Done);
}

} // namespace
