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
// protocol 3 (CPace) leaves nothing to check offline, so each guess is one online Open, which the back-off paces.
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

// The host's side of opening over a local link: two round trips and CPace (a few scalar multiplications and
// hashes on each side), no key stretching. The baseline is two plain round trips on the same link.
Figure openCost(const QString& socketPath)
{
    InterfaceThread interface;
    interface.listenLocal(socketPath);
    QVector<double> opens;
    QVector<double> roundTrips;
    // Round 0 warms up (the stretch's memory, the interface's first session) and is not counted.
    for (int round = 0; round < 8; ++round) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketPath);
        socket->waitForConnected(1000);
        DeviceClient client(std::make_unique<StreamLink>(std::move(socket)));
        QElapsedTimer took;
        took.start();
        const bool opened = client.open({});
        const double openMs = opened ? double(took.nsecsElapsed()) / 1e6 : 1e9;
        lxFirmwareVersion version{};
        took.restart();
        client.readFirmware(version);
        client.readFirmware(version);
        const double roundTripMs = double(took.nsecsElapsed()) / 1e6;
        client.close();
        if (round == 0)
            continue;
        opens.append(openMs);
        roundTrips.append(roundTripMs);
    }
    return bench::measuredFigure(QStringLiteral("open_ms"), opens, roundTrips, QStringLiteral("<= 20"),
                                 QStringLiteral("two plain round trips"));
}

// This thread's CPU time (ns): what a cost means, whatever else the machine is doing.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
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
    const Figure figures[] = {onlineGuessing(), openCost(socketPath), liveFrameCost()};
    for (const Figure& figure : figures)
        std::printf("%s\n", qPrintable(bench::line(figure)));
    return 0;
}
