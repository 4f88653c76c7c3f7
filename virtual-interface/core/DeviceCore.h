// The interface itself, without I/O: its state and its answer to every request.
#pragma once

#include "GuessBudget.h"
#include "CredentialBook.h"
#include "RdmOperations.h"
#include "protocol/Crypto.h"
#include "protocol/Message.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "orvelan/lxRecords.h"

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
    lxDmxConfig dmxConfig{};
    QByteArray showImage;           // empty: no show stored
    QByteArray componentId;         // its sACN source's CID: 16 bytes made once, empty until then
    qint64 wrongKeyDebtMs = 0;      // what the guess budget owed when last kept: a restart gives no guesses back
    CredentialBook pairings;              // the hosts it has paired with, and the credentials it revoked
    quint32 serial = 0;             // made once, with the first state, and kept for good; 0 until then
};

// DMX512-A minimums with margin: break 176 us, mark after break 12 us, as the interface's units (see docs).
DeviceMemory factoryMemory();
// A factory reset of what was kept: factory memory, but the same serial, and every credential revoked so that its
// host learns it with proof.
DeviceMemory factoryReset(const DeviceMemory& before);

struct DeviceIdentity
{
    lxFirmwareVersion firmware{1, 0, 0, 0};
    int universes = 2;
    quint32 serial = 0;
};

// How failed key proofs back off. Over every source together, the guess budget: wrong keys a burst, then one per
// interval, however many addresses send them (a 4-digit key takes days on average). Within it, per source (an IP
// address, whatever its port; all stream connections together), after a first failure that costs nothing (a typing
// mistake), a delay that doubles from the first to the longest, so that one source cannot spend the burst alone.
struct ProofBackOff
{
    qint64 firstDelayMs = 250;
    qint64 longestDelayMs = 8000;
    GuessBudget::Limits guesses;
    // A paired host's own, in memory: wrong proofs with its credential (the shared budget is neither asked nor
    // charged), and the pace of its paired Hellos, beyond which they are dropped unanswered.
    GuessBudget::Limits pairedProofs{10, 60000};
    GuessBudget::Limits pairedHellos{16, 250};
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
        Paired,
        Rdm, // an RDM discovery or request started or ended on a line
    };
    Kind kind;
    int peer;
    QString detail; // never carries a key or a key proof
};

// A show image arriving in chunks of maxChunkData bytes, in any order, apart from the stored show.
class UploadAssembly
{
public:
    void begin(int size);
    void clear();
    bool active() const { return uploading; }
    // False for a chunk off the grid, of the wrong length or beyond the image.
    bool add(quint32 offset, const QByteArray& data);
    // Bytes held without a gap from the start.
    int contiguous() const { return held; }
    bool complete() const { return uploading && held == image.size(); }
    // The image, and the assembly cleared.
    QByteArray take();

private:
    QByteArray image;
    QVector<bool> chunks;
    int held = 0;
    bool uploading = false;
};

// Origin of a request: the sender's IP address and port on UDP; empty for a stream connection (one source).
struct PeerOrigin
{
    QString address;
    quint16 port = 0;
};

class DeviceCore
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit DeviceCore(const DeviceIdentity& identity = {}, const DeviceMemory& memory = factoryMemory(),
                        Clock clock = {}, ProofBackOff backOff = {});
    DeviceCore(const DeviceCore&) = delete;
    DeviceCore& operator=(const DeviceCore&) = delete;

    // One request from one peer (a link connection or a UDP sender) in, at most one reply out.
    std::optional<protocol::Message> handle(int peer, const protocol::Message& request, const PeerOrigin& origin = {});

    // Whether a datagram is a paired host's, to be served outside the strangers' share: a paired Hello whose
    // credential is held and whose tag checks, new within the challenges' lifetime and within its credential's pace
    // (Paired, and handle() answers it without checking it again; Dropped when replayed or beyond the pace), or a
    // paired Open that follows such a Hello. Anything else is a stranger's. Called before handle(), for datagrams
    // alone: nothing but a hash lookup and a keyed hash comes before the answer.
    enum class Admission { Stranger, Paired, Dropped };
    Admission admit(const protocol::Message& request);

    // The peer's link has gone: its session, if any, ends.
    void peerGone(int peer);

    const DeviceIdentity& identity() const { return id; }
    const DeviceMemory& memory() const { return stored; }
    bool sessionOpen() const { return current.isOpen(); }
    // The peer that holds the session, or -1.
    int sessionPeer() const { return current.isOpen() ? current.peer : -1; }
    // The live levels of each universe, as the last accepted frame left them.
    const UniverseLevels& liveUniverse(int universe) const;
    quint64 liveFramesAccepted() const { return framesAccepted; }
    // The current session's keys, as a firmware's debugger would see them: tests seal with them as the interface does.
    const protocol::crypto::SessionKeys& sessionKeys() const { return current.keys; }
    // The frame counter of the last accepted live frame of the current session.
    quint32 lastLiveFrameCounter() const { return current.lastFrameCounter; }
    // How long the session's host has been silent: no request of its and no live frame; 0 without a session.
    qint64 sessionSilentMs() const { return current.isOpen() ? now() - current.lastActivityMs : 0; }
    // Ends the session as if its host had closed it: for a host on a datagram link that has gone quiet.
    void endSilentSession();
    // Sealed messages that did not authenticate, and authenticated ones seen before (replays): dropped unanswered.
    quint64 forgedDropped() const { return forged; }
    quint64 replaysDropped() const { return replays; }
    // Key proofs looked at and found wrong: what the guess budget has spent since the start.
    quint64 wrongKeysChecked() const { return wrongKeys; }
    // Paired Hellos dropped unanswered (replayed, or beyond their credential's pace), and paired Opens whose proof
    // was wrong (charged to their credential alone).
    quint64 pairedHellosDropped() const { return pairedDropped; }
    quint64 pairedProofsRejected() const { return pairedRejected; }

    // How long a Hello's challenge stays good: until the end of the next slot of this length.
    static constexpr qint64 challengeSlotMs = 10000;

    // Keeps a changed memory (key, timings, show) before the change is answered; false: nothing changes and the
    // request is answered with StorageFailed. Unset: every change is kept.
    std::function<bool(const DeviceMemory&)> saveMemory;
    // The wall clock in ms since the epoch, for when a host paired and last opened; unset: the system's.
    std::function<qint64()> wallClock;
    std::function<void(const DeviceEvent&)> onEvent;
    // Called for each accepted live frame.
    std::function<void(int universe)> onLiveFrame;
    // Called when a committed show has been stored, with the show as it now plays.
    std::function<void(const protocol::Show& show)> onShowStored;
    // Called when the session ends, however it ends (Close, the peer gone, a takeover).
    std::function<void()> onSessionEnded;
    // The RDM controller of a universe's line, or null when it has none; unset: no line carries RDM. The core asks
    // it for one thing at a time and never waits on it: a host asks again until the operation has ended.
    std::function<RdmController*(int universe)> rdmController;

private:
    // Request offsets (sequence minus the Open's) accepted in a session: the highest, and a bit for each of the 64
    // before it. Offsets never come round: they stop at protocol::maxRequestsPerSession.
    struct ReplayWindow
    {
        bool accept(quint32 offset);
        bool started = false;
        quint32 highest = 0;
        quint64 seen = 0;
    };

    struct Session
    {
        quint32 number = 0;
        int peer = -1;
        protocol::crypto::SessionKeys keys;
        quint32 openSequence = 0;
        ReplayWindow window;
        bool haveFrameCounter = false;
        quint32 lastFrameCounter = 0;
        qint64 lastActivityMs = 0;
        // The last request and its reply: a retry (same sequence and type) gets these bytes again, never a new seal.
        bool haveLast = false;
        quint32 lastSequence = 0;
        quint8 lastType = 0;
        protocol::Message lastReply;
        // The credential the session was opened with; empty for an unpaired open.
        QByteArray credentialId;
        bool isOpen() const { return number != 0; }
        bool owns(int peerId, quint32 sessionNumber) const { return isOpen() && peer == peerId && number == sessionNumber; }
    };

    struct ChallengeSecret
    {
        quint32 slot = 0;
        QByteArray secret;
    };

    struct SourceRecord
    {
        int failures = 0;
        qint64 nextProofAllowedMs = 0;
        quint64 lastUse = 0;
    };

    // The nonce of a paired Hello that was answered: its slot, and whether an Open may still follow it (a wrong
    // proof ends that, so that a recorded Hello buys a charge on the budget once at most).
    struct PairedNonce
    {
        quint32 slot = 0;
        bool openable = true;
    };
    // What a credential's holder may still do, in memory only.
    struct CredentialPace
    {
        GuessBudget hellos;
        GuessBudget proofs;
        QHash<QByteArray, PairedNonce> nonces;
    };

    enum class Check { Fresh, Retry, Dropped };

    std::optional<protocol::Message> hello(const protocol::Message& request, const PeerOrigin& origin, int peer);
    Admission admitPairedHello(const protocol::HelloRequest& hello);
    protocol::Message unpaired(const protocol::Message& request, const protocol::HelloRequest& hello) const;
    CredentialPace& paceOf(const QByteArray& credentialId);
    // The record of a paired Hello an Open may follow, or null.
    PairedNonce* openableNonce(const protocol::OpenRequest& open);
    void forgetPacesOfRevoked();
    void markUsed(const QByteArray& credentialId);
    std::optional<protocol::Message> open(int peer, const protocol::Message& request, const PeerOrigin& origin);
    std::optional<protocol::Message> sealedRequest(int peer, const protocol::Message& request);
    // The one place a sealed request is opened, then checked for a retry and a repeat.
    Check openAndCheck(Session& session, const protocol::Message& request, protocol::Message& opened);
    protocol::Message act(int peer, const protocol::Message& request);
    void acceptLiveFrame(int peer, const protocol::Message& request);

    protocol::Message readFirmware(int peer, const protocol::Message& request);
    protocol::Message readKey(int peer, const protocol::Message& request);
    protocol::Message writeKey(int peer, const protocol::Message& request);
    protocol::Message readDmxConfig(int peer, const protocol::Message& request);
    protocol::Message writeDmxConfig(int peer, const protocol::Message& request);
    protocol::Message showBegin(int peer, const protocol::Message& request);
    protocol::Message showChunk(int peer, const protocol::Message& request);
    protocol::Message showCommit(int peer, const protocol::Message& request);
    protocol::Message readLive(int peer, const protocol::Message& request);
    protocol::Message showRead(int peer, const protocol::Message& request);
    protocol::Message pair(int peer, const protocol::Message& request);
    protocol::Message rdmDiscover(int peer, const protocol::Message& request);
    protocol::Message rdmUids(int peer, const protocol::Message& request);
    protocol::Message rdmCommand(int peer, const protocol::Message& request);
    RdmController* rdmLine(int universe) const;

    protocol::Message reply(const protocol::Message& request, const QByteArray& payload = {}) const;
    protocol::Message error(const protocol::Message& request, quint8 code) const;
    // The interface's side of a handshake, redone from what the host sends and the slot's secret alone.
    QByteArray interfaceScalar(const QByteArray& secret, const PeerOrigin& origin, int peer, const QByteArray& hostNonce,
                               const QByteArray& hostShare) const;
    QByteArray identityBytes() const;
    const ChallengeSecret* secretFor(quint32 slot);
    void rotateSecrets(qint64 nowMs);
    QString sourceOf(const PeerOrigin& origin) const;
    // 0 when a proof from this source may be checked now, else how long until one may.
    qint64 proofWaitMs(const QString& source, qint64 nowMs) const;
    void proofFailed(const QString& source, qint64 nowMs);
    bool keep(const DeviceMemory& changed, int peer, const QString& what);
    void endSession(int peer);
    void emitEvent(DeviceEvent::Kind kind, int peer, const QString& detail = {}) const;
    qint64 now() const;
    qint64 wallNow() const;

    DeviceIdentity id;
    DeviceMemory stored;
    Clock clock;
    ProofBackOff backOff;

    Session current;
    // The session before this one, so that its host is told it has ended in a reply it can trust.
    Session previous;
    quint64 framesAccepted = 0;
    quint64 forged = 0;
    quint64 replays = 0;
    quint64 wrongKeys = 0;
    quint64 pairedDropped = 0;
    quint64 pairedRejected = 0;
    std::array<UniverseLevels, 2> live{};
    UploadAssembly upload;

    ChallengeSecret currentSecret;
    ChallengeSecret previousSecret;
    // Host nonces of handshakes that opened a session within the challenges' lifetime: each opens once. Only a key
    // holder adds to it.
    QHash<QByteArray, quint32> openedHandshakes;

    GuessBudget guesses;
    QHash<QByteArray, CredentialPace> paces;
    // The credential id and nonce of the Hello admit() has just let in: handle() answers it without a second check.
    QByteArray admittedHello;
    QHash<QString, SourceRecord> sources;
    quint64 useCounter = 0;
    // Its clock is this core's now(): a core is never copied or moved.
    RdmOperations rdm;
};

} // namespace orvelan
