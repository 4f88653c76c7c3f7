// Each local connection and each UDP sender is a peer of its own to the device core; no peer can take the server's
// resources from another: connections, unread replies and remembered senders are all bounded.
#include "DeviceServer.h"

#include "DeviceCore.h"
#include "protocol/Protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif

namespace orvelan {

namespace {

#ifdef Q_OS_UNIX
constexpr int acceptRetryMs = 100;
constexpr int listenBacklog = 16;
#endif
// Datagrams taken in one go (in batches of datagramBatch); the rest wake their reader again, after everything else
// waiting has had its turn.
constexpr int datagramsPerRead = 64;
constexpr int receiveBufferBytes = 1024 * 1024;

} // namespace

DeviceServer::DeviceServer(DeviceCore& deviceCore, QObject* parent)
    : QObject(parent)
    , core(deviceCore)
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return started->elapsed(); };
}

DeviceServer::~DeviceServer()
{
    for (const DatagramSocket& socket : qAsConst(datagramSockets)) {
        delete socket.notifier;
        ::close(socket.descriptor);
    }
    if (localServer)
        localServer->close();
#ifdef Q_OS_UNIX
    if (listenDescriptor >= 0) {
        ::close(listenDescriptor);
        QFile::remove(listenPath);
    }
#endif
}

int DeviceServer::nextPeer()
{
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
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return false;
    // For this user only, from the moment the file exists.
    const mode_t previous = ::umask(0077);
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
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                return;
            // Out of descriptors, most likely: the connection waits in the backlog; try again shortly, and say so once.
            if (!acceptFailureTold)
                notice(QStringLiteral("cannot accept a connection on the USB side (%1); still listening, retrying")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
            acceptFailureTold = true;
            acceptNotifier->setEnabled(false);
            QTimer::singleShot(acceptRetryMs, this, [this] {
                if (acceptNotifier)
                    acceptNotifier->setEnabled(true);
            });
            return;
        }
        acceptFailureTold = false;
        if (streams.size() >= maxConnections) {
            ::close(client);
            if (!connectionLimitTold)
                notice(QStringLiteral("%1 connections on the USB side already: closing further ones").arg(maxConnections));
            connectionLimitTold = true;
            continue;
        }
        connectionLimitTold = false;
        auto* socket = new QLocalSocket(this);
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

// Qt binds, as it always did (its address reuse rules), and the descriptor is kept.
bool DeviceServer::listenUdp(const QHostAddress& address, quint16 port)
{
    if (!datagramSockets.isEmpty())
        return false;
    QUdpSocket binder;
    if (!binder.bind(address, port))
        return false;
    boundUdpPort = binder.localPort();
    watchDatagrams(::fcntl(int(binder.socketDescriptor()), F_DUPFD_CLOEXEC, 0));
    return true;
}

bool DeviceServer::listenUdpBroadcast(const QHostAddress& broadcast)
{
    if (datagramSockets.isEmpty())
        return false;
    QUdpSocket binder;
    if (!binder.bind(broadcast, boundUdpPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return false;
    watchDatagrams(::fcntl(int(binder.socketDescriptor()), F_DUPFD_CLOEXEC, 0));
    return true;
}

void DeviceServer::watchDatagrams(int descriptor)
{
    // A host that falls behind catches up in a burst (its frames are due by the clock); the kernel's default buffer
    // holds about a hundred of them, overflowing before the reader's next wake. Capped by the system (rmem_max).
    const int receiveBuffer = receiveBufferBytes;
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (datagramSockets.isEmpty()) {
        socklen_t size = sizeof sendBufferBytes;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, &size) != 0)
            sendBufferBytes = 0;
    }
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, descriptor] { readDatagrams(descriptor); });
    datagramSockets.append({descriptor, notifier});
}

QList<int> DeviceServer::datagramDescriptors() const
{
    QList<int> descriptors;
    for (const DatagramSocket& socket : datagramSockets)
        descriptors.append(socket.descriptor);
    return descriptors;
}

void DeviceServer::stopWatchingDatagrams()
{
    for (DatagramSocket& socket : datagramSockets) {
        delete socket.notifier;
        socket.notifier = nullptr;
    }
}

quint16 DeviceServer::udpPort() const
{
    return boundUdpPort;
}

void DeviceServer::serveStream(QIODevice* stream)
{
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
        streamGone(stream);
    }
}

void DeviceServer::streamGone(QIODevice* stream)
{
    auto it = streams.find(stream);
    if (it == streams.end())
        return;
    core.peerGone(it->peer);
    streams.erase(it);
    if (auto* socket = qobject_cast<QLocalSocket*>(stream)) {
        socket->disconnect(this);
        socket->abort();
    }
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
    const QPair<QHostAddress, quint16> sender(address, port);
    auto known = datagramPeers.find(sender);
    if (known != datagramPeers.end()) {
        known->lastHeard = ++datagramCounter;
        return known->id;
    }
    if (datagramPeers.size() >= maxDatagramPeers) {
        auto oldest = datagramPeers.end();
        for (auto it = datagramPeers.begin(); it != datagramPeers.end(); ++it) {
            if (it->id != core.sessionPeer() && (oldest == datagramPeers.end() || it->lastHeard < oldest->lastHeard))
                oldest = it;
        }
        if (oldest != datagramPeers.end()) {
            core.peerGone(oldest->id);
            datagramPeers.erase(oldest);
        }
    }
    const int id = nextPeer();
    datagramPeers.insert(sender, DatagramPeer{id, ++datagramCounter});
    return id;
}

int DeviceServer::readDatagrams(int descriptor)
{
    int read = 0;
    while (read < datagramsPerRead) {
        const int received = receiveBatch(descriptor);
        for (int k = 0; k < received; ++k)
            handleDatagram(batch[size_t(k)]);
        read += received;
        // Fewer than a batch: the socket had no more, and asking again would only be told so.
        if (received < int(batch.size()))
            break;
    }
    return read;
}

// One system call for everything waiting, up to a batch; 0 when nothing waits (or on an error the socket reports for
// an earlier send: nothing to read).
int DeviceServer::receiveBatch(int descriptor)
{
#ifdef Q_OS_LINUX
    std::array<mmsghdr, datagramBatch> headers{};
    std::array<iovec, datagramBatch> pieces{};
    for (size_t k = 0; k < batch.size(); ++k) {
        batch[k].fromSize = sizeof batch[k].from;
        pieces[k] = {batch[k].bytes.data(), batch[k].bytes.size()};
        headers[k].msg_hdr.msg_name = &batch[k].from;
        headers[k].msg_hdr.msg_namelen = batch[k].fromSize;
        headers[k].msg_hdr.msg_iov = &pieces[k];
        headers[k].msg_hdr.msg_iovlen = 1;
    }
    int received = -1;
    do
        received = ::recvmmsg(descriptor, headers.data(), unsigned(headers.size()), MSG_DONTWAIT, nullptr);
    while (received < 0 && errno == EINTR);
    for (int k = 0; k < received; ++k) {
        batch[size_t(k)].size = int(headers[size_t(k)].msg_len);
        batch[size_t(k)].fromSize = headers[size_t(k)].msg_hdr.msg_namelen;
    }
    return std::max(received, 0);
#else
    int received = 0;
    while (received < int(batch.size())) {
        ReceivedDatagram& datagram = batch[size_t(received)];
        datagram.fromSize = sizeof datagram.from;
        const ssize_t size = ::recvfrom(descriptor, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&datagram.from), &datagram.fromSize);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        datagram.size = int(size);
        ++received;
    }
    return received;
#endif
}

void DeviceServer::setDropPercent(double percent, std::optional<quint32> seed)
{
    dropPercent = percent;
    dropDraws = seed ? QRandomGenerator(*seed) : QRandomGenerator(QRandomGenerator::global()->generate());
}

void DeviceServer::handleDatagram(const ReceivedDatagram& datagram)
{
    if (dropPercent > 0 && dropDraws.bounded(100.0) < dropPercent) {
        ++dropped;
        return;
    }
    protocol::Message request;
    // Read in place, not copied; a live frame's checksum is left to its seal (protocol::decode).
    if (protocol::decode(QByteArray::fromRawData(datagram.bytes.data(), datagram.size), request,
                         protocol::ChecksumCheck::LeftToTheSealOfLiveFrames)
        != protocol::DecodeResult::Ok) {
        ++malformed;
        return;
    }
    const sockaddr_storage& from = datagram.from;
    // A host streaming frames is one sender: known again by its bytes, with no address made for each frame.
    if (datagram.fromSize != lastFromSize || std::memcmp(&from, &lastFrom, size_t(datagram.fromSize)) != 0) {
        lastFrom = from;
        lastFromSize = datagram.fromSize;
        lastSender.first = QHostAddress(reinterpret_cast<const sockaddr*>(&from));
        lastSender.second = ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port
                                                              : reinterpret_cast<const sockaddr_in*>(&from)->sin_port);
    }
    // Strangers are told apart before any work (no peer made, no handshake computed), so that those beyond their
    // share cost a lookup each.
    const auto known = datagramPeers.constFind(lastSender);
    bool stranger = known == datagramPeers.cend() || known->id != core.sessionPeer();
    // A paired host's handshake is told apart before the share (a lookup and a keyed hash) and served outside it: no
    // flood of strangers delays it.
    if (stranger && (request.type == protocol::Hello || request.type == protocol::Open)) {
        switch (core.admit(request)) {
        case DeviceCore::Admission::Paired:
            stranger = false;
            break;
        case DeviceCore::Admission::Dropped:
            return;
        case DeviceCore::Admission::Stranger:
            break;
        }
    }
    if (stranger && !strangerShare.admit(lastSender.first, clock())) {
        ++strangersDroppedCount;
        return;
    }
    const int peer = datagramPeer(lastSender.first, lastSender.second);
    // A live frame is answered by nobody and its sender's address is not needed: no text made, 40 times a second.
    const PeerOrigin origin = request.type == protocol::DmxFrame ? PeerOrigin{}
                                                                 : PeerOrigin{lastSender.first.toString(), lastSender.second};
    if (const auto reply = core.handle(peer, request, origin)) {
        const int descriptor = datagramSockets.first().descriptor;
        if (stranger && !sendQueueHasRoomForStrangers(descriptor)) {
            ++heldBack;
            return;
        }
        const QByteArray answer = protocol::encode(*reply);
        ::sendto(descriptor, answer.constData(), size_t(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&from), datagram.fromSize);
    }
}

bool DeviceServer::sendQueueHasRoomForStrangers(int descriptor) const
{
#ifdef Q_OS_LINUX
    int queued = 0;
    if (sendBufferBytes > 0 && ::ioctl(descriptor, SIOCOUTQ, &queued) == 0)
        return queued < sendBufferBytes / 2;
#else
    Q_UNUSED(descriptor)
#endif
    return true;
}

} // namespace orvelan
