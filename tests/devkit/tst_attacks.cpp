// A neighbour on the same network attacks a host's session with an interface, inside a network namespace of the
// test's own: forged source addresses (raw sockets), captured and replayed datagrams, a relaying impostor, floods of
// source ports and online key guessing. Each attack must fail with nothing changed on the interface.
#include "ForgedDatagrams.h"
#include "InterfaceThread.h"
#include "MemoryLink.h"
#include "NetworkNamespace.h"
#include "ScratchDataHome.h"
#include "Sessions.h"

#include "core/DeviceServer.h"
#include "client/DeviceClient.h"
#include "client/FailureSentence.h"
#include "client/EthernetDiscovery.h"
#include "client/Opening.h"
#include "client/PairingStore.h"
#include "client/StreamLink.h"
#include "client/UdpLink.h"
#include "protocol/Message.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"
#include "orvelan/DevKit.h"
#include "orvelan/Session.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <atomic>
#include <functional>
#include <optional>
#include <cstring>
#include <thread>


using namespace orvelan;
using namespace orvelan::protocol;

Q_DECLARE_METATYPE(orvelan::Failure)

namespace {

const QHostAddress hostAddress(QStringLiteral("10.1.0.1"));
const QHostAddress interfaceAddress(QStringLiteral("10.1.0.2"));
const QByteArray theKey("Front-of-house");

// Sends a UDP datagram with whatever source address and port the attacker likes.
bool sendForged(const QHostAddress& from, quint16 fromPort, const QHostAddress& to, quint16 toPort, const QByteArray& payload)
{
    return ForgedDatagrams().send(from, fromPort, to, toPort, payload);
}

// The host's link, keeping a copy of everything it sends, as a listener on the wire would; it can also hold a
// live frame back, so that the attacker has one the interface has never seen.
class CapturingLink : public Link
{
public:
    explicit CapturingLink(std::unique_ptr<Link> inner) : link(std::move(inner)) {}
    bool send(const QByteArray& message) override
    {
        sent.append(message);
        return link->send(message);
    }
    void sendLive(const QByteArray& message) override
    {
        sent.append(message);
        if (holdNextLiveFrame) {
            holdNextLiveFrame = false;
            return;
        }
        link->sendLive(message);
    }
    bool receive(Message& message, QDeadlineTimer deadline) override { return link->receive(message, deadline); }

    // The last datagram sent of this type.
    QByteArray last(quint8 type) const
    {
        for (auto i = sent.size() - 1; i >= 0; --i) {
            Message message;
            if (decode(sent.at(i), message) == DecodeResult::Ok && message.type == type)
                return sent.at(i);
        }
        return {};
    }

    std::unique_ptr<Link> link;
    QList<QByteArray> sent;
    bool holdNextLiveFrame = false;
};

// The host's link, which sends a forged answer from the interface's address and port ahead of the host's first
// request of one type, as a neighbour that sees the request go by would.
class ForgingLink : public CapturingLink
{
public:
    ForgingLink(std::unique_ptr<Link> inner, quint16 fromPort, quint16 toPort, quint8 forgedType,
                std::function<QByteArray(const Message&)> forge)
        : CapturingLink(std::move(inner)), interfacePort(fromPort), hostPort(toPort), type(forgedType), answer(std::move(forge))
    {
    }
    bool send(const QByteArray& message) override
    {
        Message request;
        if (decode(message, request) == DecodeResult::Ok && request.type == type && forgedSent == 0)
            forgedSent += sendForged(interfaceAddress, interfacePort, hostAddress, hostPort, answer(request));
        return CapturingLink::send(message);
    }
    // How many different requests of this type the host sent (a retry repeats the same bytes).
    int distinct(quint8 requestType) const
    {
        QSet<QByteArray> payloads;
        for (const QByteArray& datagram : sent) {
            Message message;
            if (decode(datagram, message) == DecodeResult::Ok && message.type == requestType)
                payloads.insert(message.payload);
        }
        return int(payloads.size());
    }

    int forgedSent = 0;

private:
    quint16 interfacePort;
    quint16 hostPort;
    quint8 type;
    std::function<QByteArray(const Message&)> answer;
};

// Forwards datagrams between a host and the real interface both ways, keeping what passes: an impostor that answered
// discovery first. It runs on a thread of its own for a bounded time.
class Relay
{
public:
    explicit Relay(quint16 interfacePort)
    {
        std::atomic<bool> ready{false};
        worker = std::thread([this, interfacePort, &ready] {
            QUdpSocket facingHost;
            QUdpSocket facingInterface;
            facingHost.bind(hostAddress, 0);
            facingInterface.bind(hostAddress, 0);
            port = facingHost.localPort();
            ownPort = facingInterface.localPort();
            ready = true;
            QHostAddress host;
            quint16 hostPort = 0;
            QElapsedTimer alive;
            alive.start();
            while (!stop && alive.elapsed() < 20000) {
                facingHost.waitForReadyRead(5);
                while (facingHost.hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = facingHost.receiveDatagram();
                    host = datagram.senderAddress();
                    hostPort = quint16(datagram.senderPort());
                    seen.append(datagram.data());
                    facingInterface.writeDatagram(datagram.data(), interfaceAddress, interfacePort);
                }
                while (facingInterface.hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = facingInterface.receiveDatagram();
                    seen.append(datagram.data());
                    Message reply;
                    if (decode(datagram.data(), reply) == DecodeResult::Ok && reply.type == replyTo(Open))
                        session = reply.session;
                    if (hostPort != 0)
                        facingHost.writeDatagram(datagram.data(), host, hostPort);
                }
                // Its own request, from the address the interface knows as the session's: only the seal is missing.
                if (session != 0 && !triedOwnRequest && readyForOwnRequest) {
                    triedOwnRequest = true;
                    Message mine;
                    mine.version = version;
                    mine.type = ReadKey;
                    mine.session = session;
                    mine.sequence = 0x7fff0000;
                    mine.payload = QByteArray(crypto::tagSize, '\0');
                    facingInterface.writeDatagram(encode(mine), interfaceAddress, interfacePort);
                    facingInterface.waitForReadyRead(300);
                    ownRequestAnswered = facingInterface.hasPendingDatagrams();
                    if (ownRequestAnswered)
                        seen.append(facingInterface.receiveDatagram().data());
                }
            }
        });
        while (!ready)
            std::this_thread::yield();
    }
    ~Relay() { finish(); }

    // Stops it and waits: what it saw may be read from then on.
    void finish()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

    std::atomic<quint16> port{0};
    std::atomic<quint16> ownPort{0};
    std::atomic<quint32> session{0};
    std::atomic<bool> readyForOwnRequest{false};
    std::atomic<bool> triedOwnRequest{false};
    std::atomic<bool> ownRequestAnswered{false};
    QList<QByteArray> seen; // read only after the relay has stopped

private:
    std::atomic<bool> stop{false};
    std::thread worker;
};

DeviceMemory keyedMemory()
{
    DeviceMemory memory = factoryMemory();
    memory.key = theKey;
    memory.dmxConfig = {46, 4, 25, 0};
    return memory;
}

// Opens as Session does, with the pairings kept in store (notes: what the opening said beside its result).
std::unique_ptr<DeviceClient> openKept(const EthernetDiscovery& discovery, const QList<DiscoveredInterface>& found, const QByteArray& key,
                                       const PairingStore& store, OpeningReport& report, QStringList* notes = nullptr)
{
    PairingUse use;
    use.store = store;
    use.label = QStringLiteral("ana@studio-pc");
    use.note = [notes](Failure, const QString& text) {
        if (notes)
            notes->append(text);
    };
    return openOnNetwork(discovery, found, 0, key, ClientTiming{}, report, use);
}

// Whether an opening gave a session, paired or not as expected, that answers a request; closed again. A failure
// says why, with the round it happened in.
bool openedAndAnswering(const std::unique_ptr<DeviceClient>& client, bool paired, const OpeningReport& report, int round)
{
    lxFirmwareVersion version{};
    if (client && client->isPaired() == paired && client->readFirmware(version)) {
        client->close();
        return true;
    }
    qWarning("open %d: %s", round, failureText(report.failure));
    return false;
}

// The interface as discovery lists it, asked directly from the host's address.
std::optional<DiscoveredInterface> listedEntry(quint16 interfacePort)
{
    auto socket = std::make_shared<QUdpSocket>();
    Identity identity;
    if (!socket->bind(hostAddress, 0) || !DeviceClient(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort)).identify(identity))
        return std::nullopt;
    return DiscoveredInterface{interfaceAddress, interfacePort, identity};
}

// A credential of the interface's, from an unpaired open with the key and a Pair.
std::optional<crypto::Credential> pairedBy(quint16 interfacePort, const QByteArray& key)
{
    auto socket = std::make_shared<QUdpSocket>();
    crypto::Credential credential;
    if (!socket->bind(hostAddress, 0))
        return std::nullopt;
    DeviceClient host(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    if (!host.open(key) || !host.pair(QStringLiteral("ana@studio-pc"), credential))
        return std::nullopt;
    host.close();
    return credential;
}

} // namespace

class AttacksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void forgedAndReplayedDatagramsChangeNothing_data();
    void forgedAndReplayedDatagramsChangeNothing();
    void relayingImpostorLearnsNothing();
    void floodsOfSourcePortsKeepTheSession_data();
    void floodsOfSourcePortsKeepTheSession();
    void onlineGuessingIsSlowedDown();
    void guessBudgetHoldsAgainstManyAddresses_data();
    void guessBudgetHoldsAgainstManyAddresses();
    void opensGetThroughFloods_data();
    void opensGetThroughFloods();
    void forgedRefusalOfOpenIsNotBelieved();
    void floodedDiscoveryGivesUpInTime();
    void forgedHelloAnswersArePassedOver_data();
    void forgedHelloAnswersArePassedOver();
    void impostorGetsOneHandshake_data();
    void impostorGetsOneHandshake();
    void sixteenEntriesBeforeTheInterface_data();
    void sixteenEntriesBeforeTheInterface();
    void strangersGetABoundedShare();
    void repliesToAddressesNobodyHoldsLeaveTheSessionRoom();
    void aPairedHostOpensThroughASpentBudget();
    void aPairedHostOpensThroughAHelloFlood();
    void aPairedHostFindsItsInterfaceThroughAHelloFlood_data();
    void aPairedHostFindsItsInterfaceThroughAHelloFlood();
    void forgedUnpairedAnswersAreNotBelieved_data();
    void forgedUnpairedAnswersAreNotBelieved();
    void anUnknownPairingNeverFallsBackToTheKey();
    void aNewKeyRevokesOtherHostsWithProof();
    void aLostKeyWriteAnswerIsSettledPaired();

private:
    // Each case's interface is a new one, with the serial of the one before and none of its credentials.
    std::optional<ScratchDataHome> dataHome;
};

void AttacksTest::init()
{
    dataHome.emplace();
}

void AttacksTest::initTestCase()
{
    ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE();
    if (!ForgedDatagrams().isOpen())
        QSKIP("no raw sockets here: forged source addresses cannot be made");
}

void AttacksTest::forgedAndReplayedDatagramsChangeNothing_data()
{
    QTest::addColumn<QString>("attack");
    QTest::newRow("WriteKey forged from the host's address") << "forged WriteKey";
    QTest::newRow("ShowBegin forged from the host's address") << "forged ShowBegin";
    QTest::newRow("Close forged from the host's address") << "forged Close";
    QTest::newRow("an older WriteDmxConfig replayed from the host's address") << "replayed WriteDmxConfig";
    QTest::newRow("an older live frame replayed from the host's address") << "replayed live frame";
    QTest::newRow("an unseen live frame sent from another address") << "live frame from elsewhere";
}

void AttacksTest::forgedAndReplayedDatagramsChangeNothing()
{
    QFETCH(QString, attack);
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    const quint16 hostPort = socket->localPort();
    auto capturing = std::make_unique<CapturingLink>(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    CapturingLink* wire = capturing.get();
    DeviceClient host(std::move(capturing));
    QVERIFY(host.open(theKey));

    unsigned char levels[512] = {};
    levels[0] = 10;
    QVERIFY(host.writeDmxUniverse(0, levels));
    const QByteArray olderFrame = wire->last(DmxFrame);
    QVERIFY(host.writeDmxConfig({1, 1, 1, 1}));
    const QByteArray olderConfig = wire->last(WriteDmxConfig);
    QVERIFY(host.writeDmxConfig({46, 4, 25, 0}));
    levels[0] = 20;
    QVERIFY(host.writeDmxUniverse(0, levels));
    QTRY_COMPARE_WITH_TIMEOUT(int(interface.liveLevel(0, 0)), 20, 2000);

    // What a listener learns from the wire: the session number in every header.
    Message captured;
    QCOMPARE(decode(wire->last(WriteDmxConfig), captured), DecodeResult::Ok);
    const quint32 session = captured.session;
    auto forged = [&](quint8 type, const QByteArray& plain) {
        Message message{version, type, session, captured.sequence + 1000, plain + QByteArray(crypto::tagSize, '\x5a')};
        return encode(message);
    };

    QByteArray datagram;
    QHostAddress from = hostAddress;
    quint16 fromPort = hostPort;
    if (attack == QLatin1String("forged WriteKey")) {
        datagram = forged(WriteKey, "taken-over");
    } else if (attack == QLatin1String("forged ShowBegin")) {
        datagram = forged(ShowBegin, encodeShowBegin(100));
    } else if (attack == QLatin1String("forged Close")) {
        datagram = forged(Close, {});
    } else if (attack == QLatin1String("replayed WriteDmxConfig")) {
        datagram = olderConfig;
    } else if (attack == QLatin1String("replayed live frame")) {
        datagram = olderFrame;
    } else if (attack == QLatin1String("live frame from elsewhere")) {
        // A newer frame than any the interface has seen: only the peer check keeps it out.
        wire->holdNextLiveFrame = true;
        levels[0] = 99;
        QVERIFY(host.writeDmxUniverse(0, levels));
        datagram = wire->last(DmxFrame);
        from = interfaceAddress; // the attacker's own address here
        fromPort = 40000;
    }
    quint64 forgedBefore = 0;
    quint64 replaysBefore = 0;
    interface.run([&] {
        forgedBefore = interface.core->forgedDropped();
        replaysBefore = interface.core->replaysDropped();
    });
    QVERIFY(sendForged(from, fromPort, interfaceAddress, interfacePort, datagram));
    QTest::qWait(100);

    // Nothing changed, the session goes on, and the datagram was counted as what it was.
    const DeviceMemory memory = interface.memory();
    QCOMPARE(memory.key, theKey);
    QCOMPARE(int(memory.dmxConfig.breakTime), 46);
    QVERIFY(memory.showImage.isEmpty());
    QCOMPARE(int(interface.liveLevel(0, 0)), 20);
    QVERIFY(interface.sessionOpen());
    quint64 forgedAfter = 0;
    quint64 replaysAfter = 0;
    interface.run([&] {
        forgedAfter = interface.core->forgedDropped();
        replaysAfter = interface.core->replaysDropped();
    });
    if (attack.startsWith(QLatin1String("forged")))
        QCOMPARE(forgedAfter, forgedBefore + 1);
    else if (attack.startsWith(QLatin1String("replayed")))
        QCOMPARE(replaysAfter, replaysBefore + 1);
    lxFirmwareVersion version{};
    QVERIFY(host.readFirmware(version));

    // The same unseen frame from the host's own address is taken: the peer was all that kept it out.
    if (attack == QLatin1String("live frame from elsewhere")) {
        QVERIFY(sendForged(hostAddress, hostPort, interfaceAddress, interfacePort, datagram));
        QTRY_COMPARE_WITH_TIMEOUT(int(interface.liveLevel(0, 0)), 99, 2000);
    }
}

void AttacksTest::relayingImpostorLearnsNothing()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    Relay relay(interface.udpPort());
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    {
        // The host opens "the first interface that answered": the relay. The proofs still hold end to end.
        DeviceClient host(std::make_unique<UdpLink>(socket, hostAddress, relay.port));
        QVERIFY(host.open(theKey));
        QByteArray key;
        QVERIFY(host.readKey(key));
        QCOMPARE(key, theKey);
        relay.readyForOwnRequest = true;
        QTRY_VERIFY_WITH_TIMEOUT(relay.triedOwnRequest, 3000);
        QTest::qWait(400);
    }
    relay.finish();
    QVERIFY(!relay.ownRequestAnswered);
    // Everything passed through it, the key read included, and none of it showed the key.
    QVERIFY(relay.seen.size() >= 6);
    for (const QByteArray& datagram : qAsConst(relay.seen))
        QVERIFY(!datagram.contains(theKey));
    quint64 forged = 0;
    interface.run([&] { forged = interface.core->forgedDropped(); });
    QVERIFY(forged >= 1);
    QCOMPARE(interface.memory().key, theKey);
    QVERIFY(relay.session != 0);
}

void AttacksTest::floodsOfSourcePortsKeepTheSession_data()
{
    QTest::addColumn<int>("ports");
    QTest::newRow("64 source ports") << 64;
    QTest::newRow("1000 source ports") << 1000;
}

void AttacksTest::floodsOfSourcePortsKeepTheSession()
{
    QFETCH(int, ports);
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    QVERIFY(host.open(theKey));

    // Each port sends a Hello, as a new peer would; the table of peers must make room without losing the host.
    const QByteArray hello = encode(Hello, 0, 1, encodeHello({QByteArray(crypto::nonceSize, 'a'), QByteArray(crypto::shareSize, 'a')}));
    for (int n = 0; n < ports; ++n)
        QVERIFY(sendForged(interfaceAddress, quint16(20000 + n), interfaceAddress, interfacePort, hello));
    QTest::qWait(200);
    lxFirmwareVersion version{};
    QVERIFY(host.readFirmware(version));
    QVERIFY(host.writeDmxConfig({50, 5, 30, 1}));
    QCOMPARE(int(interface.memory().dmxConfig.breakTime), 50);
    QCOMPARE(host.lastFailure(), Failure::None);
}

// Wrong keys as fast as an attacker can send them, from a new port each time: the interface looks at a few a
// second at most. A recorded handshake gives nothing to test a guess against offline, so this online rate is the
// whole of an attacker's guessing. Afterwards the right key opens again, from another address at once.
void AttacksTest::onlineGuessingIsSlowedDown()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    // Strangers' share of the interface would slow one address's guesses further: the back-off alone is under test.
    interface.run([&] { interface.server->setStrangerLimits({100000, 100000, 100000, 100000}); });
    int rejected = 0;
    int backedOff = 0;
    int tries = 0;
    QElapsedTimer took;
    took.start();
    while (took.elapsed() < 2000 && tries < 100000) {
        QUdpSocket guesser;
        QVERIFY(guesser.bind(interfaceAddress, 0));
        const HandHello sent = handHello("guess");
        guesser.writeDatagram(encode(Hello, 0, 1, encodeHello(sent.hello)), interfaceAddress, interfacePort);
        if (!guesser.waitForReadyRead(500))
            continue;
        Message reply;
        HelloReply challenge;
        if (decode(guesser.receiveDatagram().data(), reply) != DecodeResult::Ok || !decodeHelloReply(reply.payload, challenge))
            continue;
        const handshake::Outcome outcome = handOutcome(sent, challenge);
        guesser.writeDatagram(encode(Open, 0, 2, encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag})),
                              interfaceAddress, interfacePort);
        if (!guesser.waitForReadyRead(500))
            continue;
        ++tries;
        ErrorReport report;
        if (decode(guesser.receiveDatagram().data(), reply) == DecodeResult::Ok && decodeError(reply.payload, report)) {
            rejected += report.code == KeyRejected;
            backedOff += report.code == TryLater;
        }
    }
    const double seconds = double(took.elapsed()) / 1000.0;
    qInfo("%d guesses in %.1f s: %d looked at and rejected (%.1f a second), %d refused unread", tries, seconds, rejected,
          double(rejected) / seconds, backedOff);
    QVERIFY(tries > 50);
    // One address backs off doubling to 8 s: a handful of guesses in two seconds, whatever the ports.
    QVERIFY2(rejected <= 8, "more wrong keys looked at than the back-off allows");
    QVERIFY(!interface.sessionOpen());

    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    QVERIFY(host.open(theKey));
}

void AttacksTest::guessBudgetHoldsAgainstManyAddresses_data()
{
    QTest::addColumn<int>("addresses");
    QTest::newRow("300 addresses") << 300;
    // More than the interface remembers sources (256): the budget holds with each source's own back-off forgotten.
    QTest::newRow("600 addresses") << 600;
}

// An attacker who holds many addresses on the network (a LAN address costs nothing) guesses once from each: the
// interface checks no more wrong keys than its budget's burst, counted on both sides, and a host that comes with
// the right key is told how long to wait rather than that its key is wrong.
void AttacksTest::guessBudgetHoldsAgainstManyAddresses()
{
    QFETCH(int, addresses);
    const auto attackerAddress = [](int n) { return QStringLiteral("10.1.%1.%2").arg(1 + n / 200).arg(1 + n % 200); };
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")});
    QVERIFY(ip.waitForStarted(5000));
    // "replace": the addresses of an earlier row are held already.
    for (int n = 0; n < addresses; ++n)
        ip.write(QStringLiteral("addr replace %1/32 dev vA\n").arg(attackerAddress(n)).toLatin1());
    ip.closeWriteChannel();
    QVERIFY(ip.waitForFinished(20000));
    QCOMPARE(ip.exitCode(), 0);

    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    // The guesses come quicker than strangers' share of the interface: here the budget alone holds them.
    interface.run([&] { interface.server->setStrangerLimits({100000, 100000, 100000, 100000}); });
    int rejected = 0;
    int toldToWait = 0;
    int unanswered = 0;
    // Each guess is two round trips on this machine: a few milliseconds, a minute at most for them all.
    QElapsedTimer took;
    took.start();
    for (int n = 0; n < addresses && took.elapsed() < 60000; ++n) {
        QUdpSocket guesser;
        QVERIFY(guesser.bind(QHostAddress(attackerAddress(n)), 0));
        const HandHello sent = handHello(QByteArray::number(1000 + n));
        guesser.writeDatagram(encode(Hello, 0, 1, encodeHello(sent.hello)), interfaceAddress, interfacePort);
        Message reply;
        HelloReply challenge;
        if (!guesser.waitForReadyRead(2000) || decode(guesser.receiveDatagram().data(), reply) != DecodeResult::Ok
            || !decodeHelloReply(reply.payload, challenge)) {
            ++unanswered;
            continue;
        }
        const handshake::Outcome outcome = handOutcome(sent, challenge);
        guesser.writeDatagram(encode(Open, 0, 2, encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag})),
                              interfaceAddress, interfacePort);
        ErrorReport report;
        if (!guesser.waitForReadyRead(2000) || decode(guesser.receiveDatagram().data(), reply) != DecodeResult::Ok
            || !decodeError(reply.payload, report)) {
            ++unanswered;
            continue;
        }
        rejected += report.code == KeyRejected;
        toldToWait += report.code == TryLater;
    }
    qInfo("%d addresses, one guess each, in %lld ms: %d checked and rejected, %d not looked at, %d unanswered; the "
          "interface counted %llu", addresses, static_cast<long long>(took.elapsed()), rejected, toldToWait, unanswered,
          static_cast<unsigned long long>(interface.wrongKeysChecked()));
    // Every guess was made and answered, or the count proves nothing.
    QCOMPARE(unanswered, 0);
    QCOMPARE(rejected + toldToWait, addresses);
    // The attacker's count and the interface's: the burst, however many addresses.
    QCOMPARE(rejected, GuessLimits{}.burst);
    QCOMPARE(interface.wrongKeysChecked(), quint64(GuessLimits{}.burst));

    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    QVERIFY(!host.open(theKey));
    QVERIFY2(host.lastFailure() == Failure::KeyBackingOff, failureText(host.lastFailure()));
    QVERIFY2(host.retryAfterSeconds() >= 1 && host.retryAfterSeconds() <= 60, qPrintable(QString::number(host.retryAfterSeconds())));
    QVERIFY(QString::fromStdString(failureSentence(host.lastFailure(), host.retryAfterSeconds()))
                .startsWith(QLatin1String("Too many wrong keys on this interface: try again in ")));
}

void AttacksTest::opensGetThroughFloods_data()
{
    QTest::addColumn<bool>("overUsb");
    QTest::newRow("Ethernet") << false;
    QTest::newRow("USB") << true;
}

// While 20 ports send 400 Hellos a second and 32 ports of the same address send 640 wrong confirmations a second, a
// host opens 10 times out of 10: Hellos leave nothing behind to fill, one address takes at most its part of
// strangers' share, and wrong confirmations from one address back off that address alone.
void AttacksTest::opensGetThroughFloods()
{
    QFETCH(bool, overUsb);
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    QTemporaryDir directory;
    const QString socketPath = directory.filePath(QStringLiteral("flood.socket"));
    QVERIFY(interface.listenLocal(socketPath));

    std::atomic<bool> stop{false};
    std::atomic<int> hellosSent{0};
    std::atomic<int> wrongOpensSent{0};
    std::thread flood([&] {
        std::vector<std::unique_ptr<QUdpSocket>> hellos;
        std::vector<std::unique_ptr<QUdpSocket>> guessers;
        for (int n = 0; n < 52; ++n) {
            auto socket = std::make_unique<QUdpSocket>();
            socket->bind(interfaceAddress, 0);
            (n < 20 ? hellos : guessers).push_back(std::move(socket));
        }
        const QByteArray hello = encode(Hello, 0, 1, encodeHello({QByteArray(crypto::nonceSize, 'f'),
                                                                  QByteArray(crypto::shareSize, 'f')}));
        std::vector<quint32> challengeSlots(guessers.size(), 0);
        std::vector<qint64> nextWrongOpen(guessers.size(), 0);
        QElapsedTimer alive;
        alive.start();
        qint64 next = 0;
        while (!stop && alive.elapsed() < 30000) {
            // 400 Hellos a second: one every 2.5 ms, round the 20 ports.
            while (next <= alive.nsecsElapsed() / 1000) {
                hellos[size_t(hellosSent % 20)]->writeDatagram(hello, interfaceAddress, interfacePort);
                ++hellosSent;
                next += 2500;
            }
            for (size_t g = 0; g < guessers.size(); ++g) {
                QUdpSocket& guesser = *guessers[g];
                while (guesser.hasPendingDatagrams()) {
                    Message reply;
                    HelloReply challenge;
                    if (decode(guesser.receiveDatagram().data(), reply) == DecodeResult::Ok && decodeHelloReply(reply.payload, challenge))
                        challengeSlots[g] = challenge.slot;
                }
                if (challengeSlots[g] == 0) {
                    if (wrongOpensSent % 32 == 0 || alive.elapsed() % 50 == 0)
                        guesser.writeDatagram(hello, interfaceAddress, interfacePort);
                    continue;
                }
                // Each of the 32 ports sends 20 wrong confirmations a second.
                if (alive.nsecsElapsed() / 1000 < nextWrongOpen[g])
                    continue;
                nextWrongOpen[g] = alive.nsecsElapsed() / 1000 + 50000;
                const OpenRequest wrong{QByteArray(crypto::nonceSize, 'f'), challengeSlots[g], QByteArray(crypto::shareSize, 'f'),
                                        crypto::randomBytes(crypto::confirmationSize)};
                guesser.writeDatagram(encode(Open, 0, 2, encodeOpen(wrong)), interfaceAddress, interfacePort);
                ++wrongOpensSent;
            }
            for (auto& socket : hellos) {
                while (socket->hasPendingDatagrams())
                    socket->receiveDatagram();
            }
            QThread::usleep(1000);
        }
    });
    QTest::qWait(300);

    int opened = 0;
    for (int round = 0; round < 10; ++round) {
        std::unique_ptr<Link> link;
        if (overUsb) {
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(socketPath);
            QVERIFY(socket->waitForConnected(2000));
            link = std::make_unique<StreamLink>(std::move(socket));
        } else {
            auto socket = std::make_shared<QUdpSocket>();
            QVERIFY(socket->bind(hostAddress, 0));
            link = std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort);
        }
        DeviceClient host(std::move(link));
        if (host.open(theKey)) {
            ++opened;
            lxFirmwareVersion version{};
            QVERIFY(host.readFirmware(version));
            host.close();
        } else {
            qWarning("open %d failed: %s", round, failureText(host.lastFailure()));
        }
        QTest::qWait(100);
    }
    stop = true;
    flood.join();
    qInfo("%d Hellos and %d wrong confirmations sent meanwhile", hellosSent.load(), wrongOpensSent.load());
    QVERIFY(hellosSent > 300);
    QVERIFY(wrongOpensSent > 320);
    QCOMPARE(opened, 10);
}

// The host's Open is answered first by a forged, unsealed KeyRejected from the interface's address: the host waits
// for the confirmed reply and opens.
void AttacksTest::forgedRefusalOfOpenIsNotBelieved()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    const quint16 hostPort = socket->localPort();

    auto forging = std::make_unique<ForgingLink>(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort),
                                                 interfacePort, hostPort, Open, [](const Message& request) {
                                                     return encode(Error, 0, request.sequence, encodeError(KeyRejected, Open));
                                                 });
    ForgingLink* wire = forging.get();
    DeviceClient host(std::move(forging));
    QVERIFY(host.open(theKey));
    QCOMPARE(wire->forgedSent, 1);
    QVERIFY(interface.sessionOpen());
}

// An impostor answers discovery 5,000 times, from as many forged addresses and ports, with as many identities: the
// list stays bounded, and opening tries a bounded number of candidates and gives up within its bound.
void AttacksTest::floodedDiscoveryGivesUpInTime()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    std::atomic<bool> ready{false};
    std::atomic<int> forgedReplies{0};
    std::thread impostor([&] {
        QUdpSocket listening;
        const bool bound = listening.bind(QHostAddress::AnyIPv4, udpPort, QUdpSocket::ShareAddress);
        ready = true;
        if (!bound)
            return;
        QElapsedTimer alive;
        alive.start();
        while (alive.elapsed() < 5000 && forgedReplies == 0) {
            if (!listening.waitForReadyRead(20))
                continue;
            const QNetworkDatagram datagram = listening.receiveDatagram();
            Message discover;
            if (decode(datagram.data(), discover) != DecodeResult::Ok || discover.type != Discover)
                continue;
            // The real interface hears it too, as if from the host.
            sendForged(datagram.senderAddress(), quint16(datagram.senderPort()), interfaceAddress, interfacePort, datagram.data());
            QThread::msleep(20);
            for (int n = 0; n < 5000; ++n) {
                const QByteArray reply = encode(replyTo(Discover), 0, discover.sequence,
                                                encodeIdentity({1, {6, 6, 6, 6}, quint32(1000 + n)}));
                // The first few sort before the real interface: from the host's own address (silent ports, each a
                // whole reply timeout); the rest from 10.1.0.3 upwards.
                const QHostAddress from(n < EthernetDiscovery::maxEntriesPerAddress ? hostAddress.toIPv4Address()
                                                                                    : 0x0a010000u | quint32(3 + n));
                if (sendForged(from, quint16(30000 + n), datagram.senderAddress(), quint16(datagram.senderPort()), reply))
                    ++forgedReplies;
            }
        }
    });
    while (!ready)
        std::this_thread::yield();

    EthernetDiscovery discovery;
    QCOMPARE(discovery.bind(hostAddress.toString()), Failure::None);
    const QList<DiscoveredInterface> found = discovery.discover(300, 3);
    impostor.join();
    qInfo("%d forged answers, %d entries kept", forgedReplies.load(), int(found.size()));
    QVERIFY(forgedReplies > 1000);
    QVERIFY(found.size() <= EthernetDiscovery::maxEntries);
    QElapsedTimer took;
    took.start();
    OpeningReport report;
    auto client = openOnNetwork(discovery, found, 0, theKey, ClientTiming{}, report);
    const qint64 elapsed = took.elapsed();
    qInfo("open %s after %lld ms", client ? "succeeded" : failureText(report.failure), elapsed);
    // The bound is 2 s; the margin is for a loaded machine, far below what one try per entry would take. The real
    // interface answered before the cap was reached and comes fifth: four silent impostors cost 1.6 s before it.
    QVERIFY2(elapsed < openGiveUpMs + 1500, qPrintable(QString::number(elapsed)));
    QVERIFY(client);
}

void AttacksTest::forgedHelloAnswersArePassedOver_data()
{
    QTest::addColumn<QString>("forgery");
    QTest::addColumn<int>("opensSent");
    QTest::addColumn<bool>("paired");
    for (const bool paired : {false, true}) {
        const char* how = paired ? ", paired" : "";
        QTest::addRow("the identity share%s", how) << "identity" << 1 << paired;
        // Paired, a forged answer lacks the tag only the credential's holders can make: no Open is spent on it, so
        // nothing is counted against the credential's own guesses.
        QTest::addRow("a valid share of the attacker's own%s", how) << "valid share" << (paired ? 1 : 2) << paired;
        QTest::addRow("another interface's identity%s", how) << "other identity" << 1 << paired;
    }
}

// A forged answer to the host's Hello, from the interface's own address and port, arrives before the interface's
// own: the host passes over the one it cannot use, and tries the other answers to the same Hello, so it opens.
void AttacksTest::forgedHelloAnswersArePassedOver()
{
    QFETCH(QString, forgery);
    QFETCH(int, opensSent);
    QFETCH(bool, paired);
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    const quint16 hostPort = socket->localPort();
    Identity listed;
    {
        DeviceClient asking(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
        QVERIFY(asking.identify(listed));
    }

    HelloReply forged{1, crypto::cpaceShare(crypto::randomScalar(), handshake::generator("guess", QByteArray(32, 'n'))), listed};
    if (forgery == QLatin1String("identity"))
        forged.interfaceShare = QByteArray(crypto::shareSize, '\0');
    else if (forgery == QLatin1String("other identity"))
        forged.identity = {2, {9, 9, 9, 9}, 4242};
    auto forging = std::make_unique<ForgingLink>(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort),
                                                 interfacePort, hostPort, Hello, [&forged](const Message& request) {
                                                     return encode(replyTo(Hello), 0, request.sequence, encodeHelloReply(forged));
                                                 });
    ForgingLink* wire = forging.get();
    std::optional<crypto::Credential> credential;
    if (paired) {
        credential = pairedBy(interfacePort, theKey);
        QVERIFY(credential);
    }
    DeviceClient host(std::move(forging));
    QVERIFY2(host.open(theKey, QDeadlineTimer(QDeadlineTimer::Forever), listed, credential), failureText(host.lastFailure()));
    QCOMPARE(host.isPaired(), paired);
    QCOMPARE(wire->forgedSent, 1);
    QCOMPARE(wire->distinct(Open), opensSent);
    QVERIFY(interface.sessionOpen());
}

void AttacksTest::impostorGetsOneHandshake_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<Failure>("expected");
    QTest::newRow("a confirmation that fails") << "bad confirmation" << Failure::NotConfirmed;
    QTest::newRow("a refusal from the address listed") << "refusal" << Failure::KeyRejected;
}

// An impostor answers the Hello with shares of its own, several of them, and the Open with a made-up confirmation
// or a refusal: the key goes into one Open of the host's (each share tried costs the impostor nothing but gives it
// nothing to test more than that one guess each against), and a confirmation that fails is never "the key was not
// accepted", which only the address listed can say.
void AttacksTest::impostorGetsOneHandshake()
{
    QFETCH(QString, answer);
    QFETCH(Failure, expected);
    std::atomic<bool> stop{false};
    std::atomic<int> hellos{0};
    QSet<QByteArray> opens; // read after the impostor has stopped
    std::atomic<quint16> impostorPort{0};
    std::thread impostor([&] {
        QUdpSocket socket;
        socket.bind(interfaceAddress, 0);
        impostorPort = socket.localPort();
        QElapsedTimer alive;
        alive.start();
        while (!stop && alive.elapsed() < 10000) {
            if (!socket.waitForReadyRead(5))
                continue;
            const QNetworkDatagram datagram = socket.receiveDatagram();
            Message request;
            if (decode(datagram.data(), request) != DecodeResult::Ok)
                continue;
            QByteArray reply;
            if (request.type == Hello) {
                ++hellos;
                reply = encode(replyTo(Hello), 0, request.sequence,
                               encodeHelloReply({1, crypto::cpaceShare(crypto::randomScalar(), handshake::generator("guess", QByteArray(32, 'n'))),
                                                 Identity{}}));
            } else if (request.type == Open) {
                opens.insert(request.payload);
                reply = answer == QLatin1String("refusal")
                            ? encode(Error, 0, request.sequence, encodeError(KeyRejected, Open))
                            : encode(replyTo(Open), 77, request.sequence, encodeOpenReply(crypto::randomBytes(crypto::confirmationSize)));
            }
            if (!reply.isEmpty())
                socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    });
    while (impostorPort == 0)
        std::this_thread::yield();
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, interfaceAddress, impostorPort));
    const bool opened = host.open(theKey);
    stop = true;
    impostor.join();
    QVERIFY(!opened);
    QVERIFY2(host.lastFailure() == expected, failureText(host.lastFailure()));
    // Every Hello sent was answered, each time with a share of its own; one Open only went out, however often sent.
    QVERIFY(hellos >= 1);
    QCOMPARE(int(opens.size()), 1);
}

void AttacksTest::sixteenEntriesBeforeTheInterface_data()
{
    QTest::addColumn<QString>("entries");
    QTest::addColumn<bool>("paired");
    for (const bool paired : {false, true}) {
        const char* how = paired ? ", paired" : "";
        QTest::addRow("16 silent entries%s", how) << "silent" << paired;
        QTest::addRow("16 entries answering in another name%s", how) << "other name" << paired;
    }
}

// Sixteen entries sort before the interface in the list discovery made (anyone can answer discovery, in any name and
// from an address nobody holds): the host opens the interface 10 times out of 10, and none of them sees an Open.
void AttacksTest::sixteenEntriesBeforeTheInterface()
{
    QFETCH(QString, entries);
    QFETCH(bool, paired);
    constexpr int impostors = 16;
    {
        QProcess ip;
        ip.start(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")});
        QVERIFY(ip.waitForStarted(5000));
        for (int n = 1; n <= impostors; ++n)
            ip.write(QStringLiteral("addr replace 10.0.0.%1/32 dev vA\n").arg(n).toLatin1());
        ip.closeWriteChannel();
        QVERIFY(ip.waitForFinished(20000));
        QCOMPARE(ip.exitCode(), 0);
    }
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, udpPort));
    EthernetDiscovery discovery;
    QCOMPARE(discovery.bind(hostAddress.toString()), Failure::None);
    DiscoveredInterface real{interfaceAddress, udpPort, {}};
    {
        DeviceClient asking(std::make_unique<UdpLink>(discovery.boundSocket(), interfaceAddress, udpPort));
        QVERIFY(asking.identify(real.identity));
    }

    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<int> opensSeen{0};
    std::atomic<int> hellosSeen{0};
    std::atomic<int> pairedHellosSeen{0};
    // Paired before the impostors come: each of the 10 opens is a paired one.
    QTemporaryDir folder;
    const PairingStore store(folder.path());
    if (paired) {
        OpeningReport report;
        QVERIFY(openKept(discovery, {real}, theKey, store, report));
    }
    std::thread impostor([&] {
        std::vector<std::unique_ptr<QUdpSocket>> sockets;
        for (int n = 1; n <= impostors; ++n) {
            sockets.push_back(std::make_unique<QUdpSocket>());
            sockets.back()->bind(QHostAddress(QStringLiteral("10.0.0.%1").arg(n)), udpPort);
        }
        ready = true;
        QElapsedTimer alive;
        alive.start();
        while (!stop && alive.elapsed() < 30000) {
            QThread::msleep(1);
            for (auto& socket : sockets) {
                while (socket->hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = socket->receiveDatagram();
                    Message request;
                    if (decode(datagram.data(), request) != DecodeResult::Ok)
                        continue;
                    opensSeen += request.type == Open;
                    hellosSeen += request.type == Hello;
                    pairedHellosSeen += request.type == Hello && request.payload.size() == pairedHelloSize;
                    if (entries == QLatin1String("other name") && request.type == Hello)
                        socket->writeDatagram(encode(replyTo(Hello), 0, request.sequence,
                                                     encodeHelloReply({1, crypto::cpaceShare(crypto::randomScalar(),
                                                                                             handshake::generator("", QByteArray(32, 'n'))),
                                                                       {1, {6, 6, 6, 6}, 666}})),
                                              datagram.senderAddress(), quint16(datagram.senderPort()));
                }
            }
        }
    });
    while (!ready)
        std::this_thread::yield();
    // As discovery would list them: the real interface's name, addresses before its own.
    QList<DiscoveredInterface> found;
    for (int n = 1; n <= impostors; ++n)
        found.append({QHostAddress(QStringLiteral("10.0.0.%1").arg(n)), udpPort, real.identity});
    found.append(real);

    int opened = 0;
    QElapsedTimer took;
    for (int round = 0; round < 10; ++round) {
        took.start();
        OpeningReport report;
        auto client = paired ? openKept(discovery, found, theKey, store, report)
                             : openOnNetwork(discovery, found, 0, theKey, ClientTiming{}, report);
        opened += openedAndAnswering(client, paired, report, round);
    }
    stop = true;
    impostor.join();
    qInfo("%d of 10 opened past %d entries; the last took %lld ms; they saw %d Hellos and %d Opens", opened, impostors,
          took.elapsed(), hellosSeen.load(), opensSeen.load());
    QCOMPARE(opened, 10);
    QVERIFY(hellosSeen >= impostors);
    QCOMPARE(opensSeen.load(), 0);
    // Nor did they see a paired Hello: its credential's id would tell them which host it is.
    QCOMPARE(pairedHellosSeen.load(), 0);
    QCOMPARE(interface.wrongKeysChecked(), quint64(0));
}

// Hellos from one stranger's address beyond its part of the share are dropped before any work, counted on the
// interface's clock (handed in, frozen here), while the session's requests are answered throughout, and a host at
// another address still opens: one flooding address cannot spend the share of everyone.
void AttacksTest::strangersGetABoundedShare()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    auto now = std::make_shared<std::atomic<qint64>>(1000);
    interface.run([&] { interface.server->setClock([now] { return now->load(); }); });
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    QVERIFY(host.open(theKey));

    const StrangerLimits limits;
    QUdpSocket stranger;
    QVERIFY(stranger.bind(interfaceAddress, 0));
    const QByteArray hello = encode(Hello, 0, 1, encodeHello(handHello("guess").hello));
    const auto flood = [&](int hellos) {
        const quint64 droppedBefore = [&] { quint64 n = 0; interface.run([&] { n = interface.server->strangersDropped(); }); return n; }();
        for (int n = 0; n < hellos; ++n) {
            stranger.writeDatagram(hello, interfaceAddress, interfacePort);
            if (n % 50 == 49)
                QThread::msleep(5); // within the socket's buffer
        }
        int answered = 0;
        quint64 dropped = 0;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000 && answered + int(dropped) < hellos) {
            stranger.waitForReadyRead(20);
            while (stranger.hasPendingDatagrams()) {
                stranger.receiveDatagram();
                ++answered;
            }
            interface.run([&] { dropped = interface.server->strangersDropped() - droppedBefore; });
        }
        return std::make_pair(answered, int(dropped));
    };
    // The address's burst, then nothing while the clock stands still.
    const auto first = flood(300);
    qInfo("300 Hellos from one address: %d answered, %d dropped unread", first.first, first.second);
    QCOMPARE(first.first + first.second, 300);
    QCOMPARE(first.first, limits.addressBurst);
    lxFirmwareVersion version{};
    QVERIFY(host.readFirmware(version));
    QVERIFY(host.writeDmxConfig({50, 5, 30, 1}));
    // 50 ms on: 12 more at 250 a second.
    *now += 50;
    const auto second = flood(100);
    QCOMPARE(second.first, limits.addressPerSecond * 50 / 1000);
    QCOMPARE(second.second, 100 - second.first);

    // Another host, a stranger as well, opens with the clock still standing: the rest of the share is its.
    host.close();
    auto otherSocket = std::make_shared<QUdpSocket>();
    QVERIFY(otherSocket->bind(hostAddress, 0));
    DeviceClient other(std::make_unique<UdpLink>(otherSocket, interfaceAddress, interfacePort));
    QVERIFY2(other.open(theKey), failureText(other.lastFailure()));
    QVERIFY(other.readFirmware(version));
}

// Hellos forged from addresses of the interface's network that nobody holds: each reply waits in the kernel for an
// address resolution that never comes, holding room in the interface's send buffer for seconds. Those replies stop
// at half the buffer, so the session's replies always find room.
void AttacksTest::repliesToAddressesNobodyHoldsLeaveTheSessionRoom()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    // Every Hello worked on: the send buffer alone is under test.
    interface.run([&] { interface.server->setStrangerLimits({100000, 100000, 100000, 100000}); });
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    QVERIFY(host.open(theKey));

    const QByteArray hello = encode(Hello, 0, 1, encodeHello(handHello("guess").hello));
    int forged = 0;
    for (int n = 0; n < 3000; ++n) {
        const QHostAddress nobody(0x0a010000u | quint32(100 + n % 150));
        forged += sendForged(nobody, quint16(20000 + n), interfaceAddress, interfacePort, hello);
        if (n % 100 == 99)
            QThread::msleep(2);
    }
    QTest::qWait(100);
    int answered = 0;
    lxFirmwareVersion version{};
    for (int round = 0; round < 10; ++round)
        answered += host.readFirmware(version);
    quint64 heldBack = 0;
    interface.run([&] { heldBack = interface.server->strangerRepliesHeldBack(); });
    qInfo("%d Hellos forged from 150 addresses nobody holds: %llu replies held back; the session answered %d of 10",
          forged, static_cast<unsigned long long>(heldBack), answered);
    QCOMPARE(forged, 3000);
    QVERIFY(heldBack > 0);
    QCOMPARE(answered, 10);
}

// A restarted interface whose shared budget of wrong keys is spent (what wrong keys left owing is kept across the
// restart), while wrong-key Opens keep coming from the host's own address: the paired host opens 10 times out of 10,
// an unpaired open from the same address is told to wait, and no key is checked against the budget meanwhile.
void AttacksTest::aPairedHostOpensThroughASpentBudget()
{
    QTemporaryDir folder;
    const PairingStore store(folder.path());
    EthernetDiscovery discovery;
    QCOMPARE(discovery.bind(hostAddress.toString()), Failure::None);
    DeviceMemory kept;
    {
        InterfaceThread first(DeviceIdentity{}, keyedMemory());
        QVERIFY(first.listenUdp(interfaceAddress, 0));
        const std::optional<DiscoveredInterface> entry = listedEntry(first.udpPort());
        QVERIFY(entry);
        OpeningReport report;
        auto client = openKept(discovery, {*entry}, theKey, store, report);
        QVERIFY2(client, failureText(report.failure));
        QVERIFY(!client->isPaired());
        client->close();
        QCOMPARE(store.list().size(), 1);
        kept = first.memory();
    }
    QCOMPARE(kept.pairings.count(), 1);
    kept.wrongKeyDebtMs = GuessLimits{}.burst * GuessLimits{}.intervalMs;
    InterfaceThread interface(DeviceIdentity{}, kept);
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    const std::optional<DiscoveredInterface> entry = listedEntry(interfacePort);
    QVERIFY(entry);

    std::atomic<bool> stop{false};
    std::atomic<int> wrongOpensSent{0};
    std::thread flood([&] {
        QUdpSocket guesser;
        if (!guesser.bind(hostAddress, 0))
            return;
        QElapsedTimer alive;
        alive.start();
        quint32 sequence = 0;
        while (!stop && alive.elapsed() < 30000) {
            const HandHello sent = handHello("a guess");
            guesser.writeDatagram(encode(Hello, 0, ++sequence, encodeHello(sent.hello)), interfaceAddress, interfacePort);
            Message reply;
            HelloReply challenge;
            if (!guesser.waitForReadyRead(100) || decode(guesser.receiveDatagram().data(), reply) != DecodeResult::Ok
                || !decodeHelloReply(reply.payload, challenge))
                continue;
            const handshake::Outcome outcome = handOutcome(sent, challenge);
            guesser.writeDatagram(encode(Open, 0, ++sequence, encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag})),
                                  interfaceAddress, interfacePort);
            ++wrongOpensSent;
            QThread::msleep(20);
            while (guesser.hasPendingDatagrams())
                guesser.receiveDatagram();
        }
    });

    // Each open starts once the flood has sent a few more wrong keys: every one of them meets the flood.
    const auto floodSends = [&](int atLeast) {
        QElapsedTimer waited;
        waited.start();
        while (wrongOpensSent < atLeast && waited.elapsed() < 5000)
            QThread::msleep(5);
    };
    int opened = 0;
    for (int round = 0; round < 10; ++round) {
        floodSends(3 * (round + 1));
        OpeningReport report;
        auto client = openKept(discovery, {*entry}, theKey, store, report);
        opened += openedAndAnswering(client, true, report, round);
    }
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient unpaired(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    const bool unpairedOpened = unpaired.open(theKey);
    stop = true;
    flood.join();
    qInfo("%d wrong-key Opens from the host's address meanwhile", wrongOpensSent.load());
    QVERIFY(wrongOpensSent >= 30);
    QCOMPARE(opened, 10);
    QVERIFY(!unpairedOpened);
    QVERIFY2(unpaired.lastFailure() == Failure::KeyBackingOff, failureText(unpaired.lastFailure()));
    QVERIFY(QString::fromStdString(failureSentence(unpaired.lastFailure(), unpaired.retryAfterSeconds()))
                .startsWith(QLatin1String("Too many wrong keys on this interface: try again in ")));
    QCOMPARE(interface.wrongKeysChecked(), quint64(0));
}

// Hellos from 20,000 senders nobody holds (150 addresses of the interface's own network, a port each), far beyond
// the strangers' share, and their replies wait on address resolution, so the interface holds back what it would
// answer strangers, the host's own first Hello (which carries nothing of the key) among them: a paired host opens
// 10 times out of 10, its paired Hello and Open told apart before the share.
void AttacksTest::aPairedHostOpensThroughAHelloFlood()
{
    QTemporaryDir folder;
    const PairingStore store(folder.path());
    EthernetDiscovery discovery;
    QCOMPARE(discovery.bind(hostAddress.toString()), Failure::None);
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    const std::optional<DiscoveredInterface> entry = listedEntry(interfacePort);
    QVERIFY(entry);
    {
        OpeningReport report;
        auto client = openKept(discovery, {*entry}, theKey, store, report);
        QVERIFY2(client, failureText(report.failure));
        client->close();
    }
    QCOMPARE(store.list().size(), 1);

    // 4,000 a second, for a minute at most.
    HelloFlood flood(0x0a010064u, interfaceAddress, interfacePort, 4000, 60000);
    const auto floodSent = [&](int atLeast) {
        QElapsedTimer waited;
        waited.start();
        while (flood.sentSoFar() < atLeast && waited.elapsed() < 5000)
            QThread::msleep(5);
    };
    floodSent(2000);
    int opened = 0;
    for (int round = 0; round < 10; ++round) {
        OpeningReport report;
        auto client = openKept(discovery, {*entry}, theKey, store, report);
        opened += openedAndAnswering(client, true, report, round);
    }
    flood.finish();
    const int forged = flood.sentSoFar();
    quint64 dropped = 0;
    interface.run([&] { dropped = interface.server->strangersDropped(); });
    qInfo("%d Hellos forged from 20,000 senders nobody holds; %llu dropped beyond the strangers' share; %d of 10 paired opens",
          forged, static_cast<unsigned long long>(dropped), opened);
    // The flood went past the share, or it proved nothing.
    QVERIFY(dropped > 0);
    QCOMPARE(opened, 10);
}

namespace {

// One open as a program makes it, discovery first: Session's openEthernet, or DevKit's connect, count and open by
// number; a live level read back and closed again.
bool openedByDiscovery(bool throughDevKit, QString& failure)
{
    const std::string local = hostAddress.toString().toStdString();
    if (throughDevKit) {
        DevKit kit;
        const bool opened = kit.connect(local.c_str(), int(local.size())) && kit.getNumberOfConnectedEthernetDevices() == 1
                            && kit.openEthernetDevice(0, reinterpret_cast<const unsigned char*>(theKey.constData()), int(theKey.size()));
        lxFirmwareVersion version{};
        if (!opened || !kit.readFirmwareVersion(0, version) || !kit.closeDevice(0)) {
            failure = QString::fromUtf8(kit.lastFailureText());
            return false;
        }
        return true;
    }
    Session session;
    UniverseLevels levels{};
    if (!session.openEthernet(local, 0, theKey.toStdString()) || !session.readLiveLevels(1, levels) || !session.close()) {
        failure = QString::fromUtf8(session.lastFailureText());
        return false;
    }
    return true;
}

} // namespace

void AttacksTest::aPairedHostFindsItsInterfaceThroughAHelloFlood_data()
{
    QTest::addColumn<bool>("throughDevKit");
    QTest::newRow("Session::openEthernet") << false;
    QTest::newRow("DevKit: connect, count, openEthernetDevice") << true;
}

// The same flood against a host that opens as a program does, by discovery first: the flood spends the strangers'
// share that Discover is one of, and the answers to it wait behind those to addresses that never resolve, for
// seconds after the flood. The paired host still finds its interface, by a Hello that only it can make: 10 opens
// out of 10 during the flood, and one at once after it.
void AttacksTest::aPairedHostFindsItsInterfaceThroughAHelloFlood()
{
    QFETCH(bool, throughDevKit);
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(QHostAddress::AnyIPv4, udpPort));
    QString failure;
    QVERIFY2(openedByDiscovery(throughDevKit, failure), qPrintable(failure));
    QCOMPARE(PairingStore(PairingStore::defaultDirectory()).list().size(), 1);

    // 6,000 a second, for a minute at most.
    HelloFlood flood(0x0a010064u, interfaceAddress, udpPort, 6000, 60000);
    QElapsedTimer waited;
    waited.start();
    while (flood.sentSoFar() < 3000 && waited.elapsed() < 5000)
        QThread::msleep(5);
    int opened = 0;
    QElapsedTimer rounds;
    rounds.start();
    for (int round = 0; round < 10 && rounds.elapsed() < 40000; ++round) {
        if (openedByDiscovery(throughDevKit, failure))
            ++opened;
        else
            qInfo("round %d: %s", round, qPrintable(failure));
    }
    flood.finish();
    const bool openedRightAfter = openedByDiscovery(throughDevKit, failure);
    quint64 dropped = 0;
    interface.run([&] { dropped = interface.server->strangersDropped(); });
    qInfo("%d Hellos forged from 20,000 senders nobody holds; %llu dropped beyond the strangers' share; %d of 10 opens "
          "by discovery", flood.sentSoFar(), static_cast<unsigned long long>(dropped), opened);
    // The flood went past the share, or it proved nothing.
    QVERIFY(dropped > 0);
    QCOMPARE(opened, 10);
    QVERIFY2(openedRightAfter, qPrintable(failure));
}

void AttacksTest::forgedUnpairedAnswersAreNotBelieved_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("without proof") << encodeUnpaired();
    QTest::newRow("with a proof that does not check") << encodeUnpaired(crypto::randomBytes(crypto::digestSize));
}

// A neighbour answers a paired host's Hello with Unpaired from the interface's address, before the interface: the
// host neither forgets its pairing nor falls back to the key alone, and opens paired with the interface's answer.
void AttacksTest::forgedUnpairedAnswersAreNotBelieved()
{
    QFETCH(QByteArray, payload);
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    const std::optional<crypto::Credential> credential = pairedBy(interfacePort, theKey);
    QVERIFY(credential);
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    auto forging = std::make_unique<ForgingLink>(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort),
                                                 interfacePort, socket->localPort(), Hello, [&payload](const Message& request) {
                                                     return encode(Error, 0, request.sequence, payload);
                                                 });
    ForgingLink* wire = forging.get();
    DeviceClient host(std::move(forging));
    QVERIFY2(host.open(theKey, QDeadlineTimer(QDeadlineTimer::Forever), std::nullopt, credential), failureText(host.lastFailure()));
    QVERIFY(host.isPaired());
    QVERIFY(!host.pairingRevoked());
    QCOMPARE(wire->forgedSent, 1);
}

// The interface holds no credential of the host's (its state was lost), and says so without proof, as anyone could:
// the host keeps its pairing, never puts its key into an unpaired handshake, and fails with a sentence that names
// the interface and what to do.
void AttacksTest::anUnknownPairingNeverFallsBackToTheKey()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    const std::optional<DiscoveredInterface> entry = listedEntry(interfacePort);
    QVERIFY(entry);
    PairingEntry made;
    made.serial = entry->identity.serial;
    made.identity = encodeIdentity(entry->identity);
    made.credentialId = crypto::randomBytes(credentialIdSize);
    made.secret = crypto::randomBytes(credentialSecretSize);
    made.pairedAt = QDateTime::currentDateTimeUtc();
    QTemporaryDir folder;
    const PairingStore store(folder.path());
    QVERIFY(store.save(made));

    EthernetDiscovery discovery;
    QCOMPARE(discovery.bind(hostAddress.toString()), Failure::None);
    OpeningReport report;
    QVERIFY(!openKept(discovery, {*entry}, theKey, store, report));
    QVERIFY2(report.failure == Failure::PairingUnknown, failureText(report.failure));
    QCOMPARE(QString::fromStdString(failureSentence(report.failure, 0, report.serial)),
             QStringLiteral("This computer's pairing with the interface is no longer known to it (was the interface "
                            "reset?): forget it with \"orvelan pairings forget 00000000\" and open again with the key."));
    QVERIFY(store.find(made.serial));

    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    auto capturing = std::make_unique<CapturingLink>(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    CapturingLink* wire = capturing.get();
    DeviceClient host(std::move(capturing));
    QVERIFY(!host.open(theKey, QDeadlineTimer(QDeadlineTimer::Forever), entry->identity,
                       crypto::Credential{made.credentialId, made.secret}));
    QVERIFY(!host.pairingRevoked());
    int hellos = 0;
    for (const QByteArray& datagram : wire->sent) {
        Message message;
        QVERIFY(decode(datagram, message) == DecodeResult::Ok);
        QCOMPARE(message.type, quint8(Hello));
        QCOMPARE(message.payload.size(), pairedHelloSize);
        ++hellos;
    }
    QVERIFY(hellos >= 1);
    QVERIFY(!interface.sessionOpen());
    QCOMPARE(interface.wrongKeysChecked(), quint64(0));
}

// Host A writes a new key: host B's pairing is revoked, B's next open learns it with the interface's proof, forgets
// the old pairing, opens with the new key and pairs again; the open after that is paired.
void AttacksTest::aNewKeyRevokesOtherHostsWithProof()
{
    InterfaceThread interface(DeviceIdentity{}, keyedMemory());
    QVERIFY(interface.listenUdp(interfaceAddress, 0));
    const quint16 interfacePort = interface.udpPort();
    const std::optional<DiscoveredInterface> entry = listedEntry(interfacePort);
    QVERIFY(entry);
    EthernetDiscovery discovery;
    QCOMPARE(discovery.bind(hostAddress.toString()), Failure::None);
    QTemporaryDir folder;
    const PairingStore storeB(folder.path());
    OpeningReport report;
    QVERIFY(openKept(discovery, {*entry}, theKey, storeB, report));
    const std::optional<PairingEntry> before = storeB.find(entry->identity.serial);
    QVERIFY(before);

    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(hostAddress, 0));
    DeviceClient hostA(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
    QVERIFY(hostA.open(theKey));
    QVERIFY(hostA.writeKey("A new key"));
    hostA.close();
    QVERIFY(interface.memory().pairings.findRevoked(before->credentialId));

    QStringList notes;
    auto reopened = openKept(discovery, {*entry}, "A new key", storeB, report, &notes);
    QVERIFY2(reopened, failureText(report.failure));
    QVERIFY2(notes.isEmpty(), qPrintable(notes.join(QLatin1Char('\n'))));
    QVERIFY(!reopened->isPaired());
    reopened->close();
    const std::optional<PairingEntry> after = storeB.find(entry->identity.serial);
    QVERIFY(after);
    QVERIFY(after->credentialId != before->credentialId);
    QVERIFY(interface.memory().pairings.find(after->credentialId));
    auto paired = openKept(discovery, {*entry}, "A new key", storeB, report);
    QVERIFY2(paired && paired->isPaired(), failureText(report.failure));
}

// Every answer to a paired session's key write is lost: the library settles which key the interface holds by opening
// it again, paired as before (its credential holds under the new key), and never with the key alone.
void AttacksTest::aLostKeyWriteAnswerIsSettledPaired()
{
    DeviceMemory memory = factoryMemory();
    memory.key = theKey;
    DeviceCore core(DeviceIdentity{}, memory);
    crypto::Credential credential;
    {
        DeviceClient first(std::make_unique<MemoryLink>(core, 1));
        QVERIFY(first.open(theKey));
        QVERIFY(first.pair(QStringLiteral("ana@studio-pc"), credential));
    }
    auto memoryLink = std::make_unique<MemoryLink>(core, 2);
    MemoryLink* wire = memoryLink.get();
    DeviceClient host(std::move(memoryLink));
    QVERIFY(host.open(theKey, QDeadlineTimer(QDeadlineTimer::Forever), std::nullopt, credential));
    const int sentBefore = int(wire->sent.size());
    wire->onRequest = [wire](const Message& request) {
        wire->repliesToDrop = request.type == WriteKey ? 1 : 0;
    };
    QVERIFY2(host.writeKey("A new key"), failureText(host.lastFailure()));
    QVERIFY(host.isPaired());
    QCOMPARE(core.memory().key, QByteArray("A new key"));
    int hellos = 0;
    for (const QByteArray& bytes : wire->sent.mid(sentBefore)) {
        Message message;
        QVERIFY(decode(bytes, message) == DecodeResult::Ok);
        if (message.type == Hello) {
            QCOMPARE(message.payload.size(), pairedHelloSize);
            ++hellos;
        }
    }
    QCOMPARE(hellos, 1);
}

QTEST_GUILESS_MAIN(AttacksTest)
#include "tst_attacks.moc"
