// Measures the live output, the upload and the cost per frame of the real dialog and DevKit against an interface
// served on a thread of its own, over both links. Prints one tab-separated line per figure.
#include "InterfaceThread.h"

#include "DevKit.h"
#include "DevKitTestProbe.h"
#include "Press.h"
#include "MessageBoxCloser.h"
#include "client/DeviceClient.h"
#include "client/UdpLink.h"
#include "client/UsbEndpoints.h"
#include "protocol/SocketDirectory.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QMutex>
#include <QNetworkDatagram>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

using namespace orvelan;

namespace {

struct Figure
{
    QString name;
    double value;
    double baseline;
    QString target; // "<= 42", ">= 0.3", "" for none
    QString unit;
};

QList<Figure> figures;

void report(const QString& name, double value, double baseline, const QString& target, const QString& unit)
{
    figures.append({name, value, baseline, target, unit});
}

double percentile(QVector<double> samples, double p)
{
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const int index = qBound(0, int(std::ceil(p / 100.0 * samples.size())) - 1, samples.size() - 1);
    return samples[index];
}

// Arrival of live frames at the interface, stamped on its own thread.
struct Arrivals
{
    QMutex lock;
    QVector<qint64> timesNs;
    QVector<quint32> counters;
    QVector<quint8> channel1;
};

QElapsedTimer monotonic;

void recordArrivals(InterfaceThread& interface, Arrivals& arrivals)
{
    interface.run([&] {
        DeviceCore* core = interface.core.get();
        core->onLiveFrame = [core, &arrivals](int) {
            QMutexLocker locker(&arrivals.lock);
            arrivals.timesNs.append(monotonic.nsecsElapsed());
            arrivals.counters.append(core->lastLiveFrameCounter());
            arrivals.channel1.append(core->liveUniverse(0)[0]);
        };
    });
}

void stopRecording(InterfaceThread& interface)
{
    interface.run([&] { interface.core->onLiveFrame = nullptr; });
}

bool openThroughDialog(DevKitTestProbe& probe, bool usb)
{
    QPushButton* button = usb ? probe.openUsbButton() : probe.openEthernetButton();
    for (int attempt = 0; attempt < 3 && !probe.deviceOpen(); ++attempt) {
        press(button);
    }
    return probe.deviceOpen();
}

// CPU time of this (the GUI) thread over a plain event loop of the given length, in percent of one core.
double guiThreadCpuPercent(int milliseconds)
{
    const auto cpuNs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e9 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e3;
    };
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    QElapsedTimer wall;
    wall.start();
    QEventLoop idle;
    QTimer::singleShot(milliseconds, &idle, &QEventLoop::quit);
    idle.exec();
    getrusage(RUSAGE_THREAD, &after);
    return 100.0 * (cpuNs(after) - cpuNs(before)) / double(wall.nsecsElapsed());
}

// Cadence: the dialog's own 40 ms timer driving the interface for `seconds`, next to a bare 40 ms QTimer.
void cadence(const QString& link, bool usb, int seconds, const QString& gapFile)
{
    InterfaceThread interface;
    if (usb)
        interface.listenLocal(protocol::interfaceSocketDirectory(true) + QStringLiteral("/bench.socket"));
    else
        interface.listenUdp(QHostAddress::AnyIPv4, protocol::udpPort);
    Arrivals arrivals;
    DevKitTest dialog;
    DevKitTestProbe probe(dialog);
    auto closer = std::make_unique<MessageBoxCloser>();
    if (!openThroughDialog(probe, usb)) {
        std::fprintf(stderr, "bench: cannot open the interface over %s\n", qPrintable(link));
        return;
    }
    QVector<qint64> bareTicks;
    QTimer bare;
    QObject::connect(&bare, &QTimer::timeout, [&] { bareTicks.append(monotonic.nsecsElapsed()); });
    QTest::qWait(200);
    recordArrivals(interface, arrivals);
    bare.start(40);
    QTest::qWait(seconds * 1000);
    bare.stop();
    stopRecording(interface);

    QVector<double> gaps, bareGaps;
    for (int i = 1; i < arrivals.timesNs.size(); ++i)
        gaps.append((arrivals.timesNs[i] - arrivals.timesNs[i - 1]) / 1e6);
    for (int i = 1; i < bareTicks.size(); ++i)
        bareGaps.append((bareTicks[i] - bareTicks[i - 1]) / 1e6);
    const double span = (arrivals.timesNs.last() - arrivals.timesNs.first()) / 1e9;
    const double bareSpan = (bareTicks.last() - bareTicks.first()) / 1e9;
    const double fps = (arrivals.timesNs.size() - 1) / span;
    const double bareFps = (bareTicks.size() - 1) / bareSpan;
    const quint32 sent = arrivals.counters.last() - arrivals.counters.first() + 1;
    const double lost = double(sent) - arrivals.counters.size();

    report(QStringLiteral("cadence_%1_fps").arg(link), fps, bareFps, QStringLiteral("within 1% of 25.0"), QStringLiteral("fps"));
    report(QStringLiteral("cadence_%1_gap_p50_ms").arg(link), percentile(gaps, 50), percentile(bareGaps, 50), QString(), QStringLiteral("ms"));
    report(QStringLiteral("cadence_%1_gap_p99_ms").arg(link), percentile(gaps, 99), percentile(bareGaps, 99), QStringLiteral("<= 42"), QStringLiteral("ms"));
    report(QStringLiteral("cadence_%1_gap_max_ms").arg(link), percentile(gaps, 100), percentile(bareGaps, 100), QString(), QStringLiteral("ms"));
    report(QStringLiteral("cadence_%1_frames_lost").arg(link), lost, 0, QStringLiteral("<= 0"), QStringLiteral("frames"));

    QFile out(gapFile);
    if (out.open(QIODevice::WriteOnly)) {
        for (double gap : qAsConst(gaps))
            out.write(QByteArray::number(gap, 'f', 3) + '\n');
    }

    // Fader to interface: strip 1 set at moments unrelated to the timer, until the interface holds the level.
    recordArrivals(interface, arrivals);
    QVector<double> latencies;
    for (int change = 0; change < 150; ++change) {
        const quint8 level = quint8(change % 2 ? 200 : 100);
        QTest::qWait(23 + change % 31);
        {
            QMutexLocker locker(&arrivals.lock);
            arrivals.timesNs.clear();
            arrivals.channel1.clear();
        }
        const qint64 setAt = monotonic.nsecsElapsed();
        probe.sliders().at(0)->spinBox->setValue(level);
        qint64 arrivedAt = -1;
        for (int wait = 0; wait < 100 && arrivedAt < 0; ++wait) {
            QTest::qWait(2);
            QMutexLocker locker(&arrivals.lock);
            for (int i = 0; i < arrivals.channel1.size(); ++i) {
                if (arrivals.channel1[i] == level && arrivals.timesNs[i] >= setAt) {
                    arrivedAt = arrivals.timesNs[i];
                    break;
                }
            }
        }
        if (arrivedAt > 0)
            latencies.append((arrivedAt - setAt) / 1e6);
    }
    stopRecording(interface);
    report(QStringLiteral("fader_%1_p50_ms").arg(link), percentile(latencies, 50), 20, QString(), QStringLiteral("ms"));
    report(QStringLiteral("fader_%1_p99_ms").arg(link), percentile(latencies, 99), 40, QStringLiteral("<= 45"), QStringLiteral("ms"));

    // The GUI thread's CPU while the dialog idles with the interface open (the interface's thread not counted),
    // against a bare dialog with a 40 ms timer that does nothing.
    closer.reset();
    const double idlePercent = guiThreadCpuPercent(5000);
    QDialog bareDialog;
    bareDialog.show();
    QTimer bareTimer;
    QObject::connect(&bareTimer, &QTimer::timeout, [] {});
    bareTimer.start(40);
    const double barePercent = guiThreadCpuPercent(5000);
    report(QStringLiteral("idle_cpu_%1_percent").arg(link), idlePercent, barePercent, QStringLiteral("< 1"), QStringLiteral("% of a core"));
    press(probe.closeButton());
}

// Cost of one writeDmxUniverse against a bare write of the same bytes on the same link, in alternating rounds so
// that the interface's thread draining one round's frames weighs on both alike.
void costPerFrame(const QString& link, bool usb)
{
    InterfaceThread interface;
    const QString path = protocol::interfaceSocketDirectory(true) + QStringLiteral("/cost.socket");
    const QHostAddress local(QStringLiteral("10.1.0.1"));
    if (usb)
        interface.listenLocal(path);
    else
        interface.listenUdp(local, 0);

    DevKit kit;
    std::unique_ptr<DeviceClient> client;
    if (usb) {
        kit.getNumberOfConnectedUsbDevices();
        kit.openUsbDevice(0, nullptr, 0);
    } else {
        // Straight to the client over UDP: discovery is not part of a frame's cost.
        auto socket = std::make_shared<QUdpSocket>();
        socket->bind(local, 0);
        client = std::make_unique<DeviceClient>(std::make_unique<UdpLink>(socket, local, interface.udpPort()));
        client->open({});
    }
    QLocalSocket bareStream;
    QUdpSocket bareDatagrams;
    if (usb) {
        bareStream.connectToServer(path);
        bareStream.waitForConnected(1000);
    } else {
        bareDatagrams.bind(local, 0);
    }
    const QByteArray bytes = protocol::encode(protocol::DmxFrame, 1, 0, QByteArray(5 + 512, '\0'));
    unsigned char levels[512] = {};
    const int rounds = 10, frames = 2000;
    qint64 libraryNs = 0, bareNs = 0;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        for (int i = 0; i < frames; ++i) {
            if (usb)
                kit.writeDmxUniverse(0, 0, levels);
            else
                client->writeDmxUniverse(0, levels);
        }
        libraryNs += timer.nsecsElapsed();
        QTest::qWait(20);
        timer.start();
        for (int i = 0; i < frames; ++i) {
            if (usb) {
                bareStream.write(bytes);
                bareStream.waitForBytesWritten(0);
            } else {
                bareDatagrams.writeDatagram(bytes, local, interface.udpPort());
            }
        }
        bareNs += timer.nsecsElapsed();
        QTest::qWait(20);
    }
    const double count = double(rounds) * frames;
    report(QStringLiteral("frame_cost_%1_us").arg(link), libraryNs / count / 1000, bareNs / count / 1000,
           QStringLiteral("ratio <= 2"), QStringLiteral("us"));
}

protocol::Show capacityShow()
{
    protocol::Show show;
    show.device = {512, 512, 1, 1};
    show.scenes.resize(protocol::maxScenes);
    for (int s = 0; s < protocol::maxSteps; ++s) {
        lxStep step{2000, 2000, {}};
        for (int c = 0; c < lxStepChannelCount; ++c)
            step.channels[c] = quint8((c * 13 + s) & 0xff);
        show.scenes[size_t(s % protocol::maxScenes)].steps.push_back(step);
    }
    return show;
}

protocol::Show startUpShow()
{
    protocol::Show show;
    show.device = {512, 0, 0, 0};
    for (int n = 1; n <= 2; ++n) {
        protocol::ShowScene scene;
        scene.header = {0, 0, quint8(n), quint8(n), quint8(n), 0, 0};
        scene.steps.resize(size_t(n + 1), lxStep{2000, 2000, {}});
        show.scenes.push_back(scene);
    }
    return show;
}

// Upload speed over UDP: effective bytes per second against the same bytes sent raw, one datagram per chunk.
void upload(const QString& name, const protocol::Show& show, double dropPercent)
{
    InterfaceThread interface;
    interface.listenUdp(QHostAddress(QStringLiteral("10.1.0.1")), 0);
    interface.run([&] { interface.server->setDropPercent(dropPercent); });
    auto socket = std::make_shared<QUdpSocket>();
    socket->bind(QHostAddress(QStringLiteral("10.1.0.1")), 0);
    DeviceClient client(std::make_unique<UdpLink>(socket, QHostAddress(QStringLiteral("10.1.0.1")), interface.udpPort()));
    for (int attempt = 0; attempt < 5 && !client.isOpen(); ++attempt)
        client.open({});
    const QByteArray image = protocol::encodeShow(show);
    QElapsedTimer timer;
    timer.start();
    const bool stored = client.writeShowImage(image);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool exact = stored && interface.memory().showImage == image;

    // The raw baseline: the same bytes as 1024-byte datagrams to a plain receiver, until all have arrived.
    QUdpSocket receiver;
    receiver.bind(QHostAddress(QStringLiteral("10.1.0.1")), 0);
    QUdpSocket sender;
    sender.bind(QHostAddress(QStringLiteral("10.1.0.1")), 0);
    timer.start();
    qint64 received = 0;
    for (int offset = 0; offset < image.size(); offset += protocol::maxChunkData) {
        sender.writeDatagram(image.mid(offset, protocol::maxChunkData), receiver.localAddress(), receiver.localPort());
        // One in flight at a time, as the chunks go: the same round trip, without the protocol.
        if (receiver.waitForReadyRead(100))
            while (receiver.hasPendingDatagrams())
                received += receiver.receiveDatagram().data().size();
    }
    const double rawSeconds = timer.nsecsElapsed() / 1e9;
    report(QStringLiteral("upload_%1_kB_per_s").arg(name), image.size() / 1000.0 / seconds,
           received / 1000.0 / rawSeconds, dropPercent > 0 ? QString() : QStringLiteral("ratio >= 0.3"), QStringLiteral("kB/s"));
    report(QStringLiteral("upload_%1_stored_exactly").arg(name), exact ? 1 : 0, 1, QStringLiteral(">= 1"), QStringLiteral("yes=1"));
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    monotonic.start();
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString outDirectory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10;

    cadence(QStringLiteral("usb"), true, seconds, outDirectory + QStringLiteral("/gaps-usb.txt"));
    cadence(QStringLiteral("udp"), false, seconds, outDirectory + QStringLiteral("/gaps-udp.txt"));
    costPerFrame(QStringLiteral("usb"), true);
    costPerFrame(QStringLiteral("udp"), false);
    upload(QStringLiteral("startup_show"), startUpShow(), 0);
    upload(QStringLiteral("capacity_show"), capacityShow(), 0);
    upload(QStringLiteral("capacity_show_5pct_drop"), capacityShow(), 5);

    for (const Figure& figure : qAsConst(figures)) {
        const double ratio = figure.baseline != 0 ? figure.value / figure.baseline : 0;
        bool met = true;
        if (figure.target.startsWith(QLatin1String("<= ")))
            met = figure.value <= figure.target.mid(3).toDouble();
        else if (figure.target.startsWith(QLatin1String("< ")))
            met = figure.value < figure.target.mid(2).toDouble();
        else if (figure.target.startsWith(QLatin1String(">= ")))
            met = figure.value >= figure.target.mid(3).toDouble();
        else if (figure.target.startsWith(QLatin1String("ratio <= ")))
            met = ratio <= figure.target.mid(9).toDouble();
        else if (figure.target.startsWith(QLatin1String("ratio >= ")))
            met = ratio >= figure.target.mid(9).toDouble();
        else if (figure.target.startsWith(QLatin1String("within 1% of ")))
            met = std::abs(figure.value - 25.0) <= 0.25;
        std::printf("%s\t%.3f\t%.3f\t%.3f\t%s\t%s\n", qPrintable(figure.name), figure.value, figure.baseline, ratio,
                    qPrintable(figure.target.isEmpty() ? QStringLiteral("-") : figure.target),
                    figure.target.isEmpty() ? "-" : (met ? "met" : "missed"));
    }
    return 0;
}
