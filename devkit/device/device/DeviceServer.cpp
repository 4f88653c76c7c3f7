// Each local connection and each UDP sender is a peer of its own to the device core; no peer can take the server's
// resources from another: connections, unread replies and remembered senders are all bounded.
#include "DeviceServer.h"

#include "DeviceCore.h"
#include "protocol/Protocol.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace orvelan {

namespace {

#ifdef Q_OS_UNIX
constexpr int acceptRetryMs = 100;
// How many connections may wait in the kernel until accepted; during an accept retry pause,
// clients queue here.
constexpr int listenBacklog = 16;
#endif

} // namespace

DeviceServer::DeviceServer(DeviceCore& deviceCore, QObject* parent)
    : QObject(parent)
    , core(deviceCore)
{
}

DeviceServer::~DeviceServer()
{
    if (localServer)
        localServer->close();
#ifdef Q_OS_UNIX
    // The descriptor and the path are set together, only once listening has succeeded, so a socket
    // file that a failed listenLocal() ran into is not removed here.
    if (listenDescriptor >= 0) {
        ::close(listenDescriptor);
        QFile::remove(listenPath);
    }
#endif
}

int DeviceServer::nextPeer()
{
    // One counter numbers streams and UDP senders alike, so the two kinds cannot share an id in
    // the core, and the id of a peer that has gone is not handed out again.
    return ++peerCounter;
}

void DeviceServer::notice(const QString& line)
{
    if (onNotice)
        onNotice(line);
}

#ifdef Q_OS_UNIX
// Our own accept loop: QLocalServer stops listening for good when one accept fails (out of descriptors).
bool DeviceServer::listenLocal(const QString& path)
{
    if (listenDescriptor >= 0)
        return false;
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The comparison leaves room for the terminating zero that address{} already put there: with a
    // 108-byte sun_path, 107 bytes pass and 108 are refused. The length counts encoded bytes, not
    // characters.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // Non-blocking, so that the accept loop ends with EAGAIN once the backlog is empty instead of
    // stalling the event loop.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return false;
    // For this user only, from the moment the file exists.
    const mode_t previous = ::umask(0077);
    // bind() creates the socket file and fails if anything already exists at the path. The umask
    // belongs to the whole process, so it is put back right after this call.
    const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(descriptor, listenBacklog) != 0) {
        ::close(descriptor);
        return false;
    }
    listenDescriptor = descriptor;
    listenPath = path;
    acceptNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(acceptNotifier, &QSocketNotifier::activated, this, &DeviceServer::acceptLocalConnections);
    return true;
}

QString DeviceServer::localPath() const
{
    return listenPath;
}

void DeviceServer::acceptLocalConnections()
{
    for (;;) {
        const int client = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // EAGAIN is the normal end of the loop. After an interrupted or aborted accept,
            // leaving is enough too: the notifier fires again while connections still wait.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                return;
            // Out of descriptors, most likely: the connection waits in the backlog; try again shortly, and say so once.
            if (!acceptFailureTold)
                notice(QStringLiteral("cannot accept a connection on the USB side (%1); still listening, retrying")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
            acceptFailureTold = true;
            // The waiting connection keeps the descriptor readable, so an enabled notifier would
            // fire without pause until accept succeeds.
            acceptNotifier->setEnabled(false);
            QTimer::singleShot(acceptRetryMs, this, [this] {
                if (acceptNotifier)
                    acceptNotifier->setEnabled(true);
            });
            return;
        }
        acceptFailureTold = false;
        // A connection over the limit is accepted and then closed: left in the backlog, it would
        // keep waking the notifier, and its client would wait for an answer.
        if (streams.size() >= maxConnections) {
            ::close(client);
            if (!connectionLimitTold)
                notice(QStringLiteral("%1 connections on the USB side already: closing further ones").arg(maxConnections));
            connectionLimitTold = true;
            continue;
        }
        connectionLimitTold = false;
        auto* socket = new QLocalSocket(this);
        // On success the socket owns the descriptor and closes it; on failure it is still ours to
        // close.
        if (!socket->setSocketDescriptor(client)) {
            ::close(client);
            delete socket;
            continue;
        }
        adopt(socket);
    }
}
#else
bool DeviceServer::listenLocal(const QString& path)
{
    if (!localServer) {
        localServer = new QLocalServer(this);
        // Takes effect only when set before listen().
        localServer->setSocketOptions(QLocalServer::UserAccessOption);
        connect(localServer, &QLocalServer::newConnection, this, &DeviceServer::acceptLocalConnections);
    }
    return localServer->listen(path);
}

QString DeviceServer::localPath() const
{
    return localServer ? localServer->fullServerName() : QString();
}

void DeviceServer::acceptLocalConnections()
{
    while (QLocalSocket* socket = localServer->nextPendingConnection()) {
        if (streams.size() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        adopt(socket);
    }
}
#endif

void DeviceServer::adopt(QIODevice* stream)
{
    if (auto* socket = qobject_cast<QLocalSocket*>(stream))
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { streamGone(socket); });
    serveStream(stream);
}

bool DeviceServer::listenUdp(const QHostAddress& address, quint16 port)
{
    // Created and connected once, so calling again after a failed bind does not read each datagram
    // through two connections.
    if (!udpSocket) {
        udpSocket = new QUdpSocket(this);
        connect(udpSocket, &QUdpSocket::readyRead, this, [this] { readDatagrams(udpSocket); });
    }
    return udpSocket->bind(address, port);
}

bool DeviceServer::listenUdpBroadcast(const QHostAddress& broadcast)
{
    // The broadcast socket shares the main socket's port, which is known only after binding:
    // listenUdp() must have succeeded first, and with port 0 the system picks the number.
    if (!udpSocket || udpSocket->state() != QAbstractSocket::BoundState)
        return false;
    auto* socket = new QUdpSocket(this);
    if (!socket->bind(broadcast, udpSocket->localPort(), QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        delete socket;
        return false;
    }
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readDatagrams(socket); });
    broadcastSockets.append(socket);
    return true;
}

quint16 DeviceServer::udpPort() const
{
    return udpSocket ? udpSocket->localPort() : 0;
}

void DeviceServer::serveStream(QIODevice* stream)
{
    // Each stream keeps its own deframer, so a message split over several reads is completed by
    // later bytes of the same stream.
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
    // The counters run for the stream's whole life, so only their growth is added to malformed: 5
    // before the loop and 8 after it add 3.
    const quint64 junkBefore = it->deframer.counters().junkBytes + it->deframer.counters().badChecksum;
    protocol::Message request;
    while (it->deframer.next(request)) {
        if (const auto reply = core.handle(it->peer, request))
            stream->write(protocol::encode(*reply));
    }
    malformed += it->deframer.counters().junkBytes + it->deframer.counters().badChecksum - junkBefore;
    // A client that sends and never reads would make us hold its replies without end.
    if (stream->bytesToWrite() > maxUnreadReplyBytes) {
        notice(QStringLiteral("dropped a USB-side connection that does not read its replies (%1 bytes waiting)")
                   .arg(stream->bytesToWrite()));
        // This erases the map entry, so the iterator must not be used afterwards.
        streamGone(stream);
    }
}

void DeviceServer::streamGone(QIODevice* stream)
{
    // Both readStream() and the disconnected signal lead here; whichever comes second finds no
    // entry, so the core is told once.
    auto it = streams.find(stream);
    if (it == streams.end())
        return;
    core.peerGone(it->peer);
    streams.erase(it);
    if (auto* socket = qobject_cast<QLocalSocket*>(stream)) {
        // abort() can emit disconnected, which would call this method again from within itself.
        socket->disconnect(this);
        socket->abort();
    }
    // Deferred, because the stream may be emitting the signal that led here, or readStream() may
    // still be using it.
    stream->deleteLater();
}

bool DeviceServer::isDatagramPeer(int peer) const
{
    for (const DatagramPeer& known : datagramPeers) {
        if (known.id == peer)
            return true;
    }
    return false;
}

// Senders are remembered so that each keeps its own peer; when the table is full the least recently heard goes,
// never the one that holds the session.
int DeviceServer::datagramPeer(const QHostAddress& address, quint16 port)
{
    // The port is part of the key: two programs on one host are two peers.
    const QPair<QString, quint16> sender(address.toString(), port);
    auto known = datagramPeers.find(sender);
    if (known != datagramPeers.end()) {
        known->lastHeard = ++datagramCounter;
        return known->id;
    }
    if (datagramPeers.size() >= maxDatagramPeers) {
        auto oldest = datagramPeers.end();
        for (auto it = datagramPeers.begin(); it != datagramPeers.end(); ++it) {
            // lastHeard is a running count, not a time. With 7, 3 and 9 in the table and 3 holding
            // the session, 7 goes.
            if (it->id != core.sessionPeer() && (oldest == datagramPeers.end() || it->lastHeard < oldest->lastHeard))
                oldest = it;
        }
        if (oldest != datagramPeers.end()) {
            // The core is told before the id is forgotten; if that sender returns, it gets a new
            // one.
            core.peerGone(oldest->id);
            datagramPeers.erase(oldest);
        }
    }
    const int id = nextPeer();
    datagramPeers.insert(sender, DatagramPeer{id, ++datagramCounter});
    return id;
}

void DeviceServer::readDatagrams(QUdpSocket* socket)
{
    while (socket->hasPendingDatagrams()) {
        // One byte above the limit, so an oversized datagram still arrives too long instead of
        // being cut to a permitted length.
        const QNetworkDatagram datagram = socket->receiveDatagram(protocol::maxMessage + 1);
        if (!datagram.isValid())
            continue;
        // bounded(100.0) yields 0 up to but not including 100, so 25 drops about a quarter and 100
        // drops everything.
        if (dropPercent > 0 && QRandomGenerator::global()->bounded(100.0) < dropPercent) {
            ++dropped;
            continue;
        }
        protocol::Message request;
        // Decoding comes before datagramPeer(), so a datagram that fails it neither takes a place
        // in the table nor pushes out a remembered sender.
        if (protocol::decode(datagram.data(), request) != protocol::DecodeResult::Ok) {
            ++malformed;
            continue;
        }
        const int peer = datagramPeer(datagram.senderAddress(), quint16(datagram.senderPort()));
        // Replies leave through the main socket even when the request came in on a broadcast one,
        // so they carry its address and port as their source.
        if (const auto reply = core.handle(peer, request, {datagram.senderAddress().toString(), quint16(datagram.senderPort())}))
            udpSocket->writeDatagram(protocol::encode(*reply), datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

} // namespace orvelan
