// The interface itself, without I/O: its state and its answer to every request.
#pragma once

#include "protocol/Message.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/lxRecords.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace orvelan {

// What an interface keeps across power cycles.
struct DeviceMemory
{
    QByteArray key;                 // empty is a valid key
    lxDmxConfig dmxConfig{};
    QByteArray showImage;           // empty: no show stored
};

// DMX512-A minimums with margin: break 176 us, mark after break 12 us, as the interface's units (see docs).
DeviceMemory factoryMemory();

struct DeviceIdentity
{
    lxFirmwareVersion firmware{1, 0, 0, 0};
    int universes = 2;
    quint32 serial = 0;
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
    };
    Kind kind;
    int peer;
    QString detail; // never carries a key or a key proof
};

class DeviceCore
{
public:
    explicit DeviceCore(const DeviceIdentity& identity = {}, const DeviceMemory& memory = factoryMemory());

    // One request from one peer (a link connection or a UDP sender) in, at most one reply out.
    std::optional<protocol::Message> handle(int peer, const protocol::Message& request);

    // The peer's link has gone: its session, if any, ends.
    void peerGone(int peer);

    const DeviceIdentity& identity() const { return id; }
    const DeviceMemory& memory() const { return stored; }
    bool sessionOpen() const { return session != 0; }
    // The live levels of each universe, as the last accepted frame left them.
    const std::array<quint8, protocol::universeSize>& liveUniverse(int universe) const;
    quint64 liveFramesAccepted() const { return framesAccepted; }
    // The frame counter of the last accepted live frame of the current session.
    quint32 lastLiveFrameCounter() const { return lastFrameCounter; }

    // Called after each change of the remembered memory (key, timings, show).
    std::function<void(const DeviceMemory&)> onMemoryChanged;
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
        QByteArray nonce;
        bool haveLastRequest = false;
        quint32 lastSequence = 0;
        quint8 lastType = 0;
        quint32 lastSession = 0;
        std::optional<protocol::Message> lastReply;
        quint64 lastUse = 0;
    };

    std::optional<protocol::Message> act(int peer, PeerState& state, const protocol::Message& request);
    protocol::Message reply(const protocol::Message& request, const QByteArray& payload = {}) const;
    protocol::Message error(const protocol::Message& request, quint8 code) const;
    void acceptLiveFrame(const protocol::Message& request);
    PeerState& peerState(int peer);
    void endSession(int peer);
    void emitEvent(DeviceEvent::Kind kind, int peer, const QString& detail = {}) const;
    void memoryChanged();

    DeviceIdentity id;
    DeviceMemory stored;

    quint32 session = 0;
    int sessionPeer = -1;
    bool haveFrameCounter = false;
    quint32 lastFrameCounter = 0;
    quint64 framesAccepted = 0;
    std::array<std::array<quint8, protocol::universeSize>, 2> live{};

    QByteArray pendingImage;
    int pendingReceived = 0;
    bool uploading = false;

    QHash<int, PeerState> peers;
    quint64 useCounter = 0;
};

} // namespace orvelan
