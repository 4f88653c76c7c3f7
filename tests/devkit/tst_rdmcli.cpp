// orvelan rdm as a person and a script use it: its tables, its JSON, its exit codes and its one line of failure,
// against an interface on a thread of the test's own (its USB side in a scratch runtime folder) whose line holds two
// scripted responders.
#include "InterfaceThread.h"
#include "ScriptedRdmController.h"

#include "orvelan/Failure.h"
#include "protocol/Rdm.h"
#include "protocol/SocketDirectory.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace orvelan;

namespace {

// Both share one manufacturer, so only the device number tells them apart, and answer() can use it
// alone as the map key once it has checked the manufacturer.
const RdmUid first{0x7ff0, 1};
const RdmUid second{0x7ff0, 2};

// Two responders as the scripted line answers for them: a start address, identify, a label; 0x8000 is refused.
struct Responder
{
    // The defaults matter little here: initTestCase fills both entries in full, with 17 and 33 as
    // the addresses.
    quint16 address = 1;
    bool identifying = false;
    QString label = QStringLiteral("Wash");
};

// A response carries the request's command class plus one, so a GET of 0x20 is answered with 0x21
// and a SET of 0x30 with 0x31. The empty default for data is what a SET gets back.
RdmOutcome ack(const RdmRequest& request, const QByteArray& data = {})
{
    RdmOutcome outcome;
    outcome.status = RdmOutcome::Ack;
    outcome.commandClass = quint8(request.commandClass + 1);
    outcome.parameter = request.parameter;
    outcome.data = data;
    return outcome;
}

struct CliRun
{
    // Stays -1 when the program did not finish in time or did not exit normally, so a hang or a
    // crash matches none of the codes 0, 1 and 2 that the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class RdmCliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readsAndTables_data();
    void readsAndTables();
    void aSetIsReadBack();
    void jsonForScripts();
    void failuresAreOneLine_data();
    void failuresAreOneLine();

private:
    CliRun run(const QStringList& arguments);
    RdmOutcome answer(const RdmRequest& request);

    QTemporaryDir scratch;
    std::unique_ptr<InterfaceThread> interface;
    // Owned by the test through a raw pointer: created and deleted inside interface->run(), and
    // lent to the core through its rdmController hook, which has to be cleared before the delete.
    ScriptedRdmController* line = nullptr;
    std::map<quint32, Responder> responders; // by device id; touched on the interface's thread only
};

// Plays both responders. It finds the entry by UID, lets a SET change that entry and answers from
// it, so what one run of the program writes is still there for the next.
RdmOutcome RdmCliTest::answer(const RdmRequest& request)
{
    RdmOutcome outcome;
    const auto found = responders.find(request.destination.device);
    // The map knows device numbers only, so the manufacturer needs its own check; without it
    // 1234:00000001 would be answered as the first responder. 7ff0:9 ends here as well, which
    // gives the "not on the line" row its failure.
    if (request.destination.manufacturer != 0x7ff0 || found == responders.end()) {
        outcome.status = RdmOutcome::UnknownUid;
        return outcome;
    }
    // A reference, not a copy: the SET branches below write through it into the map, and a copy
    // would lose the change before the next GET.
    Responder& responder = found->second;
    const bool set = request.commandClass == rdm::SetCommand;
    switch (request.parameter) {
    case rdmParameter::deviceInfo: {
        RdmDeviceInfo info;
        info.model = 0x0042;
        info.productCategory = 0x0101;
        info.softwareVersion = 7;
        info.footprint = 16;
        info.personality = 1;
        info.personalities = 2;
        // The only field that differs between the two responders; the device_info rows read it as
        // 33 from the second one, whose address no test sets.
        info.startAddress = responder.address;
        return ack(request, rdm::encodeDeviceInfo(info));
    }
    case rdmParameter::dmxStartAddress:
        // A SET decodes its data straight into the entry and is acknowledged without data; a GET
        // encodes the current value. After a SET of 300 the next GET therefore carries 300.
        if (set)
            rdm::decodeStartAddress(request.data, responder.address);
        return ack(request, set ? QByteArray() : rdm::encodeStartAddress(responder.address));
    case rdmParameter::identifyDevice:
        if (set)
            rdm::decodeIdentify(request.data, responder.identifying);
        return ack(request, set ? QByteArray() : rdm::encodeIdentify(responder.identifying));
    case rdmParameter::deviceLabel:
        return ack(request, rdm::encodeLabel(responder.label));
    case rdmParameter::supportedParameters:
        // 0x8001 stands beside two parameters the program can name, so the expected table shows
        // both cases: a name after the number, or the number repeated.
        return ack(request, rdm::encodeParameterList({rdmParameter::deviceLabel, rdmParameter::dmxPersonality, 0x8001}));
    case 0x8001:
        return ack(request, QByteArray::fromHex("dead"));
    default:
        // Parameters without a case, 0x8000 among them, are refused. Class and parameter are
        // filled in as in ack(), because a refusal is still an answer from the responder.
        outcome.status = RdmOutcome::Nack;
        outcome.nackReason = quint16(RdmNackReason::DataOutOfRange);
        outcome.commandClass = quint8(request.commandClass + 1);
        outcome.parameter = request.parameter;
        return outcome;
    }
}

void RdmCliTest::initTestCase()
{
    QVERIFY(scratch.isValid());
    // Set before the interface exists and before any program is started: the socket directory is
    // worked out from it below, and each QProcess inherits this environment, so both sides look in
    // the same scratch folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/data")));
    qputenv("ORVELAN_PAIRINGS", "off");
    interface = std::make_unique<InterfaceThread>();
    const QString directory = protocol::interfaceSocketDirectory(true);
    // Checked before listening, so that the test stops here rather than open its socket among
    // those of an interface in real use.
    QVERIFY(directory.startsWith(scratch.path()));
    QVERIFY(interface->listenLocal(directory + QLatin1Char('/') + protocol::virtualInterfaceSocketName()));
    interface->run([&] {
        responders[first.device] = {17, false, QStringLiteral("Wash")};
        responders[second.device] = {33, false, QStringLiteral("Spot")};
        line = new ScriptedRdmController;
        line->answerRequest = [this](const RdmRequest& request) { return answer(request); };
        RdmDiscoveryOutcome found;
        found.uids = {first, second};
        line->answerDiscovery = found;
        // The core counts universes from 0 and the command line from 1. "universe 1" in the output
        // is therefore this line at index 0, while --universe 2 asks for index 1, gets nullptr and
        // is told that the line does not carry RDM.
        interface->core->rdmController = [this](int universe) -> RdmController* { return universe == 0 ? line : nullptr; };
    });
}

void RdmCliTest::cleanupTestCase()
{
    // Still null if a check in initTestCase failed before the interface was made.
    if (!interface)
        return;
    interface->run([&] {
        // The hook goes first, so the core cannot be handed a deleted line. Both steps run through
        // the interface, which must therefore outlive them and is reset last.
        interface->core->rdmController = nullptr;
        delete line;
    });
    interface.reset();
}

// Runs the built program once, to its end, with "rdm" put before the arguments. Every call is a
// new process, so whatever carries over from one call to the next is held by the interface or the
// responders.
CliRun RdmCliTest::run(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(ORVELAN_CLI), QStringList{QStringLiteral("rdm")} + arguments);
    CliRun result;
    // False after 30 seconds, and also when the program could not be started. The second wait lets
    // the killed process end before QProcess is destroyed; the caller gets -1 and empty texts.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void RdmCliTest::readsAndTables_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::newRow("discover") << QStringList{QStringLiteral("discover")}
                              << QStringLiteral("UID            manufacturer  device\n"
                                                "7ff0:00000001  0x7ff0        0x00000001\n"
                                                "7ff0:00000002  0x7ff0        0x00000002\n"
                                                "2 responders on universe 1\n");
    // The UID is typed short, as 7ff0:2, and printed in full. Model to start address are the
    // values answer() sets, while the protocol version, sub-devices and sensors are ones it leaves
    // alone.
    QTest::newRow("device_info") << QStringList{QStringLiteral("get"), QStringLiteral("7ff0:2"), QStringLiteral("device_info")}
                                 << QStringLiteral("UID               7ff0:00000002\n"
                                                   "protocol version  1.0\n"
                                                   "model             0x0042\n"
                                                   "product category  0x0101\n"
                                                   "software version  0x00000007\n"
                                                   "footprint         16 slots\n"
                                                   "personality       1 of 2\n"
                                                   "start address     33\n"
                                                   "sub-devices       0\n"
                                                   "sensors           0\n");
    QTest::newRow("label") << QStringList{QStringLiteral("get"), QStringLiteral("7ff0:00000001"), QStringLiteral("device_label")}
                           << QStringLiteral("Wash\n");
    // 0x0082 is the number of device_label, so this row must print the same as the one before it.
    QTest::newRow("by number") << QStringList{QStringLiteral("get"), QStringLiteral("7ff0:1"), QStringLiteral("0x0082")}
                               << QStringLiteral("Wash\n");
    QTest::newRow("supported") << QStringList{QStringLiteral("get"), QStringLiteral("7ff0:1"), QStringLiteral("supported_parameters")}
                               << QStringLiteral("0x0082  device_label\n0x00e0  dmx_personality\n0x8001  0x8001\n");
    QTest::newRow("bytes") << QStringList{QStringLiteral("get"), QStringLiteral("7ff0:1"), QStringLiteral("0x8001")}
                           << QStringLiteral("de ad\n");
}

void RdmCliTest::readsAndTables()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    const CliRun result = run(arguments);
    // Compared first because QCOMPARE leaves the test at the first mismatch: when a run fails, the
    // report then shows the program's own message rather than just a missing table.
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, 0);
}

// What a set changes, a get reads back: the start address, and identify by its own subcommand.
void RdmCliTest::aSetIsReadBack()
{
    // 300 does not fit in one byte, so both bytes of the address have to survive the way there and
    // back. A set that works prints nothing.
    CliRun result = run({QStringLiteral("set"), QStringLiteral("7ff0:1"), QStringLiteral("dmx_start_address"), QStringLiteral("300")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QString());
    result = run({QStringLiteral("get"), QStringLiteral("7ff0:1"), QStringLiteral("dmx_start_address")});
    QCOMPARE(result.out, QStringLiteral("300\n"));
    QCOMPARE(run({QStringLiteral("identify"), QStringLiteral("7ff0:2"), QStringLiteral("on")}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("get"), QStringLiteral("7ff0:2"), QStringLiteral("identify_device")}).out, QStringLiteral("on\n"));
    // The other responder must still be off, which shows that identify reached only the UID it
    // named.
    QCOMPARE(run({QStringLiteral("get"), QStringLiteral("7ff0:1"), QStringLiteral("identify_device")}).out, QStringLiteral("off\n"));
    // Puts the responder back as it was, since the entries are shared by all tests of this class.
    QCOMPARE(run({QStringLiteral("identify"), QStringLiteral("7ff0:2"), QStringLiteral("off")}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("get"), QStringLiteral("7ff0:2"), QStringLiteral("identify_device")}).out, QStringLiteral("off\n"));
}

// Checks types as well as values: toInt() gives 0 for a missing key or a string, so numbers
// written as text, such as "0x0042" for the model, would fail here.
void RdmCliTest::jsonForScripts()
{
    CliRun result = run({QStringLiteral("discover"), QStringLiteral("--json")});
    QCOMPARE(result.exitCode, 0);
    QJsonObject object = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(object.value(QStringLiteral("universe")).toInt(), 1);
    QCOMPARE(object.value(QStringLiteral("complete")).toBool(), true);
    QCOMPARE(object.value(QStringLiteral("responders")).toVariant().toStringList(),
             (QStringList{QStringLiteral("7ff0:00000001"), QStringLiteral("7ff0:00000002")}));

    result = run({QStringLiteral("get"), QStringLiteral("7ff0:2"), QStringLiteral("device_info"), QStringLiteral("--json")});
    QCOMPARE(result.exitCode, 0);
    object = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(object.value(QStringLiteral("uid")).toString(), QStringLiteral("7ff0:00000002"));
    QCOMPARE(object.value(QStringLiteral("parameter")).toString(), QStringLiteral("device_info"));
    const QJsonObject info = object.value(QStringLiteral("value")).toObject();
    QCOMPARE(info.value(QStringLiteral("start_address")).toInt(), 33);
    QCOMPARE(info.value(QStringLiteral("footprint")).toInt(), 16);
    QCOMPARE(info.value(QStringLiteral("model")).toInt(), 0x42);

    result = run({QStringLiteral("get"), QStringLiteral("7ff0:1"), QStringLiteral("0x8001"), QStringLiteral("--json")});
    // JSON gives the raw bytes as one unbroken hex string, "dead", where the plain output for the
    // same parameter is "de ad".
    QCOMPARE(QJsonDocument::fromJson(result.out.toUtf8()).object().value(QStringLiteral("value")).toString(), QStringLiteral("dead"));
}

// Exit code 2 goes with arguments the program turns down as written, such as address 0 or a UID
// without its colon; 1 goes with a well-formed request that could not be carried out.
void RdmCliTest::failuresAreOneLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    // Taken from the function that words the reason, so this row checks how the message is put
    // together and does not break when the reason is reworded.
    const QString refused = QString::fromStdString(rdmNackReasonText(quint16(RdmNackReason::DataOutOfRange)));
    QTest::newRow("not on the line") << QStringList{QStringLiteral("get"), QStringLiteral("7ff0:9"), QStringLiteral("device_info")} << 1
                                     << QStringLiteral("orvelan: cannot get device_info from 7ff0:00000009: No responder with that UID is on the line.\n");
    // "01 02" is valid hex, so the request gets as far as the line, where answer() has no case for
    // 0x8000 and refuses it.
    QTest::newRow("refused") << QStringList{QStringLiteral("set"), QStringLiteral("7ff0:1"), QStringLiteral("0x8000"), QStringLiteral("01 02")} << 1
                             << QStringLiteral("orvelan: cannot set 0x8000 of 7ff0:00000001: The RDM responder refused the request: %1.\n").arg(refused);
    QTest::newRow("no RDM on universe 2") << QStringList{QStringLiteral("discover"), QStringLiteral("--universe"), QStringLiteral("2")} << 1
                                          << QStringLiteral("orvelan: cannot discover universe 2: That universe's line does not carry RDM.\n");
    QTest::newRow("address 0") << QStringList{QStringLiteral("set"), QStringLiteral("7ff0:1"), QStringLiteral("dmx_start_address"), QStringLiteral("0")} << 2
                               << QStringLiteral("orvelan: a DMX start address is 1 to 512, not 0\n");
    QTest::newRow("read only") << QStringList{QStringLiteral("set"), QStringLiteral("7ff0:1"), QStringLiteral("device_info"), QStringLiteral("1")} << 2
                               << QStringLiteral("orvelan: device_info cannot be set\n");
    QTest::newRow("no such uid text") << QStringList{QStringLiteral("identify"), QStringLiteral("7ff0"), QStringLiteral("on")} << 2
                                      << QStringLiteral("orvelan: a UID is written 7ff0:0000002a, not 7ff0\n");
    QTest::newRow("on or off") << QStringList{QStringLiteral("identify"), QStringLiteral("7ff0:1"), QStringLiteral("blink")} << 2
                               << QStringLiteral("orvelan: identify_device is on or off, not blink\n");
    // The UID is well formed, so this is not a usage error with code 2: the request itself is
    // refused, with the text for BadArgument, as a GET cannot go to every responder at once.
    QTest::newRow("a GET to every responder") << QStringList{QStringLiteral("get"), QStringLiteral("ffff:ffffffff"), QStringLiteral("device_info")} << 1
                                              << QStringLiteral("orvelan: cannot get device_info from ffff:ffffffff: %1\n")
                                                     .arg(QString::fromUtf8(failureText(Failure::BadArgument)));
    // A single digit is half a byte, so it cannot be read as DATA.
    QTest::newRow("odd hex") << QStringList{QStringLiteral("get"), QStringLiteral("7ff0:1"), QStringLiteral("0x8001"), QStringLiteral("0")} << 2
                             << QStringLiteral("orvelan: DATA is hex bytes (\"00 11\"), not 0\n");
}

void RdmCliTest::failuresAreOneLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    const CliRun result = run(arguments);
    // The whole text is compared, closing newline included, so a second line or a stray warning on
    // standard error fails the row.
    QCOMPARE(result.err, err);
    QCOMPARE(result.exitCode, exitCode);
}

QTEST_GUILESS_MAIN(RdmCliTest)
#include "tst_rdmcli.moc"
