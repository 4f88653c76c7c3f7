// The orvelan command against a real virtual interface process, over its USB side and, inside the test's network
// namespace, over Ethernet: every command, its JSON, and its failures (no interface, a wrong key, bad values).
#include "EndToEnd.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace orvelan;

struct CliRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

class EndToEndCliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commands_data();
    void commands();
    void setHoldsLevelsUntilItsTimeIsUp();

private:
    CliRun run(const QStringList& arguments, const QByteArray& input = {});

    std::unique_ptr<QTemporaryDir> scratch;
    QString stateFile;
    QString keyFile;
    VirtualInterfaceProcess interface;
    bool network = false;
};

void EndToEndCliTest::initTestCase()
{
    network = !qEnvironmentVariableIsEmpty("ORVELAN_NETNS");
}

void EndToEndCliTest::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch->path()));
    stateFile = scratch->filePath(QStringLiteral("state/virtual-interface.state"));
    DeviceMemory memory = factoryMemory();
    memory.key = "Stage-Left";
    QVERIFY(saveState(stateFile, memory));
    keyFile = scratch->filePath(QStringLiteral("key"));
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("Stage-Left\n");
    key.close();
    QStringList arguments{QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                          QStringLiteral("--firmware"), QStringLiteral("2.3.4.5")};
    if (!network)
        arguments << QStringLiteral("--no-ethernet");
    QVERIFY(interface.start(arguments));
}

void EndToEndCliTest::cleanup()
{
    interface.stop();
}

CliRun EndToEndCliTest::run(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(QStringLiteral(ORVELAN_CLI), arguments);
    CliRun result;
    if (!process.waitForStarted(5000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void EndToEndCliTest::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // what stdout holds on success, what the one line on stderr holds otherwise

    const QString key = QStringLiteral("KEYFILE");
    for (const QString& link : {QStringLiteral("usb"), QStringLiteral("ethernet")}) {
        const QStringList via = link == QLatin1String("usb") ? QStringList{} : QStringList{QStringLiteral("--ethernet"), QStringLiteral("10.1.0.1")};
        const QByteArray tag = link.toLatin1() + ": ";
        QTest::newRow(tag + "list") << QStringList{"list"} + via << QByteArray() << 0
                                    << (link == QLatin1String("usb") ? "0 usb " : "ethernet 10.1.0.1:45818 firmware 2.3.4.5, 2 universe(s)");
        QTest::newRow(tag + "list, JSON") << QStringList{"list", "--json"} + via << QByteArray() << 0 << "\"firmware\":\"2.3.4.5\"";
        QTest::newRow(tag + "info") << QStringList{"info", "--key-file", key} + via << QByteArray() << 0 << "firmware 2.3.4.5, 2 universe(s)";
        QTest::newRow(tag + "info, JSON") << QStringList{"info", "--json", "--key-file", key} + via << QByteArray() << 0
                                          << "{\"firmware\":\"2.3.4.5\",\"timings\":{\"break\":46,\"delay\":0,\"mab\":4,\"period\":25},\"universes\":2}";
        QTest::newRow(tag + "info, key on standard input") << QStringList{"info", "--key-file", "-"} + via << QByteArray("Stage-Left\n") << 0 << "firmware 2.3.4.5";
        QTest::newRow(tag + "wrong key") << QStringList{"info"} + via << QByteArray() << 1 << "The interface did not accept the key.";
        QTest::newRow(tag + "timings read") << QStringList{"timings", "--key-file", key} + via << QByteArray() << 0 << "46 4 25 0\n";
        QTest::newRow(tag + "timings written") << QStringList{"timings", "--key-file", key, "50", "5", "30", "1"} + via << QByteArray() << 0 << "50 5 30 1\n";
        QTest::newRow(tag + "timings in microseconds") << QStringList{"timings", "--us", "--key-file", key, "200", "20", "30", "1"} + via
                                                       << QByteArray() << 0 << "50 5 30 1\n";
        QTest::newRow(tag + "break below DMX512-A") << QStringList{"timings", "--us", "--key-file", key, "88", "20", "30", "1"} + via
                                                    << QByteArray() << 2 << "break must be 92 to 1020 us";
        QTest::newRow(tag + "three timings") << QStringList{"timings", "--key-file", key, "50", "5", "30"} + via << QByteArray() << 2 << "all four";
        QTest::newRow(tag + "key read") << QStringList{"key", "read", "--key-file", key} + via << QByteArray() << 0 << "Stage-Left\n";
        QTest::newRow(tag + "key written from standard input") << QStringList{"key", "write", "--key-file", key} + via
                                                               << QByteArray("Front-of-house\n") << 0 << "";
        QTest::newRow(tag + "no interface there") << QStringList{"info", "--index", "3", "--key-file", key} + via << QByteArray() << 1 << "no interface 3";
        QTest::newRow(tag + "a bad level") << QStringList{"set", "1=256"} + via << QByteArray() << 2 << "1=256 is not CHANNEL=LEVEL";
    }
    QTest::newRow("not an address of this computer") << QStringList{"list", "--ethernet", "10.9.9.9"} << QByteArray() << 1 << "not an IPv4 address of this computer";
    QTest::newRow("no such command") << QStringList{"frobnicate"} << QByteArray() << 2 << "no command frobnicate";
}

void EndToEndCliTest::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    if (arguments.contains(QLatin1String("--ethernet")) && !network && !arguments.contains(QLatin1String("10.9.9.9")))
        QSKIP("Ethernet runs only inside the test's network namespace (in-network-namespace.sh)");
    arguments.replaceInStrings(QStringLiteral("KEYFILE"), keyFile);
    const CliRun result = run(arguments, input);
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY2(result.out.contains(output), qPrintable(result.out));
        QCOMPARE(result.err, QString());
    } else {
        // One line says why, on standard error, and nothing goes to standard output.
        QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(result.err.startsWith(QLatin1String("orvelan: ")) && result.err.contains(output), qPrintable(result.err));
        QCOMPARE(result.out, QString());
    }
    if (arguments.startsWith(QStringLiteral("key")) && arguments.contains(QLatin1String("write"))) {
        const auto memory = storedMemory(stateFile);
        QVERIFY(memory);
        QCOMPARE(memory->key, QByteArray("Front-of-house"));
    }
}

void EndToEndCliTest::setHoldsLevelsUntilItsTimeIsUp()
{
    interface.stop();
    ArtNetListener artNet;
    QVERIFY(artNet.bind());
    QVERIFY(interface.start({QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                             QStringLiteral("--no-ethernet"), QStringLiteral("--artnet"), QStringLiteral("127.0.0.1:%1").arg(artNet.port())}));
    QProcess set;
    set.start(QStringLiteral(ORVELAN_CLI), {QStringLiteral("set"), QStringLiteral("--key-file"), keyFile, QStringLiteral("--for"),
                                           QStringLiteral("2"), QStringLiteral("1=200"), QStringLiteral("512=7")});
    QVERIFY(set.waitForStarted(5000));
    QVERIFY(artNet.waitForLevel(0, 0, 200, 3000));
    QVERIFY(artNet.waitForLevel(0, 511, 7, 1000));
    QVERIFY(set.waitForFinished(5000));
    QCOMPARE(set.exitCode(), 0);
    // Its time up, it closes: the interface's show (none here: all zero) takes the output back.
    QVERIFY(artNet.waitForLevel(0, 0, 0, 2000));
}

QTEST_MAIN(EndToEndCliTest)
#include "tst_e2e_cli.moc"
