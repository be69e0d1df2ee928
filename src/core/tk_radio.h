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
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <vector>

class TkRadio {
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
    bool isConnectedTo(const TkRadio* aRadio) const;
    bool hasSubscriber(const TkRadio* aRadio) const;
    qsizetype connectionCount() const { return static_cast<qsizetype>(fConnected.size()); }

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
    struct Link {
        TkRadio* radio;
        quint64 serial;
        bool operator==(const Link& other) const
        {
            return radio == other.radio && serial == other.serial;
        }
    };

    void registerConnection(TkRadio* aRadio);
    void addToTransmitList(TkRadio* aRadio);
    bool removeConnection(const Link& link);
    void removeSubscriber(const Link& link);
    void unlink(TkRadio* aRadio, bool reportOnly);

    const quint64 fSerial;
    mutable std::atomic<bool> fPublished{false}; // in the serial registry
    std::vector<Link> fTransmitList;
    std::atomic<int> fTransmitBlockCount{0};
    std::atomic<int> fReceiveBlockCount{0};
    std::vector<Link> fConnected;
    std::vector<Link> fSubscribed;
    quint32 fChangeFlags = 0;
    bool* fDestroyedFlag = nullptr; // set while Transmit runs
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
