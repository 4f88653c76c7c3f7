// What the key's protection costs and what it buys: offline guessing, opening, and each live frame, each against a
// baseline of the same work without it, measured in the same run in alternating rounds.
#include "Measure.h"
#include "InterfaceThread.h"

#include "client/DeviceClient.h"
#include "client/StreamLink.h"
#include "client/UdpLink.h"
#include "protocol/Crypto.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMessageAuthenticationCode>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstdio>

using namespace orvelan;
using namespace orvelan::protocol;

namespace {

using bench::Figure;

// One guess at a captured handshake: protocol 1 needed one HMAC-SHA256 of the nonce; protocol 2 needs the key
// stretched with the interface's salt (Argon2id), then the proof.
Figure offlineGuess()
{
    const QByteArray nonce(32, 'n');
    const QByteArray salt(crypto::saltSize, 's');
    QVector<double> stretched;
    QVector<double> plain;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer took;
        took.start();
        const QByteArray key = crypto::stretchKey(QByteArray("guess-") + QByteArray::number(round), salt, crypto::defaultStretch());
        crypto::interfaceProof(key, nonce, nonce);
        stretched.append(double(took.nsecsElapsed()) / 1e6);
        const int plainGuesses = 20000;
        took.restart();
        for (int k = 0; k < plainGuesses; ++k)
            QMessageAuthenticationCode::hash(nonce, QByteArray::number(k), QCryptographicHash::Sha256);
        plain.append(double(took.nsecsElapsed()) / 1e6 / plainGuesses);
    }
    return {QStringLiteral("offline_guess_ms"), stretched, plain, QStringLiteral(">= 50"), false};
}

// The host's side of opening over a local link: two round trips, a key stretch and three HMACs. The baseline is two
// plain round trips on the same link.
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
    return {QStringLiteral("open_ms"), opens, roundTrips, QStringLiteral("<= 200"), false};
}

// One live frame handed to a UDP link, sealed, against the same frame sent unsealed through the same link: the
// only difference is the seal. Rounds alternate, so that the kernel's state weighs on both alike.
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
            QElapsedTimer took;
            took.start();
            for (int k = 0; k < frames; ++k) {
                ++counter;
                levels[0] = quint8(counter);
                Message frame{version, DmxFrame, 0x1234, counter, encodeLiveFrame(0, counter, levels)};
                if (sealed)
                    crypto::seal(frame, key, crypto::NonceKind::LiveFrame, counter);
                link.sendLive(encode(frame));
            }
            (sealed ? sealedCost : plainCost).append(double(took.nsecsElapsed()) / 1e3 / frames);
            while (sink.hasPendingDatagrams())
                sink.receiveDatagram();
        }
    }
    return {QStringLiteral("live_frame_us"), sealedCost, plainCost, QStringLiteral("ratio <= 1.5"), false};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (!crypto::initialize())
        return 1;
    const QString socketPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/orvelan-bench-security.socket");
    const Figure figures[] = {offlineGuess(), openCost(socketPath), liveFrameCost()};
    for (const Figure& figure : figures)
        std::printf("%s\n", qPrintable(bench::line(figure)));
    return 0;
}
