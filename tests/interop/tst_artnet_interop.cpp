// Interoperability: OLA's olad, a real Art-Net and sACN node, receives the virtual interface's Art-Net, its sACN
// (multicast, through its E1.31 plugin) and its output through olad's own client, level by level.
#include "client/DeviceClient.h"
#include "client/UdpLink.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>

using namespace orvelan;

// Runs olad and the virtual interface as child processes, drives the interface over UDP through
// DeviceClient, and checks what ola_recorder writes down. initTestCase must come first: it writes
// olad's configuration, waits for both plugins, patches the input ports and only then starts the
// interface. The test then sends one fixed frame repeatedly and looks for its levels in universes
// 0, 1 and 2, one for each output path. The OLA programs share a scratch directory and run as
// nobody, while the interface keeps the test's own user. cleanupTestCase stops the two long-lived
// processes.
class ArtNetInteropTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void olaReceivesTheOutput();

private:
    bool runAsNobody(const QStringList& command, QByteArray* output = nullptr, int timeoutMs = 10000);
    QProcess* startAsNobody(const QStringList& command);

    QTemporaryDir scratch;
    QProcess* olad = nullptr;
    QProcess* interface = nullptr;
};

// Returns without waiting, so a failed start shows only in the caller's later waits. setpriv and
// env each replace themselves with the next program, so processId() ends up being that of the
// command itself and a signal sent to it arrives there.
QProcess* ArtNetInteropTest::startAsNobody(const QStringList& command)
{
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("setpriv"),
                   QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "HOME=" + scratch.path()} + command);
    return process;
}

// Succeeds only on a normal exit with code 0 within the timeout. The output, with stderr merged
// in, is handed over even on failure, so it may be partial.
bool ArtNetInteropTest::runAsNobody(const QStringList& command, QByteArray* output, int timeoutMs)
{
    QProcess* process = startAsNobody(command);
    const bool finished = process->waitForFinished(timeoutMs);
    if (output)
        *output = process->readAll();
    const bool ok = finished && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (!finished)
        process->kill();
    // Reaps a process that was just killed; after a normal finish it returns at once.
    process->waitForFinished(1000);
    delete process;
    return ok;
}

void ArtNetInteropTest::initTestCase()
{
    const QByteArray unavailable = qgetenv("ORVELAN_INTEROP_UNAVAILABLE");
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("Art-Net interoperability not checked: %1").arg(QString::fromLocal8Bit(unavailable))));
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("run through artnet-interop.sh: the test's network exists only there");
    QVERIFY(scratch.isValid());
    // QTemporaryDir creates a directory for its owner alone, but olad and the recorder run as
    // nobody and need to get in. Qt's flags are hex digits for owner, user, group and other, not
    // octal modes.
    QFile::setPermissions(scratch.path(), QFileDevice::Permissions(0x7777));
    QFile config(scratch.filePath(QStringLiteral("ola-artnet.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("enabled = true\nip = 10.1.0.2\n");
    config.close();
    config.setPermissions(QFileDevice::Permissions(0x6666));
    QFile e131(scratch.filePath(QStringLiteral("ola-e131.conf")));
    QVERIFY(e131.open(QIODevice::WriteOnly));
    e131.write("enabled = true\nip = 10.1.0.2\n");
    e131.close();
    e131.setPermissions(QFileDevice::Permissions(0x6666));

    olad = startAsNobody({"olad", "-c", scratch.path(), "--no-http", "--no-register-with-dns-sd", "-l", "1"});
    QByteArray devices;
    // Plugins come up some time after olad starts, so the list is polled. Each run replaces
    // devices, and the second loop is skipped if both names are already there.
    for (int attempt = 0; attempt < 50 && !devices.contains("ArtNet"); ++attempt) {
        QTest::qWait(200);
        runAsNobody({"ola_dev_info"}, &devices, 3000);
    }
    for (int attempt = 0; attempt < 50 && !devices.contains("E1.31"); ++attempt) {
        QTest::qWait(200);
        runAsNobody({"ola_dev_info"}, &devices, 3000);
    }
    QVERIFY2(devices.contains("ArtNet") && devices.contains("E1.31"), devices.constData());
    // Cuts the number out of the text before the name: in "Device 3: ArtNet", at is 8 and start is
    // 0 + 7, so mid(7, 1) gives "3".
    const auto deviceNumber = [&devices](const QByteArray& name) {
        const auto at = devices.indexOf(": " + name);
        const auto start = devices.lastIndexOf("Device ", at) + 7;
        return QString::fromLatin1(devices.mid(start, at - start));
    };
    // OLA takes the Art-Net universe from the low four bits of its own universe: OLA universe 0 listens to port-address 0.
    QVERIFY(runAsNobody({"ola_patch", "-d", deviceNumber("ArtNet"), "-p", "0", "-i", "-u", "0"}));
    // An E1.31 input port listens to the sACN universe of the OLA universe it is patched to: sACN universe 1.
    QVERIFY(runAsNobody({"ola_patch", "-d", deviceNumber("E1.31"), "-p", "0", "-i", "-u", "1"}));

    interface = new QProcess(this);
    interface->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
    interface->setProcessEnvironment(environment);
    // The universes given here must match the patches above and the recorder's list: sACN goes to
    // 1 and olad's client to 2, while Art-Net arrives in 0.
    interface->start(QStringLiteral(ORVELAN_VIRTUAL_INTERFACE),
                     {"--no-usb", "--listen", "10.1.0.1:45900", "--artnet", "10.1.0.2", "--sacn", "1", "--ola", "2",
                      "--state", scratch.filePath("vi.state")});
    QVERIFY(interface->waitForStarted(5000));
    QByteArray started;
    // Output is accumulated because the ready message may arrive split over several reads.
    for (int attempt = 0; attempt < 50 && !started.contains(" ready"); ++attempt) {
        interface->waitForReadyRead(100);
        started += interface->readAll();
    }
    QVERIFY2(started.contains(" ready"), started.constData());
}

void ArtNetInteropTest::cleanupTestCase()
{
    // Either pointer is still null if initTestCase left early.
    for (QProcess* process : {interface, olad}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(1000);
        }
    }
}

void ArtNetInteropTest::olaReceivesTheOutput()
{
    auto socket = std::make_shared<QUdpSocket>();
    QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    DeviceClient host(std::make_unique<UdpLink>(socket, QHostAddress(QStringLiteral("10.1.0.1")), 45900));
    QVERIFY(host.open({}));

    const QString recording = scratch.filePath(QStringLiteral("recorded.show"));
    // This ola_recorder records until it is interrupted.
    QProcess* recorder = startAsNobody({"ola_recorder", "--record", recording, "--universes", "0,1,2"});
    // The process id is valid only once the process has started, and the signal below depends on
    // it.
    QVERIFY(recorder->waitForStarted(3000));
    unsigned char levels[512] = {};
    // Distinct values at both ends of the universe reveal shifted or truncated frames.
    levels[0] = 11;
    levels[1] = 22;
    levels[2] = 33;
    levels[511] = 44;
    // 25 frames a second for two seconds, as the tool sends them.
    for (int frame = 0; frame < 50; ++frame) {
        QVERIFY(host.writeDmxUniverse(0, levels));
        QTest::qWait(40);
    }
    ::kill(pid_t(recorder->processId()), SIGINT);
    // waitForFinished returns false for a process that has already ended, hence the state check
    // first.
    const bool recorderDone = recorder->state() == QProcess::NotRunning || recorder->waitForFinished(3000);
    QVERIFY2(recorderDone, recorder->readAll().constData());
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray recorded = file.readAll();
    // OLA's show file: "universe levels" lines, the levels comma-separated. Art-Net, sACN and olad's own client.
    QByteArray levelsText = "11,22,33";
    // Adds 508 zeros for indices 3 to 510, which with the three levels before and one after makes
    // 512.
    for (int channel = 3; channel < 511; ++channel)
        levelsText += ",0";
    levelsText += ",44";
    // The universe number must begin a line, so "1 " cannot match the tail of another number. One
    // matching frame per universe is enough.
    for (const QByteArray& universe : {QByteArray("0 "), QByteArray("1 "), QByteArray("2 ")})
        QVERIFY2(recorded.contains("\n" + universe + levelsText) || recorded.startsWith(universe + levelsText),
                 (universe + recorded.left(400)).constData());
}

QTEST_GUILESS_MAIN(ArtNetInteropTest)
#include "tst_artnet_interop.moc"
