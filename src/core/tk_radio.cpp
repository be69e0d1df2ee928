#include "core/tk_radio.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <mutex>
#include <cstdint>
#include <unordered_map>

namespace {

std::atomic<int> gBlockAllCount{0};
std::atomic<quint64> gNextSerial{1};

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

void incrementCounter(std::atomic<int>& counter)
{
    counter.fetch_add(1);
}

// Decrements without ever going below zero; an unbalanced unblock is reported.
void decrementCounter(std::atomic<int>& counter, const char* what)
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

// Radios with at most this many partners find them by a linear search of their
// short lists; beyond it they keep an index.
constexpr std::size_t kIndexFrom = 8;
// Holes are closed once they outnumber the links and are more than a few.
constexpr std::size_t kFewHoles = 8;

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

struct TkRadio::Watch {
    bool destroyed = false;
    Watch* outer = nullptr;
};

// Registers a watch on a radio for the guard's lifetime. Guards nest in call order,
// so the innermost is always the radio's fWatch; a destroyed radio is not touched.
class TkRadio::WatchGuard {
public:
    explicit WatchGuard(TkRadio& radio) : fRadio(radio)
    {
        fWatch.outer = radio.fWatch;
// GCC cannot see that the destructor takes the watch back before it goes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        radio.fWatch = &fWatch;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    ~WatchGuard()
    {
        if (!fWatch.destroyed)
            fRadio.fWatch = fWatch.outer;
    }
    WatchGuard(const WatchGuard&) = delete;
    WatchGuard& operator=(const WatchGuard&) = delete;
    bool destroyed() const { return fWatch.destroyed; }

private:
    TkRadio& fRadio;
    Watch fWatch;
};

TkRadio::TkRadio() : fSerial(gNextSerial.fetch_add(1)) {}

quint64 TkRadio::serial() const
{
    if (!fPublished.load(std::memory_order_acquire)) {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        if (!fPublished.load(std::memory_order_relaxed)) {
            reg.radios.emplace(fSerial, const_cast<TkRadio*>(this));
            fPublished.store(true, std::memory_order_release);
        }
    }
    return fSerial;
}

TkRadio::~TkRadio()
{
    for (Watch* w = fWatch; w; w = w->outer)
        w->destroyed = true;
    fWatch = nullptr;
    unlinkAll();
    if (fPublished.load(std::memory_order_acquire)) {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        reg.radios.erase(fSerial);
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
    return gBlockAllCount.load();
}

std::size_t TkRadio::connectedPlace(const TkRadio* aRadio) const
{
    if (!aRadio)
        return kNoPlace;
    if (fIndex) {
        const LinkIndex::Places* places = fIndex->find(aRadio);
        return places ? places->connectedPlace() : kNoPlace;
    }
    const auto it = std::find(fConnected.begin(), fConnected.end(), aRadio);
    return it == fConnected.end() ? kNoPlace : std::size_t(it - fConnected.begin());
}

std::size_t TkRadio::subscribedPlace(const TkRadio* aRadio) const
{
    if (!aRadio)
        return kNoPlace;
    if (fIndex) {
        const LinkIndex::Places* places = fIndex->find(aRadio);
        return places ? places->subscribedPlace() : kNoPlace;
    }
    const auto it = std::find(fSubscribed.begin(), fSubscribed.end(), aRadio);
    return it == fSubscribed.end() ? kNoPlace : std::size_t(it - fSubscribed.begin());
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
    registerConnection(aRadio);
    aRadio->addToTransmitList(this);
}

void TkRadio::registerConnection(TkRadio* aRadio)
{
    if (fIndex) {
        if (!fIndex->add(aRadio, fConnected.size()))
            return;
        fConnected.push_back(aRadio);
    } else {
        if (std::find(fConnected.begin(), fConnected.end(), aRadio) != fConnected.end())
            return;
        fConnected.push_back(aRadio);
        if (fConnected.size() - fConnectedHoles > kIndexFrom)
            buildIndex();
    }
    aRadio->registerConnection(this);
}

// Called on the transmitter, which is connected to aRadio already.
void TkRadio::addToTransmitList(TkRadio* aRadio)
{
    if (fIndex) {
        LinkIndex::Places* places = fIndex->find(aRadio);
        Q_ASSERT(places);
        if (!places || places->subscribedPlace() != kNoPlace)
            return;
        fSubscribed.push_back(aRadio);
        places->setSubscribed(fSubscribed.size() - 1);
        return;
    }
    if (std::find(fSubscribed.begin(), fSubscribed.end(), aRadio) == fSubscribed.end())
        fSubscribed.push_back(aRadio);
}

void TkRadio::buildIndex()
{
    auto index = std::make_unique<LinkIndex>();
    for (std::size_t i = 0; i < fConnected.size(); ++i)
        if (fConnected[i])
            index->add(fConnected[i], i);
    for (std::size_t i = 0; i < fSubscribed.size(); ++i)
        if (fSubscribed[i])
            index->find(fSubscribed[i])->setSubscribed(i);
    fIndex = std::move(index);
}

// Removes the connection with aRadio and aRadio's subscription on this side. False
// when the two were not connected. aRadio is not dereferenced.
bool TkRadio::detach(const TkRadio* aRadio)
{
    std::size_t connected = kNoPlace;
    std::size_t subscribed = kNoPlace;
    if (fIndex) {
        LinkIndex::Places* places = fIndex->find(aRadio);
        if (!places)
            return false;
        connected = places->connectedPlace();
        subscribed = places->subscribedPlace();
        fIndex->erase(places);
    } else {
        connected = connectedPlace(aRadio);
        if (connected == kNoPlace)
            return false;
        subscribed = subscribedPlace(aRadio);
    }
    fConnected[connected] = nullptr;
    ++fConnectedHoles;
    tidyConnected();
    if (subscribed != kNoPlace) {
        fSubscribed[subscribed] = nullptr;
        ++fSubscribedHoles;
        if (!fBroadcasting)
            tidySubscribed();
    }
    return true;
}

namespace {

// Drops the holes at the end of a list, and closes every hole once they outnumber
// the links; calls moved(radio, newPlace) for each link that moved.
template <typename Moved>
void tidy(std::vector<TkRadio*>& list, std::size_t& holes, Moved moved)
{
    while (!list.empty() && !list.back()) {
        list.pop_back();
        --holes;
    }
    if (holes <= kFewHoles || holes * 2 <= list.size())
        return;
    std::size_t to = 0;
    for (std::size_t from = 0; from < list.size(); ++from) {
        TkRadio* const radio = list[from];
        if (!radio)
            continue;
        if (to != from) {
            list[to] = radio;
            moved(radio, to);
        }
        ++to;
    }
    list.resize(to);
    holes = 0;
}

} // namespace

void TkRadio::tidyConnected()
{
    tidy(fConnected, fConnectedHoles, [this](TkRadio* radio, std::size_t place) {
        if (fIndex)
            fIndex->find(radio)->setConnected(place);
    });
}

void TkRadio::tidySubscribed()
{
    tidy(fSubscribed, fSubscribedHoles, [this](TkRadio* radio, std::size_t place) {
        if (fIndex)
            fIndex->find(radio)->setSubscribed(place);
    });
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
    WatchGuard self(*this);
    while (!self.destroyed() && !fConnected.empty())
        unlink(fConnected.back(), true);
}

// The last place is never a hole, so the last connection is the newest one.
void TkRadio::unlinkAll() noexcept
{
    while (!fConnected.empty())
        unlink(fConnected.back(), true);
}

void TkRadio::Transmit()
{
    if (TransmitterIsBlocked())
        return;
    const std::size_t count = fSubscribed.size();
    if (count == fSubscribedHoles) {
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
    // after every call, as a receiver may grow the list.
    try {
        for (std::size_t i = 0; i < count; ++i) {
            TkRadio* const receiver = fSubscribed[i];
            if (!receiver)
                continue;
            receiver->Receive(this);
            if (self.destroyed())
                return;
        }
    } catch (...) {
        if (!self.destroyed())
            finish();
        throw;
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
    incrementCounter(fTransmitBlockCount);
}

void TkRadio::UnblockTransmission()
{
    decrementCounter(fTransmitBlockCount, "UnblockTransmission");
}

void TkRadio::BlockReception()
{
    incrementCounter(fReceiveBlockCount);
}

void TkRadio::UnblockReception()
{
    decrementCounter(fReceiveBlockCount, "UnblockReception");
}

void TkRadio::BlockAll()
{
    incrementCounter(gBlockAllCount);
}

void TkRadio::UnblockAll()
{
    decrementCounter(gBlockAllCount, "UnblockAll");
}

bool TkRadio::TransmitterIsBlocked() const
{
    return gBlockAllCount.load() > 0 || fTransmitBlockCount.load() > 0;
}

bool TkRadio::ReceiverIsBlocked() const
{
    return gBlockAllCount.load() > 0 || fReceiveBlockCount.load() > 0;
}
