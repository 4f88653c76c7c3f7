// The real dialog and library against a real virtual interface process over its USB side (a local socket).
#include "EndToEnd.h"

#include "DevKitTestProbe.h"
#include "Press.h"
#include "MessageBoxCloser.h"
#include "SlotTrace.h"
#include "outputs/ArtNet.h"
#include "StateFile.h"
#include "client/DeviceClient.h"
#include "client/StreamLink.h"
#include "client/UdpLink.h"
#include "protocol/Payloads.h"
#include "protocol/StreamDeframer.h"

#include <QLocalSocket>

#include <QDir>
#include <QTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QSpinBox>
#include <QTemporaryDir>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvelan;

class EndToEndUsbTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensOnlyWithTheRightKey();
    void firmwareKeyAndTimingsRoundTrip();
    void liveLevelsReachTheInterface();
    void uploadedShowSurvivesARestart();
    void killedDuringUploadKeepsThePreviousShow();
    void killedDuringLiveOutputKeepsTheDialogResponsive();
    void damagedStateFileStartsInFactoryState_data();
    void damagedStateFileStartsInFactoryState();
    void secondInstanceIsRefusedAndSignalsStopCleanly();
    void playsTheUploadedShowOnItsOwn();
    void secondUniverseFollowsTheIoConfiguration();
    void refusesAStateItCannotRead_data();
    void refusesAStateItCannotRead();
    void changeThatCannotBeSavedIsRefused();
    void warnsOfAnEmptyKeyOnTheNetwork();
    void outOfDescriptorsTheUsbSideStillAnswers();
    void wrongKeysAreNotAFloodOfLogLines();
    void refreshFollowsTheTimings_data();
    void refreshFollowsTheTimings();
    void holdsTheLastLookWhileTheSessionLives();
    void killAtAnyMomentLeavesAWholeState();
    void liveViewInATerminal();
    void serialIsKeptAndAFactoryResetRevokesEveryHost();

private:
    QStringList arguments(const QStringList& more = {}) const;
    void createDialog();
    void openUsb(const QString& key = {});

    std::unique_ptr<QTemporaryDir> scratch;
    QString stateFile;
    VirtualInterfaceProcess interface;
    std::unique_ptr<DevKitTest> dialog;
    std::unique_ptr<DevKitTestProbe> probe;
    std::unique_ptr<MessageBoxCloser> closer;
};

void EndToEndUsbTest::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch->path()));
    stateFile = scratch->filePath(QStringLiteral("state/virtual-interface.state"));
    closer = std::make_unique<MessageBoxCloser>();
}

void EndToEndUsbTest::cleanup()
{
    probe.reset();
    dialog.reset();
    closer.reset();
    interface.stop();
}

QStringList EndToEndUsbTest::arguments(const QStringList& more) const
{
    return QStringList{QStringLiteral("--no-ethernet"), QStringLiteral("--state"), stateFile} + more;
}

void EndToEndUsbTest::createDialog()
{
    dialog = std::make_unique<DevKitTest>();
    probe = std::make_unique<DevKitTestProbe>(*dialog);
}

void EndToEndUsbTest::openUsb(const QString& key)
{
    probe->keyEdit()->setText(key);
    press(probe->openUsbButton());
    QVERIFY(probe->deviceOpen());
}

void EndToEndUsbTest::opensOnlyWithTheRightKey()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "Stage-Left";
    QVERIFY(saveState(stateFile, memory));
    QVERIFY(interface.start(arguments()));
    createDialog();

    probe->keyEdit()->setText(QStringLiteral("stage-left"));
    press(probe->openUsbButton());
    QVERIFY(!probe->deviceOpen());
    QCOMPARE(closer->seen.size(), 1);
    QCOMPARE(closer->seen.first().title + QLatin1Char('|') + closer->seen.first().text, QStringLiteral("Error|Can not open device"));
    QCOMPARE(closer->seen.first().informativeText, QStringLiteral("The interface did not accept the key."));
    // The tool confirmed its key first: the interface refused it, said so, and opened nothing.
    QTRY_VERIFY(interface.logged(QStringLiteral("session refused")));
    QVERIFY(!interface.logged(QStringLiteral("session opened")));

    openUsb(QStringLiteral("Stage-Left"));
    QCOMPARE(probe->ioConfigCombo()->currentIndex(), 1); // two universes by default
    QTRY_VERIFY(interface.logged(QStringLiteral("session opened")));
    press(probe->closeButton());
    QVERIFY(!probe->deviceOpen());
    QTRY_VERIFY(interface.logged(QStringLiteral("session closed")));
    // Neither the key nor anything derived from it is ever logged.
    for (const QString& line : qAsConst(interface.lines))
        QVERIFY2(!line.contains(QLatin1String("Stage-Left"), Qt::CaseInsensitive), qPrintable(line));
}

void EndToEndUsbTest::firmwareKeyAndTimingsRoundTrip()
{
    QVERIFY(interface.start(arguments({QStringLiteral("--firmware"), QStringLiteral("2.5.0.17"), QStringLiteral("--universes"), QStringLiteral("1")})));
    createDialog();
    openUsb();
    QCOMPARE(probe->ioConfigCombo()->currentIndex(), 0);

    press(probe->readFirmwareButton());
    QCOMPARE(probe->readFirmwareButton()->text(), QStringLiteral("2.5.0.17"));

    probe->keyEdit()->setText(QStringLiteral("NewKey"));
    press(probe->writeKeyButton());
    probe->keyEdit()->clear();
    press(probe->readKeyButton());
    QCOMPARE(probe->keyEdit()->text(), QStringLiteral("NewKey"));

    const QList<QComboBox*> timings = {probe->breakCombo(), probe->mabCombo(), probe->periodCombo(), probe->delayCombo()};
    const QList<int> written = {0x30, 0x05, 0x19, 0x02};
    for (int i = 0; i < 4; ++i)
        timings[i]->setCurrentIndex(written[i]);
    press(probe->writeConfigButton());
    QCOMPARE(closer->seen.last().text, QStringLiteral("Config written successfully"));
    for (QComboBox* combo : timings)
        combo->setCurrentIndex(-1);
    press(probe->readConfigButton());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(timings[i]->currentIndex(), written[i]);

    // The new key is what the next open needs.
    press(probe->closeButton());
    probe->keyEdit()->clear();
    press(probe->openUsbButton());
    QVERIFY(!probe->deviceOpen());
    openUsb(QStringLiteral("NewKey"));
}

void EndToEndUsbTest::liveLevelsReachTheInterface()
{
    ArtNetListener artNet;
    QVERIFY(artNet.bind());
    QVERIFY(interface.start(arguments({QStringLiteral("--artnet"), QStringLiteral("127.0.0.1:%1").arg(artNet.port())})));
    createDialog();
    openUsb();
    QVERIFY(artNet.waitForLevel(0, 0, 0, 2000));

    QElapsedTimer fader;
    fader.start();
    probe->sliders().at(0)->spinBox->setValue(200);
    bool arrived = false;
    while (!arrived && fader.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        arrived = artNet.waitForLevel(0, 0, 200, 5);
    }
    QVERIFY(arrived);
    qInfo("fader to interface: %lld ms", fader.elapsed());
    QVERIFY2(fader.elapsed() < 250, "a few ticks at most");
    QVERIFY(artNet.lastSequence >= 1);
}

void EndToEndUsbTest::uploadedShowSurvivesARestart()
{
    QVERIFY(interface.start(arguments()));
    createDialog();
    openUsb();
    probe->sceneList()->setCurrentRow(1);
    probe->stepList()->setCurrentRow(2);
    probe->sliders().at(4)->spinBox->setValue(99);
    probe->contactCombo()->setCurrentIndex(12);
    probe->defaultSceneCombo()->setCurrentIndex(2);
    press(probe->writeStandAloneButton());
    QCOMPARE(closer->seen.last().title + QLatin1Char('|') + closer->seen.last().text,
             QStringLiteral("Info|Stand Alone Data written successfully"));
    const protocol::Show expected = showOf(probe->scenes(), lxDevice{512, 512, 1, 2});
    QCOMPARE(probe->scenes().at(1)->contact, quint8(12));

    // SIGTERM stops it cleanly and takes its socket away.
    const QString socket = scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket"));
    QVERIFY(QFileInfo::exists(socket));
    QCOMPARE(interface.stop(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    // The key is in the state file: nobody but its owner may read it.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(stateFile).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(stateFile).permissions().testFlag(QFileDevice::ReadOwner));

    QVERIFY(interface.start(arguments()));
    QVERIFY(!interface.logged(QStringLiteral("damaged")));
    const auto memory = storedMemory(stateFile);
    QVERIFY(memory);
    protocol::Show stored;
    QCOMPARE(protocol::decodeShow(memory->showImage, stored), protocol::ShowCheck::Ok);
    QCOMPARE(stored.scenes.size(), size_t(2));
    QCOMPARE(stored.scenes[1].steps.size(), size_t(3));
    QCOMPARE(int(stored.scenes[1].steps[2].channels[4]), 99);
    QCOMPARE(int(stored.scenes[1].header.contact), 12);
    QCOMPARE(int(stored.device.defaultScene), 2);
    QCOMPARE(memory->showImage, protocol::encodeShow(expected));
}

void EndToEndUsbTest::killedDuringUploadKeepsThePreviousShow()
{
    QVERIFY(interface.start(arguments()));
    createDialog();
    openUsb();
    press(probe->writeStandAloneButton());
    QCOMPARE(closer->seen.last().title, QStringLiteral("Info"));
    const QByteArray previous = storedMemory(stateFile)->showImage;
    QVERIFY(!previous.isEmpty());

    probe->sliders().at(0)->spinBox->setValue(255);
    // Frozen now, killed 300 ms into the upload.
    const pid_t pid = pid_t(interface.process.processId());
    ::kill(pid, SIGSTOP);
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGKILL);
    });
    QElapsedTimer upload;
    upload.start();
    press(probe->writeStandAloneButton());
    const qint64 failedAfter = upload.elapsed();
    killer.join();
    interface.process.waitForFinished(2000);
    QCOMPARE(closer->seen.last().title + QLatin1Char('|') + closer->seen.last().text,
             QStringLiteral("Error|Can not write Stand Alone Data"));
    qInfo("upload failed %lld ms after it started", failedAfter);
    QVERIFY(failedAfter < 1300);

    // A restart finds the socket the kill left behind, replaces it, and still holds the first show.
    QVERIFY(interface.start(arguments()));
    QTRY_VERIFY(interface.logged(QStringLiteral("replaced a stale socket")));
    QCOMPARE(storedMemory(stateFile)->showImage, previous);
}

void EndToEndUsbTest::killedDuringLiveOutputKeepsTheDialogResponsive()
{
    QVERIFY(interface.start(arguments()));
    createDialog();
    openUsb();
    SlotTrace::start(DevKitTest::staticMetaObject);
    QTest::qWait(300);
    interface.kill();
    QTest::qWait(1000);
    SlotTrace::stop();
    const QList<qint64> ticks = SlotTrace::durations("Timer()");
    QVERIFY2(ticks.size() >= 20, "the 40 ms timer kept running");
    const qint64 longest = *std::max_element(ticks.begin(), ticks.end());
    qInfo("%lld ticks, the longest took %lld us", qint64(ticks.size()), longest / 1000);
    // A tick that waited on the dead link would take the 100 ms write timeout or a request's 400 ms; a busy machine's
    // preemption stays well under 50 ms.
    QVERIFY(longest < 50 * 1000 * 1000);
}

void EndToEndUsbTest::damagedStateFileStartsInFactoryState_data()
{
    QTest::addColumn<QByteArray>("content");
    DeviceMemory memory = factoryMemory();
    memory.key = "kept?";
    const QByteArray valid = serializeState(memory);
    QTest::newRow("truncated") << valid.left(valid.size() / 2);
    QTest::newRow("garbage") << QByteArray("\x00\x01garbage\xff", 11);
    QTest::newRow("wrong show") << QByteArray(valid).replace("\"show\": \"\"", "\"show\": \"AAAA\"");
}

void EndToEndUsbTest::damagedStateFileStartsInFactoryState()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(QFileInfo(stateFile).absolutePath()));
    QFile file(stateFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    QVERIFY(interface.start(arguments()));
    QTRY_VERIFY(interface.logged(QStringLiteral("is damaged")));
    const QStringList aside = QDir(QFileInfo(stateFile).absolutePath()).entryList({QStringLiteral("*.damaged-*")});
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(stateFile).absolutePath() + QLatin1Char('/') + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);

    // Factory state: the empty key opens it.
    createDialog();
    openUsb();
}

void EndToEndUsbTest::secondInstanceIsRefusedAndSignalsStopCleanly()
{
    QVERIFY(interface.start(arguments()));
    VirtualInterfaceProcess second;
    QVERIFY(!second.start(arguments()));
    second.process.waitForFinished(3000);
    QCOMPARE(second.process.state(), QProcess::NotRunning);
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY(QString::fromUtf8(second.process.readAllStandardError()).contains(QLatin1String("another virtual interface is running")));
    QCOMPARE(interface.stop(SIGINT), 0);
    QVERIFY(!QFileInfo::exists(scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket"))));
}

// The serial is made with the first state and kept: hosts find their pairing by it. A factory reset keeps it too, and
// revokes every paired host (remembered, so that each is told so with proof).
void EndToEndUsbTest::serialIsKeptAndAFactoryResetRevokesEveryHost()
{
    QVERIFY(interface.start(arguments()));
    QCOMPARE(interface.stop(SIGINT), 0);
    const auto made = storedMemory(stateFile);
    QVERIFY(made && made->serial != 0);
    const QString serial = QStringLiteral("serial %1").arg(made->serial, 8, 16, QLatin1Char('0'));
    QVERIFY2(interface.logged(serial), qPrintable(interface.lines.join(QLatin1Char('\n'))));

    DeviceMemory paired = *made;
    paired.key = "old key";
    paired.pairings.add({QByteArray(16, '\x01'), QByteArray(32, '\x02'), QStringLiteral("one"), 1, 1});
    paired.pairings.add({QByteArray(16, '\x03'), QByteArray(32, '\x04'), QStringLiteral("two"), 2, 2});
    QVERIFY(saveState(stateFile, paired));
    QVERIFY(interface.start(arguments()));
    QVERIFY(interface.logged(serial + QStringLiteral(", 2 paired hosts")));
    QCOMPARE(interface.stop(SIGINT), 0);

    QProcess reset;
    reset.start(QStringLiteral(ORVELAN_VIRTUAL_INTERFACE), arguments({QStringLiteral("--factory-reset")}));
    QVERIFY(reset.waitForFinished(10000));
    QCOMPARE(reset.exitCode(), 0);
    const auto after = storedMemory(stateFile);
    QVERIFY(after);
    QCOMPARE(after->serial, made->serial);
    QCOMPARE(after->key, QByteArray());
    QCOMPARE(after->pairings.count(), 0);
    QVERIFY(after->pairings.findRevoked(QByteArray(16, '\x01')));
    QVERIFY(after->pairings.findRevoked(QByteArray(16, '\x03')));
}

void EndToEndUsbTest::playsTheUploadedShowOnItsOwn()
{
    ArtNetListener artNet;
    QVERIFY(artNet.bind());
    QVERIFY(interface.start(arguments({QStringLiteral("--artnet"), QStringLiteral("127.0.0.1:%1").arg(artNet.port())})));
    createDialog();
    openUsb();
    // Scene 1 step 1: channel 3 at 180; scene 2 step 1: channel 1 at 77; scene 1 is the default scene.
    probe->sliders().at(2)->spinBox->setValue(180);
    probe->sceneList()->setCurrentRow(1);
    probe->sliders().at(0)->spinBox->setValue(77);
    probe->defaultSceneCombo()->setCurrentIndex(1);
    press(probe->writeStandAloneButton());
    QCOMPARE(closer->seen.last().title, QStringLiteral("Info"));

    // The host lets go: the default scene fades in over two seconds.
    press(probe->closeButton());
    QVERIFY(artNet.waitForLevel(0, 2, 180, 4000));
    QTRY_VERIFY(interface.logged(QStringLiteral("output: playing scene 1")));
    // Both universes are outputs in the uploaded configuration: universe 2 goes out as port-address 1.
    QVERIFY(artNet.waitForLevel(1, 0, 0, 2000));

    // Button 2 from the interface's own terminal starts scene 2.
    interface.process.write("b2\n");
    QVERIFY(artNet.waitForLevel(0, 0, 77, 4000));
    QTRY_VERIFY(interface.logged(QStringLiteral("button 2: scene 2 plays")));
}

// I/O configuration 2: universe 2 is an input fed by Art-Net on --dmx-in's port-address only, and never goes out.
void EndToEndUsbTest::secondUniverseFollowsTheIoConfiguration()
{
    protocol::Show show;
    show.device = {512, 512, 2, 1};
    show.scenes.resize(2);
    show.scenes[0].header = {0, 0, 0, 0, 0, 0, 0};
    show.scenes[1].header = {0, 0, 0, 0, 0, 5, 100};
    for (int n = 0; n < 2; ++n) {
        lxStep step{0, 1000, {}};
        step.channels[0] = quint8(n == 0 ? 10 : 200);
        step.channels[512] = 99; // universe 2's first channel: stored, but an input now
        show.scenes[size_t(n)].steps.push_back(step);
    }
    DeviceMemory memory = factoryMemory();
    memory.showImage = protocol::encodeShow(show);
    QVERIFY(saveState(stateFile, memory));

    ArtNetListener artNet;
    QVERIFY(artNet.bind());
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 dmxInPort = freeLoopbackPort();
    QVERIFY(dmxInPort != 0);
    QVERIFY(interface.start(arguments({QStringLiteral("--artnet"), QStringLiteral("127.0.0.1:%1").arg(artNet.port()),
                                       QStringLiteral("--dmx-in"), QStringLiteral("5"),
                                       QStringLiteral("--dmx-in-listen"), QStringLiteral("127.0.0.1:%1").arg(dmxInPort)})));
    QVERIFY(artNet.waitForLevel(0, 0, 10, 4000));

    // Port-address 4 is somebody else's universe: its rise on channel 5 starts nothing.
    QByteArray levels(512, '\0');
    levels[4] = char(255);
    console.writeDatagram(artnet::dmxPacket(1, 4, levels), QHostAddress(QStringLiteral("127.0.0.1")), dmxInPort);
    QVERIFY(!artNet.waitForLevel(0, 0, 200, 500));
    QVERIFY(!interface.logged(QStringLiteral("DMX input: scene")));
    QCOMPARE(artNet.packetsFor.value(1), 0);

    console.writeDatagram(artnet::dmxPacket(2, 5, levels), QHostAddress(QStringLiteral("127.0.0.1")), dmxInPort);
    QVERIFY(artNet.waitForLevel(0, 0, 200, 4000));
    QTRY_VERIFY(interface.logged(QStringLiteral("DMX input: scene 2 plays")));
    QVERIFY(artNet.packetsFor.value(0) > 5);
    QCOMPARE(artNet.packetsFor.value(1), 0);
}

void EndToEndUsbTest::refusesAStateItCannotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a file it may not read") << "forbidden";
}

// An existing state it cannot read is no reason to start open with the factory key: it stops, says why, touches nothing.
void EndToEndUsbTest::refusesAStateItCannotRead()
{
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(QFileInfo(stateFile).absolutePath()));
    QStringList command = arguments();
    QString program = QStringLiteral(ORVELAN_VIRTUAL_INTERFACE);
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(stateFile).constData(), 0600), 0);
    } else {
        DeviceMemory memory = factoryMemory();
        memory.key = "Stage-Left";
        QVERIFY(saveState(stateFile, memory));
        if (::geteuid() == 0) {
            // Root reads anything: the interface runs as nobody instead, the folders open to it, the file not.
            if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
                QSKIP("runuser is missing: cannot run the interface as another user");
            QFile::setPermissions(scratch->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                       | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            QFile::setPermissions(QFileInfo(stateFile).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            command = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} + command;
            program = QStringLiteral("runuser");
        } else {
            QFile::setPermissions(stateFile, QFileDevice::WriteOwner);
        }
    }
    const QByteArray before = kind == QLatin1String("fifo") ? QByteArray() : [&] {
        QFile file(stateFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QProcess process;
    process.start(program, command);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 1);
    const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    QVERIFY2(error.contains(QLatin1String("cannot read the state file")) && error.contains(QLatin1String("left as it is")),
             qPrintable(error));
    QCOMPARE(error.count(QLatin1Char('\n')), 0);
    QVERIFY(QDir(QFileInfo(stateFile).absolutePath()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
    if (kind != QLatin1String("fifo")) {
        QFile file(stateFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

// The interface's flash fails: the write is refused, the dialog says why, and the old key is what a restart finds.
void EndToEndUsbTest::changeThatCannotBeSavedIsRefused()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "Stage-Left";
    QVERIFY(saveState(stateFile, memory));
    QVERIFY(interface.start(arguments({QStringLiteral("--key-stretch"), QStringLiteral("1,8")})));
    createDialog();
    openUsb(QStringLiteral("Stage-Left"));

    // Its folder becomes a file: nothing can be saved there any more, whoever runs it.
    const QString folder = QFileInfo(stateFile).absolutePath();
    QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    probe->keyEdit()->setText(QStringLiteral("New-Key"));
    press(probe->writeKeyButton());
    QCOMPARE(closer->seen.size(), 1);
    QCOMPARE(closer->seen.first().text, QStringLiteral("Can not write key"));
    QCOMPARE(closer->seen.first().informativeText,
             QStringLiteral("The interface could not keep the change; it still has what it had before."));
    QTRY_VERIFY(interface.logged(QStringLiteral("cannot save the state")));
    press(probe->closeButton());

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
    interface.stop();
    QVERIFY(interface.start(arguments({QStringLiteral("--key-stretch"), QStringLiteral("1,8")})));
    closer->seen.clear();
    openUsb(QStringLiteral("Stage-Left"));
    QCOMPARE(closer->seen.size(), 0);
}

void EndToEndUsbTest::warnsOfAnEmptyKeyOnTheNetwork()
{
    const QString warning = QStringLiteral("anyone on this network can open it and set a key");
    // Loopback and a port of its own: reachable from this computer only, which is no network to warn of (the
    // warning on a network address is tst_e2e_cli's, inside its network namespace).
    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(port);
    QVERIFY(interface.start({QStringLiteral("--state"), stateFile, QStringLiteral("--listen"), listen}));
    QVERIFY(interface.logged(QStringLiteral(" ready")));
    QVERIFY(!interface.logged(warning));
    interface.stop();

    // Not reachable over Ethernet, or a key set: no warning.
    QVERIFY(interface.start(arguments()));
    QVERIFY(!interface.logged(warning));
    createDialog();
    openUsb();
    probe->keyEdit()->setText(QStringLiteral("Stage-Left"));
    press(probe->writeKeyButton());
    press(probe->closeButton());
    interface.stop();
    QVERIFY(interface.start({QStringLiteral("--state"), stateFile, QStringLiteral("--listen"), listen}));
    QVERIFY(!interface.logged(warning));
}

// At its descriptor limit an accept fails: the interface says so once, keeps listening, and answers again as soon as
// descriptors are free.
void EndToEndUsbTest::outOfDescriptorsTheUsbSideStillAnswers()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers read memory through a pipe to check a virtual call's object: with no descriptor free, each such
    // check fails, and the sanitized interface stops on a false report. The plain build runs this test.
    QSKIP("the sanitizers need a free descriptor of their own");
#endif
    VirtualInterfaceProcess limited;
    limited.process.setProgram(QStringLiteral("sh"));
    const QStringList command = QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -n 40 && exec \"$0\" \"$@\""),
                                            QStringLiteral(ORVELAN_VIRTUAL_INTERFACE)}
        + arguments();
    limited.process.setArguments(command);
    limited.process.start();
    QVERIFY(limited.process.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(limited.logged(QStringLiteral(" ready")), 10000);

    const QString path = scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket"));
    std::vector<std::unique_ptr<QLocalSocket>> crowd;
    for (int n = 0; n < 80; ++n) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(path);
        socket->waitForConnected(50);
        crowd.push_back(std::move(socket));
    }
    QTRY_VERIFY_WITH_TIMEOUT(limited.logged(QStringLiteral("cannot accept a connection")), 5000);
    crowd.clear();

    createDialog();
    bool opened = false;
    for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
        closer->seen.clear();
        press(probe->openUsbButton());
        opened = probe->deviceOpen();
        if (!opened)
            QTest::qWait(200);
    }
    limited.readLines();
    if (!opened)
        qInfo("interface's errors: %s", limited.process.readAllStandardError().constData());
    QVERIFY2(opened, qPrintable(limited.lines.join(QLatin1Char('\n'))));
    press(probe->readFirmwareButton());
    QCOMPARE(probe->readFirmwareButton()->text(), QStringLiteral("1.0.0.0"));
    int told = 0;
    for (const QString& line : qAsConst(limited.lines))
        told += line.contains(QLatin1String("cannot accept a connection"));
    QVERIFY2(told <= 3, qPrintable(QString::number(told)));
    QCOMPARE(limited.stop(), 0);
}

// A hundred wrong confirmations in a row: one line says so; the rest wait for the interval's summary.
void EndToEndUsbTest::wrongKeysAreNotAFloodOfLogLines()
{
    QVERIFY(interface.start(arguments({QStringLiteral("--key-stretch"), QStringLiteral("1,8")})));
    QLocalSocket guesser;
    guesser.connectToServer(scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket")));
    QVERIFY(guesser.waitForConnected(2000));
    protocol::StreamDeframer replies;
    protocol::Message reply;
    // One Hello for a challenge's slot, then fifty Opens whose confirmation is wrong.
    guesser.write(protocol::encode(protocol::Hello, 0, 1, protocol::encodeHello({QByteArray(32, 'g'), QByteArray(32, 'g')})));
    protocol::HelloReply challenge;
    for (int wait = 0; wait < 300 && challenge.interfaceShare.isEmpty(); ++wait) {
        guesser.waitForReadyRead(10);
        replies.push(guesser.readAll());
        while (replies.next(reply))
            protocol::decodeHelloReply(reply.payload, challenge);
    }
    QVERIFY(!challenge.interfaceShare.isEmpty());
    int answered = 0;
    for (quint32 attempt = 0; attempt < 100; ++attempt) {
        const protocol::OpenRequest open{QByteArray(32, 'g'), challenge.slot, QByteArray(32, 'g'), QByteArray(64, char(attempt))};
        guesser.write(protocol::encode(protocol::Open, 0, attempt + 2, protocol::encodeOpen(open)));
    }
    for (int wait = 0; wait < 300 && answered < 100; ++wait) {
        guesser.waitForReadyRead(10);
        replies.push(guesser.readAll());
        while (replies.next(reply))
            ++answered;
    }
    QCOMPARE(answered, 100);
    QTest::qWait(200);
    interface.readLines();
    int lines = 0;
    for (const QString& line : qAsConst(interface.lines))
        lines += line.contains(QLatin1String("session refused"));
    QCOMPARE(lines, 1);
}

void EndToEndUsbTest::refreshFollowsTheTimings_data()
{
    QTest::addColumn<int>("breakTime");
    QTest::addColumn<int>("mabTime");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("hostFps");
    QTest::addColumn<double>("expectedFps");
    QTest::newRow("factory period 25 ms, no host") << 46 << 4 << 25 << 0 << 0 << 40.0;
    QTest::newRow("period 100 ms, no host") << 46 << 4 << 100 << 0 << 0 << 10.0;
    QTest::newRow("period 30 and delay 10 ms") << 46 << 4 << 30 << 10 << 0 << 25.0;
    // The line's own limit: 92 + 12 us, then 513 slots of 44 us, 22.676 ms a frame.
    QTest::newRow("DMX512-A's shortest frame") << 23 << 3 << 1 << 0 << 0 << 1e6 / 22676;
    QTest::newRow("period 25 ms, a host at 100 frames a second") << 46 << 4 << 25 << 0 << 100 << 40.0;
    // The period is the line's rate: a slower host still gets a frame out every period, and a host at the line's
    // pace is its pace.
    QTest::newRow("period 25 ms, a host at 25 frames a second") << 46 << 4 << 25 << 0 << 25 << 40.0;
    QTest::newRow("period 25 ms, a host at 40 frames a second") << 46 << 4 << 25 << 0 << 40 << 40.0;
}

// A DMX line goes out at its rate, whatever a host sends: measured at an Art-Net receiver.
void EndToEndUsbTest::refreshFollowsTheTimings()
{
    QFETCH(int, breakTime);
    QFETCH(int, mabTime);
    QFETCH(int, periodMs);
    QFETCH(int, delayMs);
    QFETCH(int, hostFps);
    QFETCH(double, expectedFps);
    DeviceMemory memory = factoryMemory();
    memory.dmxConfig = {quint8(breakTime), quint8(mabTime), quint8(periodMs), quint8(delayMs)};
    QVERIFY(saveState(stateFile, memory));
    ArtNetListener artNet;
    QVERIFY(artNet.bind());
    QVERIFY(interface.start(arguments({QStringLiteral("--key-stretch"), QStringLiteral("1,8"), QStringLiteral("--artnet"),
                                       QStringLiteral("127.0.0.1:%1").arg(artNet.port())})));
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket")));
    QVERIFY(socket->waitForConnected(2000));
    DeviceClient host(std::make_unique<StreamLink>(std::move(socket)));
    QVERIFY(host.open({}));
    QTimer frames;
    unsigned char levels[512] = {};
    QObject::connect(&frames, &QTimer::timeout, [&] {
        ++levels[0];
        host.writeDmxUniverse(0, levels);
    });
    if (hostFps > 0) {
        frames.setTimerType(Qt::PreciseTimer);
        frames.start(1000 / hostFps);
    }
    artNet.collect(500); // settled
    const QList<ArtNetListener::Seen> seen = artNet.collect(3000);
    frames.stop();
    QList<qint64> universe1;
    for (const auto& packet : seen) {
        if (packet.portAddress == 0)
            universe1.append(packet.atMs);
    }
    QVERIFY(universe1.size() > 10);
    // The pace between the first and the last frame: one late reading moves it little, and the refresh keeps an
    // absolute schedule. A line that lost a period, or ran at a slower host's pace, is off by far more than the margin.
    const double fps = double(universe1.size() - 1) * 1000.0 / double(universe1.last() - universe1.first());
    qInfo("period %d ms, host at %d fps: %.2f frames a second at the receiver", periodMs, hostFps, fps);
    QVERIFY2(qAbs(fps - expectedFps) <= expectedFps * 0.05, qPrintable(QString::number(fps)));
}

// While a session lives, its last frame stays out however long the host is quiet; the session's end (Close, or an
// Ethernet host's silence beyond --host-timeout) gives the output back to the show.
void EndToEndUsbTest::holdsTheLastLookWhileTheSessionLives()
{
    protocol::Show show;
    show.device = {512, 0, 0, 1};
    show.scenes.resize(1);
    lxStep step{0, 1000, {}};
    step.channels[0] = 77;
    show.scenes[0].steps.push_back(step);
    DeviceMemory memory = factoryMemory();
    memory.showImage = protocol::encodeShow(show);
    QVERIFY(saveState(stateFile, memory));
    ArtNetListener artNet;
    QVERIFY(artNet.bind());
    const quint16 ethernetPort = freeLoopbackPort();
    QVERIFY(ethernetPort != 0);
    QVERIFY(interface.start({QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(ethernetPort),
                             QStringLiteral("--host-timeout"), QStringLiteral("2"), QStringLiteral("--artnet"),
                             QStringLiteral("127.0.0.1:%1").arg(artNet.port())}));
    QVERIFY(artNet.waitForLevel(0, 0, 77, 3000));

    // Over USB: one frame, then five silent seconds, then Close.
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket")));
    QVERIFY(socket->waitForConnected(2000));
    DeviceClient usbHost(std::make_unique<StreamLink>(std::move(socket)));
    QVERIFY(usbHost.open({}));
    unsigned char levels[512] = {};
    levels[0] = 200;
    QVERIFY(usbHost.writeDmxUniverse(0, levels));
    QVERIFY(artNet.waitForLevel(0, 0, 200, 2000));
    const QList<ArtNetListener::Seen> silent = artNet.collect(5000);
    QVERIFY(silent.size() > 150);
    for (const auto& packet : silent)
        QVERIFY2(packet.portAddress != 0 || quint8(packet.levels.at(0)) == 200, qPrintable(QString::number(packet.atMs)));
    QVERIFY(usbHost.close());
    QVERIFY(artNet.waitForLevel(0, 0, 77, 1000));

    // Over Ethernet: one frame, then silence: the host's session ends after --host-timeout, not before.
    auto udp = std::make_shared<QUdpSocket>();
    QVERIFY(udp->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    DeviceClient ethernetHost(std::make_unique<UdpLink>(udp, QHostAddress(QStringLiteral("127.0.0.1")), ethernetPort));
    QVERIFY(ethernetHost.open({}));
    levels[0] = 150;
    QVERIFY(ethernetHost.writeDmxUniverse(0, levels));
    QVERIFY(artNet.waitForLevel(0, 0, 150, 2000));
    QElapsedTimer quiet;
    quiet.start();
    QVERIFY(artNet.waitForLevel(0, 0, 77, 4000));
    qInfo("the show came back %lld ms after the host fell silent", quiet.elapsed());
    QVERIFY(quiet.elapsed() >= 1800);
    QVERIFY(interface.logged(QStringLiteral("silent for 2 s")));
}

void EndToEndUsbTest::killAtAnyMomentLeavesAWholeState()
{
    // Keys are written as fast as the link allows, each one saved at once; the kill lands at a different moment
    // each round. The file must then hold the factory state or one of the keys written, whole.
    const QString socket = scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket"));
    int written = 0;
    QByteArray heldKey; // what the interface holds now: the factory key at first
    for (int round = 0; round < 8; ++round) {
        // The cheapest stretch: the kill should land among many writes, not inside one long key stretch.
        QVERIFY(interface.start(arguments({QStringLiteral("--key-stretch"), QStringLiteral("1,8")})));
        auto link = std::make_unique<QLocalSocket>();
        link->connectToServer(socket);
        QVERIFY(link->waitForConnected(2000));
        DeviceClient host(std::make_unique<StreamLink>(std::move(link)));
        QVERIFY(host.open(heldKey));
        const pid_t pid = pid_t(interface.process.processId());
        std::thread killer([pid, round] {
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + 23 * round));
            ::kill(pid, SIGKILL);
        });
        // Bounded: the kill ends the link within a few hundred milliseconds at most.
        for (int attempt = 0; attempt < 10000; ++attempt) {
            if (!host.writeKey(QByteArray("key-") + QByteArray::number(written + 1)))
                break;
            ++written;
        }
        killer.join();
        interface.process.waitForFinished(2000);

        const StateLoad state = loadState(stateFile);
        if (written == 0 && state.outcome == StateLoad::Missing)
            continue; // killed before the first save
        QCOMPARE(state.outcome, StateLoad::Loaded);
        const QByteArray key = state.memory.key;
        // The factory key before the first write; the write in flight at the kill may or may not have been saved;
        // nothing else is possible.
        const auto numbered = [](int n) { return n == 0 ? QByteArray() : QByteArray("key-") + QByteArray::number(n); };
        QVERIFY2(key == numbered(written) || key == numbered(written + 1), key.constData());
        if (key != numbered(written))
            ++written;
        heldKey = key;
    }
    qInfo("%d keys written across 8 kills", written);
    QVERIFY(written > 8);
}

void EndToEndUsbTest::liveViewInATerminal()
{
    // script(1) gives it a pseudo-terminal: it draws its live view there and takes commands and Ctrl-C from it.
    QProcess terminal;
    const QString command = QStringLiteral("%1 --no-ethernet --state %2").arg(QStringLiteral(ORVELAN_VIRTUAL_INTERFACE), stateFile);
    terminal.start(QStringLiteral("script"), {QStringLiteral("-qfec"), command, QStringLiteral("/dev/null")});
    if (!terminal.waitForStarted(3000))
        QSKIP("script(1) from util-linux is not available");
    QByteArray screen;
    QElapsedTimer waited;
    waited.start();
    while (!screen.contains("commands:") && waited.elapsed() < 5000) {
        terminal.waitForReadyRead(100);
        screen += terminal.readAll();
    }
    QVERIFY2(screen.contains("\x1b[H"), "the view is redrawn in place");
    QVERIFY(screen.contains("Orvelan virtual interface"));
    QVERIFY(screen.contains("session: none"));
    QVERIFY(screen.contains("output: idle, all zero"));
    QVERIFY(screen.contains("  1 "));
    QVERIFY(screen.contains("commands: b<n> button"));

    terminal.write("b4\n");
    screen.clear();
    waited.restart();
    while (!screen.contains("button 4: no scene answers it") && waited.elapsed() < 3000) {
        terminal.waitForReadyRead(100);
        screen += terminal.readAll();
    }
    QVERIFY(screen.contains("button 4: no scene answers it"));

    terminal.write("\x03"); // Ctrl-C: SIGINT to it through the terminal
    QVERIFY(terminal.waitForFinished(5000));
    QVERIFY(!QFileInfo::exists(scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket"))));
}

QTEST_MAIN(EndToEndUsbTest)
#include "tst_e2e_usb.moc"
