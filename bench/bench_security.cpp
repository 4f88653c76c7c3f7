// What the key's protection costs and what it buys: online guessing under back-off, opening, and each live frame, each
// against a baseline of the same work without it, measured in the same run in alternating rounds.
#include "Measure.h"
#include "InterfaceThread.h"

#include "client/DeviceClient.h"
#include "client/StreamLink.h"
#include "client/UdpLink.h"
#include "core/DeviceCore.h"
#include "protocol/Crypto.h"
#include "protocol/Handshake.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstdio>
#include <ctime>

using namespace orvelan;
using namespace orvelan::protocol;

namespace {

using bench::Figure;

// What a listener or an impostor can do with a key guess: protocol 2 let it check one guess per Argon2id offline;
// the protocol's CPace leaves nothing to check offline, so each guess is one online Open, which the back-off paces.
// Measured: wrong Opens from one address as fast as it can send them for two seconds, looked at and rejected a second.
Figure onlineGuessing()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "the-real-key";
    DeviceCore core(DeviceIdentity{}, memory);
    QVector<double> rate;
    QVector<double> unpaced;
    for (int round = 0; round < 3; ++round) {
        int rejected = 0;
        int attempts = 0;
        QElapsedTimer took;
        took.start();
        while (took.elapsed() < 2000) {
            const PeerOrigin origin{QStringLiteral("10.9.%1.1").arg(round), quint16(attempts)};
            HelloRequest hello{crypto::randomBytes(crypto::nonceSize), {}};
            const QByteArray scalar = crypto::randomScalar();
            hello.hostShare = crypto::cpaceShare(scalar, handshake::generator("a-guess", hello.hostNonce));
            const auto reply = core.handle(attempts, Message{version, Hello, 0, 1, encodeHello(hello)}, origin);
            HelloReply challenge;
            if (!reply || !decodeHelloReply(reply->payload, challenge))
                break;
            const handshake::Outcome outcome = handshake::complete(crypto::cpaceSharedPoint(scalar, challenge.interfaceShare),
                                                                   hello.hostNonce, hello.hostShare, challenge.interfaceShare,
                                                                   encodeIdentity(challenge.identity));
            const auto open = core.handle(attempts, Message{version, Open, 0, 2, encodeOpen({hello.hostNonce, challenge.slot,
                                                                                            hello.hostShare, outcome.hostTag})},
                                          origin);
            ErrorReport report;
            rejected += open && decodeError(open->payload, report) && report.code == KeyRejected;
            ++attempts;
        }
        const double seconds = double(took.nsecsElapsed()) / 1e9;
        rate.append(rejected / seconds);
        unpaced.append(attempts / seconds);
    }
    return bench::measuredFigure(QStringLiteral("online_guesses_per_s"), rate, unpaced, QStringLiteral("<= 4"),
                                 QStringLiteral("Opens sent a second"));
}

// This thread's CPU time (ns): what a cost means, whatever else the machine is doing.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A paired open against an unpaired one over the same local link, rounds alternating: the paired Hello adds its
// credential's id and two keyed hashes on each side (the hello tag and the reply tag), nothing the user should feel.
Figure pairedOpenCost(const QString& socketPath)
{
    InterfaceThread interface;
    interface.listenLocal(socketPath);
    const auto connected = [&socketPath] {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketPath);
        socket->waitForConnected(1000);
        return std::make_unique<DeviceClient>(std::make_unique<StreamLink>(std::move(socket)));
    };
    crypto::Credential credential;
    {
        const auto pairing = connected();
        if (!pairing->open({}) || !pairing->pair(QStringLiteral("bench"), credential))
            // Nothing was measured: an empty figure is judged missed.
            return bench::measuredFigure(QStringLiteral("open_paired_ms"), {}, {}, QStringLiteral("ratio <= 1.2"),
                                         QStringLiteral("unpaired open, same link"));
        pairing->close();
    }
    QVector<double> paired;
    QVector<double> unpaired;
    QVector<bool> complete;
    // Round 0 warms both up and is not counted.
    for (int round = 0; round < 9; ++round) {
        bool bothOpened = true;
        for (const bool withCredential : {true, false}) {
            const auto client = connected();
            QElapsedTimer took;
            took.start();
            const bool opened = withCredential ? client->open({}, QDeadlineTimer(2000), std::nullopt, credential)
                                               : client->open({}, QDeadlineTimer(2000));
            const double openMs = double(took.nsecsElapsed()) / 1e6;
            bothOpened = bothOpened && opened;
            client->close();
            if (round > 0)
                (withCredential ? paired : unpaired).append(openMs);
        }
        if (round > 0)
            complete.append(bothOpened);
    }
    Figure figure = bench::measuredFigure(QStringLiteral("open_paired_ms"), paired, unpaired,
                                          QStringLiteral("ratio <= 1.2"), QStringLiteral("unpaired open, same link"));
    // A round where either side failed to open timed a failure, not an open.
    figure.complete = complete;
    return figure;
}

// What a Hello costs the interface when it is not served: its datagram decoded and told apart as a stranger's (the
// worst case: a forged paired Hello naming a credential the interface holds, so the lookup succeeds and the keyed
// hash is computed and fails). Beyond the strangers' share that is all it costs. The baseline is an unpaired Hello
// answered (what each one within the share costs: the challenge and a scalar multiplication), in the same run.
Figure droppedHelloCost()
{
    // A credential the interface holds, as a Pair would have left it.
    const crypto::Credential held{crypto::randomBytes(credentialIdSize), crypto::randomBytes(credentialSecretSize)};
    DeviceMemory memory = factoryMemory();
    memory.pairings.add({held.id, held.secret, QStringLiteral("bench"), 0, 0});
    DeviceCore core(DeviceIdentity{}, memory);
    const int hellos = 2000;
    QVector<double> dropped;
    QVector<double> answered;
    QVector<bool> complete;
    for (int round = 0; round < 10; ++round) {
        QVector<QByteArray> forged;
        QVector<QByteArray> plain;
        for (int k = 0; k < hellos; ++k) {
            HelloRequest hello{crypto::randomBytes(crypto::nonceSize), crypto::randomBytes(crypto::shareSize),
                               held.id, crypto::randomBytes(crypto::digestSize)};
            forged.append(encode(Message{version, Hello, 0, quint32(k + 1), encodeHello(hello)}));
            hello.credentialId.clear();
            hello.tag.clear();
            hello.hostShare = crypto::cpaceShare(crypto::randomScalar(), handshake::generator("a-guess", hello.hostNonce));
            plain.append(encode(Message{version, Hello, 0, quint32(k + 1), encodeHello(hello)}));
        }
        int strangers = 0;
        qint64 cpuBefore = threadCpuNs();
        for (const QByteArray& datagram : qAsConst(forged)) {
            Message request;
            strangers += decode(datagram, request) == DecodeResult::Ok && core.admit(request) == DeviceCore::Admission::Stranger;
        }
        const double droppedUs = double(threadCpuNs() - cpuBefore) / 1e3 / hellos;
        int replies = 0;
        cpuBefore = threadCpuNs();
        for (int k = 0; k < hellos; ++k) {
            Message request;
            const PeerOrigin origin{QStringLiteral("10.9.1.1"), quint16(5000 + k)};
            replies += decode(plain.at(k), request) == DecodeResult::Ok && core.handle(2 + k, request, origin).has_value();
        }
        const double answeredUs = double(threadCpuNs() - cpuBefore) / 1e3 / hellos;
        dropped.append(droppedUs);
        answered.append(answeredUs);
        // A round where a forged Hello got in, or an honest one went unanswered, measured something else.
        complete.append(strangers == hellos && replies == hellos);
    }
    Figure figure = bench::measuredFigure(QStringLiteral("hello_dropped_us"), dropped, answered,
                                          QStringLiteral("ratio <= 0.05"), QStringLiteral("a Hello answered"));
    figure.complete = complete;
    return figure;
}

// The host's side of opening over a local link: two round trips and CPace (a few scalar multiplications and
// hashes on each side), no key stretching. The baseline is two plain round trips on the same link.
Figure openCost(const QString& socketPath)
{
    InterfaceThread interface;
    interface.listenLocal(socketPath);
    QVector<double> opens;
    QVector<double> roundTrips;
    QVector<bool> complete;
    // Round 0 warms up (the interface's first session) and is not counted.
    for (int round = 0; round < 8; ++round) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketPath);
        socket->waitForConnected(1000);
        DeviceClient client(std::make_unique<StreamLink>(std::move(socket)));
        QElapsedTimer took;
        took.start();
        const bool opened = client.open({});
        const double openMs = double(took.nsecsElapsed()) / 1e6;
        lxFirmwareVersion version{};
        took.restart();
        const bool read = client.readFirmware(version) && client.readFirmware(version);
        const double roundTripMs = double(took.nsecsElapsed()) / 1e6;
        client.close();
        if (round == 0)
            continue;
        opens.append(openMs);
        roundTrips.append(roundTripMs);
        complete.append(opened && read);
    }
    Figure figure = bench::measuredFigure(QStringLiteral("open_ms"), opens, roundTrips, QStringLiteral("<= 20"),
                                          QStringLiteral("two plain round trips"));
    // A failed open or read timed a failure: the round cannot meet the target.
    figure.complete = complete;
    return figure;
}


// One live frame handed to a UDP link, sealed, against the same frame sent unsealed through the same link: the
// only difference is the seal. Rounds alternate, so that the kernel's state weighs on both alike; the cost is the
// sending thread's CPU time.
Figure liveFrameCost()
{
    QUdpSocket sink;
    sink.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    auto socket = std::make_shared<QUdpSocket>();
    socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    UdpLink link(socket, QHostAddress(QStringLiteral("127.0.0.1")), sink.localPort());
    const QByteArray key = crypto::randomBytes(crypto::keySize);
    unsigned char levels[universeSize] = {};
    quint32 counter = 0;
    const int frames = 2000;
    QVector<double> sealedCost;
    QVector<double> plainCost;
    for (int round = 0; round < 10; ++round) {
        for (int sealed = 0; sealed < 2; ++sealed) {
            const qint64 cpuBefore = threadCpuNs();
            for (int k = 0; k < frames; ++k) {
                ++counter;
                levels[0] = quint8(counter);
                Message frame{version, DmxFrame, 0x1234, counter, encodeLiveFrame(0, counter, levels)};
                if (sealed)
                    crypto::seal(frame, key, crypto::NonceKind::LiveFrame, counter);
                link.sendLive(encode(frame));
            }
            (sealed ? sealedCost : plainCost).append(double(threadCpuNs() - cpuBefore) / 1e3 / frames);
            while (sink.hasPendingDatagrams())
                sink.receiveDatagram();
        }
    }
    return bench::measuredFigure(QStringLiteral("live_frame_us"), sealedCost, plainCost, QStringLiteral("ratio <= 1.5"),
                                 QStringLiteral("same frame unsealed"));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (!crypto::initialize())
        return 1;
    const QString socketPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/orvelan-bench-security.socket");
    const Figure figures[] = {onlineGuessing(), openCost(socketPath), pairedOpenCost(socketPath), droppedHelloCost(),
                              liveFrameCost()};
    for (const Figure& figure : figures)
        std::printf("%s\n", qPrintable(bench::line(figure)));
    return 0;
}
