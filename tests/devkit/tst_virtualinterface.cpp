// The virtual interface's parts: its command line, its state file and its Art-Net packets.
#include "ArtNet.h"
#include "Options.h"
#include "StateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvelan;

class VirtualInterfaceTest : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void triggerCommands_data();
    void triggerCommands();
    void stateRoundTripsAndIsPrivate();
    void damagedStatesAreRefused_data();
    void damagedStatesAreRefused();
    void damagedFileIsKeptAside();
    void failedSaveKeepsTheOldFile();
    void onlyARegularReadableFileIsAState_data();
    void onlyARegularReadableFileIsAState();
    void saveFailsWhereNoFileCanBe();
    void artDmxPacketBytes();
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
    QTest::newRow("drop above 100") << QStringList{"--drop", "101"} << int(ParseResult::Error) << "";
    QTest::newRow("key stretch") << QStringList{"--key-stretch", "2,65536"} << int(ParseResult::Run) << "stretch=2,65536";
    QTest::newRow("key stretch beyond what hosts accept") << QStringList{"--key-stretch", "4,1048576"} << int(ParseResult::Error) << "";
    QTest::newRow("key stretch without memory") << QStringList{"--key-stretch", "4"} << int(ParseResult::Error) << "";
    QTest::newRow("triggers") << QStringList{"--trigger", "b3", "--trigger", "stop"} << int(ParseResult::Run) << "triggers=b3,stop";
    QTest::newRow("bad trigger") << QStringList{"--trigger", "x3"} << int(ParseResult::Error) << "";
    QTest::newRow("dmx in") << QStringList{"--dmx-in", "1"} << int(ParseResult::Run) << "dmxin=1";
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
    else if (name == QLatin1String("triggers"))
        actual = o.triggers.join(QLatin1Char(','));
    else if (name == QLatin1String("stretch"))
        actual = QStringLiteral("%1,%2").arg(o.keyStretch.opsLimit).arg(o.keyStretch.memLimitKiB);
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
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());

    QCOMPARE(loadState(directory.filePath(QStringLiteral("none"))).outcome, StateLoad::Missing);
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
    } else {
        path = kind;
    }
    const StateLoad loaded = loadState(path);
    QCOMPARE(int(loaded.outcome), outcome);
    QVERIFY(!loaded.problem.isEmpty());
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

QTEST_GUILESS_MAIN(VirtualInterfaceTest)
#include "tst_virtualinterface.moc"
