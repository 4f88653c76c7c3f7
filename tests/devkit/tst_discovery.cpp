// Ethernet discovery on loopback through the local-address seam: which addresses it takes, repeats that survive loss,
// and the paired Hellos that find only the interface holding their credential.
#include "client/EthernetDiscovery.h"
#include "protocol/Handshake.h"
#include "protocol/Message.h"
#include "protocol/Payloads.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <vector>

#include <atomic>
#include <thread>

using namespace orvelan;

namespace {

// Shared by the responders, which bind to it, and by the tests, which compare answers with it.
const QHostAddress loopback(QStringLiteral("127.0.0.1"));

// This "host" has one network: loopback, which has no broadcast address, so that nothing leaves the machine.
QList<LocalAddress> loopbackOnly()
{
    return {{QStringLiteral("lo"), loopback, QHostAddress(), true}};
}

// An interface on its own thread that loses the first requests it gets and answers the rest.
class LossyInterface
{
public:
    // Starts the worker and returns only once it has tried to bind, so the port can be read as
    // soon as the object exists.
    explicit LossyInterface(int lose) : toLose(lose)
    {
        // The worker holds a reference to this local variable. That is sound because the
        // constructor waits for it to turn true, and the worker does not touch it afterwards.
        std::atomic<bool> bound{false};
        // The socket is created inside the thread that uses it, as Qt requires of its sockets.
        worker = std::thread([this, &bound] {
            QUdpSocket socket;
            if (socket.bind(loopback, 0))
                port = socket.localPort();
            // Set even when the bind failed, or the constructor would wait forever. The port then
            // stays 0, which the tests check before going on.
            bound = true;
            QElapsedTimer alive;
            alive.start();
            // Bounded: it answers for at most three seconds, however the test goes.
            while (!stop && alive.elapsed() < 3000) {
                // The short wait lets the loop look at the stop flag about every 20 ms, so the
                // destructor is not held up for long.
                if (!socket.waitForReadyRead(20))
                    continue;
                while (socket.hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = socket.receiveDatagram();
                    protocol::Message request;
                    if (protocol::decode(datagram.data(), request) != protocol::DecodeResult::Ok)
                        continue;
                    ++requests;
                    // Counted before this test, so lost requests show in the total too. With
                    // toLose at 1, request 1 is dropped and request 2 is answered.
                    if (requests <= toLose)
                        continue;
                    // Two universes, firmware 1, 2, 3, 4 and serial 77: repeatsSurviveLoss looks
                    // for these values in the answer.
                    const QByteArray identity = protocol::encodeIdentity({2, {1, 2, 3, 4}, 77});
                    // The reply carries the sequence of its request and goes back to the port the
                    // request came from, which is where the search listens.
                    socket.writeDatagram(protocol::encode(protocol::replyTo(protocol::Discover), 0, request.sequence, identity),
                                         datagram.senderAddress(), quint16(datagram.senderPort()));
                }
            }
        });
        while (!bound)
            std::this_thread::yield();
    }
    // Stop is raised before the join so that the loop ends early. The join cannot be left out:
    // destroying a std::thread that is still joinable ends the program.
    ~LossyInterface()
    {
        stop = true;
        worker.join();
    }

    // Port and requests are written by the worker and read by the test's thread, hence the
    // atomics.
    std::atomic<quint16> port{0};
    std::atomic<int> requests{0};

private:
    // A plain int is enough here, as it is set before the thread starts and does not change after
    // that.
    int toLose;
    std::atomic<bool> stop{false};
    std::thread worker;
};

// One listener for the Discover; the answers come from as many sockets as given, each with an identity of its own
// choosing: an impostor that answers over and over, from many ports and addresses.
class FloodingResponder
{
public:
    // Opens addresses times portsPerAddress sending sockets. With sameIdentity they all claim one
    // serial; without it each claims its own.
    FloodingResponder(int addresses, int portsPerAddress, bool sameIdentity)
    {
        std::atomic<bool> bound{false};
        worker = std::thread([=, &bound] {
            QUdpSocket listening;
            if (listening.bind(loopback, 0))
                port = listening.localPort();
            std::vector<std::unique_ptr<QUdpSocket>> senders;
            for (int a = 0; a < addresses; ++a) {
                for (int p = 0; p < portsPerAddress; ++p) {
                    auto sender = std::make_unique<QUdpSocket>();
                    if (sender->bind(QHostAddress(loopback.toIPv4Address() + 1 + quint32(a)), 0))
                        senders.push_back(std::move(sender));
                }
            }
            // Raised only after the senders exist, so the time spent opening them does not eat
            // into the test's search window.
            bound = true;
            QElapsedTimer alive;
            alive.start();
            while (!stop && alive.elapsed() < 3000) {
                if (!listening.waitForReadyRead(20))
                    continue;
                const QNetworkDatagram datagram = listening.receiveDatagram();
                protocol::Message request;
                if (protocol::decode(datagram.data(), request) != protocol::DecodeResult::Ok)
                    continue;
                // Starts again for each request, so ten senders claim serials 1000 to 1009 every
                // time and a repeated request brings no new identities.
                quint32 serial = 1000;
                for (auto& sender : senders) {
                    const QByteArray identity = protocol::encodeIdentity({1, {6, 6, 6, 6}, sameIdentity ? 666 : serial++});
                    sender->writeDatagram(protocol::encode(protocol::replyTo(protocol::Discover), 0, request.sequence, identity),
                                          datagram.senderAddress(), quint16(datagram.senderPort()));
                }
            }
        });
        while (!bound)
            std::this_thread::yield();
    }
    ~FloodingResponder()
    {
        stop = true;
        worker.join();
    }

    std::atomic<quint16> port{0};

private:
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Answers every paired Hello with a reply tagged with a secret of its own choosing (none: an unpaired reply), and
// keeps the Hellos it was asked.
class PairedAnswerer
{
public:
    explicit PairedAnswerer(const QByteArray& secret)
    {
        std::atomic<bool> bound{false};
        // The secret is captured by value because the constructor's argument may be gone while the
        // thread is still running.
        worker = std::thread([this, secret, &bound] {
            QUdpSocket socket;
            if (socket.bind(loopback, 0))
                port = socket.localPort();
            bound = true;
            QElapsedTimer alive;
            alive.start();
            while (!stop && alive.elapsed() < 3000) {
                if (!socket.waitForReadyRead(20))
                    continue;
                while (socket.hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = socket.receiveDatagram();
                    protocol::Message request;
                    protocol::HelloRequest hello;
                    // The checks run in this order because the payload can be read as a Hello only
                    // after the message has decoded and its type is known.
                    if (protocol::decode(datagram.data(), request) != protocol::DecodeResult::Ok
                        || request.type != protocol::Hello || !protocol::decodeHello(request.payload, hello))
                        continue;
                    // Recorded before the reply is built, so a Hello counts as asked whatever the
                    // answer turns out to be.
                    asked.push_back(hello);
                    protocol::HelloReply reply{7, QByteArray(protocol::crypto::shareSize, '\x05'), {2, {1, 2, 3, 4}, 77}};
                    // The tag covers the encoded body of the reply and the nonce of this Hello, so
                    // the other fields must be filled in first, and a tag made for one Hello does
                    // not fit the next.
                    if (!secret.isEmpty())
                        reply.pairedTag = protocol::handshake::pairedReplyTag(secret, hello.hostNonce, protocol::encodeHelloReplyBody(reply));
                    socket.writeDatagram(protocol::encode(protocol::replyTo(protocol::Hello), 0, request.sequence,
                                                          protocol::encodeHelloReply(reply)),
                                         datagram.senderAddress(), quint16(datagram.senderPort()));
                }
            }
        });
        while (!bound)
            std::this_thread::yield();
    }
    ~PairedAnswerer() { finish(); }

    // Stops it and waits for its thread; asked may be read from then on.
    void finish()
    {
        // Safe to call twice: the test calls it to read what was asked, and the destructor calls
        // it again, when the thread is no longer joinable.
        stop = true;
        if (worker.joinable())
            worker.join();
    }
    // Not atomic and without a lock: the worker appends to it, so the test must call finish before
    // reading it.
    std::vector<protocol::HelloRequest> asked;
    std::atomic<quint16> port{0};

private:
    std::atomic<bool> stop{false};
    std::thread worker;
};

} // namespace

// Qt Test runs each private slot as a test. It calls the slot of the same name ending in _data
// first and then repeats the test once for each row, with the columns read by QFETCH.
class DiscoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void takesOnlyThisHostsIPv4Addresses_data();
    void takesOnlyThisHostsIPv4Addresses();
    void repeatsSurviveLoss_data();
    void repeatsSurviveLoss();
    void answersAreBoundedAndDeduplicated_data();
    void answersAreBoundedAndDeduplicated();
    void pairedHellosFindOnlyTheCredentialsHolder_data();
    void pairedHellosFindOnlyTheCredentialsHolder();
};

void DiscoveryTest::takesOnlyThisHostsIPv4Addresses_data()
{
    QTest::addColumn<QString>("address");
    // The failure is carried as an int, a type that Qt's test tables know already, and is cast
    // back to be compared.
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("target");

    QTest::newRow("this host's address") << "127.0.0.1" << int(Failure::None) << "127.0.0.1";
    // All of 127.0.0.0/8 is this host's, though the system lists 127.0.0.1 alone: discovery goes to the address itself.
    QTest::newRow("another loopback address") << "127.0.0.9" << int(Failure::None) << "127.0.0.9";
    // The target is empty in the refused rows; it is not compared there, since the search stays
    // unbound.
    QTest::newRow("another host's address") << "10.9.9.9" << int(Failure::NotLocalAddress) << "";
    QTest::newRow("not an address") << "127.0.0" << int(Failure::NotLocalAddress) << "";
    QTest::newRow("IPv6") << "::1" << int(Failure::NotLocalAddress) << "";
}

void DiscoveryTest::takesOnlyThisHostsIPv4Addresses()
{
    QFETCH(QString, address);
    QFETCH(int, failure);
    QFETCH(QString, target);
    // The function stands in for the system's list of addresses, so the result does not depend on
    // the networks of the machine running the test.
    EthernetDiscovery discovery(loopbackOnly);
    QCOMPARE(int(discovery.bind(address)), failure);
    // A refused address must also leave the search unbound, not just return a failure.
    QCOMPARE(discovery.isBound(), failure == int(Failure::None));
    if (discovery.isBound())
        QCOMPARE(discovery.target(), QHostAddress(target));
}

void DiscoveryTest::repeatsSurviveLoss_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("lost");
    // Found is 1 whenever fewer requests are lost than sent, and 0 otherwise. It never reaches 2,
    // since repeated answers from one interface make a single entry.
    QTest::addColumn<int>("found");

    QTest::newRow("one request, none lost") << 1 << 0 << 1;
    QTest::newRow("one request, lost") << 1 << 1 << 0;
    QTest::newRow("three requests, the first lost") << 3 << 1 << 1;
    QTest::newRow("three requests, two lost") << 3 << 2 << 1;
    QTest::newRow("three requests, all answered: one interface") << 3 << 0 << 1;
    QTest::newRow("three requests, all lost") << 3 << 3 << 0;
}

void DiscoveryTest::repeatsSurviveLoss()
{
    QFETCH(int, requests);
    QFETCH(int, lost);
    QFETCH(int, found);

    LossyInterface interface(lost);
    QVERIFY(interface.port != 0);
    EthernetDiscovery discovery(loopbackOnly);
    QCOMPARE(discovery.bind(QStringLiteral("127.0.0.1")), Failure::None);

    // The window covers all the requests together. The last check accepts 295 ms up to, but not
    // including, 550 ms: a little early for timer rounding, later for a busy machine.
    const int windowMs = 300;
    QElapsedTimer took;
    took.start();
    const QList<DiscoveredInterface> answers = discovery.discover(windowMs, requests, interface.port);
    // Read straight after the search, so the comparisons below do not add to the time.
    const qint64 elapsed = took.elapsed();

    QCOMPARE(answers.size(), found);
    // The responder counts dropped requests too, so this shows that each repeat was sent, even
    // when an earlier one had already been answered.
    QCOMPARE(interface.requests.load(), requests);
    if (found > 0) {
        QCOMPARE(answers.first().port, quint16(interface.port));
        QCOMPARE(int(answers.first().identity.universes), 2);
        QCOMPARE(int(answers.first().identity.firmware.build), 4);
        // The values come from the identity that LossyInterface encodes; the build is the 4 at the
        // end of its firmware version.
        QCOMPARE(answers.first().identity.serial, 77u);
    }
    // The repeats fit in the window: the search takes as long as before, not longer.
    QVERIFY2(elapsed >= windowMs - 5 && elapsed < windowMs + 250, qPrintable(QString::number(elapsed)));
}

void DiscoveryTest::answersAreBoundedAndDeduplicated_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("portsPerAddress");
    QTest::addColumn<bool>("sameIdentity");
    QTest::addColumn<int>("kept");
    QTest::newRow("one identity from ten ports of one address: one entry") << 1 << 10 << true << 1;
    // Ten serials make ten different identities, so nothing merges them and the limit for one
    // address has to cut them down.
    QTest::newRow("ten identities from one address: four") << 1 << 10 << false << EthernetDiscovery::maxEntriesPerAddress;
    // The same serial from different addresses is not merged, so a hundred entries compete and the
    // overall limit applies. With one port each, the limit per address plays no part.
    QTest::newRow("one identity from a hundred addresses: sixty-four") << 100 << 1 << true << EthernetDiscovery::maxEntries;
}

void DiscoveryTest::answersAreBoundedAndDeduplicated()
{
    QFETCH(int, addresses);
    QFETCH(int, portsPerAddress);
    QFETCH(bool, sameIdentity);
    QFETCH(int, kept);
    FloodingResponder impostor(addresses, portsPerAddress, sameIdentity);
    QVERIFY(impostor.port != 0);
    EthernetDiscovery discovery(loopbackOnly);
    QCOMPARE(discovery.bind(QStringLiteral("127.0.0.1")), Failure::None);
    // One request is enough, because the responder answers it from each of its sockets.
    const QList<DiscoveredInterface> answers = discovery.discover(300, 1, impostor.port);
    QCOMPARE(answers.size(), kept);
}

void DiscoveryTest::pairedHellosFindOnlyTheCredentialsHolder_data()
{
    // Must hold the same bytes as the secret of the credential in the test itself, or the first
    // row would find nothing.
    const QByteArray secret(protocol::credentialSecretSize, '\x2a');
    QTest::addColumn<QByteArray>("answeredWith");
    QTest::addColumn<int>("found");
    QTest::newRow("the credential's own tag") << secret << 1;
    QTest::newRow("a tag made with another secret") << QByteArray(protocol::credentialSecretSize, '\x2b') << 0;
    // An empty secret makes PairedAnswerer leave the tag out of its reply altogether.
    QTest::newRow("no tag (an unpaired answer)") << QByteArray() << 0;
}

// Anyone may answer a broadcast Hello: only the answer that proves the credential is an interface found, and the
// search ends with it.
void DiscoveryTest::pairedHellosFindOnlyTheCredentialsHolder()
{
    QFETCH(QByteArray, answeredWith);
    QFETCH(int, found);
    // The cryptography is set up before the answerer starts, since its thread computes tags.
    QVERIFY(protocol::crypto::initialize());
    // Only this side knows the credential's id in advance; the answerer learns it from the Hello,
    // which is checked below.
    const protocol::crypto::Credential credential{QByteArray(protocol::credentialIdSize, '\x11'),
                                                 QByteArray(protocol::credentialSecretSize, '\x2a')};
    PairedAnswerer answerer(answeredWith);
    QVERIFY(answerer.port != 0);
    EthernetDiscovery discovery(loopbackOnly);
    QCOMPARE(discovery.bind(QStringLiteral("127.0.0.1")), Failure::None);
    // Allows two Hellos within one second. The second is needed only if no answer to the first
    // proves the credential.
    const QList<DiscoveredInterface> answers = discovery.findPaired({credential}, 1000, 2, answerer.port);
    QCOMPARE(answers.size(), found);
    if (found) {
        QCOMPARE(answers.first().address, loopback);
        QCOMPARE(answers.first().port, quint16(answerer.port));
        QCOMPARE(answers.first().identity.serial, 77u);
    }
    // Asked with the credential's id; unanswered, asked again with a Hello made afresh (a paired Hello is answered once).
    answerer.finish();
    // A proven answer ends the search after one Hello. In the other rows the reply is rejected, so
    // the second Hello goes out and two are recorded.
    QCOMPARE(int(answerer.asked.size()), found ? 1 : 2);
    QCOMPARE(answerer.asked.front().credentialId, credential.id);
    if (!found)
        QVERIFY(answerer.asked.front().hostNonce != answerer.asked.back().hostNonce);
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
