// The handler type of a radio's events: kept in place or on the heap, replaced and
// released like a std::function.
#include "core/tk_radio.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

int gCalls = 0;
void countCall(TkRadio*)
{
    ++gCalls;
}

// Handlers of every kind reach the radio they are given: one kept in place (one
// pointer captured), a large one kept on the heap, a plain function and a std::function.
TEST(RadioEvent, CallsHandlersOfEveryKind)
{
    TkRadio sender;
    TkRadio* heard = nullptr;
    const std::string large(100, 'x');
    std::size_t largeSize = 0;
    gCalls = 0;

    TkRadioEvent event;
    EXPECT_FALSE(event);
    event = [&heard](TkRadio* r) { heard = r; };
    ASSERT_TRUE(event);
    event(&sender);
    EXPECT_EQ(heard, &sender);

    event = [&largeSize, large, copy = large](TkRadio*) { largeSize = large.size() + copy.size(); };
    event(&sender);
    EXPECT_EQ(largeSize, 200u);

    event = &countCall;
    event(&sender);
    EXPECT_EQ(gCalls, 1);

    event = std::function<void(TkRadio*)>([](TkRadio*) { ++gCalls; });
    event(&sender);
    EXPECT_EQ(gCalls, 2);
}

// Replacing or clearing a handler frees what it held, as does the event's end; an empty
// std::function or a null function pointer leaves no handler.
TEST(RadioEvent, ReleasesWhatItsHandlerHeld)
{
    auto held = std::make_shared<int>(7);
    {
        TkRadioEvent event;
        event = [held](TkRadio*) {};
        EXPECT_EQ(held.use_count(), 2);
        event = [](TkRadio*) {};
        EXPECT_EQ(held.use_count(), 1);
        event = [held](TkRadio*) {};
        event = nullptr;
        EXPECT_EQ(held.use_count(), 1);
        EXPECT_FALSE(event);
        event = [held](TkRadio*) {};
        event = std::function<void(TkRadio*)>();
        EXPECT_FALSE(event);
        EXPECT_EQ(held.use_count(), 1);
        event = [held](TkRadio*) {};
        void (*none)(TkRadio*) = nullptr;
        event = none;
        EXPECT_FALSE(event);
        event = [held](TkRadio*) {};
    }
    EXPECT_EQ(held.use_count(), 1);
}

// The radio's own events: OnReceive hears broadcasts, OnDisconnect the end of a link, and a
// handler's exception reaches the transmitter's caller.
TEST(RadioEvent, DrivesTheRadiosOwnEvents)
{
    TkRadio transmitter;
    TkRadio listener;
    int heard = 0;
    TkRadio* lost = nullptr;
    listener.OnReceive = [&heard](TkRadio*) { ++heard; };
    listener.OnDisconnect = [&lost](TkRadio* r) { lost = r; };
    listener.ListenTo(&transmitter);
    transmitter.Transmit();
    EXPECT_EQ(heard, 1);

    listener.OnReceive = [](TkRadio*) { throw std::runtime_error("refused"); };
    EXPECT_THROW(transmitter.Transmit(), std::runtime_error);
    EXPECT_FALSE(transmitter.TransmitterIsBlocked());

    listener.StopListeningTo(&transmitter);
    EXPECT_EQ(lost, &transmitter);
}

} // namespace
