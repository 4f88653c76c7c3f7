// Finds interfaces on one local network: a Discover request to that network's broadcast address, answers collected.
#pragma once

#include "orvelan/Failure.h"
#include "LocalAddresses.h"
#include "protocol/Crypto.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <QHostAddress>
#include <QList>

#include <functional>
#include <memory>

class QNetworkDatagram;
class QUdpSocket;

namespace orvelan {

struct DiscoveredInterface
{
    QHostAddress address;
    quint16 port = 0;
    protocol::Identity identity;
};

class EthernetDiscovery
{
public:
    explicit EthernetDiscovery(LocalAddressSource addresses = systemLocalAddresses);

    // Takes only an IPv4 address of this host, given as text; binds a socket to it for discovery and sessions.
    Failure bind(const QString& localAddress);
    bool isBound() const { return socket != nullptr; }
    // The bound socket, shared with the UDP links opened through it.
    std::shared_ptr<QUdpSocket> boundSocket() const { return socket; }
    QHostAddress target() const { return broadcast; }

    // Asks requests times, spread evenly over windowMs (a lost datagram costs one request, not the search), and
    // collects the answers until the window ends: one entry per identity and address (whatever the port), at most
    // maxEntriesPerAddress from one address and maxEntries in all, ordered by address and port.
    static constexpr int maxEntries = 64;
    static constexpr int maxEntriesPerAddress = 4;
    QList<DiscoveredInterface> discover(int windowMs, int requests, quint16 port = protocol::udpPort);

    // The interfaces this host is paired with, found by the paired Hellos only it can make: one for each credential
    // (at most maxEntries) to the broadcast address, sent requests times over windowMs; an entry for each answer that
    // carries its credential's reply tag, one per identity, in discover()'s order. Discover is a stranger's request,
    // which a flood of strangers crowds out; a paired Hello is told apart and served before any stranger's.
    QList<DiscoveredInterface> findPaired(const QList<protocol::crypto::Credential>& credentials, int windowMs, int requests,
                                          quint16 port = protocol::udpPort);

    // Which of found, from position from on, answers a Hello at its own address and port with the identity it gave:
    // the first that does, in the list's order (-1 for none). The same Hello to each, sent requests times over
    // windowMs; it returns as soon as the one at from answers. Anyone may answer discovery in any name, or from an
    // address nobody holds: entries that stay silent then cost a few round trips together, not a handshake each.
    // The Hello is a throwaway made with no key: it carries nothing of the key that will be used. anotherName: set
    // when none answered as listed but one answered at its address in another name.
    int firstAnswering(const QList<DiscoveredInterface>& found, int from, int windowMs, int requests,
                       bool* anotherName = nullptr) const;

private:
    // Sends requests times, spread evenly over windowMs, and hands take every datagram that arrives meanwhile, until
    // the window ends or take says it has what it wanted.
    void exchange(int windowMs, int requests, const std::function<void()>& send,
                  const std::function<bool(const QNetworkDatagram&)>& take) const;

    LocalAddressSource localAddresses;
    std::shared_ptr<QUdpSocket> socket;
    QHostAddress broadcast;
};

} // namespace orvelan
