// Measures the live output where a user feels it: real host programs (bench_host: the dialog, the library, OLA's
// client, and their baselines) drive a real virtual-interface process or olad, and an Art-Net receiver in the same
// private network namespace stamps every ArtDmx packet with the kernel's receive time. Also measures uploads and
// peak memory, the line's pace at its shortest timings, the CPU a virtual interface takes to relay a host's
// universes against olad's, and a session's live output through a flood of Hellos. Every figure runs in rounds, the
// measured work and its baseline taking turns (OLA's included), and prints one tab-separated line: figure, value,
// baseline, ratio, target, verdict, spread between rounds, what the baseline is.
// Usage (inside the namespace bench.sh makes): bench_live OUT_DIR SECONDS ROUNDS
// With BENCH_DEBUG set, it also lists every long gap and every fader move that never arrived, with what did arrive.
// With BENCH_PARTS set (a comma-separated list of live, flood, cost, rates, upload, pace, relays, drop), it runs only those.
#include "DmxCapture.h"
#include "ForgedDatagrams.h"
#include "InterfaceThread.h"
#include "Measure.h"

#include "client/DeviceClient.h"
#include "client/UdpLink.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

using namespace orvelan;
using namespace orvelan::bench;

namespace {

const QHostAddress interfaceAddress(QStringLiteral("10.1.0.1"));
const QHostAddress receiverAddress(QStringLiteral("10.1.0.2"));
// The virtual interface's Art-Net goes here; olad's goes to the subnet's broadcast address and port 6454.
constexpr quint16 receiverPort = 16454;
// The bare baseline's own ArtDmx goes to a receiver of its own, so that the interface's output never mixes in.
constexpr quint16 bareReceiverPort = 16455;
constexpr double liveIntervalMs = 40;
constexpr int costSeconds = 10;
// The interface's timings as it leaves the factory (break 184 us, mark after break 16 us, period 25 ms, no delay).
constexpr lxDmxConfig factoryTimings{46, 4, 25, 0};
// One upload of the largest show takes a few milliseconds: timed over several.
constexpr int uploadRepeats = 100;
constexpr int rawResendMs = 2;
const int sweepRates[] = {100, 200, 400, 800, 1600, 3200, 6400, 12800};
constexpr int sweepCeiling = 12800;

QList<Figure> figures;

Figure& figure(const QString& name, const QString& target = {}, bool summed = false)
{
    for (Figure& existing : figures) {
        if (existing.name == name)
            return existing;
    }
    Figure added;
    added.name = name;
    added.target = target;
    added.summed = summed;
    figures.append(added);
    return figures.last();
}

// What one bench_host run said.
struct HostRun
{
    QVector<Change> changes;
    QVector<Change> sent;
    qint64 startNs = 0;
    qint64 stopNs = 0;
    qint64 cpuNs = -1;
    int frames = 0;
    qint64 peakKb = -1;
    QString error;
    QVector<Arrival> arrivals; // what the receiver saw between start and stop
    int hostFramesLost = -1;   // the live session's frames the interface did not take (dialog runs)
};

QString hostProgram;
QString interfaceProgram;
QString relayFloorProgram;
QProcessEnvironment childEnvironment;

// What arrives at the receiver up to deadlineMs after the host's last frame counts as its run's.
HostRun runHost(const QStringList& arguments, DmxCapture* capture, int timeoutMs, int deadlineMs = 20)
{
    HostRun run;
    if (capture)
        capture->take();
    QProcess host;
    host.setProcessEnvironment(childEnvironment);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(hostProgram, arguments);
    if (!host.waitForFinished(timeoutMs)) {
        host.kill();
        host.waitForFinished(1000);
        run.error = QStringLiteral("bench_host %1 did not finish").arg(arguments.join(QLatin1Char(' ')));
    }
    // The last frames reach the receiver within a few milliseconds; a generous deadline waits for its own length.
    QThread::msleep(qMax(100, deadlineMs));
    const QVector<Arrival> arrived = capture ? capture->take() : QVector<Arrival>();
    for (const QByteArray& line : host.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray& what = words.value(0);
        if (what == "change" || what == "sent")
            (what == "change" ? run.changes : run.sent).append({words.value(1).toLongLong(), words.value(2).toInt()});
        else if (what == "start")
            run.startNs = words.value(1).toLongLong();
        else if (what == "stop")
            run.stopNs = words.value(1).toLongLong();
        else if (what == "cpu_ns")
            run.cpuNs = words.value(1).toLongLong();
        else if (what == "frames")
            run.frames = words.value(1).toInt();
        else if (what == "peak_kB")
            run.peakKb = words.value(1).toLongLong();
        else if (what == "error")
            run.error = QString::fromUtf8(line.mid(6));
    }
    if (run.error.isEmpty() && host.exitCode() != 0)
        run.error = QStringLiteral("bench_host %1 exited with %2").arg(arguments.join(QLatin1Char(' '))).arg(host.exitCode());
    if (!run.error.isEmpty())
        std::fprintf(stderr, "bench: %s\n", qPrintable(run.error));
    for (const Arrival& arrival : arrived) {
        if (arrival.ns >= run.startNs && arrival.ns <= run.stopNs + qint64(deadlineMs) * 1000000)
            run.arrivals.append(arrival);
    }
    return run;
}

// The CPU time a process has used so far, all its threads, from the scheduler's own accounting of each (ns): the same
// time as utime + stime in /proc/PID/stat, to the nanosecond rather than to the 10 ms tick.
// The threads of a process as they are now.
QList<pid_t> threadsOf(qint64 pid)
{
    QList<pid_t> threads;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads.append(pid_t(task.toLongLong()));
    return threads;
}

qint64 processCpuNs(qint64 pid)
{
    qint64 total = 0;
    for (pid_t thread : threadsOf(pid)) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(thread));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

// Every thread of the given processes, and every process they start from now on, on one CPU while it lives; put back
// where they were after. On a virtual machine a wake sent to another virtual CPU costs the waker the hypervisor's
// price of an interrupt between CPUs, a price that differs by where the scheduler happened to put each process: a
// process started for one round (our node, the floors) landed elsewhere each time and cost anywhere from 4 to 75 ms a
// second for the same frames, while a process started once (olad) stayed where it was. On one CPU every relay wakes
// and is woken the same way, and what differs is its own work.
class OneCpu
{
public:
    explicit OneCpu(const QList<qint64>& processes)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
            return;
        int first = 0;
        while (!CPU_ISSET(first, &allowed))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        for (qint64 process : processes) {
            for (pid_t thread : threadsOf(process)) {
                cpu_set_t was;
                if (sched_getaffinity(thread, sizeof was, &was) == 0 && sched_setaffinity(thread, sizeof one, &one) == 0)
                    moved.append({thread, was});
            }
        }
        if (!moved.isEmpty())
            cpu = first;
    }
    ~OneCpu()
    {
        for (const auto& [thread, was] : moved)
            sched_setaffinity(thread, sizeof was, &was);
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;
    // The CPU they share, or -1 when nothing was moved (this machine has only one CPU to give, or none could be).
    int sharedCpu() const { return cpu; }

private:
    QVector<QPair<pid_t, cpu_set_t>> moved;
    int cpu = -1;
};

// The virtual interface as a user runs it, with its Art-Net sent to the receiver unless told otherwise.
class VirtualInterfaceProcess
{
public:
    // outputs: its outputs' options; by default Art-Net to the receiver. It keeps its counters where the bench reads
    // them.
    bool start(const QString& stateFile, const QStringList& more = {}, const QStringList& outputs = defaultOutputs())
    {
        countersPath = stateFile + QStringLiteral(".counters");
        QFile::remove(countersPath);
        sessionsSeen = 0;
        merged = 0;
        log.clear();
        process.setProcessEnvironment(childEnvironment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(interfaceProgram, QStringList{QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"),
                                                    QStringLiteral("1,8"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0"),
                                                    QStringLiteral("--counters"), countersPath}
                                            + outputs + more);
        for (int attempt = 0; attempt < 100 && !log.contains(" ready"); ++attempt) {
            process.waitForReadyRead(100);
            log += process.readAll();
        }
        return log.contains(" ready");
    }
    static QStringList defaultOutputs()
    {
        return {QStringLiteral("--artnet"), QStringLiteral("%1:%2").arg(receiverAddress.toString()).arg(receiverPort)};
    }
    ~VirtualInterfaceProcess() { stop(); }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(1000);
    }
    qint64 pid() const { return process.processId(); }
    // The live frames of each session that ended since the last call, in order, as the interface counts them in its
    // counters file; waits up to a second for the first.
    QList<int> endedSessions()
    {
        QList<int> counts;
        for (int attempt = 0; attempt < 20 && counts.isEmpty(); ++attempt) {
            process.waitForReadyRead(50);
            counts = readCounters();
        }
        return counts;
    }
    // The host frames it merged into the next (sent faster than its line), in all, as its counters say now: the
    // sessions that ended since the last read are taken too, so that a count before a run is the run's own.
    qint64 framesMergedNow()
    {
        readCounters();
        return merged;
    }
    // The datagrams of strangers it dropped unread beyond their share, in all, as its counters say now.
    qint64 strangersDroppedNow()
    {
        readCounters();
        return strangersDropped;
    }
    // The last of them; -1 if the interface did not say.
    int lastSessionFrames()
    {
        const QList<int> counts = endedSessions();
        return counts.isEmpty() ? -1 : counts.last();
    }

private:
    QProcess process;
    QByteArray log;
    // One read of the counters file: the live frames of the sessions that ended since the last read, and the frames
    // merged in all.
    QList<int> readCounters()
    {
        log += process.readAll(); // read, so that its pipe never fills
        QList<int> counts;
        QFile counters(countersPath);
        if (!counters.open(QIODevice::ReadOnly))
            return counts;
        for (const QByteArray& line : counters.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 3 && words[0] == "session" && words[1].toInt() > sessionsSeen) {
                sessionsSeen = words[1].toInt();
                counts.append(words[2].toInt());
            } else if (words.size() == 2 && words[0] == "live_frames_merged") {
                merged = words[1].toLongLong();
            } else if (words.size() == 2 && words[0] == "strangers_dropped") {
                strangersDropped = words[1].toLongLong();
            }
        }
        return counts;
    }

    QString countersPath;
    int sessionsSeen = 0;
    qint64 merged = 0;
    qint64 strangersDropped = 0;
};

// olad with its Art-Net and E1.31 plugins alone, as the unprivileged user nobody (it refuses root): OLA universes 0
// and 1 to Art-Net ports 0 and 1, broadcast to the namespace's subnet (OLA takes an Art-Net port's address from its
// universe's number: port-addresses 0 and 1, as ours); universes 3 and 4 to E1.31 ports 0 and 1, multicast as sACN
// universes 3 and 4.
class Olad
{
public:
    QString start(const QString& directory)
    {
        if (geteuid() != 0)
            return QStringLiteral("olad must run as another user than the bench, which needs root (run bench.sh as root)");
        if (QStandardPaths::findExecutable(QStringLiteral("olad")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return QStringLiteral("olad or setpriv is not installed");
        home = directory;
        QFile::setPermissions(home, QFileDevice::Permissions(0x7777));
        static const char* const others[] = {"dummy", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst",
                                             "opendmx", "openpixelcontrol", "osc", "pathport", "renard", "sandnet",
                                             "shownet", "spi", "stageprofi", "uartdmx", "usbdmx", "usbserial", "dmx4linux"};
        for (const char* plugin : others)
            write(QStringLiteral("ola-%1.conf").arg(QLatin1String(plugin)), "enabled = false\n");
        write(QStringLiteral("ola-artnet.conf"),
              "enabled = true\nip = " + interfaceAddress.toString().toLatin1() + "\nalways_broadcast = true\n");
        write(QStringLiteral("ola-e131.conf"), "enabled = true\nip = " + interfaceAddress.toString().toLatin1() + "\n");
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("setpriv"), asNobody({QStringLiteral("olad"), QStringLiteral("-c"), home,
                                                           QStringLiteral("--no-http"),
                                                           QStringLiteral("--no-register-with-dns-sd"),
                                                           QStringLiteral("-l"), QStringLiteral("1")}));
        if (!process.waitForStarted(5000))
            return QStringLiteral("olad did not start");
        QByteArray devices;
        for (int attempt = 0; attempt < 50 && !(devices.contains(": ArtNet") && devices.contains(": E1.31")); ++attempt) {
            QThread::msleep(200);
            devices = runAsNobody({QStringLiteral("ola_dev_info")});
        }
        const QString artNet = deviceNumber(devices, ": ArtNet");
        const QString e131 = deviceNumber(devices, ": E1.31");
        if (artNet.isEmpty() || e131.isEmpty())
            return QStringLiteral("olad started no Art-Net or no E1.31 device");
        for (int port = 0; port < 2; ++port) {
            patch(artNet, port, port);
            patch(e131, port, port + 3);
        }
        return {};
    }
    ~Olad()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(1000);
        }
    }
    // setpriv execs env, which execs olad: the same process.
    qint64 cpuNs() const { return processCpuNs(process.processId()); }
    qint64 pid() const { return process.processId(); }
    QStringList asNobody(const QStringList& command) const
    {
        return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                           QStringLiteral("--clear-groups"), QStringLiteral("env"), QStringLiteral("HOME=") + home}
            + command;
    }

private:
    static QString deviceNumber(const QByteArray& devices, const QByteArray& kind)
    {
        const int at = devices.indexOf(kind);
        if (at < 0)
            return {};
        const int from = devices.lastIndexOf("Device ", at) + 7;
        return QString::fromLatin1(devices.mid(from, at - from));
    }
    void patch(const QString& device, int port, int universe)
    {
        runAsNobody({QStringLiteral("ola_patch"), QStringLiteral("-d"), device, QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-u"), QString::number(universe)});
    }
    void write(const QString& name, const QByteArray& text)
    {
        QFile file(home + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        file.setPermissions(QFileDevice::Permissions(0x6666));
    }
    QByteArray runAsNobody(const QStringList& command)
    {
        QProcess tool;
        tool.start(QStringLiteral("setpriv"), asNobody(command));
        if (!tool.waitForFinished(5000))
            tool.kill();
        tool.waitForFinished(1000);
        return tool.readAllStandardOutput();
    }

    QProcess process;
    QString home;
};

// Live output and fader moves: the real dialog against a bare 40 ms timer sending ArtDmx itself, same receiver.
// The host's frames the interface never took: what the dialog handed the library against what the interface counted
// for that session. -1 when the interface did not say.
int hostFramesLost(const HostRun& dialog, VirtualInterfaceProcess& interface)
{
    // The dialog's live session is the first to end in its run (over USB an upload's session follows it).
    const QList<int> sessions = interface.endedSessions();
    return sessions.isEmpty() ? -1 : qMax(0, dialog.frames - sessions.first());
}

void live(const QString& link, int seconds, int round, DmxCapture& capture, DmxCapture& bareCapture, QVector<double>& plotGaps,
          QVector<double>& plotBareGaps, quint32 seed, VirtualInterfaceProcess& interface)
{
    const QString s = QString::number(seconds);
    const QString seedText = QString::number(seed);
    const QString receiver = QStringLiteral("%1:%2").arg(receiverAddress.toString()).arg(bareReceiverPort);
    // Alternate which goes first, so that neither always runs on a machine the other has just warmed.
    HostRun dialog, bare;
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0))
        {
            dialog = runHost({QStringLiteral("dialog"), link, s, seedText, link == QLatin1String("usb") ? QStringLiteral("upload") : QString()},
                             &capture, (seconds + 30) * 1000);
            dialog.hostFramesLost = hostFramesLost(dialog, interface);
        }
        else
            bare = runHost({QStringLiteral("bare"), receiver, s, seedText}, &bareCapture, (seconds + 30) * 1000);
    }
    const GapReport gaps = accountGaps(dialog.arrivals, 0, liveIntervalMs);
    const GapReport bareGaps = accountGaps(bare.arrivals, 0, liveIntervalMs);
    const LatencyReport fader = matchChanges(dialog.changes, dialog.arrivals, 0, 1, 200000000);
    const LatencyReport bareFader = matchChanges(bare.changes, bare.arrivals, 0, 1, 200000000);
    plotGaps += gaps.gapsMs;
    if (qEnvironmentVariableIsSet("BENCH_DEBUG")) {
        for (const Change& change : dialog.changes) {
            if (matchChanges({change}, dialog.arrivals, 0, 1, 200000000).missed) {
                std::fprintf(stderr, "move to %d at %.1f ms after start never arrived; around it:", change.value,
                             (change.ns - dialog.startNs) / 1e6);
                for (const Arrival& a : dialog.arrivals) {
                    if (a.ns > change.ns - 100000000 && a.ns < change.ns + 250000000)
                        std::fprintf(stderr, " %.1f:%d", (a.ns - dialog.startNs) / 1e6, quint8(a.levels[0]));
                }
                for (const Change& c : dialog.changes)
                    if (qAbs(c.ns - change.ns) < 400000000)
                        std::fprintf(stderr, " [move %d at %.1f]", c.value, (c.ns - dialog.startNs) / 1e6);
                std::fprintf(stderr, "\n");
            }
        }
        for (int i = 1; i < dialog.arrivals.size(); ++i) {
            const double gap = (dialog.arrivals[i].ns - dialog.arrivals[i - 1].ns) / 1e6;
            if (gap > 45)
                std::fprintf(stderr, "gap %.1f ms at %.1f ms after start (seq %d -> %d)\n", gap,
                             (dialog.arrivals[i].ns - dialog.startNs) / 1e6, dialog.arrivals[i - 1].sequence, dialog.arrivals[i].sequence);
        }
    }
    plotBareGaps += bareGaps.gapsMs;

    const auto add = [](Figure& f, double value, double baseline) {
        f.values.append(value);
        f.baselines.append(baseline);
    };
    add(figure(QStringLiteral("live_%1_gap_p50_ms").arg(link)), percentile(gaps.gapsMs, 50), percentile(bareGaps.gapsMs, 50));
    add(figure(QStringLiteral("live_%1_gap_p99_ms").arg(link), QStringLiteral("<= 42 and ratio <= 1.02")),
        percentile(gaps.gapsMs, 99), percentile(bareGaps.gapsMs, 99));
    add(figure(QStringLiteral("live_%1_frames_per_s").arg(link)), gaps.frames / double(seconds), bareGaps.frames / double(seconds));
    add(figure(QStringLiteral("live_%1_frames_lost").arg(link), QStringLiteral("<= 0"), true), gaps.lost, bareGaps.lost);
    // The line at the receiver, whoever drives it: its longest gap against two of its periods, and how often a gap
    // passes one and a half.
    const double linePeriodMs = linePeriodMicroseconds(factoryTimings) / 1000.0;
    figure(QStringLiteral("live_%1_gap_max_ms").arg(link), QStringLiteral("<= %1").arg(2 * linePeriodMs))
        .values.append(percentile(gaps.gapsMs, 100));
    figure(QStringLiteral("live_%1_gaps_above_1.5_periods_per_min").arg(link), QStringLiteral("<= 1"))
        .values.append(gapsAbovePerMinute(gaps.gapsMs, 1.5 * linePeriodMs, seconds));
    // Lost on the way to the interface: invisible at the receiver, where the interface repeats its last frame.
    figure(QStringLiteral("live_%1_host_frames_lost").arg(link), QStringLiteral("<= 0"), true)
        .values.append(dialog.hostFramesLost < 0 ? std::numeric_limits<double>::quiet_NaN() : dialog.hostFramesLost);
    add(figure(QStringLiteral("fader_%1_p50_ms").arg(link)), percentile(fader.latenciesMs, 50), percentile(bareFader.latenciesMs, 50));
    add(figure(QStringLiteral("fader_%1_p99_ms").arg(link), QStringLiteral("<= 45")), percentile(fader.latenciesMs, 99),
        percentile(bareFader.latenciesMs, 99));
    // A move that never showed at the receiver is a loss, not a gap in the sample.
    add(figure(QStringLiteral("fader_%1_moves_missed").arg(link), QStringLiteral("<= 0"), true),
        fader.missed + (dialog.changes.isEmpty() ? 1 : 0), bareFader.missed);
    add(figure(QStringLiteral("live_cpu_%1_percent").arg(link)),
        100.0 * dialog.cpuNs / (seconds * 1e9), 100.0 * bare.cpuNs / (seconds * 1e9));
    if (link == QLatin1String("usb"))
        figure(QStringLiteral("peak_memory_session_kB")).values.append(dialog.peakKb);
    std::fprintf(stderr, "bench: live %s round %d (seed %u): %d frames, %d fader moves, %d arrived\n", qPrintable(link),
                 round + 1, seed, gaps.frames, int(dialog.changes.size()), int(fader.latenciesMs.size()));
}

double cpuPerFrameUs(const HostRun& run)
{
    return run.frames > 0 && run.cpuNs >= 0 ? run.cpuNs / 1000.0 / run.frames : std::numeric_limits<double>::quiet_NaN();
}

// The library at the real pace (25 a second) and a raw write of the same bytes to the same socket at the same pace,
// the two taking turns; the delay from handing a frame over to its ArtDmx at the receiver. Returns the raw write's CPU
// time per frame.
double costAndHandOff(const QString& link, int round, DmxCapture& capture, HostRun& devkitRun)
{
    HostRun bare;
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0))
            devkitRun = runHost({QStringLiteral("frames"), QStringLiteral("devkit-") + link, QStringLiteral("25"),
                                 QString::number(costSeconds)}, &capture, 30000);
        else
            bare = runHost({QStringLiteral("frames"), QStringLiteral("bare-") + link, QStringLiteral("25"),
                            QString::number(costSeconds)}, nullptr, 30000);
    }
    const LatencyReport handOff = matchChanges(devkitRun.sent, devkitRun.arrivals, 0, 2, 200000000);
    figure(QStringLiteral("handoff_%1_p50_ms").arg(link)).values.append(percentile(handOff.latenciesMs, 50));
    figure(QStringLiteral("handoff_%1_p99_ms").arg(link)).values.append(percentile(handOff.latenciesMs, 99));
    figure(QStringLiteral("handoff_%1_frames_missed").arg(link), QStringLiteral("<= 0"), true).values.append(handOff.missed);
    return cpuPerFrameUs(bare);
}

// The highest rate of the sweep at which every frame came through; 0 if none did.
int lossFreeRate(const std::function<bool(int rate)>& allArrive)
{
    int best = 0;
    for (int rate : sweepRates) {
        if (!allArrive(rate))
            break;
        best = rate;
    }
    return best;
}

// What arrives within a second of the host's last frame counts, on both sides.
constexpr int rateDeadlineMs = 1000;
constexpr qint64 rateDeadlineNs = qint64(rateDeadlineMs) * 1000000;

// Ours, counted at the receiver: every frame the host handed over is there (a packet carrying it, at or after its
// sending, within the deadline), or the interface counted it as merged into the next because the host sent faster
// than the line; and none of the interface's Art-Net packets was lost on the way (their sequence unbroken). The line
// runs at its own rate, so above it most frames are merged by design; what it may not do is lose one uncounted.
int devkitLossFreeRate(const QString& link, VirtualInterfaceProcess& interface, DmxCapture& capture)
{
    return lossFreeRate([&](int rate) {
        // The sessions before this run (a cost run's) may have merged frames of their own.
        const qint64 mergedBefore = interface.framesMergedNow();
        const HostRun run = runHost({QStringLiteral("frames"), QStringLiteral("devkit-") + link, QString::number(rate),
                                     QStringLiteral("1")}, &capture, 20000, rateDeadlineMs);
        const int counted = interface.lastSessionFrames();
        const qint64 merged = interface.framesMergedNow() - mergedBefore;
        const int delivered = accountDelivery(run.sent, run.arrivals, 0, rateDeadlineNs).delivered;
        const int lostOnTheWay = accountGaps(run.arrivals, 0, std::numeric_limits<double>::infinity()).lost;
        std::fprintf(stderr, "bench: %s at %d/s: %d sent, %d taken by the interface, %d at the receiver, %lld merged, "
                     "%d of its packets lost\n", qPrintable(link), rate, run.frames, counted, delivered,
                     static_cast<long long>(merged), lostOnTheWay);
        return run.error.isEmpty() && run.frames == rate && delivered + merged == run.frames && lostOnTheWay == 0;
    });
}

// OLA's, counted at the receiver the same way: every frame handed to its client there, by the same deadline (olad
// merges nothing). path: ola (as shipped) or ola-nodelay (TCP_NODELAY on the client's connection).
int olaLossFreeRate(const QString& path, DmxCapture& capture)
{
    return lossFreeRate([&](int rate) {
        const HostRun run = runHost({QStringLiteral("frames"), path, QString::number(rate), QStringLiteral("1")}, &capture,
                                    20000, rateDeadlineMs);
        const int delivered = accountDelivery(run.sent, run.arrivals, 0, rateDeadlineNs).delivered;
        std::fprintf(stderr, "bench: %s at %d/s: %d sent, %d at the receiver\n", qPrintable(path), rate, run.frames, delivered);
        return run.error.isEmpty() && run.frames == rate && delivered == run.frames;
    });
}

// The relay figures' frames sent so far, for their delivery's target.
QHash<QString, int> sentToRelays;
// Each pace figure's largest uncertainty so far (three standard errors of its fit), for its target.
QHash<QString, double> paceUncertaintyFps;
// After a relay's host stops, the receiver waits this long for its last frames: as long as a hand-off may take.
constexpr int deliveryWaitMs = 100;

// The floor under any node on this machine: bench_relay_floor, sending a packet of a node's size to the same place for
// each of the same host's datagrams (raw, unsealed), its CPU time over the host's run (ms a second). Given a line
// period, the floor under a node that paces its line by its own clock: woken at each period's end, it sends every
// universe once.
double relayFloorMsPerS(const QString& protocol, int universes, int rate, qint64 linePeriodUs = 0)
{
    QProcess floor;
    floor.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments{protocol, QString::number(universes), QString::number(costSeconds + 20)};
    if (linePeriodUs > 0)
        arguments.append(QString::number(linePeriodUs));
    floor.start(relayFloorProgram, arguments);
    QByteArray said;
    for (int attempt = 0; attempt < 50 && !said.contains("ready"); ++attempt) {
        floor.waitForReadyRead(100);
        said += floor.readAllStandardOutput();
    }
    if (!said.contains("ready")) {
        std::fprintf(stderr, "bench: bench_relay_floor did not start\n");
        floor.kill();
        floor.waitForFinished(1000);
        return std::numeric_limits<double>::quiet_NaN();
    }
    const qint64 before = processCpuNs(floor.processId());
    QElapsedTimer wall;
    wall.start();
    runHost({QStringLiteral("frames"), QStringLiteral("bare-udp"), QString::number(rate), QString::number(costSeconds),
             QString::number(universes)}, nullptr, 30000);
    const double msPerS = (processCpuNs(floor.processId()) - before) / 1e6 / (wall.nsecsElapsed() / 1e9);
    floor.terminate();
    if (!floor.waitForFinished(3000))
        floor.kill();
    floor.waitForFinished(1000);
    return msPerS;
}

// Of a relay run's frames (1 or 2 universes from firstUniverse on), those the receiver saw, and their hand-offs.
DeliveryReport delivery(const HostRun& host, int universes, quint16 firstUniverse)
{
    // A frame later than this is a frame the line did not deliver in any useful sense.
    constexpr qint64 deliveryDeadlineNs = 100000000;
    DeliveryReport all;
    for (int universe = 0; universe < universes; ++universe) {
        const DeliveryReport one = accountDelivery(host.sent, host.arrivals, quint16(firstUniverse + universe), deliveryDeadlineNs);
        all.sent += one.sent;
        all.delivered += one.delivered;
        all.handOffMs += one.handOffMs;
    }
    return all;
}

// The work a user's machine does to put a host's universes on the network, side by side: bench_host through the
// library to a virtual interface, against OLA's streaming client through olad, 40 frames a second to each of 1 or 2
// universes, both relays sending the same packets to the same place (Art-Net to the subnet's broadcast address and
// port 6454, or sACN to its multicast groups through the same network interface). Each relay's CPU time is counted
// over the host's run, the host's over its stretch of frames. The same run's receiver (artNetCapture or sacnCapture)
// counts the frames each relay delivered of those its host sent, and each one's hand-off: a relay that merged or lost
// frames did less work, and its CPU verdict is missed.
// The interface the other figures use listens where the node must: it steps aside meanwhile.
void relays(int round, Olad& olad, const QString& scratch, VirtualInterfaceProcess& interface, const QString& interfaceState,
            DmxCapture& artNetCapture, DmxCapture& sacnCapture)
{
    interface.stop();
    struct Restart
    {
        VirtualInterfaceProcess& interface;
        const QString& state;
        ~Restart()
        {
            if (!interface.start(state))
                std::fprintf(stderr, "bench: the virtual interface did not start again\n");
        }
    } restart{interface, interfaceState};
    // The bench (its receivers, and the hosts, nodes and floors it starts) and olad.
    const OneCpu together({QCoreApplication::applicationPid(), olad.pid()});
    if (round == 0)
        std::fprintf(stderr, "bench: relays, their hosts and the receiver on CPU %d\n", together.sharedCpu());
    constexpr int relayRate = 40;
    constexpr double relayPeriodMs = 1000.0 / relayRate;
    // The node's own line pace at the factory timings.
    const qint64 linePeriodUs = linePeriodMicroseconds(factoryTimings);
    for (const QString& protocol : {QStringLiteral("artnet"), QStringLiteral("sacn")}) {
        const bool artNet = protocol == QLatin1String("artnet");
        DmxCapture& capture = artNet ? artNetCapture : sacnCapture;
        // Art-Net port-addresses 0 and 1 on both sides; sACN universes 3 and 4.
        const quint16 firstUniverse = artNet ? 0 : 3;
        for (int universes : {1, 2}) {
            const QString u = QString::number(universes);
            double nodeMsPerS = 0, oladMsPerS = 0, floorMsPerS = 0, pacedFloorMsPerS = 0, oursUsPerFrame = 0, olaUsPerFrame = 0;
            DeliveryReport ours, olas, oursOverUsb;
            // Ours, olad and the two floors take turns, each round starting with the next.
            for (int turn = 0; turn < 4; ++turn) {
                QElapsedTimer wall;
                const int who = (turn + round) % 4;
                if (who == 0) {
                    const QStringList outputs = protocol == QLatin1String("artnet")
                        ? QStringList{QStringLiteral("--artnet"), QStringLiteral("10.1.0.255:6454")}
                        : QStringList{QStringLiteral("--sacn"), universes > 1 ? QStringLiteral("3,4") : QStringLiteral("3")};
                    VirtualInterfaceProcess node;
                    if (!node.start(scratch + QStringLiteral("/relay-%1.state").arg(protocol), {QStringLiteral("--universes"), u}, outputs)) {
                        std::fprintf(stderr, "bench: the virtual interface for the %s relay did not start\n", qPrintable(protocol));
                        return;
                    }
                    const qint64 before = processCpuNs(node.pid());
                    wall.start();
                    const HostRun host = runHost({QStringLiteral("frames"), QStringLiteral("devkit-udp"), QString::number(relayRate),
                                                  QString::number(costSeconds), u}, &capture, 30000, deliveryWaitMs);
                    const qint64 nodeNs = processCpuNs(node.pid()) - before;
                    ours = delivery(host, universes, firstUniverse);
                    nodeMsPerS = nodeNs / 1e6 / (wall.nsecsElapsed() / 1e9);
                    oursUsPerFrame = host.frames > 0 && host.cpuNs >= 0 ? (host.cpuNs + nodeNs) / 1000.0 / (host.frames * universes)
                                                                        : std::numeric_limits<double>::quiet_NaN();
                    // The same node, then the same host over its USB side: every frame at 40 a second there too.
                    if (artNet && universes == 1) {
                        const HostRun usbHost = runHost({QStringLiteral("frames"), QStringLiteral("devkit-usb"),
                                                         QString::number(relayRate), QString::number(costSeconds), u},
                                                        &capture, 30000, deliveryWaitMs);
                        oursOverUsb = delivery(usbHost, universes, firstUniverse);
                    }
                } else if (who == 1) {
                    const qint64 before = olad.cpuNs();
                    wall.start();
                    const HostRun host = runHost({QStringLiteral("frames"), QStringLiteral("ola"), QString::number(relayRate),
                                                  QString::number(costSeconds), u,
                                                  QString::number(firstUniverse)},
                                                 &capture, 30000, deliveryWaitMs);
                    const qint64 oladNs = olad.cpuNs() - before;
                    olas = delivery(host, universes, firstUniverse);
                    oladMsPerS = oladNs / 1e6 / (wall.nsecsElapsed() / 1e9);
                    olaUsPerFrame = host.frames > 0 && host.cpuNs >= 0 ? (host.cpuNs + oladNs) / 1000.0 / (host.frames * universes)
                                                                       : std::numeric_limits<double>::quiet_NaN();
                } else if (who == 2) {
                    floorMsPerS = relayFloorMsPerS(protocol, universes, relayRate);
                } else {
                    pacedFloorMsPerS = relayFloorMsPerS(protocol, universes, relayRate, linePeriodUs);
                }
            }
            Figure& node = figure(QStringLiteral("node_cpu_%1_%2u_vs_olad_ms_per_s").arg(protocol, u), QStringLiteral("ratio <= 0.5"));
            node.values.append(nodeMsPerS);
            node.baselines.append(oladMsPerS);
            node.complete.append(ours.sent > 0 && ours.delivered == ours.sent);
            // Every frame the host sent, counted at the receiver: the target is the sum of what the host sent.
            Figure& delivered = figure(QStringLiteral("node_delivered_%1_%2u_vs_olad_frames").arg(protocol, u), {}, true);
            // A host that sent nothing leaves nothing to deliver: a round that meets nothing.
            delivered.values.append(ours.sent > 0 ? ours.delivered : std::numeric_limits<double>::quiet_NaN());
            delivered.baselines.append(olas.delivered);
            sentToRelays[delivered.name] += ours.sent;
            delivered.target = QStringLiteral(">= %1").arg(sentToRelays[delivered.name]);
            Figure& handOffP50 = figure(QStringLiteral("node_handoff_%1_%2u_vs_olad_p50_ms").arg(protocol, u), QStringLiteral("<= 1"));
            handOffP50.values.append(percentile(ours.handOffMs, 50));
            handOffP50.baselines.append(percentile(olas.handOffMs, 50));
            Figure& handOffP99 = figure(QStringLiteral("node_handoff_%1_%2u_vs_olad_p99_ms").arg(protocol, u),
                                        QStringLiteral("<= %1").arg(relayPeriodMs));
            handOffP99.values.append(percentile(ours.handOffMs, 99));
            handOffP99.baselines.append(percentile(olas.handOffMs, 99));
            // Each relay's own work per frame (each universe's packet), above the floor's wake, receive and send.
            Figure& perFrame = figure(QStringLiteral("node_cpu_above_floor_%1_%2u_vs_olad_us_per_frame").arg(protocol, u));
            perFrame.values.append(cpuPerFrameAboveFloorUs(nodeMsPerS, floorMsPerS, relayRate * universes));
            perFrame.baselines.append(cpuPerFrameAboveFloorUs(oladMsPerS, floorMsPerS, relayRate * universes));
            Figure& floor = figure(QStringLiteral("node_floor_%1_%2u_vs_olad_ms_per_s").arg(protocol, u));
            floor.values.append(floorMsPerS);
            floor.baselines.append(oladMsPerS);
            Figure& pacedFloor = figure(QStringLiteral("node_floor_paced_%1_%2u_vs_olad_ms_per_s").arg(protocol, u));
            pacedFloor.values.append(pacedFloorMsPerS);
            pacedFloor.baselines.append(oladMsPerS);
            if (artNet && universes == 1) {
                Figure& usbDelivered = figure(QStringLiteral("node_delivered_usb_artnet_1u_frames"), {}, true);
                usbDelivered.values.append(oursOverUsb.sent > 0 ? oursOverUsb.delivered : std::numeric_limits<double>::quiet_NaN());
                sentToRelays[usbDelivered.name] += oursOverUsb.sent;
                usbDelivered.target = QStringLiteral(">= %1").arg(sentToRelays[usbDelivered.name]);
                Figure& usbP50 = figure(QStringLiteral("node_handoff_usb_artnet_1u_p50_ms"), QStringLiteral("<= 1"));
                usbP50.values.append(percentile(oursOverUsb.handOffMs, 50));
                Figure& usbP99 = figure(QStringLiteral("node_handoff_usb_artnet_1u_p99_ms"), QStringLiteral("<= %1").arg(relayPeriodMs));
                usbP99.values.append(percentile(oursOverUsb.handOffMs, 99));
            }
            if (universes == 1) {
                Figure& both = figure(QStringLiteral("cpu_host_relay_%1_vs_ola_us").arg(protocol),
                                      QStringLiteral("ratio <= 0.7"));
                both.values.append(oursUsPerFrame);
                both.baselines.append(olaUsPerFrame);
            }
            std::fprintf(stderr, "bench: relay %s %d universe(s) round %d: node %.2f ms/s (%d of %d frames), olad %.2f ms/s "
                         "(%d of %d), floor %.2f ms/s, paced floor %.2f ms/s\n", qPrintable(protocol), universes, round + 1,
                         nodeMsPerS, ours.delivered, ours.sent, oladMsPerS, olas.delivered, olas.sent, floorMsPerS,
                         pacedFloorMsPerS);
        }
    }
}

// A session's live output while a neighbour floods the interface with Hellos: 6,000 a second from 20,000 senders
// nobody holds (150 addresses of the namespace's network, a port each; their replies wait on address resolution),
// against the same host's run with a flood of none, the order alternating by round. The host streams numbered frames
// through the library at the line's pace (40 a second) over Ethernet; the flood begins once its session is open and
// lasts until it closes. Over the flood's stretch, the receiver counts the interface's ArtDmx (frames a second, the
// longest gap). Over the whole session, a host frame is lost when it is neither at the receiver (within 100 ms of its
// sending) nor counted by the interface as merged into the next (a host late by the machine's load catches up with
// two frames in one period, and the line takes the newer).
void liveUnderHelloFlood(int round, VirtualInterfaceProcess& interface, DmxCapture& capture)
{
    constexpr int hellosPerSecond = 6000;
    constexpr int hostRate = 40;
    // bench_host starts and opens within a second or two; the flood begins after that, against an open session.
    constexpr int floodAfterMs = 3000;
    constexpr qint64 deliveryDeadlineNs = 100000000;
    // Replies the flood left waiting on address resolution are dropped when the kernel gives up on it (3 s).
    constexpr int settleMs = 4000;
    const QStringList job{QStringLiteral("frames"), QStringLiteral("devkit-udp"), QString::number(hostRate),
                          QString::number(costSeconds + floodAfterMs / 1000)};
    struct Stretch
    {
        GapReport gaps;
        int hostFramesLost = 0;
        QVector<double> handOffMs; // of the host's frames sent during the flood's stretch
        qint64 merged = 0;
        double seconds = 0;
        double hellosPerSecond = 0;
        qint64 dropped = 0;
    };
    const auto runWith = [&](int perSecond) {
        const qint64 droppedBefore = interface.strangersDroppedNow();
        const qint64 mergedBefore = interface.framesMergedNow();
        HelloFlood flood(0x0a010064u, interfaceAddress, protocol::udpPort, perSecond, (costSeconds + 30) * 1000, floodAfterMs);
        const HostRun run = runHost(job, &capture, (costSeconds + 30) * 1000);
        flood.finish();
        Stretch stretch;
        // Counted as of the session's end, when the interface rewrites its counters.
        stretch.dropped = interface.strangersDroppedNow() - droppedBefore;
        stretch.merged = interface.framesMergedNow() - mergedBefore;
        const DeliveryReport frames = accountDelivery(run.sent, run.arrivals, 0, deliveryDeadlineNs);
        // A run whose host sent nothing lost everything it should have sent.
        stretch.hostFramesLost = frames.sent > 0 ? int(qMax<qint64>(0, frames.sent - frames.delivered - stretch.merged))
                                                 : costSeconds * hostRate;
        stretch.hellosPerSecond = flood.perSecond();
        const qint64 from = qMax(flood.beganNs(), run.startNs);
        const qint64 to = qMin(flood.endedNs(), run.stopNs);
        QVector<Change> sentMeanwhile;
        for (const Change& frame : run.sent) {
            if (frame.ns >= from && frame.ns <= to)
                sentMeanwhile.append(frame);
        }
        stretch.handOffMs = accountDelivery(sentMeanwhile, run.arrivals, 0, deliveryDeadlineNs).handOffMs;
        QVector<Arrival> arrived;
        for (const Arrival& arrival : run.arrivals) {
            if (arrival.ns >= from && arrival.ns <= to)
                arrived.append(arrival);
        }
        stretch.gaps = accountGaps(arrived, 0, linePeriodMicroseconds(factoryTimings) / 1000.0);
        stretch.seconds = qMax(0.001, (to - from) / 1e9);
        if (perSecond > 0)
            QThread::msleep(settleMs);
        return stretch;
    };
    Stretch flooded, quiet;
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0))
            quiet = runWith(0);
        else
            flooded = runWith(hellosPerSecond);
    }
    const double linePeriodMs = linePeriodMicroseconds(factoryTimings) / 1000.0;
    const auto add = [](Figure& f, double value, double baseline) {
        f.values.append(value);
        f.baselines.append(baseline);
    };
    // The line's pace, 40.0 a second at the factory timings, less one frame in 400.
    add(figure(QStringLiteral("hello_flood_live_frames_per_s"), QStringLiteral(">= %1").arg(0.9975 * 1000.0 / linePeriodMs)),
        flooded.gaps.frames / flooded.seconds, quiet.gaps.frames / quiet.seconds);
    add(figure(QStringLiteral("hello_flood_live_gap_max_ms"), QStringLiteral("<= %1").arg(2 * linePeriodMs)),
        percentile(flooded.gaps.gapsMs, 100), percentile(quiet.gaps.gapsMs, 100));
    add(figure(QStringLiteral("hello_flood_host_frames_lost"), QStringLiteral("<= 0"), true), flooded.hostFramesLost,
        quiet.hostFramesLost);
    // What the host's frames waited behind the flood's handshakes: their hand-off to the receiver, as the relay rows.
    add(figure(QStringLiteral("hello_flood_host_handoff_p50_ms"), QStringLiteral("<= 1")), percentile(flooded.handOffMs, 50),
        percentile(quiet.handOffMs, 50));
    add(figure(QStringLiteral("hello_flood_host_handoff_p99_ms"), QStringLiteral("<= %1").arg(linePeriodMs)),
        percentile(flooded.handOffMs, 99), percentile(quiet.handOffMs, 99));
    // The flood as it was: a run that sent fewer Hellos measured less than it says.
    figure(QStringLiteral("hello_flood_hellos_sent_per_s"), QStringLiteral(">= %1").arg(0.99 * hellosPerSecond))
        .values.append(flooded.hellosPerSecond);
    figure(QStringLiteral("hello_flood_hellos_dropped_unread"), {}, true).values.append(flooded.dropped);
    std::fprintf(stderr, "bench: Hello flood round %d: %.0f Hellos a second for %.1f s, %lld dropped unread; live %.2f "
                 "frames a second (without %.2f), longest gap %.1f ms (without %.1f), host frames lost %d, merged %lld (without %d, %lld)\n",
                 round + 1, flooded.hellosPerSecond, flooded.seconds, static_cast<long long>(flooded.dropped),
                 flooded.gaps.frames / flooded.seconds, quiet.gaps.frames / quiet.seconds, percentile(flooded.gaps.gapsMs, 100),
                 percentile(quiet.gaps.gapsMs, 100), flooded.hostFramesLost, static_cast<long long>(flooded.merged),
                 quiet.hostFramesLost, static_cast<long long>(quiet.merged));
}

// The line's own pace at DMX512-A's shortest break (92 us) and mark after break (12 us), no period and no delay: a
// whole frame (break, mark and 513 slots of 44 us) takes 22.676 ms, 44.0995 frames a second, the limit the bench
// computes itself. The interface's refresh, and a host sending faster than that, at the receiver (the kernel's receive
// times, taken to the interface's own clock), each with the target "at most the limit, within 0.1 % below it" (a
// computed limit is a target, not a baseline), the limit raised by what the fit cannot tell: a line exactly at its
// limit is measured above it in about half the rounds.
void pace(int round, VirtualInterfaceProcess& interface, DmxCapture& capture, int seconds)
{
    const lxDmxConfig shortest{quint8(dmx512a::shortestBreakUs / timingUnitMicroseconds),
                               quint8(dmx512a::shortestMarkAfterBreakUs / timingUnitMicroseconds), 0, 0};
    const double limitFps = lineLimitFps();
    const auto setTimings = [](const lxDmxConfig& timings) {
        auto socket = std::make_shared<QUdpSocket>();
        socket->bind(interfaceAddress, 0);
        DeviceClient client(std::make_unique<UdpLink>(socket, interfaceAddress, protocol::udpPort));
        for (int attempt = 0; attempt < 5 && !client.isOpen(); ++attempt)
            client.open({});
        const bool written = client.isOpen() && client.writeDmxConfig(timings);
        client.close();
        return written;
    };
    // hostsOwn: only from a tenth of a second after the first frame that carries a host's frame number (from 1, in the
    // first two channels). The host's first frame goes out as it comes, between two of the line's refreshes: that is
    // the rule's one frame of tolerance, which lets the line take a host's pace, and the line keeps that frame's lead
    // while the host drives it faster than its rate. A stretch that begins with the line's own refreshes counts that one
    // frame as pace (10 to 45 ppm in 10 s with no refresh before it, 30 more for each refresh before it); after the
    // first frames, which take the lead, the stretch is the line's own rate while the host drives it.
    const auto rateAt = [](const QVector<Arrival>& arrivals, bool hostsOwn, double* standardErrorFps = nullptr) {
        constexpr qint64 settleNs = 100000000;
        QVector<qint64> times;
        qint64 firstHostNs = -1;
        for (const Arrival& arrival : arrivals) {
            if (arrival.portAddress != 0)
                continue;
            if (firstHostNs < 0 && arrival.levels.size() >= 2 && (arrival.levels[0] != 0 || arrival.levels[1] != 0))
                firstHostNs = arrival.monotonicNs;
            if (!hostsOwn || (firstHostNs >= 0 && arrival.monotonicNs >= firstHostNs + settleNs))
                times.append(arrival.monotonicNs);
        }
        return fittedRateFps(times, standardErrorFps);
    };
    // Each figure's upper bound takes in what its worst round's fit cannot tell from the limit.
    const auto measured = [limitFps](const QString& name, double fps, double standardErrorFps) {
        double& uncertainty = paceUncertaintyFps[name];
        uncertainty = std::max(uncertainty, 3 * standardErrorFps);
        Figure& pace = figure(name);
        pace.target = paceTarget(limitFps, uncertainty);
        pace.decimals = 4;
        pace.values.append(fps);
    };
    if (!setTimings(shortest)) {
        std::fprintf(stderr, "bench: the shortest timings could not be written\n");
        return;
    }
    // The interface's refresh alone; then a host at 100 frames a second.
    capture.take();
    QThread::msleep(500);
    capture.take();
    QThread::msleep(seconds * 1000);
    double refreshError = 0, drivenError = 0;
    const double refreshFps = rateAt(capture.take(), false, &refreshError);
    measured(QStringLiteral("pace_min_timings_refresh_fps"), refreshFps, refreshError);
    const HostRun host = runHost({QStringLiteral("frames"), QStringLiteral("devkit-udp"), QStringLiteral("100"),
                                  QString::number(seconds)}, &capture, (seconds + 30) * 1000);
    const double drivenFps = rateAt(host.arrivals, true, &drivenError);
    measured(QStringLiteral("pace_min_timings_host_100fps_fps"), drivenFps, drivenError);
    interface.lastSessionFrames();
    if (!setTimings(factoryTimings))
        std::fprintf(stderr, "bench: the factory timings could not be written back\n");
    // That session's count too, so that the next run's first ended session is its own.
    interface.lastSessionFrames();
    std::fprintf(stderr, "bench: pace round %d: refresh %.5f/s (standard error %.5f), driven %.5f/s (%.5f; %.5f/s over "
                 "the whole run, the host's first frames and the refreshes before them included), limit %.5f/s\n",
                 round + 1, refreshFps, refreshError, drivenFps, drivenError, rateAt(host.arrivals, false), limitFps);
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

// The raw link the upload runs on: the same image in the same 1024-byte datagrams to a receiver on a thread of its
// own that acknowledges each one and loses the same share of them, the same window in flight, a lost one sent again
// when a later one is acknowledged or after the library's shortest wait (2 ms). No sealing, no protocol, no
// storing.
double rawUploadSeconds(const QByteArray& image, double dropPercent)
{
    InterfaceThread thread; // only for its thread
    std::unique_ptr<QUdpSocket> acker;
    quint16 ackerPort = 0;
    thread.run([&] {
        acker = std::make_unique<QUdpSocket>();
        acker->bind(interfaceAddress, 0);
        ackerPort = acker->localPort();
        QObject::connect(acker.get(), &QUdpSocket::readyRead, acker.get(), [socket = acker.get(), dropPercent] {
            while (socket->hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket->receiveDatagram();
                if (dropPercent > 0 && QRandomGenerator::global()->bounded(100.0) < dropPercent)
                    continue;
                socket->writeDatagram(datagram.data().left(4), datagram.senderAddress(), quint16(datagram.senderPort()));
            }
        });
    });
    QUdpSocket sender;
    sender.bind(interfaceAddress, 0);
    const int chunks = int((image.size() + protocol::maxChunkData - 1) / protocol::maxChunkData);
    QVector<bool> acknowledged(chunks, false);
    QVector<qint64> sentAt(chunks, -1);
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    const auto send = [&](int chunk) {
        QByteArray datagram(4, '\0');
        qToBigEndian(quint32(chunk), reinterpret_cast<uchar*>(datagram.data()));
        datagram += image.mid(chunk * protocol::maxChunkData, protocol::maxChunkData);
        sender.writeDatagram(datagram, interfaceAddress, ackerPort);
        sentAt[chunk] = clock.elapsed();
    };
    while (done < chunks && clock.elapsed() < 60000) {
        int inFlight = 0;
        for (int chunk = 0; chunk < chunks && inFlight < 8; ++chunk) {
            if (acknowledged[chunk])
                continue;
            if (sentAt[chunk] < 0 || clock.elapsed() - sentAt[chunk] >= rawResendMs)
                send(chunk);
            ++inFlight;
        }
        if (!sender.waitForReadyRead(rawResendMs))
            continue;
        while (sender.hasPendingDatagrams()) {
            const QByteArray ack = sender.receiveDatagram().data();
            const int chunk = int(qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(ack.constData())));
            if (ack.size() == 4 && chunk >= 0 && chunk < chunks && !acknowledged[chunk]) {
                acknowledged[chunk] = true;
                ++done;
                // Anything sent before this one and still unacknowledged is taken as lost: sent again at once.
                for (int earlier = 0; earlier < chunk; ++earlier) {
                    if (!acknowledged[earlier] && sentAt[earlier] >= 0 && sentAt[earlier] <= sentAt[chunk])
                        sentAt[earlier] = -1;
                }
            }
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    thread.run([&] { acker.reset(); });
    return done == chunks ? seconds : std::numeric_limits<double>::quiet_NaN();
}

// The library's upload to an interface on a thread of its own, against the raw link doing the same.
void upload(int round)
{
    const QByteArray image = protocol::encodeShow(capacityShow());
    double lossless = 0;
    for (double drop : {0.0, 5.0}) {
        double librarySeconds = std::numeric_limits<double>::quiet_NaN();
        bool exact = false;
        double rawSeconds = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                for (int repeat = 0; repeat < uploadRepeats; ++repeat)
                    rawSeconds += rawUploadSeconds(image, drop);
                continue;
            }
            InterfaceThread interface;
            interface.listenUdp(interfaceAddress, 0);
            interface.run([&] { interface.server->setDropPercent(drop); });
            auto socket = std::make_shared<QUdpSocket>();
            socket->bind(interfaceAddress, 0);
            DeviceClient client(std::make_unique<UdpLink>(socket, interfaceAddress, interface.udpPort()));
            for (int attempt = 0; attempt < 5 && !client.isOpen(); ++attempt)
                client.open({});
            QElapsedTimer clock;
            clock.start();
            exact = true;
            for (int repeat = 0; repeat < uploadRepeats; ++repeat) {
                exact = client.writeShowImage(image) && exact;
                exact = exact && interface.memory().showImage == image;
            }
            librarySeconds = clock.nsecsElapsed() / 1e9;
        }
        const QString name = drop > 0 ? QStringLiteral("upload_5pct_loss") : QStringLiteral("upload");
        Figure& speed = figure(name + QStringLiteral("_kB_per_s"), QStringLiteral("ratio >= 0.5"));
        speed.values.append(uploadRepeats * image.size() / 1000.0 / librarySeconds);
        speed.baselines.append(uploadRepeats * image.size() / 1000.0 / rawSeconds);
        figure(name + QStringLiteral("_not_stored_exactly"), QStringLiteral("<= 0"), true).values.append(exact ? 0 : 1);
        // With loss against without, both the library's.
        if (drop == 0)
            lossless = uploadRepeats * image.size() / 1000.0 / librarySeconds;
        else {
            Figure& kept = figure(QStringLiteral("upload_5pct_loss_vs_lossless_kB_per_s"), QStringLiteral("ratio >= 0.5"));
            kept.values.append(uploadRepeats * image.size() / 1000.0 / librarySeconds);
            kept.baselines.append(lossless);
        }
    }
}

// What each figure's baseline is, in a few words, for the table's last column: README says it at length.
QString baselineOf(const QString& name)
{
    static const QList<QPair<QString, QString>> kinds{
        {QStringLiteral("hello_flood_"), QStringLiteral("same host, no flood")},
        {QStringLiteral("live_cpu_"), QStringLiteral("bare timer's own CPU")},
        {QStringLiteral("live_"), QStringLiteral("bare 40 ms timer, its ArtDmx")},
        {QStringLiteral("fader_"), QStringLiteral("bare timer, same moments")},
        {QStringLiteral("peak_memory_session"), QStringLiteral("idle QDialog, no upload")},
        {QStringLiteral("host_cpu_above_raw_"), QStringLiteral("OLA client above raw write")},
        {QStringLiteral("handoff_udp_vs_ola"), QStringLiteral("OLA client, olad, receiver")},
        {QStringLiteral("rate_udp_vs_ola_nodelay"), QStringLiteral("OLA + TCP_NODELAY, receiver")},
        {QStringLiteral("rate_udp_vs_ola"), QStringLiteral("OLA as shipped, receiver")},
        {QStringLiteral("node_cpu_above_floor_"), QStringLiteral("olad above the same floor")},
        {QStringLiteral("node_cpu_"), QStringLiteral("olad, same packets/place")},
        {QStringLiteral("node_delivered_"), QStringLiteral("olad, same receiver")},
        {QStringLiteral("node_handoff_"), QStringLiteral("olad, same receiver")},
        {QStringLiteral("node_floor_"), QStringLiteral("olad, same packets/place")},
        {QStringLiteral("cpu_host_relay_"), QStringLiteral("OLA client + olad")},
        {QStringLiteral("upload_5pct_loss_vs_lossless"), QStringLiteral("library, no loss")},
        {QStringLiteral("upload_"), QStringLiteral("raw datagrams, same loss")},
    };
    for (const auto& [prefix, what] : kinds) {
        if (name.contains(prefix))
            return what;
    }
    return {};
}

void writeColumn(const QString& path, const QVector<double>& values)
{
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        for (double value : values)
            out.write(QByteArray::number(value, 'f', 3) + '\n');
    }
}

// Peak memory, ours and OLA's hand-off at the receiver, and what a client library costs a host per frame.
void cost(int round, int idleSeconds, DmxCapture& capture, DmxCapture& olaCapture, const QString& why)
{
    const HostRun idle = runHost({QStringLiteral("idle"), QString::number(idleSeconds)}, nullptr, (idleSeconds + 30) * 1000);
    figure(QStringLiteral("peak_memory_session_kB")).baselines.append(idle.peakKb);
    HostRun usbRun, udpRun;
    const double rawUsbUs = costAndHandOff(QStringLiteral("usb"), round, capture, usbRun);
    double rawUdpUs = std::numeric_limits<double>::quiet_NaN();
    // Ours and OLA's hand-off at the receiver, one after the other, the order alternating by round.
    HostRun ola;
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0))
            rawUdpUs = costAndHandOff(QStringLiteral("udp"), round, capture, udpRun);
        else if (why.isEmpty())
            ola = runHost({QStringLiteral("frames"), QStringLiteral("ola"), QStringLiteral("25"), QString::number(costSeconds)},
                          &olaCapture, 30000);
    }
    if (why.isEmpty()) {
        const LatencyReport olaLatency = matchChanges(ola.sent, ola.arrivals, 0, 2, 200000000);
        const LatencyReport ours = matchChanges(udpRun.sent, udpRun.arrivals, 0, 2, 200000000);
        Figure& p50 = figure(QStringLiteral("handoff_udp_vs_ola_p50_ms"), QStringLiteral("ratio <= 1.0"));
        p50.values.append(percentile(ours.latenciesMs, 50));
        p50.baselines.append(percentile(olaLatency.latenciesMs, 50));
        Figure& p99 = figure(QStringLiteral("handoff_udp_vs_ola_p99_ms"));
        p99.values.append(percentile(ours.latenciesMs, 99));
        p99.baselines.append(percentile(olaLatency.latenciesMs, 99));
        figure(QStringLiteral("handoff_ola_frames_missed"), QStringLiteral("<= 0"), true).values.append(olaLatency.missed);
    }
    // What a client library costs a host per frame above a raw write of one datagram a frame at the same pace,
    // so that the timer's wake and the send, which every host pays, cancel out: ours over each link against OLA's
    // streaming client (its stream to olad has no raw twin here: the raw datagram stands for it).
    for (const auto& [link, ours, rawUs] : {std::make_tuple(QStringLiteral("usb"), &usbRun, rawUsbUs),
                                            std::make_tuple(QStringLiteral("udp"), &udpRun, rawUdpUs)}) {
        Figure& above = figure(QStringLiteral("host_cpu_above_raw_%1_vs_ola_us").arg(link), QStringLiteral("ratio <= 1.0"));
        above.values.append(cpuPerFrameUs(*ours) - rawUs);
        if (why.isEmpty())
            above.baselines.append(cpuPerFrameUs(ola) - rawUdpUs);
    }
}

// Loss-free rates, each counted at the receiver with the same deadline; ours and OLA's take turns.
void rates(int round, VirtualInterfaceProcess& interface, DmxCapture& capture, DmxCapture& olaCapture, const QString& why)
{
    figure(QStringLiteral("rate_usb_loss_free_fps")).values.append(devkitLossFreeRate(QStringLiteral("usb"), interface, capture));
    int oursRate = 0, olaRate = 0, olaNoDelayRate = 0;
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0)) {
            oursRate = devkitLossFreeRate(QStringLiteral("udp"), interface, capture);
        } else if (why.isEmpty()) {
            olaRate = olaLossFreeRate(QStringLiteral("ola"), olaCapture);
            olaNoDelayRate = olaLossFreeRate(QStringLiteral("ola-nodelay"), olaCapture);
        }
    }
    figure(QStringLiteral("rate_udp_loss_free_fps")).values.append(oursRate);
    if (why.isEmpty()) {
        Figure& rate = figure(QStringLiteral("rate_udp_vs_ola_loss_free_fps"), QStringLiteral("ratio >= 1.0"));
        rate.values.append(oursRate);
        rate.baselines.append(olaRate);
        rate.ceiling = sweepCeiling;
        Figure& noDelay = figure(QStringLiteral("rate_udp_vs_ola_nodelay_loss_free_fps"), QStringLiteral("ratio >= 1.0"));
        noDelay.values.append(oursRate);
        noDelay.baselines.append(olaNoDelayRate);
        noDelay.ceiling = sweepCeiling;
    }
}

// Whether BENCH_PARTS asks for this part (all of them when it is not set).
bool partWanted(const char* part)
{
    const QString parts = qEnvironmentVariable("BENCH_PARTS");
    return parts.isEmpty() || parts.split(QLatin1Char(',')).contains(QLatin1String(part));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QString outDirectory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const int seconds = argc > 2 ? qMax(2, QString::fromLocal8Bit(argv[2]).toInt()) : 10;
    const int rounds = argc > 3 ? qMax(1, QString::fromLocal8Bit(argv[3]).toInt()) : 3;
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS")) {
        std::fprintf(stderr, "bench_live runs only inside its private network namespace (scripts/bench.sh)\n");
        return 2;
    }
    const QString here = QCoreApplication::applicationDirPath();
    hostProgram = here + QStringLiteral("/bench_host");
    interfaceProgram = QStringLiteral(ORVELAN_VIRTUAL_INTERFACE);
    relayFloorProgram = here + QStringLiteral("/bench_relay_floor");

    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")), QFileDevice::Permissions(0x7700));
    childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    childEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    DmxCapture capture, bareCapture;
    QString error;
    if (!capture.start(receiverAddress, receiverPort, &error) || !bareCapture.start(receiverAddress, bareReceiverPort, &error)) {
        std::fprintf(stderr, "bench: the receiver cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    // OLA beside ours from the start, so that its rows take turns with ours round by round: its streaming client
    // through olad to a receiver on the same network.
    Olad olad;
    // olad runs as nobody: its directory must be its own to write.
    QTemporaryDir olaHome;
    QString why = olad.start(olaHome.path());
    DmxCapture olaCapture, sacnCapture;
    if (why.isEmpty() && !olaCapture.start(QHostAddress::AnyIPv4, 6454, &error))
        why = QStringLiteral("no receiver beside olad on port 6454: ") + error;
    // The relays' sACN: universes 3 and 4, multicast through the namespace's network interface. Without it the sACN
    // relays deliver nothing that the bench can see, and their rows say so.
    if (why.isEmpty() && !sacnCapture.startSacn(interfaceAddress, {3, 4}, &error))
        std::fprintf(stderr, "bench: no sACN receiver beside olad (%s): the sACN relays' frames go uncounted\n", qPrintable(error));
    if (!why.isEmpty())
        std::fprintf(stderr, "bench: the OLA rows are skipped: %s\n", qPrintable(why));

    VirtualInterfaceProcess interface;
    if (!interface.start(scratch.filePath(QStringLiteral("interface.state")))) {
        std::fprintf(stderr, "bench: the virtual interface did not start\n");
        return 1;
    }
    const quint32 seed = quint32(QDateTime::currentSecsSinceEpoch());
    std::fprintf(stderr, "bench: fader moves from seed %u (round n uses seed + n)\n", seed);
    // A baseline of memory needs no more than a few seconds of doing nothing.
    const int idleSeconds = qMin(seconds, 10);

    QVector<double> usbGaps, udpGaps, bareGaps;
    for (int round = 0; round < rounds; ++round) {
        if (partWanted("live")) {
            live(QStringLiteral("usb"), seconds, round, capture, bareCapture, usbGaps, bareGaps, seed + quint32(round), interface);
            live(QStringLiteral("udp"), seconds, round, capture, bareCapture, udpGaps, bareGaps, seed + quint32(round), interface);
        }
        if (partWanted("flood"))
            liveUnderHelloFlood(round, interface, capture);
        if (partWanted("cost"))
            cost(round, idleSeconds, capture, olaCapture, why);
        if (partWanted("rates"))
            rates(round, interface, capture, olaCapture, why);
        if (partWanted("upload"))
            upload(round);
        if (partWanted("pace"))
            pace(round, interface, capture, idleSeconds);
        if (partWanted("relays") && why.isEmpty())
            relays(round, olad, scratch.path(), interface, scratch.filePath(QStringLiteral("interface.state")), olaCapture,
                   sacnCapture);
    }
    // The accounting itself, tried: an interface that drops a tenth of its datagrams must be seen to lose the
    // dialog's frames over Ethernet.
    interface.stop();
    if (partWanted("drop")) {
        VirtualInterfaceProcess lossy;
        if (lossy.start(scratch.filePath(QStringLiteral("lossy.state")), {QStringLiteral("--drop"), QStringLiteral("10")})) {
            HostRun dialog = runHost({QStringLiteral("dialog"), QStringLiteral("udp"), QString::number(seconds), QString::number(seed)},
                                     &capture, (seconds + 30) * 1000);
            const int lost = hostFramesLost(dialog, lossy);
            figure(QStringLiteral("live_udp_drop10_host_frames_lost"), QStringLiteral(">= 1"), true)
                .values.append(lost < 0 ? std::numeric_limits<double>::quiet_NaN() : lost);
        }
    }
    capture.stop();

    writeColumn(outDirectory + QStringLiteral("/gaps-usb.txt"), usbGaps);
    writeColumn(outDirectory + QStringLiteral("/gaps-udp.txt"), udpGaps);
    writeColumn(outDirectory + QStringLiteral("/gaps-bare.txt"), bareGaps);
    for (Figure& f : figures) {
        f.baselineIs = f.baselines.isEmpty() ? QString() : baselineOf(f.name);
        std::printf("%s\n", qPrintable(line(f)));
    }
    if (!why.isEmpty())
        std::printf("ola_rows\t-\t-\t-\t-\tskipped: %s\t-\n", qPrintable(why));
    return 0;
}
