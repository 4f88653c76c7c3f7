// RDM through the public API: Session's discovery and GET/SET, their failures and the typed parameters, through the
// shared library over real UDP (in a network namespace of the test's own) to an interface whose line is scripted.
#include "NetworkNamespace.h"
#include "InterfaceThread.h"
#include "ScriptedRdmController.h"

#include "orvelan/Pairings.h"
#include "orvelan/Session.h"

#include <QTest>

// Runs the RDM calls of one Session against an in-process interface with two universes: the first
// is served by a scripted line, the second has no RDM controller. initTestCase builds both ends
// and opens the session, which the cases then share, and init wipes the script and its records
// before each case or data row. A case puts an answer into the line, makes the call, and then
// looks at the result, the last failure and what the line was sent. Access to the line goes
// through interface->run, and the cases count on that work being done when run returns, since its
// lambdas capture locals by reference.
Q_DECLARE_METATYPE(orvelan::Failure)
Q_DECLARE_METATYPE(orvelan::RdmOutcome)

using namespace orvelan;

namespace {

// The responder that requests to a single device are addressed to. The script answers without
// looking at the destination, so the UID matters only where typedParametersGoOutAsE120Says
// compares it with what was sent.
const RdmUid fixture{0x7ff0, 0x2a};

// The defaults describe an answer to a GET of the DMX start address: parameter 0x00f0 and the GET
// response class 0x21. A row built for rdmStartAddress therefore names just what departs from a
// proper answer.
RdmOutcome answered(RdmOutcome::Status status, const QByteArray& data = {}, quint16 parameter = 0x00f0,
                    quint8 commandClass = 0x21)
{
    RdmOutcome outcome;
    outcome.status = status;
    outcome.commandClass = commandClass;
    outcome.parameter = parameter;
    outcome.data = data;
    return outcome;
}

} // namespace

class RdmSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void discoveryReadsEveryPage();
    void discoveryThatDidNotFinishKeepsWhatWasFound();
    void everyOutcomeHasItsFailure_data();
    void everyOutcomeHasItsFailure();
    void typedParametersGoOutAsE120Says();
    void argumentsAreCheckedBeforeTheLine();
    void aLineWithoutRdm();
    void cleanupTestCase();

private:
    std::unique_ptr<InterfaceThread> interface;
    // Created in initTestCase and deleted by hand in cleanupTestCase. The interface's
    // rdmController callback hands out this same pointer, so it has to stay valid for as long as
    // that callback is installed.
    ScriptedRdmController* line = nullptr;
    // Declared after interface, so it is destroyed first, while the interface it talks to still
    // exists.
    Session session;
};

void RdmSessionTest::initTestCase()
{
    // Comes before any set-up: where the test is skipped, interface stays null, and
    // cleanupTestCase checks for that.
    ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE();
    // This test's open pairs with nothing: no pairing is written to this user's files.
    Pairings::setEnabled(false);
    DeviceIdentity identity;
    // Two universes give the cases three situations: 0 has the scripted line, 1 exists without
    // RDM, and 2 does not exist.
    identity.universes = 2;
    interface = std::make_unique<InterfaceThread>(identity);
    QVERIFY(interface->listenUdp(QHostAddress::AnyIPv4, protocol::udpPort));
    interface->run([&] {
        line = new ScriptedRdmController;
        // The lambda reads the member when it is called, not a copy taken here. For universe 1 it
        // returns null, which aLineWithoutRdm expects to see as RdmNotAvailable.
        interface->core->rdmController = [this](int universe) -> RdmController* { return universe == 0 ? line : nullptr; };
    });
    QVERIFY2(session.openEthernet("10.1.0.1", 0, ""), session.lastFailureText());
}

// Each case starts from a line that has been asked nothing.
void RdmSessionTest::init()
{
    // Qt Test calls init before each data row too, so the exact counts of sent requests and
    // discoveries start from zero for each row. Dropping the old answers keeps one case's script
    // from answering the next.
    interface->run([&] {
        line->sent.clear();
        line->discoveries.clear();
        line->answerRequest = nullptr;
        line->answerDiscovery.reset();
    });
}

void RdmSessionTest::discoveryReadsEveryPage()
{
    RdmDiscoveryOutcome found;
    found.status = RdmDiscoveryOutcome::Complete;
    // Gives the devices 1000 to 1399 in ascending order, so the first and last UIDs expected below
    // follow from the loop's bounds.
    for (quint32 i = 0; i < 400; ++i)
        found.uids.append({0x7ff0, 1000 + i});
    interface->run([&] { line->answerDiscovery = found; });
    std::vector<RdmUid> responders;
    QVERIFY2(session.discoverRdm(0, responders, RdmDiscovery::Incremental), session.lastFailureText());
    // The count shows that reading went on past the first page. The two ends and the ascending
    // order then show that the pages were joined in the order of the script, which is itself
    // ascending.
    QCOMPARE(responders.size(), size_t(400));
    QVERIFY(responders.front() == (RdmUid{0x7ff0, 1000}));
    QVERIFY(responders.back() == (RdmUid{0x7ff0, 1399}));
    QVERIFY(std::is_sorted(responders.begin(), responders.end()));
    // One entry means that fetching further pages did not start another discovery, and its value
    // shows that the mode passed to discoverRdm reached the line.
    interface->run([&] { QCOMPARE(line->discoveries, QVector<RdmDiscovery>{RdmDiscovery::Incremental}); });
}

void RdmSessionTest::discoveryThatDidNotFinishKeepsWhatWasFound()
{
    RdmDiscoveryOutcome found;
    found.status = RdmDiscoveryOutcome::GaveUp;
    found.uids = {{0x7ff0, 1}, {0x7ff0, 2}};
    interface->run([&] { line->answerDiscovery = found; });
    std::vector<RdmUid> responders;
    // A false return does not mean an empty list here: discoverRdm reports the incomplete search
    // and still hands over the two UIDs found. A caller has to look at both the failure and the
    // list.
    QVERIFY(!session.discoverRdm(0, responders));
    QCOMPARE(session.lastFailure(), Failure::RdmDiscoveryIncomplete);
    QCOMPARE(responders.size(), size_t(2));
    // The text is the plain one for this code, with nothing added, unlike the NACK text in
    // everyOutcomeHasItsFailure.
    QCOMPARE(QString::fromUtf8(session.lastFailureText()), QString::fromUtf8(failureText(Failure::RdmDiscoveryIncomplete)));
}

void RdmSessionTest::everyOutcomeHasItsFailure_data()
{
    QTest::addColumn<RdmOutcome>("outcome");
    QTest::addColumn<Failure>("failure");
    // What lastRdmNackReason must return after the call. It is 0 except for a NACK, where it is
    // the reason code, and an ACK_TIMER, where it carries the delay.
    QTest::addColumn<int>("reason");
    RdmOutcome nack = answered(RdmOutcome::Nack);
    nack.nackReason = 0x0006;
    RdmOutcome timer = answered(RdmOutcome::AckTimer);
    // The delay comes back in tenths of a second, so 1000 ms is expected as 10 in the row below.
    timer.delayMs = 1000;
    // 0x0011 is 17, the address the case expects on success.
    QTest::newRow("ack") << answered(RdmOutcome::Ack, QByteArray::fromHex("0011")) << Failure::None << 0;
    QTest::newRow("nack") << nack << Failure::RdmNack << 6;
    QTest::newRow("ack timer") << timer << Failure::RdmDeferred << 10;
    QTest::newRow("no response") << answered(RdmOutcome::NoResponse) << Failure::RdmNoResponse << 0;
    QTest::newRow("bad response") << answered(RdmOutcome::BadResponse) << Failure::RdmBadResponse << 0;
    QTest::newRow("unknown uid") << answered(RdmOutcome::UnknownUid) << Failure::RdmUnknownUid << 0;
    QTest::newRow("not available") << answered(RdmOutcome::NotAvailable) << Failure::RdmNotAvailable << 0;
    QTest::newRow("busy") << answered(RdmOutcome::Busy) << Failure::RdmBusy << 0;
    // An acknowledgement that is not this request's answer, or whose data is not a start address.
    QTest::newRow("ack of another parameter") << answered(RdmOutcome::Ack, QByteArray::fromHex("0011"), 0x0082)
                                              << Failure::RdmBadResponse << 0;
    // The data would be a good start address, but class 0x31 answers a SET and the call makes a
    // GET, which takes 0x21.
    QTest::newRow("ack of a set") << answered(RdmOutcome::Ack, QByteArray::fromHex("0011"), 0x00f0, 0x31)
                                  << Failure::RdmBadResponse << 0;
    // A start address takes two bytes, high byte first, and this answer has one.
    QTest::newRow("ack too short") << answered(RdmOutcome::Ack, QByteArray::fromHex("00")) << Failure::RdmBadResponse << 0;
    // 0x0201 is 513, one past the last slot of a universe, so a complete and matching answer is
    // still refused for its value.
    QTest::newRow("ack address 513") << answered(RdmOutcome::Ack, QByteArray::fromHex("0201")) << Failure::RdmBadResponse << 0;
}

void RdmSessionTest::everyOutcomeHasItsFailure()
{
    QFETCH(RdmOutcome, outcome);
    QFETCH(Failure, failure);
    QFETCH(int, reason);
    // The outcome is captured by value because the function stays in the line after this case
    // returns, until init clears it.
    interface->run([&] { line->answerRequest = [outcome](const RdmRequest&) { return outcome; }; });
    quint16 address = 0;
    // Compares the returned bool with whether a failure is expected, so the one successful row and
    // the failing rows share the same checks.
    QCOMPARE(session.rdmStartAddress(0, fixture, address), failure == Failure::None);
    QCOMPARE(session.lastFailure(), failure);
    QCOMPARE(int(session.lastRdmNackReason()), reason);
    if (failure == Failure::None)
        QCOMPARE(int(address), 17);
    // A refusal is the one failure here whose text carries a detail: the reason in words is put
    // into the sentence.
    if (failure == Failure::RdmNack)
        QCOMPARE(QString::fromUtf8(session.lastFailureText()),
                 QStringLiteral("The RDM responder refused the request: %1.").arg(QString::fromStdString(rdmNackReasonText(6))));
    // Exactly one request per call, whatever the outcome: Session does not ask again by itself
    // after a busy line, a missing answer or an ACK_TIMER.
    interface->run([&] { QCOMPARE(line->sent.size(), 1); });
}

// Each typed call's request as E1.20 lays it out, and its answer decoded.
void RdmSessionTest::typedParametersGoOutAsE120Says()
{
    QVector<RdmRequest> seen;
    interface->run([&] {
        line->answerRequest = [](const RdmRequest& request) {
            // In E1.20 a response class is the request's plus one: 0x20 gives 0x21 and 0x30 gives
            // 0x31. Session refuses an answer of the wrong class, so a fixed value here would fail
            // either the GETs or the SETs.
            const quint8 responseClass = quint8(request.commandClass + 1);
            switch (request.parameter) {
            // The label is both set and read in this case, so the script tells the two apart by
            // command class: the GET gets the text, the SET an empty acknowledgement.
            case rdmParameter::deviceLabel:
                return answered(RdmOutcome::Ack, request.commandClass == 0x20 ? QByteArray("Wash 7") : QByteArray(),
                                request.parameter, responseClass);
            case rdmParameter::supportedParameters:
                return answered(RdmOutcome::Ack, QByteArray::fromHex("00e000e1"), request.parameter, responseClass);
            // The bytes are personality 2, then the footprint 0x0010, which is 16, then the text.
            // The script says 2 whatever personality was asked for, and the request for
            // personality 3 below relies on that.
            case rdmParameter::dmxPersonalityDescription:
                return answered(RdmOutcome::Ack, QByteArray::fromHex("020010") + "16 channels", request.parameter, responseClass);
            default:
                return answered(RdmOutcome::Ack, {}, request.parameter, responseClass);
            }
        };
    });
    QVERIFY2(session.setRdmStartAddress(0, fixture, 300), session.lastFailureText());
    QVERIFY2(session.setRdmIdentify(0, fixture, true), session.lastFailureText());
    QVERIFY2(session.setRdmDeviceLabel(0, fixture, "Stage left"), session.lastFailureText());
    QVERIFY2(session.setRdmPersonality(0, fixture, 2), session.lastFailureText());
    std::string label;
    QVERIFY2(session.rdmDeviceLabel(0, fixture, label), session.lastFailureText());
    QCOMPARE(QString::fromStdString(label), QStringLiteral("Wash 7"));
    std::vector<std::uint16_t> parameters;
    QVERIFY2(session.rdmSupportedParameters(0, fixture, parameters), session.lastFailureText());
    QCOMPARE(parameters, (std::vector<std::uint16_t>{0x00e0, 0x00e1}));
    RdmPersonalityDescription description;
    QVERIFY2(session.rdmPersonalityDescription(0, fixture, 2, description), session.lastFailureText());
    QCOMPARE(int(description.footprint), 16);
    QCOMPARE(QString::fromStdString(description.description), QStringLiteral("16 channels"));
    // The answer about another personality is not this one's.
    QVERIFY(!session.rdmPersonalityDescription(0, fixture, 3, description));
    QCOMPARE(session.lastFailure(), Failure::RdmBadResponse);
    QCOMPARE(int(description.personality), 2);

    // Copied out so that the comparisons run in the test function itself: a failing QCOMPARE
    // returns from the function it stands in, which inside the lambda would be the lambda alone.
    interface->run([&] { seen = line->sent; });
    QCOMPARE(seen.size(), 8);
    struct Expected { quint8 commandClass; quint16 parameter; QByteArray data; };
    // In the order of the calls above: four SETs (0x30), then four GETs (0x20), the last being the
    // one whose answer was refused. Numbers go out high byte first, so start address 300 is 01 2c,
    // and the label is sent as bare text without a terminating NUL.
    const Expected expected[] = {
        {0x30, 0x00f0, QByteArray::fromHex("012c")},
        {0x30, 0x1000, QByteArray::fromHex("01")},
        {0x30, 0x0082, QByteArray("Stage left")},
        {0x30, 0x00e0, QByteArray::fromHex("02")},
        {0x20, 0x0082, QByteArray()},
        {0x20, 0x0050, QByteArray()},
        {0x20, 0x00e1, QByteArray::fromHex("02")},
        {0x20, 0x00e1, QByteArray::fromHex("03")},
    };
    // The size check above returns on a mismatch, so i stays within the eight entries of expected.
    for (int i = 0; i < seen.size(); ++i) {
        QCOMPARE(int(seen[i].commandClass), int(expected[i].commandClass));
        QCOMPARE(int(seen[i].parameter), int(expected[i].parameter));
        QCOMPARE(seen[i].data, expected[i].data);
        QVERIFY(seen[i].destination == fixture);
    }
}

// Refused here, with nothing sent: a start address off the line, a label a responder cannot keep, a GET to every
// responder, too much data, a universe the interface lacks.
void RdmSessionTest::argumentsAreCheckedBeforeTheLine()
{
    // Start addresses run from 1 to 512, and the two values tried are the nearest ones outside
    // that range.
    QVERIFY(!session.setRdmStartAddress(0, fixture, 0));
    QCOMPARE(session.lastFailure(), Failure::BadArgument);
    QVERIFY(!session.setRdmStartAddress(0, fixture, 513));
    QCOMPARE(session.lastFailure(), Failure::BadArgument);
    // A device label holds at most 32 characters, so 33 is the shortest one that is too long.
    QVERIFY(!session.setRdmDeviceLabel(0, fixture, std::string(33, 'x')));
    QCOMPARE(session.lastFailure(), Failure::BadArgument);
    // The length is fine here; the tab, a control character, is what gets the label refused.
    QVERIFY(!session.setRdmDeviceLabel(0, fixture, "tab\there"));
    QCOMPARE(session.lastFailure(), Failure::BadArgument);
    std::vector<std::uint8_t> data;
    // This UID addresses all responders at once. They do not answer a broadcast, so a GET to it
    // could never bring data back.
    QVERIFY(!session.rdmGet(0, RdmUid{0xffff, 0xffffffffu}, 0x0060, data));
    QCOMPARE(session.lastFailure(), Failure::BadArgument);
    // An RDM message carries at most 231 bytes of parameter data; this is one more.
    QVERIFY(!session.rdmSet(0, fixture, 0x8000, std::vector<std::uint8_t>(232, 1)));
    QCOMPARE(session.lastFailure(), Failure::BadArgument);
    // The interface has universes 0 and 1. A number past them has a failure of its own, distinct
    // from BadArgument and from the RdmNotAvailable of a universe without RDM.
    QVERIFY(!session.rdmGet(2, fixture, 0x0060, data));
    QCOMPARE(session.lastFailure(), Failure::NoSuchUniverse);
    interface->run([&] { QVERIFY(line->sent.isEmpty()); });
    // A SET to every responder has no answer to wait for: done once it has gone out.
    interface->run([&] { line->answerRequest = [](const RdmRequest&) { return answered(RdmOutcome::NoResponse); }; });
    // The script now gives NoResponse, which fails a request to one responder in
    // everyOutcomeHasItsFailure. For a broadcast SET the same outcome has to count as success.
    QVERIFY2(session.rdmSet(0, RdmUid{0xffff, 0xffffffffu}, 0x1000, {1}), session.lastFailureText());
}

void RdmSessionTest::aLineWithoutRdm()
{
    std::vector<RdmUid> responders;
    // Universe 1 exists, but the callback set in initTestCase returns null for it. Discovery and
    // GET must both report that as RdmNotAvailable, not as a missing universe.
    QVERIFY(!session.discoverRdm(1, responders));
    QCOMPARE(session.lastFailure(), Failure::RdmNotAvailable);
    RdmDeviceInfo info;
    QVERIFY(!session.rdmDeviceInfo(1, fixture, info));
    QCOMPARE(session.lastFailure(), Failure::RdmNotAvailable);
}

void RdmSessionTest::cleanupTestCase()
{
    // Closed first, while the interface is still there to take the close.
    session.close();
    if (interface) {
        interface->run([&] {
            // The callback goes before the line does; in the other order the interface could still
            // be handed a pointer to a deleted object.
            interface->core->rdmController = nullptr;
            delete line;
        });
    }
}

// Runs the cases under a QCoreApplication, so no display is needed. The .moc include after it
// supplies the meta-object code for the Q_OBJECT class, which is defined in this source and not in
// a header.
QTEST_GUILESS_MAIN(RdmSessionTest)
#include "tst_rdmsession.moc"
