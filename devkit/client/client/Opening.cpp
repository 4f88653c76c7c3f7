// Anyone on a network may answer discovery: an impostor answering first costs one handshake, never the session.
#include "Opening.h"

#include "UdpLink.h"
#include "protocol/Protocol.h"

namespace orvelan {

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
    auto client = std::make_unique<DeviceClient>(std::move(link), timing);
    if (!client->open(key)) {
        failure = client->lastFailure();
        if (retryAfterSeconds)
            *retryAfterSeconds = client->retryAfterSeconds();
        return nullptr;
    }
    failure = Failure::None;
    return client;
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
    failure = Failure::None;
    // Impostors answering discovery cost a bounded time, never one handshake each for as many as they send.
    const QDeadlineTimer giveUp(openGiveUpMs);
    for (int candidate = index; candidate < found.size() && candidate < index + maxOpenCandidates && !giveUp.hasExpired();
         ++candidate) {
        const DiscoveredInterface& peer = found.at(candidate);
        auto client = std::make_unique<DeviceClient>(std::make_unique<UdpLink>(discovery.boundSocket(), peer.address, peer.port), timing);
        if (client->open(key, giveUp, peer.identity)) {
            failure = Failure::None;
            return client;
        }
        if (failure == Failure::None) {
            failure = client->lastFailure();
            if (retryAfterSeconds)
                *retryAfterSeconds = client->retryAfterSeconds();
        }
    }
    if (failure == Failure::None)
        failure = Failure::NoAnswer;
    return nullptr;
}

} // namespace orvelan
