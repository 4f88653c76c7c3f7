// Discovery goes only to the chosen interface's own broadcast address, never to any other network.
#include "EthernetDiscovery.h"

#include "protocol/Crypto.h"
#include "protocol/Handshake.h"
#include "protocol/Message.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QVector>

#include <algorithm>

namespace orvelan {

using namespace protocol;

namespace {

// Searches for interfaces over UDP from the one IPv4 socket that bind() sets up along with the
// target address; without it the searches return an empty list or -1. Each search throws away
// datagrams left in the socket, then gives exchange() one callback that sends and one that judges
// replies. Replies are tied to their request by sequence number, and the lists come back sorted by
// numeric address and then port, not in order of arrival.
void inAddressOrder(QList<DiscoveredInterface>& found)
{
    std::sort(found.begin(), found.end(), [](const DiscoveredInterface& a, const DiscoveredInterface& b) {
        return a.address.toIPv4Address() != b.address.toIPv4Address() ? a.address.toIPv4Address() < b.address.toIPv4Address()
                                                                      : a.port < b.port;
    });
}

} // namespace

EthernetDiscovery::EthernetDiscovery(LocalAddressSource addresses)
    : localAddresses(std::move(addresses))
{
}

Failure EthernetDiscovery::bind(const QString& localAddress)
{
    // Four dotted numbers only: Qt also reads "127.0.0" as an address, which nobody means.
    const QHostAddress address(localAddress);
    // Parsing and printing must give back the same text, so any spelling Qt would normalise is
    // refused along with IPv6.
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != localAddress)
        return Failure::NotLocalAddress;
    // The whole of 127.0.0.0/8 is this host's, although the system lists 127.0.0.1 only; loopback has no broadcast.
    QHostAddress target = address;
    bool local = address.isLoopback();
    for (const LocalAddress& entry : localAddresses()) {
        if (entry.ip == address) {
            local = true;
            target = entry.broadcast.isNull() ? address : entry.broadcast;
        }
    }
    if (!local)
        return Failure::NotLocalAddress;

    auto bound = std::make_shared<QUdpSocket>();
    // Port 0 lets the system pick a free port.
    if (!bound->bind(address, 0))
        return Failure::AddressUnusable;
    // Both members change only once the new socket is bound, so a failed call leaves the earlier
    // socket and target in use. Whoever still holds the old socket from boundSocket() keeps it
    // alive.
    socket = std::move(bound);
    broadcast = target;
    return Failure::None;
}

void EthernetDiscovery::exchange(int windowMs, int requests, const std::function<void()>& send,
                                 const std::function<bool(const QNetworkDatagram&)>& take) const
{
    requests = qMax(1, requests);
    QDeadlineTimer window(windowMs);
    int sent = 0;
    for (;;) {
        const qint64 elapsed = windowMs - window.remainingTime();
        // Request n, counted from 0, is due at n * windowMs / requests: 900 ms and 3 requests give
        // 0, 300 and 600 ms. This comes before the expiry test, so overdue requests still go out
        // after a late wake-up, and even a window of 0 ms sends them all. The qint64 keeps the
        // product from overflowing an int.
        if (sent < requests && elapsed >= qint64(sent) * windowMs / requests) {
            send();
            ++sent;
            continue;
        }
        if (window.hasExpired())
            return;
        // Sleeps until the next request is due, or to the end of the window after the last: with
        // the times above, at 120 ms and one request sent, at most 180 ms.
        const qint64 nextSend = sent < requests ? qint64(sent) * windowMs / requests - elapsed : window.remainingTime();
        if (!socket->hasPendingDatagrams() && !socket->waitForReadyRead(int(qBound<qint64>(0, nextSend, window.remainingTime()))))
            continue;
        while (socket->hasPendingDatagrams()) {
            // One byte above the limit, so that an oversized datagram still shows as too long
            // instead of being cut to a length that looks allowed.
            if (take(socket->receiveDatagram(maxMessage + 1)))
                return;
        }
    }
}

QList<DiscoveredInterface> EthernetDiscovery::discover(int windowMs, int requests, quint16 port)
{
    QList<DiscoveredInterface> found;
    if (!socket)
        return found;
    // Answers to an earlier search may still be queued; they go before the new request is sent.
    while (socket->hasPendingDatagrams())
        socket->receiveDatagram();

    // One sequence for every repeat: an answer to any of them counts, and the interface answers a repeat from its cache.
    const quint32 sequence = QRandomGenerator::global()->generate();
    const QByteArray request = encode(Discover, 0, sequence);
    exchange(
        windowMs, requests, [&] { socket->writeDatagram(request, broadcast, port); },
        [&](const QNetworkDatagram& datagram) {
            Message reply;
            DiscoveredInterface answer;
            // The order matters: reply holds something to compare only after decode() succeeded. A
            // datagram that fails any test is ignored and the window goes on.
            if (decode(datagram.data(), reply) != DecodeResult::Ok || reply.version != version
                || reply.type != replyTo(Discover) || reply.sequence != sequence
                || !decodeIdentity(reply.payload, answer.identity))
                return false;
            answer.address = datagram.senderAddress();
            answer.port = quint16(datagram.senderPort());
            // Anyone can answer, as often as it likes: the list stays short whatever arrives.
            const QByteArray identity = encodeIdentity(answer.identity);
            // A fifth identity from one address is dropped, so filling all 64 places takes at
            // least 16 addresses.
            const auto fromThere = std::count_if(found.cbegin(), found.cend(), [&](const DiscoveredInterface& seen) {
                return seen.address == answer.address;
            });
            // The port is left out: the same identity heard again from another port of that
            // address is a repeat, and the first port heard is kept.
            const bool known = std::any_of(found.cbegin(), found.cend(), [&](const DiscoveredInterface& seen) {
                return seen.address == answer.address && encodeIdentity(seen.identity) == identity;
            });
            if (!known && fromThere < maxEntriesPerAddress && found.size() < maxEntries)
                found.append(answer);
            // How many interfaces will answer is unknown, so the search never ends early.
            return false;
        });
    inAddressOrder(found);
    return found;
}

QList<DiscoveredInterface> EthernetDiscovery::findPaired(const QList<crypto::Credential>& credentials, int windowMs,
                                                         int requests, quint16 port)
{
    QList<DiscoveredInterface> found;
    if (!socket || credentials.isEmpty() || !crypto::initialize())
        return found;
    while (socket->hasPendingDatagrams())
        socket->receiveDatagram();

    // Every Hello sent has a sequence of its own, so that an answer names the credential and the nonce it must prove.
    // Each repeat is made afresh (an interface answers a paired Hello once), its share a throwaway made with no key:
    // nobody goes on to Open with it.
    const QList<crypto::Credential> asked = credentials.mid(0, maxEntries);
    const quint32 firstSequence = QRandomGenerator::global()->generate();
    QList<QByteArray> nonces; // by sequence, from firstSequence on
    exchange(
        windowMs, requests,
        [&] {
            for (const crypto::Credential& credential : asked) {
                HelloRequest hello{crypto::randomBytes(crypto::nonceSize), {}};
                hello.hostShare = crypto::cpaceShare(crypto::randomScalar(), handshake::generator({}, hello.hostNonce));
                hello.credentialId = credential.id;
                hello.tag = handshake::helloTag(credential.secret, hello.hostNonce, hello.hostShare);
                // The sequence is taken from nonces.size() before the append below, which keeps
                // nonces.at(n) the nonce of the Hello numbered firstSequence + n. Swapping the two
                // steps would check every answer against the wrong nonce.
                socket->writeDatagram(encode(Hello, 0, firstSequence + quint32(nonces.size()), encodeHello(hello)), broadcast, port);
                nonces.append(hello.hostNonce);
            }
        },
        [&](const QNetworkDatagram& datagram) {
            Message reply;
            HelloReply challenge;
            // One unsigned comparison covers both ends: a sequence just below firstSequence wraps
            // to 4294967295 and is refused too. It also keeps the index into nonces in range.
            if (decode(datagram.data(), reply) != DecodeResult::Ok || reply.version != version
                || reply.type != replyTo(Hello) || reply.sequence - firstSequence >= quint32(nonces.size()) // wraps: unsigned
                || !decodeHelloReply(reply.payload, challenge))
                return false;
            // Each round asks the credentials in the same order, so the remainder finds the
            // credential: with 3 of them, Hello 4 belongs to the second round and to credential 1.
            const int sent = int(reply.sequence - firstSequence);
            // The sequence only selects which secret and nonce to check; an entry is made only if
            // the tag over the reply body matches.
            if (!crypto::sameTag(challenge.pairedTag,
                                 handshake::pairedReplyTag(asked.at(sent % asked.size()).secret, nonces.at(sent),
                                                           encodeHelloReplyBody(challenge)),
                                 crypto::digestSize))
                return false;
            const QByteArray identity = encodeIdentity(challenge.identity);
            // Unlike in discover(), the address does not count: an identity reached by two
            // addresses stays one entry, the first heard.
            const bool known = std::any_of(found.cbegin(), found.cend(), [&](const DiscoveredInterface& seen) {
                return encodeIdentity(seen.identity) == identity;
            });
            if (!known)
                found.append({datagram.senderAddress(), quint16(datagram.senderPort()), challenge.identity});
            // Stops early once there are as many identities as credentials. Two credentials for
            // one interface yield one entry, so the search then runs its full window.
            return found.size() == asked.size();
        });
    inAddressOrder(found);
    return found;
}

int EthernetDiscovery::firstAnswering(const QList<DiscoveredInterface>& found, int from, int windowMs, int requests,
                                      bool* anotherName) const
{
    if (!socket || from < 0 || from >= found.size())
        return -1;
    while (socket->hasPendingDatagrams())
        socket->receiveDatagram();
    const quint32 sequence = QRandomGenerator::global()->generate();
    if (!crypto::initialize())
        return -1;
    HelloRequest hello{crypto::randomBytes(crypto::nonceSize), {}};
    hello.hostShare = crypto::cpaceShare(crypto::randomScalar(), handshake::generator({}, hello.hostNonce));
    // All candidates get this same request, so the sender's address and port, not the sequence,
    // tell whose answer it is.
    const QByteArray request = encode(Hello, 0, sequence, encodeHello(hello));
    QVector<bool> answered(found.size(), false);
    exchange(
        windowMs, requests,
        [&] {
            for (int k = from; k < found.size(); ++k) {
                if (!answered.at(k))
                    socket->writeDatagram(request, found.at(k).address, found.at(k).port);
            }
        },
        [&](const QNetworkDatagram& datagram) {
            Message reply;
            HelloReply challenge;
            if (decode(datagram.data(), reply) != DecodeResult::Ok || reply.version != version
                || reply.type != replyTo(Hello) || reply.sequence != sequence || !decodeHelloReply(reply.payload, challenge))
                return false;
            // No break after a match: the list may hold several identities at one address and
            // port, and only the one named in the reply is marked.
            for (int k = from; k < found.size(); ++k) {
                const DiscoveredInterface& candidate = found.at(k);
                if (candidate.address != datagram.senderAddress() || candidate.port != datagram.senderPort())
                    continue;
                const bool asListed = encodeIdentity(candidate.identity) == encodeIdentity(challenge.identity);
                // Once marked, an entry stays marked, even if a later reply from there gives
                // another name.
                answered[k] = answered.at(k) || asListed;
                if (anotherName && !asListed)
                    *anotherName = true;
            }
            // Only the entry at from ends the wait. If from is 2 and entry 3 answers first, entry
            // 2 still has the rest of the window.
            return answered.at(from);
        });
    for (int k = from; k < found.size(); ++k) {
        if (answered.at(k)) {
            // A wrong name may have been seen along the way; it does not count once some entry
            // answered as listed.
            if (anotherName)
                *anotherName = false;
            return k;
        }
    }
    return -1;
}

} // namespace orvelan
