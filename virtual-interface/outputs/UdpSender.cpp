// Plain POSIX sockets: the virtual interface runs on Unix-like systems only.
#include "UdpSender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvelan {

namespace {

sockaddr_in socketAddress(const QHostAddress& address, quint16 port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(address.toIPv4Address());
    return result;
}

} // namespace

UdpSender::UdpSender()
    : descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
    if (descriptor < 0) {
        fail();
        return;
    }
    // Art-Net's ArtPoll replies and a node's output to a subnet's broadcast address need it, as Qt's sockets have it.
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

UdpSender::~UdpSender()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool UdpSender::fail()
{
    lastError = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool UdpSender::bind(const QHostAddress& local)
{
    const sockaddr_in address = socketAddress(local, 0);
    return isOpen() && (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || fail());
}

bool UdpSender::setMulticastInterface(const QHostAddress& local)
{
    in_addr address{};
    address.s_addr = htonl(local.toIPv4Address());
    return isOpen() && (::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0 || fail());
}

bool UdpSender::connectTo(const QHostAddress& to, quint16 port)
{
    const sockaddr_in address = socketAddress(to, port);
    return isOpen() && (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || fail());
}

bool UdpSender::send(const char* packet, int size)
{
    if (!isOpen())
        return false;
    if (::send(descriptor, packet, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
        return true;
    // The refusal belongs to an earlier packet (an ICMP port unreachable); this one was not sent: once more.
    if (errno == ECONNREFUSED)
        return ::send(descriptor, packet, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || fail();
    return fail();
}

bool UdpSender::send(const char* packet, int size, const QHostAddress& to, quint16 port)
{
    const sockaddr_in address = socketAddress(to, port);
    return isOpen()
        && (::sendto(descriptor, packet, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0
            || fail());
}

} // namespace orvelan
