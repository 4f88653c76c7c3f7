// Serves one DeviceCore over local sockets, byte streams and UDP, driven by the Qt event loop.
#pragma once

#include "StrangerShare.h"
#include "protocol/Protocol.h"
#include "protocol/StreamDeframer.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRandomGenerator>

#include <array>
#include <functional>
#include <optional>
#include <sys/socket.h>

class QIODevice;
class QLocalServer;
class QSocketNotifier;

namespace orvelan {

class DeviceCore;

class DeviceServer : public QObject
{
    Q_OBJECT

public:
    explicit DeviceServer(DeviceCore& core, QObject* parent = nullptr);
    ~DeviceServer() override;

    // Listens at a local socket path (the USB side of a virtual interface), for this user only. The caller handles
    // stale files. It keeps listening whatever befalls one connection: a failed accept (out of descriptors) is
    // retried shortly, and connections beyond the limit are closed at once.
    bool listenLocal(const QString& path);
    // Listens for datagrams (the Ethernet side).
    bool listenUdp(const QHostAddress& address, quint16 port);
    // Also hears what is sent to a broadcast address, on the port listenUdp took: a socket on a unicast address does
    // not receive the broadcasts of its network. Answers leave from the unicast socket. Shared, so that every
    // interface on this machine hears the same broadcast.
    bool listenUdpBroadcast(const QHostAddress& broadcast);
    // Serves an already open byte stream, such as a serial port or a pseudo-terminal.
    void serveStream(QIODevice* stream);

    // The datagram sockets, for an owner that watches them itself (a thread of its own): from stopWatchingDatagrams()
    // on the event loop no longer does. readDatagrams() takes what waits on one of them, up to a bound, so that a flood
    // cannot hold its reader; returns how many.
    QList<int> datagramDescriptors() const;
    void stopWatchingDatagrams();
    int readDatagrams(int descriptor);

    // Datagrams from anyone but the session's peer and paired hosts (discovery, unpaired handshakes, strays) get a
    // bounded share of the interface, beyond which they are dropped before any work; the session's datagrams never
    // wait for their work. The clock is handed in (ms).
    void setStrangerLimits(StrangerLimits limits) { strangerShare = StrangerShare(limits); }
    void setClock(std::function<qint64()> milliseconds) { clock = std::move(milliseconds); }
    quint64 strangersDropped() const { return strangersDroppedCount; }
    // Replies to strangers are sent only while the socket's send queue holds less than half its buffer: replies to
    // addresses that do not resolve wait there for seconds, and must never leave the session's replies no room.
    quint64 strangerRepliesHeldBack() const { return heldBack; }

    // Fault injection: this share of incoming datagrams (0..100) is dropped unread, drawn at random; with a seed, the
    // same draws each run, so that a run with the same datagrams in the same order loses the same ones.
    void setDropPercent(double percent, std::optional<quint32> seed = std::nullopt);

    QString localPath() const;
    quint16 udpPort() const;
    quint64 datagramsDropped() const { return dropped; }
    quint64 malformedInput() const { return malformed; }
    int connections() const { return int(streams.size()); }
    // Whether a peer is a UDP sender (a host that may vanish without a word) rather than a stream connection.
    bool isDatagramPeer(int peer) const;

    // One line for each thing worth telling that is not a request: a connection dropped, accepts failing.
    std::function<void(const QString&)> onNotice;

    // Connections on the local socket at once; a client whose replies wait unread beyond maxUnreadReplyBytes is
    // dropped; the senders of datagrams remembered at once (the least recently heard goes first, never the session's).
    static constexpr int maxConnections = 32;
    static constexpr qint64 maxUnreadReplyBytes = 256 * 1024;
    static constexpr int maxDatagramPeers = 64;

private:
    void acceptLocalConnections();
    void adopt(QIODevice* stream);
    void notice(const QString& line);
    int datagramPeer(const QHostAddress& address, quint16 port);
    void readStream(QIODevice* stream);
    void streamGone(QIODevice* stream);
    void watchDatagrams(int descriptor);
    struct ReceivedDatagram;
    int receiveBatch(int descriptor);
    void handleDatagram(const ReceivedDatagram& datagram);
    bool sendQueueHasRoomForStrangers(int descriptor) const;

    struct StreamPeer
    {
        int peer;
        protocol::StreamDeframer deframer;
    };

    int nextPeer();

    struct DatagramPeer
    {
        int id;
        quint64 lastHeard;
    };

    DeviceCore& core;
    QLocalServer* localServer = nullptr;
#ifdef Q_OS_UNIX
    int listenDescriptor = -1;
    QSocketNotifier* acceptNotifier = nullptr;
    QString listenPath;
    bool acceptFailureTold = false;
    bool connectionLimitTold = false;
#endif
    // Plain descriptors, read and written with the system's calls: a QUdpSocket peeks before and after each datagram
    // and cannot be told to stop waking the event loop. The unicast one first; answers leave from it.
    struct DatagramSocket
    {
        int descriptor;
        QSocketNotifier* notifier;
    };
    QList<DatagramSocket> datagramSockets;
    // Received into, batch by batch: no allocation per datagram. One more byte than a message can have, so that a
    // longer datagram is seen to be one.
    static constexpr int datagramBatch = 8;
    struct ReceivedDatagram
    {
        std::array<char, protocol::maxMessage + 1> bytes;
        int size = 0;
        sockaddr_storage from;
        socklen_t fromSize = 0;
    };
    std::array<ReceivedDatagram, datagramBatch> batch{};
    sockaddr_storage lastFrom{};
    socklen_t lastFromSize = 0;
    QPair<QHostAddress, quint16> lastSender;
    quint16 boundUdpPort = 0;
    QHash<QIODevice*, StreamPeer> streams;
    QHash<QPair<QHostAddress, quint16>, DatagramPeer> datagramPeers;
    quint64 datagramCounter = 0;
    int peerCounter = 0;
    double dropPercent = 0;
    QRandomGenerator dropDraws;
    StrangerShare strangerShare;
    std::function<qint64()> clock;
    quint64 strangersDroppedCount = 0;
    quint64 heldBack = 0;
    int sendBufferBytes = 0;
    quint64 dropped = 0;
    quint64 malformed = 0;
};

} // namespace orvelan
