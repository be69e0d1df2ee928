#pragma once
// The observer base. Radios are connected in pairs; a radio that listens to
// another is told, synchronously, whenever the other transmits. There is no
// payload: a receiver reads what it needs from the sender.
//
// The change idiom: block the object's transmission, change it, unblock (also on
// failure), then Transmit once. TransmitBlock and BlockTransmit do exactly that.
//
// Every radio has a serial that is never reused in the process, so that drag and drop
// and other places can name a radio by serial (kFindRadio) and a radio freed and
// another created at the same address are never confused. A radio gets its serial,
// and enters the serial registry, only when its serial is first asked for, so the
// many radios of a loaded file cost neither.
//
// A descendant whose doDisconnect must run for its own destruction calls
// StopListeningToAll() in its own destructor: by the time ~TkRadio runs, the
// descendant's overrides are gone.
//
// Links scale to one radio with tens of thousands of partners: the connections and
// the subscribers are ordered lists in which a removed link leaves a hole (closed by
// a later compaction, never during a broadcast), so adding, finding and removing a
// link take constant time:
// - a new link is checked from the side with fewer partners (links are symmetric);
// - a link at either end of the lists (links mostly go in the order they were made,
//   or in the reverse when a radio is freed) is found there;
// - any other is found through an index from partner to its places in both lists,
//   which a radio with more than a few partners builds when it first needs one,
//   keeps up while links come and go, and drops when its lists are compacted or the
//   radio is destroyed (to be built again only when needed).
// The index is keyed by the partner's address: callers may ask about (or stop
// listening to) a radio that was freed meanwhile, and an address in the index always
// names a live partner because every radio unlinks itself when it is destroyed.
// (Serials are for naming a radio from outside; a broadcast needs none, see
// fSubscribed.)
#include "core/tk_radio_event.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <unordered_set>
#include <vector>

class TkRadio {
    // Read by every receive of a broadcast: kept beside the receive handler.
    std::atomic<int> fTransmitBlockCount{0};
    std::atomic<int> fReceiveBlockCount{0};

public:
    using NotifyEvent = TkRadioEvent;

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

    bool TransmitterIsBlocked() const
    {
        return sBlockAllCount.load(std::memory_order_relaxed) > 0 ||
               fTransmitBlockCount.load(std::memory_order_relaxed) > 0;
    }
    bool ReceiverIsBlocked() const
    {
        return sBlockAllCount.load(std::memory_order_relaxed) > 0 ||
               fReceiveBlockCount.load(std::memory_order_relaxed) > 0;
    }

    quint32 ChangeFlags() const { return fChangeFlags; }
    bool FlagsAreSet(quint32 flags) const { return (fChangeFlags & flags) != 0; }

    // The radio's serial, never 0, the same on every call. From the first call on,
    // kFindRadio finds the radio by it.
    quint64 serial() const;
    // These compare addresses only: aRadio may be a radio freed meanwhile.
    bool isConnectedTo(const TkRadio* aRadio) const;
    bool hasSubscriber(const TkRadio* aRadio) const;
    qsizetype connectionCount() const { return static_cast<qsizetype>(fConnected.count()); }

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
    // The innermost watch of the calling thread.
    static thread_local Watch* tWatches;

    static constexpr std::size_t kNoPlace = ~std::size_t(0);

    // BlockAll's counter: any thread may change it.
    static inline std::atomic<int> sBlockAllCount{0};

    // A list of radios that keeps its first one in place of the pointer to its places:
    // most radios have one partner, and then link without an allocation.
    class Slots {
    public:
        Slots() = default;
        ~Slots()
        {
            if (fCapacity > 1)
                delete[] fMany;
        }
        Slots(const Slots&) = delete;
        Slots& operator=(const Slots&) = delete;

        std::size_t size() const { return fSize; }
        bool empty() const { return fSize == 0; }
        TkRadio*& operator[](std::size_t aPlace) { return data()[aPlace]; }
        TkRadio* operator[](std::size_t aPlace) const { return data()[aPlace]; }
        TkRadio* back() const { return data()[fSize - 1]; }
        TkRadio** begin() { return data(); }
        TkRadio** end() { return data() + fSize; }
        TkRadio* const* begin() const { return data(); }
        TkRadio* const* end() const { return data() + fSize; }
        void push_back(TkRadio* aRadio)
        {
            if (fSize == fCapacity)
                grow();
            data()[fSize++] = aRadio;
        }
        void pop_back() { --fSize; }
        // Shortens the list to aSize.
        void shrink(std::size_t aSize) { fSize = static_cast<std::uint32_t>(aSize); }

    private:
        void grow();
        TkRadio** data() { return fCapacity == 1 ? &fOne : fMany; }
        TkRadio* const* data() const { return fCapacity == 1 ? &fOne : fMany; }

        union {
            TkRadio* fOne = nullptr; // the one place, while the capacity is 1
            TkRadio** fMany;         // the places, once it is more
        };
        // Places are 32-bit here as in the index: a radio small enough to keep many.
        std::uint32_t fSize = 0;
        std::uint32_t fCapacity = 1;
    };

    // Radios in order; nullptr marks a hole.
    struct LinkList {
        Slots items;
        std::uint32_t holes = 0;
        std::uint32_t first = 0; // every place before it is a hole
        std::size_t count() const { return items.size() - holes; }
        // The place of aRadio when it is at either end, else kNoPlace.
        std::size_t placeAtEnds(const TkRadio* aRadio) const;
        std::size_t search(const TkRadio* aRadio) const;
        void clear(std::size_t aPlace);
    };

    std::size_t connectedPlace(const TkRadio* aRadio) const;
    std::size_t subscribedPlace(const TkRadio* aRadio) const;
    bool useIndex() const;
    void addConnection(TkRadio* aRadio);
    void addSubscriber(TkRadio* aRadio);
    bool detach(const TkRadio* aRadio);
    void tidyConnected();
    void tidySubscribed();
    void unlink(TkRadio* aRadio, bool reportOnly);
    void unlinkAll() noexcept;

    // 0 until the serial is first asked for.
    mutable std::atomic<quint64> fSerial{0};
    // Partners in the order the connections were made.
    LinkList fConnected;
    // Listeners in subscription order. While a broadcast runs the list only grows and
    // gains holes, so the broadcast walks the places it had when it began: that is its
    // snapshot.
    LinkList fSubscribed;
    // Only for radios with many partners, and only once a look-up needed it.
    mutable std::unique_ptr<LinkIndex> fIndex;
    quint32 fChangeFlags = 0;
    bool fBroadcasting = false;
    // The running operations that must know of a radio's destruction are listed per
    // thread (see Watch), not in every radio.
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

// Records, by address, the radios destroyed on this thread while it lives. A walk over a list
// of radios made in advance whose visits broadcast (and so may set off a listener that frees
// radios of the list, the visited one included) keeps one, and touches no radio of the list
// that it records: a radio made meanwhile at a freed one's address is not the one listed
// either. Logs nest; each records what is freed in its lifetime. Nothing is recorded while
// no log lives, and a log costs nothing while nothing is freed.
class TkFreedRadios {
public:
    TkFreedRadios();
    ~TkFreedRadios();
    TkFreedRadios(const TkFreedRadios&) = delete;
    TkFreedRadios& operator=(const TkFreedRadios&) = delete;

    // Compares addresses only: aRadio may be a radio freed meanwhile.
    bool wasFreed(const TkRadio* aRadio) const
    {
        return !fFreed.empty() && fFreed.count(aRadio) != 0;
    }
    bool anyFreed() const { return !fFreed.empty(); }

private:
    friend class TkRadio;
    static thread_local TkFreedRadios* tInnermost;
    TkFreedRadios* fOuter;
    std::unordered_set<const TkRadio*> fFreed;
};

// While it lives, a receiver that raises does not end a broadcast made on this thread: the
// broadcast goes on to its other receivers (and so do the broadcasts nested in it), and the
// first error is kept here instead of being raised. For steps that must run to their end
// whatever a listener does, such as putting memory back after a change that failed. Guards
// nest; a receiver's error goes to the innermost.
class TkReceiverErrors {
public:
    TkReceiverErrors();
    ~TkReceiverErrors();
    TkReceiverErrors(const TkReceiverErrors&) = delete;
    TkReceiverErrors& operator=(const TkReceiverErrors&) = delete;

    // The first error a receiver raised meanwhile; null when none did.
    std::exception_ptr first() const { return fFirst; }

private:
    friend class TkRadio;
    static thread_local TkReceiverErrors* tInnermost;
    TkReceiverErrors* fOuter;
    std::exception_ptr fFirst;
};

// Calls aVisit(radio) for each radio of aRadios, in order, that is alive when its turn comes:
// one that an earlier visit freed, or a listener of its broadcasts, is left out. The walk keeps
// its own copy of the list as it was given: a visit may change the list it came from (add to
// it, take out of it) or free its owner.
template <typename T, typename F> void kForEachLive(std::vector<T*> aRadios, F&& aVisit)
{
    const TkFreedRadios freed;
    for (T* radio : aRadios)
        if (!freed.wasFreed(radio))
            aVisit(radio);
}
