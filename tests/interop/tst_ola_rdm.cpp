// RDM through olad: OlaRdmController against a real olad whose dummy plugin's responders are patched to a universe,
// checked against what OLA's own ola_rdm_discover, ola_rdm_get and ola_rdm_set say of the same responders.
#include "DummyOlad.h"
#include "RdmAnswer.h"
#include "outputs/OlaRdmController.h"
#include "protocol/Rdm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

// The refusals table has a RdmUid column, and addColumn and QFETCH need that type known to Qt's
// meta-type system. The macro has to stand outside any namespace, so it comes here with the name
// qualified.
Q_DECLARE_METATYPE(orvelan::RdmUid)

using namespace orvelan;

namespace {

// The same number patches the dummy responders in initTestCase and is handed to the controllers.
// The refusals table relies on 77 being a different universe, one that olad was not given.
constexpr int olaUniverse = 5;
// The dummy plugin's first responder (a DummyResponder: DMX start address 1, footprint 5, personality 2 of 4).
const RdmUid firstDummy{0x7a70, 0xffffff00u};
// Nothing in the dummy plugin has this UID.
const RdmUid absent{0x7a70, 0x00001234u};
// Room for a loaded machine on top of the controller's own deadlines.
constexpr int slack = 10000;

// Reads the 16-bit field at at, most significant byte first, as RDM sends it. The casts to quint8
// matter because char may be signed: bytes 01 a5 must give 0x0100 | 0xa5 = 421, with no sign bits
// spilling over. There is no bounds check, so the caller makes sure that at + 1 is inside data.
quint16 bigEndian(const QByteArray& data, int at)
{
    return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

} // namespace

// One olad serves the whole run, so what a test sets on a responder is still set for the tests
// after it. The tests that change a start address therefore take the responders one and two above
// firstDummy, and the SETs sent to firstDummy are ones it refuses. Controllers are not shared: a
// test that needs one makes its own.
class OlaRdmTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void discoveryFindsWhatOlaRdmDiscoverLists_data();
    void discoveryFindsWhatOlaRdmDiscoverLists();
    void deviceInfoAgreesWithOlaRdmGet();
    void startAddressSetHereIsReadByOlaAndBack();
    void refusalsAndFailures_data();
    void refusalsAndFailures();
    void theResponderThatDefersAnswersAckTimer();
    void secondOperationWhileOneIsUnderWayIsBusy();
    void withoutOladEveryOperationIsNotAvailable();
    void aHungOladEndsByTheDeadlineAndIsReachedAgainAfter();
    void orvelanRdmBehindOlaAgreesWithOlasTools();

private:
    RdmOutcome request(OlaRdmController& controller, const RdmRequest& request);
    RdmDiscoveryOutcome discovery(OlaRdmController& controller, RdmDiscovery mode);

    // Declared before olad because members are destroyed in reverse order: the folder olad was
    // started with is removed only after olad's own destructor has run.
    QTemporaryDir scratch;
    DummyOlad olad;
};

// Turns the asynchronous send into a blocking call: QTRY spins the event loop until the callback
// has filled in the answer, for at most the controller's deadline plus slack. The macro leaves its
// function with a plain return on failure, which a function returning a value cannot contain, so
// it sits in a lambda of its own.
RdmOutcome OlaRdmTest::request(OlaRdmController& controller, const RdmRequest& request)
{
    RdmAnswer<RdmOutcome> answer;
    controller.send(request, answer.callback());
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.outcome.has_value(), int(RdmController::requestDeadlineMs) + slack); }();
    // After a timeout the lambda has returned only from itself, with the failure already recorded.
    // Without this check the empty optional would be dereferenced.
    if (!answer.outcome)
        return {};
    return *answer.outcome;
}

// The same blocking wait as request(), with the longer allowance of a discovery.
RdmDiscoveryOutcome OlaRdmTest::discovery(OlaRdmController& controller, RdmDiscovery mode)
{
    RdmAnswer<RdmDiscoveryOutcome> answer;
    controller.discover(mode, answer.callback());
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.outcome.has_value(), int(RdmController::discoveryDeadlineMs) + slack); }();
    if (!answer.outcome) {
        // Busy is a status that no caller of this helper expects, so a missing answer cannot pass
        // for the Complete or NotAvailable they compare with.
        RdmDiscoveryOutcome none;
        none.status = RdmDiscoveryOutcome::Busy;
        none.detail = QStringLiteral("no answer");
        return none;
    }
    return *answer.outcome;
}

void OlaRdmTest::initTestCase()
{
    // A skip in initTestCase keeps the test functions from running at all, so none of them meets
    // an olad that was not started. cleanupTestCase still runs.
    const QByteArray unavailable = qgetenv("ORVELAN_INTEROP_UNAVAILABLE");
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("RDM through olad NOT CHECKED: %1").arg(QString::fromLocal8Bit(unavailable))));
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("RDM through olad NOT CHECKED: run through interop/artnet-interop.sh, which gives olad a network of its own");
    QVERIFY(scratch.isValid());
    const QString problem = olad.start(scratch.path(), olaUniverse, 32);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The hung-olad test can fail and return while olad is still stopped, and a stopped process does
// not act on a termination request until it is continued. SIGCONT does nothing to one that is
// running. The check on the pid matters after a skip: kill() with pid 0 would signal this test's
// own process group.
void OlaRdmTest::cleanupTestCase()
{
    if (olad.pid() > 0)
        ::kill(pid_t(olad.pid()), SIGCONT);
}

// Each row pairs the controller's mode with the option that asks ola_rdm_discover for the same
// kind of discovery.
void OlaRdmTest::discoveryFindsWhatOlaRdmDiscoverLists_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("olaMode");
    QTest::newRow("full") << int(RdmDiscovery::Full) << "--full";
    QTest::newRow("incremental") << int(RdmDiscovery::Incremental) << "--incremental";
}

void OlaRdmTest::discoveryFindsWhatOlaRdmDiscoverLists()
{
    QFETCH(int, mode);
    QFETCH(QString, olaMode);
    OlaRdmController controller(olaUniverse);
    // A new controller knows nobody, so what knownResponders() returns at the end has to come from
    // this discovery.
    QVERIFY(controller.knownResponders().isEmpty());
    const RdmDiscoveryOutcome found = discovery(controller, RdmDiscovery(mode));
    QCOMPARE(int(found.status), int(RdmDiscoveryOutcome::Complete));

    QStringList ours;
    for (const RdmUid& uid : found.uids)
        ours.append(rdm::uidText(uid));
    QStringList theirs = QString::fromLatin1(olad.run({"ola_rdm_discover", "-u", QString::number(olaUniverse), olaMode}))
                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only OLA's list is sorted. Ours is compared as it came, so the controller must also deliver
    // the UIDs in ascending order of their text.
    theirs.sort();
    // Without the count, two empty lists would compare equal and a discovery that found nothing
    // would pass.
    QCOMPARE(theirs.size(), 32);
    QCOMPARE(ours, theirs);
    QCOMPARE(controller.knownResponders(), found.uids);
}

void OlaRdmTest::deviceInfoAgreesWithOlaRdmGet()
{
    OlaRdmController controller(olaUniverse);
    QCOMPARE(int(discovery(controller, RdmDiscovery::Full).status), int(RdmDiscoveryOutcome::Complete));
    RdmRequest get;
    get.destination = firstDummy;
    get.parameter = rdmParameter::deviceInfo;
    const RdmOutcome info = request(controller, get);
    QCOMPARE(int(info.status), int(RdmOutcome::Ack));
    // 0x21 is E1.20's GET_COMMAND_RESPONSE: the outcome carries the class of the answer, not the
    // 0x20 of the request.
    QCOMPARE(info.commandClass, quint8(0x21));
    QCOMPARE(info.parameter, rdmParameter::deviceInfo);
    // This also guards the indexing below, which reads as far as byte 18: QCOMPARE returns from
    // the test if the length is wrong.
    QCOMPARE(info.data.size(), 19);

    const QString printed = QString::fromLatin1(
        olad.run({"ola_rdm_get", "-u", QString::number(olaUniverse), "--uid", rdm::uidText(firstDummy), "device_info"}));
    // DEVICE_INFO's fields as E1.20 lays them out, against the lines ola_rdm_get prints for them.
    const QList<QPair<QString, int>> fields{{"Device Model: %1", bigEndian(info.data, 2)},
                                            {"DMX Footprint: %1", bigEndian(info.data, 10)},
                                            {"Current Personality: %1", quint8(info.data[12])},
                                            {"Personality Count: %1", quint8(info.data[13])},
                                            {"DMX Start Address: %1", bigEndian(info.data, 14)},
                                            {"Sub Device Count: %1", bigEndian(info.data, 16)},
                                            {"Sensor Count: %1", quint8(info.data[18])}};
    // Each value read from our bytes is put into OLA's wording and looked for in its output. With
    // a footprint of 5, bytes 10 and 11 are 00 05 and the text sought is "DMX Footprint: 5".
    for (const auto& field : fields)
        QVERIFY2(printed.contains(field.first.arg(field.second)), qPrintable(field.first.arg(field.second) + " in\n" + printed));
}

// A SET made here is what ola_rdm_get reads, and one made by ola_rdm_set is what a GET here reads.
void OlaRdmTest::startAddressSetHereIsReadByOlaAndBack()
{
    OlaRdmController controller(olaUniverse);
    QCOMPARE(int(discovery(controller, RdmDiscovery::Full).status), int(RdmDiscoveryOutcome::Complete));
    // The next responder up, 0xffffff01, so that firstDummy keeps its start address.
    const RdmUid target{firstDummy.manufacturer, firstDummy.device + 1};
    RdmRequest set;
    set.destination = target;
    // 0x30 is SET_COMMAND, and its answer comes back as 0x31, SET_COMMAND_RESPONSE.
    set.commandClass = 0x30;
    set.parameter = rdmParameter::dmxStartAddress;
    set.data = QByteArray::fromHex("01a5"); // 421
    const RdmOutcome done = request(controller, set);
    QCOMPARE(int(done.status), int(RdmOutcome::Ack));
    QCOMPARE(done.commandClass, quint8(0x31));
    const QByteArray read = olad.run({"ola_rdm_get", "-u", QString::number(olaUniverse), "--uid", rdm::uidText(target), "dmx_start_address"});
    QVERIFY2(read.contains("DMX Address: 421"), read.constData());

    // The tool's own output is not looked at: the GET that follows is the proof. 37 (0x0025)
    // differs from the 421 set before, so an answer left over from the first half would fail.
    olad.run({"ola_rdm_set", "-u", QString::number(olaUniverse), "--uid", rdm::uidText(target), "dmx_start_address", "37"});
    RdmRequest get;
    get.destination = target;
    get.parameter = rdmParameter::dmxStartAddress;
    const RdmOutcome got = request(controller, get);
    QCOMPARE(int(got.status), int(RdmOutcome::Ack));
    QCOMPARE(got.data, QByteArray::fromHex("0025"));
}

// The NACK rows expect E1.20's reason codes: 0x0258 is 600, past the last DMX address of 512, and
// three bytes cannot be a two-byte address. Reason 0 is also the code for an unknown PID, so in
// the rows that expect no NACK it is the status that tells the cases apart.
void OlaRdmTest::refusalsAndFailures_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<RdmUid>("destination");
    QTest::addColumn<int>("commandClass");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reason");
    QTest::newRow("unsupported parameter: NACK unknown PID")
        << olaUniverse << firstDummy << 0x20 << 0x8fff << QByteArray() << int(RdmOutcome::Nack) << 0x0000;
    QTest::newRow("start address 600: NACK data out of range")
        << olaUniverse << firstDummy << 0x30 << int(rdmParameter::dmxStartAddress) << QByteArray::fromHex("0258")
        << int(RdmOutcome::Nack) << 0x0006;
    QTest::newRow("start address with 3 bytes: NACK format error")
        << olaUniverse << firstDummy << 0x30 << int(rdmParameter::dmxStartAddress) << QByteArray::fromHex("000102")
        << int(RdmOutcome::Nack) << 0x0001;
    QTest::newRow("a UID nobody has: unknown UID")
        << olaUniverse << absent << 0x20 << int(rdmParameter::deviceInfo) << QByteArray() << int(RdmOutcome::UnknownUid) << 0;
    QTest::newRow("a universe olad does not have: not available")
        << 77 << firstDummy << 0x20 << int(rdmParameter::deviceInfo) << QByteArray() << int(RdmOutcome::NotAvailable) << 0;
}

void OlaRdmTest::refusalsAndFailures()
{
    QFETCH(int, universe);
    QFETCH(RdmUid, destination);
    QFETCH(int, commandClass);
    QFETCH(int, parameter);
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QFETCH(int, reason);
    OlaRdmController controller(universe);
    // On universe 77 there is nothing to discover, so the request goes out first and must itself
    // come back as NotAvailable.
    if (universe == olaUniverse)
        QCOMPARE(int(discovery(controller, RdmDiscovery::Full).status), int(RdmDiscoveryOutcome::Complete));
    RdmRequest sent;
    sent.destination = destination;
    sent.commandClass = quint8(commandClass);
    sent.parameter = quint16(parameter);
    sent.data = data;
    const RdmOutcome outcome = request(controller, sent);
    QCOMPARE(int(outcome.status), status);
    QCOMPARE(int(outcome.nackReason), reason);
}

// Of the 32, one responder (the dummy plugin's ACK_TIMER one) takes a SET of IDENTIFY_DEVICE "later": exactly one says
// so, with its delay (5 tenths of a second: 500 ms), and the others take it at once.
void OlaRdmTest::theResponderThatDefersAnswersAckTimer()
{
    OlaRdmController controller(olaUniverse);
    const RdmDiscoveryOutcome found = discovery(controller, RdmDiscovery::Full);
    QCOMPARE(found.uids.size(), 32);
    QList<quint32> delays;
    int acked = 0;
    for (const RdmUid& uid : found.uids) {
        RdmRequest set;
        set.destination = uid;
        set.commandClass = 0x30;
        set.parameter = rdmParameter::identifyDevice;
        set.data = QByteArray::fromHex("01");
        const RdmOutcome outcome = request(controller, set);
        if (outcome.status == RdmOutcome::AckTimer)
            delays.append(outcome.delayMs);
        // Counts the plain ACKs. Any status other than Ack or AckTimer is counted nowhere and
        // leaves the total short of 31.
        acked += outcome.status == RdmOutcome::Ack;
    }
    // Comparing whole lists checks two things at once: that a single responder deferred, and that
    // its delay was 500 ms.
    QCOMPARE(delays, QList<quint32>{500});
    QCOMPARE(acked, 31);
}

void OlaRdmTest::secondOperationWhileOneIsUnderWayIsBusy()
{
    OlaRdmController controller(olaUniverse);
    RdmAnswer<RdmDiscoveryOutcome> first;
    RdmAnswer<RdmOutcome> second;
    // Started but not waited for. The event loop must not run before the send below, or the
    // discovery could be over by then and the request would not be refused.
    controller.discover(RdmDiscovery::Full, first.callback());
    RdmRequest get;
    get.destination = firstDummy;
    get.parameter = rdmParameter::deviceInfo;
    controller.send(get, second.callback());
    QCOMPARE(second.calls, 0); // never answered before the call returns
    QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, slack);
    QCOMPARE(int(second.outcome->status), int(RdmOutcome::Busy));
    // The refused request must not have disturbed the discovery, which still has to end as
    // Complete.
    QTRY_COMPARE_WITH_TIMEOUT(first.calls, 1, int(RdmController::discoveryDeadlineMs) + slack);
    QCOMPARE(int(first.outcome->status), int(RdmDiscoveryOutcome::Complete));
    // Leaves time for a callback that is wrongly called again to show up in the counts.
    QTest::qWait(200);
    QCOMPARE(first.calls, 1);
    QCOMPARE(second.calls, 1);
}

// Nothing takes clients on this port in the test's network.
void OlaRdmTest::withoutOladEveryOperationIsNotAvailable()
{
    // The second argument is the port on which the controller looks for olad.
    OlaRdmController controller(olaUniverse, 9);
    QCOMPARE(int(discovery(controller, RdmDiscovery::Full).status), int(RdmDiscoveryOutcome::NotAvailable));
    RdmRequest get;
    get.destination = firstDummy;
    get.parameter = rdmParameter::deviceInfo;
    // Sent on the controller whose discovery has just failed: that failure must not leave it busy.
    const RdmOutcome outcome = request(controller, get);
    QCOMPARE(int(outcome.status), int(RdmOutcome::NotAvailable));
    QVERIFY2(outcome.detail.contains(QLatin1String("olad")), qPrintable(outcome.detail));
}

// A stopped olad takes the connection and never answers: the request still ends, by its deadline, and once olad runs
// again the controller reaches it without being made anew.
void OlaRdmTest::aHungOladEndsByTheDeadlineAndIsReachedAgainAfter()
{
    OlaRdmController controller(olaUniverse);
    // Done while olad still runs, so the request below meets an olad that stopped answering and
    // not one that was never reached.
    QCOMPARE(int(discovery(controller, RdmDiscovery::Full).status), int(RdmDiscoveryOutcome::Complete));
    QVERIFY(::kill(pid_t(olad.pid()), 0) == 0);
    // setpriv execs olad, so the process is olad itself.
    QCOMPARE(::kill(pid_t(olad.pid()), SIGSTOP), 0);
    RdmRequest get;
    get.destination = firstDummy;
    get.parameter = rdmParameter::deviceInfo;
    RdmAnswer<RdmOutcome> hung;
    controller.send(get, hung.callback());
    QTest::qWait(int(RdmController::requestDeadlineMs) / 2);
    // Noted here but checked only after SIGCONT, because a failing QVERIFY would return at once
    // and leave olad stopped.
    const bool answeredEarly = hung.calls > 0;
    QTRY_COMPARE_WITH_TIMEOUT(hung.calls, 1, int(RdmController::requestDeadlineMs) + slack);
    ::kill(pid_t(olad.pid()), SIGCONT);
    QVERIFY(!answeredEarly);
    QCOMPARE(int(hung.outcome->status), int(RdmOutcome::NoResponse));
    QVERIFY2(hung.outcome->detail.contains(QLatin1String("did not answer")), qPrintable(hung.outcome->detail));

    // The same controller and the same request: olad, running again, has to be reached without a
    // new controller.
    const RdmOutcome again = request(controller, get);
    QCOMPARE(int(again.status), int(RdmOutcome::Ack));
    QCOMPARE(again.data.size(), 19);
    QCOMPARE(hung.calls, 1); // the late answer to the first request is dropped
}

// The whole path a person takes: orvelan rdm, through the interface behind --ola, to olad's responders; what it lists
// and reads is what OLA's own tools list and read.
void OlaRdmTest::orvelanRdmBehindOlaAgreesWithOlasTools()
{
    QTemporaryDir home;
    // The interface and the command get the same environment, because the command finds the
    // interface through its socket under XDG_RUNTIME_DIR. A fresh folder also keeps both away from
    // any interface the user is running.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QProcess interface;
    interface.setProcessEnvironment(environment);
    interface.setProcessChannelMode(QProcess::MergedChannels);
    interface.start(QStringLiteral(ORVELAN_VIRTUAL_INTERFACE),
                    {"--no-ethernet", "--ola", QString::number(olaUniverse), "--state", home.filePath("state")});
    QByteArray started;
    // Waits up to about ten seconds, 100 times 100 ms. The output is gathered in started because
    // the word may arrive split over two reads. Nothing is read after the loop, so the RDM line
    // checked below must have been printed by the time " ready" was.
    for (int attempt = 0; attempt < 100 && !started.contains(" ready"); ++attempt) {
        interface.waitForReadyRead(100);
        started += interface.readAll();
    }
    QVERIFY2(started.contains(" ready"), started.constData());
    QVERIFY2(started.contains("RDM on universe 1: OLA universe " + QByteArray::number(olaUniverse)), started.constData());
    // Runs one command to its end and returns its output, or "failed: " and its error text if the
    // exit code is not 0. That text is not JSON, so where JSON is expected it parses to an empty
    // object and the checks on its values fail.
    const auto orvelan = [&environment](const QStringList& arguments) {
        QProcess command;
        command.setProcessEnvironment(environment);
        command.start(QStringLiteral(ORVELAN_CLI), arguments);
        if (!command.waitForFinished(40000))
            command.kill();
        command.waitForFinished(1000);
        return command.exitCode() == 0 ? command.readAllStandardOutput() : QByteArray("failed: ") + command.readAllStandardError();
    };

    const QJsonObject found = QJsonDocument::fromJson(orvelan({"rdm", "discover", "--json"})).object();
    QVERIFY(found.value(QStringLiteral("complete")).toBool());
    const QStringList ours = found.value(QStringLiteral("responders")).toVariant().toStringList();
    QStringList theirs = QString::fromLatin1(olad.run({"ola_rdm_discover", "-u", QString::number(olaUniverse), "--full"}))
                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    theirs.sort();
    QCOMPARE(theirs.size(), 32);
    QCOMPARE(ours, theirs);

    // Two above firstDummy, as the start address of the one between was changed by an earlier
    // test.
    const QString target = rdm::uidText({firstDummy.manufacturer, firstDummy.device + 2});
    QVERIFY(!orvelan({"rdm", "set", target, "dmx_start_address", "77"}).startsWith("failed"));
    const QByteArray read = olad.run({"ola_rdm_get", "-u", QString::number(olaUniverse), "--uid", target, "dmx_start_address"});
    QVERIFY2(read.contains("DMX Address: 77"), read.constData());
    // The new address is read back through a different parameter, device_info, so the responder
    // itself must have taken it.
    const QJsonObject info = QJsonDocument::fromJson(orvelan({"rdm", "get", target, "device_info", "--json"}))
                                 .object().value(QStringLiteral("value")).toObject();
    QCOMPARE(info.value(QStringLiteral("start_address")).toInt(), 77);
    const QByteArray printed = olad.run({"ola_rdm_get", "-u", QString::number(olaUniverse), "--uid", target, "device_info"});
    QVERIFY2(printed.contains("DMX Footprint: " + QByteArray::number(info.value(QStringLiteral("footprint")).toInt())),
             printed.constData());
    // Reached only when the checks above pass. After a failed one, QProcess's destructor kills the
    // interface, and does so before home is removed, since home was declared first.
    interface.terminate();
    interface.waitForFinished(5000);
}

// Gives the test a QCoreApplication, which needs no display but provides the event loop that the
// waits above depend on.
QTEST_GUILESS_MAIN(OlaRdmTest)
#include "tst_ola_rdm.moc"
