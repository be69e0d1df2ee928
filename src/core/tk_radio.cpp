#include "core/tk_radio.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <mutex>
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

} // namespace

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
    if (fDestroyedFlag)
        *fDestroyedFlag = true;
    StopListeningToAll();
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

bool TkRadio::isConnectedTo(const TkRadio* aRadio) const
{
    return std::any_of(fConnected.begin(), fConnected.end(),
                       [aRadio](const Link& l) { return l.radio == aRadio; });
}

bool TkRadio::hasSubscriber(const TkRadio* aRadio) const
{
    return std::any_of(fSubscribed.begin(), fSubscribed.end(),
                       [aRadio](const Link& l) { return l.radio == aRadio; });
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
    const Link link{aRadio, aRadio->fSerial};
    if (std::find(fConnected.begin(), fConnected.end(), link) != fConnected.end())
        return;
    fConnected.push_back(link);
    aRadio->registerConnection(this);
}

void TkRadio::addToTransmitList(TkRadio* aRadio)
{
    const Link link{aRadio, aRadio->fSerial};
    if (std::find(fSubscribed.begin(), fSubscribed.end(), link) == fSubscribed.end())
        fSubscribed.push_back(link);
}

bool TkRadio::removeConnection(const Link& link)
{
    const auto it = std::find(fConnected.begin(), fConnected.end(), link);
    if (it == fConnected.end())
        return false;
    fConnected.erase(it);
    return true;
}

void TkRadio::removeSubscriber(const Link& link)
{
    const auto it = std::find(fSubscribed.begin(), fSubscribed.end(), link);
    if (it != fSubscribed.end())
        fSubscribed.erase(it);
}

void TkRadio::StopListeningTo(TkRadio* aRadio)
{
    if (!aRadio)
        return;
    unlink(aRadio, false);
}

// Ends the connection in both directions first, so that no link dangles whatever a
// handler does, then tells this side and the other side, in that order. A handler's
// exception is raised after both sides were told (or only reported, from a destructor).
void TkRadio::unlink(TkRadio* aRadio, bool reportOnly)
{
    const auto it = std::find_if(fConnected.begin(), fConnected.end(),
                                 [aRadio](const Link& l) { return l.radio == aRadio; });
    if (it == fConnected.end())
        return;
    const Link other = *it;
    const Link self{this, fSerial};
    fConnected.erase(it);
    removeSubscriber(other);
    aRadio->removeConnection(self);
    aRadio->removeSubscriber(self);

    std::exception_ptr failure;
    try {
        doDisconnect(aRadio);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        aRadio->doDisconnect(this);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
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
    while (!fConnected.empty())
        unlink(fConnected.back().radio, true);
}

void TkRadio::Transmit()
{
    if (TransmitterIsBlocked())
        return;
    if (fSubscribed.empty()) {
        // Nobody to tell: the broadcast below would only clear the flags.
        fChangeFlags = 0;
        return;
    }
    BlockReception();
    BlockTransmission();

    bool destroyed = false;
    bool* const outerFlag = fDestroyedFlag;
    fDestroyedFlag = &destroyed;

    // The snapshot is moved out of the radio, so the broadcast survives the radio's
    // destruction by one of its receivers; its capacity is reused on the next call.
    std::vector<Link> snapshot;
    snapshot.swap(fTransmitList);
    snapshot.assign(fSubscribed.begin(), fSubscribed.end());

    const auto finish = [&]() {
        if (destroyed)
            return;
        fDestroyedFlag = outerFlag;
        snapshot.clear();
        fTransmitList.swap(snapshot);
        UnblockReception();
        UnblockTransmission();
        fChangeFlags = 0;
    };

    try {
        for (const Link& link : snapshot) {
            if (std::find(fSubscribed.begin(), fSubscribed.end(), link) == fSubscribed.end())
                continue;
            link.radio->Receive(this);
            if (destroyed)
                return;
        }
    } catch (...) {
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
