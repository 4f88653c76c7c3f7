// Serves one DeviceCore over local sockets, byte streams and UDP, driven by the Qt event loop.
#pragma once

#include "protocol/StreamDeframer.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPair>

class QIODevice;
class QLocalServer;
class QUdpSocket;

namespace orvelan {

class DeviceCore;

class DeviceServer : public QObject
{
    Q_OBJECT

public:
    explicit DeviceServer(DeviceCore& core, QObject* parent = nullptr);
    ~DeviceServer() override;

    // Listens at a local socket path (the USB side of a virtual interface). The caller handles stale files.
    bool listenLocal(const QString& path);
    // Listens for datagrams (the Ethernet side).
    bool listenUdp(const QHostAddress& address, quint16 port);
    // Serves an already open byte stream, such as a serial port or a pseudo-terminal.
    void serveStream(QIODevice* stream);

    // Fault injection: this share of incoming datagrams (0..100) is dropped unread.
    void setDropPercent(double percent) { dropPercent = percent; }

    QString localPath() const;
    quint16 udpPort() const;
    quint64 datagramsDropped() const { return dropped; }
    quint64 malformedInput() const { return malformed; }

private:
    void acceptLocalConnections();
    void readStream(QIODevice* stream);
    void streamGone(QIODevice* stream);
    void readDatagrams();

    struct StreamPeer
    {
        int peer;
        protocol::StreamDeframer deframer;
    };

    int nextPeer();

    DeviceCore& core;
    QLocalServer* localServer = nullptr;
    QUdpSocket* udpSocket = nullptr;
    QHash<QIODevice*, StreamPeer> streams;
    QHash<QPair<QString, quint16>, int> datagramPeers;
    int peerCounter = 0;
    double dropPercent = 0;
    quint64 dropped = 0;
    quint64 malformed = 0;
};

} // namespace orvelan
