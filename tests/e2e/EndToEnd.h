// End-to-end helpers: a real virtual interface process, an Art-Net listener, and the real dialog's show as an image.
#pragma once

#include "CScene.h"
#include "StateFile.h"
#include "protocol/Records.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <optional>

class VirtualInterfaceProcess
{
public:
    ~VirtualInterfaceProcess() { stop(); }

    // Starts it and waits for its "ready" line; every run is bounded by the timeout.
    bool start(const QStringList& arguments, int timeoutMs = 10000)
    {
        lines.clear();
        process.setProgram(QStringLiteral(ORVELAN_VIRTUAL_INTERFACE));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(timeoutMs))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            readLines();
            for (const QString& line : qAsConst(lines)) {
                if (line.endsWith(QLatin1String(" ready")))
                    return true;
            }
            if (process.state() != QProcess::Running)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    void readLines()
    {
        while (process.canReadLine())
            lines.append(QString::fromUtf8(process.readLine()).trimmed());
    }

    // SIGTERM (or SIGINT), then wait; returns the exit code, or -1 when it did not exit cleanly.
    int stop(int signal = SIGTERM)
    {
        if (process.state() == QProcess::NotRunning)
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        ::kill(pid_t(process.processId()), signal);
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
            return -1;
        }
        readLines();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void kill()
    {
        process.kill();
        process.waitForFinished(2000);
    }

    bool logged(const QString& fragment)
    {
        process.waitForReadyRead(0);
        readLines();
        for (const QString& line : qAsConst(lines)) {
            if (line.contains(fragment))
                return true;
        }
        return false;
    }

    QProcess process;
    QStringList lines;
};

struct ProgramRun
{
    int exitCode = -1; // -1: it did not start, did not finish within its time, or crashed
    QString out;
    QString err;
};

// A program (command: its path, then its arguments) with input on its standard input, bounded by the timeout.
inline ProgramRun runProgram(const QStringList& command, int timeoutMs = 15000, const QByteArray& input = {})
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    ProgramRun result;
    if (!process.waitForStarted(5000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

#ifdef ORVELAN_CLI
// The orvelan command as a person runs it.
inline ProgramRun runOrvelan(const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 15000)
{
    return runProgram(QStringList{QStringLiteral(ORVELAN_CLI)} + arguments, timeoutMs, input);
}
#endif

// A UDP port of loopback that nobody uses at this moment, for a program that must be told where to listen.
inline quint16 freeLoopbackPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    return probe.localPort();
}

// Receives ArtDmx packets on a loopback port.
class ArtNetListener
{
public:
    bool bind() { return socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    quint16 port() const { return socket.localPort(); }

    // Waits for a packet of port-address `universe` whose level at `channel` is `level`.
    bool waitForLevel(int universe, int channel, quint8 level, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            while (socket.hasPendingDatagrams()) {
                const QByteArray packet = socket.receiveDatagram().data();
                if (packet.size() < 18 + 2 || !packet.startsWith(QByteArray("Art-Net", 8)))
                    continue;
                ++packets;
                lastSequence = quint8(packet.at(12));
                const int portAddress = quint8(packet.at(14)) | (quint8(packet.at(15)) << 8);
                ++packetsFor[portAddress];
                const int length = (quint8(packet.at(16)) << 8) | quint8(packet.at(17));
                if (portAddress == universe && channel < length && packet.size() >= 18 + length
                    && quint8(packet.at(18 + channel)) == level)
                    return true;
            }
            // The dialog's timer sends the frames: keep its event loop running while waiting.
            QTest::qWait(5);
        }
        return false;
    }

    struct Seen
    {
        qint64 atMs;
        int portAddress;
        QByteArray levels;
    };

    // Every ArtDmx packet for timeMs, with when it came (ms since the call), keeping the event loop running.
    QList<Seen> collect(int timeMs)
    {
        QList<Seen> seen;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeMs) {
            while (socket.hasPendingDatagrams()) {
                const QByteArray packet = socket.receiveDatagram().data();
                if (packet.size() < 18 + 2 || !packet.startsWith(QByteArray("Art-Net", 8)))
                    continue;
                const int portAddress = quint8(packet.at(14)) | (quint8(packet.at(15)) << 8);
                seen.append({waited.elapsed(), portAddress, packet.mid(18)});
            }
            QTest::qWait(2);
        }
        return seen;
    }

    QUdpSocket socket;
    int packets = 0;
    QHash<int, int> packetsFor; // by port-address
    quint8 lastSequence = 0;
};

// The show as the dialog holds it, with the device record an upload sends for it.
inline orvelan::protocol::Show showOf(const QList<CScene*>& scenes, const lxDevice& device)
{
    orvelan::protocol::Show show;
    show.device = device;
    for (const CScene* scene : scenes) {
        orvelan::protocol::ShowScene copy;
        copy.header = *scene;
        copy.steps.assign(scene->steps.begin(), scene->steps.end());
        show.scenes.push_back(copy);
    }
    return show;
}

// What the interface keeps in its state file, read with its own reader; nullopt when the file does not check.
// A factory interface whose stored show holds 33 on universe 1's first channel and 44 on universe 2's, both out.
inline orvelan::DeviceMemory memoryWithShow()
{
    orvelan::protocol::Show show;
    show.device = {512, 512, 1, 1};
    show.scenes.resize(1);
    lxStep step{0, 1000, {}};
    step.channels[0] = 33;
    step.channels[512] = 44;
    show.scenes[0].steps.push_back(step);
    orvelan::DeviceMemory memory = orvelan::factoryMemory();
    memory.showImage = orvelan::protocol::encodeShow(show);
    return memory;
}

inline std::optional<orvelan::DeviceMemory> storedMemory(const QString& stateFile)
{
    QFile file(stateFile);
    orvelan::DeviceMemory memory;
    if (!file.open(QIODevice::ReadOnly) || !orvelan::parseState(file.readAll(), memory))
        return std::nullopt;
    return memory;
}
