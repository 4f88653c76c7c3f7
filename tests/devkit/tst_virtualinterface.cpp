// The virtual interface's parts: its command line, its state file, its packets, its networks and its pace.
#include "outputs/ArtNet.h"
#include "outputs/ArtNetIo.h"
#include "LineThread.h"
#include "LocalNetworks.h"
#include "Options.h"
#include "RefusalLog.h"
#include "ReplyBudget.h"
#include "TriggerCommands.h"
#include "core/ShowPlayer.h"
#include "outputs/Sacn.h"
#include "KeyState.h"
#include "StateFile.h"
#include "outputs/UsbPro.h"
#include "outputs/SacnOutput.h"
#include "outputs/UsbProOutput.h"
#include "core/DeviceCore.h"
#include "core/DeviceServer.h"
#include "protocol/Protocol.h"
#include "Sessions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvelan;

class VirtualInterfaceTest : public QObject
{
    Q_OBJECT

private slots:
    void artNetNumbersEachUniverseOnItsOwn();
    void options_data();
    void options();
    void triggerCommands_data();
    void triggerCommands();
    void triggerCommandsSayWhatCameOfThem();
    void refusalsAreSummedUpOncePerInterval();
    void stateRoundTripsAndIsPrivate();
    void stateOfEarlierVersionsLoads();
    void pairingsAndSerialAreKept();
    void viewSaysTheKeysRealState_data();
    void viewSaysTheKeysRealState();
    void damagedStatesAreRefused_data();
    void damagedStatesAreRefused();
    void damagedFileIsKeptAside();
    void failedSaveKeepsTheOldFile();
    void onlyARegularReadableFileIsAState_data();
    void onlyARegularReadableFileIsAState();
    void saveFailsWhereNoFileCanBe();
    void plantedLinkIsNeverWrittenThrough();
    void artDmxPacketBytes();
    void artPollReplyBytes();
    void artPollReplyPorts_data();
    void artPollReplyPorts();
    void sacnPacketBytes();
    void usbProMessages_data();
    void usbProMessages();
    void usbProMessagesAreTakenWhole();
    void usbProTimingsNeverRunShort_data();
    void usbProTimingsNeverRunShort();
    void usbProStreamStaysFramedWhenThePortIsFull();
    void sacnUniverseDiscoveryBytes();
    void sacnFollowsWhatGoesOut();
    void broadcastAddressesToHear_data();
    void broadcastAddressesToHear();
    void addressFacingAPeer_data();
    void addressFacingAPeer();
    void replyBudgetBoundsEachSenderAndAll();
    void datagramsAreReadInBatches();
    void pairedHostIsServedOutsideTheStrangersShare();
    void datagramsHaveRoomForABurst();
    void lineThreadWakesForDatagramsAndRefreshes();
    void lineThreadIsWokenForAnEarlierRefresh();
    void artDmxParse_data();
    void artDmxParse();
};

void VirtualInterfaceTest::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("check"); // a property of the parsed options to compare, "name=value"

    QTest::newRow("defaults") << QStringList{} << int(ParseResult::Run) << "universes=2";
    QTest::newRow("one universe") << QStringList{"--universes", "1"} << int(ParseResult::Run) << "universes=1";
    QTest::newRow("three universes") << QStringList{"--universes", "3"} << int(ParseResult::Error) << "";
    QTest::newRow("firmware") << QStringList{"--firmware", "1.0.12.255"} << int(ParseResult::Run) << "firmware=1.0.12.255";
    QTest::newRow("firmware above 255") << QStringList{"--firmware", "1.0.12.256"} << int(ParseResult::Error) << "";
    QTest::newRow("firmware of three parts") << QStringList{"--firmware", "1.0.12"} << int(ParseResult::Error) << "";
    QTest::newRow("listen with port") << QStringList{"--listen", "127.0.0.2:5000"} << int(ParseResult::Run) << "listen=127.0.0.2:5000";
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.2"} << int(ParseResult::Run) << "listen=127.0.0.2:45818";
    QTest::newRow("listen on a name") << QStringList{"--listen", "localhost"} << int(ParseResult::Error) << "";
    QTest::newRow("listen on port 0") << QStringList{"--listen", "127.0.0.1:0"} << int(ParseResult::Error) << "";
    QTest::newRow("no link at all") << QStringList{"--no-usb", "--no-ethernet"} << int(ParseResult::Error) << "";
    QTest::newRow("artnet") << QStringList{"--artnet", "127.0.0.1"} << int(ParseResult::Run) << "artnet=127.0.0.1:6454";
    QTest::newRow("drop") << QStringList{"--drop", "12.5"} << int(ParseResult::Run) << "drop=12.5";
    QTest::newRow("counters") << QStringList{"--counters", "/run/x/counters"} << int(ParseResult::Run) << "counters=/run/x/counters";
    QTest::newRow("drop above 100") << QStringList{"--drop", "101"} << int(ParseResult::Error) << "";
    QTest::newRow("drop seed") << QStringList{"--drop", "10", "--drop-seed", "4294967295"} << int(ParseResult::Run) << "dropseed=4294967295";
    QTest::newRow("no drop seed") << QStringList{"--drop", "10"} << int(ParseResult::Run) << "dropseed=none";
    QTest::newRow("drop seed too large") << QStringList{"--drop-seed", "4294967296"} << int(ParseResult::Error) << "";
    QTest::newRow("drop seed not a number") << QStringList{"--drop-seed", "-1"} << int(ParseResult::Error) << "";
    // No longer used, still accepted: a service's options from an earlier version must still start it.
    QTest::newRow("key stretch of earlier versions") << QStringList{"--key-stretch", "4,32768"} << int(ParseResult::Run) << "";
    QTest::newRow("triggers") << QStringList{"--trigger", "b3", "--trigger", "stop"} << int(ParseResult::Run) << "triggers=b3,stop";
    QTest::newRow("bad trigger") << QStringList{"--trigger", "x3"} << int(ParseResult::Error) << "";
    QTest::newRow("dmx in") << QStringList{"--dmx-in", "1"} << int(ParseResult::Run) << "dmxin=1";
    QTest::newRow("sACN, two universes") << QStringList{"--sacn", "7,8"} << int(ParseResult::Run) << "sacn=7,8";
    QTest::newRow("sACN universe 0") << QStringList{"--sacn", "0"} << int(ParseResult::Error) << "";
    QTest::newRow("sACN, three universes") << QStringList{"--sacn", "1,2,3"} << int(ParseResult::Error) << "";
    QTest::newRow("sACN priority above 200") << QStringList{"--sacn-priority", "201"} << int(ParseResult::Error) << "";
    QTest::newRow("OLA universe") << QStringList{"--ola", "3"} << int(ParseResult::Run) << "ola=3,-1";
    QTest::newRow("RDM fixtures") << QStringList{"--rdm-fixtures", "32"} << int(ParseResult::Run) << "rdmfixtures=32";
    QTest::newRow("no RDM fixtures by default") << QStringList{} << int(ParseResult::Run) << "rdmfixtures=0";
    QTest::newRow("RDM fixtures, as many as a line can be asked to hold") << QStringList{"--rdm-fixtures", "1024"} << int(ParseResult::Run)
                                                                           << "rdmfixtures=1024";
    QTest::newRow("RDM fixtures beyond") << QStringList{"--rdm-fixtures", "1025"} << int(ParseResult::Error) << "";
    QTest::newRow("zero RDM fixtures") << QStringList{"--rdm-fixtures", "0"} << int(ParseResult::Error) << "";
    QTest::newRow("RDM fixtures, not a number") << QStringList{"--rdm-fixtures", "many"} << int(ParseResult::Error) << "";
    QTest::newRow("host timeout") << QStringList{"--host-timeout", "0"} << int(ParseResult::Run) << "hosttimeout=0";
    QTest::newRow("negative host timeout") << QStringList{"--host-timeout", "-1"} << int(ParseResult::Error) << "";
    QTest::newRow("a key is no option") << QStringList{"--key", "secret"} << int(ParseResult::Error) << "";
    QTest::newRow("stray argument") << QStringList{"extra"} << int(ParseResult::Error) << "";
    QTest::newRow("help") << QStringList{"--help"} << int(ParseResult::ShowHelp) << "";
    QTest::newRow("version") << QStringList{"--version"} << int(ParseResult::ShowVersion) << "";
}

void VirtualInterfaceTest::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, outcome);
    QFETCH(QString, check);

    const ParseResult parsed = parseOptions(QStringList{"orvelan-virtual-interface"} + arguments);
    QCOMPARE(int(parsed.outcome), outcome);
    if (outcome == ParseResult::Error)
        QVERIFY(!parsed.message.isEmpty());
    if (check.isEmpty())
        return;
    const Options& o = parsed.options;
    const QString name = check.section(QLatin1Char('='), 0, 0);
    const QString expected = check.section(QLatin1Char('='), 1);
    QString actual;
    if (name == QLatin1String("universes"))
        actual = QString::number(o.universes);
    else if (name == QLatin1String("firmware"))
        actual = QStringLiteral("%1.%2.%3.%4").arg(o.firmware.major).arg(o.firmware.minor).arg(o.firmware.revision).arg(o.firmware.build);
    else if (name == QLatin1String("listen"))
        actual = QStringLiteral("%1:%2").arg(o.listenAddress.toString()).arg(o.listenPort);
    else if (name == QLatin1String("artnet"))
        actual = QStringLiteral("%1:%2").arg(o.artNetHost).arg(o.artNetPort);
    else if (name == QLatin1String("drop"))
        actual = QString::number(o.dropPercent);
    else if (name == QLatin1String("dropseed"))
        actual = o.dropSeed ? QString::number(*o.dropSeed) : QStringLiteral("none");
    else if (name == QLatin1String("counters"))
        actual = o.countersFile;
    else if (name == QLatin1String("triggers"))
        actual = o.triggers.join(QLatin1Char(','));
    else if (name == QLatin1String("sacn"))
        actual = QStringLiteral("%1,%2").arg(o.sacnUniverses[0]).arg(o.sacnUniverses[1]);
    else if (name == QLatin1String("ola"))
        actual = QStringLiteral("%1,%2").arg(o.olaUniverses[0]).arg(o.olaUniverses[1]);
    else if (name == QLatin1String("hosttimeout"))
        actual = QString::number(o.hostTimeoutSeconds);
    else if (name == QLatin1String("dmxin"))
        actual = QString::number(o.dmxInPortAddress);
    else if (name == QLatin1String("rdmfixtures"))
        actual = QString::number(o.rdmFixtures);
    QCOMPARE(actual, expected);
}

void VirtualInterfaceTest::triggerCommands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<char>("kind");
    QTest::addColumn<int>("number");

    QTest::newRow("button") << "b3" << true << 'b' << 3;
    QTest::newRow("contact, spaces and case") << "  C12 " << true << 'c' << 12;
    QTest::newRow("remote") << "r1" << true << 'r' << 1;
    QTest::newRow("stop") << "stop" << true << 's' << 0;
    QTest::newRow("zero is unused") << "b0" << false << 'b' << 0;
    QTest::newRow("too big") << "b256" << false << 'b' << 256;
    QTest::newRow("unknown") << "x1" << false << 'x' << 1;
    QTest::newRow("empty") << "" << false << ' ' << 0;
}

void VirtualInterfaceTest::triggerCommands()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(char, kind);
    QFETCH(int, number);
    char parsedKind = 0;
    int parsedNumber = -1;
    QCOMPARE(parseTriggerCommand(text, parsedKind, parsedNumber), valid);
    if (valid) {
        QCOMPARE(parsedKind, kind);
        QCOMPARE(parsedNumber, number);
    }
}

// Each command a line that says what came of it, and the show player's triggers fired as the text says.
void VirtualInterfaceTest::triggerCommandsSayWhatCameOfThem()
{
    protocol::Show show;
    show.device = {512, 512, 1, 0};
    protocol::ShowScene scene;
    scene.header.button = 3;
    scene.steps.push_back(lxStep{});
    show.scenes.push_back(scene);
    ShowPlayer player;
    player.setShow(show, 0);
    QStringList lines;
    TriggerCommands commands(player, [&lines](const QString& line) { lines.append(line); });
    commands.run(QStringLiteral("b3"), 10);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Playing);
    commands.run(QStringLiteral("c7"), 20);
    commands.run(QStringLiteral("stop"), 30);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Idle);
    commands.run(QStringLiteral(" x1 "), 40);
    player.liveFrame(0, UniverseLevels{}, 50);
    commands.run(QStringLiteral("b3"), 60);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Live);
    const QStringList expected{
        QStringLiteral("button 3: scene 1 plays"),
        QStringLiteral("contact 7: no scene answers it"),
        QStringLiteral("stop: all zero"),
        QStringLiteral("unknown command \"x1\": b3 (button 3), c12 (contact 12), r1 (remote 1) or stop"),
        QStringLiteral("button 3: ignored while a host drives the output"),
    };
    QCOMPARE(lines, expected);
}

// A flood of refusals: one line for the first of an interval, one summary once the interval is over, whether the
// next refusal or the passing time closes it.
void VirtualInterfaceTest::refusalsAreSummedUpOncePerInterval()
{
    QStringList lines;
    RefusalLog refusals([&lines](const QString& line) { lines.append(line); });
    for (int k = 0; k < 100; ++k)
        refusals.refused(QStringLiteral("refused %1").arg(k), k * 10);
    refusals.keepUp(RefusalLog::intervalMs - 1);
    QCOMPARE(lines, QStringList{QStringLiteral("refused 0")});
    refusals.keepUp(RefusalLog::intervalMs);
    QCOMPARE(lines, (QStringList{QStringLiteral("refused 0"), QStringLiteral("99 more refused in the last 10 s")}));
    // A lone refusal later: its own line, and no summary of nothing.
    lines.clear();
    refusals.refused(QStringLiteral("alone"), 50000);
    refusals.keepUp(70000);
    QCOMPARE(lines, QStringList{QStringLiteral("alone")});
    // The next refusal after an interval closes it with the summary first.
    lines.clear();
    refusals.refused(QStringLiteral("first"), 100000);
    refusals.refused(QStringLiteral("second"), 100001);
    refusals.refused(QStringLiteral("third"), 100000 + RefusalLog::intervalMs);
    QCOMPARE(lines, (QStringList{QStringLiteral("first"), QStringLiteral("1 more refused in the last 10 s"), QStringLiteral("third")}));
}

void VirtualInterfaceTest::stateRoundTripsAndIsPrivate()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("deep/er/state"));
    DeviceMemory memory = factoryMemory();
    memory.key = QByteArray("k\0ey", 4);
    memory.dmxConfig = {1, 2, 3, 255};
    memory.wrongKeyDebtMs = 540000;
    protocol::Show show;
    show.device = {512, 0, 0, 1};
    show.scenes.resize(1);
    show.scenes[0].steps.resize(1, lxStep{2000, 2000, {}});
    memory.showImage = protocol::encodeShow(show);
    QVERIFY(saveState(path, memory));

    const StateLoad loaded = loadState(path);
    QCOMPARE(loaded.outcome, StateLoad::Loaded);
    QCOMPARE(loaded.memory.key, memory.key);
    QCOMPARE((QList<int>{loaded.memory.dmxConfig.breakTime, loaded.memory.dmxConfig.mabTime,
                         loaded.memory.dmxConfig.period, loaded.memory.dmxConfig.delay}), (QList<int>{1, 2, 3, 255}));
    QCOMPARE(loaded.memory.showImage, memory.showImage);
    QCOMPARE(loaded.memory.wrongKeyDebtMs, memory.wrongKeyDebtMs);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());

    QCOMPARE(loadState(directory.filePath(QStringLiteral("none"))).outcome, StateLoad::Missing);
}

// Earlier versions also kept a salt and an Argon2id form of the key, which nothing reads any more: such a state
// loads with its key, and what is written now carries neither.
void VirtualInterfaceTest::stateOfEarlierVersionsLoads()
{
    const QByteArray earlier = "{\"format\":1,\"key\":\"c2VjcmV0\",\"salt\":\"AAECAwQFBgcICQoLDA0ODw==\","
                               "\"stretch\":[4,32768],\"stretchedKey\":\"" + QByteArray(32, 'x').toBase64() + "\","
                               "\"dmxConfig\":[46,4,25,0],\"show\":\"\"}";
    DeviceMemory memory;
    QString problem;
    QVERIFY2(parseState(earlier, memory, &problem), qPrintable(problem));
    QCOMPARE(memory.key, QByteArray("secret"));
    // Written before hosts paired and before the serial was kept: no pairings, and a serial still to be made.
    QCOMPARE(memory.pairings.count(), 0);
    QVERIFY(memory.pairings.revokedList().isEmpty());
    QCOMPARE(memory.serial, 0u);
    const QByteArray written = serializeState(memory);
    QVERIFY(!written.contains("salt"));
    QVERIFY(!written.contains("stretch"));
}

void VirtualInterfaceTest::pairingsAndSerialAreKept()
{
    DeviceMemory memory = factoryMemory();
    memory.serial = 0xfedcba98;
    memory.pairings.add({QByteArray(16, '\x01'), QByteArray(32, '\x02'), QStringLiteral("ana@desk \u00e9"), 1700000000000, 1700000005000});
    memory.pairings.add({QByteArray(16, '\x03'), QByteArray(32, '\x04'), QString(), 1700000001000, 1700000001000});
    memory.pairings.add({QByteArray(16, '\x05'), QByteArray(32, '\x06'), QStringLiteral("gone"), 1600000000000, 1600000000000});
    memory.pairings.revoke(QByteArray(16, '\x05'));
    const QByteArray written = serializeState(memory);
    QVERIFY2(written.contains("\"id\": \"01010101010101010101010101010101\""), written.constData());
    QVERIFY(written.contains("\"serial\": 4275878552"));
    DeviceMemory loaded;
    QString problem;
    QVERIFY2(parseState(written, loaded, &problem), qPrintable(problem));
    QCOMPARE(loaded.serial, 0xfedcba98u);
    QCOMPARE(loaded.pairings.count(), 2);
    const Pairing* first = loaded.pairings.find(QByteArray(16, '\x01'));
    QVERIFY(first);
    QCOMPARE(first->secret, QByteArray(32, '\x02'));
    QCOMPARE(first->label, QStringLiteral("ana@desk \u00e9"));
    QCOMPARE(first->pairedMs, 1700000000000);
    QCOMPARE(first->lastUsedMs, 1700000005000);
    QVERIFY(loaded.pairings.find(QByteArray(16, '\x03')));
    QVERIFY(!loaded.pairings.find(QByteArray(16, '\x05')));
    const RevokedPairing* revoked = loaded.pairings.findRevoked(QByteArray(16, '\x05'));
    QVERIFY(revoked);
    QCOMPARE(revoked->secret, QByteArray(32, '\x06'));
    QCOMPARE(serializeState(loaded), written);
}

void VirtualInterfaceTest::viewSaysTheKeysRealState_data()
{
    QTest::addColumn<bool>("keyEmpty");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("text");
    QTest::newRow("set, on the network") << false << true << "key: set";
    QTest::newRow("set, loopback or no Ethernet") << false << false << "key: set";
    QTest::newRow("empty, on the network") << true << true << "key: EMPTY - anyone on this network can open it and set a key";
    QTest::newRow("empty, loopback or no Ethernet") << true << false << "key: empty, local only";
}

void VirtualInterfaceTest::viewSaysTheKeysRealState()
{
    QFETCH(bool, keyEmpty);
    QFETCH(bool, reachable);
    QFETCH(QString, text);
    QCOMPARE(keyStateText(keyEmpty, reachable), text);
}

void VirtualInterfaceTest::damagedStatesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray valid = serializeState(factoryMemory());
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << valid.left(valid.size() - 10);
    QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n", 6);
    QTest::newRow("an array") << QByteArray("[1, 2]");
    QTest::newRow("other format") << QByteArray(valid).replace("\"format\": 1", "\"format\": 2");
    QTest::newRow("timing out of range") << QByteArray("{\"format\":1,\"key\":\"\",\"dmxConfig\":[1,2,3,256],\"show\":\"\"}");
    QTest::newRow("three timings") << QByteArray("{\"format\":1,\"key\":\"\",\"dmxConfig\":[1,2,3],\"show\":\"\"}");
    QTest::newRow("key not base64") << QByteArray("{\"format\":1,\"key\":\"!!\",\"dmxConfig\":[1,2,3,4],\"show\":\"\"}");
    QTest::newRow("key too long") << QByteArray("{\"format\":1,\"key\":\"" + QByteArray(257, 'k').toBase64() + "\",\"dmxConfig\":[1,2,3,4],\"show\":\"\"}");
    QTest::newRow("show does not check") << QByteArray("{\"format\":1,\"key\":\"\",\"dmxConfig\":[1,2,3,4],\"show\":\"T1NIVw==\"}");
    QTest::newRow("missing show") << QByteArray("{\"format\":1,\"key\":\"\",\"dmxConfig\":[1,2,3,4]}");
    QTest::newRow("negative guess debt") << QByteArray("{\"format\":1,\"key\":\"\",\"dmxConfig\":[1,2,3,4],\"show\":\"\",\"wrongKeyDebtMs\":-1}");
    QTest::newRow("guess debt not a number") << QByteArray("{\"format\":1,\"key\":\"\",\"dmxConfig\":[1,2,3,4],\"show\":\"\",\"wrongKeyDebtMs\":\"x\"}");
    const QByteArray head = "{\"format\":1,\"key\":\"\",\"dmxConfig\":[1,2,3,4],\"show\":\"\",";
    const QByteArray secret = QByteArray(32, 's').toBase64();
    const auto pairing = [&](const QByteArray& id, const QByteArray& secretText, const QByteArray& rest = ",\"label\":\"\",\"pairedMs\":1,\"lastUsedMs\":1") {
        return head + "\"pairings\":[{\"id\":\"" + id + "\",\"secret\":\"" + secretText + "\"" + rest + "}]}";
    };
    QTest::newRow("serial 0") << head + "\"serial\":0}";
    QTest::newRow("serial beyond 32 bits") << head + "\"serial\":4294967296}";
    QTest::newRow("serial not whole") << head + "\"serial\":1.5}";
    QTest::newRow("pairings not a list") << head + "\"pairings\":{}}";
    QTest::newRow("credential id short") << pairing(QByteArray(30, 'a'), secret);
    QTest::newRow("credential id not hex") << pairing(QByteArray(32, 'g'), secret);
    QTest::newRow("credential secret short") << pairing(QByteArray(32, 'a'), QByteArray(31, 's').toBase64());
    QTest::newRow("pairing without its times") << pairing(QByteArray(32, 'a'), secret, ",\"label\":\"\"");
    QTest::newRow("label too long") << pairing(QByteArray(32, 'a'), secret, ",\"label\":\"" + QByteArray(65, 'l') + "\",\"pairedMs\":1,\"lastUsedMs\":1");
    QTest::newRow("revoked secret missing") << head + "\"revokedPairings\":[{\"id\":\"" + QByteArray(32, 'a') + "\"}]}";
}

void VirtualInterfaceTest::damagedStatesAreRefused()
{
    QFETCH(QByteArray, bytes);
    DeviceMemory memory;
    memory.key = "left over";
    QString problem;
    QVERIFY(!parseState(bytes, memory, &problem));
    QVERIFY(!problem.isEmpty());
    QCOMPARE(memory.key, QByteArray());
    QCOMPARE(int(memory.dmxConfig.breakTime), int(factoryMemory().dmxConfig.breakTime));
}

void VirtualInterfaceTest::damagedFileIsKeptAside()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("state"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"format\":1,\"key\":\"a2V5\"");
    file.close();

    const StateLoad loaded = loadState(path);
    QCOMPARE(loaded.outcome, StateLoad::Damaged);
    QCOMPARE(loaded.memory.key, QByteArray());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(loaded.keptAs.startsWith(path + QStringLiteral(".damaged-")));
    QFile kept(loaded.keptAs);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{\"format\":1,\"key\":\"a2V5\""));
}

void VirtualInterfaceTest::onlyARegularReadableFileIsAState_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("outcome");
    QTest::newRow("a FIFO: would block start-up") << "fifo" << int(StateLoad::Unreadable);
    QTest::newRow("a device that never ends") << "/dev/zero" << int(StateLoad::Unreadable);
    QTest::newRow("a directory") << "directory" << int(StateLoad::Unreadable);
    QTest::newRow("larger than any state: damaged, kept aside") << "huge" << int(StateLoad::Damaged);
    QTest::newRow("a symbolic link to a state: not followed") << "symlink" << int(StateLoad::Unreadable);
}

void VirtualInterfaceTest::onlyARegularReadableFileIsAState()
{
    QFETCH(QString, kind);
    QFETCH(int, outcome);
    QTemporaryDir directory;
    QString path = directory.filePath(QStringLiteral("state"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("huge")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(5 * 1024 * 1024));
    } else if (kind == QLatin1String("symlink")) {
        const QString real = directory.filePath(QStringLiteral("real-state"));
        QVERIFY(saveState(real, factoryMemory()));
        QVERIFY(QFile::link(real, path));
    } else {
        path = kind;
    }
    const StateLoad loaded = loadState(path);
    QCOMPARE(int(loaded.outcome), outcome);
    QVERIFY(!loaded.problem.isEmpty());
    if (kind == QLatin1String("huge"))
        QVERIFY2(loaded.problem.startsWith(QLatin1String("too large")), qPrintable(loaded.problem));
    if (kind == QLatin1String("symlink"))
        QVERIFY2(loaded.problem.contains(QLatin1String("symbolic link")), qPrintable(loaded.problem));
    // An unreadable file is left as it was; only a damaged one moves aside.
    QCOMPARE(QFileInfo::exists(path), outcome == StateLoad::Unreadable);
}

void VirtualInterfaceTest::saveFailsWhereNoFileCanBe()
{
    // Even as root: the state's folder is a regular file.
    QTemporaryDir directory;
    QFile blocker(directory.filePath(QStringLiteral("folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    QVERIFY(!saveState(directory.filePath(QStringLiteral("folder/state")), factoryMemory(), &error));
    QVERIFY(!error.isEmpty());
}

// A link planted where the state goes, in a directory others may write: saving refuses, and the file it points to
// keeps what it had.
void VirtualInterfaceTest::plantedLinkIsNeverWrittenThrough()
{
    QTemporaryDir directory;
    const QString victim = directory.filePath(QStringLiteral("victim"));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    const QString state = directory.filePath(QStringLiteral("state"));
    QVERIFY(QFile::link(victim, state));
    QString error;
    QVERIFY(!saveState(state, factoryMemory(), &error));
    QVERIFY2(error.contains(QLatin1String("symbolic link")), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
    QVERIFY(QFileInfo(state).isSymLink());
}

void VirtualInterfaceTest::failedSaveKeepsTheOldFile()
{
    if (::geteuid() == 0)
        QSKIP("root writes into read-only directories; the failure cannot be made here");
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("state"));
    DeviceMemory first = factoryMemory();
    first.key = "first";
    QVERIFY(saveState(path, first));
    QFile::setPermissions(directory.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    DeviceMemory second = factoryMemory();
    second.key = "second";
    QVERIFY(!saveState(path, second));
    QFile::setPermissions(directory.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(loadState(path).memory.key, QByteArray("first"));
}

void VirtualInterfaceTest::artDmxPacketBytes()
{
    QByteArray levels(512, '\0');
    levels[0] = char(0xff);
    levels[511] = char(0x80);
    const QByteArray packet = artnet::dmxPacket(7, 0x0123, levels);
    QCOMPARE(packet.size(), 18 + 512);
    QCOMPARE(packet.left(18), QByteArray::fromHex("4172742d4e657400" "0050" "000e" "07" "00" "23" "01" "0200"));
    QCOMPARE(packet.mid(18), levels);
    // Physical: the node's port the universe comes from.
    QCOMPARE(artnet::dmxPacket(7, 1, levels, 1).mid(12, 4), QByteArray::fromHex("07" "01" "0100"));
    // An odd count is padded to an even one.
    QCOMPARE(artnet::dmxPacket(1, 0, QByteArray(3, '\x01')).mid(16), QByteArray::fromHex("0004" "01010100"));
    QCOMPARE(int(artnet::nextSequence(255)), 1);
    QCOMPARE(int(artnet::nextSequence(0)), 1);
    QCOMPARE(int(artnet::nextSequence(1)), 2);
}

void VirtualInterfaceTest::artPollReplyBytes()
{
    QVERIFY(artnet::isPoll(QByteArray("Art-Net\0\x00\x20\x00\x0e\x00\x00", 14)));
    QVERIFY(!artnet::isPoll(QByteArray("Art-Net\0\x00\x20\x00\x0d\x00\x00", 14))); // protocol 13
    QVERIFY(!artnet::isPoll(QByteArray("Art-Net\0\x00\x50\x00\x0e\x00\x00", 14))); // ArtDmx

    artnet::NodeInfo node;
    node.ip = 0x0a010002;
    node.mac = {0x02, 0x42, 0xac, 0x11, 0x00, 0x07};
    node.firmwareMajor = 1;
    node.firmwareMinor = 2;
    node.shortName = QStringLiteral("Orvelan VI");
    node.longName = QStringLiteral("Orvelan virtual interface");
    node.universesSent = {true, true};
    const QByteArray reply = artnet::pollReplyPacket(node);
    QCOMPARE(reply.size(), 239);
    QCOMPARE(reply.left(16), QByteArray::fromHex("4172742d4e6574000021" "0a010002" "3619"));
    QCOMPARE(reply.mid(16, 2), QByteArray::fromHex("0102"));
    QCOMPARE(reply.mid(26, 11), QByteArray("Orvelan VI\0", 11));
    QCOMPARE(reply.mid(172, 2), QByteArray::fromHex("0002"));
    // The node is the source of its universes: two ports that input DMX512 onto Art-Net, with data, as
    // port-addresses 0 and 1; no output port.
    QCOMPARE(reply.mid(174, 4), QByteArray::fromHex("40400000")); // PortTypes
    QCOMPARE(reply.mid(178, 4), QByteArray::fromHex("80800000")); // GoodInput
    QCOMPARE(reply.mid(182, 4), QByteArray::fromHex("00000000")); // GoodOutputA
    QCOMPARE(reply.mid(186, 4), QByteArray::fromHex("00010000")); // SwIn
    QCOMPARE(reply.mid(190, 4), QByteArray::fromHex("00000000")); // SwOut
    // Style, MAC (high byte first), BindIp (its own address: it is its root device), BindIndex, Status2.
    QCOMPARE(reply.mid(200, 13), QByteArray::fromHex("00" "0242ac110007" "0a010002" "01" "08"));
}

void VirtualInterfaceTest::artPollReplyPorts_data()
{
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::addColumn<QByteArray>("ports"); // NumPorts, PortTypes, GoodInput, GoodOutputA, SwIn, SwOut
    QTest::newRow("DMX 1 out") << true << false
        << QByteArray::fromHex("0001" "40000000" "80000000" "00000000" "00000000" "00000000");
    QTest::newRow("both out") << true << true
        << QByteArray::fromHex("0002" "40400000" "80800000" "00000000" "00010000" "00000000");
    QTest::newRow("universe 2 alone") << false << true
        << QByteArray::fromHex("0001" "40000000" "80000000" "00000000" "01000000" "00000000");
    QTest::newRow("nothing out") << false << false
        << QByteArray::fromHex("0000" "00000000" "00000000" "00000000" "00000000" "00000000");
}

// Only the universes that go out are ports: a console must not list a port-address that carries nothing.
void VirtualInterfaceTest::artPollReplyPorts()
{
    QFETCH(bool, first);
    QFETCH(bool, second);
    QFETCH(QByteArray, ports);
    artnet::NodeInfo node;
    node.universesSent = {first, second};
    QCOMPARE(artnet::pollReplyPacket(node).mid(172, 22), ports);
}

void VirtualInterfaceTest::sacnPacketBytes()
{
    sacn::DataPacket packet;
    packet.cid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    packet.sourceName = QStringLiteral("Orvelan");
    packet.priority = 150;
    packet.sequence = 9;
    packet.universe = 0x0102;
    packet.levels = QByteArray(512, '\0');
    packet.levels[0] = char(0xab);
    packet.levels[511] = char(0xcd);
    const QByteArray bytes = sacn::dataPacket(packet);
    QCOMPARE(bytes.size(), 638);
    // Root layer: preamble, post-amble, "ASC-E1.17", flags and length 622, VECTOR_ROOT_E131_DATA, the CID.
    QCOMPARE(bytes.left(38), QByteArray::fromHex("00100000" "4153432d45312e3137000000" "726e" "00000004"
                                                 "00112233445566778899aabbccddeeff"));
    // Framing layer: flags and length 600, VECTOR_E131_DATA_PACKET, the source name, then priority, sync, sequence,
    // options, universe.
    QCOMPARE(bytes.mid(38, 6), QByteArray::fromHex("725800000002"));
    QCOMPARE(bytes.mid(44, 8), QByteArray("Orvelan\0", 8));
    QCOMPARE(bytes.mid(108, 7), QByteArray::fromHex("96" "0000" "09" "00" "0102"));
    // DMP layer: flags and length 523, SET_PROPERTY, 0xa1, first address 0, increment 1, 513 values, start code 0.
    QCOMPARE(bytes.mid(115, 11), QByteArray::fromHex("720b" "02" "a1" "0000" "0001" "0201" "00"));
    QCOMPARE(quint8(bytes.at(126)), quint8(0xab));
    QCOMPARE(quint8(bytes.at(637)), quint8(0xcd));
    QCOMPARE(sacn::multicastGroup(0x0102).toString(), QStringLiteral("239.255.1.2"));

    sacn::DataPacket parsed;
    QVERIFY(sacn::parseDataPacket(bytes, parsed));
    QCOMPARE(parsed.universe, quint16(0x0102));
    QCOMPARE(parsed.sourceName, QStringLiteral("Orvelan"));
    QCOMPARE(parsed.levels, packet.levels);
    QVERIFY(!sacn::parseDataPacket(bytes.left(120), parsed));
}

void VirtualInterfaceTest::usbProMessages_data()
{
    QTest::addColumn<int>("breakTime");
    QTest::addColumn<int>("mabTime");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QByteArray>("expected");
    // 184 us is 17.2 widget units of 10.67 us (18), 16 us is 1.5 (2), 25 ms is 40 a second.
    QTest::newRow("factory timings") << 46 << 4 << 25 << 0 << QByteArray::fromHex("7e0405000000120228e7");
    // 92 us is 8.6 units (9), 12 us is 1.1 (2); 100 ms is 10 a second.
    QTest::newRow("DMX512-A minimums") << 23 << 3 << 100 << 0 << QByteArray::fromHex("7e040500000009020ae7");
    // 8 us of mark is below one unit: the widget's shortest, 1.
    QTest::newRow("mark shorter than a unit") << 23 << 2 << 100 << 0 << QByteArray::fromHex("7e040500000009010ae7");
    // 1020 us is 95.6 units (96), within the widget's 127; a 1 ms period is faster than its 40 a second.
    QTest::newRow("long timings, short period") << 255 << 255 << 1 << 0 << QByteArray::fromHex("7e0405000000606028e7");
    // The line runs at period plus delay: 200 ms, 5 a second.
    QTest::newRow("period and delay") << 46 << 4 << 100 << 100 << QByteArray::fromHex("7e0405000000120205e7");
    // Slower than one a second: the widget's slowest.
    QTest::newRow("slower than the widget") << 46 << 4 << 255 << 255 << QByteArray::fromHex("7e0405000000120201e7");
}

void VirtualInterfaceTest::usbProMessages()
{
    QFETCH(int, breakTime);
    QFETCH(int, mabTime);
    QFETCH(int, period);
    QFETCH(int, delay);
    QFETCH(QByteArray, expected);
    QCOMPARE(usbpro::parametersMessage(lxDmxConfig{quint8(breakTime), quint8(mabTime), quint8(period), quint8(delay)}), expected);
    const QByteArray dmx = usbpro::dmxMessage(QByteArray::fromHex("0102"));
    QCOMPARE(dmx, QByteArray::fromHex("7e060300000102e7"));
    // The question for the widget's timing, and its answer (firmware 1.4, then the timing) read back against label 4.
    QCOMPARE(usbpro::parametersRequest(), QByteArray::fromHex("7e030200" "0000" "e7"));
    QVERIFY(usbpro::reportsParameters(QByteArray::fromHex("0401") + expected.mid(6, 3), expected));
    QVERIFY(!usbpro::reportsParameters(QByteArray::fromHex("0401" "7f7f01"), expected));
    QVERIFY(!usbpro::reportsParameters(QByteArray::fromHex("0401") + expected.mid(6, 2), expected)); // cut short
}

// The widget's answers are taken whole off a byte stream: what precedes a start byte, and a start byte that begins
// no whole message, are passed over; a message not yet whole waits for its rest.
void VirtualInterfaceTest::usbProMessagesAreTakenWhole()
{
    QByteArray stream = QByteArray::fromHex("0102" "7e0301" "7e03050004010902" "28e7" "7e0302");
    quint8 label = 0;
    QByteArray data;
    QVERIFY(usbpro::takeMessage(stream, label, data));
    QCOMPARE(int(label), 3);
    QCOMPARE(data, QByteArray::fromHex("0401090228"));
    QVERIFY(!usbpro::takeMessage(stream, label, data));
    QCOMPARE(stream, QByteArray::fromHex("7e0302"));
    stream += QByteArray::fromHex("00aabbe7");
    QVERIFY(usbpro::takeMessage(stream, label, data));
    QCOMPARE(data, QByteArray::fromHex("aabb"));
    QVERIFY(stream.isEmpty());
}

// Whatever valid timings the interface holds, the widget's line is never shorter: DMX512-A's break of 92 us and mark
// after break of 12 us included.
void VirtualInterfaceTest::usbProTimingsNeverRunShort_data()
{
    QTest::addColumn<int>("breakTime");
    QTest::addColumn<int>("mabTime");
    for (int breakTime : {23, 24, 27, 46, 100, 255})
        for (int mabTime : {3, 4, 5, 8, 31, 255})
            QTest::addRow("break %d us, mark %d us", breakTime * 4, mabTime * 4) << breakTime << mabTime;
}

void VirtualInterfaceTest::usbProTimingsNeverRunShort()
{
    QFETCH(int, breakTime);
    QFETCH(int, mabTime);
    const QByteArray message = usbpro::parametersMessage(lxDmxConfig{quint8(breakTime), quint8(mabTime), 25, 0});
    const double widgetBreakUs = quint8(message.at(6)) * 10.67;
    const double widgetMabUs = quint8(message.at(7)) * 10.67;
    QVERIFY2(widgetBreakUs >= breakTime * 4 && widgetBreakUs >= 92, qPrintable(QString::number(widgetBreakUs)));
    QVERIFY2(widgetMabUs >= mabTime * 4 && widgetMabUs >= 12, qPrintable(QString::number(widgetMabUs)));
    // Rounded up by less than one unit.
    QVERIFY(widgetBreakUs - breakTime * 4 < 10.67 || quint8(message.at(6)) == 9);
    QVERIFY(widgetMabUs - mabTime * 4 < 10.67);
}

namespace {

// Splits what a widget read into its messages, strictly: the stream must be whole messages from its first byte.
// Returns false at the first byte that is not where a message should be.
bool widgetMessages(const QByteArray& stream, QList<QPair<int, QByteArray>>& messages)
{
    int at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 5 || quint8(stream.at(at)) != usbpro::startByte)
            return false;
        const int length = quint8(stream.at(at + 2)) | (quint8(stream.at(at + 3)) << 8);
        if (stream.size() - at < 5 + length || quint8(stream.at(at + 4 + length)) != usbpro::endByte)
            return false;
        messages.append({quint8(stream.at(at + 1)), stream.mid(at + 4, length)});
        at += 5 + length;
    }
    return true;
}

// Everything the terminal passes on (it does so from a kernel worker, not at once): until 100 ms pass with nothing.
QByteArray readAll(int descriptor)
{
    QByteArray all;
    char chunk[4096];
    pollfd readable{descriptor, POLLIN, 0};
    for (int reads = 0; reads < 10000 && ::poll(&readable, 1, 100) > 0; ++reads) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got <= 0)
            break;
        all.append(chunk, int(got));
    }
    return all;
}

} // namespace

// A widget on a pseudo-terminal whose reader falls behind until the port is full: the port takes frames in part or
// not at all. What the widget reads stays whole messages, the timings first, and timings changed while the port is
// full reach it before the next frame.
void VirtualInterfaceTest::usbProStreamStaysFramedWhenThePortIsFull()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    UsbProOutput output(slave);
    output.timingsChanged({46, 4, 25, 0});
    QVERIFY(output.isOpen());
    UniverseLevels levels{};
    levels[0] = 33;
    // Far more than a pseudo-terminal holds (a few KiB): it fills, and refuses the rest in part or whole.
    for (int frame = 0; frame < 200; ++frame)
        output.send(0, levels);
    output.timingsChanged({100, 10, 25, 0});
    QByteArray stream = readAll(master);
    for (int frame = 0; frame < 3; ++frame) {
        output.send(0, levels);
        stream += readAll(master);
    }
    ::close(master);

    QList<QPair<int, QByteArray>> messages;
    QVERIFY2(widgetMessages(stream, messages), "a message cut short, or bytes between messages");
    QVERIFY(messages.size() > 5);
    QCOMPARE(messages.first(), qMakePair(int(usbpro::labelSetParameters), QByteArray::fromHex("0000120228")));
    // The new timings once, after frames that filled the port and before the frames that follow.
    const auto newTimings = qMakePair(int(usbpro::labelSetParameters), QByteArray::fromHex("0000260428"));
    QCOMPARE(messages.count(newTimings), 1);
    const int changed = int(messages.indexOf(newTimings));
    QVERIFY(changed > 1);
    QCOMPARE(messages.size() - changed - 1, 3);
    for (int k = 1; k < messages.size(); ++k) {
        if (k == changed)
            continue;
        QCOMPARE(messages.at(k).first, int(usbpro::labelSendDmx));
        QCOMPARE(messages.at(k).second.size(), 513);
        QCOMPARE(int(messages.at(k).second.at(1)), 33);
    }
}

void VirtualInterfaceTest::sacnUniverseDiscoveryBytes()
{
    const QByteArray cid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray bytes = sacn::universeDiscoveryPacket(cid, QStringLiteral("Orvelan"), 0, 0, {7, 1});
    QCOMPARE(bytes.size(), 124);
    // Root layer: flags and length 108, VECTOR_ROOT_E131_EXTENDED.
    QCOMPARE(bytes.left(38), QByteArray::fromHex("00100000" "4153432d45312e3137000000" "706c" "00000008"
                                                 "00112233445566778899aabbccddeeff"));
    // Framing layer: flags and length 86, VECTOR_E131_EXTENDED_DISCOVERY, the source name, 4 reserved bytes.
    QCOMPARE(bytes.mid(38, 6), QByteArray::fromHex("705600000002"));
    QCOMPARE(bytes.mid(44, 8), QByteArray("Orvelan\0", 8));
    QCOMPARE(bytes.mid(108, 4), QByteArray::fromHex("00000000"));
    // Universe discovery layer: flags and length 12, VECTOR_UNIVERSE_DISCOVERY_UNIVERSE_LIST, page 0 of 0, the
    // universes sorted.
    QCOMPARE(bytes.mid(112), QByteArray::fromHex("700c" "00000001" "00" "00" "0001" "0007"));
    QCOMPARE(sacn::multicastGroup(sacn::discoveryUniverse).toString(), QStringLiteral("239.255.250.214"));

    QList<quint16> universes;
    QVERIFY(sacn::parseUniverseDiscoveryPacket(bytes, universes));
    QCOMPARE(universes, (QList<quint16>{1, 7}));
    QVERIFY(!sacn::parseUniverseDiscoveryPacket(bytes.left(123), universes));
    sacn::DataPacket data;
    QVERIFY(!sacn::parseDataPacket(bytes, data));
}

namespace {

// What an sACN receiver got within waitMs, or until done says it has enough: data packets (universe, options) and
// the universe lists of discovery packets.
struct SacnSeen
{
    QList<QPair<int, int>> data;
    QList<QList<quint16>> discovered;
};

SacnSeen sacnReceived(QUdpSocket& receiver, const std::function<bool(const SacnSeen&)>& done, int waitMs = 2000)
{
    SacnSeen seen;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < waitMs && !done(seen)) {
        QTest::qWait(10);
        while (receiver.hasPendingDatagrams()) {
            const QByteArray bytes = receiver.receiveDatagram().data();
            sacn::DataPacket packet;
            QList<quint16> universes;
            if (sacn::parseDataPacket(bytes, packet))
                seen.data.append({packet.universe, packet.options});
            else if (sacn::parseUniverseDiscoveryPacket(bytes, universes))
                seen.discovered.append(universes);
        }
    }
    return seen;
}

} // namespace

// Universe discovery lists the universes that go out, and one that stops going out is ended as at a stop, so that
// receivers let it go at once.
void VirtualInterfaceTest::sacnFollowsWhatGoesOut()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    SacnOutput output(QByteArray(16, '\x01'), QStringLiteral("Orvelan"), 100, {7, 8}, QHostAddress(QHostAddress::LocalHost),
                      receiver.localPort(), QHostAddress(QHostAddress::AnyIPv4));
    output.sentUniversesChanged({true, true});
    const UniverseLevels levels{};
    output.send(0, levels);
    output.send(1, levels);
    SacnSeen seen = sacnReceived(receiver, [](const SacnSeen& got) { return !got.discovered.isEmpty(); });
    QCOMPARE(seen.discovered, (QList<QList<quint16>>{{7, 8}}));
    QCOMPARE(seen.data, (QList<QPair<int, int>>{{7, 0}, {8, 0}}));

    output.sentUniversesChanged({true, false});
    output.send(0, levels);
    seen = sacnReceived(receiver, [](const SacnSeen& got) { return !got.discovered.isEmpty(); });
    QCOMPARE(seen.discovered, (QList<QList<quint16>>{{7}}));
    const int terminated = sacn::streamTerminated;
    QCOMPARE(seen.data, (QList<QPair<int, int>>{{8, terminated}, {8, terminated}, {8, terminated}, {7, 0}}));
}

namespace {

QList<LocalNetwork> exampleNetworks()
{
    return {{QHostAddress("127.0.0.1"), 8, {}},
            {QHostAddress("10.1.0.1"), 24, QHostAddress("10.1.0.255")},
            {QHostAddress("10.1.0.2"), 24, QHostAddress("10.1.0.255")},
            {QHostAddress("192.168.7.20"), 16, QHostAddress("192.168.255.255")}};
}

} // namespace

void VirtualInterfaceTest::broadcastAddressesToHear_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("everywhere") << "0.0.0.0" << QStringList{"10.1.0.255", "192.168.255.255", "255.255.255.255"};
    QTest::newRow("one address") << "10.1.0.2" << QStringList{"10.1.0.255"};
    QTest::newRow("loopback has none") << "127.0.0.1" << QStringList{};
    QTest::newRow("not this machine's") << "10.9.9.9" << QStringList{};
}

void VirtualInterfaceTest::broadcastAddressesToHear()
{
    QFETCH(QString, listen);
    QFETCH(QStringList, expected);
    QStringList addresses;
    for (const QHostAddress& address : broadcastAddresses(QHostAddress(listen), exampleNetworks()))
        addresses.append(address.toString());
    QCOMPARE(addresses, expected);
}

void VirtualInterfaceTest::addressFacingAPeer_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a neighbour") << "10.1.0.77" << "10.1.0.1";
    QTest::newRow("a neighbour on a wide network") << "192.168.1.5" << "192.168.7.20";
    QTest::newRow("loopback") << "127.0.0.5" << "127.0.0.1";
    QTest::newRow("a stranger beyond a router") << "8.8.8.8" << "";
    QTest::newRow("a broadcast source") << "10.1.0.255" << "";
    QTest::newRow("the limited broadcast") << "255.255.255.255" << "";
    QTest::newRow("a multicast source") << "239.255.0.1" << "";
}

void VirtualInterfaceTest::addressFacingAPeer()
{
    QFETCH(QString, peer);
    QFETCH(QString, expected);
    const QList<LocalNetwork> networks = exampleNetworks();
    const LocalNetwork* facing = networkFacing(QHostAddress(peer), networks);
    QCOMPARE(facing ? facing->ip.toString() : QString(), expected);
}

void VirtualInterfaceTest::replyBudgetBoundsEachSenderAndAll()
{
    ReplyBudget budget(3, 10, 4);
    const quint32 first = 0x0a010001;
    // Three a second to one sender, then none until the next second.
    for (int k = 0; k < 3; ++k)
        QVERIFY(budget.allow(first, 100 + k));
    QVERIFY(!budget.allow(first, 200));
    QVERIFY(!budget.allow(first, 1099));
    QVERIFY(budget.allow(first, 1100));

    // Senders that rotate get no more than the budget in all.
    ReplyBudget all(3, 10, 4);
    int answered = 0;
    for (quint32 sender = 1; sender <= 100; ++sender)
        answered += all.allow(sender, 5000 + qint64(sender)) ? 1 : 0;
    QCOMPARE(answered, 10);
    // The next second, a sender pushed out of memory starts afresh; the budget does too.
    QVERIFY(all.allow(1, 6200));
}

void VirtualInterfaceTest::artDmxParse_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("portAddress");

    const QByteArray good = artnet::dmxPacket(3, 0x7fff, QByteArray(512, '\x11'));
    QTest::newRow("valid") << good << true << 0x7fff;
    QTest::newRow("truncated data") << good.left(100) << false << 0;
    QTest::newRow("header only") << good.left(17) << false << 0;
    QTest::newRow("other opcode") << QByteArray(good).replace(8, 2, QByteArray::fromHex("0020")) << false << 0;
    QTest::newRow("not Art-Net") << QByteArray(good).replace(0, 3, "ART") << false << 0;
    QTest::newRow("length above 512") << QByteArray(good).replace(16, 2, QByteArray::fromHex("0202")) + "xx" << false << 0;
}

void VirtualInterfaceTest::artDmxParse()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, valid);
    QFETCH(int, portAddress);
    quint16 parsedAddress = 0;
    QByteArray levels;
    QCOMPARE(artnet::parseDmx(packet, parsedAddress, levels), valid);
    if (valid) {
        QCOMPARE(int(parsedAddress), portAddress);
        QCOMPARE(levels, QByteArray(512, '\x11'));
    }
}

// Two universes through one output: each keeps its own Art-Net sequence, as receivers count them per universe.
void VirtualInterfaceTest::artNetNumbersEachUniverseOnItsOwn()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ArtNetOutput output(QHostAddress(QHostAddress::LocalHost), receiver.localPort(), artnet::NodeInfo{},
                        QHostAddress(QHostAddress::LocalHost), {});
    // Each packet carries the levels of its own send, though only they and the number change between packets.
    UniverseLevels levels{};
    quint8 level = 10;
    for (int universe : {0, 1, 0, 1, 0}) {
        levels[0] = level++;
        levels[511] = level;
        output.send(universe, levels);
    }
    QList<QPair<int, int>> seen; // port-address, sequence
    QByteArray firstAndLast;
    for (int wait = 0; wait < 100 && seen.size() < 5; ++wait) {
        if (!receiver.hasPendingDatagrams())
            QTest::qWait(10);
        while (receiver.hasPendingDatagrams()) {
            const QByteArray packet = receiver.receiveDatagram().data();
            quint16 portAddress = 0;
            QByteArray received;
            quint8 sequence = 0;
            QVERIFY(artnet::parseDmx(packet, portAddress, received, &sequence));
            QCOMPARE(int(packet.at(13)), int(portAddress)); // Physical: the port of its universe
            seen.append({portAddress, sequence});
            QCOMPARE(received.size(), 512);
            firstAndLast += received.at(0);
            firstAndLast += received.at(511);
        }
    }
    const QList<QPair<int, int>> expected{{0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}};
    QCOMPARE(seen, expected);
    QCOMPARE(firstAndLast, QByteArray::fromHex("0a0b0b0c0c0d0d0e0e0f"));
}

// What waits is read in batches, each datagram answered or counted as malformed, and a read takes at most 64 so that
// a flood cannot hold its reader: the next read takes the rest, and a read of an empty socket takes nothing.
void VirtualInterfaceTest::datagramsAreReadInBatches()
{
    DeviceCore core({}, factoryMemory());
    DeviceServer server(core);
    // Every Discover answered: strangers' share is not under test here.
    server.setStrangerLimits({1000, 1000, 1000, 1000});
    QVERIFY(server.listenUdp(QHostAddress(QHostAddress::LocalHost), 0));
    server.stopWatchingDatagrams();
    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QHostAddress interface(QHostAddress::LocalHost);
    QByteArray damaged = protocol::encode(protocol::Discover, 0, 1);
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 1);
    host.writeDatagram(damaged, interface, server.udpPort());
    // Longer than any message: cut at one byte more, and refused for its length.
    host.writeDatagram(protocol::encode(protocol::Discover, 0, 2) + QByteArray(protocol::maxMessage, 'x'), interface, server.udpPort());
    for (quint32 sequence = 3; sequence < 73; ++sequence)
        host.writeDatagram(protocol::encode(protocol::Discover, 0, sequence), interface, server.udpPort());
    const int descriptor = server.datagramDescriptors().first();
    QCOMPARE(server.readDatagrams(descriptor), 64);
    QCOMPARE(server.readDatagrams(descriptor), 8);
    QCOMPARE(server.readDatagrams(descriptor), 0);
    QCOMPARE(server.malformedInput(), quint64(2));
    QList<quint32> answered;
    for (int waited = 0; waited < 2000 && answered.size() < 70; waited += 10) {
        if (!host.hasPendingDatagrams())
            QTest::qWait(10);
        while (host.hasPendingDatagrams()) {
            protocol::Message reply;
            QCOMPARE(protocol::decode(host.receiveDatagram().data(), reply), protocol::DecodeResult::Ok);
            answered.append(reply.sequence);
        }
    }
    QCOMPARE(answered.size(), 70);
    QCOMPARE(answered.first(), 3u);
    QCOMPARE(answered.last(), 72u);
}

// A paired host's Hello and Open are told apart before the strangers' share and served outside it: they are answered
// while strangers have spent it, and a Hello that only looks paired (a wrong tag) is a stranger's.
void VirtualInterfaceTest::pairedHostIsServedOutsideTheStrangersShare()
{
    DeviceMemory memory = factoryMemory();
    const protocol::crypto::Credential credential{protocol::crypto::randomBytes(16), protocol::crypto::randomBytes(32)};
    memory.pairings.add({credential.id, credential.secret, QStringLiteral("host"), 1, 1});
    DeviceCore core({}, memory);
    DeviceServer server(core);
    server.setClock([] { return qint64(1000); });
    server.setStrangerLimits({2, 1});
    QVERIFY(server.listenUdp(QHostAddress(QHostAddress::LocalHost), 0));
    server.stopWatchingDatagrams();
    const int descriptor = server.datagramDescriptors().first();
    const QHostAddress interface(QHostAddress::LocalHost);
    QUdpSocket stranger;
    QUdpSocket host;
    QVERIFY(stranger.bind(interface, 0) && host.bind(interface, 0));
    const auto answers = [](QUdpSocket& socket, int expected) {
        QList<protocol::Message> replies;
        for (int waited = 0; waited < 2000 && replies.size() < expected; waited += 10) {
            if (!socket.hasPendingDatagrams())
                QTest::qWait(10);
            while (socket.hasPendingDatagrams()) {
                protocol::Message reply;
                if (protocol::decode(socket.receiveDatagram().data(), reply) == protocol::DecodeResult::Ok)
                    replies.append(reply);
            }
        }
        return replies;
    };

    // The share spent: 2 of 6 strangers' Hellos answered, one of them paired in looks only.
    HandHello lookalike = handHello({});
    lookalike.hello.credentialId = credential.id;
    lookalike.hello.tag = QByteArray(32, 't');
    stranger.writeDatagram(protocol::encode(protocol::Hello, 0, 1, protocol::encodeHello(lookalike.hello)), interface, server.udpPort());
    for (quint32 n = 2; n <= 6; ++n)
        stranger.writeDatagram(protocol::encode(protocol::Hello, 0, n, protocol::encodeHello(handHello({}).hello)), interface, server.udpPort());
    QCOMPARE(server.readDatagrams(descriptor), 6);
    const QList<protocol::Message> strangerAnswers = answers(stranger, 2);
    QCOMPARE(strangerAnswers.size(), 2);
    QCOMPARE(int(strangerAnswers.first().type), int(protocol::Error));
    QCOMPARE(int(strangerAnswers.first().payload.at(0)), int(protocol::Unpaired));
    QCOMPARE(server.strangersDropped(), quint64(4));

    // The paired host's Hello and Open are answered all the same, and open.
    HandHello sent = handHello(protocol::handshake::pairedPassword(credential.secret, {}));
    sent.hello.credentialId = credential.id;
    sent.hello.tag = protocol::handshake::helloTag(credential.secret, sent.hello.hostNonce, sent.hello.hostShare);
    host.writeDatagram(protocol::encode(protocol::Hello, 0, 1, protocol::encodeHello(sent.hello)), interface, server.udpPort());
    QCOMPARE(server.readDatagrams(descriptor), 1);
    const QList<protocol::Message> challenge = answers(host, 1);
    QCOMPARE(challenge.size(), 1);
    QCOMPARE(int(challenge.first().type), int(protocol::replyTo(protocol::Hello)));
    protocol::HelloReply reply;
    QVERIFY(protocol::decodeHelloReply(challenge.first().payload, reply));
    const protocol::handshake::Outcome outcome = handOutcome(sent, reply);
    host.writeDatagram(protocol::encode(protocol::Open, 0, 2, protocol::encodeOpen({sent.hello.hostNonce, reply.slot, sent.hello.hostShare,
                                                                                   outcome.hostTag, credential.id})),
                       interface, server.udpPort());
    QCOMPARE(server.readDatagrams(descriptor), 1);
    const QList<protocol::Message> opened = answers(host, 1);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(int(opened.first().type), int(protocol::replyTo(protocol::Open)));
    QVERIFY(core.sessionOpen());
    QCOMPARE(server.strangersDropped(), quint64(4));
    // Its Hello again (a replay) is dropped unanswered, and costs the share nothing.
    host.writeDatagram(protocol::encode(protocol::Hello, 0, 3, protocol::encodeHello(sent.hello)), interface, server.udpPort());
    QCOMPARE(server.readDatagrams(descriptor), 1);
    QVERIFY(answers(host, 1).isEmpty());
    QCOMPARE(core.pairedHellosDropped(), quint64(1));
}

// A host's catch-up burst must not overflow the kernel's buffer before the next read: as much room as the system lets
// a program take, up to 1 MiB (Linux doubles what it is asked for, for its own bookkeeping).
void VirtualInterfaceTest::datagramsHaveRoomForABurst()
{
#ifdef Q_OS_LINUX
    QFile limitFile(QStringLiteral("/proc/sys/net/core/rmem_max"));
    QVERIFY(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    QVERIFY(limit > 0);
    DeviceCore core({}, factoryMemory());
    DeviceServer server(core);
    QVERIFY(server.listenUdp(QHostAddress(QHostAddress::LocalHost), 0));
    int size = 0;
    socklen_t length = sizeof size;
    QCOMPARE(::getsockopt(server.datagramDescriptors().first(), SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
    QCOMPARE(size, 2 * qMin(limit, 1024 * 1024));
#else
    QSKIP("the kernel's buffer sizes are Linux's");
#endif
}

namespace {

// A line thread over one end of a datagram socket pair, on the real clock, whose refresh is due at dueAtUs.
struct LineFixture
{
    // The thread looks again by itself only every minute: a test sees what woke it sooner.
    explicit LineFixture(qint64 longestSleepUs = 60 * 1000000)
    {
        clock.start();
        ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets);
        LineThread::Work work;
        work.nowUs = [this] { return clock.nsecsElapsed() / 1000; };
        work.dueUs = [this] {
            ++looks;
            return dueAtUs;
        };
        work.readDatagrams = [this](int descriptor) {
            char byte;
            while (::recv(descriptor, &byte, 1, 0) == 1)
                ++datagramsRead;
        };
        work.refresh = [this] {
            sched_param parameters{};
            int policy = -1;
            ::pthread_getschedparam(::pthread_self(), &policy, &parameters);
            schedulingPolicy = policy;
            ++refreshes;
            dueAtUs = farAheadUs;
        };
        line = std::make_unique<LineThread>(lock, QList<int>{sockets[0]}, std::move(work), longestSleepUs);
    }
    ~LineFixture()
    {
        line.reset();
        ::close(sockets[0]);
        ::close(sockets[1]);
    }
    void send() { QCOMPARE(::send(sockets[1], "x", 1, 0), ssize_t(1)); }
    void refreshNow()
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        dueAtUs = 0;
        line->rescheduled(0);
    }

    static constexpr qint64 farAheadUs = std::numeric_limits<qint64>::max() / 2;
    QElapsedTimer clock;
    std::recursive_mutex lock;
    int sockets[2] = {-1, -1};
    qint64 dueAtUs = 0;
    std::atomic<int> datagramsRead{0};
    std::atomic<int> refreshes{0};
    std::atomic<int> schedulingPolicy{-1}; // the thread's own, as it refreshes
    std::atomic<int> looks{0}; // how often the thread asked when the refresh is due
    std::unique_ptr<LineThread> line;
};

} // namespace

// A datagram is read as it comes, with no refresh that is not due; a refresh that is due is made.
void VirtualInterfaceTest::lineThreadWakesForDatagramsAndRefreshes()
{
    LineFixture fixture;
    fixture.dueAtUs = LineFixture::farAheadUs;
    QVERIFY(fixture.line->start());
    fixture.send();
    QTRY_COMPARE(fixture.datagramsRead.load(), 1);
    fixture.send();
    QTRY_COMPARE(fixture.datagramsRead.load(), 2);
    QCOMPARE(fixture.refreshes.load(), 0);
    fixture.refreshNow();
    QTRY_COMPARE(fixture.refreshes.load(), 1);
    // A real-time policy where the system grants one, and a reason where it does not.
    QCOMPARE(fixture.schedulingPolicy.load() == SCHED_FIFO, fixture.line->priorityProblem().isEmpty());
    if (!fixture.line->priorityProblem().isEmpty())
        qInfo("the line's thread runs at an ordinary priority here: %s", qPrintable(fixture.line->priorityProblem()));
}

// A refresh brought forward by the event loop (new timings, a host's frame on the USB side) is made when it is due,
// not when the thread would next have looked: here a minute away.
void VirtualInterfaceTest::lineThreadIsWokenForAnEarlierRefresh()
{
    LineFixture fixture;
    fixture.dueAtUs = LineFixture::farAheadUs;
    QVERIFY(fixture.line->start());
    // Asleep until then.
    QTRY_VERIFY(fixture.looks.load() > 0);
    fixture.refreshNow();
    QTRY_COMPARE(fixture.refreshes.load(), 1);
    fixture.line->stop();
    QCOMPARE(fixture.refreshes.load(), 1);
}

QTEST_GUILESS_MAIN(VirtualInterfaceTest)
#include "tst_virtualinterface.moc"
