// Anyone on a network may answer discovery: an impostor answering first costs one handshake, never the session, and
// entries that no longer answer are passed over before the key goes anywhere.
#include "Opening.h"

#include "FailureSentence.h"
#include "UdpLink.h"
#include "protocol/Protocol.h"

#include <QDateTime>

namespace orvelan {

namespace {

void note(const PairingUse& pairing, Failure failure, const QString& text)
{
    if (pairing.note)
        pairing.note(failure, text);
}

// With a pairing for the interface: the paired opening alone, or, once the interface proved it revoked the pairing,
// the pairing forgotten and one opening with the key, paired again after it. Without: the key, then pairing.
std::unique_ptr<DeviceClient> opened(std::unique_ptr<DeviceClient> client, const QByteArray& key, QDeadlineTimer deadline,
                                     const std::optional<protocol::Identity>& expected, quint32 serial,
                                     OpeningReport& report, const PairingUse& pairing)
{
    report = {};
    report.serial = serial;
    std::optional<PairingEntry> entry;
    if (pairing.store) {
        QString problem;
        entry = pairing.store->find(serial, &problem);
        if (!problem.isEmpty())
            note(pairing, Failure::None, QStringLiteral("The pairing kept for interface %1 was passed over: %2")
                                             .arg(PairingStore::serialText(serial), problem));
    }
    bool isOpen = false;
    if (entry) {
        isOpen = client->open(key, deadline, expected, protocol::crypto::Credential{entry->credentialId, entry->secret});
        if (!isOpen && client->pairingRevoked()) {
            QString error;
            if (!pairing.store->forget(serial, &error))
                note(pairing, Failure::NotKept, QStringLiteral("The revoked pairing with interface %1 could not be forgotten: %2")
                                                    .arg(PairingStore::serialText(serial), error));
            isOpen = client->open(key, deadline, expected);
        }
    } else {
        isOpen = client->open(key, deadline, expected);
    }
    if (!isOpen) {
        report.failure = client->lastFailure();
        report.retryAfterSeconds = client->retryAfterSeconds();
        return nullptr;
    }
    pairAndKeep(*client, pairing);
    return client;
}

} // namespace

void pairAndKeep(DeviceClient& client, const PairingUse& pairing)
{
    if (!pairing.store || !client.isOpen() || client.isPaired())
        return;
    const quint32 serial = client.identity().serial;
    protocol::crypto::Credential credential;
    if (!client.pair(pairing.label, credential)) {
        const QString why = QString::fromStdString(failureSentence(client.lastFailure(), 0));
        note(pairing, client.lastFailure(), QStringLiteral("This computer could not pair with interface %1: %2")
                                                .arg(PairingStore::serialText(serial), why));
        return;
    }
    PairingEntry entry;
    entry.serial = serial;
    entry.identity = protocol::encodeIdentity(client.identity());
    entry.credentialId = credential.id;
    entry.secret = credential.secret;
    entry.label = QString::fromUtf8(protocol::encodePairRequest(pairing.label));
    entry.pairedAt = QDateTime::currentDateTimeUtc();
    QString error;
    if (!pairing.store->save(entry, &error))
        note(pairing, Failure::NotKept, QStringLiteral("The pairing with interface %1 could not be kept: %2")
                                            .arg(PairingStore::serialText(serial), error));
}

std::unique_ptr<DeviceClient> openOnUsb(const QList<UsbEndpoint>& endpoints, int index, const QByteArray& key,
                                        const ClientTiming& timing, int connectTimeoutMs, OpeningReport& report,
                                        const PairingUse& pairing)
{
    report = {};
    if (index < 0 || index >= endpoints.size()) {
        report.failure = endpoints.isEmpty() ? Failure::NoUsbInterface : Failure::NoSuchInterface;
        return nullptr;
    }
    if (key.size() > protocol::maxKeySize) {
        report.failure = Failure::KeyTooLong;
        return nullptr;
    }
    std::unique_ptr<Link> link = openUsbLink(endpoints.at(index), timing.replyTimeoutMs, connectTimeoutMs, report.failure);
    if (!link)
        return nullptr;
    auto client = std::make_unique<DeviceClient>(std::move(link), timing);
    // Which interface it is, for its pairing: asked first, and then held to in the handshake. One that does not say
    // (another protocol version) is opened without pairing, so that the opening says why it fails.
    protocol::Identity said;
    if (pairing.store && client->identify(said))
        return opened(std::move(client), key, QDeadlineTimer(QDeadlineTimer::Forever), said, said.serial, report, pairing);
    return opened(std::move(client), key, QDeadlineTimer(QDeadlineTimer::Forever), std::nullopt, 0, report, {});
}

QList<DiscoveredInterface> listOnNetwork(EthernetDiscovery& discovery, int windowMs, int requests, const PairingUse& pairing)
{
    const QList<DiscoveredInterface> found = discovery.discover(windowMs, requests);
    if (!found.isEmpty() || !pairing.store)
        return found;
    QList<protocol::crypto::Credential> credentials;
    for (const PairingEntry& entry : pairing.store->list())
        credentials.append({entry.credentialId, entry.secret});
    return discovery.findPaired(credentials, windowMs, requests);
}

std::unique_ptr<DeviceClient> openOnNetwork(const EthernetDiscovery& discovery, const QList<DiscoveredInterface>& found,
                                            int index, const QByteArray& key, const ClientTiming& timing,
                                            OpeningReport& report, const PairingUse& pairing)
{
    report = {};
    if (!discovery.isBound()) {
        report.failure = Failure::NoNetworkChosen;
        return nullptr;
    }
    if (index < 0 || index >= found.size()) {
        report.failure = found.isEmpty() ? Failure::NoEthernetInterface : Failure::NoSuchInterface;
        return nullptr;
    }
    if (key.size() > protocol::maxKeySize) {
        report.failure = Failure::KeyTooLong;
        return nullptr;
    }
    const QDeadlineTimer giveUp(openGiveUpMs);
    bool anotherName = false;
    int chosen = discovery.firstAnswering(found, index, answeringWindowMs, 3, &anotherName);
    // Under a flood from addresses nobody holds the interface holds back its answers to strangers, this Hello's among
    // them. A paired Hello is served outside the strangers' share and its answer proves the interface, so a pairing
    // with the entry asked for is tried even when nothing answered the Hello.
    if (chosen < 0 && !anotherName && pairing.store && pairing.store->find(found.at(index).identity.serial))
        chosen = index;
    if (chosen < 0) {
        report.failure = anotherName ? Failure::NotTheListedInterface : Failure::NoAnswer;
        return nullptr;
    }
    const DiscoveredInterface& peer = found.at(chosen);
    return opened(std::make_unique<DeviceClient>(std::make_unique<UdpLink>(discovery.boundSocket(), peer.address, peer.port), timing),
                  key, giveUp, peer.identity, peer.identity.serial, report, pairing);
}

} // namespace orvelan
