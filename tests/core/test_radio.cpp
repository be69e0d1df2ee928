// The observer base: connections, broadcasts, blocks and teardown.
#include "core/tk_radio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A radio that records what it hears in a shared log.
class LogRadio : public TkRadio {
public:
    // The log belongs to the fixture and must outlive the radio, because disconnects during the
    // radio's destruction still write to it.
    LogRadio(std::string name, std::vector<std::string>* log) : fName(std::move(name)), fLog(log) {}
    // Disconnecting here, while the object is still a LogRadio, routes each unlink through the
    // doDisconnect override below and produces the "lost" entries. In the base destructor, virtual
    // calls would reach only TkRadio's version.
    ~LogRadio() override { StopListeningToAll(); }
    std::function<void(TkRadio*)> onHear;
    std::function<void(TkRadio*)> onLost;
    const std::string& name() const { return fName; }
    // Holds the sender's ChangeFlags as they were at the last reception, so a test can see which
    // flags a broadcast carried.
    quint32 flagsSeen = 0;
    // Makes the protected setFlags reachable from the tests.
    void setChange(quint32 flags) { setFlags(flags); }

protected:
    void doReceive(TkRadio* sender) override
    {
        // Entries read "receiver<sender". The cast assumes every sender in these tests is a
        // LogRadio.
        fLog->push_back(fName + "<" + static_cast<LogRadio*>(sender)->fName);
        flagsSeen = sender->ChangeFlags();
        if (onHear)
            onHear(sender);
    }
    // Logs "name lost" and runs onLost before the base handling. A handler that throws therefore
    // leaves the base call unreached.
    void doDisconnect(TkRadio* other) override
    {
        fLog->push_back(fName + " lost");
        if (onLost)
            onLost(other);
        TkRadio::doDisconnect(other);
    }

private:
    std::string fName;
    std::vector<std::string>* fLog;
};

// Radios created in a test body are destroyed before the fixture, so the shared log is still there
// for their last entries.
struct RadioTest : ::testing::Test {
    std::vector<std::string> log;
    std::unique_ptr<LogRadio> make(const char* name)
    {
        return std::make_unique<LogRadio>(name, &log);
    }
};

// a listens to b. A second ListenTo and a null partner add nothing, and the link counts once on
// each side. a's own Transmit reaches nobody, because b does not listen to a.
TEST_F(RadioTest, ListeningIsOneWayAndIdempotent)
{
    auto a = make("a");
    auto b = make("b");
    a->ListenTo(b.get());
    a->ListenTo(b.get());
    a->ListenTo(nullptr);
    EXPECT_EQ(a->connectionCount(), 1);
    EXPECT_EQ(b->connectionCount(), 1);
    b->Transmit();
    a->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"a<b"}));
}

// A link is one link whichever side is asked and however many partners each has: a
// repeated ListenTo from the side with many partners adds nothing, and the reverse
// direction shares the connection.
TEST_F(RadioTest, ALinkIsFoundFromEitherSideWhateverTheirSizes)
{
    // The hub listens to 20 spokes, so the middle spoke is one partner among many on the hub's
    // side.
    auto hub = make("hub");
    std::vector<std::unique_ptr<LogRadio>> spokes;
    for (int i = 0; i < 20; ++i) {
        spokes.push_back(make(std::to_string(i).c_str()));
        hub->ListenTo(spokes.back().get());
    }
    LogRadio* const middle = spokes[10].get();
    hub->ListenTo(middle);       // from the side with many partners
    middle->ListenTo(hub.get()); // the reverse direction, on the same connection
    middle->ListenTo(hub.get());
    // The hub still has 20 links and middle has 1, because the repeated and reverse calls reuse
    // the existing link. Each side now also hears the other.
    EXPECT_EQ(hub->connectionCount(), 20);
    EXPECT_EQ(middle->connectionCount(), 1);
    EXPECT_TRUE(middle->hasSubscriber(hub.get()));
    EXPECT_TRUE(hub->hasSubscriber(middle));
    middle->Transmit();
    hub->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"hub<10", "10<hub"}));

    // Links leave from the middle, the first and the last place alike.
    for (LogRadio* spoke : {middle, spokes[0].get(), spokes[19].get()})
        spoke->StopListeningTo(hub.get());
    // 20 links minus the three removed ones (middle, first, last) leaves 17. The neighbours 1 and
    // 18 stay linked.
    EXPECT_EQ(hub->connectionCount(), 17);
    for (LogRadio* spoke : {middle, spokes[0].get(), spokes[19].get()})
        EXPECT_FALSE(hub->isConnectedTo(spoke));
    EXPECT_TRUE(hub->isConnectedTo(spokes[1].get()));
    EXPECT_TRUE(hub->isConnectedTo(spokes[18].get()));
}

// Creation order is t, c, a, b, but listeners are called in the order they subscribed: c, a, b.
TEST_F(RadioTest, ReceiversAreCalledInSubscriptionOrder)
{
    auto t = make("t");
    auto c = make("c");
    auto a = make("a");
    auto b = make("b");
    for (auto* r : {c.get(), a.get(), b.get()})
        r->ListenTo(t.get());
    t->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"c<t", "a<t", "b<t"}));
}

TEST_F(RadioTest, StopListeningEndsBothDirectionsAndTellsEachSideOnce)
{
    auto a = make("a");
    auto b = make("b");
    a->ListenTo(b.get());
    b->ListenTo(a.get());
    a->StopListeningTo(b.get());
    // The side that asked is told first, then its partner. Each is told once even though the link
    // ran both ways.
    EXPECT_EQ(log, (std::vector<std::string>{"a lost", "b lost"}));
    EXPECT_FALSE(a->isConnectedTo(b.get()));
    EXPECT_FALSE(b->isConnectedTo(a.get()));
    log.clear();
    a->Transmit();
    b->Transmit();
    // Both transmits were silent, and stopping an absent link calls no handler.
    a->StopListeningTo(b.get()); // not connected: nobody is told
    EXPECT_TRUE(log.empty());
}

// Freeing the listener runs its destructor, which unlinks it. The transmitter's OnDisconnect
// receives the freed listener's address, and a later Transmit has no one left to call.
TEST_F(RadioTest, FreeingAListenerUnlinksItFromItsPartner)
{
    auto t = make("t");
    std::vector<TkRadio*> lostPartners;
    t->OnDisconnect = [&](TkRadio* r) { lostPartners.push_back(r); };
    auto a = make("a");
    TkRadio* const aAddress = a.get();
    a->ListenTo(t.get());
    a.reset();
    EXPECT_EQ(t->connectionCount(), 0);
    EXPECT_FALSE(t->hasSubscriber(aAddress));
    ASSERT_EQ(lostPartners.size(), 1u);
    EXPECT_EQ(lostPartners[0], aAddress);
    t->Transmit(); // nothing dangles
}

// Blocks count up, so two blocks need two unblocks. After the first unblock the transmitter is
// still blocked. Flags set meanwhile accumulate: 0x1 | 0x4 = 0x5 reaches the listener with the
// single broadcast, and the flags are 0 afterwards.
TEST_F(RadioTest, BlocksNestAndFlagsAccumulateUntilTheNextBroadcast)
{
    auto t = make("t");
    auto a = make("a");
    a->ListenTo(t.get());
    t->BlockTransmission();
    t->BlockTransmission();
    t->setChange(0x1);
    t->Transmit();
    t->UnblockTransmission();
    t->setChange(0x4);
    t->Transmit();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(t->FlagsAreSet(0x1));
    t->UnblockTransmission();
    t->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"a<t"}));
    EXPECT_EQ(a->flagsSeen, 0x5u);
    EXPECT_EQ(t->ChangeFlags(), 0u);
}

// Both Transmit calls inside the change collapse into one broadcast. A change that throws
// broadcasts nothing, and the block is still released.
TEST_F(RadioTest, BlockTransmitBroadcastsOnceOnlyWhenTheChangeSucceeds)
{
    auto t = make("t");
    auto a = make("a");
    a->ListenTo(t.get());
    t->BlockTransmit([&] {
        t->Transmit();
        t->Transmit();
    });
    EXPECT_EQ(log.size(), 1u);
    EXPECT_THROW(t->BlockTransmit([] { throw std::runtime_error("change failed"); }),
                 std::runtime_error);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(t->TransmitterIsBlocked());
}

// While the guard lives, neither the transmitter's broadcast nor a direct Receive reaches the
// listener. Leaving the scope restores normal broadcasting.
TEST_F(RadioTest, BlockAllSilencesEveryRadio)
{
    auto t = make("t");
    auto a = make("a");
    a->ListenTo(t.get());
    {
        BlockAllGuard all;
        t->Transmit();
        a->Receive(t.get());
        EXPECT_TRUE(a->ReceiverIsBlocked());
    }
    EXPECT_TRUE(log.empty());
    t->Transmit();
    EXPECT_EQ(log.size(), 1u);
}

// Unblocking with no block pending leaves every counter at 0. One later block is therefore enough
// to block, and one unblock enough to release.
TEST_F(RadioTest, UnbalancedUnblocksNeverDriveACounterBelowZero)
{
    auto t = make("t");
    t->UnblockTransmission();
    t->UnblockReception();
    TkRadio::UnblockAll();
    EXPECT_EQ(t->transmitBlockCount(), 0);
    EXPECT_EQ(t->receiveBlockCount(), 0);
    EXPECT_EQ(TkRadio::blockAllCount(), 0);
    t->BlockTransmission();
    EXPECT_TRUE(t->TransmitterIsBlocked());
    t->UnblockTransmission();
    EXPECT_FALSE(t->TransmitterIsBlocked());
    TkRadio::BlockAll();
    EXPECT_TRUE(t->TransmitterIsBlocked());
    TkRadio::UnblockAll();
    EXPECT_FALSE(t->TransmitterIsBlocked());
}

// a's handler drops c mid-broadcast. c logs its loss first, since it asked, then t does. b is
// still called, and c is not.
TEST_F(RadioTest, AReceiverDroppedDuringABroadcastIsNotCalled)
{
    auto t = make("t");
    auto a = make("a");
    auto b = make("b");
    auto c = make("c");
    for (auto* r : {a.get(), b.get(), c.get()})
        r->ListenTo(t.get());
    a->onHear = [&](TkRadio*) { c->StopListeningTo(t.get()); };
    t->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"a<t", "c lost", "t lost", "b<t"}));
}

// b's destructor unlinks it mid-broadcast. The newcomer may reuse b's memory, but it joined during
// the broadcast and must not be called in it. It hears the next one, after a.
TEST_F(RadioTest, AReceiverFreedAndReplacedAtTheSameAddressIsNotCalled)
{
    auto t = make("t");
    auto a = make("a");
    auto b = std::make_unique<LogRadio>("b", &log);
    a->ListenTo(t.get());
    b->ListenTo(t.get());
    // a frees b and creates a new listener, which may land at b's address.
    std::unique_ptr<LogRadio> replacement;
    a->onHear = [&](TkRadio*) {
        b.reset();
        replacement = std::make_unique<LogRadio>("new", &log);
        replacement->ListenTo(t.get());
    };
    t->Transmit();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("new<t")), 0);
    log.clear();
    a->onHear = nullptr;
    t->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"a<t", "new<t"}));
}

// A listener added from inside a broadcast is not called by that broadcast, only by the next.
TEST_F(RadioTest, AListenerThatJoinsDuringABroadcastHearsTheNextOne)
{
    auto t = make("t");
    auto a = make("a");
    auto late = make("late");
    a->ListenTo(t.get());
    a->onHear = [&](TkRadio*) { late->ListenTo(t.get()); };
    t->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"a<t"}));
    t->Transmit();
    EXPECT_EQ(log.back(), "late<t");
}

// The raw pointer is taken before the call because t becomes null when a's handler frees the
// transmitter. The broadcast stops there: b is never called, and both listeners lose their link.
TEST_F(RadioTest, ATransmitterDestroyedByItsReceiverEndsTheBroadcastSafely)
{
    auto t = make("t");
    auto a = make("a");
    auto b = make("b");
    a->ListenTo(t.get());
    b->ListenTo(t.get());
    a->onHear = [&](TkRadio*) { t.reset(); };
    LogRadio* const transmitter = t.get();
    transmitter->Transmit();
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(a->connectionCount(), 0);
    EXPECT_EQ(b->connectionCount(), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("b<t")), 0);
}

// Broadcasts nest: the outer transmitter freed inside an inner broadcast ends only its
// own broadcast; the inner one goes on to its last listener.
TEST_F(RadioTest, AnOuterTransmitterFreedDuringAnInnerBroadcastEndsOnlyItsOwn)
{
    // Trace of the broadcast below. outer reaches relay, which makes inner transmit. freer, inside
    // that nested broadcast, frees outer. outer unlinks late and then relay, newest first, each
    // unlink logging outer then its partner. The outer broadcast ends, so late is never called,
    // while inner's broadcast continues to last.
    auto outer = make("outer");
    auto inner = make("inner");
    auto relay = make("relay");
    auto late = make("late");
    auto freer = make("freer");
    auto last = make("last");
    relay->ListenTo(outer.get());
    late->ListenTo(outer.get());
    freer->ListenTo(inner.get());
    last->ListenTo(inner.get());
    relay->onHear = [&](TkRadio*) { inner->Transmit(); };
    freer->onHear = [&](TkRadio*) { outer.reset(); };
    LogRadio* const transmitter = outer.get();
    transmitter->Transmit();
    EXPECT_EQ(outer, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"relay<outer", "freer<inner", "outer lost",
                                             "late lost", "outer lost", "relay lost",
                                             "last<inner"}));
    log.clear();
    inner->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"freer<inner", "last<inner"}));
}

// t and a listen to each other. Inside the broadcast, a's Transmit does not reach t because t is
// receive-blocked while transmitting, and t's second Transmit does nothing.
TEST_F(RadioTest, ATransmitterDoesNotHearItselfOrTransmitAgainDuringItsBroadcast)
{
    auto t = make("t");
    auto a = make("a");
    a->ListenTo(t.get());
    t->ListenTo(a.get());
    a->onHear = [&](TkRadio*) {
        a->Transmit(); // t is receiving-blocked while it transmits
        t->Transmit(); // does nothing
    };
    t->Transmit();
    EXPECT_EQ(log, (std::vector<std::string>{"a<t"}));
}

// a's exception leaves Transmit at once, so b is not called. The transmitter's blocks are released
// and its pending flag 0x2 is cleared to 0.
TEST_F(RadioTest, AReceiverThatThrowsEndsTheBroadcastAndRestoresTheCounters)
{
    auto t = make("t");
    auto a = make("a");
    auto b = make("b");
    a->ListenTo(t.get());
    b->ListenTo(t.get());
    t->setChange(0x2);
    a->onHear = [](TkRadio*) { throw std::runtime_error("receiver failed"); };
    EXPECT_THROW(t->Transmit(), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"a<t"}));
    EXPECT_FALSE(t->TransmitterIsBlocked());
    EXPECT_FALSE(t->ReceiverIsBlocked());
    EXPECT_EQ(t->ChangeFlags(), 0u);
}

// Under a TkReceiverErrors guard a receiver that raises ends no broadcast, nested ones
// included: every other receiver is called and the first error is kept for the guard's owner.
// One that frees the transmitter as it raises ends that broadcast only.
TEST_F(RadioTest, UnderAReceiverErrorsGuardEveryReceiverIsCalled)
{
    // Trace of the broadcast below. a hears t and makes inner transmit. c raises "nested", then a
    // raises "first". b frees t, which unlinks b and then a, newest first. b then raises "last".
    // Each error is caught by the guard. Only the earliest, "nested", is kept.
    auto t = make("t");
    auto inner = make("inner");
    auto a = make("a");
    auto b = make("b");
    auto c = make("c");
    a->ListenTo(t.get());
    b->ListenTo(t.get());
    c->ListenTo(inner.get());
    a->onHear = [&](TkRadio*) {
        inner->Transmit();
        throw std::runtime_error("first");
    };
    c->onHear = [](TkRadio*) { throw std::runtime_error("nested"); };
    b->onHear = [&](TkRadio*) {
        t.reset();
        throw std::runtime_error("last");
    };
    LogRadio* const transmitter = t.get();
    std::exception_ptr first;
    {
        const TkReceiverErrors errors;
        EXPECT_NO_THROW(transmitter->Transmit());
        first = errors.first();
    }
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a<t", "c<inner", "b<t", "t lost", "b lost", "t lost",
                                             "a lost"}));
    ASSERT_TRUE(first);
    try {
        std::rethrow_exception(first);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "nested");
    }
    // Without the guard a receiver's error ends the broadcast again.
    log.clear();
    // a is no longer linked to t, but c still listens to inner. With no guard, c's error now
    // reaches the caller, and inner is left unblocked.
    EXPECT_THROW(inner->Transmit(), std::runtime_error);
    EXPECT_FALSE(inner->TransmitterIsBlocked());
}

// A destructor is noexcept by default, so an exception escaping it would call std::terminate. The
// handler's throw during a.reset() must therefore be absorbed, while the link is still removed.
TEST_F(RadioTest, ADisconnectHandlerThatThrowsDuringDestructionIsContained)
{
    auto t = make("t");
    auto a = make("a");
    a->ListenTo(t.get());
    t->onLost = [](TkRadio*) { throw std::runtime_error("handler failed"); };
    a.reset(); // must not terminate
    EXPECT_EQ(t->connectionCount(), 0);
    // Outside a destructor the error reaches the caller, with both sides unlinked.
    auto b = make("b");
    b->ListenTo(t.get());
    // Called outside a destructor, the same throwing handler's error reaches the caller. Both
    // sides are already unlinked when it does.
    EXPECT_THROW(b->StopListeningTo(t.get()), std::runtime_error);
    EXPECT_FALSE(b->isConnectedTo(t.get()));
    EXPECT_FALSE(t->isConnectedTo(b.get()));
}

// Both cases check that a partner freed from inside t's disconnect handler does not log its own
// loss. It is also not touched after being freed.
TEST_F(RadioTest, ADisconnectHandlerMayFreeItsPartner)
{
    // The partner freed by the first side's handler is neither told nor touched.
    struct Case {
        const char* what;
        bool byDestruction; // the transmitter is freed rather than told to stop
    };
    for (const Case& c : {Case{"stop listening", false}, Case{"destruction", true}}) {
        SCOPED_TRACE(c.what);
        log.clear();
        auto t = make("t");
        auto a = make("a");
        auto b = make("b");
        a->ListenTo(t.get());
        b->ListenTo(t.get());
        t->onLost = [&](TkRadio* other) {
            if (other == a.get())
                a.reset();
        };
        if (c.byDestruction) {
            t.reset();
            // t's destructor also unlinked b. Stopping only a, in the other case, leaves b
            // subscribed.
            EXPECT_EQ(b->connectionCount(), 0);
        } else {
            t->StopListeningTo(a.get());
            EXPECT_EQ(t->connectionCount(), 1);
            EXPECT_TRUE(t->hasSubscriber(b.get()));
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("a lost")), 0);
    }
}

// Enough listeners to use the partner index and to compact the lists, and few
// enough to search them: order and the broadcast's snapshot hold either way.
TEST_F(RadioTest, ManyListenersKeepTheirOrderThroughRemovalsAndBroadcasts)
{
    // The sizes 7 and 200 give the small and large list cases described above. Keeping every third
    // index leaves (count + 2) / 3 listeners: 3 for 7, 67 for 200.
    for (const int count : {7, 200}) {
        SCOPED_TRACE(count);
        log.clear();
        auto t = make("t");
        std::vector<std::unique_ptr<LogRadio>> listeners;
        for (int i = 0; i < count; ++i) {
            listeners.push_back(make(std::to_string(i).c_str()));
            listeners.back()->ListenTo(t.get());
        }
        // Every listener but each third one leaves, the front ones first.
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 0)
                expected.push_back(std::to_string(i) + "<t");
            else
                listeners[i].reset();
        }
        EXPECT_EQ(t->connectionCount(), (count + 2) / 3);
        // During the broadcast the first listener frees the last, drops the second and
        // brings a newcomer: the newcomer waits for the next broadcast.
        auto newcomer = make("new");
        LogRadio* const first = listeners[0].get();
        LogRadio* const second = listeners[3].get();
        // This is the highest multiple of 3 below count, the last listener still linked: 6 for 7,
        // and 199 / 3 * 3 = 198 for 200.
        const std::size_t last = std::size_t(count - 1) / 3 * 3;
        first->onHear = [&](TkRadio*) {
            listeners[last].reset();
            second->StopListeningTo(t.get());
            newcomer->ListenTo(t.get());
        };
        // Listener 3 is dropped and the last one is freed during the broadcast, so both leave the
        // expected order. The newcomer is not added until the next broadcast.
        expected.erase(std::find(expected.begin(), expected.end(), "3<t"));
        expected.pop_back();
        log.clear();
        t->Transmit();
        // Loss entries from the frees and drops would interleave with the receptions, so they are
        // removed before comparing.
        log.erase(std::remove_if(log.begin(), log.end(),
                                 [](const std::string& e) { return e.find(" lost") != e.npos; }),
                  log.end());
        EXPECT_EQ(log, expected);
        first->onHear = nullptr;
        log.clear();
        t->Transmit();
        expected.push_back("new<t");
        EXPECT_EQ(log, expected);
        EXPECT_TRUE(t->isConnectedTo(newcomer.get()));
        EXPECT_FALSE(t->isConnectedTo(second));
        EXPECT_FALSE(t->hasSubscriber(second));
        // The transmitter leaves its partners newest first.
        log.clear();
        // The transmitter's destructor unlinks its newest partner first. The log starts "t lost",
        // then "new lost".
        t.reset();
        EXPECT_EQ(log.front(), "t lost");
        EXPECT_EQ(log.at(1), "new lost");
        EXPECT_EQ(newcomer->connectionCount(), 0);
    }
}

// The test expects a serial that is nonzero and stable while the radio lives. kFindRadio finds the
// radio by it, and finds nothing once the radio is freed. The next radio gets a different serial.
TEST_F(RadioTest, SerialsNameLiveRadiosOnly)
{
    auto a = make("a");
    const quint64 serial = a->serial();
    EXPECT_NE(serial, 0u);
    EXPECT_EQ(a->serial(), serial);
    EXPECT_EQ(kFindRadio(serial), a.get());
    a.reset();
    EXPECT_EQ(kFindRadio(serial), nullptr);
    auto b = make("b");
    EXPECT_NE(b->serial(), serial);
}

} // namespace
