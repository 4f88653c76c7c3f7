// The virtual interface's parts: its command line, its state file, its packets, its networks and its pace.
#include "outputs/ArtNet.h"
#include "outputs/ArtNetIo.h"
#include "LineThread.h"
#include "LocalNetworks.h"
#include "Options.h"
#include "RefreshSchedule.h"
#include "ReplyBudget.h"
#include "outputs/Sacn.h"
#include "KeyState.h"
#include "StateFile.h"
#include "outputs/UsbPro.h"
#include "core/DeviceCore.h"
#include "core/DeviceServer.h"
#include "protocol/Protocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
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
    void stateRoundTripsAndIsPrivate();
    void stateOfEarlierVersionsLoads();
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
    void sacnPacketBytes();
    void usbProMessages_data();
    void usbProMessages();
    void usbProTimingsNeverRunShort_data();
    void usbProTimingsNeverRunShort();
    void sacnUniverseDiscoveryBytes();
    void broadcastAddressesToHear_data();
    void broadcastAddressesToHear();
    void addressFacingAPeer_data();
    void addressFacingAPeer();
    void replyBudgetBoundsEachSenderAndAll();
    void refreshKeepsAnAbsoluteSchedule_data();
    void refreshKeepsAnAbsoluteSchedule();
    void hostFramesPaceTheLine();
    void datagramsWaitWhilePaused();
    void datagramsHaveRoomForABurst();
    void hostPaceIsJudgedOnSeveralFrames_data();
    void hostPaceIsJudgedOnSeveralFrames();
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
    const QByteArray written = serializeState(memory);
    QVERIFY(!written.contains("salt"));
    QVERIFY(!written.contains("stretch"));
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
    node.firmwareMajor = 1;
    node.firmwareMinor = 2;
    node.shortName = QStringLiteral("Orvelan VI");
    node.longName = QStringLiteral("Orvelan virtual interface");
    node.sourcedUniverses = 2;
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
    QCOMPARE(reply.mid(207, 4), QByteArray::fromHex("0a010002"));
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
    const QHostAddress facing = addressFacing(QHostAddress(peer), exampleNetworks());
    QCOMPARE(facing.isNull() ? QString() : facing.toString(), expected);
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

void VirtualInterfaceTest::refreshKeepsAnAbsoluteSchedule_data()
{
    QTest::addColumn<qint64>("periodUs");
    QTest::addColumn<qint64>("lateUs");   // how late each timer fires
    QTest::addColumn<qint64>("workUs");   // what each refresh costs
    QTest::newRow("on time") << qint64(25000) << qint64(0) << qint64(0);
    QTest::newRow("late timers and slow work") << qint64(25000) << qint64(3000) << qint64(4000);
    QTest::newRow("both nearly a period") << qint64(25000) << qint64(12000) << qint64(12000);
    QTest::newRow("a timer of whole milliseconds") << qint64(22676) << qint64(999) << qint64(100);
    QTest::newRow("period 40") << qint64(40000) << qint64(1000) << qint64(1000);
}

// The refreshes of ten seconds are ten seconds' worth of periods, whatever the timer's lateness and the work cost, as
// long as both fit in a period; only a stall of several periods skips refreshes, and then none are made up in a burst.
void VirtualInterfaceTest::refreshKeepsAnAbsoluteSchedule()
{
    QFETCH(qint64, periodUs);
    QFETCH(qint64, lateUs);
    QFETCH(qint64, workUs);
    RefreshSchedule schedule;
    const qint64 start = 1000000;
    schedule.start(start, periodUs);
    qint64 now = start;
    int refreshes = 0;
    const qint64 end = start + 10 * 1000 * 1000;
    for (int guard = 0; guard < 100000; ++guard) {
        const qint64 due = schedule.dueUs();
        if (due > end)
            break;
        now = std::max(now, due + lateUs);
        ++refreshes;
        now += workUs;
        schedule.refreshed(now);
    }
    QCOMPARE(refreshes, int(10 * 1000 * 1000 / periodUs));

    // A stall of ten periods: the next refresh is due within a period of its end, on the old phase, not ten at once.
    const qint64 stalledUntil = now + 10 * periodUs;
    schedule.refreshed(stalledUntil);
    QVERIFY(schedule.dueUs() > stalledUntil);
    QVERIFY(schedule.dueUs() <= stalledUntil + periodUs);
}

void VirtualInterfaceTest::hostFramesPaceTheLine()
{
    RefreshSchedule schedule;
    schedule.start(0, 25000);
    schedule.refreshed(25000);
    // A host's frame 30 ms after the last output goes at once.
    QVERIFY(schedule.hostFrame(55000));
    // The next, 10 ms later, waits until one period after that output; the timer wakes a little late.
    QVERIFY(!schedule.hostFrame(65000));
    QVERIFY(schedule.hostFrameWaits());
    QCOMPARE(schedule.dueUs(), qint64(80000));
    QCOMPARE(schedule.nextSlotUs(), qint64(80000));
    schedule.refreshed(80900);
    QVERIFY(!schedule.hostFrameWaits());
    // The next slot counts from when the output was due.
    QCOMPARE(schedule.nextSlotUs(), qint64(105000));
    // A faster host's next frame waits one period from when the last was due, not from when it went.
    QVERIFY(!schedule.hostFrame(90000));
    QCOMPARE(schedule.dueUs(), qint64(105000));
    schedule.refreshed(105000);
    // While the host streams, nothing repeats its frame before it has been quiet for two periods.
    QCOMPARE(schedule.dueUs(), qint64(90000 + 50000));
    schedule.refreshed(140000);
    // Quiet host: its last frame is repeated once a period.
    QCOMPARE(schedule.dueUs(), qint64(165000));
    // Its session ends: the schedule alone paces the line.
    schedule.hostGone();
    schedule.refreshed(165000);
    QCOMPARE(schedule.dueUs(), qint64(190000));

    // Frames read at a slot the timer woke late for go out then; the line's frame belongs to the slot, so that late
    // wakes never slow the pace.
    RefreshSchedule atSlots;
    atSlots.start(0, 25000);
    atSlots.refreshed(25000);
    atSlots.hostFrameAtSlot(50800);
    QCOMPARE(atSlots.nextSlotUs(), qint64(75000));
    atSlots.hostFrameAtSlot(75900);
    QCOMPARE(atSlots.nextSlotUs(), qint64(100000));
    // A whole period late, it counts from the wake.
    atSlots.hostFrameAtSlot(126000);
    QCOMPARE(atSlots.nextSlotUs(), qint64(151000));
    // The host streams: its frame is repeated only after two quiet periods.
    QCOMPARE(atSlots.dueUs(), qint64(126000 + 50000));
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

// A paused server leaves datagrams in the kernel: none is answered until its owner reads them.
void VirtualInterfaceTest::datagramsWaitWhilePaused()
{
    DeviceCore core({}, factoryMemory());
    DeviceServer server(core);
    QVERIFY(server.listenUdp(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const auto answers = [&host](int waitMs) {
        int count = 0;
        for (int waited = 0; waited < waitMs; waited += 10) {
            QTest::qWait(10);
            while (host.hasPendingDatagrams()) {
                host.receiveDatagram();
                ++count;
            }
        }
        return count;
    };
    server.setDatagramsPaused(true);
    for (quint32 sequence : {1, 2})
        host.writeDatagram(protocol::encode(protocol::Discover, 0, sequence), QHostAddress(QHostAddress::LocalHost), server.udpPort());
    QCOMPARE(answers(200), 0);
    server.readPendingDatagrams();
    QCOMPARE(answers(200), 2);
    // Unpaused, each is answered as it comes.
    server.setDatagramsPaused(false);
    host.writeDatagram(protocol::encode(protocol::Discover, 0, 3), QHostAddress(QHostAddress::LocalHost), server.udpPort());
    QCOMPARE(answers(200), 1);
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

// Arrival times in ms of one universe's frames, against a 25 ms line: read at slots only when each of the last four
// intervals is a quarter of a period or more.
void VirtualInterfaceTest::hostPaceIsJudgedOnSeveralFrames_data()
{
    QTest::addColumn<QList<int>>("arrivalsMs");
    QTest::addColumn<bool>("slowEnough");
    QTest::newRow("a host at the line's pace") << QList<int>{0, 25, 50, 75, 100} << true;
    QTest::newRow("four to a period") << QList<int>{0, 7, 14, 21, 28} << true;
    QTest::newRow("five to a period") << QList<int>{0, 5, 10, 15, 20} << false;
    QTest::newRow("too few frames to tell") << QList<int>{0, 25, 50, 75} << false;
    QTest::newRow("a burst after a pause") << QList<int>{0, 1000, 1000, 1001, 1001} << false;
    QTest::newRow("a fast host after a stall") << QList<int>{0, 0, 0, 0, 0, 1, 1, 1, 30} << false;
    QTest::newRow("slowed down") << QList<int>{0, 1, 2, 3, 4, 30, 60, 90, 120} << true;
}

void VirtualInterfaceTest::hostPaceIsJudgedOnSeveralFrames()
{
    QFETCH(QList<int>, arrivalsMs);
    QFETCH(bool, slowEnough);
    HostPace pace;
    for (int ms : arrivalsMs)
        pace.frame(qint64(ms) * 1000);
    QCOMPARE(pace.slowEnough(25000), slowEnough);
    pace.forget();
    QCOMPARE(pace.slowEnough(25000), false);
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
        work.watchDatagrams = [this] { return watching; };
        work.readDatagrams = [this](int descriptor) {
            char byte;
            while (::recv(descriptor, &byte, 1, 0) == 1)
                ++datagramsRead;
        };
        work.refresh = [this] {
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
    bool watching = true;
    std::atomic<int> datagramsRead{0};
    std::atomic<int> refreshes{0};
    std::atomic<int> looks{0}; // how often the thread asked when the refresh is due
    std::unique_ptr<LineThread> line;
};

} // namespace

// Unwatched, a datagram wakes nobody and waits for the refresh; watched again, it is read, and so is the next as it
// comes, with no refresh that is not due.
void VirtualInterfaceTest::lineThreadWakesForDatagramsAndRefreshes()
{
    LineFixture fixture;
    fixture.dueAtUs = LineFixture::farAheadUs;
    fixture.watching = false;
    QVERIFY(fixture.line->start());
    fixture.send();
    fixture.refreshNow();
    QTRY_COMPARE(fixture.refreshes.load(), 1);
    QCOMPARE(fixture.datagramsRead.load(), 0);
    {
        std::lock_guard<std::recursive_mutex> guard(fixture.lock);
        fixture.watching = true;
        fixture.line->rescheduled(0);
    }
    QTRY_COMPARE(fixture.datagramsRead.load(), 1);
    fixture.send();
    QTRY_COMPARE(fixture.datagramsRead.load(), 2);
    QCOMPARE(fixture.refreshes.load(), 1);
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
