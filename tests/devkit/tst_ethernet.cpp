// DevKit over Ethernet: connect, discovery and a session over real UDP, inside a network namespace of the test's own.
#include "NetworkNamespace.h"
#include "InterfaceThread.h"
#include "ScratchDataHome.h"

#include "orvelan/DevKit.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include "protocol/Handshake.h"
#include "protocol/Payloads.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvelan;

// Drives a DevKit against interfaces simulated in the same process, over real UDP sockets on the
// namespace's 10.1.0.x addresses. A case usually starts an InterfaceThread on the protocol's port,
// connects the kit to a host address, asks for the device count, then opens an entry of that list
// by index. Results are checked from both ends: what the kit returns, and what the interface holds
// in its memory and session state. The last case adds a hand-written second responder on a thread
// of its own, which shares atomics with the test body.
class EthernetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init before every test function and every data row; emplace destroys the
    // previous scratch directory object before building the next.
    void init() { dataHome.emplace(); }
    void connectTakesOnlyThisHostsAddresses_data();
    void connectTakesOnlyThisHostsAddresses();
    void discoversAndOpensOverUdp();
    void findsNothingWhereNoInterfaceAnswers();
    void givesTheKeyToOneInterfacePerOpen();

private:
    // Each case's interface is a new one with the same serial number.
    std::optional<ScratchDataHome> dataHome;
};

namespace {

bool connectTo(DevKit& kit, const char* address)
{
    // connect takes a non-const pointer, so the literal is copied into a writable buffer that
    // lives until the call returns. The size leaves out the terminating null.
    QByteArray text(address);
    return kit.connect(reinterpret_cast<unsigned char*>(text.data()), int(text.size()));
}

} // namespace

void EthernetTest::initTestCase()
{
    // A skip raised in initTestCase makes Qt Test skip all the test functions, not just this one.
    ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE();
}

void EthernetTest::connectTakesOnlyThisHostsAddresses_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("an address of this host") << QByteArray("10.1.0.1") << true;
    QTest::newRow("the second address") << QByteArray("10.1.0.2") << true;
    // Well formed and in the same range as the accepted rows, so only the host's lack of this
    // address can refuse it.
    QTest::newRow("an address of no interface here") << QByteArray("10.1.0.9") << false;
    QTest::newRow("not an address") << QByteArray("10.1.0") << false;
    QTest::newRow("IPv6") << QByteArray("fd00:5::2") << false;
}

void EthernetTest::connectTakesOnlyThisHostsAddresses()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, accepted);
    DevKit kit;
    QCOMPARE(connectTo(kit, address.constData()), accepted);
}

void EthernetTest::discoversAndOpensOverUdp()
{
    DeviceIdentity identity;
    identity.universes = 1;
    identity.firmware = {4, 0, 0, 1};
    DeviceMemory memory = factoryMemory();
    memory.key = "net";
    InterfaceThread interface(identity, memory);
    // Bound to any address because on Linux a socket bound to one unicast address does not receive
    // broadcasts, and discovery goes to 10.1.0.255.
    QVERIFY(interface.listenUdp(QHostAddress::AnyIPv4, protocol::udpPort));

    DevKit kit;
    QVERIFY(connectTo(kit, "10.1.0.1"));
    QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 1);
    QByteArray key("net");
    QVERIFY(kit.openEthernetDevice(0, reinterpret_cast<unsigned char*>(key.data()), int(key.size())));
    QCOMPARE(kit.getNumberOfUniverses(0), 1);
    lxFirmwareVersion version{};
    QVERIFY(kit.readFirmwareVersion(0, version));
    QCOMPARE(int(version.major), 4);
    lxDmxConfig config{10, 20, 30, 40};
    QVERIFY(kit.writeDmxConfig(0, config));
    // Compared without polling: the interface must already hold the new timings when
    // writeDmxConfig returns. The four values differ, so a swapped field would show.
    QCOMPARE(int(interface.memory().dmxConfig.period), 30);

    unsigned char levels[512] = {};
    levels[9] = 128;
    QVERIFY(kit.writeDmxUniverse(0, 0, levels));
    // Unlike the timings, the level may arrive after the write has returned, so it is polled for
    // up to two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(int(interface.liveLevel(0, 9)), 128, 2000);

    lxDevice device{512, 0, 0, 0};
    lxScene scene{0, 0, 1, 1, 1, 0, 0};
    lxStep step{2000, 2000, {}};
    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, device);
    kit.addStandAloneScene(scene);
    kit.addStandAloneStep(step);
    QVERIFY(kit.writeStandAloneData(0));
    // The stored image is decoded here straight from the interface's memory, so the check does not
    // rest on the kit's own view of what it wrote.
    protocol::Show show;
    QCOMPARE(protocol::decodeShow(interface.memory().showImage, show), protocol::ShowCheck::Ok);
    QCOMPARE(show.scenes.size(), size_t(1));

    QVERIFY(kit.closeDevice(0));
    QVERIFY(!interface.sessionOpen());
}

void EthernetTest::findsNothingWhereNoInterfaceAnswers()
{
    DevKit kit;
    QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 0); // no connect yet
    // Connecting succeeds with nobody listening: it depends on the host's address, not on an
    // answer.
    QVERIFY(connectTo(kit, "10.1.0.1"));
    QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 0);
    QVERIFY(!kit.openEthernetDevice(0, nullptr, 0));
}

// An impostor answers discovery and the Hello first (it sorts first) but cannot confirm the key: the host's one Open
// to it tests nothing but the impostor's own guess, and that open call ends there, never trying the key on another
// entry; the real interface, asked for by its own number, opens.
void EthernetTest::givesTheKeyToOneInterfacePerOpen()
{
    DeviceIdentity identity;
    DeviceMemory memory = factoryMemory();
    memory.key = "net";
    InterfaceThread interface(identity, memory);
    QVERIFY(interface.listenUdp(QHostAddress::AnyIPv4, protocol::udpPort));

    std::atomic<int> opensSeen{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::thread impostor([&] {
        // It hears discovery as any program with raw sockets can (a copy of every UDP datagram arriving here), and
        // answers from a low port of the host's own address, so that it sorts first.
        const int listening = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
        // Created inside the thread because a Qt socket must be used from the thread it belongs
        // to.
        QUdpSocket answering;
        const bool bound = listening >= 0 && answering.bind(QHostAddress(QStringLiteral("10.1.0.1")), 1001);
        // Set before the result is looked at; otherwise a failed bind would leave the test body
        // spinning on ready for good.
        ready = true;
        if (!bound) {
            qWarning("impostor: no raw socket or no port");
            if (listening >= 0)
                ::close(listening);
            return;
        }
        QByteArray lastOpen;
        auto answer = [&](const QByteArray& datagram, const QHostAddress& to, quint16 toPort) {
            protocol::Message request;
            if (protocol::decode(datagram, request) != protocol::DecodeResult::Ok)
                return;
            QByteArray payload;
            if (request.type == protocol::Discover) {
                payload = protocol::encodeIdentity({1, {6, 6, 6, 6}, 666});
            } else if (request.type == protocol::Hello) {
                // A share built on its own guess at the key: it cannot confirm the host's key afterwards.
                protocol::HelloReply fake;
                fake.slot = 1;
                // The host derives its generator from "net", so the two sides reach different
                // secrets even though this share is well formed.
                fake.interfaceShare = protocol::crypto::cpaceShare(protocol::crypto::randomScalar(),
                                                                   protocol::handshake::generator("guess", request.payload.left(32)));
                fake.identity = {1, {6, 6, 6, 6}, 666};
                payload = protocol::encodeHelloReply(fake);
            } else {
                // Retries repeat the same bytes: one handshake, one guess.
                if (request.type == protocol::Open && request.payload != lastOpen) {
                    lastOpen = request.payload;
                    ++opensSeen;
                }
                // Open and all other types get no reply, which is why the host later reports
                // NoAnswer.
                return;
            }
            answering.writeDatagram(protocol::encode(protocol::replyTo(request.type), 0, request.sequence, payload), to, toPort);
        };
        QElapsedTimer alive;
        alive.start();
        while (!stop && alive.elapsed() < 10000) {
            pollfd waiting{listening, POLLIN, 0};
            if (::poll(&waiting, 1, 5) > 0) {
                char packet[2048];
                const ssize_t got = ::recv(listening, packet, sizeof packet, 0);
                // A raw IPv4 socket delivers the IP header too. Its low nibble counts 32-bit
                // words: 0x45 gives 5 * 4 = 20 bytes, so at least 28 must arrive to hold the UDP
                // header. A failed recv gives 0 here and fails the next test.
                const int ipHeader = got > 0 ? (packet[0] & 0x0f) * 4 : 0;
                if (got >= ipHeader + 8) {
                    const auto* udp = reinterpret_cast<const udphdr*>(packet + ipHeader);
                    const auto* ip = reinterpret_cast<const iphdr*>(packet);
                    // Only broadcasts count. Without the address check the impostor would also
                    // answer what the host sends to the real interface alone.
                    if (ntohs(udp->dest) == protocol::udpPort && ip->daddr == htonl(QHostAddress(QStringLiteral("10.1.0.255")).toIPv4Address()))
                        answer(QByteArray(packet + ipHeader + 8, int(got) - ipHeader - 8), QHostAddress(ntohl(ip->saddr)), ntohs(udp->source));
                }
            }
            // This thread runs no event loop, so the short wait is what lets the socket notice
            // datagrams; the host's Hello and Open come here, to port 1001.
            answering.waitForReadyRead(1);
            while (answering.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = answering.receiveDatagram();
                answer(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
            }
        }
        ::close(listening);
    });
    // Discovery must not start before the impostor can hear it, or only one device would be
    // counted.
    while (!ready)
        std::this_thread::yield();

    DevKit kit;
    QVERIFY(connectTo(kit, "10.1.0.1"));
    QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 2);
    QByteArray key("net");
    QVERIFY(!kit.openEthernetDevice(0, reinterpret_cast<unsigned char*>(key.data()), int(key.size())));
    QCOMPARE(kit.lastFailure(), orvelan::Failure::NoAnswer);
    QVERIFY(!interface.sessionOpen());
    // Neither a session nor a key check reached the real interface, so the failed open did not
    // move on to entry 1.
    QCOMPARE(interface.wrongKeysChecked(), quint64(0));
    QVERIFY(kit.openEthernetDevice(1, reinterpret_cast<unsigned char*>(key.data()), int(key.size())));
    QVERIFY(interface.sessionOpen());
    lxFirmwareVersion version{};
    // Opened devices are numbered apart from the discovery list: entry 1 was opened, yet it is
    // device 0 here.
    QVERIFY(kit.readFirmwareVersion(0, version));
    QCOMPARE(int(version.major), 1);
    stop = true;
    impostor.join();
    // Read after the join, so the count is final.
    QCOMPARE(opensSeen.load(), 1);
}

QTEST_GUILESS_MAIN(EthernetTest)
#include "tst_ethernet.moc"
