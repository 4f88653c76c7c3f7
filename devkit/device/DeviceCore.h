// The interface itself, without I/O: its state and its answer to every request.
#pragma once

#include "protocol/Crypto.h"
#include "protocol/Message.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/lxRecords.h"

#include <QByteArray>
#include <QHash>
#include <QVector>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace orvelan {

// What an interface keeps across power cycles.
struct DeviceMemory
{
    QByteArray key;                 // empty is a valid key: the factory key
    QByteArray salt;                // random, new with every key
    protocol::crypto::StretchParams stretch;
    QByteArray stretchedKey;        // Argon2id of the key under salt and stretch: computed once per key
    lxDmxConfig dmxConfig{};
    QByteArray showImage;           // empty: no show stored
    QByteArray componentId;         // its sACN source's CID: 16 bytes made once, empty until then
};

// DMX512-A minimums with margin: break 176 us, mark after break 12 us, as the interface's units (see docs).
// The key is not stretched yet: the core does that once, with its own parameters.
DeviceMemory factoryMemory();

struct DeviceIdentity
{
    lxFirmwareVersion firmware{1, 0, 0, 0};
    int universes = 2;
    quint32 serial = 0;
    protocol::crypto::StretchParams stretch = protocol::crypto::defaultStretch();
};

// How failed key proofs back off: per peer, a delay that doubles from the first to the longest; over all peers, at
// most failuresPerSecond proofs are looked at and fail in any second. A proof that arrives while backing off is
// refused unread.
struct ProofBackOff
{
    qint64 firstDelayMs = 250;
    qint64 longestDelayMs = 8000;
    int failuresPerSecond = 16;
};

struct DeviceEvent
{
    enum Kind {
        SessionOpened,
        SessionRefused,
        SessionClosed,
        KeyRead,
        KeyWritten,
        DmxConfigRead,
        DmxConfigWritten,
        UploadStarted,
        ShowStored,
        ShowRejected,
        RequestRefused,
        StorageFailed,
    };
    Kind kind;
    int peer;
    QString detail; // never carries a key or a key proof
};

class DeviceCore
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit DeviceCore(const DeviceIdentity& identity = {}, const DeviceMemory& memory = factoryMemory(),
                        Clock clock = {}, ProofBackOff backOff = {});

    // One request from one peer (a link connection or a UDP sender) in, at most one reply out.
    std::optional<protocol::Message> handle(int peer, const protocol::Message& request);

    // The peer's link has gone: its session, if any, ends.
    void peerGone(int peer);

    const DeviceIdentity& identity() const { return id; }
    const DeviceMemory& memory() const { return stored; }
    bool sessionOpen() const { return session != 0; }
    // The peer that holds the session, or -1.
    int sessionPeer() const { return session != 0 ? sessionPeerId : -1; }
    // The live levels of each universe, as the last accepted frame left them.
    const std::array<quint8, protocol::universeSize>& liveUniverse(int universe) const;
    quint64 liveFramesAccepted() const { return framesAccepted; }
    // The frame counter of the last accepted live frame of the current session.
    quint32 lastLiveFrameCounter() const { return lastFrameCounter; }
    // How long the session's host has been silent: no request of its and no live frame; 0 without a session.
    qint64 sessionSilentMs() const { return session != 0 ? now() - lastActivityMs : 0; }
    // Ends the session as if its host had closed it: for a host on a datagram link that has gone quiet.
    void endSilentSession();
    // Sealed messages that did not authenticate, and authenticated ones seen before (replays): dropped unanswered.
    quint64 forgedDropped() const { return forged; }
    quint64 replaysDropped() const { return replays; }

    // Keeps a changed memory (key, timings, show) before the change is answered; false: nothing changes and the
    // request is answered with StorageFailed. Unset: every change is kept.
    std::function<bool(const DeviceMemory&)> saveMemory;
    std::function<void(const DeviceEvent&)> onEvent;
    // Called for each accepted live frame.
    std::function<void(int universe)> onLiveFrame;
    // Called when a committed show has been stored, with the show as it now plays.
    std::function<void(const protocol::Show& show)> onShowStored;
    // Called when the session ends, however it ends (Close, the peer gone, a takeover).
    std::function<void()> onSessionEnded;

private:
    struct PeerState
    {
        QByteArray hostNonce;
        QByteArray interfaceNonce;
        bool haveLastRequest = false;
        quint32 lastSequence = 0;
        quint8 lastType = 0;
        quint32 lastSession = 0;
        std::optional<protocol::Message> lastReply;
        int failedProofs = 0;
        qint64 nextProofAllowedMs = 0;
        quint64 lastUse = 0;

        // A retry repeats the last request's sequence, type and session: it gets the first answer again.
        bool repeats(const protocol::Message& request) const
        {
            return haveLastRequest && lastSequence == request.sequence && lastType == request.type
                && lastSession == request.session;
        }
        void remember(const protocol::Message& request, const std::optional<protocol::Message>& answer)
        {
            haveLastRequest = true;
            lastSequence = request.sequence;
            lastType = request.type;
            lastSession = request.session;
            lastReply = answer;
        }
    };

    // Sequence numbers already accepted in this session: the highest, and a bit for each of the 64 before it.
    struct ReplayWindow
    {
        bool accept(quint32 sequence);
        bool started = false;
        quint32 highest = 0;
        quint64 seen = 0;
    };

    struct Session
    {
        quint32 number = 0;
        int peer = -1;
        protocol::crypto::SessionKeys keys;
    };

    std::optional<protocol::Message> hello(PeerState& state, const protocol::Message& request);
    std::optional<protocol::Message> open(int peer, PeerState& state, const protocol::Message& request);
    std::optional<protocol::Message> sealedRequest(int peer, const protocol::Message& request);
    protocol::Message act(int peer, const protocol::Message& request);
    protocol::Message reply(const protocol::Message& request, const QByteArray& payload = {}) const;
    protocol::Message error(const protocol::Message& request, quint8 code) const;
    void acceptLiveFrame(int peer, const protocol::Message& request);
    bool proofMayBeChecked(const PeerState& state, qint64 nowMs);
    void proofFailed(PeerState& state, qint64 nowMs);
    bool keep(const DeviceMemory& changed, int peer, const QString& what);
    PeerState& peerState(int peer);
    void endSession(int peer);
    void emitEvent(DeviceEvent::Kind kind, int peer, const QString& detail = {}) const;
    qint64 now() const;

    DeviceIdentity id;
    DeviceMemory stored;
    Clock clock;
    ProofBackOff backOff;

    quint32 session = 0;
    int sessionPeerId = -1;
    protocol::crypto::SessionKeys keys;
    ReplayWindow window;
    // The session before this one, so that its host is told it has ended in a reply it can trust.
    Session previous;
    bool haveFrameCounter = false;
    quint32 lastFrameCounter = 0;
    quint64 framesAccepted = 0;
    qint64 lastActivityMs = 0;
    quint64 forged = 0;
    quint64 replays = 0;
    std::array<std::array<quint8, protocol::universeSize>, 2> live{};

    QByteArray pendingImage;
    int pendingReceived = 0;        // bytes held without a gap from the start
    QVector<bool> chunksHeld;       // chunks may come in any order: a lost one is sent again alone
    bool uploading = false;

    qint64 failureSecondStartMs = 0;
    int failuresThisSecond = 0;

    QHash<int, PeerState> peers;
    quint64 useCounter = 0;
};

// The memory with its key stretched under params, where it is not yet (a new key, a factory or an older state).
DeviceMemory withStretchedKey(DeviceMemory memory, const protocol::crypto::StretchParams& params);

} // namespace orvelan
