// What the key's protection costs and what it buys: offline guessing, opening, and each live frame, each against a
// baseline of the same work without it, measured in the same run in alternating rounds.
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

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvelan;
using namespace orvelan::protocol;

namespace {

struct Figure
{
    const char* name;
    double value;
    double baseline;
    const char* target;
    bool met;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One guess at a captured handshake: protocol 1 needed one HMAC-SHA256 of the nonce; protocol 2 needs the key
// stretched with the interface's salt (Argon2id), then the proof.
Figure offlineGuess()
{
    const QByteArray nonce(32, 'n');
    const QByteArray salt(crypto::saltSize, 's');
    std::vector<double> stretched;
    std::vector<double> plain;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer took;
        took.start();
        const QByteArray key = crypto::stretchKey(QByteArray("guess-") + QByteArray::number(round), salt, crypto::defaultStretch());
        crypto::interfaceProof(key, nonce, nonce);
        stretched.push_back(double(took.nsecsElapsed()) / 1e6);
        const int plainGuesses = 20000;
        took.restart();
        for (int k = 0; k < plainGuesses; ++k)
            QMessageAuthenticationCode::hash(nonce, QByteArray::number(k), QCryptographicHash::Sha256);
        plain.push_back(double(took.nsecsElapsed()) / 1e6 / plainGuesses);
    }
    const double value = median(stretched);
    return {"offline_guess_ms", value, median(plain), ">= 50", value >= 50};
}

// The host's side of opening over a local link: two round trips, a key stretch and three HMACs. The baseline is two
// plain round trips on the same link.
Figure openCost(const QString& socketPath)
{
    InterfaceThread interface;
    interface.listenLocal(socketPath);
    std::vector<double> opens;
    std::vector<double> roundTrips;
    for (int round = 0; round < 7; ++round) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketPath);
        socket->waitForConnected(1000);
        DeviceClient client(std::make_unique<StreamLink>(std::move(socket)));
        QElapsedTimer took;
        took.start();
        const bool opened = client.open({});
        opens.push_back(opened ? double(took.nsecsElapsed()) / 1e6 : 1e9);
        lxFirmwareVersion version{};
        took.restart();
        client.readFirmware(version);
        client.readFirmware(version);
        roundTrips.push_back(double(took.nsecsElapsed()) / 1e6);
        client.close();
    }
    const double value = median(opens);
    return {"open_ms", value, median(roundTrips), "<= 200", value <= 200};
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
    std::vector<double> sealedCost;
    std::vector<double> plainCost;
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
            (sealed ? sealedCost : plainCost).push_back(double(took.nsecsElapsed()) / 1e3 / frames);
            while (sink.hasPendingDatagrams())
                sink.receiveDatagram();
        }
    }
    const double value = median(sealedCost);
    const double baseline = median(plainCost);
    return {"live_frame_us", value, baseline, "ratio <= 1.5", value <= 1.5 * baseline};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (!crypto::initialize())
        return 1;
    const QString socketPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/orvelan-bench-security.socket");
    const Figure figures[] = {offlineGuess(), openCost(socketPath), liveFrameCost()};
    for (const Figure& figure : figures) {
        std::printf("%s\t%.3f\t%.3f\t%.3f\t%s\t%s\n", figure.name, figure.value, figure.baseline,
                    figure.baseline != 0 ? figure.value / figure.baseline : 0.0, figure.target, figure.met ? "met" : "missed");
    }
    return 0;
}
