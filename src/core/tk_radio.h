#pragma once
// The observer base. Radios are connected in pairs; a radio that listens to
// another is told, synchronously, whenever the other transmits. There is no
// payload: a receiver reads what it needs from the sender.
//
// The change idiom: block the object's transmission, change it, unblock (also on
// failure), then Transmit once. TransmitBlock and BlockTransmit do exactly that.
//
// Every radio has a serial that is never reused in the process, so a radio freed
// during a broadcast is never confused with another created at the same address,
// and drag and drop can name a radio by serial (kFindRadio). A radio enters the
// serial registry only when its serial is first asked for, so the many radios of a
// loaded file cost no registry entry.
//
// A descendant whose doDisconnect must run for its own destruction calls
// StopListeningToAll() in its own destructor: by the time ~TkRadio runs, the
// descendant's overrides are gone.
//
// Links scale to one radio with tens of thousands of partners: the connections and
// the subscribers are ordered lists in which a removed link leaves a hole (closed by
// a later compaction, never during a broadcast), and a radio with more than a few
// partners keeps an index from partner to its places in both lists, so adding,
// finding and removing a link take constant time. The index is keyed by the
// partner's address: callers may ask about (or stop listening to) a radio that was
// freed meanwhile, and an address in the index always names a live partner because
// every radio unlinks itself when it is destroyed. (Serials are for naming a radio
// from outside; a broadcast needs none, see fSubscribed.)
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TkRadio {
    // Read by every receive of a broadcast: kept beside the receive handler.
    std::atomic<int> fTransmitBlockCount{0};
    std::atomic<int> fReceiveBlockCount{0};

public:
    using NotifyEvent = std::function<void(TkRadio*)>;

    TkRadio();
    virtual ~TkRadio();
    TkRadio(const TkRadio&) = delete;
    TkRadio& operator=(const TkRadio&) = delete;
    TkRadio(TkRadio&&) = delete;
    TkRadio& operator=(TkRadio&&) = delete;

    // Self receives aRadio's broadcasts from now on; nullptr is ignored.
    void ListenTo(TkRadio* aRadio);
    // Ends the connection with aRadio in both directions.
    void StopListeningTo(TkRadio* aRadio);
    // Ends every connection, last first. Safe in destructors: a disconnect handler's
    // exception is reported with qCritical and not raised.
    void StopListeningToAll() noexcept;

    void Transmit();
    void Receive(TkRadio* sender);

    void BlockTransmission();
    void UnblockTransmission();
    void BlockReception();
    void UnblockReception();
    static void BlockAll();
    static void UnblockAll();

    // Block, run the change, unblock (also when it throws), then Transmit once
    // if it did not throw.
    template <typename F> void BlockTransmit(F&& change);

    bool TransmitterIsBlocked() const;
    bool ReceiverIsBlocked() const;

    quint32 ChangeFlags() const { return fChangeFlags; }
    bool FlagsAreSet(quint32 flags) const { return (fChangeFlags & flags) != 0; }

    // The radio's serial. From the first call on, kFindRadio finds the radio by it.
    quint64 serial() const;
    // These compare addresses only: aRadio may be a radio freed meanwhile.
    bool isConnectedTo(const TkRadio* aRadio) const;
    bool hasSubscriber(const TkRadio* aRadio) const;
    qsizetype connectionCount() const
    {
        return static_cast<qsizetype>(fConnected.size() - fConnectedHoles);
    }

    NotifyEvent OnReceive;
    NotifyEvent OnDisconnect;

    // Block counters as they stand (for diagnostics and tests).
    int transmitBlockCount() const { return fTransmitBlockCount.load(); }
    int receiveBlockCount() const { return fReceiveBlockCount.load(); }
    static int blockAllCount();

protected:
    virtual void doReceive(TkRadio* sender);
    virtual void doDisconnect(TkRadio* aRadio);
    void setFlags(quint32 flags) { fChangeFlags |= flags; }

private:
    struct LinkIndex;   // partner address to its places in the two lists
    struct Watch;       // tells a running operation that its radio was destroyed
    class WatchGuard;

    static constexpr std::size_t kNoPlace = ~std::size_t(0);

    std::size_t connectedPlace(const TkRadio* aRadio) const;
    std::size_t subscribedPlace(const TkRadio* aRadio) const;
    void registerConnection(TkRadio* aRadio);
    void addToTransmitList(TkRadio* aRadio);
    bool detach(const TkRadio* aRadio);
    void buildIndex();
    void tidyConnected();
    void tidySubscribed();
    void unlink(TkRadio* aRadio, bool reportOnly);
    void unlinkAll() noexcept;

    const quint64 fSerial;
    mutable std::atomic<bool> fPublished{false}; // in the serial registry
    // Partners in the order the connections were made; nullptr marks a hole.
    std::vector<TkRadio*> fConnected;
    // Listeners in subscription order; nullptr marks a hole. While a broadcast runs
    // the list only grows and gains holes, so the broadcast walks the places it had
    // when it began: that is its snapshot.
    std::vector<TkRadio*> fSubscribed;
    std::size_t fConnectedHoles = 0;
    std::size_t fSubscribedHoles = 0;
    std::unique_ptr<LinkIndex> fIndex; // only for radios with many partners
    quint32 fChangeFlags = 0;
    bool fBroadcasting = false;
    Watch* fWatch = nullptr; // innermost running operation that must know of destruction
};

// Blocks a radio's transmission for the lifetime of the guard.
class TransmitBlock {
public:
    explicit TransmitBlock(TkRadio& radio) : fRadio(radio) { fRadio.BlockTransmission(); }
    ~TransmitBlock() { fRadio.UnblockTransmission(); }
    TransmitBlock(const TransmitBlock&) = delete;
    TransmitBlock& operator=(const TransmitBlock&) = delete;

private:
    TkRadio& fRadio;
};

// Blocks every radio of the process for the lifetime of the guard.
class BlockAllGuard {
public:
    BlockAllGuard() { TkRadio::BlockAll(); }
    ~BlockAllGuard() { TkRadio::UnblockAll(); }
    BlockAllGuard(const BlockAllGuard&) = delete;
    BlockAllGuard& operator=(const BlockAllGuard&) = delete;
};

template <typename F> void TkRadio::BlockTransmit(F&& change)
{
    {
        TransmitBlock block(*this);
        change();
    }
    Transmit();
}

// The live radio with the given serial (as serial() gave it out), or nullptr.
TkRadio* kFindRadio(quint64 serial);
