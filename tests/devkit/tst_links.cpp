// The real links: DevKit over a local socket, the stream link over a pseudo-terminal, UDP on loopback, bounds on waiting.
#include "InterfaceThread.h"
#include "ScratchDataHome.h"
#include "Sessions.h"

#include "orvelan/DevKit.h"
#include "client/DeviceClient.h"
#include "client/StreamLink.h"
#include "client/UdpLink.h"
#include "client/UsbEndpoints.h"
#include "protocol/SocketDirectory.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/StreamDeframer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <pty.h>
#include <unistd.h>

using namespace orvelan;

namespace {

DeviceMemory memoryWithKey(const QByteArray& key)
{
    DeviceMemory memory = factoryMemory();
    memory.key = key;
    return memory;
}

unsigned char* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

// An interface at the far end of a pseudo-terminal: answers every request with junk and a cut frame first.
class PtyInterface
{
public:
    bool start()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        slaveName = QString::fromLocal8Bit(name);
        worker = std::thread([this] { serve(); });
        return true;
    }

    ~PtyInterface()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }

    QString slaveName;
    DeviceCore core;

private:
    void serve()
    {
        protocol::StreamDeframer deframer;
        // Bounded by the stop flag and a 20 ms poll: the loop ends with the test.
        while (!stop) {
            pollfd descriptor{master, POLLIN, 0};
            if (poll(&descriptor, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            deframer.push(buffer, int(got));
            protocol::Message request;
            while (deframer.next(request)) {
                if (const auto reply = core.handle(1, request)) {
                    const QByteArray answer = protocol::encode(*reply);
                    const QByteArray noise = QByteArray("\x00\xff garbage ORV", 15) + answer.left(answer.size() / 2);
                    writeAll(noise + answer);
                }
            }
        }
    }

    void writeAll(const QByteArray& data)
    {
        int written = 0;
        for (int attempt = 0; written < data.size() && attempt < 1000; ++attempt) {
            const ssize_t n = ::write(master, data.constData() + written, size_t(data.size() - written));
            if (n > 0)
                written += int(n);
        }
    }

    int master = -1;
    int slave = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
};

} // namespace

class LinksTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void devKitOverLocalSocket();
    void devKitRefusesIncompleteUploadsWithoutSending();
    void lostUploadMessagesCostRoundTrips();
    void streamLinkOverPseudoTerminal();
    void udpLinkTakesOnlyItsPeer();
    void silentInterfaceCostsABoundedWait();
    void silentInterfaceLeavesTheKeyWriteUnknown();
    void vanishedLocalInterfaceFailsAtOnce();
    void olderInterfaceIsNamedAsSuch_data();
    void olderInterfaceIsNamedAsSuch();
    void liveFramesNeverWait_data();
    void liveFramesNeverWait();
    void junkOnTheLocalSideCostsLinearTime();
    void clientThatNeverReadsIsDropped();
    void connectionsBeyondTheLimitAreClosed();

private:
    std::unique_ptr<QTemporaryDir> runtime;
    // Each case's interface is a new one with the serial of the one before: pairings stay with their case.
    std::optional<ScratchDataHome> dataHome;
    QString socketDirectory;
};

void LinksTest::init()
{
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    dataHome.emplace();
    socketDirectory = protocol::interfaceSocketDirectory(true);
    QVERIFY(!socketDirectory.isEmpty());
}

void LinksTest::devKitOverLocalSocket()
{
    DeviceIdentity identity;
    identity.firmware = {3, 2, 1, 250};
    InterfaceThread interface(identity, memoryWithKey("Stage-Left"));
    QVERIFY(interface.listenLocal(socketDirectory + QStringLiteral("/test.socket")));

    DevKit kit;
    QCOMPARE(kit.getNumberOfUniverses(0), 0);
    QCOMPARE(kit.getNumberOfConnectedUsbDevices(), 1);
    QByteArray wrong("stage-left");
    QVERIFY(!kit.openUsbDevice(0, bytes(wrong), int(wrong.size())));
    QCOMPARE(QByteArray(kit.lastFailureText()), QByteArray("The interface did not accept the key."));
    QVERIFY(!interface.sessionOpen());
    QByteArray key("Stage-Left");
    QVERIFY(kit.openUsbDevice(0, bytes(key), int(key.size())));
    QCOMPARE(QByteArray(kit.lastFailureText()), QByteArray());
    QVERIFY(interface.sessionOpen());
    QCOMPARE(kit.getNumberOfUniverses(0), 2);

    lxFirmwareVersion version{};
    QVERIFY(kit.readFirmwareVersion(0, version));
    QCOMPARE((QList<int>{version.major, version.minor, version.revision, version.build}), (QList<int>{3, 2, 1, 250}));

    QByteArray tooLong(257, 'k');
    QVERIFY(!kit.writeKey(0, bytes(tooLong), int(tooLong.size())));
    QCOMPARE(QByteArray(kit.lastFailureText()), QByteArray("The key is longer than the 256 bytes an interface keeps."));
    QByteArray newKey("Front of house");
    QVERIFY(kit.writeKey(0, bytes(newKey), int(newKey.size())));
    unsigned char buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), 0xaa);
    QVERIFY(kit.readKey(0, buffer, 256));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer)), newKey);
    QCOMPARE(int(buffer[255]), 0);

    lxDmxConfig config{0x58, 0x0c, 0x2a, 0x01};
    QVERIFY(kit.writeDmxConfig(0, config));
    lxDmxConfig readBack{};
    QVERIFY(kit.readDmxConfig(0, readBack));
    QCOMPARE((QList<int>{readBack.breakTime, readBack.mabTime, readBack.period, readBack.delay}), (QList<int>{0x58, 0x0c, 0x2a, 0x01}));

    unsigned char levels[512] = {};
    levels[2] = 200;
    QVERIFY(kit.writeDmxUniverse(0, 0, levels));
    QTRY_COMPARE_WITH_TIMEOUT(int(interface.liveLevel(0, 2)), 200, 2000);

    lxDevice device{512, 0, 0, 1};
    lxScene scene{0, 0, 1, 1, 1, 0, 0};
    lxStep step{2000, 2000, {}};
    step.channels[1000] = 99;
    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, device);
    kit.addStandAloneScene(scene);
    kit.addStandAloneStep(step);
    kit.addStandAloneStep(step);
    QVERIFY(kit.writeStandAloneData(0));
    protocol::Show expected;
    expected.device = device;
    expected.scenes.push_back({scene, {step, step}});
    QCOMPARE(interface.memory().showImage, protocol::encodeShow(expected));
    QCOMPARE(interface.memory().key, newKey);

    QVERIFY(kit.closeDevice(0));
    QCOMPARE(kit.getNumberOfUniverses(0), 0);
    QVERIFY(!interface.sessionOpen());
    QVERIFY(!kit.readFirmwareVersion(0, version));
    QVERIFY(!kit.writeDmxUniverse(0, 0, levels));
}

// A relay between the host and the interface that loses the first ShowBegin, the last chunk's first sending and the
// first ShowCommit. With a reply timeout of a whole second, each of those losses used to cost that second; now each
// is sent again after a few measured round trips.
void LinksTest::lostUploadMessagesCostRoundTrips()
{
    InterfaceThread interface(DeviceIdentity{});
    QVERIFY(interface.listenUdp(QHostAddress::LocalHost, 0));
    const quint16 interfacePort = interface.udpPort();

    protocol::Show show;
    show.device = {512, 0, 0, 1};
    show.scenes.resize(1);
    show.scenes[0].steps.resize(3, lxStep{0, 1000, {}});
    const QByteArray image = protocol::encodeShow(show);
    const int chunks = int((image.size() + protocol::maxChunkData - 1) / protocol::maxChunkData);
    QVERIFY(chunks >= 3);

    InterfaceThread relayThread; // only for its thread
    std::unique_ptr<QUdpSocket> relay;
    quint16 relayPort = 0;
    std::atomic<int> dropped{0};
    // The relay's socket lives and dies on the relay's thread, whatever the test's outcome.
    const auto closeRelay = qScopeGuard([&] { relayThread.run([&] { relay.reset(); }); });
    relayThread.run([&] {
        relay = std::make_unique<QUdpSocket>();
        relay->bind(QHostAddress(QHostAddress::LocalHost), 0);
        relayPort = relay->localPort();
        auto client = std::make_shared<quint16>(0);
        auto seen = std::make_shared<QHash<int, int>>();
        QObject::connect(relay.get(), &QUdpSocket::readyRead, relay.get(), [&, client, seen] {
            while (relay->hasPendingDatagrams()) {
                const QNetworkDatagram datagram = relay->receiveDatagram();
                if (datagram.senderPort() == interfacePort) {
                    relay->writeDatagram(datagram.data(), QHostAddress::LocalHost, *client);
                    continue;
                }
                *client = quint16(datagram.senderPort());
                protocol::Message message;
                if (protocol::decode(datagram.data(), message) == protocol::DecodeResult::Ok) {
                    const int count = ++(*seen)[message.type];
                    if ((message.type == protocol::ShowBegin && count == 1) || (message.type == protocol::ShowChunk && count == chunks)
                        || (message.type == protocol::ShowCommit && count == 1)) {
                        ++dropped;
                        continue;
                    }
                }
                relay->writeDatagram(datagram.data(), QHostAddress::LocalHost, interfacePort);
            }
        });
    });

    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(QHostAddress(QHostAddress::LocalHost), 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, QHostAddress::LocalHost, relayPort), ClientTiming{1000, 3, 1000});
    QVERIFY(host.open({}));
    QElapsedTimer took;
    took.start();
    QVERIFY(host.writeShowImage(image));
    const qint64 elapsed = took.elapsed();
    qInfo("three losses in an upload of %d chunks: %lld ms", chunks, elapsed);
    QCOMPARE(dropped.load(), 3);
    QCOMPARE(interface.memory().showImage, image);
    QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
}

void LinksTest::devKitRefusesIncompleteUploadsWithoutSending()
{
    InterfaceThread interface;
    QVERIFY(interface.listenLocal(socketDirectory + QStringLiteral("/test.socket")));
    DevKit kit;
    QCOMPARE(kit.getNumberOfConnectedUsbDevices(), 1);
    QVERIFY(kit.openUsbDevice(0, nullptr, 0));
    int uploads = 0;
    interface.run([&] {
        interface.core->onEvent = [&uploads](const DeviceEvent& event) { uploads += event.kind == DeviceEvent::UploadStarted; };
    });

    lxScene scene{0, 0, 1, 1, 1, 0, 0};
    lxStep step{2000, 2000, {}};
    kit.clearStandAloneData();
    kit.addStandAloneScene(scene);
    QVERIFY(!kit.writeStandAloneData(0)); // no device record

    lxDevice device{512, 0, 0, 0};
    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, device);
    kit.addStandAloneStep(step);           // a step before any scene
    kit.addStandAloneScene(scene);
    QVERIFY(!kit.writeStandAloneData(0));

    // The gathered data is discarded by a clear, not by a write.
    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, device);
    kit.addStandAloneScene(scene);
    QVERIFY(kit.writeStandAloneData(0));
    QVERIFY(kit.writeStandAloneData(0));
    interface.run([&] { interface.core->onEvent = nullptr; });
    QCOMPARE(uploads, 2);
}

void LinksTest::streamLinkOverPseudoTerminal()
{
    PtyInterface pty;
    if (!pty.start())
        QSKIP("no pseudo-terminal can be opened here");
    auto port = std::make_unique<QSerialPort>(pty.slaveName);
    QVERIFY2(port->open(QIODevice::ReadWrite), qPrintable(port->errorString()));
    auto link = std::make_unique<StreamLink>(std::move(port));
    StreamLink* stream = link.get();
    DeviceClient client(std::move(link));

    QVERIFY(client.open({}));
    lxFirmwareVersion version{};
    QVERIFY(client.readFirmware(version));
    QCOMPARE(int(version.major), 1);
    QVERIFY(client.writeKey("over a serial line"));
    QByteArray key;
    QVERIFY(client.readKey(key));
    QCOMPARE(key, QByteArray("over a serial line"));
    protocol::Show show;
    show.device = {512, 0, 0, 0};
    show.scenes.resize(3);
    show.scenes[1].steps.resize(2, lxStep{2000, 2000, {}});
    QVERIFY(client.writeShowImage(protocol::encodeShow(show)));
    QVERIFY(client.close());
    // Every reply came behind junk and a cut frame, and was still found.
    QVERIFY(stream->counters().junkBytes > 0);
}

void LinksTest::udpLinkTakesOnlyItsPeer()
{
    auto local = std::make_shared<QUdpSocket>();
    QVERIFY(local->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // Strangers: another address with the peer's own port, and the peer's address with another port.
    QUdpSocket otherAddress;
    QVERIFY(otherAddress.bind(QHostAddress(QStringLiteral("127.0.0.2")), peer.localPort()));
    QUdpSocket otherPort;
    QVERIFY(otherPort.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    UdpLink link(local, QHostAddress(QStringLiteral("127.0.0.1")), peer.localPort());

    const QByteArray valid = protocol::encode(protocol::replyTo(protocol::Hello), 0, 5, QByteArray(16, 'n'));
    protocol::Message message;
    for (QUdpSocket* stranger : {&otherAddress, &otherPort}) {
        stranger->writeDatagram(valid, QHostAddress(QStringLiteral("127.0.0.1")), local->localPort());
        QVERIFY(!link.receive(message, QDeadlineTimer(50)));
    }

    QByteArray corrupt = valid;
    corrupt[20] = 'X';
    peer.writeDatagram(corrupt, QHostAddress(QStringLiteral("127.0.0.1")), local->localPort());
    peer.writeDatagram(valid, QHostAddress(QStringLiteral("127.0.0.1")), local->localPort());
    QVERIFY(link.receive(message, QDeadlineTimer(1000)));
    QCOMPARE(message.sequence, 5u);
    QCOMPARE(message.payload, QByteArray(16, 'n'));
}

namespace {

// A client opened over loopback UDP on an interface that then stops answering: it drops every datagram.
void openThenSilence(InterfaceThread& interface, std::unique_ptr<DeviceClient>& client)
{
    QVERIFY(interface.listenUdp(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    auto opened = std::make_unique<DeviceClient>(std::make_unique<UdpLink>(socket, QHostAddress(QStringLiteral("127.0.0.1")), interface.udpPort()));
    QVERIFY(opened->open({}));
    interface.run([&] { interface.server->setDropPercent(100); });
    client = std::move(opened);
}

} // namespace

void LinksTest::silentInterfaceCostsABoundedWait()
{
    // A real interface on loopback UDP that stops answering after the open: every waiting call fails within
    // its bound of four attempts of 100 ms.
    InterfaceThread interface;
    std::unique_ptr<DeviceClient> opened;
    openThenSilence(interface, opened);
    QVERIFY(opened);
    DeviceClient& client = *opened;

    const QList<QPair<const char*, std::function<bool()>>> calls = {
        {"readFirmware", [&] { lxFirmwareVersion v{}; return client.readFirmware(v); }},
        {"readKey", [&] { QByteArray k; return client.readKey(k); }},
        {"readDmxConfig", [&] { lxDmxConfig c{}; return client.readDmxConfig(c); }},
        {"writeDmxConfig", [&] { return client.writeDmxConfig({1, 2, 3, 4}); }},
        {"writeShowImage", [&] { return client.writeShowImage(QByteArray(100, 'x')); }},
        {"close", [&] { return client.close(); }},
    };
    for (const auto& call : calls) {
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY2(!call.second(), call.first);
        QVERIFY2(elapsed.elapsed() >= 390, call.first);
        QVERIFY2(elapsed.elapsed() < 1000, call.first);
        QCOMPARE(client.lastFailure(), Failure::NoAnswer);
    }
}

// A key write that goes unanswered is not a plain failure: the interface may hold the new key. The library asks
// again for the commit's allowance, then tries to open with either key, and says that neither opened; all of it
// within its bounds (a commit's 5 s and two openings' 5 s).
void LinksTest::silentInterfaceLeavesTheKeyWriteUnknown()
{
    InterfaceThread interface;
    std::unique_ptr<DeviceClient> opened;
    openThenSilence(interface, opened);
    QVERIFY(opened);
    DeviceClient& client = *opened;
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!client.writeKey("k"));
    QCOMPARE(client.lastFailure(), Failure::KeyWriteUnknown);
    QVERIFY(!client.isOpen());
    QVERIFY(elapsed.elapsed() < 20000);
}

// 4 MiB of the worst junk in one go, then a real request: answered at once, not after minutes of skipping.
void LinksTest::junkOnTheLocalSideCostsLinearTime()
{
    InterfaceThread interface;
    QVERIFY(interface.listenLocal(socketDirectory + QStringLiteral("/junk.socket")));
    QLocalSocket socket;
    socket.connectToServer(socketDirectory + QStringLiteral("/junk.socket"));
    QVERIFY(socket.waitForConnected(1000));
    const QByteArray unit = QByteArray("ORVL") + QByteArray::fromHex("0202000000000000000004b1");
    const QByteArray junk = unit.repeated(4 * 1024 * 1024 / unit.size());
    const QByteArray discover = protocol::encode(protocol::Discover, 0, 77);
    QElapsedTimer took;
    took.start();
    socket.write(junk + discover);
    protocol::StreamDeframer replies;
    protocol::Message reply;
    bool answered = false;
    while (!answered && took.elapsed() < 10000) {
        socket.waitForBytesWritten(10);
        if (socket.waitForReadyRead(10)) {
            replies.push(socket.readAll());
            answered = replies.next(reply);
        }
    }
    qInfo("4 MiB of junk, then an answer, in %lld ms", took.elapsed());
    QVERIFY(answered);
    QCOMPARE(reply.sequence, 77u);
    QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
}

// A client that sends and never reads would make the interface hold its replies without end: it is dropped.
void LinksTest::clientThatNeverReadsIsDropped()
{
    InterfaceThread interface(DeviceIdentity{});
    QVERIFY(interface.listenLocal(socketDirectory + QStringLiteral("/greedy.socket")));
    QLocalSocket greedy;
    greedy.connectToServer(socketDirectory + QStringLiteral("/greedy.socket"));
    QVERIFY(greedy.waitForConnected(1000));
    const QByteArray hello = protocol::encode(protocol::Hello, 0, 1, protocol::encodeHello({QByteArray(32, 'h'), QByteArray(32, 'h')}));
    QElapsedTimer took;
    took.start();
    qint64 sent = 0;
    // Bounded: 64 MiB or 20 s, whichever comes first; the replies are never read.
    while (greedy.state() == QLocalSocket::ConnectedState && sent < 64 * 1024 * 1024 && took.elapsed() < 20000) {
        sent += greedy.write(hello.repeated(1000));
        greedy.waitForBytesWritten(50);
    }
    QTRY_VERIFY_WITH_TIMEOUT(greedy.state() != QLocalSocket::ConnectedState, 5000);
    qInfo("dropped after %lld KiB of requests", sent / 1024);
    int connections = -1;
    QTRY_VERIFY_WITH_TIMEOUT((interface.run([&] { connections = interface.server->connections(); }), connections == 0), 5000);

    // Others are still served.
    QLocalSocket polite;
    polite.connectToServer(socketDirectory + QStringLiteral("/greedy.socket"));
    QVERIFY(polite.waitForConnected(1000));
    polite.write(protocol::encode(protocol::Discover, 0, 9));
    protocol::StreamDeframer replies;
    protocol::Message reply;
    bool answered = false;
    for (int wait = 0; wait < 200 && !answered; ++wait) {
        polite.waitForReadyRead(10);
        replies.push(polite.readAll());
        answered = replies.next(reply);
    }
    QVERIFY(answered);
    QCOMPARE(reply.sequence, 9u);
}

// One program opening connections without end cannot take every descriptor: those beyond the limit are closed at
// once, and a connection made once others have gone is served.
void LinksTest::connectionsBeyondTheLimitAreClosed()
{
    InterfaceThread interface;
    const QString path = socketDirectory + QStringLiteral("/crowded.socket");
    QVERIFY(interface.listenLocal(path));
    std::vector<std::unique_ptr<QLocalSocket>> crowd;
    for (int n = 0; n < DeviceServer::maxConnections + 8; ++n) {
        crowd.push_back(std::make_unique<QLocalSocket>());
        crowd.back()->connectToServer(path);
        QVERIFY(crowd.back()->waitForConnected(1000));
    }
    int connections = -1;
    QTRY_VERIFY_WITH_TIMEOUT((interface.run([&] { connections = interface.server->connections(); }), connections == DeviceServer::maxConnections), 5000);
    int closed = 0;
    for (const auto& socket : crowd) {
        socket->waitForDisconnected(20);
        closed += socket->state() != QLocalSocket::ConnectedState;
    }
    QCOMPARE(closed, 8);

    crowd.clear();
    QTRY_VERIFY_WITH_TIMEOUT((interface.run([&] { connections = interface.server->connections(); }), connections == 0), 5000);
    QLocalSocket late;
    late.connectToServer(path);
    QVERIFY(late.waitForConnected(1000));
    late.write(protocol::encode(protocol::Discover, 0, 5));
    protocol::StreamDeframer replies;
    protocol::Message reply;
    bool answered = false;
    for (int wait = 0; wait < 200 && !answered; ++wait) {
        late.waitForReadyRead(10);
        replies.push(late.readAll());
        answered = replies.next(reply);
    }
    QVERIFY(answered);
}

void LinksTest::vanishedLocalInterfaceFailsAtOnce()
{
    // A server that accepts and never answers: open fails within its bound.
    QLocalServer mute;
    QVERIFY(mute.listen(socketDirectory + QStringLiteral("/mute.socket")));
    DevKit kit;
    QCOMPARE(kit.getNumberOfConnectedUsbDevices(), 1);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!kit.openUsbDevice(0, nullptr, 0));
    QVERIFY(elapsed.elapsed() < 1200);
    mute.close();

    // A stale socket file with nobody behind it, as a crash leaves one (closing the server removed its own file):
    // it is listed, and opening it fails at once.
    const QByteArray stalePath = QFile::encodeName(socketDirectory + QStringLiteral("/stale.socket"));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(descriptor >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stalePath.constData(), sizeof address.sun_path - 1);
    QCOMPARE(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
    QCOMPARE(kit.getNumberOfConnectedUsbDevices(), 1);
    elapsed.restart();
    QVERIFY(!kit.openUsbDevice(0, nullptr, 0));
    QVERIFY(elapsed.elapsed() < 300);
}

void LinksTest::olderInterfaceIsNamedAsSuch_data()
{
    QTest::addColumn<bool>("pairing");
    QTest::newRow("pairing on") << true;
    QTest::newRow("pairing off") << false;
}

// An interface of the protocol before this one answers everything, what it is included, with an error of its own
// version: the open says that it speaks the older protocol, whether or not it first asks what the interface is for
// its pairing.
void LinksTest::olderInterfaceIsNamedAsSuch()
{
    QFETCH(bool, pairing);
    std::atomic<bool> listening{false};
    std::atomic<bool> tried{false};
    std::atomic<bool> stop{false};
    const QString path = socketDirectory + QStringLiteral("/older.socket");
    std::thread older([&] {
        QLocalServer server;
        listening = server.listen(path);
        tried = true;
        if (!listening || !server.waitForNewConnection(5000))
            return;
        QLocalSocket* host = server.nextPendingConnection();
        protocol::StreamDeframer requests;
        QElapsedTimer alive;
        alive.start();
        while (!stop && alive.elapsed() < 10000 && host->state() == QLocalSocket::ConnectedState) {
            if (host->waitForReadyRead(20))
                requests.push(host->readAll());
            protocol::Message request;
            while (requests.next(request)) {
                // Framed as this version frames, but saying the version before, with the checksum over that.
                QByteArray answer = protocol::encode(protocol::Error, 0, request.sequence,
                                                     protocol::encodeError(protocol::UnsupportedVersion, request.type));
                answer[4] = char(protocol::previousVersion);
                qToBigEndian<quint32>(protocol::crc32Of(answer.constData(), answer.size() - 4),
                                      reinterpret_cast<uchar*>(answer.data() + answer.size() - 4));
                host->write(answer);
                host->flush();
            }
        }
    });
    while (!tried)
        std::this_thread::yield();
    if (!listening) {
        older.join();
        QFAIL("no local socket for the older interface");
    }
    if (!pairing)
        qputenv("ORVELAN_PAIRINGS", "off");
    DevKit kit;
    QCOMPARE(kit.getNumberOfConnectedUsbDevices(), 1);
    const bool opened = kit.openUsbDevice(0, nullptr, 0);
    const Failure failure = kit.lastFailure();
    qunsetenv("ORVELAN_PAIRINGS");
    stop = true;
    older.join();
    QVERIFY(!opened);
    QVERIFY2(failure == Failure::OlderProtocol, failureText(failure));
}

void LinksTest::liveFramesNeverWait_data()
{
    QTest::addColumn<bool>("stream");
    QTest::newRow("UDP, interface gone") << false;
    QTest::newRow("local socket, interface not reading") << true;
}

void LinksTest::liveFramesNeverWait()
{
    QFETCH(bool, stream);
    InterfaceThread interface;
    std::unique_ptr<DeviceClient> client;
    StreamLink* streamLink = nullptr;
    if (stream) {
        QVERIFY(interface.listenLocal(socketDirectory + QStringLiteral("/busy.socket")));
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketDirectory + QStringLiteral("/busy.socket"));
        QVERIFY(socket->waitForConnected(1000));
        auto link = std::make_unique<StreamLink>(std::move(socket));
        streamLink = link.get();
        client = std::make_unique<DeviceClient>(std::move(link));
    } else {
        QVERIFY(interface.listenUdp(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        auto socket = std::make_shared<QUdpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        client = std::make_unique<DeviceClient>(std::make_unique<UdpLink>(socket, QHostAddress(QStringLiteral("127.0.0.1")), interface.udpPort()));
    }
    QVERIFY(client->open({}));
    if (stream) {
        // The interface's thread stops reading for a while; its socket buffer fills up.
        interface.post([] { QThread::msleep(1500); });
    } else {
        interface.run([&] { interface.server.reset(); });
    }

    unsigned char levels[512] = {};
    qint64 slowest = 0;
    QElapsedTimer total;
    total.start();
    for (int frame = 0; frame < 3000; ++frame) {
        levels[0] = quint8(frame);
        QElapsedTimer one;
        one.start();
        QVERIFY(client->writeDmxUniverse(0, levels));
        slowest = qMax(slowest, one.nsecsElapsed());
    }
    // A scheduler preemption is no wait of ours; 50 ms still tells a blocking write (hundreds of ms) apart.
    QVERIFY2(slowest < 50 * 1000 * 1000, qPrintable(QStringLiteral("slowest frame took %1 us").arg(slowest / 1000)));
    QVERIFY(total.elapsed() < 1500);
    if (streamLink) {
        QVERIFY(streamLink->liveFramesReplaced() > 0);
        // The last frame was left waiting: it goes once the interface reads again, with no further call.
        QTRY_COMPARE_WITH_TIMEOUT(interface.liveLevel(0, 0), quint8(2999 & 0xff), 5000);
    }
}

QTEST_GUILESS_MAIN(LinksTest)
#include "tst_links.moc"
