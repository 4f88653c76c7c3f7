// The deployment matrix: the configurations README and the man pages print, run as printed (addresses substituted)
// against receivers nobody here wrote (olad's Art-Net and E1.31 plugins on this machine and on another, tshark) and
// the orvelan command, with several virtual interfaces on one machine and a stranger on the network.
#include "orvelan/DevKit.h"
#include "EndToEnd.h"

#include "outputs/ArtNet.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QStandardPaths>
#include <QNetworkDatagram>
#include <QTemporaryDir>

#include <cstring>

using namespace orvelan;

namespace {

// Where a program runs: on this machine, or on the other one (the second network namespace).
enum class Machine { This, Other };

QStringList on(Machine machine, const QStringList& command)
{
    if (machine == Machine::This)
        return command;
    return QStringList{QStringLiteral("nsenter"), QStringLiteral("-t"), qEnvironmentVariable("ORVELAN_REMOTE_NETNS_PID"),
                       QStringLiteral("-n")}
        + command;
}

// Sends count ArtPolls from source to destination over one second and counts the virtual interface's ArtPollReplies
// that come back (olad answers polls too, to port 6454: this socket has a port of its own).
int pollAndCount(const QString& source, const QString& destination, int count)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(source), 0))
        return -1;
    const QByteArray poll("Art-Net\0\x00\x20\x00\x0e\x00\x00", 14);
    int replies = 0;
    QElapsedTimer clock;
    clock.start();
    for (int sent = 0; sent < count || clock.elapsed() < 1500;) {
        if (sent < count && clock.elapsed() >= qint64(sent) * 1000 / count) {
            socket.writeDatagram(poll, QHostAddress(destination), artnet::port);
            ++sent;
        }
        socket.waitForReadyRead(5);
        while (socket.hasPendingDatagrams()) {
            const QByteArray packet = socket.receiveDatagram().data();
            replies += packet.size() == artnet::pollReplySize && quint8(packet.at(9)) == 0x21 && packet.mid(26, 7) == "Orvelan";
        }
        if (clock.elapsed() > 5000)
            break;
    }
    return replies;
}

} // namespace

class DeploymentMatrixTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void oladReceivesTheOutput_data();
    void oladReceivesTheOutput();
    void severalInterfacesOnOneMachine();
    void loopbackInterfacesAreFound_data();
    void loopbackInterfacesAreFound();
    void artNetInputBesideOutput();
    void paceAndEveryUniverseAtAReceiver();
    void onlyNeighboursGetArtPollRepliesWithinABudget();

private:
    QProcess* startOlad(Machine machine, const QString& ip);
    QStringList asNobody(Machine machine, const QStringList& command) const;
    QString deviceNumber(Machine machine, const QByteArray& name);
    QByteArray record(Machine machine, const QString& universes, int seconds);
    ProgramRun orvelan(const QStringList& arguments, const QByteArray& input = {});
    VirtualInterfaceProcess* startInterface(const QStringList& arguments);

    QTemporaryDir scratch;
    QString runtimeDirectory;
    QString stateDirectory;
    QProcess* oladHere = nullptr;
    QProcess* oladThere = nullptr;
    std::vector<std::unique_ptr<VirtualInterfaceProcess>> interfaces;
};

QStringList DeploymentMatrixTest::asNobody(Machine machine, const QStringList& command) const
{
    // Each olad keeps its configuration in a folder of its own.
    const QString home = scratch.filePath(machine == Machine::This ? QStringLiteral("ola-here") : QStringLiteral("ola-there"));
    return on(machine, QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "HOME=" + home} + command);
}

QProcess* DeploymentMatrixTest::startOlad(Machine machine, const QString& ip)
{
    const QString home = scratch.filePath(machine == Machine::This ? QStringLiteral("ola-here") : QStringLiteral("ola-there"));
    QDir().mkpath(home);
    QFile::setPermissions(home, QFileDevice::Permissions(0x7777));
    for (const QString& plugin : {QStringLiteral("ola-artnet.conf"), QStringLiteral("ola-e131.conf")}) {
        QFile config(home + QLatin1Char('/') + plugin);
        if (!config.open(QIODevice::WriteOnly))
            return nullptr;
        config.write(QStringLiteral("enabled = true\nip = %1\n").arg(ip).toLatin1());
        config.close();
        config.setPermissions(QFileDevice::Permissions(0x6666));
    }
    auto* olad = new QProcess(this);
    olad->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = asNobody(machine, {"olad", "-c", home, "--no-http", "--no-register-with-dns-sd", "-l", "1"});
    olad->start(command.first(), command.mid(1));
    return olad;
}

QString DeploymentMatrixTest::deviceNumber(Machine machine, const QByteArray& name)
{
    QByteArray devices;
    for (int attempt = 0; attempt < 50 && !devices.contains(": " + name); ++attempt) {
        QTest::qWait(200);
        devices = runProgram(asNobody(machine, {"ola_dev_info"}), 3000).out.toLatin1();
    }
    const auto at = devices.indexOf(": " + name);
    if (at < 0)
        return {};
    const auto start = devices.lastIndexOf("Device ", at) + 7;
    return QString::fromLatin1(devices.mid(start, at - start));
}

// What olad on that machine saw on the universes for a few seconds, in ola_recorder's show format.
QByteArray DeploymentMatrixTest::record(Machine machine, const QString& universes, int seconds)
{
    const QString file = scratch.filePath(QStringLiteral("recorded-%1.show").arg(QDateTime::currentMSecsSinceEpoch()));
    runProgram(asNobody(machine, {"ola_recorder", "--record", file, "--universes", universes, "--duration", QString::number(seconds)}),
               (seconds + 10) * 1000);
    QFile recorded(file);
    return recorded.open(QIODevice::ReadOnly) ? recorded.readAll() : QByteArray();
}

ProgramRun DeploymentMatrixTest::orvelan(const QStringList& arguments, const QByteArray& input)
{
    return runOrvelan(arguments, input);
}

VirtualInterfaceProcess* DeploymentMatrixTest::startInterface(const QStringList& arguments)
{
    interfaces.push_back(std::make_unique<VirtualInterfaceProcess>());
    return interfaces.back()->start(arguments) ? interfaces.back().get() : nullptr;
}

void DeploymentMatrixTest::initTestCase()
{
    const QByteArray unavailable = qgetenv("ORVELAN_INTEROP_UNAVAILABLE");
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("deployment matrix not run: %1").arg(QString::fromLocal8Bit(unavailable))));
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS") || qEnvironmentVariableIsEmpty("ORVELAN_REMOTE_NETNS_PID"))
        QSKIP("run through deployment-matrix.sh: the test's networks exist only there");
    QVERIFY(scratch.isValid());
    QFile::setPermissions(scratch.path(), QFileDevice::Permissions(0x7777));
    runtimeDirectory = scratch.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtimeDirectory));
    QFile::setPermissions(runtimeDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDirectory));
    // Default state files go here: what README prints is run without --state.
    stateDirectory = scratch.filePath(QStringLiteral("state"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateDirectory));

    oladHere = startOlad(Machine::This, QStringLiteral("10.1.0.2"));
    oladThere = startOlad(Machine::Other, QStringLiteral("10.1.0.100"));
    QVERIFY(oladHere && oladThere);
    for (const Machine machine : {Machine::This, Machine::Other}) {
        const QString artNet = deviceNumber(machine, "ArtNet");
        const QString e131 = deviceNumber(machine, "E1.31");
        QVERIFY2(!artNet.isEmpty() && !e131.isEmpty(), "olad lists its Art-Net and E1.31 devices");
        // OLA universe 0 hears Art-Net port-address 0; OLA universe 1 hears sACN universe 1.
        QCOMPARE(runProgram(asNobody(machine, {"ola_patch", "-d", artNet, "-p", "0", "-i", "-u", "0"})).exitCode, 0);
        QCOMPARE(runProgram(asNobody(machine, {"ola_patch", "-d", e131, "-p", "0", "-i", "-u", "1"})).exitCode, 0);
    }
}

void DeploymentMatrixTest::cleanupTestCase()
{
    interfaces.clear();
    for (QProcess* process : {oladHere, oladThere}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(1000);
        }
    }
}

void DeploymentMatrixTest::init()
{
    QDir(stateDirectory).removeRecursively();
    QVERIFY(saveState(stateDirectory + QStringLiteral("/orvelan/virtual-interface.state"), memoryWithShow()));
}

void DeploymentMatrixTest::cleanup()
{
    for (auto& interface : interfaces)
        QCOMPARE(interface->stop(), 0);
    interfaces.clear();
}

void DeploymentMatrixTest::oladReceivesTheOutput_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("receiver"); // Machine
    QTest::addColumn<QString>("universe");

    // README: "--artnet 127.0.0.1" to an olad on the same machine, whose Art-Net port the interface must not take.
    QTest::newRow("Art-Net to olad on this machine") << QStringList{"--artnet", "127.0.0.1"} << int(Machine::This) << "0";
    QTest::newRow("Art-Net to olad on another machine") << QStringList{"--artnet", "10.1.0.100"} << int(Machine::Other) << "0";
    QTest::newRow("Art-Net with --listen, to olad here") << QStringList{"--artnet", "10.1.0.2", "--listen", "10.1.0.1"}
                                                         << int(Machine::This) << "0";
    // README's service example: "--sacn 1 --listen 192.168.1.10".
    QTest::newRow("sACN multicast to olad on this machine") << QStringList{"--sacn", "1", "--listen", "10.1.0.1"} << int(Machine::This) << "1";
    QTest::newRow("sACN multicast to olad on another machine") << QStringList{"--sacn", "1", "--listen", "10.1.0.1"} << int(Machine::Other) << "1";
    QTest::newRow("sACN unicast to olad on another machine") << QStringList{"--sacn", "1", "--sacn-unicast", "10.1.0.100"}
                                                             << int(Machine::Other) << "1";
    QTest::newRow("through olad's own client") << QStringList{"--ola", "2"} << int(Machine::This) << "2";
}

// The stored show plays 33 on channel 1: olad sees it on the universe its plugin hears.
void DeploymentMatrixTest::oladReceivesTheOutput()
{
    QFETCH(QStringList, options);
    QFETCH(int, receiver);
    QFETCH(QString, universe);
    QVERIFY(startInterface(options));
    const QByteArray recorded = record(Machine(receiver), universe, 2);
    const QByteArray expected = universe.toLatin1() + " 33,0,0";
    QVERIFY2(recorded.startsWith(expected) || recorded.contains("\n" + expected), recorded.left(200).constData());
}

// Three interfaces on one machine, each with a name of its own and an address of its own on one network: every one
// is listed, numbered as --index counts, over USB and by a broadcast discovery, and each opens by its index.
void DeploymentMatrixTest::severalInterfacesOnOneMachine()
{
    for (int k = 1; k <= 3; ++k) {
        QVERIFY(saveState(stateDirectory + QStringLiteral("/orvelan/virtual-interface-rig%1.state").arg(k), memoryWithShow()));
        QVERIFY(startInterface({"--name", QStringLiteral("rig%1").arg(k), "--listen", QStringLiteral("10.1.0.%1").arg(k),
                                "--firmware", QStringLiteral("1.0.0.%1").arg(k), "--key-stretch", "1,8"}));
    }
    // A second interface of the same name is told why it cannot run.
    VirtualInterfaceProcess twin;
    QVERIFY(!twin.start({"--name", "rig2", "--no-ethernet"}, 3000));
    QVERIFY2(QString::fromUtf8(twin.process.readAllStandardError()).contains(QLatin1String("give this one a --name of its own")), "");

    const ProgramRun usb = orvelan({"list"});
    QCOMPARE(usb.exitCode, 0);
    const ProgramRun ethernet = orvelan({"list", "--ethernet", "10.1.0.1"});
    QCOMPARE(ethernet.exitCode, 0);
    for (int k = 0; k < 3; ++k) {
        const QString firmware = QStringLiteral("firmware 1.0.0.%1").arg(k + 1);
        QVERIFY2(usb.out.contains(QStringLiteral("usb %1 %2/orvelan/virtual-interface-rig%3.socket %4")
                                      .arg(k).arg(runtimeDirectory).arg(k + 1).arg(firmware)), qPrintable(usb.out));
        QVERIFY2(ethernet.out.contains(QStringLiteral("ethernet %1 10.1.0.%2:45818 %3").arg(k).arg(k + 1).arg(firmware)),
                 qPrintable(ethernet.out));
        const QString index = QString::number(k);
        const ProgramRun overUsb = orvelan({"info", "--index", index});
        QVERIFY2(overUsb.exitCode == 0 && overUsb.out.contains(firmware), qPrintable(overUsb.out + overUsb.err));
        const ProgramRun overEthernet = orvelan({"info", "--ethernet", "10.1.0.1", "--index", index});
        QVERIFY2(overEthernet.exitCode == 0 && overEthernet.out.contains(firmware), qPrintable(overEthernet.out + overEthernet.err));
    }

    // The library opens index 0, as the dialog does: the first by socket name.
    DevKit kit;
    QCOMPARE(kit.getNumberOfConnectedUsbDevices(), 3);
    QVERIFY(kit.openUsbDevice(0, nullptr, 0));
    lxFirmwareVersion version{};
    QVERIFY(kit.readFirmwareVersion(0, version));
    QCOMPARE(int(version.build), 1);
    QVERIFY(kit.closeDevice(0));
}

void DeploymentMatrixTest::loopbackInterfacesAreFound_data()
{
    QTest::addColumn<QString>("address");
    // README: "--listen 127.0.0.1"; any other loopback address works the same way.
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("127.0.0.2") << "127.0.0.2";
}

void DeploymentMatrixTest::loopbackInterfacesAreFound()
{
    QFETCH(QString, address);
    QVERIFY(startInterface({"--listen", address, "--firmware", "4.3.2.1", "--key-stretch", "1,8", "--no-usb"}));
    const ProgramRun listed = orvelan({"list", "--ethernet", address});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.contains(QStringLiteral("ethernet 0 %1:45818 firmware 4.3.2.1").arg(address)), qPrintable(listed.out));
    const ProgramRun info = orvelan({"info", "--ethernet", address});
    QVERIFY2(info.exitCode == 0 && info.out.contains(QLatin1String("firmware 4.3.2.1")), qPrintable(info.out + info.err));
}

// Art-Net in and out at once, on the standard port, beside olad on the same machine.
void DeploymentMatrixTest::artNetInputBesideOutput()
{
    protocol::Show show;
    show.device = {512, 512, 2, 1};
    show.scenes.resize(2);
    show.scenes[1].header = {0, 0, 0, 0, 0, 5, 100};
    for (int n = 0; n < 2; ++n) {
        lxStep step{0, 1000, {}};
        step.channels[0] = quint8(n == 0 ? 10 : 200);
        show.scenes[size_t(n)].steps.push_back(step);
    }
    DeviceMemory memory = factoryMemory();
    memory.showImage = protocol::encodeShow(show);
    QVERIFY(saveState(stateDirectory + QStringLiteral("/orvelan/virtual-interface.state"), memory));
    ArtNetListener receiver;
    QVERIFY(receiver.bind());
    VirtualInterfaceProcess* interface = startInterface({"--artnet", QStringLiteral("127.0.0.1:%1").arg(receiver.port()),
                                                         "--dmx-in", "5", "--dmx-in-listen", "10.1.0.3"});
    QVERIFY(interface);
    QVERIFY(receiver.waitForLevel(0, 0, 10, 4000));
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress(QStringLiteral("10.1.0.2")), 0));
    QByteArray levels(512, '\0');
    levels[4] = char(255);
    console.writeDatagram(artnet::dmxPacket(1, 5, levels), QHostAddress(QStringLiteral("10.1.0.3")), artnet::port);
    QVERIFY(receiver.waitForLevel(0, 0, 200, 4000));
    QTRY_VERIFY(interface->logged(QStringLiteral("DMX input: scene 2 plays")));
}

// At a receiver on another machine, as tshark captures it (kernel time stamps): 40.0 frames a second at period 25,
// and while a host streams universe 1 only, universe 2 keeps going out, never silent for long.
void DeploymentMatrixTest::paceAndEveryUniverseAtAReceiver()
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark (Wireshark) is not installed");
    QVERIFY(startInterface({"--artnet", "10.1.0.100", "--key-stretch", "1,8"}));
    const int seconds = 11;
    QProcess capture;
    capture.start(tshark, {"-i", "vA", "-f", "udp dst port 6454", "-a", QStringLiteral("duration:%1").arg(seconds), "-T", "fields",
                           "-e", "frame.time_epoch", "-e", "artnet.output.universe"});
    QVERIFY(capture.waitForStarted(5000));
    // tshark's duration counts from when it captures, which on a busy machine is seconds after it starts: the line's
    // own pace is measured from then on.
    QByteArray captureLog;
    QTRY_VERIFY_WITH_TIMEOUT((captureLog += capture.readAllStandardError()).contains("Capturing on")
                                 || capture.state() != QProcess::Running, 30000);
    QTest::qWait(4000);
    // Then a host streams universe 1 for five seconds, as `orvelan set` does.
    const double hostStarted = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const ProgramRun held = orvelan({"set", "--for", "5", "1=200"});
    QCOMPARE(held.exitCode, 0);
    QVERIFY(capture.waitForFinished((seconds + 20) * 1000));
    QMap<int, QList<double>> arrivals;
    for (const QString& line : QString::fromUtf8(capture.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 2)
            arrivals[fields.at(1).toInt()].append(fields.at(0).toDouble());
    }
    for (const int universe : {0, 1}) {
        const QList<double>& times = arrivals.value(universe);
        QVERIFY2(times.size() > 200, qPrintable(QString::number(times.size())));
        double longestGap = 0;
        for (int k = 1; k < times.size(); ++k)
            longestGap = qMax(longestGap, times.at(k) - times.at(k - 1));
        qInfo("port-address %d: %lld frames, longest gap %.1f ms", universe, qint64(times.size()), longestGap * 1000);
        // Two periods, and one more for a busy machine's scheduling: the fault was seconds of silence.
        QVERIFY2(longestGap <= 0.075, qPrintable(QString::number(longestGap)));
    }
    // The line's own pace before the host came, between the first and the last frame: 40 a second.
    QList<double> before;
    for (const double at : arrivals.value(0)) {
        if (at < hostStarted - 0.1)
            before.append(at);
    }
    QVERIFY(before.size() > 80);
    const double rate = double(before.size() - 1) / (before.last() - before.first());
    qInfo("period 25 ms: %.2f frames a second over %.1f s", rate, before.last() - before.first());
    QVERIFY2(qAbs(rate - 40.0) <= 0.4, qPrintable(QString::number(rate)));
}

// A poll from a neighbour is answered a few times a second at most; one from beyond the local networks (a forged or
// routed source) is not answered at all.
void DeploymentMatrixTest::onlyNeighboursGetArtPollRepliesWithinABudget()
{
    QVERIFY(startInterface({"--artnet", "10.1.0.100", "--key-stretch", "1,8"}));
    const QString self = QCoreApplication::applicationFilePath();
    const ProgramRun neighbour = runProgram(on(Machine::Other, {self, "poll-from", "10.1.0.100", "10.1.0.255", "50"}));
    QCOMPARE(neighbour.exitCode, 0);
    const int answered = neighbour.out.trimmed().toInt();
    QVERIFY2(answered >= 1 && answered <= 3, qPrintable(neighbour.out + neighbour.err));

    // A stranger: an address on none of this machine's networks, though routed to it.
    QCOMPARE(runProgram(on(Machine::Other, {"ip", "addr", "add", "10.7.0.5/32", "dev", "vB"})).exitCode, 0);
    QCOMPARE(runProgram({"ip", "route", "add", "10.7.0.5/32", "dev", "vA"}).exitCode, 0);
    const ProgramRun stranger = runProgram(on(Machine::Other, {self, "poll-from", "10.7.0.5", "10.1.0.255", "10"}));
    QCOMPARE(stranger.exitCode, 0);
    QCOMPARE(stranger.out.trimmed(), QStringLiteral("0"));
}

int main(int argc, char* argv[])
{
    // The same binary polls from inside the other machine's namespace.
    if (argc == 5 && std::strcmp(argv[1], "poll-from") == 0) {
        QCoreApplication application(argc, argv);
        const int replies = pollAndCount(QString::fromLatin1(argv[2]), QString::fromLatin1(argv[3]), QByteArray(argv[4]).toInt());
        QTextStream(stdout) << replies << '\n';
        return replies < 0 ? 1 : 0;
    }
    QCoreApplication application(argc, argv);
    DeploymentMatrixTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deployment.moc"
