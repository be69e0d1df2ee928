#include "core/tk_radio.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <mutex>
#include <cstdint>
#include <unordered_map>

namespace {

std::atomic<quint64> gNextSerial{1}; // 0 is no radio's serial

// Serial to radio, for drag and drop and other places that must name a radio
// without holding its address.
struct Registry {
    std::mutex mutex;
    std::unordered_map<quint64, TkRadio*> radios;
};

Registry& registry()
{
    static Registry* instance = new Registry; // outlives every static radio
    return *instance;
}

// Makes aGuard, which lives on the stack, the innermost of its kind on this thread (aInnermost);
// the guard's destructor takes it back before it goes.
template <typename T> void makeInnermost(T*& aInnermost, T* aGuard)
{
// GCC cannot see that the destructor takes the guard back.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    aInnermost = aGuard;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

// The process-wide counter may change from any thread: it takes locked instructions.
void incrementShared(std::atomic<int>& counter)
{
    counter.fetch_add(1);
}

// Decrements without ever going below zero; an unbalanced unblock is reported.
void decrementShared(std::atomic<int>& counter, const char* what)
{
    int value = counter.load();
    while (true) {
        if (value <= 0) {
            qCritical("Unbalanced %s: block counter is already zero", what);
            return;
        }
        if (counter.compare_exchange_weak(value, value - 1))
            return;
    }
}

// A radio's own counters change only on the thread that uses the radio (no radio is
// used from two threads at once): a plain load and store, which another thread still
// reads whole, in place of a locked read-modify-write on every change of every object.
void incrementOwn(std::atomic<int>& counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void decrementOwn(std::atomic<int>& counter, const char* what)
{
    const int value = counter.load(std::memory_order_relaxed);
    if (value <= 0) {
        qCritical("Unbalanced %s: block counter is already zero", what);
        return;
    }
    counter.store(value - 1, std::memory_order_relaxed);
}

// Radios with at most this many partners find them by a linear search of their
// short lists; beyond it they keep an index.
constexpr std::size_t kIndexFrom = 8;
// Holes are closed once they outnumber the links and are more than a few.
constexpr std::size_t kFewHoles = 8;
// How far ahead of its receive a broadcast asks for a listener's memory.
constexpr std::size_t kReceiveAhead = 4;

} // namespace

// Partner address to its places in the two lists: an open-addressing table with
// linear probing, at most half full, that closes the gap a removal leaves by moving
// later entries of the same run back (so it needs no markers of removed entries).
struct TkRadio::LinkIndex {
    // Places are stored in 32 bits (kNone32 for none): the table stays small enough
    // to be quick for tens of thousands of partners.
    static constexpr std::uint32_t kNone32 = ~std::uint32_t(0);
    struct Places {
        const TkRadio* partner; // nullptr: a free slot
        std::uint32_t connected;
        std::uint32_t subscribed; // kNone32 when the partner does not listen

        std::size_t connectedPlace() const { return connected; }
        std::size_t subscribedPlace() const
        {
            return subscribed == kNone32 ? kNoPlace : std::size_t(subscribed);
        }
        void setConnected(std::size_t aPlace) { connected = static_cast<std::uint32_t>(aPlace); }
        void setSubscribed(std::size_t aPlace)
        {
            subscribed = aPlace == kNoPlace ? kNone32 : static_cast<std::uint32_t>(aPlace);
        }
    };

    std::vector<Places> slots = std::vector<Places>(16, Places{nullptr, 0, 0});
    std::size_t used = 0;

    std::size_t home(const TkRadio* aPartner) const
    {
        auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(aPartner));
        v ^= v >> 33;
        v *= 0xff51afd7ed558ccdULL;
        v ^= v >> 33;
        return static_cast<std::size_t>(v) & (slots.size() - 1);
    }

    Places* find(const TkRadio* aPartner)
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = home(aPartner);; i = (i + 1) & mask) {
            if (slots[i].partner == aPartner)
                return &slots[i];
            if (!slots[i].partner)
                return nullptr;
        }
    }

    // Adds aPartner with the connection place aConnected unless it is there already;
    // true when it was added.
    bool add(const TkRadio* aPartner, std::size_t aConnected)
    {
        if ((used + 1) * 2 > slots.size())
            grow();
        const std::size_t mask = slots.size() - 1;
        std::size_t i = home(aPartner);
        for (; slots[i].partner; i = (i + 1) & mask)
            if (slots[i].partner == aPartner)
                return false;
        slots[i] = Places{aPartner, static_cast<std::uint32_t>(aConnected), kNone32};
        ++used;
        return true;
    }

    void erase(Places* aPlaces)
    {
        const std::size_t mask = slots.size() - 1;
        std::size_t gap = static_cast<std::size_t>(aPlaces - slots.data());
        for (std::size_t next = (gap + 1) & mask; slots[next].partner; next = (next + 1) & mask) {
            const std::size_t want = home(slots[next].partner);
            // The entry at next may fill the gap unless its home lies in (gap, next].
            const bool stays = gap < next ? (want > gap && want <= next)
                                          : (want > gap || want <= next);
            if (!stays) {
                slots[gap] = slots[next];
                gap = next;
            }
        }
        slots[gap].partner = nullptr;
        --used;
    }

    void grow()
    {
        std::vector<Places> old(slots.size() * 2, Places{nullptr, 0, 0});
        old.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (const Places& p : old) {
            if (!p.partner)
                continue;
            std::size_t i = home(p.partner);
            while (slots[i].partner)
                i = (i + 1) & mask;
            slots[i] = p;
        }
    }
};

// One running operation (a broadcast, a disconnect) on one radio. The watches of a
// thread form a stack, innermost first: operations on radios nest in call order, and
// a radio is used by one thread at a time. A radio that is destroyed marks every watch
// on it, so the operations that called out to handlers touch it no more.
struct TkRadio::Watch {
    const TkRadio* radio;
    Watch* outer;
    bool destroyed = false;
};

thread_local TkRadio::Watch* TkRadio::tWatches = nullptr;

// Watches a radio for the guard's lifetime.
class TkRadio::WatchGuard {
public:
    explicit WatchGuard(const TkRadio& radio) : fWatch{&radio, tWatches}
    {
        makeInnermost(tWatches, &fWatch);
    }
    ~WatchGuard() { tWatches = fWatch.outer; }
    WatchGuard(const WatchGuard&) = delete;
    WatchGuard& operator=(const WatchGuard&) = delete;
    bool destroyed() const { return fWatch.destroyed; }

private:
    Watch fWatch;
};

TkRadio::TkRadio() = default;

quint64 TkRadio::serial() const
{
    quint64 serial = fSerial.load(std::memory_order_acquire);
    if (serial == 0) {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        serial = fSerial.load(std::memory_order_relaxed);
        if (serial == 0) {
            serial = gNextSerial.fetch_add(1, std::memory_order_relaxed);
            reg.radios.emplace(serial, const_cast<TkRadio*>(this));
            fSerial.store(serial, std::memory_order_release);
        }
    }
    return serial;
}

thread_local TkFreedRadios* TkFreedRadios::tInnermost = nullptr;

TkFreedRadios::TkFreedRadios() : fOuter(tInnermost)
{
    makeInnermost(tInnermost, this);
}

TkFreedRadios::~TkFreedRadios()
{
    tInnermost = fOuter;
}

thread_local TkReceiverErrors* TkReceiverErrors::tInnermost = nullptr;

TkReceiverErrors::TkReceiverErrors() : fOuter(tInnermost)
{
    makeInnermost(tInnermost, this);
}

TkReceiverErrors::~TkReceiverErrors()
{
    tInnermost = fOuter;
}

TkRadio::~TkRadio()
{
    for (Watch* w = tWatches; w; w = w->outer)
        if (w->radio == this)
            w->destroyed = true;
    for (TkFreedRadios* log = TkFreedRadios::tInnermost; log; log = log->fOuter)
        log->fFreed.insert(this);
    unlinkAll();
    const quint64 serial = fSerial.load(std::memory_order_acquire);
    if (serial != 0) {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        reg.radios.erase(serial);
    }
}

TkRadio* kFindRadio(quint64 serial)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.radios.find(serial);
    return it == reg.radios.end() ? nullptr : it->second;
}

int TkRadio::blockAllCount()
{
    return sBlockAllCount.load();
}

void TkRadio::Slots::grow()
{
    const std::uint32_t capacity = fCapacity * 2;
    auto* places = new TkRadio*[capacity];
    std::copy(begin(), end(), places);
    if (fCapacity > 1)
        delete[] fMany;
    fMany = places;
    fCapacity = capacity;
}

std::size_t TkRadio::LinkList::placeAtEnds(const TkRadio* aRadio) const
{
    if (first < items.size() && items[first] == aRadio)
        return first;
    if (!items.empty() && items.back() == aRadio)
        return items.size() - 1;
    return kNoPlace;
}

std::size_t TkRadio::LinkList::search(const TkRadio* aRadio) const
{
    const auto from = items.begin() + static_cast<std::ptrdiff_t>(first);
    const auto it = std::find(from, items.end(), aRadio);
    return it == items.end() ? kNoPlace : std::size_t(it - items.begin());
}

void TkRadio::LinkList::clear(std::size_t aPlace)
{
    items[aPlace] = nullptr;
    ++holes;
    while (first < items.size() && !items[first])
        ++first;
}

// A radio with many partners finds the ones that are not at an end of its lists through
// the index, which it builds here when it has none.
bool TkRadio::useIndex() const
{
    if (!fIndex && fConnected.count() > kIndexFrom) {
        auto index = std::make_unique<LinkIndex>();
        for (std::size_t i = fConnected.first; i < fConnected.items.size(); ++i)
            if (fConnected.items[i])
                index->add(fConnected.items[i], i);
        for (std::size_t i = fSubscribed.first; i < fSubscribed.items.size(); ++i)
            if (fSubscribed.items[i])
                index->find(fSubscribed.items[i])->setSubscribed(i);
        fIndex = std::move(index);
    }
    return fIndex != nullptr;
}

std::size_t TkRadio::connectedPlace(const TkRadio* aRadio) const
{
    if (!aRadio)
        return kNoPlace;
    const std::size_t atEnds = fConnected.placeAtEnds(aRadio);
    if (atEnds != kNoPlace)
        return atEnds;
    if (useIndex()) {
        const LinkIndex::Places* places = fIndex->find(aRadio);
        return places ? places->connectedPlace() : kNoPlace;
    }
    return fConnected.search(aRadio);
}

std::size_t TkRadio::subscribedPlace(const TkRadio* aRadio) const
{
    if (!aRadio)
        return kNoPlace;
    const std::size_t atEnds = fSubscribed.placeAtEnds(aRadio);
    if (atEnds != kNoPlace)
        return atEnds;
    if (useIndex()) {
        const LinkIndex::Places* places = fIndex->find(aRadio);
        return places ? places->subscribedPlace() : kNoPlace;
    }
    return fSubscribed.search(aRadio);
}

bool TkRadio::isConnectedTo(const TkRadio* aRadio) const
{
    return connectedPlace(aRadio) != kNoPlace;
}

bool TkRadio::hasSubscriber(const TkRadio* aRadio) const
{
    return subscribedPlace(aRadio) != kNoPlace;
}

void TkRadio::ListenTo(TkRadio* aRadio)
{
    if (!aRadio)
        return;
    // A connection joins both sides: the side with fewer partners tells whether it is
    // there already.
    const bool connected = fConnected.count() <= aRadio->fConnected.count()
                               ? connectedPlace(aRadio) != kNoPlace
                               : aRadio->connectedPlace(this) != kNoPlace;
    if (!connected) {
        addConnection(aRadio);
        if (aRadio != this)
            aRadio->addConnection(this);
        aRadio->addSubscriber(this);
    } else if (aRadio->subscribedPlace(this) == kNoPlace) {
        aRadio->addSubscriber(this);
    }
}

void TkRadio::addConnection(TkRadio* aRadio)
{
    fConnected.items.push_back(aRadio);
    if (fIndex)
        fIndex->add(aRadio, fConnected.items.size() - 1);
}

// Called on the transmitter, which is connected to aRadio already.
void TkRadio::addSubscriber(TkRadio* aRadio)
{
    fSubscribed.items.push_back(aRadio);
    if (fIndex) {
        LinkIndex::Places* places = fIndex->find(aRadio);
        Q_ASSERT(places);
        if (places)
            places->setSubscribed(fSubscribed.items.size() - 1);
    }
}

// Removes the connection with aRadio and aRadio's subscription on this side. False
// when the two were not connected. aRadio is not dereferenced.
bool TkRadio::detach(const TkRadio* aRadio)
{
    const std::size_t connected = connectedPlace(aRadio);
    if (connected == kNoPlace)
        return false;
    const std::size_t subscribed = subscribedPlace(aRadio);
    if (fIndex)
        fIndex->erase(fIndex->find(aRadio));
    fConnected.clear(connected);
    tidyConnected();
    if (subscribed != kNoPlace) {
        fSubscribed.clear(subscribed);
        if (!fBroadcasting)
            tidySubscribed();
    }
    return true;
}

namespace {

// Drops the holes at the end of a list, and closes every hole once they outnumber
// the links; true when places moved.
template <typename List> bool tidy(List& list, std::uint32_t& holes, std::uint32_t& first)
{
    while (!list.empty() && !list.back()) {
        list.pop_back();
        --holes;
    }
    first = static_cast<std::uint32_t>(std::min<std::size_t>(first, list.size()));
    if (holes <= kFewHoles || holes * 2 <= list.size())
        return false;
    const auto kept = std::remove(list.begin(), list.end(), nullptr);
    list.shrink(static_cast<std::size_t>(kept - list.begin()));
    holes = 0;
    first = 0;
    return true;
}

} // namespace

// Places moved: the index is dropped in one go, rather than mended link by link, and
// built again when a look-up needs it.
void TkRadio::tidyConnected()
{
    if (tidy(fConnected.items, fConnected.holes, fConnected.first))
        fIndex.reset();
}

void TkRadio::tidySubscribed()
{
    if (tidy(fSubscribed.items, fSubscribed.holes, fSubscribed.first))
        fIndex.reset();
}

void TkRadio::StopListeningTo(TkRadio* aRadio)
{
    if (!aRadio)
        return;
    unlink(aRadio, false);
}

// Ends the connection in both directions first, so that no link dangles whatever a
// handler does, then tells this side and the other side, in that order. A handler
// may free the other side: it is then not told (nor touched). A handler's exception
// is raised after both sides were told (or only reported, from a destructor).
void TkRadio::unlink(TkRadio* aRadio, bool reportOnly)
{
    if (!detach(aRadio))
        return;
    aRadio->detach(this);

    WatchGuard partner(*aRadio);
    std::exception_ptr failure;
    try {
        doDisconnect(aRadio);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!partner.destroyed()) {
        try {
            aRadio->doDisconnect(this);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (!failure)
        return;
    if (!reportOnly)
        std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        qCritical("Disconnect handler failed during destruction: %s", e.what());
    } catch (...) {
        qCritical("Disconnect handler failed during destruction");
    }
}

void TkRadio::StopListeningToAll() noexcept
{
    // Runs in destructors: a disconnect handler that throws is reported, never raised.
    // A partner's handler may free this radio; the loop then ends.
    // Links leave from the end of the lists, where they are found without the index:
    // it goes in one go.
    WatchGuard self(*this);
    fIndex.reset();
    while (!self.destroyed() && !fConnected.items.empty())
        unlink(fConnected.items.back(), true);
}

// The last place is never a hole, so the last connection is the newest one.
void TkRadio::unlinkAll() noexcept
{
    fIndex.reset();
    while (!fConnected.items.empty())
        unlink(fConnected.items.back(), true);
}

void TkRadio::Transmit()
{
    if (TransmitterIsBlocked())
        return;
    const std::size_t count = fSubscribed.items.size();
    if (count == fSubscribed.holes) {
        // Nobody to tell: the broadcast below would only clear the flags.
        fChangeFlags = 0;
        return;
    }
    BlockReception();
    BlockTransmission();
    WatchGuard self(*this);
    fBroadcasting = true;

    const auto finish = [this]() {
        fBroadcasting = false;
        tidySubscribed();
        UnblockReception();
        UnblockTransmission();
        fChangeFlags = 0;
    };

    // Walks the places the list had when the broadcast began: a listener that left
    // meanwhile is a hole, one that joined lies beyond them. Each place is read again
    // after every call, as a receiver may grow the list. The start of a listener a few
    // places ahead is asked from memory meanwhile (its type and block counters): with
    // thousands of listeners they are not in the processor's caches, and the loads of
    // several listeners then overlap.
    //
    // A receiver that raises ends the broadcast, unless a TkReceiverErrors guard lives: the
    // error is then kept there and the broadcast goes on with the next receiver.
    std::size_t i = 0;
    for (;;) {
        try {
            for (; i < count; ++i) {
                if (i + kReceiveAhead < count)
                    __builtin_prefetch(fSubscribed.items[i + kReceiveAhead]);
                TkRadio* const receiver = fSubscribed.items[i];
                if (!receiver)
                    continue;
                if (!receiver->ReceiverIsBlocked())
                    receiver->doReceive(this);
                if (self.destroyed())
                    return;
            }
            break;
        } catch (...) {
            TkReceiverErrors* const errors = TkReceiverErrors::tInnermost;
            if (!errors) {
                if (!self.destroyed())
                    finish();
                throw;
            }
            if (!errors->fFirst)
                errors->fFirst = std::current_exception();
            // A transmitter that is gone has nobody left to tell.
            if (self.destroyed())
                return;
            ++i;
        }
    }
    finish();
}

void TkRadio::Receive(TkRadio* sender)
{
    if (sender && !ReceiverIsBlocked())
        doReceive(sender);
}

void TkRadio::doReceive(TkRadio* sender)
{
    if (OnReceive)
        OnReceive(sender);
}

void TkRadio::doDisconnect(TkRadio* aRadio)
{
    if (OnDisconnect)
        OnDisconnect(aRadio);
}

void TkRadio::BlockTransmission()
{
    incrementOwn(fTransmitBlockCount);
}

void TkRadio::UnblockTransmission()
{
    decrementOwn(fTransmitBlockCount, "UnblockTransmission");
}

void TkRadio::BlockReception()
{
    incrementOwn(fReceiveBlockCount);
}

void TkRadio::UnblockReception()
{
    decrementOwn(fReceiveBlockCount, "UnblockReception");
}

void TkRadio::BlockAll()
{
    incrementShared(sBlockAllCount);
}

void TkRadio::UnblockAll()
{
    decrementShared(sBlockAllCount, "UnblockAll");
}
