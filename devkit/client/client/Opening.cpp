// Anyone on a network may answer discovery: an impostor answering first costs one handshake, never the session, and
// entries that no longer answer are passed over before the key goes anywhere.
#include "Opening.h"

#include "UdpLink.h"
#include "protocol/Protocol.h"

namespace orvelan {

namespace {

std::unique_ptr<DeviceClient> opened(std::unique_ptr<DeviceClient> client, const QByteArray& key, QDeadlineTimer deadline,
                                     const std::optional<protocol::Identity>& expected, Failure& failure,
                                     quint32* retryAfterSeconds)
{
    if (!client->open(key, deadline, expected)) {
        failure = client->lastFailure();
        if (retryAfterSeconds)
            *retryAfterSeconds = client->retryAfterSeconds();
        return nullptr;
    }
    failure = Failure::None;
    return client;
}

} // namespace

std::unique_ptr<DeviceClient> openOnUsb(const QList<UsbEndpoint>& endpoints, int index, const QByteArray& key,
                                        const ClientTiming& timing, int connectTimeoutMs, Failure& failure,
                                        quint32* retryAfterSeconds)
{
    if (index < 0 || index >= endpoints.size()) {
        failure = endpoints.isEmpty() ? Failure::NoUsbInterface : Failure::NoSuchInterface;
        return nullptr;
    }
    if (key.size() > protocol::maxKeySize) {
        failure = Failure::KeyTooLong;
        return nullptr;
    }
    std::unique_ptr<Link> link = openUsbLink(endpoints.at(index), timing.replyTimeoutMs, connectTimeoutMs, failure);
    if (!link)
        return nullptr;
    return opened(std::make_unique<DeviceClient>(std::move(link), timing), key, QDeadlineTimer(QDeadlineTimer::Forever),
                  std::nullopt, failure, retryAfterSeconds);
}

std::unique_ptr<DeviceClient> openOnNetwork(const EthernetDiscovery& discovery, const QList<DiscoveredInterface>& found,
                                            int index, const QByteArray& key, const ClientTiming& timing, Failure& failure,
                                            quint32* retryAfterSeconds)
{
    if (!discovery.isBound()) {
        failure = Failure::NoNetworkChosen;
        return nullptr;
    }
    if (index < 0 || index >= found.size()) {
        failure = found.isEmpty() ? Failure::NoEthernetInterface : Failure::NoSuchInterface;
        return nullptr;
    }
    if (key.size() > protocol::maxKeySize) {
        failure = Failure::KeyTooLong;
        return nullptr;
    }
    const QDeadlineTimer giveUp(openGiveUpMs);
    bool anotherName = false;
    const int chosen = discovery.firstAnswering(found, index, answeringWindowMs, 3, &anotherName);
    if (chosen < 0) {
        failure = anotherName ? Failure::NotTheListedInterface : Failure::NoAnswer;
        return nullptr;
    }
    const DiscoveredInterface& peer = found.at(chosen);
    return opened(std::make_unique<DeviceClient>(std::make_unique<UdpLink>(discovery.boundSocket(), peer.address, peer.port), timing),
                  key, giveUp, peer.identity, failure, retryAfterSeconds);
}

} // namespace orvelan
