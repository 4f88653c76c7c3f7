// The orvelan command against a real virtual interface process, over its USB side and, inside the test's network
// namespace, over Ethernet: every command, its JSON, and its failures (no interface, a wrong key, bad values).
#include "EndToEnd.h"

#include "protocol/ShowJson.h"
#include "protocol/SocketDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSet>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvelan;

// Runs the built command as its own process against a virtual interface process, then compares
// exit code, printed text, the interface's log, its Art-Net output and its state file with what is
// expected. Qt Test calls init() and cleanup() around each data row, so a row starts with a new
// scratch folder, state file, key file and running interface. A test that needs other options
// stops that interface and starts it again, usually on the same state file, so the key
// "Stage-Left" still opens it. Files are found through the environment and the path members that
// init() sets. Rows over Ethernet are skipped unless initTestCase() found the network namespace.
class EndToEndCliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commands_data();
    void commands();
    void setHoldsLevelsUntilItsTimeIsUp_data();
    void setHoldsLevelsUntilItsTimeIsUp();
    void holdingSaysWhenTheSessionEnds_data();
    void holdingSaysWhenTheSessionEnds();
    void resumedAfterAPauseSendsNoBacklog();
    void showUploadThenDownloadGivesTheSameFile_data();
    void showUploadThenDownloadGivesTheSameFile();
    void interruptedUploadKeepsThePreviousShow();
    void streamSendsEachLine_data();
    void streamSendsEachLine();
    void aStaleSocketIsSaidSo();
    void universe2OfAOneUniverseInterface_data();
    void universe2OfAOneUniverseInterface();
    void aKeyFileOthersCanReadIsPointedOut();
    void aForgottenKeyIsResetToFactoryState();
    void anEmptyKeyOnTheNetworkIsWarnedOf();
    void namedFilesAreNeitherFollowedNorWaitedOn_data();
    void namedFilesAreNeitherFollowedNorWaitedOn();
    void keyFileLineEnds_data();
    // Qt Test pairs a test with its rows by name, the test's name plus _data, so this slot
    // standing between keyFileLineEnds_data and keyFileLineEnds does not part them.
    void spentGuessBudgetIsSaidWithItsWait();
    void keyFileLineEnds();
    void pairsOnceAndOpensPairedAfter_data();
    void pairsOnceAndOpensPairedAfter();
    void aPairingThatCannotBeKeptIsAWarning();
    void rdmFindsAndAddressesTheVirtualFixtures();

private:
    // The pairings the command keeps, as orvelan pairings --json lists them.
    QJsonArray keptPairings();
    // For commands that end by themselves. Tests that must watch, signal or feed a command while
    // it runs use a QProcess of their own instead.
    ProgramRun run(const QStringList& arguments, const QByteArray& input = {});
    void restartWithArtNet(ArtNetListener& artNet);

    // Held by pointer so that init() can replace it: assigning the new folder destroys the old
    // one, and QTemporaryDir deletes its files with it. Paths from an earlier row are therefore no
    // longer valid.
    std::unique_ptr<QTemporaryDir> scratch;
    // The virtual interface's memory on disk. Tests write it with saveState() while the interface
    // is stopped, and read it with storedMemory() to see what the interface really kept rather
    // than what the command reported.
    QString stateFile;
    QString keyFile;
    VirtualInterfaceProcess interface;
    // Set once by initTestCase() and only read after that. False means that interfaces are started
    // with --no-ethernet where a test runs on both links, and that rows with an Ethernet address
    // are skipped.
    bool network = false;
};

void EndToEndCliTest::initTestCase()
{
    // An unset variable and an empty one both count as no namespace, so a plain run of the program
    // still covers the USB rows.
    network = !qEnvironmentVariableIsEmpty("ORVELAN_NETNS");
}

void EndToEndCliTest::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    // Set in this process before the interface starts, because child processes inherit the
    // environment. aStaleSocketIsSaidSo() also works out the socket's path here and has to arrive
    // at the place where the command looks.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch->path()));
    // Each case's commands keep their pairings apart from every other case's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->filePath(QStringLiteral("data"))));
    stateFile = scratch->filePath(QStringLiteral("state/virtual-interface.state"));
    // Factory memory has the empty key. Giving it a real one makes a command without --key-file
    // fail, which the "wrong key" rows and aForgottenKeyIsResetToFactoryState() depend on. It has
    // to be saved before the interface is started on it.
    DeviceMemory memory = factoryMemory();
    memory.key = "Stage-Left";
    QVERIFY(saveState(stateFile, memory));
    keyFile = scratch->filePath(QStringLiteral("key"));
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::WriteOnly));
    // The line end is not part of the key; keyFileLineEnds() covers that rule.
    // namedFilesAreNeitherFollowedNorWaitedOn() compares the file with exactly these bytes, so a
    // change here has to be made there too.
    key.write("Stage-Left\n");
    key.close();
    // Readable by its owner only, since the command otherwise prints a warning on standard error,
    // and commands() wants standard error empty after a success.
    QVERIFY(key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QStringList arguments{QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                          QStringLiteral("--firmware"), QStringLiteral("2.3.4.5")};
    if (!network)
        arguments << QStringLiteral("--no-ethernet");
    QVERIFY(interface.start(arguments));
}

void EndToEndCliTest::cleanup()
{
    // Also runs after tests that have stopped or killed the interface themselves, as
    // interruptedUploadKeepsThePreviousShow() does, so it has to work when the process is already
    // gone.
    interface.stop();
}

ProgramRun EndToEndCliTest::run(const QStringList& arguments, const QByteArray& input)
{
    return runOrvelan(arguments, input);
}

// Each row is one command line, its standard input, its exit code and a piece of text to be found
// in the output; commands() runs them. Exit code 2 stands for a wrong command line or wrong input,
// 1 for a command that was well formed but could not be carried out.
void EndToEndCliTest::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // what stdout holds on success, what the one line on stderr holds otherwise

    // A placeholder, which commands() replaces with the real path. Qt Test builds the rows once,
    // before init() has made the key file of the row that is to run, so keyFile cannot be used
    // here.
    const QString key = QStringLiteral("KEYFILE");
    // The rows in this loop are made twice, once for each link, with the link's name in front of
    // the row's name. A row added here has to hold on both.
    for (const QString& link : {QStringLiteral("usb"), QStringLiteral("ethernet")}) {
        // USB is what the command uses when told nothing, so its rows add no option.
        const QStringList via = link == QLatin1String("usb") ? QStringList{} : QStringList{QStringLiteral("--ethernet"), QStringLiteral("10.1.0.1")};
        const QByteArray tag = link.toLatin1() + ": ";
        QTest::newRow(tag + "list") << QStringList{"list"} + via << QByteArray() << 0
                                    << (link == QLatin1String("usb") ? "usb 0 " : "ethernet 0 10.1.0.1:45818 firmware 2.3.4.5, 2 universe(s)");
        QTest::newRow(tag + "list, JSON") << QStringList{"list", "--json"} + via << QByteArray() << 0 << "\"firmware\":\"2.3.4.5\"";
        QTest::newRow(tag + "info") << QStringList{"info", "--key-file", key} + via << QByteArray() << 0 << "firmware 2.3.4.5, 2 universe(s)";
        // The break is given in units of 4 us, so 46 means 184 us. The four numbers are the same
        // as those in the "timings read" row, there in the order break, mab, period, delay.
        QTest::newRow(tag + "info, JSON") << QStringList{"info", "--json", "--key-file", key} + via << QByteArray() << 0
                                          << "{\"firmware\":\"2.3.4.5\",\"timings\":{\"break\":46,\"delay\":0,\"mab\":4,\"period\":25},\"universes\":2}";
        QTest::newRow(tag + "info, key on standard input") << QStringList{"info", "--key-file", "-"} + via << QByteArray("Stage-Left\n") << 0 << "firmware 2.3.4.5";
        QTest::newRow(tag + "wrong key") << QStringList{"info"} + via << QByteArray() << 1 << "The interface did not accept the key.";
        QTest::newRow(tag + "timings read") << QStringList{"timings", "--key-file", key} + via << QByteArray() << 0 << "46 4 25 0\n";
        QTest::newRow(tag + "timings written") << QStringList{"timings", "--key-file", key, "50", "5", "30", "1"} + via << QByteArray() << 0 << "50 5 30 1\n";
        // With --us the break is given in microseconds and printed back that way: 200 us is 50
        // units of 4 us, the break that the row above writes as 50.
        QTest::newRow(tag + "timings in microseconds") << QStringList{"timings", "--us", "--key-file", key, "200", "20", "30", "1"} + via
                                                       << QByteArray() << 0 << "200 20 30 1\n";
        // This row and the next try the same break in both units: 88 us is 22 units of 4 us, one
        // below the least allowed, 23 units or 92 us. The message gives the range in the unit the
        // user typed.
        QTest::newRow(tag + "break below DMX512-A") << QStringList{"timings", "--us", "--key-file", key, "88", "20", "30", "1"} + via
                                                    << QByteArray() << 2 << "break must be 92 to 1020 us";
        QTest::newRow(tag + "break below DMX512-A, in the interface's units") << QStringList{"timings", "--key-file", key, "22", "5", "30", "1"} + via
                                                                         << QByteArray() << 2 << "break must be 23 to 255 in units of 4 us (92 to 1020 us)";
        QTest::newRow(tag + "a period of 0") << QStringList{"timings", "--key-file", key, "50", "5", "0", "1"} + via << QByteArray() << 2
                                             << "period must be 1 to 255 ms";
        // The four timings are written together or not at all: three are refused instead of
        // leaving the fourth as it was.
        QTest::newRow(tag + "three timings") << QStringList{"timings", "--key-file", key, "50", "5", "30"} + via << QByteArray() << 2 << "all four";
        QTest::newRow(tag + "key read") << QStringList{"key", "read", "--key-file", key} + via << QByteArray() << 0 << "Stage-Left\n";
        // What matters for this row is checked at the end of commands(), which reads the
        // interface's state file and compares the key stored there with the input.
        QTest::newRow(tag + "key written from standard input") << QStringList{"key", "write", "--key-file", key} + via
                                                               << QByteArray("Front-of-house\n") << 0 << "";
        QTest::newRow(tag + "key written empty") << QStringList{"key", "write", "--key-file", key} + via << QByteArray("\n") << 2
                                                 << "the new key is empty, which lets anyone who reaches the interface open it: give --empty to mean it";
        QTest::newRow(tag + "key written empty on purpose") << QStringList{"key", "write", "--empty", "--key-file", key} + via << QByteArray() << 0 << "";
        // Contradicting input is refused rather than one side winning, and commands() checks that
        // the old key is still in place.
        QTest::newRow(tag + "--empty with a key") << QStringList{"key", "write", "--empty", "--key-file", key} + via << QByteArray("Front\n") << 2
                                                  << "--empty sets the empty key, but a new key was given";
        QTest::newRow(tag + "set with no channels") << QStringList{"set", "--key-file", key} + via << QByteArray() << 2 << "say which channels to set";
        // Only one interface runs, so number 3 is in the option's range but does not exist. That
        // makes it exit code 1, where an index that cannot be a number at all, further down, gives
        // 2.
        QTest::newRow(tag + "no interface there") << QStringList{"info", "--index", "3", "--key-file", key} + via << QByteArray() << 1 << "cannot open the interface: There is no interface with that number.";
        // Levels end at 255. No key file is given, yet the row expects exit code 2 and not the 1
        // of a wrong key, so the level has to be refused before the key comes into play.
        QTest::newRow(tag + "a bad level") << QStringList{"set", "1=256"} + via << QByteArray() << 2 << "1=256 is not CHANNEL=LEVEL";
        QTest::newRow(tag + "no show stored to download") << QStringList{"show", "download", "-", "--key-file", key} + via << QByteArray() << 1
                                                          << "stores no show";
    }
    // A wrong command line is exit code 2, whatever is wrong in it; a number out of range says the range.
    QTest::newRow("list, not an address of this computer") << QStringList{"list", "--ethernet", "10.9.9.9"} << QByteArray() << 2
                                                           << "10.9.9.9 is not an IPv4 address of this computer (";
    QTest::newRow("list, not an address") << QStringList{"list", "--ethernet", "bogus"} << QByteArray() << 2
                                          << "bogus is not an IPv4 address of this computer (";
    QTest::newRow("info, not an address") << QStringList{"info", "--ethernet", "bogus"} << QByteArray() << 2
                                          << "bogus is not an IPv4 address of this computer (";
    // The upper end is 2147483647, the largest signed 32-bit number. This value is beyond it and
    // has to be refused, not wrapped round to some other index.
    QTest::newRow("an index beyond any number") << QStringList{"info", "--index", "99999999999"} << QByteArray() << 2
                                                << "--index takes a whole number from 0 to 2147483647, not 99999999999";
    QTest::newRow("a negative index") << QStringList{"timings", "--index=-1"} << QByteArray() << 2
                                      << "--index takes a whole number from 0 to 2147483647, not -1";
    QTest::newRow("an index that is not a number") << QStringList{"key", "read", "--index", "first"} << QByteArray() << 2
                                                   << "--index takes a whole number from 0 to 2147483647, not first";
    QTest::newRow("universe 3") << QStringList{"set", "--universe", "3", "1=1"} << QByteArray() << 2 << "--universe takes 1 or 2, not 3";
    QTest::newRow("stream, universe 0") << QStringList{"stream", "--universe", "0"} << QByteArray() << 2 << "--universe takes 1 or 2, not 0";
    // The upper end of 86400 s is 24 hours. A value such as 1e300 is a valid floating-point
    // number, so it is the range check that has to stop it, before it is turned into a time.
    QTest::newRow("held for 1e300 s") << QStringList{"set", "--for", "1e300", "1=1"} << QByteArray() << 2
                                      << "--for takes a number of seconds from 0 to 86400, not 1e300";
    QTest::newRow("held for -1 s") << QStringList{"set", "--for=-1", "1=1"} << QByteArray() << 2
                                   << "--for takes a number of seconds from 0 to 86400, not -1";
    QTest::newRow("no such command") << QStringList{"frobnicate"} << QByteArray() << 2 << "no command frobnicate";
    QTest::newRow("no such option") << QStringList{"info", "--frobnicate"} << QByteArray() << 2 << "Unknown option 'frobnicate'.";
    QTest::newRow("a command's help names it") << QStringList{"timings", "--help"} << QByteArray() << 0
                                               << "Usage: orvelan timings [options] [BREAK MAB PERIOD DELAY]\n";
    QTest::newRow("show's help names its arguments whole") << QStringList{"show", "--help"} << QByteArray() << 0 << "Usage: orvelan show [options] ACTION FILE\n";
    // Lines and columns count from 1. For an unknown key the position is that of the key's opening
    // quote: on the second line a space, "scenes":, a space, [ and { fill columns 1 to 13, so
    // "trigers" starts at 14.
    QTest::newRow("show check, an unknown key") << QStringList{"show", "check", "-"}
                                                << QByteArray("{\"format\": \"orvelan-show\", \"version\": 1,\n \"scenes\": [{\"trigers\": {}}]}")
                                                << 2 << "-: line 2, column 14: scenes[0].trigers: unknown key";
    QTest::newRow("show check, a syntax error") << QStringList{"show", "check", "-"}
                                                << QByteArray("{\"format\": \"orvelan-show\",\n \"version\": 1\n \"scenes\": []}")
                                                << 2 << "-: line 3, column 3: not JSON: unterminated object";
    // The steps are added up over the scenes: two in the first and one in the second make 3. Empty
    // steps count too.
    QTest::newRow("show check") << QStringList{"show", "check", "-"}
                                << QByteArray(R"({"format": "orvelan-show", "version": 1, "scenes": [{"steps": [{}, {}]}, {"steps": [{}]}]})")
                                << 0 << "2 scene(s), 3 step(s)";
    // For a bad value the position is that of the value, not of its key: "fadeMs" starts at column
    // 69 and "slow" at column 79. The path counts scenes and steps from 0, so steps[1] is the
    // second step.
    QTest::newRow("show check, a bad field") << QStringList{"show", "check", "-"}
                                             << QByteArray(R"({"format": "orvelan-show", "version": 1, "scenes": [{"steps": [{}, {"fadeMs": "slow"}]}]})")
                                             << 2 << "-: line 1, column 79: scenes[0].steps[1].fadeMs: must be a whole number of milliseconds";
    QTest::newRow("show check, a negative fade") << QStringList{"show", "check", "-"}
                                                 << QByteArray("{\"format\": \"orvelan-show\", \"version\": 1,\n \"scenes\": [{\"steps\": [{\"fadeMs\": -5000}]}]}")
                                                 << 2 << "-: line 2, column 35: scenes[0].steps[0].fadeMs: must be a whole number of milliseconds from 0 to 2147483647";
    // The first line is good and the second goes past 255. The message counts input lines from 1,
    // and the good line before it does not change the exit code.
    QTest::newRow("stream, a bad level") << QStringList{"stream", "--key-file", "KEYFILE"} << QByteArray("1 2 3\n4 300\n") << 2 << "line 2: 300 is not a level";
}

// Runs one row of commands_data(). A success has to leave standard error empty, so a stray warning
// fails the row as well; a failure has to print nothing on standard output.
void EndToEndCliTest::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    // These two addresses are refused from the command line alone, without any Ethernet interface,
    // so their rows can run everywhere.
    const bool refusedAddress = arguments.contains(QLatin1String("10.9.9.9")) || arguments.contains(QLatin1String("bogus"));
    if (arguments.contains(QLatin1String("--ethernet")) && !network && !refusedAddress)
        QSKIP("Ethernet runs only inside the test's network namespace (in-network-namespace.sh)");
    // Replaces the placeholder wherever it occurs in an argument. Rows without it are left as they
    // are.
    arguments.replaceInStrings(QStringLiteral("KEYFILE"), keyFile);
    const ProgramRun result = run(arguments, input);
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        // Only a part of the output is compared, so a row can leave out what differs from run to
        // run.
        QVERIFY2(result.out.contains(output), qPrintable(result.out));
        QCOMPARE(result.err, QString());
    } else {
        // One line says why, on standard error, and nothing goes to standard output.
        QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(result.err.startsWith(QLatin1String("orvelan: ")) && result.err.contains(output), qPrintable(result.err));
        QCOMPARE(result.out, QString());
    }
    // On a QStringList, startsWith compares the whole first element, so this picks the key command
    // itself and not other commands whose names begin the same way.
    if (arguments.startsWith(QStringLiteral("key")) && arguments.contains(QLatin1String("write"))) {
        // Written, or left as it was.
        const auto memory = storedMemory(stateFile);
        QVERIFY(memory);
        // After a success the stored key is the input without its line end, "Front-of-house\n"
        // giving "Front-of-house". After a refusal it is still the key from init(), even where the
        // input held a new one, such as "Front\n".
        QCOMPARE(memory->key, exitCode == 0 ? input.trimmed() : QByteArray("Stage-Left"));
    }
}

// The two links, as extra arguments for the command. streamSendsEachLine_data() calls this for its
// own rows, so a change here changes that test too.
void EndToEndCliTest::setHoldsLevelsUntilItsTimeIsUp_data()
{
    QTest::addColumn<QStringList>("via");
    QTest::newRow("USB") << QStringList{};
    QTest::newRow("Ethernet") << QStringList{"--ethernet", "10.1.0.1"};
}

// A running interface with Art-Net output to a listener of the test's, reachable on both links where it can be.
void EndToEndCliTest::restartWithArtNet(ArtNetListener& artNet)
{
    interface.stop();
    // Bound before the interface starts, because its port goes into the --artnet argument below.
    QVERIFY(artNet.bind());
    // The same state file as in init(), so the key file still fits. The firmware number is not set
    // here, so callers cannot look for it.
    QStringList arguments{QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                          QStringLiteral("--artnet"), QStringLiteral("127.0.0.1:%1").arg(artNet.port())};
    if (!network)
        arguments << QStringLiteral("--no-ethernet");
    QVERIFY(interface.start(arguments));
}

// Follows what set does to the real output: the first command leaves a level behind, the second is
// watched from outside while it holds its own, and at the end the output has to fall back to zero.
void EndToEndCliTest::setHoldsLevelsUntilItsTimeIsUp()
{
    QFETCH(QStringList, via);
    if (!via.isEmpty() && !network)
        QSKIP("Ethernet runs only inside the test's network namespace (in-network-namespace.sh)");
    ArtNetListener artNet;
    restartWithArtNet(artNet);
    // An earlier command's channel 3: kept by the next one, which names other channels only.
    QCOMPARE(run(QStringList{"set", "--key-file", keyFile, "--for", "0.3", "3=99"} + via).exitCode, 0);
    QProcess set;
    // Started without waiting for its end, since the levels have to be seen on the output during
    // the two seconds it holds them.
    set.start(QStringLiteral(ORVELAN_CLI), QStringList{QStringLiteral("set"), QStringLiteral("--key-file"), keyFile, QStringLiteral("--for"),
                                                       QStringLiteral("2"), QStringLiteral("1=200"), QStringLiteral("512=7")} + via);
    QVERIFY(set.waitForStarted(5000));
    // The listener counts channels from 0 and the command from 1: 1=200 is looked for at index 0,
    // 512=7 at 511, and the 3=99 of the earlier command at 2.
    QVERIFY(artNet.waitForLevel(0, 0, 200, 3000));
    QVERIFY(artNet.waitForLevel(0, 511, 7, 1000));
    QVERIFY(artNet.waitForLevel(0, 2, 99, 1000));
    QVERIFY(set.waitForFinished(5000));
    QCOMPARE(set.exitCode(), 0);
    // Its time up, it closes: the interface's show (none here: all zero) takes the output back.
    QVERIFY(artNet.waitForLevel(0, 0, 0, 2000));
}

void EndToEndCliTest::holdingSaysWhenTheSessionEnds_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("via");
    QTest::newRow("set over USB") << QStringList{"set", "1=200"} << QStringList{};
    QTest::newRow("set over Ethernet") << QStringList{"set", "1=200"} << QStringList{"--ethernet", "10.1.0.1"};
    QTest::newRow("stream over USB") << QStringList{"stream"} << QStringList{};
    QTest::newRow("stream over Ethernet") << QStringList{"stream"} << QStringList{"--ethernet", "10.1.0.1"};
}

// Another host takes the interface over: a command holding levels says so in one line and exits 1, rather than
// sending on into a session that has ended.
void EndToEndCliTest::holdingSaysWhenTheSessionEnds()
{
    QFETCH(QStringList, command);
    QFETCH(QStringList, via);
    if (!via.isEmpty() && !network)
        QSKIP("Ethernet runs only inside the test's network namespace (in-network-namespace.sh)");
    QProcess holding;
    // Neither command gets a time limit, so the only thing that ends it during the test is the
    // takeover.
    holding.start(QStringLiteral(ORVELAN_CLI), command + QStringList{QStringLiteral("--key-file"), keyFile} + via);
    QVERIFY(holding.waitForStarted(5000));
    // stream: a frame every 40 ms for as long as the test feeds it.
    QTimer feed;
    // The lambda uses the process, so the process is also given as the connection's context. The
    // timer is declared after the process and is destroyed first.
    QObject::connect(&feed, &QTimer::timeout, &holding, [&holding] { holding.write("1 2 3\n"); });
    if (command.first() == QLatin1String("stream"))
        feed.start(40);
    // The takeover must not begin before the first command has its session. Otherwise the two
    // could open in the opposite order and the wrong one would be put out.
    QTRY_VERIFY_WITH_TIMEOUT(interface.logged(QStringLiteral("session opened")), 5000);
    // Lets the command hold for a while, about seven frames for stream at 40 ms each, so that the
    // session ends in the middle of its work and not during its start.
    QTest::qWait(300);
    // Any command that opens the interface takes the session; info does so and ends at once.
    const ProgramRun takeover = run(QStringList{"info", "--key-file", keyFile} + via);
    QCOMPARE(takeover.exitCode, 0);
    // The command has to notice and end by itself, as nothing here signals it. The wait keeps the
    // event loop running, so the timer goes on feeding stream meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(holding.state() == QProcess::NotRunning, 5000);
    feed.stop();
    QCOMPARE(holding.exitCode(), 1);
    const QString said = QString::fromUtf8(holding.readAllStandardError());
    // One line only: a command that went on sending after the session's end could report the
    // failure again for later frames.
    QCOMPARE(said.count(QLatin1Char('\n')), 1);
    QVERIFY2(said.startsWith(QLatin1String("orvelan: the session ended")) && said.contains(QLatin1String("another host took it over")),
             qPrintable(said));
}

// A holding command stopped for three seconds and resumed sends the current frame, not the 75 it missed.
void EndToEndCliTest::resumedAfterAPauseSendsNoBacklog()
{
    QProcess set;
    // Without --for the command holds until it is told to stop, which the SIGINT below does. That
    // counts as a normal end, with exit code 0.
    set.start(QStringLiteral(ORVELAN_CLI), {QStringLiteral("set"), QStringLiteral("--key-file"), keyFile, QStringLiteral("1=200")});
    QVERIFY(set.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(interface.logged(QStringLiteral("session opened")), 5000);
    QTest::qWait(1000);
    ::kill(pid_t(set.processId()), SIGSTOP);
    // At 25 frames a second these three seconds are worth 75 frames, enough to stand out clearly
    // in the count at the end.
    QTest::qWait(3000);
    ::kill(pid_t(set.processId()), SIGCONT);
    // A second of running after the pause. A backlog, if the command had one, would go out here,
    // before the session closes and the interface logs its count.
    QTest::qWait(1000);
    ::kill(pid_t(set.processId()), SIGINT);
    QVERIFY(set.waitForFinished(5000));
    QCOMPARE(set.exitCode(), 0);
    // About two seconds of frames at 25 a second went out; a backlog would add the 75 of the pause.
    QTRY_VERIFY_WITH_TIMEOUT(interface.logged(QStringLiteral("the session's host sent")), 3000);
    // Stays -1 if no line can be read, which then fails the range check below.
    int frames = -1;
    for (const QString& line : qAsConst(interface.lines)) {
        const auto at = line.indexOf(QLatin1String("the session's host sent "));
        // The text searched for is 24 characters long, so the number starts at at + 24 and is read
        // up to the next space. If several sessions were logged, the last one counts.
        if (at >= 0)
            frames = line.mid(at + 24).section(QLatin1Char(' '), 0, 0).toInt();
    }
    // Two seconds at 25 frames a second make about 50, and the missed 75 would raise that to about
    // 125. The upper limit of 90 lies between the two; the lower one of 30 leaves room for a slow
    // start.
    QVERIFY2(frames >= 30 && frames < 90, qPrintable(QString::number(frames)));
}

namespace {

// Builds a small show and returns it as JSON text. The content is fixed, so a second call gives
// the same bytes, and showUploadThenDownloadGivesTheSameFile() compares the downloaded file with
// such a second call.
QByteArray showFile()
{
    protocol::Show show;
    show.device = {512, 0, 0, 1};
    show.scenes.resize(2);
    // Only the first scene gets a header of its own. The second keeps the default one, so the
    // round trip covers both.
    show.scenes[0].header = {0, 0, 1, 2, 3, 0, 0};
    for (int n = 0; n < 2; ++n) {
        // Gives the scenes different lengths: one step in scene 0 and two in scene 1. The second
        // step of scene 1 gets 2000 as its first value and level 101 at channel index 1, so steps
        // that were swapped or lost would show.
        for (int s = 0; s <= n; ++s) {
            lxStep step{1000 * (s + 1), 500, {}};
            step.channels[s] = quint8(100 + n);
            // Index 600 lies beyond the first 512 channels, so the file also has to carry levels
            // from past that boundary.
            step.channels[600] = 7;
            show.scenes[size_t(n)].steps.push_back(step);
        }
    }
    return protocol::writeShowJson(show);
}

} // namespace

void EndToEndCliTest::showUploadThenDownloadGivesTheSameFile_data()
{
    QTest::addColumn<QStringList>("via");
    QTest::newRow("USB") << QStringList{};
    QTest::newRow("Ethernet") << QStringList{"--ethernet", "10.1.0.1"};
}

void EndToEndCliTest::showUploadThenDownloadGivesTheSameFile()
{
    QFETCH(QStringList, via);
    if (!via.isEmpty() && !network)
        QSKIP("Ethernet runs only inside the test's network namespace (in-network-namespace.sh)");
    const QString uploaded = scratch->filePath(QStringLiteral("show.json"));
    QFile file(uploaded);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(showFile());
    file.close();
    const ProgramRun upload = run(QStringList{"show", "upload", uploaded, "--key-file", keyFile} + via);
    QCOMPARE(upload.exitCode, 0);
    // Looks at the interface's own state, so that an upload the command merely reports as done
    // would not pass.
    const auto memory = storedMemory(stateFile);
    QVERIFY(memory);
    QVERIFY(!memory->showImage.isEmpty());

    const QString downloaded = scratch->filePath(QStringLiteral("back.json"));
    const ProgramRun download = run(QStringList{"show", "download", downloaded, "--key-file", keyFile} + via);
    QCOMPARE(download.exitCode, 0);
    QFile back(downloaded);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the layout of the JSON has to come back the same and not only its
    // values.
    QCOMPARE(back.readAll(), showFile());
    // The state file keeps the show in the same form.
    QFile state(stateFile);
    QVERIFY(state.open(QIODevice::ReadOnly));
    QVERIFY(state.readAll().contains("\"format\": \"orvelan-show\""));
}

// The interface goes away in the middle of an upload: the command fails, and the show stored before is the one kept.
void EndToEndCliTest::interruptedUploadKeepsThePreviousShow()
{
    if (!network)
        QSKIP("needs the test's network namespace: a lossy Ethernet link makes the upload long enough to cut");
    // A third of the datagrams lost: the upload takes a while (each round waits for what is missing), and the kill
    // lands in the middle of it.
    interface.stop();
    // Ethernet stays on here, without the usual check of network, because the test has already
    // been skipped if there is none. The state file is the one from init(), so the key fits.
    QVERIFY(interface.start({QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                             QStringLiteral("--drop"), QStringLiteral("30")}));
    const QString small = scratch->filePath(QStringLiteral("small.json"));
    QFile file(small);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(showFile());
    file.close();
    // This is the show that has to survive. It also writes the first "show upload started" line to
    // the log, which is why the large upload below waits for a second one.
    QCOMPARE(run({"show", "upload", small, "--key-file", keyFile}).exitCode, 0); // USB: no loss there
    const QByteArray before = storedMemory(stateFile)->showImage;

    protocol::Show large;
    large.device = {512, 512, 1, 0};
    // As large as the format allows, so that the upload lasts long enough to be cut. The steps are
    // shared out by whole-number division, which keeps their total within maxSteps.
    large.scenes.resize(size_t(protocol::maxScenes));
    for (protocol::ShowScene& scene : large.scenes)
        scene.steps.resize(size_t(protocol::maxSteps / protocol::maxScenes), lxStep{0, 0, {}});
    const QString big = scratch->filePath(QStringLiteral("large.json"));
    QFile largeFile(big);
    QVERIFY(largeFile.open(QIODevice::WriteOnly));
    largeFile.write(protocol::writeShowJson(large));
    largeFile.close();
    QProcess upload;
    // The second upload's start: the first one's line is there already.
    const auto uploadsStarted = [this] {
        // The result is dropped, so the call is here only for its effect on the log, before
        // interface.lines is counted.
        interface.logged(QString());
        int started = 0;
        for (const QString& line : qAsConst(interface.lines))
            started += line.contains(QLatin1String("show upload started"));
        return started;
    };
    // A lossy link may refuse the open itself now and then: then the command is simply run again.
    for (int attempt = 0; attempt < 5 && uploadsStarted() < 2; ++attempt) {
        // Over Ethernet, unlike the small upload, since the loss applies on that link.
        upload.start(QStringLiteral(ORVELAN_CLI), {"show", "upload", big, "--key-file", keyFile, "--ethernet", "10.1.0.1"});
        QVERIFY(upload.waitForStarted(5000));
        // Polls every 2 ms, at most 2000 times and so for at least four seconds, and gives up
        // early if the command ends. The short interval lets the kill follow soon after the
        // upload's start.
        for (int wait = 0; wait < 2000 && uploadsStarted() < 2 && upload.state() == QProcess::Running; ++wait)
            QTest::qWait(2);
        // The attempt did not get as far as an upload. Its process has to finish first, because a
        // QProcess cannot be started again while it is running.
        if (uploadsStarted() < 2)
            upload.waitForFinished(5000);
    }
    QVERIFY2(uploadsStarted() == 2, upload.readAllStandardError().constData());
    // Killed rather than stopped with stop() as elsewhere, to stand for an interface that vanishes
    // in the middle of its work.
    interface.kill();
    // The command gets no signal. It has to find out by itself that no answer comes any more, and
    // give up within ten seconds.
    QVERIFY(upload.waitForFinished(10000));
    QCOMPARE(upload.exitCode(), 1);
    const QString error = QString::fromUtf8(upload.readAllStandardError());
    QVERIFY2(error.contains(QLatin1String("keeps the one it had")), qPrintable(error));
    // Compares the whole stored image with the one read before the large upload, so that a partly
    // written show would be noticed.
    QCOMPARE(storedMemory(stateFile)->showImage, before);
}

void EndToEndCliTest::streamSendsEachLine_data()
{
    setHoldsLevelsUntilItsTimeIsUp_data();
}

void EndToEndCliTest::streamSendsEachLine()
{
    QFETCH(QStringList, via);
    if (!via.isEmpty() && !network)
        QSKIP("Ethernet runs only inside the test's network namespace (in-network-namespace.sh)");
    ArtNetListener artNet;
    restartWithArtNet(artNet);
    QProcess stream;
    stream.start(QStringLiteral(ORVELAN_CLI), QStringList{QStringLiteral("stream"), QStringLiteral("--key-file"), keyFile} + via);
    QVERIFY(stream.waitForStarted(5000));
    QByteArray lines;
    // Frame 25 becomes "25, 0 125", which also shows that commas and spaces both separate levels.
    // The third level is five times the frame's number and reaches 250 at frame 50, so it never
    // wraps and each frame has its own.
    for (int frame = 1; frame <= 50; ++frame)
        lines += QByteArray::number(frame) + ", 0 " + QByteArray::number(frame * 5 % 256) + "\n";
    // All 50 lines are handed over at once, so the spacing of the frames has to come from the
    // command and not from its input.
    stream.write(lines);
    // Started with the input just handed over. 50 frames 40 ms apart take close to 2000 ms, and
    // the limit of 1700 ms below allows for some inaccuracy while still ruling out a burst.
    QElapsedTimer took;
    took.start();
    QVERIFY(artNet.waitForLevel(0, 2, 125, 4000)); // frame 25
    // The end of input comes while about half of the frames are still waiting. They have to be
    // sent all the same, as the wait for frame 50 below shows, and only then does the command end
    // with 0.
    stream.closeWriteChannel();
    QVERIFY(artNet.waitForLevel(0, 0, 50, 4000));  // the last frame
    QVERIFY(stream.waitForFinished(5000));
    QCOMPARE(stream.exitCode(), 0);
    // 50 frames at 25 a second take two seconds, not the instant it took to write them.
    QVERIFY2(took.elapsed() >= 1700, qPrintable(QString::number(took.elapsed())));
}

// A virtual interface that crashed leaves its socket file; connecting is refused at once, which is not silence.
void EndToEndCliTest::aStaleSocketIsSaidSo()
{
    interface.stop();
    const QString socketPath = protocol::interfaceSocketDirectory(true) + QLatin1Char('/') + protocol::virtualInterfaceSocketName();
    // A clean stop takes the socket file away. That also has to be so for bind() below, which
    // fails on a name that exists.
    QVERIFY(!QFileInfo::exists(socketPath));
    // A real socket is needed, since an ordinary file under that name would make connecting fail
    // in another way. bind() creates the file, and closing the descriptor does not remove it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    // sun_path has a fixed size. The strict comparison leaves room for the zero at the end, which
    // is there because the structure was zeroed.
    QVERIFY(size_t(encoded.size()) < sizeof address.sun_path);
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener); // the file stays, with nobody listening

    const ProgramRun result = run({QStringLiteral("info"), QStringLiteral("--key-file"), keyFile});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QStringLiteral("orvelan: cannot open the interface: No virtual interface is running (it left a stale socket).\n"));
}

void EndToEndCliTest::universe2OfAOneUniverseInterface_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Has a short time limit, so that set would end by itself if it were not refused.
    QTest::newRow("set") << QStringList{"set", "--universe", "2", "--for", "0.2", "1=255"};
    QTest::newRow("stream") << QStringList{"stream", "--universe", "2"};
}

// Refused before anything is sent, by both commands that send live levels.
void EndToEndCliTest::universe2OfAOneUniverseInterface()
{
    QFETCH(QStringList, arguments);
    interface.stop();
    // One universe only. Universe 2 is within what the option accepts, as the "universe 3" row of
    // commands_data() shows, so the refusal has to come from what this interface has.
    QVERIFY(interface.start({QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                             QStringLiteral("--universes"), QStringLiteral("1"), QStringLiteral("--no-ethernet")}));
    // The input is meant for stream, which reads its levels there; set is given its level as an
    // argument.
    const ProgramRun result = run(arguments << QStringLiteral("--key-file") << keyFile, QByteArray("255 255\n"));
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.err, QStringLiteral("orvelan: this interface has no universe 2\n"));
    QCOMPARE(result.out, QString());
}

// As ssh does: a key that others may read still opens, with one line saying so and how to mend it.
void EndToEndCliTest::aKeyFileOthersCanReadIsPointedOut()
{
    // The starting point: with the permissions from init() nothing is printed, so the line further
    // down comes from the changed permissions alone.
    const ProgramRun private_ = run({QStringLiteral("info"), QStringLiteral("--key-file"), keyFile});
    QCOMPARE(private_.exitCode, 0);
    QCOMPARE(private_.err, QString());

    QVERIFY(QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const ProgramRun shared = run({QStringLiteral("info"), QStringLiteral("--key-file"), keyFile});
    QCOMPARE(shared.exitCode, 0);
    // The command warns but does not refuse, so the exit code stays 0. arg() fills in both places
    // marked %1, the second being in the chmod line that the user can copy.
    QCOMPARE(shared.err, QStringLiteral("orvelan: warning: others can read the key in %1; make it private with chmod 600 %1\n").arg(keyFile));
    QVERIFY(shared.out.contains(QLatin1String("firmware 2.3.4.5")));
}

// The way back in when the key written with Write Key is forgotten: the interface stopped, its state reset.
void EndToEndCliTest::aForgottenKeyIsResetToFactoryState()
{
    QCOMPARE(run({QStringLiteral("info")}).exitCode, 1); // the empty key is not this interface's
    // The reset rewrites the state file, so the interface that uses it is stopped first.
    interface.stop();
    QProcess reset;
    // The interface program itself does the reset: with --factory-reset it changes the file, says
    // so and ends instead of staying up to serve.
    reset.start(QStringLiteral(ORVELAN_VIRTUAL_INTERFACE), {QStringLiteral("--factory-reset"), QStringLiteral("--state"), stateFile});
    QVERIFY(reset.waitForFinished(10000));
    QCOMPARE(reset.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(reset.readAllStandardOutput()),
             QStringLiteral("orvelan-virtual-interface: %1 is back to factory state: the empty key, default DMX timings, no show\n").arg(stateFile));
    const auto memory = storedMemory(stateFile);
    QVERIFY(memory);
    QCOMPARE(memory->key, QByteArray());

    // Started on the file that was reset, not on a new one. The command then opens it without a
    // key file, which failed at the top of this test.
    QVERIFY(interface.start({QStringLiteral("--state"), stateFile, QStringLiteral("--no-ethernet")}));
    const ProgramRun opened = run({QStringLiteral("info")});
    QCOMPARE(opened.exitCode, 0);
    QVERIFY(opened.out.contains(QLatin1String("universe(s)")));
}

// Reachable on a network address with the empty key: anyone there can take it. On loopback only this computer can.
void EndToEndCliTest::anEmptyKeyOnTheNetworkIsWarnedOf()
{
    if (!network)
        QSKIP("a network address exists only inside the test's network namespace (in-network-namespace.sh)");
    const QString warning = QStringLiteral("anyone on this network can open it and set a key");
    interface.stop();
    // A state file of its own with factory memory, and so with the empty key; the one from init()
    // has a key and would give no reason to warn.
    const QString emptyKeyState = scratch->filePath(QStringLiteral("state/empty-key.state"));
    QVERIFY(saveState(emptyKeyState, factoryMemory()));
    QVERIFY(interface.start({QStringLiteral("--state"), emptyKeyState, QStringLiteral("--listen"), QStringLiteral("10.1.0.1")}));
    QVERIFY(interface.logged(warning));
    interface.stop();
    QVERIFY(interface.start({QStringLiteral("--state"), emptyKeyState, QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}));
    // Looked for first, so that the missing warning is judged on an interface that has finished
    // starting. The check after it also needs the log to hold nothing from the first run, where
    // the warning did appear.
    QVERIFY(interface.logged(QStringLiteral(" ready")));
    QVERIFY(!interface.logged(warning));
}

void EndToEndCliTest::namedFilesAreNeitherFollowedNorWaitedOn_data()
{
    // The names in capitals are placeholders, replaced in the test itself, because the rows are
    // built before init() has made the scratch folder.
    QTest::addColumn<QStringList>("arguments"); // LINK: a link to the key file; FIFO: a FIFO nobody writes
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("key file a link") << QStringList{"info", "--key-file", "LINK"} << 2 << "a symbolic link, which is not followed";
    QTest::newRow("key file a FIFO") << QStringList{"info", "--key-file", "FIFO"} << 2 << "not a regular file";
    QTest::newRow("new key file a FIFO") << QStringList{"key", "write", "--key-file", "KEY", "--new-key-file", "FIFO"} << 2
                                         << "not a regular file";
    QTest::newRow("show file a FIFO") << QStringList{"show", "check", "FIFO"} << 2 << "not a regular file";
    // Exit code 1 here and 2 above: a file the command was to read counts as wrong input, while a
    // target it cannot write to is a failure of the work.
    QTest::newRow("show downloaded onto a link") << QStringList{"show", "download", "--key-file", "KEY", "LINK"} << 1
                                                 << "is a symbolic link, which is not followed";
}

// Names a user gives may be a link or a FIFO someone planted: a link is neither read through nor written through
// (what it points to keeps its bytes), and a FIFO is refused at once instead of hanging the command.
void EndToEndCliTest::namedFilesAreNeitherFollowedNorWaitedOn()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const QString link = scratch->filePath(QStringLiteral("link"));
    const QString fifo = scratch->filePath(QStringLiteral("fifo"));
    QVERIFY(QFile::link(keyFile, link));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The patterns match whole arguments only. The scratch folder's name is partly random, and
    // without the anchors a path already filled in could be changed again by the next pattern.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^LINK$")), link);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^FIFO$")), fifo);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^KEY$")), keyFile);
    // The download needs something to fetch. Without a stored show it would fail with the same
    // exit code 1 before it got to the link.
    if (arguments.contains(QLatin1String("download"))) {
        const QString show = scratch->filePath(QStringLiteral("show.json"));
        QFile file(show);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"format": "orvelan-show", "version": 1, "device": {"ioConfig": 0, "channelsU1": 512, "channelsU2": 0,
                   "defaultScene": 1}, "scenes": [{"steps": [{"fadeMs": 0, "holdMs": 0, "levels": [255]}]}]})");
        file.close();
        QCOMPARE(run({QStringLiteral("show"), QStringLiteral("upload"), QStringLiteral("--key-file"), keyFile, show}).exitCode, 0);
    }
    const ProgramRun result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    // The link points to the key file, so this is where a download written through the link would
    // have left its bytes.
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), QByteArray("Stage-Left\n"));
    // The link must not have been replaced by a regular file either.
    QVERIFY(QFileInfo(link).isSymLink());
}

void EndToEndCliTest::keyFileLineEnds_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exitCode");
    // Exit code 0 means that what remains after taking off one line end is exactly "Stage-Left".
    // In the rows with 1 something is left over: "Stage-Left\n\n", for instance, still ends in a
    // line end and so is a wrong key.
    QTest::newRow("no line end") << QByteArray("Stage-Left") << 0;
    QTest::newRow("one LF, as echo and editors leave it") << QByteArray("Stage-Left\n") << 0;
    QTest::newRow("one CR LF") << QByteArray("Stage-Left\r\n") << 0;
    QTest::newRow("a second line end is part of the key") << QByteArray("Stage-Left\n\n") << 1;
    QTest::newRow("a lone CR is part of the key") << QByteArray("Stage-Left\r") << 1;
    QTest::newRow("a space is part of the key") << QByteArray("Stage-Left \n") << 1;
}

// The rule of the manual page: the file holds the key as it is, less one line end (LF or CR LF).
void EndToEndCliTest::keyFileLineEnds()
{
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFile key(keyFile);
    // Writes into the file made by init() and keeps its permissions.
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write(content);
    key.close();
    const ProgramRun result = run({QStringLiteral("info"), QStringLiteral("--key-file"), keyFile});
    QCOMPARE(result.exitCode, exitCode);
}

// An interface whose budget of wrong keys was spent before it stopped: restarted, it still checks no key for a
// minute, and the command says so with the library's sentence and the wait the interface gave, for the right key
// too, never that the key was not accepted.
void EndToEndCliTest::spentGuessBudgetIsSaidWithItsWait()
{
    interface.stop();
    DeviceMemory memory = factoryMemory();
    memory.key = "Stage-Left";
    // Ten minutes in milliseconds. It is put straight into the saved memory, so the test need not
    // send wrong keys or wait.
    memory.wrongKeyDebtMs = 10 * 60000;
    QVERIFY(saveState(stateFile, memory));
    QStringList arguments{QStringLiteral("--state"), stateFile};
    if (!network)
        arguments << QStringLiteral("--no-ethernet");
    QVERIFY(interface.start(arguments));
    const ProgramRun right = run({QStringLiteral("info"), QStringLiteral("--key-file"), keyFile});
    QCOMPARE(right.exitCode, 1);
    // The message is checked from both ends, leaving out the number of seconds between them, which
    // depends on how quickly the command follows the start.
    QVERIFY2(right.err.startsWith(QLatin1String("orvelan: cannot open the interface: Too many wrong keys on this interface: try again in ")),
             qPrintable(right.err));
    QVERIFY2(right.err.endsWith(QLatin1String(" s.\n")), qPrintable(right.err));
}

// Asks the command itself instead of reading its files. A listing that fails gives an empty array,
// as do output that is not JSON and a missing "pairings" value.
QJsonArray EndToEndCliTest::keptPairings()
{
    const ProgramRun listed = run({QStringLiteral("pairings"), QStringLiteral("--json")});
    if (listed.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(listed.out.toUtf8()).object().value(QStringLiteral("pairings")).toArray();
}

void EndToEndCliTest::pairsOnceAndOpensPairedAfter_data()
{
    QTest::addColumn<QStringList>("via");
    QTest::newRow("usb") << QStringList{};
    QTest::newRow("ethernet") << QStringList{QStringLiteral("--ethernet"), QStringLiteral("10.1.0.1")};
}

// The first open pairs (the interface keeps one credential, the command one entry with the interface's serial); the
// next opens are paired, so no second credential is made. Forgotten, the next open pairs anew; with pairing off,
// nothing is kept.
void EndToEndCliTest::pairsOnceAndOpensPairedAfter()
{
    QFETCH(QStringList, via);
    if (!via.isEmpty() && !network)
        QSKIP("Ethernet runs only inside the test's network namespace (in-network-namespace.sh)");
    // The key file goes with each open, paired or not, so a successful open alone does not show
    // which way was used. The counts on both sides do.
    const QStringList info = QStringList{QStringLiteral("info"), QStringLiteral("--key-file"), keyFile} + via;
    QCOMPARE(keptPairings().size(), 0);
    ProgramRun opened = run(info);
    QVERIFY2(opened.exitCode == 0, qPrintable(opened.err));
    std::optional<DeviceMemory> memory = storedMemory(stateFile);
    QVERIFY(memory);
    QCOMPARE(memory->pairings.count(), 1);
    QJsonArray kept = keptPairings();
    QCOMPARE(kept.size(), 1);
    const QJsonObject pairing = kept.first().toObject();
    // The serial is listed as eight hexadecimal digits with zeros in front, so 0x1a2b would read
    // 00001a2b.
    QCOMPARE(pairing.value(QStringLiteral("serial")).toString(), QStringLiteral("%1").arg(memory->serial, 8, 16, QLatin1Char('0')));
    QCOMPARE(pairing.value(QStringLiteral("label")).toString(), memory->pairings.all().first().label);

    for (int again = 0; again < 2; ++again) {
        opened = run(info);
        QVERIFY2(opened.exitCode == 0, qPrintable(opened.err));
    }
    QCOMPARE(storedMemory(stateFile)->pairings.count(), 1);
    // Compares the complete entries and not only their number, so an entry that was made anew
    // would be noticed as well.
    QCOMPARE(keptPairings(), kept);

    // Forgetting works on the command's side only. The interface keeps its old credential, so the
    // next open adds a second one there while the command again has a single entry.
    QCOMPARE(run({QStringLiteral("pairings"), QStringLiteral("forget"), pairing.value(QStringLiteral("serial")).toString()}).exitCode, 0);
    QCOMPARE(keptPairings().size(), 0);
    QCOMPARE(run(info).exitCode, 0);
    QCOMPARE(storedMemory(stateFile)->pairings.count(), 2);
    QCOMPARE(keptPairings().size(), 1);

    QCOMPARE(run({QStringLiteral("pairings"), QStringLiteral("forget"), QStringLiteral("--all")}).exitCode, 0);
    // The option has to work both before the command's name and after it, so it is tried in both
    // places.
    QCOMPARE(run(QStringList{QStringLiteral("--no-pairing")} + info).exitCode, 0);
    QCOMPARE(run(info + QStringList{QStringLiteral("--no-pairing")}).exitCode, 0);
    qputenv("ORVELAN_PAIRINGS", "off");
    const ProgramRun withoutPairing = run(info);
    // Taken back before the result is checked. QCOMPARE leaves the function on a failure, and the
    // variable would then stay set for the rows and tests after this one.
    qunsetenv("ORVELAN_PAIRINGS");
    QCOMPARE(withoutPairing.exitCode, 0);
    QCOMPARE(keptPairings().size(), 0);
    // Still the two from before: the three opens without pairing left nothing on the interface
    // either.
    QCOMPARE(storedMemory(stateFile)->pairings.count(), 2);
    QVERIFY(QDir(scratch->filePath(QStringLiteral("data/orvelan/pairings"))).entryList(QDir::Files).isEmpty());
}

// The pairings' folder is a link: the command opens with the key all the same, writes nothing through the link, and
// says why no pairing was kept as a warning.
void EndToEndCliTest::aPairingThatCannotBeKeptIsAWarning()
{
    const QString elsewhere = scratch->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("data/orvelan"))));
    // Put in place before the first open, as the command would otherwise make a real folder there.
    // The path follows from the XDG_DATA_HOME that init() set.
    QVERIFY(QFile::link(elsewhere, scratch->filePath(QStringLiteral("data/orvelan/pairings"))));
    const ProgramRun opened = run({QStringLiteral("info"), QStringLiteral("--key-file"), keyFile});
    QCOMPARE(opened.exitCode, 0);
    QVERIFY2(opened.out.contains(QLatin1String("firmware 2.3.4.5")), qPrintable(opened.out));
    // Only the last line has to be the warning, so other lines may come before it. Empty parts are
    // dropped because the final line end would otherwise leave an empty last one.
    const QStringList warnings = opened.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!warnings.isEmpty() && warnings.last().startsWith(QLatin1String("orvelan: warning: The pairing with interface "))
                 && warnings.last().contains(QLatin1String("could not be kept")),
             qPrintable(opened.err));
    // Hidden files are included, so a temporary file whose name begins with a dot would be found
    // as well.
    QVERIFY(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// orvelan rdm against an interface whose universe 1 has 32 virtual fixtures: discovery finds all 32, a start address
// set is read back in DEVICE_INFO, identify goes on, and a UID not on the line is one line and exit 1.
void EndToEndCliTest::rdmFindsAndAddressesTheVirtualFixtures()
{
    interface.stop();
    QStringList arguments{QStringLiteral("--state"), stateFile, QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                          QStringLiteral("--rdm-fixtures"), QStringLiteral("32")};
    if (!network)
        arguments << QStringLiteral("--no-ethernet");
    QVERIFY(interface.start(arguments));
    const QStringList key{QStringLiteral("--key-file"), keyFile};

    ProgramRun result = run(QStringList{QStringLiteral("rdm"), QStringLiteral("discover"), QStringLiteral("--json")} + key);
    QCOMPARE(result.exitCode, 0);
    const QJsonObject found = QJsonDocument::fromJson(result.out.toUtf8()).object();
    // The command's own word that the search was finished. It is checked apart from the count,
    // which could be right without it.
    QVERIFY(found.value(QStringLiteral("complete")).toBool());
    const QStringList uids = found.value(QStringLiteral("responders")).toVariant().toStringList();
    QCOMPARE(uids.size(), 32);
    QStringList sorted = uids;
    std::sort(sorted.begin(), sorted.end());
    // The list has to arrive in sorted order already. The set below adds that no UID appears
    // twice, which a count of 32 alone would not show.
    QCOMPARE(uids, sorted);
    QCOMPARE(QSet<QString>(uids.begin(), uids.end()).size(), 32);
    for (const QString& uid : uids)
        QVERIFY2(uid.startsWith(QLatin1String("7ff")), qPrintable(uid));

    // One from the middle of the list, taken only after the count of 32 has been checked. The same
    // fixture is used for the address and for identify.
    const QString fixture = uids.at(5);
    QCOMPARE(run(QStringList{QStringLiteral("rdm"), QStringLiteral("set"), fixture, QStringLiteral("dmx_start_address"), QStringLiteral("500")} + key).exitCode, 0);
    // Set and get are separate runs of the command, so the 500 has to come from the fixture and
    // not from anything the first run remembered.
    result = run(QStringList{QStringLiteral("rdm"), QStringLiteral("get"), fixture, QStringLiteral("device_info"), QStringLiteral("--json")} + key);
    QCOMPARE(result.exitCode, 0);
    const QJsonObject info = QJsonDocument::fromJson(result.out.toUtf8()).object().value(QStringLiteral("value")).toObject();
    QCOMPARE(info.value(QStringLiteral("start_address")).toInt(), 500);
    QVERIFY(info.value(QStringLiteral("footprint")).toInt() > 0);

    QCOMPARE(run(QStringList{QStringLiteral("rdm"), QStringLiteral("identify"), fixture, QStringLiteral("on")} + key).exitCode, 0);
    result = run(QStringList{QStringLiteral("rdm"), QStringLiteral("get"), fixture, QStringLiteral("identify_device")} + key);
    QCOMPARE(result.out, QStringLiteral("on\n"));

    // Does not begin with 7ff as the UIDs found above do, so it cannot be one of them. It is well
    // formed, which makes this a failure of the work with exit code 1 and not a wrong command
    // line.
    result = run(QStringList{QStringLiteral("rdm"), QStringLiteral("get"), QStringLiteral("0001:00000001"), QStringLiteral("device_info")} + key);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QStringLiteral("orvelan: cannot get device_info from 0001:00000001: No responder with that UID is on the line.\n"));
}

// Supplies main() with the application object that the event loop needs. The .moc file has to be
// included after it because a class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(EndToEndCliTest)
#include "tst_e2e_cli.moc"
