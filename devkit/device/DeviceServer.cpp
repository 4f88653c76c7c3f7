// Each local connection and each UDP sender is a peer of its own to the device core.
#include "DeviceServer.h"

#include "DeviceCore.h"
#include "protocol/Protocol.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

namespace orvelan {

namespace {

// The number of address and port pairs that readDatagrams keeps peer numbers for at one time.
constexpr int maxDatagramPeers = 64;

} // namespace

// Holds the core by reference, so the core must outlive the server.
DeviceServer::DeviceServer(DeviceCore& deviceCore, QObject* parent)
    : QObject(parent)
    , core(deviceCore)
{
}

DeviceServer::~DeviceServer()
{
    if (localServer)
        localServer->close();
}

// Streams and UDP senders draw from the same counter, so their numbers never meet. The first is 1,
// which leaves 0 free to mean an unknown sender in readDatagrams.
int DeviceServer::nextPeer()
{
    return ++peerCounter;
}

bool DeviceServer::listenLocal(const QString& path)
{
    if (!localServer) {
        localServer = new QLocalServer(this);
        // Limits the socket to the user running the process. It takes effect only if set before
        // listen.
        localServer->setSocketOptions(QLocalServer::UserAccessOption);
        connect(localServer, &QLocalServer::newConnection, this, &DeviceServer::acceptLocalConnections);
    }
    return localServer->listen(path);
}

QString DeviceServer::localPath() const
{
    return localServer ? localServer->fullServerName() : QString();
}

bool DeviceServer::listenUdp(const QHostAddress& address, quint16 port)
{
    if (!udpSocket) {
        udpSocket = new QUdpSocket(this);
        connect(udpSocket, &QUdpSocket::readyRead, this, &DeviceServer::readDatagrams);
    }
    // With port 0 the system picks a free one, which udpPort then reports.
    return udpSocket->bind(address, port);
}

quint16 DeviceServer::udpPort() const
{
    return udpSocket ? udpSocket->localPort() : 0;
}

void DeviceServer::acceptLocalConnections()
{
    // One newConnection signal may stand for several waiting connections, so all of them are
    // taken.
    while (QLocalSocket* socket = localServer->nextPendingConnection()) {
        // Only sockets accepted here are tied to streamGone, which also deletes them. A stream
        // handed to serveStream directly stays its owner's to delete.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { streamGone(socket); });
        serveStream(socket);
    }
}

void DeviceServer::serveStream(QIODevice* stream)
{
    // Each stream has a deframer of its own, since a message may arrive in pieces over several
    // reads.
    streams.insert(stream, StreamPeer{nextPeer(), {}});
    connect(stream, &QIODevice::readyRead, this, [this, stream] { readStream(stream); });
    // Bytes that came before we listened raise no readyRead of their own.
    if (stream->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, [this, stream] { readStream(stream); }, Qt::QueuedConnection);
}

// Looked up first: a queued read may arrive after the stream has gone.
void DeviceServer::readStream(QIODevice* stream)
{
    auto it = streams.find(stream);
    if (it == streams.end())
        return;
    it->deframer.push(stream->readAll());
    // The deframer's counters run on for the life of the stream, so only the growth during the
    // loop is added below: from 5 to 8 adds 3.
    const quint64 junkBefore = it->deframer.counters().junkBytes + it->deframer.counters().badChecksum;
    protocol::Message request;
    while (it->deframer.next(request)) {
        if (const auto reply = core.handle(it->peer, request))
            stream->write(protocol::encode(*reply));
    }
    malformed += it->deframer.counters().junkBytes + it->deframer.counters().badChecksum - junkBefore;
}

void DeviceServer::streamGone(QIODevice* stream)
{
    auto it = streams.find(stream);
    if (it == streams.end())
        return;
    // Must come before the erase, which destroys the peer number that the core needs to end the
    // session.
    core.peerGone(it->peer);
    streams.erase(it);
    stream->deleteLater();
}

// UDP reports no disconnect, so the core never hears peerGone for these peers; a quiet host's
// session is left to endSilentSession.
void DeviceServer::readDatagrams()
{
    while (udpSocket->hasPendingDatagrams()) {
        // One byte more than the longest message, so an oversized datagram arrives too long
        // instead of being cut to a length that might pass.
        const QNetworkDatagram datagram = udpSocket->receiveDatagram(protocol::maxMessage + 1);
        if (!datagram.isValid())
            continue;
        // bounded(100.0) gives values from 0 up to but not including 100, so a share of 100 drops
        // every datagram.
        if (dropPercent > 0 && QRandomGenerator::global()->bounded(100.0) < dropPercent) {
            ++dropped;
            continue;
        }
        protocol::Message request;
        if (protocol::decode(datagram.data(), request) != protocol::DecodeResult::Ok) {
            ++malformed;
            continue;
        }
        // The port is part of the key: two programs on one machine are two peers, each with its
        // own retry memory and back-off in the core.
        const QPair<QString, quint16> sender(datagram.senderAddress().toString(), quint16(datagram.senderPort()));
        int peer = datagramPeers.value(sender, 0);
        if (peer == 0) {
            if (datagramPeers.size() >= maxDatagramPeers)
                datagramPeers.clear();
            peer = nextPeer();
            datagramPeers.insert(sender, peer);
        }
        if (const auto reply = core.handle(peer, request))
            udpSocket->writeDatagram(protocol::encode(*reply), datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

} // namespace orvelan
