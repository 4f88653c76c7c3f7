// The host side of the live benchmarks, one job per run, each in a real event loop of its own as a user's program
// would have it. It prints what it did, each with its moment on the kernel's clock, for bench_live to set against
// what a receiver saw:
//   change NS VALUE   channel 1 was set to VALUE (a fader, at a random moment)
//   sent NS VALUE     a frame numbered VALUE (channels 1 and 2) was handed to the library
//   start NS, stop NS  the measured stretch; frames N, cpu_ns N (over that stretch), peak_kB N, error TEXT
// Jobs:
//   dialog usb|udp SECONDS SEED [upload]  the real dialog, opened through its buttons; fader 1 moved at random
//                                          moments; then closed (and, with upload, the largest show sent)
//   bare ADDRESS:PORT SECONDS SEED         a bare QDialog whose 40 ms timer sends ArtDmx itself, its channel 1 set at
//                                          the same moments: the baseline of the dialog job
//   frames PATH RATE SECONDS [UNIVERSES [FIRST]]
//                                          numbered frames at RATE a second, to each of 1 or 2 universes, through
//                                          PATH: devkit-usb, devkit-udp, bare-usb or bare-udp (the same bytes written
//                                          raw to the same socket), ola (OLA's streaming client as shipped, to OLA
//                                          universes FIRST and FIRST + 1; FIRST is 0 unless given) or ola-nodelay (the
//                                          same with TCP_NODELAY set on the client's connection to olad, which OLA
//                                          leaves to Nagle's algorithm)
//   idle SECONDS                           a bare QDialog doing nothing: the baseline of peak memory
#include "ArtDmx.h"
#include "DmxCapture.h"
#include "orvelan/DevKit.h"
#include "DevKitTest.h"
#include "DevKitTestProbe.h"
#include "protocol/Crypto.h"
#include "protocol/Message.h"
#include "protocol/Protocol.h"
#include "protocol/SocketDirectory.h"

#include <ola/DmxBuffer.h>
#include <ola/Logging.h>
#include <ola/client/StreamingClient.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace orvelan;
using bench::realtimeNs;

namespace {

constexpr int liveIntervalMs = 40;
// Fader moves come at random moments this far apart: never two within one frame, so each can be seen.
constexpr int shortestChangeMs = 90;
constexpr int longestChangeMs = 260;
// No move in the last stretch of a run: each has the time to reach the receiver before the run ends. (The run's own
// timers are precise ones: Qt's default for long intervals may fire 5 % early or late, half a second in ten.)
constexpr int lastMoveBeforeEndMs = 300;

qint64 processCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void say(const char* format, qint64 a, qint64 b = -1)
{
    if (b >= 0)
        std::printf(format, static_cast<long long>(a), static_cast<long long>(b));
    else
        std::printf(format, static_cast<long long>(a));
    std::fflush(stdout);
}

int fail(const QString& why)
{
    std::printf("error %s\n", qPrintable(why));
    std::fflush(stdout);
    return 1;
}

// Fader moves at seeded random moments, each to a level unlike the one before.
class FaderMoves : public QObject
{
public:
    FaderMoves(quint32 seed, std::function<void(int)> set) : random(seed), setLevel(std::move(set))
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { move(); });
    }
    void start() { timer.start(int(random.bounded(shortestChangeMs, longestChangeMs))); }
    void stop() { timer.stop(); }

private:
    void move()
    {
        level = 1 + (level + int(random.bounded(1, 254))) % 255;
        say("change %lld %lld\n", realtimeNs(), level);
        setLevel(level);
        start();
    }

    QRandomGenerator random;
    std::function<void(int)> setLevel;
    QTimer timer;
    int level = 0;
};

lxStep capacityStep(int s)
{
    lxStep step{2000, 2000, {}};
    for (int c = 0; c < lxStepChannelCount; ++c)
        step.channels[c] = quint8((c * 13 + s) & 0xff);
    return step;
}

// The largest show there is, through the library's own calls.
bool uploadCapacityShow()
{
    DevKit kit;
    if (kit.getNumberOfConnectedUsbDevices() < 1 || !kit.openUsbDevice(0, nullptr, 0))
        return false;
    kit.clearStandAloneData();
    lxDevice device{512, 512, 1, 1};
    kit.setStandAloneDevice(0, device);
    const int stepsPerScene = protocol::maxSteps / protocol::maxScenes;
    for (int s = 0; s < protocol::maxScenes; ++s) {
        lxScene scene{0, stepsPerScene, 0, 0, 0, 0, 0};
        kit.addStandAloneScene(scene);
        for (int k = 0; k < stepsPerScene; ++k) {
            lxStep step = capacityStep(s * stepsPerScene + k);
            kit.addStandAloneStep(step);
        }
    }
    const bool stored = kit.writeStandAloneData(0);
    kit.closeDevice(0);
    return stored;
}

int dialogJob(QApplication& application, const QStringList& args)
{
    const bool usb = args.value(0) == QLatin1String("usb");
    const int seconds = args.value(1).toInt();
    const quint32 seed = args.value(2).toUInt();
    const bool upload = args.value(3) == QLatin1String("upload");
    DevKitTest dialog;
    DevKitTestProbe probe(dialog);
    dialog.show();
    FaderMoves moves(seed, [&probe](int level) { probe.sliders().at(0)->spinBox->setValue(level); });
    // Every tick while the interface is open and no transfer runs hands the library one frame: what the interface
    // should have taken, for bench_live to set against what it says it took.
    long long handed = 0;
    QObject::connect(probe.timer(), &QTimer::timeout, &dialog, [&] { handed += probe.deviceOpen() && !probe.busy() ? 1 : 0; });
    qint64 cpuAtStart = 0;
    int status = 0;
    QTimer::singleShot(0, &dialog, [&] {
        (usb ? probe.openUsbButton() : probe.openEthernetButton())->click();
        if (!probe.deviceOpen()) {
            status = fail(QStringLiteral("the dialog could not open the interface"));
            application.quit();
            return;
        }
        cpuAtStart = processCpuNs();
        say("start %lld\n", realtimeNs());
        moves.start();
        QTimer::singleShot(seconds * 1000 - lastMoveBeforeEndMs, Qt::PreciseTimer, &dialog, [&] { moves.stop(); });
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &dialog, [&] {
            say("stop %lld\n", realtimeNs());
            say("cpu_ns %lld\n", processCpuNs() - cpuAtStart);
            probe.closeButton()->click();
            say("frames %lld\n", handed);
            if (upload && !uploadCapacityShow())
                status = fail(QStringLiteral("the largest show was not stored"));
            say("peak_kB %lld\n", peakKb());
            application.quit();
        });
    });
    application.exec();
    return status;
}

int bareJob(QApplication& application, const QStringList& args)
{
    const QStringList target = args.value(0).split(QLatin1Char(':'));
    const QHostAddress address(target.value(0));
    const quint16 port = quint16(target.value(1).toUInt());
    const int seconds = args.value(1).toInt();
    const quint32 seed = args.value(2).toUInt();
    QDialog dialog;
    dialog.show();
    QUdpSocket socket;
    QByteArray levels(lxUniverseSize, '\0');
    quint8 sequence = 0;
    QTimer timer; // the dialog's own kind of timer, at its pace
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &dialog, [&] {
        sequence = bench::nextArtDmxSequence(sequence);
        socket.writeDatagram(bench::artDmxPacket(sequence, 0, levels), address, port);
    });
    FaderMoves moves(seed, [&levels](int level) { levels[0] = char(level); });
    const qint64 cpuAtStart = processCpuNs();
    say("start %lld\n", realtimeNs());
    timer.start(liveIntervalMs);
    moves.start();
    QTimer::singleShot(seconds * 1000 - lastMoveBeforeEndMs, Qt::PreciseTimer, &dialog, [&] { moves.stop(); });
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &dialog, [&] {
        timer.stop();
        say("stop %lld\n", realtimeNs());
        say("cpu_ns %lld\n", processCpuNs() - cpuAtStart);
        say("peak_kB %lld\n", peakKb());
        application.quit();
    });
    application.exec();
    return 0;
}

// OLA's client keeps its TCP connection to olad to itself: it is found among this process's descriptors by its peer,
// olad's RPC port on loopback, and TCP_NODELAY is set on it. False when there is no such connection.
bool setNoDelayOnOlaConnection()
{
    constexpr quint16 olaRpcPort = 9010;
    constexpr int highestDescriptor = 1024;
    bool found = false;
    for (int descriptor = 3; descriptor < highestDescriptor; ++descriptor) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != olaRpcPort)
            continue;
        const int on = 1;
        found = ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 || found;
    }
    return found;
}

// One way of handing a numbered frame to something that sends it on.
struct FramePath
{
    std::function<bool()> open;
    std::function<void(int universe, const unsigned char* levels)> send;
    std::function<void()> close;
};

int framesJob(QApplication& application, const QStringList& args)
{
    const QString path = args.value(0);
    const int rate = args.value(1).toInt();
    const int seconds = args.value(2).toInt();
    const int universes = args.size() > 3 ? args.value(3).toInt() : 1;
    const unsigned firstOlaUniverse = args.value(4).toUInt();
    if (rate <= 0 || seconds <= 0 || universes < 1 || universes > 2)
        return fail(QStringLiteral("frames needs a rate, seconds and 1 or 2 universes"));

    DevKit kit;
    QLocalSocket stream;
    QUdpSocket datagrams;
    ola::client::StreamingClient ola(ola::client::StreamingClient::Options{});
    // The bytes a sealed live frame takes on the wire, for the raw writes.
    const QByteArray wireFrame = protocol::encode(protocol::DmxFrame, 1, 1,
                                                  QByteArray(5 + lxUniverseSize + protocol::crypto::tagSize, '\0'));
    const QHostAddress interfaceAddress(QStringLiteral("10.1.0.1"));
    FramePath sending;
    if (path == QLatin1String("devkit-usb")) {
        sending.open = [&] { return kit.getNumberOfConnectedUsbDevices() > 0 && kit.openUsbDevice(0, nullptr, 0); };
        sending.send = [&](int universe, const unsigned char* levels) {
            kit.writeDmxUniverse(0, universe, const_cast<unsigned char*>(levels));
        };
        sending.close = [&] { kit.closeDevice(0); };
    } else if (path == QLatin1String("devkit-udp")) {
        sending.open = [&] {
            QByteArray ip = interfaceAddress.toString().toLatin1();
            return kit.connect(reinterpret_cast<unsigned char*>(ip.data()), ip.size())
                && kit.getNumberOfConnectedEthernetDevices() > 0 && kit.openEthernetDevice(0, nullptr, 0);
        };
        sending.send = [&](int universe, const unsigned char* levels) {
            kit.writeDmxUniverse(0, universe, const_cast<unsigned char*>(levels));
        };
        sending.close = [&] { kit.closeDevice(0); };
    } else if (path == QLatin1String("bare-usb")) {
        sending.open = [&] {
            stream.connectToServer(protocol::interfaceSocketDirectory(true) + QStringLiteral("/virtual-interface.socket"));
            return stream.waitForConnected(2000);
        };
        sending.send = [&](int, const unsigned char*) {
            stream.write(wireFrame);
            stream.flush();
            stream.readAll(); // the interface's refusals, so that they never pile up
        };
        sending.close = [&] { stream.disconnectFromServer(); };
    } else if (path == QLatin1String("bare-udp")) {
        sending.open = [&] { return datagrams.bind(interfaceAddress, 0); };
        sending.send = [&](int, const unsigned char*) { datagrams.writeDatagram(wireFrame, interfaceAddress, protocol::udpPort); };
        sending.close = [] {};
    } else if (path == QLatin1String("ola") || path == QLatin1String("ola-nodelay")) {
        ola::InitLogging(ola::OLA_LOG_WARN, ola::OLA_LOG_STDERR);
        const bool noDelay = path == QLatin1String("ola-nodelay");
        sending.open = [&, noDelay] { return ola.Setup() && (!noDelay || setNoDelayOnOlaConnection()); };
        sending.send = [&](int universe, const unsigned char* levels) {
            ola::DmxBuffer buffer(levels, lxUniverseSize);
            ola.SendDmx(firstOlaUniverse + unsigned(universe), buffer);
        };
        sending.close = [&] { ola.Stop(); };
    } else {
        return fail(QStringLiteral("no such path: %1").arg(path));
    }
    if (!sending.open())
        return fail(QStringLiteral("%1 could not be opened").arg(path));

    unsigned char levels[lxUniverseSize] = {};
    int number = 0;
    const int total = rate * seconds;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    const qint64 cpuAtStart = processCpuNs();
    say("start %lld\n", realtimeNs());
    QObject::connect(&timer, &QTimer::timeout, &application, [&] {
        // A timer fires at most once a millisecond: a higher rate sends the frames that are due at each tick.
        const int due = qMin(total, int(std::llround(double(clock.nsecsElapsed()) * rate / 1e9)));
        while (number < due) {
            ++number;
            levels[0] = quint8(number >> 8);
            levels[1] = quint8(number & 0xff);
            say("sent %lld %lld\n", realtimeNs(), number);
            for (int universe = 0; universe < universes; ++universe)
                sending.send(universe, levels);
        }
        if (number >= total) {
            timer.stop();
            say("cpu_ns %lld\n", processCpuNs() - cpuAtStart);
            say("frames %lld\n", number);
            say("stop %lld\n", realtimeNs());
            // Let the last frames leave before the session ends.
            QTimer::singleShot(200, &application, [&] {
                sending.close();
                application.quit();
            });
        }
    });
    clock.start();
    timer.start(qMax(1, 1000 / rate));
    application.exec();
    return 0;
}

int idleJob(QApplication& application, const QStringList& args)
{
    QDialog dialog;
    dialog.show();
    QTimer::singleShot(args.value(0).toInt() * 1000, Qt::PreciseTimer, &dialog, [&] {
        say("peak_kB %lld\n", peakKb());
        application.quit();
    });
    application.exec();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    const QString job = args.isEmpty() ? QString() : args.takeFirst();
    if (job == QLatin1String("dialog"))
        return dialogJob(application, args);
    if (job == QLatin1String("bare"))
        return bareJob(application, args);
    if (job == QLatin1String("frames"))
        return framesJob(application, args);
    if (job == QLatin1String("idle"))
        return idleJob(application, args);
    std::fprintf(stderr, "usage: bench_host dialog|bare|frames|idle ... (see the source's first lines)\n");
    return 2;
}
