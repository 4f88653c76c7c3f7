// A receiver of Art-Net or sACN with kernel receive time stamps (see DmxCapture.h).
#include "DmxCapture.h"

#include "ArtDmx.h"
#include "SacnData.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace orvelan::bench {

namespace {
// How long a read waits before it looks whether it should stop.
constexpr int pollMs = 50;
// Room for a full ArtDmx packet (530 bytes) or sACN packet (638); a longer datagram is cut to this
// size.
constexpr int largestPacket = 1024;
constexpr quint16 sacnPort = 5568;

QString failure(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

qint64 realtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Unlike the wall clock, this one is never set back or forward, so differences between its
// readings hold as durations.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

DmxCapture::~DmxCapture()
{
    stop();
}

bool DmxCapture::start(const QHostAddress& address, quint16 port, QString* error)
{
    // Set before the reading thread exists, because read() looks at it without a lock.
    sacn = false;
    if (!open(address, port, error))
        return false;
    startReading();
    return true;
}

// All groups are joined before reading starts. One failed join closes the socket, which also
// leaves the groups joined so far.
bool DmxCapture::startSacn(const QHostAddress& through, const QList<quint16>& universes, QString* error)
{
    sacn = true;
    if (!open(QHostAddress::AnyIPv4, sacnPort, error))
        return false;
    for (quint16 universe : universes) {
        // E1.31's group for a universe: 239.255 and the universe's two bytes.
        ip_mreq group{};
        group.imr_multiaddr.s_addr = htonl(0xefff0000u | universe);
        group.imr_interface.s_addr = htonl(through.toIPv4Address());
        if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
            if (error)
                *error = failure("IP_ADD_MEMBERSHIP");
            ::close(socket);
            socket = -1;
            return false;
        }
    }
    startReading();
    return true;
}

void DmxCapture::startReading()
{
    // Raised before the thread starts, or read() could find it false and return at once.
    running = true;
    reader.reset(QThread::create([this] { read(); }));
    reader->start();
}

bool DmxCapture::open(const QHostAddress& address, quint16 port, QString* error)
{
    // The message is made before the close, which could overwrite errno.
    const auto fail = [&](const char* what) {
        if (error)
            *error = failure(what);
        if (socket >= 0)
            ::close(socket);
        socket = -1;
        return false;
    };
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return fail("socket");
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return fail("setsockopt");
    // A deep queue, so that a burst is measured rather than dropped by the receiver itself.
    const int buffer = 4 << 20;
    // The result is not checked: Linux caps the size at the system's limit, and a smaller queue
    // still captures.
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail("bind");
    socklen_t length = sizeof local;
    // Asks for the port really bound, since port 0 lets the kernel choose one.
    getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    boundPort = ntohs(local.sin_port);
    return true;
}

// The order matters: the reader must have ended before its descriptor is closed, or it could poll
// a number already reused. An idle reader notices within one poll timeout. Calling it again does
// nothing, so the destructor may follow an explicit stop.
void DmxCapture::stop()
{
    running = false;
    if (reader) {
        reader->wait();
        reader.reset();
    }
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

// Swapping keeps the lock for a moment only, so the reader is hardly held up however much has
// gathered.
QVector<Arrival> DmxCapture::take()
{
    QMutexLocker locker(&lock);
    QVector<Arrival> taken;
    taken.swap(arrivals);
    return taken;
}

void DmxCapture::read()
{
    char data[largestPacket];
    // Aligned because the CMSG macros treat the buffer as cmsghdr structures.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    while (running) {
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, pollMs) <= 0)
            continue;
        iovec vector{data, sizeof data};
        // Built anew for each packet, as recvmsg overwrites the control length with what it used.
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Poll may report a datagram the kernel then discards; a blocking read would sit there and
        // miss a stop.
        const ssize_t size = recvmsg(socket, &message, MSG_DONTWAIT);
        if (size <= 0)
            continue;
        Arrival arrival;
        arrival.ns = -1;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                // Copied out, since the control data need not be aligned for a timespec.
                std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                arrival.ns = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
            }
        }
        // The two clocks' difference drifts by a few ns in the moments between the kernel's stamp and this read.
        const qint64 wallAheadNs = realtimeNs() - monotonicNs();
        // Without a kernel stamp the time of reading stands in, which is later than the arrival.
        if (arrival.ns < 0)
            arrival.ns = realtimeNs();
        // Stamped 5000 with the wall clock 3000 ahead, a packet arrived at 2000 on the monotonic
        // clock.
        arrival.monotonicNs = arrival.ns - wallAheadNs;
        const QByteArray packet = QByteArray::fromRawData(data, int(size));
        if (sacn ? !parseSacnData(packet, arrival.portAddress, arrival.levels, arrival.sequence)
                 : !parseArtDmx(packet, arrival.portAddress, arrival.levels, arrival.sequence))
            continue;
        // sACN arrivals carry 0, the codec's value for an unnumbered packet, whatever their own
        // counter said.
        if (sacn)
            arrival.sequence = 0;
        // The packet only borrows the stack buffer, which the next receive overwrites, so the
        // levels must own their bytes before they are queued.
        arrival.levels.detach();
        QMutexLocker locker(&lock);
        arrivals.append(arrival);
    }
}

} // namespace orvelan::bench
